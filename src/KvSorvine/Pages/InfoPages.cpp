/*
 * Fills three information pages for versions, timings and pose verification. Each constructor lays
 * out read-only edits under fixed control ids, and the matching update later finds them by id and
 * writes new text, so the ids in both places must agree. The version and timing pages ask the
 * client for their data, while the verification page decodes a byte record passed in by the
 * caller. When a source has nothing new, the edits concerned keep their last text. The one control
 * that sends something back is the verification page's check box.
 */
#include "KvSorvine/Pages/InfoPages.h"

#include "KvCameraViewCore/CameraOverlay.h"
#include "KvClientBase/VexalClient.h"

#include <wx/checkbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace kivora::sorvine {

using viewers::readField;

namespace {

// A width is given but the height is left at -1, the control's default. The parent window owns the
// new control and deletes it.
wxTextCtrl* edit(wxWindow* parent, int id, int x, int y, int width)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxPoint(x, y), wxSize(width, -1), wxTE_READONLY);
}

// The text is set 4 pixels lower than y, so a caller can pass the same y to label and edit and
// have them line up.
void label(wxWindow* parent, const char* text, int x, int y)
{
    new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text), wxPoint(x, y + 4));
}

} // namespace

// ---- Version ----

const std::array<VersionData::Row, mvr::kVersionCollectionEntries>& VersionData::rows()
{
    // Row i shows entry i of the version collection, so the order here must follow the
    // collection's. The ids must be unique within the page, since update reaches the edits through
    // them.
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

// The caption of row 8 depends on entry 9, the one shown as "Marlix SDK:". It must match in four
// parts: 2.3.4.11666 gives "Tracking Tools:", whereas 2.3.4.11665 gives "Trevane".
const char* VersionData::row8Caption(const mvr::VersionCollection& collection)
{
    const mvr::VersionEntry& e = collection.entries[9];
    return e.major == 2 && e.minor == 3 && e.build == 4 && e.revision == 11666 ? "Tracking Tools:"
                                                                               : "Trevane";
}

VersionData::VersionData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index,
                         Variant variant)
    : SorvineParamBase(parent, host, client, IDD, index), m_variant(variant)
{
    label(this, "Version", 130, 4);
    label(this, "CRC", 250, 4);
    label(this, "Date", 350, 4);
    label(this, "Length", 500, 4);
    label(this, "Description", 580, 4);
    int y = 28;
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        // Row 8 needs an id of its own because update may change its caption; label() creates its
        // text with wxID_ANY, which cannot be looked up later.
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

// The caller supplies the collection and can go on using it after a true return. With no client or
// a failed query the result is false and the page stays as it was.
bool VersionData::update(mvr::VersionCollection& scratch)
{
    if (!m_client || !m_client->getVersionCollection(scratch))
        return false;
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        const mvr::VersionEntryTexts t = mvr::formatVersionEntry(scratch.entries[i]);
        SetDlgItemTextIfChanged(row.version, wxString::FromUTF8(t.version));
        SetDlgItemTextIfChanged(row.crc, wxString::FromUTF8(t.checksum));
        SetDlgItemTextIfChanged(row.date, wxString::FromUTF8(t.date));
        SetDlgItemTextIfChanged(row.length, wxString::FromUTF8(t.length));
        SetDlgItemTextIfChanged(row.description, wxString::FromUTF8(t.description));
    }
    // Other variants keep the caption that the constructor took from the table.
    if (m_variant == Variant::Console)
        SetDlgItemTextIfChanged(IDC_ROW8_LABEL, row8Caption(scratch));
    return true;
}

// ---- Timing ----

TimingData::TimingData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index)
    : SorvineParamBase(parent, host, client, IDD, index)
{
    new wxStaticBox(this, wxID_ANY, "Server Thread Timing", wxPoint(8, 4), wxSize(360, 190));
    const struct {
        const char* text;
        int id;
    } server[] = {{"Blackfin Cycle", IDC_BLACKFIN_CYCLE}, {"Blackfin Worker", IDC_BLACKFIN_WORKER},
                  {"Marlix Cycle", IDC_MARLIX_CYCLE},     {"Marlix Worker", IDC_MARLIX_WORKER},
                  {"Vexal Cycle", IDC_VEXAL_CYCLE},       {"Vexal Worker", IDC_VEXAL_WORKER}};
    // Six rows 27 pixels apart run from 26 to 161, which fits the box of height 190; another row
    // would need the boxes below moved.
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
    // The same counter starts again for the right-hand column, inside the box that begins at 92.
    y = 114;
    for (const auto& f : own) {
        label(this, f.text, 390, y);
        edit(this, f.id, 530, y, 190);
        y += 34;
    }
}

// The sources are independent: if the server status cannot be had, its seven fields keep their old
// text while the client's own figures are still refreshed. The status record is the caller's and
// is filled here.
void TimingData::update(int averagePeriodMs, double frameRate, mvr::ServerStatusRecord& status)
{
    if (!m_client)
        return;
    if (m_client->getServerStatus(status)) {
        const uint8_t* record = reinterpret_cast<const uint8_t*>(&status);
        // Byte offsets of eight-byte doubles within the server status record. They are not
        // contiguous: the writer's time at 80 lies between the Marlix and Vexal pairs.
        const struct {
            int id;
            size_t offset;
        } fields[] = {{IDC_BLACKFIN_CYCLE, 8}, {IDC_BLACKFIN_WORKER, 16}, {IDC_MARLIX_CYCLE, 24},
                      {IDC_MARLIX_WORKER, 32}, {IDC_SERVER_WRITER, 80},   {IDC_VEXAL_CYCLE, 88},
                      {IDC_VEXAL_WORKER, 96}};
        for (const auto& f : fields)
            SetDlgItemTextIfChanged(f.id, formatText("%0.3f", readField<double>(record, f.offset)));
    }
    SetDlgItemTextIfChanged(IDC_GLIMRA_FPS, formatText("%6.3f", frameRate));
    SetDlgItemIntIfChanged(IDC_SORVINE_UPDATE, averagePeriodMs, true);
    // The client's own status record (the server status layout).
    mvr::ClientConnectionStatistics own{};
    // Index 10 in an array of eight-byte values is byte 80, the offset from which the server's
    // writer time is read above.
    if (m_client->getConnectionStatistics(own))
        SetDlgItemTextIfChanged(IDC_CLIENT_WRITER, formatText("%6.3f", own.values[10]));
    SetDlgItemTextIfChanged(IDC_C2S_SEND, formatText("%0.3f", m_client->getAverageSendTime()));
    SetDlgItemTextIfChanged(IDC_S2C_RECEIVE, formatText("%0.3f", m_client->getAverageReceiveTime()));
    SetDlgItemTextIfChanged(IDC_ROUND_TRIP, formatText("%0.3f", m_client->getAverageRoundTripTime()));
}

// ---- Verification ----

namespace {

// Describes one float of the verification record and how to show it: the value is multiplied by
// scale and then formatted. A location of 0.25 with scale 1000 and "%6.1f" shows as 250.0.
struct Field {
    int id;
    // Counted from the start of the record. In the pose table the rotation and location offsets
    // interleave as three rows of four floats: 12, 16 and 20 are the first row's rotation and 24
    // is its location.
    size_t offset;
    const char* format;
    double scale;
};
// The pose: rotation by rows, location in millimetres, angles, qualities.
const Field kPoseFields[] = {
    {1301, 12, "%0.3f", 1},  {1302, 16, "%0.3f", 1},    {1303, 20, "%0.3f", 1},    {1304, 28, "%0.3f", 1},
    {1305, 32, "%0.3f", 1},  {1306, 36, "%0.3f", 1},    {1307, 44, "%0.3f", 1},    {1308, 48, "%0.3f", 1},
    {1309, 52, "%0.3f", 1},  {1298, 24, "%6.1f", 1000}, {1299, 40, "%6.1f", 1000}, {1300, 56, "%6.1f", 1000},
    {1310, 76, "%6.3f", 1},  {1311, 80, "%6.3f", 1},    {1312, 84, "%6.3f", 1},    {1318, 88, "%6.1f", 1},
    {1317, 104, "%6.1f", 1},
};
// Corners A, B, C: x, y, z in millimetres and quality.
constexpr size_t kCornerOffsets[3] = {112, 464, 816};
// The first index is the corner and the second is x, y, z or quality. Corner blocks are 352 bytes
// apart, as in 112 and 464.
constexpr int kCornerIds[3][4] = {
    {1289, 1292, 1295, 1320}, {1290, 1293, 1296, 1321}, {1291, 1294, 1297, 1322}};
// Segments AB, BC, AC: actual, expected, error.
constexpr size_t kActualOffsets[3] = {1168, 1176, 1184};
// Each expected length lies 24 bytes after the actual one for the same segment, so the three
// arrays must keep the same segment order.
constexpr size_t kExpectedOffsets[3] = {1192, 1200, 1208};
constexpr int kSegmentIds[3][3] = {{1287, 1314, 1316}, {1288, 1313, 1315}, {1152, 1153, 1154}};

} // namespace

VerificationData::VerificationData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client,
                                   int index)
    : SorvineParamBase(parent, host, client, IDD, index)
{
    auto* enabled = new wxCheckBox(this, IDC_ENABLED, "Enabled", wxPoint(8, 8));
    // wxEVT_CHECKBOX is raised by the user's click, not by setting the value in code. The box
    // itself is later set from the record in update, so it shows the state reported there.
    enabled->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        if (m_client)
            m_client->setVerificationMode(event.IsChecked());
    });
    new wxStaticBox(this, wxID_ANY, "Pose", wxPoint(8, 34), wxSize(300, 250));
    // The table's order is also the layout: three columns, filled row by row. Rotation takes rows
    // 0 to 2, location row 3, angles row 4, and the two qualities the last row at y 216, above the
    // age field at 250.
    for (size_t i = 0; i < std::size(kPoseFields); ++i) {
        const int column = int(i % 3), row = int(i / 3);
        edit(this, kPoseFields[i].id, 18 + 94 * column, 56 + 32 * row, 88);
    }
    label(this, "Age: msec", 18, 250);
    edit(this, 1319, 110, 250, 88);
    new wxStaticBox(this, wxID_ANY, "Corners", wxPoint(316, 34), wxSize(410, 130));
    const char* names[3] = {"A", "B", "C"};
    for (int c = 0; c < 3; ++c) {
        label(this, names[c], 326, 56 + 34 * c);
        for (int k = 0; k < 4; ++k)
            edit(this, kCornerIds[c][k], 346 + 94 * k, 56 + 34 * c, 88);
    }
    new wxStaticBox(this, wxID_ANY, "Segments", wxPoint(316, 170), wxSize(410, 130));
    const char* segments[3] = {"AB", "BC", "AC"};
    label(this, "Actual", 366, 172);
    label(this, "Expected", 460, 172);
    label(this, "Error", 554, 172);
    for (int s = 0; s < 3; ++s) {
        label(this, segments[s], 326, 196 + 32 * s);
        for (int k = 0; k < 3; ++k)
            edit(this, kSegmentIds[s][k], 366 + 94 * k, 196 + 32 * s, 88);
    }
}

// The record must reach at least 1216 bytes, since the last double is read at 1208. Nothing is
// refreshed while the host is maximised.
void VerificationData::update(const uint8_t* verification, double nowMs)
{
    if (m_host && m_host->isMaximised())
        return;
    // The enabled word is shown before the next test, so the box follows the record even when
    // there is no pose. Unless the word at 4 is 1, the numbers keep their last text.
    SetDlgItemCheckIfChanged(IDC_ENABLED, readField<int32_t>(verification, 0) == 1);
    if (readField<int32_t>(verification, 4) != 1)
        return;
    for (const Field& f : kPoseFields)
        SetDlgItemTextIfChanged(f.id,
                                formatText(f.format, readField<float>(verification, f.offset) * f.scale));
    // The stamp at 96 is in seconds and nowMs in milliseconds, and both must come from the same
    // clock. With nowMs at 12500 and a stamp of 12.25 the age is 250.0.
    SetDlgItemTextIfChanged(1319, formatText("%0.1f", nowMs - readField<double>(verification, 96) * 1000.0));
    for (int c = 0; c < 3; ++c) {
        const uint8_t* corner = verification + kCornerOffsets[c];
        // Within a corner block x, y and z are at 12, 16 and 20 and the quality at 24, so corner
        // A's x is read from byte 124.
        for (int k = 0; k < 3; ++k)
            SetDlgItemTextIfChanged(
                kCornerIds[c][k], formatText("%6.1f", readField<float>(corner, 12 + 4 * size_t(k)) * 1000.0));
        SetDlgItemTextIfChanged(kCornerIds[c][3], formatText("%6.3f", readField<float>(corner, 24)));
    }
    for (int s = 0; s < 3; ++s) {
        const double actual = readField<double>(verification, kActualOffsets[s]);
        const double expected = readField<double>(verification, kExpectedOffsets[s]);
        SetDlgItemTextIfChanged(kSegmentIds[s][0], formatText("%6.1f", actual * 1000.0));
        SetDlgItemTextIfChanged(kSegmentIds[s][1], formatText("%6.1f", expected * 1000.0));
        // The error is taken from the unrounded lengths and is positive when the segment measures
        // too long. Lengths of 0.10004 and 0.09996 both show as 100.0, yet the error shows 0.1.
        SetDlgItemTextIfChanged(kSegmentIds[s][2], formatText("%6.1f", (actual - expected) * 1000.0));
    }
}

} // namespace kivora::sorvine
