/*
 * Drives a wxWidgets interface from test code. The pump functions let queued events, timers and
 * idle work run until a condition holds or time is up. The modal recorder answers dialogs or lets
 * them open with a script, and the chooser recorder replies from a prepared list. Input helpers
 * change a control and send its event synchronously, after checking that a user could reach it.
 * The picture helpers read windows back from the screen, and the pixel tests judge the resulting
 * images. Misused input helpers report a test failure themselves as well as returning.
 */
#include "GuiTestKit.h"

#include "DialogBase/ChooserRunners.h"
#include "GraphicsHelper/OpenGlCtrl.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/glcanvas.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/textentry.h>
#include <wx/tglbtn.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <GL/gl.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

namespace kvtest {

// ---- The event pump --------------------------------------------------------

void pumpOnce()
{
    // The argument makes a yield inside another yield return quietly. Calls queued with
    // CallAfter() and idle updates are then run explicitly, so their effects are in place when the
    // caller goes on.
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

namespace {

// What is due now, for at most `slice` (and the handler then running), then
// the pending and idle events. A yield handles events until none is
// pending: a timer whose handler outlasts its period and leaves repaints
// behind (a page drawing four camera views with the software renderer, the
// more so on a busy machine) keeps something due all the time, and the
// yield comes back only when a run happens to be quick, after seconds or
// minutes. A wait around it would see neither its condition nor its limit.
void pumpSlice(std::chrono::milliseconds slice)
{
    // Dispatching by hand needs a running loop; without one the slice falls back to a full round.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop || !loop->IsRunning()) {
        pumpOnce();
        return;
    }
    const auto end = std::chrono::steady_clock::now() + slice;
    // Dispatch() would block on an empty queue, so Pending() is asked first. The time is looked at
    // between events, and a handler that is already running is never cut short.
    while (loop->Pending() && std::chrono::steady_clock::now() < end)
        loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

bool pumpUntilWith(void (*pump)(), const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Events are pumped before the first test, so even a limit of zero gives them one round.
        // The condition is tested before the time, so success in the last round still counts.
        pump();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return pumpUntilWith(&pumpOnce, done, limit);
}

bool pumpUntilInSlices(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // The condition and the limit are looked at again after about 50 ms plus the handler then
    // running, even when events never cease.
    return pumpUntilWith([] { pumpSlice(std::chrono::milliseconds(50)); }, done, limit);
}

void pumpFor(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    // The condition is the elapsed time itself. The limit lies a second later so that it does not
    // end the wait first.
    pumpUntil([&] { return std::chrono::steady_clock::now() > end; }, time + std::chrono::seconds(1));
}

// ---- Modal dialogs ---------------------------------------------------------

ModalRecorder::ModalRecorder(Answer answer) : m_answer(std::move(answer))
{
    // Guards a scripted dialog. If the script does not close it in time, the test is marked failed
    // and the dialog cancelled, because otherwise ShowModal() would block the whole run.
    m_limit.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (!m_running)
            return;
        ADD_FAILURE() << "the dialog \"" << m_running->GetTitle().utf8_string()
                      << "\" was still open when its script's time ran out";
        if (m_running->IsModal())
            m_running->EndModal(wxID_CANCEL);
    });
    Register();
}

ModalRecorder::~ModalRecorder()
{
    // Stopped first so that the handler, which captures this object, cannot fire while it is being
    // taken down.
    m_limit.Stop();
    Unregister();
}

// Meant to be called from an answer, with its result passed on: wxID_NONE tells the hook to show
// the dialog as usual. The script is queued beforehand, since the caller gets no control back
// until the dialog closes.
int ModalRecorder::letThrough(wxDialog& dialog, std::function<void(wxDialog&)> script,
                              std::chrono::milliseconds limit)
{
    // The script waits for the dialog's own loop: showing the dialog (its
    // initialisation, a GL view drawn) may handle queued calls before the
    // loop runs, so a call that finds the dialog not yet modal queues itself
    // again.
    wxWeakRef<wxDialog> alive(&dialog);
    auto run = std::make_shared<std::function<void()>>();
    // A strong pointer inside the function would make it own itself and never be freed. With the
    // weak one it lives as long as a queued call holds it.
    std::weak_ptr<std::function<void()>> self = run; // the queued calls own it
    *run = [alive, self, script = std::move(script)] {
        // The dialog may be destroyed before the queued call runs; the weak reference is then
        // empty and the script is dropped.
        if (!alive)
            return;
        if (!alive->IsModal()) {
            if (auto again = self.lock())
                wxTheApp->CallAfter([again] { (*again)(); });
            return;
        }
        script(*alive);
    };
    wxTheApp->CallAfter([run] { (*run)(); });
    // One scripted dialog is watched at a time: a second call takes over both the pointer and the
    // timer.
    m_running = &dialog;
    m_limit.StartOnce(int(limit.count()));
    return wxID_NONE;
}

std::vector<std::string> ModalRecorder::titles() const
{
    std::vector<std::string> out;
    for (const Shown& s : m_shown)
        out.push_back(s.caption.empty() ? s.title : s.caption);
    return out;
}

// Called by wxWidgets before a dialog is shown modally. A result other than wxID_NONE becomes the
// result of ShowModal() and the dialog never appears, so without an answer function every dialog
// is closed as if with OK.
int ModalRecorder::Enter(wxDialog* dialog)
{
    Shown s;
    if (const wxClassInfo* info = dialog->GetClassInfo())
        s.className = wxString(info->GetClassName()).utf8_string();
    s.name = dialog->GetName().utf8_string();
    s.title = dialog->GetTitle().utf8_string();
    s.parent = dialog->GetParent();
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        s.caption = box->GetCaption().utf8_string();
        s.message = box->GetMessage().utf8_string();
    }
    // Recorded before the answer is asked, so the answer already finds this dialog among those
    // shown.
    m_shown.push_back(s);
    return m_answer ? m_answer(*dialog, m_shown.back()) : wxID_OK;
}

void ModalRecorder::Exit(wxDialog* dialog)
{
    // Another dialog opened and closed by the script must not stop the watch on the scripted one.
    if (dialog == m_running) {
        m_limit.Stop();
        m_running = nullptr;
    }
}

std::vector<std::string> ChooserRecorder::next()
{
    // Answers are used up in order, one per chooser. When none is left the reply is empty, which
    // the runners pass on as no selection.
    if (answers.empty())
        return {};
    std::vector<std::string> answer = answers.front();
    answers.erase(answers.begin());
    return answer;
}

std::function<wxArrayString(wxFileDialog&)> ChooserRecorder::fileRunner()
{
    // The returned function refers to this recorder and its lists, so the recorder must outlive
    // its use.
    return [this](wxFileDialog& dialog) {
        // Joins folder and name as the chooser would start with them: "/data" and "a.txt" give
        // "/data/a.txt", while a name without a folder stays as it is.
        const wxString start = dialog.GetDirectory().empty()
                                   ? dialog.GetFilename()
                                   : dialog.GetDirectory() + "/" + dialog.GetFilename();
        asked.push_back({dialog.GetMessage().utf8_string(), start.utf8_string(), dialog.GetWildcard().utf8_string(),
                         dialog.GetWindowStyle()});
        wxArrayString paths;
        for (const std::string& p : next())
            paths.push_back(wxString::FromUTF8(p));
        return paths;
    };
}

std::function<wxString(kivora::FolderChooser&)> ChooserRecorder::folderRunner()
{
    return [this](kivora::FolderChooser& dialog) {
        asked.push_back({dialog.GetMessage().utf8_string(), dialog.startFolder().utf8_string(), "",
                         dialog.GetWindowStyle()});
        const std::vector<std::string> answer = next();
        // A folder chooser yields one path, so further entries of the same answer are ignored.
        return answer.empty() ? wxString() : wxString::FromUTF8(answer.front());
    };
}

// ---- Input -----------------------------------------------------------------

namespace {

std::string describeControl(wxWindow* control)
{
    std::string text = "control " + std::to_string(control->GetId());
    const wxString label = control->GetLabel();
    if (!label.empty())
        text += " \"" + label.utf8_string() + "\"";
    return text;
}

}  // namespace

bool reachable(wxWindow* control, std::string* why)
{
    // Walks from the control outwards and stops below the top-level window, whose own state does
    // not count. IsThisEnabled() ignores the parents, so the reason names the window that is
    // itself disabled or hidden, such as a panel around the button.
    for (wxWindow* w = control; w && !w->IsTopLevel(); w = w->GetParent()) {
        const char* problem = !w->IsThisEnabled() ? "disabled" : !w->IsShown() ? "hidden" : nullptr;
        if (problem) {
            if (why)
                *why = describeControl(w) + " is " + problem;
            return false;
        }
    }
    return control != nullptr;
}

bool click(wxWindow* control)
{
    if (!control) {
        ADD_FAILURE() << "click: no such control";
        return false;
    }
    std::string why;
    if (!reachable(control, &why)) {
        ADD_FAILURE() << "click on " << describeControl(control) << ": " << why;
        return false;
    }
    const int id = control->GetId();
    // Toggle buttons are also wxAnyButton, so they must be recognised before the plain button
    // case, which would send the wrong event and leave the state unchanged.
    if (auto* toggle = dynamic_cast<wxToggleButton*>(control)) {
        // SetValue() sends no event of its own. The state is changed first and the event sent
        // after it, so a handler that reads the control sees the new value, as with a real click.
        toggle->SetValue(!toggle->GetValue());
        wxCommandEvent event(wxEVT_TOGGLEBUTTON, id);
        event.SetInt(toggle->GetValue());
        event.SetEventObject(control);
        control->HandleWindowEvent(event);
    } else if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
        box->SetValue(!box->GetValue());
        wxCommandEvent event(wxEVT_CHECKBOX, id);
        event.SetInt(box->GetValue());
        event.SetEventObject(control);
        control->HandleWindowEvent(event);
    } else if (auto* radio = dynamic_cast<wxRadioButton*>(control)) {
        // A radio button can be switched on by a click but not off, so there is no toggling here.
        radio->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, id);
        event.SetInt(1);
        event.SetEventObject(control);
        control->HandleWindowEvent(event);
    } else if (dynamic_cast<wxAnyButton*>(control)) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(control);
        control->HandleWindowEvent(event);
    } else {
        ADD_FAILURE() << "click: " << describeControl(control) << " is no button";
        return false;
    }
    // True means that the event was sent, not that a handler took it.
    return true;
}

bool click(wxWindow* parent, int id)
{
    wxWindow* control = parent ? parent->FindWindow(id) : nullptr;
    if (!control) {
        ADD_FAILURE() << "click: no control " << id;
        return false;
    }
    return click(control);
}

void key(wxWindow* window, int code, int modifiers)
{
    if (!window) {
        ADD_FAILURE() << "key: no window";
        return;
    }
    // Follows the order of a real key press: the hook first, then key down, then the character. A
    // handler that takes the event without skipping it ends the sequence, so a shortcut caught by
    // a dialog never reaches the edit.
    wxKeyEvent hook(wxEVT_CHAR_HOOK);
    hook.m_keyCode = code;
    hook.SetEventObject(window);
    hook.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
    hook.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
    hook.m_altDown = (modifiers & wxMOD_ALT) != 0;
    if (window->HandleWindowEvent(hook) && !hook.GetSkipped())
        return;
    for (wxEventType type : {wxEVT_KEY_DOWN, wxEVT_CHAR}) {
        // The copy takes over the key code and modifiers from the hook event and changes the type.
        wxKeyEvent event(type, hook);
        event.SetEventObject(window);
        if (window->HandleWindowEvent(event) && !event.GetSkipped())
            return;
    }
}

bool type(wxWindow* edit, const std::string& text)
{
    auto* entry = dynamic_cast<wxTextEntry*>(edit);
    if (!edit || !entry) {
        ADD_FAILURE() << "type: " << (edit ? describeControl(edit) + " is no edit" : std::string("no such control"));
        return false;
    }
    std::string why;
    if (!reachable(edit, &why)) {
        ADD_FAILURE() << "type into " << describeControl(edit) << ": " << why;
        return false;
    }
    if (!entry->IsEditable()) {
        ADD_FAILURE() << "type into " << describeControl(edit) << ": it is read-only";
        return false;
    }
    const wxString value = wxString::FromUTF8(text);
    // Replaces the whole text instead of appending. ChangeValue() is silent, so the handlers see
    // exactly one text event, the one sent below.
    entry->ChangeValue(value);
    wxCommandEvent event(wxEVT_TEXT, edit->GetId());
    event.SetString(value);
    event.SetEventObject(edit);
    edit->HandleWindowEvent(event);
    return true;
}

bool type(wxWindow* parent, int id, const std::string& text)
{
    wxWindow* control = parent ? parent->FindWindow(id) : nullptr;
    if (!control) {
        ADD_FAILURE() << "type: no control " << id;
        return false;
    }
    return type(control, text);
}

// ---- Pixels ----------------------------------------------------------------

Rgb pixelAt(const wxImage& image, int x, int y)
{
    // No real channel is negative, so -1 marks a point outside the image. Callers that may probe
    // there have to test for it as anyNear() does, because isDark() would accept the sum of -3.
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
    // The channel must exceed twice each other one by more than 10. With red 100, a green of 44
    // passes (98 is less than 100) and 45 does not. The floor of 60 keeps nearly black pixels out.
    return v[channel] >= 60 && v[channel] > 2 * other1 + 10 && v[channel] > 2 * other2 + 10;
}

int dominantChannel(const Rgb& c)
{
    // No two channels can each exceed twice the other, so the order of the search does not matter.
    // Greys and mixed colours give -1.
    for (int channel = 0; channel < 3; ++channel)
        if (dominated(c, channel))
            return channel;
    return -1;
}

bool near(const Rgb& c, const Rgb& colour, int tolerance)
{
    return std::abs(c.r - colour.r) <= tolerance && std::abs(c.g - colour.g) <= tolerance &&
           std::abs(c.b - colour.b) <= tolerance;
}

bool anyNear(const wxImage& image, int x, int y, int r, const std::function<bool(const Rgb&)>& test)
{
    // Looks at a square of 2r + 1 pixels a side, 9 pixels for r = 1, and passes over the part that
    // lies outside the image.
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            const Rgb c = pixelAt(image, x + dx, y + dy);
            if (c.r >= 0 && test(c))
                return true;
        }
    }
    return false;
}

int pixelsNear(const wxImage& image, const Rgb& colour, int tolerance)
{
    if (!image.IsOk())
        return 0;
    int n = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            n += near(pixelAt(image, x, y), colour, tolerance) ? 1 : 0;
    return n;
}

int countPixels(const wxImage& image, const std::function<bool(const Rgb&)>& test, int top)
{
    if (!image.IsOk())
        return 0;
    int n = 0;
    // Rows above `top` are left out, and a negative value counts from the first row.
    for (int y = std::max(top, 0); y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            n += test(pixelAt(image, x, y)) ? 1 : 0;
    return n;
}

bool isDark(const Rgb& c)
{
    // Judges the sum, not the single channels: grey 66 gives 198 and is dark, grey 67 gives 201
    // and is not.
    return c.r + c.g + c.b < 200;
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
    // The band for green separates orange from red below it and from yellow above it.
    return c.r > 200 && c.g > 130 && c.g < 200 && c.b < 60;
}
bool isWhite(const Rgb& c)
{
    return c.r > 230 && c.g > 230 && c.b > 230;
}

// ---- Read-back -------------------------------------------------------------

wxImage grab(kivora::graphics::OpenGlCtrl& view)
{
    wxImage image;
    view.DrawToImage(image);
    return image;
}

wxImage frontBuffer(wxGLCanvas& canvas, wxGLContext& context)
{
    // The repaint is forced and its follow-up events are handled before the window is read, so the
    // picture shows the current state. A canvas without an area, or a context that cannot be made
    // current, yields an invalid image.
    canvas.Refresh(false);
    canvas.Update();
    pumpOnce();
    if (canvas.GetClientSize().GetWidth() <= 0 || canvas.GetClientSize().GetHeight() <= 0 ||
        !canvas.SetCurrent(context))
        return wxImage();
    // Waits until the GL commands issued so far have been carried out.
    glFinish();
    // Mesa's software rasteriser answers a GL_FRONT read from a copy that a
    // swap does not update; the window's content on the X server is the
    // front buffer as presented.
    return screenPicture(&canvas);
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
    // The sizes differ while the server has not yet followed a resize of the canvas, so a test can
    // wait on this before it reads pixels.
    return int(width) == size.GetWidth() && int(height) == size.GetHeight();
}

wxImage screenPicture(wxWindow* window)
{
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    {
        // The inner block ends the memory DC, which must let go of the bitmap before it is
        // converted. The copy comes from the screen, so a window lying on top shows up in it too.
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    }
    return bitmap.ConvertToImage();
}

std::string pictureFile(const std::string& name)
{
    std::string file = name;
    // "plot" becomes "plot.png" and "plot.png" stays. The comparison is case-sensitive, so
    // "plot.PNG" gets the ending added.
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".png") != 0)
        file += ".png";
    return std::string(KV_ARTEFACT_DIR) + "/" + file;
}

bool savePicture(const wxImage& image, const std::string& name)
{
    std::error_code ec;
    std::filesystem::create_directories(KV_ARTEFACT_DIR, ec);
    const std::string path = pictureFile(name);
    // The old picture goes first, so a failed save cannot leave one from an earlier run to be
    // mistaken for the new one. The error codes are ignored because a missing old file is normal;
    // the result rests on the save.
    std::filesystem::remove(path, ec);
    return image.IsOk() && image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

wxImage picture(wxWindow* window, const std::string& name)
{
    if (!window) {
        ADD_FAILURE() << "picture " << name << ": no window";
        return wxImage();
    }
    const wxImage image = screenPicture(window);
    if (!savePicture(image, name)) {
        ADD_FAILURE() << "picture " << name << " could not be saved";
        // The image is still returned, so the test can go on checking pixels after the reported
        // failure.
        return image;
    }
    std::printf("picture: %s\n", pictureFile(name).c_str());
    return image;
}

// ---- Time ------------------------------------------------------------------

void tick(ManualClock& clock, wxEvtHandler& owner, wxTimer& timer, int64_t ms)
{
    // The clock moves before the handler runs, so the handler sees the new time. One call sends
    // one event however large the step: 1000 ms on a 100 ms timer runs the handler once, not ten
    // times.
    clock.advance(ms);
    // The event carries the timer's id, so it reaches handlers bound to that timer without the
    // timer having to run.
    wxTimerEvent event(timer);
    owner.SafelyProcessEvent(event);
}

}  // namespace kvtest
