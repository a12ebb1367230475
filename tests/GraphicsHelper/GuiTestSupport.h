// The graphics helper's window tests on top of the window test kit: a
// frame shown on the Xvfb screen for each test, with views created in it.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"
#include "GuiTestKit.h"

#include <wx/frame.h>

namespace gfxtest {

// A frame on screen for one test; views are created over rectangles of its
// client area and become usable once the frame shows.
class FrameTest {
public:
    FrameTest();
    ~FrameTest();
    wxFrame* frame() const { return m_frame; }
    // The frame's panel, the parent of every view and control.
    wxWindow* panel() const { return m_panel; }
    // Creates the view's window over the rectangle and waits until it is on
    // screen.
    bool create(kivora::graphics::OpenGlCtrl& view, const kivora::graphics::RECT& rect);
    bool show();

private:
    wxFrame* m_frame;
    wxWindow* m_panel;
};

} // namespace gfxtest
