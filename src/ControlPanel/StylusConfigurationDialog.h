// The stylus configuration screen: handedness, haptics and LED switches that
// edit the model's resident settings (written by Save, dropped by Back), an
// LED test and a vibration test of six seconds each, and two pictures of the
// stylus that follow its buttons, the tested LED colour and the vibrating
// side. A 20 ms timer refreshes the stylus snapshot while the screen shows.
#pragma once

#include "ControlPanel/ControlPanelComponent.h"
#include "ControlPanel/SystemReadiness.h"

#include "Internal/Common/Clock.h"

#include <wx/bitmap.h>
#include <wx/timer.h>

#include <array>
#include <cstdint>
#include <string>

class wxBitmapToggleButton;
class wxButton;
class wxStaticBitmap;

class StylusConfigurationDialog : public ControlPanelComponentDialog {
public:
    static constexpr int kTimerPeriodMs = 20;
    static constexpr int kTestLengthMs = 6000;
    static constexpr int kTopPictureCount = 10;
    static constexpr int kBottomPictureCount = 6;
    static constexpr const char* kPictureFolder =
        "Media/ControlPanel/Assets/Images/StylusConfiguration/Segmented/";

    explicit StylusConfigurationDialog(wxWindow* parent);
    ~StylusConfigurationDialog() override;

    // The LED colour (red, green, blue) of an LED step, the motor pattern
    // of a haptics step; zeros outside the tables.
    static std::array<uint32_t, 3> ledColour(int step);
    static std::array<uint32_t, 3> motorPattern(int step);
    // The picture files by index (empty outside the tables).
    static std::string topPictureFile(int index);
    static std::string bottomPictureFile(int index);
    // The three pressed-button bits as the pictures number them, from the
    // reported bits and the saved handedness (0 default map: second and
    // third exchanged back; 1: as reported; other maps: none).
    static uint32_t buttonBitsForHandedness(uint32_t reportedBits, int handedness);

    // The step each test is at now (0: not running); a test past its six
    // seconds ends here.
    int ledTestStep();
    int hapticsTestStep();
    // The button bits of the latest snapshot with the saved handedness.
    uint32_t stylusButtonBits() const;
    // Sends the LED and motor records whose step changed; with pictures,
    // updates the two stylus pictures.
    void updateStylusOutputs(bool pictures);
    void refreshStylusControls();
    // Ends both tests, switching off what they had set.
    void stopStylusTests();

    wxTimer& timer() { return m_timer; }
    int lastTopImage() const { return m_lastTopImage; }
    int lastBottomImage() const { return m_lastBottomImage; }
    const SystemReadiness& readiness() const { return m_readiness; }

protected:
    bool checkReadiness() override;
    void describeFailure(CommonAlertDialog& alert) override;

private:
    void buildScreen();
    const wxBitmap& topPicture(int index);
    const wxBitmap& bottomPicture(int index);

    void onShow(wxShowEvent& event);
    void onClose(wxCloseEvent& event);
    void onTimer(wxTimerEvent& event);
    void onLedTest(wxCommandEvent& event);
    void onHapticsTest(wxCommandEvent& event);
    void onHandedness(wxCommandEvent& event);
    void onHaptics(wxCommandEvent& event);
    void onLed(wxCommandEvent& event);
    void onSave(wxCommandEvent& event);
    void onBack(wxCommandEvent& event);

    SystemReadiness m_readiness;
    wxTimer m_timer;
    bool m_ledTestActive = false;
    bool m_hapticsTestActive = false;
    kivora::Stopwatch m_ledStopwatch;
    kivora::Stopwatch m_hapticsStopwatch;
    int m_lastLedStep = 0;
    int m_lastHapticsStep = 0;
    int m_lastTopImage = 0;
    int m_lastBottomImage = 0;

    std::array<wxBitmap, kTopPictureCount> m_topPictures;
    std::array<wxBitmap, kBottomPictureCount> m_bottomPictures;
    wxBitmapToggleButton* m_handedness = nullptr;
    wxBitmapToggleButton* m_haptics = nullptr;
    wxBitmapToggleButton* m_led = nullptr;
    wxButton* m_save = nullptr;
    wxStaticBitmap* m_topImage = nullptr;
    wxStaticBitmap* m_bottomImage = nullptr;
};
