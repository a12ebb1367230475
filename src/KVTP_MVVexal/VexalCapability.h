// The stylus target's capabilities in the device-model library. Every
// capability has VexalCapability as first base and the kivora::tracker
// interface of its kind as second; the target keeps the pointer to that
// second base. Input capabilities (buttons, tap, touch-strip slider) ask
// the system client at the moment of each query, and forward the server's
// input events: one system-client delegate per event kind, subscribed at
// construction and unsubscribed at destruction, calls the application's
// handlers of that kind. Press, release, hold, click, double click and tap
// are decided by the tracking server; nothing here times input.
#pragma once

#include "KVTP_MVVexal/MVVexalExport.h"
#include "KVTP_MVVexal/TrackerPhysicalInterfaces.h"
#include "KvClientBase/SystemClientEvents.h"

#include <cstdint>
#include <vector>

namespace kivora::platform {
class CriticalSection;
}

class VexalTarget;

class KVTP_MVVEXAL_API VexalCapability {
public:
    explicit VexalCapability(VexalTarget& target) : target(target) {}
    virtual ~VexalCapability() = default;
    VexalCapability(const VexalCapability&) = delete;
    VexalCapability& operator=(const VexalCapability&) = delete;

protected:
    void* SystemClient() const;
    kivora::platform::CriticalSection* CriticalSection() const;

    VexalTarget& target;
};

class KVTP_MVVEXAL_API VexalButtonCapability final : public VexalCapability,
                                                     public kivora::tracker::ITrackerButtonCapability {
public:
    using Handler = kivora::tracker::ITrackerButtonCapability::ButtonEventHandler;

    explicit VexalButtonCapability(VexalTarget& target);
    ~VexalButtonCapability() override;

    // The stylus's number of buttons; 3 when the query fails or reports 0.
    unsigned getNumButtons() override;
    // False while the target is disabled (nothing asked) or when the query
    // fails; while running, the bits read are kept; the answer comes from
    // the bits last kept (ids 0, 1, 2: masks 1, 2, 4).
    bool isButtonPressed(unsigned buttonId) override;
    bool addButtonPressHandler(const Handler& handler) override;
    bool removeButtonPressHandler(const Handler& handler) override;
    bool addButtonReleaseHandler(const Handler& handler) override;
    bool removeButtonReleaseHandler(const Handler& handler) override;
    bool addButtonClickHandler(const Handler& handler) override;
    bool removeButtonClickHandler(const Handler& handler) override;
    bool addButtonDoubleClickHandler(const Handler& handler) override;
    bool removeButtonDoubleClickHandler(const Handler& handler) override;

protected:
    void PressEvent(const SystemClientEvents::ButtonEventArgs& e);
    void ReleaseEvent(const SystemClientEvents::ButtonEventArgs& e);
    void ClickEvent(const SystemClientEvents::ButtonEventArgs& e);
    void DoubleClickEvent(const SystemClientEvents::ButtonEventArgs& e);

private:
    enum { kPress, kRelease, kClick, kDoubleClick, kKinds };
    void fire(int kind, const SystemClientEvents::ButtonEventArgs& e);

    SystemClientEvents::ButtonEventHandler m_delegates[kKinds];
    std::vector<Handler> m_handlers[kKinds];
    uint32_t buttonBits = 0;
};

class KVTP_MVVEXAL_API VexalTapCapability final : public VexalCapability,
                                                  public kivora::tracker::ITrackerTapCapability {
public:
    using Handler = kivora::tracker::ITrackerTapCapability::TapEventHandler;

    explicit VexalTapCapability(VexalTarget& target);
    ~VexalTapCapability() override;

    // Whether the tip is pressed; false when the query fails.
    bool isTapPressed() override;
    // The server's threshold in seconds, shared by every client; 0.0 when
    // the query fails.
    double getTapHoldThreshold() override;
    void setTapHoldThreshold(double seconds) override;
    bool addTapHandler(const Handler& handler) override;
    bool removeTapHandler(const Handler& handler) override;
    bool addDoubleTapHandler(const Handler& handler) override;
    bool removeDoubleTapHandler(const Handler& handler) override;
    bool addPressHandler(const Handler& handler) override;
    bool removePressHandler(const Handler& handler) override;
    bool addReleaseHandler(const Handler& handler) override;
    bool removeReleaseHandler(const Handler& handler) override;
    bool addHoldHandler(const Handler& handler) override;
    bool removeHoldHandler(const Handler& handler) override;

protected:
    void PressEvent(const SystemClientEvents::TapEventArgs& e);
    void ReleaseEvent(const SystemClientEvents::TapEventArgs& e);
    void HoldEvent(const SystemClientEvents::TapEventArgs& e);
    void TapEvent(const SystemClientEvents::TapEventArgs& e);
    void DoubleTapEvent(const SystemClientEvents::TapEventArgs& e);

private:
    enum { kPress, kRelease, kHold, kTap, kDoubleTap, kKinds };
    void fire(int kind, const SystemClientEvents::TapEventArgs& e);

    SystemClientEvents::TapEventHandler m_delegates[kKinds];
    std::vector<Handler> m_handlers[kKinds];
};

class KVTP_MVVEXAL_API VexalSliderCapability final : public VexalCapability,
                                                     public kivora::tracker::ITrackerSliderCapability {
public:
    using Handler = kivora::tracker::ITrackerSliderCapability::SliderEventHandler;

    explicit VexalSliderCapability(VexalTarget& target);
    ~VexalSliderCapability() override;

    // Whether the strip is touched; false when the query fails.
    bool isPressed() override;
    // Writes the position and time stamp the query gives; true only when it
    // succeeds and the strip is touched.
    bool getPosition(double& position, double& timestamp) override;
    bool addPressHandler(const Handler& handler) override;
    bool removePressHandler(const Handler& handler) override;
    bool addReleaseHandler(const Handler& handler) override;
    bool removeReleaseHandler(const Handler& handler) override;
    bool addHoldHandler(const Handler& handler) override;
    bool removeHoldHandler(const Handler& handler) override;
    bool addClickHandler(const Handler& handler) override;
    bool removeClickHandler(const Handler& handler) override;
    bool addDoubleClickHandler(const Handler& handler) override;
    bool removeDoubleClickHandler(const Handler& handler) override;
    bool addMoveHandler(const Handler& handler) override;
    bool removeMoveHandler(const Handler& handler) override;
    // The server's threshold, shared by every client.
    bool setMoveEventDistanceThreshold(double distance) override;
    bool getMoveEventDistanceThreshold(double& distance) override;

protected:
    void PressEvent(const SystemClientEvents::SliderEventArgs& e);
    void ReleaseEvent(const SystemClientEvents::SliderEventArgs& e);
    void HoldEvent(const SystemClientEvents::SliderEventArgs& e);
    void ClickEvent(const SystemClientEvents::SliderEventArgs& e);
    void DoubleClickEvent(const SystemClientEvents::SliderEventArgs& e);
    void MoveEvent(const SystemClientEvents::SliderEventArgs& e);

private:
    enum { kPress, kRelease, kHold, kClick, kDoubleClick, kMove, kKinds };
    void fire(int kind, const SystemClientEvents::SliderEventArgs& e);

    SystemClientEvents::SliderEventHandler m_delegates[kKinds];
    std::vector<Handler> m_handlers[kKinds];
};
