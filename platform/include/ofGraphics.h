#pragma once
// Drawing and state calls of the toolkit, on the current renderer. Main thread only, with the
// GL context current; nothing fails but ofSaveScreen.

#include "ofColor.h"
#include "ofConstants.h"
#include "ofVectorMath.h"

#include <string>

// Colours on the 0..255 scale; clears colour and depth.
void ofClear(float r, float g, float b, float a = 0);
void ofClear(float brightness, float alpha = 0);
void ofClear(const ofColor& color);

void ofSetColor(int r, int g, int b, int a = 255);
void ofSetColor(int gray);
void ofSetColor(const ofColor& color);
void ofSetColor(const ofFloatColor& color);
ofFloatColor ofGetCurrentColor();

void ofFill();
void ofNoFill();
bool ofGetFill();
void ofPushStyle();
void ofPopStyle();

void ofEnableDepthTest();
void ofDisableDepthTest();
void ofEnableBlendMode(ofBlendMode mode);
void ofDisableBlendMode();
void ofEnableAlphaBlending();
void ofDisableAlphaBlending();

void ofPushMatrix();
void ofPopMatrix();
void ofTranslate(float x, float y, float z = 0);
void ofRotateDeg(float degrees, float x, float y, float z);
void ofScale(float x, float y, float z = 1);
// 2-D pixel coordinates over the current target, (0, 0) at the top-left.
void ofSetupScreen();
int ofGetViewportWidth();
int ofGetViewportHeight();

void ofDrawLine(const ofVec3f& a, const ofVec3f& b);
void ofDrawRectangle(float x, float y, float w, float h);
// Axes from the origin: x red, y green, z blue, each size long.
void ofDrawAxis(float size);
// A box centred at position; an outline of its 12 edges when fill is off.
void ofDrawBox(const ofVec3f& position, float width, float height, float depth);
void ofDrawBox(float x, float y, float z, float width, float height, float depth);
void ofDrawBox(float size);

// Writes the current target (normally the window) as a PNG file. Returns false and logs on failure.
bool ofSaveScreen(const std::string& path);
