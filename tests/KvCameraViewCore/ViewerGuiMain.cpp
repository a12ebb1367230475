// The viewers' window tests run inside the application's own message loop,
// as the programs' dialogs do.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <cstdio>

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no window, so it ends before the toolkit starts.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    auto* app = new TestApp;
    wxApp::SetInstance(app);
    if (!wxEntryStart(argc, argv))
        return 1;
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
            std::fprintf(stderr, "wx assertion %s:%d %s %s\n", file.utf8_str().data(), line,
                         cond.utf8_str().data(), msg.utf8_str().data());
        });
    wxInitAllImageHandlers();
    // Otherwise closing a test's last window would end the message loop with tests still to run.
    app->SetExitOnFrameDelete(false);
    int result = 1;
    wxTimer start;
    // The timer fires once the loop runs, so the tests execute inside it; OnRun returns after they
    // ask it to exit.
    start.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        result = RUN_ALL_TESTS();
        app->ExitMainLoop();
    });
    start.StartOnce(10);
    app->OnRun();
    wxEntryCleanup();
    return result;
}
