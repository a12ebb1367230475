// The calibration window's file commands below the window: the raw data's
// name beside a complete calibration, saving with its failure box, loading,
// and the processing paused around a command.
#include "Calibration/CalibrationCommands.h"

#include "PreparedCalibration.h"
#include "RecordingPrompts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using kivora::calibration::PromptIcon;
using Shown = kvtest::RecordingPrompts::Shown;
using ShownList = std::vector<Shown>;
namespace cal = kivora::calibration;

namespace {

// The error_code overload makes a failed query return false instead of throwing out of the test.
bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The last extension is replaced by .dat, so x.tar.xml gives x.tar.dat, and a dot in a folder name
// does not count as one. A path that already ends in .dat, in any case, would give its own name
// back and overwrite the calibration, so it becomes .dat1 instead.
TEST(CalibrationCommands, TheRawDataGoesBesideTheFileAndNeverReplacesIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/a/x.xml", "/a/x.dat"},     {"/a/x.dat", "/a/x.dat1"},  {"/a/x.DaT", "/a/x.dat1"},
        {"/a/x", "/a/x.dat"},         {"/a.b/x", "/a.b/x.dat"},   {"/a/x.tar.xml", "/a/x.tar.dat"},
        {"/a/x.dat1", "/a/x.dat"},
    };
    for (const auto& [path, raw] : cases)
        EXPECT_EQ(cal::rawCalibrationDataPath(path), raw) << path;
}

// The station and raw data files are written once for the suite and are just read by the tests;
// each test saves into its own dir. prompts is declared before sp, so it exists before sp is built
// and outlives it.
class CalibrationFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new kvtest::TempDir;
        ASSERT_TRUE(kvtest::writeStationCalibration(s_folder->file("station.xml")));
        ASSERT_TRUE(kvtest::writeRawCalibrationData(s_folder->file("raw.dat"), s_folder->path()));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        // Every test starts with raw data loaded, because saving writes the data file just when
        // there is some.
        ASSERT_TRUE(sp.LoadRawCameraCalibrationData(s_folder->file("raw.dat")));
        ASSERT_FALSE(sp.GetRawCameraCalibrationEmpty());
    }

    static kvtest::TempDir* s_folder;
    kvtest::TempDir dir;
    kvtest::RecordingPrompts prompts;
    Trevane::SceneProcessing sp{nullptr};
};

kvtest::TempDir* CalibrationFiles::s_folder = nullptr;

TEST_F(CalibrationFiles, SaveWritesTheFileAndTheRawDataBesideIt)
{
    ASSERT_TRUE(sp.LoadCompleteCameraParams(s_folder->file("station.xml")));
    prompts.clear();
    // The order matters for x.dat: the first pass writes it as the raw data of x.xml, then the
    // second overwrites it with a calibration and must send the raw data to x.dat1.
    for (const char* name : {"x.xml", "x.dat"}) {
        EXPECT_TRUE(cal::saveCompleteCalibration(sp, dir.file(name))) << name;
        Trevane::CompleteRuntimeParams saved;
        EXPECT_TRUE(saved.Load(dir.file(name))) << name;
        EXPECT_EQ(saved.VelmoraSerialNumber(), "VM-0815");
    }
    EXPECT_EQ(kvtest::readFile(dir.file("x.dat1")), kvtest::readFile(s_folder->file("raw.dat")));
    EXPECT_TRUE(exists(dir.file("x.dat"))); // the calibration itself, not replaced by its data
    EXPECT_TRUE(prompts.shown().empty());

    // Without raw data there is no data file.
    Trevane::SceneProcessing empty(nullptr);
    EXPECT_TRUE(cal::saveCompleteCalibration(empty, dir.file("bare.xml")));
    EXPECT_TRUE(exists(dir.file("bare.xml")));
    EXPECT_FALSE(exists(dir.file("bare.dat")));
}

TEST_F(CalibrationFiles, ASaveThatFailsShowsTheFailureBox)
{
    // A folder occupies the name that the raw data of taken.xml needs, so that part of the save
    // has to fail.
    std::filesystem::create_directories(dir.file("taken.dat"));
    struct Case {
        const char* name;
        std::string path;
        // Whether the calibration file itself is on disk after the failed save. For taken.xml it
        // is, and the save still has to return false and show the box.
        bool fileWritten;
    };
    const Case cases[] = {
        {"missing folder", dir.file("missing/x.xml"), false},
        {"the data's name is a folder", dir.file("taken.xml"), true},
        {"the file's name is a folder", dir.path(), false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the comparison below demands exactly one box per failed save.
        prompts.clear();
        EXPECT_FALSE(cal::saveCompleteCalibration(sp, c.path)) << c.name;
        EXPECT_EQ(prompts.shown(),
                  (ShownList{{"Failure!", "Complete Calbration File could not be saved", PromptIcon::Error}}))
            << c.name;
        EXPECT_EQ(std::filesystem::is_regular_file(c.path), c.fileWritten) << c.name;
    }
}

TEST_F(CalibrationFiles, LoadReportsEitherOutcomeAndKeepsTheSerialOnFailure)
{
    // Differs from the VM-0815 in the station file, so the later checks can tell a serial that was
    // kept from one that was loaded.
    sp.SetVelmoraSerialNumber("VM-0001");
    kvtest::writeFile(dir.file("bad.xml"), "<calibration><unclosed>");
    EXPECT_FALSE(cal::loadCompleteCalibration(sp, dir.file("bad.xml")));
    EXPECT_FALSE(cal::loadCompleteCalibration(sp, dir.file("missing.xml")));
    // Unparsable and missing files are reported with the same box, hence the same entry twice.
    const Shown failed{"Failure!", "Xml Calibration File could not be parsed", PromptIcon::Error};
    EXPECT_EQ(prompts.shown(), (ShownList{failed, failed}));
    EXPECT_EQ(sp.GetVelmoraSerialNumber(), "VM-0001");

    prompts.clear();
    EXPECT_TRUE(cal::loadCompleteCalibration(sp, s_folder->file("station.xml")));
    EXPECT_EQ(prompts.shown(),
              (ShownList{{"Success!", "Xml Calibration File read disk", PromptIcon::Information}}));
    EXPECT_EQ(sp.GetVelmoraSerialNumber(), "VM-0815");
}

TEST(CalibrationCommands, TheProcessingIsPausedForTheCommand)
{
    Trevane::SceneProcessing sp(nullptr);
    ASSERT_TRUE(sp.GetEnabled());
    {
        // The guard disables the processing when it is built and enables it again at the end of
        // the block, so it has to live as long as the command runs.
        cal::RaiiAutoDisabled paused(&sp);
        EXPECT_FALSE(sp.GetEnabled());
    }
    EXPECT_TRUE(sp.GetEnabled());
    // A null processing must be accepted; the test passes if building and destroying the guard
    // does no harm.
    cal::RaiiAutoDisabled nothing(nullptr);
}

} // namespace
