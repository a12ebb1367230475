/*
 * Shows the pose of one tracked target in a panel of read-only edits and draws it as coordinate
 * axes in a view the caller supplies. The constructor lays out the edits, and each update()
 * fetches a fresh state, formats its numbers with paneText and writes only changed texts, then
 * hands the transposed matrix to the view. When no pose can be had, update() returns false and
 * leaves the texts and the view as they were.
 */
#include "SystemClientTest/TrackableData.h"

#include "DialogBase/DialogControls.h"
#include "GraphicsHelper/Drawables3D.h"
#include "GraphicsHelper/OpenGlCtrl.h"
#include "Platform/Kernel/Clock.h"

#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <bit>
#include <cstdio>

namespace kivora::testers {

namespace {

constexpr graphics::COLORREF kRed = 255, kGreen = 65280, kBlue = 0xFF0000;
// Red is the lowest byte, then green, then blue: 42495 is 0x00A5FF, so red 255, green 165 and blue
// 0.
constexpr graphics::COLORREF kOrange = 42495, kYellow = 0xFFFF;

graphics::ColorAxis3D headColours(int target)
{
    switch (target) {
    case 0:
        return {kGreen, kGreen, kGreen};
    case 1:
        return {kRed, kRed, kRed};
    // update() lets only targets 0 to 2 through, so from there this case means target 2.
    default:
        return {kOrange, kYellow, kOrange};
    }
}

void edit(wxWindow* parent, int id, int x, int y, int width = 60)
{
    auto* field = new wxTextCtrl(parent, id, wxEmptyString, wxPoint(x, y), wxSize(width, 24), wxTE_READONLY);
    field->SetWindowVariant(wxWINDOW_VARIANT_SMALL);
}

void label(wxWindow* parent, const char* text, int x, int y)
{
    new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text), wxPoint(x, y + 4));
}

} // namespace

// The format must take exactly one double. snprintf cuts longer output to 24 characters and still
// ends it with a null.
std::string paneText(const char* format, double value)
{
    char text[25];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Ids run in threes but skip 1129: row 1, column 2 is 1128 and row 2 starts at 1130. Row and
// column must be 0 to 2.
int TrackableData::rotationId(int row, int column)
{
    static constexpr int kRows[3] = {1123, 1126, 1130};
    return kRows[row] + column;
}

// Each pane uses the same control ids. That works because update() looks them up from its own
// panel, not from the dialog.
TrackableData::TrackableData(wxWindow* parent, SystemClientHandle client, int target, const std::string& name)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(292, 190)), m_client(client), m_target(target),
      m_name(name)
{
    new wxStaticBox(this, IDC_GROUP, wxString::FromUTF8(name), wxPoint(0, 0), wxSize(292, 190));
    label(this, "Location (mm)", 8, 20);
    edit(this, IDC_LOCATION_X, 96, 20);
    edit(this, IDC_LOCATION_Y, 158, 20);
    edit(this, IDC_LOCATION_Z, 220, 20);
    label(this, "Rotation", 8, 48);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            edit(this, rotationId(row, column), 96 + 62 * column, 48 + 26 * row);
    label(this, "Age: msec", 8, 128);
    edit(this, IDC_AGE, 96, 128);
    label(this, "R, P, Y", 8, 156);
    edit(this, IDC_ROLL, 96, 156);
    edit(this, IDC_PITCH, 158, 156);
    edit(this, IDC_YAW, 220, 156);
}

bool TrackableData::update(int target, graphics::OpenGlCtrl& view)
{
    if (target < 0 || target > 2 || !scIsValidHandle(m_client))
        return false;
    // Read before the pose call, so time spent in the call isn't counted in the age.
    const double nowMs = static_cast<double>(platform::monotonicMs());
    SCStylusState state{};
    if (scGetPoseState(m_client, target, &state, 0) != SCTW_OK)
        return false;
    const float* m = state.pose.pose;
    const int location[3] = {IDC_LOCATION_X, IDC_LOCATION_Y, IDC_LOCATION_Z};
    // The matrix is stored row by row with the position in its fourth column, at 3, 7 and 11.
    // Metres become millimetres: 0.125 shows as 125.0.
    for (int i = 0; i < 3; ++i)
        setTextIfChanged(this, location[i], paneText("%0.1f", double(m[3 + 4 * i]) * 1000.0));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            setTextIfChanged(this, rotationId(row, column), paneText("%0.4f", double(m[4 * row + column])));
    // Roll, pitch and yaw are the three floats after the matrix.
    const int angles[3] = {IDC_ROLL, IDC_PITCH, IDC_YAW};
    // The values hold the bits of floats, so they are reinterpreted, not converted: 0x3F800000
    // shows as 1.000.
    for (int i = 0; i < 3; ++i)
        setTextIfChanged(this, angles[i],
                         paneText("%6.3f", double(std::bit_cast<float>(state.pose.values[i]))));
    // The pose time is in seconds on the same clock as nowMs: 5020 ms against 5.0 s shows 20.0.
    setTextIfChanged(this, IDC_AGE, paneText("%0.1f", nowMs - 1000.0 * state.pose.time));

    float transposed[16];
    // OpenGL expects matrices column by column, so the position moves from 3, 7 and 11 to 12, 13
    // and 14.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            transposed[4 * column + row] = m[4 * row + column];
    const graphics::ColorAxis3D arms(kRed, kGreen, kBlue);
    view.Draw(new graphics::Axis(transposed, headColours(target), 0.05, &arms));
    return true;
}

} // namespace kivora::testers
