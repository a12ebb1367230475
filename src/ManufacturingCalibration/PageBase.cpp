/*
 * Gives the wizard's pages a shared life cycle: a page registers for the library's callbacks in
 * OnInitDialog, works from its two timers, ends through endPage, and is then deleted by its owner
 * through destroyPage. The callbacks leave the window alone and post to m_poster; onMessage later
 * passes each event to the virtual onPageMessage on the window's thread. Teardown closes the
 * poster and withdraws the registrations before the window goes. A derived page calls this
 * OnInitDialog first and this OnPageDestroy last.
 */
#include "ManufacturingCalibration/PageBase.h"

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/CameraNumbering.h"

#include <wx/glcanvas.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <filesystem>

namespace kivora::calibration {

int cameraOfPage(int pageIndex)
{
    return pageIndex >= 1 && pageIndex <= 4 ? 4 - pageIndex : -1;
}

const char* wizardCameraName(int camera)
{
    // An index without an entry in the numbering gives an empty name, not null, so the result can
    // go straight into a text field.
    const std::optional<mvr::CameraNumbering> numbering = mvr::cameraByAcquisitionIndex(camera);
    if (!numbering)
        return "";
    // The inner pair sees the stylus, the outer pair the glasses.
    if (numbering->stylusCamera)
        return numbering->leftCamera ? "Inner Left" : "Inner Right";
    return numbering->leftCamera ? "Outer Left" : "Outer Right";
}

PageBase::PageBase(Trevane::SceneProcessing* sceneProcessing, int pageIndex, const std::string& scratchFolder,
                   int dialogId)
    : CalibrationDialogBase(nullptr, dialogId, kWizardCaption, wxIconBundle(), wxDefaultPosition,
                            wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      m_pageIndex(pageIndex), m_sceneProcessing(sceneProcessing), m_scratchFolder(scratchFolder),
      m_fastTimer(this, 1), m_slowTimer(this, 2)
{
    SetFont(wxFontInfo(14).FaceName("Arial"));
    setCalibrationPrompts(&m_prompts);
    // The callbacks do nothing, but they are kept as members so that releaseView can remove the
    // same objects that createView added.
    m_clickCallback = graphics::MouseDownCallback([](unsigned, graphics::POINT, graphics::OpenGlCtrl*) {});
    m_doubleClickCallback =
        graphics::MouseDownCallback([](unsigned, graphics::POINT, graphics::OpenGlCtrl*) {});
    // Initialisation waits for the event because a virtual call from this constructor would reach
    // the base version and not the derived page's. Skip lets the toolkit's own dialog
    // initialisation run too.
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        event.Skip();
        OnInitDialog();
    });
    Bind(wxEVT_TIMER, &PageBase::onTimer, this);
    Bind(EVT_CALIBRATION_MESSAGE, &PageBase::onMessage, this);
    Bind(wxEVT_MOUSEWHEEL, &PageBase::onMouseWheel, this);
    Bind(wxEVT_CLOSE_WINDOW, &PageBase::onClose, this);
    Bind(wxEVT_CHAR_HOOK, &PageBase::onCharHook, this);
    bindPowerEvents(*this, [this](int event) { onPowerBroadcast(event); });
}

PageBase::~PageBase()
{
    // Repeats the release for a page deleted without destroyPage, so that neither the poster nor
    // the library is left with a pointer to a dead window.
    m_poster.close();
    m_fastTimer.Stop();
    m_slowTimer.Stop();
    if (m_sceneProcessing) {
        m_sceneProcessing->SetICalibrationTimeRemaining(nullptr);
        m_sceneProcessing->SetIModeChanged(nullptr);
    }
    // The next page may already have installed its own prompts, so they are cleared only while
    // they still belong to this page.
    if (&calibrationPrompts() == &m_prompts)
        setCalibrationPrompts(nullptr);
}

void PageBase::StartFastTimer()
{
    m_fastTimer.Start(kFastPeriodMs);
}

void PageBase::StopFastTimer()
{
    m_fastTimer.Stop();
}

void PageBase::StartSlowTimer()
{
    m_slowTimer.Start(kSlowPeriodMs);
}

void PageBase::StopSlowTimer()
{
    m_slowTimer.Stop();
}

bool PageBase::OnInitDialog()
{
    // A second initialisation event returns false, and derived pages stop on it; otherwise they
    // would create their views and start their timers twice.
    if (m_initialised)
        return false;
    m_initialised = true;
    m_captionButtons.AddButton(1, 202, 201, false,
                               [this](int index, int pressed) { OnHitCaptionButton(index, pressed); });
    m_captionControl = new shell::CaptionButtonControl(this, m_captionButtons, 1);
    m_captionControl->Move(GetClientSize().GetWidth() - m_captionControl->GetSize().GetWidth() - 2, 2);
    if (m_sceneProcessing) {
        m_sceneProcessing->SetICalibrationTimeRemaining(this);
        m_sceneProcessing->SetIModeChanged(this);
    }
    return true;
}

void PageBase::OnPageDestroy()
{
    // The poster closes before the callbacks are unregistered, so one that arrives in between has
    // nowhere to post.
    m_poster.close();
    if (m_sceneProcessing) {
        m_sceneProcessing->SetICalibrationTimeRemaining(nullptr);
        m_sceneProcessing->SetIModeChanged(nullptr);
    }
    if (m_captionControl) {
        m_captionControl->Destroy();
        m_captionControl = nullptr;
    }
}

void PageBase::destroyPage()
{
    // The flag is set before OnPageDestroy runs, so timer events and messages that arrive during
    // the teardown are ignored.
    if (!m_destroyed) {
        m_destroyed = true;
        OnPageDestroy();
    }
    // The page must have been created with new, and the caller must not touch it after this call.
    delete this;
}

void PageBase::TimeRemaining(int mode, float secondsRemaining)
{
    m_poster.timeRemaining(mode, secondsRemaining);
}

void PageBase::ModeChanged(int newMode, int oldMode)
{
    m_poster.post(WM_MODE_CHANGED, newMode, oldMode);
}

void PageBase::LightingChanged(int exposure, int illumination)
{
    m_poster.post(WM_LIGHTING_CHANGED, exposure, illumination);
}

void PageBase::onMessage(wxThreadEvent& event)
{
    // Events queued before the poster closed can still be delivered afterwards; they are dropped
    // here.
    if (m_destroyed || !m_poster.open())
        return;
    onPageMessage(event.GetId(), event.GetInt(), event.GetExtraLong());
}

void PageBase::onPageMessage(int message, int wparam, long lparam)
{
    if (message == WM_TIME_REMAINING) {
        // The seconds travel packed in the long value, and the poster's decoder takes an event, so
        // a temporary one carries them.
        wxThreadEvent event;
        event.SetExtraLong(lparam);
        m_timeRemainingMode = wparam;
        m_timeRemaining = CalibrationMessagePoster::seconds(event);
    } else if (message == WM_MODE_CHANGED) {
        // Equal old and new modes are no change and leave the flag alone. A mode below
        // ActiveModeRunning passes 1, running or above passes 0.
        if (m_sceneProcessing && !m_destroyed && wparam != int(lparam))
            setMarlixAcquisitionImages(wparam < Trevane::ActiveModeRunning ? 1 : 0, true);
    }
}

void PageBase::onPowerBroadcast(int event)
{
    applyPowerEvent(acquisition(), event);
}

void PageBase::OnHitCaptionButton(int index, int pressed)
{
    if (index != 1 || pressed != 1)
        return;
    if (CCaptionButton* button = m_captionButtons.button(1))
        button->Toggle();
    CAboutDlg about(this, IDD_ABOUT, IDC_ABOUT_FILE_DATE);
    about.ShowModal();
}

void PageBase::restartCalibration()
{
    // Nothing is erased at this point: Yes only ends the page with code 1, whose high word of 0
    // leads back to page 0.
    if (wxMessageBox("Restarting calibration will erase all existing work.\nAre you sure?", "Confirm Restart",
                     wxYES_NO | wxICON_QUESTION, this) == wxYES)
        endPage(kPageOk);
}

graphics::OpenGlCtrl* PageBase::routeMouseWheel(const wxPoint& screen, int rotation)
{
    for (graphics::OpenGlCtrl* view : views()) {
        wxWindow* window = view ? view->GetWindow() : nullptr;
        if (!window)
            continue;
        const wxRect r = window->GetScreenRect();
        if (kivora::isPointInRect(&r, &screen)) {
            view->OnMouseWheel(0, short(rotation), {screen.x, screen.y});
            return view;
        }
    }
    return nullptr;
}

void PageBase::onMouseWheel(wxMouseEvent& event)
{
    if (!routeMouseWheel(ClientToScreen(event.GetPosition()), event.GetWheelRotation()))
        event.Skip();
}

void PageBase::endPage(int code)
{
    // The code is stored first so that endCode also works for a page shown without a modal loop,
    // where EndModal may not be called.
    m_endCode = code;
    if (IsModal())
        EndModal(code);
    else
        Hide();
}

void PageBase::onClose(wxCloseEvent&)
{
    endPage(wxID_CANCEL);
}

void PageBase::onCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE)
        endPage(wxID_CANCEL);
    else
        event.Skip();
}

void PageBase::onTimer(wxTimerEvent& event)
{
    if (m_destroyed)
        return;
    if (event.GetId() == GetFastTimerId())
        OnFastTimer();
    else if (event.GetId() == GetSlowTimerId())
        OnSlowTimer();
    else
        event.Skip();
}

Trevane::ImageAcquisition* PageBase::acquisition() const
{
    return m_sceneProcessing ? m_sceneProcessing->GetImageAcquisition() : nullptr;
}

std::unique_ptr<graphics::OpenGlCtrl> PageBase::createView(int frameId, int camera)
{
    // The frame is only a placeholder that gives the place. One at (10, 40) sized 640 by 480
    // becomes the corners (10, 40) and (650, 520). Without an acquisition or a camera the image
    // size is 0 by 0.
    wxWindow* frame = FindWindow(frameId);
    if (!frame)
        return nullptr;
    Trevane::ImageAcquisition* acq = acquisition();
    const int width = acq && camera >= 0 ? acq->GetCameraWidth(camera) : 0;
    const int height = acq && camera >= 0 ? acq->GetCameraHeight(camera) : 0;
    auto view = std::make_unique<graphics::OpenGlCtrl>(graphics::OpenGlCtrl::Orthographic2D, false);
    const wxRect r = frame->GetRect();
    if (!view->Create({r.x, r.y, r.x + r.width, r.y + r.height}, this))
        return nullptr;
    view->ChangeImageParams(width, height, false, graphics::OpenGlCtrl::Grey8);
    view->FitImage();
    view->DrawToScreen();
    view->AddMouseDownCallback(m_clickCallback);
    view->AddMouseDoubleclickCallback(m_doubleClickCallback);
    return view;
}

void PageBase::releaseView(graphics::OpenGlCtrl& view)
{
    view.RemoveMouseDownCallback(m_clickCallback);
    view.RemoveMouseDoubleclickCallback(m_doubleClickCallback);
    view.ClearDrawableObjects();
}

void PageBase::drawCameraImage(graphics::OpenGlCtrl& view, int camera, int step)
{
    Trevane::ImageAcquisition* acq = acquisition();
    Trevane::ImageProcessing* ip =
        m_sceneProcessing ? m_sceneProcessing->GetImageProcessing(camera) : nullptr;
    if (!acq || !ip)
        return;
    showCameraImage(*ip, *acq, view, false, true);
    // The label goes on after the image, and only when the last report was for this step, so a
    // countdown from another mode is not shown.
    if (m_timeRemainingMode == step && m_timeRemaining > 0)
        drawTimeRemaining(view, m_timeRemaining);
}

void PageBase::lightOnly(int camera)
{
    Trevane::ImageAcquisition* acq = acquisition();
    if (!acq)
        return;
    const int cameras = acq->GetNumConnectedCameras();
    // With camera 2 of four, the loop turns all four off and the line below turns 2 on. An index
    // at or above the connected count leaves every connected camera dark.
    for (int i = 0; i < cameras; ++i)
        acq->SetIlluminationEnabled(i, camera < 0);
    if (camera >= 0 && camera < cameras)
        acq->SetIlluminationEnabled(camera, true);
}

void PageBase::removeScratchFile(const std::string& name) const
{
    if (m_scratchFolder.empty() || name.empty())
        return;
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::path(m_scratchFolder) / name;
    // A missing file is no error and is passed over silently; a failed delete is logged and the
    // caller goes on. The error_code overloads keep the filesystem calls from throwing.
    if (std::filesystem::is_regular_file(path, ec) && !std::filesystem::remove(path, ec))
        KV_WARN("Cannot delete %s: %s", path.string().c_str(), ec.message().c_str());
}

void PageBase::showText(int id, const wxString& text)
{
    kivora::setTextIfChanged(this, id, text);
}

} // namespace kivora::calibration
