// The stylus's output capabilities in the device-model library: the LED
// (switch and colour) and the vibration motor (an on/off pattern with a
// repeat count, in ticks of 0.016 s). Each keeps a local copy of the
// device's record, which its setters edit and send whole; the on-state
// queries read the device's current record instead. Application thread
// only; no lock.
#pragma once

#include "KVTP_MVVexal/VexalCapability.h"
#include "KvSystemClient/SystemClientRecords.h"

class KVTP_MVVEXAL_API VexalLedCapability final : public VexalCapability,
                                                  public kivora::tracker::ITrackerLedCapability {
public:
    // Off and black, without asking the device.
    explicit VexalLedCapability(VexalTarget& target);
    ~VexalLedCapability() override;

    // Sends the record with the new on field; the flag changes only when
    // the system client took it (the record keeps the new value either way).
    bool setEnabled(bool on) override;
    bool isEnabled() override;
    // Each component times 255, truncated toward zero, sent with the
    // current on field.
    bool setColor(const kivora::Vector3& colour) override;
    // The colour last set (not read back), each part / 255, in a record of
    // this capability that its next getColor overwrites.
    const kivora::Vector3& getColor() override;
    // The device's LED is on.
    bool isOn() override;

    const SCStylusLedState& record() const { return ledState; }

protected:
    virtual bool GetState(SCStylusLedState& state) const;

private:
    bool enabled = false;
    SCStylusLedState ledState{};
    kivora::Vector3 colour{};
};

class KVTP_MVVEXAL_API VexalVibrateCapability final : public VexalCapability,
                                                      public kivora::tracker::ITrackerVibrateCapability {
public:
    static constexpr float kTickSeconds = 0.016f;
    static constexpr uint32_t kUntilStopped = 0xFFFFFFFFu;

    // Starts from the pattern the device reports (all zero when that read
    // fails).
    explicit VexalVibrateCapability(VexalTarget& target);
    ~VexalVibrateCapability() override;

    // A local permission, never sent.
    bool setEnabled(bool enabled) override;
    bool isEnabled() override;
    // The period setters keep the number of cycles; false, changing
    // nothing, for a negative or non-finite time or one whose ticks do not
    // fit the record.
    bool setOffPeriod(float seconds) override;
    float getOffPeriod() override;
    bool setOnPeriod(float seconds) override;
    float getOnPeriod() override;
    // n < 0: until stopped; else n + 1 cycles.
    bool setRepeatCount(int count) override;
    // -1 until stopped; else cycles - 1 (0 when no whole cycle fits).
    int getRepeatCount() override;
    // Sends the pattern switched on and reads the device's back; false
    // while disabled or when the send fails.
    bool startVibration() override;
    bool stopVibration() override;
    bool isVibrating() override;

    const SCStylusMotorState& record() const { return motorState; }

protected:
    virtual bool GetState(SCStylusMotorState& state) const;

private:
    // Whole cycles of the pattern in its duration (0 for a period of 0).
    uint32_t cycles() const;

    bool enabled = false;
    SCStylusMotorState motorState{};
};
