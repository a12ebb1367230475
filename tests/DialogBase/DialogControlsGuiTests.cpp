// The dialogs' change-only setters and private messages on real controls
// under Xvfb: a control is written only when what it shows differs (text
// without regard to case, numbers by value), and the three private
// messages, posted from another thread, change check boxes and numbers on
// the window's own thread.
#include "DialogBase/DialogControls.h"
#include "GuiTestKit.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <thread>

using namespace kivora;

namespace {

class DialogControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog = new wxDialog(nullptr, wxID_ANY, "controls");
        edit = new wxTextCtrl(dialog, 10, "", wxPoint(0, 0), wxSize(100, -1), wxTE_READONLY);
        box = new wxCheckBox(dialog, 11, "2", wxPoint(0, 40));
        label = new wxStaticText(dialog, 12, "x", wxPoint(0, 80));
        dialog->Bind(EVT_DIALOG_PRIVATE_MESSAGE,
                     [this](wxThreadEvent& e) { applyPrivateMessage(dialog, e.GetId(), e.GetInt(), e.GetExtraLong()); });
        dialog->Show();
    }
    void TearDown() override { dialog->Destroy(); }
    wxDialog* dialog = nullptr;
    wxTextCtrl* edit = nullptr;
    wxCheckBox* box = nullptr;
    wxStaticText* label = nullptr;
};

TEST_F(DialogControls, TextAndNumbersAreWrittenOnlyWhenTheyDiffer)
{
    struct Case {
        const char* name;
        std::function<bool()> set;
        bool written;
        const char* shown;
    };
    const Case cases[] = {
        {"a new text", [&] { return setTextIfChanged(dialog, 10, "SYS-0042"); }, true, "SYS-0042"},
        {"the same text in another case", [&] { return setTextIfChanged(dialog, 10, "sys-0042"); }, false, "SYS-0042"},
        {"a number over a text", [&] { return setNumberIfChanged(dialog, 10, -12); }, true, "-12"},
        {"the same number", [&] { return setNumberIfChanged(dialog, 10, -12); }, false, "-12"},
        {"the same number as an unsigned", [&] { return setUnsignedIfChanged(dialog, 10, 12); }, true, "12"},
        {"a large unsigned", [&] { return setUnsignedIfChanged(dialog, 10, 4294967295ull); }, true, "4294967295"},
        {"an empty text", [&] { return setTextIfChanged(dialog, 10, ""); }, true, ""},
        {"a control that is not there", [&] { return setTextIfChanged(dialog, 99, "x"); }, false, ""},
    };
    int textEvents = 0;
    edit->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++textEvents; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), c.written);
        EXPECT_EQ(edit->GetValue(), c.shown);
        // Written as ChangeValue writes: the cursor at the start, no change
        // event, the control not marked as edited.
        EXPECT_EQ(edit->GetInsertionPoint(), 0);
        EXPECT_FALSE(edit->IsModified());
    }
    EXPECT_EQ(textEvents, 0);
    // An edit the user can type into, with a text longer than it is wide.
    auto* wide = new wxTextCtrl(dialog, 13, "", wxPoint(0, 120), wxSize(30, -1));
    wide->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++textEvents; });
    EXPECT_TRUE(setTextIfChanged(dialog, 13, "0123456789 0123456789"));
    EXPECT_EQ(wide->GetValue(), "0123456789 0123456789");
    EXPECT_EQ(wide->GetInsertionPoint(), 0);
    EXPECT_TRUE(setNumberIfChanged(dialog, 13, 42));
    EXPECT_EQ(wide->GetValue(), "42");
    EXPECT_EQ(textEvents, 0);
    // Typing still raises its events.
    wide->SetValue("7");
    EXPECT_EQ(textEvents, 1);
    // A label takes texts and numbers too.
    EXPECT_TRUE(setNumberIfChanged(dialog, 12, 7));
    EXPECT_EQ(label->GetLabel(), "7");
    EXPECT_FALSE(setTextIfChanged(dialog, 12, "7"));
    EXPECT_TRUE(setCheckIfChanged(dialog, 11, true));
    EXPECT_FALSE(setCheckIfChanged(dialog, 11, true));
}

TEST_F(DialogControls, PrivateMessagesFromAnotherThreadChangeTheControlsOnTheWindowsThread)
{
    std::thread poster([this] {
        postPrivateMessage(dialog, WMU_SET_CHECK, 11, 1);
        postPrivateMessage(dialog, WMU_TOGGLE_CHECK, 11, 0);
        postPrivateMessage(dialog, WMU_TOGGLE_CHECK, 11, 0);
        postPrivateMessage(dialog, WMU_SET_NUMBER, 11, 3);
        postPrivateMessage(dialog, WMU_SET_NUMBER, 10, -5);
        postPrivateMessage(dialog, 0x8068, 10, 1);  // not one of the three
        postPrivateMessage(dialog, WMU_SET_NUMBER, 12, 99);
    });
    poster.join();
    // Nothing changes before the window's thread handles the queue.
    EXPECT_FALSE(box->GetValue());
    ASSERT_TRUE(kvtest::pumpUntil([&] { return label->GetLabel() == "99"; }));
    EXPECT_TRUE(box->GetValue());
    EXPECT_EQ(box->GetLabel(), "3");
    EXPECT_EQ(edit->GetValue(), "-5");
    // Unknown messages and missing controls are refused.
    EXPECT_FALSE(applyPrivateMessage(dialog, 0x8068, 10, 1));
    EXPECT_FALSE(applyPrivateMessage(dialog, WMU_SET_CHECK, 10, 1));  // not a check box
    EXPECT_FALSE(applyPrivateMessage(dialog, WMU_TOGGLE_CHECK, 98, 0));
    EXPECT_FALSE(applyPrivateMessage(dialog, WMU_SET_NUMBER, 98, 0));
    EXPECT_TRUE(applyPrivateMessage(dialog, WMU_SET_CHECK, 11, 0));
    EXPECT_FALSE(box->GetValue());
}

}  // namespace
