/*
 * Runs the calibration window around one scene processing object, which the window starts, polls
 * and finally deletes. Library callbacks only post messages; the window's own thread handles them,
 * and two timers pull everything else: one redraws the images and the scene, the other updates the
 * title and value fields. Edits and buttons go straight to the processing object. A null
 * processing pointer means not started or already shut down, so handlers test it first. Startup
 * must create the processing before the panels and the timers last, and shutdown() undoes this in
 * a fixed order.
 */
#include "Calibration/TrevaneCalibrationDlg.h"

#include "Calibration/CalibrationCommands.h"
#include "Calibration/CalibrationPrompts.h"
#include "Calibration/CalibrationStartup.h"
#include "Calibration/CalibrationTransfer.h"
#include "Internal/Common/FeatureFlags.h"
#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "Calibration/CalibrationViewMath.h"
#include "DialogBase/ChooserRunners.h"
#include "DialogBase/RaiiAutoBool.h"
#include "KvVexalBase/FileVersionInfo.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/glcanvas.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivora::calibration {

using graphics::COLORREF;
using graphics::OpenGlCtrl;
using graphics::Point3D;

namespace {

using namespace colours;
// Users of this table cap the index at 3, so a fifth camera shares the last colour.
constexpr COLORREF kCameraColours[4] = {kRed, kGreen, kBlue, kGrey};
constexpr int kPanelGap = 6;
constexpr int kMargin = 8;
constexpr int kSceneWidth = 480;
constexpr int kSceneHeight = 360;
// Corners in order around a rectangle of about 0.521 by 0.293, centred on the origin of the z = 0
// plane. drawOutline() joins neighbours, so the order matters.
constexpr double kOutline[4][2] = {{-0.26064, -0.14661}, {-0.26064, 0.14661}, {0.26064, 0.14661}, {0.26064, -0.14661}};

wxString formatted(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The right and bottom edges lie one past the last pixel: x = 8 with width 480 gives right = 488.
graphics::RECT rectOf(const wxRect& r)
{
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

TrevaneCalibrationDlg* g_window = nullptr; // for the double-click callback

} // namespace

// Returned by reference so that a caller can replace how the program ends. The default does not
// return; a replacement may, and OnInitDialog() then reports failure.
std::function<void(int)>& TrevaneCalibrationDlg::exitFunction()
{
    static std::function<void(int)> exit = [](int code) { std::exit(code); };
    return exit;
}

TrevaneCalibrationDlg::TrevaneCalibrationDlg(const Trevane::SceneProcessing::CalibrationTiming& timing)
    : CalibrationDialogBase(nullptr, IDD, "Trevane Calibration Application", wxIconBundle(), wxDefaultPosition,
                            wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      m_timing(timing), m_refreshTimer(this, kRefreshTimerId), m_statusTimer(this, kStatusTimerId)
{
    Logger::getInstance()->setLogSubdirectory("MVVexal");
    // The double-click callback captures nothing and finds the window through this pointer.
    g_window = this;
    // The shared routines show their boxes through this member, so the destructor has to withdraw
    // it.
    setCalibrationPrompts(&m_prompts);
    // The controls must exist before the initialisation event, whose handler looks them up by id.
    layOut();
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        event.Skip();
        OnInitDialog();
    });
    Bind(wxEVT_TIMER, &TrevaneCalibrationDlg::onTimer, this);
    Bind(EVT_CALIBRATION_MESSAGE, &TrevaneCalibrationDlg::onMessage, this);
    Bind(wxEVT_MOUSEWHEEL, &TrevaneCalibrationDlg::onMouseWheel, this);
    Bind(wxEVT_CLOSE_WINDOW, &TrevaneCalibrationDlg::onClose, this);
    bindPowerEvents(*this, [this](int event) { onPowerBroadcast(event); });
}

// shutdown() does nothing the second time, so this also covers a window destroyed without a close
// event. The global pointer and the prompts are reset only if they still belong to this window, so
// a newer window keeps its own.
TrevaneCalibrationDlg::~TrevaneCalibrationDlg()
{
    shutdown();
    if (g_window == this)
        g_window = nullptr;
    if (&calibrationPrompts() == &m_prompts)
        setCalibrationPrompts(nullptr);
}

// Creates every control at computed positions, working downwards with y, and then binds the
// handlers. The camera and scene frames stay hidden: they only mark the rectangles where the
// panels and the scene view are placed later, and to which enlarged views return.
void TrevaneCalibrationDlg::layOut()
{
    // The camera places, left to right: cameras 3, 2, 1, 0.
    const int leftToRight[4] = {IDC_CAMERA_FRAME_3, IDC_CAMERA_FRAME_2, IDC_CAMERA_FRAME_1, IDC_CAMERA_FRAME_0};
    // Each place is 322 wide with a gap of 6, so the four start at x = 8, 336, 664 and 992.
    for (int i = 0; i < 4; ++i) {
        auto* frame = new wxWindow(this, leftToRight[i],
                                   wxPoint(kMargin + i * (DisplayElements::kWidth + kPanelGap), kMargin),
                                   wxSize(DisplayElements::kWidth, DisplayElements::kHeight));
        frame->Hide();
    }
    const int sceneTop = kMargin * 2 + DisplayElements::kHeight;
    auto* scene = new wxWindow(this, IDC_SCENE_FRAME, wxPoint(kMargin, sceneTop), wxSize(kSceneWidth, kSceneHeight));
    scene->Hide();

    const int x0 = kMargin * 2 + kSceneWidth;
    int y = sceneTop;
    auto label = [this](const char* text, int x, int yy, int id = wxID_ANY) {
        return new wxStaticText(this, id, text, wxPoint(x, yy + 3));
    };
    auto edit = [this](int id, int x, int yy, int width = 60, long style = 0) {
        return new wxTextCtrl(this, id, wxEmptyString, wxPoint(x, yy), wxSize(width, 24), style);
    };
    auto spin = [this](int id, wxTextCtrl* buddy, int x, int yy) {
        auto* s = new CNumSpinCtrl(this, id, wxPoint(x, yy));
        s->SetBuddy(buddy);
        return s;
    };
    label("Exposure:", x0, y);
    m_exposureSpin = spin(IDC_EXPOSURE_SPIN, edit(IDC_EXPOSURE, x0 + 90, y), x0 + 152, y);
    label("Illumination:", x0 + 190, y);
    m_illuminationSpin = spin(IDC_ILLUMINATION_SPIN, edit(IDC_ILLUMINATION, x0 + 280, y), x0 + 342, y);
    y += 30;
    label("Threshold:", x0, y);
    m_thresholdSpin = spin(IDC_THRESHOLD_SPIN, edit(IDC_THRESHOLD, x0 + 90, y), x0 + 152, y);
    new wxCheckBox(this, IDC_UNDISTORTED, "Undistorted", wxPoint(x0 + 190, y + 2));
    new wxCheckBox(this, IDC_FLIP, "Flip Greyscale", wxPoint(x0 + 320, y + 2));
    y += 34;
    new wxStaticBox(this, wxID_ANY, "Velmora", wxPoint(x0, y), wxSize(400, 56));
    label("Pitch", x0 + 10, y + 20);
    m_pitchSpin = spin(IDC_PITCH_SPIN, edit(IDC_PITCH, x0 + 60, y + 20), x0 + 122, y + 20);
    label("deg", x0 + 144, y + 20);
    label("S/N:", x0 + 190, y + 20);
    edit(IDC_SERIAL, x0 + 230, y + 20, 150);
    y += 64;
    new wxCheckBox(this, IDC_MANUAL, "Manual", wxPoint(x0, y + 4));
    new wxButton(this, IDC_CALIBRATE, "Calibrate", wxPoint(x0 + 90, y), wxSize(90, 28));
    new wxButton(this, IDC_CLEAR_ALL, "Clear All", wxPoint(x0 + 190, y), wxSize(90, 28));
    new wxCheckBox(this, IDC_VERIFICATION, "Verification", wxPoint(x0 + 290, y + 4));
    y += 34;
    new wxButton(this, IDC_SAVE, "Save...", wxPoint(x0, y), wxSize(90, 28));
    new wxButton(this, IDC_LOAD, "Load...", wxPoint(x0 + 96, y), wxSize(90, 28));
    new wxButton(this, IDC_UPLOAD, "Upload...", wxPoint(x0 + 192, y), wxSize(90, 28));
    new wxButton(this, IDC_DOWNLOAD, "Download", wxPoint(x0 + 288, y), wxSize(90, 28));
    y += 36;
    new wxStaticBox(this, IDC_OFFSET_GROUP, "Ground Plane Offset", wxPoint(x0, y), wxSize(400, 86));
    const int offsetIds[3] = {IDC_OFFSET_X, IDC_OFFSET_Y, IDC_OFFSET_Z};
    const int labelIds[3] = {IDC_OFFSET_LABEL_X, IDC_OFFSET_LABEL_Y, IDC_OFFSET_LABEL_Z};
    const char* labels[3] = {"X:", "Y:", "Z:"};
    const int rotationIds[3] = {IDC_OFFSET_ROLL, IDC_OFFSET_PITCH, IDC_OFFSET_YAW};
    const char* rotationLabels[3] = {"R:", "P:", "Y:"};
    for (int i = 0; i < 3; ++i) {
        label(labels[i], x0 + 10 + i * 128, y + 20, labelIds[i]);
        edit(offsetIds[i], x0 + 40 + i * 128, y + 20, 80);
        label(rotationLabels[i], x0 + 10 + i * 128, y + 52);
        edit(rotationIds[i], x0 + 40 + i * 128, y + 52, 80);
    }
    y += 94;
    label("Acquisition:", x0, y);
    edit(IDC_ACQUISITION_PERIOD, x0 + 130, y, 60, wxTE_READONLY);
    edit(IDC_ACQUISITION_EXECUTION, x0 + 196, y, 60, wxTE_READONLY);
    y += 28;
    label("Scene Processing:", x0, y);
    edit(IDC_PROCESSING_PERIOD, x0 + 130, y, 60, wxTE_READONLY);
    edit(IDC_PROCESSING_EXECUTION, x0 + 196, y, 60, wxTE_READONLY);

    // This comes to 8 + 4 x 328 = 1320 wide and 474 + 360 + 8 = 842 high.
    SetClientSize(kMargin + 4 * (DisplayElements::kWidth + kPanelGap), sceneTop + kSceneHeight + kMargin);

    // One handler serves the three fields and tells them apart by the event's id.
    for (int id : {IDC_EXPOSURE, IDC_ILLUMINATION, IDC_THRESHOLD})
        Bind(wxEVT_TEXT, &TrevaneCalibrationDlg::onLightingEdit, this, id);
    for (int id : {IDC_OFFSET_X, IDC_OFFSET_Y, IDC_OFFSET_Z})
        Bind(wxEVT_TEXT, &TrevaneCalibrationDlg::onOffsetEdit, this, id);
    for (int id : {IDC_OFFSET_ROLL, IDC_OFFSET_PITCH, IDC_OFFSET_YAW})
        Bind(wxEVT_TEXT, &TrevaneCalibrationDlg::onRotationEdit, this, id);
    Bind(
        wxEVT_TEXT,
        [this](wxCommandEvent&) {
            // An empty field, as while retyping, keeps the last pitch. Text that does not start
            // with a number gives 0. The pitch affects only the drawing and is not sent to the
            // processing.
            const wxString value = static_cast<wxTextCtrl*>(FindWindow(IDC_PITCH))->GetValue();
            if (!value.empty())
                m_pitch = std::atof(value.utf8_string().c_str());
        },
        IDC_PITCH);
    Bind(
        wxEVT_TEXT,
        [this](wxCommandEvent&) {
            // An empty serial number is not passed on, so clearing the field leaves the library's
            // number as it was.
            const wxString value = static_cast<wxTextCtrl*>(FindWindow(IDC_SERIAL))->GetValue();
            if (m_sceneProcessing && !value.empty())
                m_sceneProcessing->SetVelmoraSerialNumber(value.utf8_string());
        },
        IDC_SERIAL);
    Bind(
        wxEVT_CHECKBOX,
        [this](wxCommandEvent&) {
            // The button follows the check box at once, whether or not processing exists; the
            // library is told only when it does.
            const bool on = checked(IDC_MANUAL);
            setEnabled(this, IDC_CALIBRATE, on);
            if (m_sceneProcessing)
                m_sceneProcessing->SetManualCalibrationEnabled(on);
        },
        IDC_MANUAL);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (m_sceneProcessing)
                m_sceneProcessing->RequestManualCalibration();
        },
        IDC_CALIBRATE);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (m_sceneProcessing)
                m_sceneProcessing->ClearAllCalibration();
        },
        IDC_CLEAR_ALL);
    Bind(
        wxEVT_CHECKBOX,
        [this](wxCommandEvent&) {
            if (m_sceneProcessing)
                m_sceneProcessing->ChangeMode(checked(IDC_VERIFICATION) ? Trevane::ActiveModeVerification
                                                                         : Trevane::ActiveModeRunning);
        },
        IDC_VERIFICATION);
    Bind(
        wxEVT_CHECKBOX,
        [this](wxCommandEvent&) {
            if (m_sceneProcessing)
                m_sceneProcessing->SetRunningUndistortImage(checked(IDC_UNDISTORTED));
        },
        IDC_UNDISTORTED);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { save(); }, IDC_SAVE);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { load(); }, IDC_LOAD);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { upload(); }, IDC_UPLOAD);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { download(); }, IDC_DOWNLOAD);
}

// Starts the processing, then builds all that depends on it: the scene view, the camera panels,
// the control ranges and the first field values. A repeated call does no work and only tells
// whether processing exists.
bool TrevaneCalibrationDlg::OnInitDialog()
{
    if (m_initialised)
        return m_sceneProcessing != nullptr;
    // Set before the work begins, so a nested or later call cannot start a second processing
    // object.
    m_initialised = true;
    m_captionButtons.AddButton(1, 202, 201, false, [this](int index, int pressed) { OnHitCaptionButton(index, pressed); });
    m_captionControl = new shell::CaptionButtonControl(this, m_captionButtons, 1);
    m_captionControl->Move(GetClientSize().GetWidth() - m_captionControl->GetSize().GetWidth() - 2, 2);
    kivora::setTextIfChanged(this, IDC_PITCH, formatted("%.1f", m_pitch));

    const std::string scratch = getKivoraScratchFolder(true);
    // On success m_sceneProcessing is set and owned by this window until shutdown(). The window
    // hands itself over for callbacks, which may therefore begin before the rest of this method
    // has run; they reach it only as queued messages.
    if (!startCalibrationProcessing(m_sceneProcessing, {}, scratch.c_str(), this, this, nullptr, m_timing)) {
        KV_ERROR("The calibration could not start in %s.", scratch.c_str());
        // The default ends the process here. If a replacement returns, the panels and timers are
        // never set up.
        exitFunction()(kStartFailedExitCode);
        return false;
    }
    setEnabled(this, IDC_SAVE, m_sceneProcessing->Mode() < Trevane::ActiveModeVerification);

    const wxRect sceneFrame = FindWindow(IDC_SCENE_FRAME)->GetRect();
    m_sceneViewRect = rectOf(sceneFrame);
    m_sceneView.Create(m_sceneViewRect, this);
    m_sceneView.ChangeImageParams(640, 480, false, OpenGlCtrl::Grey8);
    m_sceneView.FitImage();
    m_sceneView.DrawToScreen();
    m_clickCallback = graphics::MouseDownCallback([](unsigned, graphics::POINT, OpenGlCtrl*) {});
    // Only a double-click with the left button toggles the size. The same callback is added to the
    // scene view and to each panel's view, and the view argument tells which one was hit.
    m_doubleClickCallback = graphics::MouseDownCallback([](unsigned flags, graphics::POINT, OpenGlCtrl* view) {
        if (g_window && (flags & graphics::MK_LBUTTON))
            g_window->toggleEnlarged(view);
    });
    m_sceneView.AddMouseDownCallback(m_clickCallback);
    m_sceneView.AddMouseDoubleclickCallback(m_doubleClickCallback);

    // This must follow the start of the processing, because the number and size of the cameras
    // come from its acquisition.
    createPanels();
    Trevane::ImageAcquisition* acq = acquisition();
    for (CNumSpinCtrl* s : {m_exposureSpin, m_illuminationSpin, m_thresholdSpin}) {
        s->SetTrimTrailingZeros(false);
        s->SetDecimalPlaces(0);
    }
    // The limits come from camera 0. Without an acquisition the range is 1 to 480 and the position
    // 1. onLightingEdit() clamps to this range, so it has to be set before edits matter.
    m_exposureSpin->SetRangeAndDelta(acq ? acq->GetExposureMin(0) : 1, acq ? acq->GetExposureMax(0) : 480, 1);
    m_exposureSpin->SetPos(acq ? acq->GetExposure(0) : 1);
    m_illuminationSpin->SetRangeAndDelta(0, 15, 1);
    m_illuminationSpin->SetPos(acq ? acq->GetIllumination(0, nullptr) : 0);
    m_thresholdSpin->SetRangeAndDelta(0, 255, 1);
    m_thresholdSpin->SetPos(180);
    m_pitchSpin->SetDecimalPlaces(1);
    m_pitchSpin->SetTrimTrailingZeros(false);
    m_pitchSpin->SetRangeAndDelta(-360, 360, 1);

    auto* undistorted = static_cast<wxCheckBox*>(FindWindow(IDC_UNDISTORTED));
    undistorted->SetValue(false);
    // Undistorted images are offered only once the extrinsic calibration is solved; statusTick()
    // keeps this state up to date.
    undistorted->Enable(m_sceneProcessing->GetExtrinsicSolved());
    m_sceneProcessing->SetRunningUndistortImage(false);
    static_cast<wxCheckBox*>(FindWindow(IDC_FLIP))->SetValue(true);
    setEnabled(this, IDC_CALIBRATE, checked(IDC_MANUAL));
    // Stays disabled until statusTick() finds the extrinsic calibration solved.
    setEnabled(this, IDC_VERIFICATION, false);

    // The window's own fills: no offset goes back to the library.
    for (int id : {IDC_OFFSET_X, IDC_OFFSET_Y, IDC_OFFSET_Z, IDC_OFFSET_ROLL, IDC_OFFSET_PITCH, IDC_OFFSET_YAW})
        kivora::setTextIfChanged(this, id, "-999");
    const cv::Vec3d offset = m_sceneProcessing->GetWorldDisplayOffsetMeters();
    const cv::Vec3d rpy = m_sceneProcessing->GetWorldDisplayOffsetRpyDegrees();
    const int offsetIds[3] = {IDC_OFFSET_X, IDC_OFFSET_Y, IDC_OFFSET_Z};
    const int rotationIds[3] = {IDC_OFFSET_ROLL, IDC_OFFSET_PITCH, IDC_OFFSET_YAW};
    // Metres become whole millimetres by truncation towards zero: 0.0125 shows as 12 and -0.0125
    // as -12. Angles keep one decimal.
    for (int i = 0; i < 3; ++i) {
        kivora::setTextIfChanged(this, offsetIds[i], wxString::Format("%d", int(offset[i] * 1000.0)));
        kivora::setTextIfChanged(this, rotationIds[i], formatted("%.1lf", rpy[i]));
    }
    // Started last, because the ticks use the panels, the spin controls and the scene view created
    // above.
    startTimers();
    return true;
}

// Makes one panel for each connected camera. A panel's position in m_panels is its camera number,
// and the drawing code relies on that, so panels must be added in camera order and none left out.
// Without an acquisition there are no panels.
void TrevaneCalibrationDlg::createPanels()
{
    Trevane::ImageAcquisition* acq = acquisition();
    const int cameras = acq ? acq->GetNumConnectedCameras() : 0;
    for (int i = 0; i < cameras; ++i) {
        auto* panel = new DisplayElements(acq->GetCameraWidth(i), acq->GetCameraHeight(i), this);
        // Cameras beyond the four places share the last one.
        const wxRect frame = FindWindow(kCameraFrames[std::min(i, 3)])->GetRect();
        panel->Move(frame.GetTopLeft());
        // Creates the panel's view; the callbacks below can be attached only if that view exists.
        panel->OnInitDialog();
        panel->Enable();
        panel->Show();
        if (OpenGlCtrl* view = panel->view()) {
            view->AddMouseDownCallback(m_clickCallback);
            view->AddMouseDoubleclickCallback(m_doubleClickCallback);
            view->FitImage();
            view->DrawToScreen();
        }
        const char* name = acq->GetCameraName(i);
        kivora::setTextIfChanged(panel, DisplayElements::IDC_VALUE_GROUP,
                     wxString::Format("Camera %d: %s", i, wxString::FromUTF8(name ? name : "")));
        kivora::setTextIfChanged(panel, DisplayElements::IDC_STATUS, wxEmptyString);
        // The check box starts from the camera's present state. refreshViews() makes the camera
        // follow the box, so another starting value would switch the light at the first refresh.
        bool enabled = false;
        acq->GetIllumination(i, &enabled);
        panel->lightCheckBox()->SetValue(enabled);
        m_panels.push_back(panel);
    }
}

// Null before the start and after shutdown(), which is why callers test the result before using
// it.
Trevane::ImageAcquisition* TrevaneCalibrationDlg::acquisition() const
{
    return m_sceneProcessing ? m_sceneProcessing->GetImageAcquisition() : nullptr;
}

// Parses the leading number of at most 24 characters: "12.5 mm" gives 12.5. A missing control,
// empty text or text without a leading number gives 0, so callers cannot tell those cases from a
// typed zero.
double TrevaneCalibrationDlg::fieldValue(int id) const
{
    auto* edit = dynamic_cast<wxTextCtrl*>(FindWindow(id));
    return edit ? std::atof(edit->GetValue().Left(24).utf8_string().c_str()) : 0.0;
}

// A missing control, or one that is not a check box, counts as unchecked.
bool TrevaneCalibrationDlg::checked(int id) const
{
    auto* box = dynamic_cast<wxCheckBox*>(FindWindow(id));
    return box && box->GetValue();
}

void TrevaneCalibrationDlg::startTimers()
{
    m_refreshTimer.Start(kRefreshPeriodMs);
    m_statusTimer.Start(kStatusPeriodMs);
}

void TrevaneCalibrationDlg::stopTimers()
{
    m_statusTimer.Stop();
    m_refreshTimer.Stop();
}

// ---- callbacks and messages ----

void TrevaneCalibrationDlg::TimeRemaining(int mode, float secondsRemaining)
{
    // Only the poster is used here, because the call may come from another thread; the mode and
    // seconds are stored later by onMessage().
    m_poster.timeRemaining(mode, secondsRemaining);
}

// The mode change is acted on in onModeChanged() when the queued message is handled. By then the
// library may have moved on, so the two modes carried in the message are used there and not the
// current one.
void TrevaneCalibrationDlg::ModeChanged(int newMode, int oldMode)
{
    m_poster.post(WM_MODE_CHANGED, newMode, oldMode);
}

void TrevaneCalibrationDlg::LightingChanged(int exposure, int illumination)
{
    m_poster.post(WM_LIGHTING_CHANGED, exposure, illumination);
}

void TrevaneCalibrationDlg::onMessage(wxThreadEvent& event)
{
    // Closing the poster stops new messages, but those queued earlier still arrive after
    // shutdown() and must be dropped.
    if (m_shutDown)
        return;
    if (event.GetId() == WM_TIME_REMAINING) {
        // The mode is kept beside the seconds so that drawTimeRemaining() can hide a countdown
        // belonging to a mode already left.
        m_timeRemainingMode = event.GetInt();
        m_timeRemaining = CalibrationMessagePoster::seconds(event);
    } else if (event.GetId() == WM_MODE_CHANGED) {
        onModeChanged(event.GetInt(), int(event.GetExtraLong()));
    }
}

// Adjusts the window to a change of mode: the acquisition's image setting, the Manual box, the
// Save button, the lighting for the world step, and the offer to upload once that step leads to
// Running.
void TrevaneCalibrationDlg::onModeChanged(int newMode, int oldMode)
{
    if (!m_sceneProcessing || m_shutDown)
        return;
    if (newMode != oldMode)
        setMarlixAcquisitionImages(newMode < Trevane::ActiveModeRunning ? 1 : 0, true);
    // Setting a check box from code raises no event, so the Calibrate button has to be enabled
    // separately.
    if (oldMode == Trevane::ActiveModeExtrinsic && newMode == Trevane::ActiveModeWorld) {
        static_cast<wxCheckBox*>(FindWindow(IDC_MANUAL))->SetValue(true);
        setEnabled(this, IDC_CALIBRATE, true);
    }
    // Matches the test in save(), which refuses modes up to and including World.
    setEnabled(this, IDC_SAVE, newMode > Trevane::ActiveModeWorld);
    // Setting a text control's value does raise a text event, so these two lines also send the
    // values to every connected camera through onLightingEdit(), clamped to the spin ranges.
    if (newMode == Trevane::ActiveModeWorld) {
        static_cast<wxTextCtrl*>(FindWindow(IDC_EXPOSURE))->SetValue("50");
        static_cast<wxTextCtrl*>(FindWindow(IDC_ILLUMINATION))->SetValue("15");
    }
    // The question belongs only to the step from World to Running. While download() runs, its flag
    // suppresses it, since that calibration came from the board in the first place.
    if (oldMode == Trevane::ActiveModeWorld && newMode == Trevane::ActiveModeRunning && !m_downloading &&
        wxMessageBox("Upload new calibration to Velmora?", "Calibration Succeeded!", wxYES_NO, this) == wxYES)
        uploadCurrentCalibration(*m_sceneProcessing);
}

void TrevaneCalibrationDlg::onPowerBroadcast(int event)
{
    applyPowerEvent(acquisition(), event);
}

// ---- edits ----

void TrevaneCalibrationDlg::onLightingEdit(wxCommandEvent& event)
{
    Trevane::ImageAcquisition* acq = acquisition();
    if (!acq)
        return;
    // The id selects the spin control, whose range then limits the typed value; the branches below
    // must treat the ids in the same way.
    CNumSpinCtrl* spin = event.GetId() == IDC_EXPOSURE       ? m_exposureSpin
                         : event.GetId() == IDC_ILLUMINATION ? m_illuminationSpin
                                                             : m_thresholdSpin;
    double minimum = 0, maximum = 0, delta = 0;
    spin->GetRangeAndDelta(minimum, maximum, delta);
    // With the threshold range of 0 to 255, a typed 300 is applied as 255. An empty field reads as
    // 0 and is raised to the minimum where that is higher. Only the applied value is limited; the
    // text stays as typed.
    const int value = int(std::clamp(fieldValue(event.GetId()), minimum, maximum));
    const int cameras = acq->GetNumConnectedCameras();
    for (int i = 0; i < cameras; ++i) {
        if (event.GetId() == IDC_EXPOSURE)
            acq->SetExposure(i, value);
        else if (event.GetId() == IDC_ILLUMINATION)
            acq->SetIllumination(i, value);
        else
            acq->SetThreshold(i, value);
    }
}

// In Verification these fields show measured lengths, so sending them back would store lengths as
// an offset. Otherwise all three fields are sent, whichever one changed, in metres: 250 becomes
// 0.25.
void TrevaneCalibrationDlg::onOffsetEdit(wxCommandEvent&)
{
    if (!m_sceneProcessing || m_sceneProcessing->Mode() == Trevane::ActiveModeVerification)
        return;
    m_sceneProcessing->SetWorldDisplayOffsetMeters(
        {fieldValue(IDC_OFFSET_X) / 1000.0, fieldValue(IDC_OFFSET_Y) / 1000.0, fieldValue(IDC_OFFSET_Z) / 1000.0});
}

// The same fields are locked out in Verification as for the offsets, but the angles go out in
// degrees without conversion.
void TrevaneCalibrationDlg::onRotationEdit(wxCommandEvent&)
{
    if (!m_sceneProcessing || m_sceneProcessing->Mode() == Trevane::ActiveModeVerification)
        return;
    m_sceneProcessing->SetWorldDisplayOffsetRpyDegrees(
        {fieldValue(IDC_OFFSET_ROLL), fieldValue(IDC_OFFSET_PITCH), fieldValue(IDC_OFFSET_YAW)});
}

// ---- timers ----

void TrevaneCalibrationDlg::onTimer(wxTimerEvent& event)
{
    if (m_shutDown)
        return;
    if (event.GetId() == kRefreshTimerId)
        refreshViews();
    else if (event.GetId() == kStatusTimerId)
        statusTick();
}

// Brings the title, offset fields, button states and camera panels in line with the processing. If
// the first camera's processing is not valid, the title falls back to the base text and the offset
// fields are locked.
void TrevaneCalibrationDlg::statusTick()
{
    if (m_shutDown)
        return;
    std::string title = kBaseTitle;
    const int offsetIds[3] = {IDC_OFFSET_X, IDC_OFFSET_Y, IDC_OFFSET_Z};
    const int rotationIds[3] = {IDC_OFFSET_ROLL, IDC_OFFSET_PITCH, IDC_OFFSET_YAW};
    Trevane::SceneProcessing* sp = m_sceneProcessing;
    if (sp && sp->ImageProcessingValid(0)) {
        cv::Vec3d shown = sp->GetWorldDisplayOffsetMeters();
        if (sp->Mode() == Trevane::ActiveModeVerification) {
            kivora::setTextIfChanged(this, IDC_OFFSET_GROUP, "Verification");
            kivora::setTextIfChanged(this, IDC_OFFSET_LABEL_X, "AB:");
            kivora::setTextIfChanged(this, IDC_OFFSET_LABEL_Y, "BC:");
            kivora::setTextIfChanged(this, IDC_OFFSET_LABEL_Z, "AC:");
            // In Verification the offset fields are reused for three lengths, taken from the
            // second list; an entry it lacks shows as 0.
            std::vector<double> first, second;
            sp->GetVerificationLengthsMeters(first, second);
            for (int i = 0; i < 3; ++i)
                shown[i] = size_t(i) < second.size() ? second[size_t(i)] : 0.0;
        } else {
            kivora::setTextIfChanged(this, IDC_OFFSET_GROUP, "Ground Plane Offset");
            kivora::setTextIfChanged(this, IDC_OFFSET_LABEL_X, "X:");
            kivora::setTextIfChanged(this, IDC_OFFSET_LABEL_Y, "Y:");
            kivora::setTextIfChanged(this, IDC_OFFSET_LABEL_Z, "Z:");
        }
        const cv::Vec3d rpy = sp->GetWorldDisplayOffsetRpyDegrees();
        for (int i = 0; i < 3; ++i) {
            // Offsets and verification lengths both arrive in metres, so one conversion to whole
            // millimetres serves either case.
            kivora::setTextIfChanged(this, offsetIds[i], wxString::Format("%d", int(shown[i] * 1000.0)));
            kivora::setTextIfChanged(this, rotationIds[i], formatted("%.1lf", rpy[i]));
        }
        title = statusTitle(sp->GetExtrinsicSolved(), sp->ExtrinsicRmsError(), sp->ExtrinsicImageSetsUsed(),
                            sp->GetWorldSolved(), sp->WorldRmsError());
        setEnabled(this, IDC_VERIFICATION, sp->GetExtrinsicSolved());
        // The offsets can be typed only until the world is solved; after that the fields are
        // display only.
        for (int i = 0; i < 3; ++i) {
            setReadOnly(this, offsetIds[i], sp->GetWorldSolved());
            setReadOnly(this, rotationIds[i], sp->GetWorldSolved());
        }
        // The index is both panel and camera number, and a camera without a processor keeps its
        // last shown values.
        for (size_t i = 0; i < m_panels.size(); ++i)
            if (sp->GetImageProcessing(int(i)))
                m_panels[i]->showValues(*sp, int(i));
    } else {
        for (int i = 0; i < 3; ++i) {
            setReadOnly(this, offsetIds[i], true);
            setReadOnly(this, rotationIds[i], true);
        }
    }
    // The title is set only when its text differs, so the tick does not touch the title bar each
    // time.
    if (GetTitle() != wxString::FromUTF8(title))
        SetTitle(wxString::FromUTF8(title));
    setEnabled(this, IDC_UNDISTORTED, sp && sp->GetExtrinsicSolved());
}

// Rebuilds one frame: it removes the previous overlays, matches lighting and check boxes with the
// cameras, sets the camera images, adds the overlays for the current mode, and finally sends all
// views to the screen. The drawables are made anew each time, so anything not added again
// disappears.
void TrevaneCalibrationDlg::refreshViews()
{
    // Cleared before the checks below, so old overlays do not pile up when there is nothing to
    // draw.
    m_sceneView.ClearDrawableObjects3D();
    for (DisplayElements* panel : m_panels)
        if (panel->view())
            panel->view()->ClearDrawableObjects();
    const graphics::ColorAxis3D rgb(kRed, kGreen, kBlue);
    m_sceneView.Draw(new graphics::Axis({0, 0, 0}, {0, 0, 0}, rgb, 0.1));

    // toggleEnlarged() takes the same lock when it changes a view's image parameters.
    std::lock_guard<std::recursive_mutex> lock(m_viewLock);
    Trevane::SceneProcessing* sp = m_sceneProcessing;
    Trevane::ImageAcquisition* acq = acquisition();
    if (!sp || !acq)
        return;

    // The library can change the lighting itself, so the controls follow camera 0. They are set
    // only on a difference, which leaves the field alone in the usual case.
    const double exposure = acq->GetExposure(0);
    if (exposure != m_exposureSpin->GetPos())
        m_exposureSpin->SetIntPos(exposure);
    const double illumination = acq->GetIllumination(0, nullptr);
    if (illumination != m_illuminationSpin->GetPos())
        m_illuminationSpin->SetPos(illumination);

    const int cameras = acq->GetNumConnectedCameras();
    // Stored once for the frame, so that the images and the crosses drawn later use the same
    // choice.
    m_showUndistorted = checked(IDC_UNDISTORTED);
    double period = 0, second = 0;
    acq->GetAverageFramePeriodMs(period);
    acq->GetAverageSecondTimerMs(second);
    kivora::setTextIfChanged(this, IDC_ACQUISITION_PERIOD, formatted("%0.1f", period));
    kivora::setTextIfChanged(this, IDC_ACQUISITION_EXECUTION, formatted("%0.1f", second));
    kivora::setTextIfChanged(this, IDC_PROCESSING_PERIOD, formatted("%0.1f", sp->GetPeriodMilliseconds()));
    kivora::setTextIfChanged(this, IDC_PROCESSING_EXECUTION, formatted("%0.1f", sp->GetExecutionMilliseconds()));
    const int mode = sp->Mode();
    // Mirroring needs both the check box and a mode before Running. The images and the pattern
    // points use this one flag and so stay on top of each other.
    m_mirror = mode < Trevane::ActiveModeRunning && checked(IDC_FLIP);

    for (int i = 0; i < cameras && size_t(i) < m_panels.size(); ++i) {
        Trevane::ImageProcessing* ip = sp->GetImageProcessing(i);
        DisplayElements* panel = m_panels[size_t(i)];
        if (!ip || !panel->view())
            continue;
        bool enabled = false;
        acq->GetIllumination(i, &enabled);
        // Here the control leads and the camera follows, the reverse of exposure and illumination
        // above. The call is made only when the two differ.
        if (panel->lightCheckBox()->GetValue() != enabled)
            acq->SetIlluminationEnabled(i, panel->lightCheckBox()->GetValue());
        showCameraImage(*ip, *acq, *panel->view(), m_showUndistorted, m_mirror);
    }

    // Callers must have checked usable() first, because the view pointer is used here without a
    // test.
    auto dots = [this](DisplayElements* panel, const std::vector<cv::Point2f>& points, COLORREF colour) {
        drawFeaturePoints(*panel->view(), points, colour, m_mirror, panel->imageWidth());
    };
    auto usable = [&](int i) { return size_t(i) < m_panels.size() && m_panels[size_t(i)]->view() &&
                                      sp->GetImageProcessing(i); };
    const int processors = sp->GetImageProcessingCount();
    switch (mode) {
    case Trevane::ActiveModeIntrinsic:
        drawTimeRemaining(cameras);
        for (int i = 0; i < cameras; ++i) {
            if (!usable(i))
                continue;
            Trevane::ImageProcessing* ip = sp->GetImageProcessing(i);
            // Each pattern buffer has its own lock type: 0 for intrinsic, 1 for extrinsic and 2
            // for world points. This lock lasts for one camera's drawing and is released before
            // the next camera.
            Trevane::SceneProcessing::AutoLock bufferLock(*sp, 0);
            // Green marks a view whose points were added to the calibration, red one whose points
            // were not.
            const COLORREF colour = ip->GetIntrinsicPointsAdded() ? kGreen : kRed;
            dots(m_panels[size_t(i)], ip->IntrinsicPatternPointBuf(), colour);
        }
        break;
    case Trevane::ActiveModeExtrinsic:
        if (processors < 1 || !sp->GetImageProcessing(0))
            break;
        drawTimeRemaining(cameras);
        {
            // One colour serves all cameras, because an image set is accepted as a whole and not
            // camera by camera.
            const COLORREF colour = sp->ExtrinsicImageSetAdded() ? kCyan : kMagenta;
            Trevane::SceneProcessing::AutoLock bufferLock(*sp, 1);
            const auto& points = sp->ExtrinsicPatternPointBuf();
            for (int i = 0; i < cameras; ++i)
                if (usable(i) && size_t(i) < points.size())
                    dots(m_panels[size_t(i)], points[size_t(i)], colour);
        }
        break;
    case Trevane::ActiveModeWorld:
        if (processors < 1 || !sp->GetImageProcessing(0))
            break;
        drawTimeRemaining(cameras);
        {
            // The surrounding braces release lock 2 before drawWorldPoints() below takes it for
            // itself.
            const COLORREF colour = sp->GetWorldSolved() ? kCyan : kMagenta;
            Trevane::SceneProcessing::AutoLock bufferLock(*sp, 2);
            const auto& points = sp->WorldPatternPointBuf();
            for (int i = 0; i < cameras; ++i)
                if (usable(i) && size_t(i) < points.size())
                    dots(m_panels[size_t(i)], points[size_t(i)], colour);
        }
        if (sp->GetWorldSolved()) {
            drawWorldPoints();
            drawCameras(cameras);
            drawOutline();
        }
        break;
    case Trevane::ActiveModeRunning:
    case Trevane::ActiveModeVerification:
        // Without a solved world there is no common frame to place cameras, markers or poses in,
        // so only the camera images are shown.
        if (!sp->GetWorldSolved())
            break;
        if (mode == Trevane::ActiveModeRunning)
            drawWorldPoints();
        drawWorldAxes();
        drawCameras(cameras);
        drawOutline();
        drawBlobsAndMarkers(mode, cameras);
        drawPose(mode);
        break;
    default:
        break;
    }

    TransferDataToWindow();
    // The views are drawn only now, after every drawable has been added, so each shows a complete
    // frame.
    m_sceneView.DrawToScreen();
    for (DisplayElements* panel : m_panels)
        if (panel->view())
            panel->view()->DrawToScreen();
}

// The countdown is hidden when it belongs to another mode or has run out.
void TrevaneCalibrationDlg::drawTimeRemaining(int cameras)
{
    if (!m_sceneProcessing || m_timeRemainingMode != m_sceneProcessing->Mode() || m_timeRemaining <= 0)
        return;
    // The namespace is spelled out in the call because this method hides the shared function of
    // the same name.
    for (int i = 0; i < cameras && size_t(i) < m_panels.size(); ++i)
        if (m_panels[size_t(i)]->view())
            calibration::drawTimeRemaining(*m_panels[size_t(i)]->view(), m_timeRemaining);
}

// The lock is held over the whole loop, since the points are read by reference from the library's
// buffer. The colour depends on the index, so a point keeps its colour from frame to frame.
void TrevaneCalibrationDlg::drawWorldPoints()
{
    Trevane::SceneProcessing::AutoLock bufferLock(*m_sceneProcessing, 2);
    const auto& points = m_sceneProcessing->WorldPatternPoint3DBuf();
    for (size_t k = 0; k < points.size(); ++k)
        m_sceneView.Draw(new graphics::Sphere(turnByPitch(cv::Point3d(points[k]), m_pitch),
                                              worldPointColour(int(k)), 0.0075));
}

void TrevaneCalibrationDlg::drawWorldAxes()
{
    // The turn is about the origin, so this point does not move; only the three end points, 0.1
    // away, depend on the pitch.
    const Point3D origin = turnByPitch({0, 0, 0}, m_pitch);
    m_sceneView.Draw(new graphics::Line3D(origin, turnByPitch({0.1, 0, 0}, m_pitch), kRed, 1.0));
    m_sceneView.Draw(new graphics::Line3D(origin, turnByPitch({0, 0.1, 0}, m_pitch), kGreen, 1.0));
    m_sceneView.Draw(new graphics::Line3D(origin, turnByPitch({0, 0, 0.1}, m_pitch), kBlue, 1.0));
}

// Cameras without a pose are left out. The position is turned like any other point (at a pitch of
// 90 degrees, y = 0.5 moves to z = 0.5), while the orientation takes the pitch as an addition to
// its first angle.
void TrevaneCalibrationDlg::drawCameras(int cameras)
{
    for (int i = 0; i < cameras; ++i) {
        cv::Point3d position, rotation;
        if (!m_sceneProcessing->GetCameraPose(i, position, rotation))
            continue;
        const Point3D turned = turnByPitch(position, m_pitch);
        m_sceneView.Draw(new graphics::Camera(turned, {rotation.x + m_pitch, rotation.y, rotation.z},
                                              kCameraColours[std::min(i, 3)]));
    }
}

void TrevaneCalibrationDlg::drawOutline()
{
    for (int c = 0; c < 4; ++c) {
        const int n = (c + 1) % 4;
        m_sceneView.Draw(new graphics::Line3D(turnByPitch({kOutline[c][0], kOutline[c][1], 0}, m_pitch),
                                              turnByPitch({kOutline[n][0], kOutline[n][1], 0}, m_pitch), kMagenta,
                                              2.0));
    }
}

// Draws two things for each camera: crosses for blobs in its own view, and spheres for markers in
// the shared scene. In Running the markers come from the glasses and the stylus, in Verification
// from the verification object only.
void TrevaneCalibrationDlg::drawBlobsAndMarkers(int mode, int cameras)
{
    Trevane::SceneProcessing* sp = m_sceneProcessing;
    const bool running = mode == Trevane::ActiveModeRunning;
    // The marker lists are copied once before the loop, so every camera in this frame is drawn
    // from the same result.
    const std::vector<Trevane::Markers> markers = running ? sp->GetGlassesMarkers() : sp->GetVerificationMarkers();
    const bool poseFound = running ? sp->GetGlassesPoseFound() : sp->GetVerificationPoseFound();
    const std::vector<Trevane::Markers> stylus = running ? sp->GetStylusMarkers() : std::vector<Trevane::Markers>{};
    for (int i = 0; i < cameras && size_t(i) < m_panels.size(); ++i) {
        Trevane::ImageProcessing* ip = sp->GetImageProcessing(i);
        OpenGlCtrl* view = m_panels[size_t(i)]->view();
        if (!ip || !view)
            continue;
        const std::vector<Trevane::BlobResult> blobs = ip->GetBlobResults();
        // A camera without blobs is skipped entirely, markers included. A marker's sphere is added
        // once for each remaining camera that sees it.
        if (blobs.empty())
            continue;
        if (running) {
            // Four x, y pairs of a rotated region are reduced to the upright box around them:
            // (10,5), (20,8), (17,18), (7,15) give left 7, right 20, top 5 and bottom 18.
            float corners[8] = {};
            ip->GetGlassesRotRoi(corners);
            float left = corners[0], right = corners[0], top = corners[1], bottom = corners[1];
            for (int c = 1; c < 4; ++c) {
                left = std::min(left, corners[2 * c]);
                right = std::max(right, corners[2 * c]);
                top = std::min(top, corners[2 * c + 1]);
                bottom = std::max(bottom, corners[2 * c + 1]);
            }
            view->Draw(new graphics::Line({left, top}, {right, top}, kWhite, 1.0));
            view->Draw(new graphics::Line({right, top}, {right, bottom}, kWhite, 1.0));
            view->Draw(new graphics::Line({right, bottom}, {left, bottom}, kWhite, 1.0));
            view->Draw(new graphics::Line({left, bottom}, {left, top}, kWhite, 1.0));
        }
        for (const Trevane::BlobResult& b : blobs) {
            // The crosses must use the coordinates of the image being shown, or they would sit
            // beside their blobs.
            const graphics::PointD at = m_showUndistorted ? graphics::PointD{b.undistortedX, b.undistortedY}
                                                          : graphics::PointD{b.x, b.y};
            view->Draw(new graphics::Cross(at, b.valid ? kGreen : kRed, 6, 2.0));
        }
        // The colour tells about the whole object: white when its pose was found, red when only
        // single markers were.
        for (const Trevane::Markers& m : markers)
            if (m.found && m.view(i))
                m_sceneView.Draw(new graphics::Sphere(turnByPitch(m.position, m_pitch), poseFound ? kWhite : kRed, 0.01));
        for (const Trevane::Markers& m : stylus)
            if (m.view(i))
                m_sceneView.Draw(new graphics::Sphere(turnByPitch(m.position, m_pitch), kYellow, 0.01));
    }
}

// Draws the tracked object's axes and, when the pose brings exactly four points, a second set of
// lines and the trail. Nothing is drawn without a pose, so the trail vanishes while the object is
// lost, but its points are kept.
void TrevaneCalibrationDlg::drawPose(int mode)
{
    const bool running = mode == Trevane::ActiveModeRunning;
    Trevane::objectPose pose;
    const bool found = running ? m_sceneProcessing->GetGlassesPose(pose) : m_sceneProcessing->GetVerificationPose(pose);
    if (!found)
        return;
    // The turn changes this local pose only; the library's own result stays in its original frame.
    turnPoseByPitch(pose.matrix, m_pitch);
    const graphics::ColorAxis3D heads = running ? graphics::ColorAxis3D(kRed, kRed, kRed)
                                                : graphics::ColorAxis3D(kYellow, kYellow, kYellow);
    const graphics::ColorAxis3D arms(kRed, kGreen, kBlue);
    m_sceneView.Draw(new graphics::Axis(pose.matrix, heads, 0.05, &arms));
    if (pose.points.size() != 4)
        return;
    Point3D p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = turnByPitch(cv::Point3d(pose.points[size_t(k)]), m_pitch);
    // The first point is the origin and the other three are directions, each scaled to 0.05 and
    // added to it. Turning them as if they were points is correct, because the pitch turn has no
    // translation.
    auto along = [&](const Point3D& direction) {
        return Point3D{p[0].x + 0.05 * direction.x, p[0].y + 0.05 * direction.y, p[0].z + 0.05 * direction.z};
    };
    // An origin equal to the first direction is treated as an unfilled result: it gets no lines
    // and does not enter the trail.
    if (!(p[0] == p[1])) {
        m_sceneView.Draw(new graphics::Line3D(p[0], along(p[2]), kRed, 2.0));
        m_sceneView.Draw(new graphics::Line3D(p[0], along(p[3]), kGreen, 2.0));
        m_sceneView.Draw(new graphics::Line3D(p[0], along(p[1]), kBlue, 2.0));
        // The point is stored already turned, so it keeps the pitch that was set when it was
        // recorded.
        addTrailPoint(m_trail, p[0]);
    }
    for (const Point3D& t : m_trail)
        m_sceneView.Draw(new graphics::Sphere(t, kWhite, 0.002));
}

// ---- views ----

wxRect TrevaneCalibrationDlg::cameraStrip()
{
    // Camera 3 has the leftmost place and camera 0 the rightmost, so these two corners span all
    // four places.
    const wxRect first = FindWindow(IDC_CAMERA_FRAME_3)->GetRect();
    const wxRect last = FindWindow(IDC_CAMERA_FRAME_0)->GetRect();
    return wxRect(first.GetTopLeft(), last.GetBottomRight());
}

// Switches one view between its normal place and the whole camera strip. The present state is read
// from the window's rectangle and not from a flag, so the comparison depends on the strip being
// computed the same way on both occasions.
void TrevaneCalibrationDlg::toggleEnlarged(OpenGlCtrl* view)
{
    if (!view || !view->GetWindow())
        return;
    const wxRect strip = cameraStrip();
    wxWindow* moved = nullptr;
    bool restored = false;
    if (view == &m_sceneView) {
        wxWindow* window = view->GetWindow();
        restored = window->GetRect() == strip;
        window->SetSize(restored ? wxRect(m_sceneViewRect.left, m_sceneViewRect.top, m_sceneViewRect.width(),
                                          m_sceneViewRect.height())
                                 : strip);
        moved = window;
    } else {
        auto it = std::find_if(m_panels.begin(), m_panels.end(), [view](DisplayElements* p) { return p->view() == view; });
        if (it == m_panels.end())
            return;
        DisplayElements* panel = *it;
        const int camera = int(it - m_panels.begin());
        // It is the panel that is compared and resized; its view is a child and has to be fitted
        // separately.
        restored = panel->GetRect() == strip;
        if (restored) {
            panel->SetSize(FindWindow(kCameraFrames[std::min(camera, 3)])->GetRect());
            const graphics::RECT& r = panel->viewRect();
            // The stored rectangle is relative to the panel, so it stays valid after the panel has
            // moved back.
            view->GetWindow()->SetSize(r.left, r.top, r.width(), r.height());
        } else {
            panel->SetSize(strip);
            // The enlarged view reaches from its usual top to the bottom of the value group,
            // hiding the fields: with the normal layout, from 42 to 453, a height of 411.
            const wxRect group = panel->valueGroupRect();
            const int top = panel->viewRect().top;
            view->GetWindow()->SetSize(0, top, strip.width, group.GetBottom() - top);
        }
        moved = panel;
    }
    m_viewEnlarged = !restored;
    moved->Raise();
    moved->Show();
    {
        std::lock_guard<std::recursive_mutex> lock(m_viewLock);
        // Changed under the lock that refreshViews() holds while it fills the views.
        view->ChangeImageParams(640, 480, true, OpenGlCtrl::Grey8);
    }
    view->FitImage();
    view->DrawToScreen();
    // Enlarging hides the other panels and restoring shows them again. The scene's window is not a
    // panel, so enlarging the scene hides them all.
    for (DisplayElements* panel : m_panels)
        if (panel != moved)
            panel->Show(restored);
}

// Offers the wheel to the scene view first and then to the panels that are shown, and returns the
// view that took it, or null. Hidden panels are passed over, since an enlarged view may cover
// their place.
OpenGlCtrl* TrevaneCalibrationDlg::routeMouseWheel(const wxPoint& screen, int rotation)
{
    wxWindow* window = m_sceneView.GetWindow();
    const wxRect r = window ? window->GetScreenRect() : wxRect();
    if (window && kivora::isPointInRect(&r, &screen)) {
        m_sceneView.OnMouseWheel(0, short(rotation), {screen.x, screen.y});
        return &m_sceneView;
    }
    for (DisplayElements* panel : m_panels) {
        OpenGlCtrl* view = panel->view();
        wxWindow* window = view ? view->GetWindow() : nullptr;
        if (window && panel->IsShown() && window->GetScreenRect().Contains(screen)) {
            view->OnMouseWheel(0, short(rotation), {screen.x, screen.y});
            return view;
        }
    }
    return nullptr;
}

void TrevaneCalibrationDlg::onMouseWheel(wxMouseEvent& event)
{
    if (!routeMouseWheel(ClientToScreen(event.GetPosition()), event.GetWheelRotation()))
        event.Skip();
}

// ---- files and the board ----

namespace {

const char* const kFilter = "Complete Calbration Files File (*.xml)|*.xml|All Files (*.*)|*.*";

wxString choose(wxWindow* parent, const char* title, long style)
{
    wxFileDialog dialog(parent, title, wxEmptyString, "*.xml", kFilter, style | wxFD_SHOW_HIDDEN);
    return kivora::chooseFile(dialog);
}

} // namespace

// The processing is held disabled until the method returns, so the calibration to be saved cannot
// move on while the file dialog is open. An empty path means that nothing was chosen.
void TrevaneCalibrationDlg::save()
{
    if (!m_sceneProcessing || m_sceneProcessing->Mode() <= Trevane::ActiveModeWorld)
        return;
    RaiiAutoDisabled paused(m_sceneProcessing);
    const wxString path = choose(this, "Save Complete Calbration Params File", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!path.empty())
        saveCompleteCalibration(*m_sceneProcessing, path.utf8_string());
}

void TrevaneCalibrationDlg::load()
{
    if (!m_sceneProcessing)
        return;
    RaiiAutoDisabled paused(m_sceneProcessing);
    const wxString path = choose(this, "Load Complete Calbration Params File", wxFD_OPEN);
    if (path.empty())
        return;
    // No refresh or status tick runs during the load, even if a message box inside it handles
    // events. The timers start again whether or not the load succeeded.
    stopTimers();
    const bool loaded = loadCompleteCalibration(*m_sceneProcessing, path.utf8_string());
    startTimers();
    // The serial field is refreshed only after success, because the loaded file may bring another
    // number.
    if (loaded)
        kivora::setTextIfChanged(this, IDC_SERIAL, wxString::FromUTF8(m_sceneProcessing->GetVelmoraSerialNumber()));
}

void TrevaneCalibrationDlg::upload()
{
    if (!m_sceneProcessing)
        return;
    RaiiAutoDisabled paused(m_sceneProcessing);
    const wxString path = choose(this, "Upload Complete Calbration Params File", wxFD_OPEN);
    // The chosen file goes to the board as it is and is not loaded into the running calibration.
    // The temporary string lives until the call returns, so its pointer stays valid for the whole
    // blocking transfer.
    if (!path.empty())
        uploadCalibration(path.utf8_string().c_str(), true);
}

void TrevaneCalibrationDlg::download()
{
    // Raised for the length of this method so that onModeChanged() does not offer to upload what
    // is being downloaded.
    kivora::RaiiAutoBool flag(m_downloading);
    if (!m_sceneProcessing)
        return;
    RaiiAutoDisabled paused(m_sceneProcessing);
    wxBusyCursor wait;
    stopTimers();
    const bool loaded = downloadBoardCalibration(*m_sceneProcessing);
    startTimers();
    if (loaded)
        kivora::setTextIfChanged(this, IDC_SERIAL, wxString::FromUTF8(m_sceneProcessing->GetVelmoraSerialNumber()));
}

// ---- the About box ----

void TrevaneCalibrationDlg::OnHitCaptionButton(int index, int pressed)
{
    // The press is consumed here, so one click opens the box once.
    if (!m_captionButtons.takePress(index, pressed))
        return;
    CAboutDlg about(this);
    about.ShowModal();
}

// ---- closing ----

void TrevaneCalibrationDlg::onClose(wxCloseEvent&)
{
    // Shut down first, while all windows still exist. A modal window then only ends its loop, and
    // whoever called ShowModal() destroys it; a window shown otherwise has to destroy itself.
    shutdown();
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Destroy();
}

// Takes everything down in an order that leaves no caller behind: handlers are turned away,
// messages and timers stopped, callbacks detached, and only then is the processing deleted and the
// panels destroyed. Later calls return at once.
void TrevaneCalibrationDlg::shutdown()
{
    if (m_shutDown)
        return;
    // Set first, so that any handler that still runs during the steps below returns without
    // touching the processing.
    m_shutDown = true;
    m_poster.close();
    stopTimers();
    if (m_sceneProcessing) {
        // Detached before the deletion, so a mode change during it does not call back into this
        // window.
        m_sceneProcessing->SetIModeChanged(nullptr);
        m_sceneProcessing->SetICalibrationTimeRemaining(nullptr);
    }
    delete m_sceneProcessing;
    // From here on acquisition() returns null and every handler that tests the pointer does
    // nothing.
    m_sceneProcessing = nullptr;
    m_sceneView.RemoveMouseDownCallback(m_clickCallback);
    m_sceneView.ClearDrawableObjects();
    for (DisplayElements* panel : m_panels)
        panel->Destroy();
    // The list holds plain pointers to destroyed windows after the loop, so it must be emptied.
    m_panels.clear();
}

} // namespace kivora::calibration
