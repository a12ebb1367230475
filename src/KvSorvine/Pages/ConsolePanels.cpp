/*
 * Builds the group panels from wx controls at fixed pixel positions and moves values between them
 * and the client's byte records. The refresh methods request a record, or get one from their
 * caller, read it at fixed offsets and write the text and check boxes; the target panel also draws
 * axes and spheres into the host's 3D scene. Button, tap and slider handlers are added on attach,
 * removed on detach, and post messages instead of touching controls. LED and motor edits travel
 * the other way: a control event builds a record and sends it, unless a page update is filling the
 * fields. Many of these paths stop while the host is maximised.
 */
#include "KvSorvine/Pages/ConsolePanels.h"

#include "DialogBase/RaiiAutoBool.h"
#include "GraphicsHelper/Drawables3D.h"
#include "GraphicsHelper/NumSpinCtrl.h"
#include "KvClientBase/VexalClient.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/glcanvas.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kivora::sorvine {

using viewers::readField;

namespace {

// COLORREF holds its bytes as 0x00BBGGRR, so red sits in the lowest byte and yellow is red plus
// green, 0x00FFFF.
constexpr graphics::COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF;
constexpr graphics::COLORREF kExtraMarker = 0x003E80;
// Byte offsets into the camera trackables record. The two counts are neighbouring 32-bit integers:
// the number of items at 10564, then at 10568 how many of the leading items are drawn as the
// target's own markers.
constexpr size_t kModelMarkerCountOffset = 10568;
constexpr size_t kMarkerCountOffset = 10564;

// The field is read-only, so the user cannot type into it, while code can still set its text. As a
// child window it is deleted by its parent, so callers need not keep the pointer.
wxTextCtrl* field(wxWindow* parent, int id, int x, int y, int width = 56)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxPoint(x, y), wxSize(width, 22), wxTE_READONLY);
}

// Boxes that only report a state are made with enabled false, so the user cannot toggle them.
wxCheckBox* check(wxWindow* parent, int id, const char* text, int x, int y, bool enabled = true)
{
    auto* box = new wxCheckBox(parent, id, text, wxPoint(x, y));
    box->Enable(enabled);
    return box;
}

// Parses at most the first 24 bytes of the control's text. strtod stops at the first character
// that does not fit, so "12abc" gives 12, and an empty or non-numeric text gives 0. Callers clamp
// the result themselves.
double editValue(wxWindow* parent, int id)
{
    const std::string text = shownText(parent->FindWindow(id)).utf8_string().substr(0, 24);
    return std::strtod(text.c_str(), nullptr);
}

// A missing control, or one that is not a check box, counts as unchecked.
bool checked(wxWindow* parent, int id)
{
    auto* box = dynamic_cast<wxCheckBox*>(parent->FindWindow(id));
    return box && box->IsChecked();
}

// Writes the values one after another, 4 bytes apart, from the given offset: three values at
// offset 8 land at 8, 12 and 16. The record must have room for all of them. Copying with memcpy
// keeps this independent of the record's type and alignment.
void putInts(uint8_t* record, size_t offset, std::initializer_list<int32_t> values)
{
    for (int32_t v : values) {
        std::memcpy(record + offset, &v, sizeof v);
        offset += sizeof v;
    }
}

// The edit field is 50 wide and the spin starts 52 to its right, leaving a gap of 2. Both are
// children of the parent, which deletes them; the returned pointer is only for setting the spin up
// later.
CNumSpinCtrl* spinWithBuddy(wxWindow* parent, int spinId, int buddyId, int x, int y)
{
    auto* buddy = new wxTextCtrl(parent, buddyId, wxEmptyString, wxPoint(x, y), wxSize(50, 22));
    auto* spin = new CNumSpinCtrl(parent, spinId, wxPoint(x + 52, y));
    spin->SetBuddy(buddy);
    return spin;
}

} // namespace

// ---- trackables ----

const char* TrackableData::targetName(int target)
{
    // The numbers are the same target indexes that are passed to the client's requests. Any other
    // index gives an empty string, not null.
    switch (target) {
    case 0:
        return "Stylus";
    case 1:
        return "Glasses";
    case 2:
        return "Secondary";
    default:
        return "";
    }
}

TrackableData::TrackableData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int target)
    : SorvineParamBase(parent, host, client, IDD, -1), m_target(target)
{
    new wxStaticBox(this, IDC_NAME, wxEmptyString, wxPoint(0, 0), wxSize(178, 168));
    // The first three ids show the translation column of the pose matrix and the fourth the
    // position change. The rotation ids below run row by row.
    const int location[4] = {1082, 1086, 1090, 1138};
    const int rotation[9] = {1076, 1077, 1078, 1083, 1084, 1085, 1087, 1088, 1089};
    for (int i = 0; i < 4; ++i)
        field(this, location[i], 4 + 43 * i, 14, 42);
    // i % 3 picks the column and i / 3 the row: i = 5 lands at x = 90, y = 57.
    for (int i = 0; i < 9; ++i)
        field(this, rotation[i], 4 + 43 * (i % 3), 37 + 20 * (i / 3), 42);
    field(this, IDC_QUALITY, 133, 37, 42);
    field(this, 1155, 133, 57, 42);
    const int angles[3] = {1118, 1132, 1133};
    for (int i = 0; i < 3; ++i)
        field(this, angles[i], 4 + 43 * i, 98, 42);
    // The marker rows are only 9 pixels apart, so each field is shrunk from its usual height of 22
    // to 9; otherwise the rows would overlap.
    for (int r = 0; r < 5; ++r) {
        for (int k = 0; k < 4; ++k)
            field(this, kMarkerRowIds[r][k], 4 + 43 * k, 120 + 9 * r, 42)->SetSize(42, 9);
    }
    field(this, IDC_TRACKED, 133, 77, 42);
    field(this, IDC_NOT_TRACKED, 133, 98, 42);
    new wxStaticText(this, IDC_LENGTH_LABEL, "Length", wxPoint(4, 168));
    field(this, IDC_LENGTH, 50, 166, 42);
    new wxStaticText(this, IDC_COUNT_LABEL, "Raw Count", wxPoint(96, 168));
    field(this, IDC_COUNT, 150, 166, 26);
    // Length and count stay hidden until refresh first has marker data to show. Length and its
    // label are shown only for target 0.
    for (int id : {IDC_LENGTH_LABEL, IDC_LENGTH, IDC_COUNT_LABEL, IDC_COUNT})
        FindWindow(id)->Hide();
}

void TrackableData::OnPageAttach()
{
    SetDlgItemTextIfChanged(IDC_NAME, targetName(m_target));
}

// Makes two independent requests, pose then trackables. A failed pose request only skips the pose
// part; a missing host or client, or a failed trackables request, returns false. In the last case
// the pose fields may already have been updated.
bool TrackableData::refresh(viewers::TargetSlot& slot, double nowMs)
{
    if (!m_host || !m_client)
        return false;
    const bool enlarged = m_host->isMaximised();
    const bool graphics = m_host->IsDrawGraphicsOn();
    graphics::OpenGlCtrl* scene = m_host->sceneView();
    uint8_t* pose = slot.pose->bytes;
    // The request takes a reference to an array of fixed size, hence the cast. The slot's buffer
    // must hold at least kStylusStateRecordSize bytes.
    if (m_client->getPoseState(m_target, *reinterpret_cast<uint8_t(*)[mvr::kStylusStateRecordSize]>(pose),
                               0)) {
        const float quality = readField<float>(pose, 80);
        // Testing enlarged first keeps changed() from being called while the host is maximised, so
        // the remembered bytes still match what the fields show and a differing record is written
        // once the host is restored. The timestamp at bytes 88 to 95 is left out of the
        // comparison.
        if (!enlarged && m_shownPose.changed({{pose, kShownPoseEnd}, {pose + kShownDeltaOffset, 4}})) {
            const int location[3] = {1082, 1086, 1090};
            const int rotation[3][3] = {{1076, 1077, 1078}, {1083, 1084, 1085}, {1087, 1088, 1089}};
            for (int r = 0; r < 3; ++r) {
                // The matrix starts at byte 4 with rows of 16 bytes, and the translation is the
                // last float of each row: for r = 1 that is byte 32. The value is scaled by 1000,
                // so 0.25 shows as 250.0.
                SetDlgItemTextIfChanged(
                    location[r],
                    formatText("%6.1f", readField<float>(pose, 4 + 16 * size_t(r) + 12) * 1000.0));
                // The rotation is the first three floats of each row: r = 1, c = 2 reads byte 28.
                for (int c = 0; c < 3; ++c)
                    SetDlgItemTextIfChanged(
                        rotation[r][c],
                        formatText("%0.3f", readField<float>(pose, 4 + 16 * size_t(r) + 4 * size_t(c))));
            }
            SetDlgItemTextIfChanged(1118, formatText("%6.3f", readField<float>(pose, 68)));
            SetDlgItemTextIfChanged(1132, formatText("%6.3f", readField<float>(pose, 72)));
            SetDlgItemTextIfChanged(1133, formatText("%6.3f", readField<float>(pose, 76)));
            SetDlgItemTextIfChanged(1138, formatText("%6.1f", readField<float>(pose, 96)));
            SetDlgItemTextIfChanged(IDC_QUALITY, formatText("%6.3f", quality));
        }
        // The record's time is in seconds and nowMs in milliseconds: 5.0 in the record against
        // nowMs 5020 shows 20.0. This stays outside the comparison above because the age grows
        // even when the record does not change.
        if (!enlarged)
            SetDlgItemTextIfChanged(1155, formatText("%0.1f", nowMs - readField<double>(pose, 88) * 1000.0));
        // Drawing does not depend on enlarged, so the axis still appears in the scene while the
        // text fields rest. A pose whose quality is zero or below is not drawn.
        if (quality > 0.0f && graphics && scene) {
            float m[16];
            std::memcpy(m, pose + 4, sizeof m);
            // Transposes the matrix; starting c at r + 1 swaps each pair once, where a full loop
            // would swap it back. The translation moves from elements 3, 7 and 11 to 12, 13 and
            // 14, the column-major order OpenGL uses.
            for (int r = 0; r < 4; ++r) {
                for (int c = r + 1; c < 4; ++c)
                    std::swap(m[4 * r + c], m[4 * c + r]);
            }
            // The transposed matrix replaces the one in the slot, so everything that reads the
            // rows as delivered, the comparison and the text fields, has to come before this line.
            std::memcpy(pose + 4, m, sizeof m);
            const graphics::COLORREF colour = m_target == 0 ? kGreen : m_target == 1 ? kRed : kYellow;
            const graphics::ColorAxis3D arms(kRed, kGreen, kBlue);
            scene->Draw(new graphics::Axis(m, graphics::ColorAxis3D(colour, colour, colour), 0.05, &arms));
        }
    }
    uint8_t* trackables = slot.trackables->bytes;
    if (!m_client->getCameraTrackables(
            m_target, *reinterpret_cast<uint8_t(*)[mvr::kCameraTrackablesRecordSize]>(trackables), 0))
        return false;
    const int items = readField<int32_t>(trackables, kMarkerCountOffset);
    const int modelMarkers = readField<int32_t>(trackables, kModelMarkerCountOffset);
    // Compares the item count and then the start of the record through the fifth item. The two
    // pieces, 4 and kShownMarkersSize - 4 bytes, add up to the size of m_shownMarkers, so a change
    // to one range must be matched in the header. As with the pose, nothing is compared while
    // enlarged.
    const bool showMarkers = !enlarged && m_shownMarkers.changed({{trackables + kMarkerCountOffset, 4},
                                                                  {trackables, kShownMarkersSize - 4}});
    int shownRows = 0;
    std::vector<const uint8_t*> kept;
    for (int j = 0; j < 5; ++j) {
        const uint8_t* item = trackables + viewers::kMarkerItemOffset + viewers::kMarkerItemSize * size_t(j);
        // An item is in use when its index is below the count and its first byte is not zero. Rows
        // follow the item index, so an unused item between two used ones leaves a blank row and
        // the later ones do not move up.
        const bool inUse = j < items && item[0] != 0;
        if (showMarkers) {
            if (!inUse) {
                for (int k = 0; k < 4; ++k)
                    SetDlgItemTextIfChanged(kMarkerRowIds[j][k], wxEmptyString);
            } else {
                for (int k = 0; k < 3; ++k)
                    SetDlgItemTextIfChanged(
                        kMarkerRowIds[j][k],
                        formatText("%6.1f", readField<float>(item, 12 + 4 * size_t(k)) * 1000.0));
                SetDlgItemTextIfChanged(kMarkerRowIds[j][3], formatText("%6.3f", readField<float>(item, 24)));
                ++shownRows;
                // These pointers lead into the slot's record, not to copies, so they are good only
                // until the record is filled again. They serve the length calculation below.
                if (m_target == 0)
                    kept.push_back(item);
            }
        }
    }
    // Every marker in use is drawn, also those beyond the five rows.
    for (int j = 0; j < std::min(items, viewers::kMarkerItems); ++j) {
        const uint8_t* item = trackables + viewers::kMarkerItemOffset + viewers::kMarkerItemSize * size_t(j);
        // Items need a value above zero at byte 24 to be drawn, though the rows above list them
        // without that test. Like the axis, the spheres do not depend on enlarged.
        if (item[0] == 0 || readField<float>(item, 24) <= 0.0f || !graphics || !scene)
            continue;
        graphics::COLORREF colour = kExtraMarker;
        double radius = 0.005;
        // Items with an index below the model marker count get the target's colour and size; later
        // ones are extras, drawn smaller and in the extra colour. With 6 items and 4 model
        // markers, items 4 and 5 are extras.
        if (j < modelMarkers) {
            colour = m_target == 0 ? kGreen : m_target == 1 ? kRed : kYellow;
            radius = m_target == 0 ? 0.007 : m_target == 1 ? 0.0065 : 0.0075;
        }
        const graphics::Point3D at{readField<float>(item, 12), readField<float>(item, 16),
                                   readField<float>(item, 20)};
        scene->Draw(new graphics::Sphere(at, colour, radius));
    }
    if (showMarkers) {
        // Target 0 shows the count as the record gives it, including unused items and those past
        // the fifth; the other targets show the rows filled, at most 5. With a count of 7 and 4 of
        // the first five in use, target 0 shows 7 and another target 4.
        if (m_target == 0) {
            SetDlgItemTextIfChanged(IDC_COUNT_LABEL, "Raw Count");
            SetDlgItemIntIfChanged(IDC_COUNT, items, true);
            double length = 0.0;
            // The length is the distance between the first two used items, in the record's own
            // unit and not scaled by 1000 as the rows are: differences of 0.03, 0.04 and 0 show as
            // 0.050. With fewer than two items it shows 0.000.
            if (kept.size() >= 2) {
                double sum = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const double d = readField<float>(kept[0], 12 + 4 * size_t(k)) -
                                     readField<float>(kept[1], 12 + 4 * size_t(k));
                    sum += d * d;
                }
                length = std::sqrt(sum);
            }
            SetDlgItemTextIfChanged(IDC_LENGTH, formatText("%6.3f", length));
            control(IDC_LENGTH_LABEL)->Show();
            control(IDC_LENGTH)->Show();
        } else {
            SetDlgItemTextIfChanged(IDC_COUNT_LABEL, "Count");
            SetDlgItemIntIfChanged(IDC_COUNT, shownRows, true);
        }
        control(IDC_COUNT_LABEL)->Show();
        control(IDC_COUNT)->Show();
    }
    return true;
}

// Each target has a block of 120 bytes after the first 32, so target 2 starts at 272 and its
// counts lie at 276 and 280. The caller's statistics must reach past the second count.
void TrackableData::trackedCounts(const uint8_t* statistics)
{
    if (m_host && m_host->isMaximised())
        return;
    const uint8_t* block = statistics + 32 + 120 * size_t(m_target);
    SetDlgItemTextIfChanged(IDC_TRACKED, formatText("%lu", (unsigned long)readField<uint32_t>(block, 4)));
    SetDlgItemTextIfChanged(IDC_NOT_TRACKED, formatText("%lu", (unsigned long)readField<uint32_t>(block, 8)));
}

// ---- buttons ----

ButtonsData::ButtonsData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client)
    : SorvineParamBase(parent, host, client, IDD, -1)
{
    // The check boxes use consecutive ids from IDC_BUTTON0, which lets the handlers and refresh
    // address them by adding the button index. The count fields have no such order and go through
    // the id tables.
    for (int b = 0; b < 3; ++b) {
        check(this, IDC_BUTTON0 + b, formatText("%d", b).c_str(), 4, 4 + 24 * b, false);
        field(this, kSingleIds[b], 50, 4 + 24 * b);
        field(this, kDoubleIds[b], 110, 4 + 24 * b);
    }
    // The handlers are bound to this panel's address and kept as members, so attach and detach
    // pass the same ones to the client. OnPageDetach has to run before the panel is destroyed, or
    // the client could still call into it.
    m_handlers[0] = SystemClientEvents::ButtonEventHandler::from<&ButtonsData::onPress>(this);
    m_handlers[1] = SystemClientEvents::ButtonEventHandler::from<&ButtonsData::onRelease>(this);
    m_handlers[2] = SystemClientEvents::ButtonEventHandler::from<&ButtonsData::onClick>(this);
    m_handlers[3] = SystemClientEvents::ButtonEventHandler::from<&ButtonsData::onDoubleClick>(this);
}

void ButtonsData::OnPageAttach()
{
    // The flag keeps a repeated attach from adding the handlers a second time.
    if (!m_client || m_attached)
        return;
    m_attached = true;
    m_client->addButtonPressHandler(m_handlers[0]);
    m_client->addButtonReleaseHandler(m_handlers[1]);
    m_client->addButtonClickHandler(m_handlers[2]);
    m_client->addButtonDoubleClickHandler(m_handlers[3]);
}

void ButtonsData::OnPageDetach()
{
    // Does nothing unless an attach came first, so a detach can be repeated.
    if (!m_client || !m_attached)
        return;
    m_attached = false;
    m_client->removeButtonPressHandler(m_handlers[0]);
    m_client->removeButtonReleaseHandler(m_handlers[1]);
    m_client->removeButtonClickHandler(m_handlers[2]);
    m_client->removeButtonDoubleClickHandler(m_handlers[3]);
}

// Sets the boxes from the button count at byte 328 and the bit mask at 332, and is what checks a
// box on a press, as onPress is empty. With a count of 2 and bits 0b10, box 0 is cleared, box 1
// checked and box 2 left alone. The cap of 3 keeps a larger count within the boxes that exist.
void ButtonsData::refresh(const uint8_t* stylusPose)
{
    const int buttons = std::min<int>(stylusPose[328], 3);
    const uint32_t bits = readField<uint32_t>(stylusPose, 332);
    for (int b = 0; b < buttons; ++b)
        SetDlgItemCheckIfChanged(IDC_BUTTON0 + b, (bits >> b) & 1u);
}

// event.button is a bit mask, so one event can name several buttons: a value of 5 clears boxes 0
// and 2.
void ButtonsData::onRelease(const SystemClientEvents::ButtonEventArgs& event)
{
    for (int b = 0; b < 3; ++b) {
        if (uint32_t(event.button) & (1u << b))
            postPrivateMessage(this, WMU_SET_CHECK, IDC_BUTTON0 + b, 0);
    }
}

void ButtonsData::onClick(const SystemClientEvents::ButtonEventArgs& event)
{
    // The message carries the new total, not a step, so the window side only has to show the
    // number. Each button counts on its own, and attaching again does not reset the totals.
    for (int b = 0; b < 3; ++b) {
        if (uint32_t(event.button) & (1u << b))
            postPrivateMessage(this, WMU_SET_NUMBER, kSingleIds[b], ++m_single[size_t(b)]);
    }
}

void ButtonsData::onDoubleClick(const SystemClientEvents::ButtonEventArgs& event)
{
    for (int b = 0; b < 3; ++b) {
        if (uint32_t(event.button) & (1u << b))
            postPrivateMessage(this, WMU_SET_NUMBER, kDoubleIds[b], ++m_double[size_t(b)]);
    }
}

// ---- taps ----

TapsData::TapsData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client)
    : SorvineParamBase(parent, host, client, IDD, -1)
{
    check(this, IDC_PRESS, "Press", 4, 4, false);
    check(this, IDC_HOLD, "Hold", 80, 4, false);
    field(this, IDC_SINGLE, 4, 30);
    field(this, IDC_DOUBLE, 80, 30);
    // The order here fixes which index OnPageAttach and OnPageDetach pair with which client event;
    // all three lists must change together.
    m_handlers[0] = SystemClientEvents::TapEventHandler::from<&TapsData::onSingle>(this);
    m_handlers[1] = SystemClientEvents::TapEventHandler::from<&TapsData::onDouble>(this);
    m_handlers[2] = SystemClientEvents::TapEventHandler::from<&TapsData::onPress>(this);
    m_handlers[3] = SystemClientEvents::TapEventHandler::from<&TapsData::onRelease>(this);
    m_handlers[4] = SystemClientEvents::TapEventHandler::from<&TapsData::onHold>(this);
}

void TapsData::OnPageAttach()
{
    if (!m_client || m_attached)
        return;
    m_attached = true;
    m_client->addStylusSingleTapHandler(m_handlers[0]);
    m_client->addStylusDoubleTapHandler(m_handlers[1]);
    m_client->addStylusPressHandler(m_handlers[2]);
    m_client->addStylusReleaseHandler(m_handlers[3]);
    m_client->addStylusHoldHandler(m_handlers[4]);
}

void TapsData::OnPageDetach()
{
    if (!m_client || !m_attached)
        return;
    m_attached = false;
    m_client->removeStylusSingleTapHandler(m_handlers[0]);
    m_client->removeStylusDoubleTapHandler(m_handlers[1]);
    m_client->removeStylusPressHandler(m_handlers[2]);
    m_client->removeStylusReleaseHandler(m_handlers[3]);
    m_client->removeStylusHoldHandler(m_handlers[4]);
}

// Events arriving without a host or while it is maximised are dropped. The tap counters are raised
// only inside this test, so such taps are not added later.
bool TapsData::acts() const
{
    return m_host && !m_host->isMaximised();
}

void TapsData::onSingle(const SystemClientEvents::TapEventArgs&)
{
    if (acts())
        postPrivateMessage(this, WMU_SET_NUMBER, IDC_SINGLE, ++m_single);
}

void TapsData::onDouble(const SystemClientEvents::TapEventArgs&)
{
    if (acts())
        postPrivateMessage(this, WMU_SET_NUMBER, IDC_DOUBLE, ++m_double);
}

void TapsData::onPress(const SystemClientEvents::TapEventArgs&)
{
    if (acts())
        postPrivateMessage(this, WMU_SET_CHECK, IDC_PRESS, 1);
}

void TapsData::onRelease(const SystemClientEvents::TapEventArgs&)
{
    if (!acts())
        return;
    // Both boxes are cleared because a hold has no end event of its own here; the release ends the
    // press and the hold together.
    postPrivateMessage(this, WMU_SET_CHECK, IDC_PRESS, 0);
    postPrivateMessage(this, WMU_SET_CHECK, IDC_HOLD, 0);
}

void TapsData::onHold(const SystemClientEvents::TapEventArgs&)
{
    // Press stays checked during a hold, as only the release clears it.
    if (acts())
        postPrivateMessage(this, WMU_SET_CHECK, IDC_HOLD, 1);
}

// ---- slider ----

SliderData::SliderData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client)
    : SorvineParamBase(parent, host, client, IDD, -1)
{
    field(this, IDC_POSITION, 4, 4);
    check(this, IDC_PRESS, "Press", 4, 30, false);
    check(this, IDC_HOLD, "Hold", 80, 30, false);
    field(this, IDC_SINGLE, 4, 54);
    field(this, IDC_DOUBLE, 80, 54);
    // Six handlers, in the order attach and detach expect. The move handler is empty: the position
    // field is filled by refresh, which polls the pose.
    m_handlers[0] = SystemClientEvents::SliderEventHandler::from<&SliderData::onPress>(this);
    m_handlers[1] = SystemClientEvents::SliderEventHandler::from<&SliderData::onRelease>(this);
    m_handlers[2] = SystemClientEvents::SliderEventHandler::from<&SliderData::onHold>(this);
    m_handlers[3] = SystemClientEvents::SliderEventHandler::from<&SliderData::onSingle>(this);
    m_handlers[4] = SystemClientEvents::SliderEventHandler::from<&SliderData::onDouble>(this);
    m_handlers[5] = SystemClientEvents::SliderEventHandler::from<&SliderData::onMove>(this);
}

void SliderData::OnPageAttach()
{
    if (!m_client || m_attached)
        return;
    m_attached = true;
    m_client->addStylusSliderPressHandler(m_handlers[0]);
    m_client->addStylusSliderReleaseHandler(m_handlers[1]);
    m_client->addStylusSliderHoldHandler(m_handlers[2]);
    m_client->addStylusSliderSingleTapHandler(m_handlers[3]);
    m_client->addStylusSliderDoubleTapHandler(m_handlers[4]);
    m_client->addStylusSliderMoveHandler(m_handlers[5]);
}

void SliderData::OnPageDetach()
{
    if (!m_client || !m_attached)
        return;
    m_attached = false;
    m_client->removeStylusSliderPressHandler(m_handlers[0]);
    m_client->removeStylusSliderReleaseHandler(m_handlers[1]);
    m_client->removeStylusSliderHoldHandler(m_handlers[2]);
    m_client->removeStylusSliderSingleTapHandler(m_handlers[3]);
    m_client->removeStylusSliderDoubleTapHandler(m_handlers[4]);
    m_client->removeStylusSliderMoveHandler(m_handlers[5]);
}

// The same rule as for taps: slider events are ignored, and not counted, without a host or while
// it is maximised.
bool SliderData::acts() const
{
    return m_host && !m_host->isMaximised();
}

void SliderData::onPress(const SystemClientEvents::SliderEventArgs&)
{
    if (acts())
        postPrivateMessage(this, WMU_SET_CHECK, IDC_PRESS, 1);
}

void SliderData::onRelease(const SystemClientEvents::SliderEventArgs&)
{
    if (!acts())
        return;
    postPrivateMessage(this, WMU_SET_CHECK, IDC_PRESS, 0);
    postPrivateMessage(this, WMU_SET_CHECK, IDC_HOLD, 0);
}

void SliderData::onHold(const SystemClientEvents::SliderEventArgs&)
{
    if (acts())
        postPrivateMessage(this, WMU_SET_CHECK, IDC_HOLD, 1);
}

void SliderData::onSingle(const SystemClientEvents::SliderEventArgs&)
{
    if (acts())
        postPrivateMessage(this, WMU_SET_NUMBER, IDC_SINGLE, ++m_single);
}

void SliderData::onDouble(const SystemClientEvents::SliderEventArgs&)
{
    if (acts())
        postPrivateMessage(this, WMU_SET_NUMBER, IDC_DOUBLE, ++m_double);
}

// Reads the slider position from the pose record of target 0, the stylus, as the float at byte
// 112. It uses a local buffer, so the target panel's slot is not touched. When the request fails
// the field keeps its last text.
void SliderData::refresh()
{
    if (!m_client || (m_host && m_host->isMaximised()))
        return;
    alignas(8) uint8_t pose[mvr::kStylusStateRecordSize] = {};
    if (m_client->getPoseState(0, pose, 0))
        SetDlgItemTextIfChanged(IDC_POSITION, formatText("%0.2f", readField<float>(pose, 112)));
}

// ---- display options ----

DisplayOptionsData::DisplayOptionsData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client)
    : SorvineParamBase(parent, host, client, IDD, -1)
{
    check(this, IDC_IMAGES, "Images", 4, 4);
    check(this, IDC_ORIGIN, "3D Origin", 84, 4);
    check(this, IDC_DRAW_GRAPHICS, "Draw Graphics", 4, 28);
    check(this, IDC_RAYS, "3D Rays", 84, 52);
    // Bound without an id, so this one handler gets the events of all four boxes and tells them
    // apart by the event's id. The options are a reference into the host, so a change is stored
    // there directly.
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        if (!m_host)
            return;
        DisplayOptions& options = m_host->displayOptions();
        switch (event.GetId()) {
        // With a camera shared memory client the host makes the change itself through
        // setImagesOption; otherwise only the stored option is set.
        case IDC_IMAGES:
            if (m_client && m_client->hasCamShmClient())
                m_host->setImagesOption(event.IsChecked());
            else
                options.images = event.IsChecked();
            break;
        case IDC_ORIGIN:
            options.origin3D = event.IsChecked();
            break;
        case IDC_DRAW_GRAPHICS:
            options.drawGraphics = event.IsChecked();
            break;
        case IDC_RAYS:
            options.rays3D = event.IsChecked();
            break;
        }
    });
}

void DisplayOptionsData::show()
{
    if (!m_host)
        return;
    // Goes from the host's options to the boxes, the reverse of the check box handler. A new
    // option needs an entry in both places.
    const DisplayOptions& options = m_host->displayOptions();
    SetDlgItemCheckIfChanged(IDC_IMAGES, options.images);
    SetDlgItemCheckIfChanged(IDC_ORIGIN, options.origin3D);
    SetDlgItemCheckIfChanged(IDC_DRAW_GRAPHICS, options.drawGraphics);
    SetDlgItemCheckIfChanged(IDC_RAYS, options.rays3D);
}

// ---- frame ----

FrameData::FrameData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client)
    : SorvineParamBase(parent, host, client, IDD, -1)
{
    new wxStaticText(this, wxID_ANY, "Frames:", wxPoint(4, 8));
    field(this, IDC_FRAMES, 70, 4, 90);
    new wxStaticText(this, wxID_ANY, "Cameras:", wxPoint(4, 36));
    field(this, IDC_CAMERAS, 70, 32, 90);
}

// Shows the low 32 bits of the 64-bit frame count at byte 0, so a count of 4294967301 appears as
// 5; the mask keeps the text the same whether unsigned long has 32 or 64 bits. The camera count is
// the signed integer at byte 24.
void FrameData::refresh(const uint8_t* statistics)
{
    if (m_host && m_host->isMaximised())
        return;
    SetDlgItemTextIfChanged(
        IDC_FRAMES, formatText("%lu", (unsigned long)(readField<uint64_t>(statistics, 0) & 0xFFFFFFFFu)));
    SetDlgItemIntIfChanged(IDC_CAMERAS, readField<int32_t>(statistics, 24), true);
}

// ---- LED ----

graphics::COLORREF LedData::realtimeColour(bool on, int red, int green, int blue)
{
    // Red goes into the lowest byte: on with 300, 16 and 0 gives channels 255, 16 and 0, so
    // 0x0010FF. A negative value is not clamped to 0 but keeps its low byte, so -1 becomes 255.
    if (!on)
        return 0;
    auto channel = [](int v) { return uint32_t(v >= 256 ? 255 : (v & 0xFF)); };
    return channel(red) | channel(green) << 8 | channel(blue) << 16;
}

LedData::LedData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client)
    : SorvineParamBase(parent, host, client, IDD, -1)
{
    check(this, IDC_ON, "On", 4, 4);
    check(this, IDC_ON_NOW, "On", 110, 4, false);
    const int buddies[3] = {IDC_RED, IDC_GREEN, IDC_BLUE};
    for (int i = 0; i < 3; ++i) {
        m_spins[size_t(i)] = spinWithBuddy(this, kSpinIds[i], buddies[i], 4, 26 + 18 * i);
        field(this, kRealtimeIds[i], 110, 26 + 18 * i, 50);
    }
    // These two windows only hold the place and size of the colour patches. They are hidden at
    // once, and OnPageAttach puts an OpenGL view over each one's rectangle.
    new wxWindow(this, IDC_REQUESTED_PATCH, wxPoint(4, 82), wxSize(40, 14));
    new wxWindow(this, IDC_REALTIME_PATCH, wxPoint(110, 82), wxSize(40, 14));
    FindWindow(IDC_REQUESTED_PATCH)->Hide();
    FindWindow(IDC_REALTIME_PATCH)->Hide();
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { onRequestedChange(); }, IDC_ON);
    // Typing into a field and a spin that writes its buddy's text both arrive here as text events,
    // so one handler covers the two ways of editing.
    for (int id : buddies)
        Bind(
            wxEVT_TEXT, [this](wxCommandEvent&) { onRequestedChange(); }, id);
}

LedData::~LedData() = default;

void LedData::OnPageAttach()
{
    {
        // Filling the spins changes the buddy fields, which fires onRequestedChange. The raised
        // flag, the host's or m_filling when there is no host, makes that method return, so
        // attaching the page does not send a request. The inner block ends the guard before the
        // patches are made.
        RaiiAutoBool guard(m_host ? m_host->pageUpdateFlag() : m_filling);
        for (CNumSpinCtrl* spin : m_spins) {
            spin->SetDecimalPlaces(0);
            spin->SetTrimTrailingZeros(false);
            spin->SetRangeAndDelta(0, 255, 1);
            spin->SetPos(128);
        }
    }
    const int ids[2] = {IDC_REQUESTED_PATCH, IDC_REALTIME_PATCH};
    for (int i = 0; i < 2; ++i) {
        // The views are made on the first attach and kept; the spins above, in contrast, go back
        // to 128 on every attach.
        if (m_patches[size_t(i)])
            continue;
        // A rectangle at 4, 82 of size 40 by 14 becomes the edges 4, 82, 44, 96, since Create
        // takes right and bottom rather than width and height.
        const wxRect r = FindWindow(ids[i])->GetRect();
        auto view = std::make_unique<graphics::OpenGlCtrl>();
        view->Create({r.x, r.y, r.x + r.width, r.y + r.height}, this);
        view->ChangeImageParams(r.width, r.height, false, graphics::OpenGlCtrl::Grey8);
        // The view must be stored before fillPatch runs, because fillPatch reaches it through
        // m_patches and draws nothing when the entry is empty.
        m_patches[size_t(i)] = std::move(view);
        fillPatch(i, 0xFFFFFF);
        m_patches[size_t(i)]->FitImage();
        m_patches[size_t(i)]->DrawToScreen();
    }
}

// The colour is remembered even when there is no view yet, so patchColour answers before the first
// attach. A call hands the view one more rectangle covering its whole image; clearPatches removes
// the earlier ones and drawPatches brings the result to the screen.
void LedData::fillPatch(int which, graphics::COLORREF colour)
{
    graphics::OpenGlCtrl* view = m_patches[size_t(which)].get();
    m_colours[size_t(which)] = colour;
    if (!view)
        return;
    view->Draw(new graphics::Rect(graphics::PointD{0, 0}, view->GetImageWidth(), view->GetImageHeight(),
                                  colour, -1.0, graphics::NoStipple));
}

void LedData::clearPatches()
{
    for (auto& p : m_patches) {
        if (p)
            p->ClearDrawableObjects();
    }
}

void LedData::drawPatches()
{
    for (auto& p : m_patches) {
        // Views that were never made, or have no window, are skipped, so this can be called before
        // the page is attached.
        if (p && p->GetWindow())
            p->DrawToScreen();
    }
}

void LedData::onRequestedChange()
{
    // Returns while fields are being filled by code, so that only edits by the user reach the
    // stylus.
    if (m_filling || !m_client || !m_host || m_host->pageUpdateFlag() || m_host->isMaximised())
        return;
    int channels[3];
    const int ids[3] = {IDC_RED, IDC_GREEN, IDC_BLUE};
    // Clamping comes before the conversion to int, so a huge number cannot overflow it: "300"
    // gives 255, "-5" gives 0, "12.7" gives 12 and an empty field 0.
    for (int i = 0; i < 3; ++i)
        channels[i] = int(std::trunc(std::clamp(editValue(this, ids[i]), 0.0, 255.0)));
    alignas(8) uint8_t record[mvr::kStylusLedRecordSize] = {};
    // The on flag goes to byte 8 and red, green and blue to 12, 16 and 20, the same places refresh
    // reads. The rest of the record stays zero.
    putInts(record, 0, {0, 0, checked(this, IDC_ON) ? 1 : 0, channels[0], channels[1], channels[2]});
    m_client->setStylusLedState(record, 0);
    // The requested patch shows the chosen colour even when On is unchecked, whereas the realtime
    // patch turns black when the LED is off.
    if (!m_host->isMaximised())
        fillPatch(0, graphics::COLORREF(channels[0] & 0xFF) | graphics::COLORREF(channels[1] & 0xFF) << 8 |
                         graphics::COLORREF(channels[2] & 0xFF) << 16);
}

void LedData::refresh()
{
    if (!m_client)
        return;
    alignas(8) uint8_t record[mvr::kStylusLedRecordSize] = {};
    const bool ok = m_client->getStylusLedState(record, 0);
    // On failure the fields and the realtime patch keep their last values instead of showing the
    // zeroed record.
    if (!ok || (m_host && m_host->isMaximised()))
        return;
    const bool on = readField<int32_t>(record, 8) == 1;
    SetDlgItemCheckIfChanged(IDC_ON_NOW, on);
    int channels[3];
    // The fields show the channels exactly as the record has them, while the patch limits them: a
    // channel of 256 reads 256 in its field and is drawn as 255.
    for (int i = 0; i < 3; ++i) {
        channels[i] = readField<int32_t>(record, 12 + 4 * size_t(i));
        SetDlgItemIntIfChanged(kRealtimeIds[i], channels[i], false);
    }
    fillPatch(1, realtimeColour(on, channels[0], channels[1], channels[2]));
}

// ---- motor ----

MotorData::MotorData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client)
    : SorvineParamBase(parent, host, client, IDD, -1)
{
    check(this, IDC_ON, "On", 4, 4);
    check(this, IDC_ON_NOW, "On", 110, 4, false);
    const int buddies[3] = {IDC_DURATION, IDC_PERIOD, IDC_DUTY};
    for (int i = 0; i < 3; ++i) {
        m_spins[size_t(i)] = spinWithBuddy(this, kSpinIds[i], buddies[i], 4, 26 + 18 * i);
        field(this, kRealtimeIds[i], 110, 26 + 18 * i, 50);
    }
    // Unlike the realtime fields this one is editable. Neither it nor the Haptic Raw Idx box has a
    // change handler; both are read when Go is clicked.
    new wxTextCtrl(this, IDC_HAPTIC_INDEX, wxEmptyString, wxPoint(4, 82), wxSize(40, 22));
    new wxButton(this, IDC_GO, "Go", wxPoint(48, 82), wxSize(40, 22));
    check(this, IDC_HAPTIC_RAW, "Haptic Raw Idx", 92, 84);
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { onRequestedChange(); }, IDC_ON);
    for (int id : buddies)
        Bind(
            wxEVT_TEXT, [this](wxCommandEvent&) { onRequestedChange(); }, id);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { onGo(); }, IDC_GO);
}

void MotorData::OnPageAttach()
{
    // As on the LED panel, the flag keeps these settings from being sent as motor requests. The
    // spins go back to 0 on every attach.
    RaiiAutoBool guard(m_host ? m_host->pageUpdateFlag() : m_filling);
    for (CNumSpinCtrl* spin : m_spins) {
        spin->SetDecimalPlaces(0);
        spin->SetTrimTrailingZeros(false);
        spin->SetRangeAndDelta(0, 500, 10);
        spin->SetPos(0);
    }
}

void MotorData::onRequestedChange()
{
    if (m_filling || !m_client || !m_host || m_host->pageUpdateFlag() || m_host->isMaximised())
        return;
    alignas(8) uint8_t record[mvr::kStylusMotorRecordSize] = {};
    // The current state is read first and only the four values from byte 8 on are replaced, so
    // what the client delivered in the rest of the record is sent back as it was. If the read
    // fails nothing is sent, as there is no state to build on.
    if (!m_client->getStylusMotorState(record, 0))
        return;
    const int ids[3] = {IDC_DURATION, IDC_PERIOD, IDC_DUTY};
    int32_t values[3];
    // Uses the spins' range of 0 to 500: "505" gives 500 and "12.9" gives 12. Typed values need
    // not be multiples of the spins' step of 10.
    for (int i = 0; i < 3; ++i)
        values[i] = int32_t(std::trunc(std::clamp(editValue(this, ids[i]), 0.0, 500.0)));
    putInts(record, 8, {checked(this, IDC_ON) ? 1 : 0, values[0], values[1], values[2]});
    m_client->setStylusMotorState(record, 0);
}

void MotorData::refresh()
{
    if (!m_client)
        return;
    alignas(8) uint8_t record[mvr::kStylusMotorRecordSize] = {};
    if (!m_client->getStylusMotorState(record, 0) || (m_host && m_host->isMaximised()))
        return;
    // Only the value 1 counts as on. The three realtime fields read bytes 12, 16 and 20, where
    // onRequestedChange writes duration, period and duty.
    SetDlgItemCheckIfChanged(IDC_ON_NOW, readField<int32_t>(record, 8) == 1);
    for (int i = 0; i < 3; ++i)
        SetDlgItemIntIfChanged(kRealtimeIds[i], readField<int32_t>(record, 12 + 4 * size_t(i)), false);
}

void MotorData::onGo()
{
    if (!m_client || !m_host || m_host->isMaximised())
        return;
    // The index is taken as typed, without a range check: atoi gives 0 for an empty or non-numeric
    // text and 7 for "7x".
    const std::string text = shownText(FindWindow(IDC_HAPTIC_INDEX)).utf8_string().substr(0, 24);
    alignas(8) uint8_t record[mvr::kStylusHapticRecordSize] = {};
    // Six integers from byte 0: the raw index flag lands at 12 and the index at 16. The record is
    // built from zero on each click and does not depend on the motor values above.
    putInts(record, 0, {0, 0, 1, checked(this, IDC_HAPTIC_RAW) ? 1 : 0, int32_t(std::atoi(text.c_str())), 0});
    m_client->startStylusHapticEffect(record, 0);
}

// ---- left/right ----

LeftRightData::LeftRightData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client)
    : SorvineParamBase(parent, host, client, IDD, -1)
{
    // Only this box can be clicked; the other three are disabled and the last change field is
    // read-only.
    check(this, 1113, "Enabled", 4, 4);
    check(this, 1134, "Enabled", 90, 4, false);
    check(this, 1135, "Left", 90, 26, false);
    check(this, 1136, "Right", 90, 48, false);
    new wxStaticText(this, wxID_ANY, "Last change", wxPoint(4, 74));
    field(this, 1071, 90, 70, 60);
}

} // namespace kivora::sorvine
