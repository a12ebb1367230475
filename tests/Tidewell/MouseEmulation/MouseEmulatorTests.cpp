// The stylus mouse emulation over a real display list with one of the
// maker's displays (upright, 1920 x 1080 pixels at the desktop origin) and a stylus target whose pose,
// buttons and tap the test sets; what it would inject is recorded.
#include "EdidBlocks.h"
#include "FakeDisplaySystemClient.h"
#include "FakeStylusTarget.h"

#include "Platform/Input/Pointer.h"
#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/MouseEmulation/TrackerMouseEmulator.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using kivora::DisplayManager;
using kivora::TrackerMouseEmulator;
using kivora::TrackerTarget;
using kivora::platform::PointerButton;
using kivora::platform::PointerInput;
using kivora::platform::PointerRecorder;
using tidewelltest::EdidSpec;
using tidewelltest::FakeDisplaySystemClient;
using tidewelltest::FakeTargetSource;

// Only the x of a Step or a Sent is compared with this value; the y beside it is ignored, so the
// tables simply give it 0.
constexpr int kMiss = -1;
// The numbers matter, since the tests compare them directly with what getGestureState() returns.
// Any is no state of the emulator: it is the default of a Step and makes the Scenarios test skip
// the comparison for that update.
enum Gesture {
    Idle = 0,
    Dragging = 1,
    Pressed = 2,
    Clicked = 3,
    SecondPress = 4,
    DoubleClicked = 5,
    Any = -1
};

// One update: where the stylus points and what it holds.
struct Step {
    double t;
    int x, y; // the pixel the ray meets; kMiss: it meets no display
    // Bit i stands for target button i, so 1 holds button 0, 4 holds button 2 and 7 holds the
    // first three.
    unsigned buttons = 0;
    bool tap = false;
    // The distance counts twice in the scenarios: against the emulator's distance limit, and in
    // the drag threshold, which grows with the distance at the press.
    float distance = 0.6f;
    bool visible = true;
    int gesture = Any; // the gesture state after the update
};

// An input the emulator should send: a move ('M'), a button down ('D') or
// up ('U') of a mouse button, at a pixel (x = kMiss: no position).
struct Sent {
    // A 'D' or 'U' with a pixel is one input that carries both the position and the button, so a
    // click away from the last cursor position needs no 'M' before it.
    char kind;
    int x, y;
    PointerButton button = PointerButton::Left;
};

// Each test drives the emulator through run(), which poses the fake stylus, lets the target read
// it and then updates the emulator; the recorder collects what comes out. The members are declared
// in order of dependence: the display manager holds the address of the client, the target that of
// the source, and the emulator's services reach displays and pointer through the fixture.
// Destruction goes the other way, so the emulator goes first.
class MouseEmulation : public testing::Test {
protected:
    MouseEmulation()
    {
        client.pitch = 90.0; // upright: the pointing ray meets the surface head on
        displays = std::make_unique<DisplayManager>(&client, [] {
            return std::vector{tidewelltest::makeAdapter(
                "a", {tidewelltest::makeMonitor("kivora", EdidSpec{"KVR", 0x0100}, 0, 0)})};
        });
        // Both lambdas capture the fixture and not the objects, so they return whatever displays
        // and pointer hold when they are called. That is what lets a test put a new recorder in
        // place.
        emulator = std::make_unique<TrackerMouseEmulator>(
            TrackerMouseEmulator::Services{[this] { return displays.get(); }, [this] { return pointer; }});
    }

    // The pose whose ray meets the pixel (x, y) at that distance.
    void aim(int x, int y, float distance)
    {
        // An identity matrix: the indices divisible by 5 (0, 5, 10 and 15) are its diagonal.
        // Elements 12 to 14 hold the position, which is filled in below; the orientation stays
        // unturned, so only the position decides which pixel is met.
        for (int i = 0; i < 16; ++i)
            source.matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        if (x == kMiss) {
            source.matrix[12] = 5.0f; // far to the right of the display
            source.matrix[14] = distance;
            return;
        }
        // The size turns a pixel into a position on the surface, whose centre is the origin of the
        // pose's coordinates.
        float size[2] = {0.0f, 0.0f};
        displays->findDisplayByIndex(0)->getSize(size);
        // The half aims between x and x + 1 on a scale of 1919 steps; x = 100 gives 100.5 / 1919 =
        // 0.0524 of the width. input() checks that the display list turns this back into x. The
        // last column does not work here: x = 1919 gives a u above 1, which lies past the edge, so
        // tests must stay at 1918 or less, and at 1078 or less for y.
        const float u = (float(x) + 0.5f) / 1919.0f;
        const float v = (float(y) + 0.5f) / 1079.0f;
        source.matrix[12] = (u - 0.5f) * size[0];
        // Pixel rows count downwards while this axis points up, hence the swapped subtraction: y =
        // 100 gives v = 0.0931, which is 0.407 of the height above the centre.
        source.matrix[13] = (0.5f - v) * size[1];
        source.matrix[14] = distance;
    }

    // Every input of the fake is set anew for each step, so nothing held in one step leaks into
    // the next: a Step that leaves out its buttons releases them.
    void run(const Step& s)
    {
        aim(s.x, s.y, s.distance);
        source.timestamp = s.t;
        source.visible = s.visible;
        source.tap->pressed = s.tap;
        // Bits beyond the buttons the fake has are dropped.
        for (size_t i = 0; i < source.buttons->pressed.size(); ++i)
            source.buttons->pressed[i] = (s.buttons >> i) & 1u;
        // The target has to take in the new pose, buttons and time before the emulator runs; the
        // other way round the emulator would work on the step before.
        target.update();
        emulator->update();
    }

    // The input a Sent stands for, its position from the display list.
    PointerInput input(const Sent& sent)
    {
        // What is not set here keeps its default, and that is part of the expectation: a plain
        // move names no button, and a button event at kMiss carries no position.
        PointerInput in;
        if (sent.x != kMiss) {
            // This overwrites the pose of the shared source, so input() may only be called once
            // all the steps of a scenario have run. The distance is of no account here, because
            // the ray runs straight at the surface and meets the same pixel from any distance.
            aim(sent.x, sent.y, 0.6f);
            KVDisplayIntersectionInfo hit;
            displays->intersect(source.matrix, &hit);
            EXPECT_TRUE(hit.hit);
            // These two checks guard the arithmetic in aim(): if a pixel did not survive the way
            // there and back, the scenario would compare positions for the wrong place.
            EXPECT_EQ(hit.x, sent.x);
            EXPECT_EQ(hit.y, sent.y);
            in.move = true;
            // The normalized position is taken from the display list and not worked out a second
            // time in the test, so it follows the same conversion from pose to desktop.
            in.x = hit.normalizedX;
            in.y = hit.normalizedY;
        }
        if (sent.kind != 'M') {
            in.button = sent.button;
            in.buttonDown = sent.kind == 'D';
        }
        return in;
    }

    FakeDisplaySystemClient client;
    // Built in the constructor's body, after the client's pitch has been set.
    std::unique_ptr<DisplayManager> displays;
    FakeTargetSource source{3, true, true};
    TrackerTarget target{nullptr, &source};
    // Shared, since the service hands out a copy of this pointer; the test keeps its own to read
    // the record afterwards.
    std::shared_ptr<PointerRecorder> pointer = std::make_shared<PointerRecorder>();
    std::unique_ptr<TrackerMouseEmulator> emulator;
};

TEST_F(MouseEmulation, StartsOffWithNoTargetMappingOrLimit)
{
    EXPECT_FALSE(emulator->isEnabled());
    EXPECT_EQ(emulator->getTarget(), nullptr);
    EXPECT_EQ(emulator->getMode(), 0);
    EXPECT_FLOAT_EQ(emulator->getMaxDistance(), -1.0f);
    // -1 is the answer for an id without a mapping, whether or not a target could have such a
    // button.
    for (int id : {-1, 0, 1, 2, 100})
        EXPECT_EQ(emulator->getButtonMapping(id), -1);
    EXPECT_EQ(emulator->getGestureState(), Idle);

    // A mapping is kept per id and the last call wins. Neither the id nor the value is checked
    // when it is set, so the pair -4 and 9 comes back unchanged.
    emulator->setButtonMapping(1, 2);
    emulator->setButtonMapping(1, 0); // replaces
    emulator->setButtonMapping(-4, 9);
    EXPECT_EQ(emulator->getButtonMapping(1), 0);
    EXPECT_EQ(emulator->getButtonMapping(-4), 9);
    // An unknown mode is stored as it is; the scenario with mode 2 shows what such a mode does on
    // update.
    emulator->setMode(7);
    EXPECT_EQ(emulator->getMode(), 7);
    emulator->setMaxDistance(0.25f);
    EXPECT_FLOAT_EQ(emulator->getMaxDistance(), 0.25f);
}

// The count of button reads shows that the emulator leaves the target alone, which an empty record
// of inputs could not tell. The two halves cover the two conditions one at a time: a target while
// disabled, then enabled without a target. Both steps hold button 0 and the tap, so there would be
// something to send.
TEST_F(MouseEmulation, OffOrWithoutTargetNothingIsSentOrRead)
{
    emulator->setTarget(&target);
    emulator->setButtonMapping(0, 0);
    run({0.0, 100, 100, 1, true});
    EXPECT_TRUE(pointer->inputs().empty());
    EXPECT_EQ(source.buttons->reads, 0);

    emulator->setEnabled(true);
    emulator->setTarget(nullptr);
    run({0.1, 100, 100, 1, true});
    EXPECT_TRUE(pointer->inputs().empty());
    EXPECT_EQ(source.buttons->reads, 0);
}

TEST_F(MouseEmulation, TargetCapabilitiesAndButtonStates)
{
    emulator->setEnabled(true);
    emulator->setTarget(&target);
    EXPECT_EQ(emulator->getTarget(), &target);
    EXPECT_EQ(emulator->getNumButtons(), 3);
    // Every update reads each button once, mapped or not.
    run({0.0, 100, 100});
    EXPECT_EQ(source.buttons->reads, 3);

    // A capability reporting an absurd count is followed for its first buttons only.
    FakeTargetSource many(1 << 30);
    // The count of 2^30 comes from the target, so following it in full would mean that many reads
    // in each update; getNumButtons() stops at kMaxButtons.
    TrackerTarget manyTarget(nullptr, &many);
    emulator->setTarget(&manyTarget);
    EXPECT_EQ(emulator->getNumButtons(), TrackerMouseEmulator::kMaxButtons);
    FakeTargetSource negative(-5 + 5);
    // The fake is built with 0 buttons and only its reported count is made negative afterwards. A
    // negative count has to come out as 0.
    negative.buttons->count = -5;
    TrackerTarget negativeTarget(nullptr, &negative);
    emulator->setTarget(&negativeTarget);
    EXPECT_EQ(emulator->getNumButtons(), 0);

    // A target without capabilities: the cursor still follows.
    FakeTargetSource bare;
    TrackerTarget bareTarget(nullptr, &bare);
    emulator->setTarget(&bareTarget);
    EXPECT_EQ(emulator->getNumButtons(), 0);
    bare.matrix[14] = 0.6f;
    bare.timestamp = 1.0;
    bareTarget.update();
    emulator->update();
    // The first input comes from the run() at the top of this test, the second from the bare
    // target. Its pose is centred at 0.6, another place than pixel (100, 100), so the cursor has
    // to move.
    ASSERT_EQ(pointer->inputs().size(), 2u);
    EXPECT_TRUE(pointer->inputs()[1].move);
    EXPECT_EQ(pointer->inputs()[1].button, PointerButton::None);
    emulator->setTarget(nullptr);
    EXPECT_EQ(emulator->getNumButtons(), 0);
}

// One row of the table: the emulator's settings, the updates to play and the complete output
// expected from them. The output is split in two because the recorder keeps absolute inputs apart
// from moves made through the cursor, so their order relative to each other is not checked.
struct Scenario {
    const char* name;
    int mode;
    float maxDistance;
    std::vector<std::pair<int, int>> mappings; // target button -> mouse button
    std::vector<Step> steps;
    std::vector<Sent> sent;
    // The values are the cursor positions reached, not the single steps. In the relative scenario
    // the stylus goes from (100, 100) to (110, 105) and on to (115, 105), which gives (10, 5) and
    // then (15, 5); the last move by (1, 1) ends at (16, 6).
    std::vector<std::pair<int, int>> cursorMoves; // relative moves placed with the cursor
};

const PointerButton R = PointerButton::Right;
const PointerButton Mid = PointerButton::Middle;

const Scenario kScenarios[] = {
    {"without a mapping only the tap clicks, with the left button",
     0,
     -1.0f,
     {},
     {{0.00, 100, 100, 0, false, 0.6f, true, Idle},
      {0.05, 100, 100, 1, false, 0.6f, true, Idle},
      {0.10, 100, 100, 1, true, 0.6f, true, Pressed},
      {0.15, 100, 100, 0, false, 0.6f, true, Clicked}},
     {{'M', 100, 100}, {'D', 100, 100}, {'U', 100, 100}},
     {}},
    {"a quick press and release clicks at the press point; the cursor waits",
     0,
     -1.0f,
     {{0, 0}},
     {{0.00, 500, 400, 0, false, 0.6f, true, Idle},
      {0.05, 500, 400, 1, false, 0.6f, true, Pressed},
      {0.10, 505, 403, 1, false, 0.6f, true, Pressed},
      {0.15, 508, 404, 0, false, 0.6f, true, Clicked}},
     {{'M', 500, 400}, {'D', 500, 400}, {'U', 500, 400}, {'M', 508, 404}},
     {}},
    {"a second click soon and near the first is a double click at the first press point",
     0,
     -1.0f,
     {{0, 0}},
     {{0.00, 500, 400, 0, false, 0.6f, true, Idle},
      {0.05, 500, 400, 1, false, 0.6f, true, Pressed},
      {0.10, 502, 401, 0, false, 0.6f, true, Clicked},
      {0.20, 506, 404, 1, false, 0.6f, true, SecondPress},
      {0.25, 507, 404, 0, false, 0.6f, true, Idle}},
     {{'M', 500, 400},
      {'D', 500, 400},
      {'U', 500, 400},
      {'M', 502, 401},
      {'D', 500, 400},
      {'U', 500, 400},
      {'M', 507, 404}},
     {}},
    {"a second press after the double-click time is a new click",
     0,
     -1.0f,
     {{0, 0}},
     {{0.00, 500, 400, 0, false, 0.6f, true, Idle},
      {0.05, 500, 400, 1, false, 0.6f, true, Pressed},
      {0.10, 500, 400, 0, false, 0.6f, true, Clicked},
      {0.60, 500, 400, 1, false, 0.6f, true, Pressed}},
     {{'M', 500, 400}, {'D', 500, 400}, {'U', 500, 400}, {'D', 500, 400}},
     {}},
    {"a second press far from the first is a new click at its own point",
     0,
     -1.0f,
     {{0, 0}},
     {{0.00, 500, 400, 0, false, 0.6f, true, Idle},
      {0.05, 500, 400, 1, false, 0.6f, true, Pressed},
      {0.10, 500, 400, 0, false, 0.6f, true, Clicked},
      {0.15, 530, 400, 1, false, 0.6f, true, Pressed}},
     {{'M', 500, 400}, {'D', 500, 400}, {'U', 500, 400}, {'D', 530, 400}},
     {}},
    {"holding longer than the click time drags; the release is where the stylus is",
     0,
     -1.0f,
     {{0, 0}},
     {{0.00, 300, 300, 0, false, 0.6f, true, Idle},
      {0.05, 300, 300, 1, false, 0.6f, true, Pressed},
      {0.20, 302, 300, 1, false, 0.6f, true, Pressed},
      {0.40, 304, 301, 1, false, 0.6f, true, Dragging},
      {0.50, 320, 310, 1, false, 0.6f, true, Dragging},
      {0.55, 322, 311, 0, false, 0.6f, true, Idle}},
     {{'M', 300, 300}, {'D', 300, 300}, {'M', 304, 301}, {'M', 320, 310}, {'U', 322, 311}, {'M', 322, 311}},
     {}},
    {"moving past 15 px plus 30 px per metre of press distance drags",
     0,
     -1.0f,
     {{0, 0}},
     {{0.00, 300, 300, 0, false, 0.6f, true, Idle},
      {0.05, 300, 300, 1, false, 0.6f, true, Pressed},
      {0.10, 332, 300, 1, false, 0.6f, true, Pressed},
      {0.15, 334, 300, 1, false, 0.6f, true, Dragging},
      {0.20, 334, 300, 0, false, 0.6f, true, Idle}},
     {{'M', 300, 300}, {'D', 300, 300}, {'M', 334, 300}, {'U', 334, 300}},
     {}},
    {"a release after the click time without a move keeps the press, and the next move drags",
     0,
     -1.0f,
     {{0, 0}},
     {{0.00, 300, 300, 0, false, 0.6f, true, Idle},
      {0.05, 300, 300, 1, false, 0.6f, true, Pressed},
      {0.10, 300, 300, 1, false, 0.6f, false, Pressed},
      {0.50, 300, 300, 0, false, 0.6f, false, Pressed},
      {0.55, 301, 300, 0, false, 0.6f, true, Dragging}},
     {{'M', 300, 300}, {'D', 300, 300}, {'U', 300, 300}, {'M', 301, 300}},
     {}},
    {"beyond the distance limit nothing runs",
     0,
     0.5f,
     {{0, 0}},
     {{0.00, 300, 300, 0, false, 0.8f, true, Idle},
      {0.05, 300, 300, 1, false, 0.8f, true, Idle},
      {0.10, 310, 300, 0, true, 0.8f, true, Idle}},
     {},
     {}},
    {"with a limit, a ray that meets no display is out of range",
     0,
     0.5f,
     {{0, 0}},
     {{0.00, kMiss, 0, 1, false, 0.3f, true, Idle}},
     {},
     {}},
    {"a gesture begun within the limit runs on until it ends",
     0,
     0.5f,
     {{0, 0}},
     {{0.00, 300, 300, 0, false, 0.4f, true, Idle},
      {0.05, 300, 300, 1, false, 0.4f, true, Pressed},
      {0.10, 301, 300, 1, false, 0.8f, true, Pressed},
      {0.15, 301, 300, 0, false, 0.8f, true, Clicked},
      {0.50, 310, 300, 0, false, 0.8f, true, Idle},
      {0.55, 320, 300, 1, false, 0.8f, true, Idle}},
     {{'M', 300, 300}, {'D', 300, 300}, {'U', 300, 300}, {'M', 310, 300}},
     {}},
    {"relative mode: absolute after enabling, a button event or a return to the display",
     1,
     -1.0f,
     {{0, 0}},
     {{0.00, 100, 100, 0, false, 0.6f, true, Idle},
      {0.10, 110, 105, 0, false, 0.6f, true, Idle},
      {0.20, 115, 105, 0, false, 0.6f, true, Idle},
      {0.30, 115, 105, 1, false, 0.6f, true, Pressed},
      {0.40, 115, 105, 0, false, 0.6f, true, Clicked},
      {0.80, 120, 105, 0, false, 0.6f, true, Idle},
      {0.90, kMiss, 0, 0, false, 0.6f, true, Idle},
      {1.00, 130, 105, 0, false, 0.6f, true, Idle},
      {1.10, 131, 106, 0, false, 0.6f, true, Idle}},
     {{'M', 100, 100}, {'D', 115, 105}, {'U', 115, 105}, {'M', 120, 105}, {'M', 130, 105}},
     {{10, 5}, {15, 5}, {16, 6}}},
    {"another mode moves nothing: its button events carry no position",
     2,
     -1.0f,
     {{0, 0}},
     {{0.00, 100, 100, 0, false, 0.6f, true, Idle},
      {0.10, 110, 100, 0, false, 0.6f, true, Idle},
      {0.20, 110, 100, 1, false, 0.6f, true, Pressed},
      {0.25, 110, 100, 0, false, 0.6f, true, Clicked}},
     {{'D', kMiss, 0}, {'U', kMiss, 0}},
     {}},
    {"right and middle buttons by their mappings; an unmapped button does nothing",
     0,
     -1.0f,
     {{1, 1}, {2, 2}},
     {{0.00, 100, 100, 0, false, 0.6f, true, Idle},
      {0.05, 100, 100, 1, false, 0.6f, true, Idle},
      {0.10, 100, 100, 2, false, 0.6f, true, Pressed},
      {0.15, 100, 100, 0, false, 0.6f, true, Clicked},
      {0.70, 100, 100, 4, false, 0.6f, true, Pressed},
      {0.75, 100, 100, 0, false, 0.6f, true, Clicked}},
     {{'M', 100, 100}, {'D', 100, 100, R}, {'U', 100, 100, R}, {'D', 100, 100, Mid}, {'U', 100, 100, Mid}},
     {}},
    {"a mapping to a value other than left, right or middle sends nothing",
     0,
     -1.0f,
     {{0, 7}, {1, -1}, {2, 3}},
     {{0.00, 100, 100, 0, false, 0.6f, true, Idle},
      {0.05, 100, 100, 7, false, 0.6f, true, Pressed},
      {0.10, 100, 100, 0, false, 0.6f, true, Clicked}},
     {{'M', 100, 100}},
     {}},
    {"a mapped button past the target's buttons is never looked at",
     0,
     -1.0f,
     {{5, 0}},
     {{0.00, 100, 100, 0, false, 0.6f, true, Idle}, {0.05, 120, 100, 0xFF, false, 0.6f, true, Idle}},
     {{'M', 100, 100}, {'M', 120, 100}},
     {}},
    {"a hidden stylus moves no cursor, its buttons still click where the ray meets",
     0,
     -1.0f,
     {{0, 0}},
     {{0.00, 100, 100, 0, false, 0.6f, false, Idle},
      {0.05, 120, 100, 1, false, 0.6f, false, Pressed},
      {0.10, 130, 100, 0, false, 0.6f, false, Clicked}},
     {{'D', 120, 100}, {'U', 120, 100}},
     {}},
    // Before any hit the default sample (time -1) stands in for both.
    {"a press while the ray meets no display carries no position",
     0,
     -1.0f,
     {{0, 0}},
     {{0.00, kMiss, 0, 0, false, 0.6f, true, Idle},
      {0.05, kMiss, 0, 1, false, 0.6f, true, Pressed},
      {0.10, kMiss, 0, 0, false, 0.6f, true, Clicked}},
     {{'D', kMiss, 0}, {'U', kMiss, 0}},
     {}},
};

TEST_F(MouseEmulation, Scenarios)
{
    for (const Scenario& sc : kScenarios) {
        SCOPED_TRACE(sc.name);
        // A fresh recorder and emulator for each row, so that no mapping, gesture or history
        // carries over and the clock may start again at 0.00. The recorder is replaced first, so
        // the new emulator cannot get hold of the old one.
        pointer = std::make_shared<PointerRecorder>();
        emulator = std::make_unique<TrackerMouseEmulator>(
            TrackerMouseEmulator::Services{[this] { return displays.get(); }, [this] { return pointer; }});
        emulator->setEnabled(true);
        emulator->setTarget(&target);
        emulator->setMode(sc.mode);
        emulator->setMaxDistance(sc.maxDistance);
        for (auto [id, button] : sc.mappings)
            emulator->setButtonMapping(id, button);
        for (size_t i = 0; i < sc.steps.size(); ++i) {
            // Names the step in a failure message, as all rows share the same few checks.
            SCOPED_TRACE(testing::Message() << "step " << i << " at " << sc.steps[i].t);
            run(sc.steps[i]);
            if (sc.steps[i].gesture != Any) {
                EXPECT_EQ(emulator->getGestureState(), sc.steps[i].gesture);
            }
        }
        // Built only after the last step, because input() moves the pose of the source the steps
        // use.
        std::vector<PointerInput> expected;
        for (const Sent& sent : sc.sent)
            expected.push_back(input(sent));
        // The whole lists are compared, so an input too many fails just as a missing one does.
        // This is how the rows check that the cursor waits during a press.
        EXPECT_EQ(pointer->inputs(), expected);
        EXPECT_EQ(pointer->cursorMoves(), sc.cursorMoves);
    }
}

// The first update in relative mode is sent as an absolute move, which makes the one input. The
// second would shift the cursor from where it is now; when that place cannot be read, the move is
// dropped and no absolute one is sent in its stead.
TEST_F(MouseEmulation, RelativeModeStopsWhenTheCursorCannotBeRead)
{
    emulator->setEnabled(true);
    emulator->setTarget(&target);
    emulator->setMode(1);
    run({0.0, 100, 100});
    pointer->setCursorReadable(false);
    run({0.1, 110, 100});
    EXPECT_EQ(pointer->inputs().size(), 1u);
    EXPECT_TRUE(pointer->cursorMoves().empty());
}

TEST_F(MouseEmulation, ANewTargetKeepsTheGestureAndTheHistory)
{
    emulator->setEnabled(true);
    emulator->setTarget(&target);
    emulator->setButtonMapping(0, 0);
    run({0.00, 200, 200});
    run({0.05, 200, 200, 1});
    ASSERT_EQ(emulator->getGestureState(), Pressed);
    // A copy, so that the check below compares with the press as it was before the target changed.
    const auto press = emulator->getPressSample();

    FakeTargetSource other(2, false);
    TrackerTarget otherTarget(nullptr, &other);
    // No update follows the change, so the checks see what setTarget() itself does: gesture,
    // current sample and press sample stay, while the number of buttons already comes from the new
    // target.
    emulator->setTarget(&otherTarget);
    EXPECT_EQ(emulator->getGestureState(), Pressed);
    EXPECT_EQ(emulator->getCurrentSample().x, 200);
    EXPECT_EQ(emulator->getPressSample().timestamp, press.timestamp);
    EXPECT_EQ(emulator->getNumButtons(), 2);
}

TEST_F(MouseEmulation, TheHistoryIsARingOf200Samples)
{
    emulator->setEnabled(true);
    emulator->setTarget(&target);
    // With no sample taken yet, the current sample is a default one, recognised by its time of -1.
    EXPECT_DOUBLE_EQ(emulator->getCurrentSample().timestamp, -1.0);
    // 450 updates go round a ring of 200 twice and 50 further. The last, 449, falls on slot 49,
    // which sample 249 held before it. The changing x tells the two apart: 449 % 7 = 1 gives 101,
    // while 249 % 7 = 4 would give 104.
    for (int i = 0; i < 450; ++i)
        run({double(i), 100 + i % 7, 100});
    EXPECT_DOUBLE_EQ(emulator->getCurrentSample().timestamp, 449.0);
    EXPECT_EQ(emulator->getCurrentSample().x, 100 + 449 % 7);
}

} // namespace
