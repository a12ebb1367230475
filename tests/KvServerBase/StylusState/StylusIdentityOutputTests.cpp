// Stylus identity (types, dimensions, extended EEPROM and its touch strip),
// the pose record, the outputs with their gating and remap tables, and the
// user settings they read.
#include "StylusStateTestSupport.h"

#include "KvServerBase/Stylus/StylusStateKalman.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>

namespace {

// Drives StylusState through its setters, camera samples and sensor packets, then checks what
// comes out on each side: events in the EventSink, calls counted by SimBoardLink, log lines, and
// raw bytes of the pose record. Each test builds its own state from the options made here, which
// put an InputRecorder where input goes and name the settings file to read. Type, extended EEPROM
// and settings have to be in place before the packet or output call that depends on them. A board
// link is attached just for the tests that look at what reaches the board, and is detached again
// before it goes out of scope.
mvr::StylusStateOptions options(const std::string& settings = {})
{
    mvr::StylusStateOptions o;
    o.input = std::make_shared<kivora::platform::InputRecorder>();
    o.userSettingsPath = settings;
    return o;
}

// Haptic support can't be queried here, so it is inferred from the log: a haptic request on types
// 4 and 6 must log the missing interface once, while on 8 and 9 it must not. No board link is
// attached, so the message depends on the type alone.
TEST(StylusType, EachTypeSetsItsButtonsHapticsAndDimensions)
{
    struct Case {
        int32_t type;
        bool known;
        bool haptics;
        float length, offset;
    };
    const Case cases[] = {
        {4, true, false, 0.143f, -0.09626f},
        {6, true, false, 0.143f, -0.09626f},
        {8, true, true, 0.18494f, -0.09794f},
        {9, true, true, 0.1675f, -0.0883f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        kvtest::EventSink sink;
        kvtest::LogCapture log;
        mvr::StylusState stylus(sink, options());
        stylus.setStylusType(c.type);
        EXPECT_EQ(stylus.isStylusKnown(), c.known);
        EXPECT_EQ(stylus.getButtonCount(), 3);
        const auto dims = sink.of<mvr::StylusDimensionEvent>();
        // One type change posts a single dimension event, which carries the length first and the
        // signed offset second.
        ASSERT_EQ(dims.size(), 1u);
        EXPECT_FLOAT_EQ(dims[0].getFirstDimension(), c.length);
        EXPECT_FLOAT_EQ(dims[0].getSecondDimension(), c.offset);
        mvr::StylusOutputRecord haptic;
        haptic.on = 1;
        haptic.value[1] = 3;
        stylus.setHapticLraState(haptic);
        EXPECT_EQ(log.countStartingWith("no Haptic interface exists for connected stylus type = "), c.haptics ? 0 : 1);
    }
}

// The type number itself changes to 5 and the stylus counts as unknown, but buttons and haptics
// stay as type 8 left them, and no second dimension event is posted.
TEST(StylusType, AnUnknownTypeKeepsThePreviousButtonsAndHaptics)
{
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, options());
    kvtest::SimBoardLink link(&stylus, nullptr);
    stylus.setBoardLink(&link);
    stylus.setStylusType(8);
    stylus.setStylusType(5);
    EXPECT_FALSE(stylus.isStylusKnown());
    EXPECT_EQ(stylus.getStylusType(), 5);
    EXPECT_EQ(stylus.getButtonCount(), 3);
    EXPECT_EQ(sink.count<mvr::StylusDimensionEvent>(), 1u);
    mvr::StylusOutputRecord haptic;
    haptic.on = 1;
    haptic.value[1] = 12;
    stylus.setHapticLraState(haptic);
    // The effect still goes through the remap used when value[0] is 0: 12 is sent as 52. That
    // shows the haptic interface of type 8 survived the change to type 5.
    EXPECT_EQ(link.lastEffect, 52);
    // The link was declared after the stylus and is therefore destroyed first, so the state must
    // let go of the pointer here. The other tests with a link end the same way.
    stylus.setBoardLink(nullptr);
}

TEST(StylusDimensions, TheKalmanTrackerKeepsTheTwoMarkerOffsets)
{
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, options());
    ASSERT_EQ(stylus.getAlgorithmIndex(), 1);
    stylus.setStylusDimensions(0.18494f, -0.09794f);
    // The tracker's marker offsets: -|offset| and |length| - |offset|, once.
    auto* kalman = dynamic_cast<mvr::StylusStateKalman*>(stylus.getActiveAlgorithm());
    ASSERT_NE(kalman, nullptr);
    EXPECT_NEAR(kalman->tracker().dimensionA(), -0.09794, 1e-6);
    // 0.18494 - 0.09794 = 0.087. The two markers sit on opposite sides of the origin, so A is
    // negative and B positive.
    EXPECT_NEAR(kalman->tracker().dimensionB(), 0.087, 1e-6);
    float length = 0, offset = 0;
    // Reading back gives the length and signed offset that were set, not the tracker's pair of
    // marker offsets.
    stylus.getStylusDimensions(&length, &offset);
    EXPECT_NEAR(length, 0.18494f, 1e-6);
    EXPECT_NEAR(offset, -0.09794f, 1e-6);
    EXPECT_FLOAT_EQ(stylus.getActiveAlgorithm()->getMarkerDistance(), 0.18494f);

    // Algorithm 0 keeps the length but has no offset: -0.05 goes in and 0 comes back.
    stylus.setAlgorithmIndex(0);
    stylus.setStylusDimensions(0.15f, -0.05f);
    stylus.getStylusDimensions(&length, &offset);
    EXPECT_FLOAT_EQ(length, 0.15f);
    EXPECT_FLOAT_EQ(offset, 0.0f);

    stylus.setAlgorithmIndex(7);  // selects no algorithm
    EXPECT_EQ(stylus.getActiveAlgorithm(), nullptr);
    stylus.getStylusDimensions(&length, &offset);
    EXPECT_EQ(length, 0.0f);
    EXPECT_EQ(offset, 0.0f);
    // The buffer starts zeroed, so the -1 found at offset 88 must have been written by
    // getPoseRecord; it marks a record that has no algorithm behind it.
    uint8_t r[mvr::kStylusStateRecordSize] = {};
    stylus.getPoseRecord(r);
    double time;
    std::memcpy(&time, r + 88, 8);
    EXPECT_EQ(time, -1.0);
}

// The tracking state serves as a marker: it survives selecting index 1 while 1 is active, and
// falls back to idle after a detour through index 0. The kalman pointer taken at the start is used
// after that detour, so switching must keep the algorithm object alive.
TEST(StylusAlgorithm, SelectingTheActiveIndexAgainDoesNotResetIt)
{
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, options());
    ASSERT_EQ(stylus.getAlgorithmIndex(), 1);
    auto* kalman = dynamic_cast<mvr::StylusStateKalman*>(stylus.getActiveAlgorithm());
    ASSERT_NE(kalman, nullptr);
    kalman->tracker().setTrackingState(mvr::STYLUS_TRACKER_STATE_TRACKING);
    stylus.setAlgorithmIndex(1);
    EXPECT_EQ(kalman->tracker().trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING);
    stylus.setAlgorithmIndex(0);
    stylus.setAlgorithmIndex(1);
    EXPECT_EQ(kalman->tracker().trackingState(), mvr::STYLUS_TRACKER_STATE_IDLE);
}

// Lays out just the fields the strip needs: presence at byte 0, format at 8, sensor count at 56
// and eight 16-bit baselines from 60. The rest stays zero.
std::vector<uint8_t> stripRecord(uint32_t present, uint16_t format, int32_t sensors)
{
    std::vector<uint8_t> r(mvr::kStylusEepromExSize, 0);
    std::memcpy(r.data(), &present, 4);
    std::memcpy(r.data() + 8, &format, 2);
    std::memcpy(r.data() + 56, &sensors, 4);
    // Every entry gets a different baseline, from 1000 to 1700 in steps of 100, so a wrong
    // sensor-to-entry mapping shows up in the position. Entry 3, for example, is 1300 at byte 66.
    for (uint16_t k = 0; k < 8; ++k) {
        const uint16_t baseline = uint16_t(1000 + 100 * k);
        std::memcpy(r.data() + 60 + 2 * k, &baseline, 2);
    }
    return r;
}

// A strip needs a nonzero presence word, format 2 and a count from 2 to 4. A bad count is warned
// about, even when negative or huge, whereas an absent strip or format 1 is skipped silently.
TEST(TouchStripCalibration, OnlyTwoToFourSensorsBuildAnAverager)
{
    struct Case {
        uint32_t present;
        uint16_t format;
        int32_t sensors;
        bool strip;
        bool warning;
    };
    const Case cases[] = {
        {1, 2, 2, true, false},  {1, 2, 3, true, false},   {1, 2, 4, true, false},
        {1, 2, 1, false, true},  {1, 2, 0, false, true},   {1, 2, 5, false, true},
        {1, 2, -3, false, true}, {1, 2, 1000, false, true}, {1, 1, 2, false, false},
        {0, 2, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensors);
        kvtest::EventSink sink;
        kvtest::LogCapture log;
        mvr::StylusState stylus(sink, options());
        stylus.setStylusType(8);
        const auto record = stripRecord(c.present, c.format, c.sensors);
        // The record is accepted and kept even if its strip part is refused; a bad sensor count
        // must not cost the stylus its other EEPROM data.
        EXPECT_TRUE(stylus.setEepromExData(record.data(), record.size()));
        EXPECT_TRUE(stylus.hasEepromExData());
        EXPECT_EQ(stylus.hasTouchStrip(), c.strip);
        EXPECT_EQ(log.countStartingWith("touch strip sensor count"), c.warning ? 1 : 0);
        // A strip sample is harmless either way.
        kvsim::SensorPacket p{7, {kvsim::sample::touchStrip(900, 900, 900, 900)}, 0};
        EXPECT_TRUE(stylus.updateWithBfinData(kvtest::sensorPacket(p)));
    }
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, options());
    const auto shortRecord = stripRecord(1, 2, 2);
    // The buffer is full size and only the length passed is short. A short record is refused as a
    // whole and nothing is marked as present.
    EXPECT_FALSE(stylus.setEepromExData(shortRecord.data(), 100));
    EXPECT_FALSE(stylus.hasEepromExData());
}

TEST(TouchStripCalibration, FourSensorsReadTheSampleInItsOrder)
{
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, options());
    stylus.setStylusType(8);
    // Baselines: sensor 0 entry 1 (1100), sensor 1 entry 0 (1000), sensors 2
    // and 3 entries 2 and 3 (1200, 1300).
    const auto record = stripRecord(1, 2, 4);
    ASSERT_TRUE(stylus.setEepromExData(record.data(), record.size()));
    // touchStrip(a, b, c, d) feeds sensors (b, a, c, d); only sensor 3 is touched.
    kvsim::SensorPacket p{7, {kvsim::sample::touchStrip(1000, 1100, 1200, 1200)}, 0};
    ASSERT_TRUE(stylus.updateWithBfinData(kvtest::sensorPacket(p)));
    uint8_t r[mvr::kStylusStateRecordSize] = {};
    stylus.getPoseRecord(r);
    float position;
    std::memcpy(&position, r + 112, 4);
    // The sensors read 1100, 1000, 1200 and 1200 against baselines 1100, 1000, 1200 and 1300, so
    // sensor 3 alone drops, by 100. Positions run from 0 at the first sensor to 1 at the last
    // whatever their number, hence 1.0 and not 3.
    EXPECT_FLOAT_EQ(position, 1.0f);
}

TEST(TouchStripLinAvg, CentroidThresholdAndUntouchedStrip)
{
    mvr::TouchStripLinAvg strip(2);
    // With two sensors the valid indexes are 0 and 1; setters refuse others on either side by
    // returning false.
    EXPECT_FALSE(strip.setBaseline(2, 1));
    EXPECT_FALSE(strip.setThreshold(-1, 1));
    for (int i = 0; i < 2; ++i) {
        strip.setBaseline(i, 1000);
        strip.setThreshold(i, 5);
        strip.setGain(i, 1.0f);
    }
    struct Case {
        int32_t a, b;
        int32_t touched;
        float position;  // -7: left unchanged
    };
    // The position is the centre of the drops below baseline, weighted by sensor index. Drops of
    // 50 and 50 give (0 * 50 + 1 * 50) / 100 = 0.5, and drops of 0 and 100 give 1. With a
    // threshold of 5, 995 counts as a touch (drop 5) and 996 doesn't (drop 4).
    const Case cases[] = {
        {1000, 1200, 0, -7.0f},  // at or above the baselines
        {950, 950, 1, 0.5f},     // equal drops
        {995, 1000, 1, 0.0f},    // a drop of exactly the threshold counts
        {1000, 996, 0, -7.0f},   // one unit less does not
        {1000, 900, 1, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        const int32_t samples[2] = {c.a, c.b};
        // All cases share one strip, so the untouched sample after a touched one also checks that
        // the earlier touch and position don't linger. An untouched sample is still a successful
        // update.
        EXPECT_TRUE(strip.update(samples));
        float position = -7.0f;
        EXPECT_EQ(strip.getPosition(&position), c.touched);
        EXPECT_FLOAT_EQ(position, c.position);
    }
}

TEST(StylusPoseRecord, FieldsSitAtTheirOffsets)
{
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, options());
    stylus.setAlgorithmIndex(0);
    stylus.setStylusType(8);
    kvtest::CameraSample(0.01f, 0.02f, 0.3f, 0.9f).feed(stylus);
    kvtest::CameraSample(0.01f, 0.02f, 0.31f, 0.9f).feed(stylus);
    ASSERT_TRUE(stylus.updateWithBfinData(kvtest::sensorPacket(kvsim::SensorPacket{6, {}, 0})));
    uint8_t r[mvr::kStylusStateRecordSize];
    // A nonzero fill tells fields that getPoseRecord sets to 0 apart from bytes it leaves alone,
    // which the check of offset 0 at the end relies on.
    std::memset(r, 0xAB, sizeof r);
    stylus.getPoseRecord(r);
    auto f32 = [&](size_t o) {
        float v;
        std::memcpy(&v, r + o, 4);
        return v;
    };
    auto i32 = [&](size_t o) {
        int32_t v;
        std::memcpy(&v, r + o, 4);
        return v;
    };
    // The pose is a 3 by 4 matrix in row order starting at byte 4, so element 11, at byte 48, is
    // the z translation. The value is that of the second camera sample.
    EXPECT_FLOAT_EQ(f32(4 + 4 * 11), 0.31f);
    EXPECT_FLOAT_EQ(f32(80), 0.9f);
    EXPECT_NEAR(f32(96), 10.0f, 1e-3);  // 1 cm per sample
    EXPECT_EQ(i32(108), 1);
    EXPECT_FLOAT_EQ(f32(112), -1.0f);  // no strip
    EXPECT_EQ(i32(116), 0);
    EXPECT_EQ(i32(324), 0);
    EXPECT_EQ(r[328], 3);
    EXPECT_EQ(i32(332), 1);
    EXPECT_EQ(i32(336), 0);
    EXPECT_EQ(i32(340), 1);
    EXPECT_EQ(i32(344), 2);
    EXPECT_EQ(r[0], 0xAB);  // offset 0 belongs to the caller
}

// A settings file with the user section.
std::string userSettings(const kvtest::TempDir& dir, const char* led, const char* motor, const char* map)
{
    const std::string path = dir.path() + "/Settings.xml";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Each call overwrites the same Settings.xml, so one directory holds one set
    // of settings at a time.
    std::ofstream(path) << "<Settings><User stylus_led_enabled=\"" << led << "\" stylus_motor_enabled=\"" << motor
                        << "\"><ButtonMap " << map << "/></User></Settings>";
    return path;
}

TEST(StylusOutputs, LedAndMotorFollowTheUserSettings)
{
    kvtest::TempDir dir;
    struct Case {
        const char* led;
        const char* motor;
        int32_t ledOn;
        bool ledAfter;
        int32_t motorOn;
        bool motorAfter;
    };
    // The two outputs read their on value differently: 2 leaves the LED off but turns the motor
    // on. A user setting of false keeps its own output off without touching the other.
    const Case cases[] = {
        {"true", "true", 1, true, 1, true},   {"true", "true", 2, false, 2, true},
        {"false", "true", 1, false, 1, true}, {"true", "false", 1, true, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.led) + " " + c.motor + " " + std::to_string(c.ledOn));
        kvtest::EventSink sink;
        mvr::StylusState stylus(sink, options(userSettings(dir, c.led, c.motor, "first=\"0\" second=\"1\" third=\"2\"")));
        kvtest::SimBoardLink link(&stylus, nullptr);
        stylus.setBoardLink(&link);
        mvr::StylusOutputRecord led;
        led.on = c.ledOn;
        led.value[0] = 10;
        led.value[1] = 20;
        led.value[2] = 30;
        // The call succeeds even when the LED ends up off, so the return value doesn't tell
        // whether it is lit.
        EXPECT_TRUE(stylus.setLedState(led));
        EXPECT_EQ(link.ledOn.load(), c.ledAfter);
        mvr::StylusOutputRecord got;
        stylus.getLedState(got);
        EXPECT_EQ(got.on, c.ledAfter ? 1 : 0);
        EXPECT_EQ(got.value[2], 30);  // the colour is kept either way

        mvr::StylusOutputRecord motor;
        motor.on = c.motorOn;
        motor.value[0] = 10;
        stylus.setMotorState(motor, true);
        stylus.getMotorState(got);
        // Whatever on value was requested, the state reports 1 or 0: a motor request of 2 reads
        // back as 1.
        EXPECT_EQ(got.on, c.motorAfter ? 1 : 0);
        EXPECT_EQ(got.value[0], 10);
        // The board is called once in every case, including the one where the user has disabled
        // the motor.
        EXPECT_EQ(link.motorCalls, 1);
        stylus.setBoardLink(nullptr);
    }
}

TEST(StylusOutputs, WithoutSettingsLedAndMotorStayOff)
{
    kvtest::TempDir dir;
    kvtest::EventSink sink;
    // This file is never created, so both enable flags fall back to off and the button map to
    // identity.
    mvr::StylusState stylus(sink, options(dir.path() + "/missing.xml"));
    mvr::StylusOutputRecord on;
    on.on = 1;
    stylus.setLedState(on);
    stylus.setMotorState(on, false);
    mvr::StylusOutputRecord got;
    stylus.getLedState(got);
    EXPECT_EQ(got.on, 0);
    stylus.getMotorState(got);
    EXPECT_EQ(got.on, 0);
    EXPECT_EQ(stylus.getButtonMap(), (std::array<int32_t, 3>{0, 1, 2}));
}

TEST(StylusOutputs, HapticEffectsAreRemappedForTheBoard)
{
    struct Case {
        int32_t raw;
        int32_t effect;
        int32_t sent;  // -1: refused
        const char* log;
    };
    // With value[0] at 1 the effect number goes out unchanged, up to 123. With 0 it is looked up
    // in a remap table, where 0 becomes 1, 12 becomes 52 and 15 becomes 57, and 16 has no entry.
    const Case cases[] = {
        {1, 123, 123, nullptr}, {1, 0, 0, nullptr},   {1, 124, -1, "invalid haptic effect = 124???"},
        {0, 12, 52, nullptr},   {0, 0, 1, nullptr},   {0, 15, 57, nullptr},
        {0, 16, -1, "remap of haptic effect = 16 failed???"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        kvtest::EventSink sink;
        kvtest::LogCapture log;
        mvr::StylusState stylus(sink, options());
        kvtest::SimBoardLink link(&stylus, nullptr);
        stylus.setBoardLink(&link);
        // A type with a haptic interface has to be set first, otherwise the request would stop at
        // the missing-interface message.
        stylus.setStylusType(9);
        mvr::StylusOutputRecord h;
        h.on = 1;
        h.value[0] = c.raw;
        h.value[1] = c.effect;
        stylus.setHapticLraState(h);
        // A refused effect must not reach the board at all, not even as some default effect.
        EXPECT_EQ(link.hapticCalls, c.sent < 0 ? 0 : 1);
        if (c.sent >= 0) {
            EXPECT_EQ(link.lastEffect, c.sent);
        }
        if (c.log) {
            EXPECT_GE(log.countMessage(c.log), 1);
        }
        stylus.setBoardLink(nullptr);
    }
}

TEST(StylusButtons, TheButtonMapOfTheSettingsReordersLogicalButtons)
{
    kvtest::TempDir dir;
    struct Case {
        const char* map;
        uint32_t word;  // inverted raw bits
        int32_t mapped;
    };
    // A cleared bit means pressed: 6 is 110 in binary, so raw bit 0 is down. Raw bits 0, 1 and 2
    // are logical buttons 0, 2 and 1, giving masks 1, 4 and 2 under the identity map. In the last
    // case the whole map is dropped: honouring its valid second="0" would have given 2.
    const Case cases[] = {
        {"first=\"0\" second=\"1\" third=\"2\"", 6, 1},
        {"first=\"0\" second=\"1\" third=\"2\"", 5, 4},
        {"first=\"0\" second=\"1\" third=\"2\"", 3, 2},
        {"first=\"1\" second=\"0\" third=\"2\"", 6, 2},  // the first two swap
        {"first=\"1\" second=\"0\" third=\"2\"", 3, 1},
        {"first=\"1\" second=\"0\" third=\"2\"", 5, 4},
        {"first=\"7\" second=\"0\" third=\"2\"", 6, 1},  // no such button: identity
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.map) + " " + std::to_string(c.word));
        kvtest::EventSink sink;
        mvr::StylusState stylus(sink, options(userSettings(dir, "true", "true", c.map)));
        ASSERT_TRUE(stylus.updateWithBfinData(kvtest::sensorPacket(kvsim::SensorPacket{c.word, {}, 0})));
        const auto events = sink.of<mvr::StylusButtonEvent>();
        // The first packet is compared with a state where no button is down, so a pressed bit
        // gives just the press event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].getButton(), c.mapped);
    }
}

TEST(StylusButtons, ChangedUserSettingsAreReadAgain)
{
    kvtest::TempDir dir;
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, options(dir.file("missing.xml")));
    EXPECT_EQ(stylus.getButtonMap(), (std::array<int32_t, 3>{0, 1, 2}));
    EXPECT_FALSE(stylus.isMotorEnabledByUser());
    const std::string path = userSettings(dir, "false", "true", "first=\"2\" second=\"0\" third=\"1\"");
    // This overload takes a settings path and reads the user section again, replacing the button
    // map and enable flags without rebuilding the state.
    stylus.setMotorState(path.c_str());
    // The stored map is the inverse of the file: it is indexed by logical button and holds the
    // position. first="2" puts 0 at index 2, second="0" puts 1 at index 0, and third="1" puts 2 at
    // index 1.
    EXPECT_EQ(stylus.getButtonMap(), (std::array<int32_t, 3>{1, 2, 0}));
    EXPECT_TRUE(stylus.isMotorEnabledByUser());
}

TEST(StylusButtons, PreventSleepPostsTrackingActiveOnButtonChanges)
{
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, options());
    stylus.setPreventSleep(true);
    stylus.updateWithBfinData(kvtest::sensorPacket(kvsim::SensorPacket{6, {}, 0}));
    stylus.updateWithBfinData(kvtest::sensorPacket(kvsim::SensorPacket{6, {}, 0}));
    const auto events = sink.of<mvr::GlimraOfMarlixesEvent>();
    // The second packet repeats the same word, so no button changes and nothing more is posted.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].getCode(), mvr::GLIMRA_EVENT_TRACKING_ACTIVE);
}

TEST(StylusRecording, TheFirstSampleOfEachPacketIsPostedAsText)
{
    kvtest::EventSink sink;
    mvr::StylusState stylus(sink, options());
    stylus.setRecordingInput(true);
    auto s = kvsim::sample::gyro(1, -2, 3);
    // A fixed tick makes the start of the recorded text predictable.
    s.tick = 99;
    stylus.updateWithBfinData(kvtest::sensorPacket(kvsim::SensorPacket{7, {s, kvsim::sample::filler(4)}, 0}));
    const auto events = sink.of<mvr::RecordDataEvent>();
    // The packet holds two samples but yields one record, taken from the first.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].getKind(), 1);
    // Id, tick and the four big-endian words as stored (little-endian reads).
    EXPECT_EQ(events[0].getText().rfind("1 99 ", 0), 0u);

    // A bad first sample is not recorded, and reported once.
    kvtest::LogCapture log;
    EXPECT_FALSE(stylus.updateWithBfinData(kvtest::sensorPacket(kvsim::SensorPacket{7, {kvsim::sample::raw(5, {})}, 0})));
    // The count is still the one from the good packet, so the rejected packet added no record.
    EXPECT_EQ(sink.count<mvr::RecordDataEvent>(), 1u);
    EXPECT_EQ(log.countStartingWith("Illegal sample id 5"), 1);
}

}  // namespace
