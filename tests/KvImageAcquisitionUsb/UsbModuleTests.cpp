// The USB acquisition module, loaded by name with dlopen, over simulated
// capture devices.
#include "KvImageAcquisition/ImageAcquisition.h"
#include "Platform/Camera/UsbCapture.h"

#include "Internal/Reporting/Logger.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <dlfcn.h>

using kivora::platform::CaptureLayer;
using kivora::platform::SimulatedCaptureLayer;
namespace scene = kivora::platform::scene;

namespace {

using CreateFn = Trevane::ImageAcquisition* (*)(kivora::Logger*, Trevane::ImageSource, Trevane::ImageDestination);
using DestroyFn = void (*)(Trevane::ImageAcquisition**);

// Each case calls install() and then Initialize() on the module under test. The module reports
// back through onFrame, and TearDown destroys it before looking at the devices.
class UsbModule : public ::testing::Test {
protected:
    kvtest::LogCapture log;
    // Not owned: the unique_ptr moves into CaptureLayer::install. It stays null until then, which
    // is how TearDown knows whether there are devices to check.
    SimulatedCaptureLayer* layer = nullptr;
    CreateFn create = nullptr;
    DestroyFn destroy = nullptr;
    Trevane::ImageAcquisition* acq = nullptr;
    // Atomic because the module's worker thread increments it while the test thread polls it.
    std::atomic<int> frames{0};
    std::function<void()> onEachFrame;

    // Static because the module takes a plain function pointer plus a context. The `this` passed
    // to Initialize comes back here as that context.
    static void onFrame(void* context) {
        auto* self = static_cast<UsbModule*>(context);
        ++self->frames;
        if (self->onEachFrame) self->onEachFrame();
    }

    // Every case runs in its own process, so the layer is installed once.
    void install(std::vector<SimulatedCaptureLayer::Device> devices) {
        auto sim = std::make_unique<SimulatedCaptureLayer>(std::move(devices));
        // The raw pointer has to be taken before the move two lines down, which leaves sim empty.
        layer = sim.get();
        ASSERT_TRUE(CaptureLayer::install(std::move(sim)));
        const std::string path = std::string(kvtest::binDir()) + "/KvImageAcquisitionUsb64.so";
        // RTLD_NOW makes an unresolved symbol fail here, with dlerror's text, rather than at some
        // later call. The handle is not closed, so destroy still points at loaded code in
        // TearDown.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        create = reinterpret_cast<CreateFn>(dlsym(handle, "CreateImageAcquisition"));
        destroy = reinterpret_cast<DestroyFn>(dlsym(handle, "DestroyImageAcquisition"));
        ASSERT_TRUE(create && destroy);
        acq = create(kivora::Logger::getInstance(), Trevane::ImageSourceCameras, Trevane::ImageDestinationNone);
        ASSERT_NE(acq, nullptr);
    }

    void TearDown() override {
        // destroy takes the pointer's address, and the next line expects it to have been nulled.
        // The open-device check must follow, since destroying the module is what closes the
        // cameras.
        if (destroy) destroy(&acq);
        EXPECT_EQ(acq, nullptr);
        if (layer) {
            for (int i = 0; i < layer->deviceCount(); ++i) EXPECT_FALSE(layer->isOpen(i)) << i;
        }
    }
};

}  // namespace

TEST_F(UsbModule, CamerasFollowTheSerialListAndDeliverTheRedChannel) {
    install(SimulatedCaptureLayer::stationDevices());
    EXPECT_EQ(acq->AvailableCameras(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(acq->GetNumAvailableCameras(), 4);
    // The list's order sets the camera index: index 0 is device 1 and index 1 is device 0. Index 2
    // is therefore the first one out of range in the checks below.
    ASSERT_TRUE(acq->Initialize({1, 0}, &onFrame, this));
    EXPECT_EQ(acq->GetNumConnectedCameras(), 2);
    EXPECT_TRUE(acq->Ready());
    // This yields 0 although the list starts with 1 and the name at index 0 is that of device 1,
    // so do not expect the list entry here.
    EXPECT_EQ(acq->GetCameraSerialNumber(0), 0);
    EXPECT_EQ(acq->GetCameraSerialNumber(2), -1);
    EXPECT_STREQ(acq->GetCameraName(0), "Sim Camera 1");
    EXPECT_EQ(acq->GetCameraName(2), nullptr);
    EXPECT_EQ(acq->GetCameraWidth(1), 640);
    EXPECT_EQ(acq->GetImageFormat(), Trevane::ImageFormatGrayscale);
    ASSERT_TRUE(kvtest::waitFor([&] { return acq->GetFrameGroupNumber() >= 3; }));
    Trevane::Image image;
    Trevane::allocateImage(image, 640, 480, 640, 8, 640 * 480);
    ASSERT_TRUE(acq->GetImage(0, image));
    const scene::Scene sc = scene::Scene::stillStation();
    // Rendered for device 1, because index 0 was opened with it.
    const cv::Mat expect =
        scene::renderGray(*sc.rig.byNumber(scene::Rig::kAcquisitionCameraNumber[1]), sc.markersAt(0));
    // This Mat wraps image.pixels without copying, so freeImage must wait until after the
    // comparison.
    const cv::Mat got(480, 640, CV_8UC1, image.pixels, size_t(image.step));
    // NORM_INF is the largest single-pixel difference, so 0 demands an exact match.
    EXPECT_EQ(cv::norm(got, expect, cv::NORM_INF), 0.0);
    EXPECT_GT(layer->copies(1), 0);
    EXPECT_EQ(layer->copies(2), 0);
    Trevane::freeImage(image);
    Trevane::HardwareProperties p;
    acq->GetHardwareProperties(1, p);
    EXPECT_EQ(p.name, "Sim Camera 0");
    EXPECT_EQ(p.serialNumber, 0);
    cv::Mat k, d;
    double v = 0;
    int w = 0, h = 0;
    // The read succeeds yet leaves the matrix empty, as the last check shows.
    EXPECT_TRUE(acq->ReadIntrinsicParamsFromHardware(1, k, d, v, w, h));
    EXPECT_FALSE(acq->WriteIntrinsicParamsToHardware(2, k, d, v, w, h));
    EXPECT_TRUE(k.empty());
}

TEST_F(UsbModule, FractionalFrameRateKeepsCapturing) {
    auto devices = SimulatedCaptureLayer::stationDevices();
    // 30000/1001 is about 29.97, a rate that whole-number division would cut to 29.
    devices[0].type.frameRateNumerator = 30000;
    devices[0].type.frameRateDenominator = 1001;
    install(devices);
    ASSERT_TRUE(acq->Initialize({0}, &onFrame, this));
    // At the frame rate x 0.5 ms these come in well under a second.
    EXPECT_TRUE(kvtest::waitFor([&] { return acq->GetFrameGroupNumber() >= 10; }, std::chrono::seconds(20)));
}

TEST_F(UsbModule, CopiesOnlyMatchingBuffers) {
    install(SimulatedCaptureLayer::stationDevices());
    ASSERT_TRUE(acq->Initialize({2}, &onFrame, this));
    // With frames already delivered, a refusal below comes from the buffer or the index and not
    // from a missing picture.
    ASSERT_TRUE(kvtest::waitFor([&] { return acq->GetFrameGroupNumber() >= 2; }));
    struct Case {
        const char* name;
        int width, height, step, bpp;
        size_t bytes;
        bool ok;
    };
    // Height, step and depth must each match. Width alone may differ: the 320 buffer is accepted
    // and its width is rewritten to 640.
    const Case cases[] = {
        {"same", 640, 480, 640, 8, 640 * 480, true},
        {"other width, same rows", 320, 480, 640, 8, 640 * 480, true},
        {"other height", 640, 240, 640, 8, 640 * 240, false},
        {"other step", 640, 480, 1280, 8, 1280 * 480, false},
        {"deeper pixels", 640, 480, 640, 24, 640 * 480, false},
    };
    for (const auto& c : cases) {
        Trevane::Image image;
        Trevane::allocateImage(image, c.width, c.height, c.step, c.bpp, c.bytes);
        // The 9s make a refused call visible: zeros found afterwards must have been written by
        // GetImage.
        std::memset(image.pixels, 9, c.bytes);
        EXPECT_EQ(acq->GetImage(0, image), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(image.width, 640) << c.name;
        } else {
            // Samples every 997th byte, about 309 reads for 307200 bytes, and stops at the first
            // that was not cleared.
            for (size_t i = 0; i < c.bytes; i += 997) ASSERT_EQ(image.pixels[i], 0) << c.name;
        }
        Trevane::freeImage(image);
    }
    // The geometry matches, but no pixels were ever allocated.
    Trevane::Image none;
    none.width = 640;
    none.height = 480;
    none.step = 640;
    none.bitsPerPixel = 8;
    EXPECT_FALSE(acq->GetImage(0, none));
    EXPECT_FALSE(acq->GetImage(1, none));
    EXPECT_FALSE(acq->GetImage(-1, none));
}

TEST_F(UsbModule, UnopenedDevicesStayUnconnected) {
    auto devices = SimulatedCaptureLayer::stationDevices();
    devices[1].failOpen = true;
    devices[2].reportsClosed = true;
    install(devices);
    // Initialize returns true even though none of the three can be used; only Ready() tells. Index
    // 0 fails to open, index 1 opens but reports closed, and index 2 names device 9 of a
    // four-device list.
    ASSERT_TRUE(acq->Initialize({1, 2, 9}, &onFrame, this));
    EXPECT_FALSE(acq->Ready());
    EXPECT_STREQ(acq->GetCameraName(0), "UNCONNECTED");
    EXPECT_EQ(acq->GetCameraWidth(0), 640);  // read before the failed open
    EXPECT_EQ(acq->GetCameraWidth(1), 0);    // disconnected after the open
    EXPECT_EQ(acq->GetCameraWidth(2), 0);    // beyond the device list
    EXPECT_EQ(acq->GetExposureMin(0), 0);
    // Index 3 is past the list and gives -1, whereas a listed but unopened camera gives 0.
    EXPECT_EQ(acq->GetExposureMax(3), -1);
    EXPECT_EQ(acq->GetExposure(0), 0);
    EXPECT_EQ(acq->GetThreshold(2), 200);
    // Counts the requested entries, not the open devices.
    EXPECT_EQ(acq->GetNumConnectedCameras(), 3);
}

TEST_F(UsbModule, EmptyListStillCallsBack) {
    install(SimulatedCaptureLayer::stationDevices());
    EXPECT_EQ(acq->GetImageFormat(), Trevane::ImageFormatUnknown);
    ASSERT_TRUE(acq->Initialize({}, &onFrame, this));
    EXPECT_FALSE(acq->Ready());
    // The callback runs without any camera, while the frame group number stays at 0.
    EXPECT_TRUE(kvtest::waitFor([&] { return frames.load() >= 5; }));
    EXPECT_EQ(acq->GetFrameGroupNumber(), 0);
}

TEST_F(UsbModule, ReinitialisingWhileTheWorkerUsesTheLocks) {
    install(SimulatedCaptureLayer::stationDevices());
    // The callback takes the cameras lock on the worker thread.
    onEachFrame = [this] { (void)acq->GetCameraName(0); };
    for (int round = 0; round < 5; ++round) {
        // From the second round on, this runs while the previous round's worker may be inside
        // GetCameraName, so a deadlock between the two would hang the case here.
        ASSERT_TRUE(acq->Initialize({0, 1}, &onFrame, this));
        const int before = frames.load();
        // Needs at least three callbacks after this round's Initialize, so counts from earlier
        // rounds cannot satisfy it.
        ASSERT_TRUE(kvtest::waitFor([&] { return frames.load() > before + 2; }));
    }
    EXPECT_TRUE(acq->Ready());
    onEachFrame = nullptr;
}

TEST_F(UsbModule, SettingsReachTheDeviceWithinItsRange) {
    install(SimulatedCaptureLayer::stationDevices());
    ASSERT_TRUE(acq->Initialize({0}, &onFrame, this));
    EXPECT_EQ(acq->GetExposure(0), -6);
    EXPECT_EQ(acq->GetExposureMin(0), -13);
    EXPECT_EQ(acq->GetExposureMax(0), -1);
    struct Case {
        int value;
        long atDevice;
    };
    // The device gets the value clamped to -13..-1, so 100 arrives as -1 and -50 as -13, while
    // GetExposure returns the number as requested.
    const Case cases[] = {{-4, -4}, {100, -1}, {-50, -13}};
    for (const auto& c : cases) {
        acq->SetExposure(0, c.value);
        EXPECT_EQ(layer->exposureValue(0), c.atDevice);
        EXPECT_EQ(acq->GetExposure(0), c.value);
    }
    acq->SetThreshold(0, 120);
    EXPECT_EQ(acq->GetThreshold(0), 120);
    acq->SetIllumination(0, 3);
    bool enabled = false;
    // The 3 set above is not read back. enabled starts false, so true shows that the call wrote
    // it.
    EXPECT_EQ(acq->GetIllumination(0, &enabled), 0);
    EXPECT_TRUE(enabled);
    acq->SetShutterDelay(0, 5);
    // The delay of 5 is likewise not kept.
    EXPECT_EQ(acq->GetShutterDelay(0), 0);
    acq->SetImageFormat(Trevane::ImageFormatMjpeg);
    acq->PrepareForSuspend();
    acq->ResumeFromSuspend();
    EXPECT_TRUE(acq->Ready());
}
