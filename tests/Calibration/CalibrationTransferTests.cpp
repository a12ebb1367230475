// The calibration transfer over SCP to the board's SSH server (sshd on
// 127.0.0.1 with the board's calibration folder): the files in their fixed
// places, the operator messages of each outcome, the board settings and the
// private staging folder.
#include "KvServerBase/BoardAddresses.h"
#include "Calibration/CalibrationCommands.h"
#include "Calibration/CalibrationTransfer.h"

#include "Platform/ImageProcessing/ImageProcessing.h"

#include "BoardFileServers.h"
#include "LogCapture.h"
#include "PreparedCalibration.h"
#include "RecordingPrompts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using kivora::calibration::CalibrationBoardSettings;
using kivora::calibration::downloadCalibration;
using kivora::calibration::PromptIcon;
using kivora::calibration::uploadCalibration;
using mvrtest::BoardFileServers;
using Shown = kvtest::RecordingPrompts::Shown;
using ShownList = std::vector<Shown>;

namespace {

bool exists(const std::string& path)
{
    // With an error code the query does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// What a command left in the temporary folder (the test's own child output
// files aside).
std::vector<std::string> leftIn(const std::string& folder)
{
    std::vector<std::string> names;
    // A search from position 0 can match only at the start of the name, so "kvchild-1" gives 0 and
    // is skipped while "CameraCal.x" gives npos and is listed. The iterator has no fixed order, so
    // a result of several names would need sorting before a comparison.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind("kvchild-", 0) != 0)
            names.push_back(e.path().filename().string());
    return names;
}

// The fields are the box's text, its title and its icon, in that order.
const Shown kSent{"Success!\n\nCalibration sent to Velmora", "File Transfer", PromptIcon::Information};

// Runs each test against an SSH server on this machine. The board settings belong to the process
// and not to the fixture, so SetUp points them at that server and TearDown puts the defaults back,
// which gtest also does after a failed SetUp.
class CalibrationTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(servers.startSsh()) << servers.error();
        CalibrationBoardSettings s;
        s.host = "127.0.0.1";
        s.password = BoardFileServers::kPassword;
        s.login = servers.scpLogin();
        kivora::calibration::setCalibrationBoardSettings(s);
    }
    void TearDown() override { kivora::calibration::resetCalibrationBoardSettings(); }

    // The path on this machine of a file in the server's calibration folder, so tests can place or
    // read board files without a transfer.
    std::string board(const char* name) const { return servers.calibrationFolder() + "/" + name; }

    BoardFileServers servers;
    kvtest::TempDir pc;
    kvtest::RecordingPrompts prompts;
};

// The flag alone picks the target: true writes trevane.cal and shows the success box, false writes
// trevane.dat and shows nothing. The local names have no influence on the remote ones.
TEST_F(CalibrationTransfer, UploadsGoToTheirBoardPathsAndOnlyTheFileIsReported)
{
    kvtest::writeFile(pc.file("complete.xml"), "<calibration/>\n");
    // The length is given because the data holds a zero byte: eight letters and three bytes make
    // 11. Built from the literal alone, the string would end after the eight letters.
    kvtest::writeFile(pc.file("raw.dat"), std::string("KVRAWCAL\0\1\2", 11));
    struct Case {
        const char* local;
        bool file;
        const char* remote;
        ShownList shown;
    };
    const Case cases[] = {
        {"complete.xml", true, "trevane.cal", {kSent}},
        {"raw.dat", false, "trevane.dat", {}},
    };
    for (const Case& c : cases) {
        // The recorder gathers boxes across calls, so it is emptied to compare each case with its
        // own boxes only.
        prompts.clear();
        EXPECT_TRUE(uploadCalibration(pc.file(c.local).c_str(), c.file)) << c.local;
        EXPECT_EQ(kvtest::readFile(board(c.remote)), kvtest::readFile(pc.file(c.local))) << c.local;
        EXPECT_EQ(prompts.shown(), c.shown) << c.local;
    }
}

// Pairs two causes, an absent local file and a refused login, with both kinds of upload. The box
// text depends on the kind only, while the log must also tell the cause.
TEST_F(CalibrationTransfer, FailedUploadsAreShownAndLoggedAndNeverReportedAsSent)
{
    kvtest::writeFile(pc.file("complete.xml"), "<calibration/>\n");
    struct Case {
        const char* name;
        std::string local;
        bool file;
        const char* password;
        const char* text;
        const char* logged;
    };
    // The last case sends complete.xml as data: the flag decides the wording, and the file has to
    // exist so that the login is what fails.
    const Case cases[] = {
        {"missing file", pc.file("none.xml"), true, BoardFileServers::kPassword,
         "Failure!\n\nCalibration File not sent to Velmora", "Couldn't open '"},
        {"missing data", pc.file("none.dat"), false, BoardFileServers::kPassword,
         "Failure!\n\nCalibration Data not sent to Velmora", "No such file or directory"},
        {"wrong password", pc.file("complete.xml"), true, "wrong",
         "Failure!\n\nCalibration File not sent to Velmora", "File Copy to Velmora failed with error"},
        {"data, wrong password", pc.file("complete.xml"), false, "wrong",
         "Failure!\n\nCalibration Data not sent to Velmora", "File Copy to Velmora failed with error"},
    };
    for (const Case& c : cases) {
        // Starts from the current settings so that host and login stay as SetUp made them. Each
        // case sets its own password, so a wrong one does not carry over.
        CalibrationBoardSettings s = kivora::calibration::calibrationBoardSettings();
        s.password = c.password;
        kivora::calibration::setCalibrationBoardSettings(s);
        prompts.clear();
        kvtest::LogCapture log;
        EXPECT_FALSE(uploadCalibration(c.local.c_str(), c.file)) << c.name;
        EXPECT_EQ(prompts.shown(), (ShownList{{c.text, "File Transfer", PromptIcon::Error}})) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.text();
        // The log has the message on one line, with a blank where the box has two line breaks:
        // "Failure! Calibration File not sent" for the flag true.
        const std::string oneLine =
            std::string("Failure! Calibration ") + (c.file ? "File" : "Data") + " not sent";
        EXPECT_TRUE(log.contains(oneLine)) << c.name << "\n" << log.text();
        EXPECT_FALSE(log.contains(BoardFileServers::kPassword)) << c.name;
    }
    // Checked after the loop, so it covers all four cases: none may leave a file on the board.
    EXPECT_FALSE(exists(board("trevane.cal")));
    EXPECT_FALSE(exists(board("trevane.dat")));

    prompts.clear();
    // A null path returns false without any box, unlike a path that names no file.
    EXPECT_FALSE(uploadCalibration(nullptr, true));
    EXPECT_FALSE(downloadCalibration(nullptr, false));
    EXPECT_TRUE(prompts.shown().empty());
}

// Goes through three outcomes: a file that is there, data that is not, and a failed download onto
// an existing local file. A successful download is silent, so the box list is still empty when the
// first failure is checked.
TEST_F(CalibrationTransfer, DownloadsReadBothFilesBackAndNameAFailedOne)
{
    kvtest::writeFile(board("trevane.cal"), "<calibration/>\n");
    kivora::calibration::CalibrationTempFolder staging;
    // An invalid folder returns an empty string from file(), so the test stops here before such a
    // path is used.
    ASSERT_TRUE(staging.valid());
    EXPECT_TRUE(downloadCalibration(staging.file("CameraCal.xml").c_str(), true));
    EXPECT_EQ(kvtest::readFile(staging.file("CameraCal.xml")), "<calibration/>\n");
    EXPECT_TRUE(prompts.shown().empty()); // success is the caller's to report

    // No calibration data on the board: its name carries two blanks.
    kvtest::LogCapture log;
    EXPECT_FALSE(downloadCalibration(staging.file("CameraCal.dat").c_str(), false));
    // The failed transfer must not leave an empty or partial file that a later load could pick up.
    EXPECT_FALSE(exists(staging.file("CameraCal.dat")));
    EXPECT_EQ(prompts.shown(), (ShownList{{"Failure!\n\nCalibration  Data not read from Velmora",
                                           "File Transfer", PromptIcon::Error}}));
    EXPECT_TRUE(log.contains("Failure! Calibration  Data not read from Velmora")) << log.text();

    // A failed download of the file leaves what was there.
    prompts.clear();
    kvtest::writeFile(pc.file("kept.xml"), "kept");
    std::filesystem::remove(board("trevane.cal"));
    EXPECT_FALSE(downloadCalibration(pc.file("kept.xml").c_str(), true));
    EXPECT_EQ(kvtest::readFile(pc.file("kept.xml")), "kept");
    EXPECT_EQ(prompts.shown(), (ShownList{{"Failure!\n\nCalibration File not read from Velmora",
                                           "File Transfer", PromptIcon::Error}}));
}

// Takes the parameters through save, upload, download and load, and compares the objects and not
// the bytes, so it covers the file format as well as the transfer.
TEST_F(CalibrationTransfer, ACalibrationSavedUploadedAndDownloadedIsTheSameCalibration)
{
    Trevane::CompleteRuntimeParams saved;
    saved.Rig() = kivora::platform::scene::Rig::displayStation();
    saved.VelmoraSerialNumber() = "VM-0815";
    kivora::calibration::CalibrationTempFolder out;
    ASSERT_TRUE(saved.Save(out.file("CameraCal.xml")));
    ASSERT_TRUE(uploadCalibration(out.file("CameraCal.xml").c_str(), true));

    // A second folder, so the load cannot find the file that was saved for the upload.
    kivora::calibration::CalibrationTempFolder in;
    ASSERT_TRUE(downloadCalibration(in.file("CameraCal.xml").c_str(), true));
    Trevane::CompleteRuntimeParams read;
    ASSERT_TRUE(read.Load(in.file("CameraCal.xml")));
    EXPECT_TRUE(read == saved);
    EXPECT_EQ(read.VelmoraSerialNumber(), "VM-0815");
}

// The window's commands: the current calibration staged for the upload and
// the board's calibration staged for the load, in a private folder that is
// gone afterwards.
class BoardCommands : public CalibrationTransfer {
protected:
    kvtest::TempDir tmp;
    // Must be declared after tmp, because members are built in this order and it needs tmp's path.
    // On the way out the variable is restored before the folder goes. The base's pc exists before
    // either, so tmp holds only what is made while the variable is set.
    kvtest::ScopedEnv tmpEnv{"TMPDIR", tmp.path()};
    Trevane::SceneProcessing sp{nullptr};
};

// Follows one calibration from the processing to the board and checks three things: the bytes that
// arrive, the single success box, and a temporary folder with no staging left.
TEST_F(BoardCommands, TheUploadSendsTheCurrentCalibrationByteForByteAndLeavesNothing)
{
    ASSERT_TRUE(kvtest::writeStationCalibration(pc.file("station.xml")));
    ASSERT_TRUE(sp.LoadCompleteCameraParams(pc.file("station.xml")));
    // The expected bytes are what the processing itself writes, not station.xml, since a load
    // followed by a save need not reproduce its input byte for byte.
    ASSERT_TRUE(sp.SaveCompleteCameraParams(pc.file("expected.xml")));
    EXPECT_TRUE(kivora::calibration::uploadCurrentCalibration(sp));
    EXPECT_EQ(kvtest::readFile(board("trevane.cal")), kvtest::readFile(pc.file("expected.xml")));
    EXPECT_FALSE(exists(board("trevane.dat")));
    EXPECT_EQ(prompts.shown(), ShownList{kSent});
    EXPECT_EQ(leftIn(tmp.path()), std::vector<std::string>{});
}

// The command fetches the calibration and its data in two transfers but reports them in one box,
// whose title, not its text, says what was read.
TEST_F(BoardCommands, TheDownloadLoadsTheBoardsCalibrationAndDataAndLeavesNothing)
{
    ASSERT_TRUE(kvtest::writeStationCalibration(board("trevane.cal"), "VM-4711"));
    ASSERT_TRUE(kvtest::writeRawCalibrationData(board("trevane.dat"), pc.path()));
    EXPECT_TRUE(kivora::calibration::downloadBoardCalibration(sp));
    EXPECT_EQ(sp.GetVelmoraSerialNumber(), "VM-4711");
    EXPECT_FALSE(sp.GetRawCameraCalibrationEmpty());
    EXPECT_EQ(prompts.shown(), (ShownList{{"Success!", "Calibration read from Velmora", PromptIcon::Information}}));
    EXPECT_EQ(leftIn(tmp.path()), std::vector<std::string>{});
}

// A failed transfer does not end the command; it goes on to the data and then to the load. With
// the file missing that makes three boxes: file not read, data not read, not parsed. An unparsable
// file arrives without complaint, so only the last two appear.
TEST_F(BoardCommands, ADownloadThatCannotBeLoadedIsShownAndChangesNothing)
{
    // A marker value: a load that got partly through would be seen by its change.
    sp.SetVelmoraSerialNumber("VM-0001");
    struct Case {
        const char* name;
        const char* boardFile; // null: none on the board
        ShownList shown;
    };
    const Shown noData{"Failure!\n\nCalibration  Data not read from Velmora", "File Transfer", PromptIcon::Error};
    const Shown notParsed{"Failure!", "Velmora Calibration File could not be parsed", PromptIcon::Error};
    const Case cases[] = {
        {"unparsable", "<calibration><unclosed>", {noData, notParsed}},
        {"missing", nullptr,
         {{"Failure!\n\nCalibration File not read from Velmora", "File Transfer", PromptIcon::Error}, noData,
          notParsed}},
    };
    for (const Case& c : cases) {
        // Clears what the case before left. Removing a file that does not exist is no error, so
        // the first pass needs no check.
        std::filesystem::remove(board("trevane.cal"));
        if (c.boardFile)
            kvtest::writeFile(board("trevane.cal"), c.boardFile);
        prompts.clear();
        EXPECT_FALSE(kivora::calibration::downloadBoardCalibration(sp)) << c.name;
        EXPECT_EQ(prompts.shown(), c.shown) << c.name;
        EXPECT_EQ(sp.GetVelmoraSerialNumber(), "VM-0001") << c.name;
        EXPECT_EQ(leftIn(tmp.path()), std::vector<std::string>{}) << c.name;
    }
}

// Shows the order in which a setting is found: an explicitly set one first, then the environment,
// then the built-in default.
TEST(CalibrationBoardSettings, TheBoardLinksValuesAreTheDefaultsAndCanBeChanged)
{
    // The settings outlive a test, so whatever was set before has to go first.
    kivora::calibration::resetCalibrationBoardSettings();
    {
        // Takes the variables away for this block, so that values from the machine's own
        // environment cannot stand in for the defaults.
        kvtest::ScopedEnv address("KIVORA_BOARD_ADDRESS", std::nullopt);
        kvtest::ScopedEnv password("KIVORA_BOARD_PASSWORD", std::nullopt);
        const CalibrationBoardSettings s = kivora::calibration::calibrationBoardSettings();
        EXPECT_EQ(s.host, mvr::kBoardDefaultAddress);  // the board link's default, never reached by a test
        EXPECT_EQ(s.password, "velmora11");
        EXPECT_EQ(s.login.user, "root");
        EXPECT_EQ(s.login.port, 0);
    }
    {
        kvtest::ScopedEnv address("KIVORA_BOARD_ADDRESS", std::string("127.0.0.1"));
        kvtest::ScopedEnv password("KIVORA_BOARD_PASSWORD", std::string("station-secret"));
        const CalibrationBoardSettings s = kivora::calibration::calibrationBoardSettings();
        EXPECT_EQ(s.host, "127.0.0.1");
        EXPECT_EQ(s.password, "station-secret");
        CalibrationBoardSettings set = s;
        set.host = "127.0.0.2";
        kivora::calibration::setCalibrationBoardSettings(set);
        EXPECT_EQ(kivora::calibration::calibrationBoardSettings().host, "127.0.0.2");
        kivora::calibration::resetCalibrationBoardSettings();
        EXPECT_EQ(kivora::calibration::calibrationBoardSettings().host, "127.0.0.1");
    }
    // The function returns C strings, so the text is compared and not the pointers.
    EXPECT_STREQ(kivora::calibration::boardCalibrationPath(true), "/mnt/app/mv_sys/cal/trevane.cal");
    EXPECT_STREQ(kivora::calibration::boardCalibrationPath(false), "/mnt/app/mv_sys/cal/trevane.dat");
}

// Covers the folder's whole life: a path of its own, access for the owner only, removal with its
// contents, and a failed creation.
TEST(CalibrationTempFolder, APrivateFolderThatGoesWithItsContents)
{
    std::string path;
    {
        // Both folders exist at the same time, so their differing paths show that two commands can
        // stage side by side.
        kivora::calibration::CalibrationTempFolder a;
        kivora::calibration::CalibrationTempFolder b;
        ASSERT_TRUE(a.valid());
        ASSERT_TRUE(b.valid());
        EXPECT_NE(a.path(), b.path());
        path = a.path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // st_mode also carries the file type, so the mask leaves just the permission bits: 040700
        // becomes 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("CameraCal.", 0), 0u);
        // Puts something in the folder, because removing an empty one would not show that the
        // contents go too.
        kvtest::writeFile(a.file("CameraCal.xml"), "x");
    }
    // The path was copied to the outer string, as the folder object no longer exists here.
    EXPECT_FALSE(exists(path));
    kvtest::TempDir tmp;
    // Points TMPDIR at a folder that does not exist, so the creation fails. file() must then
    // return an empty string and not a path such as "/a" that a caller might write to.
    kvtest::ScopedEnv where("TMPDIR", tmp.file("missing"));
    kivora::calibration::CalibrationTempFolder none;
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.file("a"), "");
}

} // namespace
