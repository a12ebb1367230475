// Small XML helpers shared by the records of mvr::settings: child lookup,
// value reading by the records' rules, value writing, and whole-file load
// and save in the indented layout the settings files have always had.
#pragma once

#include <string>

#include <tinyxml2.h>

namespace mvr::settings::xml {

// First child element of that name (case-sensitive); with `create`, a new
// element of that name appended as the last child when there is none.
tinyxml2::XMLElement* childElement(tinyxml2::XMLElement* parent, const char* name, bool create);
const tinyxml2::XMLElement* childElement(const tinyxml2::XMLElement* parent, const char* name);

// Text of the child `name` when that child exists and its first child node
// is a text node; null otherwise (missing, empty, or starting with a comment
// or an element).
const char* childText(const tinyxml2::XMLElement* parent, const char* name);

// Each reader stores the value and returns true only when the child has text.
// Integers follow atoi, floats the C decimal conversion narrowed to float,
// booleans are true only for an atoi value of exactly 1.
bool readText(const tinyxml2::XMLElement* parent, const char* name, std::string& value);
bool readInt(const tinyxml2::XMLElement* parent, const char* name, int& value);
bool readFloat(const tinyxml2::XMLElement* parent, const char* name, float& value);
bool readBool(const tinyxml2::XMLElement* parent, const char* name, bool& value);

std::string formatInt(int value);     // "%d"
std::string formatFloat(float value); // "%lf" of the value widened to double
inline const char* formatBool(bool value) { return value ? "1" : "0"; }

// Appends a comment node with the help text.
void appendComment(tinyxml2::XMLElement* parent, const char* text);
// Finds or creates the child and appends a text node; null when the child
// cannot be created.
tinyxml2::XMLElement* writeText(tinyxml2::XMLElement* parent, const char* name, const std::string& text);

// A new settings document: declaration (version 1.0, utf-8) and a root
// element carrying the two schema namespace attributes. Returns the root.
tinyxml2::XMLElement* newSettingsDocument(tinyxml2::XMLDocument& doc, const char* rootName);

// A document that trims texts and collapses inner runs of white space to
// one blank when it parses, as the settings files have always been read.
class SettingsDocument : public tinyxml2::XMLDocument {
public:
    SettingsDocument() : tinyxml2::XMLDocument(true, tinyxml2::COLLAPSE_WHITESPACE) {}
};

// Parses a file; returns the first element of the document, or null when the
// file cannot be read or parsed or holds no element.
const tinyxml2::XMLElement* loadSettingsDocument(SettingsDocument& doc, const std::string& path);

// The document as the settings files print it: one node per line, four
// blanks per level, text-only elements on one line, "<X />" for empty ones.
std::string printDocument(const tinyxml2::XMLDocument& doc);

// Writes the printed document to `path`, replacing an old file only once the
// new one is complete. False when the file cannot be written.
bool saveDocument(const tinyxml2::XMLDocument& doc, const std::string& path);

// Reports a start-up settings file that exists but cannot be loaded
// (developer ERROR line with the given function name; `what` fills the %s).
void reportStartupFileFailure(const char* function, const char* format, const char* what);

// Folder of the running program file (no trailing separator).
std::string programFolder();

}  // namespace mvr::settings::xml
