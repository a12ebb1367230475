/*
 * Drives two control panel screens, language choice and mouse-stylus emulation, and registers each
 * under the kind in its component entry. A language button's event is turned into a number,
 * written to the ControlPanelModel singleton, and the screen is then redrawn from that model. The
 * dialog keeps no copy of the choice, so the model must be changed before each refresh. Save
 * pushes the resident settings to the persistent ones, while Back goes to a handler that is not
 * defined here.
 */
#include "ControlPanel/LanguageSelectionDialog.h"

#include "ControlPanel/ComponentTable.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/ScreenDialogs.h"

#include <wx/bmpbuttn.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <cstring>

namespace {

constexpr const ComponentEntry& kLanguage = components::kLanguageSelectionDialog;
constexpr const ComponentEntry& kMouse = components::kMouseStylusEmulationDialog;

// The name does two jobs: it is compared with the window name of a pressed button, and XRCID turns
// it into the id used to find that button. It therefore has to match the layout resource and the
// event table exactly.
struct LanguageButton {
    const char* name;
    int language;
};

// In the order their names are compared.
constexpr LanguageButton kLanguageButtons[] = {
    {"LanguageSelectionArabicButton", 2},   {"LanguageSelectionEnglishButton", 0},
    {"LanguageSelectionSpanishButton", 1},  {"LanguageSelectionChineseButton", 3},
    {"LanguageSelectionJapaneseButton", 4},
};

constexpr const char* kSaveButton = "LanguageSelectionSaveButton";

} // namespace

// ---- language selection -------------------------------------------------------

LanguageSelectionDialog::LanguageSelectionDialog(wxWindow* parent)
    : ControlPanelComponentDialog(parent, kLanguage.titleImageName, kLanguage.kind, kLanguage.kind)
{
}

bool LanguageSelectionDialog::checkReadiness()
{
    // Readiness depends on the layout alone: the result of loadScreenLayout is returned unchanged.
    return loadScreenLayout(*this, componentParent(), kLanguage.layoutName, "LanguageSelectionBackButton");
}

int LanguageSelectionDialog::languageOfSource(const wxObject* source)
{
    // The cast gives null both for a null source and for an object of another class, so one test
    // covers the two cases.
    const auto* button = dynamic_cast<const wxBitmapButton*>(source);
    if (!button)
        return 0;
    const wxString name = button->GetName();
    for (const LanguageButton& b : kLanguageButtons) {
        if (name == b.name)
            return b.language;
    }
    // An unknown name gives 0, the same number as the English button, so a caller cannot tell the
    // two apart.
    return 0;
}

void LanguageSelectionDialog::refreshLanguageButtons()
{
    showTitleImage();
    const ControlPanelModel& model = ControlPanelModel::getInstance();
    const int resident = model.getLanguage();
    for (const LanguageButton& b : kLanguageButtons) {
        // A button absent from the layout is skipped. With resident language 3, the Chinese button
        // is disabled and the other four are enabled.
        if (wxWindow* button = FindWindow(XRCID(b.name)))
            button->Enable(b.language != resident);
    }
    if (wxWindow* save = FindWindow(XRCID(kSaveButton)))
        save->Enable(model.hasUnsavedSettings());
}

void LanguageSelectionDialog::onShow(wxShowEvent& event)
{
    // Show events also arrive when the window is hidden; only showing needs fresh button states.
    if (event.IsShown())
        refreshLanguageButtons();
    // Skip lets the event travel on to other handlers, which would otherwise not see it.
    event.Skip();
}

void LanguageSelectionDialog::onLanguage(wxCommandEvent& event)
{
    // The model is set first because the refresh reads the language back from it. Pressing the
    // Japanese button stores 4, after which that button is the disabled one.
    ControlPanelModel::getInstance().setLanguage(languageOfSource(event.GetEventObject()));
    refreshLanguageButtons();
}

void LanguageSelectionDialog::onSave(wxCommandEvent&)
{
    {
        // The inner block limits the busy cursor and the disabled windows to the push itself. Both
        // are undone by their destructors before the refresh sets the button states.
        wxBusyCursor busy;
        wxWindowDisabler disabled;
        ControlPanelModel::getInstance().pushResidentSettingsToPersistentSettings();
    }
    refreshLanguageButtons();
}

// ---- mouse-stylus emulation -----------------------------------------------------

MouseStylusEmulationDialog::MouseStylusEmulationDialog(wxWindow* parent)
    : ControlPanelComponentDialog(parent, kMouse.titleImageName, kMouse.kind, kMouse.kind)
{
}

bool MouseStylusEmulationDialog::checkReadiness()
{
    return loadScreenLayout(*this, componentParent(), kMouse.layoutName, "MouseStylusEmulationBackButton");
}

void registerLanguageSelectionScreen()
{
    // The kind is the registry key here and is also what the constructor hands to its base class,
    // so both must come from the same entry.
    registerScreenDialog<LanguageSelectionDialog>(kLanguage.kind);
}

void registerMouseStylusEmulationScreen()
{
    registerScreenDialog<MouseStylusEmulationDialog>(kMouse.kind);
}

// clang-format off
wxBEGIN_EVENT_TABLE(LanguageSelectionDialog, wxDialog)
    EVT_SHOW(LanguageSelectionDialog::onShow)
    EVT_BUTTON(XRCID("LanguageSelectionEnglishButton"), LanguageSelectionDialog::onLanguage)
    EVT_BUTTON(XRCID("LanguageSelectionSpanishButton"), LanguageSelectionDialog::onLanguage)
    EVT_BUTTON(XRCID("LanguageSelectionArabicButton"), LanguageSelectionDialog::onLanguage)
    EVT_BUTTON(XRCID("LanguageSelectionChineseButton"), LanguageSelectionDialog::onLanguage)
    EVT_BUTTON(XRCID("LanguageSelectionJapaneseButton"), LanguageSelectionDialog::onLanguage)
    EVT_BUTTON(XRCID("LanguageSelectionSaveButton"), LanguageSelectionDialog::onSave)
    EVT_BUTTON(XRCID("LanguageSelectionBackButton"), LanguageSelectionDialog::discardAndClose)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(MouseStylusEmulationDialog, wxDialog)
    EVT_SHOW(MouseStylusEmulationDialog::onShowTitle)
    EVT_BUTTON(XRCID("MouseStylusEmulationSaveButton"), MouseStylusEmulationDialog::onSave)
    EVT_BUTTON(XRCID("MouseStylusEmulationBackButton"), MouseStylusEmulationDialog::closeOnly)
wxEND_EVENT_TABLE()
    // clang-format on
