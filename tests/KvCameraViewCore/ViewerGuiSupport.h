// The viewers' window tests on top of the window test kit: the client
// factory the dialogs get their client from, showing a dialog, whether its
// views are on screen, and the view's own mouse input.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"
#include "GuiTestKit.h"
#include "KvCameraViewCore/KvCameraViewDlg.h"
#include "KvClientBase/VexalClient.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace viewertest {

// Makes the dialogs' clients with fast waits and no service to start,
// and remembers what they were asked for. The default factory comes back
// at the end of the scope.
class ClientFactoryScope {
public:
    explicit ClientFactoryScope(int longRequestWaitMs = 90000);
    // The clients get these waits instead.
    explicit ClientFactoryScope(const mvr::VexalClientTiming& timing);
    ~ClientFactoryScope();
    std::vector<kivora::viewers::ViewerClientSpec> specs();
    // Instead of making a client, the factory throws this text.
    void throwOnCreate(const std::string& text) { m_throw = text; }

private:
    std::mutex m_mutex;
    std::vector<kivora::viewers::ViewerClientSpec> m_specs;
    std::string m_throw;
};

// Shows the dialog, which runs its start-up.
void showDialog(wxDialog& dialog);
// Whether the X server gave the view (every view of the dialog) its size,
// so frames drawn from now on reach the screen.
bool viewOnScreen(kivora::graphics::OpenGlCtrl& view);
bool viewsOnScreen(kivora::viewers::KvCameraViewDlg& dialog);

// The window pixel of an image point of the view.
wxPoint windowPoint(kivora::graphics::OpenGlCtrl& view, double x, double y);
// The same point in a picture of the window `top` (screenPicture(top)).
wxPoint picturePoint(wxWindow* top, kivora::graphics::OpenGlCtrl& view, double x, double y);

// One overlay or colour expected at an image point of a view.
struct PictureSpot {
    const char* what;
    int camera;
    double x, y;
    std::function<bool(const kvtest::Rgb&)> test;
};
// Takes pictures of the dialog as presented on screen until every spot
// shows (or the limit passes), saves the last one among the artefacts as
// `name` and reports each spot that does not show as a failure.
void expectPictureShows(kivora::viewers::KvCameraViewDlg& dialog, const std::string& name,
                        const std::vector<PictureSpot>& spots);

// A double-click of the left button in the middle of the view's window.
void doubleClick(kivora::graphics::OpenGlCtrl& view);

}  // namespace viewertest
