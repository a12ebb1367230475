/*
 * Runs a tester dialog for a tracking device: one half shows poses polled on each timer tick, the
 * other poses delivered by events, and a column of controls drives the stylus's motor, LED and
 * event thresholds. The constructor prepares controls and handlers; OnInitDialog() opens the
 * device, registers the handlers and starts the timer. OnTimer() then refreshes views and realtime
 * fields, while the command methods send edits to the device. m_filling marks changes the dialog
 * makes itself, and m_eventLock guards the event poses. teardown() undoes it all once.
 */
#include "PluginTest/PluginTestDlg.h"

#include "DialogBase/RaiiAutoBool.h"
#include "GraphicsHelper/Drawables2D.h"
#include "GraphicsHelper/Drawables3D.h"
#include "SystemClientTest/TesterControls.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/glcanvas.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kivora::plugintester {

using namespace kivora::testers;

namespace {

using graphics::COLORREF;
using kivora::tracker::ITrackerCapability;

// A COLORREF keeps red in the low byte, green in the second and blue in the third; 65280 is
// 0x00FF00.
constexpr COLORREF kRed = 255, kGreen = 65280, kBlue = 0xFF0000;
constexpr double kAxisLength = 0.1;

// The text as a number, read from at most 23 characters.
double number(const std::string& text)
{
    // Text that does not start with a number gives 0, so an empty field counts as 0.
    return std::strtod(text.substr(0, 23).c_str(), nullptr);
}

// Does nothing when the id is not a check box. SetValue() sends no wxEVT_CHECKBOX, so a handler
// can put its own box back without being called again.
void setChecked(wxWindow* dialog, int id, bool on)
{
    if (auto* box = dynamic_cast<wxCheckBox*>(dialog->FindWindow(id)))
        box->SetValue(on);
}

// Indexed by button number; the three entries are the reason for the limit of 3 in OnTimer().
constexpr int kPressedIds[3] = {KVTP_MVVexal_TestDlg::IDC_PRESSED0, KVTP_MVVexal_TestDlg::IDC_PRESSED1,
                                KVTP_MVVexal_TestDlg::IDC_PRESSED2};
// Indexed like target(): 0 stylus, 1 glasses, 2 secondary.
constexpr const char* kPaneNames[3] = {"Stylus Tracking", "Glasses Tracking", "Secondary Tracking"};

COLORREF colourOf(const kivora::Vector3& c)
{
    auto byte = [](float v) { return static_cast<uint8_t>(static_cast<int>(v * 255.0f) & 0xFF); };
    return graphics::rgbColor(byte(c.x), byte(c.y), byte(c.z));
}

} // namespace

// Opens no device yet; that is left to OnInitDialog(), which is reached through the callbacks
// passed at the end.
KVTP_MVVexal_TestDlg::KVTP_MVVexal_TestDlg(const std::string& options, wxWindow* parent)
    : DlgOptimized(parent, wxID_ANY, kCaption, wxIconBundle(), wxDefaultPosition, wxSize(1290, 800)),
      m_options(options), m_timer(this, kTimerId)
{
    createControls();
    bindCommands();
    // The handlers are members bound once, because teardown() must hand the same objects to the
    // remove calls that OnInitDialog() gave to the add calls.
    m_stylusMove.bind<&KVTP_MVVexal_TestDlg::onStylusMove>(this);
    m_glassesMove.bind<&KVTP_MVVexal_TestDlg::onGlassesMove>(this);
    m_secondaryMove.bind<&KVTP_MVVexal_TestDlg::onSecondaryMove>(this);
    m_buttonPress.bind<&KVTP_MVVexal_TestDlg::onButtonPress>(this);
    m_buttonRelease.bind<&KVTP_MVVexal_TestDlg::onButtonRelease>(this);
    m_buttonClick.bind<&KVTP_MVVexal_TestDlg::onButtonClick>(this);
    m_buttonDoubleClick.bind<&KVTP_MVVexal_TestDlg::onButtonDoubleClick>(this);
    m_tap.bind<&KVTP_MVVexal_TestDlg::onTap>(this);
    m_doubleTap.bind<&KVTP_MVVexal_TestDlg::onDoubleTap>(this);
    m_tapPress.bind<&KVTP_MVVexal_TestDlg::onTapPress>(this);
    m_tapRelease.bind<&KVTP_MVVexal_TestDlg::onTapRelease>(this);
    m_tapHold.bind<&KVTP_MVVexal_TestDlg::onTapHold>(this);
    m_sliderPress.bind<&KVTP_MVVexal_TestDlg::onSliderPress>(this);
    m_sliderRelease.bind<&KVTP_MVVexal_TestDlg::onSliderRelease>(this);
    m_sliderHold.bind<&KVTP_MVVexal_TestDlg::onSliderHold>(this);
    m_sliderClick.bind<&KVTP_MVVexal_TestDlg::onSliderClick>(this);
    m_sliderDoubleClick.bind<&KVTP_MVVexal_TestDlg::onSliderDoubleClick>(this);
    m_sliderMove.bind<&KVTP_MVVexal_TestDlg::onSliderMove>(this);

    bindTesterWindow(
        this, kTimerId,
        {[this] { OnInitDialog(); }, [this] { OnTimer(); },
         [this](const wxPoint& screen, int rotation) { return routeMouseWheel(screen, rotation); },
         [this] { teardown(); }});
}

KVTP_MVVexal_TestDlg::~KVTP_MVVexal_TestDlg()
{
    // Covers a dialog that goes away without the teardown callback having run; after an earlier
    // call this returns at once.
    teardown();
}

// Places the controls in absolute pixels, with y running down the left column from row to row.
// Views and tracking panes get only placeholders, whose rectangles OnInitDialog() and
// createPanes() take over, so the sizes given here decide the final layout.
void KVTP_MVVexal_TestDlg::createControls()
{
    const int l = 8;
    int y = 4;
    addLabel(this, "Stylus Motor", l, y);
    addCheck(this, IDC_VIBRATION_ENABLED, "Enabled", l + 100, y, true);
    addCheck(this, IDC_RT_VIBRATION_ENABLED, "", l + 176, y);
    addCheck(this, IDC_VIBRATING, "Vibrating", l + 232, y);
    y += 26;
    // Each row names the member that receives its spin control. OnInitDialog() uses these members
    // without a null test, so a spin it sets up needs a row here or in one of the two tables
    // below.
    const struct {
        const char* text;
        int edit, spin, realtime;
        CNumSpinCtrl** member;
    } motor[] = {{"Repeat Count", IDC_REPEAT, IDC_SPIN_REPEAT, IDC_RT_REPEAT, &m_spinRepeat},
                 {"On Time (secs)", IDC_ON_TIME, IDC_SPIN_ON, IDC_RT_ON, &m_spinOn},
                 {"Off Time (secs)", IDC_OFF_TIME, IDC_SPIN_OFF, IDC_RT_OFF, &m_spinOff}};
    for (const auto& m : motor) {
        addLabel(this, m.text, l, y);
        *m.member = addSpin(this, m.spin, addEdit(this, m.edit, l + 96, y, 56));
        addEdit(this, m.realtime, l + 232, y, 60, true);
        y += 26;
    }
    new wxButton(this, IDC_START, "Start", wxPoint(l + 100, y), wxSize(60, 26));
    new wxButton(this, IDC_STOP, "Stop", wxPoint(l + 166, y), wxSize(60, 26));
    y += 34;

    addLabel(this, "LED", l, y);
    addCheck(this, IDC_LED_ENABLED, "Enabled", l + 100, y, true);
    addCheck(this, IDC_RT_LED_ENABLED, "", l + 176, y);
    addCheck(this, IDC_RT_LED_ON, "On", l + 232, y);
    y += 26;
    // Built like the motor rows; the colour channels are edited as 0 to 1, not as 0 to 255.
    const struct {
        const char* text;
        int edit, spin, realtime;
        CNumSpinCtrl** member;
    } led[] = {{"R:", IDC_RED, IDC_SPIN_RED, IDC_RT_RED, &m_spinRed},
               {"G:", IDC_GREEN, IDC_SPIN_GREEN, IDC_RT_GREEN, &m_spinGreen},
               {"B:", IDC_BLUE, IDC_SPIN_BLUE, IDC_RT_BLUE, &m_spinBlue}};
    for (const auto& c : led) {
        addLabel(this, c.text, l, y);
        *c.member = addSpin(this, c.spin, addEdit(this, c.edit, l + 96, y, 56));
        addEdit(this, c.realtime, l + 232, y, 60, true);
        y += 26;
    }
    addPlaceholder(this, IDC_REQUESTED, "Requested", l + 96, y, 96, 36);
    addPlaceholder(this, IDC_REALTIME, "Realtime", l + 200, y, 96, 36);
    y += 44;

    // The result is the y at which the threshold rows continue.
    y = addStylusEventRows(this, StylusEventControls{{IDC_PRESSED0, IDC_PRESSED1, IDC_PRESSED2}},
                           IDC_SLIDER_POS, l, y, "Single", "Double");
    addLabel(this, "Event Thresholds", l, y);
    y += 24;
    // These fields are in the units of their labels; OnThresholds() converts period and distance
    // for the device.
    const struct {
        const char* text;
        int edit, spin, realtime;
        CNumSpinCtrl** member;
    } thresholds[] = {{"Period(ms)", IDC_PERIOD, IDC_SPIN_PERIOD, IDC_RT_PERIOD, &m_spinPeriod},
                      {"Dist (mm)", IDC_DISTANCE, IDC_SPIN_DISTANCE, IDC_RT_DISTANCE, &m_spinDistance},
                      {"Angle (\u00B0)", IDC_ANGLE, IDC_SPIN_ANGLE, IDC_RT_ANGLE, &m_spinAngle}};
    for (const auto& t : thresholds) {
        addLabel(this, t.text, l, y);
        *t.member = addSpin(this, t.spin, addEdit(this, t.edit, l + 96, y, 56));
        addEdit(this, t.realtime, l + 232, y, 60, true);
        y += 26;
    }
    addCheck(this, IDC_SHOW_EVENTS, "Show Events", l, y + 6, true);

    // The polled half, then the event half.
    const int halves[2] = {330, 800};
    const char* captions[2] = {"Polled Data", "Event Data"};
    const int views[2] = {IDC_POLLED_VIEW, IDC_EVENT_VIEW};
    const int stylusPanes[2] = {IDC_POLLED_STYLUS, IDC_EVENT_STYLUS};
    const int glassesPanes[2] = {IDC_POLLED_GLASSES, IDC_EVENT_GLASSES};
    const int secondaryPanes[2] = {IDC_POLLED_SECONDARY, IDC_EVENT_SECONDARY};
    // Both halves use one layout, 470 pixels apart. Two panes of 228 with a gap of 4 fill the 460
    // pixels of the view above them.
    for (int h = 0; h < 2; ++h) {
        const int x = halves[h];
        addLabel(this, captions[h], x, 0);
        addPlaceholder(this, views[h], "3D", x, 26, 460, 340);
        addPlaceholder(this, stylusPanes[h], "Stylus Tracking", x, 372, 228, 190);
        addPlaceholder(this, glassesPanes[h], "Head Tracking", x + 232, 372, 228, 190);
        addPlaceholder(this, secondaryPanes[h], "Secondary Tracking", x, 566, 228, 190);
    }
    new wxButton(this, IDC_OK, "OK", wxPoint(1180, 730), wxSize(80, 28));
}

// Command events travel up from a control to its parents, so the handlers sit on the dialog and
// are told apart by control id.
void KVTP_MVVexal_TestDlg::bindCommands()
{
    // Takes a pointer to member, so several ids can share one method. wxEVT_TEXT also comes when
    // code changes a text, which is why the methods test m_filling first.
    auto onText = [this](int id, void (KVTP_MVVexal_TestDlg::*run)()) {
        Bind(
            wxEVT_TEXT, [this, run](wxCommandEvent&) { (this->*run)(); }, id);
    };
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnVibrationEnabled(); }, IDC_VIBRATION_ENABLED);
    onText(IDC_REPEAT, &KVTP_MVVexal_TestDlg::OnRepeatCount);
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { OnPeriod(true); }, IDC_ON_TIME);
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { OnPeriod(false); }, IDC_OFF_TIME);
    // Sends no settings of its own: the text handlers have already passed the repeat count and the
    // periods to the device at each edit.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (m_vibration && !m_filling)
                m_vibration->startVibration();
        },
        IDC_START);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (m_vibration && !m_filling)
                m_vibration->stopVibration();
        },
        IDC_STOP);
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnLedEnabled(); }, IDC_LED_ENABLED);
    for (int id : {IDC_RED, IDC_GREEN, IDC_BLUE})
        onText(id, &KVTP_MVVexal_TestDlg::OnColour);
    for (int id : {IDC_PERIOD, IDC_DISTANCE, IDC_ANGLE})
        onText(id, &KVTP_MVVexal_TestDlg::OnThresholds);
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnShowEvents(); }, IDC_SHOW_EVENTS);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            // A modal dialog has to leave its loop through EndModal(); Close(true) serves one
            // opened with Show() and cannot be vetoed.
            if (IsModal())
                EndModal(wxID_OK);
            else
                Close(true);
        },
        IDC_OK);
}

// Moving the spin can change the text of its edit; m_filling keeps the command handler from
// sending that value to the device.
void KVTP_MVVexal_TestDlg::setSpin(CNumSpinCtrl* spin, double value)
{
    RaiiAutoBool filling(m_filling);
    spin->SetPos(value);
}

// ---- start ---------------------------------------------------------------------

bool KVTP_MVVexal_TestDlg::OnInitDialog()
{
    // The flag is set before any work, so a second call, even one during the start, does not open
    // another device.
    if (m_started)
        return true;
    m_started = true;
    // The values filled in below are defaults or come from the device itself, so the command
    // handlers must not send them back.
    RaiiAutoBool filling(m_filling);
    m_device = std::make_unique<VexalDevice>(m_options.c_str());
    m_device->setEnabled(true);

    // The threshold rows have position set to false: their fields are filled from the stylus
    // further down, so no default is put there first.
    const struct {
        CNumSpinCtrl* spin;
        int decimals;
        double minimum, maximum, step;
        bool position;
        double value;
    } spins[] = {
        {m_spinRepeat, 0, -1, 32767, 1, true, -1}, {m_spinOn, 3, 0, 32767, 0.05, true, 0},
        {m_spinOff, 3, 0, 32767, 0.05, true, 0},   {m_spinRed, 2, 0, 1, 0.02, true, 0.5},
        {m_spinGreen, 2, 0, 1, 0.02, true, 0.5},   {m_spinBlue, 2, 0, 1, 0.02, true, 0.5},
        {m_spinPeriod, 0, 10, 1000, 10, false, 0}, {m_spinDistance, 0, 1, 100, 1, false, 0},
        {m_spinAngle, 1, 0.1, 45, 1, false, 0},
    };
    // Decimals and range come before the position, so that each value is set under its own
    // control's format and limits.
    for (const auto& s : spins) {
        s.spin->SetDecimalPlaces(s.decimals);
        s.spin->SetTrimTrailingZeros(false);
        s.spin->SetRangeAndDelta(s.minimum, s.maximum, s.step);
        if (s.position)
            setSpin(s.spin, s.value);
    }

    // Each view is created over its placeholder's rectangle. FindWindow() is used without a null
    // test, so createControls() must have made both placeholders.
    for (auto [view, id] :
         {std::pair{&m_polledView, int(IDC_POLLED_VIEW)}, std::pair{&m_eventView, int(IDC_EVENT_VIEW)}}) {
        view->Create(rectOf(FindWindow(id)->GetRect()), this);
        view->ChangeImageParams(640, 480, false, graphics::OpenGlCtrl::Grey8);
        view->FitImage();
        view->DrawToScreen();
    }

    // The cast gives null when the device has no such target or one of another type. The rest of
    // the dialog tests these pointers, so it also works with only some of the targets present.
    m_glasses = dynamic_cast<VexalGlassesTarget*>(m_device->getTarget(VexalTarget::TYPE_GLASSES));
    if (m_glasses) {
        m_glasses->startCapture();
        m_glasses->setEnabled(true);
        m_glasses->addMoveHandler(m_glassesMove);
    }
    m_stylus = dynamic_cast<VexalStylusTarget*>(m_device->getTarget(VexalTarget::TYPE_STYLUS));
    if (m_stylus) {
        m_stylus->startCapture();
        m_stylus->setEnabled(true);
        m_stylus->addMoveHandler(m_stylusMove);
        float value = 0.0f;
        // The device uses seconds and metres, the fields milliseconds and millimetres: 0.25 s
        // shows as 250. The cast cuts fractions, so 0.0125 m shows as 12. The angle is shown as it
        // comes.
        if (m_stylus->getMoveEventTimeThreshold(value))
            setNumberIfChanged(this, IDC_PERIOD, static_cast<long long>(value * 1000.0f));
        if (m_stylus->getMoveEventDistanceThreshold(value))
            setNumberIfChanged(this, IDC_DISTANCE, static_cast<long long>(value * 1000.0f));
        if (m_stylus->getMoveEventRotationThreshold(value))
            setTextIfChanged(this, IDC_ANGLE, formatText("%.1f", double(value)));

        m_buttons =
            dynamic_cast<VexalButtonCapability*>(m_stylus->getCapability(ITrackerCapability::TYPE_BUTTON));
        // Each handler added here and for the next capabilities needs its counterpart in
        // teardown().
        if (m_buttons) {
            m_buttons->addButtonPressHandler(m_buttonPress);
            m_buttons->addButtonReleaseHandler(m_buttonRelease);
            m_buttons->addButtonClickHandler(m_buttonClick);
            m_buttons->addButtonDoubleClickHandler(m_buttonDoubleClick);
        }
        m_taps = dynamic_cast<VexalTapCapability*>(m_stylus->getCapability(ITrackerCapability::TYPE_TAP));
        if (m_taps) {
            m_taps->addTapHandler(m_tap);
            m_taps->addDoubleTapHandler(m_doubleTap);
            m_taps->addPressHandler(m_tapPress);
            m_taps->addReleaseHandler(m_tapRelease);
            m_taps->addHoldHandler(m_tapHold);
        }
        m_slider =
            dynamic_cast<VexalSliderCapability*>(m_stylus->getCapability(ITrackerCapability::TYPE_SLIDER));
        if (m_slider) {
            m_slider->addPressHandler(m_sliderPress);
            m_slider->addReleaseHandler(m_sliderRelease);
            m_slider->addHoldHandler(m_sliderHold);
            m_slider->addClickHandler(m_sliderClick);
            m_slider->addDoubleClickHandler(m_sliderDoubleClick);
            m_slider->addMoveHandler(m_sliderMove);
        }
        m_led = dynamic_cast<VexalLedCapability*>(m_stylus->getCapability(ITrackerCapability::TYPE_LED));
        if (m_led) {
            setCheckIfChanged(this, IDC_LED_ENABLED, m_led->isEnabled());
            const kivora::Vector3 colour = m_led->getColor();
            setTextIfChanged(this, IDC_RED, formatText("%4.2f", double(colour.x)));
            setTextIfChanged(this, IDC_GREEN, formatText("%4.2f", double(colour.y)));
            setTextIfChanged(this, IDC_BLUE, formatText("%4.2f", double(colour.z)));
            // Kept so that switching the LED on has a colour to send even if no field was edited.
            m_requestedColour = colour;
            // Both swatches start with the device's colour; later the requested one follows the
            // edits and the realtime one follows the device.
            for (auto [view, id] : {std::pair{&m_requestedView, int(IDC_REQUESTED)},
                                    std::pair{&m_realtimeView, int(IDC_REALTIME)}}) {
                createColourView(*view, this, id);
                fillColour(*view, colour);
                view->FitImage();
                view->DrawToScreen();
            }
        }
        m_vibration =
            dynamic_cast<VexalVibrateCapability*>(m_stylus->getCapability(ITrackerCapability::TYPE_VIBRATE));
        if (m_vibration) {
            // Replaces the motor defaults set above with what the device reports.
            setCheckIfChanged(this, IDC_VIBRATION_ENABLED, m_vibration->isEnabled());
            setNumberIfChanged(this, IDC_REPEAT, m_vibration->getRepeatCount());
            setTextIfChanged(this, IDC_ON_TIME, formatText("%4.2f", double(m_vibration->getOnPeriod())));
            setTextIfChanged(this, IDC_OFF_TIME, formatText("%4.2f", double(m_vibration->getOffPeriod())));
        }
    }
    m_secondary = dynamic_cast<VexalSecondaryTarget*>(m_device->getTarget(VexalTarget::TYPE_SECONDARY));
    if (m_secondary) {
        m_secondary->startCapture();
        m_secondary->setEnabled(true);
        m_secondary->addMoveHandler(m_secondaryMove);
    }

    // Has to come after the targets are fetched, since createPanes() leaves out an index whose
    // target is null.
    createPanes(TrackableData::KIND_POLLED, m_polledPanes,
                {IDC_POLLED_STYLUS, IDC_POLLED_GLASSES, IDC_POLLED_SECONDARY});
    createPanes(TrackableData::KIND_EVENT, m_eventPanes,
                {IDC_EVENT_STYLUS, IDC_EVENT_GLASSES, IDC_EVENT_SECONDARY});

    // Gives the window the width that fits the check box's first state.
    OnShowEvents();
    m_timer.Start(kTickMs);
    // Set last: OnThresholds() reads all three fields at once, and one not yet filled would be
    // sent as 0.
    m_initialised = true;
    return true;
}

void KVTP_MVVexal_TestDlg::fillColour(graphics::OpenGlCtrl& view, const kivora::Vector3& colour)
{
    fillView(view, colourOf(colour));
}

// Defines the index that the pane maps, kPaneNames, the placeholder arrays and m_eventPoses share;
// a new target needs the same number in each.
VexalTarget* KVTP_MVVexal_TestDlg::target(int index) const
{
    switch (index) {
    case 0:
        return m_stylus;
    case 1:
        return m_glasses;
    case 2:
        return m_secondary;
    default:
        return nullptr;
    }
}

// A missing target gets no pane, so a map can hold fewer than three entries and its keys tell
// which targets they stand for.
void KVTP_MVVexal_TestDlg::createPanes(int kind, std::map<int, TrackableData*>& panes,
                                       const int (&placeholders)[3])
{
    for (int index = 0; index < 3; ++index) {
        VexalTarget* t = target(index);
        if (!t)
            continue;
        // The pane is a child window, which wxWidgets deletes with the dialog; the map holds only
        // a plain pointer.
        auto* pane = new TrackableData(this, t, kind, kPaneNames[index], kind == TrackableData::KIND_POLLED);
        panes[index] = pane;
        pane->Enable();
        pane->SetSize(FindWindow(placeholders[index])->GetRect());
        pane->Show();
    }
}

// ---- tick ----------------------------------------------------------------------

void KVTP_MVVexal_TestDlg::OnTimer()
{
    const graphics::ColorAxis3D rgb(kRed, kGreen, kBlue);
    // A view keeps what was drawn into it, so it is emptied and the axes and panes are added anew
    // on each tick.
    m_polledView.ClearDrawableObjects();
    m_realtimeView.ClearDrawableObjects();
    m_polledView.Draw(new graphics::Axis({0, 0, 0}, {0, 0, 0}, rgb, kAxisLength));
    // poll() has to run before draw(), so that the view shows this tick's pose. The event panes
    // get theirs from m_eventPoses instead.
    for (auto& [index, pane] : m_polledPanes) {
        pane->poll();
        pane->draw(m_polledView);
    }
    // These fields show what the device reports, not what was typed, so a setting it did not take
    // over can be seen beside the request.
    if (m_vibration) {
        setCheckIfChanged(this, IDC_RT_VIBRATION_ENABLED, m_vibration->isEnabled());
        setCheckIfChanged(this, IDC_VIBRATING, m_vibration->isVibrating());
        setNumberIfChanged(this, IDC_RT_REPEAT, m_vibration->getRepeatCount());
        setTextIfChanged(this, IDC_RT_ON, formatText("%4.2f", double(m_vibration->getOnPeriod())));
        setTextIfChanged(this, IDC_RT_OFF, formatText("%4.2f", double(m_vibration->getOffPeriod())));
    }
    if (m_led) {
        setCheckIfChanged(this, IDC_RT_LED_ENABLED, m_led->isEnabled());
        setCheckIfChanged(this, IDC_RT_LED_ON, m_led->isOn());
        const kivora::Vector3 colour = m_led->getColor();
        setTextIfChanged(this, IDC_RT_RED, formatText("%4.2f", double(colour.x)));
        setTextIfChanged(this, IDC_RT_GREEN, formatText("%4.2f", double(colour.y)));
        setTextIfChanged(this, IDC_RT_BLUE, formatText("%4.2f", double(colour.z)));
        // Fills the view emptied at the top of the tick; without an LED it stays empty.
        fillColour(m_realtimeView, colour);
    }
    if (m_buttons) {
        // Only three boxes exist: with five buttons, min(5, 3) shows the first three, and with two
        // the third box is left alone.
        const unsigned shown = std::min(m_buttons->getNumButtons(), 3u);
        for (unsigned b = 0; b < shown; ++b)
            setCheckIfChanged(this, kPressedIds[b], m_buttons->isButtonPressed(b));
    }
    if (m_slider) {
        double position = 0.0, seconds = 0.0;
        m_slider->getPosition(position, seconds);
        setTextIfChanged(this, IDC_SLIDER_POS, formatText("%0.2f", position));
    }
    m_polledView.DrawToScreen();
    // Redrawn without being emptied, since its colour changes only in OnColour().
    m_requestedView.DrawToScreen();
    m_realtimeView.DrawToScreen();

    // With the box cleared, OnShowEvents() has cut the event half off the window, so its drawing
    // is skipped.
    if (!isChecked(this, IDC_SHOW_EVENTS))
        return;
    m_eventView.ClearDrawableObjects3D();
    m_eventView.Draw(new graphics::Axis({0, 0, 0}, {0, 0, 0}, rgb, kAxisLength));
    if (m_stylus) {
        float value = 0.0f;
        if (m_stylus->getMoveEventTimeThreshold(value))
            setNumberIfChanged(this, IDC_RT_PERIOD, static_cast<long long>(value * 1000.0f));
        if (m_stylus->getMoveEventDistanceThreshold(value))
            setNumberIfChanged(this, IDC_RT_DISTANCE, static_cast<long long>(value * 1000.0f));
        if (m_stylus->getMoveEventRotationThreshold(value))
            setTextIfChanged(this, IDC_RT_ANGLE, formatText("%.1f", double(value)));
    }
    for (auto& [index, pane] : m_eventPanes) {
        {
            // Held for the hand-over only, so storeEventPose() waits for setPose() at most and not
            // for the drawing.
            std::lock_guard lock(m_eventLock);
            pane->setPose(m_eventPoses[index]);
        }
        pane->draw(m_eventView);
    }
    m_eventView.DrawToScreen();
}

// Keeps just the newest pose of each target and touches no window; OnTimer() does the drawing. The
// destination's size sets the number of bytes copied, so localPose.m must be at least that large.
void KVTP_MVVexal_TestDlg::storeEventPose(int index, const kivora::tracker::TrackerTarget::MoveEventArgs& e)
{
    std::lock_guard lock(m_eventLock);
    std::memcpy(m_eventPoses[index], e.localPose.m, sizeof m_eventPoses[index]);
}

// ---- commands ------------------------------------------------------------------

void KVTP_MVVexal_TestDlg::OnVibrationEnabled()
{
    if (m_filling || !m_vibration)
        return;
    const bool on = isChecked(this, IDC_VIBRATION_ENABLED);
    // When the device refuses, the box goes back to its former state and so keeps showing what is
    // in force.
    if (!m_vibration->setEnabled(on))
        setChecked(this, IDC_VIBRATION_ENABLED, !on);
}

void KVTP_MVVexal_TestDlg::OnRepeatCount()
{
    if (m_filling || !m_vibration)
        return;
    // strtol() takes the leading whole number: "12.7" gives 12, and an empty field gives 0.
    m_vibration->setRepeatCount(
        static_cast<int>(std::strtol(editValue(this, IDC_REPEAT).utf8_string().c_str(), nullptr, 10)));
}

void KVTP_MVVexal_TestDlg::OnPeriod(bool on)
{
    if (m_filling || !m_vibration)
        return;
    // Typed text need not respect the spin's range, so it is limited here: "-3" becomes 0 and
    // "40000" becomes 32767.
    const float seconds = static_cast<float>(
        std::clamp(number(editValue(this, on ? IDC_ON_TIME : IDC_OFF_TIME).utf8_string()), 0.0, 32767.0));
    if (on)
        m_vibration->setOnPeriod(seconds);
    else
        m_vibration->setOffPeriod(seconds);
}

void KVTP_MVVexal_TestDlg::OnLedEnabled()
{
    if (m_filling || !m_led)
        return;
    const bool on = isChecked(this, IDC_LED_ENABLED);
    // The colour goes first, so that the LED does not come on in an older one; edits made while
    // the box was cleared reached only m_requestedColour.
    if (on)
        m_led->setColor(m_requestedColour);
    if (!m_led->setEnabled(on))
        setChecked(this, IDC_LED_ENABLED, !on);
}

void KVTP_MVVexal_TestDlg::OnColour()
{
    if (m_filling || !m_led)
        return;
    // Editing one channel reads all three again. "1.5" becomes 1 and an empty field 0.
    auto channel = [this](int id) {
        return static_cast<float>(std::clamp(number(editValue(this, id).utf8_string()), 0.0, 1.0));
    };
    m_requestedColour = {channel(IDC_RED), channel(IDC_GREEN), channel(IDC_BLUE)};
    // The swatch follows each edit even while the LED is switched off; the device then gets the
    // colour later, from OnLedEnabled().
    m_requestedView.ClearDrawableObjects();
    fillColour(m_requestedView, m_requestedColour);
    m_requestedView.DrawToScreen();
    if (isChecked(this, IDC_LED_ENABLED))
        m_led->setColor(m_requestedColour);
}

void KVTP_MVVexal_TestDlg::OnThresholds()
{
    // Both targets are needed, because the loop below uses the two pointers without a further
    // test.
    if (m_filling || !m_initialised || !m_stylus || !m_glasses)
        return;
    const float period = static_cast<float>(number(editValue(this, IDC_PERIOD).utf8_string()));
    const float distance = static_cast<float>(number(editValue(this, IDC_DISTANCE).utf8_string()));
    const float angle = static_cast<float>(number(editValue(this, IDC_ANGLE).utf8_string()));
    for (VexalTarget* t : {static_cast<VexalTarget*>(m_stylus), static_cast<VexalTarget*>(m_glasses)}) {
        // Back to the device's units: 20 ms become 0.02 s and 5 mm become 0.005 m, while the angle
        // is passed on as typed. The secondary target keeps its own thresholds.
        t->setMoveEventTimeThreshold(period * 0.001f);
        t->setMoveEventDistanceThreshold(distance * 0.001f);
        t->setMoveEventRotationThreshold(angle);
    }
}

// Shows or hides the event half through the window's width alone. With the box checked the edge is
// that of the event glasses pane, 800 + 232 + 228 = 1260, else that of the polled view, 330 + 460
// = 790; the client area ends 2 pixels further on.
void KVTP_MVVexal_TestDlg::OnShowEvents()
{
    const int edgeOf = isChecked(this, IDC_SHOW_EVENTS) ? IDC_EVENT_GLASSES : IDC_POLLED_VIEW;
    const wxRect half = FindWindow(edgeOf)->GetRect();
    const int edge = half.x + half.width;
    // The button moves with the edge so that it stays inside the narrower window: for 790 and a
    // width of 80 its left side lands at 790 - 2 - 80 = 708.
    if (wxWindow* ok = FindWindow(IDC_OK)) {
        const wxRect r = ok->GetRect();
        ok->Move(edge - 2 - r.width, r.y);
    }
    SetClientSize(edge + 2, GetClientSize().y);
}

// Hands the wheel to the polled view when the pointer is over it and tells whether it did. Point
// and rectangle are both in screen coordinates, so they compare directly.
bool KVTP_MVVexal_TestDlg::routeMouseWheel(const wxPoint& screen, int rotation)
{
    wxWindow* window = m_polledView.GetWindow();
    // The view has no window until OnInitDialog() has created it.
    if (!window)
        return false;
    const wxRect r = window->GetScreenRect();
    if (!isPointInRect(&r, &screen))
        return false;
    m_polledView.OnMouseWheel(0, short(rotation), {screen.x, screen.y});
    return true;
}

// ---- teardown ------------------------------------------------------------------

void KVTP_MVVexal_TestDlg::teardown()
{
    // Only the first call does the work. The order matters: the timer, then handlers and
    // capabilities, then the targets and last the device, because the pointers used on the way
    // were obtained from it.
    if (m_tornDown)
        return;
    m_tornDown = true;
    // Stopped first, so that no tick runs while the pointers are being cleared.
    m_timer.Stop();
    if (m_glasses) {
        m_glasses->setEnabled(false);
        m_glasses->stopCapture();
        m_glasses->removeMoveHandler(m_glassesMove);
    }
    // The handlers are members of this dialog and must not stay registered once it is gone. The
    // capabilities came from the stylus, so this happens before the stylus is disabled.
    if (m_buttons) {
        m_buttons->removeButtonPressHandler(m_buttonPress);
        m_buttons->removeButtonReleaseHandler(m_buttonRelease);
        m_buttons->removeButtonClickHandler(m_buttonClick);
        m_buttons->removeButtonDoubleClickHandler(m_buttonDoubleClick);
        m_buttons = nullptr;
    }
    if (m_taps) {
        m_taps->removeTapHandler(m_tap);
        m_taps->removeDoubleTapHandler(m_doubleTap);
        m_taps->removePressHandler(m_tapPress);
        m_taps->removeReleaseHandler(m_tapRelease);
        m_taps->removeHoldHandler(m_tapHold);
        m_taps = nullptr;
    }
    if (m_slider) {
        m_slider->removePressHandler(m_sliderPress);
        m_slider->removeReleaseHandler(m_sliderRelease);
        m_slider->removeHoldHandler(m_sliderHold);
        m_slider->removeClickHandler(m_sliderClick);
        m_slider->removeDoubleClickHandler(m_sliderDoubleClick);
        m_slider->removeMoveHandler(m_sliderMove);
        m_slider = nullptr;
    }
    // No handlers were added to these two, so dropping the pointers is enough.
    m_led = nullptr;
    m_vibration = nullptr;
    // Pairs each remaining target with its own move handler, so one loop can undo both; the
    // glasses were handled above.
    for (auto [t, handler] :
         {std::pair<VexalTarget*, kivora::tracker::TrackerTarget::MoveEventHandler*>{m_stylus, &m_stylusMove},
          std::pair<VexalTarget*, kivora::tracker::TrackerTarget::MoveEventHandler*>{m_secondary,
                                                                                     &m_secondaryMove}}) {
        if (!t)
            continue;
        t->setEnabled(false);
        t->stopCapture();
        t->removeMoveHandler(*handler);
    }
    m_glasses = nullptr;
    m_stylus = nullptr;
    m_secondary = nullptr;
    // Null when the dialog is torn down before OnInitDialog() has run.
    if (m_device) {
        m_device->setEnabled(false);
        m_device.reset();
    }
    m_polledView.ClearDrawableObjects();
    m_eventView.ClearDrawableObjects();
    m_requestedView.ClearDrawableObjects();
    m_realtimeView.ClearDrawableObjects();
    // The panes are child windows and remain after the device is gone, so their targets are taken
    // away before the maps forget them.
    for (auto& [index, pane] : m_polledPanes)
        pane->setTarget(nullptr);
    for (auto& [index, pane] : m_eventPanes)
        pane->setTarget(nullptr);
    m_polledPanes.clear();
    m_eventPanes.clear();
}

} // namespace kivora::plugintester
