#pragma once
// Parameters and parameter groups.
//
// An ofParameter holds its value, name, range and change event in a shared record: a copy
// refers to the same record, so a panel, a group and the owner all see one value. Setting
// the value (set, operator=, fromString) notifies the change event, listeners in priority
// order. Assigning one parameter to another copies the value, as set() would.
//
// Values are written to and read from text for the settings files:
//   bool  -> "1"/"0"; reads true only from an integer 1
//   int   -> decimal; reads the leading integer, 0 when there is none
//   float -> six significant digits; reads the leading number ("inf" and "-inf" too), 0 when
//            there is none
//   ofVec3f -> "x, y, z"; reads each of the three components between the commas on its own,
//            as a float is read: one that is not a number is 0, the others are still read
//
// A number parameter (int, float, and ofVec3f per component) holds only values within its
// minimum and maximum, wherever they come from: a slider, a settings file or code (bounds
// changed later apply from the next value on). A value
// outside is limited to the nearer bound (infinities too); a float that is not a number
// counts as 0 (as text that is not a number does) and is then limited the same way.
//
// Threads: a value is not guarded; one thread sets and reads it (the main thread, unless the
// owner says otherwise, as the capture's "fps" does), and listeners run on the thread that
// sets. Nothing fails: out-of-range values are limited as above; a cast to the wrong type or an
// index past a group's end throws, as a programmer's error. Text read into a number parameter
// (fromString: the settings files) is checked value by value, and each number or component
// refused or limited gets a warning line ("ofParameter") naming the parameter, the text and
// the value used instead.

#include "ofEvent.h"
#include "ofUtils.h"
#include "ofVectorMath.h"

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

template <typename T>
class ofParameter;
class ofParameterGroup;

class ofAbstractParameter {
public:
	virtual ~ofAbstractParameter() = default;

	virtual std::string getName() const = 0;
	virtual void setName(const std::string& name) = 0;
	// The name with each of  <>{}[],()/\.  and space replaced by an underscore.
	std::string getEscapedName() const;

	virtual std::string toString() const = 0;
	virtual void fromString(const std::string& text) = 0;
	// "bool", "int", "float", "ofVec3f", "string", "void" (a button), "group".
	virtual std::string valueType() const = 0;

	virtual bool isSerializable() const = 0;
	virtual void setSerializable(bool serializable) = 0;

	// A new handle on the same shared record.
	virtual std::shared_ptr<ofAbstractParameter> newReference() const = 0;
	// True when both handles refer to the same record.
	virtual bool isReferenceTo(const ofAbstractParameter& other) const = 0;

	template <typename T>
	ofParameter<T>& cast() { return dynamic_cast<ofParameter<T>&>(*this); }
	template <typename T>
	const ofParameter<T>& cast() const { return dynamic_cast<const ofParameter<T>&>(*this); }
	ofParameterGroup& castGroup();
	const ofParameterGroup& castGroup() const;
};

std::string ofEscapeParameterName(const std::string& name);

namespace of::detail {

template <typename T>
std::string parameterValueType();
template <> inline std::string parameterValueType<bool>() { return "bool"; }
template <> inline std::string parameterValueType<int>() { return "int"; }
template <> inline std::string parameterValueType<float>() { return "float"; }
template <> inline std::string parameterValueType<ofVec3f>() { return "ofVec3f"; }
template <> inline std::string parameterValueType<std::string>() { return "string"; }

template <typename T>
std::string parameterToString(const T& value) {
	std::ostringstream out;
	out << value;
	return out.str();
}
template <> inline std::string parameterToString<bool>(const bool& value) { return value ? "1" : "0"; }

template <typename T>
T parameterFromString(const std::string& text) {
	T value{};
	std::istringstream in(text);
	in >> value;
	return value;
}
template <> inline bool parameterFromString<bool>(const std::string& text) {
	int value = 0;
	std::istringstream in(text);
	in >> value;
	return !in.fail() && value == 1;
}
template <> inline std::string parameterFromString<std::string>(const std::string& text) { return text; }

template <typename T>
T defaultMin() {
	if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) return std::numeric_limits<T>::lowest();
	else if constexpr (std::is_same_v<T, ofVec3f>) {
		float l = std::numeric_limits<float>::lowest();
		return ofVec3f(l, l, l);
	} else return T{};
}
// Limited to [min, max]: numbers (a NaN counts as 0) and vectors per component; values of
// other types (bool, text) have no range.
template <typename T>
T clampToRange(const T& value, const T& min, const T& max) {
	if constexpr (std::is_same_v<T, ofVec3f>) {
		return ofVec3f(clampToRange(value.x, min.x, max.x), clampToRange(value.y, min.y, max.y),
			clampToRange(value.z, min.z, max.z));
	} else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
		T v = value;
		if constexpr (std::is_floating_point_v<T>) {
			if (std::isnan(v)) v = 0;
		}
		return v < min ? min : (v > max ? max : v);
	} else {
		return value;
	}
}

// Text of a settings file read into a number parameter called name, limited to [min, max] as
// set() limits; every refusal and limit is logged (see the top of this header).
int numberFromText(const std::string& name, const std::string& text, int min, int max);
float numberFromText(const std::string& name, const std::string& text, float min, float max);
ofVec3f numberFromText(const std::string& name, const std::string& text, const ofVec3f& min, const ofVec3f& max);

template <typename T>
T defaultMax() {
	if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) return std::numeric_limits<T>::max();
	else if constexpr (std::is_same_v<T, ofVec3f>) {
		float m = std::numeric_limits<float>::max();
		return ofVec3f(m, m, m);
	} else return T{};
}

} // namespace of::detail

template <typename T>
class ofParameter : public ofAbstractParameter {
public:
	ofParameter() : obj(std::make_shared<Value>()) {}
	ofParameter(const T& value) : ofParameter() { obj->value = value; }
	ofParameter(const std::string& name, const T& value) : ofParameter() {
		obj->name = name;
		obj->value = value;
	}
	ofParameter(const std::string& name, const T& value, const T& min, const T& max) : ofParameter(name, value) {
		obj->min = min;
		obj->max = max;
		obj->value = of::detail::clampToRange(value, min, max);
	}
	// Copies share the record.
	ofParameter(const ofParameter& other) : obj(other.obj) {}
	ofParameter(ofParameter&& other) noexcept : obj(other.obj) {}
	// Assignment copies the value (and notifies), as in the toolkit.
	ofParameter& operator=(const ofParameter& other) {
		if (obj != other.obj) set(other.get());
		return *this;
	}
	ofParameter& operator=(const T& value) {
		set(value);
		return *this;
	}

	const T& get() const { return obj->value; }
	operator const T&() const { return obj->value; }
	const T* operator->() const { return &obj->value; }

	// Limited to the range (see above), then listeners are notified with the value held.
	ofParameter& set(const T& value) {
		obj->value = of::detail::clampToRange(value, obj->min, obj->max);
		T copy = obj->value;
		obj->changedE.notify(copy);
		return *this;
	}
	ofParameter& set(const std::string& name, const T& value) {
		setName(name);
		return set(value);
	}
	ofParameter& set(const std::string& name, const T& value, const T& min, const T& max) {
		setName(name);
		setMin(min);
		setMax(max);
		return set(value);
	}
	// Changes the value (limited to the range) without notifying listeners.
	void setWithoutEventNotifications(const T& value) { obj->value = of::detail::clampToRange(value, obj->min, obj->max); }

	void setMin(const T& min) { obj->min = min; }
	void setMax(const T& max) { obj->max = max; }
	const T& getMin() const { return obj->min; }
	const T& getMax() const { return obj->max; }

	std::string getName() const override { return obj->name; }
	void setName(const std::string& name) override { obj->name = name; }
	std::string toString() const override { return of::detail::parameterToString(obj->value); }
	void fromString(const std::string& text) override {
		if constexpr (std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, ofVec3f>)
			set(of::detail::numberFromText(obj->name, text, obj->min, obj->max));
		else
			set(of::detail::parameterFromString<T>(text));
	}
	std::string valueType() const override { return of::detail::parameterValueType<T>(); }
	bool isSerializable() const override { return obj->serializable; }
	void setSerializable(bool serializable) override { obj->serializable = serializable; }
	std::shared_ptr<ofAbstractParameter> newReference() const override { return std::make_shared<ofParameter<T>>(*this); }
	bool isReferenceTo(const ofAbstractParameter& other) const override {
		auto p = dynamic_cast<const ofParameter<T>*>(&other);
		return p && p->obj == obj;
	}

	template <typename F>
	ofEventListener newListener(F&& fn, int priority = OF_EVENT_ORDER_AFTER_APP) {
		return obj->changedE.newListener(std::forward<F>(fn), priority);
	}
	size_t getNumListeners() const { return obj->changedE.size(); }

private:
	struct Value {
		std::string name;
		T value{};
		T min = of::detail::defaultMin<T>();
		T max = of::detail::defaultMax<T>();
		ofEvent<T> changedE;
		bool serializable = true;
	};
	std::shared_ptr<Value> obj;
};

// A button: no value, only an event when it is triggered (a panel shows it as a button). Never
// saved: it is not serializable. Copies share the record, as for the other parameters.
template <>
class ofParameter<void> : public ofAbstractParameter {
public:
	ofParameter() : obj(std::make_shared<Value>()) {}
	explicit ofParameter(const std::string& name) : ofParameter() { obj->name = name; }
	ofParameter(const ofParameter& other) : obj(other.obj) {}

	ofParameter& set(const std::string& name) {
		setName(name);
		return *this;
	}
	// Calls the listeners, in priority order.
	void trigger() {
		int none = 0;
		obj->triggeredE.notify(none);
	}
	// fn takes no arguments.
	template <typename F>
	ofEventListener newListener(F&& fn, int priority = OF_EVENT_ORDER_AFTER_APP) {
		return obj->triggeredE.newListener([f = std::forward<F>(fn)](int&) mutable { f(); }, priority);
	}

	std::string getName() const override { return obj->name; }
	void setName(const std::string& name) override { obj->name = name; }
	std::string toString() const override { return {}; }
	void fromString(const std::string&) override {}
	std::string valueType() const override { return "void"; }
	bool isSerializable() const override { return false; }
	void setSerializable(bool) override {}
	std::shared_ptr<ofAbstractParameter> newReference() const override { return std::make_shared<ofParameter<void>>(*this); }
	bool isReferenceTo(const ofAbstractParameter& other) const override {
		auto p = dynamic_cast<const ofParameter<void>*>(&other);
		return p && p->obj == obj;
	}

private:
	struct Value {
		std::string name;
		ofEvent<int> triggeredE;
	};
	std::shared_ptr<Value> obj;
};

class ofParameterGroup : public ofAbstractParameter {
public:
	ofParameterGroup();
	// Copies share the group's record: the same name, children and flags.
	ofParameterGroup(const ofParameterGroup& other) = default;
	ofParameterGroup& operator=(const ofParameterGroup& other) = default;

	// Adds a reference to the parameter (the group shares its value).
	template <typename T>
	void add(const ofParameter<T>& parameter) { obj->parameters.push_back(parameter.newReference()); }
	void add(const ofParameterGroup& group) { obj->parameters.push_back(group.newReference()); }
	void add(const ofAbstractParameter& parameter) { obj->parameters.push_back(parameter.newReference()); }
	void clear() { obj->parameters.clear(); }

	size_t size() const { return obj->parameters.size(); }
	ofAbstractParameter& get(size_t index) { return *obj->parameters.at(index); }
	const ofAbstractParameter& get(size_t index) const { return *obj->parameters.at(index); }
	// The first child of that name, or null.
	ofAbstractParameter* find(const std::string& name);
	bool contains(const std::string& name) const;

	std::vector<std::shared_ptr<ofAbstractParameter>>::iterator begin() { return obj->parameters.begin(); }
	std::vector<std::shared_ptr<ofAbstractParameter>>::iterator end() { return obj->parameters.end(); }
	std::vector<std::shared_ptr<ofAbstractParameter>>::const_iterator begin() const { return obj->parameters.begin(); }
	std::vector<std::shared_ptr<ofAbstractParameter>>::const_iterator end() const { return obj->parameters.end(); }

	std::string getName() const override { return obj->name; }
	void setName(const std::string& name) override { obj->name = name; }
	std::string toString() const override;
	void fromString(const std::string&) override {}
	std::string valueType() const override { return "group"; }
	bool isSerializable() const override { return obj->serializable; }
	void setSerializable(bool serializable) override { obj->serializable = serializable; }
	std::shared_ptr<ofAbstractParameter> newReference() const override { return std::make_shared<ofParameterGroup>(*this); }
	bool isReferenceTo(const ofAbstractParameter& other) const override;

private:
	struct Value {
		std::string name;
		std::vector<std::shared_ptr<ofAbstractParameter>> parameters;
		bool serializable = true;
	};
	std::shared_ptr<Value> obj;
};
