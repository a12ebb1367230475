// The base of the manufacturing wizard's pages: a modal dialog connected to
// the scene processing, with a fast timer (the views) and a slow timer (the
// status), the caption button and its About box, the "Restart Calibration"
// button and the mouse wheel routed to the page's views.
//
// The library's callbacks arrive on its own thread and only queue messages
// to the page, and only while its window lives; pages come and go while the
// library keeps running.
#pragma once

#include "Calibration/CalibrationDialogBase.h"
#include "Calibration/CalibrationWindowParts.h"
#include "CaptionButton/CaptionButton.h"
#include "CaptionButton/CaptionButtonControl.h"
#include "GraphicsHelper/OpenGlCtrl.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

namespace kivora::calibration {

inline constexpr const char* kWizardCaption = "Kivora Trevane Calibration Application";

// End codes of a page: IDOK (1) in the low word goes on, to the page in the
// high word; IDOK alone starts over at page 0; anything else ends the wizard.
inline constexpr int kPageOk = 1;
constexpr int pageEndCode(int nextPage)
{
    return kPageOk | (nextPage << 16);
}

// The camera a page calibrates: pages 1 to 4 take cameras 3, 2, 1, 0; any
// other page none (-1).
int cameraOfPage(int pageIndex);
// A camera's name by acquisition index ("Outer Right" ... "Outer Left").
const char* wizardCameraName(int camera);

class PageBase : public CalibrationDialogBase,
                 public Trevane::ICalibrationTimeRemaining,
                 public Trevane::IModeChanged {
public:
    enum : int { IDC_RESTART = 1007, IDD_ABOUT = 103, IDC_ABOUT_FILE_DATE = 1026 };
    static constexpr int kFastPeriodMs = 30;
    static constexpr int kSlowPeriodMs = 500;

    PageBase(Trevane::SceneProcessing* sceneProcessing, int pageIndex, const std::string& scratchFolder,
             int dialogId);
    ~PageBase() override;

    // The page's operations, in this order.
    virtual int GetFastTimerId() const { return 1; }
    virtual void StartFastTimer();
    virtual void StopFastTimer();
    virtual void OnFastTimer() = 0;
    virtual int GetSlowTimerId() const { return 2; }
    virtual void StartSlowTimer();
    virtual void StopSlowTimer();
    virtual void OnSlowTimer() = 0;
    // The window's destruction: the callbacks unregistered, the caption
    // button gone. Pages release their timers and views first.
    virtual void OnPageDestroy();

    // The caption button, the icons and the page as the library's callbacks.
    // Every page's own initialisation calls it first.
    virtual bool OnInitDialog();

    // ---- library callbacks (library thread) ----
    void TimeRemaining(int mode, float secondsRemaining) override;
    void ModeChanged(int newMode, int oldMode) override;
    void LightingChanged(int exposure, int illumination) override;

    // ---- the page's work (its thread) ----
    // A private message as the window procedure takes it.
    virtual void onPageMessage(int message, int wparam, long lparam);
    // Power broadcast events: 4 suspend, 6 and 18 resume.
    void onPowerBroadcast(int event);
    void OnHitCaptionButton(int index, int pressed);
    // "Restart Calibration": asks, and Yes ends the page with IDOK.
    void restartCalibration();
    // The wheel at a screen point goes to the first view that contains it
    // strictly; null when none does.
    graphics::OpenGlCtrl* routeMouseWheel(const wxPoint& screen, int rotation);
    // Ends the page with the code (modal: EndModal; shown without a modal
    // loop, in tests: hidden).
    void endPage(int code);
    // OnPageDestroy once, then the window is deleted. The owner calls it
    // when the page has ended.
    void destroyPage();

    // ---- state, for the wizard's tests ----
    int pageIndex() const { return m_pageIndex; }
    int endCode() const { return m_endCode; }
    Trevane::SceneProcessing* sceneProcessing() const { return m_sceneProcessing; }
    const std::string& scratchFolder() const { return m_scratchFolder; }
    wxTimer& fastTimer() { return m_fastTimer; }
    wxTimer& slowTimer() { return m_slowTimer; }
    int timeRemainingMode() const { return m_timeRemainingMode; }
    float timeRemaining() const { return m_timeRemaining; }
    CaptionButtonSet& captionButtons() { return m_captionButtons; }
    shell::CaptionButtonControl* captionButton() const { return m_captionControl; }
    virtual std::vector<graphics::OpenGlCtrl*> views() const { return {}; }

protected:
    Trevane::ImageAcquisition* acquisition() const;
    // Creates a view over the frame for the camera's image size, with the
    // page's callbacks; null when it cannot be made.
    std::unique_ptr<graphics::OpenGlCtrl> createView(int frameId, int camera);
    void releaseView(graphics::OpenGlCtrl& view);
    // The camera's image (raw, mirrored) in its view, and the time label
    // when the step's time-remaining report is for `step`.
    void drawCameraImage(graphics::OpenGlCtrl& view, int camera, int step);
    // Illumination off on every connected camera, then on for `camera`
    // (-1: on for all).
    void lightOnly(int camera);
    // Deletes the named file of the Scratch folder when it is there.
    void removeScratchFile(const std::string& name) const;
    // "%d", "%0.4f" and such into a control, when it changes.
    void showText(int id, const wxString& text);

    graphics::MouseDownCallback m_clickCallback;
    graphics::MouseDownCallback m_doubleClickCallback;
    int m_pageIndex;
    Trevane::SceneProcessing* m_sceneProcessing;
    int m_timeRemainingMode = 0;
    float m_timeRemaining = 0;
    CaptionButtonSet m_captionButtons;
    shell::CaptionButtonControl* m_captionControl = nullptr;
    std::string m_scratchFolder;

private:
    void onMessage(wxThreadEvent& event);
    void onTimer(wxTimerEvent& event);
    void onMouseWheel(wxMouseEvent& event);
    void onClose(wxCloseEvent& event);
    void onCharHook(wxKeyEvent& event);

    WindowPrompts m_prompts;
    CalibrationMessagePoster m_poster{this};
    wxTimer m_fastTimer;
    wxTimer m_slowTimer;
    int m_endCode = 0;
    bool m_initialised = false;
    bool m_destroyed = false;
};

} // namespace kivora::calibration
