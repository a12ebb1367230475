// The display station state fed by the board simulator's stream of station
// accelerometer samples: pitch updates under pitch tracking, motion start
// and stop, and the 21-tap filter.
#include "StylusStateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kvsim::SensorPacket;

constexpr double kDeg = M_PI / 180.0;

// Station accelerometer at `pitch` degrees, with an extra `shakeY` (in g)
// along the y axis.
SensorPacket stationAt(double pitch, double shakeY = 0.0)
{
    // Counts per g. At 30 degrees x is 8000 and z is -13856, and a shakeY of 0.3 gives y = 4800.
    // An int16_t ends at about 2 g on this scale, so a larger shakeY would not fit. Rounding to
    // whole counts turns the vector by less than 0.003 degrees, well inside the 0.01 allowed for
    // the raw pitch below.
    const double g = 16000.0;
    SensorPacket p;
    p.samples.push_back(kvsim::sample::stationAccel(int16_t(std::lround(std::sin(pitch * kDeg) * g)),
                                                    int16_t(std::lround(shakeY * g)),
                                                    int16_t(std::lround(-std::cos(pitch * kDeg) * g))));
    return p;
}

std::vector<SensorPacket> repeat(const SensorPacket& p, int n) { return std::vector<SensorPacket>(size_t(n), p); }

// Joins scripts in playing order. The left side is taken by value, so in a chain of + the
// temporary result is moved along and not copied again.
std::vector<SensorPacket> operator+(std::vector<SensorPacket> a, const std::vector<SensorPacket>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

double recordPitch(const mvr::FennaStateUpdateEvent& e)
{
    mvr::FennaStateRecord r;
    // The event carries the record as raw bytes. Copying them into a real record avoids reading
    // the payload through a pointer of another type or with the wrong alignment.
    std::memcpy(&r, e.getRecord().payload, sizeof r);
    return r.pitch;
}

// A station with pitch tracking on and its accelerometer calibration present.
struct TrackingStation {
    TrackingStation()
    {
        // Both switches are needed before a tilt changes the pitch; stationCases below shows that
        // with either one off no update is posted.
        station.setPitchTracking(true);
        station.setAccelCalPresent(true);
    }
    // Declared before the station, which is built on it: members are created in this order and
    // destroyed in reverse. The tests also unpack the struct by position, so a new or moved member
    // breaks their bindings.
    kvtest::EventSink sink;
    mvr::FennaState station{sink};
};

mvr::StylusStateOptions recordingInput()
{
    mvr::StylusStateOptions o;
    o.input = std::make_shared<kivora::platform::InputRecorder>();
    return o;
}

// The stylus and station states behind a simulated board link.
struct StationOnBoard {
    kvtest::EventSink sink;
    mvr::StylusState stylus{sink, recordingInput()};
    mvr::FennaState station{sink};
    // Last on purpose. It is built with pointers to the two states, so they must exist before it
    // and outlive it.
    kvtest::SimulatedBoard board{&stylus, &station};
};

struct StationCase {
    const char* name;
    bool pitchTracking;
    bool calibrationPresent;
    // The number of pitch updates expected. The motion events do not appear in this table because
    // they must be the same in every row, whatever the two switches say.
    size_t updates;
};

const StationCase stationCases[] = {
    {"tracking on, calibration present", true, true, 1},
    {"tracking off", false, true, 0},
    {"calibration absent", true, false, 0},
};

TEST(StationStream, ATiltOverOneDegreeUpdatesThePitchOnceAndAShakeStartsAndStopsMotion)
{
    for (const auto& c : stationCases) {
        SCOPED_TRACE(c.name);
        kvtest::LogCapture log;
        StationOnBoard b;
        auto& [sink, stylus, station, board] = b;
        ASSERT_TRUE(board.connect());
        // Set after connect(), so that nothing done while connecting can overwrite the switches of
        // this row.
        station.setPitchTracking(c.pitchTracking);
        station.setAccelCalPresent(c.calibrationPresent);

        // Rest at 30 degrees (the pitch after reset), a short shake along y,
        // rest, then a tilt to 32 degrees.
        const auto script = repeat(stationAt(30.0), 130) + repeat(stationAt(30.0, 0.3), 3) +
                            repeat(stationAt(30.0), 20) + repeat(stationAt(32.0), 60);
        ASSERT_TRUE(board.stream(script, std::chrono::microseconds(500)));
        EXPECT_EQ(board.link.rejectedPackets, 0);

        const auto moves = sink.of<mvr::FennaMoveEvent>();
        // One start and one stop for the whole script. The slow change from 30 to 32 degrees must
        // not count as motion.
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_TRUE(moves[0].getStarted());
        // A shake along y alone is reported as 2, and the stop as 0.
        EXPECT_EQ(moves[0].getAxes(), 2);
        EXPECT_FALSE(moves[1].getStarted());
        EXPECT_EQ(moves[1].getAxes(), 0);
        EXPECT_EQ(log.countStartingWith("Detected Marlix motion started."), 1);

        const auto updates = sink.of<mvr::FennaStateUpdateEvent>();
        ASSERT_EQ(updates.size(), c.updates);
        mvr::FennaStateRecord r;
        station.getStateRecord(r);
        EXPECT_NEAR(r.rawPitch, 32.0, 0.01);  // raw angles follow the samples always
        if (c.updates) {
            // The filter output climbs from 30 to 32 over several samples, and the update is
            // posted once it is more than one degree away from 30. The posted pitch therefore lies
            // between 31 and 32, and what is left of the climb is less than a degree, too little
            // for a second update.
            EXPECT_GT(recordPitch(updates[0]), 31.0);
            EXPECT_LE(recordPitch(updates[0]), 32.0);
            EXPECT_DOUBLE_EQ(station.getPitchDegrees(), recordPitch(updates[0]));
            // The board link copies the station's pitch to the stylus.
            EXPECT_DOUBLE_EQ(stylus.getDisplayPitch(), station.getPitchDegrees());
            EXPECT_EQ(log.countStartingWith("Updating display angles : "), 1);
        } else {
            // Still the value from the reset, although the raw pitch has reached 32.
            EXPECT_DOUBLE_EQ(station.getPitchDegrees(), 30.0);
        }
    }
}

// The simulator's own sensor streams: a display resting at 30 degrees keeps
// the pitch at 30 (no update posted) and the first angle at 0.
TEST(StationStream, TheSimulatorsRestingStationKeepsThePitchAtThirtyDegrees)
{
    struct Case {
        const char* name;
        // A plain function pointer. The lambda in the second row captures nothing and so converts
        // to it.
        kvsim::SensorSource (*source)();
    };
    const Case cases[] = {
        {"resting stylus", kvsim::restingStylusSource},
        {"demo stylus", [] { return kvsim::demoStylusSource(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StationOnBoard b;
        auto& [sink, stylus, station, board] = b;
        ASSERT_TRUE(board.connect());
        station.setPitchTracking(true);
        station.setAccelCalPresent(true);

        // 600 packets hold 60 station samples, enough to fill the filters.
        const kvsim::SensorSource source = c.source();
        std::vector<SensorPacket> script;
        for (uint64_t i = 0; i < 600; ++i)
            script.push_back(*source(i));
        ASSERT_TRUE(board.stream(script, std::chrono::microseconds(200)));
        EXPECT_EQ(board.link.rejectedPackets, 0);

        EXPECT_TRUE(sink.of<mvr::FennaStateUpdateEvent>().empty());
        // Exact, while the raw angles below get half a degree of tolerance: the raw values follow
        // each sample, but the pitch keeps its reset value as long as no update is due.
        EXPECT_DOUBLE_EQ(station.getPitchDegrees(), 30.0);
        mvr::FennaStateRecord r;
        station.getStateRecord(r);
        EXPECT_NEAR(r.rawPitch, 30.0, 0.5);
        EXPECT_NEAR(r.rawFirstAngle, 0.0, 0.5);
    }
}

TEST(StationState, APitchChangeOfOneDegreeOrLessPostsNothing)
{
    struct Case {
        double to;
        size_t updates;
        double pitch;
    };
    // The distance from the 30 degrees after a reset decides, in both directions: 0.9 is too
    // little, while 1.2 up and 1.3 down each post one update.
    const Case cases[] = {{30.9, 0, 30.0}, {31.2, 1, 31.2}, {28.7, 1, 28.7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        TrackingStation t;
        auto& [sink, station] = t;
        const SensorPacket p = stationAt(c.to);
        const auto packet = kvtest::sensorPacket(p);
        // More than the 21 samples the filter needs. All are equal, so the first filtered value is
        // already the final pitch, and the remaining samples must not post a second update.
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(station.updateWithBfinData(packet));
        EXPECT_EQ(sink.count<mvr::FennaStateUpdateEvent>(), c.updates);
        EXPECT_NEAR(station.getPitchDegrees(), c.pitch, 1e-9);
    }
}

TEST(StationState, TheFilterNeedsTwentyOneSamplesAfterAReset)
{
    TrackingStation t;
    auto& [sink, station] = t;
    const auto packet = kvtest::sensorPacket(stationAt(35.0));
    // One sample short of a full filter. The tilt is 5 degrees, far over the one degree limit, so
    // it is the filter alone that holds the update back.
    for (int i = 0; i < 20; ++i)
        station.updateWithBfinData(packet);
    EXPECT_EQ(sink.count<mvr::FennaStateUpdateEvent>(), 0u);
    station.updateWithBfinData(packet);
    EXPECT_EQ(sink.count<mvr::FennaStateUpdateEvent>(), 1u);
    EXPECT_DOUBLE_EQ(station.getPitchDegrees(), 35.0);

    // Reset forgets the calibration and the pitch, keeps pitch tracking.
    station.reset();
    EXPECT_DOUBLE_EQ(station.getPitchDegrees(), 30.0);
    EXPECT_FALSE(station.getAccelCalPresent());
    EXPECT_TRUE(station.getPitchTracking());
}

TEST(StationState, AZeroAccelerometerVectorChangesNothing)
{
    TrackingStation t;
    auto& [sink, station] = t;
    const auto rest = kvtest::sensorPacket(stationAt(30.0));
    // A vector of length zero has no direction, so no angle can be derived from it.
    const auto zero = kvtest::sensorPacket(SensorPacket{7, {kvsim::sample::stationAccel(0, 0, 0)}, 0});
    for (int i = 0; i < 110; ++i)
        station.updateWithBfinData(rest);
    station.updateWithBfinData(zero);
    // Motion detection still works afterwards.
    station.updateWithBfinData(kvtest::sensorPacket(stationAt(30.0, 0.3)));
    // A start without a stop, since no resting samples follow the shake.
    EXPECT_EQ(sink.count<mvr::FennaMoveEvent>(), 1u);
    EXPECT_EQ(sink.count<mvr::FennaStateUpdateEvent>(), 0u);
}

TEST(FirFilter, OutputIsTheWeightedRingOnceFull)
{
    const auto& c = mvr::fennaLowPassCoefficients();
    ASSERT_EQ(c.size(), 21u);
    double sum = 0.0;
    for (double v : c)
        sum += v;
    // The weights add up to one, so a steady angle comes out of the filter practically unchanged.
    EXPECT_NEAR(sum, 1.0, 1e-6);
    mvr::FirFilter f(c);
    for (int i = 0; i < 20; ++i)
        f.push(2.0);
    // DBL_MAX marks "no output yet" while fewer than 21 values have been pushed.
    EXPECT_EQ(f.output(), DBL_MAX);
    f.push(2.0);
    // With equal inputs the result is the input times the sum of the weights. This checks the
    // scale, but not which weight meets which value.
    EXPECT_NEAR(f.output(), 2.0 * sum, 1e-12);
    f.clear();
    EXPECT_FALSE(f.isFull());
}

}  // namespace

namespace {

TEST(StationLeftRight, AFlipRecordsItsTimeAndSide)
{
    kvtest::EventSink sink;
    // The station reads its time through the lambda, so the test moves the clock by hand. One unit
    // is 100 ns: 25000000 units are 2.5 seconds. The lambda holds its own reference to the shared
    // counter.
    auto now = std::make_shared<std::atomic<uint64_t>>(130000000000000000ull);
    mvr::FennaState station(sink, [now] { return now->load(); });
    auto lr = [](uint16_t black, uint16_t white, uint16_t flips, uint16_t seen) {
        return kvtest::sensorPacket(kvsim::SensorPacket{7, {kvsim::sample::lrDetector(black, white, flips, seen)}, 0});
    };
    station.setLeftRightRequested(true);
    ASSERT_TRUE(station.updateWithBfinData(lr(500, 100, 1, 0)));
    *now = now->load() + 25000000;  // 2.5 s
    double seconds = 0;
    // Neither of the two valid sides, so a call that left the output untouched would be noticed.
    int32_t side = -1;
    // The result tells whether the seen state is set. The age of the last flip and the side are
    // filled in even when it is false.
    EXPECT_FALSE(station.getLeftRightState(&seconds, &side));
    EXPECT_DOUBLE_EQ(seconds, 2.5);
    EXPECT_EQ(side, 0);  // white below black
    // The flip count goes from 1 to 2, which stamps a new time. The clock has not moved since, so
    // the age drops from 2.5 seconds to 0, and with white now above black the side becomes 1.
    ASSERT_TRUE(station.updateWithBfinData(lr(100, 500, 2, 1)));
    EXPECT_TRUE(station.getLeftRightState(&seconds, &side));
    EXPECT_EQ(side, 1);
    EXPECT_DOUBLE_EQ(seconds, 0.0);
    station.clearLeftRightSeen();
    EXPECT_FALSE(station.isLeftRightSeen());
    // Reset clears the request and the readings but keeps the side.
    station.reset();
    EXPECT_FALSE(station.getLeftRightRequested());
    EXPECT_EQ(station.getLeftRightSide(), 1);
}

}  // namespace
