#include "ViewerGuiSupport.h"

#include "KvClientBase/ServerServiceControl.h"
#include "ViewerServer.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/glcanvas.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace viewertest {

namespace {
void pumpOnce()
{
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}
}  // namespace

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

int DialogRecorder::Enter(wxDialog* dialog)
{
    Shown s{dialog->GetTitle().utf8_string(), ""};
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        s.caption = box->GetCaption().utf8_string();
        s.message = box->GetMessage().utf8_string();
    }
    shown.push_back(s);
    return wxID_OK;
}

ClientFactoryScope::ClientFactoryScope(int longRequestWaitMs) : ClientFactoryScope(fastClientTiming(longRequestWaitMs)) {}

ClientFactoryScope::ClientFactoryScope(const mvr::VexalClientTiming& timing)
{
    kivora::viewers::viewerClientFactory() = [this, timing](const kivora::viewers::ViewerClientSpec& spec) {
        {
            std::lock_guard lock(m_mutex);
            m_specs.push_back(spec);
            if (!m_throw.empty())
                throw std::runtime_error(m_throw);
        }
        return std::make_unique<mvr::VexalClient>(spec.name, "", spec.logFilePath, spec.logName, spec.options,
                                                  spec.serverProgram, spec.ipcName, spec.imageChannel, timing,
                                                  std::make_shared<mvr::NoServerService>());
    };
}

ClientFactoryScope::~ClientFactoryScope()
{
    kivora::viewers::viewerClientFactory() = kivora::viewers::productViewerClient;
}

std::vector<kivora::viewers::ViewerClientSpec> ClientFactoryScope::specs()
{
    std::lock_guard lock(m_mutex);
    return m_specs;
}

void showDialog(wxDialog& dialog)
{
    dialog.SetPosition(wxPoint(0, 0));
    dialog.Show();
    // A dialog whose start-up failed closes itself while this waits.
    wxWeakRef<wxDialog> alive(&dialog);
    pumpUntil([&] { return !alive || alive->IsShownOnScreen(); }, std::chrono::seconds(5));
}

namespace {
bool hasNativeSize(wxGLCanvas* canvas)
{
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
}  // namespace

bool viewOnScreen(kivora::graphics::OpenGlCtrl& view)
{
    return hasNativeSize(view.GetWindow());
}

bool viewsOnScreen(kivora::viewers::KvCameraViewDlg& dialog)
{
    for (int c = 0; c < kivora::viewers::kViewCount; ++c) {
        if (!viewOnScreen(dialog.view(c)))
            return false;
    }
    return true;
}

wxImage grab(kivora::graphics::OpenGlCtrl& view)
{
    wxImage image;
    view.DrawToImage(image);
    return image;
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

bool isGreen(const Rgb& c)
{
    return c.g > 200 && c.r < 60 && c.b < 60;
}
bool isBlue(const Rgb& c)
{
    return c.b > 200 && c.r < 60 && c.g < 60;
}
bool isOrange(const Rgb& c)
{
    return c.r > 200 && c.g > 130 && c.g < 200 && c.b < 60;
}
bool isWhite(const Rgb& c)
{
    return c.r > 230 && c.g > 230 && c.b > 230;
}

wxPoint windowPoint(kivora::graphics::OpenGlCtrl& view, double x, double y)
{
    const kivora::graphics::POINT p = view.GetScreenPoint({x, y});
    return wxPoint(p.x, p.y);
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

void click(wxWindow* dialog, int id)
{
    wxWindow* control = dialog->FindWindow(id);
    if (!control)
        throw std::runtime_error("no control " + std::to_string(id));
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(control);
    control->ProcessWindowEvent(event);
}

void doubleClick(kivora::graphics::OpenGlCtrl& view)
{
    wxWindow* window = view.GetWindow();
    wxMouseEvent event(wxEVT_LEFT_DCLICK);
    const wxSize size = window->GetClientSize();
    event.SetPosition(wxPoint(size.GetWidth() / 2, size.GetHeight() / 2));
    event.SetLeftDown(true);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

}  // namespace viewertest
