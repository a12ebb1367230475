/*
 * Builds the tracking viewer's controls and keeps them current from two sources. Client events
 * arrive on the client's event thread and are passed on as posted messages, while the tick hooks
 * query the client or read pose records and write the text fields directly. The event delegates
 * are bound in the constructor, registered once the client has started and removed again through
 * the same members. Controls are found by id, so the ids in the tables here must match those used
 * at creation. Event, pose and version updates leave the controls alone while the viewer is
 * maximised.
 */
#include "KvPelko/kivoraPelkoDlg.h"

#include "KvPelko/PelkoRules.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace kivora::viewers {

namespace {

// Control ids of the six fields that show one tracked target's position and angles.
struct PoseControls {
    int x, y, z, roll, pitch, yaw;
};
// Indexed by target number: 0 is the stylus, 1 the glasses, 2 the secondary device. The
// constructor and onPoseDisplay both rely on this order.
constexpr PoseControls kPoseControls[3] = {
    {kivoraPelkoDlg::IDC_STYLUS_X, kivoraPelkoDlg::IDC_STYLUS_Y, kivoraPelkoDlg::IDC_STYLUS_Z,
     kivoraPelkoDlg::IDC_STYLUS_ROLL, kivoraPelkoDlg::IDC_STYLUS_PITCH, kivoraPelkoDlg::IDC_STYLUS_YAW},
    {kivoraPelkoDlg::IDC_GLASSES_X, kivoraPelkoDlg::IDC_GLASSES_Y, kivoraPelkoDlg::IDC_GLASSES_Z,
     kivoraPelkoDlg::IDC_GLASSES_ROLL, kivoraPelkoDlg::IDC_GLASSES_PITCH, kivoraPelkoDlg::IDC_GLASSES_YAW},
    {kivoraPelkoDlg::IDC_SECONDARY_X, kivoraPelkoDlg::IDC_SECONDARY_Y, kivoraPelkoDlg::IDC_SECONDARY_Z,
     kivoraPelkoDlg::IDC_SECONDARY_ROLL, kivoraPelkoDlg::IDC_SECONDARY_PITCH, kivoraPelkoDlg::IDC_SECONDARY_YAW},
};
// The index is the bit number in the button event's mask.
constexpr int kButtonChecks[3] = {kivoraPelkoDlg::IDC_BUTTON0, kivoraPelkoDlg::IDC_BUTTON1,
                                  kivoraPelkoDlg::IDC_BUTTON2};

// Byte offsets into a pose record, each read as a 4-byte float. The position values lie 16 bytes
// apart, while the angles follow one another directly.
constexpr size_t kPoseXOffset = 16, kPoseYOffset = 32, kPoseZOffset = 48;
constexpr size_t kPoseRollOffset = 68, kPosePitchOffset = 72, kPoseYawOffset = 76;
// Byte offset of a double in the station state record.
constexpr size_t kStationTemperatureOffset = 24;
// The EDID serial follows directly after the 64 bytes read as the serial number's text.
constexpr size_t kLcdEdidOffset = 64;

// The parent window owns the control, and later code finds it by id, so callers may ignore the
// returned pointer. A field created hidden can still be found and updated.
wxTextCtrl* edit(wxWindow* parent, int id, int x, int y, int width, bool shown = true)
{
    auto* control = new wxTextCtrl(parent, id, wxEmptyString, wxPoint(x, y), wxSize(width, -1), wxTE_READONLY);
    control->Show(shown);
    return control;
}

wxCheckBox* check(wxWindow* parent, int id, const char* label, int x, int y)
{
    auto* box = new wxCheckBox(parent, id, label, wxPoint(x, y));
    // Disabled so that the user cannot change it; the box only displays state that the event
    // handlers post.
    box->Disable();
    return box;
}

void label(wxWindow* parent, const char* text, int x, int y, bool shown = true)
{
    // The text sits 4 pixels lower than the given y, so a caption and its field can be passed the
    // same y. FromUTF8 is needed for the non-ASCII sign in the temperature caption.
    auto* l = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text), wxPoint(x, y + 4));
    l->Show(shown);
}

}  // namespace

// Creates the controls at fixed pixel positions and binds the delegates. Nothing is registered
// with the client here; that waits for onClientStarted.
kivoraPelkoDlg::kivoraPelkoDlg(const char* options, wxWindow* parent)
    : KvCameraViewDlg(options, parent, wxSize(1270, 884))
{
    // Stylus.
    new wxStaticBox(this, wxID_ANY, "Stylus", wxPoint(680, 4), wxSize(580, 232));
    label(this, "Location", 692, 26);
    edit(this, IDC_STYLUS_X, 780, 26, 80);
    edit(this, IDC_STYLUS_Y, 866, 26, 80);
    edit(this, IDC_STYLUS_Z, 952, 26, 80);
    // This caption and the three angle fields after it are hidden, but onPoseDisplay still fills
    // the fields.
    label(this, "R, P, Y", 1040, 26, false);
    edit(this, IDC_STYLUS_ROLL, 1040, 26, 70, false);
    edit(this, IDC_STYLUS_PITCH, 1112, 26, 70, false);
    edit(this, IDC_STYLUS_YAW, 1184, 26, 70, false);
    label(this, "Buttons", 692, 60);
    check(this, IDC_BUTTON0, "0", 780, 62);
    check(this, IDC_BUTTON1, "1", 830, 62);
    check(this, IDC_BUTTON2, "2", 880, 62);
    label(this, "Taps", 692, 92);
    check(this, IDC_TAP_SINGLE, "1", 780, 94);
    check(this, IDC_TAP_DOUBLE, "2", 830, 94);
    check(this, IDC_TAP_PRESS, "P", 880, 94);
    check(this, IDC_TAP_HOLD, "H", 930, 94);
    label(this, "Slider", 692, 124);
    edit(this, IDC_SLIDER, 780, 124, 80);
    check(this, IDC_SLIDER_PRESS, "P", 880, 126);
    check(this, IDC_SLIDER_HOLD, "H", 930, 126);
    check(this, IDC_SLIDER_SINGLE, "1", 980, 126);
    check(this, IDC_SLIDER_DOUBLE, "2", 1060, 126);
    label(this, "Model", 692, 160);
    edit(this, IDC_STYLUS_MODEL, 780, 160, 100);
    label(this, "SN", 692, 194);
    edit(this, IDC_STYLUS_SN, 780, 194, 240);
    // The glasses and the secondary device: hidden groups.
    for (int target = 1; target < 3; ++target) {
        // The six fields of a target share one position, at y 90 for target 1 and y 120 for target
        // 2. The overlap does not show because they are all hidden.
        const PoseControls& c = kPoseControls[target];
        for (int id : {c.x, c.y, c.z, c.roll, c.pitch, c.yaw})
            edit(this, id, 1180, 60 + 30 * target, 70, false);
    }

    // The station.
    new wxStaticBox(this, wxID_ANY, "Fenna", wxPoint(680, 240), wxSize(580, 168));
    label(this, "Sys SN", 692, 262);
    edit(this, IDC_SYS_SN, 800, 262, 240);
    label(this, "LCD SN", 692, 290);
    edit(this, IDC_LCD_SN, 800, 290, 240);
    label(this, "LCD EDID", 692, 318);
    edit(this, IDC_LCD_EDID, 800, 318, 120);
    label(this, "EDID -> SN Last 4 digits", 930, 318);
    edit(this, IDC_EDID_DIGITS, 1120, 318, 80);
    label(this, "Temp (\u00BAC)", 692, 346);
    edit(this, IDC_TEMPERATURE, 800, 346, 120);

    // The service commands.
    struct Command {
        // Pairs a button with the member function it runs, so that one loop can create and bind
        // all the service buttons.
        int id;
        const char* text;
        void (kivoraPelkoDlg::*run)();
    };
    const Command commands[] = {
        {IDC_RESET_DISPLAY, "Reset Display", &kivoraPelkoDlg::OnBnClickedResetDisplay},
        {IDC_RESET_TRACKING, "Reset Tracking", &kivoraPelkoDlg::OnBnClickedResetTracking},
        {IDC_RESTART_SERVICE, "Restart Service", &kivoraPelkoDlg::OnBnClickedRestartService},
        {IDC_REFRESH_XML, "Refresh XML", &kivoraPelkoDlg::OnBnClickedRefreshXml},
    };
    int x = 680;
    for (const Command& c : commands) {
        auto* button = new wxButton(this, c.id, c.text, wxPoint(x, 416), wxSize(140, 30));
        // The member pointer is copied into the lambda, because the commands array is gone once
        // the constructor returns and a reference to it would dangle.
        button->Bind(wxEVT_BUTTON, [this, run = c.run](wxCommandEvent&) { (this->*run)(); });
        // Each button is 140 wide with a gap of 6, giving x positions 680, 826, 972 and 1118.
        x += 146;
    }

    // Save Data for Customer Support.
    new wxStaticBox(this, wxID_ANY, "Save Data for Customer Support", wxPoint(680, 456), wxSize(580, 290));
    label(this, "Directory", 692, 480);
    new wxTextCtrl(this, IDC_SUPPORT_DIRECTORY, wxEmptyString, wxPoint(790, 480), wxSize(400, -1));
    auto* browse = new wxButton(this, IDC_SUPPORT_BROWSE, "...", wxPoint(1196, 480), wxSize(50, 30));
    label(this, "Additional\nFiles", 692, 516);
    auto* files = new wxListBox(this, IDC_SUPPORT_FILES, wxPoint(790, 516), wxSize(400, 110), 0, nullptr,
                                wxLB_SINGLE | wxLB_HSCROLL);
    // The list is display only; its entries change through the Add and Clear buttons.
    files->Disable();
    auto* add = new wxButton(this, IDC_SUPPORT_ADD, "Add", wxPoint(1196, 516), wxSize(50, 30));
    auto* clear = new wxButton(this, IDC_SUPPORT_CLEAR, "Clear", wxPoint(1196, 552), wxSize(50, 30));
    label(this, "Image Type", 692, 636);
    // The order matters: supportImageType maps index 1 to the greyscale type and any other index
    // to the segmented one.
    const wxString types[] = {"Segmented", "Greyscale"};
    new wxChoice(this, IDC_SUPPORT_IMAGE_TYPE, wxPoint(790, 636), wxSize(160, -1), 2, types);
    auto* save = new wxButton(this, IDC_SUPPORT_SAVE, "Save", wxPoint(960, 636), wxSize(100, 30));
    label(this, "Output", 692, 676);
    edit(this, IDC_SUPPORT_OUTPUT, 790, 676, 456);
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedBrowse(); });
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedAdd(); });
    clear->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedClear(); });
    save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedBtnSaveDebugData(); });

    // The version table under the views.
    label(this, "Version", 130, 548);
    label(this, "Date", 260, 548);
    label(this, "Description", 420, 548);
    // Rows are 26 pixels apart in the order of versionRows, so the eleventh starts at 574 + 10 x
    // 26 = 834.
    int y = 574;
    for (const VersionRow& row : versionRows()) {
        label(this, row.caption, 10, y);
        edit(this, row.versionId, 125, y, 130);
        edit(this, row.dateId, 260, y, 155);
        edit(this, row.descriptionId, 420, y, 245);
        y += 26;
    }

    // The delegates are members because the same objects are needed twice, once to add the
    // handlers and once to remove them.
    m_buttonPress.bind<&kivoraPelkoDlg::onButtonPress>(this);
    m_buttonRelease.bind<&kivoraPelkoDlg::onButtonRelease>(this);
    m_singleTap.bind<&kivoraPelkoDlg::onSingleTap>(this);
    m_doubleTap.bind<&kivoraPelkoDlg::onDoubleTap>(this);
    m_tapPress.bind<&kivoraPelkoDlg::onTapPress>(this);
    m_tapRelease.bind<&kivoraPelkoDlg::onTapRelease>(this);
    m_tapHold.bind<&kivoraPelkoDlg::onTapHold>(this);
    m_sliderPress.bind<&kivoraPelkoDlg::onSliderPress>(this);
    m_sliderRelease.bind<&kivoraPelkoDlg::onSliderRelease>(this);
    m_sliderHold.bind<&kivoraPelkoDlg::onSliderHold>(this);
    m_sliderSingle.bind<&kivoraPelkoDlg::onSliderSingleTap>(this);
    m_sliderDouble.bind<&kivoraPelkoDlg::onSliderDoubleTap>(this);
    m_sliderMove.bind<&kivoraPelkoDlg::onSliderMove>(this);
}

kivoraPelkoDlg::~kivoraPelkoDlg()
{
    // Called here, while this class's members, including the delegates, still exist; they are
    // already destroyed when the base destructor runs.
    shutdown();
}

void kivoraPelkoDlg::onStartupEarly()
{
    SetTitle(wxString::Format(kPelkoTitle, kBuildText));
}

void kivoraPelkoDlg::onClientStarted()
{
    // The pointer is used unchecked, so this hook must run only when a client exists.
    mvr::VexalClient* c = client();
    c->addButtonPressHandler(m_buttonPress);
    c->addButtonReleaseHandler(m_buttonRelease);
    c->addStylusSingleTapHandler(m_singleTap);
    c->addStylusDoubleTapHandler(m_doubleTap);
    c->addStylusPressHandler(m_tapPress);
    c->addStylusReleaseHandler(m_tapRelease);
    c->addStylusHoldHandler(m_tapHold);
    c->addStylusSliderPressHandler(m_sliderPress);
    c->addStylusSliderReleaseHandler(m_sliderRelease);
    c->addStylusSliderHoldHandler(m_sliderHold);
    c->addStylusSliderSingleTapHandler(m_sliderSingle);
    c->addStylusSliderDoubleTapHandler(m_sliderDouble);
    c->addStylusSliderMoveHandler(m_sliderMove);
    // Set after the last registration; removeClientHandlers does nothing until then.
    m_handlersAdded = true;
}

void kivoraPelkoDlg::removeClientHandlers()
{
    // Makes a second call, or a call before the client was started, harmless: client() is not
    // touched unless handlers were added. When they were, the client must still exist here.
    if (!m_handlersAdded)
        return;
    mvr::VexalClient* c = client();
    // Each removal mirrors an addition in onClientStarted, so a new handler has to be entered in
    // both lists.
    c->removeButtonPressHandler(m_buttonPress);
    c->removeButtonReleaseHandler(m_buttonRelease);
    c->removeStylusSingleTapHandler(m_singleTap);
    c->removeStylusDoubleTapHandler(m_doubleTap);
    c->removeStylusPressHandler(m_tapPress);
    c->removeStylusReleaseHandler(m_tapRelease);
    c->removeStylusHoldHandler(m_tapHold);
    c->removeStylusSliderPressHandler(m_sliderPress);
    c->removeStylusSliderReleaseHandler(m_sliderRelease);
    c->removeStylusSliderHoldHandler(m_sliderHold);
    c->removeStylusSliderSingleTapHandler(m_sliderSingle);
    c->removeStylusSliderDoubleTapHandler(m_sliderDouble);
    c->removeStylusSliderMoveHandler(m_sliderMove);
    m_handlersAdded = false;
}

// ---- event handlers (client's event thread) ----

void kivoraPelkoDlg::buttonChecks(int32_t bits, int state)
{
    // The argument is a mask that may name several buttons: 5 (binary 101) posts to checks 0 and 2
    // and leaves check 1 alone. Bits above 2 are ignored.
    for (int b = 0; b < 3; ++b) {
        if (uint32_t(bits) & (1u << b))
            post(WMU_SET_CHECK, kButtonChecks[b], state);
    }
}

void kivoraPelkoDlg::onButtonPress(const SystemClientEvents::ButtonEventArgs& e)
{
    // The change is posted because this runs on the client's event thread, while wxWidgets
    // controls belong to the GUI thread.
    if (!isMaximised())
        buttonChecks(e.button, 1);
}

void kivoraPelkoDlg::onButtonRelease(const SystemClientEvents::ButtonEventArgs& e)
{
    // Only the buttons named in this event are cleared; the others keep their state.
    if (!isMaximised())
        buttonChecks(e.button, 0);
}

void kivoraPelkoDlg::onSingleTap(const SystemClientEvents::TapEventArgs&)
{
    // A tap has no matching end event, so each one flips the box instead of setting it; two taps
    // in a row bring it back to its earlier state.
    if (!isMaximised())
        post(WMU_TOGGLE_CHECK, IDC_TAP_SINGLE, 0);
}

void kivoraPelkoDlg::onDoubleTap(const SystemClientEvents::TapEventArgs&)
{
    if (!isMaximised())
        post(WMU_TOGGLE_CHECK, IDC_TAP_DOUBLE, 0);
}

void kivoraPelkoDlg::onTapPress(const SystemClientEvents::TapEventArgs&)
{
    if (!isMaximised())
        post(WMU_SET_CHECK, IDC_TAP_PRESS, 1);
}

void kivoraPelkoDlg::onTapRelease(const SystemClientEvents::TapEventArgs&)
{
    if (isMaximised())
        return;
    // The release ends both states: no separate event is registered for the end of a hold, so the
    // hold box would otherwise stay ticked.
    post(WMU_SET_CHECK, IDC_TAP_PRESS, 0);
    post(WMU_SET_CHECK, IDC_TAP_HOLD, 0);
}

void kivoraPelkoDlg::onTapHold(const SystemClientEvents::TapEventArgs&)
{
    if (!isMaximised())
        post(WMU_SET_CHECK, IDC_TAP_HOLD, 1);
}

// Deliberately does nothing with the event: the slider field is filled from the pose record in
// onTargetDone.
void kivoraPelkoDlg::onSliderMove(const SystemClientEvents::SliderEventArgs&) {}

void kivoraPelkoDlg::onSliderPress(const SystemClientEvents::SliderEventArgs&)
{
    if (!isMaximised())
        post(WMU_SET_CHECK, IDC_SLIDER_PRESS, 1);
}

void kivoraPelkoDlg::onSliderRelease(const SystemClientEvents::SliderEventArgs&)
{
    if (isMaximised())
        return;
    // As with the tap boxes, a release clears the press and the hold together.
    post(WMU_SET_CHECK, IDC_SLIDER_PRESS, 0);
    post(WMU_SET_CHECK, IDC_SLIDER_HOLD, 0);
}

void kivoraPelkoDlg::onSliderHold(const SystemClientEvents::SliderEventArgs&)
{
    if (!isMaximised())
        post(WMU_SET_CHECK, IDC_SLIDER_HOLD, 1);
}

void kivoraPelkoDlg::onSliderSingleTap(const SystemClientEvents::SliderEventArgs&)
{
    // The increment is part of the guarded call, so taps made while the viewer is maximised are
    // not counted.
    if (!isMaximised())
        post(WMU_SET_NUMBER, IDC_SLIDER_SINGLE, ++m_sliderSingleTaps);
}

void kivoraPelkoDlg::onSliderDoubleTap(const SystemClientEvents::SliderEventArgs&)
{
    // Counted separately from single taps, under the same condition.
    if (!isMaximised())
        post(WMU_SET_NUMBER, IDC_SLIDER_DOUBLE, ++m_sliderDoubleTaps);
}

// ---- tick ----

void kivoraPelkoDlg::onStationFields()
{
    mvr::VexalClient* c = client();
    // The query stands first in the condition, so it runs even while maximised and only the
    // display is skipped. If it fails, the fields keep their previous text.
    if (c->getLcdSerialNumber(m_lcdSerial) && !isMaximised()) {
        setTextIfChanged(this, IDC_LCD_SN, wxString::FromUTF8(fieldText(m_lcdSerial, 64)));
        const uint32_t edid = readField<uint32_t>(m_lcdSerial, kLcdEdidOffset);
        setUnsignedIfChanged(this, IDC_LCD_EDID, edid);
        setTextIfChanged(this, IDC_EDID_DIGITS, edidLastDigits(edid));
    }
    // The temperature is padded to six characters with three decimals: 36.5 shows as "36.500" and
    // 7.25 as " 7.250".
    if (c->getVelmoraState(m_station, false) && !isMaximised())
        setTextIfChanged(this, IDC_TEMPERATURE,
                         formatText("%6.3f", readField<double>(m_station, kStationTemperatureOffset)));
}

void kivoraPelkoDlg::onPoseDisplay(int target, const uint8_t* pose)
{
    // The range check protects the index into kPoseControls, which has entries for targets 0 to 2
    // only.
    if (target < 0 || target > 2 || isMaximised())
        return;
    const PoseControls& c = kPoseControls[target];
    // Pairs each control with the offset of its value, so one loop formats all six alike; 1.5
    // shows as " 1.50".
    const struct {
        int id;
        size_t offset;
    } fields[] = {{c.x, kPoseXOffset},         {c.y, kPoseYOffset},         {c.z, kPoseZOffset},
                  {c.roll, kPoseRollOffset}, {c.pitch, kPosePitchOffset}, {c.yaw, kPoseYawOffset}};
    for (const auto& f : fields)
        setTextIfChanged(this, f.id, formatText("%5.2f", double(readField<float>(pose, f.offset))));
}

void kivoraPelkoDlg::onTargetDone(int target, const uint8_t* pose)
{
    // Only target 0, the stylus, has a slider; its position is read from the same pose record.
    if (target == 0)
        setTextIfChanged(this, IDC_SLIDER,
                         formatText("%0.2f", double(readField<float>(pose, mvr::kStylusSliderPositionOffset))));
}

void kivoraPelkoDlg::onAfterOverlay()
{
    // A failed query leaves the table's last texts in place. The query also runs while maximised,
    // as it comes first.
    if (!client()->getVersionCollection(m_versions) || isMaximised())
        return;
    for (const VersionRow& row : versionRows()) {
        // row.entry selects the entry in the collection, so a row's place on screen does not have
        // to match its entry number.
        const mvr::VersionEntryTexts texts = mvr::formatVersionEntry(m_versions.entries[row.entry]);
        setTextIfChanged(this, row.versionId, wxString::FromUTF8(texts.version));
        setTextIfChanged(this, row.dateId, wxString::FromUTF8(texts.date));
        setTextIfChanged(this, row.descriptionId, wxString::FromUTF8(texts.description));
    }
}

// ---- service commands ----

void kivoraPelkoDlg::OnBnClickedResetDisplay()
{
    // The button exists from construction on, possibly before there is a client, so a click
    // without one does nothing.
    if (client())
        client()->resetDisplay(0);
}

void kivoraPelkoDlg::OnBnClickedResetTracking()
{
    // Needs the same check, as does each of the service commands.
    if (client())
        client()->resetTracking(0);
}

void kivoraPelkoDlg::OnBnClickedRestartService()
{
    // The handlers and the tick are left as they are; only the request is sent.
    if (client())
        client()->restartService();
}

void kivoraPelkoDlg::OnBnClickedRefreshXml()
{
    // Like the other commands, this reports nothing to the user.
    if (client())
        client()->refreshXmlSettings(nullptr);
}

}  // namespace kivora::viewers
