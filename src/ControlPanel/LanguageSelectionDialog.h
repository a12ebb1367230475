// The language of the control panel's pictures, and the mouse-stylus
// emulation page; both screens are always ready.
#pragma once

#include "ControlPanel/ControlPanelComponent.h"

class wxObject;

// Five buttons choose the resident language (the current one's button is
// disabled), Save makes it persistent, Back drops it.
class LanguageSelectionDialog : public ControlPanelComponentDialog {
public:
    explicit LanguageSelectionDialog(wxWindow* parent);

    // The language a button event's source selects: the bitmap button's
    // name against the five buttons (Arabic, English, Spanish, Chinese,
    // Japanese, in that order); anything else selects English (0).
    static int languageOfSource(const wxObject* source);
    // The title in the resident language; each language's button enabled
    // unless it is the resident one; Save enabled while something is unsaved.
    void refreshLanguageButtons();

protected:
    bool checkReadiness() override;
    void describeFailure(CommonAlertDialog&) override {}

private:
    void onShow(wxShowEvent& event);
    void onLanguage(wxCommandEvent& event);
    void onSave(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// A page without settings: its title, a Save that does nothing and Back.
class MouseStylusEmulationDialog : public ControlPanelComponentDialog {
public:
    explicit MouseStylusEmulationDialog(wxWindow* parent);

protected:
    bool checkReadiness() override;
    void describeFailure(CommonAlertDialog&) override {}

private:
    void onSave(wxCommandEvent&) {}

    wxDECLARE_EVENT_TABLE();
};

// Put the screens into the main menu's registry.
void registerLanguageSelectionScreen();
void registerMouseStylusEmulationScreen();
