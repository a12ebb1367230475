/*
 * Follows two stylus markers, A and B, through camera samples with a small state machine: none,
 * both, only A or only B visible. updateWithCameraSample() stores the camera pose, takes over the
 * marker list and then runs the machine, whose current state picks the acquire or track step.
 * Those steps match markers by distance to the last known positions and return the next state. The
 * marker distance measured while both are seen is what later predicts the place of a hidden one.
 */
#include "KvServerBase/Stylus/StylusAlgorithmBase.h"

#include "Internal/Reporting/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvr {

namespace {

constexpr float kTwoMarkerGate = 0.0016f;  // squared, 4 cm
constexpr float kOneMarkerGate = 0.0016f;
// Up to 100 samples in a row without a match keep the state; the next one gives the markers up.
constexpr int kMissLimit = 100;

float distanceSquared(const float a[3], const float b[3])
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// v turned by q (w, x, y, z): q (x) (0, v) (x) q*.
void rotate(const float q[4], const float v[3], float out[3])
{
    // q must have unit length, or the result is scaled by its squared length. A quarter turn about
    // z, (0.7071, 0, 0, 0.7071), takes (1, 0, 0) to about (0, 1, 0).
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    // t = q (x) (0, v)
    const float tw = -x * v[0] - y * v[1] - z * v[2];
    const float tx = w * v[0] + y * v[2] - z * v[1];
    const float ty = w * v[1] + z * v[0] - x * v[2];
    const float tz = w * v[2] + x * v[1] - y * v[0];
    // t (x) q*
    out[0] = -tw * x + tx * w - ty * z + tz * y;
    out[1] = -tw * y + ty * w - tz * x + tx * z;
    out[2] = -tw * z + tz * w - tx * y + ty * x;
}

}  // namespace

StylusMarkerSample::StylusMarkerSample() : filter1(100, 0.0f), filter2(100, 0.02f)
{
    std::memset(static_cast<void*>(&entry), 0, sizeof entry);
}

void StylusMarkerSample::copyFrom(const MarkerEntry& e)
{
    // A newly acquired marker gets fresh filters so that no history of the earlier one carries
    // over. setPosition() in contrast moves a tracked marker and leaves its filters alone.
    std::memcpy(static_cast<void*>(&entry), &e, kCopiedBytes);
    filter1.reset(0.0f);
    filter2.reset(0.02f);
}

void StylusMarkerSample::setPosition(const float p[3])
{
    for (int i = 0; i < 3; ++i) {
        entry.position[i] = p[i];
    }
}

StylusAlgorithmBase::StylusAlgorithmBase() = default;
StylusAlgorithmBase::~StylusAlgorithmBase() = default;

void StylusAlgorithmBase::reset() {}

void StylusAlgorithmBase::takeMarkers(const TrackingMarkersRecord& markersRecord)
{
    // The count comes from the tracking module: never read past the entries.
    const int count = std::clamp(markersRecord.entriesWritten, 0, kMaxRecordMarkers);
    // Uses the count before clamping, so acquireMarkers() checks the size of the copied list as
    // well.
    m_moreThanOneMarker = markersRecord.entriesWritten > 1;
    m_markers.assign(markersRecord.entries, markersRecord.entries + count);
}

void StylusAlgorithmBase::updateWithCameraSample(const TrackingPoseRecord& poseRecord,
                                                 const TrackingMarkersRecord& markersRecord)
{
    // Elements 3, 7 and 11 are the last column of a 3x4 matrix stored row by row.
    m_cameraPosition[0] = poseRecord.pose[3];
    m_cameraPosition[1] = poseRecord.pose[7];
    m_cameraPosition[2] = poseRecord.pose[11];
    m_confidence = poseRecord.confidence;
    m_cameraSampleTime = poseRecord.time;
    // The markers must be in place before the state machine runs, since its steps read m_markers.
    takeMarkers(markersRecord);
    runMarkerStateMachine(0);
}

bool StylusAlgorithmBase::getPredictedMarkers(float*, float*) { return false; }
bool StylusAlgorithmBase::getMarkerVelocities(float*, float*) { return false; }

void StylusAlgorithmBase::fillDiagnostics(uint8_t* stateRecord)
{
    // Clears bytes 140 to 319, so the caller's buffer must hold at least 320 bytes.
    std::memset(stateRecord + 140, 0, 320 - 140);
}

void StylusAlgorithmBase::getOrientation(float q[4])
{
    q[0] = 1.0f;
    q[1] = q[2] = q[3] = 0.0f;
}

void StylusAlgorithmBase::runMarkerStateMachine(int input)
{
    // Input 0 means a new camera sample. The other inputs drop markers without looking at the
    // list: from the state with both, 1 leaves only B, 2 leaves only A and 3 leaves none. With one
    // marker left, just the input that drops that marker has an effect.
    int next = MARKER_STATE_NO_CHANGE;
    switch (m_markerState) {
    case MARKER_STATE_NONE:
        if (input == 0) {
            next = acquireMarkers();
        }
        break;
    case MARKER_STATE_BOTH:
        next = input == 0   ? trackBothMarkers()
               : input == 1 ? MARKER_STATE_ONLY_B
               : input == 2 ? MARKER_STATE_ONLY_A
               : input == 3 ? MARKER_STATE_NONE
                            : MARKER_STATE_NO_CHANGE;
        break;
    case MARKER_STATE_ONLY_A:
        next = input == 0 ? trackOneMarker(false) : input == 1 ? MARKER_STATE_NONE : MARKER_STATE_NO_CHANGE;
        break;
    case MARKER_STATE_ONLY_B:
        next = input == 0 ? trackOneMarker(true) : input == 2 ? MARKER_STATE_NONE : MARKER_STATE_NO_CHANGE;
        break;
    default:
        KV_DEV_ERROR("Invalid marker state %d; resetting to none-visible", m_markerState);
        next = MARKER_STATE_NONE;
        break;
    }
    if (next != MARKER_STATE_NO_CHANGE) {
        m_markerState = next;
    }
    // An exact zero is replaced by a value derived from the new state, so this has to follow the
    // state change. A nonzero confidence from the pose record is kept.
    if (m_confidence == 0.0f) {
        m_confidence = m_markerState == MARKER_STATE_BOTH ? 0.9f
                       : (m_markerState == MARKER_STATE_ONLY_A || m_markerState == MARKER_STATE_ONLY_B)
                           ? 0.5f
                           : 0.0f;
    }
}

int StylusAlgorithmBase::acquireMarkers()
{
    // Only the first two entries are considered; if either was not found, the machine stays in its
    // state and tries again on the next sample.
    if (!m_moreThanOneMarker || m_markers.size() < 2 || !m_markers[0].found || !m_markers[1].found) {
        return MARKER_STATE_NO_CHANGE;
    }
    // The marker with the smaller y becomes A: y values of 0.10 and 0.25 make the first entry A.
    // With equal values the second entry becomes A.
    const bool firstIsA = !(m_markers[1].position[1] <= m_markers[0].position[1]);
    m_markerA.copyFrom(m_markers[firstIsA ? 0 : 1]);
    m_markerB.copyFrom(m_markers[firstIsA ? 1 : 0]);
    markerDistance(m_markerA, m_markerB);
    m_missCounter = 0;
    return MARKER_STATE_BOTH;
}

int StylusAlgorithmBase::trackBothMarkers()
{
    // Distances are taken to the positions tracked so far.
    float a[3], b[3];
    // Copies are needed because setPosition() overwrites the tracked positions inside the loop,
    // and later entries must still be compared with the old ones.
    std::memcpy(a, m_markerA.position(), sizeof a);
    std::memcpy(b, m_markerB.position(), sizeof b);
    float bestA = 10000.0f, bestB = 10000.0f;
    bool foundA = false, foundB = false;
    for (const MarkerEntry& e : m_markers) {
        if (!e.found) {
            continue;
        }
        const float dA = distanceSquared(e.position, a);
        const float dB = distanceSquared(e.position, b);
        // Each entry can match only the nearer marker, and a tie goes to B. An entry 3 cm from A
        // has a squared distance of 0.0009 and passes the 0.0016 gate; at 5 cm it is 0.0025 and is
        // ignored.
        if (dB > dA) {
            if (dA <= kTwoMarkerGate && dA < bestA) {
                bestA = dA;
                m_markerA.setPosition(e.position);
                foundA = true;
            }
        } else if (dB <= kTwoMarkerGate && dB < bestB) {
            bestB = dB;
            m_markerB.setPosition(e.position);
            foundB = true;
        }
    }
    if (foundA && foundB) {
        m_missCounter = 0;
        markerDistance(m_markerA, m_markerB);
        return MARKER_STATE_BOTH;
    }
    if (foundA) {
        m_missCounter = 0;
        m_markerB.setValid(false);
        return MARKER_STATE_ONLY_A;
    }
    if (foundB) {
        m_missCounter = 0;
        m_markerA.setValid(false);
        return MARKER_STATE_ONLY_B;
    }
    if (m_missCounter == kMissLimit) {
        m_markerA.setValid(false);
        m_markerB.setValid(false);
        return MARKER_STATE_NONE;
    }
    // The old positions stay as they are, so a marker that reappears close to them is matched
    // again.
    ++m_missCounter;
    return MARKER_STATE_BOTH;
}

int StylusAlgorithmBase::trackOneMarker(bool bVisible)
{
    StylusMarkerSample& visible = bVisible ? m_markerB : m_markerA;
    StylusMarkerSample& missing = bVisible ? m_markerA : m_markerB;
    const int stay = bVisible ? MARKER_STATE_ONLY_B : MARKER_STATE_ONLY_A;
    const int other = bVisible ? MARKER_STATE_ONLY_A : MARKER_STATE_ONLY_B;

    float q[4];
    getOrientation(q);
    // The hidden marker is expected at the stored distance along the stylus z axis, forward from A
    // to B and backward from B to A. With the identity orientation, A at (0, 0, 1) and a distance
    // of 0.15, B is looked for at (0, 0, 1.15).
    const float offset[3] = {0.0f, 0.0f, bVisible ? -m_markerDistance : m_markerDistance};
    float turned[3], v[3], m[3];
    rotate(q, offset, turned);
    std::memcpy(v, visible.position(), sizeof v);
    for (int i = 0; i < 3; ++i) {
        m[i] = v[i] + turned[i];
    }
    float bestV = 10000.0f, bestM = 10000.0f;
    bool foundV = false, foundM = false;
    for (const MarkerEntry& e : m_markers) {
        if (!e.found) {
            continue;
        }
        const float dV = distanceSquared(e.position, v);
        const float dM = distanceSquared(e.position, m);
        if (dM > dV) {
            if (dV < kOneMarkerGate && dV < bestV) {
                bestV = dV;
                visible.setPosition(e.position);
                foundV = true;
            }
        } else if (dM < kOneMarkerGate && dM < bestM) {
            bestM = dM;
            missing.setPosition(e.position);
            foundM = true;
        }
    }
    if (foundV && foundM) {
        m_missCounter = 0;
        // Both positions are measured in this sample, so the distance used for later predictions
        // can be refreshed.
        markerDistance(visible, missing);
        missing.setValid(true);
        return MARKER_STATE_BOTH;
    }
    if (foundV) {
        m_missCounter = 0;
        return stay;
    }
    // Only the predicted place was matched, so the two markers swap roles and the state changes to
    // the other one.
    if (foundM) {
        m_missCounter = 0;
        visible.setValid(false);
        missing.setValid(true);
        return other;
    }
    if (m_missCounter == kMissLimit) {
        visible.setValid(false);
        return MARKER_STATE_NONE;
    }
    ++m_missCounter;
    return stay;
}

float StylusAlgorithmBase::markerDistance(const StylusMarkerSample& a, const StylusMarkerSample& b)
{
    // The callers here ignore the return value and rely on the stored member, which
    // trackOneMarker() reads.
    m_markerDistance = std::sqrt(distanceSquared(a.position(), b.position()));
    return m_markerDistance;
}

void StylusAlgorithmBase::setITrackingProvider(int id)
{
    KV_DEV_STATUS("~~~ ITrackingProvider = << %d >>", id);
    m_trackingProviderId = id;
}

}  // namespace mvr
