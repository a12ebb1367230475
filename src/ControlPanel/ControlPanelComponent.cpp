/*
 * Caches a screen's readiness answer, turns a failed check into the common alert, and gives the
 * dialog screens shared handlers for their title picture and for closing. isReady has to come
 * first: until it has run, reportNotReady leaves the alert untouched. The closing handlers differ
 * in whether the event travels on and whether resident settings are pulled back before the window
 * goes.
 */
#include "ControlPanel/ControlPanelComponent.h"

#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/SupportLinks.h"

#include <wx/utils.h>

#include <wx/statbmp.h>
#include <wx/xrc/xmlres.h>

bool ControlPanelComponent::isReady()
{
    if (!m_checked) {
        m_notReady = !checkReadiness();
        m_checked = true;
    }
    return !m_notReady;
}

void ControlPanelComponent::reportNotReady(CommonAlertDialog& alert)
{
    if (m_checked && m_notReady)
        describeFailure(alert);
}

// Error 3 gives kind 2. Error 0 gives kindWithoutError when that is 0 or more, else 0 - 1 = -1;
// the same number picks the help link.
void ControlPanelComponent::describeReadinessFailure(CommonAlertDialog& alert, int readinessError,
                                                     int kindWithoutError) const
{
    // The alert kinds 0 to 3 follow the errors 1 to 4.
    const int kind = readinessError == 0 && kindWithoutError >= 0 ? kindWithoutError : readinessError - 1;
    alert.configure(kind, AlertCancel, m_iconKind, m_titleKind,
                    kivora::controlpanel::readinessFailureHelpUrl(kind));
}

void ControlPanelComponentDialog::showTitleImage()
{
    if (m_titleImageName.empty())
        return;
    auto* image = dynamic_cast<wxStaticBitmap*>(FindWindow(XRCID(m_titleImageName.c_str())));
    if (!image)
        return;
    const int language = ControlPanelModel::getInstance().getLanguage();
    image->SetBitmap(AssetImages::loadLabelImage(ControlPanelModel::languageCode(language), titleKind()));
}

void ControlPanelComponentDialog::onShowTitle(wxShowEvent& event)
{
    // Hiding the dialog sends this event too, and needs no picture.
    if (event.IsShown())
        showTitleImage();
    event.Skip();
}

void ControlPanelComponentDialog::closeAndSkip(wxCommandEvent& event)
{
    Close(false);
    event.Skip();
}

void ControlPanelComponentDialog::closeOnly(wxCommandEvent&)
{
    closeModal();
}

void ControlPanelComponentDialog::closeOnly(wxThreadEvent&)
{
    closeModal();
}

void ControlPanelComponentDialog::closeModal()
{
    // A dialog's close handling presses its escape button; when that is the
    // button whose handler closes, the nested Close is ignored and the
    // modal loop would go on: an accepted close ends it here.
    if (Close(false) && IsModal())
        EndModal(wxID_CANCEL);
}

void ControlPanelComponentDialog::discardAndClose(wxCommandEvent& event)
{
    {
        // Both objects end with this block, so the cursor and the other windows are restored
        // before Close runs.
        wxBusyCursor busy;
        wxWindowDisabler disabled;
        ControlPanelModel::getInstance().pullPersistentSettingsToResident();
    }
    Close(false);
    event.Skip();
}
