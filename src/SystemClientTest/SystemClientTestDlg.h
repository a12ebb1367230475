// The system client tester: drives every operation of the system client
// through the flat entry of the library it loads at run time (the stub),
// against a running tracking server. Live poses in up to three panes and a
// 3-D view, stylus buttons, taps and slider, motor and haptic effects, LED,
// sensor exposure, serial numbers, display angles, server commands with a
// result indicator, the version dialog and the support bundle; a left/right
// detection sample runs beside it.
//
// While the window fills its own controls nothing is sent: texts go in
// through the change-only setters and spin positions under m_filling,
// which every change handler checks first.
#pragma once

#include "DialogBase/DlgOptimized.h"
#include "GraphicsHelper/NumSpinCtrl.h"
#include "GraphicsHelper/OpenGlCtrl.h"
#include "KvClientBase/SystemClientEvents.h"
#include "KvClientBase/SystemClientListeners.h"
#include "SystemClientTest/SampleLeftRightDetect.h"
#include "SystemClientTest/TesterControls.h"
#include "SystemClientTest/TrackableData.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kivora::testers {

// What tests replace: the sample's clock, timing and hardware check.
struct SystemClientTesterOptions {
    kivora::Clock* sampleClock = nullptr; // null: the system clock
    SampleLeftRightDetect::Timing sampleTiming;
    SampleLeftRightDetect::HardwareCheck hardwareCheck;
};
// The result is a non-const reference, so a test changes the options by writing through it. A
// default-constructed struct has a null clock, which stands for the system clock.
SystemClientTesterOptions& systemClientTesterOptions();

// Events reach this dialog in two ways, through the three listener interfaces it derives from and
// through its private handler methods. Both arrive on system client threads, where window controls
// must not be touched. A handler therefore passes the event to m_events, which counts it and posts
// a message, and the control changes later on the window's own thread. New handlers have to follow
// the same path. Commands, the timer tick and the control filling belong to the window's thread.
class SystemClient_TestDlg : public DlgOptimized,
                             public kivora::system::SystemVelmoraMoveDetection,
                             public kivora::system::SystemVelmoraConnected,
                             public kivora::system::SystemTrackingReadyChanged {
public:
    static constexpr const char* kClientName = "SystemClient_Test";
    static constexpr const char* kCaption = "Kivora System Client Tester";
    static constexpr int kTimerId = 1;
    // In milliseconds: 30 gives at most about 33 ticks a second, so work done in a tick has to
    // stay well below that time or the window turns sluggish.
    static constexpr int kTickMs = 30;
    // Result indicator values.
    enum Result : int { RESULT_FAILED = 0, RESULT_BUSY = 1, RESULT_OK = 2 };

    // Unscoped with int as its base, so an id goes to wxWidgets calls and into the int arrays of
    // StylusEventControls without a cast.
    enum : int {
        IDC_3D = 1055,
        IDC_PANE_STYLUS = 1134,
        IDC_PANE_GLASSES = 1135,
        IDC_PANE_SECONDARY = 1136,
        IDC_REQUESTED = 1056,
        IDC_REALTIME = 1057,
        IDC_RESULT = 1058,
        IDC_MOTOR_DURATION = 1088,
        IDC_MOTOR_PERIOD = 1090,
        IDC_MOTOR_DUTY = 1092,
        IDC_SPIN_DURATION = 1089,
        IDC_SPIN_PERIOD = 1091,
        IDC_SPIN_DUTY = 1093,
        IDC_RT_DURATION = 1074,
        IDC_RT_PERIOD = 1086,
        IDC_RT_DUTY = 1087,
        IDC_MOTOR_START = 1003,
        IDC_MOTOR_STOP = 1004,
        IDC_HAPTIC_INDEX = 1264,
        IDC_HAPTIC_GO = 1262,
        IDC_HAPTIC_RAW = 1323,
        IDC_LED_ON = 1081,
        IDC_LED_RED = 1099,
        IDC_LED_GREEN = 1100,
        IDC_LED_BLUE = 1101,
        IDC_SPIN_RED = 1102,
        IDC_SPIN_GREEN = 1103,
        IDC_SPIN_BLUE = 1104,
        IDC_RT_LED_ON = 1082,
        IDC_RT_RED = 1105,
        IDC_RT_GREEN = 1106,
        IDC_RT_BLUE = 1107,
        IDC_EXPOSURE_IN = 1108,
        IDC_SPIN_IN = 1109,
        IDC_EXPOSURE_OUT = 1110,
        IDC_SPIN_OUT = 1111,
        IDC_RT_IN = 1112,
        IDC_RT_OUT = 1113,
        // The three held-button ids are not in numeric order (1127, 1124, 1125), so an id can't be
        // computed as a base plus the button index. m_events gets them as an explicit list in
        // button order.
        IDC_BUTTON0 = 1127,
        IDC_BUTTON1 = 1124,
        IDC_BUTTON2 = 1125,
        // Click and double-click ids alternate: button 1 has 1142 for clicks and 1143 for double
        // clicks. These, the tap ids and the slider box and count ids must stay equal to the
        // defaults in StylusEventControls, because m_events is given only the held-button ids. If
        // one is changed here alone, its messages go to the old number and the control stops
        // updating.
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
        IDC_SLIDER_POS = 1149,
        IDC_SLIDER_PRESS = 1265,
        IDC_SLIDER_HOLD = 1266,
        IDC_SLIDER_SINGLE = 1267,
        IDC_SLIDER_DOUBLE = 1268,
        IDC_MOVING_X = 1128,
        IDC_MOVING_Y = 1129,
        IDC_MOVING_Z = 1126,
        IDC_ROLL = 1115,
        IDC_PITCH = 1117,
        IDC_YAW = 1116,
        IDC_SN_SYSTEM = 1096,
        IDC_SN_STYLUS = 1098,
        IDC_SN_LCD = 1097,
        IDC_SN_GLASSES_LEFT = 1118,
        IDC_SN_GLASSES_RIGHT = 1122,
        IDC_SN_STYLUS_LEFT = 1120,
        IDC_SN_STYLUS_RIGHT = 1123,
        IDC_RESET_DISPLAY = 1008,
        IDC_RESET_TRACKING = 1005,
        IDC_RESTART_SERVICE = 1007,
        IDC_DISPLAY_AND_SERVICE = 1119,
        IDC_REFRESH_XML = 1006,
        IDC_VERSION_INFO = 1009,
        IDC_DIRECTORY = 1215,
        IDC_BROWSE = 1214,
        IDC_FILES = 1114,
        IDC_ADD = 1217,
        IDC_CLEAR = 1218,
        IDC_IMAGE = 1212,
        IDC_SAVE = 1213,
        IDC_OUTPUT = 1216,
        IDC_OK = 1002,
    };

    explicit SystemClient_TestDlg(const std::string& options, wxWindow* parent = nullptr);
    ~SystemClient_TestDlg() override;

    bool OnInitDialog();
    void OnTimer();
    // The indicator: red, orange, green or grey.
    void SetResult(int result);
    static graphics::COLORREF resultColour(int result);

    // Commands.
    void OnMotorEdit(int id);
    void OnMotorOnOff(bool on);
    void OnHapticGo();
    void OnLedChange();
    void OnExposureChange(bool glasses);
    void OnServerCommand(int id);
    void OnRefreshXml();
    void OnVersionInfo();
    void OnBrowse();
    void OnAdd();
    void OnClear();
    void OnSave();
    // Forwarded to the 3-D view when the point lies inside it.
    bool routeMouseWheel(const wxPoint& screen, int rotation);

    SystemClientHandle client() const { return m_client; }
    // Borrowed: the dialog keeps ownership through its unique_ptr, so the pointer must not be
    // deleted or kept longer than the dialog. It is null while no sample exists.
    SampleLeftRightDetect* sample() const { return m_sample.get(); }
    const std::map<int, TrackableData*>& panes() const { return m_panes; }
    graphics::OpenGlCtrl& view3d() { return m_view3d; }
    graphics::OpenGlCtrl& requestedView() { return m_requestedView; }
    graphics::OpenGlCtrl& realtimeView() { return m_realtimeView; }
    graphics::OpenGlCtrl& resultView() { return m_resultView; }
    wxTimer& timer() { return m_timer; }
    int lastResult() const { return m_lastResult; }
    // Reads an atomic count, so it may be called while client threads are still adding clicks. The
    // button must be 0, 1 or 2, as it indexes an array of three directly.
    int clickCount(int button) const { return m_events.clicks(button); }

    // Listeners (system client threads).
    void onVelmoraMove(const kivora::system::VelmoraMoveEventRecord& record) override;
    // The dialog takes no action on this event or the next one; the bodies are empty on purpose of
    // satisfying the listener interfaces it derives from.
    void onVelmoraConnected(const kivora::system::VelmoraConnectedEventRecord&) override {}
    void onTrackingReadyChanged(const kivora::system::TrackingReadyChangedRecord&) override {}

private:
    void createControls();
    void bindCommands();
    std::vector<std::function<int(SystemClientHandle, bool)>> registrations();
    void addHandlers();
    void removeHandlers();
    void setSpin(CNumSpinCtrl* spin, double value);
    unsigned editUnsigned(int id) const;
    void changeMotor(int field, uint32_t value);
    void teardown();

    // Handlers (system client threads): they only count and post.
    void onButtonPress(const SystemClientEvents::ButtonEventArgs&) {}
    // The button value is used as a bit mask, not as an index: 1, 2 and 4 mean buttons 0, 1 and 2,
    // and 5 would untick the boxes of buttons 0 and 2. The press handler above is empty, so these
    // button events only ever untick a held-button box.
    void onButtonRelease(const SystemClientEvents::ButtonEventArgs& e)
    {
        m_events.buttonRelease(uint32_t(e.button));
    }
    void onButtonClick(const SystemClientEvents::ButtonEventArgs& e)
    {
        m_events.buttonClick(uint32_t(e.button));
    }
    void onButtonDoubleClick(const SystemClientEvents::ButtonEventArgs& e)
    {
        m_events.buttonDoubleClick(uint32_t(e.button));
    }
    // The tap and slider handlers from here to onSliderDoubleTap ignore their arguments: only the
    // fact that the event happened is counted or shown.
    void onStylusSingleTap(const SystemClientEvents::TapEventArgs&) { m_events.tapSingle(); }
    void onStylusDoubleTap(const SystemClientEvents::TapEventArgs&) { m_events.tapDouble(); }
    void onStylusPress(const SystemClientEvents::TapEventArgs&) { m_events.tapPress(); }
    void onStylusRelease(const SystemClientEvents::TapEventArgs&) { m_events.tapRelease(); }
    void onStylusHold(const SystemClientEvents::TapEventArgs&) { m_events.tapHold(); }
    void onSliderPress(const SystemClientEvents::SliderEventArgs&) { m_events.sliderPress(); }
    void onSliderRelease(const SystemClientEvents::SliderEventArgs&) { m_events.sliderRelease(); }
    void onSliderHold(const SystemClientEvents::SliderEventArgs&) { m_events.sliderHold(); }
    void onSliderSingleTap(const SystemClientEvents::SliderEventArgs&) { m_events.sliderSingle(); }
    void onSliderDoubleTap(const SystemClientEvents::SliderEventArgs&) { m_events.sliderDouble(); }
    void onSliderMove(const SystemClientEvents::SliderEventArgs& e);

    std::string m_options;
    // Null until a handle is stored, so client() can return null too.
    SystemClientHandle m_client = nullptr;
    std::unique_ptr<SampleLeftRightDetect> m_sample;
    // Panes by int key. TrackableData is a wxPanel created with a parent, and wxWidgets deletes a
    // child together with its parent, so the map only refers to the panes and must not delete
    // them.
    std::map<int, TrackableData*> m_panes;
    // The spin pointers stay null until the controls have been made, so code that may run earlier
    // has to allow for that.
    CNumSpinCtrl* m_spinDuration = nullptr;
    CNumSpinCtrl* m_spinPeriod = nullptr;
    CNumSpinCtrl* m_spinDuty = nullptr;
    CNumSpinCtrl* m_spinRed = nullptr;
    CNumSpinCtrl* m_spinGreen = nullptr;
    CNumSpinCtrl* m_spinBlue = nullptr;
    CNumSpinCtrl* m_spinIn = nullptr;
    CNumSpinCtrl* m_spinOut = nullptr;
    // The four views are held by value. C++ destroys members before base classes, so the views go
    // while the dialog's window part still exists.
    graphics::OpenGlCtrl m_view3d{graphics::OpenGlCtrl::Perspective3D, true};
    graphics::OpenGlCtrl m_requestedView;
    graphics::OpenGlCtrl m_realtimeView;
    graphics::OpenGlCtrl m_resultView;

    // Handler objects are members rather than locals, so they live on between being added and
    // being removed.
    SystemClientEvents::ButtonEventHandler m_buttonPress, m_buttonRelease, m_buttonClick, m_buttonDoubleClick;
    SystemClientEvents::TapEventHandler m_stylusSingleTap, m_stylusDoubleTap, m_stylusPress, m_stylusRelease,
        m_stylusHold;
    SystemClientEvents::SliderEventHandler m_sliderPress, m_sliderRelease, m_sliderHold, m_sliderSingleTap,
        m_sliderDoubleTap, m_sliderMove;
    bool m_handlersAdded = false;

    // Only the three held-button ids are listed; every other id comes from the default values in
    // StylusEventControls. The constructor just stores the window pointer, so passing this while
    // the dialog is still being built is fine.
    StylusEventCounters m_events{this, StylusEventControls{{IDC_BUTTON0, IDC_BUTTON1, IDC_BUTTON2}}};

    wxTimer m_timer;
    // This flag and the ones below are plain bools, unlike the atomic counts in m_events, so only
    // the window's thread may read or write them.
    bool m_filling = false;
    bool m_initialised = false;
    bool m_tornDown = false;
    // Starts at -1, outside the Result values 0 to 2, so "no result yet" can be told from
    // RESULT_FAILED, which is 0.
    int m_lastResult = -1;
};

} // namespace kivora::testers
