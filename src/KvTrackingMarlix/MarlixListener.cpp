/*
 * Connects the kit's callbacks to the Tracker: one class forwards frame and point-cloud events,
 * the other edits each camera's blob list in place. For a valid frame, PrePostFrame copies the
 * stylus prediction, filterBlobs sorts the blobs and removes the unwanted ones, and the results go
 * to the tracker's stores under the camera slot. What one frame stores steers the next: stylus
 * positions serve as the fallback match and the stray area drives the illumination. The prediction
 * and the size criteria are copied under m_paramLock, so they cannot change in the middle of a
 * pass.
 */
#include "KvTrackingMarlix/MarlixListener.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "Internal/Reporting/Logger.h"
#include "KvTrackingMarlix/CameraMarker.h"
#include "KvTrackingMarlix/GlassesPatternFinder.h"
#include "KvTrackingMarlix/KitInputs.h"
#include "KvTrackingMarlix/MarkerGeometry.h"
#include "KvTrackingMarlix/Tracker.h"

namespace mvr {

namespace kit = kivora::platform::MarkerKit;
using namespace mvr::marlix;

void MarlixListener::TTAPIFrameAvailable()
{
    if (m_tracker)
        m_tracker->SignalNewFrame();
}

void MarlixListener::InitialPointCloud(kit::Marker* markers, int& count, int /*capacity*/)
{
    try {
        if (m_tracker)
            m_tracker->SetSolutionTestMarkers(markers, count);
    } catch (...) {
        // The kit's update must go on whatever the refresh met.
    }
}

// The two numbers are separate: the slot indexes the tracker's stores and record sections, the kit
// index goes into the TT_ calls, so they must not be swapped.
MarlixCameraModule::MarlixCameraModule(Tracker* tracker, int slot, int kitCamera)
    : m_tracker(tracker), m_slot(slot), m_kitCamera(kitCamera)
{
}

void MarlixCameraModule::PrePostFrame(CameraLibrary::Camera* /*camera*/, CameraLibrary::Frame* frame)
{
    if (!m_tracker || !frame || !m_tracker->m_enabled)
        return;
    // Recording has to come before the filter, because filterBlobs removes objects from this same
    // frame.
    if (m_tracker->m_recordData)
        m_tracker->RecordBlobData(m_kitCamera, frame);
    try {
        const bool valid = !frame->IsInvalid();
        GlassesCandidates candidates;
        BlobFilterStats stats;
        m_tracker->SetCameraFrameValid(m_slot, valid);
        if (valid) {
            StylusPrediction3DRecord prediction;
            {
                // The lock covers only the copy, so this scope does not hold it while the blobs
                // are filtered.
                std::lock_guard<std::recursive_mutex> hold(m_tracker->m_paramLock);
                prediction = m_tracker->m_prediction;
            }
            auto section = std::make_unique<CameraSection>();
            // filterBlobs fills the section only while stationary blanking is on; otherwise this
            // zeroed section is what gets stored.
            std::memset(section.get(), 0, sizeof(CameraSection));
            filterBlobs(candidates, prediction, frame, stats, *section);
            m_tracker->m_stores.StoreStationaryList(m_slot, *section);
        }
        // An invalid frame arrives here too, with no candidates and default statistics: the
        // remembered stylus positions are reset, and the stray area of -1 calls for no dimming.
        m_tracker->m_stores.StoreCameraResults(m_slot, candidates, stats);
    } catch (...) {
        // A frame that cannot be filtered goes on as it is; nothing is
        // stored for the slot this round.
    }
}

namespace {

float distance3(const cv::Point3f& a, const cv::Point3f& b)
{
    return static_cast<float>(cv::norm(a - b));
}

bool nonZero(const cv::Point3f& p)
{
    return p.x != 0.0f && p.y != 0.0f && p.z != 0.0f;
}

// The window of glasses blob areas: the areas of the glasses blobs this
// camera last saw, widened by a margin, unless they leave the criteria.
void glassesAreaRange(const CameraSection& section, float gMin, float gMax, float& lo, float& hi,
                      double& margin)
{
    // The bounds start crossed over, so the first accepted area lying between gMin and gMax sets
    // both of them.
    hi = gMin;
    lo = gMax;
    const bool visible = section.glassesSeen != 0;
    // Without visible glasses the whole trackedGlasses array is walked and the valid flags pick
    // the entries; the clamp keeps a bad entry count inside the array.
    const int count =
        visible ? std::clamp(section.entryCount, 0, kMaxTrackableBlobEntries) : kMaxTrackableBlobEntries;
    const TrackableBlobEntry* entries = visible ? section.entries : section.trackedGlasses;
    for (int i = 0; i < count; ++i) {
        const TrackableBlobEntry& e = entries[i];
        if (!e.valid || e.tag != kTrackableGlasses || !(e.area > 0.0f))
            continue;
        if (e.area > hi)
            hi = e.area;
        if (e.area < lo)
            lo = e.area;
    }
    margin = 0.0;
    if (hi > gMax) {
        margin = static_cast<double>(hi) * (0.3 - 0.005 * static_cast<double>(hi));
    } else {
        // As long as no area exceeds gMax the configured limits apply whole: with limits 10 and
        // 200 and areas 40 and 90 the window is 10 to 200, not 40 to 90.
        hi = gMax;
        lo = gMin;
    }
    if (!(lo < hi)) {
        hi = gMax;
        lo = gMin;
        margin = 0.0;
    } else if (static_cast<double>(gMax) < static_cast<double>(hi) + margin) {
        hi = gMax;
        lo = gMin;
        margin = 0.0;
    }
}

// The blob nearest to one stylus point so far.
struct StylusBlob {
    // Starts at the match limit rather than at infinity, so index stays -1 until a blob comes
    // within that limit.
    float best;
    int index = -1;
    float area = 0;
    cv::Point2f position;
    // Takes blob i when d beats the best (or equals it, when inclusive).
    bool offer(float d, bool inclusive, int i, float blobArea, cv::Point2f at)
    {
        // The strict test keeps the earlier blob on a tie; the inclusive one lets the later blob
        // win and also accepts a blob exactly at the starting limit.
        if (!(d < best || (inclusive && d == best)))
            return false;
        best = d;
        index = i;
        area = blobArea;
        position = at;
        return true;
    }
};

// Moves the intensity by one step at most before limiting it, and tests dimming first, so a bright
// scene wins over a step up that is due. With intensity 8, a stray area of 80 and the stylus at
// 0.25 the result is 7; with a stray area of 5 and an unseen run of 30 it is 9. The modulo tests
// fire only on the frame where a run reaches a multiple, which spaces the upward steps.
int adjustIllumination(int current, float strayArea, int unseen, int seen, float stylusDistance, int cap)
{
    int next = current;
    if (strayArea > 500.0f || (strayArea > 75.0f && stylusDistance < 0.31f) ||
        (strayArea > 10.0f && stylusDistance < 0.1f))
        next = current - 1;
    else if ((unseen > 0 && unseen % 30 == 0) || (unseen > 0 && unseen % 10 == 0 && stylusDistance > 0.31f) ||
             (seen > 0 && seen % 100 == 0 && stylusDistance > 0.05f))
        next = current + 1;
    // The cap applies even when no step was taken, so a current value above it comes down at once.
    // The floor comes last, so the result is never negative.
    next = std::min(next, cap);
    return std::max(next, 0);
}

} // namespace

void MarlixCameraModule::filterBlobs(GlassesCandidates& candidates,
                                     const StylusPrediction3DRecord& prediction, CameraLibrary::Frame* frame,
                                     BlobFilterStats& stats, CameraSection& sectionOut)
{
    Tracker& t = *m_tracker;
    const int n = frame->ObjectCount();

    // 1. Snapshots, each under its own hold of the lock.
    int motherboardType;
    {
        std::lock_guard<std::recursive_mutex> hold(t.m_paramLock);
        motherboardType = t.m_motherboardType;
    }
    const bool type0 = motherboardType == 0;
    auto record = std::make_unique<BlobsRecord>();
    t.m_stores.GetBlobRecord(*record);
    // A private copy of this slot's section: the changes below reach the caller only through
    // sectionOut.
    auto section = std::make_unique<CameraSection>(record->sections[m_slot]);
    float gMin, gMax, gRound, sMin, sMax, sRound;
    int cap;
    {
        std::lock_guard<std::recursive_mutex> hold(t.m_paramLock);
        gMin = t.m_glassesCriteria[0];
        gMax = t.m_glassesCriteria[1];
        gRound = t.m_glassesCriteria[2];
        sMin = t.m_stylusCriteria[0];
        sMax = t.m_stylusCriteria[1];
        sRound = t.m_stylusCriteria[2];
        cap = m_slot < 2 ? t.m_cameraParams.inner[1] : t.m_cameraParams.outer[1];
    }
    BlobFilterStats previous;
    t.m_stores.GetFilterStats(previous, m_slot);
    const bool predValid = prediction.valid != 0;
    cv::Point3f A(prediction.points[0], prediction.points[1], prediction.points[2]);
    cv::Point3f B(prediction.points[3], prediction.points[4], prediction.points[5]);

    // 2. Glasses area window.
    float lo, hi;
    double margin;
    glassesAreaRange(*section, gMin, gMax, lo, hi, margin);

    // 3. Gutter.
    GutterRect gutter;
    t.GetGutter(m_slot, gutter);
    bool gutterActive = false;
    // The gutter counts only when its area is smaller than the camera's pixel area; without a
    // camera it stays off.
    if (CameraLibrary::Camera* camera = frame->GetCamera())
        gutterActive = static_cast<float>(camera->PhysicalPixelWidth()) *
                           static_cast<float>(camera->PhysicalPixelHeight()) >
                       static_cast<float>(gutter.width) * static_cast<float>(gutter.height);
    const cv::Rect gutterRect(gutter.x, gutter.y, gutter.width, gutter.height);

    // 4. Stylus prediction snapped to the measured markers, and the stylus
    // distance from the camera.
    std::vector<cv::Point3f> measured;
    const int stylusCount = std::clamp(record->stylusVisibleCount, 0, kMaxMarkerEntries);
    for (int j = 0; j < stylusCount; ++j) {
        const cv::Point3f p(record->stylusPositions[j][0], record->stylusPositions[j][1],
                            record->stylusPositions[j][2]);
        if (nonZero(p))
            measured.push_back(p);
    }
    if (predValid && !measured.empty()) {
        if (measured.size() >= 2) {
            // Only A is compared and B receives the other marker, so both points cannot snap to
            // the same one. If A is 0.01 from m0 and 0.12 from m1, A becomes m0 and B becomes m1.
            const cv::Point3f m0 = measured[0], m1 = measured[1];
            if (distance3(A, m1) > distance3(A, m0)) {
                A = m0;
                B = m1;
            } else {
                A = m1;
                B = m0;
            }
        } else if (distance3(B, measured[0]) > distance3(A, measured[0])) {
            // With a single marker only the predicted point nearer to it moves, and the other
            // keeps its predicted place; on a tie B moves.
            A = measured[0];
        } else {
            B = measured[0];
        }
    }
    const cv::Point3f c(static_cast<float>(kit::TT_CameraXLocation(m_kitCamera)),
                        static_cast<float>(kit::TT_CameraYLocation(m_kitCamera)),
                        static_cast<float>(kit::TT_CameraZLocation(m_kitCamera)));
    // Stays in place when there is no stylus point at all and then counts as far away: the two
    // dimming rules for a near stylus are off, and the brightening rules that need distance can
    // fire.
    float stylusDistance = 999999.0f;
    if (predValid) {
        stylusDistance = std::min({stylusDistance, distance3(A, c), distance3(B, c)});
    } else {
        for (const cv::Point3f& m : measured)
            stylusDistance = std::min(stylusDistance, distance3(m, c));
    }

    // 5. Illumination.
    if (!type0) {
        if (CameraLibrary::Camera* camera = kit::TT_GetCamera(m_kitCamera)) {
            const int i = camera->Intensity();
            const int next = adjustIllumination(i, previous.strayArea, section->unseenRun, section->seenRun,
                                                stylusDistance, cap);
            // The camera is written to only when the step changes something, and 15 is the upper
            // limit even where the configured cap is higher.
            if (next != i)
                camera->SetIntensity(std::min(next, 15));
        }
    }

    // 6. Search-window polygon.
    SearchWindow window;
    t.m_stores.GetSearchWindow(m_slot, window);
    cv::Point2f corners[4];
    cv::RotatedRect(cv::Point2f(window.centreX, window.centreY), cv::Size2f(window.width, window.height),
                    window.angle)
        .points(corners);
    const std::vector<cv::Point2f> polygon(corners, corners + 4);
    // When set, the polygon is not consulted and every blob that reaches the window test becomes a
    // glasses candidate, so the glasses can be picked up anywhere in the image.
    const bool windowIgnored =
        section->unseenRun > Tracker::kNotSeenLimit || (type0 && (m_slot == 2 || m_slot == 3));

    // 7. First pass.
    std::vector<CameraMarker> markers(static_cast<size_t>(n));
    std::vector<cv::Point2f> rotated(static_cast<size_t>(n));
    // The flags run parallel to the frame's object indices. Since remove starts at 1, an object
    // skipped by an early continue, such as a null one, is removed without further code.
    std::vector<char> remove(static_cast<size_t>(n), 1), glasses(static_cast<size_t>(n), 0),
        blanked(static_cast<size_t>(n), 0);
    std::vector<cv::Point2f> stationaryList;
    const bool blanking = t.m_stationaryBlanking;
    const float cosT = std::cos(m_rotation), sinT = std::sin(m_rotation);
    float movingArea = 0, totalArea = 0, insideArea = 0;
    // With a prediction the best ray distance counts, without it the best
    // squared image distance from the previous frame's position.
    const float start = predValid ? kRayMatch : kPreviousMatchSquared;
    // The limits have different units: 0.03 is a distance in the space of the rays, 25 is squared
    // pixels, which means 5 pixels.
    StylusBlob stylusA{start, -1, 0, {}}, stylusB{start, -1, 0, {}};
    bool matchedPrevious = false;
    const bool prevA = previous.stylusAPosition[0] != 0.0f && previous.stylusAPosition[1] != 0.0f;
    const bool prevB = previous.stylusBPosition[0] != 0.0f && previous.stylusBPosition[1] != 0.0f;
    for (int i = 0; i < n; ++i) {
        const size_t u = static_cast<size_t>(i);
        CameraLibrary::cObject* object = frame->Object(i);
        if (!object)
            continue;
        CameraMarker& m = markers[u];
        m = makeCameraMarker(kitBlobOf(*object), m_kitCamera, t.m_geometry);
        if (blanking) {
            if (m_stationary.checkBlob(m.rawX, m.rawY)) {
                // Leaving here keeps the blob out of the area sums and the stylus match, so it
                // counts neither as stray light nor towards a flood.
                blanked[u] = 1;
                stationaryList.emplace_back(m.rawX, m.rawY);
                continue;
            }
            movingArea += m.area;
        }
        if (!record->glassesTracked && gutterActive) {
            const cv::Rect box(std::min(m.left, m.right), std::min(m.top, m.bottom),
                               std::abs(m.right - m.left), std::abs(m.bottom - m.top));
            // Any overlap with the gutter is enough to keep a blob, and a box without area is not
            // judged.
            if (box.area() != 0 && (box & gutterRect).area() == 0) {
                // The cleared marker has area 0, so the second pass finds nothing to subtract or
                // report for it.
                m = CameraMarker{};
                continue;
            }
        }
        const float ux = m.undistortedX, uy = m.undistortedY;
        // Turns the point by m_rotation about (320, 240), the centre of a 640 x 480 image. With a
        // quarter turn (420, 240) becomes (320, 340).
        rotated[u] = cv::Point2f((ux - 320.0f) * cosT - (uy - 240.0f) * sinT + 320.0f,
                                 (ux - 320.0f) * sinT + (uy - 240.0f) * cosT + 240.0f);
        totalArea += m.area;

        if (predValid) {
            // A blob without a valid ray cannot match a predicted point but still takes part in
            // the window test.
            if (m.rayValid) {
                const cv::Point3f s(m.rayStart[0], m.rayStart[1], m.rayStart[2]);
                const cv::Point3f e(m.rayEnd[0], m.rayEnd[1], m.rayEnd[2]);
                stylusA.offer(pointLineDistance(s, e, A), false, i, m.area, {ux, uy});
                stylusB.offer(pointLineDistance(s, e, B), false, i, m.area, {ux, uy});
            }
        } else {
            const auto squared = [&](const float p[2]) {
                const float dx = ux - p[0], dy = uy - p[1];
                return dx * dx + dy * dy;
            };
            // A blob 3 pixels right of and 4 below the old position has a squared distance of 25
            // and still matches, because the limit is inclusive.
            if (prevA && stylusA.offer(squared(previous.stylusAPosition), true, i, m.area, {ux, uy}))
                matchedPrevious = true;
            if (prevB && stylusB.offer(squared(previous.stylusBPosition), true, i, m.area, {ux, uy}))
                matchedPrevious = true;
        }

        if (windowIgnored) {
            remove[u] = 0;
            glasses[u] = 1;
        } else if (cv::pointPolygonTest(polygon, cv::Point2f(ux, uy), false) > 0) {
            // Inside the window a blob is hidden from the kit yet kept as a glasses candidate. The
            // polygon test gives 0 on the border, so a blob centred there counts as outside.
            remove[u] = 1;
            glasses[u] = 1;
            insideArea += m.area;
        } else {
            remove[u] = 0;
            glasses[u] = 0;
        }
    }

    // 8. One blob cannot be both stylus markers: the farther point loses it
    // (point A on a tie).
    if (stylusA.index >= 0 && stylusA.index == stylusB.index && (predValid || matchedPrevious)) {
        // The loser is not offered its next nearest blob and goes unfound this frame. With 0.02
        // for A and 0.01 for B, A loses.
        StylusBlob& loser = stylusA.best >= stylusB.best ? stylusA : stylusB;
        loser.index = -1;
        loser.area = 0;
    }

    // 9. Stationary list of the camera section.
    std::memset(section->stationary, 0, sizeof(section->stationary));
    if (blanking) {
        // Blobs beyond the array's capacity are still blanked, just not listed.
        const size_t listed = std::min(stationaryList.size(), static_cast<size_t>(kStationaryEntries));
        for (size_t j = 0; j < listed; ++j) {
            section->stationary[j].rawX = stationaryList[j].x;
            section->stationary[j].rawY = stationaryList[j].y;
        }
        sectionOut = *section;
        // Must follow the last checkBlob call of the frame, hence its place after the first pass.
        m_stationary.endFrame();
    }

    // 10. With a stylus to follow only its blobs stay visible.
    bool foundA = false, foundB = false;
    if (predValid || matchedPrevious) {
        // Overrides the window decisions of the first pass. With a valid prediction but no blob
        // near it, nothing stays visible.
        std::fill(remove.begin(), remove.end(), 1);
        for (int s : {stylusA.index, stylusB.index})
            if (s >= 0) {
                remove[static_cast<size_t>(s)] = 0;
                glasses[static_cast<size_t>(s)] = 0;
            }
        foundA = stylusA.index >= 0;
        foundB = stylusB.index >= 0;
    }

    // 11. Second pass.
    std::vector<cv::Point2f> hull;
    float otherArea = totalArea;
    for (int i = 0; i < n; ++i) {
        const size_t u = static_cast<size_t>(i);
        const CameraMarker& m = markers[u];
        if (blanked[u]) {
            remove[u] = 1;
            glasses[u] = 0;
            continue;
        }
        if (m.area > kLargeArea && !type0) {
            KV_DEV_STATUS(" !***! Large AREA Detected = %5.2f", static_cast<double>(m.area));
            // The early exit leaves this area in otherArea, so an oversized blob also counts
            // towards a flood.
            glasses[u] = 0;
            remove[u] = 1;
            continue;
        }
        if (m.roundness < gRound || static_cast<double>(m.area) > static_cast<double>(hi) + margin ||
            static_cast<double>(m.area) < static_cast<double>(lo) - margin)
            glasses[u] = 0;
        if (glasses[u]) {
            // Both lists grow together, so a position in hull is also the index of its marker in
            // candidates. The hull point is rotated, the marker is not.
            hull.push_back(rotated[u]);
            candidates.markers.push_back(m);
        }
        // Applies to matched stylus blobs as well, and can only add removals, never undo one.
        if (m.roundness < sRound || m.area > sMax || m.area < sMin)
            remove[u] = 1;
        // One condition for both kinds, so a blob is subtracted once at most. From a total of
        // 6200, glasses of 900 and stylus blobs of 100 leave 5200, which is over the flood limit
        // of 5000.
        if (glasses[u] || i == stylusA.index || i == stylusB.index)
            otherArea -= m.area;
    }

    // 12. Floods hide everything.
    if ((otherArea > kFloodArea && !type0) || (movingArea > kFloodArea && type0))
        std::fill(remove.begin(), remove.end(), 1);

    // 13. Removals, from the last index down.
    for (int i = n - 1; i >= 0; --i)
        if (remove[static_cast<size_t>(i)])
            frame->RemoveObject(i);

    // 14. Statistics.
    stats = BlobFilterStats{};
    // Read back by adjustIllumination on the next frame. A total of 700 with 150 inside the window
    // and two stylus blobs of 20 gives 510, enough for one step down.
    stats.strayArea =
        totalArea - insideArea - (foundA ? stylusA.area : 0.0f) - (foundB ? stylusB.area : 0.0f);
    stats.stylusAFound[m_slot] = foundA;
    stats.stylusBFound[m_slot] = foundB;
    if (foundA) {
        stats.stylusAPosition[0] = stylusA.position.x;
        stats.stylusAPosition[1] = stylusA.position.y;
    } else if (previous.stylusAFound[m_slot]) {
        // Carries the position over a single missed frame. If frame 10 finds A and frame 11 does
        // not, frame 12 can still match the old position; after another miss the found flag is
        // already false, the position stays 0 and the match is given up.
        stats.stylusAPosition[0] = previous.stylusAPosition[0];
        stats.stylusAPosition[1] = previous.stylusAPosition[1];
    }
    if (foundB) {
        stats.stylusBPosition[0] = stylusB.position.x;
        stats.stylusBPosition[1] = stylusB.position.y;
    } else if (previous.stylusBFound[m_slot]) {
        stats.stylusBPosition[0] = previous.stylusBPosition[0];
        stats.stylusBPosition[1] = previous.stylusBPosition[1];
    }

    // 15. Glasses roles.
    findGlassesPattern(hull, candidates);
}

} // namespace mvr
