// Pointer moves, cursor reads and buttons through the X test extension of
// the test's X server.
#include "Platform/Input/Pointer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

// Last: X's macros would hide names of the headers above.
#include <X11/Xlib.h>
#undef None

namespace {

using kivora::platform::PointerButton;
using kivora::platform::PointerInput;

TEST(PointerXTest, AbsoluteMovesLandOnTheScaledPixel)
{
    auto pointer = kivora::platform::openXTestPointer();
    ASSERT_NE(pointer, nullptr) << "no X display or X test library";
    EXPECT_STREQ(pointer->kind(), "xtest");
    EXPECT_STREQ(kivora::platform::createPointerInjector()->kind(), "xtest");

    // Learn the screen's size from the far corner (the server keeps the
    // cursor on the screen, also for coordinates past 16 bits).
    ASSERT_TRUE(pointer->setCursorPosition(100000, 100000));
    int right = 0, bottom = 0;
    ASSERT_TRUE(pointer->getCursorPosition(&right, &bottom));
    const int width = right + 1, height = bottom + 1;
    ASSERT_GT(width, 1);

    const struct {
        int x, y;
    } cases[] = {{0, 0}, {32768, 32768}, {65535, 65535}, {16384, 49152}, {-5, 70000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        ASSERT_TRUE(pointer->injectPointer({true, c.x, c.y, PointerButton::None, false}));
        const auto scaled = [](int v, int size) {
            const long long clamped = v < 0 ? 0 : (v > 65535 ? 65535 : v);
            return int(clamped * size / 65536);
        };
        int x = -1, y = -1;
        ASSERT_TRUE(pointer->getCursorPosition(&x, &y));
        EXPECT_EQ(x, scaled(c.x, width));
        EXPECT_EQ(y, scaled(c.y, height));
    }

    ASSERT_TRUE(pointer->setCursorPosition(10, 20));
    int x = -1, y = -1;
    ASSERT_TRUE(pointer->getCursorPosition(&x, &y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);

    // Presses and releases of each button, with and without a move.
    for (PointerButton b : {PointerButton::Left, PointerButton::Right, PointerButton::Middle}) {
        EXPECT_TRUE(pointer->injectPointer({true, 32768, 32768, b, true}));
        EXPECT_TRUE(pointer->injectPointer({false, 0, 0, b, false}));
    }
}

// A window covering the screen that records the button events it gets.
class RecordingWindow {
public:
    RecordingWindow()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0,
                                 unsigned(DisplayWidth(m_display, screen)), unsigned(DisplayHeight(m_display, screen)),
                                 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(m_display, m_window);
        XFlush(m_display);
    }
    ~RecordingWindow()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    bool open() const { return m_display != nullptr; }

    // Takes every pending event; true once `count` button events arrived.
    bool poll(size_t count)
    {
        while (XPending(m_display) > 0) {
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == MapNotify)
                m_mapped = true;
            if (e.type == ButtonPress || e.type == ButtonRelease)
                m_buttons.push_back({e.type, e.xbutton.button});
        }
        return m_buttons.size() >= count;
    }
    bool mapped()
    {
        poll(0);
        return m_mapped;
    }

    struct Button {
        int type;
        unsigned int button;
        bool operator==(const Button&) const = default;
    };
    std::vector<Button> m_buttons;

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    bool m_mapped = false;
};

// Presses and releases reach a real window as ButtonPress and ButtonRelease
// of X buttons 1 (left), 3 (right) and 2 (middle).
TEST(PointerXTest, ButtonsArriveInAWindow)
{
    RecordingWindow window;
    ASSERT_TRUE(window.open()) << "no X display";
    ASSERT_TRUE(kvtest::waitFor([&] { return window.mapped(); }));
    auto pointer = kivora::platform::openXTestPointer();
    ASSERT_NE(pointer, nullptr);

    ASSERT_TRUE(pointer->injectPointer({true, 32768, 32768, PointerButton::Left, true}));
    ASSERT_TRUE(pointer->injectPointer({false, 0, 0, PointerButton::Left, false}));
    ASSERT_TRUE(pointer->injectPointer({false, 0, 0, PointerButton::Right, true}));
    ASSERT_TRUE(pointer->injectPointer({false, 0, 0, PointerButton::Right, false}));
    ASSERT_TRUE(pointer->injectPointer({true, 100, 100, PointerButton::Middle, true}));
    ASSERT_TRUE(pointer->injectPointer({false, 0, 0, PointerButton::Middle, false}));
    ASSERT_TRUE(kvtest::waitFor([&] { return window.poll(6); }));
    const std::vector<RecordingWindow::Button> expected = {
        {ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 3}, {ButtonRelease, 3}, {ButtonPress, 2}, {ButtonRelease, 2}};
    EXPECT_EQ(window.m_buttons, expected);
}

} // namespace
