/*
 * Stateless helpers for the calibration views: one pitch turn serves single points and whole poses
 * alike, so both stay aligned in the scene, and the rest gives colours, a bounded trail and
 * fixed-format text.
 */
#include "Calibration/CalibrationViewMath.h"

#include <cmath>
#include <cstdio>

namespace kivora::calibration {

graphics::Point3D turnByPitch(const cv::Point3d& p, double pitchDegrees)
{
    const double a = pitchDegrees * CV_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    return {p.x, c * p.y - s * p.z, s * p.y + c * p.z};
}

// The matrix is row-major, so elements 4 to 7 and 8 to 11 turn together with the translation in
// their last column. Both old values are read before either is overwritten, because each result
// needs both.
void turnPoseByPitch(float m[16], double pitchDegrees)
{
    const double a = pitchDegrees * CV_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 4; ++i) {
        const double row1 = m[4 + i], row2 = m[8 + i];
        m[4 + i] = float(c * row1 - s * row2);
        m[8 + i] = float(c * row2 + s * row1);
    }
}

graphics::COLORREF worldPointColour(int k)
{
    const double f = double(float(k) * 0.3f);
    const double third = 2.0 * CV_PI / 3.0;
    // The sine keeps the value between 1 and 255, so the byte cannot wrap. For k = 0 the three
    // channels are 128, 237 and 18.
    auto channel = [](double v) { return uint8_t(int(std::sin(v) * 127.0 + 128.0)); };
    return graphics::rgbColor(channel(f), channel(f + third), channel(f + 2.0 * third));
}

void addTrailPoint(std::deque<graphics::Point3D>& trail, const graphics::Point3D& point)
{
    if (trail.size() >= kTrailPoints)
        trail.pop_front();
    trail.push_back(point);
}

std::string panelStatusLine(bool solved, int imagesUsed, int imagesRequired, double rms)
{
    char text[96];
    // Both words fill eleven characters, so the counts start at the same position in either state.
    std::snprintf(text, sizeof text, "%s Img(%d/%d) Rms(%.2f)", solved ? "SOLVED     " : "CALCULATING", imagesUsed,
                  imagesRequired, rms);
    return text;
}

std::string statusTitle(bool extrinsicSolved, double extrinsicRms, int imageSetsUsed, bool worldSolved,
                        double worldRms)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s%s: RMS(%6.2f) Image Sets Used(%2d) %s: RMS(%6.2f)", kBaseTitle,
                  extrinsicSolved ? ": Extrinsics Calibrated  " : ": Extrinsics Uncalibrated", extrinsicRms,
                  imageSetsUsed, worldSolved ? ": World Fixtured  " : ": World Unfixtured", worldRms);
    return text;
}

} // namespace kivora::calibration
