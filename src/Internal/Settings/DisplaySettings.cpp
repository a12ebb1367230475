/*
 * Keeps the displays, the primary id and the EDID ids in memory as copies of two branches of the
 * shared settings document. load fills them from the XML, the setters change only the copies and
 * mark the object dirty, and save rebuilds the display list in the XML and writes the whole
 * document. A change therefore reaches the file only through save, and a later load replaces it
 * with what the document holds. Lookups by id go through findDisplay, whose index feeds the
 * functions that work by index.
 */
#include "Internal/Settings/DisplaySettings.h"

#include <cstring>
#include <string>

#include "Internal/Settings/SettingsLog.h"

namespace kivora {

DisplaySettings::DisplaySettings(SettingsDocument* document) : SettingsBase(document) {}

bool DisplaySettings::load()
{
    // The EDID list is optional and is read on its own: without it the ids from an earlier load
    // stay, and the result of load does not depend on it.
    if (const tinyxml2::XMLElement* list = document() ? document()->find("Hardware", "DisplayKivoraEdids") : nullptr) {
        m_edids.clear();
        for (const tinyxml2::XMLElement* entry = list->FirstChildElement("DisplayKivoraEdid"); entry;
             entry = entry->NextSiblingElement("DisplayKivoraEdid")) {
            DisplayManufacturerModelEdidData edid;
            readStringAttribute(entry, "string", edid.string);
            readStringAttribute(entry, "comment", edid.comment);
            m_edids.push_back(edid);
        }
    }

    const tinyxml2::XMLElement* displays = document() ? document()->find("Hardware", "Displays") : nullptr;
    // Without the Displays element the current displays, primary id and dirty flag stay as they
    // are.
    if (!displays) {
        KV_SETTINGS_WARN("kivora::DisplaySettings::load", "Failed to load DisplaySettings.");
        return false;
    }
    readIntAttribute(displays, "primary_id", &m_primaryId);
    m_displays.clear();
    for (const tinyxml2::XMLElement* entry = displays->FirstChildElement("Display"); entry;
         entry = entry->NextSiblingElement("Display")) {
        // A new record for each entry gives missing attributes their defaults, such as id 0 or
        // width 0, instead of values from the entry before.
        DisplayData display;
        int id = 0;
        readIntAttribute(entry, "id", &id);
        display.id = id;
        readStringAttribute(entry, "name", display.name);
        readFloats(entry->FirstChildElement("Angle"), kVector2, display.angle);
        readFloats(entry->FirstChildElement("Offset"), kVector3, display.offset);
        // size may be null here; the read helpers ignore a null element, so width and height then
        // stay 0.
        const tinyxml2::XMLElement* size = entry->FirstChildElement("Size");
        readFloatAttribute(size, "width", &display.width);
        readFloatAttribute(size, "height", &display.height);
        m_displays.push_back(display);
    }
    clearDirty();
    return true;
}

bool DisplaySettings::save()
{
    if (!document()) {
        KV_SETTINGS_WARN("kivora::DisplaySettings::save", "Failed to save DisplaySettings.");
        return false;
    }
    tinyxml2::XMLElement* root = getChildElement(&document()->xml(), "Settings", true);
    tinyxml2::XMLElement* displays = getChildElement(getChildElement(root, "Hardware", true), "Displays", true);
    // The list is rebuilt from nothing, so removed displays disappear from the XML. Any child of
    // Displays that load does not read is dropped as well.
    displays->DeleteChildren();
    writeIntAttribute(displays, "primary_id", m_primaryId);
    for (const DisplayData& display : m_displays) {
        tinyxml2::XMLElement* entry = document()->xml().NewElement("Display");
        displays->InsertEndChild(entry);
        writeIntAttribute(entry, "id", display.id);
        entry->SetAttribute("name", display.name);
        writeFloats(getChildElement(entry, "Angle", true), kVector2, display.angle);
        writeFloats(getChildElement(entry, "Offset", true), kVector3, display.offset);
        tinyxml2::XMLElement* size = getChildElement(entry, "Size", true);
        writeFloatAttribute(size, "width", display.width);
        writeFloatAttribute(size, "height", display.height);
    }
    // On failure the XML already holds the new list, but the object stays dirty, so a caller can
    // see that the file is behind.
    if (!writeDocument()) {
        KV_SETTINGS_WARN("kivora::DisplaySettings::save", "Failed to save DisplaySettings.");
        return false;
    }
    return true;
}

bool DisplaySettings::setPrimaryId(int id)
{
    if (id != m_primaryId) {
        m_primaryId = id;
        setDirty();
    }
    return true;
}

// Returns an index that is valid until the list changes, or -1, which getDisplayDataAt turns into
// false.
int DisplaySettings::findDisplay(int id) const
{
    for (std::size_t i = 0; i < m_displays.size(); ++i)
        if (m_displays[i].id == id)
            return static_cast<int>(i);
    return -1;
}

bool DisplaySettings::getDisplayData(int id, DisplayData& out) const
{
    return getDisplayDataAt(findDisplay(id), out);
}

bool DisplaySettings::getDisplayDataAt(int index, DisplayData& out) const
{
    if (index < 0 || index >= getDisplayCount())
        return false;
    out = m_displays[static_cast<std::size_t>(index)];
    return true;
}

bool DisplaySettings::addDisplay(const DisplayData& display)
{
    if (findDisplay(display.id) >= 0)
        return false;
    // A copy is stored, so the terminator below is set in the list and not in the caller's record.
    m_displays.push_back(display);
    // The name field of a record built by a caller may lack its terminator.
    m_displays.back().name[kSettingsTextSize - 1] = '\0';
    setDirty();
    return true;
}

bool DisplaySettings::removeDisplay(int id)
{
    const int index = findDisplay(id);
    return index >= 0 && removeDisplayAt(index);
}

bool DisplaySettings::removeDisplayAt(int index)
{
    if (index < 0 || index >= getDisplayCount())
        return false;
    // Displays after this one move down by one index: after removing index 1 of three, the old
    // index 2 is found at 1.
    m_displays.erase(m_displays.begin() + index);
    setDirty();
    return true;
}

bool DisplaySettings::getDisplayEdid(int index, DisplayManufacturerModelEdidData& out) const
{
    if (index < 0 || index >= getDisplayEdidCount())
        return false;
    out = m_edids[static_cast<std::size_t>(index)];
    return true;
}

bool DisplaySettings::hasDisplayEdid(const char* manufacturerId, const char* productCode) const
{
    // Null counts as empty text. The two parts are compared only as joined text, so "ABC" with
    // "1234" matches an entry "ABC1234", and so does "ABC1" with "234".
    const std::string joined = std::string(manufacturerId ? manufacturerId : "") + (productCode ? productCode : "");
    if (joined.size() != 7)
        return false;
    for (const DisplayManufacturerModelEdidData& edid : m_edids)
        if (joined == edid.string)
            return true;
    return false;
}

}  // namespace kivora
