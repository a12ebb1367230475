// One camera's panel in the calibration window: the camera view with the
// calibration's feature points, a status line, the "Light" check box and
// the camera's intrinsic values and pose.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"
#include "Calibration/CalibrationDialogBase.h"

#include <wx/checkbox.h>
#include <wx/font.h>

#include <memory>

namespace Trevane {
class SceneProcessing;
}

namespace kivora::calibration {

class DisplayElements : public CalibrationDialogBase {
public:
    enum : int { IDD = 103 };
    enum ControlId : int {
        IDC_VIEW_FRAME = 1000,
        IDC_STATUS = 1040,
        IDC_LIGHT = 1057,
        IDC_VALUE_GROUP = 1032,
        IDC_LOCATION_X = 1104,
        IDC_LOCATION_Y = 1108,
        IDC_LOCATION_Z = 1112,
        IDC_ROTATION_00 = 1101, // 1101-1103, 1105-1107, 1109-1111
        IDC_CENTER_X = 1004,
        IDC_CENTER_Y = 1005,
        IDC_FOCAL_X = 1008,
        IDC_FOCAL_Y = 1009,
        IDC_K1 = 1007,
        IDC_K2 = 1011,
        IDC_K3 = 1012,
        IDC_P1 = 1014,
        IDC_P2 = 1015,
    };
    // The panel's size in pixels.
    static constexpr int kWidth = 322;
    static constexpr int kHeight = 458;

    DisplayElements(int imageWidth, int imageHeight, wxWindow* parent);
    ~DisplayElements() override;

    // Creates the view over frame 1000 for the camera's image size.
    bool OnInitDialog();

    graphics::OpenGlCtrl* view() const { return m_view.get(); }
    wxCheckBox* lightCheckBox() const { return m_light; }
    const graphics::RECT& viewRect() const { return m_viewRect; }
    const wxRect& valueGroupRect() const { return m_valueGroupRect; }
    int imageWidth() const { return m_imageWidth; }
    int imageHeight() const { return m_imageHeight; }

    // The status line and value fields of the status tick for camera i.
    void showValues(Trevane::SceneProcessing& sceneProcessing, int camera);

    // Forwards the wheel to the view when the cursor (screen coordinates)
    // lies strictly inside it; false otherwise.
    bool wheel(const wxPoint& screen, int rotation);

private:
    void onMouseWheel(wxMouseEvent& event);
    void addField(int id, int x, int y);

    int m_imageWidth;
    int m_imageHeight;
    wxCheckBox* m_light = nullptr;
    wxWindow* m_viewFrame = nullptr;
    graphics::RECT m_viewRect;
    std::unique_ptr<graphics::OpenGlCtrl> m_view;
    wxRect m_valueGroupRect;
    wxFont m_statusFont;
};

} // namespace kivora::calibration
