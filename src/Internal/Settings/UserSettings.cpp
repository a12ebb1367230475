/*
 * Moves the user's preferences between the User element and plain members. load reads the
 * attributes and the ButtonMap and Audio children, turning texts into constants; save writes the
 * same names back and calls writeDocument. Setters change memory and mark the object changed, so
 * nothing reaches the document until save runs.
 */
#include "Internal/Settings/UserSettings.h"

#include <cstring>

#include "Internal/Settings/SettingsLog.h"

namespace kivora {

namespace {

// Texts of 128 characters or more match no name.
std::string nameText(const char* text)
{
    // strnlen looks at no more than 128 bytes, so a text of 127 characters is accepted and one of
    // 128 is not. The empty result equals none of the names compared below, so the caller's
    // fallback applies.
    if (!text || ::strnlen(text, kSettingsTextSize) >= kSettingsTextSize)
        return {};
    return lowerSettingsText(text);
}

}  // namespace

UserSettings::UserSettings(SettingsDocument* document) : SettingsBase(document) {}

bool UserSettings::load()
{
    // A failed lookup returns before any member is assigned, so the earlier values survive.
    const tinyxml2::XMLElement* user = document() ? document()->find("User") : nullptr;
    if (!user) {
        KV_SETTINGS_WARN("kivora::UserSettings::load", "Failed to load UserSettings.");
        return false;
    }
    // An absent or malformed number keeps the member's current value, whereas an absent boolean
    // attribute below reads as false.
    readFloatAttribute(user, "ipd", &m_ipd);
    readBoolAttribute(user, "saw_tlc", &m_sawTlc);
    readBoolAttribute(user, "stylus_led_enabled", &m_stylusLedEnabled);
    readBoolAttribute(user, "stylus_motor_enabled", &m_stylusMotorEnabled);
    readFloatAttribute(user, "scale", &m_scale);
    // Case does not matter: "LEFT" is lowered and matches. A missing or unknown text selects the
    // right hand.
    m_hand = nameText(user->Attribute("hand")) == "left" ? kHandLeft : kHandRight;

    // Without this element the current mapping stays; with it, a missing attribute keeps just its
    // own entry.
    if (const tinyxml2::XMLElement* map = user->FirstChildElement("ButtonMap")) {
        readIntAttribute(map, "first", &m_buttonMap[0]);
        readIntAttribute(map, "second", &m_buttonMap[1]);
        readIntAttribute(map, "third", &m_buttonMap[2]);
    }
    if (const tinyxml2::XMLElement* audio = user->FirstChildElement("Audio")) {
        readStringAttribute(audio, "output_device", m_outputDevice);
        const std::string listening = nameText(audio->Attribute("listening"));
        // Anything but the two known names, including a missing attribute, becomes kListeningNone.
        m_listening = listening == "speakers"     ? kListeningSpeakers
                      : listening == "headphones" ? kListeningHeadphones
                                                  : kListeningNone;
    }
    clearDirty();
    return true;
}

bool UserSettings::save()
{
    if (!document()) {
        KV_SETTINGS_WARN("kivora::UserSettings::save", "Failed to save UserSettings.");
        return false;
    }
    // Elements are reused when present and attributes overwritten by name, so other content of the
    // User element is kept.
    tinyxml2::XMLElement* root = getChildElement(&document()->xml(), "Settings", true);
    tinyxml2::XMLElement* user = getChildElement(root, "User", true);
    writeFloatAttribute(user, "ipd", m_ipd);
    writeFloatAttribute(user, "scale", m_scale);
    // Any value other than kHandLeft is written as "right", matching the fallback in load.
    user->SetAttribute("hand", m_hand == kHandLeft ? "left" : "right");
    writeBoolAttribute(user, "saw_tlc", m_sawTlc);
    writeBoolAttribute(user, "stylus_led_enabled", m_stylusLedEnabled);
    writeBoolAttribute(user, "stylus_motor_enabled", m_stylusMotorEnabled);

    tinyxml2::XMLElement* map = getChildElement(user, "ButtonMap", true);
    writeIntAttribute(map, "first", m_buttonMap[0]);
    writeIntAttribute(map, "second", m_buttonMap[1]);
    writeIntAttribute(map, "third", m_buttonMap[2]);

    tinyxml2::XMLElement* audio = getChildElement(user, "Audio", true);
    writeStringAttribute(audio, "output_device", m_outputDevice);
    // A value that is neither constant is written as "none", which load reads back as
    // kListeningNone.
    audio->SetAttribute("listening", m_listening == kListeningHeadphones ? "headphones"
                                     : m_listening == kListeningSpeakers ? "speakers"
                                                                         : "none");
    if (!writeDocument()) {
        KV_SETTINGS_WARN("kivora::UserSettings::save", "Failed to save UserSettings.");
        return false;
    }
    return true;
}

void UserSettings::setIpd(float ipd)
{
    // Marks a change even when the value is the same, unlike the setters further down that compare
    // first.
    m_ipd = ipd;
    setDirty();
}

void UserSettings::setScale(float scale)
{
    m_scale = scale;
    setDirty();
}

void UserSettings::setHand(int hand)
{
    m_hand = hand;
    setDirty();
}

void UserSettings::getButtonMap(int out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = m_buttonMap[static_cast<std::size_t>(i)];
}

void UserSettings::setButtonMap(const int map[3])
{
    // The array parameter is really a pointer, so the caller must supply three readable ints.
    for (int i = 0; i < 3; ++i)
        m_buttonMap[static_cast<std::size_t>(i)] = map[i];
    setDirty();
}

void UserSettings::setOutputDevice(const char* device)
{
    m_outputDevice = cutSettingsText(device);
    setDirty();
}

void UserSettings::setSawTlc(bool saw)
{
    // Setting the current value again does nothing, so it does not mark the object changed.
    if (saw != m_sawTlc) {
        m_sawTlc = saw;
        setDirty();
    }
}

void UserSettings::setStylusLedEnabled(bool enabled)
{
    if (enabled != m_stylusLedEnabled) {
        m_stylusLedEnabled = enabled;
        setDirty();
    }
}

void UserSettings::setStylusMotorEnabled(bool enabled)
{
    if (enabled != m_stylusMotorEnabled) {
        m_stylusMotorEnabled = enabled;
        setDirty();
    }
}

void UserSettings::setListening(int listening)
{
    if (listening != m_listening) {
        m_listening = listening;
        setDirty();
    }
}

}  // namespace kivora
