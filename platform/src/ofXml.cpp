#include "ofXml.h"

#include "ofFileUtils.h"
#include "ofLog.h"

#include <sstream>

namespace {

const char* logModule = "ofXml";

// Writes pugixml's output with CR LF line ends.
class CrLfWriter : public pugi::xml_writer {
public:
	void write(const void* data, size_t size) override {
		const char* bytes = static_cast<const char*>(data);
		for (size_t i = 0; i < size; ++i) {
			if (bytes[i] == '\n') out += '\r';
			out += bytes[i];
		}
	}
	std::string out;
};

void serializeInto(pugi::xml_node current, const ofAbstractParameter& parameter) {
	if (!parameter.isSerializable()) return;
	std::string name = ofXml::elementName(parameter);
	pugi::xml_node element = current.child(name.c_str());
	if (!element) element = current.append_child(name.c_str());
	if (parameter.valueType() == "group") {
		for (auto& child : parameter.castGroup()) serializeInto(element, *child);
	} else {
		element.text().set(parameter.toString().c_str());
	}
}

void deserializeFrom(pugi::xml_node current, ofAbstractParameter& parameter) {
	if (!parameter.isSerializable()) return;
	pugi::xml_node element = current.child(ofXml::elementName(parameter).c_str());
	if (!element) return;
	if (parameter.valueType() == "group") {
		for (auto& child : parameter.castGroup()) deserializeFrom(element, *child);
	} else {
		parameter.fromString(element.text().get());
	}
}

} // namespace

std::string ofXml::elementName(const ofAbstractParameter& parameter) {
	std::string name = parameter.getEscapedName();
	return name.empty() ? "UnknownName" : name;
}

ofXml::LoadResult ofXml::load(const std::string& path) {
	if (!ofFile::doesFileExist(path, false)) {
		ofLogError(logModule) << "couldn't load, \"" << ofFilePath::getFileName(path) << "\" not found";
		return LoadResult::Missing;
	}
	return parse(ofBufferFromFile(path).getText(), ofFilePath::getFileName(path));
}

ofXml::LoadResult ofXml::parse(const std::string& text, const std::string& nameForLog) {
	document.reset();
	loadedTree = false;
	pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
	if (!result || !document.document_element()) {
		ofLogError(logModule) << "couldn't load, \"" << nameForLog << "\": parse error"
							  << (result ? ": no root element" : std::string(": ") + result.description() +
										" at byte " + std::to_string(result.offset));
		document.reset();
		return LoadResult::ParseError;
	}
	loadedTree = true;
	return LoadResult::Loaded;
}

std::string ofXml::toString() const {
	CrLfWriter writer;
	document.save(writer, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
	return writer.out;
}

bool ofXml::save(const std::string& path) const {
	return ofBufferToFile(path, ofBuffer(toString()));
}

void ofXml::clear() {
	document.reset();
	loadedTree = false;
}

void ofSerialize(ofXml& xml, const ofAbstractParameter& parameter) {
	if (!parameter.isSerializable()) return;
	pugi::xml_document& document = xml.getDocument();
	if (xml.empty()) {
		// A fresh document: the group becomes the root.
		serializeInto(document, parameter);
		return;
	}
	pugi::xml_node root = document.document_element();
	if (xml.isLoadedTree()) {
		// After a load the current element is the root itself: the group's own element is
		// looked for among its children (and appended, empty, the first time) while the
		// parameters update the root's children.
		std::string name = ofXml::elementName(parameter);
		if (!root.child(name.c_str())) root.append_child(name.c_str());
		if (parameter.valueType() == "group") {
			for (auto& child : parameter.castGroup()) serializeInto(root, *child);
		} else {
			root.text().set(parameter.toString().c_str());
		}
	} else {
		serializeInto(document, parameter);
	}
}

bool ofDeserialize(const ofXml& xml, ofAbstractParameter& parameter) {
	pugi::xml_node root = xml.getRoot();
	if (!root) return true;  // nothing to apply
	std::string escaped = parameter.getEscapedName();
	if (!escaped.empty() && escaped != root.name()) {
		ofLogWarning(logModule) << "root element \"" << root.name() << "\" doesn't match \"" << escaped
								<< "\"; nothing loaded";
		return false;
	}
	if (!parameter.isSerializable()) return true;
	if (parameter.valueType() == "group") {
		for (auto& child : parameter.castGroup()) deserializeFrom(root, *child);
	} else {
		parameter.fromString(root.text().get());
	}
	return true;
}
