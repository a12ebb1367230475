// The stylus target's capabilities in the SDK tracker plug-in. Each keeps
// its stylus target and reaches the session through it. Button and tap
// states come from the target's last update; LED and vibration requests go
// to the tracking server at once.
#pragma once

#include "Tidewell/SystemClientStub/SystemClientStub.h"
#include "Tidewell/Tracker/TrackerInterfaces.h"

class VexalStylusTarget;

class VexalButtonCapability final : public kivora::ITrackerButtonCapability {
public:
    // Registers the press and then the release handler.
    explicit VexalButtonCapability(VexalStylusTarget& target);
    ~VexalButtonCapability() override;
    VexalButtonCapability(const VexalButtonCapability&) = delete;
    VexalButtonCapability& operator=(const VexalButtonCapability&) = delete;

    int getNumButtons(int* out) override;
    // Bit (buttonId mod 32) of the last update's button bits; -1 and false
    // while the target is disabled and for a negative id.
    int isButtonPressed(int buttonId, bool* out) override;

    // Written by the stylus target's update.
    void setState(int numButtons, uint32_t bits)
    {
        m_numButtons = numButtons;
        m_bits = bits;
    }
    void clearBits() { m_bits = 0; }

    // The index the core reports for the server's button flags: the lowest
    // set bit of the first three, else -1.
    static int32_t buttonIdOf(uint32_t flags);

private:
    void onPress(const SystemClientEvents::ButtonEventArgs& args);
    void onRelease(const SystemClientEvents::ButtonEventArgs& args);
    void post(int eventType, const SystemClientEvents::ButtonEventArgs& args);

    VexalStylusTarget& m_target;
    int m_numButtons = 3;
    uint32_t m_bits = 0;
    SystemClientEvents::ButtonEventHandler m_pressHandler;
    SystemClientEvents::ButtonEventHandler m_releaseHandler;
};

class VexalLedCapability final : public kivora::ITrackerLedCapability {
public:
    explicit VexalLedCapability(VexalStylusTarget& target);
    VexalLedCapability(const VexalLedCapability&) = delete;
    VexalLedCapability& operator=(const VexalLedCapability&) = delete;

    // Sends the cached record with the new on field; the flag changes only
    // when the server took it.
    int setEnabled(bool enabled) override;
    int isEnabled(bool* out) override;
    // Reads the server's LED state.
    int isOn(bool* out) override;
    // Each colour value times 255, truncated toward zero; sent with the
    // cached on field.
    int setColor(float r, float g, float b) override;
    // The cached colour / 255, always written; 0 while the cached on field
    // is 1, -1 otherwise.
    int getColor(float* r, float* g, float* b) override;

    // value * 255 truncated toward zero, kept inside the 32-bit range (NaN
    // gives 0), so that no value makes the conversion undefined.
    static uint32_t colourValue(float value);

private:
    VexalStylusTarget& m_target;
    bool m_enabled = false;
    SCStylusLedState m_state{};
};

class VexalVibrateCapability final : public kivora::ITrackerVibrateCapability {
public:
    static constexpr float kTickSeconds = 0.016f;

    explicit VexalVibrateCapability(VexalStylusTarget& target);
    VexalVibrateCapability(const VexalVibrateCapability&) = delete;
    VexalVibrateCapability& operator=(const VexalVibrateCapability&) = delete;

    int setEnabled(bool enabled) override;
    int isEnabled(bool* out) override;
    // Reads the server's motor state.
    int isVibrating(bool* out) override;
    // repeatCount cycles of onSeconds on and offSeconds off (-1: until
    // stopped, 0: nothing sent). -1 while disabled, for a repeat count below
    // -1, for negative or non-finite periods and for a pattern whose ticks
    // do not fit the motor record.
    int startVibration(float onSeconds, float offSeconds, int repeatCount) override;
    // Not supported: -1.
    int setIntensity(int value) override;
    // Sends the cached pattern with the on field 0; -1 while disabled.
    int stopVibration() override;

    const SCStylusMotorState& cached() const { return m_state; }

private:
    VexalStylusTarget& m_target;
    bool m_enabled = false;
    SCStylusMotorState m_state{};
};

class VexalTapCapability final : public kivora::ITrackerTapCapability {
public:
    // Registers press, release, hold, single tap and double tap.
    explicit VexalTapCapability(VexalStylusTarget& target);
    ~VexalTapCapability() override;
    VexalTapCapability(const VexalTapCapability&) = delete;
    VexalTapCapability& operator=(const VexalTapCapability&) = delete;

    // The pressed flag of the last update.
    int isTapPressed(bool* out) override;
    // The server's threshold, shared by every client.
    int setTapHoldThreshold(float seconds) override;
    int getTapHoldThreshold(float* out) override;

    void setPressed(bool pressed) { m_pressed = pressed; }

private:
    template <int EventType> void onTap(const SystemClientEvents::TapEventArgs& args);

    VexalStylusTarget& m_target;
    bool m_pressed = false;
    SystemClientEvents::TapEventHandler m_handlers[5];
};
