/*
 * Decodes raw server records at fixed byte offsets and turns them into drawable objects. Each
 * builder appends to the caller's ConsoleDrawables, 2D shapes to the list of one camera view and
 * 3D shapes to the scene list, and clears nothing, so the builders can be combined. OverlayState
 * decides which camera views receive shapes. Verification points, the verification pose, the
 * cameras and the display outline are turned about X on their way into the scene, while marker
 * rays keep the coordinates of their record.
 */
#include "KvSorvine/SorvineOverlay.h"

#include "DialogBase/DialogControls.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivora::sorvine {

using graphics::Point3D;
using graphics::PointD;
using viewers::readField;

namespace {

constexpr double kRadians = std::numbers::pi / 180.0;

// The console's marker colours: seen, not seen.
constexpr COLORREF kMarkerColours[3][2] = {
    {kGreen, 0x98FB98},
    {kBlue, 0xFACE87},
    {kOrange, 0x7AA0FF},
};

// The corners run around the rectangle in sequence, so joining each one to the next, and the last
// to the first, closes the outline. It measures 0.52128 by 0.29322 and lies in the plane z = 0
// until it is turned.
constexpr Point3D kOutline[4] = {
    {-0.26064, -0.14661, 0}, {-0.26064, 0.14661, 0}, {0.26064, 0.14661, 0}, {0.26064, -0.14661, 0}};
constexpr COLORREF kCameraColours[4] = {kBlue, kGreen, kGrey, kRed};
// Each camera index appears once. The order decides only the sequence in which a marker's rays are
// appended to the scene.
constexpr int kRayCameraOrder[4] = {3, 1, 0, 2};

Point3D pointAt(const uint8_t* record, size_t offset)
{
    return {readField<float>(record, offset), readField<float>(record, offset + 4),
            readField<float>(record, offset + 8)};
}

double distance(const Point3D& a, const Point3D& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

} // namespace

Point3D turnAboutX(const Point3D& p, double degrees)
{
    const double c = std::cos(degrees * kRadians), s = std::sin(degrees * kRadians);
    // At 90 degrees the point (0, 1, 0) becomes (0, 0, 1). At -90 degrees y takes the old z, and z
    // takes the negated old y.
    return {p.x, c * p.y - s * p.z, s * p.y + c * p.z};
}

std::array<float, 16> turnPoseAboutX(const std::array<float, 16>& pose, double degrees)
{
    const float c = float(std::cos(degrees * kRadians)), s = float(std::sin(degrees * kRadians));
    // The copy carries rows 0 and 3 over unchanged. The loop rewrites only elements 4 to 11, which
    // are rows 1 and 2, and reads from the untouched input so that the new y does not leak into
    // the new z.
    std::array<float, 16> turned = pose;
    for (int column = 0; column < 4; ++column) {
        const float y = pose[size_t(4 + column)], z = pose[size_t(8 + column)];
        turned[size_t(4 + column)] = c * y - s * z;
        turned[size_t(8 + column)] = s * y + c * z;
    }
    return turned;
}

COLORREF consoleMarkerColour(int target, bool seen)
{
    // The colour table has three rows, so a target outside 0 to 2 must be caught here before it is
    // used as an index.
    if (target < 0 || target > 2)
        return kWhite;
    return kMarkerColours[target][seen ? 0 : 1];
}

void addStationaryCrosses(const uint8_t* cameraRecord,
                          std::vector<std::unique_ptr<graphics::DrawableObject2D>>& view)
{
    for (int k = 0; k < kStationaryLimit; ++k) {
        const size_t offset = kStationaryOffset + kStationaryStride * size_t(k);
        const float x = readField<float>(cameraRecord, offset);
        // An x of exactly zero ends the list: entries behind it are not read, even if they are
        // filled. A full list ends at kStationaryLimit instead.
        if (x == 0.0f)
            break;
        const float y = readField<float>(cameraRecord, offset + 4);
        view.push_back(std::make_unique<graphics::Cross>(PointD{x, y}, 45.0, kStationaryColour, 6.0, 1.0));
    }
}

bool buildTrackingDataOverlay(const uint8_t* trackingData, const viewers::TargetSlots& slots,
                              float glassesQuality, const OverlayState& state, ConsoleDrawables& out)
{
    if (!state.drawGraphics)
        return false;
    // The loop below reads four camera records from this block, so a block with another camera
    // count is refused before anything is appended.
    if (readField<int32_t>(trackingData, viewers::kTrackingCameraCountOffset) != viewers::kViewCount)
        return false;
    const COLORREF lineColour = glassesQuality > 0.0f ? kWhite : kBlue;
    for (int camera = 0; camera < viewers::kViewCount; ++camera) {
        if (!state.drawsCamera(camera))
            continue;
        const uint8_t* record = trackingData + viewers::kCameraRecordSize * size_t(camera);
        auto& view = out.views[size_t(camera)];
        // The region comes in one of two forms. Unless the first corner's x holds the
        // kNoRegionQuad mark, it is four corners, with all x values in one array and all y values
        // in another, and side 3 wraps back to corner 0. With the mark, it is a rectangle stored
        // as x, y, width and height.
        if (readField<float>(record, viewers::kRegionCornerXOffset) != viewers::kNoRegionQuad) {
            for (int k = 0; k < 4; ++k) {
                const int next = (k + 1) % 4;
                const PointD from{readField<float>(record, viewers::kRegionCornerXOffset + 4 * size_t(k)),
                                  readField<float>(record, viewers::kRegionCornerYOffset + 4 * size_t(k))};
                const PointD to{readField<float>(record, viewers::kRegionCornerXOffset + 4 * size_t(next)),
                                readField<float>(record, viewers::kRegionCornerYOffset + 4 * size_t(next))};
                view.push_back(std::make_unique<graphics::Line>(from, to, lineColour, 1.0));
            }
        } else {
            const size_t r = viewers::kRegionRectOffset;
            view.push_back(std::make_unique<graphics::Rect>(
                PointD{readField<float>(record, r), readField<float>(record, r + 4)},
                readField<float>(record, r + 8), readField<float>(record, r + 12), lineColour, 1.0,
                graphics::NoStipple));
        }
        addStationaryCrosses(record, view);
        for (const auto& [target, entries] : slots) {
            for (const auto& [key, slot] : entries) {
                const uint8_t* trackables = slot.trackables->bytes;
                for (int m = 0; m < viewers::kMarkerItems; ++m) {
                    const uint8_t* item =
                        trackables + viewers::kMarkerItemOffset + viewers::kMarkerItemSize * size_t(m);
                    if (item[0] == 0)
                        continue;
                    // The image position, seen flag and quality repeat once per camera inside a
                    // marker item, so this one step is added to each of their offsets.
                    const size_t c = viewers::kMarkerCameraStride * size_t(camera);
                    const float x = readField<float>(item, viewers::kMarkerImageXOffset + c);
                    const float y = readField<float>(item, viewers::kMarkerImageYOffset + c);
                    // A zero in either coordinate counts as no position in this camera's image, so
                    // neither circle nor number is drawn.
                    if (x == 0.0f || y == 0.0f)
                        continue;
                    COLORREF colour = consoleMarkerColour(target, item[viewers::kMarkerSeenOffset + c] != 0);
                    // Low quality overrides both the target's colour and the seen state: 0.49
                    // draws red, 0.5 keeps the colour chosen above.
                    if (readField<float>(item, kMarkerQualityOffset + c) < 0.5f)
                        colour = kRed;
                    view.push_back(std::make_unique<graphics::Circle>(PointD{x, y}, 4.0, colour, 1.0));
                    view.push_back(std::make_unique<graphics::Annotation>(
                        PointD{x + 10.0, y - 10.0},
                        formatText("%d", readField<int32_t>(item, kMarkerNumberOffset)), colour, 1.0));
                }
            }
        }
    }
    return true;
}

void buildVerificationOverlay(const uint8_t* verification, const OverlayState& state, ConsoleDrawables& out)
{
    if (readField<int32_t>(verification, 0) != 1)
        return;
    // The clamp keeps the record reads and the view index within four cameras: a count of 7
    // becomes 4, and -1 becomes 0.
    const int cameras = std::clamp(readField<int32_t>(verification, kVerificationCameraCountOffset), 0, 4);
    for (int camera = 0; camera < cameras; ++camera) {
        if (state.drawsCamera(camera))
            addStationaryCrosses(verification + kVerificationCameraOffset +
                                     viewers::kCameraRecordSize * size_t(camera),
                                 out.views[size_t(camera)]);
    }
    // The crosses above are still added while one camera view is enlarged, but the scene shapes
    // are left out. Enlarged with no camera selected, the scene is built as usual.
    if (state.maximised && state.selectedCamera != -1)
        return;
    const double turn = state.displayPitch - 90.0;
    // Every point comes first in exactly one pair, so each valid point gets a single sphere. A
    // side of the triangle appears only when both of its ends are valid.
    const int pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& pair : pairs) {
        const uint8_t* first = verification + kVerificationPointOffsets[pair[0]];
        const uint8_t* second = verification + kVerificationPointOffsets[pair[1]];
        if (first[0] == 0)
            continue;
        const Point3D a = turnAboutX(pointAt(first, 12), turn);
        out.scene.push_back(std::make_unique<graphics::Sphere>(a, kWhite, 0.01));
        if (second[0] != 0)
            out.scene.push_back(
                std::make_unique<graphics::Line3D>(a, turnAboutX(pointAt(second, 12), turn), kWhite, 1.0));
    }
    if (readField<int32_t>(verification, kVerificationPoseValidOffset) == 1) {
        std::array<float, 16> pose;
        std::memcpy(pose.data(), verification + kVerificationPoseOffset, sizeof pose);
        const std::array<float, 16> turned = turnPoseAboutX(pose, turn);
        // The pose arrives row by row, and the axis is given it column by column. Row 1, column 3
        // thus moves from index 7 to index 13.
        std::array<float, 16> columns;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c)
                columns[size_t(4 * c + r)] = turned[size_t(4 * r + c)];
        }
        const graphics::ColorAxis3D heads(kYellow, kYellow, kYellow);
        const graphics::ColorAxis3D arms(kRed, kGreen, kBlue);
        out.scene.push_back(std::make_unique<graphics::Axis>(columns.data(), heads, 0.05, &arms));
    }
}

void buildRayOverlay(const viewers::TargetSlots& slots, ConsoleDrawables& out)
{
    for (const auto& [target, entries] : slots) {
        for (const auto& [key, slot] : entries) {
            const uint8_t* trackables = slot.trackables->bytes;
            const int items =
                std::clamp(readField<int32_t>(trackables, kMarkerCountOffset), 0, viewers::kMarkerItems);
            for (int m = 0; m < items; ++m) {
                const uint8_t* item =
                    trackables + viewers::kMarkerItemOffset + viewers::kMarkerItemSize * size_t(m);
                const Point3D p = pointAt(item, kMarkerPositionOffset);
                for (int camera : kRayCameraOrder) {
                    if (item[viewers::kMarkerSeenOffset + viewers::kMarkerCameraStride * size_t(camera)] == 0)
                        continue;
                    const Point3D s = pointAt(item, kRayStartOffset + kRayStride * size_t(camera));
                    const Point3D e = pointAt(item, kRaySecondOffset + kRayStride * size_t(camera));
                    const double along = distance(e, s);
                    // A ray without direction has no end to draw.
                    if (along == 0.0)
                        continue;
                    // The second point gives only the direction; the length comes from the marker.
                    // With the start at the origin, the second point at z = 0.5 and the marker at
                    // z = 2, the scale is 2 / 0.5 = 4 and the ray ends at z = 2. A ray that passes
                    // beside the marker ends at the same distance from the camera, not on the
                    // marker.
                    const double scale = distance(p, s) / along;
                    const Point3D end{s.x + (e.x - s.x) * scale, s.y + (e.y - s.y) * scale,
                                      s.z + (e.z - s.z) * scale};
                    out.scene.push_back(
                        std::make_unique<graphics::Line3D>(s, end, kOrange, 1.0, kRayStipple));
                }
            }
        }
    }
}

void buildSceneCameras(const std::array<const uint8_t*, 4>& locations, double displayPitch,
                       ConsoleDrawables& out)
{
    for (size_t i = 0; i < locations.size(); ++i) {
        // A null record leaves that camera out, and the others keep their colours because the
        // colour goes by index.
        const uint8_t* record = locations[i];
        if (!record)
            continue;
        // The position's three floats lie 16 bytes apart, the step of a row of four floats, while
        // the rotation's three floats are adjacent.
        const Point3D position{readField<float>(record, 16), readField<float>(record, 32),
                               readField<float>(record, 48)};
        const Point3D rotation = pointAt(record, 68);
        out.scene.push_back(std::make_unique<graphics::Camera>(
            turnAboutX(position, -90.0), turnAboutX(rotation, -90.0), kCameraColours[i]));
    }
    Point3D corners[4];
    // A pitch of 90 leaves the outline as it is. A pitch of 0 turns it by -90 degrees, which takes
    // the corner (-0.26064, -0.14661, 0) to (-0.26064, 0, 0.14661).
    for (int k = 0; k < 4; ++k)
        corners[k] = turnAboutX(kOutline[k], displayPitch - 90.0);
    for (int k = 0; k < 4; ++k)
        out.scene.push_back(
            std::make_unique<graphics::Line3D>(corners[k], corners[(k + 1) % 4], kMagenta, 2.0));
}

std::unique_ptr<graphics::Rect> gutterRect(const uint8_t* gutter)
{
    // The record holds edges, whereas the rectangle wants a corner and a size: left 10 and right
    // 630 give x 10 and width 620.
    const int32_t left = readField<int32_t>(gutter, 4), top = readField<int32_t>(gutter, 8);
    const int32_t right = readField<int32_t>(gutter, 12), bottom = readField<int32_t>(gutter, 16);
    return std::make_unique<graphics::Rect>(PointD{double(left), double(top)}, double(right - left),
                                            double(bottom - top), kGutterColour, 1.0, kGutterStipple);
}

} // namespace kivora::sorvine
