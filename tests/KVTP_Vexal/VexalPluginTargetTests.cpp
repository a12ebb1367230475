// The SDK tracker plug-in's targets and capabilities against the product
// server: poses from the server's state in the core's element order,
// visibility, buttons and tap from the last update, capability lookup,
// LED and vibration requests, and the server's shared thresholds.
#include "VexalPluginTestSupport.h"

#include "Tidewell/SystemClientStub/SystemClientStub.h"
#include "Tidewell/Tracker/TrackerDevice.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using vexaltest::Pose;
using vexaltest::VexalFixture;

Pose poseOf(const KVTrackerPose& pose)
{
    return vexaltest::asPose(pose.matrix);
}

TEST(VexalPluginTargets, AnInvalidDisabledOrUnreadTargetIsInvisibleAndTheCoreKeepsItsLastPose)
{
    VexalFixture f;
    kivora::TrackerManager& m = f.makeManager();
    ASSERT_EQ(m.getNumDevices(), 1);
    kivora::TrackerTarget* primary = m.getTarget(KVTW_TARGET_TYPE_PRIMARY, 0);
    KVTrackerPose last{};
    // The pose is given anew on each poll until the core reports a timestamp other than 0, its
    // sign of a first valid pose. That pose is the baseline which all the cases below must leave
    // in place.
    ASSERT_TRUE(kvtest::waitFor([&] {
        f.giveStylusPose(0.05f, 0.1f, 0.3f, 3.0);
        m.update();
        primary->getPose(&last);
        return last.timestamp != 0.0;
    }));

    // With the server directory pointing at an empty folder, no server program can be started from
    // it once the last case stops the running one. The folder is declared first so that it
    // outlives the variable naming it.
    kvtest::TempDir empty;
    kvtest::ScopedEnv noProgram("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // The cases run in order and each inherits the state the earlier ones left. The last one
    // therefore enables the target again before it stops the server, so that the switch is not
    // what hides the target.
    const Case cases[] = {
        // The other algorithm has seen no sample: a valid record whose
        // validity value is 0.
        {"validity 0", [&] { f.stylus().setAlgorithmIndex(1); }},
        {"disabled", [&] { f.stylusTarget()->setEnabled(false); }},
        {"no server", [&] {
             f.stylusTarget()->setEnabled(true);
             f.stopServer();
         }},
    };
    for (const Case& c : cases) {
        c.make();
        // Starts as true, so the wait can end only when isVisible writes false. Each poll captures
        // again, because visibility reflects the last capture and not the server's present state.
        bool visible = true;
        EXPECT_TRUE(kvtest::waitFor([&] {
            f.device()->captureTargets();
            f.stylusTarget()->isVisible(&visible);
            return !visible;
        })) << c.name;
        // The presets show which outputs a failed getPose writes: valid must change from true to
        // false, while the timestamp must still be -1.
        float matrix[16] = {};
        double timestamp = -1;
        bool valid = true;
        EXPECT_EQ(f.stylusTarget()->getPose(&matrix, &timestamp, &valid), -1) << c.name;
        EXPECT_FALSE(valid) << c.name;
        EXPECT_EQ(timestamp, -1) << c.name << ": untouched";
        // The core updates after the target has become invisible. An unchanged timestamp shows
        // that it skipped the invalid pose and did not overwrite its own.
        m.update();
        KVTrackerPose now{};
        primary->getPose(&now);
        EXPECT_EQ(now.timestamp, last.timestamp) << c.name << ": the core keeps its last valid pose";
    }
}

TEST(VexalPluginTargets, TheStylusPoseButtonsAndTapComeFromTheLastUpdate)
{
    VexalFixture f;
    kivora::TrackerManager& m = f.makeManager();
    ASSERT_EQ(m.getNumDevices(), 1);

    // The server's stylus record, read by a client of the test's.
    const SystemClientHandle client = scCreateSystemClient("VexalTestReference");
    char error[256] = {};
    ASSERT_EQ(scConnectWithError(client, nullptr, sizeof error, error), SCTW_OK) << error;
    // A failed ASSERT returns from the test at once, so a destructor releases the client on every
    // path from here on. Being declared after the fixture, it runs before the fixture goes.
    struct Destroy {
        SystemClientHandle client;
        ~Destroy() { scDestroySystemClient(client); }
    } destroy{client};
    SCStylusState reference{};
    int status = -1;
    // The stylus state drops a camera pose that no sensor stream follows:
    // each round gives it again.
    ASSERT_TRUE(kvtest::waitFor([&] {
        f.giveStylusPose(0.05f, 0.1f, 0.3f, 7.25);
        status = scGetStylusState(client, &reference);
        // A successful status alone is not enough: the record can be read and still hold an
        // invalid pose, which its value of 0 marks.
        return status == SCTW_OK && reference.pose.value > 0.0f;
    })) << status << " " << reference.pose.value;

    kivora::TrackerTarget* primary = m.getTarget(KVTW_TARGET_TYPE_PRIMARY, 0);
    KVTrackerPose pose{};
    ASSERT_TRUE(kvtest::waitFor([&] {
        f.giveStylusPose(0.05f, 0.1f, 0.3f, 7.25);
        m.update();
        primary->getPose(&pose);
        // Equal timestamps show that the plug-in's pose and the reference record belong to the
        // same sample. Without this the exact comparison of all elements below could set two
        // different samples against each other.
        return pose.timestamp == reference.pose.time;
    }));
    // The server's record is row-major, with the translation at indices 3, 7 and 11. The core has
    // it at 12, 13 and 14, so 0.05, 0.1 and 0.3 are expected there.
    EXPECT_EQ(poseOf(pose), vexaltest::transposed(reference.pose.pose));
    EXPECT_FLOAT_EQ(pose.matrix[12], 0.05f);
    EXPECT_FLOAT_EQ(pose.matrix[13], 0.1f);
    EXPECT_FLOAT_EQ(pose.matrix[14], 0.3f);

    // The board reports the second button down (its raw bit 2; the stylus
    // state maps it to bit 1). The state then restarts its pose filter:
    // only the buttons are looked at from here.
    f.pressStylusButtons(4);
    // Waits until the server itself shows button 1 as down (1 << 1 is 2). The capture below takes
    // one snapshot, and the button queries answer from it, so capturing earlier would keep the old
    // bits.
    ASSERT_TRUE(kvtest::waitFor(
        [&] { return scGetStylusState(client, &reference) == SCTW_OK && reference.buttonBits == 2; }))
        << reference.buttonBits << " of " << int(reference.buttonCount);
    f.device()->captureTargets();
    auto* buttons = f.capability<kivora::ITrackerButtonCapability>(KV_CAPABILITY_TYPE_BUTTON);
    ASSERT_NE(buttons, nullptr);
    int count = 0;
    EXPECT_EQ(buttons->getNumButtons(&count), 0);
    EXPECT_EQ(count, 3);
    // Bit (id mod 32): 33 reads bit 1 like 1 does; a negative id is no
    // button (-31 would otherwise wrap onto bit 1).
    const struct {
        int id;
        bool pressed;
        int status;
    } cases[] = {{0, false, 0},   {1, true, 0},    {2, false, 0}, {33, true, 0},
                 {31, false, 0},  {-1, false, -1}, {-31, false, -1}, {INT_MIN, false, -1}};
    for (const auto& c : cases) {
        // Preset to the opposite of the expected value, so each call has to write its output. This
        // covers the refused negative ids too: they return -1 and still set pressed to false.
        bool pressed = !c.pressed;
        EXPECT_EQ(buttons->isButtonPressed(c.id, &pressed), c.status) << c.id;
        EXPECT_EQ(pressed, c.pressed) << c.id;
    }
    // Id 1 is valid and down at this point, so the failure comes from the null output alone.
    EXPECT_EQ(buttons->isButtonPressed(1, nullptr), -1);
    auto* tap = f.capability<kivora::ITrackerTapCapability>(KV_CAPABILITY_TYPE_TAP);
    ASSERT_NE(tap, nullptr);
    bool tapped = true;
    EXPECT_EQ(tap->isTapPressed(&tapped), 0);
    EXPECT_FALSE(tapped);

    // Disabled: no update, no buttons, no pose.
    f.stylusTarget()->setEnabled(false);
    f.device()->captureTargets();
    bool pressed = true;
    // While the target is disabled a button query fails and clears its output, although button 1
    // was down in the last good capture.
    EXPECT_EQ(buttons->isButtonPressed(1, &pressed), -1);
    EXPECT_FALSE(pressed);
    bool visible = true;
    // Being invisible is a valid answer and not an error: isVisible returns 0 for the disabled
    // target, whereas getPose below returns -1.
    EXPECT_EQ(f.stylusTarget()->isVisible(&visible), 0);
    EXPECT_FALSE(visible);
    float matrix[16];
    double timestamp = 0;
    bool valid = true;
    EXPECT_EQ(f.stylusTarget()->getPose(&matrix, &timestamp, &valid), -1);
    EXPECT_FALSE(valid);
    // Enabled again, the failed update left no button down; the number of
    // buttons keeps its value.
    f.stylusTarget()->setEnabled(true);
    // No capture runs between enabling and this call, so it reads what the failed capture left
    // behind: the query works again, but the bits are cleared.
    EXPECT_EQ(buttons->isButtonPressed(1, &pressed), 0);
    EXPECT_FALSE(pressed);
    EXPECT_EQ(buttons->getNumButtons(&count), 0);
    EXPECT_EQ(count, 3);
}

TEST(VexalPluginTargets, CapabilitiesAreListedByTypeOnTheStylusOnly)
{
    VexalFixture f;
    f.makeManager();
    ASSERT_NE(f.device(), nullptr);
    // Types 0 to 3 have one capability each on the stylus. Type 4 is a known type with none, so
    // counting it succeeds with 0 while fetching it fails. The types 5, -1 and 100 further down
    // are unknown, and for them even the count fails.
    const struct {
        int type;
        int stylusCount;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 0}};
    for (const auto& c : cases) {
        int count = -1;
        EXPECT_EQ(f.stylusTarget()->getNumCapabilities(c.type, &count), 0) << c.type;
        EXPECT_EQ(count, c.stylusCount) << c.type;
        EXPECT_EQ(f.glasses()->getNumCapabilities(c.type, &count), 0) << c.type;
        EXPECT_EQ(count, 0) << c.type;
        kivora::ITrackerCapability* capability = nullptr;
        EXPECT_EQ(f.stylusTarget()->getCapability(c.type, 0, &capability), c.stylusCount ? 0 : -1) << c.type;
        EXPECT_EQ(capability != nullptr, c.stylusCount == 1) << c.type;
        // A pointer value that is never followed. It only shows that a failed lookup overwrites
        // the output with null and leaves no stale pointer with the caller.
        capability = reinterpret_cast<kivora::ITrackerCapability*>(0x10);
        EXPECT_EQ(f.glasses()->getCapability(c.type, 0, &capability), -1) << c.type;
        EXPECT_EQ(capability, nullptr) << c.type << ": preset to null";
    }
    EXPECT_NE(f.capability<kivora::ITrackerButtonCapability>(0), nullptr);
    EXPECT_NE(f.capability<kivora::ITrackerLedCapability>(1), nullptr);
    EXPECT_NE(f.capability<kivora::ITrackerVibrateCapability>(2), nullptr);
    EXPECT_NE(f.capability<kivora::ITrackerTapCapability>(3), nullptr);
    for (int type : {5, -1, 100}) {
        // Preset to 7 to show that the count is set to 0 even when the call refuses the type.
        int count = 7;
        EXPECT_EQ(f.stylusTarget()->getNumCapabilities(type, &count), -1) << type;
        EXPECT_EQ(count, 0) << type;
        kivora::ITrackerCapability* capability = nullptr;
        EXPECT_EQ(f.stylusTarget()->getCapability(type, 0, &capability), -1) << type;
    }
    kivora::ITrackerCapability* capability = nullptr;
    // The stylus has one capability of type 0, so index 0 is the only valid one: 1 is past the end
    // and -1 before the start. The last call has a valid type and index but no output to write to.
    EXPECT_EQ(f.stylusTarget()->getCapability(0, 1, &capability), -1);
    EXPECT_EQ(f.stylusTarget()->getCapability(0, -1, &capability), -1);
    EXPECT_EQ(f.stylusTarget()->getCapability(0, 0, nullptr), -1);
    // The core finds them the same way.
    kivora::TrackerTarget* primary = f.manager().getTarget(KVTW_TARGET_TYPE_PRIMARY, 0);
    // Both sides are compared as ITrackerCapability pointers, so this proves that the core hands
    // out the plug-in's own object and not a wrapper around it.
    EXPECT_EQ(primary->getCapability(KV_CAPABILITY_TYPE_TAP, 0),
              static_cast<kivora::ITrackerCapability*>(f.capability<kivora::ITrackerTapCapability>(3)));
    EXPECT_EQ(primary->getCapability(KV_CAPABILITY_TYPE_SLIDER, 0), nullptr);
}

// Returns the server's LED record by value, so the polls below can look at a fresh copy each time.
// It starts zeroed before the stylus state fills it.
mvr::StylusOutputRecord ledOf(const mvr::StylusState& s)
{
    mvr::StylusOutputRecord r{};
    s.getLedState(r);
    return r;
}

mvr::StylusOutputRecord motorOf(const mvr::StylusState& s)
{
    mvr::StylusOutputRecord r{};
    s.getMotorState(r);
    return r;
}

TEST(VexalPluginOutputs, LedColourAndSwitchReachTheServer)
{
    VexalFixture f;
    f.makeManager();
    auto* led = f.capability<kivora::ITrackerLedCapability>(KV_CAPABILITY_TYPE_LED);
    ASSERT_NE(led, nullptr);
    bool flag = true;
    EXPECT_EQ(led->isEnabled(&flag), 0);
    EXPECT_FALSE(flag);

    // The colour goes with the LED switched off.
    EXPECT_EQ(led->setColor(1.0f, 0.5f, 0.0f), 0);
    // Channels are scaled by 255 and cut off, not rounded: 0.5 * 255 is 127.5 and arrives as 127.
    // The request takes effect asynchronously, hence the wait.
    ASSERT_TRUE(kvtest::waitFor([&] { return ledOf(f.stylus()).value[1] == 127; }));
    mvr::StylusOutputRecord server = ledOf(f.stylus());
    EXPECT_EQ(server.value[1], 127);
    EXPECT_EQ(server.value[2], 0);
    EXPECT_EQ(server.on, 0);
    float r = -1, g = -1, b = -1;
    // With the LED off the call returns -1 but still fills in the stored colour. Green comes back
    // as 127 / 255, about 0.498, and not as the 0.5 that was set.
    EXPECT_EQ(led->getColor(&r, &g, &b), -1) << "the LED is off";
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(g, 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(b, 0.0f);
    bool on = true;
    EXPECT_EQ(led->isOn(&on), 0);
    EXPECT_FALSE(on);

    EXPECT_EQ(led->setEnabled(true), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return ledOf(f.stylus()).on == 1; }));
    EXPECT_EQ(ledOf(f.stylus()).value[0], 255) << "the colour stays";
    EXPECT_EQ(led->isOn(&on), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(led->isEnabled(&flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(led->getColor(&r, &g, &b), 0);
    // Each output is optional, so passing null for all three still succeeds and just reports that
    // the LED is on.
    EXPECT_EQ(led->getColor(nullptr, nullptr, nullptr), 0);

    // Values outside 0..1 are not clamped; values no 32-bit field holds are
    // kept at its limits instead of overflowing.
    const struct {
        // The scaled value is cut towards zero: -0.5 gives -127.5 and so -127, seen here as its
        // unsigned bit pattern. NaN becomes 0, and the two huge values stop at the largest and
        // smallest signed 32-bit integers.
        float in;
        uint32_t cached;
    } cases[] = {{0.2f, 51}, {2.0f, 510}, {-0.5f, uint32_t(-127)}, {std::nanf(""), 0},
                 {1e30f, 0x7FFFFFFFu}, {-1e30f, 0x80000000u}};
    for (const auto& c : cases) {
        EXPECT_EQ(led->setColor(c.in, 0.2f, 0.2f), 0) << c.in;
        // Each expected value differs from the one before it, starting from the 255 set earlier,
        // so the wait cannot be met by the previous colour.
        ASSERT_TRUE(kvtest::waitFor([&] { return uint32_t(ledOf(f.stylus()).value[0]) == c.cached; })) << c.in;
    }

    EXPECT_EQ(led->setEnabled(false), 0);
    EXPECT_TRUE(kvtest::waitFor([&] { return ledOf(f.stylus()).on == 0; }));
}

TEST(VexalPluginOutputs, VibrationPatternsReachTheServerInTicks)
{
    VexalFixture f;
    f.makeManager();
    auto* motor = f.capability<kivora::ITrackerVibrateCapability>(KV_CAPABILITY_TYPE_VIBRATION);
    ASSERT_NE(motor, nullptr);
    // Disabled: nothing is sent.
    EXPECT_EQ(motor->startVibration(0.1f, 0.05f, 3), -1);
    EXPECT_EQ(motor->stopVibration(), -1);
    ASSERT_EQ(motor->setEnabled(true), 0);
    bool flag = false;
    EXPECT_EQ(motor->isEnabled(&flag), 0);
    EXPECT_TRUE(flag);

    struct Case {
        float on, off;
        int repeat;
        int32_t duration, period, onTime;
    };
    // Both times are turned into ticks and added up to the period, and the duration is the period
    // times the repeats. 0.1 s on and 0.05 s off give 6 + 3 = 9, and three repeats make 27. A
    // repeat of -1 goes through as duration -1, with no end.
    const Case cases[] = {{0.1f, 0.05f, 3, 27, 9, 6}, {0.1f, 0.05f, -1, -1, 9, 6}, {0.5f, 0.5f, 1, 62, 62, 31}};
    for (const Case& c : cases) {
        EXPECT_EQ(motor->startVibration(c.on, c.off, c.repeat), 0) << c.repeat;
        ASSERT_TRUE(kvtest::waitFor([&] {
            // All four fields are read from one copy of the record, so a match cannot be pieced
            // together from two different patterns.
            const auto r = motorOf(f.stylus());
            return r.on == 1 && r.value[0] == c.duration && r.value[1] == c.period && r.value[2] == c.onTime;
        })) << c.on << " " << c.off << " " << c.repeat;
        bool vibrating = false;
        EXPECT_EQ(motor->isVibrating(&vibrating), 0);
        EXPECT_TRUE(vibrating);
    }

    // Refused patterns send nothing: the server keeps the last one.
    const struct {
        float on, off;
        int repeat;
        int result;
    } refused[] = {{0.1f, 0.05f, 0, 0},
                   {0.1f, 0.05f, -2, -1},
                   {-0.1f, 0.05f, 3, -1},
                   {0.1f, std::nanf(""), 3, -1},
                   {std::numeric_limits<float>::infinity(), 0.0f, 3, -1},
                   {1e9f, 0.0f, 3, -1},
                   {10.0f, 10.0f, 2000000, -1}};
    for (const auto& c : refused) {
        EXPECT_EQ(motor->startVibration(c.on, c.off, c.repeat), c.result) << c.on << " " << c.repeat;
    }
    EXPECT_EQ(motor->setIntensity(5), -1) << "not supported";
    bool vibrating = false;
    EXPECT_EQ(motor->isVibrating(&vibrating), 0) << "a round trip after the refused calls";
    // The last accepted pattern was 0.5 s on and off, played once, so a period and a duration of
    // 62 show that none of the refused calls replaced it.
    const auto kept = motorOf(f.stylus());
    EXPECT_EQ(kept.value[1], 62);
    EXPECT_EQ(kept.value[0], 62);

    // Stop sends the last pattern switched off.
    EXPECT_EQ(motor->stopVibration(), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return motorOf(f.stylus()).on == 0; }));
    EXPECT_EQ(motorOf(f.stylus()).value[1], 62);
    EXPECT_EQ(motor->isVibrating(&vibrating), 0);
    EXPECT_FALSE(vibrating);
}

TEST(VexalPluginTargets, ThresholdsAreTheServersAndSharedByBothTargets)
{
    VexalFixture f;
    f.makeManager();
    ASSERT_NE(f.device(), nullptr);
    // Set through the glasses and read back through the stylus, which works because neither target
    // has thresholds of its own. The arguments are seconds, distance and degrees, in that order.
    EXPECT_EQ(f.glasses()->setMoveEventThresholds(0.25f, 0.02f, 4.0f), 0);
    float time = 0, distance = 0, angle = 0;
    ASSERT_TRUE(kvtest::waitFor([&] {
        return f.stylusTarget()->getMoveEventThresholds(&time, &distance, &angle) == 0 && distance == 0.02f;
    }));
    EXPECT_FLOAT_EQ(time, 0.25f);
    EXPECT_FLOAT_EQ(angle, 4.0f);
    const mvr::MoveEventThresholdRecord server = f.handler().moveEventThresholds();
    EXPECT_FLOAT_EQ(server.distance, 0.02f);
    EXPECT_FLOAT_EQ(server.angleDegrees, 4.0f);
    EXPECT_FLOAT_EQ(server.timeSeconds, 0.25f);
    // Null outputs are accepted here, unlike in getTapHoldThreshold below, which returns -1 when
    // its only output is null.
    EXPECT_EQ(f.glasses()->getMoveEventThresholds(nullptr, nullptr, nullptr), 0);

    auto* tap = f.capability<kivora::ITrackerTapCapability>(KV_CAPABILITY_TYPE_TAP);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(tap->setTapHoldThreshold(1.5f), 0);
    float hold = 0;
    // The plug-in's interface takes seconds and the server stores milliseconds, so 1.5 is held as
    // 1500 there and has to come back as 1.5.
    ASSERT_TRUE(kvtest::waitFor([&] { return tap->getTapHoldThreshold(&hold) == 0 && hold == 1.5f; }));
    EXPECT_DOUBLE_EQ(f.stylus().getTapHoldThreshold(), 1500.0) << "milliseconds on the server";
    EXPECT_EQ(tap->getTapHoldThreshold(nullptr), -1);

    // Without the server the reads fail and leave the outputs alone.
    kvtest::TempDir empty;
    kvtest::ScopedEnv noProgram("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    f.stopServer();
    // A value that none of the thresholds set above has, so any write by a failing read would
    // show.
    time = distance = angle = -3;
    EXPECT_TRUE(kvtest::waitFor([&] { return f.glasses()->getMoveEventThresholds(&time, &distance, &angle) == -1; }));
    EXPECT_EQ(distance, -3);
    hold = -3;
    EXPECT_EQ(tap->getTapHoldThreshold(&hold), -1);
    EXPECT_EQ(hold, -3);
}

} // namespace
