// Shared pieces of the viewers' window tests: the event pump, a recorder
// that answers every modal dialog, the client factory the dialogs get
// their client from, GL read-back of a view and pictures of a window.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"
#include "KvCameraViewCore/KvCameraViewDlg.h"
#include "KvClientBase/VexalClient.h"

#include <wx/image.h>
#include <wx/modalhook.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace viewertest {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
void pumpFor(std::chrono::milliseconds time);

// Every modal dialog is recorded and answered with OK without showing it.
class DialogRecorder : public wxModalDialogHook {
public:
    struct Shown {
        std::string caption;
        std::string message;
    };
    DialogRecorder() { Register(); }
    ~DialogRecorder() override { Unregister(); }
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
    std::vector<Shown> shown;
};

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

// What the view draws now (a frame read back with glReadPixels).
wxImage grab(kivora::graphics::OpenGlCtrl& view);
struct Rgb {
    int r = 0, g = 0, b = 0;
};
Rgb pixelAt(const wxImage& image, int x, int y);
std::string describe(const Rgb& c);
// Whether a pixel within r of (x, y) passes the test.
bool anyNear(const wxImage& image, int x, int y, int r, const std::function<bool(const Rgb&)>& test);
bool isGreen(const Rgb& c);
bool isBlue(const Rgb& c);
bool isOrange(const Rgb& c);
bool isWhite(const Rgb& c);
// The window pixel of an image point of the view.
wxPoint windowPoint(kivora::graphics::OpenGlCtrl& view, double x, double y);

// The screen's content under a window, and saving it among the artefacts.
wxImage screenPicture(wxWindow* window);
bool savePicture(const wxImage& image, const std::string& name);

// A button click as the button sends it.
void click(wxWindow* dialog, int id);
// A double-click of the left button in the middle of the view's window.
void doubleClick(kivora::graphics::OpenGlCtrl& view);

}  // namespace viewertest
