/*
 * Links the processing library's threads to the windows and draws what the windows have in common.
 * Callbacks go through a poster that turns them into queued thread events, which the window then
 * handles on its own thread. The poster's mutex guards its open flag, and the owner must call
 * close() before the window goes away. The drawing helpers put an image behind a view first and
 * then add overlays to it, with the same mirror flag given to both so that they line up.
 */
#include "Calibration/CalibrationWindowParts.h"

#include "DialogBase/DialogControls.h"
#include "KvVexalBase/FileVersionInfo.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/power.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstring>

namespace kivora::calibration {

wxDEFINE_EVENT(EVT_CALIBRATION_MESSAGE, wxThreadEvent);

// The lock is held until the event is queued, so close() cannot finish halfway through a post.
// wxQueueEvent takes ownership of the event, which is why it is not deleted here.
void CalibrationMessagePoster::post(int message, int wparam, long lparam)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open || !m_window)
        return;
    auto* event = new wxThreadEvent(EVT_CALIBRATION_MESSAGE, message);
    event->SetInt(wparam);
    event->SetExtraLong(lparam);
    wxQueueEvent(m_window, event);
}

// The float travels as its bit pattern because the event carries only integers and a cast would
// lose the fraction: 2.5 seconds goes out as 0x40200000, and seconds() turns it back into 2.5.
void CalibrationMessagePoster::timeRemaining(int mode, float seconds)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    post(WM_TIME_REMAINING, mode, long(bits));
}

// Once this returns no further event is queued, but events already in the queue can still arrive,
// so the receiver needs its own test for them.
void CalibrationMessagePoster::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
}

bool CalibrationMessagePoster::open() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

float CalibrationMessagePoster::seconds(const wxThreadEvent& event)
{
    // Narrowing to 32 bits recovers what timeRemaining() stored, whatever the width of long on the
    // platform.
    const uint32_t bits = uint32_t(event.GetExtraLong());
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void WindowPrompts::showMessage(const std::string& text, const std::string& caption, PromptIcon icon)
{
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption),
                 wxOK | (icon == PromptIcon::Error ? wxICON_ERROR : wxICON_INFORMATION), wxGetActiveWindow());
}

// The frequency and duration are ignored; the system bell has neither.
void WindowPrompts::beep(int, int)
{
    wxBell();
}

void applyPowerEvent(Trevane::ImageAcquisition* acquisition, int event)
{
    if (!acquisition)
        return;
    if (event == 4)
        acquisition->PrepareForSuspend();
    else if (event == 6 || event == 18)
        acquisition->ResumeFromSuspend();
}

void bindPowerEvents(wxEvtHandler& window, std::function<void(int)> handler)
{
#ifdef wxHAS_POWER_EVENTS
    // Each binding keeps its own copy of the handler, so the caller's object may go away after
    // this call. Whatever the handler captured must still outlive the window's bindings.
    window.Bind(wxEVT_POWER_SUSPENDED, [handler](wxPowerEvent& event) {
        handler(4);
        event.Skip();
    });
    window.Bind(wxEVT_POWER_RESUME, [handler](wxPowerEvent& event) {
        handler(18);
        event.Skip();
    });
#else
    (void)window;
    (void)handler;
#endif
}

bool showCameraImage(Trevane::ImageProcessing& processor, const Trevane::ImageAcquisition& acquisition,
                     graphics::OpenGlCtrl& view, bool undistorted, bool mirror)
{
    // The lock spans the blanking and the hand-over, because both use the processor's own buffer
    // and not a copy.
    Trevane::ImageProcessing::AutoLock imageLock(processor, undistorted ? 2 : 0);
    cv::Mat& image = undistorted ? processor.GetImageUndistorted() : processor.GetImageRaw();
    if (image.empty() || image.type() != CV_8UC1)
        return false;
    // The blanking covers rows times step bytes, so any padding at the row ends is cleared too.
    if (acquisition.GetBlobProvider())
        std::memset(image.data, 0, size_t(image.rows) * image.step);
    view.SetBackImage(image.data, image.cols, image.rows, int(image.step), mirror);
    return true;
}

void drawFeaturePoints(graphics::OpenGlCtrl& view, const std::vector<cv::Point2f>& points,
                       graphics::COLORREF colour, bool mirror, int imageWidth)
{
    // With a width of 640, a point at x = 100 is drawn at 540 when mirrored; y stays as it is.
    for (const cv::Point2f& p : points)
        view.Draw(new graphics::Dot({mirror ? imageWidth - p.x : p.x, p.y}, colour, 5));
}

void drawTimeRemaining(graphics::OpenGlCtrl& view, float seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%4.1f", double(seconds));
    view.Draw(new graphics::Annotation({20, 40}, text, colours::kGreen, 1.0));
}

void drawGridBoxes(graphics::OpenGlCtrl& view, const std::vector<Trevane::GridRoi>& cells)
{
    for (const Trevane::GridRoi& cell : cells) {
        cv::Point2f corners[4];
        cell.box.points(corners);
        const graphics::COLORREF colour = cell.covered ? colours::kGridCovered : colours::kGridOpen;
        const auto stipple = graphics::StippleType(cell.covered ? 0 : 5);
        // The modulo joins the fourth corner back to the first, which closes the box.
        for (int c = 0; c < 4; ++c) {
            const cv::Point2f& a = corners[c];
            const cv::Point2f& b = corners[(c + 1) % 4];
            view.Draw(new graphics::Line({a.x, a.y}, {b.x, b.y}, colour, 1.0, stipple));
        }
    }
}

CAboutDlg::CAboutDlg(wxWindow* parent, int dialogId, int fileDateId)
    : wxDialog(parent, dialogId, "About Trevane Calibration", wxDefaultPosition, wxSize(360, 190))
{
    // Each label starts with its field's name, and that name stays visible when the version record
    // cannot be read.
    const std::pair<int, const char*> lines[] = {{IDC_DESCRIPTION, "FileDescription"},
                                                 {IDC_VERSION, "ProductVersion"},
                                                 {IDC_COMPANY, "CompanyName"},
                                                 {IDC_LEGAL, "LegalCopyright"},
                                                 {fileDateId, "FileDate"}};
    int y = 10;
    for (const auto& [id, text] : lines) {
        new wxStaticText(this, id, text, wxPoint(12, y));
        y += 22;
    }
    new wxButton(this, wxID_OK, "OK", wxPoint(260, y));
    AboutFields fields;
    if (readAboutFields(fields)) {
        kivora::setTextIfChanged(this, IDC_DESCRIPTION, wxString::FromUTF8(fields.description));
        kivora::setTextIfChanged(this, IDC_VERSION, wxString::FromUTF8(fields.productVersion));
        kivora::setTextIfChanged(this, IDC_COMPANY, wxString::FromUTF8(fields.company));
        kivora::setTextIfChanged(this, IDC_LEGAL, wxString::FromUTF8(fields.legal));
        kivora::setTextIfChanged(this, fileDateId, wxString::FromUTF8(fields.fileDate));
    }
}

} // namespace kivora::calibration
