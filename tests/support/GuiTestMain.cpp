// The main() of every wx test program: starts the toolkit with the
// program's application object, makes wx assertions failures of the test
// that runs, and runs the tests from inside the main loop, as the
// programs' own windows run.
#include "GuiTestKit.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdio>

namespace kvtest {

namespace {

GuiTestApp& registeredApp()
{
    static GuiTestApp app;
    return app;
}

std::atomic<int> g_outside{0};

class PlainTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void onAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                 const wxString& message)
{
    const std::string where = file.utf8_string();
    if (::testing::UnitTest::GetInstance()->current_test_info()) {
        ADD_FAILURE_AT(where.c_str(), line) << "wx assertion \"" << condition.utf8_string() << "\" failed in "
                                            << function.utf8_string() << ": " << message.utf8_string();
        return;
    }
    ++g_outside;
    std::fprintf(stderr, "wx assertion outside a test %s:%d \"%s\" in %s: %s\n", where.c_str(), line,
                 condition.utf8_str().data(), function.utf8_str().data(), message.utf8_str().data());
}

}  // namespace

bool setGuiTestApp(GuiTestApp app)
{
    registeredApp() = std::move(app);
    return true;
}

int assertionsOutsideTests()
{
    return g_outside.load();
}

}  // namespace kvtest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const kvtest::GuiTestApp& registered = kvtest::registeredApp();
    wxApp* app = registered.create ? registered.create() : new kvtest::PlainTestApp;
    wxApp::SetInstance(app);
    wxSetAssertHandler(kvtest::onAssertion);
    if (!wxEntryStart(argc, argv))
        return 1;
    // wx sets its own handler while it starts; ours comes back after.
    wxSetAssertHandler(kvtest::onAssertion);
    wxInitAllImageHandlers();
    if (registered.started)
        registered.started();
    app->SetExitOnFrameDelete(false);
    int result = 1;
    wxTimer start;
    start.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        result = RUN_ALL_TESTS();
        app->ExitMainLoop();
    });
    start.StartOnce(10);
    app->OnRun();
    wxEntryCleanup();
    return result;
}
