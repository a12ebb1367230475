// The window test kit on real windows under Xvfb: input refuses what a
// user could not reach, wx assertions fail the running test, modal dialogs
// are recorded and answered or scripted, time moves only by hand, and
// pictures hold what the screen shows.
#include "DialogBase/ChooserRunners.h"
#include "GuiTestKit.h"
#include "TestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/gdicmn.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// A frame with a panel holding one button, shown for the case.
struct Window {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Kit", wxPoint(0, 0), wxSize(400, 300));
    wxPanel* panel = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
    wxButton* button = new wxButton(panel, wxID_APPLY, "Apply", wxPoint(10, 10));
    int clicks = 0;

    Window()
    {
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++clicks; });
        frame->Show();
        EXPECT_TRUE(kvtest::pumpUntil([this] { return frame->IsShownOnScreen(); }));
    }
    ~Window()
    {
        frame->Destroy();
        kvtest::pumpOnce();
    }
};

void disabledButton()
{
    Window w;
    w.button->Disable();
    EXPECT_NONFATAL_FAILURE(kvtest::click(w.button), "is disabled");
    EXPECT_EQ(w.clicks, 0);
    w.button->Enable();
    EXPECT_TRUE(kvtest::click(w.button));
    EXPECT_EQ(w.clicks, 1);
}

void buttonInDisabledPanel()
{
    Window w;
    w.panel->Disable();
    EXPECT_NONFATAL_FAILURE(kvtest::click(w.frame, wxID_APPLY), "is disabled");
    EXPECT_EQ(w.clicks, 0);
}

void hiddenButton()
{
    Window w;
    w.panel->Hide();
    EXPECT_NONFATAL_FAILURE(kvtest::click(w.button), "is hidden");
    EXPECT_EQ(w.clicks, 0);
}

void assertionInHandler()
{
    Window w;
    w.button->Bind(wxEVT_BUTTON, [](wxCommandEvent& e) {
        wxFAIL_MSG("handler misuse");
        e.Skip();
    });
    EXPECT_NONFATAL_FAILURE(kvtest::click(w.button), "handler misuse");
    EXPECT_EQ(w.clicks, 1);
}

void messageBoxAnswered()
{
    Window w;
    kvtest::ModalRecorder recorder([](wxDialog&, const kvtest::ModalRecorder::Shown&) { return wxID_NO; });
    int answer = 0;
    w.button->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        wxMessageDialog box(w.frame, "Remove the file?", "Confirm", wxYES_NO);
        answer = box.ShowModal();
    });
    ASSERT_TRUE(kvtest::click(w.button));
    EXPECT_EQ(answer, wxID_NO);
    ASSERT_EQ(recorder.shown().size(), 1u);
    EXPECT_EQ(recorder.shown()[0].caption, "Confirm");
    EXPECT_EQ(recorder.shown()[0].message, "Remove the file?");
    EXPECT_EQ(recorder.shown()[0].parent, w.frame);
}

void dialogLetThrough()
{
    Window w;
    kvtest::ModalRecorder recorder;
    recorder.setAnswer([&](wxDialog& dialog, const kvtest::ModalRecorder::Shown&) {
        return recorder.letThrough(dialog, [](wxDialog& d) { kvtest::click(&d, wxID_CLOSE); });
    });
    wxDialog dialog(w.frame, wxID_ANY, "Options", wxPoint(0, 0), wxSize(200, 120));
    auto* close = new wxButton(&dialog, wxID_CLOSE, "Close", wxPoint(10, 10));
    close->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { dialog.EndModal(wxID_CLOSE); });
    EXPECT_EQ(dialog.ShowModal(), wxID_CLOSE);
    ASSERT_EQ(recorder.shown().size(), 1u);
    EXPECT_EQ(recorder.shown()[0].title, "Options");
    EXPECT_EQ(recorder.shown()[0].className, "wxDialog");
}

void clockAndTimer()
{
    kvtest::ManualClock clock;
    const int64_t start = clock.nowMs();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        clock.sleepMs(100);
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(5));
    EXPECT_EQ(clock.nowMs() - start, 10000);

    // A tick moves the clock and the owner's handler sees that timer.
    wxEvtHandler owner;
    wxTimer timer(&owner, 7);
    int seenId = 0;
    int64_t seenAt = 0;
    owner.Bind(wxEVT_TIMER, [&](wxTimerEvent& e) {
        seenId = e.GetId();
        seenAt = clock.nowMs();
    });
    kvtest::tick(clock, owner, timer, 30);
    EXPECT_EQ(seenId, 7);
    EXPECT_EQ(seenAt, start + 10030);
}

// A timer whose handler outlasts its period and repaints a window that
// takes a while to paint, as a page drawing its camera views does: the
// loop always has something due. A wait still sees its condition and its
// limit between the runs. The timer stops itself after kRuns runs: a pump
// that handled events until none was pending would come back only then.
void waitBesideABusyTimer()
{
    constexpr int kRuns = 200;
    Window w;
    const auto work = [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
    w.panel->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
        wxPaintDC dc(w.panel);
        work();
    });
    wxTimer timer(w.panel);
    int runs = 0;
    w.panel->Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        work();
        w.panel->Refresh();
        if (++runs == kRuns)
            timer.Stop();
    });
    timer.Start(5);
    int seenAt = -1;
    EXPECT_TRUE(kvtest::pumpUntilInSlices([&] {
        seenAt = runs;
        return runs > 0;
    }));
    EXPECT_LT(seenAt, kRuns);
    EXPECT_FALSE(kvtest::pumpUntilInSlices([] { return false; }, std::chrono::milliseconds(100)));
    EXPECT_LT(runs, kRuns);
    timer.Stop();
}

void pictureReadBack()
{
    Window w;
    w.button->Hide();
    w.panel->SetBackgroundColour(wxColour(12, 34, 56));
    w.panel->Refresh();
    w.panel->Update();
    kvtest::pumpFor(std::chrono::milliseconds(50));
    const wxImage shown = kvtest::picture(w.panel, "GuiKitPanel");
    ASSERT_TRUE(shown.IsOk());
    wxImage saved(wxString::FromUTF8(kvtest::pictureFile("GuiKitPanel")), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(saved.IsOk());
    EXPECT_EQ(saved.GetSize(), w.panel->GetSize());
    const kvtest::Rgb centre = kvtest::pixelAt(saved, saved.GetWidth() / 2, saved.GetHeight() / 2);
    EXPECT_EQ(centre, (kvtest::Rgb{12, 34, 56})) << kvtest::describe(centre);
}

// A GL canvas that clears to a colour when painted: its front buffer,
// read after the paint, holds the colour.
void frontBufferAfterPaint()
{
    Window w;
    w.button->Hide();
    auto* canvas = new wxGLCanvas(w.panel, wxID_ANY, nullptr, wxPoint(20, 20), wxSize(80, 60));
    wxGLContext context(canvas);
    canvas->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
        wxPaintDC dc(canvas);
        canvas->SetCurrent(context);
        glViewport(0, 0, 80, 60);
        glClearColor(200 / 255.0f, 40 / 255.0f, 90 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        canvas->SwapBuffers();
    });
    ASSERT_TRUE(kvtest::pumpUntil([&] { return kvtest::hasNativeSize(canvas); }));
    wxImage front;
    EXPECT_TRUE(kvtest::pumpUntil([&] {
        front = kvtest::frontBuffer(*canvas, context);
        return kvtest::pixelAt(front, 40, 30) == (kvtest::Rgb{200, 40, 90});
    })) << kvtest::describe(kvtest::pixelAt(front, 40, 30));
    EXPECT_EQ(front.GetSize(), wxSize(80, 60));
    EXPECT_EQ(kvtest::dominantChannel(kvtest::pixelAt(front, 0, 0)), 0);
    EXPECT_EQ(kvtest::pixelsNear(front, {200, 40, 90}, 2), 80 * 60);
    if (Display* display = glXGetCurrentDisplay())
        glXMakeCurrent(display, None, nullptr);
    // Gone before its context: a paint still pending would draw with a
    // destroyed context.
    delete canvas;
}

// The choosers' runner records what each chooser was asked and answers it.
void choosersRecorded()
{
    Window w;
    kvtest::TempDir dir;
    kvtest::ChooserRecorder choosers;
    choosers.answers = {{dir.file("a.log")}, {}};
    const kivora::FileChooserRunner previousFile = kivora::fileChooserRunner();
    const kivora::FolderChooserRunner previousFolder = kivora::folderChooserRunner();
    kivora::fileChooserRunner() = choosers.fileRunner();
    kivora::folderChooserRunner() = choosers.folderRunner();
    wxFileDialog open(w.frame, "Open", wxString::FromUTF8(dir.path()), "start.log", "Logs (*.log)|*.log",
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    EXPECT_EQ(kivora::chooseFile(open).utf8_string(), dir.file("a.log"));
    kivora::FolderChooser folder(w.frame, "Pick a folder", wxString::FromUTF8(dir.path()));
    EXPECT_TRUE(kivora::folderChooserRunner()(folder).empty());
    kivora::fileChooserRunner() = previousFile;
    kivora::folderChooserRunner() = previousFolder;
    ASSERT_EQ(choosers.asked.size(), 2u);
    EXPECT_EQ(choosers.asked[0].message, "Open");
    EXPECT_EQ(choosers.asked[0].path, dir.file("start.log"));
    EXPECT_EQ(choosers.asked[0].wildcard, "Logs (*.log)|*.log");
    EXPECT_TRUE(choosers.asked[0].style & wxFD_FILE_MUST_EXIST);
    EXPECT_EQ(choosers.asked[1].message, "Pick a folder");
    EXPECT_EQ(choosers.asked[1].path, dir.path());
}

// Under a display of the caller's own the wrapper starts no Xvfb.
void defaultScreen()
{
    const char* screen = std::getenv("KIVORA_TEST_SCREEN");
    if (!screen)
        KV_SKIP_ABSENT("the wrapper's own Xvfb (the caller's display is in use)");
    EXPECT_STREQ(screen, "1280x1024");
    EXPECT_EQ(wxGetDisplaySize(), wxSize(1280, 1024));
}

struct KitCase {
    const char* name;
    void (*run)();
};

const KitCase kCases[] = {
    {"DisabledButtonIsNotClicked", disabledButton},
    {"ButtonInDisabledPanelIsNotClicked", buttonInDisabledPanel},
    {"HiddenButtonIsNotClicked", hiddenButton},
    {"AssertionInAHandlerFailsTheTest", assertionInHandler},
    {"MessageBoxIsRecordedAndAnswered", messageBoxAnswered},
    {"LetThroughDialogRunsItsScript", dialogLetThrough},
    {"SleepsOnTheManualClockReturnAtOnce", clockAndTimer},
    {"WaitSeesItsConditionBesideABusyTimer", waitBesideABusyTimer},
    {"PictureHoldsThePaintedColour", pictureReadBack},
    {"DefaultScreenIs1280x1024", defaultScreen},
    {"ChoosersAreRecordedAndAnswered", choosersRecorded},
    {"FrontBufferHoldsThePaintedCanvas", frontBufferAfterPaint},
};

void PrintTo(const KitCase& c, std::ostream* os)
{
    *os << c.name;
}

class GuiKit : public ::testing::TestWithParam<KitCase> {};

TEST_P(GuiKit, Case)
{
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(, GuiKit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KitCase>& info) { return std::string(info.param.name); });

}  // namespace
