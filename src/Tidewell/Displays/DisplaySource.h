// The source of one display's angle and hardware presence: a constant for
// ordinary monitors, the system client's view of the display station for
// the maker's displays.
#pragma once

namespace kivora {

class IDisplaySystemClient;

class IDisplaySource {
public:
    virtual ~IDisplaySource() = default;
    // Degrees: x is the tilt about the display's horizontal axis (90 upright).
    // Nothing is written for a null destination.
    virtual void getDisplayAngle(float* angle) = 0;
    virtual bool isHardwarePresent() = 0;
};

class DisplaySourceGeneric : public IDisplaySource {
public:
    void getDisplayAngle(float* angle) override;  // (90, 0, 0)
    bool isHardwarePresent() override;            // false
};

class DisplaySourceKivora : public IDisplaySource {
public:
    // Takes one use of the shared session, kept even when it is invalid. A
    // null client stands for a system client library that is missing.
    explicit DisplaySourceKivora(IDisplaySystemClient* client);
    ~DisplaySourceKivora() override;
    DisplaySourceKivora(const DisplaySourceKivora&) = delete;
    DisplaySourceKivora& operator=(const DisplaySourceKivora&) = delete;

    // (pitch, 0, 0) from the system client, (30, 0, 0) when it cannot say.
    // Asked again on every call.
    void getDisplayAngle(float* angle) override;
    bool isHardwarePresent() override;

private:
    IDisplaySystemClient* m_client;
    void* m_session = nullptr;
};

}  // namespace kivora
