/*
 * Turns poses and marker points about the x axis and checks or compares 4 x 4 poses, as stateless
 * functions over arrays the caller owns. The matrices are row-major, so the translation sits at
 * indexes 3, 7 and 11. Both turning paths end in turnPair, and the loops over a markers record
 * take their bounds from the clamping count functions.
 */
#include "KvServerBase/Clients/PoseMath.h"

#include "Internal/Reporting/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvr {

void turnPair(float& y, float& z, double degrees)
{
    const float theta = static_cast<float>(degrees * M_PI / 180.0);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    // Both inputs are kept because z needs the old y: at 90 degrees (1, 0) becomes (0, 1).
    const float y0 = y;
    const float z0 = z;
    y = y0 * c - z0 * s;
    z = z0 * c + y0 * s;
}

void turnPose(float pose[16], double degrees)
{
    // Row 1 starts at 4 and row 2 at 8, so c = 3 turns the translation's y and z; rows 0 and 3
    // stay unchanged.
    for (int c = 0; c < 4; ++c)
        turnPair(pose[4 + c], pose[8 + c], degrees);
}

int trackableEntryCount(const TrackableRecord& record)
{
    return std::clamp(record.entriesWritten, 0, kTrackableEntries);
}

int trackablePairCount(const MarkerEntry& entry)
{
    return std::clamp(entry.cameraCount, 0, kTrackablePairRoom);
}

bool trackablePointsFinite(const TrackableRecord& record)
{
    const int count = trackableEntryCount(record);
    for (int i = 0; i < count; ++i)
        for (float v : record.entries[i].position)
            if (!std::isfinite(v))
                return false;
    return true;
}

void turnTrackable(TrackableRecord& record, double degrees)
{
    const int count = trackableEntryCount(record);
    for (int i = 0; i < count; ++i) {
        MarkerEntry& entry = record.entries[i];
        turnPair(entry.position[1], entry.position[2], degrees);
        const int pairs = trackablePairCount(entry);
        for (int j = 0; j < pairs; ++j) {
            // Each pair holds two xyz points back to back, hence y and z at 1, 2 and at 4, 5.
            turnPair(entry.points[j][1], entry.points[j][2], degrees);
            turnPair(entry.points[j][4], entry.points[j][5], degrees);
        }
    }
}

bool IsPoseWithoutNanOrInfiniteOrIsEmpty(const float pose[16])
{
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(pose[i])) {
            KV_DEV_ERROR("Pose[%d] contains an illegal value. Not updating.", i);
            return false;
        }
    }
    // The exact identity counts as an empty pose and gives false.
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return std::memcmp(pose, kIdentity, sizeof kIdentity) != 0;
}

float poseDistance(const float a[16], const float b[16])
{
    const float dx = a[3] - b[3];
    const float dy = a[7] - b[7];
    const float dz = a[11] - b[11];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

namespace {

struct Angles {
    float alpha, beta, gamma;
};

Angles orientation(const float m[16])
{
    constexpr float kHalfPi = 1.5707964f;
    constexpr float kDegrees = 57.295776f;
    Angles r{};
    r.alpha = std::asin(m[2]);
    // With m[2] at 1 or -1 the other two angles turn about the same axis, so gamma is fixed at 0
    // and beta takes the whole turn.
    if (r.alpha < kHalfPi && r.alpha > -kHalfPi) {
        r.beta = std::atan2(-m[6], m[10]);
        r.gamma = std::atan2(-m[1], m[0]);
    } else if (r.alpha >= kHalfPi) {
        r.beta = std::atan2(m[4], m[5]);
        r.gamma = 0.0f;
    } else {
        r.beta = -std::atan2(m[4], m[5]);
        r.gamma = 0.0f;
    }
    r.alpha *= kDegrees;
    r.beta *= kDegrees;
    r.gamma *= kDegrees;
    return r;
}

} // namespace

float poseAngleDifference(const float a[16], const float b[16])
{
    const Angles x = orientation(a);
    const Angles y = orientation(b);
    const float da = x.alpha - y.alpha;
    const float db = x.beta - y.beta;
    const float dg = x.gamma - y.gamma;
    // Differences of 3, 4 and 0 degrees give 5.
    return std::sqrt(da * da + db * db + dg * dg);
}

} // namespace mvr
