/*
 * Builds one camera's panel in two stages and keeps its fields current. The constructor lays out
 * the labels, read-only fields and a hidden frame that only marks a place; OnInitDialog() then
 * creates the drawing view over that frame, so the view is null until it has run. From then on the
 * owner calls showValues() regularly, which reads the solved state, camera values and pose from
 * the scene processing and writes them by control id. Values that are not solved are shown as
 * empty fields and not as zeros.
 */
#include "Calibration/DisplayElements.h"

#include "Platform/ImageProcessing/ImageProcessing.h"
#include "Calibration/CalibrationViewMath.h"

#include <wx/glcanvas.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>

namespace kivora::calibration {

namespace {

// Columns are 78 pixels apart (the width plus a gap of 2), so the third field ends at 84 + 2 x 78
// + 76 = 316, inside the panel's 322.
constexpr int kFieldLeft = 84;
constexpr int kFieldWidth = 76;
constexpr int kFieldHeight = 17;
constexpr int kRowTop = 302;
constexpr int kRowStep = 18;
// The ids run along the rows of a 3 by 4 pose: the skipped 1104, 1108 and 1112 are the location
// fields in the fourth column.
constexpr int kRotationIds[3][3] = {{1101, 1102, 1103}, {1105, 1106, 1107}, {1109, 1110, 1111}};

wxString format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

DisplayElements::DisplayElements(int imageWidth, int imageHeight, wxWindow* parent)
    : CalibrationDialogBase(parent, IDD, wxEmptyString, wxIconBundle(), wxDefaultPosition, wxSize(kWidth, kHeight),
                            wxBORDER_NONE),
      m_imageWidth(imageWidth), m_imageHeight(imageHeight),
      m_statusFont(wxFontInfo(11).FaceName("MS Sans Serif"))
{
    new wxStaticText(this, IDC_STATUS, "Calibrated", wxPoint(4, 2), wxSize(kWidth - 8, 16));
    m_light = new wxCheckBox(this, IDC_LIGHT, "Light", wxPoint(4, 20));
    m_viewFrame = new wxWindow(this, IDC_VIEW_FRAME, wxPoint(1, 42), wxSize(kWidth - 2, 240));
    m_viewFrame->Hide();
    new wxStaticBox(this, IDC_VALUE_GROUP, "Camera 0: XXXXXXXX", wxPoint(1, 286), wxSize(kWidth - 2, 168));
    // The two empty names leave room for the second and third rows of the rotation matrix, so the
    // index in this list is also the row number passed to addField().
    const char* rows[] = {"Location", "Rotation", "", "", "Lens Center", "Focal Length", "Kc", "Tangential"};
    for (int r = 0; r < 8; ++r)
        if (*rows[r])
            new wxStaticText(this, wxID_ANY, rows[r], wxPoint(8, kRowTop + r * kRowStep + 2));
    const int location[] = {IDC_LOCATION_X, IDC_LOCATION_Y, IDC_LOCATION_Z};
    for (int c = 0; c < 3; ++c)
        addField(location[c], c, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            addField(kRotationIds[r][c], c, 1 + r);
    addField(IDC_CENTER_X, 0, 4);
    addField(IDC_CENTER_Y, 1, 4);
    addField(IDC_FOCAL_X, 0, 5);
    addField(IDC_FOCAL_Y, 1, 5);
    addField(IDC_K1, 0, 6);
    addField(IDC_K2, 1, 6);
    addField(IDC_K3, 2, 6);
    addField(IDC_P1, 0, 7);
    addField(IDC_P2, 1, 7);
    Bind(wxEVT_MOUSEWHEEL, &DisplayElements::onMouseWheel, this);
}

// The drawables are cleared while the view still exists; the view itself is released afterwards
// with the members.
DisplayElements::~DisplayElements()
{
    if (m_view)
        m_view->ClearDrawableObjects();
}

void DisplayElements::addField(int id, int column, int row)
{
    new wxTextCtrl(this, id, wxEmptyString, wxPoint(kFieldLeft + column * (kFieldWidth + 2), kRowTop + row * kRowStep),
                   wxSize(kFieldWidth, kFieldHeight), wxTE_READONLY);
}

// A repeated call keeps the existing view. The image size given to the constructor is applied only
// after the view has been created.
bool DisplayElements::OnInitDialog()
{
    if (m_view)
        return true;
    const wxRect frame = m_viewFrame->GetRect();
    m_viewRect = {frame.x, frame.y, frame.x + frame.width, frame.y + frame.height};
    m_view = std::make_unique<graphics::OpenGlCtrl>();
    if (!m_view->Create(m_viewRect, this))
        return false;
    m_view->ChangeImageParams(m_imageWidth, m_imageHeight, false, graphics::OpenGlCtrl::Grey8);
    if (wxWindow* status = FindWindow(IDC_STATUS))
        status->SetFont(m_statusFont);
    // The group's place at normal size is kept because the owner needs its bottom edge to size the
    // view when the panel is enlarged.
    m_valueGroupRect = FindWindow(IDC_VALUE_GROUP)->GetRect();
    return true;
}

// Reads one camera's state and writes all its fields. A camera without a processor leaves the
// panel untouched, while an unsolved one has its old numbers cleared so that they cannot be taken
// for current ones.
void DisplayElements::showValues(Trevane::SceneProcessing& sp, int camera)
{
    Trevane::ImageProcessing* ip = sp.GetImageProcessing(camera);
    if (!ip)
        return;
    const std::vector<int> used = sp.IntrinsicImagesUsed();
    const std::vector<int> required = sp.IntrinsicMinNumImagesRequired();
    const std::vector<double> rms = sp.IntrinsicRmsError();
    // The lists may be shorter than the camera number; a missing entry counts as 0.
    auto at = [camera](const auto& values) { return size_t(camera) < values.size() ? values[size_t(camera)] : 0; };
    const bool solved = ip->GetIntrinsicSolved();
    kivora::setTextIfChanged(this, IDC_STATUS, panelStatusLine(solved, at(used), at(required), at(rms)));

    const int intrinsicIds[] = {IDC_CENTER_X, IDC_CENTER_Y, IDC_FOCAL_X, IDC_FOCAL_Y, IDC_K1,
                                IDC_K2,       IDC_K3,       IDC_P1,      IDC_P2};
    if (solved) {
        const cv::Matx33d K = ip->CameraMatrix();
        const cv::Vec<double, 5> d = ip->DistCoeffs();
        // OpenCV orders the distortion coefficients k1, k2, p1, p2, k3, while the fields list k3
        // before the tangential pair, hence the indices 0, 1, 4, 2, 3. The order here must match
        // intrinsicIds.
        const double values[] = {K(0, 2), K(1, 2), K(0, 0), K(1, 1), d[0], d[1], d[4], d[2], d[3]};
        for (int i = 0; i < 9; ++i)
            kivora::setTextIfChanged(this, intrinsicIds[i], format("%.3f", values[i]));
    } else {
        for (int id : intrinsicIds)
            kivora::setTextIfChanged(this, id, wxEmptyString);
    }

    const int locationIds[] = {IDC_LOCATION_X, IDC_LOCATION_Y, IDC_LOCATION_Z};
    float m[16] = {};
    // Both tests are needed: the world may be solved while this camera has no pose. The pose is
    // row-major with the translation in column 3, and the factor 1000 shows 0.25 as 250.0.
    if (sp.GetWorldSolved() && sp.GetCameraPose(camera, m)) {
        for (int i = 0; i < 3; ++i) {
            kivora::setTextIfChanged(this, locationIds[i], format("%.1f", double(m[4 * i + 3]) * 1000.0));
            for (int c = 0; c < 3; ++c)
                kivora::setTextIfChanged(this, kRotationIds[i][c], format("%0.3f", double(m[4 * i + c])));
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            kivora::setTextIfChanged(this, locationIds[i], wxEmptyString);
            for (int c = 0; c < 3; ++c)
                kivora::setTextIfChanged(this, kRotationIds[i][c], wxEmptyString);
        }
    }
}

bool DisplayElements::wheel(const wxPoint& screen, int rotation)
{
    // Without a view or its window the wheel is refused, so the caller can offer it elsewhere.
    wxWindow* window = m_view ? m_view->GetWindow() : nullptr;
    const wxRect r = window ? window->GetScreenRect() : wxRect();
    if (!window || !kivora::isPointInRect(&r, &screen))
        return false;
    m_view->OnMouseWheel(0, short(rotation), {screen.x, screen.y});
    return true;
}

void DisplayElements::onMouseWheel(wxMouseEvent& event)
{
    if (!wheel(ClientToScreen(event.GetPosition()), event.GetWheelRotation()))
        event.Skip();
}

} // namespace kivora::calibration
