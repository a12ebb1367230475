/*
 * Fills the solution records of the stylus and the secondary targets from one kit frame. For each,
 * the kit's pose is written mirrored in y, the kit's point-cloud markers are matched to
 * reconstructed frame markers, and fillCameraBlocks adds image points and rays per camera.
 * SolveSecondaryTargets has to run first: SolveStylus reads the tracked flags and valid entries it
 * leaves in the trackable map to skip frame markers already explained. Only the secondary targets
 * carry marker positions from frame to frame, in m_memories, to find markers the kit has stopped
 * reporting.
 */
#include "KvTrackingMarlix/KitTrackableSolvers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "KvTrackingMarlix/RotationConversions.h"

namespace mvr::marlix {
namespace {

constexpr float kPi = 3.1415927f;

float squaredDistance(const cv::Point3f& a, const cv::Point3f& b)
{
    const cv::Point3f d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

bool hasZeroCoordinate(const cv::Point3f& p)
{
    return p.x == 0 || p.y == 0 || p.z == 0;
}

// Gives -1 both for a key that is not in the map and for one mapped to -1, so the caller needs a
// single test.
int kitIndexOf(const SolverInputs& in, int key)
{
    auto it = in.kitTrackableIndex.find(key);
    return it == in.kitTrackableIndex.end() ? -1 : it->second;
}

// The frame marker nearest to p within the match radius (a strictly smaller
// distance replaces the best), -1 when none. `stopAtZero`: the scan ends at a
// frame marker exactly at p.
int nearestFrameMarker(const KitFrame& frame, const cv::Point3f& p, bool stopAtZero,
                       const std::set<int>* excluded = nullptr)
{
    int best = -1;
    // Starting from the radius rather than from infinity builds the limit into the search: a
    // marker at or beyond it never becomes the best. A NaN distance fails the comparison as well.
    float bestD = kMarkerMatchRadiusSquared;
    for (int j = 0; j < frame.frameMarkerCount(); ++j) {
        if (excluded && excluded->count(j))
            continue;
        const float d = squaredDistance(frame.frameMarkers[static_cast<size_t>(j)], p);
        if (d < bestD) {
            best = j;
            bestD = d;
            if (stopAtZero && d == 0)
                break;
        }
    }
    return best;
}

// Camera blocks of entry e for frame marker j: camera index field (the kit
// camera, or the slot number for secondary targets), weight, and where the
// slot's camera sees the marker its image positions and ray.
void fillCameraBlocks(MarkerEntry& e, int j, const SolverInputs& in, bool slotNumberAsIndex, float weight,
                      bool seenWhenFound)
{
    for (int d = 0; d < in.cameraCount; ++d) {
        const int s = slotOfCameraNumber(d);
        if (s < 0)
            continue;
        const int k = in.kitCamera(s);
        MarkerCameraBlock& block = e.cameras[s];
        block.kitCamera = slotNumberAsIndex ? s : k;
        block.weight = weight;
        // A marker index of -1 (no frame marker matched) yields no centroid and ends in the else
        // branch, which zeroes the block's image data and weight.
        const auto c = in.frame.centroid(j, k);
        if (c) {
            block.undistortedX = c->x;
            block.undistortedY = c->y;
            // distort works in place, so it gets copies; the undistorted centroid is still needed
            // for the ray.
            float x = c->x, y = c->y;
            in.cameras.distort(k, x, y);
            block.rawX = x;
            block.rawY = y;
            cv::Point3f start, end;
            if (in.cameras.cameraRay(k, c->x, c->y, start, end)) {
                const float values[6] = {start.x, start.y, start.z, end.x, end.y, end.z};
                std::memcpy(e.rays[s], values, sizeof(values));
            }
            block.seen = seenWhenFound ? 1 : 0;
        } else {
            block.seen = 0;
            block.rawX = block.rawY = 0;
            block.undistortedX = block.undistortedY = 0;
            block.weight = 0;
        }
    }
}

void setPosition(MarkerEntry& e, const cv::Point3f& p)
{
    e.position[0] = p.x;
    e.position[1] = p.y;
    e.position[2] = p.z;
}

// Writes the mirrored kit pose, the frame time and the displacement.
void writeKitPose(const KitTrackableResult& kit, PoseRecord& pose, double frameTime)
{
    // Read before the matrix is overwritten, since the displacement is measured from the pose the
    // record held until now.
    const float old[3] = {pose.matrix[3], pose.matrix[7], pose.matrix[11]};
    writeMirroredKitPose(kit, pose);
    pose.time = frameTime;
    const float dx = pose.matrix[3] - old[0], dy = pose.matrix[7] - old[1], dz = pose.matrix[11] - old[2];
    // Translations are in metres: a move from x = 0.100 to 0.103 with y and z unchanged gives 3
    // mm.
    pose.displacementMm = std::sqrt(dx * dx + dy * dy + dz * dz) * 1000.0f;
}

} // namespace

void writeMirroredKitPose(const KitTrackableResult& kit, PoseRecord& pose)
{
    // Components are in the order w, x, y, z. Matrix and angles both come from this one
    // quaternion, so they describe the same rotation.
    const QuaternionF q{kit.qw, kit.qx, -kit.qy, kit.qz};
    cv::Mat m;
    QuaternionToMatrix(q, m);
    // Read as double, so QuaternionToMatrix has to deliver a CV_64F matrix. The record is
    // row-major, with the translation in elements 3, 7 and 11.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose.matrix[4 * r + c] = static_cast<float>(m.at<double>(r, c));
    pose.matrix[3] = kit.position.x;
    pose.matrix[7] = -kit.position.y;
    pose.matrix[11] = kit.position.z;
    pose.matrix[12] = pose.matrix[13] = pose.matrix[14] = 0.0f;
    pose.matrix[15] = 1.0f;
    const EulerAnglesF e = QuaternionToEulerF(q);
    pose.angles[0] = e.aboutX * 180.0f / kPi;
    pose.angles[1] = e.aboutY * 180.0f / kPi;
    pose.angles[2] = e.aboutZ * 180.0f / kPi;
}

const SecondaryMarkerMemory* KitTrackableSolvers::memory(int n) const
{
    auto it = m_memories.find(n);
    return it == m_memories.end() ? nullptr : &it->second;
}

std::vector<bool> KitTrackableSolvers::SolveSecondaryTargets(TrackableMap& trackables, const SolverInputs& in,
                                                             double frameTime)
{
    auto t = trackables.find(kTrackableSecondary);
    if (t == trackables.end())
        return {};
    std::vector<bool> flags(t->second.size(), false);
    int n = -1;
    for (auto& [index, solution] : t->second) {
        // Counted before any skip, so that n stays the solution's place in the map; flags,
        // m_memories and the kit key n + 2 all depend on it.
        ++n;
        (void)index;
        PoseRecord* pose = solution.poseRecord();
        if (!pose)
            continue;
        SecondaryMarkerMemory& memory = m_memories[n];
        MarkersRecord& markers = solution.markers;
        const int expected = solution.expectedMarkers;
        // The entries hold at most 30 markers; further ones are not followed.
        const int E = std::clamp(expected, 0, kMaxMarkerEntries);
        solution.tracked = false;
        for (MarkerEntry& e : markers.entries) {
            e.valid = 0;
            e.quality = 0;
            for (auto& block : e.cameras) {
                block.seen = 0;
                block.weight = 0;
            }
        }
        pose->quality = 0;
        memory.claimed.fill(false);

        // The first secondary solution has key 2, the next key 3. A missing key leaves the flag
        // false and the remembered positions as they are.
        auto key = in.kitTrackableIndex.find(n + 2);
        if (key == in.kitTrackableIndex.end())
            continue;
        const int k = key->second;
        if (k == -1) {
            markers.markerCount = 0;
            markers.visibleCount = 0;
            continue;
        }
        const KitTrackableResult* kit = in.frame.trackable(k);
        const bool tracked = kit && kit->tracked;
        solution.tracked = tracked;
        pose->quality = tracked ? 1.0f : 0.0f;

        if (tracked) {
            float oldMatrix[16];
            float oldAngles[3];
            std::memcpy(oldMatrix, pose->matrix, sizeof(oldMatrix));
            std::memcpy(oldAngles, pose->angles, sizeof(oldAngles));
            writeKitPose(*kit, *pose, frameTime);
            double jump = 0;
            for (int i = 0; i < 3; ++i) {
                const double d = double(pose->angles[i]) - double(oldAngles[i]);
                jump += d * d;
            }
            const bool oldAnglesSet = oldAngles[0] != 0 && oldAngles[1] != 0 && oldAngles[2] != 0;
            // jump is a sum of squared degrees: a turn of 32 about one axis gives 1024 and is
            // refused, one of 31 gives 961 and passes. A refused pose leaves the old angles as the
            // reference, so after 30 refusals with no accepted pose between them the next one is
            // taken whatever its jump; otherwise a real fast turn could lock the pose for good. An
            // old angle of exactly 0 turns the test off.
            if (solution.rejections < 30 && jump > 1000 && oldAnglesSet) {
                std::memcpy(pose->matrix, oldMatrix, sizeof(oldMatrix));
                std::memcpy(pose->angles, oldAngles, sizeof(oldAngles));
                ++solution.rejections;
            } else {
                solution.rejections = 0;
            }

            int visible = 0;
            // Entry i belongs to point-cloud marker i, so an untracked marker leaves a gap that
            // the recovery below may fill.
            for (int i = 0; i < E; ++i) {
                const size_t ui = static_cast<size_t>(i);
                if (ui >= kit->pointCloud.size() || !kit->pointCloud[ui].tracked)
                    continue;
                const cv::Point3f p = kit->pointCloud[ui].position;
                ++visible;
                // May be -1; the entry still counts as valid and visible, with the kit's position
                // but no image data.
                const int j = nearestFrameMarker(in.frame, p, true);
                // Looks for the remembered place nearest to p. Claimed slots are passed over, so
                // two markers do not share one place unless slot 9 is reused below.
                int slot = -1;
                float bestD = kMarkerMatchRadiusSquared;
                for (int m = 0; m < SecondaryMarkerMemory::kSlots; ++m) {
                    const cv::Point3f& q = memory.positions[static_cast<size_t>(m)];
                    if (memory.claimed[static_cast<size_t>(m)] || hasZeroCoordinate(q))
                        continue;
                    const float d = squaredDistance(q, p);
                    if (d < bestD) {
                        bestD = d;
                        slot = m;
                    }
                }
                if (slot < 0) {
                    // A new place: the first empty slot not taken in this
                    // frame (a marker lying exactly on a coordinate plane
                    // looks empty, and must not be overwritten by the next
                    // new marker), or slot 9 when all are taken.
                    slot = SecondaryMarkerMemory::kSlots - 1;
                    for (int m = 0; m < SecondaryMarkerMemory::kSlots; ++m) {
                        if (!memory.claimed[static_cast<size_t>(m)] &&
                            hasZeroCoordinate(memory.positions[static_cast<size_t>(m)])) {
                            slot = m;
                            break;
                        }
                    }
                }
                memory.claimed[static_cast<size_t>(slot)] = true;
                memory.positions[static_cast<size_t>(slot)] = p;
                MarkerEntry& e = markers.entries[i];
                e.valid = 1;
                e.markerIndex = i;
                e.frameMarkerIndex = j;
                setPosition(e, p);
                e.quality = 1.0f;
                e.cameraCount = in.cameraCount;
                fillCameraBlocks(e, j, in, true, 1.0f, true);
            }
            markers.visibleCount = visible;
            markers.markerCount = E;
        }

        // Recovery of markers the kit no longer reports, from their
        // remembered positions.
        if (markers.visibleCount < E) {
            for (int m = 0; m < SecondaryMarkerMemory::kSlots && markers.visibleCount < E; ++m) {
                cv::Point3f& q = memory.positions[static_cast<size_t>(m)];
                if (memory.claimed[static_cast<size_t>(m)] || hasZeroCoordinate(q))
                    continue;
                // Measured from the remembered place, so a marker is found again only if it moved
                // less than the match radius since that place was stored.
                const int j = nearestFrameMarker(in.frame, q, false);
                if (j < 0)
                    continue;
                MarkerEntry* free = nullptr;
                for (MarkerEntry& e : markers.entries) {
                    if (!e.valid) {
                        free = &e;
                        break;
                    }
                }
                if (!free)
                    break;
                memory.claimed[static_cast<size_t>(m)] = true;
                // q refers into the memory, so the slot moves with the marker and the next search
                // starts from its new place.
                q = in.frame.frameMarkers[static_cast<size_t>(j)];
                ++markers.visibleCount;
                free->valid = 1;
                free->markerIndex = -1;
                free->frameMarkerIndex = j;
                setPosition(*free, q);
                free->quality = tracked ? 1.0f : 0.0f;
                free->cameraCount = in.cameraCount;
                fillCameraBlocks(*free, j, in, true, tracked ? 1.0f : 0.0f, true);
            }
        }
        // A place nobody claimed in this frame is forgotten at once; otherwise a later marker
        // passing by could be taken for the lost one.
        for (int m = 0; m < SecondaryMarkerMemory::kSlots; ++m)
            if (!memory.claimed[static_cast<size_t>(m)])
                memory.positions[static_cast<size_t>(m)] = cv::Point3f(0, 0, 0);

        flags[static_cast<size_t>(n)] = tracked;
    }
    return flags;
}

std::vector<bool> KitTrackableSolvers::SolveStylus(TrackableMap& trackables, const SolverInputs& in,
                                                   double frameTime)
{
    SolutionFrame* frame = findSolution(trackables, kTrackableStylus, 0);
    if (!frame)
        return {false};
    MarkersRecord& markers = frame->markers;
    frame->tracked = false;
    markers.markerCount = 0;
    markers.visibleCount = 0;
    std::memset(markers.entries, 0, sizeof(markers.entries));
    std::memset(markers.seen, 0, sizeof(markers.seen));
    PoseRecord* pose = frame->poseRecord();
    if (!pose)
        return {false};
    pose->quality = 0;

    const int k = kitIndexOf(in, 0);
    const KitTrackableResult* kit = k == -1 ? nullptr : in.frame.trackable(k);
    const int N = kit ? static_cast<int>(kit->pointCloud.size()) : 0;
    const int F = in.frame.frameMarkerCount();
    // With an index but no result in the frame, kit is null and N is 0; the code below then adds
    // no entries and returns false.
    if (k == -1)
        return {false};

    const bool tracked = kit && kit->tracked;
    frame->tracked = tracked;
    pose->quality = tracked ? 1.0f : 0.0f;

    // Frame markers the secondary targets explain in this frame.
    std::set<int> claimed;
    auto secondary = trackables.find(kTrackableSecondary);
    if (secondary != trackables.end()) {
        for (const auto& [index, solution] : secondary->second) {
            (void)index;
            // Only tracked targets hold markers back; those recovered for an untracked target stay
            // open to the stylus.
            if (!solution.tracked)
                continue;
            for (const MarkerEntry& e : solution.markers.entries)
                if (e.valid)
                    claimed.insert(e.frameMarkerIndex);
        }
    }

    int used = 0;
    if (tracked) {
        writeKitPose(*kit, *pose, frameTime);
        for (int i = 0; i < N && used < kMaxMarkerEntries; ++i) {
            const KitPointCloudMarker& pc = kit->pointCloud[static_cast<size_t>(i)];
            if (!pc.tracked)
                continue;
            // Here a marker without a free frame marker is skipped, unlike for the secondary
            // targets, so the entries are packed without gaps and markerIndex keeps the kit's
            // number.
            const int j = nearestFrameMarker(in.frame, pc.position, true, &claimed);
            if (j < 0)
                continue;
            MarkerEntry& e = markers.entries[used++];
            e.valid = 1;
            e.markerIndex = i;
            e.frameMarkerIndex = j;
            setPosition(e, pc.position);
            e.quality = 1.0f;
            e.cameraCount = in.cameraCount;
            fillCameraBlocks(e, j, in, false, 1.0f, true);
        }
    }
    const int L = used;
    markers.markerCount = markers.visibleCount = L;

    // Fewer matches than point-cloud markers: the frame markers left over are added as candidates
    // with half quality and weight, and their seen flags stay 0. The limit is the entry table, not
    // N, so with N = 5 and L = 3 more than two may be added.
    if (L < N) {
        std::set<int> own;
        for (int e = 0; e < used; ++e)
            own.insert(markers.entries[e].frameMarkerIndex);
        for (int j = 0; j < F && used < kMaxMarkerEntries; ++j) {
            if (claimed.count(j) || (tracked && own.count(j)))
                continue;
            const cv::Point3f p = in.frame.frameMarkers[static_cast<size_t>(j)];
            if (p.x == 0 && p.y == 0 && p.z == 0)
                continue;
            MarkerEntry& e = markers.entries[used];
            e.valid = 1;
            e.markerIndex = used;
            e.frameMarkerIndex = j;
            setPosition(e, p);
            e.quality = 0.5f;
            e.cameraCount = in.cameraCount;
            fillCameraBlocks(e, j, in, false, 0.5f, false);
            // Set once, at the first candidate: an untracked stylus then reports 0.5 instead of 0,
            // while the returned flag stays false.
            if (used == L)
                pose->quality = tracked ? 1.0f : 0.5f;
            ++used;
        }
        markers.markerCount = used;
    }
    return {tracked};
}

} // namespace mvr::marlix
