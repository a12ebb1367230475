// The one alert every screen uses to report success, failure or a component
// that is not ready. It is constructed with its parent only and stays an
// empty, uncreated dialog until configure loads its layout (with the parent
// as layout parent) and fills it; the caller then shows it modally and
// ignores the result.
#pragma once

#include "ControlPanel/AssetImages.h"

#include <wx/dialog.h>

#include <string>

class CommonAlertDialog : public wxDialog {
public:
    static constexpr const char* kXrcName = "CommonAlertDialog";
    static constexpr const char* kTitleImage = "CommonAlertTitleImage";
    static constexpr const char* kIconImage = "CommonAlertIconImage";
    static constexpr const char* kMessageImage = "CommonAlertMessageImage";
    static constexpr const char* kHelpButton = "CommonAlertHelpButton";
    static constexpr const char* kBackButton = "CommonAlertBackButton";
    static constexpr const char* kCancelButton = "CommonAlertCancelButton";
    static constexpr const char* kConfirmButton = "CommonAlertConfirmButton";

    explicit CommonAlertDialog(wxWindow* parent) : m_alertParent(parent) {}

    // Loads the layout and shows the one button of `buttons` (which
    // Escape also presses), Help only for a non-empty link, the main-menu
    // icon of iconKind and the message picture of alertKind (GenericFailure
    // for a kind outside the table). The title picture of titleKind is put
    // in when the alert is shown, in the language of that moment.
    void configure(int alertKind, AlertButtons buttons, ComponentKind iconKind, ComponentKind titleKind,
                   const std::string& helpUrl);

    wxWindow* alertParent() const { return m_alertParent; }
    // Whether it was filled, so that there is something to show.
    bool isFilled() const { return GetHandle() != nullptr; }
    const std::string& helpUrl() const { return m_helpUrl; }
    ComponentKind alertTitleKind() const { return m_titleKind; }

    // The XRC name of the button of `buttons`.
    static const char* buttonName(AlertButtons buttons);

private:
    void onShow(wxShowEvent& event);
    void onButton(wxCommandEvent& event);
    void onHelp(wxCommandEvent& event);

    wxWindow* m_alertParent;
    std::string m_helpUrl;
    ComponentKind m_titleKind = kFirmwareUpdater;

    wxDECLARE_EVENT_TABLE();
};
