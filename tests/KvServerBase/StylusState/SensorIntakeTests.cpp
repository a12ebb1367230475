// The sensor packet intake of the stylus and station state, fed with
// hand-written bytes: the per-id byte orders, the walk over the samples
// and its failures, the inertial value checks and the stream watchdog.
#include "StylusStateTestSupport.h"

#include "KvServerBase/Stylus/StylusStateKalman.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace {

using Bytes = std::vector<uint8_t>;

struct Xyz {
    int16_t x, y, z;
    bool operator==(const Xyz& o) const { return x == o.x && y == o.y && z == o.z; }
};

// Records the inertial samples instead of running the algorithms.
class RecordingStylus : public mvr::StylusState {
public:
    using StylusState::StylusState;
    // The base class method is not called, so a sample goes no further than these vectors and the
    // tests see the plain decoded values. A test that needs the scaling, the range checks or the
    // algorithm's queue must build a plain StylusState, as the InertialSamples tests below do.
    void updateWithAccelSamp(int16_t x, int16_t y, int16_t z, uint64_t tick) override
    {
        accel.push_back({x, y, z});
        ticks.push_back(tick);
    }
    void updateWithGyroSamp(int16_t x, int16_t y, int16_t z, uint64_t tick) override
    {
        gyro.push_back({x, y, z});
        ticks.push_back(tick);
    }
    std::vector<Xyz> accel, gyro;
    // Shared by both kinds of sample in order of arrival, so an entry does not tell whether it
    // came from accel or gyro.
    std::vector<uint64_t> ticks;
};

class RecordingStation : public mvr::FennaState {
public:
    using FennaState::FennaState;
    // The tick is dropped here, so a station sample's time is not covered by the tick check in the
    // byte order test.
    void updateWithAccelSamp(int16_t x, int16_t y, int16_t z, uint64_t) override { accel.push_back({x, y, z}); }
    std::vector<Xyz> accel;
};

void put32(Bytes& b, uint32_t v)
{
    // Lowest byte first whatever the host's own byte order: 7 becomes 07 00 00 00.
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Button word 7 (nothing pressed), then the samples as written.
Bytes payload(const std::vector<std::pair<uint32_t, Bytes>>& samples, uint32_t buttonWord = 7)
{
    Bytes b;
    put32(b, buttonWord);
    // Each sample takes 4 bytes of id, 8 bytes of tick and then its data, so one with 8 data bytes
    // is 20 bytes long. The offsets and byte counts in badPacketCases are built on this sum.
    for (const auto& [id, data] : samples) {
        put32(b, id);
        // The same tick for every sample, lowest byte first, so it must read back as
        // 0x1122334455667788. Eight different bytes make a swapped or shifted read show up.
        const Bytes tick = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        b.insert(b.end(), tick.begin(), tick.end());
        b.insert(b.end(), data.begin(), data.end());
    }
    return b;
}

mvr::StylusStateOptions quietOptions()
{
    mvr::StylusStateOptions o;
    // A new recorder on each call, so two states built from these options do not share their
    // input.
    o.input = std::make_shared<kivora::platform::InputRecorder>();
    return o;
}

struct ByteOrderCase {
    const char* name;
    uint32_t id;
    Bytes data;
    // An empty optional is an expectation too: the sample must then produce nothing of that kind.
    // An id that is decoded by the wrong state, or as the wrong kind, fails its row.
    std::optional<Xyz> gyro;
    std::optional<Xyz> accel;
    std::optional<Xyz> stationAccel;
};

// 0x0010 = 16, 0xFFFE = -2, 0x7F00 = 32512; "junk" bytes must not be read.
const ByteOrderCase byteOrderCases[] = {
    {"gyro id 1: big-endian words 1..3", 1, {0xEE, 0xEE, 0x00, 0x10, 0xFF, 0xFE, 0x7F, 0x00}, Xyz{16, -2, 32512}, {}, {}},
    {"accel id 2: little-endian words 3..5", 2,
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x10, 0x00, 0xFE, 0xFF, 0x00, 0x7F}, {}, Xyz{16, -2, 32512}, {}},
    {"accel and gyro id 3: big-endian, accel at +0, gyro at +8", 3,
     {0x00, 0x10, 0xFF, 0xFE, 0x7F, 0x00, 0xEE, 0xEE, 0x00, 0x01, 0x00, 0x02, 0xFF, 0xFD, 0xEE, 0xEE},
     Xyz{1, 2, -3}, Xyz{16, -2, 32512}, {}},
    {"accel and gyro id 30: as id 3", 30,
     {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0xEE, 0xEE, 0x12, 0x34, 0x80, 0x40, 0x00, 0x07, 0xEE, 0xEE},
     Xyz{0x1234, int16_t(0x8040), 7}, Xyz{-1, 0, 256}, {}},
    {"station accel id 7: little-endian words 3..5", 7,
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0x01, 0xFE, 0xFF, 0x10, 0x00}, {}, {}, Xyz{256, -2, 16}},
};

TEST(SensorByteOrder, EachSampleIdDecodesFromHandWrittenBytes)
{
    for (const auto& c : byteOrderCases) {
        SCOPED_TRACE(c.name);
        kvtest::EventSink sink;
        RecordingStylus stylus(sink, quietOptions());
        RecordingStation station(sink);
        const auto packet = kvtest::sensorPacket(payload({{c.id, c.data}}));
        // Both states get every packet and must accept it, even when its sample belongs to the
        // other one. The id 7 row shows the stylus stepping over a station sample, and the id 1
        // row the reverse.
        ASSERT_TRUE(stylus.updateWithBfinData(packet));
        ASSERT_TRUE(station.updateWithBfinData(packet));
        // Gyro first for the combined ids.
        ASSERT_EQ(stylus.gyro.size(), c.gyro ? 1u : 0u);
        // The size checks are ASSERTs because the code below reads element 0, which does not exist
        // in an empty vector.
        ASSERT_EQ(stylus.accel.size(), c.accel ? 1u : 0u);
        ASSERT_EQ(station.accel.size(), c.stationAccel ? 1u : 0u);
        if (c.gyro) {
            EXPECT_TRUE(stylus.gyro[0] == *c.gyro);
        }
        if (c.accel) {
            EXPECT_TRUE(stylus.accel[0] == *c.accel);
        }
        if (c.stationAccel) {
            EXPECT_TRUE(station.accel[0] == *c.stationAccel);
        }
        for (uint64_t t : stylus.ticks)
            EXPECT_EQ(t, 0x1122334455667788ull);
    }
}

TEST(SensorByteOrder, StationStatusAndLeftRightValuesDecode)
{
    kvtest::EventSink sink;
    kvtest::LogCapture log;
    mvr::FennaState station(sink);
    std::vector<std::pair<uint32_t, Bytes>> samples;
    // Ids 8 to 13 fill status values 0 to 5 from one signed byte each. Id 8 carries 0xFE, which is
    // -2, and id 13 carries 0xF9, which is -7. The three 0xEE bytes behind it are filler that must
    // not affect the value.
    for (uint32_t id = 8; id <= 13; ++id)
        samples.push_back({id, {uint8_t(0xFE - (id - 8)), 0xEE, 0xEE, 0xEE}});
    // Four little-endian words: black 0x1234, white 0x5678, flip count 3, seen count 2.
    samples.push_back({14, {0x34, 0x12, 0x78, 0x56, 0x03, 0x00, 0x02, 0x00}});
    ASSERT_TRUE(station.updateWithBfinData(kvtest::sensorPacket(payload(samples))));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(station.getStatusValue(i), -2 - i);
    mvr::FennaStateRecord r;
    station.getStateRecord(r);
    EXPECT_EQ(r.lrBlack, 0x1234);
    EXPECT_EQ(r.lrWhite, 0x5678);
    EXPECT_EQ(r.lrFlipCount, 3);
    EXPECT_EQ(r.lrSeenCount, 2);
    EXPECT_DOUBLE_EQ(r.status[5], -7.0);
    EXPECT_EQ(station.getLeftRightSide(), 1);  // white >= black
    EXPECT_TRUE(station.isLeftRightSeen());
    // The same flip count again is not a new flip.
    ASSERT_TRUE(station.updateWithBfinData(kvtest::sensorPacket(payload({samples.back()}))));
    // The capture covers both packets, so a count of one means that the first was logged as a flip
    // and the repeat was not.
    EXPECT_EQ(log.countStartingWith(" !! L/R flip detected, count = 3"), 1);
}

TEST(SensorIntake, SkippedIdsUseTheirTableLength)
{
    kvtest::EventSink sink;
    RecordingStylus stylus(sink, quietOptions());
    const Bytes gyro = {0, 0, 0, 1, 0, 2, 0, 3};
    // The gyro sample comes last on purpose. If the length used for one of the skipped ids were
    // wrong, the walk would look for the next id at the wrong place and would not arrive at the
    // gyro sample with its values intact.
    const auto packet = kvtest::sensorPacket(
        payload({{4, Bytes(4, 0xEE)}, {25, Bytes(8, 0xEE)}, {27, Bytes(8, 0xEE)}, {14, Bytes(8, 0xEE)}, {1, gyro}}));
    EXPECT_TRUE(stylus.updateWithBfinData(packet));
    ASSERT_EQ(stylus.gyro.size(), 1u);
    EXPECT_TRUE(stylus.gyro[0] == (Xyz{1, 2, 3}));
}

struct BadPacketCase {
    const char* name;
    Bytes payload;
    // Compared as the start of a message. Offsets count from the end of the button word: in the
    // "id 0" row the good gyro sample fills bytes 0 to 19, so the bad one is at offset 20.
    const char* log;
    size_t gyroBefore;  // samples applied before the bad one
};

// Two unused bytes, then 1, 2, 3 as big-endian words. It must stay above badPacketCases, whose
// initialiser reads it at start-up; objects in one source file are initialised from top to bottom.
const Bytes kGyro = {0, 0, 0, 1, 0, 2, 0, 3};

const BadPacketCase badPacketCases[] = {
    {"id 0", payload({{1, kGyro}, {0, Bytes(8, 0)}}), "Illegal sample id 0, bytes = -1 at offset 20 encountered", 1},
    {"id 5", payload({{5, Bytes(8, 0)}}), "Illegal sample id 5, bytes = -1 at offset 0 encountered", 0},
    {"id 31", payload({{31, Bytes(8, 0)}}), "Illegal sample id 31, bytes = -1 at offset 0 encountered", 0},
    {"id 32", payload({{32, Bytes(8, 0)}}), "Illegal sample id 32, bytes = 0 at offset 0 encountered", 0},
    {"cut short", [] {
         Bytes b = payload({{1, kGyro}, {1, kGyro}});
         // Two samples of 20 bytes lose 3 bytes at the end. After the first sample 17 bytes are
         // left where 20 are needed, hence the 17 in the message.
         b.resize(b.size() - 3);
         return b;
     }(),
     "Insufficient samples (17) for id 1.", 1},
};

TEST(SensorIntake, MalformedPacketsStopAfterTheGoodSamplesAndAreRefused)
{
    for (const auto& c : badPacketCases) {
        SCOPED_TRACE(c.name);
        kvtest::EventSink sink;
        kvtest::LogCapture log;
        RecordingStylus stylus(sink, quietOptions());
        RecordingStation station(sink);
        const auto packet = kvtest::sensorPacket(c.payload);
        EXPECT_FALSE(stylus.updateWithBfinData(packet));
        // Samples are applied while the packet is walked, so a refused packet is not undone: the
        // good sample in front of the bad one stays applied.
        EXPECT_EQ(stylus.gyro.size(), c.gyroBefore);
        // Counted before the station walks the same packet, so that this count covers the stylus
        // alone.
        EXPECT_EQ(log.countStartingWith(c.log), 1);
        EXPECT_FALSE(station.updateWithBfinData(packet));
    }
}

TEST(SensorIntake, AButtonWordAloneUpdatesTheButtonsAndAShorterPayloadIsRefused)
{
    kvtest::EventSink sink;
    kvtest::LogCapture log;
    RecordingStylus stylus(sink, quietOptions());
    stylus.setAlgorithmIndex(0);
    // A cleared bit in the word means pressed. Word 6 is binary 110, so against the idle word 7
    // bit 0 is missing, and getButtonBits reports 1.
    EXPECT_TRUE(stylus.updateWithBfinData(kvtest::sensorPacket(payload({}, 6))));
    EXPECT_EQ(stylus.getButtonBits(), 1u);
    EXPECT_EQ(sink.count<mvr::StylusButtonEvent>(), 1u);

    // Two payload bytes: the rest of the word would be whatever the buffer
    // held before (here: all buttons pressed).
    auto packet = kvtest::sensorPacket(payload({}, 0));
    // Only the header shrinks; the four zero bytes stay in the buffer. Code that read them
    // regardless of the length would see three pressed buttons, and the button bits below would no
    // longer be 1.
    packet.header.payloadLength = 2;
    EXPECT_FALSE(stylus.updateWithBfinData(packet));
    EXPECT_EQ(stylus.getButtonBits(), 1u);
    EXPECT_EQ(sink.count<mvr::StylusButtonEvent>(), 1u);
    EXPECT_EQ(log.countStartingWith("Sensor packet of 2 bytes has no button word."), 1);
}

TEST(InertialSamples, AccelerometerCountsAreScaledByTheRangeForTheAlgorithm)
{
    struct Case {
        int32_t range;
        int16_t x, y, z;
        bool accepted;
    };
    // The factor is half the range, which brings both ranges to the same scale: with range 8 a
    // count of 100 becomes 400, with range 2 it stays 100. The last two rows pin the limit: a
    // magnitude of 32736 passes and 32737 is dropped.
    const Case cases[] = {
        {8, 100, -200, 300, true},   // 16384 units per g
        {2, 100, -200, 300, true},
        {8, 32736, 0, 0, true},
        {8, 0, -32737, 0, false},  // dropped without a message
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        kvtest::EventSink sink;
        kvtest::LogCapture log;
        mvr::StylusState stylus(sink, quietOptions());
        stylus.setAccelerometerConfig(c.range, 400);
        // The queue of the active algorithm is the place where an accepted sample can be seen. The
        // cast also checks that the Kalman algorithm is the active one with these options.
        auto* kalman = dynamic_cast<mvr::StylusStateKalman*>(stylus.getActiveAlgorithm());
        ASSERT_NE(kalman, nullptr);
        stylus.updateWithAccelSamp(c.x, c.y, c.z, 1000);
        ASSERT_EQ(kalman->accelQueue().size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            const float k = float(c.range) * 0.5f;
            EXPECT_FLOAT_EQ(kalman->accelQueue()[0].x, c.x * k);
            EXPECT_FLOAT_EQ(kalman->accelQueue()[0].y, c.y * k);
            EXPECT_FLOAT_EQ(kalman->accelQueue()[0].z, c.z * k);
        }
        EXPECT_EQ(log.countStartingWith("!!!"), 0);
    }
}

TEST(InertialSamples, GyroCountsNearTheEndsOfTheRangeAreRejected)
{
    struct Case {
        int16_t value;
        bool accepted;
    };
    const Case cases[] = {{32736, true}, {-32736, true}, {32737, false}, {-32737, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        kvtest::EventSink sink;
        kvtest::LogCapture log;
        mvr::StylusState stylus(sink, quietOptions());
        // Only y is near the end of the range, so one bad axis must be enough to reject the whole
        // sample. Unlike the accelerometer, the gyro reports the rejection in the log.
        stylus.updateWithGyroSamp(0, c.value, 0, 77);
        EXPECT_EQ(log.countStartingWith("!!! bad gyro sample"), c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_GE(log.countMessage("!!! bad gyro sample = 0, " + std::to_string(c.value) + ", 0 @ 77"), 1);
        }
    }
}

TEST(InertialSamples, OneStuckGyroAxisMakesTheStreamUnhealthyAndResets)
{
    kvtest::EventSink sink;
    kvtest::LogCapture log;
    mvr::StylusState stylus(sink, quietOptions());
    stylus.setStylusType(8);
    ASSERT_TRUE(stylus.isStylusKnown());
    // x and y change on each call while z stays at 5. These are calls 1 to 98, and the health flag
    // must still be good after them.
    for (int i = 0; i < 98; ++i)
        stylus.updateWithGyroSamp(int16_t(i), int16_t(-i), 5, uint64_t(i));
    EXPECT_TRUE(stylus.isGyroHealthy());
    stylus.updateWithGyroSamp(98, -98, 5, 98);
    stylus.updateWithGyroSamp(99, -99, 5, 99);  // the hundredth call checks the first 99
    EXPECT_FALSE(stylus.isGyroHealthy());
    EXPECT_EQ(log.countStartingWith("!! detected unhealthy gyro samples !!"), 1);
    // This call does more than report: it resets the stylus when the stream is unhealthy. The type
    // goes from 8 back to 4 and the health flag becomes good again, so the flag has to be read
    // before this line, and a second call returns true.
    EXPECT_FALSE(stylus.checkStreamAlive());
    EXPECT_FALSE(stylus.isStylusKnown());
    EXPECT_EQ(stylus.getStylusType(), 4);
    EXPECT_TRUE(stylus.isGyroHealthy());
    EXPECT_TRUE(stylus.checkStreamAlive());
}

TEST(InertialSamples, TwoHundredCameraSamplesWithoutGyroDataStopTheStream)
{
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, quietOptions());
    kvtest::SimBoardLink link(&stylus, nullptr);
    // The counter runs while stylus tracking is on; the last part of the test turns this off to
    // show the difference.
    link.trackingLedsOn = true;
    stylus.setBoardLink(&link);
    const kvtest::CameraSample sample(0.0f, 0.0f, 0.3f, 0.9f);
    // One sample below the limit of 200.
    for (int i = 0; i < 199; ++i)
        sample.feed(stylus);
    EXPECT_TRUE(stylus.checkStreamAlive());
    // A sensor packet with gyro data clears the counter.
    const Bytes gyro = {0, 0, 0, 1, 0, 2, 0, 3};
    ASSERT_TRUE(stylus.updateWithBfinData(kvtest::sensorPacket(payload({{1, gyro}}))));
    EXPECT_EQ(stylus.getWatchdogCounter(), 0u);
    // A full 200 again. Had the gyro packet not cleared the counter, the 199 earlier samples would
    // have counted towards the limit as well.
    for (int i = 0; i < 200; ++i)
        sample.feed(stylus);
    EXPECT_FALSE(stylus.checkStreamAlive());
    // Reporting the stopped stream also sets the counter back to zero.
    EXPECT_EQ(stylus.getWatchdogCounter(), 0u);
    // Without stylus tracking the camera samples keep the counter at zero.
    link.trackingLedsOn = false;
    for (int i = 0; i < 300; ++i)
        sample.feed(stylus);
    EXPECT_TRUE(stylus.checkStreamAlive());
    // The link is declared after the stylus and so is destroyed first. Detaching it here keeps the
    // stylus from holding a pointer to a dead object during its own destruction.
    stylus.setBoardLink(nullptr);
}

}  // namespace
