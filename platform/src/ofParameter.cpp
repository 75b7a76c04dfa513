/*
 * Looks up and prints grouped parameters, and turns settings text into numbers that fit their
 * limits. Groups hold their parameters in a shared object, and lookups and the identity test work
 * on that. The numberFromText overloads go through readNumber, which parses with leadingNumber.
 * Text that is no number or lies outside its limits gives a usable value and a warning, not a
 * failure.
 */
#include "ofParameter.h"

#include "ofLog.h"

#include <cctype>
#include <cfloat>
#include <climits>

// Replaces each listed character with one underscore, so the length stays the same and different
// names can come out alike: "a b" and "a.b" both give "a_b".
std::string ofEscapeParameterName(const std::string& name) {
	std::string escaped = name;
	for (char& c : escaped) {
		switch (c) {
		case ' ': case '<': case '>': case '{': case '}': case '[': case ']':
		case ',': case '(': case ')': case '/': case '\\': case '.':
			c = '_';
			break;
		default: break;
		}
	}
	return escaped;
}

std::string ofAbstractParameter::getEscapedName() const {
	return ofEscapeParameterName(getName());
}

ofParameterGroup& ofAbstractParameter::castGroup() {
	// Throws std::bad_cast when this parameter is not a group.
	return dynamic_cast<ofParameterGroup&>(*this);
}

const ofParameterGroup& ofAbstractParameter::castGroup() const {
	return dynamic_cast<const ofParameterGroup&>(*this);
}

ofParameterGroup::ofParameterGroup() : obj(std::make_shared<Value>()) {}

// Returns the first parameter whose unescaped name matches, or null. The group keeps ownership,
// and groups nested inside are not searched.
ofAbstractParameter* ofParameterGroup::find(const std::string& name) {
	for (auto& p : obj->parameters)
		if (p->getName() == name) return p.get();
	return nullptr;
}

bool ofParameterGroup::contains(const std::string& name) const {
	for (auto& p : obj->parameters)
		if (p->getName() == name) return true;
	return false;
}

std::string ofParameterGroup::toString() const {
	std::string out;
	for (auto& p : obj->parameters) {
		if (!out.empty()) out += "\n";
		out += p->getName() + ": " + p->toString();
	}
	return out;
}

bool ofParameterGroup::isReferenceTo(const ofAbstractParameter& other) const {
	auto g = dynamic_cast<const ofParameterGroup*>(&other);
	// Two groups are the same when they share one Value, not when their contents are equal.
	return g && g->obj == obj;
}

namespace of::detail {

namespace {

const char* logModule = "ofParameter";

// The leading number of text as a settings file holds it: decimal (with an exponent), or
// "inf" / "infinity" with a sign, after white space. False when there is none (also for "nan").
bool leadingNumber(const std::string& text, bool integer, double& value) {
	size_t i = 0;
	while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
	size_t afterSign = i + (i < text.size() && (text[i] == '+' || text[i] == '-') ? 1 : 0);
	// Done by hand because streams do not read "inf". Only three letters are compared, so
	// "infinity" passes too. afterSign is at most the text's size, so the subtraction can't wrap.
	if (!integer && text.size() - afterSign >= 3 && ofToLower(text.substr(afterSign, 3)) == "inf") {
		value = text[i] == '-' ? -INFINITY : INFINITY;
		return true;
	}
	std::istringstream in(text.substr(i));
	// Keeps '.' as the decimal point whatever the global locale is.
	in.imbue(std::locale::classic());
	if (integer) {
		// Reading stops at the first character that is no digit, so "3.7" gives 3.
		long long whole = 0;
		in >> whole;
		// Past the range of long long: the stream gives its bound and fails.
		if (in.fail() && whole != LLONG_MAX && whole != LLONG_MIN) return false;
		value = double(whole);
		return true;
	}
	in >> value;
	if (in.fail()) {
		// Past the range of double (1e400): the stream gives its bound and fails.
		if (value != DBL_MAX && value != -DBL_MAX) return false;
		value = value > 0 ? INFINITY : -INFINITY;
	}
	return !std::isnan(value);
}

std::string numberText(double value) {
	std::ostringstream out;
	out << value;
	return out.str();
}

// One number (or one component of a vector, described by where) read and limited.
template <typename T>
T readNumber(const std::string& name, const std::string& text, const std::string& where, T min, T max) {
	double value = 0;
	auto warn = [&](const std::string& problem, T used) {
		ofLogWarning(logModule) << "\"" << name << "\": " << where << "\"" << text << "\" " << problem << "; "
								<< numberText(double(used)) << " is used";
		return used;
	};
	// The fallback is zero moved into the limits: 2 to 5 gives 2.
	if (!leadingNumber(text, std::is_integral_v<T>, value)) return warn("is not a number", clampToRange(T(0), min, max));
	// Compared as double before the cast, since turning an out-of-range double into an int is
	// undefined: 99999999999 for an int ends at max.
	if (value < double(min) || value > double(max))
		return warn("is outside " + numberText(double(min)) + " to " + numberText(double(max)), value < double(min) ? min : max);
	return T(value);
}

} // namespace

int numberFromText(const std::string& name, const std::string& text, int min, int max) {
	return readNumber<int>(name, text, "", min, max);
}

float numberFromText(const std::string& name, const std::string& text, float min, float max) {
	return readNumber<float>(name, text, "", min, max);
}

ofVec3f numberFromText(const std::string& name, const std::string& text, const ofVec3f& min, const ofVec3f& max) {
	// The components between the commas, each on its own: one that is refused costs no other.
	std::vector<std::string> parts;
	size_t start = 0;
	auto trimmed = [](std::string part) {
		size_t first = part.find_first_not_of(" \t\r\n"), last = part.find_last_not_of(" \t\r\n");
		return first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
	};
	for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
		parts.push_back(trimmed(text.substr(start, comma - start)));
	// What follows the last comma, or the whole text when there is none. "1,,3" gives "1", "" and
	// "3", and the empty one is then refused as no number.
	parts.push_back(trimmed(text.substr(start)));
	const float mins[3] = {min.x, min.y, min.z}, maxs[3] = {max.x, max.y, max.z};
	float read[3];
	for (int c = 0; c < 3; ++c) {
		if (size_t(c) < parts.size()) {
			std::string where = "component " + std::to_string(c + 1) + " of \"" + text + "\", ";
			read[c] = readNumber<float>(name, parts[c], where, mins[c], maxs[c]);
		} else {
			// A missing component gets the same fallback as an unreadable one: zero moved into its
			// limits.
			read[c] = clampToRange(0.f, mins[c], maxs[c]);
			ofLogWarning(logModule) << "\"" << name << "\": \"" << text << "\" has no component " << (c + 1) << "; "
									<< numberText(double(read[c])) << " is used";
		}
	}
	if (parts.size() > 3)
		ofLogWarning(logModule) << "\"" << name << "\": \"" << text << "\" has more than three components; the rest is left out";
	return ofVec3f(read[0], read[1], read[2]);
}

} // namespace of::detail
