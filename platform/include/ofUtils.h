#pragma once
// Time and text helpers. Any thread, but for ofResetElapsedTimeCounter (main thread, before
// other threads read the time).

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

// Seconds since the program started (the first call of any elapsed-time function, made
// during static initialisation of this library).
float ofGetElapsedTimef();
uint64_t ofGetElapsedTimeMillis();
uint64_t ofGetElapsedTimeMicros();
void ofResetElapsedTimeCounter();
void ofSleepMillis(int millis);

template <class T>
std::string ofToString(const T& value) {
	std::ostringstream out;
	out << value;
	return out.str();
}

// Fixed notation with the given number of digits after the point: ofToString(30.f, 1) == "30.0".
template <class T>
std::string ofToString(const T& value, int precision) {
	std::ostringstream out;
	out << std::fixed << std::setprecision(precision) << value;
	return out.str();
}

// The number at the start of text; 0 when there is none (no error is raised or logged).
int ofToInt(const std::string& text);
float ofToFloat(const std::string& text);
std::string ofToLower(const std::string& text);
