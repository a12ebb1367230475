// The tracking object built in, with an injected clock for the stall check,
// over the simulated station: the little hammer, power hints, readiness and
// the verification-mode switch.
#include "kvTrackingTrevane/TrackingTrevane.h"

#include "../KvImageAcquisition/LogCapture.h"
#include "TrackingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using kivora::platform::CameraSimulator;

namespace {

class TrackingObject : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::LogCapture log;
    kvtest::TempDir dir;
    kvtest::TestSink sink;
    std::atomic<double> now{0.0};
    std::atomic<int> clockReads{0};
    std::unique_ptr<mvr::TrackingTrevane> tracking;

    void SetUp() override {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
    }
    void TearDown() override {
        if (tracking) tracking->quit();
        tracking.reset();
        sim.reset();
    }

    void start(bool preventSleep = false) {
        mvr::settings::Glimra settings;
        settings.setCalFile(kvtest::writeCalibrationCopy(dir.path(), "CameraCal0100.cal"));
        mvr::TrackingTrevane::Timing timing;
        timing.clock = [this] {
            ++clockReads;
            return now.load();
        };
        tracking = std::make_unique<mvr::TrackingTrevane>(log.logger(), &sink, nullptr, nullptr, preventSleep,
                                                          &settings, 0.16f, -1, timing);
        ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    }

    void step() {
        const int before = sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, mvr::TRACKING_RECORD_STATISTICS);
        sim.step();
        ASSERT_TRUE(kvtest::waitFor([&] {
            return sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, mvr::TRACKING_RECORD_STATISTICS) > before;
        }));
    }

    // Lets the thread's 50 ms time-outs run the stall check a few times.
    void letChecksRun() {
        const int reads = clockReads.load();
        ASSERT_TRUE(kvtest::waitFor([&] { return clockReads.load() >= reads + 3; }));
    }

    int hammers() { return sink.count(mvr::GLIMRA_EVENT_HAMMER_LITTLE); }
};

TEST_F(TrackingObject, HammerAfterMoreThan20000MsWithoutFramesAndAtMostEvery15000Ms) {
    start();
    for (int i = 0; i < 3; ++i) step();
    const double lastFrame = tracking->sceneProcessing()->GetImageAcquisition()->GetLastFrameTimeMs();
    ASSERT_GT(lastFrame, 15000.0);
    now = lastFrame + 20000.0;
    letChecksRun();
    EXPECT_EQ(hammers(), 0);
    now = lastFrame + 20001.0;
    ASSERT_TRUE(kvtest::waitFor([&] { return hammers() == 1; }));
    EXPECT_TRUE(log.contains(" [0] -- invoking little hammer (diffMs = 20001.000000)"));
    // Not again within 15 s of the last one.
    now = lastFrame + 20001.0 + 14999.0;
    letChecksRun();
    EXPECT_EQ(hammers(), 1);
    now = lastFrame + 20001.0 + 15000.0;
    ASSERT_TRUE(kvtest::waitFor([&] { return hammers() == 2; }));
    letChecksRun();
    EXPECT_EQ(hammers(), 2);
}

TEST_F(TrackingObject, ReadinessReturnsOnTheNextRoundAndPowerHintsNeedPreventSleep) {
    start();
    step();
    EXPECT_TRUE(tracking->IsTrackingReady());
    tracking->SetTrackingReady(false);
    EXPECT_FALSE(tracking->IsTrackingReady());
    step();
    EXPECT_TRUE(tracking->IsTrackingReady());
    for (int i = 0; i < 3; ++i) step();
    EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_ACTIVE), 0);
    EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_INACTIVE), 0);
}

TEST_F(TrackingObject, PowerHintsFollowTrackingWhenPreventSleepIsOn) {
    start(true);
    // Setup asks for sleep to be allowed first.
    EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_INACTIVE), 1);
    step();
    step();
    // Targets hidden: a frame without tracking after frames with it.
    EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_ACTIVE), 0);
    tracking->SetBlobGutter(0, {0, 0, 0, 1, 1});  // a one-pixel gutter hides every blob
    step();
    EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_INACTIVE), 2);
    tracking->SetBlobGutter(0, {0, 0, 0, 640, 480});
    step();
    EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_ACTIVE), 1);
}

TEST_F(TrackingObject, VerificationModeNeedsRunningMode) {
    start();
    tracking->sceneProcessing()->ChangeMode(Trevane::ActiveModeWorld);
    tracking->SetVerificationMode(true);
    EXPECT_TRUE(log.contains("Cannot toggle Verification mode because must be at least in Running mode. Current: 2"));
    EXPECT_EQ(tracking->sceneProcessing()->Mode(), Trevane::ActiveModeWorld);
    EXPECT_FALSE(tracking->IsVerificationMode());
}

}  // namespace
