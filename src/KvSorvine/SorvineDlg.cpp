/*
 * Runs the console's main window: it connects to the server, waits until the server is ready,
 * builds the pages and panels, then refreshes them on a timer. OnInitDialog starts the ready
 * timer, and runReadyPoll does the one-time set-up and starts the tick timer. Each tick in
 * runTickSteps clears the views, fetches records, hands the resulting drawables to the views and
 * paints last. The steps share member records such as m_station and m_trackingStatistics, so their
 * order decides how fresh a value is. Log lines reach the window as queued events, and OnDestroy
 * takes everything down once, with the client after its users.
 */
#include "KvSorvine/SorvineDlg.h"

#include "CaptionButton/CaptionButtonControl.h"
#include "DialogBase/RaiiAutoBool.h"
#include "KvCameraViewCore/ViewToggle.h"
#include "KvSorvine/Pages/CameraParams.h"
#include "KvSorvine/Pages/ConsolePanels.h"
#include "KvSorvine/Pages/FileTransfer.h"
#include "KvSorvine/Pages/InfoPages.h"
#include "KvSorvine/Pages/KalmanData.h"
#include "KvSorvine/Pages/SaveDebugImage.h"
#include "KvSorvine/Pages/StatsPage.h"
#include "KvVexalBase/FileVersionInfo.h"
#include "KvVexalBase/VexalThread.h"
#include "Platform/Environment/Environment.h"

#include <wx/button.h>
#include <wx/glcanvas.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <pthread.h>
#include <strings.h>
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

namespace kivora::sorvine {

using graphics::OpenGlCtrl;
using graphics::RECT;
using viewers::readField;

namespace {

// The window's process-wide pointer, through which the log callback
// reaches it.
std::atomic<SorvineDlg*> g_window{nullptr};
// The log callback's display level and first-call flag (under the log
// lock of the window, or of the callback's own lock without one).
std::mutex g_levelLock;
// The highest developer value the pane still shows: 0 lets only 0 through, 1 also lets 1 through.
int g_displayLevel = 0;
bool g_firstCall = true;

// From origin and size to edges, with right and bottom one past the last pixel: the first view at
// (5, 22), 320 by 240, becomes {5, 22, 325, 262}.
RECT rectOf(const wxRect& r)
{
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// The layout of template 102 (client coordinates).
constexpr int kViewWidth = 320, kViewHeight = 240;
// Indexed by client camera number, like the captions and placeholder ids below, m_views and
// kHeaderIds. Reordering one of them means reordering all.
const wxPoint kViewAt[4] = {{5, 22}, {330, 22}, {5, 284}, {330, 284}};
constexpr const char* kViewCaptions[4] = {"Inner Left", "Inner Right", "Outer Left", "Outer Right"};
constexpr int kPlaceholderIds[4] = {1001, 1003, 1026, 1030};
constexpr int kClientWidth = 1260, kClientHeight = 966;
const wxRect kTabsRect{660, 5, 595, 519};
constexpr int kGroupTop = 530, kGroupHeight = 170, kTargetWidth = 180;
const wxRect kSceneRect{5, 705, 1250, 130};
const wxRect kLogRect{5, 840, 1250, 121};
constexpr const char* kTargetCaptions[3] = {"Stylus", "Glasses", "Secondary"};
constexpr int kTargetBoxIds[3] = {1252, 1253, 1254};
// Indexed by the panel key, the same one that kGroupBoxIds and the panels in layoutAndPanels use.
constexpr const char* kGroupCaptions[8] = {"Buttons", "Display Options", "Frame", "LED",
                                           "L-R",     "Motor",           "Taps",  "Slider"};

// The guards around the tick and the window procedure: log and swallow.
template <typename F> int guarded(const char* where, const char* function, F&& body)
{
    // Gives 0 when body returned and -1 to -4 by the kind of exception. The callers in this window
    // ignore the number: a body that throws loses its remaining steps, and the next event starts
    // it afresh.
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        Logger::getInstance()->logMessage("SorvineDlg", __LINE__, function, LOG_DEVELOPER, LOG_ERROR, false,
                                          "Caught exception: \"%s\" in: %s", e.what(), where);
        return -1;
    } catch (const char* text) {
        Logger::getInstance()->logMessage("SorvineDlg", __LINE__, function, LOG_DEVELOPER, LOG_ERROR, false,
                                          "Caught exception: \"%s\" in: %s", text, where);
        return -2;
    } catch (unsigned code) {
        Logger::getInstance()->logMessage("SorvineDlg", __LINE__, function, LOG_DEVELOPER, LOG_ERROR, false,
                                          "Caught exception code: 0x%08X in: %s", code, where);
        return -3;
    } catch (...) {
        Logger::getInstance()->logMessage("SorvineDlg", __LINE__, function, LOG_DEVELOPER, LOG_ERROR, false,
                                          "Caught unknown exception in: %s", where);
        return -4;
    }
}

} // namespace

// ---- About box ----------------------------------------------------------------

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, IDD, "About", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    // The field names serve as the first texts and stay visible if readAboutFields fails.
    const struct {
        int id;
        const char* text;
    } lines[] = {{IDC_DESCRIPTION, "FileDescription"},
                 {IDC_VERSION, "ProductVersion"},
                 {IDC_COMPANY, "CompanyName"},
                 {IDC_LEGAL, "LegalCopyright"},
                 {IDC_DATE, "FileDate"}};
    auto* top = new wxBoxSizer(wxVERTICAL);
    for (const auto& l : lines)
        top->Add(new wxStaticText(this, l.id, l.text), 0, wxALL, 4);
    top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(top);
    AboutFields fields;
    if (readAboutFields(fields)) {
        for (const auto& [id, text] :
             {std::pair{int(IDC_DESCRIPTION), fields.description},
              std::pair{int(IDC_VERSION), fields.productVersion}, std::pair{int(IDC_COMPANY), fields.company},
              std::pair{int(IDC_LEGAL), fields.legal}, std::pair{int(IDC_DATE), fields.fileDate}})
            FindWindow(id)->SetLabel(wxString::FromUTF8(text));
        // The real texts can be longer than the names that the first fit measured, so the box is
        // sized again.
        Fit();
    }
}

// An id that the box does not have gives an empty string.
wxString CAboutDlg::text(int id) const
{
    const wxWindow* w = FindWindow(id);
    return w ? w->GetLabel() : wxString();
}

// ---- the window -----------------------------------------------------------------

SorvineDlg::SorvineDlg(const char* options, wxWindow* parent, const Clock* clock, int paneLimit)
    : DlgOptimized(parent, IDD, wxEmptyString, wxIconBundle(viewers::viewerIcon()), wxDefaultPosition,
                   wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      m_options(options ? options : ""), m_clock(clock ? clock : &Clock::system()), m_paneLimit(paneLimit),
      m_verification(new uint8_t[kVerificationRecordSize]()),
      m_trackingData(new uint8_t[mvr::kTrackingDataRecordSize]()), m_tickTimer(this, kTickTimerId),
      m_readyTimer(this, kReadyTimerId)
{
    // The constructor makes the fixed controls and binds the events, nothing more. The connection
    // comes in OnInitDialog, the pages, the scene view and the panels in runReadyPoll, so code
    // that may run earlier has to allow for their absence.
    mvr::setThreadName(pthread_self(), "Sorvine Main Window");
    SetClientSize(kClientWidth, kClientHeight);
    // averageCyclePeriod gives 0 until the queue holds kPeriodSamples values, so a smaller
    // capacity would leave the average at 0 for good.
    m_periods.setCapacity(kPeriodSamples);
    for (int camera = 0; camera < 4; ++camera) {
        m_views[size_t(camera)] = std::make_unique<OpenGlCtrl>();
        const wxPoint at = kViewAt[camera];
        new wxStaticText(this, wxID_ANY, kViewCaptions[camera], wxPoint(at.x, at.y - 18));
        new wxStaticText(this, wxID_ANY, "Exp", wxPoint(at.x + 150, at.y - 18));
        // Both header numbers start at 0 and are written by imagerRefresh, index 0 beside "Exp"
        // and index 1 beside "Ill".
        new wxStaticText(this, kHeaderIds[camera][0], "0", wxPoint(at.x + 180, at.y - 18));
        new wxStaticText(this, wxID_ANY, "Ill", wxPoint(at.x + 240, at.y - 18));
        new wxStaticText(this, kHeaderIds[camera][1], "0", wxPoint(at.x + 265, at.y - 18));
        m_placeholders[size_t(camera)] =
            new wxWindow(this, kPlaceholderIds[camera], at, wxSize(kViewWidth, kViewHeight));
        // The placeholder is never shown; OnInitDialog takes its rectangle as the home position of
        // the camera's view.
        m_placeholders[size_t(camera)]->Hide();
    }
    m_scenePlaceholder = new wxWindow(this, IDC_VIEW_SCENE, kSceneRect.GetPosition(), kSceneRect.GetSize());
    m_scenePlaceholder->Hide();
    m_tabs = new wxNotebook(this, IDC_TABS, kTabsRect.GetPosition(), kTabsRect.GetSize());
    for (int t = 0; t < 3; ++t) {
        m_targetBoxes[size_t(t)] = new wxStaticBox(this, kTargetBoxIds[t], kTargetCaptions[t],
                                                   wxPoint(5 + t * (kTargetWidth + 5), kGroupTop),
                                                   wxSize(kTargetWidth, kGroupHeight));
        // The hidden boxes lend their rectangles to the panels made in layoutAndPanels. They are
        // 185 apart, so the third starts at x 5 + 370 = 375.
        m_targetBoxes[size_t(t)]->Hide();
    }
    for (int key = 0; key < 8; ++key) {
        // Four boxes to a row: key 5 falls in column 1 of row 1, at x 560 + 174 = 734 and y 530 +
        // 86 = 616.
        const wxPoint at(560 + (key % 4) * 174, kGroupTop + (key / 4) * 86);
        m_groupBoxes[size_t(key)] =
            new wxStaticBox(this, kGroupBoxIds[key], kGroupCaptions[key], at, wxSize(170, 82));
        m_groupBoxes[size_t(key)]->Hide();
    }
    m_logPane = new wxTextCtrl(this, IDC_LOG, wxEmptyString, kLogRect.GetPosition(), kLogRect.GetSize(),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
    // The caption button: where the window manager owns the title bar, at
    // the top right of the client area.
    m_captionButtons.AddButton(1, 202, 201, false, [this](int index, int pressed) {
        // Put off to the event loop, so that the modal About box does not run inside the button's
        // own callback.
        CallAfter([=, this] { OnHitCaptionButton(index, pressed); });
    });
    m_captionControl = new shell::CaptionButtonControl(this, m_captionButtons, 1);
    m_captionControl->SetPosition(wxPoint(kClientWidth - m_captionControl->GetSize().GetWidth() - 2, 0));

    // Only bound here; applyImagesOption registers the handler with the client while images are
    // wanted.
    m_imageHandler.bind<&SorvineDlg::OnAcquiredImage>(this);
    // The id is taken from a throwaway MouseDownCallback. OnDestroy passes this same m_logCallback
    // object to the logger to remove it.
    m_logCallback.id = graphics::MouseDownCallback().id;
    m_logCallback.function = &SorvineDlg::MsgCallback;

    Bind(wxEVT_INIT_DIALOG, &SorvineDlg::onInitEvent, this);
    Bind(wxEVT_TIMER, &SorvineDlg::onTimerEvent, this);
    Bind(wxEVT_CLOSE_WINDOW, &SorvineDlg::onCloseEvent, this);
    Bind(wxEVT_MOUSEWHEEL, &SorvineDlg::onMouseWheelEvent, this);
    Bind(EVT_DIALOG_PRIVATE_MESSAGE, &SorvineDlg::onPrivateMessage, this);
    m_tabs->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &SorvineDlg::onTabChanged, this);
}

// Serves a window that is deleted without a close event. After onCloseEvent the teardown has
// already run, and OnDestroy returns at once.
SorvineDlg::~SorvineDlg()
{
    OnDestroy();
}

// OnInitDialog may also have been called directly before this event arrives; the flag keeps the
// start-up from running twice.
void SorvineDlg::onInitEvent(wxInitDialogEvent& event)
{
    event.Skip();
    if (!m_initialised)
        OnInitDialog();
}

// Connects and puts up the camera views; pages and panels wait for the server to be ready. False
// means that the connection failed and the window is about to close, and a repeated call gives
// that same answer without doing the work again.
bool SorvineDlg::OnInitDialog()
{
    if (m_initialised)
        return !m_quitRequested;
    m_initialised = true;
    SetWindowTextIfChanged(kSorvineCaption);
    // Set before the callback is registered, because MsgCallback finds the window through this
    // pointer. Messages logged during the connection below can then already reach the pane.
    g_window = this;
    Logger::getInstance()->addCallback(m_logCallback);
    m_logCallbackAdded = true;

    viewers::ViewerClientSpec spec;
    spec.name = kSorvineClientName;
    Logger* logger = Logger::getInstance();
    spec.logFilePath = logger->getLogFilePath();
    spec.logName = logger->getLogName();
    spec.options = m_options;
    spec.serverProgram = viewers::kServerExecutable;
    spec.ipcName = viewers::kIpcName;
    spec.imageChannel = true;
    if (!viewers::startViewerClient(spec, this, "Failed to connect to the ", m_client)) {
        requestQuit();
        return false;
    }

    for (int camera = 0; camera < 4; ++camera) {
        // The home rectangles are kept because a double click may enlarge a view over the window,
        // and toggleView gets them in order to put it back.
        m_homeRects[size_t(camera)] = rectOf(m_placeholders[size_t(camera)]->GetRect());
        OpenGlCtrl& v = cameraView(camera);
        v.Create(m_homeRects[size_t(camera)], this);
        v.ChangeImageParams(kImageWidth, kImageHeight, false, OpenGlCtrl::Grey8);
        v.FitImage();
        v.DrawToScreen();
        // The window routes the wheel over its views; the canvas does not
        // zoom on its own.
        v.GetWindow()->Bind(wxEVT_MOUSEWHEEL, &SorvineDlg::onMouseWheelEvent, this);
    }
    m_locations = std::make_unique<std::array<std::array<uint8_t, mvr::kCameraLocationRecordSize>, 4>>();
    clearAllDrawables();
    drawAllViews();
    // Only the poll starts here. The tick timer starts at the end of runReadyPoll, when everything
    // the tick refreshes has been built.
    m_readyTimer.Start(kReadyPeriodMs);
    return true;
}

void SorvineDlg::requestQuit()
{
    m_quitRequested = true;
    // The close is deferred because this is called in the middle of OnInitDialog, which has to
    // return first. The true means that the close cannot be vetoed.
    CallAfter([this] { Close(true); });
}

// Null for an index outside the camera tabs, for a table that is not filled yet and for a page
// whose entry was cleared, as dynamic_cast passes a null on. Callers have to test the result.
CameraParams* SorvineDlg::cameraPage(int index) const
{
    if (index < kFirstCameraPage || index > kLastCameraPage || size_t(index) >= m_pages.size())
        return nullptr;
    return dynamic_cast<CameraParams*>(m_pages[size_t(index)]);
}

// The entry becomes null and is not erased, so the other pages stay at their tab index.
// DeleteAllPages in OnDestroy leads here while m_pages still holds its entries, hence the range
// check and the later clear().
void SorvineDlg::pageDestroyed(int index)
{
    if (index >= 0 && size_t(index) < m_pages.size())
        m_pages[size_t(index)] = nullptr;
}

void SorvineDlg::onTimerEvent(wxTimerEvent& event)
{
    OnTimer(event.GetId());
}

void SorvineDlg::OnTimer(int id)
{
    // A timer event that was already queued when the window began to close still arrives, and is
    // dropped here.
    if (m_closing)
        return;
    if (id == kTickTimerId) {
        const int64_t start = m_clock->nowMs();
        TimerCycleTick_CPP();
        // A tick that took longer than the period (a busy server answers its
        // requests late) would find the next one due at once, and the
        // window's repaints and other events would wait behind the ticks:
        // the next tick then comes a whole period after this one ended.
        if (!m_closing && m_tickTimer.IsRunning() && m_clock->nowMs() - start >= kTickPeriodMs)
            m_tickTimer.Start(kTickPeriodMs);
    } else if (id == kReadyTimerId)
        guarded("Sorvine Main Window", "SorvineDlg::WindowProc_CPP", [this] { runReadyPoll(); });
}

// ---- ready poll and set-up --------------------------------------------------------

void SorvineDlg::runReadyPoll()
{
    // A poll that was already queued when the first ready answer stopped
    // the timer finds the pages there and does nothing.
    if (!m_client || !m_pages.empty())
        return;
    uint32_t flags = 0;
    if (!m_client->getServerReady(flags))
        return;
    // The answer carries four flags, one in each byte, and all must be non-zero. With 0x01010001
    // byte 1 is still 0, so the poll returns and the timer asks again.
    for (int byte = 0; byte < 4; ++byte) {
        if (((flags >> (8 * byte)) & 0xFF) == 0)
            return;
    }
    // Stopped before the slow part, so that no more polls queue up while the pages are built and
    // the first requests run.
    m_readyTimer.Stop();
    // The calls after these two depend on both: cameraPage needs the page table, and
    // trackingStatistics writes to the panels.
    createPages();
    layoutAndPanels();
    for (int index = kFirstCameraPage; index <= kLastCameraPage; ++index) {
        CameraParams* page = cameraPage(index);
        if (!page)
            continue;
        // The camera info is asked for once, here; the tick does not repeat it. A camera that does
        // not answer leaves its page without it.
        alignas(8) uint8_t info[mvr::kCameraInfoRecordSize] = {};
        if (m_client->getCameraInfo(info, page->camera()))
            page->showCameraInfo(info);
    }
    cameraLocations();
    imagerRefresh(true);
    gutterRefresh();
    trackingStatistics();
    // Graphics on; the images as the statistics just said.
    m_displayOptions.drawGraphics = true;
    applyImagesOption();
    kalmanUpdate();
    if (auto* version = page<VersionData>(kVersionPage))
        version->update(m_versions);
    // The logger writes every message through to its files: nothing is
    // left to flush here.
    m_tickTimer.Start(kTickPeriodMs);
}

void SorvineDlg::setImagesOption(bool on)
{
    // trackingStatistics writes this same flag from the server's statistics on each tick unless a
    // view is enlarged, so the choice made here lasts only as long as the server agrees.
    m_displayOptions.images = on;
    applyImagesOption();
}

// Brings the registration in line with the images option. m_imageHandlerAdded holds what was
// really done, so repeated calls neither add the handler twice nor remove one that was not added,
// and a failed add is tried again on the next call.
void SorvineDlg::applyImagesOption()
{
    if (!m_client || !m_client->hasCamShmClient())
        return;
    if (m_displayOptions.images && !m_imageHandlerAdded)
        m_imageHandlerAdded = m_client->addAcquiredImageHandler(m_imageHandler);
    else if (!m_displayOptions.images && m_imageHandlerAdded) {
        m_client->removeAcquiredImageHandler(m_imageHandler);
        m_imageHandlerAdded = false;
    }
}

void SorvineDlg::createPages()
{
    if (!m_client)
        return;
    // A page's position in m_pages must equal its PageIndex, because page<T>() and cameraPage look
    // it up by that number. One page is therefore pushed for each index, without gaps.
    for (int index = 0; index < kPageCount; ++index) {
        SorvineParamBase* page = nullptr;
        mvr::VexalClient* client = m_client.get();
        if (index >= kFirstCameraPage && index <= kLastCameraPage)
            page = new CameraParams(m_tabs, this, client, index);
        else if (index == kStatsPage)
            page = new FennaStats(m_tabs, this, client, index);
        else if (index == kVersionPage)
            page = new VersionData(m_tabs, this, client, index);
        else if (index == kTimingPage)
            page = new TimingData(m_tabs, this, client, index);
        else if (index == kVerificationPage)
            page = new VerificationData(m_tabs, this, client, index);
        else if (index == kKalmanPage) {
            auto* kalman = new KalmanData(m_tabs, this, client, index);
            kalman->OnInitDialog();
            page = kalman;
        } else if (index == kDebugPage) {
            auto* debug = new SaveDebugImage(m_tabs, this, client, index);
            debug->OnInitDialog();
            page = debug;
        } else {
            // Only the upload and the download index are left for this branch, and the last
            // argument tells the two apart.
            auto* transfer = new FileTransfer(m_tabs, this, client, index, index == kUploadPage);
            transfer->OnInitDialog();
            page = transfer;
        }
        // Moved to the tab area; the tab control shows the selected page
        // only (a hidden page could never be selected).
        page->Enable();
        page->Move(3, 27);
        m_pages.push_back(page);
    }
    if (m_pages.empty())
        return;
    m_tabIds.clear();
    m_tabs->DeleteAllPages();
    for (size_t index = 0; index < m_pages.size(); ++index) {
        // Only index 0 is added as selected, so the console opens on the Stats page.
        m_tabs->AddPage(m_pages[index], sorvineTabText(int(index)), index == 0);
        m_tabIds.push_back(int(index));
        m_pages[index]->OnPageAttach();
    }
    // Done after AddPage, when the page sits in the tab control, and before the first
    // clearAllDrawables that finds the page, as aliveView dereferences the views made here.
    if (auto* stats = page<FennaStats>(kStatsPage))
        stats->createViews();
}

// Fits the window to the targets the server uses, then makes the scene view, the target panels and
// the group panels. It runs once, from runReadyPoll; the ticks do nothing until the scene view
// made here has its window.
void SorvineDlg::layoutAndPanels()
{
    if (!m_client)
        return;
    bool secondary = false;
    // The third target needs both a request that succeeds and a positive answer; a failed request
    // counts as two targets.
    const int targets = m_client->getUsingSecondaryInputDevice(secondary) && secondary ? 3 : 2;
    m_sceneHome = rectOf(m_scenePlaceholder->GetRect());
    // Without the third target its column is cut off. With a box 180 wide the client area goes
    // from 1260 to 1080 and the log pane from 1250 to 1070, the scene view takes the log pane's
    // new left and right edges, and the caption button moves in with the window's edge.
    if (targets == 2) {
        const int w = m_targetBoxes[2]->GetSize().GetWidth();
        m_removedWidth = w;
        const wxRect log = m_logPane->GetRect();
        m_logPane->SetSize(log.x, log.y, log.width - w, log.height);
        m_sceneHome.left = log.x;
        m_sceneHome.right = log.x + log.width - w;
        const wxSize client = GetClientSize();
        SetClientSize(client.GetWidth() - w, client.GetHeight());
        m_captionControl->Move(client.GetWidth() - w - m_captionControl->GetSize().GetWidth() - 2, 0);
    }
    // A press does nothing here. The callback is still kept as a member, because OnDestroy has to
    // remove the same object that was added.
    m_downCallback = graphics::MouseDownCallback([](unsigned, graphics::POINT, OpenGlCtrl*) {});
    m_doubleClickCallback = graphics::MouseDownCallback(
        [this](unsigned flags, graphics::POINT, OpenGlCtrl* control) { OnViewDoubleClick(flags, control); });
    m_sceneView = std::make_unique<OpenGlCtrl>(OpenGlCtrl::Perspective3D, true);
    m_sceneView->Create(m_sceneHome, this);
    m_sceneView->ChangeImageParams(kImageWidth, kImageHeight, false, OpenGlCtrl::Grey8);
    m_sceneView->FitImage();
    m_sceneView->DrawToScreen();
    m_sceneView->GetWindow()->Bind(wxEVT_MOUSEWHEEL, &SorvineDlg::onMouseWheelEvent, this);
    m_sceneView->AddMouseDownCallback(m_downCallback);
    m_sceneView->AddMouseDoubleclickCallback(m_doubleClickCallback);
    for (auto& v : m_views) {
        v->AddMouseDownCallback(m_downCallback);
        v->AddMouseDoubleclickCallback(m_doubleClickCallback);
    }
    m_callbacksAdded = true;
    // A target without a slot is skipped by the tick, so the slots are set up for as many targets
    // as get a panel.
    viewers::resetTargetSlots(m_slots, targets);
    mvr::VexalClient* client = m_client.get();
    for (int target = 0; target < targets; ++target) {
        auto* trackable = new TrackableData(this, this, client, target);
        trackable->Enable();
        const wxRect box = m_targetBoxes[size_t(target)]->GetRect();
        trackable->SetSize(box);
        trackable->Show();
        trackable->OnPageAttach();
        m_trackablePanels[target] = trackable;
    }
    // The group panels sit the removed column's width further left than
    // their boxes.
    for (int key = 0; key < kPanelCount; ++key) {
        SorvineParamBase* panel = nullptr;
        switch (key) {
        case kButtonsPanel:
            panel = new ButtonsData(this, this, client);
            break;
        case kDisplayOptionsPanel:
            panel = new DisplayOptionsData(this, this, client);
            break;
        case kFramePanel:
            panel = new FrameData(this, this, client);
            break;
        case kLedPanel:
            panel = new LedData(this, this, client);
            break;
        case kLeftRightPanel:
            panel = new LeftRightData(this, this, client);
            break;
        case kMotorPanel:
            panel = new MotorData(this, this, client);
            break;
        case kTapsPanel:
            panel = new TapsData(this, this, client);
            break;
        // The slider panel is the default, so a new key counted in kPanelCount but given no case
        // of its own would produce a second slider panel.
        default:
            panel = new SliderData(this, this, client);
            break;
        }
        panel->Enable();
        wxRect box = m_groupBoxes[size_t(key)]->GetRect();
        box.x -= m_removedWidth;
        panel->SetSize(box);
        panel->Show();
        panel->OnPageAttach();
        m_groupPanels[key] = panel;
    }
}

// The maps are emptied straight after the windows are destroyed, so that later lookups find no
// panel instead of a dangling pointer.
void SorvineDlg::destroyPanels()
{
    for (auto& [target, trackable] : m_trackablePanels)
        trackable->Destroy();
    for (auto& [key, panel] : m_groupPanels)
        panel->Destroy();
    m_trackablePanels.clear();
    m_groupPanels.clear();
}

// ---- views ---------------------------------------------------------------------------

void SorvineDlg::clearAllDrawables()
{
    // The null tests let this run in OnInitDialog, before the scene view, panels and pages exist,
    // and again during the teardown. While a view is enlarged, the LED patches and alive views
    // keep what they hold.
    if (m_sceneView)
        m_sceneView->ClearDrawableObjects3D();
    if (auto* led = panel<LedData>(kLedPanel); led && !isMaximised())
        led->clearPatches();
    if (auto* stats = page<FennaStats>(kStatsPage); stats && !isMaximised()) {
        for (int i = 0; i < 2; ++i)
            stats->aliveView(i).ClearDrawableObjects();
    }
    for (auto& v : m_views)
        v->ClearDrawableObjects();
}

void SorvineDlg::drawAllViews()
{
    if (m_sceneView && m_sceneView->GetWindow())
        m_sceneView->DrawToScreen();
    if (auto* led = panel<LedData>(kLedPanel); led && !isMaximised())
        led->drawPatches();
    if (auto* stats = page<FennaStats>(kStatsPage); stats && !isMaximised()) {
        for (int i = 0; i < 2; ++i) {
            if (stats->aliveView(i).GetWindow())
                stats->aliveView(i).DrawToScreen();
        }
    }
    // showAcquiredImage and toggleView are given this same lock, as they work on the camera views
    // too.
    std::lock_guard lock(m_viewLock);
    for (auto& v : m_views) {
        if (v->GetWindow())
            v->DrawToScreen();
    }
}

// Ownership moves with release(): from then on the view holds the object. The vectors are cleared
// afterwards because they are left with empty pointers. Without a scene view its objects are not
// released, and clear() deletes them.
void SorvineDlg::handOut(ConsoleDrawables& drawables)
{
    for (int camera = 0; camera < 4; ++camera) {
        for (auto& d : drawables.views[size_t(camera)])
            cameraView(camera).Draw(d.release());
        drawables.views[size_t(camera)].clear();
    }
    if (m_sceneView) {
        for (auto& d : drawables.scene)
            m_sceneView->Draw(d.release());
    }
    drawables.scene.clear();
}

// A snapshot, so that one overlay is built from values that do not change midway. The pitch comes
// from m_station, which the tick fetches halfway through: a call made before that, as in
// gutterRefresh, carries the previous tick's pitch.
OverlayState SorvineDlg::overlayState() const
{
    OverlayState state;
    state.maximised = m_maximised.load();
    state.selectedCamera = m_selectedCamera.load();
    state.drawGraphics = IsDrawGraphicsOn();
    state.displayPitch = readField<double>(m_station, kDisplayPitchOffset);
    return state;
}

// The client calls this for each image while the handler is registered. The enlarged state and the
// selected camera are therefore read atomically, and the view lock is handed along.
void SorvineDlg::OnAcquiredImage(const SystemClientEvents::AcquiredImageEventArgs& image)
{
    std::vector<OpenGlCtrl*> views;
    for (auto& v : m_views)
        views.push_back(v.get());
    viewers::showAcquiredImage(image, m_maximised.load(), m_selectedCamera.load(), views, m_viewLock);
}

void SorvineDlg::OnViewDoubleClick(unsigned flags, OpenGlCtrl* control)
{
    std::vector<viewers::HomedView> views;
    for (int c = 0; c < 4; ++c)
        views.push_back({m_views[size_t(c)].get(), c, m_homeRects[size_t(c)]});
    // The scene has no camera, which the -1 stands for. It joins the list only once
    // layoutAndPanels has made it.
    if (m_sceneView)
        views.push_back({m_sceneView.get(), -1, m_sceneHome});
    const viewers::ViewToggleResult result =
        viewers::toggleView(views, flags, control, GetClientSize(), m_viewLock, kImageWidth, kImageHeight);
    // A click that toggled nothing must leave the selected camera and the enlarged state as they
    // are.
    if (!result.acted)
        return;
    m_selectedCamera = result.selectedCamera;
    m_maximised = result.maximised;
}

// The first view whose screen rectangle holds the pointer takes the wheel, cameras before the
// scene. False means that the pointer was over none of them.
bool SorvineDlg::routeMouseWheel(unsigned flags, short delta, const wxPoint& screen)
{
    std::vector<OpenGlCtrl*> order;
    for (auto& v : m_views)
        order.push_back(v.get());
    // Null until layoutAndPanels has run; the loop skips it.
    order.push_back(m_sceneView.get());
    for (OpenGlCtrl* v : order) {
        if (!v || !v->GetWindow())
            continue;
        const wxRect r = v->GetWindow()->GetScreenRect();
        if (IsPointInRect(&r, &screen)) {
            v->OnMouseWheel(flags, delta, {screen.x, screen.y});
            return true;
        }
    }
    return false;
}

void SorvineDlg::onMouseWheelEvent(wxMouseEvent& event)
{
    auto* source = dynamic_cast<wxWindow*>(event.GetEventObject());
    // The position is relative to the window that raised the event, and this handler is bound to
    // the canvases too, so the conversion has to go through the source window.
    const wxPoint screen =
        source ? source->ClientToScreen(event.GetPosition()) : ClientToScreen(event.GetPosition());
    unsigned flags = 0;
    if (event.LeftIsDown())
        flags |= graphics::MK_LBUTTON;
    if (event.RightIsDown())
        flags |= graphics::MK_RBUTTON;
    if (event.ShiftDown())
        flags |= graphics::MK_SHIFT;
    if (event.ControlDown())
        flags |= graphics::MK_CONTROL;
    // Clamped because a plain cast to short would wrap: 40000 would turn into -25536 and reverse
    // the direction. When no view takes the wheel, an event from this window goes on to the
    // default handling, while one from a canvas ends here.
    if (!routeMouseWheel(flags, short(std::clamp(event.GetWheelRotation(), -32768, 32767)), screen))
        event.Skip(source == this);
}

// ---- tick ------------------------------------------------------------------------------

void SorvineDlg::TimerCycleTick_CPP()
{
    guarded("TimerCycleTick", "SorvineDlg::TimerCycleTick_CPP", [this] { runTickSteps(); });
}

// Steps that draw belong between clearAllDrawables and drawAllViews. Drawables added after the
// painting would be wiped by the next tick before they were ever shown.
void SorvineDlg::runTickSteps()
{
    if (!m_sceneView || !m_sceneView->GetWindow())
        return;
    ++m_ticks;
    const double now = double(m_clock->nowMs());
    // The first tick has no predecessor. Setting the previous time to now makes its period 0
    // instead of the clock's whole value.
    if (m_firstTick) {
        m_previousTick = now;
        m_firstTick = false;
    }
    m_periods.push(now - m_previousTick);
    m_previousTick = now;

    clearAllDrawables();
    originAxis();
    // With the connection gone the requests are left out, but the views are still cleared and
    // painted, so old overlays do not linger.
    if (m_client && m_client->isSocketAlive()) {
        imagerRefresh(false);
        // The page refreshes cost server requests, so only the selected tab gets one. The camera
        // tabs share gutterRefresh, which handles all four cameras at once.
        const int focused = m_tabs->GetSelection();
        if (focused >= kFirstCameraPage && focused <= kLastCameraPage)
            gutterRefresh();
        else if (focused == kStatsPage && !isMaximised()) {
            if (auto* stats = page<FennaStats>(kStatsPage))
                stats->update(m_station, m_systemSerial, m_lcdSerial, m_stylusSerial);
        } else if (focused == kVersionPage) {
            if (auto* version = page<VersionData>(kVersionPage))
                version->update(m_versions);
        } else if (focused == kTimingPage && !isMaximised()) {
            if (auto* timing = page<TimingData>(kTimingPage))
                timing->update(averagePeriod(), readField<double>(m_trackingStatistics, 16), m_status);
        } else if (focused == kKalmanPage) {
            kalmanUpdate();
        } else if (focused == kDebugPage && !isMaximised()) {
            if (auto* debug = page<SaveDebugImage>(kDebugPage))
                debug->update();
        }
        // Fetched after the page refreshes above, so the Stats page shows the station state of the
        // previous tick, and the Timing page likewise the earlier statistics. cameraLocations and
        // the overlays below already use the new state.
        m_client->getVelmoraState(m_station, true);
        trackingStatistics();
        cameraLocations();
        // The numbers index kTargetCaptions: the glasses are refreshed before the stylus. Target 2
        // has a panel only when the server uses the second input device, and is skipped otherwise.
        for (int target : {1, 0, 2}) {
            TrackableData* trackable = trackablePanel(target);
            const auto slot = m_slots.find(target);
            if (!trackable || slot == m_slots.end())
                continue;
            // The first entry whose key is 0 or more; a slot with only negative keys counts as
            // empty.
            const auto entry = slot->second.lower_bound(0);
            if (entry == slot->second.end())
                continue;
            const bool refreshed = trackable->refresh(entry->second, double(m_clock->nowMs()));
            // The buttons are read from the stylus pose, so they follow only when target 0 was
            // really refreshed.
            if (target == 0 && refreshed) {
                if (auto* buttons = panel<ButtonsData>(kButtonsPanel))
                    buttons->refresh(entry->second.pose->bytes);
            }
        }
        verificationOverlay();
        // Relies on verificationOverlay having just refilled m_verification: a 1 in its first
        // field leaves out the tracking data overlay for this tick. The two count() tests also
        // keep at(1) below from throwing.
        if (readField<int32_t>(m_verification.get(), 0) != 1 && m_slots.count(0) && m_slots.count(1)) {
            const auto glasses = m_slots.at(1).lower_bound(0);
            const float quality = glasses != m_slots.at(1).end()
                                      ? readField<float>(glasses->second.pose->bytes, kPoseQualityOffset)
                                      : 0.0f;
            trackingDataOverlay(quality);
        }
        if (auto* led = panel<LedData>(kLedPanel))
            led->refresh();
        if (auto* motor = panel<MotorData>(kMotorPanel))
            motor->refresh();
        if (auto* slider = panel<SliderData>(kSliderPanel))
            slider->refresh();
        rayOverlay();
    }
    if (auto* options = panel<DisplayOptionsData>(kDisplayOptionsPanel))
        options->show();
    drawAllViews();
}

void SorvineDlg::kalmanUpdate()
{
    auto* kalman = page<KalmanData>(kKalmanPage);
    // The tab is checked here too, because runReadyPoll calls this directly, whichever tab is
    // selected.
    if (!m_client || !kalman || isMaximised() || m_tabs->GetSelection() != kKalmanPage)
        return;
    const uint8_t* stylusState = nullptr;
    if (m_slots.count(0)) {
        const auto stylus = m_slots.at(0).lower_bound(0);
        if (stylus != m_slots.at(0).end())
            stylusState = stylus->second.pose->bytes;
    }
    // The page gets null when the stylus slot has no entry, so its update must accept that.
    kalman->update(stylusState);
}

// Added again on every tick, because clearAllDrawables has just removed the previous axis.
void SorvineDlg::originAxis()
{
    if (!m_displayOptions.origin3D || !m_sceneView)
        return;
    m_sceneView->Draw(new graphics::Axis(graphics::Point3D{0, 0, 0}, graphics::Point3D{0, 0, 0},
                                         graphics::ColorAxis3D(kRed, kGreen, kBlue), 0.15));
}

void SorvineDlg::imagerRefresh(bool firstTime)
{
    if (!m_client)
        return;
    // An enlarged view covers the pages, so the refresh is left out, except for the very first
    // one.
    if (!firstTime && isMaximised())
        return;
    // Indexed by page, not by camera: the records in use are 4 to 7. m_gutters, in contrast,
    // starts at the first camera page, so page 6 uses record 2 there.
    m_imagers.resize(m_pages.size());
    for (int index = kFirstCameraPage; index <= kLastCameraPage && size_t(index) < m_pages.size(); ++index) {
        const int camera = cameraOfPage(index);
        auto& record = m_imagers[size_t(index)];
        if (!m_client->getCameraImager(
                *reinterpret_cast<uint8_t(*)[mvr::kCameraImagerRecordSize]>(record.data()), camera))
            continue;
        // The conversion to int drops the fraction, so 7.9 shows as 7. Offsets 16 and 8 are the
        // fields that SetCameraImagerValue changes as kinds 2 and 1.
        SetDlgItemIntIfChanged(kHeaderIds[camera][0], int(readField<double>(record.data(), 16)), true);
        SetDlgItemIntIfChanged(kHeaderIds[camera][1], int(readField<double>(record.data(), 8)), true);
        CameraParams* page = cameraPage(index);
        if (!page)
            continue;
        {
            // The flag behind pageUpdateFlag() is up only while the requested values are written;
            // the block ends before the realtime ones follow.
            RaiiAutoBool guard(m_pageUpdate);
            page->showRequestedImager(record.data(), firstTime);
        }
        page->showRealtimeImager(record.data());
    }
}

void SorvineDlg::gutterRefresh()
{
    if (!m_client)
        return;
    // Zeroed first, so that the record of a camera that does not answer holds no corners from an
    // earlier tick.
    for (auto& g : m_gutters)
        g.fill(0);
    const OverlayState state = overlayState();
    for (int index = kFirstCameraPage; index <= kLastCameraPage && size_t(index) < m_pages.size(); ++index) {
        const int camera = cameraOfPage(index);
        auto& record = m_gutters[size_t(index - kFirstCameraPage)];
        if (!m_client->getBlobGutter(
                camera, *reinterpret_cast<uint8_t(*)[mvr::kBlobGutterRecordSize]>(record.data())))
            continue;
        CameraParams* page = cameraPage(index);
        if (page && !isMaximised()) {
            {
                RaiiAutoBool guard(m_pageUpdate);
                page->showRequestedGutter(record.data());
            }
            page->showRealtimeGutter(record.data());
        }
        // Stands outside the page test, so the rectangle is also drawn while a view is enlarged;
        // drawsCamera then decides which cameras take part.
        if (IsDrawGraphicsOn() && state.drawsCamera(camera))
            cameraView(camera).Draw(gutterRect(record.data()).release());
    }
}

void SorvineDlg::cameraLocations()
{
    if (!m_client || !m_locations)
        return;
    for (int index = kFirstCameraPage; index <= kLastCameraPage && size_t(index) < m_pages.size(); ++index) {
        if (CameraParams* page = cameraPage(index))
            page->showCameraLocation((*m_locations)[size_t(page->camera())].data());
    }
    if (!IsDrawGraphicsOn())
        return;
    ConsoleDrawables drawables;
    std::array<const uint8_t*, 4> records{};
    for (size_t i = 0; i < 4; ++i)
        records[i] = (*m_locations)[i].data();
    // The pitch is read from m_station, so in the tick getVelmoraState has to come before this
    // method.
    buildSceneCameras(records, readField<double>(m_station, kDisplayPitchOffset), drawables);
    handOut(drawables);
}

bool SorvineDlg::trackingStatistics()
{
    // On failure the panels and the images flag keep their last values.
    if (!m_client || !m_client->getTrackingStatistics(m_trackingStatistics))
        return false;
    for (auto& [target, trackable] : m_trackablePanels)
        trackable->trackedCounts(m_trackingStatistics);
    if (auto* frame = panel<FrameData>(kFramePanel))
        frame->refresh(m_trackingStatistics);
    // This updates the flag alone; the registration of the image handler changes only in
    // applyImagesOption. While a view is enlarged the flag is left as it is.
    if (!isMaximised())
        m_displayOptions.images = m_trackingStatistics[kImagesDeliveredOffset] != 0;
    return true;
}

void SorvineDlg::verificationOverlay()
{
    if (!m_client)
        return;
    // Cleared first: with the mode off, the page and the overlay get an empty record, and the tick
    // reads 0 from the first field instead of an old 1. A data request that fails ends the method
    // without drawing.
    std::memset(m_verification.get(), 0, kVerificationRecordSize);
    bool on = false;
    if (m_client->getVerificationMode(on) && on) {
        if (!m_client->getVerificationData(
                *reinterpret_cast<uint8_t(*)[mvr::kVerificationDataRecordSize]>(m_verification.get())))
            return;
    }
    if (m_tabs->GetSelection() == kVerificationPage) {
        if (auto* verification = page<VerificationData>(kVerificationPage))
            verification->update(m_verification.get(), double(m_clock->nowMs()));
    }
    ConsoleDrawables drawables;
    buildVerificationOverlay(m_verification.get(), overlayState(), drawables);
    handOut(drawables);
}

void SorvineDlg::trackingDataOverlay(float glassesQuality)
{
    if (!m_client || !IsDrawGraphicsOn())
        return;
    if (!m_client->getTrackingData(
            *reinterpret_cast<uint8_t(*)[mvr::kTrackingDataRecordSize]>(m_trackingData.get())))
        return;
    ConsoleDrawables drawables;
    // When nothing is to be shown the drawables are not handed out, and they are freed with the
    // local object.
    if (buildTrackingDataOverlay(m_trackingData.get(), m_slots, glassesQuality, overlayState(), drawables))
        handOut(drawables);
}

void SorvineDlg::rayOverlay()
{
    if (!IsDrawGraphicsOn() || !m_displayOptions.rays3D)
        return;
    // Works on the slots that the target panels refreshed earlier in the tick and makes no request
    // of its own.
    ConsoleDrawables drawables;
    buildRayOverlay(m_slots, drawables);
    handOut(drawables);
}

// ---- camera parameters -------------------------------------------------------------

void SorvineDlg::SetCameraImagerValue(int pageIndex, int kind, double value)
{
    const int camera = cameraOfPage(pageIndex);
    if (camera < 0 || !m_client || kind < 0 || kind > 5)
        return;
    // One value is changed by reading the whole record, replacing one field and writing everything
    // back. The lock spans both requests, so a second change cannot slip in between and be
    // overwritten by the older copy.
    std::lock_guard lock(m_cameraParameterLock);
    RaiiAutoBool guard(m_pageUpdate);
    alignas(8) uint8_t record[mvr::kCameraImagerRecordSize];
    if (!m_client->getCameraImager(record, camera))
        return;
    auto putDouble = [&](size_t offset, double v) { std::memcpy(record + offset, &v, sizeof v); };
    // Each kind has its own offset and range, and a value outside the range is sent as the nearest
    // limit: 500 for kind 2 goes out as 480.
    switch (kind) {
    case 0:
        record[4] = value != 0.0 ? 1 : 0;
        break;
    case 1:
        putDouble(8, std::clamp(value, 0.0, 15.0));
        break;
    case 2:
        putDouble(16, std::clamp(value, 1.0, 480.0));
        break;
    case 3:
        putDouble(24, std::clamp(value, 3.0, 250.0));
        break;
    case 4: {
        // Truncated first, then limited, so 12.9 gives 12, -3.5 gives 0 and 12000 gives 9999.
        const int32_t delay = int32_t(std::clamp(std::trunc(value), 0.0, 9999.0));
        std::memcpy(record + 32, &delay, sizeof delay);
        break;
    }
    case 5:
        putDouble(40, std::clamp(value, -180.0, 180.0));
        break;
    }
    m_client->setCameraImager(record, camera);
}

void SorvineDlg::SetBlobGutterValue(int pageIndex, int kind, double value)
{
    const int camera = cameraOfPage(pageIndex);
    if (camera < 0 || !m_client || kind < 0 || kind > 3)
        return;
    std::lock_guard lock(m_cameraParameterLock);
    RaiiAutoBool guard(m_pageUpdate);
    alignas(8) uint8_t record[mvr::kBlobGutterRecordSize];
    if (!m_client->getBlobGutter(camera, record))
        return;
    // Truncated, never clamped: the server gets what the spin shows.
    const int32_t corner = int32_t(std::trunc(value));
    // The four corners are int32 values that start behind the first four bytes: kind 0 goes to
    // offset 4 and kind 3 to 4 + 12 = 16. The other bytes go back as the server sent them.
    std::memcpy(record + 4 + 4 * size_t(kind), &corner, sizeof corner);
    m_client->setBlobGutter(camera, record);
}

// ---- tabs and private messages ---------------------------------------------------------

void SorvineDlg::onTabChanged(wxBookCtrlEvent& event)
{
    // The tab control itself shows the selected page and hides every other.
    event.Skip();
}

void SorvineDlg::onPrivateMessage(wxThreadEvent& event)
{
    guarded("Sorvine Main Window", "SorvineDlg::WindowProc_CPP", [&] {
        // Log lines are taken here and other ids go to the shared handling. Events still queued
        // when the window was torn down are dropped in both cases.
        if (event.GetId() == WMU_APPEND_LOG) {
            if (!m_destroyed)
                appendLog(event.GetString().utf8_string());
            return;
        }
        if (!m_destroyed)
            applyPrivateMessage(this, event.GetId(), event.GetInt(), event.GetExtraLong());
    });
}

// ---- log pane ------------------------------------------------------------------------------

void SorvineDlg::resetLogDisplayLevel()
{
    // Setting the first-call flag again makes the next message read the environment variable anew.
    std::lock_guard lock(g_levelLock);
    g_displayLevel = 0;
    g_firstCall = true;
}

// The logger calls this on whichever thread logs, so the line is only formatted and queued here,
// and appendLog writes it to the pane in the window's thread.
void SorvineDlg::MsgCallback(const char*, int, const char*, int developer, int level, bool noCallback,
                             const char* message)
{
    SorvineDlg* window = g_window.load();
    // Held until the event is queued. OnDestroy sets m_closing under the same lock, so it waits
    // for a message in progress, and later ones see the flag. The level lock is taken second; code
    // that needs both has to keep that order.
    std::unique_lock<std::mutex> lock =
        window ? std::unique_lock(window->m_logLock) : std::unique_lock<std::mutex>();
    std::lock_guard levelLock(g_levelLock);
    if (g_firstCall) {
        g_firstCall = false;
        // Read once, at the first message, and compared without regard to case. A missing variable
        // or another word leaves the level at 0.
        if (const std::optional<std::string> value = kivora::platform::getEnv("KIVORA_VEXAL_DISPLAY_LOG")) {
            const std::string word = value->substr(0, 256);
            if (strcasecmp(word.c_str(), "PUBLIC") == 0)
                g_displayLevel = 0;
            else if (strcasecmp(word.c_str(), "DEV") == 0)
                g_displayLevel = 1;
        }
    }
    if (!message || !window || window->m_closing || noCallback || developer > g_displayLevel)
        return;
    const size_t length = std::strlen(message);
    if (length >= kMessageLimit) {
        // Written to stderr and not to the logger, which would call back into this function while
        // it holds its locks.
        std::fputs("SorvineDlg::MsgCallback: szMsg is too long\n", stderr);
        return;
    }
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    // Levels other than error and warning share the letter S.
    const char letter = level == LOG_ERROR ? 'E' : level == LOG_WARN ? 'W' : 'S';
    // tm_mon counts from 0 and tm_year from 1900, hence the additions. The microseconds are cut to
    // milliseconds: 45678 prints as .045.
    const std::string line = formatText("%02d/%02d/%04d %02d:%02d:%02d.%03d [%c] ", local.tm_mon + 1,
                                        local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min,
                                        local.tm_sec, int(now.tv_usec / 1000), letter) +
                             message + "\r\n";
    auto* event = new wxThreadEvent(EVT_DIALOG_PRIVATE_MESSAGE, WMU_APPEND_LOG);
    event->SetString(wxString::FromUTF8(line));
    event->SetExtraLong(long(line.size()));
    wxQueueEvent(window, event);
}

void SorvineDlg::appendLog(const std::string& text)
{
    wxString line = wxString::FromUTF8(text);
    const long limit = m_paneLimit;
    // A line longer than the whole pane keeps its end.
    if (long(line.length()) > limit)
        line = line.Right(size_t(limit));
    const long length = long(line.length());
    // The pane's length in characters, without copying its text out: a
    // busy client logs lines at the tick rate into a pane of 32,767
    // characters.
    const long current = long(m_logPane->GetLastPosition());
    // Makes room at the front by what is missing plus 10 characters. With a limit of 32767, 32700
    // in the pane and a line of 100, it removes 100 + 32700 - 32767 + 10 = 43; the min keeps the
    // count within the text that is there.
    if (limit - length - current < 0)
        m_logPane->Remove(0, std::min(current, length + current - limit + 10));
    m_logPane->AppendText(line);
}

void SorvineDlg::OnHitCaptionButton(int index, int pressed)
{
    if (!m_captionButtons.takePress(index, pressed))
        return;
    CAboutDlg about(this);
    // ShowModal runs an event loop of its own, so the timers keep refreshing the window while the
    // box is open.
    about.ShowModal();
}

// ---- close ---------------------------------------------------------------------------------

void SorvineDlg::onCloseEvent(wxCloseEvent&)
{
    // The teardown runs before Destroy, which deletes a top-level window only later; events that
    // arrive in between find the window marked as closed.
    OnDestroy();
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Destroy();
}

void SorvineDlg::OnDestroy()
{
    if (m_destroyed)
        return;
    {
        // Waits for a MsgCallback that is still queueing its line; after this no further line is
        // posted to the window.
        std::lock_guard lock(m_logLock);
        m_closing = true;
    }
    m_destroyed = true;
    // Removed while the views still exist, because OnAcquiredImage draws into them.
    if (m_client && m_imageHandlerAdded)
        m_client->removeAcquiredImageHandler(m_imageHandler);
    m_imageHandlerAdded = false;
    if (m_callbacksAdded) {
        if (m_sceneView)
            m_sceneView->RemoveMouseDownCallback(m_downCallback);
        for (auto& v : m_views) {
            v->RemoveMouseDownCallback(m_downCallback);
            v->RemoveMouseDoubleclickCallback(m_doubleClickCallback);
        }
        m_callbacksAdded = false;
    }
    m_readyTimer.Stop();
    m_tickTimer.Stop();
    m_slots.clear();
    for (SorvineParamBase* page : m_pages) {
        // An entry is null when its page was destroyed earlier on its own.
        if (page)
            page->OnPageDetach();
    }
    for (auto& [target, trackable] : m_trackablePanels)
        trackable->OnPageDetach();
    for (auto& [key, panel] : m_groupPanels)
        panel->OnPageDetach();
    // Has to come before the pages and panels go, as it reaches into the LED panel and the Stats
    // page.
    clearAllDrawables();
    // The tab control destroys its pages; each clears its own entry.
    m_tabs->DeleteAllPages();
    m_pages.clear();
    m_tabIds.clear();
    destroyPanels();
    m_locations.reset();
    // The client goes after the pages and panels, which hold its raw pointer: the destructor of
    // FennaStats still calls it to take back its listener.
    m_client.reset();
    if (m_logCallbackAdded) {
        Logger::getInstance()->removeCallback(m_logCallback);
        m_logCallbackAdded = false;
    }
    SorvineDlg* self = this;
    // The pointer is cleared only if it still names this window, so a newer window keeps its
    // registration. The local copy is needed because a failed exchange writes the found value into
    // it.
    g_window.compare_exchange_strong(self, nullptr);
}

} // namespace kivora::sorvine
