// A sample of how a client answers the server's requests for a stereo
// left/right detection: a system client connection of its own ("myLRFD")
// with a left/right auto-detection listener that runs a detection on the
// display station (begin, wait, end) whenever the server asks.
//
// The listener is called on short-lived threads of the system client, which
// may still be on their way when the listener is removed. The sample's
// listeners therefore only forward to a state the sample shares with them:
// once the sample is closing, a late call finds it closed and returns.
// Removed listeners are kept (a handful per process) so no such call meets
// freed memory; the sample's destructor removes its listener, waits for a
// detection that is running and only then destroys the client.
#pragma once

#include "Internal/Common/Clock.h"
#include "KvClientBase/SystemClientListeners.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kivora::testers {

struct LeftRightSampleTiming {
    int readyPolls = 100;
    int readyPollMs = 100;
    int detectionMs = 3000;
};

class SampleLeftRightDetect {
public:
    static constexpr const char* kClientName = "myLRFD";
    // isServerReady flags: board, stylus, tracking and version data.
    static constexpr uint32_t kAllReadyFlags = 15;

    using Timing = LeftRightSampleTiming;
    // Whether the display station's adapter is on this computer; the
    // system client's answer when none is given.
    using HardwareCheck = std::function<bool()>;

    // Connects as described above; the waits go through the clock.
    explicit SampleLeftRightDetect(kivora::Clock& clock = kivora::Clock::system(), Timing timing = Timing(),
                                   HardwareCheck hardware = {});
    ~SampleLeftRightDetect();
    SampleLeftRightDetect(const SampleLeftRightDetect&) = delete;
    SampleLeftRightDetect& operator=(const SampleLeftRightDetect&) = delete;

    // False without data or without a client; else replaces the listener.
    bool setAutoDetectionListener(void* listenerData);
    // False without data or without a client; else begins a detection,
    // waits, ends it and returns its found flag.
    bool runDetection(void* listenerData);

    SystemClientHandle client() const { return m_client; }

    class AutoDetectionListener;

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable idle;
        bool closed = false;
        int running = 0;
        SampleLeftRightDetect* sample = nullptr;
    };
    bool detect();

    kivora::Clock& m_clock;
    Timing m_timing;
    SystemClientHandle m_client = nullptr;
    std::shared_ptr<Shared> m_shared;
    AutoDetectionListener* m_listener = nullptr;
};

// Forwards the server's detection requests to the sample while it is open;
// the result notification keeps the base's empty behaviour.
class SampleLeftRightDetect::AutoDetectionListener : public kivora::system::LeftRightAutoDetectionListener {
public:
    AutoDetectionListener(void* listenerData, std::shared_ptr<Shared> shared)
        : m_listenerData(listenerData), m_shared(std::move(shared))
    {
    }
    ~AutoDetectionListener() override = default;
    void onRequestAutoDetection() override;
    void onAutoDetectionResult(bool, uint32_t, double) override {}

    void* listenerData() const { return m_listenerData; }

private:
    void* m_listenerData;
    std::shared_ptr<Shared> m_shared;
};

} // namespace kivora::testers
