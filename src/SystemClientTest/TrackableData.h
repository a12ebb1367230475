// A pane of the system client tester: the live pose of one target (stylus,
// glasses or secondary device) as numbers, and the target's axis in the
// tester's 3-D view. A child window of the tester; it goes with it.
#pragma once

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <wx/panel.h>

#include <string>

namespace kivora::graphics {
class OpenGlCtrl;
}

namespace kivora::testers {

class TrackableData : public wxPanel {
public:
    enum : int {
        IDC_GROUP = 1133,
        IDC_LOCATION_X = 1120,
        IDC_LOCATION_Y = 1121,
        IDC_LOCATION_Z = 1122,
        IDC_ROTATION_FIRST = 1123, // 1123-1125, 1126-1128, then 1130-1132
        IDC_AGE = 1129,
        IDC_ROLL = 1119,
        IDC_PITCH = 1134,
        IDC_YAW = 1135,
    };
    // The rotation edits of row r (0..2), column c (0..2).
    static int rotationId(int row, int column);

    TrackableData(wxWindow* parent, SystemClientHandle client, int target, const std::string& name);

    // Reads the target's pose and shows it; draws its axis into the view.
    // False (fields kept, nothing drawn) for another index, without a
    // client or when the request fails.
    bool update(int target, kivora::graphics::OpenGlCtrl& view);

    int target() const { return m_target; }
    const std::string& name() const { return m_name; }

private:
    SystemClientHandle m_client;
    int m_target;
    std::string m_name;
};

// "%0.1f" ... as the pane writes them, at most 24 characters.
std::string paneText(const char* format, double value);

} // namespace kivora::testers
