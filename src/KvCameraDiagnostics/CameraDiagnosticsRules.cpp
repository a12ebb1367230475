/*
 * Builds the screenshot's path and the imager record with the raised exposure, working from the
 * arguments alone and keeping no state.
 */
#include "KvCameraDiagnostics/CameraDiagnosticsRules.h"

#include "Internal/Common/Helpers.h"

#include <cstdio>
#include <cstring>

namespace kivora::viewers {

std::string screenshotTimestamp(const std::tm& local)
{
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024 and 03.
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string screenshotPath(const std::string& logFolder, const std::string& serial, const std::tm& local)
{
    std::string folder = logFolder;
    // An empty folder gets no slash, which would turn the relative name into one at the root.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "CameraTest_" + kivora::fileNamePart(serial) + "_" + screenshotTimestamp(local) + ".png";
}

void raisedExposure(const mvr::ByteRecord<mvr::kCameraImagerRecordSize>& read,
                    mvr::ByteRecord<mvr::kCameraImagerRecordSize>& out)
{
    std::memcpy(out, read, sizeof out);
    const double exposure = kDiagnosticsExposure;
    // The double fills bytes 16 to 23. It is copied as bytes because the record promises no
    // alignment for a double.
    std::memcpy(out + kImagerExposureOffset, &exposure, sizeof exposure);
}

}  // namespace kivora::viewers
