// The camera calibration program's window: it starts the scene processing
// on the station's cameras, shows one panel per camera and a 3-D view of
// the calibrated scene, and gives the engineer exposure, illumination and
// threshold, manual steps, the display pitch, the serial number, the
// ground-plane offset, verification, save and load, and the transfer to and
// from the board.
//
// The library's callbacks arrive on its own thread and only queue messages
// to the window, and only while it lives; everything else runs on the
// window's thread.
#pragma once

#include "CaptionButton/CaptionButton.h"
#include "CaptionButton/CaptionButtonControl.h"
#include "Calibration/CalibrationPrompts.h"
#include "Calibration/CalibrationWindowParts.h"
#include "GraphicsHelper/NumSpinCtrl.h"
#include "GraphicsHelper/OpenGlCtrl.h"
#include "Platform/ImageProcessing/ImageProcessing.h"
#include "Calibration/CalibrationDialogBase.h"
#include "Calibration/DisplayElements.h"

#include <wx/filedlg.h>
#include <wx/timer.h>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kivora::calibration {

class TrevaneCalibrationDlg : public CalibrationDialogBase,
                              public Trevane::ICalibrationTimeRemaining,
                              public Trevane::IModeChanged {
public:
    enum : int { IDD = 101 };
    enum ControlId : int {
        IDC_EXPOSURE = 1041,
        IDC_EXPOSURE_SPIN = 1046,
        IDC_ILLUMINATION = 1031,
        IDC_ILLUMINATION_SPIN = 1049,
        IDC_THRESHOLD = 1043,
        IDC_THRESHOLD_SPIN = 1053,
        IDC_PITCH = 1072,
        IDC_PITCH_SPIN = 1047,
        IDC_SERIAL = 1074,
        IDC_MANUAL = 1062,
        IDC_CALIBRATE = 1064,
        IDC_CLEAR_ALL = 1065,
        IDC_SAVE = 1070,
        IDC_LOAD = 1073,
        IDC_UPLOAD = 1071,
        IDC_DOWNLOAD = 1075,
        IDC_VERIFICATION = 1078,
        IDC_FLIP = 1061,
        IDC_UNDISTORTED = 1056,
        IDC_OFFSET_X = 1066,
        IDC_OFFSET_Y = 1076,
        IDC_OFFSET_Z = 1077,
        IDC_OFFSET_ROLL = 1079,
        IDC_OFFSET_PITCH = 1080,
        IDC_OFFSET_YAW = 1081,
        IDC_ACQUISITION_PERIOD = 1063,
        IDC_ACQUISITION_EXECUTION = 1068,
        IDC_PROCESSING_PERIOD = 1067,
        IDC_PROCESSING_EXECUTION = 1069,
        IDC_OFFSET_GROUP = 1115,
        IDC_OFFSET_LABEL_X = 1116,
        IDC_OFFSET_LABEL_Y = 1117,
        IDC_OFFSET_LABEL_Z = 1118,
        IDC_SCENE_FRAME = 1018,
        IDC_CAMERA_FRAME_3 = 1016,
        IDC_CAMERA_FRAME_2 = 1001,
        IDC_CAMERA_FRAME_1 = 1002,
        IDC_CAMERA_FRAME_0 = 1003,
    };
    static constexpr int kCameraFrames[4] = {IDC_CAMERA_FRAME_0, IDC_CAMERA_FRAME_1, IDC_CAMERA_FRAME_2,
                                             IDC_CAMERA_FRAME_3};
    static constexpr int kRefreshTimerId = 1;
    static constexpr int kStatusTimerId = 2;
    static constexpr int kRefreshPeriodMs = 30;
    static constexpr int kStatusPeriodMs = 500;
    static constexpr int kStartFailedExitCode = -1;

    // `timing` paces the calibration views of the scene processing the
    // window starts; the default is the product's.
    explicit TrevaneCalibrationDlg(const Trevane::SceneProcessing::CalibrationTiming& timing = {});
    ~TrevaneCalibrationDlg() override;

    // The start (steps of the window's initialisation); false when the scene
    // processing did not start, after which the program ends with -1
    // (through the exit function).
    bool OnInitDialog();
    // What ends the program when the start fails; tests replace it.
    static std::function<void(int)>& exitFunction();

    // ---- library callbacks (library thread) ----
    void TimeRemaining(int mode, float secondsRemaining) override;
    void ModeChanged(int newMode, int oldMode) override;
    void LightingChanged(int exposure, int illumination) override;

    // ---- the window's work (its thread) ----
    void refreshViews();
    void statusTick();
    void onModeChanged(int newMode, int oldMode);
    // Power broadcast events: 4 suspend, 6 and 18 resume.
    void onPowerBroadcast(int event);
    // The double click on a view: enlarges it over the camera strip, or
    // puts it back.
    void toggleEnlarged(graphics::OpenGlCtrl* view);
    // The wheel at a screen point: to the 3-D view when strictly inside it,
    // else to the first visible camera view that contains it. Null: none.
    graphics::OpenGlCtrl* routeMouseWheel(const wxPoint& screen, int rotation);
    void save();
    void load();
    void upload();
    void download();
    // The caption button's report: a press opens the About box.
    void OnHitCaptionButton(int index, int pressed);
    // The closing steps; runs once.
    void shutdown();

    // ---- state, for the program's tests ----
    Trevane::SceneProcessing* sceneProcessing() const { return m_sceneProcessing; }
    graphics::OpenGlCtrl& sceneView() { return m_sceneView; }
    const std::vector<DisplayElements*>& panels() const { return m_panels; }
    wxTimer& refreshTimer() { return m_refreshTimer; }
    wxTimer& statusTimer() { return m_statusTimer; }
    double pitch() const { return m_pitch; }
    bool viewEnlarged() const { return m_viewEnlarged; }
    bool downloading() const { return m_downloading; }
    const std::deque<graphics::Point3D>& trail() const { return m_trail; }
    wxRect cameraStrip();
    CaptionButtonSet& captionButtons() { return m_captionButtons; }
    shell::CaptionButtonControl* captionButton() const { return m_captionControl; }

private:
    void layOut();
    void onMessage(wxThreadEvent& event);
    void onTimer(wxTimerEvent& event);
    void onLightingEdit(wxCommandEvent& event);
    void onOffsetEdit(wxCommandEvent& event);
    void onRotationEdit(wxCommandEvent& event);
    void onMouseWheel(wxMouseEvent& event);
    void onClose(wxCloseEvent& event);
    void createPanels();
    void startTimers();
    void stopTimers();
    Trevane::ImageAcquisition* acquisition() const;
    double fieldValue(int id) const;
    bool checked(int id) const;

    void drawTimeRemaining(int cameras);
    void drawWorldPoints();
    void drawWorldAxes();
    void drawCameras(int cameras);
    void drawOutline();
    void drawBlobsAndMarkers(int mode, int cameras);
    void drawPose(int mode);

    CNumSpinCtrl* m_exposureSpin = nullptr;
    CNumSpinCtrl* m_illuminationSpin = nullptr;
    CNumSpinCtrl* m_thresholdSpin = nullptr;
    CNumSpinCtrl* m_pitchSpin = nullptr;
    graphics::MouseDownCallback m_clickCallback;
    graphics::MouseDownCallback m_doubleClickCallback;
    std::recursive_mutex m_viewLock;
    bool m_viewEnlarged = false;
    bool m_showUndistorted = true;
    std::deque<graphics::Point3D> m_trail;
    int m_timeRemainingMode = -1;
    float m_timeRemaining = 0;
    Trevane::SceneProcessing::CalibrationTiming m_timing;
    Trevane::SceneProcessing* m_sceneProcessing = nullptr;
    std::vector<DisplayElements*> m_panels;
    graphics::OpenGlCtrl m_sceneView{graphics::OpenGlCtrl::Perspective3D, true};
    graphics::RECT m_sceneViewRect;
    double m_pitch = 30.0;
    bool m_downloading = false;
    bool m_mirror = false;

    WindowPrompts m_prompts;
    CaptionButtonSet m_captionButtons;
    shell::CaptionButtonControl* m_captionControl = nullptr;
    wxTimer m_refreshTimer;
    wxTimer m_statusTimer;
    CalibrationMessagePoster m_poster{this};
    bool m_initialised = false;
    bool m_shutDown = false;
};

} // namespace kivora::calibration
