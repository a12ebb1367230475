// The camera diagnostics program's rules without a window: the screenshot's
// file name and the imager record that raises a camera's exposure.
#pragma once

#include "KvClientBase/VexalClient.h"

#include <ctime>
#include <string>

namespace kivora::viewers {

// The exposure every camera runs at while the program runs.
constexpr double kDiagnosticsExposure = 54.0;
constexpr size_t kImagerExposureOffset = 16;

// "%04d%02d%02d_%02d%02d%02d" of a local time.
std::string screenshotTimestamp(const std::tm& local);
// "<folder>CameraTest_<serial>_<stamp>.png"; a folder without a trailing
// separator gets one.
std::string screenshotPath(const std::string& logFolder, const std::string& serial, const std::tm& local);

// A copy of an imager record as read from the server with the exposure
// replaced; every other field goes back as it was read.
void raisedExposure(const mvr::ByteRecord<mvr::kCameraImagerRecordSize>& read,
                    mvr::ByteRecord<mvr::kCameraImagerRecordSize>& out);

}  // namespace kivora::viewers
