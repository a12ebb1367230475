// A pane of the plug-in tester: the pose of one target of the tracker
// plug-in as numbers (location, rotation, roll/pitch/yaw, for polled panes
// the age) and its axis in one of the tester's 3-D views. Polled panes read
// the pose on every tick; event panes are handed the last move event's.
#pragma once

#include "KVTP_MVVexal/VexalTarget.h"

#include <wx/panel.h>

#include <array>
#include <string>

namespace kivora::graphics {
class OpenGlCtrl;
}

namespace kivora::plugintester {

// Roll, pitch and yaw in degrees of a row-major pose, each kept as a float:
// roll = atan2(m9, m10), pitch = atan2(-m8, sqrt(m9^2 + m10^2)),
// yaw = atan2(m4, m0).
std::array<float, 3> rollPitchYaw(const float (&m)[16]);

class TrackableData : public wxPanel {
public:
    enum Kind : int { KIND_POLLED = 0, KIND_EVENT = 1 };
    enum : int {
        IDC_GROUP = 1133,
        IDC_LOCATION_X = 1120,
        IDC_LOCATION_Y = 1121,
        IDC_LOCATION_Z = 1122,
        IDC_AGE_LABEL = 1118,
        IDC_AGE = 1129,
        IDC_ROLL = 1119,
        IDC_PITCH = 1134,
        IDC_YAW = 1135,
    };
    // The rotation edit of row r, column c (1123-1125, 1126-1128, 1130-1132).
    static int rotationId(int row, int column);

    TrackableData(wxWindow* parent, VexalTarget* target, int kind, const std::string& name, bool showAge);

    // Reads the target's pose (polled panes); false without a target or
    // when the read fails.
    bool poll();
    // Replaces the current pose (event panes); always true.
    bool setPose(const float (&pose)[16]);
    // Shows the current pose and draws its axis into the view.
    void draw(kivora::graphics::OpenGlCtrl& view);

    const float* pose() const { return m_pose; }
    // The window forgets the target before the device deletes it.
    void setTarget(VexalTarget* target) { m_target = target; }
    int kind() const { return m_kind; }

private:
    VexalTarget* m_target;
    int m_kind;
    std::string m_name;
    bool m_showAge;
    float m_pose[16] = {};
};

} // namespace kivora::plugintester
