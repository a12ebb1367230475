/*
 * Shows the stylus tracker's live values in read-only fields and lets the user change its settings
 * through spins, a list and radio buttons. The constructor builds the controls from the tables at
 * the top, and OnInitDialog then loads the settings from the server. A step on a spin changes the
 * text of its read-only buddy field; the text event reaches a handler, which re-reads the whole
 * group and sends it as one record. The handlers return early while filling() is true, so loaded
 * values are not sent back. The cyclic update writes to the live fields and the algorithm list,
 * not to the spins.
 */
#include "KvSorvine/Pages/KalmanData.h"

#include "DialogBase/RaiiAutoBool.h"
#include "GraphicsHelper/NumSpinCtrl.h"
#include "KvCameraViewCore/CameraOverlay.h"
#include "KvClientBase/VexalClient.h"

#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kivora::sorvine {

using viewers::readField;

namespace {

// The row order is shared with m_spins and the constructor's captions, so all three must change
// together. For example, {1106, 1062, 2, 0, 2, 0.05} is spin 1106 with buddy field 1062, two
// decimals, and a range from 0 to 2 in steps of 0.05.
const std::array<KalmanData::Spin, 9> kSpins = {{
    {1209, 1060, 0, 0, 50000, 1},
    {1105, 1061, 0, 0, 50000, 1},
    {1106, 1062, 2, 0, 2, 0.05},
    {1212, 1066, 0, 0, 50000, 1},
    {1107, 1067, 0, 0, 50000, 1},
    {1108, 1068, 2, 0, 2, 0.05},
    {1215, 1079, 0, -1, 500, 1},
    {1216, 1080, 0, -1, 500, 1},
    {1109, 1081, 3, 0, 120000, 0.1},
}};

// The 48 floats lie back to back from offset 128 to 316, so a state record must hold at least 320
// bytes. A field's position here is also its slot in m_shownState and its place in the
// constructor's grid.
const std::array<KalmanData::StateField, 48> kStateFields = {{
    {128, 1035}, {132, 1073}, {136, 1076}, {140, 1037}, {144, 1038}, {148, 1053}, {152, 1054}, {156, 1055},
    {160, 1056}, {164, 1057}, {168, 1058}, {172, 1059}, {176, 1063}, {180, 1064}, {184, 1065}, {188, 1069},
    {192, 1070}, {196, 1071}, {200, 1072}, {204, 1149}, {208, 1036}, {212, 1039}, {216, 1040}, {220, 1041},
    {224, 1174}, {228, 1042}, {232, 1043}, {236, 1044}, {240, 1045}, {244, 1046}, {248, 1047}, {252, 1048},
    {256, 1049}, {260, 1175}, {264, 1050}, {268, 1051}, {272, 1052}, {276, 1141}, {280, 1142}, {284, 1145},
    {288, 1146}, {292, 1147}, {296, 1176}, {300, 1032}, {304, 1033}, {308, 1034}, {312, 1074}, {316, 1075},
}};
// What the server reports now: the criteria, the threshold, the dimensions.
constexpr int kRealtimeIds[9] = {1077, 1211, 1210, 1078, 1213, 1214, 1217, 1082, 1083};

// The buddy fields that together make one criteria record; the array index below is the one the
// client's criteria calls take.
struct Group {
    int areaMin, areaMax, roundness;
};
constexpr Group kGroups[2] = {{1066, 1067, 1068}, {1060, 1061, 1062}}; // by index: 0 stylus, 1 glasses

// Copies bytes, so the offset needs no float alignment; the caller keeps offset + 4 within the
// record.
void putFloat(uint8_t* record, size_t offset, float value)
{
    std::memcpy(record + offset, &value, sizeof value);
}

} // namespace

const std::array<KalmanData::Spin, 9>& KalmanData::spins()
{
    return kSpins;
}

const std::array<KalmanData::StateField, 48>& KalmanData::stateFields()
{
    return kStateFields;
}

KalmanData::KalmanData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index)
    : SorvineParamBase(parent, host, client, IDD, index)
{
    // The tracker's state: a grid of read-only fields.
    std::vector<int> shown;
    for (const StateField& f : kStateFields)
        shown.push_back(f.id);
    shown.insert(shown.end(), std::begin(kRealtimeIds), std::end(kRealtimeIds));
    // Fills the grid row by row, six to a row: field 7 gets column 1, row 1, and so position (67,
    // 31).
    for (size_t i = 0; i < shown.size(); ++i) {
        const int column = int(i % 6), row = int(i / 6);
        new wxTextCtrl(this, shown[i], wxEmptyString, wxPoint(5 + 62 * column, 5 + 26 * row), wxSize(60, 24),
                       wxTE_READONLY);
    }
    // The settings with their spins.
    const char* captions[9] = {"Glasses Area Min",  "Glasses Area Max", "Glasses Roundness",
                               "Stylus Area Min",   "Stylus Area Max",  "Stylus Roundness",
                               "Glasses Max Delta", "Stylus Max Delta", "Stylus Tap Hold (msec)"};
    for (size_t i = 0; i < kSpins.size(); ++i) {
        const Spin& s = kSpins[i];
        const int y = 5 + 28 * int(i);
        new wxStaticText(this, wxID_ANY, captions[i], wxPoint(385, y + 4));
        auto* buddy =
            new wxTextCtrl(this, s.buddy, wxEmptyString, wxPoint(500, y), wxSize(60, 24), wxTE_READONLY);
        auto* spin = new CNumSpinCtrl(this, s.upDown, wxPoint(562, y));
        spin->SetBuddy(buddy);
        spin->SetDecimalPlaces(s.decimals);
        spin->SetTrimTrailingZeros(false);
        m_spins[i] = spin;
        // Bound after the spin is attached and configured, so text written by the calls above does
        // not reach the handler.
        buddy->Bind(wxEVT_TEXT, [this, id = s.buddy](wxCommandEvent&) {
            // After the tap-hold and delta fields only the criteria fields remain: 1066 to 1068
            // belong to index 0, 1060 to 1062 to index 1.
            if (id == IDC_TAP_HOLD)
                onTapHoldChanged();
            else if (id == IDC_GLASSES_DELTA || id == IDC_STYLUS_DELTA)
                onDeltaChanged();
            else
                onCriteriaChanged(id >= 1066 ? 0 : 1);
        });
    }
    const wxString algorithms[] = {"Heuristic", "Kalman"};
    m_algorithm = new wxComboBox(this, IDC_ALGORITHM, wxEmptyString, wxPoint(385, 262), wxSize(150, -1), 2,
                                 algorithms, wxCB_READONLY);
    // Closing the list fires even when the choice stayed the same; onAlgorithmClosed compares with
    // the server's value before sending.
    m_algorithm->Bind(wxEVT_COMBOBOX_CLOSEUP, [this](wxCommandEvent&) { onAlgorithmClosed(); });
    const struct {
        int id;
        const char* text;
        int range;
    } radios[] = {{IDC_ACCEL_2G, "+/-2g", 2}, {IDC_ACCEL_4G, "+/-4g", 4}, {IDC_ACCEL_8G, "+/-8g", 8}};
    int x = 385;
    for (const auto& r : radios) {
        // The group style on the first button makes the three mutually exclusive.
        auto* radio = new wxRadioButton(this, r.id, r.text, wxPoint(x, 300), wxDefaultSize,
                                        r.id == IDC_ACCEL_2G ? wxRB_GROUP : 0);
        // The range is captured by value because the radios array is gone once the constructor
        // returns.
        radio->Bind(wxEVT_RADIOBUTTON, [this, range = r.range](wxCommandEvent&) { onAccelRange(range); });
        x += 70;
    }
}

// Looks up by the spin's own id, not its buddy's, and returns null for an unknown id. OnInitDialog
// uses the result unchecked, so the ids it names must stay in kSpins.
CNumSpinCtrl* KalmanData::spin(int upDown) const
{
    for (size_t i = 0; i < kSpins.size(); ++i) {
        if (kSpins[i].upDown == upDown)
            return m_spins[i];
    }
    return nullptr;
}

// True while code, not the user, is changing the controls. With a host its flag counts too, so an
// update the host marks also silences the handlers.
bool KalmanData::filling() const
{
    return m_filling || (m_host && m_host->pageUpdateFlag());
}

// Reads at most the first 24 bytes of the field's text. A missing field, an empty text or one that
// does not start with a number gives 0.
double KalmanData::valueOf(int id) const
{
    auto* edit = dynamic_cast<wxTextCtrl*>(FindWindow(id));
    if (!edit)
        return 0.0;
    const std::string text = edit->GetValue().utf8_string().substr(0, 24);
    return std::strtod(text.c_str(), nullptr);
}

void KalmanData::OnInitDialog()
{
    // Covers the whole function: each SetPos below can change a buddy's text, and without the
    // guard the handlers would send half-loaded groups to the server.
    RaiiAutoBool guard(m_host ? m_host->pageUpdateFlag() : m_filling);
    // Limits and steps go in first, so the positions below are set on spins that already have
    // their range.
    for (size_t i = 0; i < kSpins.size(); ++i)
        m_spins[i]->SetRangeAndDelta(kSpins[i].minimum, kSpins[i].maximum, kSpins[i].step);
    alignas(8) uint8_t criteria[mvr::kBlobCriteriaRecordSize] = {};
    const bool glasses = m_client && m_client->get2dBlobCriteria(1, criteria);
    spin(1105)->SetPos(glasses ? readField<float>(criteria, 4) : 65.0);
    spin(1209)->SetPos(glasses ? readField<float>(criteria, 0) : 0.0);
    spin(1106)->SetPos(glasses ? readField<float>(criteria, 8) : 0.2);
    alignas(8) uint8_t delta[mvr::kMaxDeltaPositionRecordSize] = {};
    const bool deltas = m_client && m_client->getMaxDeltaPosition(delta);
    spin(1215)->SetPos(deltas ? readField<int32_t>(delta, 0) : -1);
    spin(1216)->SetPos(deltas ? readField<int32_t>(delta, 4) : -1);
    // Has no control on the page; it is kept so that onDeltaChanged can send it back unchanged.
    m_thirdDelta = deltas ? readField<int32_t>(delta, 8) : -1;
    // Reuses the glasses' buffer. If this request fails, the fixed values below are shown, not the
    // glasses' leftovers.
    const bool stylus = m_client && m_client->get2dBlobCriteria(0, criteria);
    spin(1212)->SetPos(stylus ? readField<float>(criteria, 0) : 2.0);
    spin(1107)->SetPos(stylus ? readField<float>(criteria, 4) : 19000.0);
    spin(1108)->SetPos(stylus ? readField<float>(criteria, 8) : 0.1);
    double tapHold = 0.5;
    const bool held = m_client && m_client->getStylusTapHoldThreshold(tapHold);
    spin(1109)->SetPos(held ? tapHold : 4.0);
}

// Sends all three values of the group even if only one changed, since the record is set as a
// whole.
void KalmanData::onCriteriaChanged(int index)
{
    if (filling() || !m_client)
        return;
    const Group& g = kGroups[index];
    // The maximum is limited first because it bounds the minimum: with a maximum of 200 and a
    // minimum of 300, the record carries 200 for both. The fields themselves are not corrected.
    const double areaMax = std::clamp(valueOf(g.areaMax), 0.0, 50000.0);
    const double areaMin = std::clamp(valueOf(g.areaMin), 0.0, areaMax);
    const double roundness = std::clamp(valueOf(g.roundness), 0.0, 10.0);
    alignas(8) uint8_t criteria[mvr::kBlobCriteriaRecordSize] = {};
    putFloat(criteria, 0, float(areaMin));
    putFloat(criteria, 4, float(areaMax));
    putFloat(criteria, 8, float(roundness));
    m_client->set2dBlobCriteria(index, criteria);
}

// Sends both limits and the stored third value as whole numbers; the clamp lets -1 through and
// raises anything lower to it.
void KalmanData::onDeltaChanged()
{
    if (filling() || !m_client)
        return;
    alignas(8) uint8_t delta[mvr::kMaxDeltaPositionRecordSize] = {};
    const int32_t values[3] = {int32_t(std::trunc(std::clamp(valueOf(IDC_GLASSES_DELTA), -1.0, 5000.0))),
                               int32_t(std::trunc(std::clamp(valueOf(IDC_STYLUS_DELTA), -1.0, 5000.0))),
                               m_thirdDelta};
    std::memcpy(delta, values, sizeof values);
    m_client->setMaxDeltaPosition(delta);
}

void KalmanData::onTapHoldChanged()
{
    if (filling() || !m_client)
        return;
    m_client->setStylusTapHoldThreshold(std::clamp(valueOf(IDC_TAP_HOLD), 0.0, 120000.0));
}

// Reads the server's record first, for two reasons: nothing is sent when the choice already
// matches, and the bytes after the first eight go back as received. Choosing entry 1 while the
// record holds 0 sends 0 and 1 in the first two integers. If the read fails, nothing is sent.
void KalmanData::onAlgorithmClosed()
{
    if (filling() || !m_client)
        return;
    alignas(8) uint8_t record[mvr::kStylusAlgorithmRecordSize] = {};
    if (!m_client->getStylusAlgorithm(record, 0))
        return;
    const int selected = m_algorithm->GetSelection();
    if ((selected != 0 && selected != 1) || selected == readField<int32_t>(record, 4))
        return;
    const int32_t values[2] = {0, selected};
    std::memcpy(record, values, sizeof values);
    m_client->setStylusAlgorithm(record, 0);
}

void KalmanData::onAccelRange(int range)
{
    if (filling() || !m_client)
        return;
    m_client->setStylusAccelRange(range);
}

// The areas lose their fraction, so 65.9 is shown as 65. Any index other than 1 goes to the fields
// of index 0.
void KalmanData::showBlobCriteria(int index, const uint8_t* criteria)
{
    const int ids[2][3] = {{1078, 1213, 1214}, {1077, 1211, 1210}};
    const int(&c)[3] = ids[index == 1 ? 1 : 0];
    SetDlgItemTextIfChanged(c[0], formatText("%d", int(readField<float>(criteria, 0))));
    SetDlgItemTextIfChanged(c[1], formatText("%d", int(readField<float>(criteria, 4))));
    SetDlgItemTextIfChanged(c[2], formatText("%6.3f", readField<float>(criteria, 8)));
}

// Compares the raw 32 bits with those last shown, so unchanged fields skip the formatting and a
// NaN with the same bits does not count as new.
void KalmanData::showStylusState(const uint8_t* state)
{
    for (size_t i = 0; i < kStateFields.size(); ++i) {
        if (m_shownState.changed(i, readField<uint32_t>(state, kStateFields[i].offset)))
            SetDlgItemTextIfChanged(kStateFields[i].id,
                                    formatText("%6.3f", readField<float>(state, kStateFields[i].offset)));
    }
}

// Ignores a value with no entry in the list, leaving the selection as it was.
void KalmanData::showAlgorithm(int32_t algorithm)
{
    if (algorithm < 0 || algorithm >= int32_t(m_algorithm->GetCount()))
        return;
    if (m_algorithm->GetSelection() != algorithm)
        m_algorithm->SetSelection(algorithm);
}

// Each request stands alone: when one fails, its fields keep their last values and the others are
// still refreshed.
void KalmanData::update(const uint8_t* stylusState)
{
    if (!m_client)
        return;
    alignas(8) uint8_t criteria[mvr::kBlobCriteriaRecordSize];
    for (int index : {1, 0}) {
        if (m_client->get2dBlobCriteria(index, criteria))
            showBlobCriteria(index, criteria);
    }
    if (stylusState)
        showStylusState(stylusState);
    alignas(8) uint8_t algorithm[mvr::kStylusAlgorithmRecordSize];
    if (m_client->getStylusAlgorithm(algorithm, 0)) {
        int32_t value = 0;
        std::memcpy(&value, algorithm + 4, sizeof value);
        showAlgorithm(value);
    }
    double threshold = 0.0;
    if (m_client->getStylusTapHoldThreshold(threshold))
        showTapHold(threshold);
}

// The dimensions are requested here, so they are refreshed only when a threshold is shown; if that
// request fails, both fields keep their text.
void KalmanData::showTapHold(double threshold)
{
    SetDlgItemTextIfChanged(IDC_TAP_HOLD_NOW, formatText("%0.3f", threshold));
    double length = 0.0, gyroToFront = 0.0;
    if (m_client && m_client->getStylusDimensions(length, gyroToFront, 0)) {
        SetDlgItemTextIfChanged(IDC_LENGTH, formatText("%0.4f", length));
        SetDlgItemTextIfChanged(IDC_GYRO_TO_FRONT, formatText("%0.4f", gyroToFront));
    }
}

} // namespace kivora::sorvine
