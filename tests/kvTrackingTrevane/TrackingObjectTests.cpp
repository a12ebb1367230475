// The tracking object built in, with an injected clock for the stall check,
// over the simulated station: the little hammer, power hints, readiness and
// the verification-mode switch.
#include "kvTrackingTrevane/TrackingTrevane.h"

#include "Internal/Reporting/Logger.h"
#include "LogCapture.h"
#include "TrackingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

using kivora::platform::CameraSimulator;

namespace {

// The object under test works on its own thread, so the clock value and read counter shared with
// it are atomic. The simulator is one shared instance, which is why it is reset both before and
// after a test.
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
        // With the stepped clock the tests ask for their frames through step(), so nothing changes
        // between two assertions because a frame happened to arrive.
        sim.setClock(CameraSimulator::Clock::Stepped);
    }
    void TearDown() override {
        // The object is stopped and destroyed before the simulator is reset beneath it. The
        // pointer is null for a test that builds its own object or has already released this one.
        if (tracking) tracking->quit();
        tracking.reset();
        sim.reset();
    }

    void start(bool preventSleep = false, mvr::TrackingTrevane::Timing timing = {}) {
        mvr::settings::Glimra settings;
        settings.setCalFile(kvtest::writeCalibrationCopy(dir.path(), "CameraCal0100.cal"));
        // This replaces a clock the caller may have put into the timing. It starts at 0 and moves
        // when a test stores a new value, so a stall of many seconds takes no real waiting.
        timing.clock = [this] {
            // The count is what letChecksRun() watches to learn that the thread has looked at the
            // clock again.
            ++clockReads;
            return now.load();
        };
        tracking = std::make_unique<mvr::TrackingTrevane>(kivora::Logger::getInstance(), &sink, nullptr, nullptr, preventSleep,
                                                          &settings, 0.16f, -1, timing);
        ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    }

    void step() {
        // The count is taken before the frame is released; taken afterwards, it could already
        // include the new record and the wait would run out. On return the frame has been
        // processed as far as its statistics record.
        const int before = sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, mvr::TRACKING_RECORD_STATISTICS);
        sim.step();
        ASSERT_TRUE(kvtest::waitFor([&] {
            return sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, mvr::TRACKING_RECORD_STATISTICS) > before;
        }));
    }

    // Lets the thread's 50 ms time-outs run the stall check a few times.
    void letChecksRun() {
        const int reads = clockReads.load();
        // Counting reads ties the wait to the thread's own progress. A read is counted before its
        // result has been acted on, so several are awaited before a test concludes that no hammer
        // was due.
        ASSERT_TRUE(kvtest::waitFor([&] { return clockReads.load() >= reads + 3; }));
    }

    int hammers() { return sink.count(mvr::GLIMRA_EVENT_HAMMER_LITTLE); }
};

TEST_F(TrackingObject, HammerAfterMoreThan20000MsWithoutFramesAndAtMostEvery15000Ms) {
    start();
    for (int i = 0; i < 3; ++i) step();
    // The clock is set relative to the acquisition's own time stamp, which makes the differences
    // below exact to the millisecond.
    const double lastFrame = tracking->sceneProcessing()->GetImageAcquisition()->GetLastFrameTimeMs();
    ASSERT_GT(lastFrame, 15000.0);
    // Exactly 20000 ms is still no stall; one millisecond more is. This pair of values pins the
    // comparison as strictly greater.
    now = lastFrame + 20000.0;
    letChecksRun();
    EXPECT_EQ(hammers(), 0);
    now = lastFrame + 20001.0;
    ASSERT_TRUE(kvtest::waitFor([&] { return hammers() == 1; }));
    EXPECT_TRUE(log.contains(" [0] -- invoking little hammer (diffMs = 20001.000000)"));
    // Not again within 15 s of the last one.
    now = lastFrame + 20001.0 + 14999.0;
    // The frame is now 20001 + 14999 = 35000 ms old, far beyond the stall limit, so the spacing
    // since the first hammer is all that holds the second one back.
    letChecksRun();
    EXPECT_EQ(hammers(), 1);
    // At exactly 15000 ms after the first hammer the next one is due, so this limit is inclusive,
    // unlike the one for the stall.
    now = lastFrame + 20001.0 + 15000.0;
    ASSERT_TRUE(kvtest::waitFor([&] { return hammers() == 2; }));
    // The clock stands still, so further checks find 0 ms since the second hammer and must add
    // none. This shows that the spacing is counted from the latest hammer.
    letChecksRun();
    EXPECT_EQ(hammers(), 2);
}

TEST_F(TrackingObject, ReadinessReturnsOnTheNextRoundAndPowerHintsNeedPreventSleep) {
    start();
    step();
    EXPECT_TRUE(tracking->IsTrackingReady());
    // No frame is released between clearing the flag and reading it, so the thread has no round in
    // which to set it again before the check.
    tracking->SetTrackingReady(false);
    EXPECT_FALSE(tracking->IsTrackingReady());
    step();
    EXPECT_TRUE(tracking->IsTrackingReady());
    // With sleep prevention off neither hint may appear, not even the inactive one that setup
    // posts when it is on.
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
    // The two tracked frames after the start posted no active hint. Losing the targets posts the
    // second inactive one, and the first active hint comes when tracking returns after that loss.
    tracking->SetBlobGutter(0, {0, 0, 0, 1, 1});  // a one-pixel gutter hides every blob
    step();
    EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_INACTIVE), 2);
    tracking->SetBlobGutter(0, {0, 0, 0, 640, 480});
    step();
    EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_ACTIVE), 1);
}

TEST_F(TrackingObject, VerificationModeNeedsRunningMode) {
    start();
    // This takes the scene processing out of running mode. The refused switch must then leave a
    // log line with the mode's number, 2 here, and change neither the mode nor the verification
    // flag.
    tracking->sceneProcessing()->ChangeMode(Trevane::ActiveModeWorld);
    tracking->SetVerificationMode(true);
    EXPECT_TRUE(log.contains("Cannot toggle Verification mode because must be at least in Running mode. Current: 2"));
    EXPECT_EQ(tracking->sceneProcessing()->Mode(), Trevane::ActiveModeWorld);
    EXPECT_FALSE(tracking->IsVerificationMode());
}

TEST_F(TrackingObject, ARestartWaitsWhileTheCalibrationIsInvalidAndKeepsTheFile) {
    mvr::TrackingTrevane::Timing timing;
    // Short times let the restart give up its wait, and the retries follow one another, within the
    // span of a test.
    timing.restartSetupWaitMs = 500;
    timing.setupRetryMs = 50;
    start(false, timing);
    step();
    // The shifted world origin makes this a different calibration from the one the object was
    // started with.
    const std::string changed = kvtest::writeCalibrationCopy(dir.path(), "CameraCal0101.cal", 0.05);
    tracking->setCalibrationFileValid(false, changed.c_str());
    tracking->AttemptRecovery();
    // The restarted setup waits for a valid calibration, retrying.
    EXPECT_FALSE(tracking->isSetUp());
    // Two messages are needed to show a retry; a single one could come from the first attempt
    // alone.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.countMessage("Trevane: Calibration file is marked invalid!") >= 2; }));
    EXPECT_TRUE(std::filesystem::exists(changed));
    tracking->setCalibrationFileValid(true, changed.c_str());
    EXPECT_TRUE(std::filesystem::exists(changed));
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    // The path in the log proves that the restart took the new file, not the one from the
    // settings.
    EXPECT_TRUE(log.contains("Trevane: using specified cal file: " + changed));
    bool valid = false;
    std::string pending;
    tracking->GetCalibrationFileStatus(valid, pending);
    EXPECT_TRUE(valid);
    EXPECT_EQ(pending, changed);
    // The object is ended here and not in TearDown() because the deletion of the calibration copy
    // belongs to its end. Until then the file has to survive being marked invalid and valid again.
    tracking->quit();
    tracking.reset();
    EXPECT_TRUE(log.contains("[1] deleting calibration file @ " + changed));
    EXPECT_FALSE(std::filesystem::exists(changed));
}

TEST_F(TrackingObject, FactoryStyleCallsBeforeAnySceneProcessing) {
    // A settings record without a calibration: no thread, nothing applied.
    mvr::settings::Glimra settings;
    mvr::settings::CameraParams inner;
    inner.setExposure(55);
    settings.setInnerCameras(inner);
    // Built directly, since start() supplies a calibration and waits for a running thread, which
    // never comes here.
    mvr::TrackingTrevane t(kivora::Logger::getInstance(), &sink, nullptr, nullptr, true, &settings, 0.16f, -1);
    EXPECT_EQ(t.sceneProcessing(), nullptr);
    EXPECT_FALSE(t.isThreadAlive());
    EXPECT_FALSE(t.ApplyCustomValues(settings));
    EXPECT_FALSE(t.ImportCustomValues(nullptr));
    // The values start out non-zero so that the zeros checked below must have been written by the
    // call. The exposure of 9 further down serves the same purpose.
    float criteria[3] = {1, 2, 3};
    t.GetStylusBlobCriteria(criteria);
    EXPECT_EQ(criteria[0] + criteria[1] + criteria[2], 0.f);
    mvr::CameraImagerRecord imager{};
    imager.exposure = 9;
    t.GetCameraImager(true, false, imager);
    EXPECT_EQ(imager.positionCode, 1);
    EXPECT_EQ(imager.exposure, 0.0);
    // Without a scene processing no power hint is ever posted.
    EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_INACTIVE), 0);
    // The hammer interface posts its sub-codes.
    t.HammerLittle();
    t.RebootBoard();
    t.TrackingRecovered();
    t.SetTrackingActive(true);
    t.SetTrackingActive(false);
    std::vector<int> codes;
    for (const auto& p : sink.events()) codes.push_back(p.code);
    // Comparing the whole list checks the order of the five calls and also that nothing else was
    // posted before them.
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(TrackingObject, AnUnreadableCalibrationAsksForABoardResetAndStaysPending) {
    const std::string bad = dir.path() + "/CameraCal0102.cal";
    // The list and the record inside it are never closed, so the file exists but cannot be parsed.
    std::ofstream(bad) << "%YAML:1.0\n---\ncameras: [ { serial: 1\n";
    mvr::settings::Glimra settings;
    settings.setCalFile(bad);
    mvr::TrackingTrevane::Timing timing;
    timing.restartSetupWaitMs = 300;
    timing.setupRetryMs = 50;
    tracking = std::make_unique<mvr::TrackingTrevane>(kivora::Logger::getInstance(), &sink, nullptr, nullptr, false, &settings, 0.16f,
                                                      -1, timing);
    EXPECT_FALSE(tracking->isSetUp());
    ASSERT_TRUE(kvtest::waitFor([&] { return hammers() >= 2; }));  // every failed setup
    EXPECT_TRUE(std::filesystem::exists(bad));
    bool valid = false;
    std::string pending;
    tracking->GetCalibrationFileStatus(valid, pending);
    EXPECT_EQ(pending, bad);
    // A good calibration in its place: the next setup runs with it.
    tracking->setCalibrationFileValid(true, kvtest::writeCalibrationCopy(dir.path(), "CameraCal0103.cal").c_str());
    EXPECT_FALSE(std::filesystem::exists(bad));
    ASSERT_TRUE(kvtest::waitFor([&] { return tracking->isRunning(); }));
    step();
    EXPECT_TRUE(tracking->IsTrackingReady());
}

TEST_F(TrackingObject, FrameRatesAreZeroWhileTheFramePeriodIsNotKnown) {
    start();
    Trevane::ImageAcquisition* acq = tracking->sceneProcessing()->GetImageAcquisition();
    // Searches all events so far and keeps the latest with this id; without a match the result is
    // a default-made entry.
    auto lastOf = [&](int id) {
        kvtest::Posted last;
        for (const auto& p : sink.events())
            if (p.code == mvr::GLIMRA_EVENT_TRACKING_DATA && int(p.id) == id) last = p;
        return last;
    };
    step();
    double period = 0;
    acq->GetAverageFramePeriodMs(period);
    // A negative average stands for a period not yet known. Rates derived from it must come out as
    // 0, not as a negative number.
    ASSERT_LT(period, 0.0);  // the acquisition's average needs more frames
    EXPECT_EQ(lastOf(mvr::TRACKING_RECORD_STATISTICS).as<mvr::TrackingStatisticsRecord>().framesPerSecond, 0.0);
    EXPECT_EQ(lastOf(203).as<mvr::CameraImagerRecord>().framesPerSecond, 0);
    // Once the period is known both rates follow it.
    sim.setClock(CameraSimulator::Clock::FreeRunning);
    // The average can be known before a record that uses it has been posted, so both are awaited.
    ASSERT_TRUE(kvtest::waitFor([&] {
        acq->GetAverageFramePeriodMs(period);
        return period > 0 && lastOf(mvr::TRACKING_RECORD_STATISTICS).as<mvr::TrackingStatisticsRecord>().framesPerSecond > 0;
    }, std::chrono::seconds(30)));
    const double fps = lastOf(mvr::TRACKING_RECORD_STATISTICS).as<mvr::TrackingStatisticsRecord>().framesPerSecond;
    // The bounds are wide because the frames now run in real time, yet they catch a wrong unit: a
    // period of 10 ms must give 100, not 0.1.
    EXPECT_GT(fps, 10.0);
    EXPECT_LT(fps, 1000.0);
    sim.setClock(CameraSimulator::Clock::Stepped);
}

}  // namespace
