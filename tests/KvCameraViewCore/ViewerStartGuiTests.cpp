// The three viewers' start-up and ready poll, as one table over the
// dialogs (camera diagnostics, tracking viewer, client statistics), under
// Xvfb against the scripted fake server and its request log: a server that
// never gets ready receives only the ready question, once per tick of the
// 200 ms timer; without a server the mismatch message shows and the dialog
// closes; a client that throws is a critical start-up error.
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

#include <functional>

using namespace kivora::viewers;
using namespace std::chrono_literals;

namespace {

// One viewer as the table drives it.
struct Viewer {
    const char* name;
    std::function<wxDialog*()> create;
    std::function<mvr::VexalClient*(wxDialog&)> client;
    std::function<wxTimer&(wxDialog&)> readyTimer;
    // Nothing of the running state has started: no tick and no drawing, or
    // no cycle and no version rows.
    std::function<bool(wxDialog&)> idle;
    const char* criticalMessage;
};

KvCameraViewDlg& core(wxDialog& d) { return dynamic_cast<KvCameraViewDlg&>(d); }
KvClientStatisticsDlg& statistics(wxDialog& d) { return dynamic_cast<KvClientStatisticsDlg&>(d); }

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
         KvClientStatisticsDlg& dialog = statistics(d);
         if (dialog.cycleRunning() || dialog.cycleCount() != 0)
             return false;
         // The version page stays empty.
         for (const VersionData::Row& row : VersionData::rows()) {
             if (!shownText(dialog.versionPage()->FindWindow(row.version)).empty())
                 return false;
         }
         return true;
     },
     "Failed to connect to the Kivora Tracking Server"},
};

class ViewerStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The camera diagnostics' wait before it reads the cameras.
        cameraDiagnosticsOptions().readySettle = [] {};
    }
    void TearDown() override
    {
        if (m_dialog) {
            m_dialog->Close(true);
            kvtest::pumpUntil([&] { return !m_dialog; });
        }
        cameraDiagnosticsOptions() = CameraDiagnosticsOptions{};
    }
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

TEST_F(ViewerStartTest, BeforeTheServerIsReadyTheOnlyRequestIsTheReadyQuestionOncePerTick)
{
    kvtest::ManualClock clock;
    clienttest::FakeServer::Options options;
    options.clock = &clock;
    clienttest::FakeServer server(options);
    // Three of the four ready bytes: the viewers wait for all four.
    server.setScript([](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
        if (m.messageId != mvr::C2S_GET_SERVER_READY)
            return false;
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
        server.clearRequests();

        for (int n = 0; n < 10; ++n)
            kvtest::tick(clock, *dialog, timer, 200);
        const std::vector<clienttest::FakeServer::Request> requests = server.requests();
        ASSERT_EQ(requests.size(), 10u);
        for (size_t n = 0; n < requests.size(); ++n) {
            EXPECT_EQ(requests[n].id, mvr::C2S_GET_SERVER_READY) << n;
            if (n > 0) {
                EXPECT_EQ(requests[n].timeMs - requests[n - 1].timeMs, 200) << n;
            }
        }
        EXPECT_TRUE(viewer.idle(*dialog));
        EXPECT_TRUE(m_recorder.shown().empty());

        dialog->Close(true);
        ASSERT_TRUE(kvtest::pumpUntil([&] { return !m_dialog; }));
        ASSERT_TRUE(kvtest::waitFor([&] { return server.clientCount() == 0; }));
    }
}

TEST_F(ViewerStartTest, AStartThatFailsShowsItsMessageAndTheDialogCloses)
{
    struct Failure {
        const char* what;
        bool throws;
    };
    const Failure failures[] = {{"no server and none to start", false}, {"a client that throws", true}};
    for (const Viewer& viewer : kViewers) {
        for (const Failure& failure : failures) {
            SCOPED_TRACE(std::string(viewer.name) + ": " + failure.what);
            kvtest::LogCapture log;
            viewertest::ClientFactoryScope clients(viewertest::quietClientTiming());
            if (failure.throws)
                clients.throwOnCreate("no socket for you");
            m_recorder.clear();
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
                EXPECT_EQ(shown.message.rfind("Failed to start the core Tracker Client:\n", 0), 0u) << shown.message;
                EXPECT_NE(shown.message.find("\nApplication will now Exit"), std::string::npos) << shown.message;
                EXPECT_TRUE(log.contains("ERROR Failed to start the core Tracker Client: ")) << log.text();
            }
            ASSERT_TRUE(kvtest::pumpUntil([&] { return !m_dialog; }));
        }
    }
}

}  // namespace
