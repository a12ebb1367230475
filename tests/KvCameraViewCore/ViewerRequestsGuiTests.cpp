// What the three viewers send, as tables over the dialogs (camera
// diagnostics, tracking viewer, client statistics), under Xvfb against the
// scripted fake server and its request log: a server that never gets ready
// receives only the ready question, once per tick of the 200 ms timer;
// without a server the mismatch message shows and the dialog closes; a
// client that throws is a critical start-up error; "Restart Service" asks
// the server for the arguments the service is restarted with; without a
// secondary input device its pose and markers are never asked for.
#include "FakeServer.h"
#include "GuiTestKit.h"
#include "KvCameraDiagnostics/KvCameraDiagnosticsDlg.h"
#include "KvClientStatistics/KvClientStatisticsDlg.h"
#include "KvPelko/kivoraPelkoDlg.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "ViewerGuiSupport.h"
#include "ViewerServer.h"

#include <gtest/gtest.h>

#include <wx/weakref.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

using namespace kivora;
using namespace kivora::viewers;
using namespace std::chrono_literals;

namespace {

// One viewer as the table drives it.
struct Viewer {
    const char* name;
    // Makes the dialog without showing it; its start-up runs when open() shows it.
    std::function<wxDialog*()> create;
    // The client belongs to the dialog, so the pointer must not be used after the dialog has
    // closed.
    std::function<mvr::VexalClient*(wxDialog&)> client;
    std::function<wxTimer&(wxDialog&)> readyTimer;
    // Nothing of the running state has started: no tick and no drawing, or
    // no cycle and no version rows.
    std::function<bool(wxDialog&)> idle;
    // The message box text when making the client throws; the statistics program words it slightly
    // differently.
    const char* criticalMessage;
};

// A cast to a reference: the wrong kind of dialog throws std::bad_cast instead of giving a null
// pointer.
KvCameraViewDlg& core(wxDialog& d) { return dynamic_cast<KvCameraViewDlg&>(d); }
KvClientStatisticsDlg& statistics(wxDialog& d) { return dynamic_cast<KvClientStatisticsDlg&>(d); }

// Target slots count as running state too, so a dialog that has made them is no longer idle even
// before its first tick.
bool coreIdle(wxDialog& d)
{
    KvCameraViewDlg& dialog = core(d);
    if (dialog.tickRunning() || dialog.tickCount() != 0 || !dialog.targetSlots().empty())
        return false;
    for (int c = 0; c < kViewCount; ++c) {
        if (!dialog.view(c).GetDrawableObjects2D().empty())
            return false;
    }
    return true;
}

// The order matters, because tests below pick entries by index: 0 and 1 are the camera view
// dialogs that core() accepts, 2 is the statistics dialog.
const Viewer kViewers[] = {
    {"camera diagnostics", [] { return new KvCameraDiagnosticsDlg(nullptr); },
     [](wxDialog& d) { return core(d).client(); }, [](wxDialog& d) -> wxTimer& { return core(d).readyTimer(); },
     coreIdle, "Failed to connect to Kivora Tracking Server"},
    {"tracking viewer", [] { return new kivoraPelkoDlg(nullptr); }, [](wxDialog& d) { return core(d).client(); },
     [](wxDialog& d) -> wxTimer& { return core(d).readyTimer(); }, coreIdle,
     "Failed to connect to Kivora Tracking Server"},
    {"client statistics", [] { return new KvClientStatisticsDlg(nullptr); },
     [](wxDialog& d) { return statistics(d).client(); },
     [](wxDialog& d) -> wxTimer& { return statistics(d).readyTimer(); },
     [](wxDialog& d) {
         // No camera views here, so idle means that no statistics cycle has run and that no
         // version has been filled in.
         KvClientStatisticsDlg& dialog = statistics(d);
         if (dialog.cycleRunning() || dialog.cycleCount() != 0)
             return false;
         // The version page stays empty.
         for (const VersionData::Row& row : VersionData::rows()) {
             if (!kivora::shownText(dialog.versionPage()->FindWindow(row.version)).empty())
                 return false;
         }
         return true;
     },
     "Failed to connect to the Kivora Tracking Server"},
};

// Opens one dialog at a time and follows it through a weak reference, which turns null once the
// dialog is destroyed. Tests wait for that before they open the next viewer.
class ViewerRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The camera diagnostics' wait before it reads the cameras.
        cameraDiagnosticsOptions().readySettle = [] {};
    }
    // A test that ran to its end has closed its dialog already. This closes the one left behind
    // when an ASSERT ended the test early, and puts the options back only after that.
    void TearDown() override
    {
        if (m_dialog) {
            m_dialog->Close(true);
            kvtest::pumpUntil([&] { return !m_dialog; });
        }
        cameraDiagnosticsOptions() = CameraDiagnosticsOptions{};
    }
    // m_dialog is set before the dialog is shown, because a start-up that fails closes the dialog
    // while showDialog still waits. The returned pointer may then be dangling, so callers check
    // m_dialog before they use it.
    wxDialog* open(const Viewer& viewer)
    {
        wxDialog* dialog = viewer.create();
        m_dialog = dialog;
        viewertest::showDialog(*dialog);
        return dialog;
    }

    kvtest::ScopedEnv m_noFlagVariable{"KIVORA_ACQUISITION_IMAGES", std::nullopt};
    kvtest::ModalRecorder m_recorder;
    wxWeakRef<wxDialog> m_dialog;
};

TEST_F(ViewerRequestsTest, BeforeTheServerIsReadyTheOnlyRequestIsTheReadyQuestionOncePerTick)
{
    kvtest::ManualClock clock;
    clienttest::FakeServer::Options options;
    // The server stamps its requests with the test's own clock, so the times compared below do not
    // depend on how fast the machine is.
    options.clock = &clock;
    clienttest::FakeServer server(options);
    // Three of the four ready bytes: the viewers wait for all four.
    server.setScript([](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
        if (m.messageId != mvr::C2S_GET_SERVER_READY)
            return false;
        // The last byte stays 0, so the viewers get an answer each time but must keep asking.
        const mvr::ReadyFlags ready{1, 1, 1, 0};
        s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
        return true;
    });
    ASSERT_TRUE(server.start());
    viewertest::ClientFactoryScope clients(viewertest::quietClientTiming());
    for (const Viewer& viewer : kViewers) {
        SCOPED_TRACE(viewer.name);
        wxDialog* dialog = open(viewer);
        ASSERT_TRUE(m_dialog);
        mvr::VexalClient* client = viewer.client(*dialog);
        ASSERT_NE(client, nullptr);
        wxTimer& timer = viewer.readyTimer(*dialog);
        ASSERT_TRUE(timer.IsRunning());
        EXPECT_EQ(timer.GetInterval(), 200);
        // The test's ticks from now on, not the toolkit's. An answered
        // request behind what the start-up sent sees all of it logged.
        timer.Stop();
        uint32_t ready = 0;
        ASSERT_TRUE(client->getServerReady(ready));
        // The question just asked is in the log as well, so the log is cleared only after its
        // answer.
        server.clearRequests();

        // Each round moves the clock on by 200 ms and lets the timer fire once, so ten rounds
        // stand for two seconds without waiting for them.
        for (int n = 0; n < 10; ++n)
            kvtest::tick(clock, *dialog, timer, 200);
        const std::vector<clienttest::FakeServer::Request> requests = server.requests();
        // Ten ticks and ten requests: an extra request of another kind would break this count, and
        // one in place of the question would fail the id check below.
        ASSERT_EQ(requests.size(), 10u);
        for (size_t n = 0; n < requests.size(); ++n) {
            EXPECT_EQ(requests[n].id, mvr::C2S_GET_SERVER_READY) << n;
            if (n > 0) {
                // Compared with the request before, so a tick that asked twice would show as a
                // distance of 0.
                EXPECT_EQ(requests[n].timeMs - requests[n - 1].timeMs, 200) << n;
            }
        }
        EXPECT_TRUE(viewer.idle(*dialog));
        EXPECT_TRUE(m_recorder.shown().empty());

        dialog->Close(true);
        ASSERT_TRUE(kvtest::pumpUntil([&] { return !m_dialog; }));
        // The old client has to be gone from the server, or its last requests could end up in the
        // next viewer's log.
        ASSERT_TRUE(kvtest::waitFor([&] { return server.clientCount() == 0; }));
    }
}

// Three viewers with two failures each give six starts, each with a log and a client factory of
// its own. No fake server is started here.
TEST_F(ViewerRequestsTest, AStartThatFailsShowsItsMessageAndTheDialogCloses)
{
    struct Failure {
        const char* what;
        bool throws;
    };
    // In the first case the client is made, but it finds no server and its service control cannot
    // start one. In the second the factory throws, so the dialog never gets a client.
    const Failure failures[] = {{"no server and none to start", false}, {"a client that throws", true}};
    for (const Viewer& viewer : kViewers) {
        for (const Failure& failure : failures) {
            SCOPED_TRACE(std::string(viewer.name) + ": " + failure.what);
            kvtest::LogCapture log;
            viewertest::ClientFactoryScope clients(viewertest::quietClientTiming());
            if (failure.throws)
                clients.throwOnCreate("no socket for you");
            // The recorder lives as long as the test, so the message of the start before must go,
            // or the count below would be 2.
            m_recorder.clear();
            // The returned pointer is ignored on purpose: the dialog closes itself and may be gone
            // already.
            open(viewer);
            ASSERT_EQ(m_recorder.shown().size(), 1u);
            const kvtest::ModalRecorder::Shown& shown = m_recorder.shown()[0];
            if (failure.throws) {
                EXPECT_EQ(shown.caption, "Critical Startup Error");
                EXPECT_EQ(shown.message, viewer.criticalMessage);
                EXPECT_TRUE(log.contains("ERROR no socket for you")) << log.text();
            } else {
                // The server's version is not known, so it differs.
                EXPECT_EQ(shown.caption, "Server Client Mismatch Error");
                // rfind with position 0 looks at the start of the text only, so this is a prefix
                // check. What stands between the prefix and the closing line is left open.
                EXPECT_EQ(shown.message.rfind("Failed to start the core Tracker Client:\n", 0), 0u) << shown.message;
                EXPECT_NE(shown.message.find("\nApplication will now Exit"), std::string::npos) << shown.message;
                EXPECT_TRUE(log.contains("ERROR Failed to start the core Tracker Client: ")) << log.text();
            }
            // Nobody calls Close here; the dialog has to go by itself.
            ASSERT_TRUE(kvtest::pumpUntil([&] { return !m_dialog; }));
        }
    }
}

TEST_F(ViewerRequestsTest, RestartServiceAsksTheServerForTheServicesArguments)
{
    clienttest::FakeServer server;
    server.setScript([](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
        if (m.messageId == mvr::C2S_GET_SERVER_READY) {
            const mvr::ReadyFlags ready{1, 1, 1, 0};
            s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
            return true;
        }
        // The answer is 4 + 261 * 25 = 6529 zeroed bytes, with a count of 1 in the first four and
        // the argument's nine characters right behind them. The zeros that follow end the text.
        if (m.messageId == mvr::C2S_GET_SERVER_PROCESS_INFO) {
            std::vector<uint8_t> info(4 + 261 * 25, 0);
            const int32_t count = 1;
            std::memcpy(info.data(), &count, 4);
            std::memcpy(info.data() + 4, "-CAM=NONE", 9);
            s.reply(socket, m, mvr::S2C_SERVER_PROCESS_INFO, info.data(), info.size());
            return true;
        }
        return false;
    });
    ASSERT_TRUE(server.start());
    viewertest::ClientFactoryScope clients(viewertest::quietClientTiming());
    struct Button {
        const Viewer& viewer;
        // The window that holds the button: the dialog itself in the tracking viewer, the
        // statistics page in the other.
        std::function<wxWindow*(wxDialog&)> parent;
        int id;
    };
    // The camera diagnostics is not in this table. The two buttons have ids from different
    // classes, so each row brings its own.
    const Button buttons[] = {
        {kViewers[1], [](wxDialog& d) -> wxWindow* { return &d; }, kivoraPelkoDlg::IDC_RESTART_SERVICE},
        {kViewers[2], [](wxDialog& d) -> wxWindow* { return statistics(d).statsPage(); },
         FennaStats::IDC_RESTART_SERVICE},
    };
    for (const Button& button : buttons) {
        SCOPED_TRACE(button.viewer.name);
        wxDialog* dialog = open(button.viewer);
        ASSERT_TRUE(m_dialog);
        ASSERT_NE(button.viewer.client(*dialog), nullptr);
        // Cleared after the start-up, so the one request counted below can only come from the
        // click.
        server.clearRequests();
        ASSERT_TRUE(kvtest::click(button.parent(*dialog), button.id));
        // The service itself is not there to restart: nothing shows.
        EXPECT_EQ(server.requests(mvr::C2S_GET_SERVER_PROCESS_INFO).size(), 1u);
        EXPECT_TRUE(m_recorder.shown().empty());
        dialog->Close(true);
        ASSERT_TRUE(kvtest::pumpUntil([&] { return !m_dialog; }));
        ASSERT_TRUE(kvtest::waitFor([&] { return server.clientCount() == 0; }));
    }
}

// Without a secondary input device the camera views keep two target slots
// and never ask for the secondary's pose or markers, so its markers, which
// the server has, are not drawn; the stylus's and the glasses' are.
TEST_F(ViewerRequestsTest, WithoutASecondaryDeviceOnlyStylusAndGlassesMarkersAreAskedForAndDrawn)
{
    viewertest::Bytes block = viewertest::trackingBlock();
    for (int c = 0; c < 4; ++c)
        viewertest::setRegionRect(block, c, 64, 48, 512, 384);
    // One answer record for each of the three marker requests, all without markers at first. The
    // script reads them by reference, so they are declared before the server and outlive it.
    std::map<uint32_t, viewertest::Bytes> trackables;
    for (uint32_t id : {mvr::C2S_GET_STYLUS_TRACKABLE, mvr::C2S_GET_GLASSES_TRACKABLE, mvr::C2S_GET_SECONDARY_TRACKABLE})
        trackables[id] = viewertest::trackables();
    // Camera 0 sees the stylus, camera 1 the glasses, camera 2 the
    // secondary device.
    viewertest::setMarker(trackables[mvr::C2S_GET_STYLUS_TRACKABLE], 0, 0, 320, 240);
    viewertest::setMarker(trackables[mvr::C2S_GET_GLASSES_TRACKABLE], 0, 1, 320, 240);
    viewertest::setMarker(trackables[mvr::C2S_GET_SECONDARY_TRACKABLE], 0, 2, 320, 240);
    clienttest::FakeServer server;
    server.setScript([&](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
        // Requests whose content does not matter here get the right kind of answer with no data.
        static const std::map<uint32_t, uint32_t> kEmptyAnswers = {
            {mvr::C2S_GET_SYSTEM_SERIAL, mvr::S2C_SERIAL_NUMBER}, {mvr::C2S_GET_STYLUS_SERIAL, mvr::S2C_SERIAL_NUMBER},
            {mvr::C2S_GET_LCD_SERIAL, mvr::S2C_SERIAL_NUMBER},    {mvr::C2S_GET_STYLUS_POSE, mvr::S2C_STYLUS_POSE},
            {mvr::C2S_GET_GLASSES_POSE, mvr::S2C_GLASSES_POSE},   {mvr::C2S_GET_SECONDARY_POSE, mvr::S2C_SECONDARY_POSE},
            {mvr::C2S_GET_CAMERA_IMAGER, mvr::S2C_CAMERA_IMAGER},
        };
        if (m.messageId == mvr::C2S_GET_SERVER_READY) {
            // All four bytes are set this time, so the viewers go on to their running state.
            const mvr::ReadyFlags ready{1, 1, 1, 1};
            s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
        } else if (m.messageId == mvr::C2S_GET_USING_SECONDARY_INPUT) {
            // This answer makes the dialogs keep two target slots instead of three.
            const int32_t inUse = 0;
            s.reply(socket, m, mvr::S2C_USING_SECONDARY_INPUT, &inUse, sizeof inUse);
        } else if (m.messageId == mvr::C2S_GET_TRACKING_DATA) {
            s.reply(socket, m, mvr::S2C_TRACKING_DATA, block.data(), block.size());
        } else if (const auto t = trackables.find(m.messageId); t != trackables.end()) {
            s.reply(socket, m, mvr::S2C_CAMERA_TRACKABLES, t->second.data(), t->second.size());
        } else if (const auto e = kEmptyAnswers.find(m.messageId); e != kEmptyAnswers.end()) {
            s.reply(socket, m, e->second, nullptr, 0);
        } else {
            return false;
        }
        return true;
    });
    ASSERT_TRUE(server.start());
    viewertest::ClientFactoryScope clients(viewertest::quietClientTiming());
    // Only the two camera view dialogs; core() would throw for the statistics dialog.
    for (const Viewer& viewer : {kViewers[0], kViewers[1]}) {
        SCOPED_TRACE(viewer.name);
        // Cleared before the dialog opens, unlike in the tests above, so that a request for the
        // secondary device during the start-up is caught too.
        server.clearRequests();
        wxDialog* dialog = open(viewer);
        ASSERT_TRUE(m_dialog);
        KvCameraViewDlg& views = core(*dialog);
        const long ticks = 5;
        // Waits for more than five ticks, so that markers have been fetched and drawn, and for the
        // views to have their real size, since frames drawn earlier may not reach the screen.
        ASSERT_TRUE(kvtest::pumpUntil([&] { return views.tickCount() > ticks && viewertest::viewsOnScreen(views); }));
        EXPECT_EQ(views.targetSlots().size(), 2u);
        // These two show that markers were being asked for at all; without them, the two empty
        // lists below would prove little.
        EXPECT_FALSE(server.requests(mvr::C2S_GET_STYLUS_TRACKABLE).empty());
        EXPECT_FALSE(server.requests(mvr::C2S_GET_GLASSES_TRACKABLE).empty());
        EXPECT_TRUE(server.requests(mvr::C2S_GET_SECONDARY_POSE).empty());
        EXPECT_TRUE(server.requests(mvr::C2S_GET_SECONDARY_TRACKABLE).empty());
        {
            // Held over all three pictures, so that no other holder of the lock changes a view in
            // between. The block ends before the dialog closes, because the lock belongs to the
            // dialog.
            std::lock_guard lock(views.viewLock());
            struct Spot {
                int camera;
                std::function<bool(const kvtest::Rgb&)> test;
                bool drawn;
            };
            // Every marker sits at the same image point but in a camera of its own, so each view
            // can show one target's colour at most. The last row expects no orange.
            const Spot spots[] = {{0, kvtest::isGreen, true}, {1, kvtest::isBlue, true}, {2, kvtest::isOrange, false}};
            for (const Spot& spot : spots) {
                const wxImage image = kvtest::grab(views.view(spot.camera));
                const wxPoint p = viewertest::windowPoint(views.view(spot.camera), 320, 240);
                // Compares with `drawn` instead of expecting true, so the same line also checks
                // that the secondary's cross is absent. Pixels up to 3 away count, as a cross is
                // thin.
                EXPECT_EQ(kvtest::anyNear(image, p.x, p.y, 3, spot.test), spot.drawn) << spot.camera;
            }
        }
        dialog->Close(true);
        ASSERT_TRUE(kvtest::pumpUntil([&] { return !m_dialog; }));
        ASSERT_TRUE(kvtest::waitFor([&] { return server.clientCount() == 0; }));
    }
}

}  // namespace
