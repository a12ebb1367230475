// Section Settings/User: handedness, scale, interpupillary distance, stylus
// switches, stylus button map and audio output.
#pragma once

#include <array>
#include <string>

#include "Internal/Settings/SettingsBase.h"

namespace kivora {

class UserSettings : public SettingsBase {
public:
    static constexpr int kHandLeft = 0;
    static constexpr int kHandRight = 1;
    static constexpr int kListeningNone = 0;
    static constexpr int kListeningHeadphones = 1;
    static constexpr int kListeningSpeakers = 2;

    explicit UserSettings(SettingsDocument* document);

    bool load() override;
    bool save() override;

    // These setters always mark the object changed.
    float getIpd() const { return m_ipd; }
    void setIpd(float ipd);
    float getScale() const { return m_scale; }
    void setScale(float scale);
    int getHand() const { return m_hand; }
    void setHand(int hand);
    void getButtonMap(int out[3]) const;
    void setButtonMap(const int map[3]);
    const char* getOutputDevice() const { return m_outputDevice.c_str(); }
    void setOutputDevice(const char* device);

    // These mark the object changed only when the value differs.
    bool getSawTlc() const { return m_sawTlc; }
    void setSawTlc(bool saw);
    bool getStylusLedEnabled() const { return m_stylusLedEnabled; }
    void setStylusLedEnabled(bool enabled);
    bool getStylusMotorEnabled() const { return m_stylusMotorEnabled; }
    void setStylusMotorEnabled(bool enabled);
    int getListening() const { return m_listening; }
    void setListening(int listening);

private:
    float m_ipd = 0.06f;
    int m_hand = kHandRight;
    float m_scale = 1.0f;
    bool m_sawTlc = false;
    // A new object has them on; a User element without the attribute reads off.
    bool m_stylusLedEnabled = true;
    bool m_stylusMotorEnabled = true;
    std::array<int, 3> m_buttonMap{0, 1, 2};
    std::string m_outputDevice;
    int m_listening = kListeningNone;
};

}  // namespace kivora
