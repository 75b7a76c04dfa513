#pragma once
// Core constants of the toolkit layer: GL entry points (through libepoxy, which dispatches
// correctly under both GLX and EGL), log levels, blend modes, event priorities and key codes.

#include <epoxy/gl.h>

#include <cstdint>

enum ofLogLevel : int {
	OF_LOG_VERBOSE = 0,
	OF_LOG_NOTICE,
	OF_LOG_WARNING,
	OF_LOG_ERROR,
	OF_LOG_FATAL_ERROR,
	OF_LOG_SILENT
};

enum ofWindowMode : int { OF_WINDOW = 0, OF_FULLSCREEN = 1, OF_GAME_MODE = 2 };

enum ofBlendMode : int {
	OF_BLENDMODE_DISABLED = 0,
	OF_BLENDMODE_ALPHA = 1,
	OF_BLENDMODE_ADD = 2,
	OF_BLENDMODE_SUBTRACT = 3,
	OF_BLENDMODE_MULTIPLY = 4,
	OF_BLENDMODE_SCREEN = 5
};

// Listeners of one event run in ascending priority, in registration order within a priority.
enum ofEventOrder : int {
	OF_EVENT_ORDER_BEFORE_APP = 0,
	OF_EVENT_ORDER_APP = 100,
	OF_EVENT_ORDER_AFTER_APP = 200
};

enum ofMouseButton : int {
	OF_MOUSE_BUTTON_LEFT = 0,
	OF_MOUSE_BUTTON_MIDDLE = 1,
	OF_MOUSE_BUTTON_RIGHT = 2
};

// Key codes as the application sees them: printable keys are their ASCII code
// ('l' = 108, 'L' = 76, space = 32); special keys have codes of their own.
constexpr int OF_KEY_BACKSPACE = 8;
constexpr int OF_KEY_TAB = 9;
constexpr int OF_KEY_RETURN = 13;
constexpr int OF_KEY_ESC = 27;
constexpr int OF_KEY_DEL = 127;
constexpr int OF_KEY_F1 = 0x0101;
constexpr int OF_KEY_F2 = 0x0102;
constexpr int OF_KEY_F3 = 0x0103;
constexpr int OF_KEY_F4 = 0x0104;
constexpr int OF_KEY_F5 = 0x0105;
constexpr int OF_KEY_F6 = 0x0106;
constexpr int OF_KEY_F7 = 0x0107;
constexpr int OF_KEY_F8 = 0x0108;
constexpr int OF_KEY_F9 = 0x0109;
constexpr int OF_KEY_F10 = 0x010a;
constexpr int OF_KEY_F11 = 0x010b;
constexpr int OF_KEY_F12 = 0x010c;
constexpr int OF_KEY_LEFT = 0x0164;
constexpr int OF_KEY_UP = 0x0165;
constexpr int OF_KEY_RIGHT = 0x0166;
constexpr int OF_KEY_DOWN = 0x0167;
constexpr int OF_KEY_PAGE_UP = 0x0168;
constexpr int OF_KEY_PAGE_DOWN = 0x0169;
constexpr int OF_KEY_HOME = 0x016a;
constexpr int OF_KEY_END = 0x016b;
constexpr int OF_KEY_INSERT = 0x016c;
constexpr int OF_KEY_CONTROL = 0x0200;
constexpr int OF_KEY_ALT = 0x0300;
constexpr int OF_KEY_SHIFT = 0x0400;
constexpr int OF_KEY_SUPER = 0x1000;
