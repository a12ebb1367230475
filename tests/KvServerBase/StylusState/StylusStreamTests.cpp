// The stylus state fed by the board simulator's scripted sensor stream over
// a real board connection: button events, taps with the stylus tip placed by
// camera samples, tap hold, the touch strip's slider events and wheel, and
// the board clock offset from the simulator's time-sync answers.
#include "StylusStateTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using kvsim::SensorPacket;

struct ButtonStep {
    uint32_t word;  // inverted raw bits
    double advanceMs;  // clock moves after the packet
};

struct ExpectedButton {
    int kind;
    int buttons;
};

class StylusStream : public ::testing::Test {
public:
    void SetUp() override
    {
        mvr::StylusStateOptions o;
        o.hostClockMs = clock.function();
        o.input = recorder;
        stylus = std::make_unique<mvr::StylusState>(sink, o);
        board = std::make_unique<kvtest::SimulatedBoard>(stylus.get(), nullptr);
        ASSERT_TRUE(board->connect());
    }
    void TearDown() override
    {
        board.reset();
        stylus.reset();
    }
    // Places the tip; the heuristic algorithm takes the camera's marker.
    void placeTip(float x, float y, float z, float confidence = 0.9f)
    {
        kvtest::CameraSample(x, y, z, confidence).feed(*stylus);
    }
    // A knock: rest, a spike over two samples 2.5 ms apart, rest again.
    static SensorPacket knock(uint64_t startTick)
    {
        SensorPacket p;
        const int16_t rest[3] = {0, 0, 4096};
        const int16_t spike[3] = {4000, 0, 4096};
        const int16_t* shape[5] = {rest, rest, spike, rest, rest};
        for (int i = 0; i < 5; ++i) {
            auto s = kvsim::sample::accel(shape[i][0], shape[i][1], shape[i][2]);
            s.tick = startTick + uint64_t(i) * 1250000;
            p.samples.push_back(s);
        }
        return p;
    }

    kvtest::EventSink sink;
    kvtest::ManualClock clock;
    std::shared_ptr<kivora::platform::InputRecorder> recorder = std::make_shared<kivora::platform::InputRecorder>();
    std::unique_ptr<mvr::StylusState> stylus;
    std::unique_ptr<kvtest::SimulatedBoard> board;
};

TEST_F(StylusStream, AButtonScriptGivesExactlyItsPressReleaseClickAndDoubleClickEvents)
{
    // Raw bit 0 is logical button 0 (1), raw bit 1 logical 2 (4), raw bit 2
    // logical 1 (2) with the identity map.
    const ButtonStep script[] = {
        {6, 100}, {7, 100},   // click on raw bit 0
        {6, 100}, {7, 600},   // released 200 ms after the click: double click
        {6, 100}, {7, 100},   // a plain click again
        {5, 100}, {7, 100},   // raw bit 1
        {3, 100}, {7, 100},   // raw bit 2
    };
    const ExpectedButton expected[] = {
        {0, 1}, {1, 1}, {2, 1}, {0, 1}, {1, 1}, {3, 1}, {0, 1}, {1, 1}, {2, 1},
        {0, 4}, {1, 4}, {2, 4}, {0, 2}, {1, 2}, {2, 2},
    };
    std::vector<SensorPacket> packets;
    for (const auto& s : script)
        packets.push_back(SensorPacket{s.word, {}, 0});
    ASSERT_TRUE(board->play(packets, [&](size_t i) { clock.advance(script[i].advanceMs); }));
    const auto events = sink.of<mvr::StylusButtonEvent>();
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].getKind(), expected[i].kind);
        EXPECT_EQ(events[i].getButton(), expected[i].buttons);
    }
    EXPECT_EQ(board->link.rejectedPackets, 0);
}

TEST_F(StylusStream, AKnockWithTheTipAtTheSurfaceGivesOneTapAndTheCameraReleasesIt)
{
    stylus->setAlgorithmIndex(0);
    stylus->setDisplayPitch(0.0);
    placeTip(0.05f, 0.0f, 0.1f);
    ASSERT_TRUE(board->play({knock(1000000000)}));
    EXPECT_EQ(sink.kinds<mvr::StylusTapEvent>(), (std::vector<int>{2, 0}));
    EXPECT_TRUE(stylus->isTapDown());
    EXPECT_EQ(stylus->getHwTapState(), 4);

    // Within the first 50 ms only the loss of tracking releases it.
    clock.advance(20);
    placeTip(0.05f, 0.015f, 0.1f);
    EXPECT_TRUE(stylus->isTapDown());
    clock.advance(40);
    placeTip(0.05f, 0.015f, 0.1f);
    EXPECT_FALSE(stylus->isTapDown());
    EXPECT_EQ(sink.kinds<mvr::StylusTapEvent>(), (std::vector<int>{2, 0, 3}));

    // A second knock at the surface within 500 ms of the first is a double tap.
    placeTip(0.05f, 0.0f, 0.1f);
    clock.advance(100);
    ASSERT_TRUE(board->play({knock(1200000000)}));
    EXPECT_EQ(sink.kinds<mvr::StylusTapEvent>(), (std::vector<int>{2, 0, 3, 2, 1}));
}

TEST(StylusStreamTip, AKnockOutsideTheTapWindowGivesNoTap)
{
    struct Case {
        const char* name;
        float x, y, z, confidence;
    };
    const Case cases[] = {
        {"3 cm above the display", 0.05f, 0.03f, 0.1f, 0.9f},
        {"beside the display", 0.3f, 0.0f, 0.1f, 0.9f},
        {"too deep", 0.05f, 0.0f, 0.2f, 0.9f},
        {"tracking lost", 0.05f, 0.0f, 0.1f, 0.3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::EventSink sink;
        mvr::StylusStateOptions o;
        o.input = std::make_shared<kivora::platform::InputRecorder>();
        mvr::StylusState stylus(sink, o);
        kvtest::SimulatedBoard board(&stylus, nullptr);
        ASSERT_TRUE(board.connect());
        stylus.setAlgorithmIndex(0);
        stylus.setDisplayPitch(0.0);
        kvtest::CameraSample(c.x, c.y, c.z, c.confidence).feed(stylus);
        uint8_t r[mvr::kStylusStateRecordSize] = {};
        stylus.getPoseRecord(r);
        float position[3];
        for (int i = 0; i < 3; ++i)
            std::memcpy(&position[i], r + 4 + 4 * (4 * i + 3), 4);
        ASSERT_FLOAT_EQ(position[0], c.x);
        ASSERT_FLOAT_EQ(position[1], c.y);
        ASSERT_FLOAT_EQ(position[2], c.z);
        ASSERT_TRUE(board.play({StylusStream::knock(1000000000)}));
        EXPECT_EQ(sink.count<mvr::StylusTapEvent>(), 0u);
        EXPECT_EQ(stylus.getHwTapState(), 0);
    }
}

TEST_F(StylusStream, TheKnockDetectorScalesCountsByTheAccelerometerRange)
{
    // The same knock is a quarter as strong in detector units at 2 g.
    stylus->setAccelerometerConfig(2, 400);
    stylus->setAlgorithmIndex(0);
    stylus->setDisplayPitch(0.0);
    placeTip(0.05f, 0.0f, 0.1f);
    ASSERT_TRUE(board->play({knock(1000000000)}));
    EXPECT_EQ(sink.count<mvr::StylusTapEvent>(), 0u);
    stylus->setAccelerometerConfig(8, 400);
    ASSERT_TRUE(board->play({knock(1200000000)}));
    EXPECT_EQ(sink.kinds<mvr::StylusTapEvent>(), (std::vector<int>{2, 0}));
}

TEST_F(StylusStream, LosingOpticalTrackingReleasesATapAtOnce)
{
    stylus->setAlgorithmIndex(0);
    stylus->setDisplayPitch(0.0);
    placeTip(0.05f, 0.0f, 0.1f);
    ASSERT_TRUE(board->play({knock(1000000000)}));
    ASSERT_TRUE(stylus->isTapDown());
    clock.advance(10);
    placeTip(0.05f, 0.0f, 0.1f, 0.3f);
    EXPECT_FALSE(stylus->isTapDown());
    EXPECT_EQ(sink.kinds<mvr::StylusTapEvent>(), (std::vector<int>{2, 0, 3}));
}

TEST_F(StylusStream, AKnockWhoseSpikeLastsOver30MsGivesNoTap)
{
    stylus->setAlgorithmIndex(0);
    stylus->setDisplayPitch(0.0);
    placeTip(0.05f, 0.0f, 0.1f);
    SensorPacket p;
    for (int i = 0; i < 20; ++i) {
        auto s = kvsim::sample::accel(i % 2 ? 4000 : 0, 0, 4096);
        s.tick = 1000000000 + uint64_t(i) * 1250000;
        p.samples.push_back(s);
    }
    ASSERT_TRUE(board->play({p}));
    EXPECT_EQ(stylus->getHwTapState(), 3);
    EXPECT_EQ(sink.count<mvr::StylusTapEvent>(), 0u);
}

TEST_F(StylusStream, AHeldTapGivesOneHoldAndStillItsRelease)
{
    stylus->setAlgorithmIndex(0);
    stylus->setDisplayPitch(0.0);
    placeTip(0.05f, 0.0f, 0.1f);
    ASSERT_TRUE(board->play({knock(1000000000)}));
    for (int i = 0; i < 6; ++i) {
        clock.advance(500);
        placeTip(0.05f, 0.0f, 0.1f);
    }
    EXPECT_EQ(sink.kinds<mvr::StylusTapEvent>(), (std::vector<int>{2, 0, 4}));
    EXPECT_TRUE(stylus->isTapDown());
    clock.advance(100);
    placeTip(0.05f, 0.02f, 0.1f);
    EXPECT_EQ(sink.kinds<mvr::StylusTapEvent>(), (std::vector<int>{2, 0, 4, 3}));
}

// Extended EEPROM record with a two-sensor strip: sensor 0 takes the
// baseline of calibration entry 1, sensor 1 that of entry 0.
std::vector<uint8_t> stripRecord(int32_t sensors, uint16_t entry0, uint16_t entry1)
{
    std::vector<uint8_t> r(mvr::kStylusEepromExSize, 0);
    r[0] = 1;
    r[8] = 2;
    std::memcpy(r.data() + 56, &sensors, 4);
    std::memcpy(r.data() + 60, &entry0, 2);
    std::memcpy(r.data() + 62, &entry1, 2);
    return r;
}

TEST_F(StylusStream, TheTouchStripGivesSliderEventsAndOneWheelInputPerSampleWhileSliding)
{
    stylus->setStylusType(8);
    const auto record = stripRecord(2, 1000, 1100);
    ASSERT_TRUE(stylus->setEepromExData(record.data(), record.size()));
    ASSERT_TRUE(stylus->hasTouchStrip());
    // touchStrip(a, b, ...): sensor 0 reads b, sensor 1 reads a.
    const SensorPacket packets[] = {
        {7, {kvsim::sample::touchStrip(1000, 1100, 0, 0)}, 0},  // untouched
        {7, {kvsim::sample::touchStrip(1000, 1000, 0, 0)}, 0},  // over sensor 0
        {7, {kvsim::sample::touchStrip(950, 1050, 0, 0)}, 0},   // between
        {7, {kvsim::sample::touchStrip(900, 1100, 0, 0)}, 0},   // over sensor 1
        {7, {kvsim::sample::touchStrip(1000, 1100, 0, 0)}, 0},  // lifted
        {7, {kvsim::sample::touchStrip(900, 1100, 0, 0)}, 0},   // again, 400 ms after the first touch
        {7, {kvsim::sample::touchStrip(1000, 1100, 0, 0)}, 0},
    };
    ASSERT_TRUE(board->play({std::begin(packets), std::end(packets)}, [&](size_t) { clock.advance(100); }));
    EXPECT_EQ(sink.kinds<mvr::StylusSliderEvent>(), (std::vector<int>{3, 1, 4, 3, 2, 4}));
    const auto events = sink.of<mvr::StylusSliderEvent>();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_FLOAT_EQ(events[0].getPosition(), 0.0f);
    EXPECT_TRUE(events[0].isPressed());
    EXPECT_FALSE(events[2].isPressed());
    EXPECT_FLOAT_EQ(events[3].getPosition(), 1.0f);
    EXPECT_EQ(recorder->wheelAmounts(), (std::vector<int>{60, 60}));

    uint8_t r[mvr::kStylusStateRecordSize] = {};
    stylus->getPoseRecord(r);
    float position;
    int32_t touched;
    std::memcpy(&position, r + 112, 4);
    std::memcpy(&touched, r + 116, 4);
    EXPECT_FLOAT_EQ(position, 1.0f);
    EXPECT_EQ(touched, 0);
}

// Host time minus board time (ms) as the simulator's clock defines it.
double trueOffsetMs(const kvsim::BoardSimulator& sim)
{
    const auto now = kvsim::Clock::now();
    const double hostMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    return hostMs - double(sim.tickAt(now)) * 2e-6;
}

class ClockSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        mvr::StylusStateOptions o;
        o.input = std::make_shared<kivora::platform::InputRecorder>();
        o.timeSyncWaitMs = 1500;  // room for the delayed answers below on a busy machine
        stylus = std::make_unique<mvr::StylusState>(sink, o);
        board = std::make_unique<kvtest::SimulatedBoard>(stylus.get(), nullptr);
        ASSERT_TRUE(board->connect());
        board->sim->setClockBase(0xFFFFFFF000000000ull);  // near the top of the counter
        stylus->setBoardLink(&board->link);
    }
    void TearDown() override
    {
        stylus->setBoardLink(nullptr);
        board.reset();
        stylus.reset();
    }
    double offset()
    {
        return stylus->getActiveAlgorithm()->getClockOffset();
    }
    // Synchronises until an exchange spent under 2 ms on the wire (a busy
    // machine can hold one leg up, and the offset is only as good as half
    // the round trip); false when none did in ten tries.
    bool synchronizeQuickly()
    {
        for (int i = 0; i < 10; ++i) {
            stylus->synchronizeBoardClock();
            const auto x = board->link.getTimeSyncExchange();
            const double wire = (x.hostReceiveMs - x.hostSendMs) -
                                double(x.boardSendTick - x.boardReceiveTick) * 2e-6;
            if (offset() != -DBL_MAX && wire < 2.0)
                return true;
        }
        return false;
    }

    kvtest::EventSink sink;
    std::unique_ptr<mvr::StylusState> stylus;
    std::unique_ptr<kvtest::SimulatedBoard> board;
};

TEST_F(ClockSync, TheOffsetFromTheSimulatorsAnswerIsWithinOneMillisecondOfItsClock)
{
    ASSERT_TRUE(synchronizeQuickly());
    EXPECT_NEAR(offset(), trueOffsetMs(*board->sim), 1.0);

    // A reset synchronises again, for the heuristic too once selected.
    stylus->setAlgorithmIndex(0);
    const size_t before = board->sim->requestCount(kvsim::req::TimeSync);
    stylus->reset();
    EXPECT_EQ(board->sim->requestCount(kvsim::req::TimeSync), before + 1);
    EXPECT_NE(offset(), -DBL_MAX);
    ASSERT_TRUE(synchronizeQuickly());
    EXPECT_NEAR(offset(), trueOffsetMs(*board->sim), 1.0);
}

TEST_F(ClockSync, AnUnansweredRequestGivesNoOffsetAndItsLateAnswerIsNotTakenForTheNext)
{
    // Answered by the board at once but held up on the way for 2 s.
    kvsim::AnswerRule late;
    late.delay = std::chrono::milliseconds(2000);
    late.edit = [](const kvsim::Request&, kvsim::Bytes& b) { std::memcpy(b.data() + 16, b.data() + 8, 8); };
    late.times = 1;
    board->sim->setAnswer(kvsim::req::TimeSync, late);
    stylus->synchronizeBoardClock();
    EXPECT_EQ(offset(), -DBL_MAX);

    // The next answer comes after the late one, which must not be used.
    kvsim::AnswerRule slow;
    slow.delay = std::chrono::milliseconds(700);
    slow.times = 1;
    board->sim->setAnswer(kvsim::req::TimeSync, slow);
    stylus->synchronizeBoardClock();
    ASSERT_NE(offset(), -DBL_MAX);
    // Taking the late answer would be some 400 ms off.
    EXPECT_NEAR(offset(), trueOffsetMs(*board->sim), 20.0);
}

TEST_F(ClockSync, TwoSynchronisationsAtOnceBothEndWithAnOffset)
{
    std::thread other([&] { stylus->synchronizeBoardClock(); });
    stylus->synchronizeBoardClock();
    other.join();
    EXPECT_EQ(board->sim->requestCount(kvsim::req::TimeSync), 2u);
    EXPECT_NE(offset(), -DBL_MAX);
}

TEST(ClockSyncWithoutBoard, NoMessengerStoresNothing)
{
    kvtest::EventSink sink;
    mvr::StylusStateOptions o;
    o.input = std::make_shared<kivora::platform::InputRecorder>();
    mvr::StylusState stylus(sink, o);
    stylus.getActiveAlgorithm()->setClockOffset(12.5);
    stylus.synchronizeBoardClock();
    EXPECT_EQ(stylus.getActiveAlgorithm()->getClockOffset(), 12.5);
}

}  // namespace
