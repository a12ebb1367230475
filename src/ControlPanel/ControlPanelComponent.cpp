#include "ControlPanel/ControlPanelComponent.h"

#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ControlPanelModel.h"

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
