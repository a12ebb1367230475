// The shared start of the calibration programs' scene processing over the
// simulated cameras: base folder, defaults and command line, the files it
// starts from, reuse for the next unit, and failures.
#include "Calibration/CalibrationStartup.h"

#include "Platform/Camera/CameraSimulator.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>

using kivora::calibration::startCalibrationProcessing;
using kivora::platform::CameraSimulator;

namespace {

// The tests start scene processing through startCalibrationProcessing and then read its mode,
// startup parameters, raw data and cameras to see which inputs won. The fixture owns the scene
// processing pointer, which the start function fills, reuses or sets to null. Files written to the
// base folder and an argument list choose the path taken. Frames come from the one shared
// simulator, reset around each test and stepped by hand. This recorder keeps mode changes as new
// and old mode under a mutex, as they may arrive from another thread.
struct ModeRecorder : Trevane::IModeChanged, Trevane::ICalibrationTimeRemaining {
    std::mutex mutex;
    std::vector<std::pair<int, int>> modes;
    void ModeChanged(int newMode, int oldMode) override
    {
        std::lock_guard<std::mutex> l(mutex);
        modes.emplace_back(newMode, oldMode);
    }
    void LightingChanged(int, int) override {}
    void TimeRemaining(int, float) override {}
    std::vector<std::pair<int, int>> seen()
    {
        std::lock_guard<std::mutex> l(mutex);
        return modes;
    }
};

// A raw calibration data file with one intrinsic view of one camera.
std::string rawDataFile()
{
    std::string payload;
    // Appends the value with its lowest byte first, whatever the byte order of the machine. For
    // example 40512, which is 0x9E40, becomes 40 9E 00 00.
    auto u32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char(v >> (8 * i));
    };
    u32(payload, 1);     // cameras
    u32(payload, 40512); // serial
    u32(payload, 1);     // views
    u32(payload, 2);     // points
    // Two points of two floats each. The bits are copied unchanged into an integer so that u32 can
    // write them: 10.0 is 0x41200000 and becomes 00 00 20 41.
    for (float f : {10.f, 20.f, 30.f, 40.f}) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(payload, v);
    }
    u32(payload, 0); // image sets
    // The usual CRC-32, bit by bit: it starts with all bits set, shifts right and is inverted at
    // the end. It covers the payload only, not the header.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : payload) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    // The header is the 8-byte tag and three 32-bit words, 20 bytes in all. The payload has nine
    // 32-bit values, so its size field is 36 and the file is 56 bytes long.
    std::string file = "KVRAWCAL";
    u32(file, 1);
    u32(file, std::uint32_t(payload.size()));
    u32(file, crc ^ 0xFFFFFFFFu);
    return file + payload;
}

class SceneStart : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::TempDir dir;
    std::string base = dir.file("Scratch");
    Trevane::SceneProcessing* sp = nullptr;
    // Taken while the fixture is built, before a start changes the current folder of the whole
    // process.
    std::filesystem::path startFolder = std::filesystem::current_path();

    void SetUp() override
    {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
        std::filesystem::create_directories(base);
    }
    // The scene processing goes first, as it uses the simulated cameras. The current folder is put
    // back before dir is destroyed, so the process is not left inside a temporary folder. Deleting
    // null is fine after a failed start.
    void TearDown() override
    {
        delete sp;
        std::filesystem::current_path(startFolder);
        sim.reset();
    }

    // A complete calibration of the simulated rig.
    void writeCalibration(const std::string& path)
    {
        Trevane::CompleteRuntimeParams p;
        p.Rig() = sim.currentScene().rig;
        // A recognisable serial number, by which a test can tell that this file was really read.
        p.VelmoraSerialNumber() = "FROM-FILE";
        ASSERT_TRUE(p.Save(path));
    }
    // The arguments are handed over as a list even when it is empty; the pointer is not null here.
    // sp is passed so that the function can replace it, and a test must read it again after each
    // call.
    bool start(const std::vector<std::string>& arguments, const std::vector<int>& cameras = {},
               Trevane::IModeChanged* modes = nullptr)
    {
        return startCalibrationProcessing(sp, cameras, base.c_str(), nullptr, modes, &arguments);
    }
    Trevane::StartupParams startup() const { return sp->GetCompleteRuntimeParams().Startup(); }
};

TEST_F(SceneStart, WithoutFilesTheDefaultsAndTheBaseFolderApply)
{
    ModeRecorder modes;
    ASSERT_TRUE(start({}, {}, &modes));
    ASSERT_NE(sp, nullptr);
    // The start enters the base folder, so the relative file names in the other tests are looked
    // up there.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(base));
    const Trevane::StartupParams s = startup();
    EXPECT_EQ(s.CameraType(), 0);
    EXPECT_EQ(s.IntrinsicCalibrationDirectory(), base);
    EXPECT_EQ(s.ExtrinsicCalibrationDirectory(), base);
    EXPECT_EQ(s.WorldCalibrationDirectory(), base);
    EXPECT_EQ(s.CompleteRuntimeParamsFile(), "");
    EXPECT_TRUE(sp->WorkerRunning());
    EXPECT_EQ(sp->Mode(), Trevane::ActiveModeIntrinsic); // nothing calibrated yet
    EXPECT_EQ(sp->GetImageProcessingCount(), 4);
    EXPECT_TRUE(sp->GetRawCameraCalibrationEmpty());
    // The mode-change callback is registered.
    sp->ChangeMode(Trevane::ActiveModeExtrinsic);
    // The new mode comes first in each pair: 1 is the extrinsic mode just asked for and 0 the
    // intrinsic one before it.
    EXPECT_EQ(modes.seen(), (std::vector<std::pair<int, int>>{{1, 0}}));
    // The recorder is local and dies before TearDown deletes sp, so it must be unregistered here
    // or sp would keep a dangling pointer.
    sp->SetIModeChanged(nullptr);
}

TEST_F(SceneStart, TheCompleteParametersComeBeforeTheArgumentsFile)
{
    writeCalibration(base + "/completeParams.xml");
    Trevane::StartupParams file;
    // Values other than the default 0, and different from each other, so the table below shows
    // where each one came from.
    file.ImageDestination() = 2;
    file.ImageSource() = 3;
    ASSERT_TRUE(file.Save(base + "/params.xml"));

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string completeFile; // expected
        std::string startupFile;  // expected
        int mode;
        int source, destination;
    };
    // Both files exist in every case, so the arguments alone decide. With "-COMPLETE=" and
    // "-SRC=1", params.xml offers source 3 and destination 2; the command line keeps source 1, and
    // destination 2 still comes from the file.
    const Case cases[] = {
        {"defaults: the calibration", {}, "completeParams.xml", "", Trevane::ActiveModeRunning, 0, 0},
        {"-COMPLETE= empty: the arguments file",
         {"-COMPLETE="},
         "",
         "params.xml",
         Trevane::ActiveModeIntrinsic,
         3,
         2},
        {"command line kept over the file",
         {"-COMPLETE=", "-SRC=1"},
         "",
         "params.xml",
         Trevane::ActiveModeIntrinsic,
         1,
         2},
        {"missing calibration: the arguments file",
         {"-COMPLETE=none.xml"},
         "",
         "params.xml",
         Trevane::ActiveModeIntrinsic,
         3,
         2},
        {"a folder is no calibration",
         {"-COMPLETE=.", "-ARGFILE="},
         "",
         "",
         Trevane::ActiveModeIntrinsic,
         0,
         0},
        {"both skipped", {"-COMPLETE=", "-ARGFILE="}, "", "", Trevane::ActiveModeIntrinsic, 0, 0},
        {"missing arguments file",
         {"-COMPLETE=", "-ARGFILE=nothing.xml"},
         "",
         "",
         Trevane::ActiveModeIntrinsic,
         0,
         0},
    };
    for (const Case& c : cases) {
        // Without this the next start would be given the old object. Each case is to begin from
        // nothing.
        delete sp;
        sp = nullptr;
        ASSERT_TRUE(start(c.arguments)) << c.name;
        const Trevane::StartupParams s = startup();
        EXPECT_EQ(s.CompleteRuntimeParamsFile(), c.completeFile) << c.name;
        EXPECT_EQ(s.StartupParamsFile(), c.startupFile) << c.name;
        EXPECT_EQ(sp->Mode(), c.mode) << c.name;
        EXPECT_EQ(s.ImageSource(), c.source) << c.name;
        EXPECT_EQ(s.ImageDestination(), c.destination) << c.name;
        // The serial number must follow the reported file, which shows that the calibration was
        // read and not just named.
        EXPECT_EQ(sp->GetVelmoraSerialNumber(), c.completeFile.empty() ? "" : "FROM-FILE") << c.name;
    }
}

TEST_F(SceneStart, TheRawCalibrationDataIsLoadedWhenItIsAFile)
{
    kvtest::writeFile(base + "/rawCalibrationData.dat", rawDataFile());
    kvtest::writeFile(base + "/other.dat", rawDataFile());
    // Only the tag, without the rest of the header, so reading must fail.
    kvtest::writeFile(base + "/broken.dat", "KVRAWCAL");
    struct Case {
        std::vector<std::string> arguments;
        bool loaded;
        const char* logged; // a warning, or null
    };
    // Without an argument, rawCalibrationData.dat in the base folder is taken. A missing file
    // counts as no data and has no warning listed, while an unreadable one must be logged.
    const Case cases[] = {
        {{}, true, nullptr},
        {{"-RAWCALIBRATION=other.dat"}, true, nullptr},
        {{"-RAWCALIBRATION="}, false, nullptr},
        {{"-RAWCALIBRATION=missing.dat"}, false, nullptr},
        {{"-RAWCALIBRATION=broken.dat"}, false, "Cannot read the raw calibration data broken.dat."},
    };
    for (const Case& c : cases) {
        delete sp;
        sp = nullptr;
        kvtest::LogCapture log;
        // The start must succeed in every case, the broken file included: raw data is optional.
        ASSERT_TRUE(start(c.arguments));
        EXPECT_EQ(!sp->GetRawCameraCalibrationEmpty(), c.loaded)
            << (c.arguments.empty() ? "" : c.arguments[0]);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}

TEST_F(SceneStart, CalibrationFoldersFromTheCommandLineMustBeFolders)
{
    std::filesystem::create_directories(dir.file("ext"));
    kvtest::LogCapture log;
    // Three outcomes side by side: a missing folder, an existing one, and a relative path that
    // leads back into the base folder but names no folder. The first and third fall back to the
    // base folder and are logged, and the start still succeeds.
    ASSERT_TRUE(
        start({"-INTRINSIC_DIRECTORY=" + dir.file("nowhere"), "-EXTRINSIC_DIRECTORY=" + dir.file("ext"),
               "-WORLD_DIRECTORY=../Scratch/completeParams.xml"}));
    const Trevane::StartupParams s = startup();
    EXPECT_EQ(s.IntrinsicCalibrationDirectory(), base);
    EXPECT_EQ(s.ExtrinsicCalibrationDirectory(), dir.file("ext"));
    EXPECT_EQ(s.WorldCalibrationDirectory(), base);
    EXPECT_TRUE(log.contains("-INTRINSIC_DIRECTORY=" + dir.file("nowhere") + " is not a folder"))
        << log.text();
    EXPECT_TRUE(log.contains("-WORLD_DIRECTORY=../Scratch/completeParams.xml is not a folder")) << log.text();
}

TEST_F(SceneStart, TheSameCamerasStillRunningAreKeptForTheNextUnit)
{
    writeCalibration(base + "/completeParams.xml");
    ASSERT_TRUE(start({}));
    ASSERT_EQ(sp->Mode(), Trevane::ActiveModeRunning);
    const std::vector<int> cameras = sp->GetImageAcquisition()->AvailableCameras();
    ASSERT_EQ(cameras.size(), 4u);
    Trevane::SceneProcessing* first = sp;

    // The acquisition counts as ready while its frames are fresh: a frame
    // group is made just before each start, and a start that missed it is
    // tried again.
    auto startAfterAFrame = [&](const std::vector<int>& list) {
        // The clock is stepped, so no frames come unless asked for. The result of the wait is
        // ignored, because a start that comes too late is repeated by the caller.
        sim.step();
        kvtest::waitFor([&] { return sp->GetImageAcquisition()->Ready(); }, std::chrono::seconds(2));
        return start({}, list);
    };
    // Clearing goes back to the intrinsic step; initialising reads the
    // calibration file again and runs.
    bool started = true;
    // The mode tells the two paths apart: intrinsic means the running cameras were kept and the
    // data cleared, running means the calibration file was read again. The wait also ends when a
    // start fails, so that started is checked before kept.
    const bool kept = kvtest::waitFor([&] {
        started = startAfterAFrame(cameras);
        return !started || sp->Mode() == Trevane::ActiveModeIntrinsic;
    });
    ASSERT_TRUE(started);
    ASSERT_TRUE(kept);
    EXPECT_EQ(sp, first);
    EXPECT_EQ(sp->Mode(), Trevane::ActiveModeIntrinsic);
    EXPECT_TRUE(sp->WorkerRunning());

    struct Case {
        const char* name;
        std::vector<int> cameras;
        std::function<void()> before;
    };
    std::vector<int> reordered = cameras;
    // The same serial numbers in another order are a different list, because the position of a
    // camera matters.
    std::swap(reordered[0], reordered[1]);
    const std::vector<int> fewer(cameras.begin(), cameras.begin() + 3);
    // Each case breaks one condition for keeping the cameras. The unplugged camera is not put
    // back, so a case added after it would run without that camera.
    const Case cases[] = {
        {"empty list", {}, [] {}},
        {"other order", reordered, [] {}},
        {"fewer cameras", fewer, [] {}},
        {"worker stopped", cameras, [&] { sp->Stop(); }},
        {"a camera unplugged", cameras, [&] { sim.removeCamera(cameras[3]); }},
    };
    for (const Case& c : cases) {
        // An empty list forces a new initialisation, so each case begins in the running mode
        // whatever the one before it did.
        ASSERT_TRUE(start({}, {})) << c.name; // running with the calibration file
        ASSERT_EQ(sp->Mode(), Trevane::ActiveModeRunning) << c.name;
        c.before();
        ASSERT_TRUE(startAfterAFrame(c.cameras)) << c.name;
        // The pointer stays the same on both paths, so it cannot show which was taken; the running
        // mode on the next line does.
        EXPECT_EQ(sp, first) << c.name; // the same object, initialised again
        EXPECT_EQ(sp->Mode(), Trevane::ActiveModeRunning) << c.name;
        EXPECT_TRUE(sp->WorkerRunning()) << c.name;
    }
}

TEST_F(SceneStart, FailuresLeaveNoSceneProcessing)
{
    // A calibration file that cannot be read: Initialize fails.
    kvtest::writeFile(base + "/completeParams.xml", "not a calibration");
    kvtest::LogCapture log;
    EXPECT_FALSE(start({}));
    // The pointer must be null and not dangling, since TearDown deletes it and the next start
    // reads it.
    EXPECT_EQ(sp, nullptr);
    EXPECT_TRUE(log.contains("The scene processing did not start.")) << log.text();

    // The existing object is deleted too.
    ASSERT_TRUE(start({"-COMPLETE="}));
    ASSERT_NE(sp, nullptr);
    // The unreadable file is still in the base folder and is used again without "-COMPLETE=". The
    // working object from the line before must not survive the failure.
    EXPECT_FALSE(start({}));
    EXPECT_EQ(sp, nullptr);

    // A camera list that cannot be read.
    EXPECT_FALSE(start({"-COMPLETE=", "-CAMLIST=missing.xml"}));
    // "-COMPLETE=" leaves out the unreadable calibration, so here the camera list is what makes
    // the start fail.
    EXPECT_EQ(sp, nullptr);

    // A base folder that cannot be entered: nothing is created.
    const std::string missing = dir.file("missing");
    EXPECT_FALSE(startCalibrationProcessing(sp, {}, missing.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(sp, nullptr);
    EXPECT_TRUE(log.contains("Cannot use the calibration folder " + missing)) << log.text();
}

TEST_F(SceneStart, WithoutABaseFolderTheCurrentFolderIsTheBase)
{
    // The test enters the folder itself, because a null base folder leaves the current one in
    // place.
    std::filesystem::current_path(base);
    const std::vector<std::string> none;
    ASSERT_TRUE(startCalibrationProcessing(sp, {}, nullptr, nullptr, nullptr, &none));
    EXPECT_EQ(startup().IntrinsicCalibrationDirectory(), base);
    EXPECT_EQ(startup().WorldCalibrationDirectory(), base);
}

TEST_F(SceneStart, AGeneratedCameraListOrdersTheCameras)
{
    const std::vector<int> serials = sim.currentScene().rig.acquisitionSerials();
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CAMERA_LIST type_id=\"std-vector-int\">\n";
    // No camera keeps its place in this order, so a list that was ignored would show at every
    // index.
    const std::vector<int> order = {serials[2], serials[0], serials[3], serials[1]};
    for (size_t i = 0; i < order.size(); ++i)
        text += "<IDX_" + std::to_string(i) + ">" + std::to_string(order[i]) + "</IDX_" + std::to_string(i) +
                ">\n";
    kvtest::writeFile(base + "/cams.xml", text + "</CAMERA_LIST>\n");
    ASSERT_TRUE(start({"-CAMLIST=cams.xml"}));
    // Position j of the list must become acquisition index j; index 0, for example, is the camera
    // with serials[2].
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(sp->GetImageAcquisition()->GetCameraSerialNumber(j), order[size_t(j)]) << j;
}

} // namespace
