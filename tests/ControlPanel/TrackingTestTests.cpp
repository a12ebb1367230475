// The head and stylus tracking tests: the canvas's state machine (visits
// within 1 cm, tracking lost and found again, non-finite points), the
// pictures it switches by the clock, the tracked point of each test, and
// both tests end to end from the main menu against a scripted server whose
// poses visit the five targets, left by Escape before and after completion.
#include "ControlPanel/SupportLinks.h"
#include "ControlPanel/TrackingTest.h"

#include "ControlPanelGuiSupport.h"
#include "TrackingServer.h"

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <cmath>
#include <limits>

using namespace kvtest;

namespace {

// Starts with a slash because it is appended straight to the folder that binDir() returns.
constexpr const char* kImages = "/Media/ControlPanel/Assets/Images/TrackingTest/";

// The expected colour is read from the picture file itself, so the pixel checks below follow the
// picture when it is redrawn.
Rgb pictureColour(const char* file)
{
    return cpgui::fileColour(std::string(kvtest::binDir()) + kImages + file, 64, 100);
}

// The pixel of the canvas's display point (metres from the centre).
wxPoint pixelOf(const wxWindow& canvas, float x, float y)
{
    // x runs from -kHalfWidth at the left edge to +kHalfWidth at the right, while y is flipped
    // because pixel rows count downwards. On a 1050 x 594 canvas the point (0, 0) gives pixel
    // (525, 297). The size is read at the time of the call, so the canvas must already have its
    // final size.
    const wxSize size = canvas.GetClientSize();
    return {
        static_cast<int>((x + TrackerCanvas::kHalfWidth) / (2 * TrackerCanvas::kHalfWidth) * size.GetWidth()),
        static_cast<int>((TrackerCanvas::kHalfHeight - y) / (2 * TrackerCanvas::kHalfHeight) *
                         size.GetHeight())};
}

float targetX(int i)
{
    return TrackerCanvas::kTargets[static_cast<size_t>(i)][0];
}
float targetY(int i)
{
    return TrackerCanvas::kTargets[static_cast<size_t>(i)][1];
}

// A pose whose Z axis, once tilted by the display angle, is the display's
// normal through (x, y): the pose is the inverse tilt of a plain
// translation to (x, y, 0.5).
cptest::TrackingServer::Pose poseAt(float x, float y, double angle, float tracked = 1.0f)
{
    // The factor turns degrees into radians. With (0.1, 0.05) at 30 degrees the translation
    // becomes (0.1, 0.2933, 0.4080). Tilting it back gives y = 0.8660 * 0.2933 - 0.5 * 0.4080 =
    // 0.05 and z = 0.5 * 0.2933 + 0.8660 * 0.4080 = 0.5, so the point lies half a metre in front
    // of (x, y). The Z axis (0, s, c) turns into (0, 0, 1) the same way.
    const double a = angle * 0.017453292519943295, c = std::cos(a), s = std::sin(a);
    cptest::TrackingServer::Pose pose;
    // Row-major with the translation in the fourth column, as Pose expects. The casts are needed
    // because a braced list does not accept a double variable narrowed to float.
    const float m[16] = {1, 0,         0,        x,
                         0, float(c),  float(s), float(c * y + s * 0.5),
                         0, float(-s), float(c), float(-s * y + c * 0.5),
                         0, 0,         0,        1};
    std::copy(std::begin(m), std::end(m), pose.matrix);
    pose.tracked = tracked;
    return pose;
}

// ---- the canvas and the tracked point ---------------------------------------

class TrackingCanvas : public ::testing::Test {
protected:
    // Removes the frames that makeCanvas leaves open, so that no window of one test is still there
    // in the next.
    void TearDown() override { cpgui::destroyAllWindows(); }

    // A canvas in a frame of its own; shown (and sized by the X server)
    // when asked.
    TrackerCanvas* makeCanvas(bool shown)
    {
        // The frame owns the canvas: destroying the frame deletes the canvas with it, so a test
        // keeps no ownership of the pointer it gets.
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Tracker canvas");
        auto* canvas = new TrackerCanvas(std::string(kvtest::binDir()) + kImages + "Head-Eyeware-1.png",
                                         std::string(kvtest::binDir()) + kImages + "Head-Eyeware-2.png",
                                         frame, wxID_ANY, wxDefaultPosition, wxSize(1050, 594));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // The sizer fits the frame around this minimum, which keeps the canvas at 1050 x 594
        // instead of shrinking it.
        canvas->SetMinSize(wxSize(1050, 594));
        sizer->Add(canvas);
        frame->SetSizerAndFit(sizer);
        if (shown) {
            // Tests that read pixels need this branch. Those that only look at the state pass
            // false and drive the canvas through update() without it being on screen.
            frame->Show();
            EXPECT_TRUE(pumpUntil([canvas] { return hasNativeSize(canvas); }));
            // Its GL set-up is done by the first paint.
            frontBuffer(*canvas, canvas->context());
        }
        return canvas;
    }

    Rgb shownAt(TrackerCanvas* canvas, float x, float y)
    {
        // A new frame is drawn for the call, so the pixel reflects the clock and state at this
        // moment, not an earlier paint.
        const wxImage image = cpgui::drawnFrame(*canvas);
        const wxPoint p = pixelOf(*canvas, x, y);
        return pixelAt(image, p.x, p.y);
    }

    // As a fixture member it exists before the test body starts and is released after TearDown has
    // destroyed the windows.
    cpgui::MediaFolder media;
};

TEST_F(TrackingCanvas, ATrackedPointVisitsATargetWithinOneCentimetreAndOnlyThen)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int target;
        float dx, dy, value;
        bool visited;
        int state;
    };
    // The cases bracket both limits. A distance of 0.0099 m counts and 0.0101 m does not; a value
    // of 0.005 leaves the canvas waiting even on the target, and 0.011 makes it run. A non-finite
    // point with value 1 still counts as tracked, so the state is running, but it visits nothing.
    const Case cases[] = {
        {"0.0099 m to the right", 1, 0.0099f, 0, 1.0f, true, kTrackerRunning},
        {"0.0101 m to the right", 1, 0.0101f, 0, 1.0f, false, kTrackerRunning},
        {"0.0099 m below", 3, 0, -0.0099f, 1.0f, true, kTrackerRunning},
        {"0.0101 m above", 3, 0, 0.0101f, 1.0f, false, kTrackerRunning},
        {"on it, value 0.005", 2, 0, 0, 0.005f, false, kTrackerWaiting},
        {"on it, value 0.011", 2, 0, 0, 0.011f, true, kTrackerRunning},
        {"a non-finite point", 0, nan, nan, 1.0f, false, kTrackerRunning},
        {"an infinite point", 0, inf, -inf, 1.0f, false, kTrackerRunning},
    };
    for (const Case& c : cases) {
        // A fresh canvas for each case, since a visit is kept and would otherwise show up in the
        // mask of the next case.
        TrackerCanvas* canvas = makeCanvas(false);
        EXPECT_EQ(canvas->state(), kTrackerIdle);
        canvas->update(c.value, targetX(c.target) + c.dx, targetY(c.target) + c.dy);
        EXPECT_EQ(canvas->isVisited(c.target), c.visited) << c.name;
        // Bit i of the mask stands for target i, so a visit to target 3 alone gives 1 << 3 = 8.
        // Comparing the whole mask also proves that no other target was marked.
        EXPECT_EQ(canvas->visitedMask(), c.visited ? 1 << c.target : 0) << c.name;
        EXPECT_EQ(canvas->state(), c.state) << c.name;
        canvas->GetParent()->Destroy();
    }
}

TEST_F(TrackingCanvas, TrackingLostAfterThreeTargetsWaitsWithTheThreeKeptAndRunsOnWithThem)
{
    TrackerCanvas* canvas = makeCanvas(false);
    for (int i = 0; i < 3; ++i)
        canvas->update(1.0f, targetX(i), targetY(i));
    EXPECT_EQ(canvas->visitedMask(), 0b111);
    // The value 0 means tracking is lost, so the point (0, 0) passed with it must be ignored: the
    // marker keeps the position of target 2.
    canvas->update(0.0f, 0, 0);
    EXPECT_EQ(canvas->state(), kTrackerWaiting);
    EXPECT_EQ(canvas->visitedMask(), 0b111);
    EXPECT_TRUE(canvas->isVisited(2));
    EXPECT_FLOAT_EQ(canvas->markerX(), targetX(2)) << "the marker stays where it was";
    canvas->update(1.0f, targetX(3), targetY(3));
    EXPECT_EQ(canvas->state(), kTrackerRunning);
    EXPECT_EQ(canvas->visitedMask(), 0b1111);
    canvas->update(1.0f, targetX(4), targetY(4));
    // The update that marks the fifth target already switches the state to finished. Completion is
    // a separate, later step that depends on the clock, which has not moved here.
    EXPECT_EQ(canvas->state(), kTrackerFinished);
    EXPECT_FALSE(canvas->isCompleted());
}

TEST_F(TrackingCanvas, TheCentreBlinksEvery1500MsWhileWaitingAndTheTargetsEvery100MsWhenFinished)
{
    TrackerCanvas* canvas = makeCanvas(true);
    kvtest::ManualClock& clock = cpgui::clock();
    canvas->update(0.0f, 0, 0); // Waiting from now
    const Rgb first = pictureColour("Head-Eyeware-1.png"), second = pictureColour("Head-Eyeware-2.png");
    const Rgb visited = pictureColour("Target-Visited.png"),
              unvisited = pictureColour("Target-Unvisited.png");
    const Rgb inactive = pictureColour("Target-Inactive.png");
    // If the two pictures of a pair had the same colour, the blink checks below would pass without
    // any switch taking place.
    ASSERT_NE(first, second);
    ASSERT_NE(visited, unvisited);

    // One millisecond short of the period the first picture must still show; the single
    // millisecond added afterwards makes exactly 1500 and must bring the second.
    clock.advance(1499);
    EXPECT_TRUE(near(shownAt(canvas, 0.08f, 0), first, 10)) << describe(shownAt(canvas, 0.08f, 0));
    // Inactive targets at opacity 0.2 over the black background.
    const Rgb faint{inactive.r / 5, inactive.g / 5, inactive.b / 5};
    // Dividing by 5 truncates, so a channel of 203 becomes 40 where blending gives 40.6. The
    // tolerance of 6 absorbs this and the rounding of the drawing.
    EXPECT_TRUE(near(shownAt(canvas, targetX(1), targetY(1)), faint, 6))
        << describe(shownAt(canvas, targetX(1), targetY(1)));
    clock.advance(1);
    EXPECT_TRUE(near(shownAt(canvas, 0.08f, 0), second, 10)) << describe(shownAt(canvas, 0.08f, 0));

    // The clock stands still during the five visits, so the 100 ms period of the finished state is
    // counted from this moment: visited at 99, unvisited at 100.
    for (int i = 0; i < TrackerCanvas::kTargetCount; ++i)
        canvas->update(1.0f, targetX(i), targetY(i));
    ASSERT_EQ(canvas->state(), kTrackerFinished);
    clock.advance(99);
    EXPECT_TRUE(near(shownAt(canvas, targetX(1), targetY(1)), visited, 10))
        << describe(shownAt(canvas, targetX(1), targetY(1)));
    clock.advance(1);
    EXPECT_TRUE(near(shownAt(canvas, targetX(1), targetY(1)), unvisited, 10))
        << describe(shownAt(canvas, targetX(1), targetY(1)));
    savePicture(cpgui::drawnFrame(*canvas), "TrackerCanvasFinished");
}

// The tests' tracked records, reachable from a test.
template <typename Frame> struct Probe : Frame {
    using Frame::Frame;
    using Frame::m_readiness;
};

TEST_F(TrackingCanvas, EachTestReadsItsOwnRecordAndAnyPositiveValueCountsAsTracked)
{
    // The frames are used without a server: Probe makes m_readiness public, the test fills it by
    // hand and calls readTarget directly.
    Probe<HeadTrackingTestFrame> head(nullptr);
    Probe<StylusTrackingTestFrame> stylus(nullptr);
    struct Case {
        const char* name;
        float value;
        bool written;
    };
    // The limit here is zero, unlike the canvas's own: 0.005 is passed on as tracked, although the
    // canvas would still wait with that value.
    const Case cases[] = {
        {"0.005", 0.005f, true}, {"1", 1.0f, true}, {"0", 0.0f, false}, {"-1", -1.0f, false}};
    for (const Case& c : cases) {
        // The angle must equal the one given to poseAt, because readTarget undoes that tilt when
        // it projects the pose onto the display.
        head.m_readiness.displayAngle = 30.0;
        stylus.m_readiness.displayAngle = 30.0;
        const auto glasses = poseAt(0.1f, 0.05f, 30.0);
        const auto pen = poseAt(-0.12f, -0.03f, 30.0);
        std::copy(std::begin(glasses.matrix), std::end(glasses.matrix), head.m_readiness.glassesState.pose);
        std::copy(std::begin(pen.matrix), std::end(pen.matrix), stylus.m_readiness.stylusState.pose.pose);
        head.m_readiness.glassesState.value = c.value;
        stylus.m_readiness.stylusState.pose.value = c.value;
        // Each reads its own record only.
        stylus.m_readiness.glassesState.value = 0;
        head.m_readiness.stylusState.pose.value = 0;

        // The start values tell a write from no write. For an untracked record value must change
        // from -9 to 0, also when the record holds -1, while x and y must keep their 7.
        float value = -9, x = 7, y = 7;
        head.readTarget(value, x, y);
        EXPECT_EQ(value, c.written ? c.value : 0.0f) << c.name;
        EXPECT_NEAR(x, c.written ? 0.1f : 7.0f, 1e-5) << c.name;
        EXPECT_NEAR(y, c.written ? 0.05f : 7.0f, 1e-5) << c.name;
        value = -9, x = 7, y = 7;
        stylus.readTarget(value, x, y);
        EXPECT_EQ(value, c.written ? c.value : 0.0f) << c.name;
        EXPECT_NEAR(x, c.written ? -0.12f : 7.0f, 1e-5) << c.name;
        EXPECT_NEAR(y, c.written ? -0.03f : 7.0f, 1e-5) << c.name;
    }
    // A Z axis parallel to the display: no finite point.
    const float flat[16] = {1, 0, 0, 0.1f, 0, 0, 1, 0.2f, 0, 1, 0, 0.3f, 0, 0, 0, 1};
    // The Z axis is the third column, here (0, 1, 0). At angle 0 it runs along the display at a
    // height of 0.3 and never meets it, so at least one coordinate must come out non-finite. The
    // canvas cases above show that such a point visits no target.
    const DisplayPoint point = projectOntoDisplay(flat, 0.0);
    EXPECT_FALSE(std::isfinite(point.x) && std::isfinite(point.y));
}

// ---- end to end from the main menu ------------------------------------------

struct Variant {
    const char* name;
    const char* button;
    // Sets the pose of the one device this variant tests; the other stays untracked, so a frame
    // reading the wrong record would never reach a target.
    std::function<void(cptest::TrackingServer&, const cptest::TrackingServer::Pose&)> pose;
    // The help link expected in the alert when the test is left before completion.
    std::string link;
};

std::vector<Variant> variants()
{
    const std::string prefix = kivora::controlpanel::supportSearchPrefix();
    return {
        {"head", "MainMenuHeadTrackingTestButton",
         [](cptest::TrackingServer& s, const cptest::TrackingServer::Pose& p) { s.setGlasses(p); },
         prefix + "control+panel+head+tracking+test+incomplete"},
        {"stylus", "MainMenuStylusTrackingTestButton",
         [](cptest::TrackingServer& s, const cptest::TrackingServer::Pose& p) { s.setStylus(p); },
         prefix + "control+panel+stylus+tracking+test+incomplete"},
    };
}

class TrackingTest : public cpgui::PanelTest {
protected:
    static constexpr double kAngle = 30.0;

    void SetUp() override
    {
        cpgui::PanelTest::SetUp();
        ASSERT_TRUE(server.start());
        // The display's tilt is the second of the three angles. The poses are built with the same
        // kAngle, so they meet the display at the intended points.
        server.setDisplayAngles(0, kAngle, 0);
    }

    // The test of the button, full screen and waiting for a tracked point.
    TrackingTestFrame* open(ControlPanelFrame* frame, const Variant& v)
    {
        // Default poses are untracked. Without this reset the second variant could start with a
        // tracked pose from earlier and never be seen waiting.
        server.setGlasses({});
        server.setStylus({});
        press(frame, v.button);
        TrackingTestFrame* test = nullptr;
        // The frame is looked up among the top-level windows because pressing the button returns
        // no pointer to it. Frames already being deleted can still be in that list and are
        // skipped.
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* t = dynamic_cast<TrackingTestFrame*>(w); t && !t->IsBeingDeleted())
                test = t;
        EXPECT_NE(test, nullptr) << v.name << ": " << (seen.empty() ? "" : seen[0].alert.help);
        if (!test)
            return nullptr;
        EXPECT_TRUE(test->IsFullScreen());
        EXPECT_FALSE(frame->IsEnabled()) << "the other windows are disabled while the test runs";
        TrackerCanvas* canvas = test->canvas();
        // Waiting is entered from idle by an update with an untracked value, so reaching it also
        // shows that the frame has begun to step its canvas.
        EXPECT_TRUE(pumpUntil([&] { return hasNativeSize(canvas) && canvas->state() == kTrackerWaiting; }));
        return test;
    }

    void visit(TrackerCanvas* canvas, const Variant& v, int i)
    {
        // Only the server's pose is changed. The frame has to fetch it and update its canvas while
        // events are pumped, so the whole path from request to visit is covered.
        v.pose(server, poseAt(targetX(i), targetY(i), kAngle));
        EXPECT_TRUE(pumpUntil([&] { return canvas->isVisited(i); })) << v.name << " target " << i;
    }

    cptest::TrackingServer server;
};

TEST_F(TrackingTest, PosesAtTheDisplayAngleVisitTheFiveTargetsAndTheTestClosesItself2001MsAfterTheFifth)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    const Rgb marker = pictureColour("Tracking-Marker.png");
    for (const Variant& v : variants()) {
        TrackingTestFrame* test = open(frame, v);
        ASSERT_TRUE(test);
        // The frame destroys itself later on. The weak reference turns null at that point, whereas
        // test and canvas must not be used any more.
        wxWeakRef<TrackingTestFrame> alive(test);
        TrackerCanvas* canvas = test->canvas();
        for (int i = 0; i < TrackerCanvas::kTargetCount; ++i) {
            // The marker where the pose meets the display, 2 cm beside the
            // target, then on it.
            const float x = targetX(i) + 0.02f, y = targetY(i);
            v.pose(server, poseAt(x, y, kAngle));
            const wxPoint at = pixelOf(*canvas, x, y);
            Rgb shown;
            // The new pose takes some steps to arrive and be drawn, so the pixel is read again
            // until it matches. The last colour read is kept outside the lambda for the failure
            // message.
            EXPECT_TRUE(pumpUntil([&] {
                shown = pixelAt(cpgui::drawnFrame(*canvas), at.x, at.y);
                return near(shown, marker, 12);
            })) << v.name
                << " target " << i << ": " << describe(shown) << " state " << canvas->state() << " marker "
                << canvas->markerX() << ", " << canvas->markerY() << " updates " << canvas->updates()
                << " size " << canvas->GetClientSize().GetWidth() << "x"
                << canvas->GetClientSize().GetHeight() << " at " << at.x << "," << at.y << " shown "
                << canvas->IsShownOnScreen();
            // At 2 cm the marker is outside the 1 cm limit, so it can be seen at a known place
            // without the target being marked.
            EXPECT_FALSE(canvas->isVisited(i));
            visit(canvas, v, i);
        }
        EXPECT_EQ(canvas->state(), kTrackerFinished);
        savePicture(cpgui::drawnFrame(*canvas), std::string("TrackingTestFinished-") + v.name);

        // Exactly kFinishMs is not yet enough to complete: the time has to be exceeded, which the
        // extra millisecond below does.
        cpgui::clock().advance(TrackerCanvas::kFinishMs);
        const int updates = canvas->updates();
        // Waits for at least two more updates after the clock moved, so that the frame has really
        // stepped at 2000 ms before it is checked to be still open.
        ASSERT_TRUE(pumpUntil([&] { return canvas->updates() > updates + 1; }));
        EXPECT_TRUE(alive) << v.name << ": open 2000 ms after the fifth target";
        EXPECT_FALSE(canvas->isCompleted());
        cpgui::clock().advance(1);
        EXPECT_TRUE(pumpUntil([&] { return !alive; })) << v.name << ": closed itself";
        EXPECT_TRUE(seen.empty()) << v.name << ": no alert after completion";
        // The next variant presses a button on this same frame, so it must be enabled again first.
        EXPECT_TRUE(pumpUntil([&] { return frame->IsEnabled(); }));
    }
}

TEST_F(TrackingTest, EscapeWhileWaitingRaisesTheIncompleteAlertWhileTheFrameStillExists)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    for (const Variant& v : variants()) {
        // Drops the alert recorded for the previous variant; the count of exactly one below
        // depends on it.
        seen.clear();
        TrackingTestFrame* test = open(frame, v);
        ASSERT_TRUE(test);
        wxWeakRef<TrackingTestFrame> alive(test);
        bool existedWhenShown = false;
        // Stands in for the user at the alert: it notes whether the test frame is still alive and
        // is the dialog's parent, then answers Cancel. It has to be set before the key is sent.
        answer = [&](wxDialog* dialog) {
            existedWhenShown = alive && !alive->IsBeingDeleted() && dialog->GetParent() == alive.get();
            return int(wxID_CANCEL);
        };
        key(test->canvas(), WXK_ESCAPE);
        EXPECT_TRUE(pumpUntil([&] { return !alive; })) << v.name;
        // Stops here if there is no alert, since the lines below index seen[0].
        ASSERT_EQ(seen.size(), 1u) << v.name;
        EXPECT_TRUE(seen[0].isAlert);
        EXPECT_TRUE(existedWhenShown) << v.name;
        EXPECT_EQ(seen[0].alert.help, v.link);
        EXPECT_EQ(seen[0].alert.buttons, std::vector<std::string>({CommonAlertDialog::kHelpButton,
                                                                   CommonAlertDialog::kCancelButton}));
        // The alert's message is a picture, so it is identified by comparing its colour with that
        // of the expected image file.
        EXPECT_EQ(seen[0].alert.message, cpgui::fileColour(cpgui::alertImagePath(TrackingTestIncomplete)));
        EXPECT_TRUE(pumpUntil([&] { return frame->IsEnabled(); }));
    }
}

TEST_F(TrackingTest, EscapeOnceTheTestIsCompletedRaisesNoAlert)
{
    ControlPanelFrame* frame = start();
    ASSERT_TRUE(frame);
    for (const Variant& v : variants()) {
        TrackingTestFrame* test = open(frame, v);
        ASSERT_TRUE(test);
        wxWeakRef<TrackingTestFrame> alive(test);
        for (int i = 0; i < TrackerCanvas::kTargetCount; ++i)
            visit(test->canvas(), v, i);
        // The clock jumps past the limit without any events being pumped, so the canvas is still
        // merely finished when Escape is sent.
        cpgui::clock().advance(TrackerCanvas::kFinishMs + 1);
        // Completed by the next step, which also sees the key.
        key(test->canvas(), WXK_ESCAPE);
        EXPECT_TRUE(pumpUntil([&] { return !alive; })) << v.name;
        // The same key raised the incomplete alert in the test above; here completion has to be
        // noticed first for the list to stay empty.
        EXPECT_TRUE(seen.empty()) << v.name << ": " << seen.size();
        EXPECT_TRUE(pumpUntil([&] { return frame->IsEnabled(); }));
    }
}

} // namespace
