/*
 * Keeps the rotated rectangle in which the glasses are expected, per camera slot and in
 * undistorted image coordinates. When the pose is valid and the slot saw the glasses, the window
 * is fitted anew round the markers, with positions estimated for those that are missing. Otherwise
 * the stored window is widened frame by frame until it covers the image, and is then reset to
 * image size.
 */
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "KvTrackingMarlix/GlassesSolver.h"

namespace mvr::marlix {
namespace {

constexpr float kImageWidth = 640.0f;
constexpr float kImageHeight = 480.0f;

// Single-precision radians of the prediction angles.
constexpr float kDeg1 = 0.017453292f;
constexpr float kDeg6 = 0.10471976f;
constexpr float kDeg13 = 0.2268928f;
constexpr float kDeg16 = 0.27925268f;
constexpr float kDeg20 = 0.34906585f;

// Turns a vector by the angle in radians: (1, 0) turned by 90 degrees becomes (0, 1), which is
// clockwise on an image with y pointing down.
cv::Point2f rot(float a, cv::Point2f d)
{
    const float c = std::cos(a), s = std::sin(a);
    return cv::Point2f(d.x * c - d.y * s, d.y * c + d.x * s);
}

cv::Point2f undistorted(const CameraMarker& m)
{
    return cv::Point2f(m.undistortedX, m.undistortedY);
}

std::vector<cv::Point2f> corners(const SearchWindow& w)
{
    cv::Point2f p[4];
    cv::RotatedRect(cv::Point2f(w.centreX, w.centreY), cv::Size2f(w.width, w.height), w.angle).points(p);
    return std::vector<cv::Point2f>(p, p + 4);
}

} // namespace

SearchWindow ComputeSearchWindow(const GlassesCandidates& candidates, int slot)
{
    std::vector<cv::Point> points;
    const auto add = [&](cv::Point2f p) { points.emplace_back(cvRound(p.x), cvRound(p.y)); };
    const auto markersOf = [&](int role) {
        std::vector<cv::Point2f> out;
        for (size_t i = 0; i < candidates.roles[static_cast<size_t>(role)].size(); ++i)
            if (const CameraMarker* m = candidates.roleMarker(role, i))
                out.push_back(undistorted(*m));
        return out;
    };
    const std::vector<cv::Point2f> role0 = markersOf(0), role1 = markersOf(1), role2 = markersOf(2),
                                   role3 = markersOf(3), role4 = markersOf(4);
    for (const auto* list : {&role0, &role1, &role3, &role4})
        for (const auto& p : *list)
            add(p);
    // The middle marker is not counted yet, so a window needs at least two outer or corner
    // markers; otherwise the default window is returned.
    if (points.size() < 2)
        return SearchWindow{};

    const bool slot0 = slot == 0;
    for (const cv::Point2f& c : role2) {
        // The missing corner is estimated by carrying the step from the seen corner to the middle
        // on past the middle, turned and scaled per slot. In slot 1, a middle at (300, 200) and a
        // corner at (260, 200) give about (340, 201); in slot 0 they give (349, 211).
        if (role3.empty()) {
            const float angle = slot0 ? kDeg13 : kDeg1;
            const float scale = slot0 ? 1.25f : 1.0f;
            for (const cv::Point2f& p1 : role1) {
                const cv::Point2f A = c + rot(angle, (c - p1) * scale);
                add(A);
                // The outer marker is estimated only if it is missing too: the outer-to-corner
                // offset of the seen side is turned and added to the estimated corner.
                if (role4.empty() && !role0.empty())
                    add(A + rot(slot0 ? -kDeg16 : kDeg1, role0.front() - p1));
            }
        }
        if (role1.empty()) {
            const float angle = slot0 ? -kDeg6 : -kDeg13;
            const float scale = slot0 ? 1.0f : 1.25f;
            for (const cv::Point2f& p3 : role3) {
                const cv::Point2f A = c + rot(angle, (c - p3) * scale);
                add(A);
                if (role0.empty() && !role4.empty())
                    add(A + rot(slot0 ? -kDeg1 : kDeg20, role4.front() - p3));
            }
        }
        add(c);
    }

    const cv::RotatedRect fitted = cv::minAreaRect(points);
    const float w = fitted.size.width, h = fitted.size.height;
    // Extra height when exactly one of the two outer markers is missing.
    const float extra = role0.empty() != role4.empty() ? 15.0f : 0.0f;
    SearchWindow window;
    window.centreX = fitted.center.x;
    window.centreY = fitted.center.y;
    // Fixed margin plus 2 percent on each side: a fitted width of 200 becomes 238, and a height of
    // 50 with one outer marker missing becomes 87.
    window.width = w + 30.0f + 2.0f * 0.02f * w;
    window.height = h + extra + 20.0f + 2.0f * 0.02f * h;
    window.angle = fitted.angle;
    return window;
}

void UpdateSearchWindow(CameraStores& stores, int slot, bool poseValid, const MarkersRecord& glasses,
                        const GlassesCandidates& working, const SolverInputs& in)
{
    if (slot < 0 || slot >= kCameraSlots)
        return;
    if (poseValid && glasses.seen[slot]) {
        stores.SetSearchWindow(slot, ComputeSearchWindow(working, slot));
        return;
    }
    // Stays at its default values if the slot has no stored window.
    SearchWindow window;
    stores.GetSearchWindow(slot, window);
    // Up to 1000 unseen frames add one pixel per frame, the next 1000 two. The result is stored,
    // so the growth accumulates.
    const float grow = static_cast<float>(std::ceil(glasses.unseenRun[slot] / 1000.0));
    window.width += grow;
    window.height += grow;

    const std::vector<cv::Point2f> polygon = corners(window);
    const int k = in.kitCamera(slot);
    // The window lives in undistorted coordinates, so the image corners are converted before they
    // are compared.
    float x0 = 0, y0 = 0, x1 = kImageWidth, y1 = kImageHeight;
    in.cameras.undistort(k, x0, y0);
    in.cameras.undistort(k, x1, y1);
    const cv::Point2f imageCorners[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    bool coversImage = true;
    // Only a corner strictly inside the polygon counts; one on its edge does not.
    for (const auto& p : imageCorners)
        if (!(cv::pointPolygonTest(polygon, p, false) > 0))
            coversImage = false;
    if (coversImage)
        window = SearchWindow{kImageWidth / 2, kImageHeight / 2, x1 - x0, y1 - y0, 0.0f};
    stores.SetSearchWindow(slot, window);
}

} // namespace mvr::marlix
