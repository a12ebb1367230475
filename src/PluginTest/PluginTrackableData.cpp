/*
 * Shows one target's pose as read-only fields and as axes in a 3D view. A pose comes in through
 * poll(), which asks the target, or setPose(), which is handed a matrix; both leave it in m_pose.
 * Location, rotation and angles change only when draw() runs afterwards, while poll() writes the
 * age itself.
 */
#include "PluginTest/PluginTrackableData.h"

#include "DialogBase/DialogControls.h"
#include "GraphicsHelper/Drawables3D.h"
#include "GraphicsHelper/OpenGlCtrl.h"
#include "Platform/Kernel/Clock.h"

#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kivora::plugintester {

namespace {

constexpr graphics::COLORREF kRed = 255, kGreen = 65280, kBlue = 0xFF0000;
constexpr double kPi = 3.141592653589793;

// The format must take exactly one double. Longer results are cut to 24 characters, never overrun.
std::string text(const char* format, double value)
{
    char buffer[25];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

// Row-major input, angles in degrees, for yaw about z, then pitch about y, then roll about x. With
// m[0] = 0 and m[4] = 1, a quarter turn about z, yaw is 90. Near a pitch of 90 or -90 both atan2
// pairs shrink to zero, so roll and yaw lose their meaning.
std::array<float, 3> rollPitchYaw(const float (&m)[16])
{
    const float toDegrees = static_cast<float>(180.0 / kPi);
    const float roll = std::atan2(m[9], m[10]) * toDegrees;
    const float pitch = std::atan2(-m[8], std::sqrt(m[9] * m[9] + m[10] * m[10])) * toDegrees;
    const float yaw = std::atan2(m[4], m[0]) * toDegrees;
    return {roll, pitch, yaw};
}

// Id 1129 is skipped, so 1123 + 3 * row + column fails in the last row: (2, 1) is 1131, not 1130.
// Both arguments must be 0 to 2.
int TrackableData::rotationId(int row, int column)
{
    static constexpr int kRows[3] = {1123, 1126, 1130};
    return kRows[row] + column;
}

TrackableData::TrackableData(wxWindow* parent, VexalTarget* target, int kind, const std::string& name,
                             bool showAge)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(228, 190)), m_target(target), m_kind(kind),
      m_name(name), m_showAge(showAge)
{
    new wxStaticBox(this, IDC_GROUP, wxString::FromUTF8(name), wxPoint(0, 0), wxSize(228, 190));
    auto field = [this](int id, int x, int y) {
        auto* e = new wxTextCtrl(this, id, wxEmptyString, wxPoint(x, y), wxSize(52, 24), wxTE_READONLY);
        e->SetWindowVariant(wxWINDOW_VARIANT_SMALL);
    };
    auto label = [this](int id, const char* caption, int y) {
        auto* l = new wxStaticText(this, id, wxString::FromUTF8(caption), wxPoint(6, y + 4));
        l->SetWindowVariant(wxWINDOW_VARIANT_SMALL);
        return l;
    };
    label(wxID_ANY, "Location (mm)", 20);
    field(IDC_LOCATION_X, 66, 20);
    field(IDC_LOCATION_Y, 120, 20);
    field(IDC_LOCATION_Z, 174, 20);
    label(wxID_ANY, "Rotation", 48);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            field(rotationId(row, column), 66 + 54 * column, 48 + 26 * row);
    wxWindow* ageLabel = label(IDC_AGE_LABEL, "Age: msec", 128);
    field(IDC_AGE, 66, 128);
    // The age controls exist even when hidden, so finding them by id still works.
    ageLabel->Show(showAge);
    FindWindow(IDC_AGE)->Show(showAge);
    label(wxID_ANY, "R, P, Y", 156);
    field(IDC_ROLL, 66, 156);
    field(IDC_PITCH, 120, 156);
    field(IDC_YAW, 174, 156);
}

bool TrackableData::poll()
{
    if (!m_target)
        return false;
    // Read before the pose, and comparable only if the pose time uses the same clock: 5000 ms
    // against 4.98 s gives an age of 20.0.
    const double nowMs = static_cast<double>(platform::monotonicMs());
    kivora::Matrix4 pose{};
    double seconds = 0.0;
    // On failure the previous pose and age text stay as they were.
    if (!m_target->getLocalPose(pose, seconds))
        return false;
    std::memcpy(m_pose, pose.m, sizeof m_pose);
    if (m_showAge)
        setTextIfChanged(this, IDC_AGE, text("%0.1f", nowMs - 1000.0 * seconds));
    return true;
}

bool TrackableData::setPose(const float (&pose)[16])
{
    std::memcpy(m_pose, pose, sizeof m_pose);
    return true;
}

void TrackableData::draw(graphics::OpenGlCtrl& view)
{
    const float* m = m_pose;
    const int location[3] = {IDC_LOCATION_X, IDC_LOCATION_Y, IDC_LOCATION_Z};
    // Translation sits at 3, 7 and 11, in metres: 0.1234 shows as 123.4.
    for (int i = 0; i < 3; ++i)
        setTextIfChanged(this, location[i], text("%0.1f", double(m[3 + 4 * i]) * 1000.0));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            setTextIfChanged(this, rotationId(row, column), text("%0.3f", double(m[4 * row + column])));
    const std::array<float, 3> angles = rollPitchYaw(m_pose);
    const int ids[3] = {IDC_ROLL, IDC_PITCH, IDC_YAW};
    for (int i = 0; i < 3; ++i)
        setTextIfChanged(this, ids[i], text("%6.3f", double(angles[i])));

    // OpenGL order is column-major, so the translation moves to 12, 13 and 14.
    float transposed[16];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            transposed[4 * column + row] = m[4 * row + column];
    const graphics::COLORREF head = m_kind == KIND_POLLED ? kGreen : kRed;
    const graphics::ColorAxis3D arms(kRed, kGreen, kBlue);
    view.Draw(new graphics::Axis(transposed, graphics::ColorAxis3D(head, head, head), 0.05, &arms));
}

} // namespace kivora::plugintester
