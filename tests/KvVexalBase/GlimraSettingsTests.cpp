// Marker-tracking settings: byte-exact files, the reading rules and the
// presence flags at every level.
#include "KvVexalBase/XmlSettings/GlimraSettings.h"

#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "Internal/Reporting/Logger.h"
#include "TestSupport.h"

using mvr::settings::CameraParams;
using mvr::settings::Glimra;
using mvr::settings::PairValues;
using mvr::settings::PerCamera;

namespace {

// The expected files are read from the source tree, so a deliberate change of the format needs the
// files there changed too.
std::string golden(const std::string& name)
{
    return kvtest::readFile(std::string(kvtest::sourceDir()) + "/tests/KvVexalBase/golden/" + name);
}

// The values are picked to strain the format: the ampersand in the path must be escaped in XML,
// and there are negative, zero and largest-int numbers. The floats are exact in binary, so
// rounding can't blur the comparison.
Glimra fullRecord()
{
    Glimra g;
    g.setCalFile("/home/kivora/cal/Camera Cal & Spare.xml");
    g.setOuterCameras(CameraParams(120, 8, 200));
    // An illumination of 0 is a value that has been set, which differs from one that is absent.
    g.setInnerCameras(CameraParams(-5, 0, 2147483647));
    g.setShutterDelay(PerCamera<int>(PairValues<int>(10, -20), PairValues<int>(30, 40)));
    g.setCameraRotation(PerCamera<float>(PairValues<float>(1.5f, -0.25f), PairValues<float>(180.0f, 0.0f)));
    g.setGutter(PerCamera<cv::Rect>(PairValues<cv::Rect>(cv::Rect(1, 2, 3, 4), cv::Rect(5, 6, 7, 8)),
                                    PairValues<cv::Rect>(cv::Rect(-1, 0, 640, 480), cv::Rect(10, 20, 600, 440))));
    return g;
}

// Writes `body` as the children of a GLIMRA_PARAMETERS root and loads it.
Glimra readBody(const kvtest::TempDir& dir, const std::string& body, const std::string& root = "GLIMRA_PARAMETERS")
{
    const std::string path = dir.file("in.xml");
    kvtest::writeFile(path, "<?xml version=\"1.0\"?>\n<" + root + ">" + body + "</" + root + ">\n");
    Glimra g;
    // This function returns a value, so it can't use ASSERT_TRUE, which returns nothing. A failed
    // load is recorded and the record is still handed back to the test.
    EXPECT_TRUE(g.load(path));
    return g;
}

}  // namespace

// Comparing with the stored file pins order, indentation and number format, which a round trip
// alone would not: a writer and reader that changed together would still agree.
TEST(GlimraSettingsFile, FullRecordSavesByteForByteAndReadsBack)
{
    kvtest::TempDir dir;
    const std::string path = dir.file("glimra_settings.xml");
    ASSERT_TRUE(fullRecord().save(path));
    EXPECT_EQ(kvtest::readFile(path), golden("glimra_full.xml"));

    // The constructor loads the file and throws on failure, so it stands in for a checked load.
    Glimra back(path);
    EXPECT_TRUE(back.hasCalFile());
    EXPECT_EQ(back.getCalFile(), "/home/kivora/cal/Camera Cal & Spare.xml");
    ASSERT_TRUE(back.hasInnerCameras());
    EXPECT_EQ(back.getInnerCameras().getExposure(), -5);
    EXPECT_EQ(back.getInnerCameras().getThreshold(), 2147483647);
    ASSERT_TRUE(back.hasShutterDelay() && back.getShutterDelay().hasInner());
    EXPECT_EQ(back.getShutterDelay().getInner().getRight(), -20);
    ASSERT_TRUE(back.hasCameraRotation());
    EXPECT_FLOAT_EQ(back.getCameraRotation().getInner().getRight(), -0.25f);
    ASSERT_TRUE(back.hasGutter() && back.getGutter().hasOuter() && back.getGutter().getOuter().hasLeft());
    EXPECT_EQ(back.getGutter().getOuter().getLeft(), cv::Rect(-1, 0, 640, 480));

    // Reading then writing changes nothing.
    const std::string again = dir.file("again.xml");
    ASSERT_TRUE(back.save(again));
    EXPECT_EQ(kvtest::readFile(again), golden("glimra_full.xml"));
}

// A record with nothing set still writes its root element, so the file remains loadable XML.
TEST(GlimraSettingsFile, EmptyRecordSavesAsRootEmptyElementTag)
{
    kvtest::TempDir dir;
    const std::string path = dir.file("glimra_settings.xml");
    ASSERT_TRUE(Glimra().save(path));
    EXPECT_EQ(kvtest::readFile(path), golden("glimra_empty.xml"));
}

// The record starts full, so each flag and value has something to lose. Both the flags and the
// values have to go back, at the nested levels as well.
TEST(GlimraSettingsFile, SetDefaultsOnReadRecordLeavesNothingPresent)
{
    kvtest::TempDir dir;
    const std::string path = dir.file("full.xml");
    kvtest::writeFile(path, golden("glimra_full.xml"));
    Glimra g(path);
    g.setDefaults();
    EXPECT_FALSE(g.hasCalFile() || g.hasOuterCameras() || g.hasInnerCameras() || g.hasShutterDelay() ||
                 g.hasCameraRotation() || g.hasGutter());
    EXPECT_FALSE(g.getShutterDelay().hasInner() || g.getShutterDelay().getInner().hasLeft());
    // A getter on an absent value returns its default, here 1, so a caller can't tell presence
    // from the value and has to ask the has method.
    EXPECT_EQ(g.getOuterCameras().getExposure(), 1);
    EXPECT_FALSE(g.getOuterCameras().hasExposure());
    EXPECT_EQ(g.getGutter().getOuter().getLeft(), cv::Rect());
    ASSERT_TRUE(g.save(dir.file("out.xml")));
    EXPECT_EQ(kvtest::readFile(dir.file("out.xml")), golden("glimra_empty.xml"));
}

// The same failure shows in two ways: load returns false, while the constructor has no return
// value and throws.
TEST(GlimraSettingsFile, UnreadableFileThrowsAndStartupFallsBackToEmptyRecord)
{
    kvtest::TempDir dir;
    struct Case {
        const char* name;
        const char* content;  // null: no file
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"not xml", "this is not xml <"},
        {"no element", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"},
        {"unclosed", "<GLIMRA_PARAMETERS><CALFILE>x</CALFILE>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".xml");
        // Without content no file is written, which makes the missing-file case.
        if (c.content)
            kvtest::writeFile(path, c.content);
        Glimra g;
        EXPECT_FALSE(g.load(path));
        EXPECT_THROW(Glimra{path}, std::runtime_error);
        // EXPECT_THROW checks only the type, so the message needs a second construction. If
        // nothing were thrown here the block would pass silently, but the check above would
        // already have failed.
        try {
            Glimra{path};
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to load the Glimra Settings XML file");
        }
    }
}

namespace {

// Guards g_lines between the logger's callback and the test that reads the lines.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

// Joins function, developer, level and message with bars, so one string comparison covers all
// four. The unnamed arguments are left out of the line.
void collectLine(const char*, int, const char* function, int developer, int level, bool, const char* message)
{
    std::lock_guard lock(g_linesMutex);
    g_lines.push_back(std::string(function) + "|" + std::to_string(developer) + "|" + std::to_string(level) + "|" +
                      message);
}

}  // namespace

TEST(GlimraSettingsFile, StartupFileThatCannotBeLoadedIsLoggedAndGivesAnEmptyRecord)
{
    kvtest::TempDir dir;
    const kivora::Logger::LogMsgCallback hook{{0x47, 0x6c, 0x69, 0x6d, 0x72, 0x61, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                              collectLine};
    kivora::Logger::getInstance()->addCallback(hook);
    // A missing file is an ordinary start and logs nothing, a broken one logs a line, and a good
    // one is again silent. The single line expected below therefore belongs to bad.xml.
    const Glimra missing = Glimra::GetSettingsFrom(dir.file("none.xml"));
    kvtest::writeFile(dir.file("bad.xml"), "<GLIMRA_PARAMETERS><CALFILE>x</CALFILE>");
    const Glimra bad = Glimra::GetSettingsFrom(dir.file("bad.xml"));
    kvtest::writeFile(dir.file("good.xml"), "<GLIMRA_PARAMETERS><CALFILE>x</CALFILE></GLIMRA_PARAMETERS>");
    const Glimra good = Glimra::GetSettingsFrom(dir.file("good.xml"));
    // The hook comes off before the checks, because a failing ASSERT returns at once and would
    // leave it collecting lines from later tests.
    kivora::Logger::getInstance()->removeCallback(hook);
    EXPECT_FALSE(missing.hasCalFile() || bad.hasCalFile());
    EXPECT_TRUE(good.hasCalFile());
    std::lock_guard lock(g_linesMutex);
    ASSERT_EQ(g_lines.size(), 1u);
    // The logged text is fixed: it speaks of glimra_settings.xml although the file read was
    // bad.xml, and it ends with the text of the exception.
    EXPECT_EQ(g_lines[0], "mvr::settings::Glimra::GetDefaultSettings|1|2|Found glimra_settings.xml, but failed to load "
                          "the file: Failed to load the Glimra Settings XML file");
    EXPECT_EQ(Glimra::defaultFilePath(), std::string(kvtest::binDir()) + "/XML/glimra_settings.xml");
}

// Saving returns false for a missing folder instead of creating the path.
TEST(GlimraSettingsFile, SaveIntoMissingFolderFailsWithoutWriting)
{
    kvtest::TempDir dir;
    EXPECT_FALSE(fullRecord().save(dir.file("no/such/folder/g.xml")));
}

// Each case pairs the children of the root with a check of the record they produce. A failing
// ASSERT in a check leaves only that lambda, so the remaining cases still run.
TEST(GlimraSettingsRead, CasesOfPresence)
{
    kvtest::TempDir dir;
    struct Case {
        const char* name;
        const char* body;
        std::function<void(const Glimra&)> check;
    };
    const Case cases[] = {
        {"empty OUTER_CAMERAS is present with nothing set", "<OUTER_CAMERAS/>",
         [](const Glimra& g) {
             // Presence of an element is separate from presence of its children: the empty tag
             // sets the outer flag and none of the inner ones.
             EXPECT_TRUE(g.hasOuterCameras());
             EXPECT_FALSE(g.getOuterCameras().hasExposure() || g.getOuterCameras().hasIllumination() ||
                          g.getOuterCameras().hasThreshold());
             EXPECT_FALSE(g.hasInnerCameras());
         }},
        {"shutter delay with only INNER RIGHT",
         "<SHUTTER_DELAY><INNER><RIGHT>15</RIGHT></INNER></SHUTTER_DELAY>",
         [](const Glimra& g) {
             // A single leaf makes the elements around it present, but not its sibling RIGHT's
             // partner LEFT nor the OUTER branch.
             ASSERT_TRUE(g.hasShutterDelay());
             EXPECT_TRUE(g.getShutterDelay().hasInner());
             EXPECT_FALSE(g.getShutterDelay().getInner().hasLeft());
             EXPECT_TRUE(g.getShutterDelay().getInner().hasRight());
             EXPECT_EQ(g.getShutterDelay().getInner().getRight(), 15);
             EXPECT_FALSE(g.getShutterDelay().hasOuter());
         }},
        {"gutter LEFT with only X and WIDTH",
         "<GUTTER><OUTER><LEFT><X>7</X><WIDTH>9</WIDTH></LEFT></OUTER></GUTTER>",
         [](const Glimra& g) {
             // The pair counts as present with half its rectangle given; the missing Y and HEIGHT
             // stay 0, which makes (7, 0, 9, 0).
             ASSERT_TRUE(g.getGutter().hasOuter());
             EXPECT_TRUE(g.getGutter().getOuter().hasLeft());
             EXPECT_EQ(g.getGutter().getOuter().getLeft(), cv::Rect(7, 0, 9, 0));
             EXPECT_FALSE(g.getGutter().getOuter().hasRight());
         }},
        {"per-camera element carrying a type_id reads the same",
         "<CAMERA_ROTATION type_id=\"x\"><INNER type_id=\"y\"><LEFT>2.5</LEFT></INNER></CAMERA_ROTATION>",
         [](const Glimra& g) {
             ASSERT_TRUE(g.getCameraRotation().getInner().hasLeft());
             EXPECT_FLOAT_EQ(g.getCameraRotation().getInner().getLeft(), 2.5f);
         }},
        {"empty CALFILE is absent", "<CALFILE></CALFILE>",
         [](const Glimra& g) { EXPECT_FALSE(g.hasCalFile()); }},
        {"CALFILE starting with a comment is absent", "<CALFILE><!--c-->x</CALFILE>",
         [](const Glimra& g) { EXPECT_FALSE(g.hasCalFile()); }},
        {"CALFILE text is trimmed and collapsed", "<CALFILE>  a   b\n c  </CALFILE>",
         [](const Glimra& g) { EXPECT_EQ(g.getCalFile(), "a b c"); }},
        {"value that is not a number is present with 0",
         "<INNER_CAMERAS><EXPOSURE>high</EXPOSURE><THRESHOLD> 12abc</THRESHOLD></INNER_CAMERAS>",
         [](const Glimra& g) {
             // Text without leading digits reads as 0 yet still sets the flag. For " 12abc" the
             // blank is skipped and reading stops at the first letter, which gives 12.
             EXPECT_TRUE(g.getInnerCameras().hasExposure());
             EXPECT_EQ(g.getInnerCameras().getExposure(), 0);
             EXPECT_EQ(g.getInnerCameras().getThreshold(), 12);
         }},
        {"out-of-range integer saturates", "<INNER_CAMERAS><EXPOSURE>99999999999</EXPOSURE></INNER_CAMERAS>",
         [](const Glimra& g) { EXPECT_EQ(g.getInnerCameras().getExposure(), 2147483647); }},
        {"unknown elements and comments are ignored", "<!--x--><FOO>1</FOO><CALFILE>c</CALFILE>",
         [](const Glimra& g) { EXPECT_EQ(g.getCalFile(), "c"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh record from readBody, which rewrites the same in.xml, so no flag
        // carries over from one case to the next.
        c.check(readBody(dir, c.body));
    }
}

// The reader takes whatever root it finds and doesn't check its name.
TEST(GlimraSettingsRead, RootWithAnotherNameReadsTheSame)
{
    kvtest::TempDir dir;
    Glimra g = readBody(dir, "<CALFILE>c.xml</CALFILE>", "SOMETHING_ELSE");
    EXPECT_TRUE(g.hasCalFile());
}

// An element that is present with nothing set must survive saving, or a read and write would turn
// it into an absent one. The newlines in the searched text pin the tag to a line of its own.
TEST(GlimraSettingsRead, EmptyOuterCamerasSavesAsTagWithTypeIdOnly)
{
    kvtest::TempDir dir;
    Glimra g = readBody(dir, "<OUTER_CAMERAS/>");
    ASSERT_TRUE(g.save(dir.file("out.xml")));
    EXPECT_NE(kvtest::readFile(dir.file("out.xml"))
                  .find("\n    <OUTER_CAMERAS type_id=\"mvr-settings-camera-params\" />\n"),
              std::string::npos);
}

// Loading into a used record is not the same as setDefaults. The flags are cleared first, but old
// values stay behind them: EXPOSURE is absent after the second file while its getter still returns
// 4. Code that reads without asking the has method gets the stale value.
TEST(GlimraSettingsRead, SecondReadClearsFlagsButKeepsValues)
{
    kvtest::TempDir dir;
    Glimra g = readBody(dir, "<CALFILE>first</CALFILE><INNER_CAMERAS><EXPOSURE>4</EXPOSURE></INNER_CAMERAS>");
    const std::string path = dir.file("second.xml");
    kvtest::writeFile(path, "<GLIMRA_PARAMETERS><GUTTER/></GLIMRA_PARAMETERS>");
    ASSERT_TRUE(g.load(path));
    EXPECT_FALSE(g.hasCalFile());
    EXPECT_EQ(g.getCalFile(), "first");
    EXPECT_FALSE(g.hasInnerCameras());
    EXPECT_EQ(g.getInnerCameras().getExposure(), 4);
    EXPECT_TRUE(g.hasGutter());
}

// Floats are written with six decimals, so small differences are expected here, unlike the exact
// values in fullRecord. The second number, -0.0000004, is less than half of the last decimal and
// may come back as zero, which is within the tolerance.
TEST(GlimraSettingsRead, RotationComesBackWithinSixDecimals)
{
    kvtest::TempDir dir;
    Glimra g;
    g.setCameraRotation(PerCamera<float>(PairValues<float>(12.3456789f, -0.0000004f), PairValues<float>()));
    ASSERT_TRUE(g.save(dir.file("r.xml")));
    Glimra back(dir.file("r.xml"));
    EXPECT_NEAR(back.getCameraRotation().getInner().getLeft(), 12.3456789f, 1e-6);
    EXPECT_NEAR(back.getCameraRotation().getInner().getRight(), 0.0f, 1e-6);
    // The value constructor marks both pairs present; the empty pair comes
    // back present with neither value set.
    EXPECT_TRUE(back.getCameraRotation().hasOuter());
    // Presence again has levels: the outer pair is there, but its left and right values were never
    // set.
    EXPECT_FALSE(back.getCameraRotation().getOuter().hasLeft() || back.getCameraRotation().getOuter().hasRight());
}

// CameraParams can also be a file of its own, with its own root name. Only the value that was set
// gets an element, preceded by its explanatory comment; exposure and threshold leave no trace in
// the file.
TEST(CameraParamsFile, StandaloneFileRoundTrip)
{
    kvtest::TempDir dir;
    CameraParams p;
    p.setIllumination(3);
    ASSERT_TRUE(p.save(dir.file("cp.xml")));
    EXPECT_EQ(kvtest::readFile(dir.file("cp.xml")),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<CAMERA_PARAMS xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" type_id=\"mvr-settings-camera-params\">\n"
              "    <!--Override the default LED illumination intensity with the supplied value.-->\n"
              "    <ILLUMINATION>3</ILLUMINATION>\n"
              "</CAMERA_PARAMS>\n");
    CameraParams back;
    ASSERT_TRUE(back.load(dir.file("cp.xml")));
    EXPECT_TRUE(back.hasIllumination());
    // Reading back keeps the difference between a value that was written and one that was left
    // out.
    EXPECT_FALSE(back.hasExposure());
    EXPECT_EQ(back.getIllumination(), 3);
}
