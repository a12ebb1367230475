// The camera-library acquisition module, loaded by name with dlopen, over
// the simulated cameras: blobs against the projected markers, frame groups,
// stalls, default settings, mode changes, suspend and camera removal.
#include "KvImageAcquisition/ImageAcquisition.h"
#include "Platform/Camera/CameraSimulator.h"

#include "Internal/Reporting/Logger.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <stdexcept>

using kivora::platform::CameraSimulator;
namespace scene = kivora::platform::scene;

namespace {

using CreateFn = Trevane::ImageAcquisition* (*)(kivora::Logger*, Trevane::ImageSource, Trevane::ImageDestination);
using DestroyFn = void (*)(Trevane::ImageAcquisition**);

// Loads the acquisition module through its two exported functions and drives it against one shared
// camera simulator. Most of the work goes through start(), which creates and initializes the
// object, and stepAndWait(), which makes frame groups; the tests then compare blobs, images,
// settings and log lines with the simulator's state. The module's worker consumes groups on its
// own, so results are read after a wait. SetUp() resets the simulator to the stepped clock, and
// TearDown() destroys the object before it checks that frames, groups, sync and listeners were
// given back.
class MarlixModule : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::LogCapture log;
    void* handle = nullptr;
    CreateFn create = nullptr;
    DestroyFn destroy = nullptr;
    Trevane::ImageAcquisition* acq = nullptr;
    std::atomic<int> frames{0};

    // Static with a context argument, because Initialize() takes a plain function pointer; start()
    // passes the fixture as the context. The counter is atomic since the callback can run on the
    // module's worker while the test reads it.
    static void onFrame(void* context) { ++static_cast<MarlixModule*>(context)->frames; }

    void SetUp() override {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
        const std::string path = std::string(kvtest::binDir()) + "/KvImageAcquisitionMarlix64.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        create = reinterpret_cast<CreateFn>(dlsym(handle, "CreateImageAcquisition"));
        destroy = reinterpret_cast<DestroyFn>(dlsym(handle, "DestroyImageAcquisition"));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
    }

    void TearDown() override {
        // A test may end with another clock still running; going back to stepped keeps new groups
        // from being made during the destroy.
        sim.setClock(CameraSimulator::Clock::Stepped);
        // GoogleTest calls TearDown() even after a fatal failure in SetUp(), and destroy may then
        // still be null.
        if (destroy) {
            // acq can already be null here, after a test that destroyed the object itself or never
            // got one. The function has to accept that, and a null argument as well, and it clears
            // the caller's pointer.
            destroy(&acq);
            EXPECT_EQ(acq, nullptr);
            destroy(nullptr);
        }
        // Read after the destroy and before reset(), when nothing may be held any more. The first
        // two counts catch frames and groups that were kept, extraReleases() those given back too
        // often.
        EXPECT_EQ(sim.unreleasedFrames(), 0);
        EXPECT_EQ(sim.unreleasedGroups(), 0);
        EXPECT_EQ(sim.extraReleases(), 0);
        EXPECT_EQ(sim.syncCount(), 0);
        EXPECT_EQ(sim.managerListenerCount(), 0);
        sim.reset();
    }

    // Uses EXPECT and an early return, because the ASSERT macros only work in functions returning
    // void. The serials go back to Initialize() in the order the module listed them, so camera
    // index i in later calls means serials[i].
    std::vector<int> start() {
        acq = create(kivora::Logger::getInstance(), Trevane::ImageSourceCameras, Trevane::ImageDestinationNone);
        EXPECT_NE(acq, nullptr);
        if (!acq) return {};
        const std::vector<int> serials = acq->AvailableCameras();
        EXPECT_TRUE(acq->Initialize(serials, &onFrame, this));
        return serials;
    }

    // Makes one frame group and waits until the worker has used it.
    void stepAndWait(int groups = 1, bool staleAtOnce = false) {
        // Read before the step; read afterwards, it might already include the new group, and the
        // wait below would never see it rise.
        const auto before = acq->GetFrameGroupNumber();
        if (staleAtOnce) {
            // The groups are queued silently and announced once, so the worker wakes to find all
            // of them waiting. With a notice per group it could use them one by one and leave none
            // stale.
            sim.step(groups, false);
            sim.notifyListeners();
        } else {
            sim.step(groups);
        }
        // The step's groups were queued when step() returned. The count alone
        // may move for a group made before the step (an on-demand group still
        // in flight), so also wait until the queue is drained and every group
        // and frame is given back: the worker then has finished the newest one.
        ASSERT_TRUE(kvtest::waitFor([&] {
            return acq->GetFrameGroupNumber() > before && sim.groupsWaiting() == 0 &&
                   sim.unreleasedGroups() == 0 && sim.unreleasedFrames() == 0;
        }));
    }

    // Every marker a camera sees has a blob centroid within `tolerance` px.
    void expectBlobsAtMarkers(const std::vector<int>& serials, double tolerance) {
        Trevane::IBlobProvider* provider = acq->GetBlobProvider();
        ASSERT_NE(provider, nullptr);
        std::vector<BlobData> blobs;
        provider->GetBlobs(blobs);
        ASSERT_EQ(blobs.size(), serials.size());
        const scene::Scene sc = sim.currentScene();
        // Markers are taken at the time of the newest frame, so no further step may happen between
        // the frame under test and this comparison.
        const auto markers = sc.markersAt(sim.lastFrameTime());
        for (size_t i = 0; i < serials.size(); ++i) {
            EXPECT_EQ(blobs[i].serial, serials[i]);
            const auto projected = scene::projectMarkers(*sc.rig.bySerial(serials[i]), markers);
            // At least three visible markers are required, so that the loop below can't pass by
            // having nothing to compare.
            ASSERT_GE(projected.size(), 3u);
            EXPECT_EQ(blobs[i].blobs.size(), projected.size()) << "camera " << i;
            for (const auto& p : projected) {
                // Starts far above any tolerance, so a camera without blobs fails the distance
                // check.
                double best = 1e9;
                for (const MarlixBlob& b : blobs[i].blobs)
                    best = std::min(best, std::hypot(b.x - p.pixel.x, b.y - p.pixel.y));
                EXPECT_LT(best, tolerance) << "camera " << i << " target " << p.target << " marker " << p.marker;
            }
        }
    }
};

}  // namespace

TEST_F(MarlixModule, BlobsLieOnTheProjectedMarkers) {
    const std::vector<int> serials = start();
    EXPECT_EQ(serials, sim.currentScene().rig.acquisitionSerials());
    EXPECT_EQ(acq->GetNumConnectedCameras(), 4);
    EXPECT_EQ(acq->GetNumAvailableCameras(), 4);
    stepAndWait();
    expectBlobsAtMarkers(serials, 0.5);
    EXPECT_GE(frames.load(), 1);
    // The drawn blobs: filled polygons at the centroids.
    std::vector<BlobData> blobs;
    acq->GetBlobProvider()->GetBlobs(blobs);
    for (int i = 0; i < 4; ++i) {
        Trevane::Image image;
        ASSERT_TRUE(acq->GetImage(i, image));
        EXPECT_EQ(image.notUpdated, 0);
        EXPECT_EQ(image.width, 640);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.pixels) % 64, 0u);
        const MarlixBlob& b = blobs[size_t(i)].blobs.at(0);
        // Rows lie step bytes apart, so pixel (x, y) is at y * step + x. With a step of 640, a
        // centroid of (12.25, 21.5) rounds to column 12 and row 22, which is index 22 * 640 + 12 =
        // 14092.
        EXPECT_EQ(image.pixels[int(std::lround(b.y)) * image.step + int(std::lround(b.x))], 255);
        EXPECT_EQ(image.pixels[0], 0);
        Trevane::freeImage(image);
    }
    Trevane::Image none;
    // Index 4 is one past the last of the four cameras. The call fails and leaves pixels null, so
    // there is nothing to free.
    EXPECT_FALSE(acq->GetImage(4, none));
    EXPECT_EQ(none.pixels, nullptr);
}

TEST_F(MarlixModule, NewestOfThreeQueuedGroupsIsUsed) {
    const std::vector<int> serials = start();
    stepAndWait();
    // The step before has drained the queue, so exactly three groups wait when the worker wakes.
    // It uses the newest and logs 3 - 1 = 2 as stale.
    stepAndWait(3, true);
    EXPECT_EQ(log.countMessage("Found and consumed 2 stale frame groups."), 1);
    expectBlobsAtMarkers(serials, 0.5);
    EXPECT_EQ(sim.groupsWaiting(), 0);
}

TEST_F(MarlixModule, SizeMismatchStallsAfter1000FailedPasses) {
    const std::vector<int> serials = start();
    stepAndWait();
    EXPECT_TRUE(log.contains("failed frames, frame group matches expected count of 4."));
    // Without a last frame number the drop stays in force until clearFaults(), so each following
    // group has three frames instead of four. Tests that pass n twice limit the fault to a single
    // frame.
    sim.addFault({CameraSimulator::Fault::Drop, serials[2], sim.nextFrameNumber()});
    // On demand, groups keep coming without step(), which lets the worker run through a thousand
    // failing passes.
    sim.setClock(CameraSimulator::Clock::OnDemand);
    std::int64_t failed = 0;
    ASSERT_TRUE(kvtest::waitFor([&] { return acq->IsAcquisitionStalled(&failed); }, std::chrono::seconds(100)));
    EXPECT_TRUE(log.contains("successful frames, expected 4 cameras. Frame group has 3."));
    bool thousand = false;
    for (const std::string& line : log.messages()) {
        long long n = 0;
        // Any multiple of 1000 will do, since the worker may be well past the first thousand when
        // the log is read. The n > 0 test is needed because 0 % 1000 is 0 too.
        if (std::sscanf(line.c_str(), "After %lld failed frames, expected 4 cameras. Frame group has 3.", &n) == 1 &&
            n > 0 && n % 1000 == 0)
            thousand = true;
    }
    EXPECT_TRUE(thousand);
    acq->IsAcquisitionStalled(&failed);
    EXPECT_GE(failed, 1000);
    sim.clearFaults();
    // The order matters: the call on the left writes failed before the right side reads it. One
    // complete group has to end the stall and bring the count back to 0.
    ASSERT_TRUE(kvtest::waitFor([&] { return !acq->IsAcquisitionStalled(&failed) && failed == 0; }));
    EXPECT_TRUE(log.contains("failed frames, frame group matches expected count of 4."));
}

TEST_F(MarlixModule, DefaultSettingsFollowTheFlags) {
    struct Case {
        const char* images;
        const char* led;
        int videoType, exposure, threshold, intensity;
    };
    // The flags combine. Images "1" selects video type 6 and lowers the threshold by 50: 240
    // becomes 190, and 150 becomes 100 with the LED flag. The LED flag gives exposure 110 and
    // intensity 0. Starting with "2" leaves the defaults, and "TRUE" and "ON" count as set, like
    // "1".
    const Case cases[] = {
        {nullptr, nullptr, 4, 27, 240, 11},
        {"1", nullptr, 6, 27, 190, 11},
        {"2", nullptr, 4, 27, 240, 11},
        {nullptr, "TRUE", 4, 110, 150, 0},
        {"ON", "1", 6, 110, 100, 0},
    };
    for (const auto& c : cases) {
        // Both variables are fixed before start(), which applies the defaults. A null entry means
        // the variable is unset, whatever the earlier case used.
        kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES",
                                 c.images ? std::optional<std::string>(c.images) : std::nullopt);
        kvtest::ScopedEnv led("KIVORA_LED_GLASSES", c.led ? std::optional<std::string>(c.led) : std::nullopt);
        const std::vector<int> serials = start();
        for (int i = 0; i < 4; ++i) {
            const auto st = sim.cameraState(serials[size_t(i)]);
            EXPECT_EQ(st.videoType, c.videoType);
            EXPECT_EQ(st.exposure, c.exposure);
            EXPECT_EQ(st.threshold, c.threshold);
            EXPECT_EQ(st.intensity, c.intensity);
            EXPECT_EQ(st.frameRate, 100);
            EXPECT_TRUE(st.started);
            EXPECT_EQ(acq->GetExposure(i), c.exposure);
            EXPECT_EQ(acq->GetThreshold(i), c.threshold);
            int map = -1;
            acq->GetDefaultMapIlluminationValue(i, map);
            EXPECT_EQ(map, c.intensity);
        }
        const auto sync = sim.appliedSyncSettings();
        EXPECT_EQ(sync.Mode, 1);
        EXPECT_EQ(sync.SyncInput, 0);
        EXPECT_EQ(sync.InternalSyncFrequency, 100.0f);
        EXPECT_EQ(sync.ExternalSyncFrequency, 0.0f);
        EXPECT_EQ(sync.ExternalSyncMultiplier, 1);  // not touched
        // Each round destroys its own object, because the next start() overwrites acq and the old
        // object would be lost.
        destroy(&acq);
        EXPECT_EQ(sim.cameraState(serials[0]).started, false);
    }
}

TEST_F(MarlixModule, ModeChangeSettingsReachTheFramesOwnCameras) {
    const std::vector<int> serials = start();
    // Camera 0's frames are missing, so the group's positions name other cameras.
    sim.addFault({CameraSimulator::Fault::Drop, serials[0], sim.nextFrameNumber()});
    // Set only after start(), so the running worker has to notice the change and switch modes by
    // itself.
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES", "1");
    sim.setClock(CameraSimulator::Clock::OnDemand);
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("Trevane ImageAcquisitionMarlix changing from Blob to Image mode"); },
                                std::chrono::seconds(60)));
    // The log line doesn't prove that the cameras have their new settings yet, so the test also
    // waits for camera 3 to show its threshold.
    ASSERT_TRUE(kvtest::waitFor([&] { return sim.cameraState(serials[3]).threshold == 190; }));
    sim.setClock(CameraSimulator::Clock::Stepped);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(sim.cameraState(serials[size_t(i)]).threshold, 190) << i;
        EXPECT_EQ(sim.cameraState(serials[size_t(i)]).videoType, 6) << i;
        EXPECT_EQ(acq->GetThreshold(i), 190) << i;
    }
    // The group holds cameras 1, 2 and 3 at positions 0, 1 and 2. Settings applied by position
    // would change camera 0 and miss camera 3; applied by serial, they leave camera 0 at its old
    // values.
    EXPECT_EQ(sim.cameraState(serials[0]).threshold, 240);
    EXPECT_EQ(sim.cameraState(serials[0]).videoType, 4);
    EXPECT_EQ(acq->GetThreshold(0), 240);
    EXPECT_EQ(acq->GetBlobProvider(), nullptr);
}

TEST_F(MarlixModule, UnmatchedSerialsAreReported) {
    acq = create(kivora::Logger::getInstance(), Trevane::ImageSourceCameras, Trevane::ImageDestinationNone);
    const std::vector<int> all = acq->AvailableCameras();
    EXPECT_FALSE(acq->Initialize({12, all[0]}, &onFrame, this));
    std::vector<std::string> act;
    for (int s : all) act.push_back(std::to_string(s));
    // The message lists serials sorted as text, not as numbers, so "100" would come before "99".
    // The strings are therefore sorted after the conversion.
    std::sort(act.begin(), act.end());
    std::string expect = "Trevane::ImageAcquisitionMarlix::AttachCameras() -- returning FALSE because we can't find all "
                         "cameras. Act=[" + act[0] + ", " + act[1] + ", " + act[2] + ", " + act[3] + "], Req=[12, " +
                         std::to_string(all[0]) + "]";
    EXPECT_EQ(log.countMessage(expect), 1);
    EXPECT_EQ(acq->GetNumConnectedCameras(), 0);
    EXPECT_FALSE(acq->Ready());
    // Four serials are requested and four cameras exist, but 12 matches none of them. Initialize()
    // returns true here although no camera is attached, so callers need Ready() or the connected
    // count to know the outcome.
    EXPECT_TRUE(acq->Initialize({12, all[0], all[1], all[2]}, &onFrame, this));
    EXPECT_TRUE(log.contains("numAcq==numReq==numDesired but serial numbers don't match up. Refresh complete params."));
    EXPECT_EQ(acq->GetNumConnectedCameras(), 0);
    EXPECT_FALSE(acq->Ready());
}

TEST_F(MarlixModule, CameraNumbersOrderTheAvailableCameras) {
    scene::Scene three = scene::Scene::stillStation();
    three.rig.cameras.resize(3);
    three.rig.cameras[2].cameraNumber = 4;  // outside 1..3
    ASSERT_TRUE(sim.configure(three));
    acq = create(kivora::Logger::getInstance(), Trevane::ImageSourceCameras, Trevane::ImageDestinationNone);
    // The camera number picks the slot in the list. Number 4 has no slot among three cameras, so
    // the third entry stays -1 instead of holding that camera's serial.
    EXPECT_EQ(acq->AvailableCameras(), (std::vector<int>{three.rig.cameras[0].serial, three.rig.cameras[1].serial, -1}));
    // An empty request succeeds and connects nothing.
    EXPECT_TRUE(acq->Initialize({}, &onFrame, this));
    EXPECT_EQ(acq->GetNumConnectedCameras(), 0);
}

TEST_F(MarlixModule, SuspendKeepsTheFirstSavedSettings) {
    const std::vector<int> serials = start();
    // 99 differs from the default exposure of 27, so finding it after the resume shows that saved
    // settings came back and not the defaults.
    acq->SetExposure(1, 99);
    sim.clearSetterCalls();
    acq->PrepareForSuspend();
    // By now the cameras are released. This second call must not replace the settings saved by the
    // first, or the 99 would be lost.
    acq->PrepareForSuspend();
    EXPECT_EQ(acq->GetNumConnectedCameras(), 0);
    EXPECT_FALSE(sim.cameraState(serials[1]).started);
    int suspends = 0, resumes = 0;
    auto count = [&] {
        // The simulator's call list keeps growing, so both counters restart at zero on each
        // recount.
        suspends = resumes = 0;
        for (const auto& c : sim.setterCalls()) {
            suspends += c.operation == "PrepareForSuspend";
            resumes += c.operation == "ResumeFromSuspend";
        }
    };
    count();
    // Both suspend calls reach the camera library, but of the two resume calls below only the
    // first does.
    EXPECT_EQ(suspends, 2);
    acq->ResumeFromSuspend();
    acq->ResumeFromSuspend();
    count();
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(acq->GetNumConnectedCameras(), 4);
    EXPECT_EQ(sim.cameraState(serials[1]).exposure, 99);
    EXPECT_TRUE(sim.cameraState(serials[1]).started);
    stepAndWait();
    expectBlobsAtMarkers(serials, 0.5);
}

TEST_F(MarlixModule, RemovedCameraReleasesAndReturns) {
    const std::vector<int> serials = start();
    sim.removeCamera(serials[3]);
    // Checked without a wait, so the module must have handled the removal before removeCamera()
    // returns. Losing one camera releases all four, which is why camera 0 has stopped as well.
    EXPECT_EQ(acq->GetNumConnectedCameras(), 0);
    EXPECT_FALSE(sim.cameraState(serials[0]).started);
    sim.restoreCamera(serials[3]);
    EXPECT_EQ(acq->GetNumConnectedCameras(), 4);
    EXPECT_TRUE(sim.cameraState(serials[3]).started);
    EXPECT_TRUE(log.contains("Trevane::ImageAcquisitionMarlix::CameraManagerListener_CameraRemoved()"));
    stepAndWait();
    expectBlobsAtMarkers(serials, 0.5);
}

TEST_F(MarlixModule, ImageFormatCapsAndRestoresTheFrameRate) {
    const std::vector<int> serials = start();
    EXPECT_EQ(acq->GetImageFormat(), Trevane::ImageFormatObjects);
    acq->SetImageFormat(Trevane::ImageFormatGrayscale);
    for (int s : serials) {
        EXPECT_EQ(sim.cameraState(s).videoType, 1);
        // Grayscale lowers the rate from 100 to 20. Going back to objects must restore 100, so the
        // earlier rate has to outlive the format change.
        EXPECT_EQ(sim.cameraState(s).frameRate, 20);
    }
    EXPECT_EQ(acq->GetImageFormat(), Trevane::ImageFormatGrayscale);
    acq->SetImageFormat(Trevane::ImageFormatObjects);
    for (int s : serials) {
        EXPECT_EQ(sim.cameraState(s).videoType, 4);
        EXPECT_EQ(sim.cameraState(s).frameRate, 100);
    }
    sim.clearSetterCalls();
    acq->SetImageFormat(Trevane::ImageFormatObjects);
    // Setting the current format again may resend the video type but must leave the frame rate and
    // other settings alone. An empty call list passes too.
    for (const auto& c : sim.setterCalls()) EXPECT_EQ(c.operation, "SetVideoType");
    acq->SetImageFormat(Trevane::ImageFormatMjpeg);
    EXPECT_EQ(acq->GetImageFormat(), Trevane::ImageFormatMjpeg);
}

TEST_F(MarlixModule, InvalidAndForeignFramesUpdateNoRecord) {
    const std::vector<int> serials = start();
    const auto n = sim.nextFrameNumber();
    sim.addFault({CameraSimulator::Fault::Invalid, serials[1], n, n});
    sim.addFault({CameraSimulator::Fault::Foreign, -1, n, n});
    stepAndWait();
    std::vector<BlobData> blobs;
    acq->GetBlobProvider()->GetBlobs(blobs);
    EXPECT_TRUE(blobs[1].blobs.empty());
    EXPECT_FALSE(blobs[0].blobs.empty());
    std::vector<Trevane::Image> images(4);
    // The call succeeds even though camera 1 had no usable frame; notUpdated tells, image by
    // image, whether the content is new.
    EXPECT_TRUE(acq->GetImages(images));
    EXPECT_EQ(images[1].notUpdated, 1);
    EXPECT_EQ(images[0].notUpdated, 0);
    for (auto& i : images) Trevane::freeImage(i);
}

TEST_F(MarlixModule, CameraQueriesAndIllumination) {
    const std::vector<int> serials = start();
    EXPECT_EQ(acq->GetCameraSerialNumber(2), serials[2]);
    EXPECT_EQ(acq->GetCameraSerialNumber(4), -1);
    EXPECT_EQ(acq->GetCameraName(4), nullptr);
    EXPECT_NE(acq->GetCameraName(0), nullptr);
    EXPECT_EQ(acq->GetCameraWidth(1), 640);
    EXPECT_EQ(acq->GetCameraHeight(1), 480);
    EXPECT_EQ(acq->GetExposureMin(0), 1);
    EXPECT_EQ(acq->GetExposureMax(9), -1);
    Trevane::HardwareProperties p;
    acq->GetHardwareProperties(3, p);
    EXPECT_EQ(p.serialNumber, serials[3]);
    EXPECT_GT(p.focalLength, 0.0);
    acq->GetHardwareProperties(7, p);
    // p still held camera 3's data, so the zero serial and the empty name show that a bad index
    // resets the structure instead of leaving it unchanged.
    EXPECT_EQ(p.serialNumber, 0);
    EXPECT_TRUE(p.name.empty());
    cv::Mat k, d;
    double v = 0;
    int w = 0, h = 0;
    EXPECT_FALSE(acq->ReadIntrinsicParamsFromHardware(0, k, d, v, w, h));

    acq->SetIlluminationEnabled(1, false);
    EXPECT_EQ(sim.cameraState(serials[1]).intensity, 0);
    // While illumination is off, a new value is only remembered: the camera stays at 0,
    // GetIllumination() reports 5, and enabling it again sends the 5.
    acq->SetIllumination(1, 5);
    EXPECT_EQ(sim.cameraState(serials[1]).intensity, 0);
    bool enabled = true;
    EXPECT_EQ(acq->GetIllumination(1, &enabled), 5);
    EXPECT_FALSE(enabled);
    acq->SetIlluminationEnabled(1, true);
    EXPECT_EQ(sim.cameraState(serials[1]).intensity, 5);
    int value = -1;
    acq->GetDefaultMapIlluminationValue(6, value);
    EXPECT_EQ(value, 0);
    acq->SetShutterDelay(2, 7);
    EXPECT_EQ(acq->GetShutterDelay(2), 7);
}

TEST_F(MarlixModule, ReadyWhileFramesFlow) {
    start();
    sim.setClock(CameraSimulator::Clock::FreeRunning);
    EXPECT_TRUE(kvtest::waitFor([&] { return acq->Ready(); }));
    double period = 0;
    ASSERT_TRUE(kvtest::waitFor([&] {
        acq->GetAverageFramePeriodMs(period);
        return period > 0;
    }, std::chrono::seconds(30)));
    sim.setClock(CameraSimulator::Clock::Stepped);
    // No group comes on the stepped clock without step(), so Ready() has to turn false merely
    // because frames stop arriving.
    EXPECT_TRUE(kvtest::waitFor([&] { return !acq->Ready(); }));
}

TEST_F(MarlixModule, NoCamerasMeansNoObject) {
    sim.setInitializationFails(true);
    try {
        acq = create(kivora::Logger::getInstance(), Trevane::ImageSourceCameras, Trevane::ImageDestinationNone);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cameras Failed to Initialize!!!");
    }
    // The exception leaves create() before the assignment, so acq is still null and TearDown() has
    // no object to destroy.
    EXPECT_EQ(acq, nullptr);
}

TEST_F(MarlixModule, OtherSourcesGiveNoBlobProvider) {
    acq = create(kivora::Logger::getInstance(), Trevane::ImageSourceVideoFiles, Trevane::ImageDestinationNone);
    EXPECT_TRUE(acq->Initialize(acq->AvailableCameras(), &onFrame, this));
    EXPECT_EQ(acq->GetBlobProvider(), nullptr);
    // stepAndWait() can't be used with this source, because the frame group number stays 0. The
    // frame callback is the sign of progress instead.
    const auto before = frames.load();
    sim.step(1);
    EXPECT_TRUE(kvtest::waitFor([&] { return frames.load() > before; }));
    EXPECT_EQ(acq->GetFrameGroupNumber(), 0);
}

TEST_F(MarlixModule, ImagesFlagTwoDrawsObjectFrames) {
    const std::vector<int> serials = start();
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES", "2");
    sim.setClock(CameraSimulator::Clock::OnDemand);
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("changing from Blob to Image mode"); }, std::chrono::seconds(60)));
    // Switching to "2" while running applies threshold 190, whereas starting with "2" keeps 240.
    ASSERT_TRUE(kvtest::waitFor([&] { return sim.cameraState(serials[3]).threshold == 190; }));
    sim.setClock(CameraSimulator::Clock::Stepped);
    // Makes a group under the new settings and waits out any on-demand group still in flight, so
    // the image and lastFrameTime() belong to the same frame.
    stepAndWait();
    EXPECT_EQ(acq->GetBlobProvider(), nullptr);
    const scene::Scene sc = sim.currentScene();
    const auto markers = sc.markersAt(sim.lastFrameTime());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sim.cameraState(serials[size_t(i)]).videoType, 4);
        Trevane::Image image;
        ASSERT_TRUE(acq->GetImage(i, image));
        // The frame's objects drawn into the image at their runs.
        const auto blobs = scene::renderBlobs(*sc.rig.bySerial(serials[size_t(i)]), markers, 190);
        ASSERT_FALSE(blobs.empty());
        for (const auto& b : blobs) EXPECT_EQ(image.pixels[b.runs[0].y * image.step + b.runs[0].x0], 255);
        EXPECT_EQ(image.pixels[0], 0);
        Trevane::freeImage(image);
    }
}

TEST_F(MarlixModule, ResizedFrameReplacesTheBitmap) {
    const std::vector<int> serials = start();
    stepAndWait();
    Trevane::Image image;
    ASSERT_TRUE(acq->GetImage(1, image));
    EXPECT_EQ(image.width, 640);
    const auto n = sim.nextFrameNumber();
    // The last two values are the new frame size. It applies to frame n alone, and the image must
    // follow it in width, height and step.
    sim.addFault({CameraSimulator::Fault::Resize, serials[1], n, n, 320, 240});
    stepAndWait();
    ASSERT_TRUE(acq->GetImage(1, image));
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 240);
    EXPECT_EQ(image.step, 320);
    Trevane::freeImage(image);
    // A camera whose frame had no object: an all-zero image.
    const auto m = sim.nextFrameNumber();
    sim.addFault({CameraSimulator::Fault::Invalid, serials[0], m, m});
    stepAndWait();
    ASSERT_TRUE(acq->GetImage(0, image));
    EXPECT_EQ(image.notUpdated, 1);
    // Camera 0 showed blobs in the earlier steps, so a count of zero means the old picture was
    // wiped. The Mat only wraps the pixels and, given no step, takes the rows as contiguous; it
    // must be used before freeImage().
    EXPECT_EQ(cv::countNonZero(cv::Mat(image.height, image.width, CV_8UC1, image.pixels)), 0);
    Trevane::freeImage(image);
}
