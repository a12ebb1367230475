/*
 * Builds its widgets only once the readiness check has passed: checkReadiness calls buildScreen,
 * which loads the layout, puts a canvas into each container and asks the SDK for the stereo
 * buffer. Showing the dialog starts the timer and hiding it stops the timer; each tick repaints
 * both canvases and then updates the buffer. The canvases and the buffer can be null after a
 * partial build, so each use tests them first.
 */
#include "ControlPanel/StereoImagingTestDialog.h"

#include "ControlPanel/Browser.h"
#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ComponentTable.h"
#include "ControlPanel/ControlPanelModel.h"
#include "ControlPanel/StereoGLCanvas.h"
#include "ControlPanel/SupportLinks.h"

#include <wx/button.h>
#include <wx/xrc/xmlres.h>

namespace {

constexpr ComponentEntry kScreen = components::kStereoImagingTestDialog;

// A GL canvas made in its placeholder's container at once: a GL window that
// GTK moves to another parent after it was made presents nothing.
StereoGLSphereCubeCanvas* makeCanvas(wxWindow* panel, const char* placeholder)
{
    // The resource loader names the panel that stands in for an unknown control after the control
    // plus "_container", for example "StereoImagingTest2DCanvas_container".
    wxWindow* container = panel->FindWindow(wxString(placeholder) + "_container");
    if (!container)
        return nullptr;
    // The container is the wx parent and destroys the canvas, so the dialog keeps plain pointers
    // and must not delete them.
    return new StereoGLSphereCubeCanvas(container, wxID_ANY, wxDefaultPosition, wxSize(500, 500), 0,
                                        "GLCanvas", wxNullPalette);
}

} // namespace

void registerStereoImagingTestScreen()
{
    ComponentRegistry::setDialogFactory(
        kScreen.kind, [](wxWindow* parent) { return std::make_unique<StereoImagingTestDialog>(parent); });
}

StereoImagingTestDialog::StereoImagingTestDialog(wxWindow* parent)
    : ControlPanelComponentDialog(parent, kScreen.titleImageName, kScreen.kind, kScreen.kind), m_timer(this)
{
    Bind(wxEVT_SHOW, &StereoImagingTestDialog::onShow, this);
    Bind(wxEVT_TIMER, &StereoImagingTestDialog::onTimer, this, m_timer.GetId());
}

StereoImagingTestDialog::~StereoImagingTestDialog()
{
    // The timer stops first, so no tick can update the buffer once it is destroyed.
    m_timer.Stop();
    if (m_stereoBuffer)
        ControlPanelModel::getInstance().sdk().destroyStereoBuffer(m_stereoBuffer);
    m_stereoBuffer = nullptr;
}

bool StereoImagingTestDialog::checkReadiness()
{
    const bool ready = m_readiness.check(kScreen.readinessLevel);
    if (ready)
        buildScreen();
    // A ready system still gives false when the layout did not load or the buffer was not created,
    // as both leave m_stereoBuffer null.
    return ready && m_stereoBuffer;
}

void StereoImagingTestDialog::describeFailure(CommonAlertDialog& alert)
{
    describeReadinessFailure(alert, m_readiness.error, DisplayConnectionFailure);
}

void StereoImagingTestDialog::buildScreen()
{
    if (!wxXmlResource::Get()->LoadDialog(this, componentParent(), kScreen.layoutName))
        return;
    SetEscapeId(XRCID("StereoImagingTestBackButton"));
    wxWindow* panel = FindWindow(XRCID("StereoImagingTestPanel"));
    if (!panel)
        panel = this;
    m_canvas2D = makeCanvas(panel, "StereoImagingTest2DCanvas");
    m_canvas3D = makeCanvas(panel, "StereoImagingTest3DCanvas");
    // Canvases start with stereo on, so only the flat one needs a call.
    if (m_canvas2D)
        m_canvas2D->setStereo(false);
    Bind(wxEVT_BUTTON, &StereoImagingTestDialog::onHelp, this, XRCID("StereoImagingTestHelpButton"));
    Bind(wxEVT_BUTTON, &ControlPanelComponentDialog::closeAndSkip,
         static_cast<ControlPanelComponentDialog*>(this), XRCID("StereoImagingTestBackButton"));
    Fit();

    ControlPanelModel& model = ControlPanelModel::getInstance();
    kivora::controlpanel::KVTWObject* buffer = nullptr;
    // A failure leaves no buffer; the status is not otherwise used.
    if (model.sdk().createStereoBuffer(model.getSdkContext(), kivora::controlpanel::KVTW_GRAPHICS_API_OPENGL,
                                       nullptr, &buffer) == 0)
        m_stereoBuffer = buffer;
}

void StereoImagingTestDialog::onShow(wxShowEvent& event)
{
    if (event.IsShown()) {
        m_timer.Start(kTimerPeriodMs);
        showTitleImage();
    } else {
        m_timer.Stop();
    }
    event.Skip();
}

void StereoImagingTestDialog::onTimer(wxTimerEvent&)
{
    // This also covers a hidden parent, for which the dialog gets no hide event of its own.
    if (!IsShownOnScreen())
        return;
    // Refresh only queues a paint; the drawing and the swap happen in the canvas's paint handler.
    if (m_canvas2D)
        m_canvas2D->Refresh(true);
    if (m_canvas3D)
        m_canvas3D->Refresh(true);
    // Requests to update the buffer are not checked.
    if (m_stereoBuffer)
        ControlPanelModel::getInstance().sdk().updateStereoBuffer(m_stereoBuffer);
}

void StereoImagingTestDialog::onHelp(wxCommandEvent&)
{
    // Index 1 is the list that ends in "query=control+panel+stereo+imaging+test".
    openInDefaultBrowser(kivora::controlpanel::screenHelpUrl(1));
}
