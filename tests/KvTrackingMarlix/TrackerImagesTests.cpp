// Camera settings put into effect at start-up, the imager records, and the
// hand-out of camera images: debug BMP files written with the asking
// client's rights, and the thinned stream to a viewer's image channel.
#include <filesystem>
#include <fstream>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "KvClientBase/VexalCamShmClient.h"
#include "KvServerBase/Tracking/CameraImageSender.h"
#include "LogCapture.h"
#include "TrackerStation.h"

using namespace marlixstation;
using namespace mvr::marlix;
namespace fs = std::filesystem;

namespace {

class CameraSettings : public Station {
protected:
    void SetUp() override
    {
        startKit(sc::Scene::markerGroupStation());
        startTracker();
        // Drops the calls recorded during start-up, so a test counts just those it causes itself.
        sim.clearSetterCalls();
    }
    // Goes from slot to kit camera index to serial number, because the simulator identifies
    // cameras by serial.
    int serialOfSlot(int slot) { return kit::TT_GetCamera(tracker->GetKitCameraIndex(slot))->Serial(); }
    // Counts attempts, including those the simulated camera refuses.
    int setterCount(int serial, const std::string& operation)
    {
        int n = 0;
        for (const auto& c : sim.setterCalls())
            if (c.serial == serial && c.operation == operation)
                ++n;
        return n;
    }
};

TEST_F(CameraSettings, GroupValuesAreClampedToTheCameraRanges)
{
    struct Case {
        const char* name;
        int exposure, illumination, threshold;
        int wantExposure, wantIntensity, wantThreshold;
    };
    // The expected ranges are exposure 1 to 480, intensity 0 to 15 and threshold 0 to 255. One
    // step past the end shows the clamp: 481 becomes 480, 16 becomes 15 and 256 becomes 255. The
    // -1 of an unset value is clamped like any other number.
    const Case cases[] = {
        {"below", 0, -1, -1, 1, 0, 0},
        {"above", 481, 16, 256, 480, 15, 255},
        {"unset", -1, -1, -1, 1, 0, 0},
        {"inside", 200, 9, 120, 200, 9, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mvr::MarlixCameraParams params = tracker->GetCameraParams();
        // Both groups get the same values, so the four slots can share one expectation whichever
        // group they belong to.
        for (int32_t* group : {params.outer, params.inner}) {
            group[0] = c.exposure;
            group[1] = c.illumination;
            group[2] = c.threshold;
        }
        // The shutter delay is set per slot, not per group, so it is checked on slot 2 alone.
        params.shutterDelay[2] = 7;
        tracker->SetCameraParams(params);
        tracker->CameraSettingsToDefaults(4);
        for (int slot = 0; slot < 4; ++slot) {
            const auto state = sim.cameraState(serialOfSlot(slot));
            EXPECT_EQ(state.exposure, c.wantExposure) << slot;
            EXPECT_EQ(state.intensity, c.wantIntensity) << slot;
            EXPECT_EQ(state.threshold, c.wantThreshold) << slot;
            EXPECT_EQ(state.precisionCap, 200000) << slot;
        }
        EXPECT_EQ(sim.cameraState(serialOfSlot(2)).shutterDelay, 7);
    }
}

TEST_F(CameraSettings, RepeatsShareOneCounter)
{
    // Two cameras whose intensity never changes: the first in the walk
    // (slot 2) is checked six times, the next (slot 3) once; slot 0, after a
    // good check, would be repeated again.
    CameraSimulator::CameraScript refusing;
    // The camera keeps its old intensity although the setter is called, so the check after the
    // settings fails.
    refusing.refusedSettings = {"SetIntensity"};
    sim.scriptCamera(serialOfSlot(2), refusing);
    sim.scriptCamera(serialOfSlot(3), refusing);
    mvr::MarlixCameraParams params = tracker->GetCameraParams();
    params.outer[1] = params.inner[1] = 9;
    tracker->SetCameraParams(params);
    kvtest::LogCapture log;
    // Start-up may have slept already; only the sleeps added from here on count.
    const size_t sleepsBefore = clock.sleeps().size();
    tracker->CameraSettingsToDefaults(4);
    EXPECT_EQ(setterCount(serialOfSlot(2), "SetIntensity"), 6);
    EXPECT_EQ(setterCount(serialOfSlot(3), "SetIntensity"), 1);
    EXPECT_EQ(setterCount(serialOfSlot(0), "SetIntensity"), 1);
    EXPECT_EQ(setterCount(serialOfSlot(2), "SetShutterDelay"), 6) << "after every check";
    // Six failed checks on slot 2 and one on slot 3 make seven. Slot 2 uses up the shared repeats,
    // so slot 3 gets no second try.
    EXPECT_EQ(log.countContaining("camera settings did not take effect"), 7);
    EXPECT_TRUE(log.contains("camera settings did not take effect @ 5,"));
    const auto sleeps = clock.sleeps();
    // Six attempts have five pauses between them, and the single attempt on slot 3 adds none.
    ASSERT_EQ(sleeps.size() - sleepsBefore, 5u);
    EXPECT_EQ(sleeps.back(), 50);
}

// With three cameras slot 1 is the one left out, not slot 3 as a plain count from zero would
// suggest.
TEST_F(CameraSettings, ThreeCamerasVisitSlotsTwoThreeAndZero)
{
    tracker->CameraSettingsToDefaults(3);
    for (int slot : {2, 3, 0})
        EXPECT_EQ(setterCount(serialOfSlot(slot), "SetExposure"), 1) << slot;
    EXPECT_EQ(setterCount(serialOfSlot(1), "SetExposure"), 0);
}

TEST_F(CameraSettings, ImagerRecordsFollowTheCameraAndTheHoldFlag)
{
    mvr::CameraImagerRecord record{};
    // Values outside the range or with a fraction: 600.7 is clamped to 480, -3 to 0, and 11.9 is
    // cut to 11 rather than rounded to 12.
    record.exposure = 600.7;
    record.threshold = -3;
    record.illumination = 11.9;
    record.shutterDelay = 12;
    record.rotationDegrees = 90;
    ASSERT_TRUE(tracker->SetCameraImager(record, 3));
    mvr::CameraImagerRecord read{};
    ASSERT_TRUE(tracker->GetCameraImager(3, read));
    EXPECT_EQ(read.positionCode, 3);
    EXPECT_EQ(read.exposure, 480.0);
    EXPECT_EQ(read.threshold, 0.0);
    EXPECT_EQ(read.illumination, 11.0);
    EXPECT_EQ(read.shutterDelay, 12);
    EXPECT_EQ(read.rotationDegrees, 90.0);
    // The record holds degrees while the module keeps radians: 90 * 0.017453292 is about 1.5708.
    EXPECT_FLOAT_EQ(tracker->module(3)->rotation(), 90 * 0.017453292f);

    // Held: exposure, threshold and intensity stay.
    record.illuminationEnabled = 1;
    record.exposure = 50;
    ASSERT_TRUE(tracker->SetCameraImager(record, 3));
    ASSERT_TRUE(tracker->GetCameraImager(3, read));
    EXPECT_EQ(read.exposure, 480.0);
    EXPECT_EQ(read.illuminationEnabled, 1);

    // A slot without a camera.
    EXPECT_FALSE(tracker->SetCameraImager(record, 5));
    // A non-zero value is put in first so that the failed read can be seen to reset the record.
    read.exposure = 5;
    EXPECT_FALSE(tracker->GetCameraImager(5, read));
    EXPECT_EQ(read.exposure, 0.0);
    tracker->UpdateCameraImagerRecords(4);
    // Four cameras are running, so a count of three is refused with an exception.
    EXPECT_THROW(tracker->UpdateCameraImagerRecords(3), std::exception);
}

TEST(GreyBmp, A640By480ImageReadsBack)
{
    kvtest::TempDir dir;
    cv::Mat image(480, 640, CV_8U);
    // The pattern differs along x and y, so flipped or swapped rows would show: row 0 starts with
    // 0, row 479 with 1437 & 255 = 157.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            image.at<uint8_t>(y, x) = static_cast<uint8_t>((x + 3 * y) & 0xFF);
    const std::string path = dir.file("grey.bmp");
    ASSERT_EQ(mvr::WriteGreyBmp(path, image.data, 640, 480), mvr::kBmpOk);
    // 54 header bytes, 256 palette entries of 4 bytes and 640 * 480 pixels: 54 + 1024 + 307200 =
    // 308278. A width of 640 is a multiple of 4, so rows need no padding.
    EXPECT_EQ(fs::file_size(path), 308278u);
    const cv::Mat back = cv::imread(path, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
    // A missing folder is reported as an error, not created.
    EXPECT_EQ(mvr::WriteGreyBmp(dir.file("missing/grey.bmp"), image.data, 640, 480), mvr::kBmpHandleError);
}

class DebugImages : public Station {
protected:
    void SetUp() override
    {
        startKit(sc::Scene::markerGroupStation());
        startTracker();
    }
    // Builds a request for the video type camera 0 has now, so the next cycle can serve it.
    // snprintf cuts a text that is too long and still terminates it.
    mvr::DebugImagesRecord request(const std::string& folder, const std::string& root)
    {
        mvr::DebugImagesRecord r{};
        std::snprintf(r.folder, sizeof r.folder, "%s", folder.c_str());
        std::snprintf(r.rootName, sizeof r.rootName, "%s", root.c_str());
        r.imageType = kit::TT_GetCamera(0)->VideoType();
        return r;
    }
    // One worker cycle, which serves a request of the current mode.
    void serve()
    {
        // The queue must be empty afterwards even when writing failed, so a bad request is not
        // tried again in later cycles.
        step();
        ASSERT_EQ(tracker->ThreadWorker(), 1);
        ASSERT_EQ(tracker->queuedImageRequests(), 0u);
    }
    std::vector<std::string> files(const std::string& folder)
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order; sorting allows comparison with a list written in
        // alphabetical order.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DebugImages, FileNamesJoinRootAndSlotName)
{
    struct Case {
        std::string root;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"run1", {"run1Inner_Left.bmp", "run1Inner_Right.bmp", "run1Outer_Left.bmp", "run1Outer_Right.bmp"}},
        {"", {"Inner_Left.bmp", "Inner_Right.bmp", "Outer_Left.bmp", "Outer_Right.bmp"}},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so files of the previous root name cannot appear in the
        // listing.
        kvtest::TempDir out;
        ASSERT_TRUE(tracker->SaveDebugImages(request(out.path(), c.root)));
        serve();
        EXPECT_EQ(files(out.path()), c.names);
        EXPECT_EQ(fs::file_size(out.path() + "/" + c.names[0]), 308278u);
    }
}

TEST_F(DebugImages, RefusedRequestsWriteNothing)
{
    kvtest::LogCapture log;
    // A root name with a path separator is refused at once and never queued, as it could lead out
    // of the folder. The backslash counts as a separator too.
    EXPECT_FALSE(tracker->SaveDebugImages(request(dir.path(), "../x")));
    EXPECT_FALSE(tracker->SaveDebugImages(request(dir.path(), "a/b")));
    EXPECT_FALSE(tracker->SaveDebugImages(request(dir.path(), "a\\b")));
    EXPECT_EQ(tracker->queuedImageRequests(), 0u);

    // A missing folder, by contrast, is noticed only when the worker serves the request, so the
    // call itself succeeds.
    ASSERT_TRUE(tracker->SaveDebugImages(request(dir.path() + "/missing", "run")));
    serve();
    EXPECT_FALSE(fs::exists(dir.path() + "/missing"));
    EXPECT_TRUE(log.contains("Refused debug images"));
    EXPECT_TRUE(files(dir.path()).size() == 1u) << "only the calibration file";
}

TEST_F(DebugImages, SymbolicLinkAtTheTargetIsNotFollowed)
{
    kvtest::TempDir out;
    const std::string victim = dir.file("victim.txt");
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the link is made.
        std::ofstream(victim) << "keep";
    }
    fs::create_symlink(victim, out.path() + "/runOuter_Left.bmp");
    kvtest::LogCapture log;
    ASSERT_TRUE(tracker->SaveDebugImages(request(out.path(), "run")));
    serve();
    std::ifstream in(victim);
    std::string text;
    in >> text;
    // The link must stay a link and its target keep its text, while the other slots are still
    // written: one refused file does not stop the rest.
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(fs::is_symlink(out.path() + "/runOuter_Left.bmp"));
    EXPECT_TRUE(fs::exists(out.path() + "/runInner_Left.bmp"));
    EXPECT_TRUE(log.contains("runOuter_Left.bmp"));
}

TEST_F(DebugImages, RequestKeepsTheRightsOfTheAskingThread)
{
    if (geteuid() != 0)
        KV_SKIP_ABSENT("root rights to take on another user's file-system ids");
    kvtest::TempDir out;
    ASSERT_EQ(::chown(out.path().c_str(), 0, 0), 0);
    // Only the owner, root, may create files here; others can read and enter the folder.
    ASSERT_EQ(::chmod(out.path().c_str(), 0755), 0);
    // The request is made by a thread running with a user's file-system ids.
    bool queued = false;
    std::thread client([&] {
        // On Linux these ids belong to the calling thread alone, so the test thread, which later
        // serves the request, keeps root's rights.
        setfsgid(65534);
        setfsuid(65534);
        queued = tracker->SaveDebugImages(request(out.path(), "run"));
        setfsuid(0);
        setfsgid(0);
    });
    client.join();
    ASSERT_TRUE(queued);
    serve();
    // The worker runs as root and could write here. An empty folder therefore shows that the ids
    // captured with the request were used.
    EXPECT_TRUE(files(out.path()).empty());
}

TEST_F(DebugImages, FailedHandOutTurnsDisplayImagesOff)
{
    tracker->setDisplayImages(true);
    // Makes the frame buffer call fail for the direct transfer below. The switch is not part of
    // the fixture, so it is set back to 0 before the checks.
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::FrameBuffer, 1);
    kvtest::LogCapture log;
    const mvr::DebugImagesRecord r = request(dir.path(), "x");
    tracker->transfer(&r, 4);
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::FrameBuffer, 0);
    EXPECT_FALSE(tracker->displayImages());
    EXPECT_TRUE(log.contains(
        "Marlix Error: Failed to transfer image Outer Left. Turning off diagnostic image transfer"));
    EXPECT_FALSE(fs::exists(dir.path() + "/xOuter_Left.bmp"));
}

// Collects the images the channel delivers. The mutex lets them arrive on another thread while the
// test polls through all(), which returns a copy.
struct Received {
    std::mutex mutex;
    std::vector<double> times;
    std::vector<int> cameras;
    void onImage(const SystemClientEvents::AcquiredImageEventArgs& a)
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(a.timestamp);
        cameras.push_back(a.cameraIndex);
    }
    std::vector<double> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
};

TEST_F(DebugImages, StreamStartsAfterAHundredHandOutsAndSendsEveryTenthFrame)
{
    // Declared before the channel, so it outlives the channel that holds a handler bound to it.
    Received received;
    SystemClientEvents::AcquiredImageEventHandler handler;
    handler.bind<&Received::onImage>(&received);
    mvr::VexalCamShmClient channel(true, "marlix-test");
    ASSERT_TRUE(channel.isListening());
    ASSERT_TRUE(channel.addHandler(handler));
    channel.expectConnection(true);
    // The sender needs the listener id of the channel, which must therefore exist and be listening
    // first.
    mvr::CameraImageSender sender("marlixCam", "outer", channel.getIpcListenerId());
    // Slot 2 alone has a sender, so images of the other three slots are not sent.
    tracker->SetCameraImageServers({{2, &sender}});
    tracker->setDisplayImages(true);

    // The first hundred calls only count.
    tracker->setFrameCounter(0);
    // Frame counter 0 is itself a multiple of ten, so without the warm-up count these calls would
    // send images stamped 0.5.
    for (int i = 0; i < 100; ++i)
        tracker->transfer(nullptr, 4, 0.5);
    for (int frame = 1; frame <= 20; ++frame) {
        tracker->setFrameCounter(frame);
        tracker->transfer(nullptr, 4, frame);
    }
    // Delivery is asynchronous: wait for the last expected image, then compare the whole list. The
    // stamps equal the frame numbers, so exactly 10 and 20 must have arrived.
    ASSERT_TRUE(kvtest::waitFor([&] {
        const auto t = received.all();
        return !t.empty() && t.back() == 20.0;
    }));
    EXPECT_EQ(received.all(), (std::vector<double>{10.0, 20.0}));
    EXPECT_EQ(received.cameras, (std::vector<int>{2, 2}));
    EXPECT_TRUE(tracker->displayImages());
}

} // namespace
