// The dialog core of the camera diagnostics program and the tracking
// viewer: it connects to the tracking server as a client, lays four camera
// views over placeholder controls, polls until the server reports ready
// and then, every 30 ms, asks for the serial numbers, each target's pose
// and markers and the tracking data block and draws the tracking region
// and marker overlays on the four views. A double-click on a view fills the
// dialog with it and freezes the text fields until it is put back.
//
// Every request runs on the dialog's thread. Client threads (images,
// events) reach the dialog only through the view lock and the private
// messages of DialogBase/DialogControls.h.
#pragma once

#include "DialogBase/DialogControls.h"
#include "GraphicsHelper/OpenGlCtrl.h"
#include "KvCameraViewCore/CameraOverlay.h"
#include "KvClientBase/VexalClient.h"

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/timer.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kivora::viewers {

// What the dialog creates its client with; tests read it back.
struct ViewerClientSpec {
    std::string name;
    std::string logFilePath;
    std::string logName;
    std::string options;
    std::string serverProgram;
    std::string ipcName;
    bool imageChannel = false;
};
using ViewerClientFactory = std::function<std::unique_ptr<mvr::VexalClient>(const ViewerClientSpec& spec)>;
// The factory every viewer creates its client through: by default the
// product client (settings file in use, product waits, tracking service of
// the service manager); tests put their own in its place.
ViewerClientFactory& viewerClientFactory();
std::unique_ptr<mvr::VexalClient> productViewerClient(const ViewerClientSpec& spec);

constexpr const char* kServerExecutable = "KVTrackingServer.exe";
constexpr const char* kIpcName = "VexalIpc";
constexpr const char* kBuildText = "svn-38822-build-28";

// The start-up failures the viewers report.
constexpr const char* kStartFailedLog = "Failed to start the core Tracker Client: %s";
constexpr const char* kMismatchMessage = "Failed to start the core Tracker Client:\n%s\nApplication will now Exit";
constexpr const char* kMismatchCaption = "Server Client Mismatch Error";
constexpr const char* kCriticalCaption = "Critical Startup Error";

// The program's icon (the application icon of the viewers).
wxIcon viewerIcon();

// Creates the client through the factory and starts it. A start that
// fails leaves no client; when the two versions differ the mismatch message
// shows and the result is false (the program quits). A client that throws
// is logged and shows connectPrefix + the server's name under "Critical
// Startup Error"; the result is false then too. True: go on, with or
// without a client.
bool startViewerClient(const ViewerClientSpec& spec, wxWindow* parent, const char* connectPrefix,
                       std::unique_ptr<mvr::VexalClient>& client);

class KvCameraViewDlg : public wxDialog {
public:
    enum : int { IDD = 102, IDR_MAINFRAME = 128 };
    enum ControlId : int {
        IDC_VIEW_INNER_LEFT = 1001,
        IDC_VIEW_INNER_RIGHT = 1003,
        IDC_VIEW_OUTER_LEFT = 1026,
        IDC_VIEW_OUTER_RIGHT = 1030,
        IDC_SYS_SN = 1116,
        IDC_STYLUS_MODEL = 1120,
        IDC_STYLUS_SN = 1155,
    };
    static constexpr int kPlaceholderIds[kViewCount] = {IDC_VIEW_INNER_LEFT, IDC_VIEW_INNER_RIGHT,
                                                        IDC_VIEW_OUTER_LEFT, IDC_VIEW_OUTER_RIGHT};
    static constexpr const char* kViewCaptions[kViewCount] = {"Inner Left", "Inner Right", "Outer Left",
                                                              "Outer Right"};
    static constexpr int kTickTimerId = 1;
    static constexpr int kReadyTimerId = 2;
    static constexpr int kTickPeriodMs = 30;
    static constexpr int kReadyPeriodMs = 200;
    static constexpr int kImageWidth = 640;
    static constexpr int kImageHeight = 480;

    // options: the application's option text (null: empty).
    KvCameraViewDlg(const char* options, wxWindow* parent, const wxSize& size);
    ~KvCameraViewDlg() override;

    // The start-up; false after a fatal error, after which the dialog
    // closes itself. Runs once (also from the dialog's init event).
    bool OnInitDialog();
    // Timer 1 runs the tick, timer 2 the ready poll.
    void OnTimer(int id);
    void runReadyPoll();
    void runTick();
    // The double-click on a view: fills the dialog with it, or puts it back.
    void toggleMaximise(unsigned flags, graphics::OpenGlCtrl* control);
    // The window's last steps; runs once (close or destruction).
    void shutdown();

    // ---- state, for the programs and their tests ----
    bool isMaximised() const { return m_maximised.load(); }
    int maximisedCamera() const { return m_maximisedCamera.load(); }
    graphics::OpenGlCtrl& view(int camera) { return *m_views[size_t(camera)]; }
    const graphics::RECT& homeRect(int camera) const { return m_homeRects[size_t(camera)]; }
    mvr::VexalClient* client() const { return m_client.get(); }
    const std::string& optionText() const { return m_options; }
    bool tickRunning() const { return m_tickTimer.IsRunning(); }
    bool readyPollRunning() const { return m_readyTimer.IsRunning(); }
    // The ready poll's timer (tests deliver its ticks themselves).
    wxTimer& readyTimer() { return m_readyTimer; }
    bool quitRequested() const { return m_quitRequested; }
    bool initialised() const { return m_initialised; }
    long tickCount() const { return m_ticks; }
    const TargetSlots& targetSlots() const { return m_slots; }
    const uint8_t* systemSerialRecord() const { return m_systemSerial; }
    // Held while a back image is replaced and while the views are drawn.
    std::mutex& viewLock() { return m_viewLock; }

protected:
    // ---- hooks of the programs ----
    // After the icons are set (title, button images).
    virtual void onStartupEarly() {}
    // Before the client is created.
    virtual void onBeforeClient() {}
    virtual const char* clientName() const = 0;
    // After a successful start (event handlers).
    virtual void onClientStarted() {}
    // After the views were created.
    virtual void onViewsCreated() {}
    // After the ready poll started the tick.
    virtual void onReadySetup() {}
    // Tick: between the system and the stylus serial numbers.
    virtual void onStationFields() {}
    // Tick: after a successful pose request of the target.
    virtual void onPoseDisplay(int /*target*/, const uint8_t* /*pose*/) {}
    // Tick: after the requests of a target (pose ok or not).
    virtual void onTargetDone(int /*target*/, const uint8_t* /*pose*/) {}
    // Tick: after the overlay.
    virtual void onAfterOverlay() {}
    // Close: first steps, then, with a client, the handlers' removal and the
    // last client calls before the client goes.
    virtual void onDestroyFirst() {}
    virtual void removeClientHandlers() {}
    virtual void lastClientCalls() {}

    void startTick();
    void stopTick();
    // Closes the dialog after the current event (the quit message).
    void requestQuit();

    std::string m_options;

private:
    void onInitEvent(wxInitDialogEvent& event);
    void onTimerEvent(wxTimerEvent& event);
    void onCloseEvent(wxCloseEvent& event);
    void onMouseWheelEvent(wxMouseEvent& event);
    void onPrivateMessage(wxThreadEvent& event);
    bool startClient();
    void drawViews();
    void clearViews();

    wxIcon m_icon;
    std::array<std::unique_ptr<graphics::OpenGlCtrl>, kViewCount> m_views;
    std::array<graphics::RECT, kViewCount> m_homeRects{};
    std::array<graphics::MouseDownCallback, kViewCount> m_downCallbacks;
    std::array<graphics::MouseDownCallback, kViewCount> m_doubleClickCallbacks;
    bool m_callbacksInstalled = false;
    std::unique_ptr<mvr::VexalClient> m_client;
    std::mutex m_viewLock;
    alignas(8) uint8_t m_systemSerial[mvr::kSerialNumberRecordSize] = {};
    alignas(8) uint8_t m_stylusSerial[mvr::kSerialNumberRecordSize] = {};
    TargetSlots m_slots;
    std::unique_ptr<uint8_t[]> m_trackingData;
    std::atomic<bool> m_maximised{false};
    std::atomic<int> m_maximisedCamera{-1};
    wxTimer m_tickTimer;
    wxTimer m_readyTimer;
    bool m_initialised = false;
    bool m_shutDown = false;
    bool m_quitRequested = false;
    long m_ticks = 0;
};

}  // namespace kivora::viewers
