// The engineering console's main window: four camera views and the scene
// view with the tracking's findings over them, a tab control with the
// console's twelve pages, the group panels and the log pane. It connects
// to the tracking server as the client "Sorvine", polls every 200 ms until
// the server reports ready, then builds its pages and runs its tick every
// 30 ms: imager refresh, the focused page's feed, the station state, the
// camera locations and scene cameras, the verification, tracking data and
// ray overlays, then draws every view.
//
// Every request runs on the window's thread. Client threads reach the
// window only through the view lock (images) and posted messages (log
// lines, private messages).
#pragma once

#include "CaptionButton/CaptionButton.h"
#include "DialogBase/DlgOptimized.h"
#include "GraphicsHelper/OpenGlCtrl.h"
#include "Internal/Common/Clock.h"
#include "Internal/Reporting/Logger.h"
#include "KvCameraViewCore/CameraOverlay.h"
#include "KvCameraViewCore/KvCameraViewDlg.h"
#include "KvClientBase/SystemClientEvents.h"
#include "KvClientBase/VexalClient.h"
#include "KvSorvine/Pages/SorvineParamBase.h"
#include "KvSorvine/SorvineOverlay.h"
#include "KvVexalBase/MvQueue.h"
#include "KvVexalBase/VersionCollection.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class wxNotebook;
class wxTextCtrl;
class wxStaticBox;
class wxBookCtrlEvent;

namespace kivora::shell {
class CaptionButtonControl;
}

namespace kivora::sorvine {

class CameraParams;
class TrackableData;

constexpr const char* kSorvineClientName = "Sorvine";
constexpr const char* kSorvineCaption = "Sorvine svn-38822-build-28";

// The About box (template 103): the program's version block.
class CAboutDlg : public wxDialog {
public:
    enum : int {
        IDD = 103,
        IDC_DESCRIPTION = 1000,
        IDC_LEGAL = 1001,
        IDC_COMPANY = 1002,
        IDC_VERSION = 1003,
        IDC_DATE = 1285
    };
    explicit CAboutDlg(wxWindow* parent);
    wxString text(int id) const;
};

class SorvineDlg : public DlgOptimized, public SorvinePageHost {
public:
    enum : int {
        IDD = 102,
        IDC_TABS = 1172,
        IDC_LOG = 1180,
        IDC_VIEW_INNER_LEFT = 1001,
        IDC_VIEW_INNER_RIGHT = 1003,
        IDC_VIEW_OUTER_LEFT = 1026,
        IDC_VIEW_OUTER_RIGHT = 1030,
        IDC_VIEW_SCENE = 1055,
        IDC_GROUP_STYLUS = 1252,
        IDC_GROUP_GLASSES = 1253,
        IDC_GROUP_SECONDARY = 1254,
    };
    static constexpr int WMU_APPEND_LOG = 0x8064;
    static constexpr int kTickTimerId = 1;
    static constexpr int kReadyTimerId = 2;
    static constexpr int kTickPeriodMs = 30;
    static constexpr int kReadyPeriodMs = 200;
    static constexpr int kImageWidth = 640;
    static constexpr int kImageHeight = 480;
    static constexpr int kDefaultPaneLimit = 32767;
    static constexpr size_t kMessageLimit = 2045;
    // Header numbers over the camera views: exposure, illumination.
    static constexpr int kHeaderIds[4][2] = {{1281, 1280}, {1279, 1278}, {1283, 1282}, {1277, 1276}};
    // Group boxes of the panels, by panel key.
    static constexpr int kGroupBoxIds[8] = {1260, 1256, 1262, 1257, 1259, 1258, 1261, 1263};

    SorvineDlg(const char* options = nullptr, wxWindow* parent = nullptr, const Clock* clock = nullptr,
               int paneLimit = kDefaultPaneLimit);
    ~SorvineDlg() override;

    bool OnInitDialog();
    void OnTimer(int id);
    // The ready poll (timer 2) and the tick (timer 1).
    void runReadyPoll();
    void TimerCycleTick_CPP();
    // The window's last steps; runs once.
    void OnDestroy();

    // ---- the camera-view side ----
    void OnAcquiredImage(const SystemClientEvents::AcquiredImageEventArgs& image);
    void OnViewDoubleClick(unsigned flags, graphics::OpenGlCtrl* control);
    // The wheel at a screen point: to the first view that strictly holds it;
    // false when none does.
    bool routeMouseWheel(unsigned flags, short delta, const wxPoint& screen);

    // ---- the log pane ----
    static void MsgCallback(const char* sourceFile, int line, const char* function, int developer, int level,
                            bool noCallback, const char* message);
    // Forgets the display level read from the environment (tests).
    static void resetLogDisplayLevel();
    void appendLog(const std::string& line);
    void OnHitCaptionButton(int index, int pressed);

    // ---- SorvinePageHost ----
    bool& pageUpdateFlag() override { return m_pageUpdate; }
    bool isMaximised() const override { return m_maximised.load(); }
    void SetCameraImagerValue(int pageIndex, int kind, double value) override;
    void SetBlobGutterValue(int pageIndex, int kind, double value) override;
    void stopCycleTimer() override { m_tickTimer.Stop(); }
    void startCycleTimer() override { m_tickTimer.Start(kTickPeriodMs); }
    bool IsDrawGraphicsOn() const override { return m_displayOptions.drawGraphics; }
    graphics::OpenGlCtrl* sceneView() override { return m_sceneView.get(); }
    void pageDestroyed(int index) override;

    // ---- state, for the program and its tests ----
    mvr::VexalClient* client() const { return m_client.get(); }
    const std::string& optionText() const { return m_options; }
    wxTimer& readyTimer() { return m_readyTimer; }
    wxTimer& tickTimer() { return m_tickTimer; }
    wxNotebook* tabs() const { return m_tabs; }
    const std::vector<SorvineParamBase*>& pages() const { return m_pages; }
    CameraParams* cameraPage(int index) const;
    // The page at `index` as its class, null when it is not there.
    template <typename Page> Page* page(int index) const
    {
        return index >= 0 && size_t(index) < m_pages.size() ? dynamic_cast<Page*>(m_pages[size_t(index)])
                                                            : nullptr;
    }
    wxTextCtrl* logPane() const { return m_logPane; }
    graphics::OpenGlCtrl& cameraView(int camera) { return *m_views[size_t(camera)]; }
    const graphics::RECT& cameraHome(int camera) const { return m_homeRects[size_t(camera)]; }
    const graphics::RECT& sceneHome() const { return m_sceneHome; }
    int selectedCamera() const { return m_selectedCamera.load(); }
    int targetCount() const { return int(m_slots.size()); }
    viewers::TargetSlots& targetSlots() { return m_slots; }
    DisplayOptions& displayOptions() override { return m_displayOptions; }
    // The "Images" box clicked to `on`: the image handler is added or
    // removed (with a client that has its camera-image channel).
    void setImagesOption(bool on) override;
    int averagePeriod() const { return averageCyclePeriod(m_periods); }
    size_t periodSamples() const { return m_periods.size(); }
    bool imageHandlerAdded() const { return m_imageHandlerAdded; }
    bool quitRequested() const { return m_quitRequested; }
    long tickCount() const { return m_ticks; }
    shell::CaptionButtonControl* captionButton() const { return m_captionControl; }
    ::CaptionButtonSet& captionButtons() { return m_captionButtons; }
    std::mutex& viewLock() { return m_viewLock; }
    int paneLimit() const { return m_paneLimit; }
    // The panel of a target, and the group panel of a key, as its class.
    TrackableData* trackablePanel(int target) const
    {
        const auto it = m_trackablePanels.find(target);
        return it == m_trackablePanels.end() ? nullptr : it->second;
    }
    template <typename Panel> Panel* panel(int key) const
    {
        const auto it = m_groupPanels.find(key);
        return it == m_groupPanels.end() ? nullptr : dynamic_cast<Panel*>(it->second);
    }
    // The width the window lost with the secondary column (0: kept).
    int removedColumnWidth() const { return m_removedWidth; }

private:
    void onInitEvent(wxInitDialogEvent& event);
    void onTimerEvent(wxTimerEvent& event);
    void onCloseEvent(wxCloseEvent& event);
    void onMouseWheelEvent(wxMouseEvent& event);
    void onPrivateMessage(wxThreadEvent& event);
    void onTabChanged(wxBookCtrlEvent& event);
    void createPages();
    void layoutAndPanels();
    void clearAllDrawables();
    void drawAllViews();
    void originAxis();
    void kalmanUpdate();
    void imagerRefresh(bool firstTime);
    void gutterRefresh();
    void cameraLocations();
    bool trackingStatistics();
    void destroyPanels();
    void verificationOverlay();
    void trackingDataOverlay(float glassesQuality);
    void rayOverlay();
    void applyImagesOption();
    void handOut(ConsoleDrawables& drawables);
    OverlayState overlayState() const;
    void runTickSteps();
    void requestQuit();

    std::string m_options;
    const Clock* m_clock;
    int m_paneLimit;
    bool m_pageUpdate = false;
    std::atomic<bool> m_maximised{false};
    std::atomic<int> m_selectedCamera{-1};
    std::unique_ptr<graphics::OpenGlCtrl> m_sceneView;
    graphics::RECT m_sceneHome{};
    std::array<std::unique_ptr<graphics::OpenGlCtrl>, 4> m_views;
    std::array<graphics::RECT, 4> m_homeRects{};
    std::array<wxWindow*, 4> m_placeholders{};
    wxWindow* m_scenePlaceholder = nullptr;
    std::array<wxStaticBox*, 3> m_targetBoxes{};
    std::array<wxStaticBox*, 8> m_groupBoxes{};
    wxNotebook* m_tabs = nullptr;
    wxTextCtrl* m_logPane = nullptr;
    std::vector<SorvineParamBase*> m_pages;
    std::vector<int> m_tabIds;
    std::map<int, TrackableData*> m_trackablePanels;
    std::map<int, SorvineParamBase*> m_groupPanels;
    std::unique_ptr<mvr::VexalClient> m_client;
    std::unique_ptr<std::array<std::array<uint8_t, mvr::kCameraLocationRecordSize>, 4>> m_locations;
    mvr::mvQueue<double> m_periods;
    double m_previousTick = 0.0;
    bool m_firstTick = true;
    graphics::MouseDownCallback m_downCallback;
    graphics::MouseDownCallback m_doubleClickCallback;
    bool m_callbacksAdded = false;
    std::mutex m_viewLock;
    std::recursive_mutex m_cameraParameterLock;
    std::mutex m_logLock;
    Logger::LogMsgCallback m_logCallback;
    bool m_logCallbackAdded = false;
    SystemClientEvents::AcquiredImageEventHandler m_imageHandler;
    bool m_imageHandlerAdded = false;
    DisplayOptions m_displayOptions;
    alignas(8) uint8_t m_station[mvr::kStationStateRecordSize] = {};
    alignas(8) uint8_t m_trackingStatistics[mvr::kTrackingStatisticsRecordSize] = {};
    mvr::ServerStatusRecord m_status{};
    alignas(8) uint8_t m_systemSerial[mvr::kSerialNumberRecordSize] = {};
    alignas(8) uint8_t m_lcdSerial[mvr::kSerialNumberRecordSize] = {};
    alignas(8) uint8_t m_stylusSerial[mvr::kSerialNumberRecordSize] = {};
    mvr::VersionCollection m_versions{};
    std::unique_ptr<uint8_t[]> m_verification;
    std::unique_ptr<uint8_t[]> m_trackingData;
    viewers::TargetSlots m_slots;
    std::vector<std::array<uint8_t, mvr::kCameraImagerRecordSize>> m_imagers;
    std::array<std::array<uint8_t, mvr::kBlobGutterRecordSize>, 4> m_gutters{};
    bool m_closing = false;
    bool m_destroyed = false;
    bool m_initialised = false;
    bool m_quitRequested = false;
    long m_ticks = 0;
    int m_removedWidth = 0;
    ::CaptionButtonSet m_captionButtons;
    shell::CaptionButtonControl* m_captionControl = nullptr;
    wxTimer m_tickTimer;
    wxTimer m_readyTimer;
};

} // namespace kivora::sorvine
