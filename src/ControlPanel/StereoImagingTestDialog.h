// The stereo imaging test screen: the same animated scene flat and in
// quad-buffered stereo, side by side, so that the user can check that
// stereo viewing works. It holds an SDK-core stereo buffer while it lives
// and updates it on every tick of its 20 ms timer, which lets the core run
// its left/right detection.
#pragma once

#include "ControlPanel/ControlPanelComponent.h"
#include "ControlPanel/SystemReadiness.h"

#include <wx/timer.h>

class StereoGLSphereCubeCanvas;

class StereoImagingTestDialog : public ControlPanelComponentDialog {
public:
    static constexpr int kTimerPeriodMs = 20;

    explicit StereoImagingTestDialog(wxWindow* parent);
    ~StereoImagingTestDialog() override;

    wxTimer& timer() { return m_timer; }
    StereoGLSphereCubeCanvas* canvas2D() const { return m_canvas2D; }
    StereoGLSphereCubeCanvas* canvas3D() const { return m_canvas3D; }
    kivora::controlpanel::KVTWObject* stereoBuffer() const { return m_stereoBuffer; }
    const SystemReadiness& readiness() const { return m_readiness; }

protected:
    bool checkReadiness() override;
    void describeFailure(CommonAlertDialog& alert) override;

private:
    void buildScreen();
    void onShow(wxShowEvent& event);
    void onTimer(wxTimerEvent& event);
    void onHelp(wxCommandEvent& event);

    SystemReadiness m_readiness;
    wxTimer m_timer;
    kivora::controlpanel::KVTWObject* m_stereoBuffer = nullptr;
    StereoGLSphereCubeCanvas* m_canvas2D = nullptr;
    StereoGLSphereCubeCanvas* m_canvas3D = nullptr;
};
