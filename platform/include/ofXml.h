#pragma once
// The XML document behind a settings file, and the rules by which parameter groups are
// written into it and read from it.
//
// File layout: UTF-8, no declaration, one element per line, one tab per nesting level,
// CR LF after every line; leaves carry their value as text; no attributes. Unknown elements
// nested deeper than 16 levels are written whole on the line of their 16th-level ancestor,
// so that a file's size on saving stays in proportion to what was loaded.
//
// Writing (ofSerialize): an empty document gets a root named after the group (its escaped
// name, "UnknownName" when it has none); otherwise the loaded tree is reused: each parameter
// updates the element of its escaped name under the current element, or appends one. After a
// load the current element is the root itself, under which the root group's own element is
// looked for and, not being there, appended once as an empty element. Groups and
// parameters marked not serialisable are left out.
//
// Reading (ofDeserialize): the root must carry the group's escaped name (an unnamed group
// accepts any root); each parameter present sets its value (firing its change event), absent
// ones keep theirs; sub-groups are entered the same way.
//
// Main thread only (reading fires the parameters' change events there). Failures as below:
// a result, and one log line where the reason is known.

#include "ofParameter.h"

#include <pugixml.hpp>

#include <string>

class ofXml {
public:
	enum class LoadResult { Loaded, Missing, ParseError };

	// Missing file: logs "couldn't load, "<name>" not found" and keeps the document.
	// Unparsable file: logs a parse error and leaves the document empty.
	LoadResult load(const std::string& path);
	// Parses text into the document (same rules as a file that exists).
	LoadResult parse(const std::string& text, const std::string& nameForLog = "<text>");
	// Writes the document, replacing the file; false (logged) when it cannot be written.
	bool save(const std::string& path) const;
	std::string toString() const;

	void clear();
	bool empty() const { return !document.document_element(); }
	// True when the document holds a tree read from a file (the last load succeeded).
	bool isLoadedTree() const { return loadedTree; }
	void setLoadedTree(bool loaded) { loadedTree = loaded; }
	pugi::xml_document& getDocument() { return document; }
	const pugi::xml_document& getDocument() const { return document; }
	pugi::xml_node getRoot() const { return document.document_element(); }

	// The element name a group or parameter is stored under.
	static std::string elementName(const ofAbstractParameter& parameter);

private:
	pugi::xml_document document;
	bool loadedTree = false;
};

void ofSerialize(ofXml& xml, const ofAbstractParameter& parameter);
// Returns false (with a warning) when the root does not belong to the group.
bool ofDeserialize(const ofXml& xml, ofAbstractParameter& parameter);
