// Stereo buffers: when they run the eye-order detection of their detector.
#include "Tidewell/Stereo/StereoBuffer.h"
#include "Tidewell/Stereo/StereoTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using kivora::IStereoLeftRightDetect;
using kivora::StereoBuffer;

// What a detector was asked to do, kept beyond the detector's life.
struct DetectorLog {
    // Stays at -1 until the factory runs, so a test can tell that the factory was called with the
    // expected interface.
    int graphicsApi = -1;
    void* device = nullptr;
    std::vector<std::pair<int, int>> detections;  // duration, passes
    int checks = 0;
    std::vector<bool> sharedFlags;
    bool destroyed = false;
    // The answer detect gives. It is read at each call, so a test sets it before the update or
    // sync it is meant for.
    bool found = true;
};

// Does no detection; it writes each call into the log. The log is held by reference and written to
// even in the destructor, so it must be declared before the buffer that owns the detector.
class RecordingDetector : public IStereoLeftRightDetect {
public:
    explicit RecordingDetector(DetectorLog& log) : m_log(log) {}
    ~RecordingDetector() override { m_log.destroyed = true; }
    void setDeviceShared(bool shared) override { m_log.sharedFlags.push_back(shared); }
    bool detect(int durationMs, int maxPasses) override
    {
        m_log.detections.emplace_back(durationMs, maxPasses);
        return m_log.found;
    }
    void checkPendingRequest() override { ++m_log.checks; }

private:
    DetectorLog& m_log;
};

// The returned factory keeps a reference to the log and notes its arguments before making the
// detector.
StereoBuffer::DetectorFactory recordingInto(DetectorLog& log)
{
    return [&log](int api, void* device) {
        log.graphicsApi = api;
        log.device = device;
        return std::make_unique<RecordingDetector>(log);
    };
}

TEST(StereoBuffer, DetectorMadeForTheApiAndDevice)
{
    DetectorLog log;
    // Only the address of this int matters; it stands for a device and is never used as one.
    int device = 0;
    {
        // The inner scope ends the buffer's life while the log is still there to show that the
        // detector went with it.
        StereoBuffer buffer(KVTW_GRAPHICS_API_DIRECT3D11, &device, recordingInto(log));
        EXPECT_EQ(log.graphicsApi, KVTW_GRAPHICS_API_DIRECT3D11);
        EXPECT_EQ(log.device, &device);
        EXPECT_EQ(buffer.getGraphicsApi(), KVTW_GRAPHICS_API_DIRECT3D11);
        EXPECT_EQ(buffer.getDevice(), &device);
        EXPECT_FALSE(buffer.isDeviceShared());
        EXPECT_FALSE(log.destroyed);
    }
    EXPECT_TRUE(log.destroyed);
}

TEST(StereoBuffer, FirstUpdateDetectsLaterUpdatesOnlyCheck)
{
    DetectorLog log;
    StereoBuffer buffer(KVTW_GRAPHICS_API_OPENGL, nullptr, recordingInto(log));
    buffer.update();
    // Stops the test if the list is empty, because the next line reads its first entry.
    ASSERT_EQ(log.detections.size(), 1u);
    EXPECT_EQ(log.detections[0], std::make_pair(200, 16));
    EXPECT_EQ(log.checks, 0);
    // Four updates in all: one detection from the first and one check from each of the other
    // three.
    for (int frame = 0; frame < 3; ++frame)
        buffer.update();
    EXPECT_EQ(log.detections.size(), 1u);
    EXPECT_EQ(log.checks, 3);
}

// A first detection that fails does not make the next update try again.
TEST(StereoBuffer, FailedFirstDetectionIsNotRepeated)
{
    DetectorLog log;
    log.found = false;
    StereoBuffer buffer(KVTW_GRAPHICS_API_OPENGL, nullptr, recordingInto(log));
    buffer.update();
    buffer.update();
    EXPECT_EQ(log.detections.size(), 1u);
    // The second update only checks for a pending request, just as it would after a successful
    // detection.
    EXPECT_EQ(log.checks, 1);
}

// The first update is tracked per buffer, not per device: a detection by one buffer does not spare
// the other its own.
TEST(StereoBuffer, TwoBuffersOfOneDeviceEachDetect)
{
    DetectorLog first, second;
    int device = 0;
    StereoBuffer a(KVTW_GRAPHICS_API_DIRECT3D9, &device, recordingInto(first));
    StereoBuffer b(KVTW_GRAPHICS_API_DIRECT3D9, &device, recordingInto(second));
    a.update();
    b.update();
    EXPECT_EQ(first.detections.size(), 1u);
    EXPECT_EQ(second.detections.size(), 1u);
}

TEST(StereoBuffer, SyncDetectsNowAndReportsTheOutcome)
{
    // Runs with both outcomes, so a sync that returned a fixed value would fail one of the rounds.
    for (bool found : {true, false}) {
        DetectorLog log;
        log.found = found;
        StereoBuffer buffer(KVTW_GRAPHICS_API_DIRECT3D10, nullptr, recordingInto(log));
        EXPECT_EQ(buffer.sync(), found);
        ASSERT_EQ(log.detections.size(), 1u);
        EXPECT_EQ(log.detections[0], std::make_pair(200, 16));
        // Synchronising does not take the place of the first update's detection.
        buffer.update();
        // One detection from sync and one from the first update, whatever the outcome of sync was.
        EXPECT_EQ(log.detections.size(), 2u);
    }
}

TEST(StereoBuffer, DeviceSharedFlagReachesTheDetector)
{
    DetectorLog log;
    StereoBuffer buffer(KVTW_GRAPHICS_API_DIRECT3D11_1, nullptr, recordingInto(log));
    buffer.setDeviceShared(true);
    EXPECT_TRUE(buffer.isDeviceShared());
    buffer.setDeviceShared(false);
    EXPECT_FALSE(buffer.isDeviceShared());
    // Exactly these two entries in this order: each call is passed on once, and constructing the
    // buffer passes on nothing.
    EXPECT_EQ(log.sharedFlags, (std::vector<bool>{true, false}));
}

// No detector for the interface (or no way to make one): updates do
// nothing, synchronising fails.
TEST(StereoBuffer, WithoutADetector)
{
    // A factory that can be called but yields no detector, as opposed to the empty std::function
    // tried beside it, which cannot be called at all.
    const StereoBuffer::DetectorFactory none = [](int, void*) {
        return std::unique_ptr<IStereoLeftRightDetect>();
    };
    for (const auto& factory : {StereoBuffer::DetectorFactory(), none}) {
        StereoBuffer buffer(7, nullptr, factory);
        buffer.update();
        buffer.update();
        buffer.setDeviceShared(true);
        // The buffer keeps the flag itself, so it reads back even with no detector to receive it.
        EXPECT_TRUE(buffer.isDeviceShared());
        EXPECT_FALSE(buffer.sync());
        EXPECT_EQ(buffer.getGraphicsApi(), 7);
    }
}

}  // namespace
