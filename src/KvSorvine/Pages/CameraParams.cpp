/*
 * Builds the page of one camera from tables and moves values between its controls and the camera's
 * raw records. The numeric control ids tie the parts together: the constructor creates the
 * controls under them, the show methods write to them, and onEditChanged turns them into value
 * kinds. A changed spin buddy or check box goes to the host under the page index, while the
 * location is asked from the client with the camera number in m_camera. Both handlers ignore
 * events while the host's page-update flag is set, so values shown during an update are not sent
 * back as edits.
 */
#include "KvSorvine/Pages/CameraParams.h"

#include "GraphicsHelper/NumSpinCtrl.h"
#include "KvCameraViewCore/CameraOverlay.h"
#include "KvClientBase/VexalClient.h"

#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <cstring>

namespace kivora::sorvine {

using viewers::readField;

namespace {

// The read-only fields of the page: id and caption, placed in columns.
struct Field {
    int id;
    const char* caption;
};
// Placed column by column, ten to a column, so the order here is the order on screen. The show
// methods find the fields by id and do not depend on it.
const Field kInfoFields[] = {
    {1014, "Name"},       {1037, "Serial"},   {1038, "Model"},        {1039, "Revision"},
    {1040, "Interface"},  {1031, "Imager W"}, {1032, "Imager H"},     {1033, "Focal"},
    {1034, "Frame Rate"}, {1035, "Pixel W"},  {1036, "Pixel H"},      {1000, "Centre X"},
    {1004, "Centre Y"},   {1008, "Focal X"},  {1009, "Focal Y"},      {1005, "Kc 1"},
    {1006, "Kc 2"},       {1007, "Kc 3"},     {1010, "Tangential 1"}, {1011, "Tangential 2"},
};
// Five to a column, so the matrix rows do not line up with the screen columns: R02 starts the
// second column and R21 the third.
const Field kLocationFields[] = {
    {1104, "X mm"}, {1108, "Y mm"}, {1112, "Z mm"}, {1101, "R00"},   {1102, "R01"},
    {1103, "R02"},  {1105, "R10"},  {1106, "R11"},  {1107, "R12"},   {1109, "R20"},
    {1110, "R21"},  {1111, "R22"},  {1271, "Roll"}, {1272, "Pitch"}, {1273, "Yaw"},
};
// Requested (spin buddy) and realtime column of each imager and gutter row.
struct ValueRow {
    const char* caption;
    int requested;
    int realtime;
};
// Must keep the order and length of kSpins, since the constructor joins the two tables by index:
// row 3 pairs Shutter Delay, buddy 1056, with up-down 1071.
const ValueRow kValueRows[] = {
    {"Illumination", 1012, 1015},  {"Exposure", 1013, 1016},    {"Threshold", 1054, 1055},
    {"Shutter Delay", 1056, 1057}, {"Twist", 1058, 1059},       {"Gutter UL X", 1017, 1019},
    {"Gutter UL Y", 1018, 1020},   {"Gutter LR X", 1060, 1061}, {"Gutter LR Y", 1062, 1063},
};

// Each entry gives the up-down id, buddy id, decimals, minimum, maximum and step. Entry 4 lets
// Twist run from -180 to 180 in steps of 1, shown with one decimal.
const std::array<CameraParams::Spin, 9> kSpins = {{
    {1068, 1012, 0, 0, 15, 1},
    {1069, 1013, 0, 1, 480, 1},
    {1070, 1054, 0, 3, 250, 1},
    {1071, 1056, 0, 0, 9999, 50},
    {1072, 1058, 1, -180, 180, 1},
    {1073, 1017, 0, 0, 640, 1},
    {1074, 1018, 0, 0, 480, 1},
    {1075, 1060, 0, 0, 640, 1},
    {1076, 1062, 0, 0, 480, 1},
}};

// Imager kinds of the buddies 1012..1058 and gutter kinds of 1017..1062.
int imagerKind(int id)
{
    // Kind 0 is absent because it is the Automatic check box, which onAutomaticClicked sends
    // itself. A result of -1 makes onEditChanged try gutterKind.
    switch (id) {
    case 1012:
        return 1;
    case 1013:
        return 2;
    case 1054:
        return 3;
    case 1056:
        return 4;
    case 1058:
        return 5;
    default:
        return -1;
    }
}

int gutterKind(int id)
{
    // Kind n belongs to the 32-bit value at offset 4 + 4 * n of the gutter record: 1060 is kind 2
    // and is shown from offset 12.
    switch (id) {
    case 1017:
        return 0;
    case 1018:
        return 1;
    case 1060:
        return 2;
    case 1062:
        return 3;
    default:
        return -1;
    }
}

wxTextCtrl* readOnlyEdit(wxWindow* parent, int id, const wxPoint& at, int width = 70)
{
    return new wxTextCtrl(parent, id, wxEmptyString, at, wxSize(width, 24), wxTE_READONLY);
}

} // namespace

const std::array<CameraParams::Spin, 9>& CameraParams::spins()
{
    return kSpins;
}

CameraParams::CameraParams(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index)
    : SorvineParamBase(parent, host, client, IDD, index), m_camera(cameraOfPage(index))
{
    // Information: two columns of ten on the left.
    for (size_t i = 0; i < std::size(kInfoFields); ++i) {
        // Entry 13, Focal X, gets column 1 and row 3, so its caption starts at x 145 and its edit
        // at x 207, y 86.
        const int column = int(i / 10), row = int(i % 10);
        const wxPoint at(5 + column * 140, 5 + row * 27);
        new wxStaticText(this, wxID_ANY, kInfoFields[i].caption, wxPoint(at.x, at.y + 4));
        readOnlyEdit(this, kInfoFields[i].id, wxPoint(at.x + 62, at.y), kInfoFields[i].id == 1014 ? 74 : 70);
    }
    // Location: below the information, three columns of five.
    for (size_t i = 0; i < std::size(kLocationFields); ++i) {
        // Entry 12, Roll, gets column 2 and row 2, at x 195, y 334. Starting at y 280 clears the
        // last information row, which ends at 5 + 9 * 27 + 24 = 272.
        const int column = int(i / 5), row = int(i % 5);
        const wxPoint at(5 + column * 95, 280 + row * 27);
        new wxStaticText(this, wxID_ANY, kLocationFields[i].caption, wxPoint(at.x, at.y + 4));
        readOnlyEdit(this, kLocationFields[i].id, wxPoint(at.x + 40, at.y), 52);
    }
    // Requested value with its spin, realtime value beside it.
    new wxCheckBox(this, IDC_AUTOMATIC, "Automatic", wxPoint(290, 5));
    for (size_t i = 0; i < std::size(kValueRows); ++i) {
        const int y = 32 + int(i) * 27;
        new wxStaticText(this, wxID_ANY, kValueRows[i].caption, wxPoint(290, y + 4));
        // Read-only stops typing alone; the text still changes through the spin and the show
        // methods.
        auto* buddy = new wxTextCtrl(this, kValueRows[i].requested, wxEmptyString, wxPoint(385, y),
                                     wxSize(70, 24), wxTE_READONLY);
        const Spin& s = kSpins[i];
        auto* spin = new CNumSpinCtrl(this, s.upDown, wxPoint(457, y));
        spin->SetBuddy(buddy);
        spin->SetDecimalPlaces(s.decimals);
        spin->SetTrimTrailingZeros(false);
        spin->SetRangeAndDelta(s.minimum, s.maximum, s.step);
        m_spins[i] = spin;
        // Placed from the spin's actual right edge, so the column follows the width the control
        // takes.
        readOnlyEdit(this, kValueRows[i].realtime, wxPoint(spin->GetRect().GetRight() + 4, y));
        // Bound after the spin is set up, so text written to the buddy during set-up does not
        // reach the handler. The id is copied into the lambda because i is gone when the event
        // arrives.
        buddy->Bind(wxEVT_TEXT, [this, id = kValueRows[i].requested](wxCommandEvent&) { onEditChanged(id); });
    }
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { onAutomaticClicked(); }, IDC_AUTOMATIC);
}

CNumSpinCtrl* CameraParams::spin(int upDown) const
{
    // The constructor fills m_spins in the order of kSpins, so an index found in one is valid in
    // the other. An unknown id gives nullptr, which callers have to expect.
    for (size_t i = 0; i < kSpins.size(); ++i) {
        if (kSpins[i].upDown == upDown)
            return m_spins[i];
    }
    return nullptr;
}

void CameraParams::onAutomaticClicked()
{
    if (!m_host || m_host->pageUpdateFlag())
        return;
    auto* box = dynamic_cast<wxCheckBox*>(FindWindow(IDC_AUTOMATIC));
    // Kind 0 is the automatic flag, sent as 1.0 or 0.0; a missing check box counts as off.
    m_host->SetCameraImagerValue(pageIndex(), 0, box && box->IsChecked() ? 1.0 : 0.0);
}

void CameraParams::onEditChanged(int id)
{
    if (!m_host || m_host->pageUpdateFlag())
        return;
    auto* edit = dynamic_cast<wxTextCtrl*>(FindWindow(id));
    if (!edit)
        return;
    // Only the first 25 bytes are parsed. strtod stops at the first character that does not fit
    // and gives 0 for text without a number, so an emptied field is sent as 0.
    const std::string text = edit->GetValue().utf8_string().substr(0, 25);
    const double value = std::strtod(text.c_str(), nullptr);
    if (const int kind = imagerKind(id); kind >= 0) {
        // Illumination, exposure and threshold follow the camera while it
        // runs automatically.
        auto* box = dynamic_cast<wxCheckBox*>(FindWindow(IDC_AUTOMATIC));
        // Kinds 1 to 3 are dropped while Automatic is checked; shutter delay (4) and twist (5) are
        // still sent.
        if (kind <= 3 && box && box->IsChecked())
            return;
        m_host->SetCameraImagerValue(pageIndex(), kind, value);
    } else if (const int gutter = gutterKind(id); gutter >= 0) {
        m_host->SetBlobGutterValue(pageIndex(), gutter, value);
    }
}

// Reads at fixed offsets up to the double at 200, so info must hold at least 208 bytes. The name
// takes the first 64.
void CameraParams::showCameraInfo(const uint8_t* info)
{
    SetDlgItemTextIfChanged(1014, wxString::FromUTF8(viewers::fieldText(info, 64)));
    // Ids and offsets do not run in step, so each pair is listed. Some offsets between them, such
    // as 72, are not shown on the page.
    const struct {
        int id;
        size_t offset;
    } integers[] = {{1037, 64}, {1038, 68}, {1039, 76}, {1040, 88}, {1034, 120}, {1035, 124}, {1036, 128}};
    for (const auto& i : integers)
        SetDlgItemIntIfChanged(i.id, readField<int32_t>(info, i.offset), true);
    SetDlgItemTextIfChanged(1031, formatText("%6.1f", readField<double>(info, 96)));
    SetDlgItemTextIfChanged(1032, formatText("%6.1f", readField<double>(info, 104)));
    SetDlgItemTextIfChanged(1033, formatText("%6.3f", readField<double>(info, 112)));
    const struct {
        int id;
        size_t offset;
    } reals[] = {{1000, 136}, {1004, 144}, {1008, 152}, {1009, 160}, {1005, 168},
                 {1006, 176}, {1007, 184}, {1010, 192}, {1011, 200}};
    for (const auto& r : reals)
        SetDlgItemTextIfChanged(r.id, formatText("%6.3f", readField<double>(info, r.offset)));
}

// The client writes the record into the caller's buffer, which must be kCameraLocationRecordSize
// bytes long, because the cast cannot check it. On failure the method returns false and leaves the
// fields as they were.
bool CameraParams::showCameraLocation(uint8_t* location)
{
    if (!m_client || !m_client->getCameraLocation(
                         *reinterpret_cast<uint8_t(*)[mvr::kCameraLocationRecordSize]>(location), m_camera))
        return false;
    // Position in millimetres from row ends +16, +32, +48.
    const int positionIds[3] = {1104, 1108, 1112};
    const int rotationIds[3][3] = {{1101, 1102, 1103}, {1105, 1106, 1107}, {1109, 1110, 1111}};
    for (int row = 0; row < 3; ++row) {
        // After its first four bytes the record holds three rows of four floats: three rotation
        // values, then the position. Row 1 starts at 20, with R10, R11 and R12 at 20, 24 and 28
        // and Y at 32; a Y of 0.25 is shown as 250.0.
        const size_t base = 4 + 16 * size_t(row);
        SetDlgItemTextIfChanged(positionIds[row],
                                formatText("%6.1f", readField<float>(location, base + 12) * 1000.0));
        for (int column = 0; column < 3; ++column)
            SetDlgItemTextIfChanged(
                rotationIds[row][column],
                formatText("%6.3f", readField<float>(location, base + 4 * size_t(column))));
    }
    // The angles do not follow the matrix directly: it ends at byte 52, and bytes 52 to 67 are
    // passed over.
    SetDlgItemTextIfChanged(1271, formatText("%6.1f", readField<float>(location, 68)));
    SetDlgItemTextIfChanged(1272, formatText("%6.1f", readField<float>(location, 72)));
    SetDlgItemTextIfChanged(1273, formatText("%6.1f", readField<float>(location, 76)));
    return true;
}

// Decides which requested values may be overwritten. With force all five are shown; with the
// automatic flag alone just illumination, exposure and threshold; with neither only the check box
// is updated, so values set by hand stay in place. The record must hold at least 48 bytes.
void CameraParams::showRequestedImager(const uint8_t* imager, bool force)
{
    const bool automatic = imager[4] != 0;
    SetDlgItemCheckIfChanged(IDC_AUTOMATIC, automatic);
    if (force || automatic) {
        SetDlgItemTextIfChanged(1012, formatText("%5.2f", readField<double>(imager, 8)));
        SetDlgItemTextIfChanged(1013, formatText("%5.2f", readField<double>(imager, 16)));
        SetDlgItemTextIfChanged(1054, formatText("%5.2f", readField<double>(imager, 24)));
    }
    if (force) {
        // The shutter delay is a 32-bit integer among doubles; the twist after it starts at 40,
        // not 36.
        SetDlgItemTextIfChanged(1056, formatText("%d", readField<int32_t>(imager, 32)));
        SetDlgItemTextIfChanged(1058, formatText("%0.1f", readField<double>(imager, 40)));
    }
}

// Uses the same record layout as showRequestedImager, but fills the realtime column. Those fields
// have no text handler, so they can be refreshed on each call and send nothing to the host.
void CameraParams::showRealtimeImager(const uint8_t* imager)
{
    SetDlgItemTextIfChanged(1015, formatText("%5.2f", readField<double>(imager, 8)));
    SetDlgItemTextIfChanged(1016, formatText("%5.2f", readField<double>(imager, 16)));
    SetDlgItemTextIfChanged(1055, formatText("%5.2f", readField<double>(imager, 24)));
    SetDlgItemTextIfChanged(1057, formatText("%d", readField<int32_t>(imager, 32)));
    SetDlgItemTextIfChanged(1059, formatText("%0.1f", readField<double>(imager, 40)));
}

// Overwrites all four spin buddies on each call, with no force or automatic condition. Their text
// changes lead to onEditChanged, so the host's page-update flag has to be set around the call to
// keep shown values from going back as new requests.
void CameraParams::showRequestedGutter(const uint8_t* gutter)
{
    SetDlgItemTextIfChanged(1017, formatText("%d", readField<int32_t>(gutter, 4)));
    SetDlgItemTextIfChanged(1018, formatText("%d", readField<int32_t>(gutter, 8)));
    SetDlgItemTextIfChanged(1060, formatText("%d", readField<int32_t>(gutter, 12)));
    SetDlgItemTextIfChanged(1062, formatText("%d", readField<int32_t>(gutter, 16)));
}

// Reads the same offsets as showRequestedGutter, up to the integer at 16, so the record must hold
// at least 20 bytes.
void CameraParams::showRealtimeGutter(const uint8_t* gutter)
{
    SetDlgItemTextIfChanged(1019, formatText("%d", readField<int32_t>(gutter, 4)));
    SetDlgItemTextIfChanged(1020, formatText("%d", readField<int32_t>(gutter, 8)));
    SetDlgItemTextIfChanged(1061, formatText("%d", readField<int32_t>(gutter, 12)));
    SetDlgItemTextIfChanged(1063, formatText("%d", readField<int32_t>(gutter, 16)));
}

} // namespace kivora::sorvine
