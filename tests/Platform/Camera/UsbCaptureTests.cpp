// The simulated USB capture layer: devices, opening, frames and controls.
#include "Platform/Camera/UsbCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using kivora::platform::CaptureExposure;
using kivora::platform::SimulatedCaptureLayer;
namespace scene = kivora::platform::scene;

TEST(SimulatedCapture, OpensDevicesAndCopiesSceneFrames) {
    auto devices = SimulatedCaptureLayer::stationDevices();
    // Device 1 refuses to open. Device 2 opens successfully but then says it is closed, so callers
    // cannot rely on the result of open alone.
    devices[1].failOpen = true;
    devices[2].reportsClosed = true;
    SimulatedCaptureLayer layer(devices);
    ASSERT_EQ(layer.deviceCount(), 4);
    const auto type = layer.mediaType(0, 0);
    EXPECT_EQ(type.width, 640);
    EXPECT_EQ(type.frameRateNumerator, 30u);
    // A device or media type index out of range is answered with an empty type, recognisable by
    // its zero width.
    EXPECT_EQ(layer.mediaType(4, 0).width, 0);
    EXPECT_EQ(layer.mediaType(0, 1).width, 0);

    // The size has to be one the device offers; it is not scaled.
    EXPECT_FALSE(layer.open(0, 320, 240, 30));
    ASSERT_TRUE(layer.open(0, 640, 480, 30));
    EXPECT_FALSE(layer.open(1, 640, 480, 30));
    EXPECT_TRUE(layer.open(2, 640, 480, 30));
    EXPECT_TRUE(layer.isOpen(0));
    EXPECT_FALSE(layer.isOpen(2));

    // The filler 7 reveals whether a refused copy wrote to the buffer.
    std::vector<unsigned char> buf(640 * 480 * 3, 7);
    EXPECT_FALSE(layer.copyFrame(0, buf.data(), 640, 480));  // capture not started yet
    EXPECT_EQ(buf[0], 7);
    // A frame exists only after the first poll, so the same copy succeeds further down.
    layer.pollNewFrame(0);
    EXPECT_FALSE(layer.copyFrame(0, buf.data(), 320, 240));
    const cv::Mat expect = layer.currentImage(0);
    ASSERT_TRUE(layer.copyFrame(0, buf.data(), 640, 480));
    const cv::Mat got(480, 640, CV_8UC3, buf.data());
    EXPECT_EQ(cv::norm(got, expect, cv::NORM_INF), 0.0);
    // The red channel is the scene's 8-bit image of the device's camera.
    const scene::Scene sc = scene::Scene::stillStation();
    cv::Mat red;
    cv::extractChannel(got, red, 2);
    // Devices are in acquisition order, so device 0 is looked up through the table and not taken
    // as camera number 0.
    const cv::Mat gray = scene::renderGray(*sc.rig.byNumber(scene::Rig::kAcquisitionCameraNumber[0]),
                                           sc.markersAt(0));
    EXPECT_EQ(cv::norm(red, gray, cv::NORM_INF), 0.0);
    // The two refused copies are not counted.
    EXPECT_EQ(layer.copies(0), 1);

    CaptureExposure e;
    ASSERT_TRUE(layer.exposure(0, e));
    EXPECT_EQ(e.minimum, -13);
    EXPECT_TRUE(layer.setExposure(0, -4));
    EXPECT_EQ(layer.exposureValue(0), -4);
    EXPECT_EQ(layer.deviceName(3), u"Sim Camera 3");

    layer.close(0);
    layer.close(0);
    EXPECT_FALSE(layer.isOpen(0));
    // The second close finds the device closed already and is not counted.
    EXPECT_EQ(layer.closes(0), 1);
}

TEST(V4l2Capture, InvalidDevicesAnswerEmpty) {
    auto layer = kivora::platform::makeV4l2CaptureLayer();
    // n is one past the last device, so it is invalid whether the machine has no camera or
    // several.
    const int n = layer->deviceCount();
    EXPECT_GE(n, 0);
    EXPECT_EQ(layer->mediaType(n, 0).width, 0);
    EXPECT_FALSE(layer->open(n, 640, 480, 30));
    EXPECT_FALSE(layer->isOpen(-1));
    // Room for 2 x 2 pixels of 3 bytes.
    std::vector<unsigned char> buf(12);
    EXPECT_FALSE(layer->copyFrame(n, buf.data(), 2, 2));
    CaptureExposure e;
    EXPECT_FALSE(layer->exposure(n, e));
    layer->close(n);
}
