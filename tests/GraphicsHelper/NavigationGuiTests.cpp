// The mouse on an image view, through the window's own events: the context
// menu's modes, zooming clicks, the wheel, pan drags, and the click and
// double-click callbacks, once with real input from the X server.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <vector>

using namespace kivora::graphics;
using kvtest::pixelAt;
using kvtest::Rgb;

namespace {

// Fixture with a 320 by 240 view and a grey image of the same size, so at zoom 1 and without pan
// an image pixel and a client pixel have the same coordinates. The tests rely on this when they
// compare a grabbed pixel with an element of the image.
class NavigationTest : public ::testing::Test, public gfxtest::FrameTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(create(view, {10, 10, 330, 250}));
        image.resize(320 * 240);
        // The values run from 16 to 239, so no image pixel is ever black and a black pixel in a
        // grab must be background. Pixel (100, 60) gets 16 + (300 + 300) % 224 = 168, and its
        // neighbours differ from it by 3 or 5, which shows up a shift by one pixel.
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                image[size_t(y) * 320 + x] = (unsigned char)(16 + (x * 3 + y * 5) % 224);
        view.ChangeImageParams(320, 240, false, OpenGlCtrl::Grey8);
        view.SetBackImage(image.data(), 320, 240, 320);
    }

    // A mouse event of this type at a client point, with these buttons and keys.
    void send(wxEventType type, int x, int y, bool left = false, bool control = false, bool right = false,
              int wheel = 0)
    {
        wxMouseEvent event(type);
        event.SetEventObject(view.GetWindow());
        event.SetPosition(wxPoint(x, y));
        event.SetLeftDown(left);
        event.SetRightDown(right);
        event.SetControlDown(control);
        // One notch is 120, so a rotation of 240 stands for two notches and 60 for half of one.
        // With a rotation of 0 the wheel fields keep their defaults.
        if (wheel) {
            event.m_wheelRotation = wheel;
            event.m_wheelDelta = 120;
            event.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        }
        // The handlers run inside this call, so a test can check the view straight after send()
        // without pumping the event loop.
        view.GetWindow()->ProcessWindowEvent(event);
    }
    // The context menu's item of the command, chosen.
    void command(int id)
    {
        // The command number is translated to the menu's own id first; CommandOfMenuId is the way
        // back.
        wxCommandEvent event(wxEVT_MENU, OpenGlCtrl::MenuIdOfCommand(id));
        event.SetEventObject(view.GetWindow());
        view.GetWindow()->ProcessWindowEvent(event);
    }

    OpenGlCtrl view;
    std::vector<unsigned char> image;
};

TEST_F(NavigationTest, TheContextMenuChoosesTheMouseMode)
{
    std::unique_ptr<wxMenu> menu = view.CreateContextMenu();
    ASSERT_EQ(menu->GetMenuItemCount(), 5u);
    const char* labels[] = {"&Select", "Zoom &In", "Zoom &Out", "&Pan", "&Rotate"};
    for (size_t i = 0; i < 5; ++i) {
        wxMenuItem* item = menu->FindItemByPosition(i);
        EXPECT_EQ(item->GetItemLabel().utf8_string(), labels[i]);
        // The command numbers must be consecutive and in menu order: position 3, Pan, has to be
        // ID_MOUSE_SELECT + 3.
        EXPECT_EQ(OpenGlCtrl::CommandOfMenuId(item->GetId()), OpenGlCtrl::ID_MOUSE_SELECT + int(i));
    }
    EXPECT_TRUE(menu->IsChecked(OpenGlCtrl::MenuIdOfCommand(OpenGlCtrl::ID_MOUSE_SELECT)));

    struct Case {
        int command;
        OpenGlCtrl::MouseMode mode;
    };
    const Case cases[] = {
        {OpenGlCtrl::ID_MOUSE_ZOOM_IN, OpenGlCtrl::MouseZoomIn},
        {OpenGlCtrl::ID_MOUSE_ZOOM_OUT, OpenGlCtrl::MouseZoomOut},
        {OpenGlCtrl::ID_MOUSE_PAN, OpenGlCtrl::MousePan},
        // Rotating is for scene views: an image view selects.
        {OpenGlCtrl::ID_MOUSE_ROTATE, OpenGlCtrl::MouseSelect},
        {OpenGlCtrl::ID_MOUSE_SELECT, OpenGlCtrl::MouseSelect},
    };
    for (const Case& c : cases) {
        command(c.command);
        EXPECT_EQ(view.GetMouseMode(), c.mode) << c.command;
        // A fresh menu must tick the mode now in force. The sum works because the modes are
        // numbered in the same order as the commands; after the rotate command it expects Select
        // to be ticked.
        EXPECT_TRUE(view.CreateContextMenu()->IsChecked(OpenGlCtrl::MenuIdOfCommand(OpenGlCtrl::ID_MOUSE_SELECT + int(c.mode))));
    }
    // The cursor follows the mode.
    view.SetMouseMode(OpenGlCtrl::MousePan);
    EXPECT_TRUE(view.GetWindow()->GetCursor().IsOk());
    OpenGlCtrl scene(OpenGlCtrl::Perspective3D, true);
    ASSERT_TRUE(create(scene, {400, 10, 500, 110}));
    scene.OnUpdateMouseModeUI(OpenGlCtrl::ID_MOUSE_ROTATE);
    EXPECT_EQ(scene.GetMouseMode(), OpenGlCtrl::MouseRotate);
}

TEST_F(NavigationTest, ClicksZoomAboutThePointAndCallTheCallbacks)
{
    std::vector<std::pair<unsigned, POINT>> clicks, doubleClicks;
    MouseDownCallback onClick([&](unsigned flags, POINT p, OpenGlCtrl* control) {
        EXPECT_EQ(control, &view);
        clicks.push_back({flags, p});
    });
    MouseDownCallback onDouble([&](unsigned flags, POINT p, OpenGlCtrl*) {
        doubleClicks.push_back({flags, p});
    });
    view.AddMouseDownCallback(onClick);
    view.AddMouseDownCallback(onClick); // the same registration: kept once
    view.AddMouseDoubleclickCallback(onDouble);
    view.AddMouseDownCallback(MouseDownCallback()); // empty: never called

    command(OpenGlCtrl::ID_MOUSE_ZOOM_IN);
    // Read before the click, because the conversion depends on the current zoom and pan.
    const PointD under = view.GetPointConverted({100, 60});
    send(wxEVT_LEFT_DOWN, 100, 60, true);
    EXPECT_NEAR(view.GetZoomAbsolute(), 2.0, 1e-6);
    const PointD after = view.GetPointConverted({100, 60});
    EXPECT_NEAR(after.first, under.first, 0.5);
    EXPECT_NEAR(after.second, under.second, 0.5);
    // The image pixel that was under the cursor still is, and is drawn there.
    unsigned char pixel = 1;
    // The start value 1 lies outside the pattern's range of 16 to 239, so a call that left it
    // untouched would fail the comparison with 168.
    view.GetPointConverted({100, 60}, pixel);
    EXPECT_EQ(pixel, image[60 * 320 + 100]);
    const wxImage shot = kvtest::grab(view);
    EXPECT_EQ(pixelAt(shot, 100, 60).r, pixel);

    // With Ctrl held the click does not zoom; the callbacks still hear it.
    send(wxEVT_LEFT_DOWN, 50, 50, true, true);
    EXPECT_NEAR(view.GetZoomAbsolute(), 2.0, 1e-6);
    command(OpenGlCtrl::ID_MOUSE_ZOOM_OUT);
    send(wxEVT_LEFT_DOWN, 100, 60, true);
    // Zooming out halves the zoom, which takes 2 back to 1.
    EXPECT_NEAR(view.GetZoomAbsolute(), 1.0, 1e-6);
    send(wxEVT_RIGHT_DOWN, 7, 8, false, false, true);
    send(wxEVT_LEFT_DCLICK, 9, 10, true);
    send(wxEVT_RIGHT_DCLICK, 11, 12, false, false, true);

    // The four are the zoom-in click, the Ctrl click, the zoom-out click and the right click. Had
    // the second registration counted, there would be eight; double clicks go only to their own
    // list.
    ASSERT_EQ(clicks.size(), 4u);
    EXPECT_EQ(clicks[0].first, MK_LBUTTON);
    EXPECT_EQ(clicks[0].second, (POINT{100, 60}));
    EXPECT_EQ(clicks[1].first, MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(clicks[3].first, MK_RBUTTON);
    EXPECT_EQ(clicks[3].second, (POINT{7, 8}));
    ASSERT_EQ(doubleClicks.size(), 2u);
    EXPECT_EQ(doubleClicks[0].second, (POINT{9, 10}));
    EXPECT_EQ(doubleClicks[1].first, MK_RBUTTON);

    // Removing a copy removes the registration; a record made separately is
    // another registration.
    MouseDownCallback copy = onClick;
    EXPECT_TRUE(copy == onClick);
    EXPECT_FALSE(MouseDownCallback() == onClick);
    // Removing an empty callback must leave the others alone, so the next click still raises the
    // count to five.
    view.RemoveMouseDownCallback(MouseDownCallback());
    send(wxEVT_RIGHT_DOWN, 1, 1, false, false, true);
    EXPECT_EQ(clicks.size(), 5u);
    // One removal is enough although onClick was added twice, because the second addition was not
    // stored.
    view.RemoveMouseDownCallback(copy);
    send(wxEVT_RIGHT_DOWN, 1, 1, false, false, true);
    EXPECT_EQ(clicks.size(), 5u);
    view.ClearAllMouseDoubleclickCallback();
    send(wxEVT_LEFT_DCLICK, 9, 10, true);
    EXPECT_EQ(doubleClicks.size(), 2u);
    // Removing from a list that has already been cleared must do no harm.
    view.RemoveMouseDoubleclickCallback(onDouble);
    view.ClearAllMouseDownCallback();
}

TEST_F(NavigationTest, ACallbackMayChangeItsOwnListWhileItRuns)
{
    int calls = 0;
    MouseDownCallback self;
    // Assigned after construction because the lambda needs self, by reference, to remove its own
    // registration.
    self.callback = [&](unsigned, POINT, OpenGlCtrl* control) {
        ++calls;
        control->RemoveMouseDownCallback(self);
        control->AddMouseDownCallback(MouseDownCallback([&](unsigned, POINT, OpenGlCtrl*) { ++calls; }));
    };
    view.AddMouseDownCallback(self);
    send(wxEVT_LEFT_DOWN, 5, 5, true);
    // The replacement was added during this click and must not run in it, or the count would be 2
    // here. On the second click it runs alone; a surviving self would push the count past 2.
    EXPECT_EQ(calls, 1);
    send(wxEVT_LEFT_DOWN, 5, 5, true);
    EXPECT_EQ(calls, 2);
}

TEST_F(NavigationTest, TheWheelZoomsAboutTheCursorInWholeNotches)
{
    struct Case {
        int rotation;
        double zoom;
    };
    // Each zoom builds on the one before: 1.3, then times 2.6 for two notches, unchanged for half
    // a notch, then divided by 1.3 to give 2.6, and divided by 2.6 to give 1.
    const Case cases[] = {{120, 1.3}, {240, 1.3 * 2.6}, {60, 1.3 * 2.6}, {-120, 2.6}, {-240, 1.0}};
    const POINT cursor{200, 150};
    // Taken once before the loop, so drift that adds up over several wheel steps is noticed too.
    const PointD under = view.GetPointConverted(cursor);
    for (const Case& c : cases) {
        send(wxEVT_MOUSEWHEEL, cursor.x, cursor.y, false, false, false, c.rotation);
        EXPECT_NEAR(view.GetZoomAbsolute(), c.zoom, 1e-5) << c.rotation;
        if (c.rotation > 0) {
            const PointD now = view.GetPointConverted(cursor);
            EXPECT_NEAR(now.first, under.first, 1.0) << c.rotation;
            EXPECT_NEAR(now.second, under.second, 1.0) << c.rotation;
        }
    }
    // Programs forward their own wheel events in screen coordinates.
    const wxPoint screen = view.GetWindow()->ClientToScreen(wxPoint(cursor.x, cursor.y));
    // The loop ended at zoom 1, so one notch gives 1.3. The point must be converted back to client
    // coordinates, or the zoom would be centred elsewhere and the checks below would fail.
    EXPECT_TRUE(view.OnMouseWheel(0, 120, {screen.x, screen.y}));
    EXPECT_NEAR(view.GetZoomAbsolute(), 1.3, 1e-5);
    const PointD now = view.GetPointConverted(cursor);
    EXPECT_NEAR(now.first, under.first, 1.0);
    EXPECT_NEAR(now.second, under.second, 1.0);
}

TEST_F(NavigationTest, APanDragMovesTheImageWithTheMouse)
{
    command(OpenGlCtrl::ID_MOUSE_PAN);
    send(wxEVT_LEFT_DOWN, 100, 100, true);
    send(wxEVT_MOTION, 130, 90, true);
    send(wxEVT_MOTION, 150, 95, true);
    send(wxEVT_MOTION, 400, 400, false); // button up: no pan
    // Elements 12 and 13 are the x and y translation. The two moves add up to (30, -10) + (20, 5)
    // = (50, -5), each measured from the previous mouse point.
    EXPECT_NEAR(view.GetView().modelviewCopy()[12], 50.0, 1e-4);
    EXPECT_NEAR(view.GetView().modelviewCopy()[13], -5.0, 1e-4);
    const wxImage shot = kvtest::grab(view);
    // The image now starts at client x 50, so column 49 is background. Client (50, 100) shows
    // image column 0 of row 105, and the last image row, 239, lies at client y 234, which leaves
    // 236 black.
    EXPECT_EQ(pixelAt(shot, 49, 100), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixelAt(shot, 50, 100).r, image[105 * 320 + 0]);
    EXPECT_EQ(pixelAt(shot, 250, 30).r, image[35 * 320 + 200]);
    EXPECT_EQ(pixelAt(shot, 250, 236), (Rgb{0, 0, 0}));
}

TEST_F(NavigationTest, ARealClickReachesTheCallbackAtItsClientPoint)
{
    std::vector<POINT> clicks;
    view.AddMouseDownCallback(MouseDownCallback([&](unsigned flags, POINT p, OpenGlCtrl*) {
        if (flags & MK_LBUTTON)
            clicks.push_back(p);
    }));
    frame()->Raise();
    // Gives the raised window, and below the pointer move, time to take effect before the click is
    // sent.
    kvtest::pumpFor(std::chrono::milliseconds(50));
    const wxPoint target = view.GetWindow()->ClientToScreen(wxPoint(50, 40));
    wxUIActionSimulator input;
    input.MouseMove(target);
    kvtest::pumpFor(std::chrono::milliseconds(50));
    input.MouseClick();
    // Unlike the events from send(), real input arrives through the event loop, so the test has to
    // pump until it comes. The assertion also guards front() against an empty list.
    ASSERT_TRUE(kvtest::pumpUntil([&] { return !clicks.empty(); }));
    EXPECT_EQ(clicks.front(), (POINT{50, 40}));
}

} // namespace
