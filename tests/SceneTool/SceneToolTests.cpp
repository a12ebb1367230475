// The scene tool as a user runs it: files it writes and its exit codes.
#include "Platform/Camera/Scene.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

namespace scene = kivora::platform::scene;

namespace {
// Waits for the tool to end before taking its output, so the text is complete. Callers that need
// only the exit code leave out null.
int run(const std::vector<std::string>& args, std::string* out = nullptr) {
    kvtest::Child child(std::string(kvtest::binDir()) + "/KvSceneTool", args);
    const int code = child.wait();
    if (out) *out = child.output();
    return code;
}
}  // namespace

TEST(SceneTool, WritesTheStationFiles) {
    kvtest::TempDir dir;
    ASSERT_EQ(run({"calibration", dir.file("cal.yml")}), 0);
    const auto rig = scene::readCalibration(dir.file("cal.yml"));
    ASSERT_TRUE(rig.has_value());
    // The file is read back through the library and compared with the built-in station, so writer
    // and reader are checked together.
    EXPECT_EQ(rig->acquisitionSerials(), scene::Rig::displayStation().acquisitionSerials());
    ASSERT_EQ(run({"video", dir.file("v.avi"), "3", "5", "50"}), 0);
    cv::VideoCapture cap(dir.file("v.avi"));
    // The second number given to "video" is the frame count.
    EXPECT_EQ(int(cap.get(cv::CAP_PROP_FRAME_COUNT)), 5);
    std::string out;
    ASSERT_EQ(run({"serials"}, &out), 0);
    // Compares the first five characters only, so the first serial must have five digits.
    EXPECT_EQ(out.substr(0, 5), std::to_string(scene::Rig::displayStation().acquisitionSerials()[0]));
}

TEST(SceneTool, RejectsBadArguments) {
    kvtest::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Code 2 is for arguments refused as such, code 1 for good arguments whose file cannot be
    // created because its folder is missing.
    const Case cases[] = {
        {{}, 2},
        {{"video", dir.file("v.avi"), "5", "10"}, 2},
        {{"video", dir.file("v.avi"), "1", "x"}, 2},
        {{"video", dir.file("v.avi"), "1", "10", "0"}, 2},
        {{"calibration"}, 2},
        {{"calibration", dir.file("no/such/cal.yml")}, 1},
        {{"video", dir.file("no/such/v.avi"), "1", "3"}, 1},
    };
    // The empty argument list has no first element to name in the message.
    for (const auto& c : cases) EXPECT_EQ(run(c.args), c.code) << (c.args.empty() ? "" : c.args[0]);
}
