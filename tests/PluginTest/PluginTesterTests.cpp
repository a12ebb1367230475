// The plug-in tester under Xvfb with the device-model library linked, the
// real system client library beside the program, against the scripted fake
// server and the product server: the roll/pitch/yaw of the panes, the
// threshold, vibration and colour commands with their limits, move events
// in the event pane, the "Show Events" layout, and a start that sends
// nothing.
#include "GuiTestKit.h"
#include "ProductServer.h"
#include "TestSupport.h"
#include "TesterServer.h"

#include "DialogBase/DialogControls.h"
#include "PluginTest/PluginTestDlg.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/weakref.h>

#include <cmath>
#include <cstring>

using kivora::plugintester::KVTP_MVVexal_TestDlg;
using kivora::plugintester::TrackableData;

namespace {

// Strips leading spaces only; text that is empty or all spaces gives an empty string.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Keeps one shown tester dialog for the length of a test and drives its timer by a manual clock.
// The dialog lives on the heap because wxWidgets deletes top-level windows itself after Destroy.
class OpenPluginTester {
public:
    OpenPluginTester() : m_dialog(new KVTP_MVVexal_TestDlg(""))
    {
        m_dialog->SetPosition(wxPoint(0, 0));
        m_dialog->Show();
        // Showing a window needs the event loop to run, so events are pumped until it is on
        // screen, for ten seconds at most.
        kvtest::pumpUntil([&] { return m_dialog->IsShownOnScreen(); }, std::chrono::seconds(10));
    }
    ~OpenPluginTester()
    {
        // The weak reference turns null when the dialog is deleted, so it has to be taken before
        // Destroy. Deletion of a top-level window is put off to the event loop, hence the pumping,
        // which keeps one test's dialog from reaching into the next.
        wxWeakRef<KVTP_MVVexal_TestDlg> alive(m_dialog);
        m_dialog->Close(true);
        m_dialog->Destroy();
        kvtest::pumpUntil([&] { return !alive; }, std::chrono::seconds(10));
    }
    // A copy would destroy the same dialog a second time.
    OpenPluginTester(const OpenPluginTester&) = delete;
    OpenPluginTester& operator=(const OpenPluginTester&) = delete;

    KVTP_MVVexal_TestDlg* operator->() { return m_dialog; }
    KVTP_MVVexal_TestDlg& operator*() { return *m_dialog; }
    // Runs the dialog's timer handling count times in a row, each tick standing for kTickMs on the
    // manual clock.
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            kvtest::tick(m_clock, *m_dialog, m_dialog->timer(), KVTP_MVVexal_TestDlg::kTickMs);
    }
    // Target 0 is the stylus pane and 1 the glasses pane. The text comes back untrimmed.
    std::string eventPaneText(int target, int id)
    {
        return kivora::shownText(m_dialog->eventPanes().at(target)->FindWindow(id)).utf8_string();
    }

private:
    KVTP_MVVexal_TestDlg* m_dialog;
    kvtest::ManualClock m_clock;
};

TEST(PluginTesterPanes, RollPitchYawInDegrees)
{
    const float c = 0.0f, s = 1.0f; // 90 degrees about z
    // Matrices are row by row: the turn about z has -s at index 1 and s at index 4, the turn about
    // x has -1 at index 6 and 1 at index 9. The minus sign of a zero pitch is part of the expected
    // text, and an all-zero matrix must read like the identity.
    const struct Case {
        const char* name;
        float m[16];
        const char* roll;
        const char* pitch;
        const char* yaw;
    } cases[] = {
        {"90 degrees about z",
         {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         "0.000",
         "-0.000",
         "90.000"},
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "0.000", "-0.000", "0.000"},
        {"zero matrix", {}, "0.000", "-0.000", "0.000"},
        {"90 degrees about x",
         {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1},
         "90.000",
         "-0.000",
         "0.000"},
    };
    wxFrame frame(nullptr, wxID_ANY, "panes");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new view for each case, so the object count below covers this pane's drawing alone.
        kivora::graphics::OpenGlCtrl view;
        // Made with new because the parent frame owns its child windows; a pane on the stack would
        // be deleted twice.
        auto* pane = new TrackableData(&frame, nullptr, TrackableData::KIND_EVENT, "Stylus Tracking", false);
        EXPECT_FALSE(pane->poll()) << "no target";
        EXPECT_TRUE(pane->setPose(k.m));
        pane->draw(view);
        // The shown numbers may be padded on the left, so they are trimmed before comparing.
        auto field = [&](int id) { return trimmed(kivora::shownText(pane->FindWindow(id)).utf8_string()); };
        EXPECT_EQ(field(TrackableData::IDC_ROLL), k.roll);
        EXPECT_EQ(field(TrackableData::IDC_PITCH), k.pitch);
        EXPECT_EQ(field(TrackableData::IDC_YAW), k.yaw);
        ASSERT_EQ(view.GetDrawableObjects3D().size(), 1u) << "its axis";
        // The frame outlives the loop, so the pane is removed here, before the view it drew into
        // goes out of scope.
        pane->Destroy();
    }
}

// Against the scripted fake, which counts every request.
class PluginTesterOnFake : public ::testing::Test {
protected:
    // The server has to be up before a test body builds its dialog; a failed ASSERT here keeps the
    // body from running.
    void SetUp() override { ASSERT_TRUE(m_server.start()); }
    testertest::TesterServer m_server;
};

TEST_F(PluginTesterOnFake, TheStartSendsNoVibrationLedOrThresholdRecord)
{
    OpenPluginTester tester;
    ASSERT_NE(tester->stylus(), nullptr);
    ASSERT_NE(tester->glasses(), nullptr);
    EXPECT_TRUE(tester->initialised());
    // Ticks are run first so that a request sent from the timer would be counted too, not only one
    // sent while the dialog opens.
    tester.ticks(20);
    EXPECT_EQ(m_server.count(mvr::C2S_SET_STYLUS_LED), 0);
    EXPECT_EQ(m_server.count(mvr::C2S_SET_STYLUS_MOTOR), 0);
    EXPECT_EQ(m_server.count(mvr::C2S_SET_MOVE_EVENT_THRESHOLD), 0);
    EXPECT_EQ(kivora::shownText(tester->FindWindow(KVTP_MVVexal_TestDlg::IDC_RED)).utf8_string(), "0.00")
        << "the LED's colour";
    EXPECT_EQ(kivora::shownText(tester->FindWindow(KVTP_MVVexal_TestDlg::IDC_REPEAT)).utf8_string(), "0")
        << "the vibration's repeat count";
    kvtest::picture(&*tester, "PluginTester");
}

TEST_F(PluginTesterOnFake, CommandsKeepTheirLimits)
{
    OpenPluginTester tester;
    VexalVibrateCapability* vibration = dynamic_cast<VexalVibrateCapability*>(
        tester->stylus()->getCapability(kivora::tracker::ITrackerCapability::TYPE_VIBRATE));
    ASSERT_NE(vibration, nullptr);
    // Periods are held to 0 through 32767 seconds: 40000 comes down to 32767, -3 goes up to 0, and
    // 1.5 passes unchanged.
    const struct {
        const char* text;
        float seconds;
    } periods[] = {{"40000", 32767.0f}, {"-3", 0.0f}, {"1.5", 1.5f}};
    for (const auto& p : periods) {
        SCOPED_TRACE(p.text);
        ASSERT_TRUE(kvtest::type(&*tester, KVTP_MVVexal_TestDlg::IDC_ON_TIME, p.text));
        EXPECT_NEAR(vibration->getOnPeriod(), p.seconds, 0.02f);
    }
    ASSERT_TRUE(kvtest::type(&*tester, KVTP_MVVexal_TestDlg::IDC_RED, "1.7"));
    // Typing 1.7 is cut to 1.0, the top of the colour range, and is only remembered until the LED
    // is enabled.
    EXPECT_EQ(tester->requestedColour().x, 1.0f);
    EXPECT_EQ(m_server.count(mvr::C2S_SET_STYLUS_LED), 0) << "the LED is not enabled";
    ASSERT_TRUE(kvtest::click(&*tester, KVTP_MVVexal_TestDlg::IDC_LED_ENABLED));
    // The request reaches the server some time after the click, so the count is waited for.
    ASSERT_TRUE(kvtest::waitFor([&] { return m_server.count(mvr::C2S_SET_STYLUS_LED) >= 1; }));
    uint32_t red = 0;
    // The red part is a 32-bit number at byte 12 of the payload. The first request is the one
    // examined, since enabling must send the colour before anything else; 1.0 becomes 255.
    std::memcpy(&red, m_server.fake().requests(mvr::C2S_SET_STYLUS_LED).front().payload.data() + 12,
                sizeof red);
    EXPECT_EQ(red, 255u) << "the colour goes first, at full red";
}

TEST_F(PluginTesterOnFake, MoveEventsReachTheEventPaneOnlyWhileEventsAreShown)
{
    OpenPluginTester tester;
    // With events hidden the client area ends 2 pixels right of the polled view, and the OK button
    // ends 2 pixels inside that view's right edge.
    const wxRect polled = tester->FindWindow(KVTP_MVVexal_TestDlg::IDC_POLLED_VIEW)->GetRect();
    const wxRect ok = tester->FindWindow(KVTP_MVVexal_TestDlg::IDC_OK)->GetRect();
    EXPECT_EQ(tester->GetClientSize().x, polled.x + polled.width + 2);
    EXPECT_EQ(ok.x + ok.width, polled.x + polled.width - 2);

    uint8_t event[128] = {};
    // Row by row, the translation sits at indices 3, 7 and 11, in metres. The pane shows
    // millimetres, so 0.25 becomes "250.0" and -0.125 becomes "-125.0".
    const float pose[16] = {1, 0, 0, 0.25f, 0, 1, 0, 0, 0, 0, 1, -0.125f, 0, 0, 0, 1};
    // The pose starts at byte 4 and fills 64 bytes; the rest of the event stays zero.
    std::memcpy(event + 4, pose, sizeof pose);
    m_server.fake().broadcast(mvr::S2C_GLASSES_MOVE_EVENT, event, sizeof event);
    // The event is stored on the plug-in's thread; ticks while events are
    // hidden leave the pane at its zero pose.
    tester.ticks(5);
    // The field is still empty, not "0.0", as no tick has filled it.
    EXPECT_EQ(tester.eventPaneText(1, TrackableData::IDC_LOCATION_X), "");
    ASSERT_TRUE(kvtest::click(&*tester, KVTP_MVVexal_TestDlg::IDC_SHOW_EVENTS));
    const wxRect events = tester->FindWindow(KVTP_MVVexal_TestDlg::IDC_EVENT_GLASSES)->GetRect();
    // The window has grown to end 2 pixels past the event panes.
    EXPECT_EQ(tester->GetClientSize().x, events.x + events.width + 2);
    // The event arrives on another thread at no fixed moment, so each round runs one tick and then
    // looks at the pane again.
    ASSERT_TRUE(kvtest::pumpUntil([&] {
        tester.ticks(1);
        return tester.eventPaneText(1, TrackableData::IDC_LOCATION_X) == "250.0";
    }));
    EXPECT_EQ(tester.eventPaneText(1, TrackableData::IDC_LOCATION_Z), "-125.0");
    EXPECT_EQ(trimmed(tester.eventPaneText(0, TrackableData::IDC_PITCH)), "-0.000") << "no stylus event yet";
}

// Against the product server, whose thresholds are read back.
class PluginTesterOnProductServer : public ::testing::Test {
protected:
    // Declared before the server, which uses the folder: members are destroyed in reverse order,
    // so the server goes first.
    kvtest::TempDir m_dir;
    sctest::ProductServer m_server{m_dir};
};

TEST_F(PluginTesterOnProductServer, ThresholdEditsSetStylusAndGlassesAfterTheStartOnly)
{
    {
        OpenPluginTester tester;
        ASSERT_NE(tester->stylus(), nullptr);
        // The fields take milliseconds and millimetres while the targets report seconds and
        // metres: 50 becomes 0.05 and 20 becomes 0.02.
        ASSERT_TRUE(kvtest::type(&*tester, KVTP_MVVexal_TestDlg::IDC_PERIOD, "50"));
        ASSERT_TRUE(kvtest::type(&*tester, KVTP_MVVexal_TestDlg::IDC_DISTANCE, "20"));
        // Stylus and glasses have different types, so both are cast to their common base to share
        // one list.
        for (VexalTarget* target :
             {static_cast<VexalTarget*>(tester->stylus()), static_cast<VexalTarget*>(tester->glasses())}) {
            float seconds = 0.0f, metres = 0.0f;
            ASSERT_TRUE(target->getMoveEventTimeThreshold(seconds));
            ASSERT_TRUE(target->getMoveEventDistanceThreshold(metres));
            EXPECT_FLOAT_EQ(seconds, 0.05f);
            EXPECT_FLOAT_EQ(metres, 0.02f);
        }
        ASSERT_TRUE(kvtest::click(&*tester, KVTP_MVVexal_TestDlg::IDC_SHOW_EVENTS));
        // One tick after the event panes are shown fills the read-back fields.
        tester.ticks(1);
        EXPECT_EQ(kivora::shownText(tester->FindWindow(KVTP_MVVexal_TestDlg::IDC_RT_PERIOD)).utf8_string(),
                  "50");
        EXPECT_EQ(kivora::shownText(tester->FindWindow(KVTP_MVVexal_TestDlg::IDC_RT_DISTANCE)).utf8_string(),
                  "20");
    }
}

} // namespace
