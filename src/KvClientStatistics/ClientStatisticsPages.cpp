/*
 * Builds the pages of the statistics viewer and refreshes their read-only fields from a
 * VexalClient. Each constructor places its controls at fixed positions under fixed ids, and the
 * page's update method finds them again by those ids. An update asks the client for a record and
 * formats fields out of it; when a request fails, its fields keep the text they had. FennaStats
 * also needs createViews, run once after construction, before its alive boxes can be drawn.
 * Without a client, an update changes nothing.
 */
#include "KvClientStatistics/ClientStatisticsPages.h"

#include "KvCameraViewCore/CameraOverlay.h"
#include "DialogBase/DialogControls.h"
#include "KvClientStatistics/KvClientStatisticsDlg.h"

#include <wx/button.h>
#include <wx/glcanvas.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace kivora::viewers {

namespace {

// The parent window owns and deletes the control, so no pointer has to be kept. A height of -1
// leaves the height to wxWidgets.
wxTextCtrl* edit(wxWindow* parent, int id, int x, int y, int width)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxPoint(x, y), wxSize(width, -1), wxTE_READONLY);
}

// The text is set 4 pixels lower than asked, so a label given the same y as an edit field sits
// level with the text in it.
void label(wxWindow* parent, const char* text, int x, int y)
{
    new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text), wxPoint(x, y + 4));
}

// Byte offsets into the station record. The seven temperature doubles from 24 end at 24 + 7 * 8 =
// 80, where the two alive bytes follow; the three acceleration doubles from 96 end at 120, where
// the three angles begin.
constexpr size_t kStationPitchOffset = 8;
constexpr size_t kStationTemperatureOffset = 24;
constexpr size_t kStationBoardAliveOffset = 80;
constexpr size_t kStationStylusAliveOffset = 81;
constexpr size_t kStationAccelOffset = 96;
constexpr size_t kStationAccelAnglesOffset = 120;
// VexalClient::getLcdSerialNumber stores the display's number at this offset, right behind the 64
// bytes of text, so the two places have to agree.
constexpr size_t kLcdEdidOffset = 64;
constexpr size_t kStylusModelOffset = 68;
constexpr int kAliveSize = 24;

}  // namespace

ParamBase::ParamBase(wxWindow* parent, KvClientStatisticsDlg* host, mvr::VexalClient* client, int templateId)
    : wxPanel(parent, templateId), m_host(host), m_client(client), m_templateId(templateId)
{
    // A wxThreadEvent can be queued from another thread and is then handled on the GUI thread,
    // where controls may be changed. Its id, int and extra long carry the arguments.
    Bind(EVT_DIALOG_PRIVATE_MESSAGE,
         [this](wxThreadEvent& e) { applyPrivateMessage(this, e.GetId(), e.GetInt(), e.GetExtraLong()); });
}

// ---- Fenna Stats ----

FennaStats::FennaStats(wxWindow* parent, KvClientStatisticsDlg* host, mvr::VexalClient* client)
    : ParamBase(parent, host, client, IDD)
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
    // An empty window that only reserves position and size. createViews reads its rectangle for
    // the OpenGL view, and it is hidden below so that it does not cover that view.
    new wxWindow(this, IDC_STYLUS_ALIVE, wxPoint(500, 88), wxSize(kAliveSize, kAliveSize));
    label(this, "Alive", 18, 158 + 4);
    new wxWindow(this, IDC_BOARD_ALIVE, wxPoint(150, 162), wxSize(kAliveSize, kAliveSize));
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
    for (int i = 0; i < 7; ++i) {
        // Four fields to a row: i = 5 gives column 1 and row 1, so the label "6" is placed from x
        // 380 + 88 = 468 and y 152 + 34 = 186.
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
    // The null path makes refreshXmlSettings name the settings file in use.
    const Action actions[] = {
        {IDC_REBOOT, "Reboot Velmora", [](mvr::VexalClient& c) { c.resetDisplay(0); }},
        {IDC_LITTLE_HAMMER, "Little Hammer", [](mvr::VexalClient& c) { c.resetTracking(0); }},
        {IDC_RESTART_SERVICE, "Restart Service", [](mvr::VexalClient& c) { c.restartService(); }},
        {IDC_REFRESH_XML, "Refresh XML", [](mvr::VexalClient& c) { c.refreshXmlSettings(nullptr); }},
    };
    int x = 8;
    for (const Action& a : actions) {
        auto* button = new wxButton(this, a.id, a.text, wxPoint(x, 364), wxSize(170, 32));
        // The function is copied into the handler because the actions array is gone once the
        // constructor returns, while the button lives on. The client is tested at each click,
        // since the page can be built without one.
        button->Bind(wxEVT_BUTTON, [this, run = a.run](wxCommandEvent&) {
            if (m_client)
                run(*m_client);
        });
        // The default button is the one Enter triggers, so Enter does not reboot or restart
        // anything.
        if (a.id == IDC_REFRESH_XML)
            button->SetDefault();
        x += 180;
    }
}

FennaStats::~FennaStats() = default;

// Puts an OpenGL view over the rectangle of each hidden placeholder. A second call returns at
// once, so the views are not created twice.
void FennaStats::createViews()
{
    if (m_viewsCreated)
        return;
    m_viewsCreated = true;
    // Index 0 is the board and 1 the stylus. update lists its alive offsets in the same order, and
    // m_alive and m_colours are indexed by it.
    const int ids[2] = {IDC_BOARD_ALIVE, IDC_STYLUS_ALIVE};
    for (int i = 0; i < 2; ++i) {
        m_alive[size_t(i)] = std::make_unique<graphics::OpenGlCtrl>();
        wxWindow* placeholder = FindWindow(ids[i]);
        const wxRect r = placeholder->GetRect();
        graphics::OpenGlCtrl& v = *m_alive[size_t(i)];
        // The rectangle is given by its edges, not by width and height: the stylus box at (500,
        // 88) with size 24 becomes 500, 88, 524, 112.
        v.Create({r.x, r.y, r.x + r.width, r.y + r.height}, this);
        const wxSize size = placeholder->GetClientSize();
        v.ChangeImageParams(size.GetWidth(), size.GetHeight(), false, graphics::OpenGlCtrl::Grey8);
        drawAlive(i, 0xFFFFFF);
    }
}

void FennaStats::drawAlive(int which, graphics::COLORREF colour)
{
    graphics::OpenGlCtrl* v = m_alive[size_t(which)].get();
    // Stored before the view is tested, so a call made before createViews records the colour and
    // draws nothing.
    m_colours[size_t(which)] = colour;
    if (!v)
        return;
    // The old shapes go first, otherwise each update would add one more rectangle to the view. The
    // new one spans the whole image, so the box shows a single colour.
    v->ClearDrawableObjects();
    v->Draw(new graphics::Rect(graphics::PointD{0, 0}, v->GetImageWidth(), v->GetImageHeight(), colour, -1.0));
    v->FitImage();
    v->DrawToScreen();
}

// Makes four separate requests, so one that fails does not hold back the others. The arrays are
// the caller's buffers. The serial number getters clear theirs on failure, and writing fields only
// on success keeps those zeros off the page.
void FennaStats::update(uint8_t (&station)[mvr::kStationStateRecordSize],
                        uint8_t (&system)[mvr::kSerialNumberRecordSize], uint8_t (&lcd)[mvr::kSerialNumberRecordSize],
                        uint8_t (&stylus)[mvr::kSerialNumberRecordSize])
{
    if (!m_client)
        return;
    if (m_client->getSystemSerialNumber(system))
        setTextIfChanged(this, IDC_SYS_SN, wxString::FromUTF8(fieldText(system, 64)));
    if (m_client->getLcdSerialNumber(lcd)) {
        setTextIfChanged(this, IDC_LCD_SN, wxString::FromUTF8(fieldText(lcd, 64)));
        const uint32_t edid = readField<uint32_t>(lcd, kLcdEdidOffset);
        setUnsignedIfChanged(this, IDC_LCD_EDID, edid);
        // Keeps the low 16 bits, which are the last four hexadecimal digits: 0x0001E240 gives
        // 0xE240.
        setUnsignedIfChanged(this, IDC_EDID_DIGITS, edid & 0xFFFFu);
    }
    if (m_client->getStylusSerialNumber(stylus)) {
        setTextIfChanged(this, IDC_STYLUS_SN, wxString::FromUTF8(fieldText(stylus, 64)));
        // The mask keeps the text at four digits for a negative value too: -2 becomes 0xFFFE
        // instead of 0xFFFFFFFE.
        setTextIfChanged(this, IDC_STYLUS_MODEL,
                         formatText("0x%04X", unsigned(readField<int32_t>(stylus, kStylusModelOffset)) & 0xFFFFu));
    }
    const bool state = m_client->getVelmoraState(station, false);
    if (state) {
        setTextIfChanged(this, IDC_PITCH, formatText("%6.3f", readField<double>(station, kStationPitchOffset)));
        for (int i = 0; i < 7; ++i)
            setTextIfChanged(this, kTemperatureIds[i],
                             formatText("%6.3f", readField<double>(station, kStationTemperatureOffset + 8 * size_t(i))));
        const int accel[3] = {IDC_ACCEL_X, IDC_ACCEL_Y, IDC_ACCEL_Z};
        const int angles[3] = {IDC_ACCEL_ROLL, IDC_ACCEL_PITCH, IDC_ACCEL_YAW};
        for (int i = 0; i < 3; ++i) {
            setTextIfChanged(this, accel[i], formatText("%7.4f", readField<double>(station, kStationAccelOffset + 8 * size_t(i))));
            setTextIfChanged(this, angles[i],
                             formatText("%6.3f", readField<double>(station, kStationAccelAnglesOffset + 8 * size_t(i))));
        }
    }
    const size_t aliveOffsets[2] = {kStationBoardAliveOffset, kStationStylusAliveOffset};
    // When the station request failed, the alive bytes are not read and both boxes show kUnknown,
    // so an old record cannot pass for a live device. Otherwise a non-zero byte counts as alive.
    for (int i = 0; i < 2; ++i)
        drawAlive(i, !state ? kUnknown : (station[aliveOffsets[i]] ? kAlive : kDead));
}

// ---- Version ----

const std::array<VersionData::Row, mvr::kVersionCollectionEntries>& VersionData::rows()
{
    // Row i shows entry i of the version collection, so rows cannot be reordered on their own. The
    // numbers are control ids; they follow no single step from row to row and are therefore
    // listed. The table is built on first use and shared by the constructor and update.
    static const std::array<Row, mvr::kVersionCollectionEntries> table = {{
        {"Vexal Server:", 1143, 1162, 1173, 1184, 1195},
        {"Fenna Board:", 1141, 1144, 1163, 1174, 1185},
        {"Windows:", 1142, 1148, 1164, 1175, 1186},
        {"U-Boot:", 1145, 1154, 1165, 1176, 1187},
        {"Linux:", 1146, 1155, 1166, 1177, 1188},
        {"Ombrix:", 1147, 1156, 1167, 1178, 1189},
        {"DFPGA:", 1149, 1157, 1168, 1179, 1190},
        {"MStar ROM:", 1150, 1158, 1169, 1180, 1191},
        {"Tracking Tools:", 1151, 1159, 1170, 1181, 1192},
        {"Marlix SDK:", 1152, 1160, 1171, 1182, 1193},
        {"Temp Comp:", 1153, 1161, 1172, 1183, 1194},
    }};
    return table;
}

VersionData::VersionData(wxWindow* parent, KvClientStatisticsDlg* host, mvr::VexalClient* client)
    : ParamBase(parent, host, client, IDD)
{
    label(this, "Version", 130, 4);
    label(this, "CRC", 250, 4);
    label(this, "Date", 350, 4);
    label(this, "Length", 500, 4);
    label(this, "Description", 580, 4);
    int y = 28;
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        // This caption gets an id of its own, so it can be found later, while label creates the
        // others with wxID_ANY. The y + 4 repeats the shift that label applies.
        if (i == 8)
            new wxStaticText(this, IDC_ROW8_LABEL, row.caption, wxPoint(8, y + 4));
        else
            label(this, row.caption, 8, y);
        edit(this, row.version, 125, y, 118);
        edit(this, row.crc, 246, y, 100);
        edit(this, row.date, 349, y, 146);
        edit(this, row.length, 498, y, 78);
        edit(this, row.description, 579, y, 150);
        y += 32;
    }
}

// False means that there was no client or no collection, and the fields then keep their text. The
// caller supplies scratch, and its contents are of use only after true.
bool VersionData::update(mvr::VersionCollection& scratch)
{
    if (!m_client || !m_client->getVersionCollection(scratch))
        return false;
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        const mvr::VersionEntryTexts t = mvr::formatVersionEntry(scratch.entries[i]);
        setTextIfChanged(this, row.version, wxString::FromUTF8(t.version));
        setTextIfChanged(this, row.crc, wxString::FromUTF8(t.checksum));
        setTextIfChanged(this, row.date, wxString::FromUTF8(t.date));
        setTextIfChanged(this, row.length, wxString::FromUTF8(t.length));
        setTextIfChanged(this, row.description, wxString::FromUTF8(t.description));
    }
    return true;
}

// ---- Timing ----

TimingData::TimingData(wxWindow* parent, KvClientStatisticsDlg* host, mvr::VexalClient* client)
    : ParamBase(parent, host, client, IDD)
{
    new wxStaticBox(this, wxID_ANY, "Server Thread Timing", wxPoint(8, 4), wxSize(360, 190));
    const struct {
        const char* text;
        int id;
    } server[] = {{"Blackfin Cycle", IDC_BLACKFIN_CYCLE}, {"Blackfin Worker", IDC_BLACKFIN_WORKER},
                  {"Marlix Cycle", IDC_MARLIX_CYCLE},     {"Marlix Worker", IDC_MARLIX_WORKER},
                  {"Vexal Cycle", IDC_VEXAL_CYCLE},       {"Vexal Worker", IDC_VEXAL_WORKER}};
    // Six rows 27 pixels apart put the last one at 26 + 5 * 27 = 161, inside the box that ends at
    // 194.
    int y = 26;
    for (const auto& f : server) {
        label(this, f.text, 18, y);
        edit(this, f.id, 180, y, 170);
        y += 27;
    }
    new wxStaticBox(this, wxID_ANY, "Server Message Timing", wxPoint(8, 200), wxSize(360, 56));
    label(this, "Writer Transmit", 18, 222);
    edit(this, IDC_SERVER_WRITER, 180, 222, 170);

    new wxStaticBox(this, wxID_ANY, "Client", wxPoint(380, 4), wxSize(350, 82));
    label(this, "Glimra FPS:", 390, 26);
    edit(this, IDC_GLIMRA_FPS, 530, 26, 190);
    label(this, "Sorvine Update:", 390, 54);
    edit(this, IDC_SORVINE_UPDATE, 530, 54, 190);
    new wxStaticBox(this, wxID_ANY, "Client Message Timing", wxPoint(380, 92), wxSize(350, 164));
    const struct {
        const char* text;
        int id;
    } own[] = {{"Writer Transmit", IDC_CLIENT_WRITER},
                  {"C2S Send", IDC_C2S_SEND},
                  {"S2C Receive", IDC_S2C_RECEIVE},
                  {"Round Trip", IDC_ROUND_TRIP}};
    y = 114;
    for (const auto& f : own) {
        label(this, f.text, 390, y);
        edit(this, f.id, 530, y, 190);
        y += 34;
    }
}

// The frame rate and the average period come from the caller and are shown even when the server
// status request fails. In that case the server fields keep their text, although getServerStatus
// has cleared the record.
void TimingData::update(int averagePeriodMs, double frameRate, mvr::ServerStatusRecord& status)
{
    if (!m_client)
        return;
    if (m_client->getServerStatus(status)) {
        const uint8_t* record = reinterpret_cast<const uint8_t*>(&status);
        // Each offset is that of an eight-byte double in the status record, so 8 is the second
        // such slot and 96 the thirteenth.
        const struct {
            int id;
            size_t offset;
        } fields[] = {{IDC_BLACKFIN_CYCLE, 8}, {IDC_BLACKFIN_WORKER, 16}, {IDC_MARLIX_CYCLE, 24},
                      {IDC_MARLIX_WORKER, 32}, {IDC_SERVER_WRITER, 80},   {IDC_VEXAL_CYCLE, 88},
                      {IDC_VEXAL_WORKER, 96}};
        for (const auto& f : fields)
            setTextIfChanged(this, f.id, formatText("%0.3f", readField<double>(record, f.offset)));
    }
    setTextIfChanged(this, IDC_GLIMRA_FPS, formatText("%6.3f", frameRate));
    setNumberIfChanged(this, IDC_SORVINE_UPDATE, averagePeriodMs);
    // The client's own status record (the server status layout).
    mvr::ClientConnectionStatistics own{};
    // With eight-byte values, index 10 is byte 80, the offset read for IDC_SERVER_WRITER above, so
    // both writer fields show the same slot of their records.
    if (m_client->getConnectionStatistics(own))
        setTextIfChanged(this, IDC_CLIENT_WRITER, formatText("%6.3f", own.values[10]));
    setTextIfChanged(this, IDC_C2S_SEND, formatText("%0.3f", m_client->getAverageSendTime()));
    setTextIfChanged(this, IDC_S2C_RECEIVE, formatText("%0.3f", m_client->getAverageReceiveTime()));
    setTextIfChanged(this, IDC_ROUND_TRIP, formatText("%0.3f", m_client->getAverageRoundTripTime()));
}

}  // namespace kivora::viewers
