// The camera diagnostics program's rules: the screenshot's file name and
// the imager record that raises a camera's exposure.
#include "KvCameraDiagnostics/CameraDiagnosticsRules.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kivora::viewers;

namespace {

TEST(ScreenshotName, FolderSerialAndLocalTime)
{
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    struct Case {
        const char* folder;
        const char* serial;
        const char* path;
    };
    const Case cases[] = {
        {"/var/log/kivora/", "SYS-0042", "/var/log/kivora/CameraTest_SYS-0042_20240307_090503.png"},
        // An empty serial leaves two underscores after the word.
        {"/logs/", "", "/logs/CameraTest__20240307_090503.png"},
        {"/logs", "S1", "/logs/CameraTest_S1_20240307_090503.png"},
        {"", "S1", "CameraTest_S1_20240307_090503.png"},
        // The serial comes from the server: it never names another folder.
        {"/logs/", "../x", "/logs/CameraTest____x_20240307_090503.png"},
        {"/logs/", "../../evil", "/logs/CameraTest_______evil_20240307_090503.png"},
        {"/logs/", "/etc/x", "/logs/CameraTest__etc_x_20240307_090503.png"},
        {"/logs/", "a\\b c.d\xc3\xa9", "/logs/CameraTest_a_b_c_d___20240307_090503.png"},
        {"/logs/", "Az09-_", "/logs/CameraTest_Az09-__20240307_090503.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(screenshotPath(c.folder, c.serial, t), c.path) << c.folder << " " << c.serial;
    EXPECT_EQ(screenshotTimestamp(t), "20240307_090503");
}

TEST(RaisedExposure, OnlyTheExposureChanges)
{
    uint8_t read[mvr::kCameraImagerRecordSize];
    for (size_t i = 0; i < sizeof read; ++i)
        read[i] = uint8_t(i * 3 + 1);
    uint8_t out[mvr::kCameraImagerRecordSize] = {};
    raisedExposure(read, out);
    double exposure = 0;
    std::memcpy(&exposure, out + 16, 8);
    EXPECT_EQ(exposure, 54.0);
    for (size_t i = 0; i < sizeof read; ++i) {
        if (i < 16 || i >= 24) {
            EXPECT_EQ(out[i], read[i]) << i;
        }
    }
}

}  // namespace
