// Shared pieces of the graphics helper's window tests: the event pump, a
// frame shown on the Xvfb screen for each test, views created in it, and
// reading back what a view drew.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"

#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/image.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace gfxtest {

// Runs the window's events until done holds or the limit passes.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
// Runs the window's events for a while (lets the X server catch up).
void pumpFor(std::chrono::milliseconds time);

// The colour of a pixel of a read-back image.
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
Rgb pixelAt(const wxImage& image, int x, int y);
std::string describe(const Rgb& c);
// Whether the colour is mostly the given channel (0 red, 1 green, 2 blue).
bool dominated(const Rgb& c, int channel);
// Whether any pixel of the square of radius r around (x, y) satisfies test.
bool anyNear(const wxImage& image, int x, int y, int r, const std::function<bool(const Rgb&)>& test);

// What a view draws now, read back from its GL back buffer.
wxImage grab(kivora::graphics::OpenGlCtrl& view);

// The screen's content under a window, as presented.
wxImage screenPicture(wxWindow* window);
bool savePicture(const wxImage& image, const std::string& name);

// Whether the X server has given a view's window the size wx gave it.
bool hasNativeSize(wxGLCanvas* canvas);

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
