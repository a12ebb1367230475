// The common alert as configure fills it: the message picture of its kind,
// the one button and Help only with a link, Escape on the shown alert, Help
// handing the link to the browser, the title in the resident language when
// shown, and the alert as it appears on screen.
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/SupportLinks.h"

#include "ControlPanelGuiSupport.h"

#include <wx/button.h>
#include <wx/weakref.h>

using namespace kvtest;
using cpgui::AlertSeen;

namespace {

// The media member is built before SetUp and destroyed after TearDown, so the working folder and
// the loaded layouts outlast every window a test makes. Alerts can only find their layouts and
// pictures while it lives.
class CommonAlert : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The opener captures this fixture, so TearDown has to take it out again before the
        // fixture dies; a link opened later would otherwise write into a dead vector.
        setUrlOpener([this](const std::string& url) { urls.push_back(url); });
    }
    void TearDown() override
    {
        setUrlOpener(nullptr);
        // The model is one object shared by the whole test program. Without this the language
        // chosen by the title test would carry over into later tests.
        ControlPanelModel::getInstance().setLanguage(0);
        cpgui::destroyAllWindows();
    }

    // A parent for the alerts, shown.
    wxFrame* parent()
    {
        // Made on first use and then reused, so two calls in one test give the same frame and a
        // parent comparison holds.
        if (!m_parent) {
            m_parent = new wxFrame(nullptr, wxID_ANY, "Alert parent", wxDefaultPosition, wxSize(300, 200));
            m_parent->Show();
        }
        return m_parent;
    }

    cpgui::MediaFolder media;
    std::vector<std::string> urls;
    // Owned by wxWidgets, not by the fixture: destroyAllWindows in TearDown destroys it, so it
    // must not be deleted here.
    wxFrame* m_parent = nullptr;
};

TEST_F(CommonAlert, EachKindShowsItsMessagePictureAndAnyOtherGenericFailure)
{
    struct Case {
        int kind;
        AlertKind shown;
    };
    // Kinds 0 to 7 map one to one. 9 and -1 lie outside the range on either side and must fall
    // back to GenericFailure, the same picture that kind 6 asks for directly.
    const Case cases[] = {
        {0, ServerConnectionFailure},
        {1, DisplayConnectionFailure},
        {2, StylusReadinessFailure},
        {3, TrackingReadinessFailure},
        {4, DiagnosticsReadinessFailure},
        {5, TrackingTestIncomplete},
        {6, GenericFailure},
        {7, GenericSuccess},
        {9, GenericFailure},
        {-1, GenericFailure},
    };
    // The pictures differ by their colour.
    for (int a = 0; a <= GenericSuccess; ++a)
        for (int b = a + 1; b <= GenericSuccess; ++b)
            EXPECT_NE(cpgui::fileColour(cpgui::alertImagePath(AlertKind(a))),
                      cpgui::fileColour(cpgui::alertImagePath(AlertKind(b))))
                << a << " " << b;
    for (const Case& c : cases) {
        CommonAlertDialog alert(parent());
        alert.configure(c.kind, AlertCancel, kHeadTrackingTest, kHeadTrackingTest, "");
        // Both helpers sample the same default point (4, 60). An equal colour identifies the
        // picture only because the loop above has shown that no two kinds share one; two
        // unreadable files would both give (-1, -1, -1) and fail there.
        EXPECT_EQ(cpgui::inspect(alert).message, cpgui::fileColour(cpgui::alertImagePath(c.shown))) << c.kind;
        EXPECT_EQ(cpgui::bitmapColour(&alert, CommonAlertDialog::kIconImage, 48, 48),
                  pixelAt(AssetImages::loadMainMenuIcon(kHeadTrackingTest).ConvertToImage(), 48, 48))
            << c.kind;
        EXPECT_EQ(alert.GetParent(), parent());
    }
}

TEST_F(CommonAlert, TheOneButtonIsShownAndEscapedToAndHelpOnlyWithALink)
{
    struct Case {
        AlertButtons buttons;
        std::string help;
        std::vector<std::string> shown;
    };
    const std::string link = kivora::controlpanel::operationFailureHelpUrl(0);
    // The expected names follow the fixed order in which inspect looks, Help, Back, Cancel,
    // Confirm, and not the layout on screen. That is why Help comes before Cancel in the last
    // case.
    const Case cases[] = {
        {AlertBack, "", {CommonAlertDialog::kBackButton}},
        {AlertCancel, "", {CommonAlertDialog::kCancelButton}},
        {AlertConfirm, "", {CommonAlertDialog::kConfirmButton}},
        {AlertCancel, link, {CommonAlertDialog::kHelpButton, CommonAlertDialog::kCancelButton}},
    };
    for (const Case& c : cases) {
        // A fresh alert for each case, so a button shown or hidden by an earlier configure cannot
        // affect the next result.
        CommonAlertDialog alert(parent());
        alert.configure(GenericFailure, c.buttons, kSystemInformation, kSystemInformation, c.help);
        // The alert is never shown here. IsShown gives a button's own flag whatever the state of
        // its parent, so the buttons can be checked straight after configure.
        const AlertSeen seen = cpgui::inspect(alert);
        EXPECT_EQ(seen.buttons, c.shown) << c.buttons;
        // With a link there are two shown buttons, and Escape must still lead to Cancel and not to
        // Help.
        EXPECT_EQ(seen.escapeId, XRCID(CommonAlertDialog::buttonName(c.buttons))) << c.buttons;
        EXPECT_EQ(seen.help, c.help);
    }
}

TEST_F(CommonAlert, EscapeOnTheShownAlertClosesIt)
{
    bool ranInside = false;
    // The handler refers to the recorder that is being constructed. This works because it is
    // called only later, when ShowModal runs.
    ModalRecorder recorder([&](wxDialog& dialog, const ModalRecorder::Shown&) {
        return recorder.letThrough(dialog, [&](wxDialog& shown) {
            ranInside = true;
            key(&shown, WXK_ESCAPE);
        });
    });
    CommonAlertDialog alert(parent());
    alert.configure(DisplayConnectionFailure, AlertCancel, kStereoImagingTest, kStereoImagingTest,
                    kivora::controlpanel::readinessFailureHelpUrl(1));
    const int result = alert.ShowModal();
    // Proves that the key was sent from within the modal loop; the result alone would not show
    // that the alert had really been up.
    EXPECT_TRUE(ranInside);
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_FALSE(alert.IsModal());
    ASSERT_EQ(recorder.shown().size(), 1u);
    EXPECT_EQ(recorder.shown()[0].name, "CommonAlertDialog");
}

TEST_F(CommonAlert, TheOneButtonClosesTheShownAlertAndHelpHandsTheLinkToTheBrowser)
{
    const std::string link = kivora::controlpanel::readinessFailureHelpUrl(0);
    bool helped = false;
    ModalRecorder recorder([&](wxDialog& dialog, const ModalRecorder::Shown&) {
        return recorder.letThrough(dialog, [&](wxDialog& shown) {
            // Help goes first because the alert must survive it. The Confirm click after it is
            // what ends the modal loop and lets ShowModal return.
            helped = click(shown.FindWindow(XRCID(CommonAlertDialog::kHelpButton)));
            EXPECT_TRUE(shown.IsModal()) << "Help leaves the alert open";
            click(shown.FindWindow(XRCID(CommonAlertDialog::kConfirmButton)));
        });
    });
    CommonAlertDialog alert(parent());
    alert.configure(ServerConnectionFailure, AlertConfirm, kStylusTrackingTest, kStylusTrackingTest, link);
    alert.ShowModal();
    EXPECT_TRUE(helped);
    // Comparing the whole list checks both that the link arrives unchanged and that it is handed
    // over exactly once.
    EXPECT_EQ(urls, std::vector<std::string>{link});
    EXPECT_FALSE(alert.IsModal());
}

TEST_F(CommonAlert, TheTitleIsTheResidentLanguagesWhenShownAndEmptyWithoutOne)
{
    struct Case {
        int language;
        bool hasTitle;
    };
    // Language 5 stands for one without a title picture: the control must still exist, but its
    // bitmap must be empty.
    const Case cases[] = {{0, true}, {1, true}, {5, false}};
    for (const Case& c : cases) {
        ControlPanelModel::getInstance().setLanguage(c.language);
        CommonAlertDialog alert(parent());
        alert.configure(GenericSuccess, AlertConfirm, kSystemInformation, kSystemInformation, "");
        alert.Show();
        auto* title = dynamic_cast<wxStaticBitmap*>(alert.FindWindow(XRCID(CommonAlertDialog::kTitleImage)));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->GetBitmap().IsOk(), c.hasTitle) << c.language;
        if (c.hasTitle) {
            const wxImage expected =
                AssetImages::loadLabelImage(ControlPanelModel::languageCode(c.language), kSystemInformation)
                    .ConvertToImage();
            const wxImage shown = title->GetBitmap().ConvertToImage();
            // std::equal below reads as many bytes from the expected picture as the shown one has,
            // three per pixel, so a 10 x 2 picture means 60 bytes. Different sizes must stop the
            // test before that read.
            ASSERT_EQ(shown.GetSize(), expected.GetSize());
            EXPECT_TRUE(std::equal(shown.GetData(),
                                   shown.GetData() + shown.GetWidth() * shown.GetHeight() * 3,
                                   expected.GetData()))
                << c.language;
        }
        alert.Hide();
    }
}

TEST_F(CommonAlert, TheShownAlertPicturesItsMessage)
{
    // On the heap because it is shown without a modal loop and ended by Destroy, which lets
    // wxWidgets delete it once its pending events are done.
    CommonAlertDialog* alert = new CommonAlertDialog(parent());
    alert->configure(TrackingTestIncomplete, AlertCancel, kHeadTrackingTest, kHeadTrackingTest,
                     kivora::controlpanel::operationFailureHelpUrl(3));
    alert->Show();
    const Rgb colour = cpgui::fileColour(cpgui::alertImagePath(TrackingTestIncomplete));
    // The message picture is 400 x 120; most of it is its colour.
    bool drawn = false;
    wxImage shown;
    // Painting takes an unknown number of event rounds, so the picture is taken again every 100
    // ms, for about 4 seconds at most, and the loop stops at the first good one.
    for (int attempt = 0; attempt < 40 && !drawn; ++attempt) {
        pumpFor(std::chrono::milliseconds(100));
        shown = picture(alert, "CommonAlertTrackingTestIncomplete");
        // The message has 400 x 120 = 48000 pixels, so 20000 is a little over 40 percent of it.
        // The tolerance of 8 allows for slight colour differences on screen.
        drawn = pixelsNear(shown, colour, 8) > 20000;
    }
    EXPECT_TRUE(drawn) << "the alert does not show its message: "
                       << pictureFile("CommonAlertTrackingTestIncomplete");
    alert->Destroy();
}

} // namespace
