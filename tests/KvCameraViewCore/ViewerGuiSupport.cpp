/*
 * Connects the viewers' window tests to the dialogs' client factory and to the pixels on screen. A
 * ClientFactoryScope has to exist before a dialog is shown, since the dialog's start-up asks the
 * factory for its client. After that, image points of a view are turned into window or picture
 * pixels, which are checked against what the screen shows.
 */
#include "ViewerGuiSupport.h"

#include "KvClientBase/ServerServiceControl.h"
#include "ViewerServer.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>
#include <wx/weakref.h>

#include <algorithm>
#include <stdexcept>

namespace viewertest {

ClientFactoryScope::ClientFactoryScope(int longRequestWaitMs) : ClientFactoryScope(fastClientTiming(longRequestWaitMs)) {}

ClientFactoryScope::ClientFactoryScope(const mvr::VexalClientTiming& timing)
{
    // The factory holds a pointer to this scope, so the scope must outlive every call. The request
    // is noted before the throw, so specs() also lists the ones that failed.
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
    // Sets the product's factory, not the one that was active before, so scopes must not be
    // nested.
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
    kvtest::pumpUntil([&] { return !alive || alive->IsShownOnScreen(); }, std::chrono::seconds(5));
}

bool viewOnScreen(kivora::graphics::OpenGlCtrl& view)
{
    return kvtest::hasNativeSize(view.GetWindow());
}

bool viewsOnScreen(kivora::viewers::KvCameraViewDlg& dialog)
{
    for (int c = 0; c < kivora::viewers::kViewCount; ++c) {
        if (!viewOnScreen(dialog.view(c)))
            return false;
    }
    return true;
}

wxPoint windowPoint(kivora::graphics::OpenGlCtrl& view, double x, double y)
{
    const kivora::graphics::POINT p = view.GetScreenPoint({x, y});
    return wxPoint(p.x, p.y);
}

wxPoint picturePoint(wxWindow* top, kivora::graphics::OpenGlCtrl& view, double x, double y)
{
    // The view's offset inside `top` is the difference of the two screen positions; the point
    // within the view is added to it.
    return view.GetWindow()->GetScreenPosition() - top->GetScreenPosition() + windowPoint(view, x, y);
}

void expectPictureShows(kivora::viewers::KvCameraViewDlg& dialog, const std::string& name,
                        const std::vector<PictureSpot>& spots)
{
    wxImage shot;
    auto shows = [&](const PictureSpot& s) {
        const wxPoint p = picturePoint(&dialog, dialog.view(s.camera), s.x, s.y);
        return kvtest::anyNear(shot, p.x, p.y, 2, s.test);
    };
    // The result is not needed: if the time runs out, the loop below names each spot that is
    // missing in the last picture.
    kvtest::pumpUntil([&] {
        shot = kvtest::screenPicture(&dialog);
        return std::all_of(spots.begin(), spots.end(), shows);
    });
    EXPECT_TRUE(kvtest::savePicture(shot, name)) << name;
    for (const PictureSpot& s : spots) {
        const wxPoint p = picturePoint(&dialog, dialog.view(s.camera), s.x, s.y);
        EXPECT_TRUE(shows(s)) << name << ": " << s.what << " at " << p.x << "," << p.y << ": "
                              << kvtest::describe(kvtest::pixelAt(shot, p.x, p.y));
    }
}

void doubleClick(kivora::graphics::OpenGlCtrl& view)
{
    wxWindow* window = view.GetWindow();
    // The event goes straight to the window's handlers, so the real mouse pointer plays no part.
    wxMouseEvent event(wxEVT_LEFT_DCLICK);
    const wxSize size = window->GetClientSize();
    event.SetPosition(wxPoint(size.GetWidth() / 2, size.GetHeight() / 2));
    event.SetLeftDown(true);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

}  // namespace viewertest
