// The camera diagnostics dialog: the camera-view core with the live image
// of every camera under the overlays. While it runs every camera's
// exposure is raised to 54.0 and the acquisition-images flag is on; at
// close each camera gets the imager record it had back and the flag its
// value. "Screenshot"
// writes the dialog's screen area as a PNG named after the system serial.
#pragma once

#include "KvCameraViewCore/KvCameraViewDlg.h"
#include "KvClientBase/SystemClientEvents.h"

#include <array>
#include <functional>
#include <string>

namespace kivora::viewers {

// The wait of the ready set-up before the cameras are read (the server
// settles after a client's registration); by default the product's
// 5,000 ms on the dialog's thread, tests wait for what they know.
struct CameraDiagnosticsOptions {
    static constexpr int kReadySettleMs = 5000;
    std::function<void()> readySettle;
};
CameraDiagnosticsOptions& cameraDiagnosticsOptions();

constexpr const char* kCameraDiagnosticsClientName = "LightLeakage";
constexpr const char* kCameraDiagnosticsTitle = "Kivora Camera Diagnostics Viewer %s";

class KvCameraDiagnosticsDlg : public KvCameraViewDlg {
public:
    enum : int {
        IDC_SCREENSHOT = 1010,
        IDC_EXIT = 1002,
        IDC_SCREENSHOT_PATH = 1156,
        IDI_SCREENSHOT = 134,
        IDI_EXIT = 135,
    };

    explicit KvCameraDiagnosticsDlg(const char* options = nullptr, wxWindow* parent = nullptr);
    ~KvCameraDiagnosticsDlg() override;

    // The Screenshot button: true when the file was written.
    bool OnBnClickedScreenshot();
    // The image callback (client's camera-image thread).
    void onAcquiredImage(const SystemClientEvents::AcquiredImageEventArgs& image);

    bool imageHandlerAdded() const { return m_imageHandlerAdded; }
    bool imagerSaved(int camera) const { return m_saved[size_t(camera)]; }
    const uint8_t* savedImager(int camera) const { return m_savedImagers[size_t(camera)]; }

protected:
    const char* clientName() const override { return kCameraDiagnosticsClientName; }
    void onStartupEarly() override;
    void onBeforeClient() override;
    void onReadySetup() override;
    void onDestroyFirst() override;
    void removeClientHandlers() override;
    void lastClientCalls() override;

private:
    SystemClientEvents::AcquiredImageEventHandler m_imageHandler;
    bool m_imageHandlerAdded = false;
    bool m_busy = false;
    int m_acquisitionImagesBefore = 0;  // the stored flag at start-up
    std::array<bool, kViewCount> m_saved{};
    alignas(8) uint8_t m_savedImagers[kViewCount][mvr::kCameraImagerRecordSize] = {};
};

}  // namespace kivora::viewers
