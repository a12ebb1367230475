// The plug-in tester: drives the tracker plug-in library (VexalDevice,
// linked) through its targets and the stylus's capabilities, with the poses
// read every 30 ms ("Polled Data") and those move events deliver ("Event
// Data") side by side; vibration, LED, buttons, taps, slider and the
// targets' move-event thresholds.
//
// While the window fills its own controls nothing is sent: texts go in
// through the change-only setters and spin positions under m_filling,
// which every change handler checks first.
#pragma once

#include "DialogBase/DlgOptimized.h"
#include "GraphicsHelper/NumSpinCtrl.h"
#include "GraphicsHelper/OpenGlCtrl.h"
#include "KVTP_MVVexal/VexalCapability.h"
#include "KVTP_MVVexal/VexalDevice.h"
#include "KVTP_MVVexal/VexalOutputCapabilities.h"
#include "KVTP_MVVexal/VexalTarget.h"
#include "PluginTest/PluginTrackableData.h"
#include "SystemClientTest/TesterControls.h"

#include <wx/timer.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kivora::plugintester {

// Callbacks arrive on the plug-in's threads and do little: a move stores its pose, the forwarded
// button, tap and slider events go to m_events. Timer ticks and control events come through wx on
// the thread that runs the dialog, and controls may be touched only there. Device, target and
// capability pointers start null, so code running before they are set has to cope with that.
class KVTP_MVVexal_TestDlg : public DlgOptimized {
public:
    static constexpr const char* kCaption = "Kivora Plug-in Tester";
    static constexpr int kTimerId = 1;
    // About 33 ticks a second (1000 / 30). wxTimer delivers through the event loop, so a tick that
    // blocks holds up painting and input as well as the next poll.
    static constexpr int kTickMs = 30;
    // Unscoped and int-based, so ids pass as window ids without a cast. The numbers keep no steady
    // step: click ids are 1140, 1142 and 1144 with the double-click ids between them, and the
    // pressed ids jump from 1085 to 1094. Reach a control by its name or a table, not by adding an
    // index to a first id.
    enum : int {
        IDC_POLLED_VIEW = 1055,
        IDC_EVENT_VIEW = 1058,
        IDC_POLLED_GLASSES = 1096,
        IDC_POLLED_STYLUS = 1097,
        IDC_POLLED_SECONDARY = 1118,
        IDC_EVENT_GLASSES = 1098,
        IDC_EVENT_STYLUS = 1117,
        IDC_EVENT_SECONDARY = 1119,
        IDC_VIBRATION_ENABLED = 1083,
        IDC_RT_VIBRATION_ENABLED = 1084,
        IDC_VIBRATING = 1149,
        IDC_REPEAT = 1088,
        IDC_SPIN_REPEAT = 1089,
        IDC_RT_REPEAT = 1074,
        IDC_ON_TIME = 1090,
        IDC_SPIN_ON = 1091,
        IDC_RT_ON = 1086,
        IDC_OFF_TIME = 1092,
        IDC_SPIN_OFF = 1093,
        IDC_RT_OFF = 1087,
        IDC_START = 1003,
        IDC_STOP = 1004,
        IDC_LED_ENABLED = 1081,
        IDC_RT_LED_ENABLED = 1082,
        IDC_RT_LED_ON = 1120,
        IDC_RED = 1099,
        IDC_GREEN = 1100,
        IDC_BLUE = 1101,
        IDC_SPIN_RED = 1102,
        IDC_SPIN_GREEN = 1103,
        IDC_SPIN_BLUE = 1104,
        IDC_RT_RED = 1105,
        IDC_RT_GREEN = 1106,
        IDC_RT_BLUE = 1107,
        IDC_REQUESTED = 1056,
        IDC_REALTIME = 1057,
        IDC_PRESSED0 = 1085,
        IDC_PRESSED1 = 1094,
        IDC_PRESSED2 = 1095,
        IDC_CLICK0 = 1140,
        IDC_CLICK1 = 1142,
        IDC_CLICK2 = 1144,
        IDC_DOUBLE0 = 1141,
        IDC_DOUBLE1 = 1143,
        IDC_DOUBLE2 = 1145,
        IDC_TAP_PRESS = 1139,
        IDC_TAP_HOLD = 1148,
        IDC_TAP_SINGLE = 1146,
        IDC_TAP_DOUBLE = 1147,
        IDC_SLIDER_POS = 1150,
        IDC_SLIDER_PRESS = 1265,
        IDC_SLIDER_HOLD = 1266,
        IDC_SLIDER_SINGLE = 1267,
        IDC_SLIDER_DOUBLE = 1268,
        IDC_PERIOD = 1108,
        IDC_SPIN_PERIOD = 1109,
        IDC_DISTANCE = 1110,
        IDC_SPIN_DISTANCE = 1111,
        IDC_ANGLE = 1112,
        IDC_SPIN_ANGLE = 1113,
        IDC_RT_PERIOD = 1114,
        IDC_RT_DISTANCE = 1115,
        IDC_RT_ANGLE = 1116,
        IDC_SHOW_EVENTS = 1121,
        IDC_OK = 1002,
    };

    explicit KVTP_MVVexal_TestDlg(const std::string& options, wxWindow* parent = nullptr);
    ~KVTP_MVVexal_TestDlg() override;

    bool OnInitDialog();
    void OnTimer();
    // "Show Events": the window ends 2 units right of the shown half.
    void OnShowEvents();
    bool routeMouseWheel(const wxPoint& screen, int rotation);

    VexalDevice* device() const { return m_device.get(); }
    VexalStylusTarget* stylus() const { return m_stylus; }
    VexalGlassesTarget* glasses() const { return m_glasses; }
    VexalSecondaryTarget* secondary() const { return m_secondary; }
    // The map is const but the panes it points to are not: a caller can feed or redraw a pane, yet
    // cannot add or drop one.
    const std::map<int, TrackableData*>& polledPanes() const { return m_polledPanes; }
    const std::map<int, TrackableData*>& eventPanes() const { return m_eventPanes; }
    graphics::OpenGlCtrl& polledView() { return m_polledView; }
    graphics::OpenGlCtrl& eventView() { return m_eventView; }
    graphics::OpenGlCtrl& requestedView() { return m_requestedView; }
    wxTimer& timer() { return m_timer; }
    bool initialised() const { return m_initialised; }
    const kivora::Vector3& requestedColour() const { return m_requestedColour; }

private:
    void createControls();
    void bindCommands();
    // Use this instead of the spin's own setter: a bare position change would look like the user's
    // and could send a colour, threshold or vibration setting to the device.
    void setSpin(CNumSpinCtrl* spin, double value);
    void fillColour(graphics::OpenGlCtrl& view, const kivora::Vector3& colour);
    void createPanes(int kind, std::map<int, TrackableData*>& panes, const int (&placeholders)[3]);
    VexalTarget* target(int index) const;
    void teardown();

    void OnVibrationEnabled();
    void OnRepeatCount();
    void OnPeriod(bool on);
    void OnLedEnabled();
    void OnColour();
    void OnThresholds();

    // Plug-in threads.
    void storeEventPose(int target, const kivora::tracker::TrackerTarget::MoveEventArgs& e);
    // The index names the target: 0 stylus, 1 glasses, 2 secondary. Code that reads the stored
    // poses must use the same numbering, or one target's pose appears in another's pane. The
    // control ids follow a different order (glasses 1096, stylus 1097), so they cannot stand in
    // for it.
    void onStylusMove(const kivora::tracker::TrackerTarget::MoveEventArgs& e) { storeEventPose(0, e); }
    void onGlassesMove(const kivora::tracker::TrackerTarget::MoveEventArgs& e) { storeEventPose(1, e); }
    void onSecondaryMove(const kivora::tracker::TrackerTarget::MoveEventArgs& e) { storeEventPose(2, e); }
    void onButtonPress(const kivora::tracker::ITrackerButtonCapability::ButtonEventArgs&) {}
    using ButtonArgs = kivora::tracker::ITrackerButtonCapability::ButtonEventArgs;
    using TapArgs = kivora::tracker::ITrackerTapCapability::TapEventArgs;
    using SliderArgs = kivora::tracker::ITrackerSliderCapability::SliderEventArgs;
    // Buttons pass their id on, because the stylus has several to tell apart; the tap and slider
    // callbacks below ignore their arguments, as the kind of event is all they report.
    void onButtonRelease(const ButtonArgs& e) { m_events.buttonRelease(e.buttonId); }
    void onButtonClick(const ButtonArgs& e) { m_events.buttonClick(e.buttonId); }
    void onButtonDoubleClick(const ButtonArgs& e) { m_events.buttonDoubleClick(e.buttonId); }
    void onTap(const TapArgs&) { m_events.tapSingle(); }
    void onDoubleTap(const TapArgs&) { m_events.tapDouble(); }
    void onTapPress(const TapArgs&) { m_events.tapPress(); }
    void onTapRelease(const TapArgs&) { m_events.tapRelease(); }
    void onTapHold(const TapArgs&) { m_events.tapHold(); }
    void onSliderPress(const SliderArgs&) { m_events.sliderPress(); }
    void onSliderRelease(const SliderArgs&) { m_events.sliderRelease(); }
    void onSliderHold(const SliderArgs&) { m_events.sliderHold(); }
    void onSliderClick(const SliderArgs&) { m_events.sliderSingle(); }
    void onSliderDoubleClick(const SliderArgs&) { m_events.sliderDouble(); }
    void onSliderMove(const kivora::tracker::ITrackerSliderCapability::SliderEventArgs&) {}

    std::string m_options;
    // Sole owner of the device. device() only lends the pointer, so a caller must neither delete
    // it nor keep it beyond the dialog.
    std::unique_ptr<VexalDevice> m_device;
    // Plain pointers that the dialog does not delete. They are null until set, and the accessors
    // return them unchecked.
    VexalGlassesTarget* m_glasses = nullptr;
    VexalStylusTarget* m_stylus = nullptr;
    VexalSecondaryTarget* m_secondary = nullptr;
    VexalButtonCapability* m_buttons = nullptr;
    VexalTapCapability* m_taps = nullptr;
    VexalSliderCapability* m_slider = nullptr;
    VexalLedCapability* m_led = nullptr;
    VexalVibrateCapability* m_vibration = nullptr;
    kivora::Vector3 m_requestedColour{0.5f, 0.5f, 0.5f};

    // Poses are written on plug-in threads and shown by the window, so both sides need this lock;
    // without it a pane could get a matrix half from one move and half from the next.
    std::mutex m_eventLock;
    // One 4x4 matrix for each target index. Until a first move arrives a row is all zeros, which
    // is not an identity pose: its rotation part is zero too.
    float m_eventPoses[3][16] = {};

    // The panes are wxPanel children, which wx deletes with their parent window. The maps only
    // borrow them, so an entry must not be used once that parent is gone.
    std::map<int, TrackableData*> m_polledPanes;
    std::map<int, TrackableData*> m_eventPanes;
    CNumSpinCtrl* m_spinRepeat = nullptr;
    CNumSpinCtrl* m_spinOn = nullptr;
    CNumSpinCtrl* m_spinOff = nullptr;
    CNumSpinCtrl* m_spinRed = nullptr;
    CNumSpinCtrl* m_spinGreen = nullptr;
    CNumSpinCtrl* m_spinBlue = nullptr;
    CNumSpinCtrl* m_spinPeriod = nullptr;
    CNumSpinCtrl* m_spinDistance = nullptr;
    CNumSpinCtrl* m_spinAngle = nullptr;
    graphics::OpenGlCtrl m_polledView{graphics::OpenGlCtrl::Perspective3D, true};
    graphics::OpenGlCtrl m_eventView{graphics::OpenGlCtrl::Perspective3D, true};
    graphics::OpenGlCtrl m_requestedView;
    graphics::OpenGlCtrl m_realtimeView;

    kivora::tracker::TrackerTarget::MoveEventHandler m_stylusMove, m_glassesMove, m_secondaryMove;
    kivora::tracker::ITrackerButtonCapability::ButtonEventHandler m_buttonPress, m_buttonRelease,
        m_buttonClick, m_buttonDoubleClick;
    kivora::tracker::ITrackerTapCapability::TapEventHandler m_tap, m_doubleTap, m_tapPress, m_tapRelease,
        m_tapHold;
    kivora::tracker::ITrackerSliderCapability::SliderEventHandler m_sliderPress, m_sliderRelease,
        m_sliderHold, m_sliderClick, m_sliderDoubleClick, m_sliderMove;

    // Declared after m_device and the handlers, so it is destroyed before them. Events therefore
    // have to be stopped before the members start to go, or a late callback would call into a dead
    // counter object.
    kivora::testers::StylusEventCounters m_events{
        this, kivora::testers::StylusEventControls{{IDC_PRESSED0, IDC_PRESSED1, IDC_PRESSED2}}};

    wxTimer m_timer;
    // Plain bools without a lock: keep them to the window's thread and out of the plug-in
    // callbacks.
    bool m_filling = false;
    bool m_initialised = false;
    bool m_started = false;
    bool m_tornDown = false;
};

} // namespace kivora::plugintester
