// XML attribute helpers shared by every section of the settings file, and the
// document that is bound to one file path.
#pragma once

#include <cstddef>
#include <string>

#include <tinyxml2.h>

namespace kivora {

// Texts read from the settings file are kept in fields of this size: at most
// 127 characters and the terminator.
constexpr std::size_t kSettingsTextSize = 128;

// Value groups of readFloats / writeFloats.
enum FloatGroup : int {
    kVector2 = 0,   // "x", "y"
    kVector3 = 1,   // "x", "y", "z"
    kVector4 = 2,   // "x", "y", "z", "w"
    kMatrix3 = 3,   // "m00" .. "m22", row-major
    kMatrix4 = 4,   // "m00" .. "m33", row-major
};

// An XML document bound to the file it was read from or will be written to.
class SettingsDocument {
public:
    explicit SettingsDocument(std::string path);
    SettingsDocument(const SettingsDocument&) = delete;
    SettingsDocument& operator=(const SettingsDocument&) = delete;

    tinyxml2::XMLDocument& xml() { return m_xml; }
    const std::string& path() const { return m_path; }
    void bind(std::string path) { m_path = std::move(path); }

    // Replaces the content by the bound file's; false (and an empty
    // document) when the file cannot be read or parsed.
    bool load();
    // Writes the whole document to the bound file. The file is replaced in
    // one step, so a failed write leaves the previous file as it was.
    bool save() const;

    // "Settings/<first>/<second>" through a null-safe handle; null when any
    // step is missing. Either name may be null to stop earlier.
    tinyxml2::XMLElement* find(const char* first, const char* second = nullptr);

private:
    tinyxml2::XMLDocument m_xml;
    std::string m_path;
};

// The first child element called name; when there is none and create is
// true, a new one appended to parent. Null when parent is null.
tinyxml2::XMLElement* getChildElement(tinyxml2::XMLNode* parent, const char* name, bool create);

// Integer attribute ("%d" rules: leading text that forms an integer counts).
// value is unchanged when element is null or the attribute does not parse.
void readIntAttribute(const tinyxml2::XMLElement* element, const char* name, int* value);
// Floating-point attribute read as a double and narrowed.
void readFloatAttribute(const tinyxml2::XMLElement* element, const char* name, float* value);
// Text attribute, cut to 127 characters; unchanged when it is absent.
void readStringAttribute(const tinyxml2::XMLElement* element, const char* name, char* buffer);
void readStringAttribute(const tinyxml2::XMLElement* element, const char* name, std::string& value);
// true for "true", "t", "yes", "y", "on", "enabled" or "1" in any case; false
// for any other text or a missing attribute; unchanged for a null element.
void readBoolAttribute(const tinyxml2::XMLElement* element, const char* name, bool* value);

void writeIntAttribute(tinyxml2::XMLElement* element, const char* name, int value);
void writeFloatAttribute(tinyxml2::XMLElement* element, const char* name, float value);
void writeStringAttribute(tinyxml2::XMLElement* element, const char* name, const std::string& value);
// "true" or "false"; nothing for a null element or an empty name.
void writeBoolAttribute(tinyxml2::XMLElement* element, const char* name, bool value);

// One value group of the given kind; a missing or unparsable component is
// left unchanged. Nothing for a null element or an unknown kind.
void readFloats(const tinyxml2::XMLElement* element, int kind, float* values);
void writeFloats(tinyxml2::XMLElement* element, int kind, const float* values);

// Parsers behind the attribute helpers, also usable on their own.
bool parseSettingsInt(const char* text, int* value);
bool parseSettingsFloat(const char* text, float* value);
bool parseSettingsBool(const char* text);

// text cut to at most 127 bytes without splitting a UTF-8 character.
std::string cutSettingsText(const char* text);
void copySettingsText(char* buffer, const char* text);

// Lower- and upper-case copies (ASCII letters only).
std::string lowerSettingsText(const char* text);
std::string upperSettingsText(const char* text);

}  // namespace kivora
