// The driver settings file: what each key sets, the defaults without a
// file, and clear refusals of malformed text.
#include "Platform/Graphics/DriverSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using kivora::platform::graphics::DriverSettings;

// With the variable removed there is no file to read, which is not an error: lastError() must be
// empty. OpenGL stereo is the one flag checked here that defaults to true.
TEST(DriverSettings, WithoutAFileNoVendorDriverIsPresent)
{
    kvtest::ScopedEnv unset(DriverSettings::kFileVariable, std::nullopt);
    const DriverSettings s = DriverSettings::current();
    EXPECT_FALSE(s.nvapiPresent);
    EXPECT_FALSE(s.amdExtensionLoaded);
    EXPECT_FALSE(s.amd9Present);
    EXPECT_FALSE(s.windowedStereo);
    EXPECT_TRUE(s.glStereo);
    EXPECT_EQ(DriverSettings::lastError(), "");
}

// Wherever the test without a file shows a default, this text sets the opposite, so a key that is
// ignored would be noticed.
TEST(DriverSettings, KeysSetTheirValues)
{
    // Yes/no keys are written as yes, true and 1 to cover each spelling, while outcomes use ok or
    // fail. The # comments, one on its own line and one after a value, must not end up in the
    // values.
    const char* text = R"(# a machine with both vendors' drivers
[nvapi]
present = yes
stereo-activated = true
create-handle = ok
activation-query = fail
set-eye = fail
[amd]
extension-loaded = 1
entries = AmdDxExtCreate11
create = fail
quad-buffer-interface = no
enable = fail
stereo-modes = 1920x1080@120/1:87, 640x480@60000/1001:28   # two modes
line-offset = 1104
[amd-d3d9]
present = yes
enable = fail
line-offset = 1090
[dxgi]
windowed-stereo = yes
[opengl]
stereo = no
)";
    DriverSettings s;
    std::string error;
    ASSERT_TRUE(DriverSettings::parse(text, &s, &error)) << error;
    EXPECT_TRUE(s.nvapiPresent);
    EXPECT_TRUE(s.nvStereoActivated);
    EXPECT_TRUE(s.nvCreateHandleOk);
    EXPECT_FALSE(s.nvActivationQueryOk);
    EXPECT_FALSE(s.nvSetEyeOk);
    EXPECT_TRUE(s.amdExtensionLoaded);
    EXPECT_EQ(s.amdEntries, std::vector<std::string>{"AmdDxExtCreate11"});
    EXPECT_FALSE(s.amdCreateOk);
    EXPECT_FALSE(s.amdQuadBufferInterface);
    EXPECT_FALSE(s.amdEnableOk);
    // The size is asserted because the lines below index the second entry. Its text
    // 640x480@60000/1001:28 reads as width, height, refresh numerator and denominator, then
    // format; the rate stays an exact fraction.
    ASSERT_EQ(s.amdStereoModes.size(), 2u);
    EXPECT_EQ(s.amdStereoModes[1].width, 640u);
    EXPECT_EQ(s.amdStereoModes[1].height, 480u);
    EXPECT_EQ(s.amdStereoModes[1].refreshRate.numerator, 60000u);
    EXPECT_EQ(s.amdStereoModes[1].refreshRate.denominator, 1001u);
    EXPECT_EQ(s.amdStereoModes[1].format, 28u);
    EXPECT_EQ(s.amdLineOffset, 1104u);
    EXPECT_TRUE(s.amd9Present);
    EXPECT_FALSE(s.amd9EnableOk);
    EXPECT_EQ(s.amd9LineOffset, 1090u);
    EXPECT_TRUE(s.windowedStereo);
    EXPECT_FALSE(s.glStereo);
}

TEST(DriverSettings, MalformedTextIsRefusedWithTheLine)
{
    struct Case {
        const char* text;
        const char* message;
    } const cases[] = {
        {"present = yes\n", "line 1: key outside a section"},
        {"[nvapi]\npresent = maybe\n", "line 2: expected yes or no"},
        {"[nvapi]\ncreate-handle = yes\n", "line 2: expected ok or fail"},
        {"[amd]\nline-offset = -3\n", "line 2: expected a whole number"},
        {"[amd]\nline-offset = 99999999999\n", "line 2: expected a whole number"},
        {"[amd]\nstereo-modes = 1920x1080\n", "line 2: bad stereo mode \"1920x1080\""},
        {"[amd]\n\nlinee-offset = 3\n", "line 3: unknown key \"linee-offset\" in section [amd]"},
        {"[nvapi\n", "line 1: bad section header"},
        {"[dxgi]\nwindowed-stereo\n", "line 2: expected key = value"},
        {"[vulkan]\nstereo = yes\n", "line 2: unknown key \"stereo\" in section [vulkan]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DriverSettings s;
        // Set away from its default, so a parse that cleared the object before failing would be
        // caught.
        s.nvapiPresent = true;
        std::string error;
        EXPECT_FALSE(DriverSettings::parse(c.text, &s, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(s.nvapiPresent);  // left as it was
    }
}

TEST(DriverSettings, AFileIsReadAnewOnEveryQueryAndABadOneGivesTheDefaults)
{
    kvtest::TempDir dir;
    const std::string path = dir.file("drivers.ini");
    kvtest::ScopedEnv env(DriverSettings::kFileVariable, path);

    // The variable names a file that is not written yet: the defaults apply, but unlike an unset
    // variable this leaves an error.
    EXPECT_FALSE(DriverSettings::current().nvapiPresent);
    EXPECT_NE(DriverSettings::lastError().find("cannot read driver settings"), std::string::npos);

    kvtest::writeFile(path, "[nvapi]\npresent = yes\n");
    EXPECT_TRUE(DriverSettings::current().nvapiPresent);
    // A good read also clears the error of the query before it.
    EXPECT_EQ(DriverSettings::lastError(), "");

    kvtest::writeFile(path, "[nvapi]\npresent = yes\n[amd]\nextension-loaded = sometimes\n");
    EXPECT_FALSE(DriverSettings::current().nvapiPresent);
    EXPECT_NE(DriverSettings::lastError().find(path + ": driver settings line 4"), std::string::npos)
        << DriverSettings::lastError();
}

}  // namespace
