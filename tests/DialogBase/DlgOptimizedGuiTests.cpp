// The optimised dialog on real controls under Xvfb: its setters write only
// a real change and raise no change event, the strict point-in-rectangle
// test, the nesting busy-flag guard, and a dialog whose change handler
// sends requests through a real client to the scripted fake server: the
// program filling its own controls sends nothing, a user's edit sends one.
#include "DialogBase/DlgOptimized.h"
#include "DialogBase/RaiiAutoBool.h"

#include "FakeServer.h"
#include "GraphicsHelper/NumSpinCtrl.h"
#include "GuiTestKit.h"
#include "KvClientBase/ServerServiceControl.h"
#include "KvClientBase/VexalClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using kivora::DlgOptimized;

constexpr int kEdit = 1001;
constexpr int kNumber = 1002;
constexpr int kSpin = 1003;

// A dialog with an edit and a number field that counts its change events.
class CountingDialog : public DlgOptimized {
public:
    CountingDialog() : DlgOptimized(nullptr, wxID_ANY, "TITLE", wxIconBundle(), wxPoint(0, 0), wxSize(300, 200))
    {
        edit = new wxTextCtrl(this, kEdit, "abc", wxPoint(10, 10), wxSize(120, -1));
        number = new wxTextCtrl(this, kNumber, "5", wxPoint(10, 50), wxSize(120, -1));
        Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ++changes; });
        Show();
        kvtest::pumpUntil([this] { return IsShownOnScreen(); });
    }
    wxTextCtrl* edit;
    wxTextCtrl* number;
    int changes = 0;
};

TEST(DialogBase, SettersWriteOnlyARealChangeAndRaiseNoChangeEvent)
{
    auto* dialog = new CountingDialog;
    // Text compared without regard to case: the control keeps its case.
    EXPECT_FALSE(dialog->SetDlgItemTextIfChanged(kEdit, "ABC"));
    EXPECT_EQ(dialog->edit->GetValue(), "abc");
    EXPECT_TRUE(dialog->SetDlgItemTextIfChanged(kEdit, "abd"));
    EXPECT_EQ(dialog->edit->GetValue(), "abd");

    struct Case {
        const char* name;
        int value;
        bool isSigned;
        bool written;
        const char* shown;
    };
    const Case cases[] = {
        {"5 over 5", 5, true, false, "5"},
        {"6 over 5", 6, true, true, "6"},
        {"5 over 6", 5, true, true, "5"},
        {"-1 unsigned", -1, false, true, "4294967295"},
        {"-1 unsigned again", -1, false, false, "4294967295"},
        {"-1 signed over the unsigned text", -1, true, true, "-1"},
        {"-1 signed again", -1, true, false, "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dialog->SetDlgItemIntIfChanged(kNumber, c.value, c.isSigned), c.written);
        EXPECT_EQ(dialog->number->GetValue(), c.shown);
    }

    EXPECT_FALSE(dialog->SetWindowTextIfChanged("Title"));
    EXPECT_EQ(dialog->GetTitle(), "TITLE");
    EXPECT_TRUE(dialog->SetWindowTextIfChanged("Other"));
    EXPECT_EQ(dialog->GetTitle(), "Other");
    EXPECT_FALSE(dialog->SetDlgItemTextIfChanged(4711, "x"));  // no such control

    kvtest::pumpOnce();
    EXPECT_EQ(dialog->changes, 0);
    dialog->Destroy();
    kvtest::pumpOnce();
}

TEST(DialogBase, PointInRectIsStrictOnAllFourSides)
{
    const wxRect rect(10, 10, 100, 50);
    struct Case {
        wxPoint point;
        bool inside;
    };
    const Case cases[] = {
        {{10, 20}, false},  {{50, 10}, false},  {{110, 20}, false}, {{50, 60}, false},
        {{109, 59}, true},  {{11, 11}, true},   {{50, 30}, true},   {{9, 30}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        EXPECT_EQ(kivora::isPointInRect(&rect, &c.point), c.inside);
    }
    const wxPoint point(50, 30);
    EXPECT_FALSE(kivora::isPointInRect(nullptr, &point));
    EXPECT_FALSE(kivora::isPointInRect(&rect, nullptr));
    DlgOptimized dialog(nullptr, wxID_ANY, "rect");
    EXPECT_TRUE(dialog.IsPointInRect(&rect, &point));
    EXPECT_FALSE(dialog.IsPointInRect(&rect, nullptr));
}

TEST(DialogBase, NestedGuardsGiveTheFlagBackItsEarlierValue)
{
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before);
        bool flag = before;
        {
            kivora::RaiiAutoBool outer(flag);
            EXPECT_TRUE(flag);
            {
                kivora::RaiiAutoBool inner(flag);
                EXPECT_TRUE(flag);
            }
            EXPECT_TRUE(flag);
        }
        EXPECT_EQ(flag, before);
    }
}

// A console-like page: each change of the edit (or of the spin control's
// buddy) sends the value to the server, unless the page itself is writing.
class RequestingDialog : public DlgOptimized {
public:
    explicit RequestingDialog(mvr::VexalClient& client)
        : DlgOptimized(nullptr, wxID_ANY, "Requests", wxIconBundle(), wxPoint(0, 0), wxSize(300, 200)),
          m_client(client)
    {
        edit = new wxTextCtrl(this, kEdit, "0", wxPoint(10, 10), wxSize(120, -1));
        buddy = new wxTextCtrl(this, kNumber, "0", wxPoint(10, 50), wxSize(120, -1));
        spin = new CNumSpinCtrl(this, kSpin, wxPoint(140, 50));
        spin->SetBuddy(buddy);
        spin->SetRangeAndDelta(0.0, 10.0, 0.5);
        Bind(wxEVT_TEXT, &RequestingDialog::onChange, this);
        Show();
        kvtest::pumpUntil([this] { return IsShownOnScreen(); });
    }
    void onChange(wxCommandEvent& event)
    {
        if (updating)
            return;
        double seconds = 0.0;
        event.GetString().ToCDouble(&seconds);
        m_client.setStylusTapHoldThreshold(seconds);
    }
    wxTextCtrl* edit;
    wxTextCtrl* buddy;
    CNumSpinCtrl* spin;
    bool updating = false;

private:
    mvr::VexalClient& m_client;
};

TEST(DialogBase, FillingItsOwnControlsSendsNothingAUsersEditSendsOne)
{
    clienttest::FakeServer server;
    ASSERT_TRUE(server.start());
    mvr::VexalClientTiming timing;
    timing.startupMutexWaitMs = 2000;
    timing.startupRetryPauseMs = 10;
    timing.startupEventWaitMs = 200;
    timing.pollPeriodMs = 20;
    mvr::VexalClient client("DialogBaseTest", "", "/tmp/dialog.kvl", "dialog", "", "KVTrackingServer.exe",
                            "VexalIpc", false, timing, std::make_shared<mvr::NoServerService>());
    mvr::VersionEntry serverVersion{}, clientVersion{};
    std::string text;
    ASSERT_TRUE(client.Start(serverVersion, clientVersion, text)) << text;
    auto sent = [&] { return server.requests(mvr::C2S_SET_TAP_HOLD_THRESHOLD).size(); };

    auto* dialog = new RequestingDialog(client);
    for (int i = 0; i < 200; ++i) {
        dialog->SetDlgItemTextIfChanged(kEdit, wxString::Format("%d.5", i));
        dialog->SetDlgItemIntIfChanged(kNumber, i, true);
        kvtest::pumpOnce();
    }
    // One edit as a user makes it: its request arrives, and it is the only
    // one (the server sees requests in the order they were sent).
    ASSERT_TRUE(kvtest::type(dialog->edit, "2.5"));
    ASSERT_TRUE(kvtest::waitFor([&] { return sent() >= 1; }));
    EXPECT_EQ(sent(), 1u);

    // The spin control's buddy write raises the edit's change, as on
    // Windows: guarded, the handler sends nothing.
    {
        kivora::RaiiAutoBool guard(dialog->updating);
        dialog->spin->SetPos(3.5);
    }
    EXPECT_EQ(dialog->buddy->GetValue(), "3.5");
    dialog->spin->SetPos(4.5);  // unguarded: sent
    ASSERT_TRUE(kvtest::waitFor([&] { return sent() >= 2; }));
    const auto requests = server.requests(mvr::C2S_SET_TAP_HOLD_THRESHOLD);
    ASSERT_EQ(requests.size(), 2u);
    // The seconds travel after the target field.
    double seconds[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_GE(requests[i].payload.size(), 8 + sizeof(double));
        std::memcpy(&seconds[i], requests[i].payload.data() + 8, sizeof(double));
    }
    EXPECT_DOUBLE_EQ(seconds[0], 2.5);
    EXPECT_DOUBLE_EQ(seconds[1], 4.5);

    dialog->Destroy();
    kvtest::pumpOnce();
    client.quit();
}

}  // namespace
