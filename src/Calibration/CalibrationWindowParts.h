// What the calibration programs' windows share: the library's callbacks
// turned into messages that reach a window only while it lives, the camera
// image handed to a view, the overlays drawn over it (feature points, the
// time-remaining label, the coverage grid), the power events and the About
// box.
#pragma once

#include "Calibration/CalibrationPrompts.h"
#include "GraphicsHelper/OpenGlCtrl.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <wx/dialog.h>
#include <wx/event.h>

#include <functional>
#include <mutex>
#include <vector>

namespace kivora::calibration {

// Windows colour values (0x00BBGGRR).
namespace colours {
inline constexpr graphics::COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF,
                                    kCyan = 0xFFFF00, kMagenta = 0xFF00FF, kWhite = 0xFFFFFF,
                                    kGrey = 0x808080;
// Grid cells reached by a view, and those not reached yet (dashed).
inline constexpr graphics::COLORREF kGridCovered = 0xFF007F, kGridOpen = 0xCCCCFF;
} // namespace colours

// The private messages the library's callbacks post (as thread events whose
// id is the message, int the wparam and extra long the lparam).
enum CalibrationMessage : int {
    WM_TIME_REMAINING = 0x8064,   // mode, the float seconds' 32 bits
    WM_MODE_CHANGED = 0x8065,     // new mode, old mode
    WM_LIGHTING_CHANGED = 0x8066, // exposure, illumination
};
wxDECLARE_EVENT(EVT_CALIBRATION_MESSAGE, wxThreadEvent);

// Queues the callbacks' messages to one window from any thread, until
// close(): a message that arrives after the window is gone is dropped.
class CalibrationMessagePoster {
public:
    explicit CalibrationMessagePoster(wxEvtHandler* window) : m_window(window) {}
    void post(int message, int wparam, long lparam);
    void timeRemaining(int mode, float seconds);
    void close();
    bool open() const;

    // The seconds of a time-remaining message.
    static float seconds(const wxThreadEvent& event);

private:
    mutable std::mutex m_mutex;
    wxEvtHandler* m_window;
    bool m_open = true;
};

// The shared routines' boxes as message boxes of the program.
class WindowPrompts : public CalibrationPrompts {
public:
    void showMessage(const std::string& text, const std::string& caption, PromptIcon icon) override;
    void beep(int hz, int ms) override;
};

// Power broadcast events: 4 suspend, 6 and 18 resume (null: nothing).
void applyPowerEvent(Trevane::ImageAcquisition* acquisition, int event);
// Binds the toolkit's power events to `handler` with the events above.
void bindPowerEvents(wxEvtHandler& window, std::function<void(int)> handler);

// The camera's image in the view under the processor's image lock (type 2
// undistorted, else 0 raw): blanked first when the acquisition delivers
// blobs, mirrored when asked. False when the processor has no 8-bit image.
bool showCameraImage(Trevane::ImageProcessing& processor, const Trevane::ImageAcquisition& acquisition,
                     graphics::OpenGlCtrl& view, bool undistorted, bool mirror);

// Feature points as dots of size 5, at (image width - x, y) when mirrored.
void drawFeaturePoints(graphics::OpenGlCtrl& view, const std::vector<cv::Point2f>& points,
                       graphics::COLORREF colour, bool mirror, int imageWidth);

// The seconds left as "%4.1f" at (20, 40) in green.
void drawTimeRemaining(graphics::OpenGlCtrl& view, float seconds);

// Each cell's box as its four corners joined in order: 0xFF007F solid when
// reached, 0xCCCCFF dashed (stipple 5) when not.
void drawGridBoxes(graphics::OpenGlCtrl& view, const std::vector<Trevane::GridRoi>& cells);

// The About box: the program's version record; the date goes to control
// `fileDateId`.
class CAboutDlg : public wxDialog {
public:
    enum : int {
        IDD = 104,
        IDC_DESCRIPTION = 1000,
        IDC_LEGAL = 1001,
        IDC_COMPANY = 1002,
        IDC_VERSION = 1003,
        IDC_FILE_DATE = 1285
    };
    explicit CAboutDlg(wxWindow* parent, int dialogId = IDD, int fileDateId = IDC_FILE_DATE);
};

} // namespace kivora::calibration
