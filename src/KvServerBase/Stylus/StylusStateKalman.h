// The Kalman stylus algorithm: adapts the stylus state's inputs to the
// stylus tracker. It queues inertial samples and averages them per filter
// step, steps the filter every filter period of board time, when a queue
// exceeds 9 samples and at every camera sample, matches camera markers to
// the tracker's predicted marker points, keeps the board-tick time base,
// and turns the tracker's state into pose, predictions and confidence.
#pragma once

#include "KvServerBase/Stylus/StylusAlgorithmBase.h"
#include "KvServerBase/Stylus/StylusTracker.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace mvr {

class StylusStateKalman : public StylusAlgorithmBase {
public:
    // `hostClockMs` gives the host time in milliseconds (default: the
    // performance clock).
    explicit StylusStateKalman(std::function<double()> hostClockMs = {});
    ~StylusStateKalman() override;

    void reset() override;
    void updateWithAccelSamp(float x, float y, float z, uint64_t tick) override;
    void updateWithGyroSamp(float x, float y, float z, uint64_t tick) override;
    void updateWithCameraSample(const TrackingPoseRecord& poseRecord,
                                const TrackingMarkersRecord& markersRecord) override;
    void getPose(float pose[16], float euler[3], float* confidence) override;
    bool getPredictedMarkers(float a[3], float b[3]) override;
    bool getMarkerVelocities(float a[3], float b[3]) override;
    void fillDiagnostics(uint8_t* stateRecord) override;
    double getTimeBase() override;
    void setITrackingProvider(int id) override;
    // Pose extrapolated by t seconds.
    virtual void getPoseAt(float pose[16], float euler[3], float* confidence, double t);

    void register_bfin_ts(uint64_t tick);
    // One filter step at host time hostMs with the queued samples and the
    // given marker points (null: absent).
    void runFilterUpdate(double hostMs, const float* markerA, const cv::Mat* covA,
                         const float* markerB, const cv::Mat* covB);
    // Restarts the time base when the host clock left the 50 ms window;
    // returns the host time (ms) it read.
    double refreshTimeBase();

    // Chooses the camera markers for the predicted points pA and pB: the
    // entries nearest to each within `radius`, unless entries 0 and 1 are
    // both valid and their spacing fits the predicted spacing better than the
    // candidates' does. Without a choice a and b are null.
    static void matchMarkers(const std::vector<MarkerEntry>& markers, const float pA[3],
                             const float pB[3], float radius, const float** a, const float** b);

    StylusTracker& tracker() { return m_tracker; }
    const StylusTracker& tracker() const { return m_tracker; }
    uint64_t lastUpdateTick() const { return m_lastUpdateTick; }
    uint64_t lastRegisteredTick() const { return m_lastRegisteredTick; }
    double lastUpdateTime() const { return m_lastUpdateTime; }
    double registrationTime() const { return m_registrationTime; }
    size_t queuedAccelSamples() const { return m_accelQueue.size(); }
    size_t queuedGyroSamples() const { return m_gyroQueue.size(); }
    int accelSamples() const { return m_accelSamples; }
    int gyroSamples() const { return m_gyroSamples; }
    int cameraSamples() const { return m_cameraSamples; }
    int poseQueries() const { return m_poseQueries; }

    struct QueuedSample {
        float x, y, z;
        uint64_t tick;
    };
    const std::vector<QueuedSample>& accelQueue() const { return m_accelQueue; }

private:
    void queueSample(std::vector<QueuedSample>& queue, float x, float y, float z, uint64_t tick,
                     int& counter);
    double now() const;

    std::function<double()> m_clock;
    StylusTracker m_tracker;
    std::vector<QueuedSample> m_accelQueue;
    std::vector<QueuedSample> m_gyroQueue;
    uint64_t m_lastUpdateTick = ~uint64_t{0};
    uint64_t m_lastRegisteredTick = 0;
    double m_lastUpdateTime = -1.0;
    double m_registrationTime = 0.0;
    int m_accelSamples = 0;
    int m_gyroSamples = 0;
    int m_cameraSamples = 0;
    int m_poseQueries = 0;
};

}  // namespace mvr
