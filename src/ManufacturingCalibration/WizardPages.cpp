/*
 * Builds and runs the wizard's dialogs, from the serial number over the single-camera and
 * four-camera steps to the change of unit. Constructors lay out controls and bind buttons;
 * OnInitDialog then fills the fields, creates views and starts the timers. On the calibration
 * pages the fast timer redraws the camera images with the detected points, while the slow timer
 * copies progress into the fields and enables the forward button. Pages pass results on through
 * the scene processing and the Scratch folder, and each names its successor in its end code.
 */
#include "ManufacturingCalibration/WizardPages.h"

#include "Calibration/CalibrationPrompts.h"
#include "Calibration/CalibrationTransfer.h"
#include "Internal/Common/FeatureFlags.h"
#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "ManufacturingCalibration/CalibrationWizard.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdio>
#include <filesystem>

namespace kivora::calibration {

using namespace colours;
using graphics::OpenGlCtrl;

namespace {

constexpr int kMargin = 10;
constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;

// The pattern must hold exactly one floating-point conversion: "%0.4f" with 0.25 gives "0.2500".
// Text over 63 characters is cut off rather than overrunning the buffer.
wxString format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The parent window owns the new control and deletes it with itself, as with the other controls
// made by these helpers. The 3 pixels bring the text roughly level with a field placed at the same
// y.
wxStaticText* label(wxWindow* parent, const char* text, int x, int y, int id = wxID_ANY)
{
    return new wxStaticText(parent, id, text, wxPoint(x, y + 3));
}

wxTextCtrl* field(wxWindow* parent, int id, int x, int y, int width = 90)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxPoint(x, y), wxSize(width, 28), wxTE_READONLY);
}

// The instruction text, without the edit's frame.
void instruction(wxWindow* parent, int x, int y, int width)
{
    new wxTextCtrl(parent, IDC_INSTRUCTION, wxEmptyString, wxPoint(x, y), wxSize(width, 64),
                   wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE);
}

wxChoice* lightingChoice(wxWindow* parent, int x, int y)
{
    label(parent, "Lighting Mode:", x, y);
    auto* choice = new wxChoice(parent, IDC_LIGHTING, wxPoint(x + 150, y), wxSize(70, 30));
    // Each entry's position equals its mode number, so the selection index can be used directly as
    // the index into the lighting tables.
    for (int i = 0; i < kLightingModes; ++i)
        choice->Append(wxString::Format("%d", i));
    return choice;
}

// "Images collected ... out of ...", "RMS:" and "Status:" below y.
int stepFields(wxWindow* parent, int x, int y)
{
    field(parent, IDC_IMAGES_USED, x, y, 60);
    label(parent, "out of", x + 70, y);
    field(parent, IDC_IMAGES_REQUIRED, x + 130, y, 60);
    y += 36;
    label(parent, "RMS:", x, y);
    field(parent, IDC_RMS, x + 70, y, 120);
    y += 36;
    label(parent, "Status:", x, y);
    field(parent, IDC_STATUS_TEXT, x + 70, y, 160);
    // Returns the y for the caller's next row, 112 below the one passed in (36 + 36 + 40): 260
    // comes back as 372.
    return y + 40;
}

void button(wxWindow* parent, int id, const char* text, int x, int y, int width = 260)
{
    new wxButton(parent, id, text, wxPoint(x, y), wxSize(width, 36));
}

int selection(wxWindow* page)
{
    // A page without the choice gives -1, the same value wxWidgets returns for no selection; both
    // applyLighting methods ignore it.
    auto* choice = dynamic_cast<wxChoice*>(page->FindWindow(IDC_LIGHTING));
    return choice ? choice->GetSelection() : -1;
}

} // namespace

// ---- the serial number -------------------------------------------------------

PageSerialNumber::PageSerialNumber(Trevane::SceneProcessing* sceneProcessing,
                                   const std::string& scratchFolder)
    : PageBase(sceneProcessing, 0, scratchFolder, IDD)
{
    label(this, "Enter the Velmora Serial Number", kMargin, kMargin + 30);
    new wxTextCtrl(this, IDC_SERIAL_EDIT, wxEmptyString, wxPoint(kMargin, kMargin + 70), wxSize(360, 32));
    auto* next = new wxButton(this, IDC_NEXT, "Individual Camera Calibration >>",
                              wxPoint(kMargin, kMargin + 120), wxSize(360, 36));
    // Makes Enter press this button, so a serial number can be typed and confirmed from the
    // keyboard.
    next->SetDefault();
    SetClientSize(400, 180);
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { onSerialEdit(); }, IDC_SERIAL_EDIT);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { onNext(); }, IDC_NEXT);
}

bool PageSerialNumber::OnInitDialog()
{
    if (!PageBase::OnInitDialog())
        return false;
    // A stored serial is shown as it is, and not passed back.
    const std::string serial =
        m_sceneProcessing ? m_sceneProcessing->GetVelmoraSerialNumber() : std::string();
    if (!serial.empty())
        showText(IDC_SERIAL_EDIT, wxString::FromUTF8(serial));
    return true;
}

void PageSerialNumber::onSerialEdit()
{
    const wxString text = static_cast<wxTextCtrl*>(FindWindow(IDC_SERIAL_EDIT))->GetValue();
    // Runs on each edit, so the scene processing follows the field as it is typed, in upper case:
    // "ab12" is stored as "AB12". An empty field is not passed on, and the last stored serial
    // stays.
    if (m_sceneProcessing && !text.empty())
        m_sceneProcessing->SetVelmoraSerialNumber(text.Upper().utf8_string());
}

void PageSerialNumber::onNext()
{
    Trevane::SerialNumberParams params;
    // The serial comes from the scene processing and not from the edit, so the file gets the
    // stored upper-case form. A failed save is only logged and the wizard still goes on to page 1,
    // with the end code 65537 (1 + 65536).
    params.SerialNumber() = m_sceneProcessing ? m_sceneProcessing->GetVelmoraSerialNumber() : std::string();
    const std::string path = (std::filesystem::path(m_scratchFolder) / kSerialNumberFile).string();
    if (!params.Save(path))
        KV_WARN("Cannot write the serial number to %s.", path.c_str());
    endPage(pageEndCode(1));
}

// ---- one camera --------------------------------------------------------------

PageIntrinsic::PageIntrinsic(Trevane::SceneProcessing* sceneProcessing, int pageIndex,
                             const std::string& scratchFolder)
    : PageBase(sceneProcessing, pageIndex, scratchFolder, IDD), m_camera(cameraOfPage(pageIndex))
{
    // This window stays hidden and only marks the area, 640 by 480, that createView later covers
    // with the camera's view.
    auto* frame = new wxWindow(this, IDC_VIEW_FRAME, wxPoint(kMargin, kMargin + 30),
                               wxSize(2 * kViewWidth, 2 * kViewHeight));
    frame->Hide();
    const int x = 2 * kMargin + 2 * kViewWidth;
    int y = kMargin + 30;
    label(this, "Camera:", x, y);
    field(this, IDC_CAMERA_NAME, x + 90, y, 160);
    y += 36;
    label(this, "Serial Number: ", x, y);
    field(this, IDC_CAMERA_SERIAL, x + 150, y, 100);
    y += 40;
    label(this, "Use 15x10 Checkerboard Grid", x, y);
    y += 32;
    instruction(this, x, y, 300);
    y += 72;
    lightingChoice(this, x, y);
    y += 40;
    y = stepFields(this, x, y);
    label(this, "Coverage:", x, y);
    field(this, IDC_COVERAGE, x + 100, y, 90);
    y += 44;
    button(this, IDC_RESTART, "Restart Calibration", x, y);
    button(this, IDC_REDO, "Redo Camera", x, y + 42);
    button(this, IDC_NEXT, "Next Camera >>", x, y + 84);
    // The button starts disabled because nothing is solved yet; OnSlowTimer enables it once this
    // camera's calibration is.
    FindWindow(IDC_NEXT)->Disable();
    // The taller of the two columns sets the height. With these sizes y is 416 here, so the
    // controls need 546 and the view 540, and 546 wins.
    SetClientSize(x + 320, std::max(y + 130, 3 * kMargin + 30 + 2 * kViewHeight));

    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { applyLighting(selection(this)); }, IDC_LIGHTING);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { restartCalibration(); }, IDC_RESTART);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { redoCamera(); }, IDC_REDO);
    // The page index decides the successor: page 2 ends with 3 in the high word, and page 4, the
    // last camera, leads to page 5, the common calibration.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { endPage(pageEndCode(m_pageIndex + 1)); }, IDC_NEXT);
}

bool PageIntrinsic::OnInitDialog()
{
    if (!PageBase::OnInitDialog())
        return false;
    showText(IDC_INSTRUCTION, wxEmptyString);
    // The setting belongs to the scene processing and outlives a page. The fixture page turns it
    // on, so a return to the camera pages has to turn it off again.
    if (m_sceneProcessing)
        m_sceneProcessing->SetManualCalibrationEnabled(false);
    static_cast<wxChoice*>(FindWindow(IDC_LIGHTING))->SetSelection(kDefaultLightingMode);
    // SetSelection sends no choice event, so the handler bound in the constructor does not run and
    // the default lighting has to be applied by hand.
    applyLighting(kDefaultLightingMode);
    Trevane::ImageAcquisition* acq = acquisition();
    kivora::setNumberIfChanged(this, IDC_CAMERA_SERIAL, acq ? acq->GetCameraSerialNumber(m_camera) : -1);
    m_view = createView(IDC_VIEW_FRAME, m_camera);
    showText(IDC_CAMERA_NAME, wizardCameraName(m_camera));
    if (m_pageIndex == 4)
        FindWindow(IDC_NEXT)->SetLabel("4 Camera Common Calibration >>");
    // Without an acquisition the page still opens, with -1 as the camera's serial number, but its
    // timers stay off and the forward button stays disabled.
    if (!acq)
        return true;
    lightOnly(m_camera);
    StartFastTimer();
    StartSlowTimer();
    return true;
}

void PageIntrinsic::applyLighting(int mode)
{
    Trevane::ImageAcquisition* acq = acquisition();
    // The range check covers the -1 that selection returns as well as the end of the table. Only
    // this page's camera is changed; the lighting of the others stays as it was.
    if (!acq || mode < 0 || mode >= kLightingModes)
        return;
    acq->SetExposure(m_camera, kIntrinsicLighting[mode].exposure);
    acq->SetIllumination(m_camera, kIntrinsicLighting[mode].illumination);
}

void PageIntrinsic::OnFastTimer()
{
    if (!m_view)
        return;
    // Each tick rebuilds the drawing from nothing: old objects go, then the image, the coverage
    // rectangle, the points and the grid boxes are added, and DrawToScreen shows the result.
    // Without image processing the view is still cleared and shown, so no stale picture remains.
    m_view->ClearDrawableObjects();
    Trevane::ImageProcessing* ip =
        m_sceneProcessing ? m_sceneProcessing->GetImageProcessing(m_camera) : nullptr;
    if (ip && acquisition()) {
        drawCameraImage(*m_view, m_camera, Trevane::ActiveModeIntrinsic);
        const cv::Rect coverage = ip->GetIntrinsicCoverageRoi();
        m_view->Draw(new graphics::Rect(
            graphics::RectI{coverage.x, coverage.y, coverage.width, coverage.height}, kYellow, 3.0));
        // The lock covers the reading of the point buffer and the grid boxes. It ends with this
        // block, so DrawToScreen runs without holding it.
        Trevane::SceneProcessing::AutoLock lock(*m_sceneProcessing, 0);
        drawFeaturePoints(*m_view, ip->IntrinsicPatternPointBuf(),
                          ip->GetIntrinsicPointsAdded() ? kGreen : kRed, true,
                          acquisition()->GetCameraWidth(m_camera));
        drawGridBoxes(*m_view, ip->GridRois());
    }
    m_view->DrawToScreen();
}

void PageIntrinsic::OnSlowTimer()
{
    Trevane::ImageProcessing* ip =
        m_sceneProcessing ? m_sceneProcessing->GetImageProcessing(m_camera) : nullptr;
    if (!ip)
        return;
    // The button follows the solved state on every tick, so it is disabled again if a redo takes
    // that state back.
    const bool solved = ip->GetIntrinsicSolved();
    setEnabled(this, IDC_NEXT, solved);
    showText(IDC_STATUS_TEXT, solved ? "Solved" : "Calculating...");
    const std::vector<int> used = m_sceneProcessing->IntrinsicImagesUsed();
    const std::vector<int> required = m_sceneProcessing->IntrinsicMinNumImagesRequired();
    const std::vector<double> rms = m_sceneProcessing->IntrinsicRmsError();
    // Gives 0 while a list has no entry for this camera yet. A camera of -1 becomes a huge size_t
    // and fails the same test, so it cannot index the list either.
    auto at = [this](const auto& values) {
        return size_t(m_camera) < values.size() ? values[size_t(m_camera)] : 0;
    };
    showText(IDC_IMAGES_USED, wxString::Format("%d", int(at(used))));
    showText(IDC_IMAGES_REQUIRED, wxString::Format("%d", int(at(required))));
    showText(IDC_RMS, format("%0.4f", double(at(rms))));
    // The doubled percent sign prints one: a coverage of 87.4 shows as "87%".
    showText(IDC_COVERAGE, format("%.0f%%", ip->GetIntrinsicCoveragePercentage()));
}

void PageIntrinsic::redoCamera()
{
    if (!m_sceneProcessing)
        return;
    // The common and the fixture calibration are built on each camera's own, so redoing one camera
    // discards those two as well, both their files and their results in memory. The other cameras'
    // own calibrations are kept.
    if (Trevane::ImageProcessing* ip = m_sceneProcessing->GetImageProcessing(m_camera))
        removeScratchFile(ip->IntrinsicFileName());
    removeScratchFile(m_sceneProcessing->FormFileName(Trevane::ActiveModeExtrinsic));
    removeScratchFile(m_sceneProcessing->FormFileName(Trevane::ActiveModeWorld));
    m_sceneProcessing->ResetIndividualIntrinsicCalibration(m_camera);
    m_sceneProcessing->ResetExtrinsicCalibration();
    m_sceneProcessing->ResetWorldCalibration();
    lightOnly(m_camera);
}

void PageIntrinsic::OnPageDestroy()
{
    // The timers stop before the view is released, so no tick can draw into it in the meantime.
    // The base comes last and withdraws the library's callbacks.
    StopFastTimer();
    StopSlowTimer();
    if (m_view)
        releaseView(*m_view);
    PageBase::OnPageDestroy();
}

std::vector<OpenGlCtrl*> PageIntrinsic::views() const
{
    // The list is empty before OnInitDialog or when the view could not be created, and the mouse
    // wheel then goes to the default handling.
    return m_view ? std::vector<OpenGlCtrl*>{m_view.get()} : std::vector<OpenGlCtrl*>{};
}

// ---- four cameras ------------------------------------------------------------

FourCameraPage::FourCameraPage(Trevane::SceneProcessing* sceneProcessing, int pageIndex,
                               const std::string& scratchFolder, int dialogId, const char* title)
    : PageBase(sceneProcessing, pageIndex, scratchFolder, dialogId)
{
    label(this, title, kMargin, kMargin);
    // Cameras 3, 2, 1, 0 from left to right, each with its fields below.
    for (int place = 0; place < 4; ++place) {
        // Place 0 is camera 3 at x = 10, and place 3 is camera 0 at x = 1000 (10 + 3 x 330). The
        // control ids are indexed by camera and not by place, so the other methods need not know
        // this order.
        const int camera = 3 - place;
        const int x = kMargin + place * (kViewWidth + kMargin);
        const int y = kMargin + 40;
        new wxStaticBox(this, wxID_ANY, wxEmptyString, wxPoint(x, y), wxSize(kViewWidth, kViewHeight + 90));
        auto* frame = new wxWindow(this, kViewFrames[camera], wxPoint(x + 4, y + 16),
                                   wxSize(kViewWidth - 8, kViewHeight - 20));
        frame->Hide();
        label(this, "Camera:", x + 4, y + kViewHeight);
        field(this, kNameFields[camera], x + 90, y + kViewHeight, 150);
        label(this, "Serial Number: ", x + 4, y + kViewHeight + 34);
        field(this, kSerialFields[camera], x + 150, y + kViewHeight + 34, 100);
    }
}

void FourCameraPage::createViews()
{
    // A view that could not be made is stored as null rather than left out, so index i stays
    // camera i. This is why the loops over m_views test each entry.
    for (int i = 0; i < 4; ++i)
        m_views.push_back(createView(kViewFrames[i], i));
}

void FourCameraPage::fillCameraFields()
{
    Trevane::ImageAcquisition* acq = acquisition();
    for (int i = 0; i < 4; ++i) {
        showText(kNameFields[i], wizardCameraName(i));
        // The names depend only on the index and are shown even without an acquisition; the serial
        // number fields then stay as they are.
        if (acq)
            kivora::setNumberIfChanged(this, kSerialFields[i], acq->GetCameraSerialNumber(i));
    }
}

void FourCameraPage::drawViews(int step, const std::vector<std::vector<cv::Point2f>>& points,
                               graphics::COLORREF colour, bool rectangles,
                               const std::vector<std::vector<Trevane::GridRoi>>* grids)
{
    // Clearing and showing run over all views, outside the camera loop, so the view of a camera
    // that is no longer connected goes blank instead of keeping its last image.
    for (auto& view : m_views)
        if (view)
            view->ClearDrawableObjects();
    Trevane::ImageAcquisition* acq = acquisition();
    if (acq && m_sceneProcessing) {
        // Bounded by both counts: three connected cameras draw views 0 to 2, and before
        // createViews has run nothing is drawn.
        const int cameras = std::min(acq->GetNumConnectedCameras(), int(m_views.size()));
        for (int i = 0; i < cameras; ++i) {
            OpenGlCtrl* view = m_views[size_t(i)].get();
            if (!view || !m_sceneProcessing->GetImageProcessing(i))
                continue;
            // The fixed target box of the common calibration, which its instruction text refers
            // to. It takes x, y, width and height, so it reaches from (30, 60) to (610, 440).
            if (rectangles)
                view->Draw(new graphics::Rect(graphics::RectI{30, 60, 580, 380}, kYellow, 3.0));
            drawCameraImage(*view, i, step);
            // The point and grid lists may be shorter than the number of cameras, so each index is
            // checked; a camera without an entry just shows its image.
            if (size_t(i) < points.size())
                drawFeaturePoints(*view, points[size_t(i)], colour, true, acq->GetCameraWidth(i));
            if (grids && size_t(i) < grids->size())
                drawGridBoxes(*view, (*grids)[size_t(i)]);
        }
    }
    for (auto& view : m_views)
        if (view)
            view->DrawToScreen();
}

void FourCameraPage::OnPageDestroy()
{
    // Timers first, then the callbacks are taken off the views, then the views are destroyed. In
    // another order a tick or a callback could meet a view that is half released.
    StopFastTimer();
    StopSlowTimer();
    for (auto& view : m_views)
        if (view)
            releaseView(*view);
    m_views.clear();
    PageBase::OnPageDestroy();
}

std::vector<OpenGlCtrl*> FourCameraPage::views() const
{
    std::vector<OpenGlCtrl*> out;
    for (const auto& view : m_views)
        if (view)
            out.push_back(view.get());
    return out;
}

int FourCameraPage::layOutStep(int step, const char* redo, const char* next, bool redoFirst)
{
    // Everything below the views hangs on this y, which is 390 with the present sizes (10 + 40 +
    // 240 + 100). It is returned so that a page can add its own row, as both do at y + 100.
    const int y = kMargin + 40 + kViewHeight + 100;
    label(this, "Use 9x6 Checkerboard Grid", kMargin, y);
    instruction(this, kMargin, y + 30, 600);
    stepFields(this, 2 * kMargin + 2 * kViewWidth, y);
    const int bx = 3 * kMargin + 3 * kViewWidth;
    // With redoFirst the redo button sits at y = 390 and the restart button at 432; otherwise the
    // two change places. The forward button stays at 474.
    button(this, IDC_RESTART, "Restart Calibration", bx, redoFirst ? y + 42 : y);
    button(this, IDC_REDO, redo, bx, redoFirst ? y : y + 42);
    button(this, IDC_NEXT, next, bx, y + 84);
    SetClientSize(5 * kMargin + 4 * kViewWidth, y + 140);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { restartCalibration(); }, IDC_RESTART);
    // The step's result file goes, and the step starts again.
    Bind(
        wxEVT_BUTTON,
        [this, step](wxCommandEvent&) {
            if (!m_sceneProcessing)
                return;
            // The handler holds its own copy of step, because it runs long after layOutStep has
            // returned and a reference would be dangling by then.
            removeScratchFile(m_sceneProcessing->FormFileName(step));
            if (step == Trevane::ActiveModeExtrinsic)
                m_sceneProcessing->ResetExtrinsicCalibration();
            else
                m_sceneProcessing->ResetWorldCalibration();
        },
        IDC_REDO);
    return y;
}

// ---- the common calibration --------------------------------------------------

PageExtrinsic::PageExtrinsic(Trevane::SceneProcessing* sceneProcessing, const std::string& scratchFolder)
    : FourCameraPage(sceneProcessing, 5, scratchFolder, IDD, "4 Camera Common Calibration")
{
    const int y =
        layOutStep(Trevane::ActiveModeExtrinsic, "Redo 4 Camera", "Final Fixture Calibration >>", false);
    lightingChoice(this, kMargin, y + 100);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { applyLighting(selection(this)); }, IDC_LIGHTING);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { endPage(pageEndCode(6)); }, IDC_NEXT);
}

bool PageExtrinsic::OnInitDialog()
{
    if (!PageBase::OnInitDialog())
        return false;
    showText(IDC_INSTRUCTION,
             "Hold the target so it is completely within all of the\r\nyellow rectangular boxes at the same "
             "time.\r\n");
    // Disabled at once, so that the forward button cannot be pressed before the first slow tick,
    // half a second later, has checked the solved state.
    setEnabled(this, IDC_NEXT, false);
    if (m_sceneProcessing)
        m_sceneProcessing->SetManualCalibrationEnabled(false);
    createViews();
    if (!acquisition())
        return true;
    static_cast<wxChoice*>(FindWindow(IDC_LIGHTING))->SetSelection(kDefaultLightingMode);
    applyLighting(kDefaultLightingMode);
    // All cameras are lit because this step needs the target in several views at once, while the
    // single-camera pages left just one lit.
    lightOnly(-1);
    fillCameraFields();
    StartFastTimer();
    StartSlowTimer();
    return true;
}

void PageExtrinsic::applyLighting(int mode)
{
    Trevane::ImageAcquisition* acq = acquisition();
    if (!acq || mode < 0 || mode >= kLightingModes)
        return;
    // Unlike the single-camera page this one sets every connected camera, from its own lighting
    // table. An invalid mode leaves exposure and illumination untouched.
    const int cameras = acq->GetNumConnectedCameras();
    for (int i = 0; i < cameras; ++i) {
        acq->SetExposure(i, kExtrinsicLighting[mode].exposure);
        acq->SetIllumination(i, kExtrinsicLighting[mode].illumination);
    }
}

void PageExtrinsic::OnFastTimer()
{
    if (!m_sceneProcessing) {
        drawViews(Trevane::ActiveModeExtrinsic, {}, kCyan, true, nullptr);
        return;
    }
    const std::vector<std::vector<Trevane::GridRoi>> grids = m_sceneProcessing->ExtrinsicGridRois();
    const graphics::COLORREF colour = m_sceneProcessing->ExtrinsicImageSetAdded() ? kCyan : kMagenta;
    // The grid boxes are already in a local copy at this point. The point buffer is read inside
    // drawViews, so the lock has to last through that call and is released on return.
    Trevane::SceneProcessing::AutoLock lock(*m_sceneProcessing, 1);
    drawViews(Trevane::ActiveModeExtrinsic, m_sceneProcessing->ExtrinsicPatternPointBuf(), colour, true,
              &grids);
}

void PageExtrinsic::OnSlowTimer()
{
    if (!m_sceneProcessing)
        return;
    const bool solved = m_sceneProcessing->GetExtrinsicSolved();
    setEnabled(this, IDC_NEXT, solved);
    showText(IDC_STATUS_TEXT, solved ? "Solved" : "Calculating...");
    showText(IDC_IMAGES_USED, wxString::Format("%d", m_sceneProcessing->ExtrinsicImageSetsUsed()));
    showText(IDC_IMAGES_REQUIRED,
             wxString::Format("%d", m_sceneProcessing->ExtrinsicMinNumImageSetsRequired()));
    showText(IDC_RMS, format("%0.4f", m_sceneProcessing->ExtrinsicRmsError()));
}

// ---- the fixture -------------------------------------------------------------

PageWorld::PageWorld(Trevane::SceneProcessing* sceneProcessing, const std::string& scratchFolder,
                     const std::string& calibratedFolder, const CalibrationFiles& files)
    : FourCameraPage(sceneProcessing, 6, scratchFolder, IDD, "Final Fixture Calibration"),
      m_calibratedFolder(calibratedFolder), m_files(files)
{
    // The forward button on this page reads "Calibrate" and starts calibrate instead of ending the
    // page. The way on to page 7 is through completeCalibration.
    const int y = layOutStep(Trevane::ActiveModeWorld, "Redo Fixture", "Calibrate", true);
    label(this, "Lighting:", kMargin, y + 100);
    label(this, "Exp:", kMargin + 100, y + 100);
    // These fields are read-only and filled by onPageMessage when the library reports a lighting
    // change; the page offers no choice of its own.
    field(this, IDC_EXPOSURE_SHOWN, kMargin + 150, y + 100, 60);
    label(this, "Illum:", kMargin + 230, y + 100);
    field(this, IDC_ILLUMINATION_SHOWN, kMargin + 290, y + 100, 60);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { calibrate(); }, IDC_NEXT);
}

bool PageWorld::OnInitDialog()
{
    if (!PageBase::OnInitDialog())
        return false;
    showText(IDC_INSTRUCTION, "Gently place the calibration fixture securely atop\r\nthe Velmora display");
    if (m_sceneProcessing)
        m_sceneProcessing->SetManualCalibrationEnabled(true);
    createViews();
    // No test for a missing acquisition is needed: lightOnly and fillCameraFields cope with that
    // themselves, and the timers start either way.
    lightOnly(-1);
    fillCameraFields();
    StartFastTimer();
    StartSlowTimer();
    return true;
}

void PageWorld::onPageMessage(int message, int wparam, long lparam)
{
    if (message == WM_LIGHTING_CHANGED) {
        kivora::setNumberIfChanged(this, IDC_EXPOSURE_SHOWN, wparam);
        kivora::setNumberIfChanged(this, IDC_ILLUMINATION_SHOWN, lparam);
    } else if (message == WM_MODE_CHANGED && m_sceneProcessing && wparam == Trevane::ActiveModeRunning &&
               lparam == Trevane::ActiveModeWorld) {
        // The base's handling (the images flag) goes first here, so that
        // the completion's own flag is the one that stays.
        PageBase::onPageMessage(message, wparam, lparam);
        // Only the step from world to running counts as completion. The message was queued by
        // ModeChanged, so the boxes and uploads run on the window's thread and not on the
        // library's. The return keeps the base from handling the message a second time.
        completeCalibration();
        return;
    }
    PageBase::onPageMessage(message, wparam, lparam);
}

void PageWorld::OnFastTimer()
{
    if (!m_sceneProcessing) {
        drawViews(Trevane::ActiveModeWorld, {}, kCyan, false, nullptr);
        return;
    }
    const graphics::COLORREF colour = m_sceneProcessing->ExtrinsicImageSetAdded() ? kCyan : kMagenta;
    Trevane::SceneProcessing::AutoLock lock(*m_sceneProcessing, 2);
    drawViews(Trevane::ActiveModeWorld, m_sceneProcessing->WorldPatternPointBuf(), colour, false, nullptr);
}

void PageWorld::OnSlowTimer()
{
    if (!m_sceneProcessing)
        return;
    // "Calibrate" depends on the common calibration and not on this step's own result. It
    // therefore stays available once the fixture is solved, which lets calibrate run the
    // completion again.
    setEnabled(this, IDC_NEXT, m_sceneProcessing->GetExtrinsicSolved());
    const bool solved = m_sceneProcessing->GetWorldSolved();
    showText(IDC_STATUS_TEXT, solved ? "Solved" : "Calculating...");
    // This step counts a single result, so the display goes from 0 out of 1 to 1 out of 1.
    showText(IDC_IMAGES_USED, wxString::Format("%d", solved ? 1 : 0));
    showText(IDC_IMAGES_REQUIRED, "1");
    showText(IDC_RMS, format("%0.4f", m_sceneProcessing->WorldRmsError()));
}

void PageWorld::calibrate()
{
    if (!m_sceneProcessing)
        return;
    // In world mode the options are set first and the request comes last, so that they already
    // hold when it is made. In running mode the calibration is done, and a mode change is posted
    // to repeat the saving and upload along the normal path. In any other mode the button does
    // nothing.
    const int mode = m_sceneProcessing->Mode();
    if (mode == Trevane::ActiveModeWorld) {
        m_sceneProcessing->SetWorldCycleLightingEnabled(true);
        m_sceneProcessing->SetManualCalibrationEnabled(false);
        m_sceneProcessing->RequestManualCalibration();
    } else if (mode == Trevane::ActiveModeRunning) {
        // The completion again, after a refused upload.
        ModeChanged(Trevane::ActiveModeRunning, Trevane::ActiveModeWorld);
    }
}

std::string PageWorld::calibrationFileName() const
{
    // The time is that of the fixture calibration and not of the save, so repeating the completion
    // for the same result writes the same file name again. A time of 14:07:09 and 12 ms ends the
    // name in "14-07-09-012.xml", and an empty serial starts it with "CameraCal".
    const std::string serial =
        m_sceneProcessing ? m_sceneProcessing->GetVelmoraSerialNumber() : std::string();
    const Trevane::CalibrationTime t = m_sceneProcessing
                                           ? m_sceneProcessing->GetCompleteRuntimeParams().World().Time()
                                           : Trevane::CalibrationTime{};
    // The serial is the operator's (or a loaded file's): only file-name
    // characters of it make the name, so it stays in its folder.
    return kivora::formatText("%s_%04d-%02d-%02d_%02d-%02d-%02d-%03d.xml",
                              serial.empty() ? "CameraCal" : kivora::fileNamePart(serial).c_str(), t.year,
                              t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

void PageWorld::completeCalibration()
{
    // Saves, asks, uploads, clears and then moves on, in that order. Each early return keeps the
    // page open with the calibration still in memory, so "Calibrate" can start the sequence again.
    if (!m_sceneProcessing)
        return;
    setMarlixAcquisitionImages(0, true);

    // The first folder that is set wins: the one for calibrated units, then Scratch, then the
    // system's temporary folder.
    std::string folder = m_calibratedFolder;
    if (folder.empty())
        folder = m_scratchFolder;
    if (folder.empty())
        folder = std::filesystem::temp_directory_path().string();
    std::error_code ec;
    // A failure to create the folder is not reported here; it shows up as a failed save just
    // below.
    if (!std::filesystem::is_directory(folder, ec))
        std::filesystem::create_directories(folder, ec);

    const std::string xml = (std::filesystem::path(folder) / calibrationFileName()).string();
    if (!m_sceneProcessing->SaveCompleteCameraParams(xml)) {
        KV_ERROR("Cannot save the calibration to %s.", xml.c_str());
        calibrationPrompts().showMessage("Failed to save local copy calibration to PC", "Save Error",
                                         PromptIcon::Error);
        return;
    }
    std::filesystem::path dat(xml);
    // The raw data gets the same folder and base name as the calibration, so the two files can be
    // matched later.
    dat.replace_extension(".dat");
    bool dataSaved = false;
    // Empty raw data is normal and writes no file. A failed save of it is logged but does not stop
    // the upload of the calibration; dataSaved then keeps the data file out of the transfer.
    if (!m_sceneProcessing->GetRawCameraCalibrationEmpty()) {
        dataSaved = m_sceneProcessing->SaveRawCameraCalibrationData(dat.string());
        if (!dataSaved)
            KV_ERROR("Cannot save the calibration data to %s.", dat.string().c_str());
    }

    // Answering No leaves the saved files where they are and the page open.
    if (wxMessageBox("Upload new calibration to Velmora?", "Successful Calibration Completed",
                     wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    {
        // The busy cursor lasts as long as this block, so it is gone before the completion message
        // appears.
        wxBusyCursor wait;
        if (!uploadCalibration(xml.c_str(), true)) {
            calibrationPrompts().showMessage("Failed to send calibration file to Velmora", "Save Error",
                                             PromptIcon::Error);
            return;
        }
        // A refused data file keeps the page, after the transfer's own box:
        // the unit is not done until the board has both.
        if (dataSaved && std::filesystem::is_regular_file(dat, ec) &&
            !uploadCalibration(dat.string().c_str(), false))
            return;
    }
    // Reached only when nothing was refused. Clearing any earlier would take away the serial
    // number and the calibration that a repeated attempt needs.
    clearScratchCalibration(m_sceneProcessing, m_scratchFolder, m_files);
    calibrationPrompts().showMessage("Upload Completed.\n\nReady to Calibrate Next Unit",
                                     "Calibration Upload", PromptIcon::Information);
    endPage(pageEndCode(7));
}

// ---- the next unit -----------------------------------------------------------

PageNextUnit::PageNextUnit(Trevane::SceneProcessing* sceneProcessing, const std::string& scratchFolder,
                           bool gradientAvailable)
    : PageBase(sceneProcessing, 7, scratchFolder, IDD)
{
    instruction(this, kMargin, kMargin + 30, 700);
    // The helper makes the text 64 pixels high, too little for the three lines of this page.
    FindWindow(IDC_INSTRUCTION)->SetSize(wxSize(700, 90));
    label(this, "Hardware Ready:", kMargin, kMargin + 140);
    m_indicator = new CGradientStatic(this, IDC_HARDWARE_READY, wxPoint(kMargin + 180, kMargin + 136),
                                      wxSize(120, 32), gradientAvailable);
    auto* next = new wxButton(this, IDC_NEXT, "Restart Calibration >>", wxPoint(kMargin, kMargin + 190),
                              wxSize(300, 36));
    next->SetDefault();
    SetClientSize(720, 250);
    // The plain code has 0 in its high word, so the next unit begins again at the serial number
    // page.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { endPage(kPageOk); }, IDC_NEXT);
}

bool PageNextUnit::OnInitDialog()
{
    if (!PageBase::OnInitDialog())
        return false;
    showText(IDC_INSTRUCTION,
             "Unplug the current unit and replace with the next unit to be calibrated.\r\nDo not restart "
             "calibration until after the new unit has been recognized\r\nand the hardware is ready.");
    if (m_indicator) {
        m_indicator->SetCaption(wxEmptyString);
        // Equal start and end colours turn the gradient into one flat colour. The indicator begins
        // as ready, and the first fast tick, 30 ms later, corrects it if needed.
        m_indicator->SetColor(kReady);
        m_indicator->SetGradientColor(kReady);
        m_indicator->Refresh();
    }
    StartFastTimer();
    return true;
}

void PageNextUnit::OnFastTimer()
{
    if (!m_indicator)
        return;
    Trevane::ImageAcquisition* acq = acquisition();
    // Ready means exactly four available cameras; with fewer, or without an acquisition, the
    // indicator shows not ready.
    const graphics::COLORREF colour = acq && acq->GetNumAvailableCameras() == 4 ? kReady : kNotReady;
    // Both colours are set together, so comparing one is enough. Without this test the control
    // would be repainted on every tick.
    if (colour == m_indicator->GetColor())
        return;
    m_indicator->SetColor(colour);
    m_indicator->SetGradientColor(colour);
    m_indicator->Refresh();
}

void PageNextUnit::OnPageDestroy()
{
    // The timer stops before the indicator goes, and the pointer is cleared so that OnFastTimer
    // would return at once if it were still called.
    StopFastTimer();
    if (m_indicator) {
        m_indicator->Destroy();
        m_indicator = nullptr;
    }
    PageBase::OnPageDestroy();
}

} // namespace kivora::calibration
