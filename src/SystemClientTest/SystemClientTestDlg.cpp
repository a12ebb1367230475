/*
 * Runs the tester window for the system client: it shows live tracking, stylus, sensor and serial
 * number data and sends the user's changes back to the server. The constructor builds the controls
 * and hands start, tick, wheel and teardown to the window hook; OnInitDialog then creates the
 * client, fills the controls and starts the timer. From there OnTimer polls the state, while
 * device events arrive through registered handlers. Two members steer nearly everything: a null
 * m_client makes ticks and device commands return early, and m_filling keeps values written by the
 * program from being sent back as user edits. Teardown has to stop the timer and remove the
 * handlers before it destroys the client.
 */
#include "SystemClientTest/SystemClientTestDlg.h"

#include "DialogBase/ChooserRunners.h"
#include "DialogBase/RaiiAutoBool.h"
#include "GraphicsHelper/Drawables2D.h"
#include "GraphicsHelper/Drawables3D.h"
#include "SystemClientTest/TesterControls.h"
#include "SystemClientTest/VersionDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/glcanvas.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstring>
#include <memory>

namespace kivora::testers {

namespace {

using graphics::COLORREF;

// Colours hold red in the lowest byte, then green, then blue: 255 is pure red, 65280 is 0xFF00 and
// so pure green.
constexpr COLORREF kRed = 255, kGreen = 65280, kBlue = 0xFF0000;

// The position in this array is the bit number in the stylus state's buttonBits.
constexpr int kButtonIds[3] = {SystemClient_TestDlg::IDC_BUTTON0, SystemClient_TestDlg::IDC_BUTTON1,
                               SystemClient_TestDlg::IDC_BUTTON2};

// Ties a tracking target, given by its index in kPaneSlots, to the placeholder whose place its
// pane takes and to the pane's title.
struct PaneSlot {
    int placeholder;
    const char* name;
};
constexpr PaneSlot kPaneSlots[3] = {{SystemClient_TestDlg::IDC_PANE_STYLUS, "Stylus Tracking"},
                                    {SystemClient_TestDlg::IDC_PANE_GLASSES, "Glasses Tracking"},
                                    {SystemClient_TestDlg::IDC_PANE_SECONDARY, "Secondary Tracking"}};

} // namespace

// One instance for the whole process, returned by reference; OnInitDialog reads it when it creates
// the sample, so changes must be made before then.
SystemClientTesterOptions& systemClientTesterOptions()
{
    static SystemClientTesterOptions options;
    return options;
}

// The controls must exist before the commands are bound and before the hook can call OnInitDialog,
// which looks them up by id. No client is created here, so m_client stays null until the start
// callback has run.
SystemClient_TestDlg::SystemClient_TestDlg(const std::string& options, wxWindow* parent)
    : DlgOptimized(parent, wxID_ANY, kCaption, wxIconBundle(), wxDefaultPosition, wxSize(1270, 880)),
      m_options(options), m_timer(this, kTimerId)
{
    createControls();
    bindCommands();
    m_buttonPress.bind<&SystemClient_TestDlg::onButtonPress>(this);
    m_buttonRelease.bind<&SystemClient_TestDlg::onButtonRelease>(this);
    m_buttonClick.bind<&SystemClient_TestDlg::onButtonClick>(this);
    m_buttonDoubleClick.bind<&SystemClient_TestDlg::onButtonDoubleClick>(this);
    m_stylusSingleTap.bind<&SystemClient_TestDlg::onStylusSingleTap>(this);
    m_stylusDoubleTap.bind<&SystemClient_TestDlg::onStylusDoubleTap>(this);
    m_stylusPress.bind<&SystemClient_TestDlg::onStylusPress>(this);
    m_stylusRelease.bind<&SystemClient_TestDlg::onStylusRelease>(this);
    m_stylusHold.bind<&SystemClient_TestDlg::onStylusHold>(this);
    m_sliderPress.bind<&SystemClient_TestDlg::onSliderPress>(this);
    m_sliderRelease.bind<&SystemClient_TestDlg::onSliderRelease>(this);
    m_sliderHold.bind<&SystemClient_TestDlg::onSliderHold>(this);
    m_sliderSingleTap.bind<&SystemClient_TestDlg::onSliderSingleTap>(this);
    m_sliderDoubleTap.bind<&SystemClient_TestDlg::onSliderDoubleTap>(this);
    m_sliderMove.bind<&SystemClient_TestDlg::onSliderMove>(this);

    // All four callbacks capture this, and both the hook and the destructor lead to teardown,
    // whichever comes first.
    bindTesterWindow(
        this, kTimerId,
        {[this] { OnInitDialog(); }, [this] { OnTimer(); },
         [this](const wxPoint& screen, int rotation) { return routeMouseWheel(screen, rotation); },
         [this] { teardown(); }});
}

SystemClient_TestDlg::~SystemClient_TestDlg()
{
    // Returns at once when the window hook has already run it.
    teardown();
}

void SystemClient_TestDlg::createControls()
{
    // Left: the 3-D view, the panes, the server commands and the bundle.
    addPlaceholder(this, IDC_3D, "3D", 8, 8, 876, 400);
    // The pane placeholders only reserve a rectangle; OnInitDialog lays the real pane over it once
    // it knows how many targets there are.
    addPlaceholder(this, IDC_PANE_STYLUS, "Stylus Tracking", 8, 416, 292, 190);
    addPlaceholder(this, IDC_PANE_GLASSES, "Head Tracking", 300, 416, 292, 190);
    addPlaceholder(this, IDC_PANE_SECONDARY, "Secondary Tracking", 592, 416, 292, 190);

    const struct {
        int id;
        const char* text;
    } commands[] = {{IDC_RESET_DISPLAY, "Reset Display"},     {IDC_RESET_TRACKING, "Reset Tracking"},
                    {IDC_RESTART_SERVICE, "Restart Service"}, {IDC_DISPLAY_AND_SERVICE, "Disp. && Service"},
                    {IDC_REFRESH_XML, "Refresh XML"},         {IDC_VERSION_INFO, "Version Info..."}};
    int x = 8;
    for (const auto& c : commands) {
        new wxButton(this, c.id, c.text, wxPoint(x, 616), wxSize(142, 28));
        // A width of 142 and a step of 147 leave a gap of 5 pixels, so the six buttons start at 8,
        // 155, 302 and so on up to 743.
        x += 147;
    }
    new wxStaticBox(this, wxID_ANY, "Save Data for Customer Support", wxPoint(8, 652), wxSize(876, 210));
    addLabel(this, "Directory", 18, 674);
    addEdit(this, IDC_DIRECTORY, 120, 674, 660);
    new wxButton(this, IDC_BROWSE, "...", wxPoint(786, 674), wxSize(40, 26));
    addLabel(this, "Additional Files", 18, 704);
    new wxListBox(this, IDC_FILES, wxPoint(120, 704), wxSize(660, 80), 0, nullptr,
                  wxLB_SINGLE | wxLB_HSCROLL);
    new wxButton(this, IDC_ADD, "Add", wxPoint(786, 704), wxSize(60, 26));
    new wxButton(this, IDC_CLEAR, "Clear", wxPoint(786, 734), wxSize(60, 26));
    addLabel(this, "Image", 18, 792);
    const wxString kinds[] = {"PrecisionMode", "MJPEGMode"};
    new wxChoice(this, IDC_IMAGE, wxPoint(120, 792), wxSize(160, 26), 2, kinds);
    new wxButton(this, IDC_SAVE, "Save", wxPoint(290, 792), wxSize(80, 26));
    addLabel(this, "Output", 18, 826);
    addEdit(this, IDC_OUTPUT, 120, 826, 660, true);

    // Right: stylus, station and serial numbers.
    const int r = 896;
    addLabel(this, "Stylus Motor (ticks)", r, 4);
    addLabel(this, "Realtime", r + 212, 4);
    const struct {
        const char* text;
        int edit, spin, realtime;
    } motor[] = {{"Duration", IDC_MOTOR_DURATION, IDC_SPIN_DURATION, IDC_RT_DURATION},
                 {"Period", IDC_MOTOR_PERIOD, IDC_SPIN_PERIOD, IDC_RT_PERIOD},
                 {"Duty Cycle", IDC_MOTOR_DUTY, IDC_SPIN_DUTY, IDC_RT_DUTY}};
    // Addresses of the members, so that the loop can store each new spin control in its own
    // member. The order must match the rows of the motor table.
    CNumSpinCtrl** motorSpins[3] = {&m_spinDuration, &m_spinPeriod, &m_spinDuty};
    // From here y is the running top of the next row in the right column; the three motor rows
    // land at 28, 54 and 80 and leave y at 106.
    int y = 28;
    for (int i = 0; i < 3; ++i) {
        addLabel(this, motor[i].text, r, y);
        *motorSpins[i] = addSpin(this, motor[i].spin, addEdit(this, motor[i].edit, r + 76, y, 56));
        addEdit(this, motor[i].realtime, r + 212, y, 56, true);
        y += 26;
    }
    new wxButton(this, IDC_MOTOR_START, "Start", wxPoint(r + 276, 28), wxSize(60, 26));
    new wxButton(this, IDC_MOTOR_STOP, "Stop", wxPoint(r + 276, 56), wxSize(60, 26));
    addLabel(this, "Haptic Idx", r, y);
    addEdit(this, IDC_HAPTIC_INDEX, r + 80, y, 50);
    new wxButton(this, IDC_HAPTIC_GO, "Go", wxPoint(r + 136, y), wxSize(40, 26));
    addCheck(this, IDC_HAPTIC_RAW, "Haptic Raw Idx", r + 182, y, true);
    y += 32;

    addLabel(this, "Stylus LED", r, y);
    addLabel(this, "Requested", r + 76, y);
    addLabel(this, "Realtime", r + 212, y);
    y += 22;
    addCheck(this, IDC_LED_ON, "On", r + 76, y, true);
    addCheck(this, IDC_RT_LED_ON, "", r + 212, y);
    y += 24;
    const struct {
        const char* text;
        int edit, spin, realtime;
    } led[] = {{"Red", IDC_LED_RED, IDC_SPIN_RED, IDC_RT_RED},
               {"Green", IDC_LED_GREEN, IDC_SPIN_GREEN, IDC_RT_GREEN},
               {"Blue", IDC_LED_BLUE, IDC_SPIN_BLUE, IDC_RT_BLUE}};
    // Same scheme as for the motor: the entries must stay in the order of the led table, or a spin
    // would end up in the wrong member.
    CNumSpinCtrl** ledSpins[3] = {&m_spinRed, &m_spinGreen, &m_spinBlue};
    for (int i = 0; i < 3; ++i) {
        addLabel(this, led[i].text, r, y);
        *ledSpins[i] = addSpin(this, led[i].spin, addEdit(this, led[i].edit, r + 76, y, 56));
        addEdit(this, led[i].realtime, r + 212, y, 56, true);
        y += 26;
    }
    // These three only mark places; OnInitDialog creates the colour views on them, found by the
    // same ids.
    addPlaceholder(this, IDC_REQUESTED, "Requested", r, y, 96, 40);
    addPlaceholder(this, IDC_REALTIME, "Realtime", r + 104, y, 96, 40);
    addPlaceholder(this, IDC_RESULT, "Result", r + 208, y, 96, 40);
    y += 48;

    addLabel(this, "Sensor Exposure", r, y);
    y += 22;
    addLabel(this, "In:", r, y);
    m_spinIn = addSpin(this, IDC_SPIN_IN, addEdit(this, IDC_EXPOSURE_IN, r + 76, y, 56));
    addEdit(this, IDC_RT_IN, r + 212, y, 56, true);
    y += 26;
    addLabel(this, "Out:", r, y);
    m_spinOut = addSpin(this, IDC_SPIN_OUT, addEdit(this, IDC_EXPOSURE_OUT, r + 76, y, 56));
    addEdit(this, IDC_RT_OUT, r + 212, y, 56, true);
    y += 30;

    // The helper adds the stylus event rows and returns the y at which the column continues.
    y = addStylusEventRows(this, StylusEventControls{{IDC_BUTTON0, IDC_BUTTON1, IDC_BUTTON2}}, IDC_SLIDER_POS,
                           r, y, "S:", "D:");
    addLabel(this, "Velmora Moving", r, y);
    addCheck(this, IDC_MOVING_X, "X", r + 120, y);
    addCheck(this, IDC_MOVING_Y, "Y", r + 170, y);
    addCheck(this, IDC_MOVING_Z, "Z", r + 220, y);
    y += 26;
    addLabel(this, "Display Angles (\u00B0)", r, y);
    y += 22;
    addLabel(this, "Roll", r, y);
    addEdit(this, IDC_ROLL, r + 36, y, 62, true);
    addLabel(this, "Pitch", r + 104, y);
    addEdit(this, IDC_PITCH, r + 144, y, 62, true);
    addLabel(this, "Yaw", r + 212, y);
    addEdit(this, IDC_YAW, r + 244, y, 62, true);
    y += 30;

    addLabel(this, "Serial Numbers", r, y);
    y += 22;
    const struct {
        const char* text;
        int id;
    } serials[] = {{"Velmora", IDC_SN_SYSTEM}, {"Stylus", IDC_SN_STYLUS}, {"LCD", IDC_SN_LCD}};
    for (const auto& s : serials) {
        addLabel(this, s.text, r, y);
        addEdit(this, s.id, r + 80, y, 240, true);
        y += 26;
    }
    addLabel(this, "Glasses", r, y);
    addEdit(this, IDC_SN_GLASSES_LEFT, r + 80, y, 116, true);
    addEdit(this, IDC_SN_GLASSES_RIGHT, r + 204, y, 116, true);
    y += 26;
    addLabel(this, "Stylus", r, y);
    addEdit(this, IDC_SN_STYLUS_LEFT, r + 80, y, 116, true);
    addEdit(this, IDC_SN_STYLUS_RIGHT, r + 204, y, 116, true);

    new wxButton(this, IDC_OK, "OK", wxPoint(r + 236, 826), wxSize(80, 28));
}

// The two helpers move the callable into the event lambda, so it lives as long as the binding. The
// text handlers react to any change of the edit, also one made by the program, which is why the
// methods behind them test m_filling.
void SystemClient_TestDlg::bindCommands()
{
    auto onButton = [this](int id, std::function<void()> run) {
        Bind(
            wxEVT_BUTTON, [run = std::move(run)](wxCommandEvent&) { run(); }, id);
    };
    auto onText = [this](int id, std::function<void()> run) {
        Bind(
            wxEVT_TEXT, [run = std::move(run)](wxCommandEvent&) { run(); }, id);
    };
    // The id is captured by value because the loop variable is gone when the event arrives;
    // OnMotorEdit uses it to pick the field.
    for (int id : {IDC_MOTOR_DURATION, IDC_MOTOR_PERIOD, IDC_MOTOR_DUTY})
        onText(id, [this, id] { OnMotorEdit(id); });
    onButton(IDC_MOTOR_START, [this] { OnMotorOnOff(true); });
    onButton(IDC_MOTOR_STOP, [this] { OnMotorOnOff(false); });
    onButton(IDC_HAPTIC_GO, [this] { OnHapticGo(); });
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnLedChange(); }, IDC_LED_ON);
    // All LED controls lead to the same method, which sends the complete LED state whichever of
    // them changed.
    for (int id : {IDC_LED_RED, IDC_LED_GREEN, IDC_LED_BLUE})
        onText(id, [this] { OnLedChange(); });
    onText(IDC_EXPOSURE_IN, [this] { OnExposureChange(true); });
    onText(IDC_EXPOSURE_OUT, [this] { OnExposureChange(false); });
    for (int id : {IDC_RESET_DISPLAY, IDC_RESET_TRACKING, IDC_RESTART_SERVICE, IDC_DISPLAY_AND_SERVICE})
        onButton(id, [this, id] { OnServerCommand(id); });
    onButton(IDC_REFRESH_XML, [this] { OnRefreshXml(); });
    onButton(IDC_VERSION_INFO, [this] { OnVersionInfo(); });
    onButton(IDC_BROWSE, [this] { OnBrowse(); });
    onButton(IDC_ADD, [this] { OnAdd(); });
    onButton(IDC_CLEAR, [this] { OnClear(); });
    onButton(IDC_SAVE, [this] { OnSave(); });
    // EndModal may only be called while the dialog runs modally; a window opened with Show is
    // closed instead, with a forced close that handlers cannot veto.
    onButton(IDC_OK, [this] {
        if (IsModal())
            EndModal(wxID_OK);
        else
            Close(true);
    });
}

// ---- start ---------------------------------------------------------------------

bool SystemClient_TestDlg::OnInitDialog()
{
    // The start callback may come more than once; only the first call creates a client and
    // handlers.
    if (m_initialised)
        return true;
    m_initialised = true;
    // Held to the end of the function, because the controls are filled from the device below and
    // their change events must not write those values back.
    RaiiAutoBool filling(m_filling);
    const SystemClientHandle handle = scCreateSystemClient(kClientName);
    if (!scIsValidHandle(handle))
        return true;
    // Stored only after the validity check, so the other methods can take a non-null m_client as a
    // usable handle. When creation fails the window still opens, but without panes, sample or
    // timer.
    m_client = handle;

    // The first four numbers form the dotted version in the caption, the fifth follows as the SVN
    // number.
    int32_t version[5] = {};
    scGetSystemClientVersion(&version[0], &version[1], &version[2], &version[3], &version[4]);
    char path[260] = {};
    scGetSystemClientPath(path, sizeof path);
    SetWindowTextIfChanged(
        wxString::FromUTF8(formatText("System Client Tester (%d.%d.%d.%d SVN-%d) DLL location: %s",
                                      version[0], version[1], version[2], version[3], version[4], path)));
    scConnect(m_client, m_options.c_str());

    bool secondary = false;
    // The third pane appears only if the query succeeds and reports a secondary device; a failed
    // query counts as none and gives two panes.
    const int paneCount =
        scGetUsingSecondaryInputDevice(m_client, &secondary) == SCTW_OK && secondary ? 3 : 2;
    for (int target = 0; target < paneCount; ++target) {
        auto* pane = new TrackableData(this, m_client, target, kPaneSlots[target].name);
        // Keyed by target number, which OnTimer uses to find the pane and to tell it which target
        // to read.
        m_panes[target] = pane;
        pane->SetSize(FindWindow(kPaneSlots[target].placeholder)->GetRect());
        pane->Enable();
        pane->Show();
    }

    addHandlers();
    SystemClientTesterOptions& options = systemClientTesterOptions();
    // The sample opens a second connection under its own name. Its constructor can hold up this
    // thread while it waits for the server to become ready, unless the options shorten the timing
    // or supply another clock.
    m_sample = std::make_unique<SampleLeftRightDetect>(options.sampleClock ? *options.sampleClock
                                                                           : kivora::Clock::system(),
                                                       options.sampleTiming, options.hardwareCheck);

    for (CNumSpinCtrl* s : {m_spinDuration, m_spinPeriod, m_spinDuty}) {
        s->SetDecimalPlaces(0);
        s->SetTrimTrailingZeros(true);
        s->SetRangeAndDelta(0, 1000, 1);
    }
    // The range of 0 to 255 matches one byte per colour, as the conversions to uint8_t and the
    // packing in OnLedChange expect.
    for (CNumSpinCtrl* s : {m_spinRed, m_spinGreen, m_spinBlue}) {
        s->SetDecimalPlaces(0);
        s->SetTrimTrailingZeros(false);
        s->SetRangeAndDelta(0, 255, 1);
    }
    for (CNumSpinCtrl* s : {m_spinIn, m_spinOut}) {
        s->SetDecimalPlaces(0);
        s->SetTrimTrailingZeros(false);
        s->SetRangeAndDelta(0, 480, 1);
    }

    // Needs the final rectangle of the placeholder, so the view is created here and not together
    // with the controls.
    m_view3d.Create(rectOf(FindWindow(IDC_3D)->GetRect()), this);
    m_view3d.ChangeImageParams(640, 480, false, graphics::OpenGlCtrl::Grey8);
    m_view3d.FitImage();
    m_view3d.DrawToScreen();

    // Entry 0 is the on flag and entries 1 to 3 are red, green and blue. The record starts zeroed,
    // so the colour computed below is defined even when the read fails, though it is then not
    // drawn.
    SCStylusLedState led{};
    const bool ledRead = scGetStylusLedState(m_client, &led, 0) == SCTW_OK;
    if (ledRead) {
        setCheckIfChanged(this, IDC_LED_ON, led.values[0] == 1);
        setSpin(m_spinRed, led.values[1]);
        setSpin(m_spinGreen, led.values[2]);
        setSpin(m_spinBlue, led.values[3]);
    }
    const COLORREF ledColour =
        graphics::rgbColor(uint8_t(led.values[1]), uint8_t(led.values[2]), uint8_t(led.values[3]));
    // All three views start in the LED's current colour. The result view keeps it until the first
    // command calls SetResult.
    for (auto [view, id] :
         {std::pair{&m_requestedView, int(IDC_REQUESTED)}, std::pair{&m_realtimeView, int(IDC_REALTIME)},
          std::pair{&m_resultView, int(IDC_RESULT)}}) {
        createColourView(*view, this, id);
        if (ledRead)
            view->Draw(new graphics::Rect(graphics::PointD{0, 0}, view->GetImageWidth(),
                                          view->GetImageHeight(), ledColour, -1));
        view->FitImage();
        view->DrawToScreen();
    }

    SCStylusMotorState motor{};
    if (scGetStylusMotorState(m_client, &motor, 0) == SCTW_OK) {
        const int realtime[3] = {IDC_RT_DURATION, IDC_RT_PERIOD, IDC_RT_DUTY};
        const int requested[3] = {IDC_MOTOR_DURATION, IDC_MOTOR_PERIOD, IDC_MOTOR_DUTY};
        // Entry 0 of the motor state is the on flag, so row i shows entry i + 1: i = 2 puts
        // values[3] into the duty cycle edits. The requested column starts out equal to the
        // realtime one.
        for (int i = 0; i < 3; ++i) {
            setUnsignedIfChanged(this, realtime[i], motor.values[i + 1]);
            setUnsignedIfChanged(this, requested[i], motor.values[i + 1]);
        }
    }

    // 1 is the fallback for the spins. It is assigned again after a failed read, so that nothing
    // the call may have left in the variable reaches the spin.
    int32_t glasses = 1;
    int32_t stylus = 1;
    if (scGetGlassesSensorExposure(m_client, &glasses) == SCTW_OK)
        setNumberIfChanged(this, IDC_RT_IN, glasses);
    else
        glasses = 1;
    if (scGetStylusSensorExposure(m_client, &stylus) == SCTW_OK)
        setNumberIfChanged(this, IDC_RT_OUT, stylus);
    else
        stylus = 1;
    setSpin(m_spinIn, glasses);
    setSpin(m_spinOut, stylus);

    // Preselects PrecisionMode, so that there is a selection when the user saves without touching
    // the choice.
    if (auto* image = dynamic_cast<wxChoice*>(FindWindow(IDC_IMAGE)))
        image->SetSelection(0);
    m_timer.Start(kTickMs);

    // The sample tests the pointer for null and stores it, but does not call into the dialog. The
    // listener is installed first, then one detection runs right away on this thread, so the
    // function returns only after the detection wait, three seconds by default.
    m_sample->setAutoDetectionListener(this);
    m_sample->runDetection(this);
    return true;
}

void SystemClient_TestDlg::setSpin(CNumSpinCtrl* spin, double value)
{
    // Moving the spin also changes its linked edit, whose text event would otherwise send the
    // value to the device.
    RaiiAutoBool filling(m_filling);
    spin->SetPos(value);
}

// ---- handlers ------------------------------------------------------------------

// The fifteen handlers and three listeners, in the order they are added;
// they are removed in the same order.
std::vector<std::function<int(SystemClientHandle, bool)>> SystemClient_TestDlg::registrations()
{
    // Packs an add function, its matching remove function and the handler into one callable, where
    // the bool chooses between the two. The pointers refer to members and bases of the dialog, so
    // a list built later for removal names the same handlers as the one used for adding.
    auto entry = [](auto add, auto remove, auto* handler) {
        return
            [=](SystemClientHandle c, bool adding) { return adding ? add(c, handler) : remove(c, handler); };
    };
    // The casts in the last three entries pick the base class each add function takes. With
    // several bases the address can differ from this, so adding and removing must both go through
    // the cast.
    return {
        entry(scAddButtonPressHandler, scRemoveButtonPressHandler, &m_buttonPress),
        entry(scAddButtonReleaseHandler, scRemoveButtonReleaseHandler, &m_buttonRelease),
        entry(scAddButtonClickHandler, scRemoveButtonClickHandler, &m_buttonClick),
        entry(scAddButtonDoubleClickHandler, scRemoveButtonDoubleClickHandler, &m_buttonDoubleClick),
        entry(scAddStylusSingleTapHandler, scRemoveStylusSingleTapHandler, &m_stylusSingleTap),
        entry(scAddStylusDoubleTapHandler, scRemoveStylusDoubleTapHandler, &m_stylusDoubleTap),
        entry(scAddStylusPressHandler, scRemoveStylusPressHandler, &m_stylusPress),
        entry(scAddStylusReleaseHandler, scRemoveStylusReleaseHandler, &m_stylusRelease),
        entry(scAddStylusHoldHandler, scRemoveStylusHoldHandler, &m_stylusHold),
        entry(scAddStylusSliderPressHandler, scRemoveStylusSliderPressHandler, &m_sliderPress),
        entry(scAddStylusSliderReleaseHandler, scRemoveStylusSliderReleaseHandler, &m_sliderRelease),
        entry(scAddStylusSliderHoldHandler, scRemoveStylusSliderHoldHandler, &m_sliderHold),
        entry(scAddStylusSliderSingleTapHandler, scRemoveStylusSliderSingleTapHandler, &m_sliderSingleTap),
        entry(scAddStylusSliderDoubleTapHandler, scRemoveStylusSliderDoubleTapHandler, &m_sliderDoubleTap),
        entry(scAddStylusSliderMoveHandler, scRemoveStylusSliderMoveHandler, &m_sliderMove),
        entry(scAddVelmoraMoveHandler, scRemoveVelmoraMoveHandler,
              static_cast<kivora::system::SystemVelmoraMoveDetection*>(this)),
        entry(scAddVelmoraConnectedHandler, scRemoveVelmoraConnectedHandler,
              static_cast<kivora::system::SystemVelmoraConnected*>(this)),
        entry(scAddTrackingReadyHandler, scRemoveTrackingReadyHandler,
              static_cast<kivora::system::SystemTrackingReadyChanged*>(this)),
    };
}

void SystemClient_TestDlg::addHandlers()
{
    for (const auto& registration : registrations())
        registration(m_client, true);
    // Lets removeHandlers do nothing when OnInitDialog never got as far as adding handlers.
    m_handlersAdded = true;
}

void SystemClient_TestDlg::removeHandlers()
{
    if (!m_handlersAdded)
        return;
    // Cleared before the loop, so another call returns without removing anything twice.
    m_handlersAdded = false;
    for (const auto& registration : registrations())
        registration(m_client, false);
}

void SystemClient_TestDlg::teardown()
{
    if (m_tornDown)
        return;
    // Set first, because both the window hook and the destructor call this and the steps below
    // must run only once.
    m_tornDown = true;
    // Stopped before the client goes, so that no further tick is started on it.
    m_timer.Stop();
    if (m_client) {
        // Removal needs the live handle and must therefore come before the client is destroyed.
        removeHandlers();
        scDestroySystemClient(m_client);
        m_client = nullptr;
    }
    // The sample's destructor waits for a detection that is still running, so closing the window
    // can take as long as the rest of that detection.
    m_sample.reset();
    m_view3d.ClearDrawableObjects();
    m_requestedView.ClearDrawableObjects();
    m_realtimeView.ClearDrawableObjects();
    m_panes.clear();
}

// The record's position goes to "Pos" on the window's thread.
void SystemClient_TestDlg::onSliderMove(const SystemClientEvents::SliderEventArgs& e)
{
    // Copied out because the lambda runs later, when the record behind the reference may no longer
    // exist.
    const double position = e.position;
    CallAfter([this, position] { setTextIfChanged(this, IDC_SLIDER_POS, formatText("%0.2f", position)); });
}

void SystemClient_TestDlg::onVelmoraMove(const kivora::system::VelmoraMoveEventRecord& record)
{
    // Posted as messages instead of setting the boxes here, so that the controls are changed when
    // the window handles the message. Each message carries the control id and 0 or 1.
    postPrivateMessage(this, WMU_SET_CHECK, IDC_MOVING_X, record.x ? 1 : 0);
    postPrivateMessage(this, WMU_SET_CHECK, IDC_MOVING_Y, record.y ? 1 : 0);
    postPrivateMessage(this, WMU_SET_CHECK, IDC_MOVING_Z, record.z ? 1 : 0);
}

// ---- tick ----------------------------------------------------------------------

void SystemClient_TestDlg::OnTimer()
{
    // The scene is rebuilt on each tick, so the previous drawing is dropped first. The result view
    // is left out because its colour must last until the next SetResult.
    m_view3d.ClearDrawableObjects();
    m_requestedView.ClearDrawableObjects();
    m_realtimeView.ClearDrawableObjects();
    if (!m_client)
        return;
    // A fixed axis at the origin, drawn before the panes are handed the same view.
    m_view3d.Draw(new graphics::Axis({0, 0, 0}, {0, 0, 0}, graphics::ColorAxis3D(kRed, kGreen, kBlue), 0.15));
    for (int target = 0; target < 3; ++target) {
        // Uses find because the index operator would insert an empty entry for a missing secondary
        // pane.
        const auto found = m_panes.find(target);
        if (found != m_panes.end())
            found->second->update(target, m_view3d);
    }

    SCStylusState stylus{};
    if (scGetStylusState(m_client, &stylus, 0) == SCTW_OK) {
        // Limited by the three check boxes, however many buttons the stylus reports. With three
        // buttons and bits 5, binary 101, boxes 0 and 2 are checked and box 1 is cleared; with two
        // buttons the third box is not touched.
        const int shown = stylus.buttonCount < 3 ? stylus.buttonCount : 3;
        for (int b = 0; b < shown; ++b)
            setCheckIfChanged(this, kButtonIds[b], (stylus.buttonBits & (1u << b)) != 0);
    }
    // "Pos" follows the slider's move events (onSliderMove): the state
    // record carries no slider position.

    SCStylusMotorState motor{};
    // Only the realtime column is updated here, so a tick does not overwrite what the user is
    // typing into the requested edits.
    if (scGetStylusMotorState(m_client, &motor, 0) == SCTW_OK) {
        setUnsignedIfChanged(this, IDC_RT_DURATION, motor.values[1]);
        setUnsignedIfChanged(this, IDC_RT_PERIOD, motor.values[2]);
        setUnsignedIfChanged(this, IDC_RT_DUTY, motor.values[3]);
    }
    SCStylusLedState led{};
    if (scGetStylusLedState(m_client, &led, 0) == SCTW_OK) {
        setCheckIfChanged(this, IDC_RT_LED_ON, led.values[0] == 1);
        setUnsignedIfChanged(this, IDC_RT_RED, led.values[1]);
        setUnsignedIfChanged(this, IDC_RT_GREEN, led.values[2]);
        setUnsignedIfChanged(this, IDC_RT_BLUE, led.values[3]);
        // The view was cleared at the top of the tick; when the LED read fails it gets no new
        // colour, while the number edits keep their last values.
        fillView(m_realtimeView,
                 graphics::rgbColor(uint8_t(led.values[1]), uint8_t(led.values[2]), uint8_t(led.values[3])));
    }
    int32_t exposure = 1;
    // A failed read leaves the last number on display.
    if (scGetGlassesSensorExposure(m_client, &exposure) == SCTW_OK)
        setNumberIfChanged(this, IDC_RT_IN, exposure);
    exposure = 1;
    if (scGetStylusSensorExposure(m_client, &exposure) == SCTW_OK)
        setNumberIfChanged(this, IDC_RT_OUT, exposure);

    const struct {
        SCSerialNumberType type;
        int id;
    } serials[] = {{SC_SERIAL_SYSTEM, IDC_SN_SYSTEM},
                   {SC_SERIAL_STYLUS, IDC_SN_STYLUS},
                   {SC_SERIAL_DISPLAY, IDC_SN_LCD}};
    for (const auto& s : serials) {
        char text[260] = {};
        // Unlike the other readings, a serial number that cannot be read is blanked, so the number
        // of a device that no longer answers does not stay on display.
        if (scGetSerialNumber(m_client, s.type, text, sizeof text) != SCTW_OK)
            text[0] = '\0';
        setTextIfChanged(this, s.id, wxString::FromUTF8(text));
    }
    // The pair is used for the glasses and then for the stylus. Each is shown only after its own
    // successful read, so glasses numbers cannot end up in the stylus edits.
    int32_t left = 0, right = 0;
    if (scGetSerialNumberGlassesSensors(m_client, &left, &right) == SCTW_OK) {
        setNumberIfChanged(this, IDC_SN_GLASSES_LEFT, left);
        setNumberIfChanged(this, IDC_SN_GLASSES_RIGHT, right);
    }
    if (scGetSerialNumberStylusSensors(m_client, &left, &right) == SCTW_OK) {
        setNumberIfChanged(this, IDC_SN_STYLUS_LEFT, left);
        setNumberIfChanged(this, IDC_SN_STYLUS_RIGHT, right);
    }
    double angles[3] = {};
    if (scGetDisplayAngles(m_client, &angles[0], &angles[1], &angles[2]) == SCTW_OK) {
        // One decimal place is shown, so 12.34 appears as 12.3 and smaller changes leave the text
        // as it is.
        setTextIfChanged(this, IDC_ROLL, formatText("%.1f", angles[0]));
        setTextIfChanged(this, IDC_PITCH, formatText("%.1f", angles[1]));
        setTextIfChanged(this, IDC_YAW, formatText("%.1f", angles[2]));
    }
    // Shown once at the end, after all drawing of the tick has been collected.
    m_view3d.DrawToScreen();
    m_requestedView.DrawToScreen();
    m_realtimeView.DrawToScreen();
    m_resultView.DrawToScreen();
}

// ---- commands ------------------------------------------------------------------

COLORREF SystemClient_TestDlg::resultColour(int result)
{
    switch (result) {
    case RESULT_FAILED:
        return graphics::rgbColor(255, 0, 0);
    case RESULT_BUSY:
        return graphics::rgbColor(255, 127, 0);
    case RESULT_OK:
        return graphics::rgbColor(0, 255, 0);
    // Any value outside the three known results gives grey.
    default:
        return graphics::rgbColor(128, 128, 128);
    }
}

// Draws to the screen immediately instead of waiting for the next tick. OnServerCommand relies on
// that, because its server call keeps this thread from ticking while the busy colour should be
// visible.
void SystemClient_TestDlg::SetResult(int result)
{
    m_lastResult = result;
    m_resultView.ClearDrawableObjects();
    fillView(m_resultView, resultColour(result));
    m_resultView.DrawToScreen();
}

unsigned SystemClient_TestDlg::editUnsigned(int id) const
{
    // The cast is needed because editValue takes a non-const window; the text is only read.
    const std::string text = editValue(const_cast<SystemClient_TestDlg*>(this), id).utf8_string();
    // Parsing stops at the first character that is not a digit: "12a" gives 12, and an empty edit
    // gives 0.
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

// Reads the motor state, changes one value and sets it; the indicator turns
// red only when the read fails.
void SystemClient_TestDlg::changeMotor(int field, uint32_t value)
{
    if (m_filling || !m_client)
        return;
    SCStylusMotorState motor{};
    if (scGetStylusMotorState(m_client, &motor, 0) != SCTW_OK) {
        SetResult(RESULT_FAILED);
        return;
    }
    // Only one entry changes and the others go back as they were read. Editing the period, for
    // example, writes values[2] and leaves the on flag in values[0] alone, so a running motor is
    // not switched by an edit.
    motor.values[field] = value;
    scSetStylusMotorState(m_client, &motor, 0);
}

void SystemClient_TestDlg::OnMotorEdit(int id)
{
    // Maps the edit to its entry in the motor state: duration 1, period 2, duty cycle 3. Entry 0
    // belongs to OnMotorOnOff.
    const int field = id == IDC_MOTOR_DURATION ? 1 : id == IDC_MOTOR_PERIOD ? 2 : 3;
    if (!m_filling)
        changeMotor(field, editUnsigned(id));
}

void SystemClient_TestDlg::OnMotorOnOff(bool on)
{
    // Entry 0 switches the motor; duration, period and duty cycle stay as the device reports them.
    changeMotor(0, on ? 1 : 0);
}

void SystemClient_TestDlg::OnHapticGo()
{
    if (m_filling || !m_client)
        return;
    const std::string text = editValue(this, IDC_HAPTIC_INDEX).utf8_string();
    // Text without leading digits gives effect 0.
    const uint32_t effect = static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
    // The check box decides whether the number goes to the raw effect call or to the ordinary one.
    const int status = isChecked(this, IDC_HAPTIC_RAW) ? scStartStylusMotorRawEffect(m_client, effect, 0)
                                                       : scStartStylusMotorEffect(m_client, effect, 0);
    // Only a failure is shown; after a success the result view keeps the colour of the command
    // before.
    if (status != SCTW_OK)
        SetResult(RESULT_FAILED);
}

void SystemClient_TestDlg::OnLedChange()
{
    if (m_filling || !m_client)
        return;
    SCStylusLedState led{};
    // The state is read first although its four values are replaced below; a failed read ends the
    // change before anything is set.
    if (scGetStylusLedState(m_client, &led, 0) != SCTW_OK) {
        SetResult(RESULT_FAILED);
        return;
    }
    led.values[0] = isChecked(this, IDC_LED_ON) ? 1 : 0;
    led.values[1] = editUnsigned(IDC_LED_RED);
    led.values[2] = editUnsigned(IDC_LED_GREEN);
    led.values[3] = editUnsigned(IDC_LED_BLUE);
    const bool ok = scSetStylusLedState(m_client, &led, 0) == SCTW_OK;
    if (ok) {
        m_requestedView.ClearDrawableObjects();
        // Packs the colour with red lowest: 255, 127, 0 becomes 255 + 127 * 256 = 32767. This
        // holds for values up to 255, the range given to the spins; a larger one would run into
        // the next colour.
        fillView(m_requestedView, led.values[1] | led.values[2] << 8 | led.values[3] << 16);
        m_requestedView.DrawToScreen();
    }
    SetResult(ok ? RESULT_OK : RESULT_FAILED);
}

void SystemClient_TestDlg::OnExposureChange(bool glasses)
{
    if (m_filling || !m_client)
        return;
    // Takes the spin's position and not the edit's text, and the cast drops any fraction. "In"
    // belongs to the glasses sensors and "Out" to the stylus sensors, as in OnInitDialog.
    const int32_t exposure = static_cast<int32_t>((glasses ? m_spinIn : m_spinOut)->GetPos());
    const int status = glasses ? scSetGlassesSensorExposure(m_client, &exposure)
                               : scSetStylusSensorExposure(m_client, &exposure);
    SetResult(status == SCTW_OK ? RESULT_OK : RESULT_FAILED);
}

void SystemClient_TestDlg::OnServerCommand(int id)
{
    if (!m_client)
        return;
    // Shows the wait cursor until the function returns, which covers the whole server call.
    wxBusyCursor wait;
    // Shown before the call, since the final colour follows only when the server call has
    // returned.
    SetResult(RESULT_BUSY);
    int status = SCTW_ERROR_CALL_FAILED;
    switch (id) {
    case IDC_RESET_DISPLAY:
        status = scResetDisplay(m_client, true);
        break;
    case IDC_RESET_TRACKING:
        status = scResetTracking(m_client, true);
        break;
    case IDC_RESTART_SERVICE:
        status = scRestartService(m_client, true);
        break;
    // Takes the display and service button, the one id bound to this method that has no case of
    // its own.
    default:
        status = scResetDisplayAndService(m_client, true);
        break;
    }
    SetResult(status == SCTW_OK ? RESULT_OK : RESULT_FAILED);
}

void SystemClient_TestDlg::OnRefreshXml()
{
    if (!m_client)
        return;
    SetResult(scRefreshXmlSettings(m_client) == SCTW_OK ? RESULT_OK : RESULT_FAILED);
}

void SystemClient_TestDlg::OnVersionInfo()
{
    if (!m_client)
        return;
    VersionDialog dialog(m_client, this);
    // Runs modally, so the client handle the dialog was given is still this window's while the
    // user has it open.
    dialog.ShowModal();
}

void SystemClient_TestDlg::OnBrowse()
{
    if (!m_client)
        return;
    FolderChooser browser(this, "Save Debug Images Directory", editValue(this, IDC_DIRECTORY),
                          wxDD_DEFAULT_STYLE | wxDD_NEW_DIR_BUTTON);
    // The dialog is run through a replaceable runner. An empty result means nothing was chosen,
    // and the old directory then stays.
    const wxString chosen = folderChooserRunner()(browser);
    if (chosen.empty())
        return;
    setTextIfChanged(this, IDC_DIRECTORY, chosen);
    // Saving needs a folder, as OnSave returns without one, so the button follows whether the
    // directory edit has text.
    if (wxWindow* save = FindWindow(IDC_SAVE))
        save->Enable(!editValue(this, IDC_DIRECTORY).empty());
}

void SystemClient_TestDlg::OnAdd()
{
    if (!m_client)
        return;
    wxFileDialog dialog(this, "Add files to Save Data archive", wxEmptyString, wxEmptyString,
                        "All Files (*.*)|*.*", wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    auto* list = dynamic_cast<wxListBox*>(FindWindow(IDC_FILES));
    for (const wxString& path : fileChooserRunner()(dialog)) {
        // The comparison is case sensitive, so a path is left out only if exactly the same text is
        // already listed.
        if (list && list->FindString(path, true) == wxNOT_FOUND)
            list->Append(path);
    }
}

void SystemClient_TestDlg::OnClear()
{
    // Also called by OnSave once the files have gone into a saved bundle.
    if (auto* list = dynamic_cast<wxListBox*>(FindWindow(IDC_FILES)))
        list->Clear();
}

void SystemClient_TestDlg::OnSave()
{
    if (!m_client)
        return;
    // Emptied before anything else, so that a failed or skipped save does not leave the path of an
    // earlier one on display.
    setTextIfChanged(this, IDC_OUTPUT, wxEmptyString);
    const std::string folder = editValue(this, IDC_DIRECTORY).utf8_string();
    if (folder.empty())
        return;
    // Ticks are suspended while the data is saved. There is no return between here and the restart
    // at the end, and a new one would have to start the timer again.
    m_timer.Stop();
    auto criteria = std::make_unique<SCDebuggingCriteria>();
    // The zeroed record supplies the terminators: the copies below write at most size - 1
    // characters, so the last byte of each buffer stays 0 even when a path is cut.
    std::memset(criteria.get(), 0, sizeof *criteria);
    auto* image = dynamic_cast<wxChoice*>(FindWindow(IDC_IMAGE));
    // MJPEGMode gives 6; the other choice, no selection or a missing control gives 4.
    criteria->flags = image && image->GetStringSelection() == "MJPEGMode" ? 6 : 4;
    std::strncpy(criteria->folder, folder.c_str(), sizeof criteria->folder - 1);
    auto* list = dynamic_cast<wxListBox*>(FindWindow(IDC_FILES));
    const unsigned count = list ? list->GetCount() : 0;
    // Files beyond the record's limit are left out, which also keeps the loop inside the files
    // array.
    criteria->fileCount = count < SC_DEBUGGING_MAX_FILES ? count : SC_DEBUGGING_MAX_FILES;
    for (unsigned i = 0; i < criteria->fileCount; ++i)
        std::strncpy(criteria->files[i], list->GetString(i).utf8_string().c_str(),
                     sizeof criteria->files[i] - 1);
    const bool ok = scSaveDebugData(m_client, criteria.get()) == SCTW_OK;
    if (ok) {
        // The list is emptied only after a success, so after a failure the user can try again with
        // the same files.
        OnClear();
        // The length is bounded by the buffer, so a result path that fills it without a terminator
        // is still read within its limits.
        setTextIfChanged(
            this, IDC_OUTPUT,
            wxString::FromUTF8(std::string(criteria->resultPath,
                                           strnlen(criteria->resultPath, sizeof criteria->resultPath))));
    }
    SetResult(ok ? RESULT_OK : RESULT_FAILED);
    m_timer.Start(kTickMs);
}

// Returns true when the 3-D view has taken the wheel and false when the event should go its normal
// way.
bool SystemClient_TestDlg::routeMouseWheel(const wxPoint& screen, int rotation)
{
    // The view has no window until OnInitDialog has created it, which does not happen without a
    // client.
    wxWindow* window = m_view3d.GetWindow();
    if (!window)
        return false;
    // Taken in screen coordinates because the pointer position is passed in that form.
    const wxRect r = window->GetScreenRect();
    if (!isPointInRect(&r, &screen))
        return false;
    m_view3d.OnMouseWheel(0, short(rotation), {screen.x, screen.y});
    return true;
}

} // namespace kivora::testers
