/*
 * Computes the head pose from the five glasses markers seen by the cameras. SolveGlasses copies
 * the stored candidates, triangulates each role from a camera pair or from up to four rays, checks
 * the distances between the markers and builds the pose from both sides, or from one side with
 * offsets learned earlier. It then writes the pose, the marker entries and the visibility runs
 * into solution 0 of the glasses, updates the search windows and stores the candidates back. The
 * candidates go back changed, because rays that contradict the others lose their role on the way.
 */
#include "KvTrackingMarlix/GlassesSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KvTrackingMarlix/MarkerGeometry.h"

namespace mvr::marlix {
namespace {

// Both limits apply to the normalised gap of two rays, the first when a pair of cameras
// triangulates, the second when several rays are compared.
constexpr float kPairGapLimit = 0.014f;
constexpr float kRayGapLimit = 0.0056f;
// Fixed error value of the multi-ray method, which does not compute one of its own.
constexpr float kRaysError = 1e-6f;
constexpr float kRadiansToDegrees = 180.0f / 3.14159265f;

cv::Point3f point(const TriangulatedMarker& m)
{
    return cv::Point3f(m.x, m.y, m.z);
}

double distance(const TriangulatedMarker& a, const TriangulatedMarker& b)
{
    const double dx = double(a.x) - double(b.x);
    const double dy = double(a.y) - double(b.y);
    const double dz = double(a.z) - double(b.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool within(double d, float lo, float hi)
{
    // Narrowed to float before comparing with the float limits; both limits are exclusive, and NaN
    // fails.
    const float f = static_cast<float>(d);
    return f > lo && f < hi;
}

bool learnOffsets(bool (*frame)(const cv::Point3f&, const cv::Point3f&, const cv::Point3f&, cv::Mat&,
                                cv::Mat&),
                  const TriangulatedMarker& a, const TriangulatedMarker& b, const TriangulatedMarker& c,
                  const cv::Mat& R, const cv::Mat& o, GlassesOffsets& offsets)
{
    cv::Mat Rs, os;
    if (!frame(point(a), point(b), point(c), Rs, os))
        return false;
    // Expresses the full pose in the frame of one side's three markers, using the transpose as the
    // inverse of its rotation. With an unrotated side frame at (0.1, 0, 0) and the pose origin at
    // (0.15, 0, 0), the learned translation is (0.05, 0, 0).
    offsets.rotation = Rs.t() * R;
    offsets.translation = Rs.t() * (o - os);
    offsets.learned = true;
    return true;
}

bool applyOffsets(bool (*frame)(const cv::Point3f&, const cv::Point3f&, const cv::Point3f&, cv::Mat&,
                                cv::Mat&),
                  const TriangulatedMarker& a, const TriangulatedMarker& b, const TriangulatedMarker& c,
                  const GlassesOffsets& offsets, cv::Mat& R, cv::Mat& o)
{
    cv::Mat Rs, os;
    if (!frame(point(a), point(b), point(c), Rs, os))
        return false;
    // Reverses learnOffsets, so the frame function and the marker order must be the same as when
    // learning. If the side frame of that example has moved to (0.3, 0, 0), the origin becomes
    // (0.35, 0, 0). R and o stay untouched when the markers give no frame.
    R = Rs * offsets.rotation;
    o = Rs * offsets.translation + os;
    return true;
}

struct Ray {
    cv::Point3f start, end;
    // Remembers where the ray came from, so that an outvoted ray can be removed from its slot's
    // role list.
    int slot;
};

cv::Point3f rayStart(const CameraMarker& m)
{
    return cv::Point3f(m.rayStart[0], m.rayStart[1], m.rayStart[2]);
}
cv::Point3f rayEnd(const CameraMarker& m)
{
    return cv::Point3f(m.rayEnd[0], m.rayEnd[1], m.rayEnd[2]);
}

} // namespace

// Identity rotation and zero origin stand until the first valid pose.
GlassesSolver::GlassesSolver()
    : m_rotation(cv::Mat::eye(3, 3, CV_32F)), m_origin(cv::Mat::zeros(3, 1, CV_32F))
{
}

TriangulatedMarker TriangulateMarkerPair(const GlassesCandidates& slot0, const GlassesCandidates& slot1,
                                         int role, CameraMarker& record0, CameraMarker& record1,
                                         const KitCameraGeometry& cameras)
{
    TriangulatedMarker result;
    const auto& list0 = slot0.roles[static_cast<size_t>(role)];
    const auto& list1 = slot1.roles[static_cast<size_t>(role)];
    // On each return without a result the two records keep what the caller put into them.
    if (list0.empty() || list1.empty())
        return result;
    const CameraMarker* bestA = nullptr;
    const CameraMarker* bestB = nullptr;
    float bestH = 0;
    cv::Point3f bestPoint;
    // Every candidate of slot 0 is tried against every one of slot 1, and the pair whose rays pass
    // closest is kept; on a tie the earlier pair stays.
    for (size_t i = 0; i < list0.size(); ++i) {
        const CameraMarker* a = slot0.roleMarker(role, i);
        cv::Point3f sA, eA;
        if (!a || !cameras.cameraRay(a->kitCamera, a->undistortedX, a->undistortedY, sA, eA))
            continue;
        for (size_t j = 0; j < list1.size(); ++j) {
            const CameraMarker* b = slot1.roleMarker(role, j);
            cv::Point3f sB, eB;
            if (!b || !cameras.cameraRay(b->kitCamera, b->undistortedX, b->undistortedY, sB, eB))
                continue;
            RayGap gap;
            if (!rayGap(sA, eA, sB, eB, gap))
                continue;
            const float h = gap.normalised;
            // The null test admits the first pair, since bestH starts at 0 and no gap could be
            // below that.
            if (h <= kPairGapLimit && (!bestA || h < bestH)) {
                bestA = a;
                bestB = b;
                bestH = h;
                bestPoint = gap.point;
            }
        }
    }
    if (!bestA)
        return result;
    result.valid = true;
    result.x = bestPoint.x;
    result.y = bestPoint.y;
    result.z = bestPoint.z;
    result.error = bestH;
    // Falls linearly with the gap: 1 at gap 0, 0.5 at 0.007 and 0 at the limit of 0.014.
    result.quality = 1.0f - bestH / kPairGapLimit;
    record0 = *bestA;
    record1 = *bestB;
    return result;
}

TriangulatedMarker TriangulateMarkerRays(std::array<GlassesCandidates, kCameraSlots>& slots, int role,
                                         std::array<CameraMarker, kCameraSlots>& records,
                                         const std::array<int, kCameraSlots>& kitCameraOfSlot)
{
    const auto k = static_cast<size_t>(role);
    // Done before the early returns, because StoreGlassesMarker finds the records by their kit
    // camera.
    for (int s = 0; s < kCameraSlots; ++s)
        records[static_cast<size_t>(s)].kitCamera = kitCameraOfSlot[static_cast<size_t>(s)];

    TriangulatedMarker result;
    result.error = kRaysError;
    int withCandidates = 0;
    // Counts slots, not candidates: two candidates in a single slot still give no point.
    for (const auto& slot : slots)
        if (!slot.roles[k].empty())
            ++withCandidates;
    if (withCandidates < 2)
        return result;

    std::vector<Ray> rays;
    for (int s = 0; s < kCameraSlots; ++s) {
        const GlassesCandidates& slot = slots[static_cast<size_t>(s)];
        if (slot.roles[k].empty())
            continue;
        // Only the first candidate of each slot takes part; unlike the pair method, this one tries
        // no combinations.
        const CameraMarker* m = slot.roleMarker(role, 0);
        if (!m)
            continue;
        // Recorded even if the ray turns out unusable, so the image data of the marker is still
        // available for the entry.
        records[static_cast<size_t>(s)] = *m;
        const cv::Point3f start = rayStart(*m), end = rayEnd(*m);
        // A ray without direction cannot take part in the point.
        if (m->rayValid && start != end)
            rays.push_back({start, end, s});
    }

    // Each pair of rays that passes too far apart counts against both. With three rays of which
    // one is off, that one collects 2 and the good ones 1 each, so only the wrong ray is dropped.
    std::vector<int> disagreements(rays.size(), 0);
    for (size_t a = 0; a < rays.size(); ++a) {
        for (size_t b = a + 1; b < rays.size(); ++b) {
            RayGap gap;
            // Rays without closest points (parallel) cannot meet at a marker.
            if (!rayGap(rays[a].start, rays[a].end, rays[b].start, rays[b].end, gap) ||
                gap.normalised > kRayGapLimit) {
                ++disagreements[a];
                ++disagreements[b];
            }
        }
    }
    std::vector<Ray> kept;
    for (size_t r = 0; r < rays.size(); ++r) {
        // Clearing acts on the caller's lists: the slot no longer counts as seeing this role, and
        // the marker is missing from its search window.
        if (disagreements[r] >= 2)
            slots[static_cast<size_t>(rays[r].slot)].roles[k].clear();
        else
            kept.push_back(rays[r]);
    }
    // A point needs two rays that agree; with fewer the marker is not seen
    // (a point at the origin or on a single ray would void the glasses pose
    // through the marker spacing checks).
    if (kept.size() < 2)
        return result;

    // Least-squares point: S p = C with S = sum (u u^T - I) and
    // C = sum (u u^T - I) start. S is singular with fewer than two rays (and
    // nearly so for nearly parallel ones); its pseudo-inverse is taken in
    // double with a relative cut-off, because in float the rounding leaves a
    // singular value near 1e-7 that the inverse would blow up.
    cv::Matx33d S = cv::Matx33d::zeros();
    cv::Vec3d C(0, 0, 0);
    for (const Ray& ray : kept) {
        const cv::Vec3d start(ray.start.x, ray.start.y, ray.start.z);
        cv::Vec3d u = cv::Vec3d(ray.end.x, ray.end.y, ray.end.z) - start;
        u /= cv::norm(u);
        // The matrix removes the component along the ray, so only the distance across it counts. A
        // ray along x through the origin and one along y through (0, 0, 2) give S = diag(-1, -1,
        // -2) and C = (0, 0, -2), hence the point (0, 0, 1) halfway between them.
        const cv::Matx33d A = u * u.t() - cv::Matx33d::eye();
        S += A;
        C += A * start;
    }
    cv::Vec3d p(0, 0, 0);
    {
        cv::Mat w, U, Vt;
        cv::SVD::compute(cv::Mat(S), w, U, Vt);
        // The singular values come in descending order, so the first is the reference for the
        // cut-off.
        const double largest = w.at<double>(0);
        for (int i = 0; i < 3; ++i) {
            const double sigma = w.at<double>(i);
            // A direction that the rays do not determine is left out instead of divided by almost
            // zero; the point then has no component along it.
            if (!(sigma > 1e-9 * largest))
                continue;
            const cv::Vec3d ui(U.at<double>(0, i), U.at<double>(1, i), U.at<double>(2, i));
            const cv::Vec3d vi(Vt.at<double>(i, 0), Vt.at<double>(i, 1), Vt.at<double>(i, 2));
            // Adds one term of the pseudo-inverse applied to C.
            p += vi * (ui.dot(C) / sigma);
        }
    }
    const cv::Point3f P(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));

    float dist = 99999.0f;
    float sum = 0;
    for (const Ray& ray : kept) {
        distancePointSegment(P, ray.start, ray.end, dist);
        sum += dist;
    }
    // A mean distance of 0.01 gives 0.99 / 0.9999, about 0.9901.
    float quality = (1.0f - sum / static_cast<float>(kept.size())) / 0.9999f;
    // The quality is a fraction: a mean distance beyond a metre (or the
    // placeholder of a ray that gives none) is 0, one below 0.1 mm is 1.
    quality = std::isnan(quality) ? 0.0f : std::clamp(quality, 0.0f, 1.0f);
    result.valid = true;
    result.x = P.x;
    result.y = P.y;
    result.z = P.z;
    result.quality = quality;
    return result;
}

void StoreGlassesMarker(TrackableMap& trackables, int role, const TriangulatedMarker& marker,
                        const std::array<CameraMarker, kCameraSlots>& records, const SolverInputs& in)
{
    // Looked up on every call; without a glasses solution, or with a role outside the entry array,
    // nothing is stored.
    SolutionFrame* frame = findSolution(trackables, kTrackableGlasses, 0);
    if (!frame || role < 0 || role >= kMaxMarkerEntries)
        return;
    MarkerEntry& entry = frame->markers.entries[role];
    entry.valid = marker.valid ? 1 : 0;
    entry.markerIndex = role;
    // An invalid marker gets zero position and quality and counts as unseen by every camera; the
    // other camera fields are not touched here.
    if (!marker.valid) {
        entry.position[0] = entry.position[1] = entry.position[2] = 0;
        entry.quality = 0;
        for (auto& block : entry.cameras) {
            block.seen = 0;
            block.weight = 0;
        }
        return;
    }
    entry.position[0] = marker.x;
    entry.position[1] = marker.y;
    entry.position[2] = marker.z;
    entry.quality = marker.quality;
    entry.cameraCount = in.cameraCount;
    for (int d = 0; d < in.cameraCount; ++d) {
        const int s = slotOfCameraNumber(d);
        if (s < 0)
            continue;
        MarkerCameraBlock& block = entry.cameras[s];
        // With motherboard type 0 only slots 0 and 1 take part, so the others are marked unseen.
        if (in.motherboardType == 0 && s >= 2) {
            block.seen = 0;
            continue;
        }
        const int k = in.kitCamera(s);
        block.kitCamera = k;
        block.weight = marker.quality;
        // Records are matched by kit camera and not by position. This works because SolveGlasses
        // writes the kit camera into each record before triangulating.
        for (const CameraMarker& m : records) {
            if (m.kitCamera != k)
                continue;
            // A positive area tells a real marker from a record that only had its kit camera
            // filled in. The flag is only set here, not cleared, and relies on SolveGlasses having
            // zeroed the entries.
            if (m.area > 0)
                block.seen = 1;
            block.area = m.area;
            block.rawX = m.rawX;
            block.rawY = m.rawY;
            block.undistortedX = m.undistortedX;
            block.undistortedY = m.undistortedY;
            cv::Point3f start, end;
            float* ray = entry.rays[s];
            if (in.cameras.cameraRay(k, m.undistortedX, m.undistortedY, start, end)) {
                // Stored as start x, y, z followed by end x, y, z; six zeros mean that the camera
                // gives no ray.
                const float values[6] = {start.x, start.y, start.z, end.x, end.y, end.z};
                std::memcpy(ray, values, sizeof(values));
            } else {
                std::memset(ray, 0, 6 * sizeof(float));
            }
        }
    }
}

std::vector<bool> GlassesSolver::SolveGlasses(TrackableMap& trackables, CameraStores& stores,
                                              const SolverInputs& in, double frameTime)
{
    SolutionFrame* frame = findSolution(trackables, kTrackableGlasses, 0);
    PoseRecord* pose = frame ? frame->poseRecord() : nullptr;
    // Without a solution or a pose record there is nowhere to write the result, so only the flag
    // is reset.
    if (!pose) {
        stores.SetGlassesTracked(false);
        return {false};
    }
    MarkersRecord& markers = frame->markers;
    // Clears the results of the previous frame. The pose matrix is left alone, since the
    // displacement is measured against it, and the seen and unseen runs continue over frames.
    pose->quality = 0;
    std::memset(markers.entries, 0, sizeof(markers.entries));
    markers.markerCount = kGlassesRoles;
    markers.visibleCount = 0;
    std::memset(markers.seen, 0, sizeof(markers.seen));

    const bool innerOnly = in.motherboardType == 0;
    // Triangulating a pair needs both inner cameras, so one without stored candidates ends the
    // frame here.
    if (innerOnly && (!stores.HasCandidates(0) || !stores.HasCandidates(1))) {
        stores.SetGlassesTracked(false);
        return {false};
    }

    std::map<int, GlassesCandidates> stored;
    stores.GetCandidates(stored);
    // Working copy that triangulation may alter without holding the lock; slots without stored
    // candidates stay empty. It is written back at the end.
    std::array<GlassesCandidates, kCameraSlots> working;
    for (int s = 0; s < kCameraSlots; ++s) {
        auto it = stored.find(s);
        if (it != stored.end())
            working[static_cast<size_t>(s)] = it->second;
    }

    // records[k][s]: the 2-D marker used for role k in slot s.
    std::array<std::array<CameraMarker, kCameraSlots>, kGlassesRoles> records{};
    // Preset so that StoreGlassesMarker can match a camera even for a role it did not see.
    for (auto& perRole : records)
        for (int s = 0; s < kCameraSlots; ++s)
            perRole[static_cast<size_t>(s)].kitCamera = in.kitCamera(s);

    std::array<TriangulatedMarker, kGlassesRoles> P;
    for (int k = 0; k < kGlassesRoles; ++k) {
        auto& rec = records[static_cast<size_t>(k)];
        if (innerOnly) {
            if (!working[0].roles[static_cast<size_t>(k)].empty())
                P[static_cast<size_t>(k)] =
                    TriangulateMarkerPair(working[0], working[1], k, rec[0], rec[1], in.cameras);
        } else {
            P[static_cast<size_t>(k)] = TriangulateMarkerRays(working, k, rec, in.kitCameraOfSlot);
        }
    }

    // U and V are one side together with the middle marker, W is both sides without it. Any of the
    // three can lead to a pose.
    const bool U = P[0].valid && P[1].valid && P[2].valid;
    const bool V = P[2].valid && P[3].valid && P[4].valid;
    const bool W = P[0].valid && P[1].valid && P[3].valid && P[4].valid;

    std::array<bool, kCameraSlots> seen{};
    for (int s = 0; s < kCameraSlots; ++s) {
        const auto& r = working[static_cast<size_t>(s)].roles;
        // A slot has seen the glasses when it holds all markers of a group that was triangulated.
        // This must follow the triangulation, which removes outvoted candidates from the lists.
        seen[static_cast<size_t>(s)] =
            (!r[2].empty() && !r[1].empty() && !r[0].empty() && U) ||
            (!r[2].empty() && !r[3].empty() && !r[4].empty() && V) ||
            (!r[1].empty() && !r[0].empty() && !r[3].empty() && !r[4].empty() && W);
    }

    using G = GlassesSpacing;
    // Computed for invalid markers as well; those distances have no effect, because each check
    // below also requires U, V or W.
    const double d01 = distance(P[1], P[0]);
    const double d34 = distance(P[3], P[4]);
    const double d12 = distance(P[2], P[1]);
    const double d23 = distance(P[2], P[3]);
    const double d13 = distance(P[3], P[1]);
    const bool ok01 = within(d01, G::kSideMin, G::kSideMax);
    const bool ok34 = within(d34, G::kSideMin, G::kSideMax);
    bool full = W && within(d13, G::kCornerMin, G::kCornerMax) && ok01 && ok34;
    const bool left = U && within(d12, G::kCentreMin, G::kCentreMax) && ok01;
    const bool right = V && within(d23, G::kCentreMin, G::kCentreMax) && ok34;
    // The four outer and corner markers do not suffice if the middle marker is present but at the
    // wrong distance. A side that passes its own check can still be used below.
    if ((U && !left) || (V && !right))
        full = false;

    cv::Mat R, o;
    bool valid = false;
    if (full && frameFromFourMarkers(point(P[3]), point(P[4]), point(P[1]), point(P[0]), R, o)) {
        valid = true;
        // Offsets are learned only from a symmetric view: the middle must be about equally far
        // from both corners, within a tenth of their distance. For corners 0.15 apart, the two
        // distances may differ by less than 0.015.
        if (P[2].valid && std::fabs(d12 - d23) < 0.1 * d13 && d13 > 0.1 && d13 < 0.2) {
            GlassesOffsets leftNew = m_left, rightNew = m_right;
            if (learnOffsets(frameFromThreeMarkers, P[2], P[0], P[1], R, o, leftNew) &&
                learnOffsets(frameFromThreeMarkersMirrored, P[2], P[4], P[3], R, o, rightNew)) {
                m_left = leftNew;
                m_right = rightNew;
            }
        }
    }
    // A single side gives a pose only after its offsets have been learned from a full one. The
    // right side is tried only if the left gave none.
    if (!valid && left && m_left.learned)
        valid = applyOffsets(frameFromThreeMarkers, P[2], P[0], P[1], m_left, R, o);
    if (!valid && right && m_right.learned)
        valid = applyOffsets(frameFromThreeMarkersMirrored, P[2], P[4], P[3], m_right, R, o);

    if (valid) {
        m_rotation = R;
        m_origin = o;
        // The translation sits at elements 3, 7 and 11 and must be saved before the matrix is
        // overwritten.
        const float old[3] = {pose->matrix[3], pose->matrix[7], pose->matrix[11]};
        poseMatrixFromRotation(R, o, pose->matrix);
        const float dx = pose->matrix[3] - old[0], dy = pose->matrix[7] - old[1],
                    dz = pose->matrix[11] - old[2];
        // Scaled by 1000 to millimetres: a move of 0.003 in x and 0.004 in y gives 5.
        pose->displacementMm = std::sqrt(dx * dx + dy * dy + dz * dz) * 1000.0f;
        float angles[3];
        poseAnglesFromMatrix(pose->matrix, angles);
        for (int i = 0; i < 3; ++i)
            pose->angles[i] = angles[i] * kRadiansToDegrees;
        float quality = 1.0f;
        int visible = 0;
        for (const auto& m : P) {
            if (m.valid) {
                // The qualities multiply, so one poor marker pulls the pose down and more markers
                // lower it too: five at 0.9 give about 0.59.
                quality *= m.quality;
                ++visible;
            }
        }
        pose->quality = quality;
        markers.visibleCount = visible;
        pose->time = frameTime;
        for (int k = 0; k < kGlassesRoles; ++k)
            StoreGlassesMarker(trackables, k, P[static_cast<size_t>(k)], records[static_cast<size_t>(k)], in);
        const int maxMm = m_maxDisplacementMm;
        // A negative limit switches the check off. Too large a jump sets only the quality to 0;
        // the pose is still stored and counts as tracked.
        if (maxMm >= 0 && static_cast<float>(maxMm) < pose->displacementMm)
            pose->quality = 0;
        // After each frame one of the two runs of a slot is 0 and the other has grown by one.
        for (int s = 0; s < kCameraSlots; ++s) {
            markers.seen[s] = seen[static_cast<size_t>(s)] ? 1 : 0;
            if (seen[static_cast<size_t>(s)]) {
                ++markers.seenRun[s];
                markers.unseenRun[s] = 0;
            } else {
                ++markers.unseenRun[s];
                markers.seenRun[s] = 0;
            }
        }
    } else {
        // The matrix and angles of the last valid pose remain; quality 0 marks them as not
        // current.
        pose->quality = 0;
        for (int k = 0; k < kGlassesRoles; ++k) {
            markers.entries[k].valid = 0;
            markers.entries[k].quality = 0;
        }
        for (int s = 0; s < kCameraSlots; ++s) {
            markers.seen[s] = 0;
            ++markers.unseenRun[s];
            markers.seenRun[s] = 0;
        }
    }

    for (int d = 0; d < in.cameraCount; ++d) {
        const int s = slotOfCameraNumber(d);
        if (s < 0 || (innerOnly && s >= 2))
            continue;
        // Has to follow the counting above, because the update reads this frame's seen flags and
        // unseen runs.
        UpdateSearchWindow(stores, s, valid, markers, working[static_cast<size_t>(s)], in);
    }
    for (int s = 0; s < kCameraSlots; ++s)
        stores.SetCandidates(s, working[static_cast<size_t>(s)]);
    // Set last; AnnotateBlobRecord reads this flag to decide whether to copy the tracked glasses
    // entries.
    stores.SetGlassesTracked(valid);
    return {valid};
}

} // namespace mvr::marlix
