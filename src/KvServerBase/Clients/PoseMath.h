// The geometry of the pose store and the move-event monitor: the display
// pitch turn, the pose check and the orientation difference, all in single
// precision as the tracking records carry them.
#pragma once

#include <cstdint>

#include "KvVexalBase/IpcRecords.h"

namespace mvr {

// Turns the pair (y, z) about the x axis by the angle in degrees.
void turnPair(float& y, float& z, double degrees);
// Turns every column of a row-major 4 x 4 matrix (the translation too).
void turnPose(float pose[16], double degrees);
// Turns the counted entries of a markers record: each entry's point and
// both points of each of its pairs. Counts are clamped to the record's room.
void turnTrackable(TrackableRecord& record, double degrees);
// The entry count of a markers record, clamped to 0..30, and the pair
// count of an entry, clamped to 0..4.
int trackableEntryCount(const TrackableRecord& record);
int trackablePairCount(const MarkerEntry& entry);
// False when a counted entry's point is not finite.
bool trackablePointsFinite(const TrackableRecord& record);

// True for a finite pose that is not bit for bit the identity; a value
// that is not finite is logged with its index.
bool IsPoseWithoutNanOrInfiniteOrIsEmpty(const float pose[16]);

// Distance between the translations of two poses.
float poseDistance(const float a[16], const float b[16]);
// Difference of the two orientations' three angles, in degrees.
float poseAngleDifference(const float a[16], const float b[16]);

} // namespace mvr
