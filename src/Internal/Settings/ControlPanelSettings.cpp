/*
 * Keeps the control panel's size, location, location mode and language code in step with the
 * Software/ControlPanel element of the settings document. load copies the element into the fields
 * and clears the changed mark, and save writes the fields into the XML tree before calling
 * writeDocument. In between, the setters mark the object changed only when the new value differs
 * from the stored one.
 */
#include "Internal/Settings/ControlPanelSettings.h"

#include <cstring>

#include "Internal/Settings/SettingsLog.h"

namespace kivora {

ControlPanelSettings::ControlPanelSettings(SettingsDocument* document) : SettingsBase(document) {}

bool ControlPanelSettings::load()
{
    const tinyxml2::XMLElement* panel = document() ? document()->find("Software", "ControlPanel") : nullptr;
    if (!panel) {
        KV_SETTINGS_WARN("kivora::ControlPanelSettings::load", "Failed to load ControlPanelSettings.");
        return false;
    }
    // A missing Size or Location element skips its block, so those fields keep the values they had
    // before the load.
    if (const tinyxml2::XMLElement* size = panel->FirstChildElement("Size")) {
        readIntAttribute(size, "x", &m_size.x);
        readIntAttribute(size, "y", &m_size.y);
    }
    if (const tinyxml2::XMLElement* location = panel->FirstChildElement("Location")) {
        const char* mode = location->Attribute("mode");
        // The comparison is case-sensitive: "center" and "point" are recognised, while "Center",
        // other texts or a missing attribute give kLocationUnknown.
        m_locationMode = !mode                            ? kLocationUnknown
                         : std::strcmp(mode, "center") == 0 ? kLocationCenter
                         : std::strcmp(mode, "point") == 0  ? kLocationPoint
                                                            : kLocationUnknown;
        readIntAttribute(location, "x", &m_location.x);
        readIntAttribute(location, "y", &m_location.y);
    }
    readStringAttribute(panel->FirstChildElement("Language"), "code", m_languageCode);
    clearDirty();
    return true;
}

bool ControlPanelSettings::save()
{
    if (!document()) {
        KV_SETTINGS_WARN("kivora::ControlPanelSettings::save", "Failed to save ControlPanelSettings.");
        return false;
    }
    tinyxml2::XMLElement* root = getChildElement(&document()->xml(), "Settings", true);
    tinyxml2::XMLElement* panel = getChildElement(getChildElement(root, "Software", true), "ControlPanel", true);

    tinyxml2::XMLElement* size = getChildElement(panel, "Size", true);
    writeIntAttribute(size, "x", m_size.x);
    writeIntAttribute(size, "y", m_size.y);

    tinyxml2::XMLElement* location = getChildElement(panel, "Location", true);
    // Only two texts are written, so kLocationUnknown is saved as "center" and a later load of
    // that text gives kLocationCenter.
    location->SetAttribute("mode", m_locationMode == kLocationPoint ? "point" : "center");
    writeIntAttribute(location, "x", m_location.x);
    writeIntAttribute(location, "y", m_location.y);

    writeStringAttribute(getChildElement(panel, "Language", true), "code", m_languageCode);

    if (!writeDocument()) {
        KV_SETTINGS_WARN("kivora::ControlPanelSettings::save", "Failed to save ControlPanelSettings.");
        return false;
    }
    return true;
}

void ControlPanelSettings::setSize(const Point& size)
{
    if (!(size == m_size)) {
        m_size = size;
        setDirty();
    }
}

void ControlPanelSettings::setLocation(const Point& location)
{
    if (!(location == m_location)) {
        m_location = location;
        setDirty();
    }
}

void ControlPanelSettings::setLocationMode(int mode)
{
    if (mode != m_locationMode) {
        m_locationMode = mode;
        setDirty();
    }
}

void ControlPanelSettings::setLanguageCode(const std::string& code)
{
    // The code is cut before the comparison because the cut form is what gets stored; a longer
    // code that cuts to the stored text therefore does not mark the object changed.
    const std::string kept = cutSettingsText(code.c_str());
    if (kept != m_languageCode) {
        m_languageCode = kept;
        setDirty();
    }
}

}  // namespace kivora
