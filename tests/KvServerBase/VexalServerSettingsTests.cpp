// Server settings: byte-exact files, the reading rules of every key kind and
// what the present keys hand to the server at start-up.
#include "KvServerBase/VexalServerSettings.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "KvServerBase/BoardAddresses.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "Platform/Environment/Environment.h"
#include "TestSupport.h"

using mvr::settings::CameraParams;
using mvr::settings::Glimra;
using mvr::settings::PairValues;
using mvr::settings::PerCamera;
using mvr::settings::Vexal;
using mvr::settings::VexalStartupValues;

namespace {

// The folder is looked up under the source tree, not the build tree, so the tests compare against
// the checked-in golden files. `dir` is the name of a test folder, since `/golden/` is put between
// it and the file name.
std::string golden(const std::string& dir, const std::string& name)
{
    return kvtest::readFile(std::string(kvtest::sourceDir()) + "/tests/" + dir + "/golden/" + name);
}

// Sets all fourteen keys, so that a save has to write each of them. Several values differ from the
// defaults on purpose to the check: elevation 25.5 against 30, stylus tracking 0 against 1. A
// change to a value here has to go together with the golden file kvtracker_full.xml.
Vexal fullRecord()
{
    Vexal v;
    v.setLogDir("/var/log/kivora/custom");
    v.setElevation(25.5f);
    v.setStyTrack(0);
    v.setStylusLengthMeters(0.15f, 0.1f);
    v.setBfin(1);
    v.setCam(true);
    v.setNoClientPing(true);
    v.setNoSleep(false);
    v.setStackWalk(true);
    v.setDisplayLog(1);
    v.setEnableServerDropClients(true);
    v.setElevTrack(false);
    v.setRecordInputData(true);
    // The same marker-tracking record as the standalone golden file.
    kvtest::TempDir dir;
    const std::string glimraPath = dir.file("g.xml");
    kvtest::writeFile(glimraPath, golden("KvVexalBase", "glimra_full.xml"));
    v.setGlimraParameters(Glimra(glimraPath));
    return v;
}

// Puts the body into a complete document, writes it and loads it into a new record, so nothing
// carries over from one call to the next. The file name is fixed, so a second call with the same
// folder replaces the first file.
Vexal readBody(const kvtest::TempDir& dir, const std::string& body, const std::string& root = "KVTRACKER_PARAMETERS")
{
    const std::string path = dir.file("in.xml");
    kvtest::writeFile(path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root + ">" + body + "</" + root + ">\n");
    Vexal v;
    // An ASSERT cannot be used here, because it returns without a value and this function returns
    // a record. After a failed load the caller's own checks still run.
    EXPECT_TRUE(v.load(path));
    return v;
}

}  // namespace

// Checks three things in turn: the setters give the golden bytes, those bytes read back as the
// same values, and a record that came from a file saves to the same bytes again. The last step
// would catch a value or a presence flag that was lost on reading.
TEST(VexalSettingsFile, FullRecordSavesByteForByteAndReadsBack)
{
    kvtest::TempDir dir;
    const std::string path = dir.file("kvtracker_settings.xml");
    ASSERT_TRUE(fullRecord().save(path));
    EXPECT_EQ(kvtest::readFile(path), golden("KvServerBase", "kvtracker_full.xml"));

    Vexal back(path);
    // The flags are checked apart from the values, because a getter also returns a value for an
    // absent key. With the flags joined into one condition, a failure does not tell which key is
    // missing.
    EXPECT_TRUE(back.hasLogDir() && back.hasElevation() && back.hasStyTrack() && back.hasStylusLengthMeters() &&
                back.hasBfin() && back.hasCam() && back.hasNoClientPing() && back.hasNoSleep() &&
                back.hasStackWalk() && back.hasDisplayLog() && back.hasEnableServerDropClients() &&
                back.hasElevTrack() && back.hasRecordInputData() && back.hasGlimraParameters());
    EXPECT_EQ(back.getLogDir(), "/var/log/kivora/custom");
    EXPECT_FLOAT_EQ(back.getElevation(), 25.5f);
    EXPECT_EQ(back.getStyTrack(), 0);
    // The lengths pass through decimal text, so they are compared with a tolerance and not bit for
    // bit.
    EXPECT_NEAR(back.getStylusOverallLength(), 0.15f, 1e-6);
    EXPECT_NEAR(back.getStylusGyroToFrontLed(), 0.1f, 1e-6);
    EXPECT_EQ(back.getBfin(), 1);
    EXPECT_TRUE(back.getCam());
    EXPECT_TRUE(back.getNoClientPing());
    EXPECT_FALSE(back.getNoSleep());
    EXPECT_EQ(back.getDisplayLog(), 1);
    EXPECT_TRUE(back.getGlimraParameters().hasGutter());
    // This value lies deepest in the nested record: x 5, y 6, width 7, height 8. It shows that the
    // marker-tracking part is read through all its levels.
    EXPECT_EQ(back.getGlimraParameters().getGutter().getInner().getRight(), cv::Rect(5, 6, 7, 8));

    const std::string again = dir.file("again.xml");
    ASSERT_TRUE(back.save(again));
    EXPECT_EQ(kvtest::readFile(again), golden("KvServerBase", "kvtracker_full.xml"));
}

// A new record has no key present, and save leaves out absent keys instead of writing their
// defaults.
TEST(VexalSettingsFile, EmptyRecordSavesAsRootEmptyElementTag)
{
    kvtest::TempDir dir;
    ASSERT_TRUE(Vexal().save(dir.file("e.xml")));
    EXPECT_EQ(kvtest::readFile(dir.file("e.xml")), golden("KvServerBase", "kvtracker_empty.xml"));
}

TEST(VexalSettingsFile, SaveReplacesOldFileAndFailsCleanlyWithoutFolder)
{
    kvtest::TempDir dir;
    const std::string path = dir.file("k.xml");
    // The old file is far longer than the new one. If save wrote over it without cutting it off,
    // the remaining x characters would make the comparison below fail.
    kvtest::writeFile(path, std::string(100000, 'x'));
    ASSERT_TRUE(Vexal().save(path));
    EXPECT_EQ(kvtest::readFile(path), golden("KvServerBase", "kvtracker_empty.xml"));
    // The folder "missing" is never created. Save reports this by returning false; it neither
    // throws nor creates the folder.
    EXPECT_FALSE(Vexal().save(dir.file("missing/k.xml")));
}

// The constructor and GetSettingsFrom treat the same bad file differently: the first throws, the
// second returns a record with no key present. The rest of the loop checks that such a record
// gives the defaults and changes nothing at start-up.
TEST(VexalSettingsFile, StartupFileFallsBackToDefaults)
{
    kvtest::TempDir dir;
    struct Case {
        const char* name;
        const char* content;  // null: no file
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"not xml", "<KVTRACKER_PARAMETERS><CAM>0</CAM>"},
        {"no element", "<?xml version=\"1.0\"?>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file name, so the "missing" case cannot find a file written by
        // another case.
        const std::string path = dir.file(std::string(c.name) + ".xml");
        if (c.content)
            kvtest::writeFile(path, c.content);
        // The braces matter: `Vexal(path);` as a statement would declare a new variable called
        // path, and the file would never be read.
        EXPECT_THROW(Vexal{path}, std::runtime_error);
        const Vexal v = Vexal::GetSettingsFrom(path);
        // Absent and false are different things: the flag is false while the getter still returns
        // the default, true.
        EXPECT_FALSE(v.hasCam());
        EXPECT_TRUE(v.getCam());
        EXPECT_EQ(v.getStyTrack(), 1);
        EXPECT_FLOAT_EQ(v.getStylusOverallLength(), 0.143f);
        EXPECT_FLOAT_EQ(v.getStylusGyroToFrontLed(), 0.0962f);
        EXPECT_TRUE(v.getEnableServerDropClients());
        VexalStartupValues out;
        // A marker value, so that any write to the address by a record without BFIN would show.
        out.boardAddress = "127.0.0.1";
        // The folder callback can stay empty here because no LOGDIR is present.
        v.applyStartupOverrides(out, {});
        EXPECT_EQ(out.boardAddress, "127.0.0.1");
        EXPECT_DOUBLE_EQ(out.elevationDegrees, 30.0);
        EXPECT_TRUE(out.preventSleep && out.elevationTracking && out.useCameraTracking);
        EXPECT_FALSE(out.stylusLengthSet || out.stylusAlgorithmSet || out.noClientPingSet);
    }
}

// Each row is one small document and a check of what was read. Together they fix the conversion
// rules: a switch is true only for the number 1, a number is taken from the leading digits, text
// without digits gives 0, and a blank text key is absent.
TEST(VexalSettingsRead, CasesOfEveryKeyKind)
{
    kvtest::TempDir dir;
    struct Case {
        const char* name;
        const char* body;
        std::function<void(const Vexal&)> check;
    };
    const Case cases[] = {
        {"CAM TRUE is present and false", "<CAM>TRUE</CAM>",
         [](const Vexal& v) {
             // The word TRUE is not the number 1, so the key is present and false. As the default
             // is true, this text turns the camera off instead of being ignored.
             EXPECT_TRUE(v.hasCam());
             EXPECT_FALSE(v.getCam());
         }},
        {"CAM true is present and false", "<CAM>true</CAM>", [](const Vexal& v) { EXPECT_FALSE(v.getCam()); }},
        {"CAM 2 is false", "<CAM>2</CAM>", [](const Vexal& v) { EXPECT_FALSE(v.getCam()); }},
        {"CAM 1 with blanks is true", "<CAM>  1  </CAM>", [](const Vexal& v) { EXPECT_TRUE(v.getCam()); }},
        {"NOSLEEP 0 is present and false", "<NOSLEEP>0</NOSLEEP>",
         [](const Vexal& v) {
             EXPECT_TRUE(v.hasNoSleep());
             EXPECT_FALSE(v.getNoSleep());
         }},
        {"STY_TRACK Kalman is present and heuristic", "<STY_TRACK>Kalman</STY_TRACK>",
         [](const Vexal& v) {
             // A word has no leading digits and reads as 0. The key still counts as present, so 0
             // takes the place of the default 1.
             EXPECT_TRUE(v.hasStyTrack());
             EXPECT_EQ(v.getStyTrack(), 0);
         }},
        {"DISPLAYLOG leading digits", "<DISPLAYLOG> 7x</DISPLAYLOG>",
         [](const Vexal& v) { EXPECT_EQ(v.getDisplayLog(), 7); }},
        {"ELEVATION not a number is present with 0", "<ELEVATION>steep</ELEVATION>",
         [](const Vexal& v) {
             // An unreadable number does not fall back to the default 30: the key is present and
             // its value is 0.
             EXPECT_TRUE(v.hasElevation());
             EXPECT_FLOAT_EQ(v.getElevation(), 0.0f);
         }},
        {"ELEVATION leading number", "<ELEVATION>12.75deg</ELEVATION>",
         [](const Vexal& v) { EXPECT_FLOAT_EQ(v.getElevation(), 12.75f); }},
        {"empty LOGDIR element is absent", "<LOGDIR></LOGDIR>", [](const Vexal& v) { EXPECT_FALSE(v.hasLogDir()); }},
        {"LOGDIR empty-element tag is absent", "<LOGDIR />", [](const Vexal& v) { EXPECT_FALSE(v.hasLogDir()); }},
        {"LOGDIR of blanks is absent", "<LOGDIR>   </LOGDIR>", [](const Vexal& v) { EXPECT_FALSE(v.hasLogDir()); }},
        {"LOGDIR starting with an element is absent", "<LOGDIR><X/>logs</LOGDIR>",
         [](const Vexal& v) { EXPECT_FALSE(v.hasLogDir()); }},
        {"LOGDIR with an entity", "<LOGDIR>a&amp;b</LOGDIR>",
         [](const Vexal& v) { EXPECT_EQ(v.getLogDir(), "a&b"); }},
        {"lengths with only OVERALL are absent but OVERALL is stored",
         "<STY_LENGTH_METERS><OVERALL>0.2</OVERALL></STY_LENGTH_METERS>",
         [](const Vexal& v) {
             // The pair is present only when both elements are found, yet OVERALL is stored as
             // soon as it is read. The getter therefore returns 0.2 although the flag is false,
             // and callers have to look at the flag first.
             EXPECT_FALSE(v.hasStylusLengthMeters());
             EXPECT_FLOAT_EQ(v.getStylusOverallLength(), 0.2f);
             EXPECT_FLOAT_EQ(v.getStylusGyroToFrontLed(), 0.0962f);
         }},
        {"lengths with only GYRO_TO_FRONT_LED are absent",
         "<STY_LENGTH_METERS><GYRO_TO_FRONT_LED>0.05</GYRO_TO_FRONT_LED></STY_LENGTH_METERS>",
         [](const Vexal& v) {
             // The order of reading shows here: without OVERALL the second length is not taken
             // either, so 0.05 is dropped and the default 0.0962 stays.
             EXPECT_FALSE(v.hasStylusLengthMeters());
             EXPECT_FLOAT_EQ(v.getStylusGyroToFrontLed(), 0.0962f);
         }},
        {"lengths with empty OVERALL need only GYRO_TO_FRONT_LED",
         "<STY_LENGTH_METERS><OVERALL/><GYRO_TO_FRONT_LED>0.05</GYRO_TO_FRONT_LED></STY_LENGTH_METERS>",
         [](const Vexal& v) {
             // An empty OVERALL element counts as found but gives no value. Its default 0.143
             // stays, the second length is read, and the pair is present.
             EXPECT_TRUE(v.hasStylusLengthMeters());
             EXPECT_FLOAT_EQ(v.getStylusOverallLength(), 0.143f);
             EXPECT_FLOAT_EQ(v.getStylusGyroToFrontLed(), 0.05f);
         }},
        {"both lengths", "<STY_LENGTH_METERS><GYRO_TO_FRONT_LED>0.05</GYRO_TO_FRONT_LED><OVERALL>0.2</OVERALL>"
                         "</STY_LENGTH_METERS>",
         [](const Vexal& v) {
             // The elements are found by name, so their order in the file does not matter.
             EXPECT_TRUE(v.hasStylusLengthMeters());
             EXPECT_FLOAT_EQ(v.getStylusOverallLength(), 0.2f);
         }},
        {"empty GLIMRA_PARAMETERS is present", "<GLIMRA_PARAMETERS/>",
         [](const Vexal& v) {
             // A nested record is present as soon as its element exists, unlike LOGDIR, where an
             // empty element is absent.
             EXPECT_TRUE(v.hasGlimraParameters());
             EXPECT_FALSE(v.getGlimraParameters().hasCalFile());
         }},
        {"missing pair value inside GLIMRA_PARAMETERS",
         "<GLIMRA_PARAMETERS><SHUTTER_DELAY><OUTER><LEFT>5</LEFT></OUTER></SHUTTER_DELAY></GLIMRA_PARAMETERS>",
         [](const Vexal& v) {
             // Presence is kept at each level: the delay and its outer pair are present with only
             // LEFT given, while RIGHT and the inner pair stay absent.
             const auto& delay = v.getGlimraParameters().getShutterDelay();
             EXPECT_TRUE(v.getGlimraParameters().hasShutterDelay() && delay.hasOuter() && delay.getOuter().hasLeft());
             EXPECT_FALSE(delay.getOuter().hasRight());
             EXPECT_FALSE(delay.hasInner());
         }},
        {"keys are case-sensitive", "<cam>1</cam><Bfin>2</Bfin>",
         [](const Vexal& v) { EXPECT_FALSE(v.hasCam() || v.hasBfin()); }},
        {"first of two elements wins", "<BFIN>2</BFIN><BFIN>0</BFIN>",
         [](const Vexal& v) { EXPECT_EQ(v.getBfin(), 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(readBody(dir, c.body));
    }
}

// The name of the root element is not checked; only the keys below it count.
TEST(VexalSettingsRead, RootWithAnotherNameAndNoTypeIdReadsTheSame)
{
    kvtest::TempDir dir;
    const Vexal v = readBody(dir, "<BFIN>2</BFIN>", "SOMETHING");
    EXPECT_TRUE(v.hasBfin());
}

// A second load into the same record clears the flags of keys that the new file lacks, but not
// their values. STY_TRACK shows it: 0 from the first file remains, where a reset would give the
// default 1.
TEST(VexalSettingsRead, SecondReadKeepsValuesOfMissingKeysFlaggedAbsent)
{
    kvtest::TempDir dir;
    Vexal v = readBody(dir, "<STY_TRACK>0</STY_TRACK><GLIMRA_PARAMETERS><CALFILE>c</CALFILE></GLIMRA_PARAMETERS>");
    kvtest::writeFile(dir.file("b.xml"), "<X><CAM>0</CAM></X>");
    ASSERT_TRUE(v.load(dir.file("b.xml")));
    EXPECT_FALSE(v.hasStyTrack());
    EXPECT_EQ(v.getStyTrack(), 0);
    EXPECT_FALSE(v.hasGlimraParameters());
    EXPECT_TRUE(v.hasCam());
}

// Follows each present key from the file to its target: the start-up values, the folder callback
// or an environment variable.
TEST(VexalSettingsApply, PresentKeysReachTheServer)
{
    kvtest::TempDir dir;
    // Starts unset, so the "TRUE" checked at the end can only come from STACKWALK.
    kvtest::ScopedEnv stack("KIVORA_VEXAL_STACKWALKER_ENABLED", std::nullopt);
    // DISPLAYLOG 2 has no matching text, so this value has to survive the call.
    kvtest::ScopedEnv display("KIVORA_VEXAL_DISPLAY_LOG", std::string("UNCHANGED"));
    const Vexal v = readBody(dir,
                             "<LOGDIR>mylogs</LOGDIR><CAM>0</CAM><BFIN>1</BFIN><STY_TRACK>0</STY_TRACK>"
                             "<STY_LENGTH_METERS><OVERALL>0.2</OVERALL><GYRO_TO_FRONT_LED>0.05</GYRO_TO_FRONT_LED>"
                             "</STY_LENGTH_METERS><ELEVATION>20.5</ELEVATION><NOCLIENTPING>1</NOCLIENTPING>"
                             "<NOSLEEP>0</NOSLEEP><ELEV_TRACK>0</ELEV_TRACK><STACKWALK>1</STACKWALK>"
                             "<ENABLE_SERVER_DROP_CLIENTS>1</ENABLE_SERVER_DROP_CLIENTS>"
                             "<RECORD_INPUT_DATA>1</RECORD_INPUT_DATA><DISPLAYLOG>2</DISPLAYLOG>");
    VexalStartupValues out;
    std::string movedTo;
    v.applyStartupOverrides(out, [&](const std::string& folder) { movedTo = folder; });
    EXPECT_EQ(movedTo, "mylogs");
    EXPECT_FALSE(out.useCameraTracking);
    EXPECT_EQ(out.boardAddress, mvr::boardAlternateAddress());
    EXPECT_EQ(out.stylusAlgorithm, 0);
    EXPECT_TRUE(out.stylusAlgorithmSet);
    EXPECT_TRUE(out.stylusLengthSet);
    EXPECT_FLOAT_EQ(out.stylusOverallLength, 0.2f);
    EXPECT_FLOAT_EQ(out.stylusGyroToFrontLed, 0.05f);
    // 20.5 has an exact binary form, so widening the float to double loses nothing and the exact
    // comparison holds.
    EXPECT_DOUBLE_EQ(out.elevationDegrees, 20.5);
    // The Set flag goes with the value so that a given false can be told from a key that was not
    // given.
    EXPECT_TRUE(out.noClientPing && out.noClientPingSet);
    EXPECT_FALSE(out.preventSleep);
    EXPECT_FALSE(out.elevationTracking);
    EXPECT_TRUE(out.dropClientsTestMode);
    EXPECT_TRUE(out.recordInputData);
    EXPECT_EQ(kivora::platform::getEnv("KIVORA_VEXAL_STACKWALKER_ENABLED"), "TRUE");
    EXPECT_EQ(kivora::platform::getEnv("KIVORA_VEXAL_DISPLAY_LOG"), "UNCHANGED");
}

// BFIN 0 selects the default address, 1 the alternate one, and any other number tried here clears
// the address. "none" reads as 0 and so selects the default, while an empty element is absent and
// leaves "given". DISPLAYLOG 0 and 1 become PUBLIC and DEV; otherwise the variable is left alone.
TEST(VexalSettingsApply, BoardSelectorAndDisplayLogTable)
{
    kvtest::TempDir dir;
    struct Case {
        const char* body;
        // Filled from the address functions and not from the constants, since environment
        // variables can replace both addresses.
        std::string address;
        const char* displayLog;
    };
    const Case cases[] = {
        {"<BFIN>0</BFIN><DISPLAYLOG>0</DISPLAYLOG>", mvr::boardDefaultAddress(), "PUBLIC"},
        {"<BFIN>1</BFIN><DISPLAYLOG>1</DISPLAYLOG>", mvr::boardAlternateAddress(), "DEV"},
        {"<BFIN>2</BFIN><DISPLAYLOG>2</DISPLAYLOG>", "", "before"},
        {"<BFIN>-1</BFIN>", "", "before"},
        {"<BFIN>none</BFIN>", mvr::boardDefaultAddress(), "before"},
        {"<BFIN/>", "given", "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Set anew for each row, so that PUBLIC or DEV from an earlier row cannot pass for the
        // result of this one.
        kvtest::ScopedEnv display("KIVORA_VEXAL_DISPLAY_LOG", std::string("before"));
        VexalStartupValues out;
        out.boardAddress = "given";
        readBody(dir, c.body).applyStartupOverrides(out, {});
        EXPECT_EQ(out.boardAddress, c.address);
        EXPECT_EQ(kivora::platform::getEnv("KIVORA_VEXAL_DISPLAY_LOG"), c.displayLog);
    }
}

// The setter marks even an empty text as present, which reading a file never does. The apply step
// therefore has to test for empty text as well as for the flag.
TEST(VexalSettingsApply, EmptyLogDirFromSetterIsPresentButMovesNothing)
{
    Vexal v;
    v.setLogDir("");
    EXPECT_TRUE(v.hasLogDir());
    bool moved = false;
    VexalStartupValues out;
    v.applyStartupOverrides(out, [&](const std::string&) { moved = true; });
    EXPECT_FALSE(moved);
}

TEST(VexalSettingsFile, SaveLoadGivesBackEveryPresentValue)
{
    kvtest::TempDir dir;
    Vexal v;
    // More digits than a float holds, and a negative sign. The check below expects the value to
    // come back as about -12.345679.
    v.setElevation(-12.3456789f);
    v.setStylusLengthMeters(0.1234564f, -0.5f);
    v.setDisplayLog(-3);
    Glimra g;
    // The third argument is the threshold, which is read back as 3 at the end.
    g.setInnerCameras(CameraParams(1, 2, 3));
    v.setGlimraParameters(g);
    ASSERT_TRUE(v.save(dir.file("s.xml")));
    Vexal back(dir.file("s.xml"));
    EXPECT_NEAR(back.getElevation(), -12.345679f, 1e-6);
    EXPECT_NEAR(back.getStylusOverallLength(), 0.123456f, 1e-6);
    EXPECT_FLOAT_EQ(back.getStylusGyroToFrontLed(), -0.5f);
    EXPECT_EQ(back.getDisplayLog(), -3);
    // Keys that were never set must not appear in the file, or they would come back as present.
    EXPECT_FALSE(back.hasCam() || back.hasLogDir() || back.hasBfin());
    EXPECT_TRUE(back.getGlimraParameters().hasInnerCameras());
    EXPECT_EQ(back.getGlimraParameters().getInnerCameras().getThreshold(), 3);
}

// The two board addresses are settings: the variables replace the board's
// private addresses, which stay the defaults.
TEST(BoardAddresses, VariablesReplaceTheBoardsAddresses)
{
    {
        // One variable is unset and the other is empty; both count as not given. The inner block
        // ends their scope before the real values are set below.
        kvtest::ScopedEnv a("KIVORA_BOARD_ADDRESS", std::nullopt);
        kvtest::ScopedEnv b("KIVORA_BOARD_ADDRESS_ALTERNATE", "");
        EXPECT_EQ(mvr::boardDefaultAddress(), mvr::kBoardDefaultAddress);
        EXPECT_EQ(mvr::boardAlternateAddress(), mvr::kBoardAlternateAddress);
    }
    kvtest::ScopedEnv a("KIVORA_BOARD_ADDRESS", "127.0.0.1");
    kvtest::ScopedEnv b("KIVORA_BOARD_ADDRESS_ALTERNATE", "127.0.0.2");
    EXPECT_EQ(mvr::boardDefaultAddress(), "127.0.0.1");
    EXPECT_EQ(mvr::boardAlternateAddress(), "127.0.0.2");
}

// The board's SCP port is a setting too: a whole port number moves the
// transfers, anything else keeps the protocol's port 22 and says so.
TEST(BoardAddresses, ScpPortSettingTable)
{
    // Port 0 stands for "no port chosen". `valid` tells the two reasons apart: it is true when
    // nothing was given and false when the text was refused. The whole text must be a number from
    // 1 to 65535, so "22x" and " 22" are refused, and the twenty-digit number must not wrap round
    // into the range.
    struct Case {
        std::optional<std::string> text;
        int port;
        bool valid;
    } cases[] = {
        {std::nullopt, 0, true}, {"", 0, true},          {"2222", 2222, true}, {"1", 1, true},
        {"65535", 65535, true},  {"0", 0, false},        {"65536", 0, false},  {"-22", 0, false},
        {"22x", 0, false},       {" 22", 0, false},      {"99999999999999999999", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(unset)"));
        // Starts as the opposite of the expected result, so the check fails if the function does
        // not write it.
        bool valid = !c.valid;
        EXPECT_EQ(mvr::boardScpPortFrom(c.text ? c.text->c_str() : nullptr, &valid), c.port);
        EXPECT_EQ(valid, c.valid);
        // The same text now goes through the environment, which shows that the messenger options
        // use the same rules as the direct call.
        kvtest::ScopedEnv port(mvr::kBoardScpPortVariable, c.text);
        EXPECT_EQ(mvr::boardMessengerOptions().fileTransfer.scp.port, c.port);
    }
}
