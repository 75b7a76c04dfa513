#include "ofXml.h"

#include "ofFileUtils.h"
#include "ofLog.h"

#include <sstream>

namespace {

const char* logModule = "ofXml";

// Collects pugixml's output.
class StringWriter : public pugi::xml_writer {
public:
	explicit StringWriter(std::string& out) : out(out) {}
	void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
	std::string& out;
};

// pugixml's indented output gives every element as many tabs as it is deep, so a file of
// deeply nested unknown elements (which loading keeps) would come out quadratic in its size:
// 140 kB in, 400 MB out. The levels of the station's own files are laid out exactly as
// pugixml indents them; an element at maxIndentedDepth is written whole on its line, as
// pugixml writes it unindented.
constexpr int maxIndentedDepth = 16;

void appendEscaped(std::string& out, const char* text) {
	for (; *text; ++text) {
		switch (*text) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		case '\r': out += "&#13;"; break;
		case '\n': out += "&#10;"; break;
		case '\t': out += "&#9;"; break;
		default: out += *text;
		}
	}
}

bool hasElementChild(pugi::xml_node node) {
	for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
		if (child.type() == pugi::node_element) return true;
	return false;
}

// One node and what it holds, lines ending in '\n'; recursion only to maxIndentedDepth.
void appendNode(std::string& out, pugi::xml_node node, int depth) {
	out.append(static_cast<size_t>(depth), '\t');
	bool element = node.type() == pugi::node_element;
	if (!element || (node.first_child() && (depth >= maxIndentedDepth || !hasElementChild(node)))) {
		StringWriter writer(out);
		node.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
		out += '\n';
		return;
	}
	out += '<';
	out += node.name();
	for (pugi::xml_attribute attribute : node.attributes()) {
		out += ' ';
		out += attribute.name();
		out += "=\"";
		appendEscaped(out, attribute.value());
		out += '"';
	}
	if (!node.first_child()) {
		out += " />\n";
		return;
	}
	out += ">\n";
	for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) appendNode(out, child, depth + 1);
	out.append(static_cast<size_t>(depth), '\t');
	out += "</";
	out += node.name();
	out += ">\n";
}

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
	std::string text;
	for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) appendNode(text, node, 0);
	// CR LF line ends.
	std::string out;
	out.reserve(text.size() + text.size() / 8);
	for (char c : text) {
		if (c == '\n') out += '\r';
		out += c;
	}
	return out;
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
