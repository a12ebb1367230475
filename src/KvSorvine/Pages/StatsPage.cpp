/*
 * Lays out a panel of station readings and actions and keeps the readings current from records
 * fetched through the client. The constructor makes the controls, createViews then puts the two
 * coloured alive views in place and sets m_ready, and after that update or updateAskingStation can
 * run on a tick. Both pass through showSerials and showStation, which decode raw records at fixed
 * byte offsets, and finish in drawAlive. The listener calls come on client threads and touch no
 * control: they queue messages, which onPageMessage turns into control changes in the window's own
 * thread.
 */
#include "KvSorvine/Pages/StatsPage.h"

#include "Internal/Reporting/Logger.h"
#include "KvCameraViewCore/CameraOverlay.h"
#include "KvClientBase/VexalClient.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/glcanvas.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>
#include <functional>

namespace kivora::sorvine {

using viewers::fieldText;
using viewers::readField;

namespace {

// A height of -1 leaves the height to wxWidgets. The parent window deletes its children, so
// neither this pointer nor those of the other controls need an owner here.
wxTextCtrl* edit(wxWindow* parent, int id, int x, int y, int width)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxPoint(x, y), wxSize(width, -1), wxTE_READONLY);
}

// The text starts 4 pixels below y, so a label and a field given the same y line up.
void label(wxWindow* parent, const char* text, int x, int y)
{
    new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text), wxPoint(x, y + 4));
}

// Byte offsets into the station state record, which must match what the server fills in. The
// doubles step by 8: seven temperatures from 24 end at 79, right before the board's alive byte at
// 80.
constexpr size_t kStationPitchOffset = 8;
constexpr size_t kStationTemperatureOffset = 24;
constexpr size_t kStationBoardAliveOffset = 80;
constexpr size_t kStationStylusAliveOffset = 81;
constexpr size_t kStationFlipOffset = 82;
constexpr size_t kStationBlackOffset = 84;
constexpr size_t kStationWhiteOffset = 86;
constexpr size_t kStationSeenOffset = 88;
constexpr size_t kStationAccelOffset = 96;
constexpr size_t kStationAccelAnglesOffset = 120;
// These two belong to the serial number records, not to the station record; they follow the 64
// bytes that showSerials reads as text.
constexpr size_t kLcdEdidOffset = 64;
constexpr size_t kStylusModelOffset = 68;
constexpr int kAliveSize = 24;

} // namespace

// All positions are fixed pixels, and later code finds the controls by their ids, so an id must
// stay unique within the page. The listener is registered at the very end, when the controls its
// messages write to exist.
FennaStats::FennaStats(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index,
                       Variant variant)
    : SorvineParamBase(parent, host, client, IDD, index), m_variant(variant)
{
    new wxStaticBox(this, wxID_ANY, "Velmora", wxPoint(8, 4), wxSize(350, 150));
    label(this, "Sys SN", 18, 26);
    edit(this, IDC_SYS_SN, 150, 26, 190);
    label(this, "LCD SN", 18, 56);
    edit(this, IDC_LCD_SN, 150, 56, 190);
    label(this, "LCD EDID", 18, 86);
    edit(this, IDC_LCD_EDID, 150, 86, 190);
    label(this, "EDID-->SN Last 4 digits", 18, 116);
    edit(this, IDC_EDID_DIGITS, 200, 116, 140);

    new wxStaticBox(this, wxID_ANY, "Stylus", wxPoint(370, 4), wxSize(360, 120));
    label(this, "Serial Number", 380, 26);
    edit(this, IDC_STYLUS_SN, 500, 26, 220);
    label(this, "Model", 380, 56);
    edit(this, IDC_STYLUS_MODEL, 500, 56, 120);
    label(this, "Alive", 380, 88);
    new wxWindow(this, IDC_STYLUS_ALIVE, wxPoint(500, 88), wxSize(kAliveSize, kAliveSize));
    label(this, "Alive", 18, 158 + 4);
    new wxWindow(this, IDC_BOARD_ALIVE, wxPoint(150, 162), wxSize(kAliveSize, kAliveSize));
    // The two windows only hold a place: createViews reads their rectangles and lays the alive
    // views over them, so they stay hidden but must not be removed.
    FindWindow(IDC_STYLUS_ALIVE)->Hide();
    FindWindow(IDC_BOARD_ALIVE)->Hide();

    new wxStaticBox(this, wxID_ANY, "Velmora Angle (deg)", wxPoint(8, 196), wxSize(350, 60));
    label(this, "Roll", 18, 220);
    edit(this, IDC_ROLL, 50, 220, 70);
    label(this, "Pitch", 128, 220);
    edit(this, IDC_PITCH, 168, 220, 70);
    label(this, "Yaw", 246, 220);
    edit(this, IDC_YAW, 280, 220, 70);

    new wxStaticBox(this, wxID_ANY, "Temperatures", wxPoint(370, 130), wxSize(360, 126));
    // Four fields to a row. The seventh, i = 6, falls in column 2 of row 1, so its field is at x
    // 392 + 176 = 568 and y 186.
    for (int i = 0; i < 7; ++i) {
        const int column = i % 4, row = i / 4;
        label(this, formatText("%d", i + 1).c_str(), 380 + 88 * column, 152 + 34 * row);
        edit(this, kTemperatureIds[i], 392 + 88 * column, 152 + 34 * row, 72);
    }

    new wxStaticBox(this, wxID_ANY, "Accelerometer", wxPoint(8, 262), wxSize(722, 92));
    const int accel[3] = {IDC_ACCEL_X, IDC_ACCEL_Y, IDC_ACCEL_Z};
    const int angles[3] = {IDC_ACCEL_ROLL, IDC_ACCEL_PITCH, IDC_ACCEL_YAW};
    const char* axes[3] = {"X", "Y", "Z"};
    const char* angleNames[3] = {"Roll", "Pitch", "Yaw"};
    for (int i = 0; i < 3; ++i) {
        label(this, axes[i], 18 + 120 * i, 284);
        edit(this, accel[i], 36 + 120 * i, 284, 90);
        label(this, angleNames[i], 18 + 120 * i, 318);
        edit(this, angles[i], 60 + 120 * i, 318, 70);
    }

    struct Action {
        int id;
        const char* text;
        std::function<void(mvr::VexalClient&)> run;
    };
    const Action actions[] = {
        {IDC_REBOOT, "Reboot Velmora", [](mvr::VexalClient& c) { c.resetDisplay(0); }},
        {IDC_LITTLE_HAMMER, "Little Hammer", [](mvr::VexalClient& c) { c.resetTracking(0); }},
        {IDC_RESTART_SERVICE, "Restart Service", [](mvr::VexalClient& c) { c.restartService(); }},
        {IDC_REFRESH_XML, "Refresh XML", [](mvr::VexalClient& c) { c.refreshXmlSettings(nullptr); }},
    };
    int x = 8;
    for (const Action& a : actions) {
        auto* button = new wxButton(this, a.id, a.text, wxPoint(x, 364), wxSize(170, 32));
        // The handler takes its own copy of run, because the actions array is gone once the
        // constructor returns while a click comes later. Without a client the click does nothing.
        button->Bind(wxEVT_BUTTON, [this, run = a.run](wxCommandEvent&) {
            if (m_client)
                run(*m_client);
        });
        if (a.id == IDC_REFRESH_XML)
            button->SetDefault();
        x += 180;
    }

    if (m_variant == Variant::Console) {
        new wxStaticBox(this, wxID_ANY, "DFPGA", wxPoint(740, 4), wxSize(160, 130));
        const struct {
            int id;
            const char* text;
        } fpga[] = {{IDC_LR_FLIP, "LR Flip"},
                    {IDC_L_BLACK, "L Black"},
                    {IDC_R_WHITE, "R White"},
                    {IDC_LR_SEEN, "LR Seen"}};
        int y = 24;
        for (const auto& f : fpga) {
            label(this, f.text, 748, y);
            edit(this, f.id, 810, y, 80);
            y += 26;
        }
        new wxStaticBox(this, wxID_ANY, "MSTAR Gamma", wxPoint(740, 140), wxSize(160, 40));
        new wxStaticBox(this, wxID_ANY, "MSTAR Overdrive", wxPoint(740, 186), wxSize(160, 40));
        // The ids count on from the first of each set: 1223 to 1226 for gamma and 1228 to 1231 for
        // overdrive. A fifth overdrive preset would collide with IDC_LR_DETECT at 1232.
        for (int preset = 0; preset < 4; ++preset) {
            auto* gamma = new wxRadioButton(this, IDC_GAMMA0 + preset, formatText("%d", preset),
                                            wxPoint(748 + 36 * preset, 156), wxDefaultSize,
                                            preset == 0 ? wxRB_GROUP : 0);
            gamma->Bind(wxEVT_RADIOBUTTON, [this, preset](wxCommandEvent&) {
                if (m_client)
                    m_client->setDisplayGamma(preset);
            });
            auto* overdrive = new wxRadioButton(this, IDC_OVERDRIVE0 + preset, formatText("%d", preset),
                                                wxPoint(748 + 36 * preset, 202), wxDefaultSize,
                                                preset == 0 ? wxRB_GROUP : 0);
            overdrive->Bind(wxEVT_RADIOBUTTON, [this, preset](wxCommandEvent&) {
                if (m_client)
                    m_client->setDisplayOverdrive(preset);
            });
        }
        new wxStaticBox(this, wxID_ANY, "L-R", wxPoint(740, 232), wxSize(160, 122));
        auto* detect = new wxCheckBox(this, IDC_LR_DETECT, "LR Detect", wxPoint(748, 250));
        detect->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { runLeftRightDetection(); });
        auto* found = new wxCheckBox(this, IDC_FOUND, "Found", wxPoint(830, 250));
        // The box reports a result, so the user cannot tick it; runLeftRightDetection and the
        // result message do.
        found->Disable();
        label(this, "Side", 748, 274);
        edit(this, IDC_SIDE, 810, 274, 80);
        label(this, "Time Since", 748, 302);
        edit(this, IDC_TIME_SINCE, 810, 302, 80);
        // m_listening keeps whether the registration succeeded, so that the destructor takes back
        // only what was added.
        if (m_client)
            m_listening = m_client->addLeftRightAutoDetectionListener(this);
    }
}

FennaStats::~FennaStats()
{
    // Cleared before the listener is removed: a listener call that starts from here on queues
    // nothing to a page that is going.
    m_ready = false;
    if (m_client && m_listening)
        m_client->removeLeftRightAutoDetectionListener(this);
}

// Needs the page's placeholders at their final size and position, as their rectangles are read
// once. A second call returns at once and leaves the existing views alone.
void FennaStats::createViews()
{
    if (m_viewsCreated)
        return;
    m_viewsCreated = true;
    // Index 0 is the board and 1 the stylus. m_alive, m_colours and the aliveOffsets of both
    // updates use the same order.
    const int ids[2] = {IDC_BOARD_ALIVE, IDC_STYLUS_ALIVE};
    for (int i = 0; i < 2; ++i) {
        m_alive[size_t(i)] = std::make_unique<graphics::OpenGlCtrl>();
        wxWindow* placeholder = FindWindow(ids[i]);
        const wxRect r = placeholder->GetRect();
        graphics::OpenGlCtrl& v = *m_alive[size_t(i)];
        // Create takes edges, not a size: the board's 24-pixel square at (150, 162) becomes {150,
        // 162, 174, 186}.
        v.Create({r.x, r.y, r.x + r.width, r.y + r.height}, this);
        const wxSize size = placeholder->GetClientSize();
        v.ChangeImageParams(size.GetWidth(), size.GetHeight(), false, graphics::OpenGlCtrl::Grey8);
        // m_colours starts out white as well, so the colour counts as unchanged here; the view is
        // drawn because it does not yet hold its one rectangle.
        drawAlive(i, 0xFFFFFF);
    }
    // Set last, since from here on the listener calls queue messages to the page.
    m_ready = true;
}

void FennaStats::drawAlive(int which, graphics::COLORREF colour)
{
    graphics::OpenGlCtrl* v = m_alive[size_t(which)].get();
    // Compared before the store on the next line, after which any colour would look unchanged. The
    // store comes before the null test, so aliveColour gives the latest state even when there is
    // no view yet.
    const bool same = m_colours[size_t(which)] == colour;
    m_colours[size_t(which)] = colour;
    if (!v)
        return;
    // A view that already shows its colour keeps its one rectangle: the
    // update runs every tick and a redraw costs more than the rest of it.
    if (same && v->GetDrawableObjects2D().size() == 1)
        return;
    // Emptied first so that the view ends up with a single rectangle, the count the shortcut above
    // looks for. When the host has cleared the view the count is 0, and the same colour is drawn
    // again.
    v->ClearDrawableObjects();
    v->Draw(
        new graphics::Rect(graphics::PointD{0, 0}, v->GetImageWidth(), v->GetImageHeight(), colour, -1.0));
    v->FitImage();
    v->DrawToScreen();
}

// Asks for the three records one by one; a request that fails leaves its fields with their
// previous text. The callers have checked m_client. stylusOk tells them whether the stylus request
// was answered.
void FennaStats::showSerials(uint8_t (&system)[mvr::kSerialNumberRecordSize],
                             uint8_t (&lcd)[mvr::kSerialNumberRecordSize], bool& stylusOk,
                             uint8_t (&stylus)[mvr::kSerialNumberRecordSize])
{
    if (m_client->getSystemSerialNumber(system))
        SetDlgItemTextIfChanged(IDC_SYS_SN, wxString::FromUTF8(fieldText(system, 64)));
    if (m_client->getLcdSerialNumber(lcd)) {
        SetDlgItemTextIfChanged(IDC_LCD_SN, wxString::FromUTF8(fieldText(lcd, 64)));
        const uint32_t edid = readField<uint32_t>(lcd, kLcdEdidOffset);
        SetDlgItemUnsignedIfChanged(IDC_LCD_EDID, edid);
        // The low 16 bits, shown in decimal: 0x00012345 gives 0x2345, so the field reads 9029.
        SetDlgItemUnsignedIfChanged(IDC_EDID_DIGITS, edid & 0xFFFFu);
    }
    stylusOk = m_client->getStylusSerialNumber(stylus);
    if (stylusOk) {
        SetDlgItemTextIfChanged(IDC_STYLUS_SN, wxString::FromUTF8(fieldText(stylus, 64)));
        // The mask limits the model to four hex digits: a stored -1 shows as 0xFFFF, not
        // 0xFFFFFFFF.
        SetDlgItemTextIfChanged(
            IDC_STYLUS_MODEL,
            formatText("0x%04X", unsigned(readField<int32_t>(stylus, kStylusModelOffset)) & 0xFFFFu));
    }
}

// Every value has a fixed slot in m_shownStation: 0 the pitch, 1 to 7 the temperatures, 8 to 10
// the accelerations, 11 to 13 the angles, 14 to 17 the console's values. Two fields sharing a slot
// would overwrite each other's remembered value and be rewritten on each call.
void FennaStats::showStation(const uint8_t* station)
{
    auto showDouble = [&](size_t slot, int id, const char* format, size_t offset) {
        const double value = readField<double>(station, offset);
        // changed() both tests and remembers, so it is asked once per value and the write must
        // follow directly. It compares bits: 0.0 and -0.0 count as different, and a NaN with the
        // same bits is not written again.
        if (m_shownStation.changed(slot, value))
            SetDlgItemTextIfChanged(id, formatText(format, value));
    };
    showDouble(0, IDC_PITCH, "%6.3f", kStationPitchOffset);
    // The last temperature, i = 6, is read at 24 + 48 = 72 and kept in slot 7.
    for (size_t i = 0; i < 7; ++i)
        showDouble(1 + i, kTemperatureIds[i], "%6.3f", kStationTemperatureOffset + 8 * i);
    const int accel[3] = {IDC_ACCEL_X, IDC_ACCEL_Y, IDC_ACCEL_Z};
    const int angles[3] = {IDC_ACCEL_ROLL, IDC_ACCEL_PITCH, IDC_ACCEL_YAW};
    for (size_t i = 0; i < 3; ++i) {
        showDouble(8 + i, accel[i], "%7.4f", kStationAccelOffset + 8 * i);
        showDouble(11 + i, angles[i], "%6.3f", kStationAccelAnglesOffset + 8 * i);
    }
    // The constructor made the four fields below for the console only, so the other variant ends
    // here.
    if (m_variant != Variant::Console)
        return;
    const uint16_t flip = readField<uint16_t>(station, kStationFlipOffset);
    if (m_shownStation.changed(14, flip))
        SetDlgItemUnsignedIfChanged(IDC_LR_FLIP, flip);
    auto showWord = [&](size_t slot, int id, const char* format, size_t offset) {
        const uint16_t value = readField<uint16_t>(station, offset);
        if (m_shownStation.changed(slot, value))
            SetDlgItemTextIfChanged(id, formatText(format, unsigned(value)));
    };
    showWord(15, IDC_L_BLACK, "0x%04.0X", kStationBlackOffset);
    showWord(16, IDC_R_WHITE, "0x%04.0X", kStationWhiteOffset);
    showWord(17, IDC_LR_SEEN, "%u", kStationSeenOffset);
}

// station must reach at least 144 bytes, as the last angle is read at 136. The serials go first
// because showSerials sets stylusOk, which the colours at the end depend on.
void FennaStats::update(const uint8_t* station, uint8_t (&system)[mvr::kSerialNumberRecordSize],
                        uint8_t (&lcd)[mvr::kSerialNumberRecordSize],
                        uint8_t (&stylus)[mvr::kSerialNumberRecordSize])
{
    if (!m_client)
        return;
    bool stylusOk = false;
    showSerials(system, lcd, stylusOk, stylus);
    showStation(station);
    const size_t aliveOffsets[2] = {kStationBoardAliveOffset, kStationStylusAliveOffset};
    // Any non-zero byte counts as alive. An unanswered stylus request turns both views to
    // kUnknown, the board's too, whatever the station record says.
    for (int i = 0; i < 2; ++i)
        drawAlive(i, !stylusOk ? kUnknown : (station[aliveOffsets[i]] ? kAlive : kDead));
}

void FennaStats::updateAskingStation(uint8_t (&station)[mvr::kStationStateRecordSize],
                                     uint8_t (&system)[mvr::kSerialNumberRecordSize],
                                     uint8_t (&lcd)[mvr::kSerialNumberRecordSize],
                                     uint8_t (&stylus)[mvr::kSerialNumberRecordSize])
{
    if (!m_client)
        return;
    bool stylusOk = false;
    showSerials(system, lcd, stylusOk, stylus);
    const bool state = m_client->getVelmoraState(station, false);
    if (state)
        showStation(station);
    const size_t aliveOffsets[2] = {kStationBoardAliveOffset, kStationStylusAliveOffset};
    // Here the answer to the state request decides and stylusOk is not read. When it fails, the
    // station fields keep their last values while both views go to kUnknown.
    for (int i = 0; i < 2; ++i)
        drawAlive(i, !state ? kUnknown : (station[aliveOffsets[i]] ? kAlive : kDead));
}

void FennaStats::runLeftRightDetection()
{
    if (!m_client)
        return;
    auto* detect = dynamic_cast<wxCheckBox*>(FindWindow(IDC_LR_DETECT));
    // A page without the box counts as off, because the cast then gives null.
    const bool begin = detect && detect->IsChecked();
    alignas(8) uint8_t record[mvr::kLeftRightStateRecordSize] = {};
    // The request carries the switch as an int32 in its first four bytes; the rest stays zero. It
    // is sent for off as well as on.
    const int32_t value = begin ? 1 : 0;
    std::memcpy(record, &value, sizeof value);
    m_client->setLeftRightDetect(record);
    if (!begin)
        return;
    alignas(8) uint8_t state[mvr::kLeftRightStateRecordSize] = {};
    if (!m_client->getLeftRightDetectState(state))
        return;
    // The answer holds the side at 4, the seconds at 8 and the found flag at 16. A request that
    // failed above leaves the three fields as they were.
    SetDlgItemCheckIfChanged(IDC_FOUND, readField<int32_t>(state, 16) != 0);
    SetDlgItemUnsignedIfChanged(IDC_SIDE, readField<uint32_t>(state, 4));
    SetDlgItemTextIfChanged(IDC_TIME_SINCE, formatText("%.3f", readField<double>(state, 8)));
}

void FennaStats::onRequestAutoDetection()
{
    if (!m_ready) {
        KV_DEV_WARN("RequestAutoDetection message before the window is ready to precess it.");
        return;
    }
    // The 1 is what onPageMessage compares with to tick the box before it runs the detection.
    postPrivateMessage(this, WMU_REQUEST_LR_DETECT, 1, 0);
}

void FennaStats::onAutoDetectionResult(bool found, uint32_t side, double seconds)
{
    if (!m_ready)
        return;
    auto* event = new wxThreadEvent(EVT_DIALOG_PRIVATE_MESSAGE, WMU_LR_DETECT_RESULT);
    event->SetInt(found ? 1 : 0);
    // Only the low 16 bits of the side travel with the message: 0x10002 arrives as 2.
    event->SetExtraLong(long(side & 0xFFFFu));
    event->SetPayload(seconds);
    // wxQueueEvent may be called from another thread and takes over the event, which must not be
    // touched or deleted afterwards.
    wxQueueEvent(this, event);
}

bool FennaStats::onPageMessage(wxThreadEvent& event)
{
    if (event.GetId() == WMU_REQUEST_LR_DETECT) {
        // The box is set first because runLeftRightDetection reads it to choose between start and
        // stop.
        SetDlgItemCheckIfChanged(IDC_LR_DETECT, event.GetInt() == 1);
        runLeftRightDetection();
        return true;
    }
    if (event.GetId() == WMU_LR_DETECT_RESULT) {
        // A result ends the detection, so the box is unticked, and the values come from the
        // message without a further request to the server.
        SetDlgItemCheckIfChanged(IDC_LR_DETECT, false);
        SetDlgItemCheckIfChanged(IDC_FOUND, event.GetInt() != 0);
        SetDlgItemUnsignedIfChanged(IDC_SIDE, uint32_t(event.GetExtraLong()));
        SetDlgItemTextIfChanged(IDC_TIME_SINCE, formatText("%.3f", event.GetPayload<double>()));
        return true;
    }
    return false;
}

} // namespace kivora::sorvine
