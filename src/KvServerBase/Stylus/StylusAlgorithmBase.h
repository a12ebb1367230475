// Interface of the stylus pose algorithms that the stylus state owns and
// drives, and what they share: the camera's stylus position and confidence,
// the stylus markers the cameras saw, two tracked markers (A and B) with the
// small state machine that acquires and follows them, the marker distance,
// the board-clock offset and the tracking provider id.
//
// The algorithms write their diagnostics into the 352-byte stylus state
// record that the stylus state fills for its clients (bytes 128 to 319).
#pragma once

#include "KvServerBase/Stylus/FloatRunningAverage.h"
#include "KvVexalBase/TrackingRecords.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mvr {

constexpr size_t kStylusStateRecordSize = 352;
constexpr size_t kStylusDiagnosticsOffset = 128;  // 192 bytes of algorithm diagnostics

// Marker states of the marker tracking.
enum StylusMarkerState {
    MARKER_STATE_NONE = 0,
    MARKER_STATE_BOTH = 3,
    MARKER_STATE_ONLY_A = 4,
    MARKER_STATE_ONLY_B = 5,
    MARKER_STATE_NO_CHANGE = 6,  // step result only
};

// A tracked marker: the camera's marker entry up to the end of its blob
// entries, and two running averages re-initialised whenever it is copied in.
struct StylusMarkerSample {
    static constexpr size_t kCopiedBytes = offsetof(MarkerEntry, points);

    StylusMarkerSample();
    // Takes the entry (up to its blob entries) and re-initialises the filters.
    void copyFrom(const MarkerEntry& e);
    bool valid() const { return entry.found != 0; }
    void setValid(bool v) { entry.found = v ? 1 : 0; }
    const float* position() const { return entry.position; }
    void setPosition(const float p[3]);

    MarkerEntry entry;
    FloatRunningAverage filter1;
    FloatRunningAverage filter2;
};

class StylusAlgorithmBase {
public:
    StylusAlgorithmBase();
    virtual ~StylusAlgorithmBase();
    StylusAlgorithmBase(const StylusAlgorithmBase&) = delete;
    StylusAlgorithmBase& operator=(const StylusAlgorithmBase&) = delete;

    virtual void reset();
    // Accelerometer in 16384 units per g, gyro in raw counts, with the board tick.
    virtual void updateWithAccelSamp(float x, float y, float z, uint64_t tick) = 0;
    virtual void updateWithGyroSamp(float x, float y, float z, uint64_t tick) = 0;
    virtual void updateWithCameraSample(const TrackingPoseRecord& poseRecord,
                                        const TrackingMarkersRecord& markersRecord);
    virtual void getPose(float pose[16], float euler[3], float* confidence) = 0;
    virtual bool getPredictedMarkers(float a[3], float b[3]);
    virtual bool getMarkerVelocities(float a[3], float b[3]);
    // Writes the diagnostics into the 352-byte stylus state record.
    virtual void fillDiagnostics(uint8_t* stateRecord);
    virtual void getOrientation(float q[4]);
    virtual void runMarkerStateMachine(int input);
    virtual int acquireMarkers();
    virtual int trackBothMarkers();
    virtual int trackOneMarker(bool bVisible);
    virtual float markerDistance(const StylusMarkerSample& a, const StylusMarkerSample& b);
    // Host time in seconds of the algorithm's last result.
    virtual double getTimeBase() = 0;
    virtual void setITrackingProvider(int id);

    void setClockOffset(double ms) { m_clockOffset = ms; }
    void resetClockOffset() { m_clockOffset = -DBL_MAX; }
    double getClockOffset() const { return m_clockOffset; }
    float getMarkerDistance() const { return m_markerDistance; }
    void setMarkerDistance(float d) { m_markerDistance = d; }

    int markerState() const { return m_markerState; }
    float confidence() const { return m_confidence; }
    int trackingProviderId() const { return m_trackingProviderId; }
    const StylusMarkerSample& markerA() const { return m_markerA; }
    const StylusMarkerSample& markerB() const { return m_markerB; }
    const float* cameraPosition() const { return m_cameraPosition; }
    double cameraSampleTime() const { return m_cameraSampleTime; }

protected:
    // Copies the markers of the record (at most 30 entries).
    void takeMarkers(const TrackingMarkersRecord& markersRecord);

    float m_cameraPosition[3] = {0, 0, 0};
    bool m_moreThanOneMarker = false;
    std::vector<MarkerEntry> m_markers;
    double m_cameraSampleTime = 0.0;
    int m_markerState = MARKER_STATE_NONE;
    StylusMarkerSample m_markerA;
    StylusMarkerSample m_markerB;
    float m_markerDistance = 0.1468f;
    int m_missCounter = 0;
    float m_confidence = 0.0f;
    double m_clockOffset = -DBL_MAX;
    int m_trackingProviderId = 0;
};

}  // namespace mvr
