/*
 * Changes the cameras' settings for as long as the dialog runs and shows their live images.
 * onBeforeClient turns the acquisition flag on; onReadySetup adds the image handler, saves each
 * camera's imager record and sends a raised copy. At close lastClientCalls sends the saved records
 * back and onDestroyFirst restores the flag. m_saved and m_imageHandlerAdded note what was really
 * done, so that the closing hooks undo just that. Images arrive on the client's camera-image
 * thread, apart from the dialog's own.
 */
#include "KvCameraDiagnostics/KvCameraDiagnosticsDlg.h"

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Reporting/Logger.h"
#include "KvCameraDiagnostics/CameraDiagnosticsRules.h"
#include "KvCameraViewCore/ViewToggle.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <ctime>

namespace kivora::viewers {

// One instance for the whole process, made on the first call. The reference lets a caller set
// readySettle before a dialog reaches its ready set-up.
CameraDiagnosticsOptions& cameraDiagnosticsOptions()
{
    static CameraDiagnosticsOptions options;
    return options;
}

KvCameraDiagnosticsDlg::KvCameraDiagnosticsDlg(const char* options, wxWindow* parent)
    : KvCameraViewDlg(options, parent, wxSize(1000, 580))
{
    // Most of these pointers are not kept: the dialog deletes its child windows itself, and later
    // code finds the controls by their ids.
    new wxStaticBox(this, wxID_ANY, "Velmora", wxPoint(680, 10), wxSize(300, 60));
    new wxStaticText(this, wxID_ANY, "Sys SN", wxPoint(692, 38));
    new wxTextCtrl(this, IDC_SYS_SN, wxEmptyString, wxPoint(770, 34), wxSize(200, -1), wxTE_READONLY);
    new wxStaticBox(this, wxID_ANY, "Stylus", wxPoint(680, 80), wxSize(300, 96));
    new wxStaticText(this, wxID_ANY, "Model", wxPoint(692, 108));
    new wxTextCtrl(this, IDC_STYLUS_MODEL, wxEmptyString, wxPoint(770, 104), wxSize(200, -1), wxTE_READONLY);
    new wxStaticText(this, wxID_ANY, "SN", wxPoint(692, 142));
    new wxTextCtrl(this, IDC_STYLUS_SN, wxEmptyString, wxPoint(770, 138), wxSize(200, -1), wxTE_READONLY);

    auto* screenshot = new wxButton(this, IDC_SCREENSHOT, "Screenshot", wxPoint(680, 200), wxSize(300, 90));
    screenshot->SetDefault();
    auto* exit = new wxButton(this, IDC_EXIT, "EXIT", wxPoint(680, 300), wxSize(300, 60));
    new wxTextCtrl(this, IDC_SCREENSHOT_PATH, wxEmptyString, wxPoint(680, 380), wxSize(300, -1), wxTE_READONLY);
    screenshot->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedScreenshot(); });
    exit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    // Only bound here; onReadySetup adds it to the client, so no image arrives before then.
    m_imageHandler.bind<&KvCameraDiagnosticsDlg::onAcquiredImage>(this);
}

KvCameraDiagnosticsDlg::~KvCameraDiagnosticsDlg()
{
    // The core's last steps call this class's hooks: run them while it exists.
    shutdown();
}

void KvCameraDiagnosticsDlg::onStartupEarly()
{
    // wxWidgets counts busy cursors, so this needs exactly one matching end. m_busy lets
    // onReadySetup do it or, when the dialog closes earlier, onDestroyFirst.
    wxBeginBusyCursor();
    m_busy = true;
    if (auto* button = dynamic_cast<wxButton*>(FindWindow(IDC_SCREENSHOT)))
        button->SetBitmap(wxArtProvider::GetBitmap(wxART_FILE_SAVE, wxART_BUTTON, wxSize(64, 64)));
    if (auto* button = dynamic_cast<wxButton*>(FindWindow(IDC_EXIT)))
        button->SetBitmap(wxArtProvider::GetBitmap(wxART_QUIT, wxART_BUTTON, wxSize(44, 43)));
    SetTitle(wxString::Format(kCameraDiagnosticsTitle, kBuildText));
}

void KvCameraDiagnosticsDlg::onBeforeClient()
{
    // The registry value, so the tracking side publishes camera images; the
    // value found is put back at close, so that a session that had the
    // images on keeps them.
    kivora::getStoredMarlixAcquisitionImages(&m_acquisitionImagesBefore);
    // Has to follow the read above, which would otherwise pick up this 1 as the value to restore.
    kivora::setMarlixAcquisitionImages(1, false);
}

void KvCameraDiagnosticsDlg::onReadySetup()
{
    if (cameraDiagnosticsOptions().readySettle)
        cameraDiagnosticsOptions().readySettle();
    else
        wxMilliSleep(CameraDiagnosticsOptions::kReadySettleMs);
    mvr::VexalClient* c = client();
    // When hasCamShmClient is false no handler is added and the flag stays false, so its removal
    // is skipped too. The exposure is raised either way.
    if (c->hasCamShmClient())
        m_imageHandlerAdded = c->addAcquiredImageHandler(m_imageHandler);
    for (int camera = 0; camera < kViewCount; ++camera) {
        m_saved[size_t(camera)] = c->getCameraImager(m_savedImagers[camera], camera);
        // A camera whose record could not be read keeps its parameters: no
        // record of them exists to send the new exposure with.
        if (!m_saved[size_t(camera)])
            continue;
        // The change is made in a second buffer, because m_savedImagers must keep the exposure
        // that is restored at close.
        uint8_t raised[mvr::kCameraImagerRecordSize];
        raisedExposure(m_savedImagers[camera], raised);
        c->setCameraImager(raised, camera);
    }
    if (m_busy) {
        wxEndBusyCursor();
        m_busy = false;
    }
}

void KvCameraDiagnosticsDlg::onAcquiredImage(const SystemClientEvents::AcquiredImageEventArgs& image)
{
    // Built anew for each image, so the callback thread shares no list with the dialog's thread.
    // The view lock is passed along for the drawing.
    std::vector<graphics::OpenGlCtrl*> views;
    for (int camera = 0; camera < kViewCount; ++camera)
        views.push_back(&view(camera));
    showAcquiredImage(image, isMaximised(), maximisedCamera(), views, viewLock());
}

bool KvCameraDiagnosticsDlg::OnBnClickedScreenshot()
{
    // Screen coordinates, since the pixels are copied from the screen: a window covering the
    // dialog ends up in the picture.
    const wxRect area = GetScreenRect();
    if (area.GetWidth() <= 0 || area.GetHeight() <= 0)
        return false;
    wxBitmap bitmap(area.GetWidth(), area.GetHeight(), 24);
    {
        // The inner block destroys the memory DC, which releases the bitmap before ConvertToImage
        // reads it.
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, area.GetWidth(), area.GetHeight(), &screen, area.GetX(), area.GetY());
    }
    const wxImage picture = bitmap.ConvertToImage();
    cv::Mat image(picture.GetHeight(), picture.GetWidth(), CV_8UC3);
    const unsigned char* rgb = picture.GetData();
    for (int y = 0; y < image.rows; ++y) {
        auto* row = image.ptr<unsigned char>(y);
        for (int x = 0; x < image.cols; ++x) {
            // wxImage packs its rows as RGB, while OpenCV expects BGR. At 1000 columns, pixel x =
            // 2 of row 1 starts at byte (1000 + 2) * 3 = 3006, and its red byte p[0] goes to
            // row[8].
            const unsigned char* p = rgb + (size_t(y) * size_t(image.cols) + size_t(x)) * 3;
            row[3 * x] = p[2];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[0];
        }
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string path = screenshotPath(kivora::Logger::getInstance()->getLogDirectory(),
                                            fieldText(systemSerialRecord(), 64), local);
    bool written = false;
    try {
        // imwrite can fail by returning false or by throwing; both end as false for the caller.
        written = cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        written = false;
    }
    // After a failure the field keeps the path of the last screenshot that was written.
    if (written)
        setTextIfChanged(this, IDC_SCREENSHOT_PATH, wxString::FromUTF8(path));
    return written;
}

void KvCameraDiagnosticsDlg::onDestroyFirst()
{
    kivora::setMarlixAcquisitionImages(m_acquisitionImagesBefore, false);
    if (m_busy) {
        wxEndBusyCursor();
        m_busy = false;
    }
}

void KvCameraDiagnosticsDlg::removeClientHandlers()
{
    // client() is used only if a handler was really added. Clearing the flag afterwards makes a
    // repeated call do nothing.
    if (m_imageHandlerAdded)
        client()->removeAcquiredImageHandler(m_imageHandler);
    m_imageHandlerAdded = false;
}

void KvCameraDiagnosticsDlg::lastClientCalls()
{
    bool restored = false;
    for (int camera = 0; camera < kViewCount; ++camera) {
        // The call stands left of the || so that it runs for each saved camera. With the operands
        // swapped, the first success would skip the remaining cameras and leave them at the raised
        // exposure.
        if (m_saved[size_t(camera)])
            restored = client()->setCameraImager(m_savedImagers[camera], camera) || restored;
    }
    // Posted records may still wait in the client's send queue, which goes
    // with the client: one answered request behind them sees them written.
    if (restored) {
        uint32_t ready = 0;
        client()->getServerReady(ready);
    }
}

}  // namespace kivora::viewers
