// The views the calibration steps collect (private to the library).
#pragma once

#include "Platform/ImageProcessing/ImageProcessing.h"

#include <map>

namespace Trevane {

// A temporary name beside `path` with the same extension (so that a file
// storage picks the same format), and its rename into place (removed when
// that fails).
std::string partName(const std::string& path);
bool replaceFile(const std::string& part, const std::string& path);

struct SceneProcessing::Calibration {
    // One image set of the extrinsic step: the grid in every camera.
    struct ImageSet {
        std::vector<int> serials;
        std::vector<std::vector<cv::Point2f>> points;
        bool operator==(const ImageSet&) const = default;
    };

    // Guards the views; the flags of the solved steps live in the runtime
    // parameters.
    mutable std::mutex mutex;
    std::map<int, std::vector<std::vector<cv::Point2f>>> intrinsicViews; // by camera serial
    std::vector<ImageSet> extrinsicSets;
    // Views loaded from a raw data file wait to be solved again.
    bool intrinsicDirty = false;
    bool extrinsicDirty = false;

    // Per frame, by acquisition index.
    std::array<std::vector<cv::Point2f>, 4> previous;
    std::array<double, 4> lastCaptureMs{-1e300, -1e300, -1e300, -1e300};
    double lastSetMs = -1e300;
    bool extrinsicAdded = false;
    std::array<std::vector<GridRoi>, 4> extrinsicRois;
    int lightingStep = 0;
    int framesWithoutFixture = 0;
};

} // namespace Trevane
