// The language screen and the mouse-stylus emulation page from the main
// menu: the buttons follow the resident language, Back drops a choice,
// Save keeps it in Settings.xml; which button an event came from; the
// emulation page changes nothing and closes on Back and Escape.
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/LanguageSelectionDialog.h"

#include "SystemScreenTestSupport.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/xrc/xmlres.h>

namespace sstest {
namespace {

using namespace std::chrono_literals;

// Drives two modal screens from the main menu and checks what they do to the settings model, to
// the pictures shown and to the settings file. The fixture registers a script under a dialog's
// name and then presses the menu button that opens it; the script clicks controls and has to end
// by closing the dialog. The dialog and the tests share one model,
// ControlPanelModel::getInstance(), so a choice can be read from it while the dialog is still open
// and again after it closes.
const char* const kLanguageButtons[] = {"LanguageSelectionEnglishButton", "LanguageSelectionSpanishButton",
                                        "LanguageSelectionArabicButton", "LanguageSelectionChineseButton",
                                        "LanguageSelectionJapaneseButton"};

// The names of the enabled controls among the five buttons and Save.
std::vector<std::string> enabledButtons(wxWindow& dialog)
{
    std::vector<std::string> enabled;
    // The result follows the order of this list, with Save last. The tests compare whole vectors,
    // so an expected list must be built in the same order.
    std::vector<const char*> names(std::begin(kLanguageButtons), std::end(kLanguageButtons));
    names.push_back("LanguageSelectionSaveButton");
    for (const char* name : names) {
        // A missing control fails the expectation but does not stop the loop, so the null test
        // below is still needed before IsEnabled().
        wxWindow* button = dialog.FindWindow(XRCID(name));
        EXPECT_NE(button, nullptr) << name;
        if (button && button->IsEnabled())
            enabled.push_back(name);
    }
    return enabled;
}

// Builds the expected result for enabledButtons() when `language` is the current one. Save is left
// out, so a caller that expects it enabled appends it at the end.
std::vector<std::string> allButtonsBut(const char* language)
{
    std::vector<std::string> names;
    for (const char* name : kLanguageButtons) {
        // Compares text; comparing the two char pointers would compare addresses.
        if (std::string(name) != language)
            names.push_back(name);
    }
    return names;
}

class LanguageScreen : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test presses buttons on
        // a program that did not start.
        ASSERT_TRUE(start());
    }

    // Opens the language screen and runs `script` in it; true when it closed.
    bool open(const char* name, const std::function<void(wxDialog&)>& script, const char* button)
    {
        // Written by the script through a reference, so the script has to run before press()
        // returns. It stays false if the dialog never appeared.
        bool closed = false;
        // Registered before the press, because the press is what brings the modal dialog up.
        onScreen(name, [&](wxDialog& dialog) {
            script(dialog);
            // The close requested by the script's last click may need further events, so they are
            // pumped for up to ten seconds. A script that leaves the dialog open makes open()
            // return false.
            closed = kvtest::pumpUntil([&] { return !dialog.IsModal(); }, 10s);
        });
        press(button);
        return closed;
    }
    bool openLanguages(const std::function<void(wxDialog&)>& script)
    {
        return open("LanguageSelectionDialog", script, "MainMenuLanguageSelectionButton");
    }

    // The title picture the main menu shows for one component, used to see whether the menu
    // follows the language chosen in the dialog.
    std::vector<unsigned char> menuTitle(ComponentKind kind)
    {
        return shownPicture(frame, ControlPanelFrame::titleImageName(kind));
    }
};

TEST_F(LanguageScreen, TheButtonsFollowTheResidentLanguageAndBackDropsTheChoice)
{
    ControlPanelModel& model = ControlPanelModel::getInstance();
    EXPECT_TRUE(openLanguages([&](wxDialog& dialog) {
        // wxWidgets turns Escape into a click on the escape button, so Escape takes the same path
        // as Back.
        EXPECT_EQ(dialog.GetEscapeId(), XRCID("LanguageSelectionBackButton"));
        EXPECT_EQ(enabledButtons(dialog), allButtonsBut("LanguageSelectionEnglishButton"))
            << "English current: only its button disabled, nothing to save";
        EXPECT_EQ(shownPicture(&dialog, "LanguageSelectionTitleImage"),
                  pixels(AssetImages::loadLabelImage("en", kLanguageSelection)));

        kvtest::click(&dialog, XRCID("LanguageSelectionSpanishButton"));
        EXPECT_EQ(model.getLanguage(), 1);
        // The choice is resident at once, before any save: English (0) becomes Spanish (1), the
        // English button is enabled again, and Save joins the list because there is now something
        // to store.
        std::vector<std::string> spanish = allButtonsBut("LanguageSelectionSpanishButton");
        spanish.push_back("LanguageSelectionSaveButton");
        EXPECT_EQ(enabledButtons(dialog), spanish);
        EXPECT_EQ(shownPicture(&dialog, "LanguageSelectionTitleImage"),
                  pixels(AssetImages::loadLabelImage("es", kLanguageSelection)));
        dialog.Refresh();
        // Refresh() merely marks the window for repainting; Update() paints it now, so the picture
        // shows the Spanish state.
        dialog.Update();
        kvtest::picture(&dialog, "LanguageSelectionDialog");

        kvtest::click(&dialog, XRCID("LanguageSelectionBackButton"));
    }));
    EXPECT_EQ(model.getLanguage(), 0) << "the resident language is the persistent one again";
    EXPECT_FALSE(model.hasUnsavedSettings());
    for (const ComponentKind kind : {kHelpAndSupport, kLanguageSelection, kSystemInformation})
        EXPECT_EQ(menuTitle(kind), pixels(AssetImages::loadLabelImage("en", kind))) << kind;
    EXPECT_TRUE(alerts.empty());
}

TEST_F(LanguageScreen, SaveKeepsTheChoiceInTheSettingsFile)
{
    EXPECT_TRUE(openLanguages([&](wxDialog& dialog) {
        kvtest::click(&dialog, XRCID("LanguageSelectionSpanishButton"));
        kvtest::click(&dialog, XRCID("LanguageSelectionSaveButton"));
        // Nothing is pending after the save, and Spanish is now the current language, so both
        // buttons are disabled.
        EXPECT_FALSE(dialog.FindWindow(XRCID("LanguageSelectionSaveButton"))->IsEnabled());
        EXPECT_FALSE(dialog.FindWindow(XRCID("LanguageSelectionSpanishButton"))->IsEnabled());
        kvtest::key(&dialog, WXK_ESCAPE);
    }));
    EXPECT_NE(kvtest::readFile(cptest::settingsPath()).find("<Language code=\"es\""), std::string::npos)
        << kvtest::readFile(cptest::settingsPath());
    EXPECT_EQ(ControlPanelModel::getInstance().getLanguage(), 1) << "Escape after Save drops nothing";
    EXPECT_EQ(menuTitle(kHelpAndSupport), pixels(AssetImages::loadLabelImage("es", kHelpAndSupport)));
    // As after a restart of the control panel.
    cptest::Loaders none(false, false);
    // A second model that reads the file for itself; asking the singleton again would not prove
    // that the choice was stored.
    ControlPanelModel afresh(none.options());
    EXPECT_EQ(afresh.getLanguage(), 1);
}

TEST_F(LanguageScreen, AnEventFromAnythingButALanguageButtonSelectsEnglish)
{
    EXPECT_TRUE(openLanguages([&](wxDialog& dialog) {
        kvtest::click(&dialog, XRCID("LanguageSelectionJapaneseButton"));
        // A failed ASSERT leaves just this lambda. Back would then not be clicked, and open()
        // would wait out its time and return false.
        ASSERT_EQ(ControlPanelModel::getInstance().getLanguage(), 4);
        // The Chinese button's event, but from the Save button.
        wxCommandEvent event(wxEVT_BUTTON, XRCID("LanguageSelectionChineseButton"));
        event.SetEventObject(dialog.FindWindow(XRCID("LanguageSelectionSaveButton")));
        // ProcessEvent runs the handler before it returns, so the model can be checked on the next
        // line. The id says Chinese (3), yet the result is 0: the event's source object decides.
        dialog.GetEventHandler()->ProcessEvent(event);
        EXPECT_EQ(ControlPanelModel::getInstance().getLanguage(), 0);
        EXPECT_FALSE(dialog.FindWindow(XRCID("LanguageSelectionEnglishButton"))->IsEnabled());
        kvtest::click(&dialog, XRCID("LanguageSelectionBackButton"));
    }));

    // The sources by themselves, in a window of the test's own.
    wxFrame window(nullptr, wxID_ANY, "sources");
    struct Case {
        wxObject* source;
        int language;
    };
    // Carries a language button's name but is not a bitmap button, so it counts as English: the
    // class and the name must both match. The window owns its child controls and deletes them.
    auto* plain = new wxButton(&window, wxID_ANY, "Spanish", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "LanguageSelectionSpanishButton");
    auto bitmapButton = [&](const char* name) {
        return new wxBitmapButton(&window, wxID_ANY, wxBitmap(8, 8), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, name);
    };
    // English is both a real answer and the fallback, both 0, so the rows from Spanish to Japanese
    // are the ones that prove the name lookup.
    const Case cases[] = {
        {nullptr, 0},
        {plain, 0},
        {&window, 0},
        {bitmapButton("LanguageSelectionEnglishButton"), 0},
        {bitmapButton("LanguageSelectionSpanishButton"), 1},
        {bitmapButton("LanguageSelectionArabicButton"), 2},
        {bitmapButton("LanguageSelectionChineseButton"), 3},
        {bitmapButton("LanguageSelectionJapaneseButton"), 4},
        {bitmapButton("LanguageSelectionKlingonButton"), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageSelectionDialog::languageOfSource(c.source), c.language)
            << (c.source ? dynamic_cast<wxWindow*>(c.source)->GetName().utf8_string() : "null");
}

TEST_F(LanguageScreen, TheMouseEmulationPageSavesNothingAndClosesOnBackAndEscape)
{
    ControlPanelModel& model = ControlPanelModel::getInstance();
    // Taken before the page opens, to be compared after both visits.
    const bool led = model.getStylusLedEnabled(), haptics = model.getStylusHapticsEnabled();
    const int handedness = model.getHandedness(), language = model.getLanguage();
    const std::string settings = kvtest::readFile(cptest::settingsPath());
    EXPECT_TRUE(open(
        "MouseStylusEmulationDialog",
        [&](wxDialog& dialog) {
            EXPECT_EQ(shownPicture(&dialog, "MouseStylusEmulationTitleImage"),
                      pixels(AssetImages::loadLabelImage("en", kMouseStylusEmulation)));
            kvtest::click(&dialog, XRCID("MouseStylusEmulationSaveButton"));
            // Lets a close that Save might have queued take effect before IsModal() is asked.
            kvtest::pumpOnce();
            EXPECT_TRUE(dialog.IsModal()) << "Save leaves the page open";
            kvtest::click(&dialog, XRCID("MouseStylusEmulationBackButton"));
        },
        "MainMenuMouseStylusEmulationButton"));
    // Back ended the first visit, so Escape needs a second one.
    EXPECT_TRUE(open(
        "MouseStylusEmulationDialog",
        [&](wxDialog& dialog) {
            EXPECT_EQ(dialog.GetEscapeId(), XRCID("MouseStylusEmulationBackButton"));
            kvtest::key(&dialog, WXK_ESCAPE);
        },
        "MainMenuMouseStylusEmulationButton"));
    EXPECT_EQ(model.getStylusLedEnabled(), led);
    EXPECT_EQ(model.getStylusHapticsEnabled(), haptics);
    EXPECT_EQ(model.getHandedness(), handedness);
    EXPECT_EQ(model.getLanguage(), language);
    EXPECT_FALSE(model.hasUnsavedSettings());
    // Comparing the whole text also catches a change to a setting that the model checks above do
    // not read.
    EXPECT_EQ(kvtest::readFile(cptest::settingsPath()), settings);
    EXPECT_TRUE(alerts.empty());
}

} // namespace
} // namespace sstest
