/*
 * Fills and runs the shared alert. configure loads the layout, then finds the controls by XRC name
 * to show, hide or give them pictures; a name that is not found is skipped. The title picture
 * waits for onShow, which asks the model for the current language. Back, Cancel and Confirm all
 * close the alert through onButton, while Help opens the link and leaves it open.
 */
#include "ControlPanel/CommonAlertDialog.h"

#include "ControlPanel/Browser.h"
#include "ControlPanel/ControlPanelModel.h"

#include "Internal/Reporting/Logger.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/xrc/xmlres.h>

// clang-format off
wxBEGIN_EVENT_TABLE(CommonAlertDialog, wxDialog)
    EVT_SHOW(CommonAlertDialog::onShow)
    EVT_BUTTON(XRCID("CommonAlertBackButton"), CommonAlertDialog::onButton)
    EVT_BUTTON(XRCID("CommonAlertCancelButton"), CommonAlertDialog::onButton)
    EVT_BUTTON(XRCID("CommonAlertConfirmButton"), CommonAlertDialog::onButton)
    EVT_BUTTON(XRCID("CommonAlertHelpButton"), CommonAlertDialog::onHelp)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace
{

    void showControl(wxWindow * dialog, const char* name, bool shown)
    {
        if (wxWindow* control = dialog->FindWindow(XRCID(name)))
            control->Show(shown);
    }

    void setPicture(wxWindow * dialog, const char* name, const wxBitmap& bitmap)
    {
        // The cast gives null both for a missing control and for one that is not a static bitmap.
        if (auto* image = dynamic_cast<wxStaticBitmap*>(dialog->FindWindow(XRCID(name))))
            image->SetBitmap(bitmap);
    }

} // namespace

const char* CommonAlertDialog::buttonName(AlertButtons buttons)
{
    switch (buttons) {
    case AlertBack:
        return kBackButton;
    case AlertCancel:
        return kCancelButton;
    case AlertConfirm:
        return kConfirmButton;
    }
    return "";
}

void CommonAlertDialog::configure(int alertKind, AlertButtons buttons, ComponentKind iconKind,
                                  ComponentKind titleKind, const std::string& helpUrl)
{
    // Has to come first: the controls looked up below exist only once the layout has created them.
    if (!wxXmlResource::Get()->LoadDialog(this, m_alertParent, kXrcName))
        KV_ERROR("The alert's layout %s could not be loaded.", kXrcName);
    SetEscapeId(XRCID(buttonName(buttons)));
    m_helpUrl = helpUrl;
    m_titleKind = titleKind;

    showControl(this, kHelpButton, !m_helpUrl.empty());
    showControl(this, kBackButton, buttons == AlertBack);
    showControl(this, kCancelButton, buttons == AlertCancel);
    showControl(this, kConfirmButton, buttons == AlertConfirm);

    setPicture(this, kIconImage, AssetImages::loadMainMenuIcon(iconKind));
    // alertKind is a plain int, so it is checked before the cast; -1 or 8 shows the GenericFailure
    // picture.
    const bool known = alertKind >= ServerConnectionFailure && alertKind <= GenericSuccess;
    setPicture(this, kMessageImage,
               AssetImages::loadAlertImage(known ? AlertKind(alertKind) : GenericFailure));

    // Hidden buttons and new pictures change the space needed, so sizing comes last.
    Layout();
    Fit();
}

void CommonAlertDialog::onShow(wxShowEvent& event)
{
    if (event.IsShown()) {
        const std::string code =
            ControlPanelModel::languageCode(ControlPanelModel::getInstance().getLanguage());
        setPicture(this, kTitleImage, AssetImages::loadLabelImage(code, m_titleKind));
    }
    event.Skip();
}

void CommonAlertDialog::onButton(wxCommandEvent& event)
{
    Close(false);
    event.Skip();
}

void CommonAlertDialog::onHelp(wxCommandEvent&)
{
    openInDefaultBrowser(m_helpUrl);
}
