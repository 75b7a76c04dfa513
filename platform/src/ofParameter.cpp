#include "ofParameter.h"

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
	return dynamic_cast<ofParameterGroup&>(*this);
}

const ofParameterGroup& ofAbstractParameter::castGroup() const {
	return dynamic_cast<const ofParameterGroup&>(*this);
}

ofParameterGroup::ofParameterGroup() : obj(std::make_shared<Value>()) {}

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
	return g && g->obj == obj;
}
