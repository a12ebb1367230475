// The handlers the screens share, bound on a component dialog of the
// test's own and driven through its modal loop: the title on SHOW, the
// three closes (with and without passing the click on) and the discard of
// unsaved resident settings.
#include "ControlPanel/ControlPanelComponent.h"
#include "ControlPanel/ControlPanelModel.h"

#include "ControlPanelGuiSupport.h"

#include <wx/button.h>
#include <wx/sizer.h>

using namespace kvtest;

namespace {

using Handler = void (ControlPanelComponentDialog::*)(wxCommandEvent&);

// A dialog with a title picture and one button, whose click goes to
// `handler` and, when that passes it on, to the dialog's own record.
class HandlerDialog : public ControlPanelComponentDialog {
public:
    HandlerDialog(wxWindow* parent, Handler handler)
        : ControlPanelComponentDialog(parent, "SystemInfoTitleImage", kSystemInformation, kSystemInformation),
          m_handler(handler)
    {
    }

    bool passedOn = false;

protected:
    // The window and its children are created here and not in the constructor, so a test has to
    // get a true isReady before it shows the dialog or looks up a control.
    bool checkReadiness() override
    {
        Create(componentParent(), wxID_ANY, "Handlers", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "HandlerDialog");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // The id matches the name given to the base constructor. The bitmap starts out empty, so
        // any colour found in it later was put there by the SHOW handler.
        sizer->Add(new wxStaticBitmap(this, XRCID("SystemInfoTitleImage"), wxNullBitmap, wxDefaultPosition,
                                      wxSize(220, 44)));
        sizer->Add(new wxButton(this, XRCID("HandlerButton"), "Go"));
        SetSizerAndFit(sizer);
        Bind(wxEVT_SHOW, &ControlPanelComponentDialog::onShowTitle, this);
        // Order matters: wxWidgets tries the handler bound last first. The handler under test
        // therefore sees the click before this one, which runs only if the click is skipped on.
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { passedOn = true; }, XRCID("HandlerButton"));
        Bind(wxEVT_BUTTON, m_handler, static_cast<ControlPanelComponentDialog*>(this),
             XRCID("HandlerButton"));
        return true;
    }
    // Nothing to describe, since checkReadiness above cannot fail.
    void describeFailure(CommonAlertDialog&) override {}

private:
    Handler m_handler;
};

class ComponentDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written first so that the stored settings are known before a test compares the resident
        // ones with them.
        cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));
        m_parent = new wxFrame(nullptr, wxID_ANY, "Main menu", wxDefaultPosition, wxSize(300, 200));
        m_parent->Show();
    }
    void TearDown() override
    {
        // Closes that do not discard leave a changed language in the shared model; reading the
        // stored settings back keeps it from reaching the next test.
        ControlPanelModel::getInstance().pullPersistentSettingsToResident();
        cpgui::destroyAllWindows();
    }

    cpgui::MediaFolder media;
    wxFrame* m_parent = nullptr;
};

TEST_F(ComponentDialog, EachCloseEndsTheModalLoopAndOnlyTheSkippingOnesPassTheClickOn)
{
    struct Case {
        const char* name;
        Handler handler;
        bool passesOn;
    };
    // closeOnly is overloaded for command and thread events, so the cast is needed to choose the
    // command version.
    const Case cases[] = {
        {"closeAndSkip", &ControlPanelComponentDialog::closeAndSkip, true},
        {"closeOnly", static_cast<Handler>(&ControlPanelComponentDialog::closeOnly), false},
        {"discardAndClose", &ControlPanelComponentDialog::discardAndClose, true},
    };
    ControlPanelModel& model = ControlPanelModel::getInstance();
    for (const Case& c : cases) {
        // Picks a language that differs from the stored one, so there is an unsaved change in each
        // round: stored 1 gives 2, anything else gives 1.
        model.setLanguage(ControlPanelModel::getInstance().getLanguage(true) == 1 ? 2 : 1);
        const int unsaved = model.getLanguage();
        HandlerDialog dialog(m_parent, c.handler);
        ASSERT_TRUE(dialog.isReady());
        bool titled = false;
        ModalRecorder recorder([&](wxDialog& shown, const ModalRecorder::Shown&) {
            return recorder.letThrough(shown, [&](wxDialog& d) {
                // A missing or empty picture reads as -1, so any red value from 0 up means a title
                // is there. The point (2, 2) is given because the default y of 60 lies below a
                // control 44 pixels high.
                titled = cpgui::bitmapColour(&d, "SystemInfoTitleImage", 2, 2).r >= 0;
                click(d.FindWindow(XRCID("HandlerButton")));
            });
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL) << c.name;
        EXPECT_FALSE(dialog.IsModal()) << c.name;
        EXPECT_TRUE(titled) << c.name << ": the title is put in when shown";
        EXPECT_EQ(dialog.passedOn, c.passesOn) << c.name;
        // Only discardAndClose may bring the resident language back to the stored one. After the
        // other two the unsaved choice must remain and still count as a change.
        const bool discarded = c.handler == &ControlPanelComponentDialog::discardAndClose;
        EXPECT_EQ(model.getLanguage(), discarded ? model.getLanguage(true) : unsaved) << c.name;
        EXPECT_EQ(model.controlPanelSettingsChanged(), !discarded) << c.name;
        // A modal loop disables the other windows while it runs, so an enabled parent shows that
        // the loop was properly left.
        EXPECT_TRUE(m_parent->IsEnabled()) << c.name;
    }
}

TEST_F(ComponentDialog, CloseOnlyAlsoServesThreadEvents)
{
    // closeAndSkip is bound to the button only because the dialog needs some handler; the button
    // is never clicked, so passedOn must stay false.
    HandlerDialog dialog(m_parent, &ControlPanelComponentDialog::closeAndSkip);
    ASSERT_TRUE(dialog.isReady());
    dialog.Bind(wxEVT_THREAD,
                static_cast<void (ControlPanelComponentDialog::*)(wxThreadEvent&)>(
                    &ControlPanelComponentDialog::closeOnly),
                static_cast<ControlPanelComponentDialog*>(&dialog));
    ModalRecorder recorder([&](wxDialog& shown, const ModalRecorder::Shown&) {
        // wxQueueEvent takes ownership of the event and returns at once. The close happens when
        // the modal loop handles the event, as it would for one sent by a worker thread.
        return recorder.letThrough(shown, [&](wxDialog& d) { wxQueueEvent(&d, new wxThreadEvent()); });
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_FALSE(dialog.passedOn);
}

} // namespace
