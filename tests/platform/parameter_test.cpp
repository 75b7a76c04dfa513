// Parameters, groups and events.

#include "ofParameter.h"

#include "glcontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// Copy construction makes a second handle to one record, even when written with an equals sign. A
// value, name or range changed through either handle is seen through both.
TEST(Parameter, CopiesShareTheValueNameAndRange) {
	ofParameter<float> original("Intensity", 100, 0, 256);
	ofParameter<float> copy = original;
	copy.set(42);
	EXPECT_EQ(original.get(), 42);
	original.setName("Brightness");
	EXPECT_EQ(copy.getName(), "Brightness");
	EXPECT_EQ(copy.getMin(), 0);
	EXPECT_EQ(copy.getMax(), 256);

	// A vector of records that grows keeps sharing with the handles taken before.
	std::vector<ofParameter<bool>> entries;
	entries.emplace_back(false);
	ofParameter<bool> handle = entries[0];
	// A hundred more entries force the vector to reallocate, so entries[0] ends up at another
	// address than the one the handle was copied from.
	for (int i = 0; i < 100; ++i) entries.emplace_back(false);
	handle.set(true);
	EXPECT_TRUE(entries[0].get());
}

// Assignment between two existing parameters differs from copy construction: a takes the value 2
// but keeps its own name and record, so setting b to 3 afterwards does not reach it.
TEST(Parameter, AssignmentFromAnotherParameterCopiesTheValueOnly) {
	ofParameter<int> a("a", 1), b("b", 2);
	a = b;
	EXPECT_EQ(a.get(), 2);
	b.set(3);
	EXPECT_EQ(a.get(), 2);
	EXPECT_EQ(a.getName(), "a");
}

TEST(Parameter, ListenersRunByPriorityThenRegistrationOrder) {
	ofParameter<int> p("Max Level", 5, 1, 10);
	std::vector<std::string> calls;
	// The last to run is registered first, so the result can't come from registration order alone.
	// app1 and app2 share a priority, and between them registration order decides.
	auto late = p.newListener([&](int&) { calls.push_back("after-app"); }, OF_EVENT_ORDER_AFTER_APP);
	auto early = p.newListener([&](int&) { calls.push_back("before-app"); }, OF_EVENT_ORDER_BEFORE_APP);
	auto app1 = p.newListener([&](int& v) { calls.push_back("app-1:" + std::to_string(v)); }, OF_EVENT_ORDER_APP);
	auto app2 = p.newListener([&](int&) { calls.push_back("app-2"); }, OF_EVENT_ORDER_APP);
	p.set(7);
	EXPECT_EQ(calls, (std::vector<std::string>{"before-app", "app-1:7", "app-2", "after-app"}));

	calls.clear();
	// Two ways of removing a listener are tried: an explicit call here, and on the next line the
	// end of the scope that the token was moved into. Two of four listeners remain.
	app1.unsubscribe();
	{ auto temporary = std::move(early); }  // a token going out of scope unregisters
	p = 8;
	EXPECT_EQ(calls, (std::vector<std::string>{"app-2", "after-app"}));
	EXPECT_EQ(p.getNumListeners(), 2u);
}

// Limiting belongs to the parameter, not to its callers: setters, assignment, text and the silent
// setter all end up within the range.
TEST(Parameter, NumbersStayWithinTheirRangeWhereverTheValueComesFrom) {
	ofParameter<int> level("Max Level", 5, 1, 10);
	ofParameter<float> dot("Cam Dot", 0.9f, 0, 1);
	ofParameter<ofVec3f> rotation("Rotation", {0, 0, 0}, {-45, -45, -45}, {45, 45, 45});
	int heard = -1;
	auto listener = level.newListener([&](int& v) { heard = v; });

	struct IntCase {
		const char* how;
		std::function<void()> apply;
		int expected;
	};
	// The cases run in order on one parameter. Before "many" is read it holds 10, so the expected
	// 1 shows that unreadable text does not keep the old value: it counts as 0, which the range
	// raises to 1.
	const IntCase intCases[] = {
		{"set below", [&] { level.set(0); }, 1},
		{"set above", [&] { level.set(1000); }, 10},
		{"assigned", [&] { level = -7; }, 1},
		{"text above", [&] { level.fromString("99"); }, 10},
		{"text not a number", [&] { level.fromString("many"); }, 1},
		{"text in range", [&] { level.fromString("7"); }, 7},
		{"without notification", [&] { level.setWithoutEventNotifications(11); }, 10},
	};
	for (const IntCase& c : intCases) {
		c.apply();
		EXPECT_EQ(level.get(), c.expected) << c.how;
	}
	// The silent setter left the value at 10, so this is a real change, and the listener receives
	// 1 rather than -1.
	level.set(-1);
	EXPECT_EQ(heard, 1) << "listeners hear the value held, not the one asked for";

	struct FloatCase {
		float value, expected;
	};
	// NaN fails every comparison, so a plain minimum and maximum test could let it through; it has
	// to come out as 0 here. Infinities go to the nearer end of the range.
	for (auto c : {FloatCase{-0.5f, 0}, FloatCase{1.5f, 1}, FloatCase{0.25f, 0.25f}, FloatCase{NAN, 0},
			 FloatCase{INFINITY, 1}, FloatCase{-INFINITY, 0}}) {
		dot.set(c.value);
		EXPECT_EQ(dot.get(), c.expected) << c.value;
	}

	// Vectors per component; a component that is not a number is 0, within the range, and the
	// others are read on.
	rotation.set(ofVec3f(-90, 10, 1e6f));
	EXPECT_EQ(rotation.get(), ofVec3f(-45, 10, 45));
	rotation.fromString("50, x, -60");
	EXPECT_EQ(rotation.get(), ofVec3f(45, 0, -45));
	// A range that is not symmetric: -3 rises to -1, 20 falls to 10, and 4 stays.
	ofParameter<ofVec3f> box("Box Size", {8, 5, 8}, {-1, -1, -1}, {10, 10, 10});
	box.fromString("-3, 20, 4");
	EXPECT_EQ(box.get(), ofVec3f(-1, 10, 4));

	// A value given with the range is limited too; parameters without a range take anything.
	ofParameter<int> constructed("Median Size", 15, 1, 9);
	// The starting value 15 lies above the maximum of 9 and is already limited by the constructor.
	EXPECT_EQ(constructed.get(), 9);
	ofParameter<float> unbounded("x", 0);
	unbounded.set(-1e30f);
	EXPECT_EQ(unbounded.get(), -1e30f);
	// Text is written as held: the layout of a saved file does not change.
	EXPECT_EQ(rotation.toString(), "45, 0, -45");
}

// Text read into a number parameter (a settings file): each number, and each component of a
// vector, is read on its own and limited on its own, and every refusal or limit is a warning
// naming the parameter, the text and the value used. ("1, abc, 3" used to read as (1, 0, 0)
// and infinities as 0, without a word.)
TEST(Parameter, TextIsCheckedComponentByComponentAndEveryRefusalIsLogged) {
	struct Case {
		const char* type;
		const char* text;
		const char* held;
		std::vector<std::string> said;   // the warnings, in order
	};
	// Infinity counts as a number out of range, "nan" as no number. A number too large for an int
	// is limited to 10 and does not wrap, and the fraction in "7.9" is dropped without a warning.
	// Text "many" gives one warning, which names the value after limiting, 1 and not 0. Each
	// missing component gets a warning of its own.
	const std::vector<Case> cases = {
		{"ofVec3f", "1, 2, 3", "1, 2, 3", {}},
		{"ofVec3f", "1, abc, 3", "1, 0, 3", {"\"v\": component 2 of \"1, abc, 3\", \"abc\" is not a number; 0 is used"}},
		{"ofVec3f", "inf, -inf, 1e39", "45, -45, 45",
			{"\"v\": component 1 of \"inf, -inf, 1e39\", \"inf\" is outside -45 to 45; 45 is used",
				"\"v\": component 2 of \"inf, -inf, 1e39\", \"-inf\" is outside -45 to 45; -45 is used",
				"\"v\": component 3 of \"inf, -inf, 1e39\", \"1e39\" is outside -45 to 45; 45 is used"}},
		{"ofVec3f", "nan, 5, 60", "0, 5, 45",
			{"\"v\": component 1 of \"nan, 5, 60\", \"nan\" is not a number; 0 is used",
				"\"v\": component 3 of \"nan, 5, 60\", \"60\" is outside -45 to 45; 45 is used"}},
		{"ofVec3f", "1,2,3", "1, 2, 3", {}},
		{"ofVec3f", "7", "7, 0, 0",
			{"\"v\": \"7\" has no component 2; 0 is used", "\"v\": \"7\" has no component 3; 0 is used"}},
		{"ofVec3f", "1, 2, 3, 4", "1, 2, 3", {"\"v\": \"1, 2, 3, 4\" has more than three components; the rest is left out"}},
		{"float", "inf", "1", {"\"v\": \"inf\" is outside 0 to 1; 1 is used"}},
		{"float", "-Infinity", "0", {"\"v\": \"-Infinity\" is outside 0 to 1; 0 is used"}},
		{"float", "0.25", "0.25", {}},
		{"float", "x1", "0", {"\"v\": \"x1\" is not a number; 0 is used"}},
		{"int", "7.9", "7", {}},
		{"int", "99", "10", {"\"v\": \"99\" is outside 1 to 10; 10 is used"}},
		{"int", "99999999999999999999", "10", {"\"v\": \"99999999999999999999\" is outside 1 to 10; 10 is used"}},
		{"int", "many", "1", {"\"v\": \"many\" is not a number; 1 is used"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.type) + " \"" + c.text + "\"");
		std::unique_ptr<ofAbstractParameter> p;
		// The type string picks the concrete class, and the rest of the loop works through the
		// abstract base. All three are named "v", the name the expected warnings quote.
		if (std::string(c.type) == "int") p = std::make_unique<ofParameter<int>>("v", 5, 1, 10);
		if (std::string(c.type) == "float") p = std::make_unique<ofParameter<float>>("v", 0.5f, 0.f, 1.f);
		if (std::string(c.type) == "ofVec3f")
			p = std::make_unique<ofParameter<ofVec3f>>("v", ofVec3f(), ofVec3f(-45, -45, -45), ofVec3f(45, 45, 45));
		// The capture begins after construction and is made anew for each case, so it holds only
		// what fromString says.
		testsupport::LogCapture log;
		p->fromString(c.text);
		EXPECT_EQ(p->toString(), c.held);
		std::vector<std::string> said;
		for (const auto& line : log.lines()) {
			EXPECT_EQ(line.level, OF_LOG_WARNING) << line.message;
			EXPECT_EQ(line.module, "ofParameter");
			said.push_back(line.message);
		}
		// Comparing whole vectors also catches a warning too many, a missing one and a wrong
		// order.
		EXPECT_EQ(said, c.said);
	}
}

TEST(Parameter, AListenerMayRemoveItselfWhileRunning) {
	ofParameter<bool> p;
	int calls = 0;
	// The token is declared before the listener exists because the lambda refers to it and ends
	// its own registration through it.
	ofEventListener self;
	// Unsubscribing here happens in the middle of a notification, so the event must cope with its
	// list changing while it runs. The second set finds no listener.
	self = p.newListener([&](bool&) {
		++calls;
		self.unsubscribe();
	});
	p.set(true);
	p.set(false);
	EXPECT_EQ(calls, 1);
}

// A listener that returns true ends the notification, and notify then returns true; one that
// returns nothing can't stop it. With 1, both run and add 1 and -1. With 9, the first adds 9 and
// consumes the event, so no -9 follows.
TEST(Event, AConsumingListenerStopsLaterOnes) {
	ofEvent<int> event;
	std::vector<int> seen;
	auto a = event.newListener([&](int& v) { seen.push_back(v); return v > 5; }, 0);
	auto b = event.newListener([&](int& v) { seen.push_back(-v); }, 100);
	int small = 1, big = 9;
	EXPECT_FALSE(event.notify(small));
	EXPECT_TRUE(event.notify(big));
	EXPECT_EQ(seen, (std::vector<int>{1, -1, 9}));
}

TEST(ParameterGroup, AddsReferencesThatShareValuesAndKeepOrder) {
	ofParameter<bool> halfFps("Half Fps", false), spout("Spout", false);
	ofParameterGroup group;
	group.add(halfFps);
	group.add(spout);
	ofParameterGroup sub;
	sub.setName("Devices");
	sub.setSerializable(false);
	group.add(sub);
	ASSERT_EQ(group.size(), 3u);
	EXPECT_EQ(group.get(0).getName(), "Half Fps");
	EXPECT_EQ(group.get(2).valueType(), "group");
	EXPECT_FALSE(group.get(2).isSerializable());
	// The entry at index 1 is seen through its abstract type; the cast gives back the typed
	// parameter, and setting it changes the spout variable itself.
	group.get(1).cast<bool>().set(true);
	EXPECT_TRUE(spout.get());
	EXPECT_TRUE(group.get(0).isReferenceTo(halfFps));
	// A sub-group added before its children still shows them: groups share their record.
	ofParameter<bool> serial("VS0001", true);
	// The group already holds sub at this point, while it was still empty.
	sub.add(serial);
	EXPECT_EQ(group.get(2).castGroup().size(), 1u);
}

struct TextCase {
	const char* type;
	const char* text;
	const char* expected;  // toString() after fromString(text)
};

// GoogleTest finds this function by its name and argument type and uses it to show the parameter;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* out) {
	*out << c.type << " \"" << c.text << "\"";
}

class ParameterText : public ::testing::TestWithParam<TextCase> {};

// The parameters have no range, so unreadable numbers stay 0. The starting values 99 and (9, 9, 9)
// are not among the expected results, so text that failed to replace them would be noticed.
TEST_P(ParameterText, ReadsAndWritesTheSettingsFileForm) {
	const auto& c = GetParam();
	std::string type = c.type;
	std::unique_ptr<ofAbstractParameter> p;
	if (type == "bool") p = std::make_unique<ofParameter<bool>>(true);
	if (type == "int") p = std::make_unique<ofParameter<int>>(99);
	if (type == "float") p = std::make_unique<ofParameter<float>>(99.f);
	if (type == "ofVec3f") p = std::make_unique<ofParameter<ofVec3f>>(ofVec3f(9, 9, 9));
	// A type string that matches none of the four leaves p null and ends the case here, before it
	// is dereferenced.
	ASSERT_TRUE(p);
	EXPECT_EQ(p->valueType(), type);
	p->fromString(c.text);
	EXPECT_EQ(p->toString(), c.expected) << c.type << " from \"" << c.text << "\"";
}

// For bool only "1" reads as true; even "true" and "2" give 0. An int takes the leading digits, so
// "-4x" is -4. Floats are written with six significant digits, which turns 1000000 into 1e+06. The
// index in the test name keeps names unique where a type repeats.
INSTANTIATE_TEST_SUITE_P(Values, ParameterText,
	::testing::Values(TextCase{"bool", "1", "1"}, TextCase{"bool", "0", "0"}, TextCase{"bool", "true", "0"},
		TextCase{"bool", "2", "0"}, TextCase{"bool", "", "0"}, TextCase{"int", "3", "3"},
		TextCase{"int", "7.9", "7"}, TextCase{"int", "-4x", "-4"}, TextCase{"int", "abc", "0"},
		TextCase{"float", "0.9", "0.9"}, TextCase{"float", "100", "100"}, TextCase{"float", "1000000", "1e+06"},
		TextCase{"float", "0.1234567", "0.123457"}, TextCase{"float", "x1", "0"},
		TextCase{"ofVec3f", "8, 5, 8", "8, 5, 8"}, TextCase{"ofVec3f", "1, 2, 3", "1, 2, 3"},
		TextCase{"ofVec3f", "1,2,3", "1, 2, 3"}, TextCase{"ofVec3f", "-1.5, 0.25, 10", "-1.5, 0.25, 10"},
		TextCase{"ofVec3f", "", "0, 0, 0"}),
	[](const auto& info) { return std::string(info.param.type) + "_" + std::to_string(info.index); });

TEST(ParameterName, EscapingReplacesTheListedCharactersOnly) {
	EXPECT_EQ(ofEscapeParameterName("Half Fps"), "Half_Fps");
	EXPECT_EQ(ofEscapeParameterName("Update on New Frame"), "Update_on_New_Frame");
	// Each listed character gets its own underscore and runs are not merged: the dot and space
	// after "Diff" become two.
	EXPECT_EQ(ofEscapeParameterName("Depth Diff. Th."), "Depth_Diff__Th_");
	EXPECT_EQ(ofEscapeParameterName("a<b>c{d}e[f]g,h(i)j/k\\l.m n"), "a_b_c_d_e_f_g_h_i_j_k_l_m_n");
	// Hyphen, underscore and colon pass unchanged. Escaping can't be undone, since "a b" and "a.b"
	// both become "a_b".
	EXPECT_EQ(ofEscapeParameterName("K0123abcXYZ-_:"), "K0123abcXYZ-_:");
}
