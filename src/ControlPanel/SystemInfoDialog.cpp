/*
 * Builds the system information screen once its readiness check passes and runs the export behind
 * its button. The tree belongs to ControlPanelModel; the dialog only wraps it in a view model,
 * which the view then owns. Export asks for a folder, hands it to the model and reports the result
 * in an alert.
 */
#include "ControlPanel/SystemInfoDialog.h"

#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentTable.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/ScreenDialogs.h"
#include "ControlPanel/SupportLinks.h"
#include "ControlPanel/SystemInfoDataViewModel.h"
#include "DialogBase/ChooserRunners.h"

#include "Internal/Reporting/Logger.h"

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

namespace {

constexpr const ComponentEntry& kScreen = components::kSystemInfoDialog;
constexpr const char* kCloseButton = "SystemInfoCloseButton";
// The folder chooser: caption, system menu and a resizable border, no close
// box.
constexpr long kChooserStyle = wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER;

} // namespace

SystemInfoDialog::SystemInfoDialog(wxWindow* parent)
    : ControlPanelComponentDialog(parent, kScreen.titleImageName, kScreen.kind, kScreen.kind)
{
}

bool SystemInfoDialog::checkReadiness()
{
    // The screen is built only after the check has passed; a false from either step makes the
    // whole call false.
    return m_readiness.check(kScreen.readinessLevel) && buildScreen();
}

void SystemInfoDialog::describeFailure(CommonAlertDialog& alert)
{
    describeReadinessFailure(alert, m_readiness.error);
}

bool SystemInfoDialog::buildScreen()
{
    if (!loadScreenLayout(*this, componentParent(), kScreen.layoutName, kCloseButton))
        return false;
    wxWindow* panel = FindWindow(XRCID("SystemInfoPanel"));
    if (!panel)
        panel = this;
    // The layout file holds only a placeholder for this control, so it is created here and
    // attached under the placeholder's name.
    m_view = new wxDataViewCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_HORIZ_RULES,
                                wxDefaultValidator, "dataviewCtrl");
    if (!wxXmlResource::Get()->AttachUnknownControl("SystemInfoTreeCtrl", m_view, panel))
        KV_WARN("The system information view has no place in the layout.");

    // Built once for each opening of the screen; the view shows it.
    const tinyxml2::XMLDocument& tree = ControlPanelModel::getInstance().buildSystemInfo();
    // The items point into the model's own document, so another buildSystemInfo call while this
    // view is open would leave them dangling.
    m_viewModel = new SystemInfoDataViewModel(tree);
    // A new model starts with one reference and the view adds its own. Dropping the first leaves
    // the view as owner, so m_viewModel is a borrowed pointer that must not be deleted here.
    m_view->AssociateModel(m_viewModel);
    m_viewModel->DecRef(); // the view keeps it

    struct Column {
        unsigned int modelColumn;
        int width;
    };
    for (const Column& c : {Column{0, 200}, Column{1, 400}}) {
        auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT);
        auto* column = new wxDataViewColumn(wxString(), renderer, c.modelColumn, c.width, wxALIGN_LEFT,
                                            wxDATAVIEW_COL_RESIZABLE);
        // The starting width is also the minimum: the columns can be widened from 200 and 400 but
        // not narrowed below that.
        column->SetMinWidth(c.width);
        m_view->AppendColumn(column);
    }
    Fit();
    return true;
}

void SystemInfoDialog::onExport(wxCommandEvent&)
{
    // Handles pending events before the chooser opens; true makes a nested call return quietly
    // instead of asserting.
    wxTheApp->Yield(true);
    // The chooser starts in the user's home folder.
    kivora::FolderChooser chooser(GetParentForModalDialog(GetParent(), kChooserStyle), "Kivora",
                                  wxGetHomeDir(), kChooserStyle);
    chooser.SetName("wxDirCtrl");
    wxString folder;
    {
        wxBusyCursor busy;
        // The chooser is exempt, or it could not be used while the other windows are disabled.
        wxWindowDisabler disabled(&chooser);
        folder = kivora::folderChooserRunner()(chooser);
    }
    // An empty folder means nothing was picked, so the export ends without an alert.
    if (folder.empty())
        return;

    CommonAlertDialog alert(this);
    {
        wxBusyCursor busy;
        // Nothing is exempt here, not even the alert created above, so it may be shown only after
        // this block has enabled the windows again.
        wxWindowDisabler disabled;
        const std::string path = folder.utf8_string();
        if (ControlPanelModel::getInstance().exportSystemInfo(path.c_str()))
            alert.configure(GenericSuccess, AlertConfirm, iconKind(), titleKind(), "");
        else
            alert.configure(GenericFailure, AlertCancel, iconKind(), titleKind(),
                            kivora::controlpanel::operationFailureHelpUrl(0));
    }
    alert.ShowModal();
}

void SystemInfoDialog::closeOnButtonClick(wxCommandEvent& event)
{
    // The Close button is the dialog's escape button: the skipped event
    // ends the modal loop, so a vetoed close must not pass it on, or the
    // dialog would close anyway.
    if (!Close(false)) {
        KV_WARN("Error closing System Information dialog.");
        return;
    }
    event.Skip();
}

void registerSystemInfoScreen()
{
    registerScreenDialog<SystemInfoDialog>(kScreen.kind);
}

// clang-format off
wxBEGIN_EVENT_TABLE(SystemInfoDialog, wxDialog)
    EVT_SHOW(SystemInfoDialog::onShowTitle)
    EVT_BUTTON(XRCID("SystemInfoExportButton"), SystemInfoDialog::onExport)
    EVT_BUTTON(XRCID("SystemInfoCloseButton"), SystemInfoDialog::closeOnButtonClick)
wxEND_EVENT_TABLE()
    // clang-format on
