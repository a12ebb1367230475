#include "GuiTestSupport.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/glcanvas.h>
#include <wx/panel.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <thread>

namespace gfxtest {

namespace {
void pumpOnce()
{
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}
} // namespace

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pumpOnce();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void pumpFor(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    pumpUntil([&] { return std::chrono::steady_clock::now() > end; }, time + std::chrono::seconds(1));
}

Rgb pixelAt(const wxImage& image, int x, int y)
{
    if (!image.IsOk() || x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight())
        return {-1, -1, -1};
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

std::string describe(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

bool dominated(const Rgb& c, int channel)
{
    const int v[3] = {c.r, c.g, c.b};
    const int other1 = v[(channel + 1) % 3], other2 = v[(channel + 2) % 3];
    return v[channel] >= 60 && v[channel] > 2 * other1 + 10 && v[channel] > 2 * other2 + 10;
}

bool anyNear(const wxImage& image, int x, int y, int r, const std::function<bool(const Rgb&)>& test)
{
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            const Rgb c = pixelAt(image, x + dx, y + dy);
            if (c.r >= 0 && test(c))
                return true;
        }
    }
    return false;
}

wxImage grab(kivora::graphics::OpenGlCtrl& view)
{
    wxImage image;
    view.DrawToImage(image);
    return image;
}

wxImage screenPicture(wxWindow* window)
{
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    {
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    }
    return bitmap.ConvertToImage();
}

bool savePicture(const wxImage& image, const std::string& name)
{
    std::filesystem::create_directories(KV_ARTEFACT_DIR);
    const std::string path = std::string(KV_ARTEFACT_DIR) + "/" + name;
    std::filesystem::remove(path);
    return image.IsOk() && image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

FrameTest::FrameTest()
    : m_frame(new wxFrame(nullptr, wxID_ANY, "Graphics helper", wxPoint(0, 0), wxSize(1280, 1000),
                          wxDEFAULT_FRAME_STYLE)),
      m_panel(new wxPanel(m_frame, wxID_ANY))
{
    m_panel->SetBackgroundColour(wxColour(40, 40, 40));
}

FrameTest::~FrameTest()
{
    m_frame->Destroy();
    pumpFor(std::chrono::milliseconds(20));
}

bool FrameTest::show()
{
    m_frame->Show();
    return pumpUntil([this] { return m_frame->IsShownOnScreen(); });
}

bool hasNativeSize(wxGLCanvas* canvas)
{
    // Asked on a connection of our own: the size the X server gives the
    // window, which is what the GL draws into.
    static Display* display = XOpenDisplay(nullptr);
    if (!display || !canvas || !canvas->IsShownOnScreen() || !canvas->GetXWindow())
        return false;
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    if (!XGetGeometry(display, canvas->GetXWindow(), &root, &x, &y, &width, &height, &border, &depth))
        return false;
    const wxSize size = canvas->GetClientSize();
    return int(width) == size.GetWidth() && int(height) == size.GetHeight();
}

bool FrameTest::create(kivora::graphics::OpenGlCtrl& view, const kivora::graphics::RECT& rect)
{
    if (!view.Create(rect, m_panel))
        return false;
    show();
    // A view draws into its window once the X server has given the window
    // its size; frames drawn before would be lost.
    return pumpUntil([&] { return hasNativeSize(view.GetWindow()); });
}

} // namespace gfxtest
