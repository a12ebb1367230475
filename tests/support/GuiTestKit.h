// The window test kit: every wx test program links it and gets its main(),
// which starts the toolkit, runs the tests inside the application's own
// message loop and makes each wx assertion a failure of the running test.
// Beside it: the event pump, a recorder that answers modal dialogs, input
// that refuses disabled or hidden controls, GL and screen read-back,
// pictures saved among the build's artefacts, and timer ticks on a
// hand-moved clock.
#pragma once

#include "ManualClock.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class wxDialog;
class wxFileDialog;
class wxGLCanvas;
class wxGLContext;

namespace kivora {
class FolderChooser;
namespace graphics {
class OpenGlCtrl;
}
}  // namespace kivora

namespace kvtest {

// ---- The application -------------------------------------------------------

// The application object the kit's main() runs the tests in; `started`
// runs once the toolkit is up, before the first test. A test program that
// needs its own wxApp registers it at namespace scope:
//   KVTEST_GUI_APP([] { return new MyApp; });
struct GuiTestApp {
    std::function<wxApp*()> create;
    std::function<void()> started;
};
bool setGuiTestApp(GuiTestApp app);
inline bool setGuiTestApp(std::function<wxApp*()> create, std::function<void()> started = {})
{
    return setGuiTestApp(GuiTestApp{std::move(create), std::move(started)});
}
#define KVTEST_GUI_APP(...) static const bool kvtestGuiAppRegistered = ::kvtest::setGuiTestApp(__VA_ARGS__)

// Wx assertions seen while no test ran (start-up, clean-up).
int assertionsOutsideTests();

// ---- The event pump --------------------------------------------------------

// Handles what is queued: X events, pending events, idle handlers, until
// nothing is pending. A repeating timer whose handler outlasts its period
// can keep it going: wait with pumpUntil.
void pumpOnce();
// Pumps until `done` holds (true) or `limit` passes (false); each pump
// handles everything queued.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
// pumpUntil for a window whose repeating timer's handler outlasts its
// period (four camera views drawn in software on a loaded machine): `done`
// and the limit are checked after every 50 ms or so of event handling,
// where one pumpOnce could run for minutes. Events may stay queued when it
// returns.
bool pumpUntilInSlices(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));
// Pumps for a while (lets the X server catch up).
void pumpFor(std::chrono::milliseconds time);

// ---- Modal dialogs ---------------------------------------------------------

// Records every modal dialog shown while it exists and answers it without
// showing it: the test's `answer` function inspects the dialog and returns
// the result ShowModal() gives (default wxID_OK). An answer may instead
// return letThrough(dialog, script): the dialog then runs its own modal
// loop and the script runs inside it; if the dialog is still open after
// the limit, the test fails and the dialog ends with wxID_CANCEL.
class ModalRecorder : public wxModalDialogHook {
public:
    struct Shown {
        std::string className;  // the dialog's wx class
        std::string name;       // its window name
        std::string title;
        std::string caption;  // message boxes: caption and message
        std::string message;
        wxWindow* parent = nullptr;
    };
    using Answer = std::function<int(wxDialog& dialog, const Shown& shown)>;

    explicit ModalRecorder(Answer answer = {});
    ~ModalRecorder() override;
    ModalRecorder(const ModalRecorder&) = delete;
    ModalRecorder& operator=(const ModalRecorder&) = delete;

    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    int letThrough(wxDialog& dialog, std::function<void(wxDialog&)> script,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

    const std::vector<Shown>& shown() const { return m_shown; }
    // Captions (message boxes) or titles, in order.
    std::vector<std::string> titles() const;
    void clear() { m_shown.clear(); }

    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    Answer m_answer;
    std::vector<Shown> m_shown;
    wxTimer m_limit;
    wxDialog* m_running = nullptr;
};

// Runs file and folder choosers as a user would answer them, recording
// what each was asked. Install it in the product's runner slot:
//   kivora::dialogs::fileChooserRunner() = choosers.fileRunner();
struct ChooserRecorder {
    struct Asked {
        std::string message;
        std::string path;  // the folder or file the chooser starts at
        std::string wildcard;
        long style = 0;
    };
    std::vector<Asked> asked;
    // The next answers (empty: cancelled), taken in order; after the last
    // one every chooser is cancelled.
    std::vector<std::vector<std::string>> answers;

    std::function<wxArrayString(wxFileDialog&)> fileRunner();
    std::function<wxString(kivora::FolderChooser&)> folderRunner();

private:
    std::vector<std::string> next();
};

// ---- Input -----------------------------------------------------------------

// Whether a user could reach the control: it and every parent below its
// top-level window are enabled and shown. `why` says what is not.
bool reachable(wxWindow* control, std::string* why = nullptr);
// A click as the control sends it: buttons send wxEVT_BUTTON, toggle
// buttons, check boxes and radio buttons change and send their event.
// Fails the test and sends nothing when the control is missing,
// unreachable or not clickable.
bool click(wxWindow* control);
bool click(wxWindow* parent, int id);
// A key press: wxEVT_CHAR_HOOK to the window (which passes it up to its
// top-level window), then, when nobody took it, key-down and char.
void key(wxWindow* window, int code, int modifiers = 0);
// Replaces the text of an edit as typing does: one change event. Fails the
// test when the control is no edit, unreachable or read-only.
bool type(wxWindow* edit, const std::string& text);
bool type(wxWindow* parent, int id, const std::string& text);

// ---- Pixels ----------------------------------------------------------------

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
// The pixel, or (-1, -1, -1) outside the image.
Rgb pixelAt(const wxImage& image, int x, int y);
std::string describe(const Rgb& c);
// Whether the colour is mostly the channel (0 red, 1 green, 2 blue).
bool dominated(const Rgb& c, int channel);
// The strongest channel, or -1 when no channel dominates.
int dominantChannel(const Rgb& c);
// Whether each channel is within `tolerance` of the colour's.
bool near(const Rgb& c, const Rgb& colour, int tolerance);
// Whether any pixel of the square of radius r around (x, y) passes.
bool anyNear(const wxImage& image, int x, int y, int r, const std::function<bool(const Rgb&)>& test);
// Pixels of the image within `tolerance` of the colour.
int pixelsNear(const wxImage& image, const Rgb& colour, int tolerance);
// Pixels from row `top` down that pass the test.
int countPixels(const wxImage& image, const std::function<bool(const Rgb&)>& test, int top = 0);
// Text-dark: the three channels sum to less than 200.
bool isDark(const Rgb& c);
bool isGreen(const Rgb& c);
bool isBlue(const Rgb& c);
bool isOrange(const Rgb& c);
bool isWhite(const Rgb& c);

// ---- Read-back -------------------------------------------------------------

// What a view draws now (its GL back buffer).
wxImage grab(kivora::graphics::OpenGlCtrl& view);
// Paints the canvas, finishes the context's drawing and reads the front
// buffer as presented (the window's content on the X server).
wxImage frontBuffer(wxGLCanvas& canvas, wxGLContext& context);
// Whether the X server gave the canvas the size wx gave it; a GL window
// draws only from then on.
bool hasNativeSize(wxGLCanvas* canvas);
// The screen's content under the window, as presented.
wxImage screenPicture(wxWindow* window);
// Where picture() saves "name" (".png" added when missing).
std::string pictureFile(const std::string& name);
// Saves the image among the artefacts; false when it could not.
bool savePicture(const wxImage& image, const std::string& name);
// The window as on screen, saved among the artefacts (the path is
// printed) and returned for the test to assert on.
wxImage picture(wxWindow* window, const std::string& name);

// ---- Time ------------------------------------------------------------------

// Advances the clock by `ms` and delivers the timer's wxTimerEvent to its
// owner, as the toolkit does when the timer runs out.
void tick(ManualClock& clock, wxEvtHandler& owner, wxTimer& timer, int64_t ms);

}  // namespace kvtest
