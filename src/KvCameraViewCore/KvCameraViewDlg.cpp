/*
 * Runs the dialog from client start to teardown, driven by two timers. OnInitDialog starts the
 * client, creates the view windows and starts the ready poll; once the server reports ready,
 * runReadyPoll prepares the target slots and starts the tick. A tick clears the views, fills the
 * buffers from the client, has the overlay built from them and draws. The maximised state set by
 * toggleMaximise holds back the serial and model texts, and shutdown undoes the set-up once,
 * whichever way the dialog ends.
 */
#include "KvCameraViewCore/KvCameraViewDlg.h"
#include "KvCameraViewCore/ViewToggle.h"

#include "Internal/Reporting/Logger.h"

#include <wx/artprov.h>
#include <wx/glcanvas.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <cstring>
#include <exception>

namespace kivora::viewers {

using graphics::OpenGlCtrl;
using graphics::RECT;

ViewerClientFactory& viewerClientFactory()
{
    static ViewerClientFactory factory = productViewerClient;
    return factory;
}

std::unique_ptr<mvr::VexalClient> productViewerClient(const ViewerClientSpec& spec)
{
    return std::make_unique<mvr::VexalClient>(spec.name, nullptr, spec.logFilePath, spec.logName, spec.options,
                                              spec.serverProgram, spec.ipcName, spec.imageChannel);
}

wxIcon viewerIcon()
{
    return wxArtProvider::GetIcon(wxART_INFORMATION, wxART_FRAME_ICON, wxSize(32, 32));
}

namespace {

// The placeholders' rectangles in the dialog's client area: the inner
// (glasses) cameras above, the outer (stylus) cameras below.
constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;
constexpr int kViewLeft[kViewCount] = {10, 340, 10, 340};
constexpr int kViewTop[kViewCount] = {28, 28, 298, 298};

RECT rectOf(const wxRect& r)
{
    // RECT stores edges, not a size: a view at 10, 28 of 320 x 240 becomes 10, 28, 330, 268.
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

}  // namespace

// A null option text becomes empty because std::string must not be built from null. The views are
// only objects here; OnInitDialog creates their windows where the hidden placeholders lie.
KvCameraViewDlg::KvCameraViewDlg(const char* options, wxWindow* parent, const wxSize& size)
    : wxDialog(parent, IDD, wxEmptyString, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      m_options(options ? options : ""), m_trackingData(new uint8_t[mvr::kTrackingDataRecordSize]()),
      m_tickTimer(this, kTickTimerId), m_readyTimer(this, kReadyTimerId)
{
    m_icon = viewerIcon();
    for (int camera = 0; camera < kViewCount; ++camera) {
        m_views[size_t(camera)] = std::make_unique<OpenGlCtrl>();
        new wxStaticText(this, wxID_ANY, kViewCaptions[camera], wxPoint(kViewLeft[camera], kViewTop[camera] - 18));
        auto* placeholder = new wxWindow(this, kPlaceholderIds[camera], wxPoint(kViewLeft[camera], kViewTop[camera]),
                                         wxSize(kViewWidth, kViewHeight));
        placeholder->Hide();
    }
    Bind(wxEVT_INIT_DIALOG, &KvCameraViewDlg::onInitEvent, this);
    Bind(wxEVT_TIMER, &KvCameraViewDlg::onTimerEvent, this);
    Bind(wxEVT_CLOSE_WINDOW, &KvCameraViewDlg::onCloseEvent, this);
    Bind(wxEVT_MOUSEWHEEL, &KvCameraViewDlg::onMouseWheelEvent, this);
    Bind(EVT_DIALOG_PRIVATE_MESSAGE, &KvCameraViewDlg::onPrivateMessage, this);
}

// During destruction virtual calls reach this class's empty hooks, not a derived program's.
// onCloseEvent runs shutdown while the derived part still exists; a derived class destroyed
// without a close has to call shutdown in its own destructor for its hooks to run.
KvCameraViewDlg::~KvCameraViewDlg()
{
    shutdown();
}

void KvCameraViewDlg::onInitEvent(wxInitDialogEvent& event)
{
    event.Skip();
    if (!m_initialised)
        OnInitDialog();
}

bool KvCameraViewDlg::OnInitDialog()
{
    if (m_initialised)
        return !m_quitRequested;
    // Set before any work, so that a nested call during start-up cannot create a second client.
    m_initialised = true;
    SetIcon(m_icon);
    onStartupEarly();
    if (!startClient())
        return false;
    // A failed start with matching versions still opens the dialog, only without a client; the
    // ready poll then returns at once each time.
    if (m_client)
        onClientStarted();

    for (int camera = 0; camera < kViewCount; ++camera) {
        wxWindow* placeholder = FindWindow(kPlaceholderIds[camera]);
        m_homeRects[size_t(camera)] = rectOf(placeholder->GetRect());
        OpenGlCtrl& v = view(camera);
        v.Create(m_homeRects[size_t(camera)], this);
        v.ChangeImageParams(kImageWidth, kImageHeight, false, OpenGlCtrl::Grey8);
        v.FitImage();
        v.DrawToScreen();
    }
    onViewsCreated();
    clearViews();
    drawViews();
    m_readyTimer.Start(kReadyPeriodMs);
    return true;
}

// Both failing paths drop the client before a message box can run its event loop. The versions
// start zeroed, so a start that fails without filling them in counts as a match and returns true
// with no client, as does a factory that returns null.
bool startViewerClient(const ViewerClientSpec& spec, wxWindow* parent, const char* connectPrefix,
                       std::unique_ptr<mvr::VexalClient>& client)
{
    try {
        client = viewerClientFactory()(spec);
        mvr::VersionEntry serverVersion{}, clientVersion{};
        std::string error;
        if (client && !client->Start(serverVersion, clientVersion, error)) {
            client.reset();
            KV_ERROR(kStartFailedLog, error.c_str());
            if (serverVersion.major != clientVersion.major || serverVersion.minor != clientVersion.minor) {
                wxMessageBox(wxString::Format(kMismatchMessage, wxString::FromUTF8(error)), kMismatchCaption,
                             wxOK | wxICON_ERROR, parent);
                return false;
            }
        }
    } catch (const std::exception& e) {
        client.reset();
        KV_ERROR("%s", e.what());
        wxMessageBox(wxString(connectPrefix) + mvr::VexalClient::kServerProductName, kCriticalCaption,
                     wxOK | wxICON_ERROR, parent);
        return false;
    }
    return true;
}

bool KvCameraViewDlg::startClient()
{
    ViewerClientSpec spec;
    spec.name = clientName();
    kivora::Logger* logger = kivora::Logger::getInstance();
    spec.logFilePath = logger->getLogFilePath();
    spec.logName = logger->getLogName();
    spec.options = m_options;
    spec.serverProgram = kServerExecutable;
    spec.ipcName = kIpcName;
    spec.imageChannel = true;
    onBeforeClient();
    if (!startViewerClient(spec, this, "Failed to connect to ", m_client)) {
        requestQuit();
        return false;
    }
    return true;
}

void KvCameraViewDlg::requestQuit()
{
    m_quitRequested = true;
    // Deferring the close lets the caller's stack unwind first; closing at once would run
    // shutdown, and perhaps end the dialog, inside its own start-up.
    CallAfter([this] { Close(true); });
}

void KvCameraViewDlg::onTimerEvent(wxTimerEvent& event)
{
    OnTimer(event.GetId());
}

void KvCameraViewDlg::OnTimer(int id)
{
    if (m_shutDown)
        return;
    if (id == kTickTimerId)
        runTick();
    else if (id == kReadyTimerId)
        runReadyPoll();
}

void KvCameraViewDlg::runReadyPoll()
{
    if (!m_client)
        return;
    uint32_t flags = 0;
    if (!m_client->getServerReady(flags))
        return;
    // All four bytes of the flags must be non-zero: 0x01010101 passes, while 0x01010001 fails at
    // byte 1 and waits for the next poll.
    for (int byte = 0; byte < 4; ++byte) {
        if (((flags >> (8 * byte)) & 0xFF) == 0)
            return;
    }
    m_readyTimer.Stop();
    bool secondary = false;
    // && binds tighter than the conditional, so a failed request counts as no secondary device and
    // gives 2 targets.
    const int targets = m_client->getUsingSecondaryInputDevice(secondary) && secondary ? 3 : 2;
    resetTargetSlots(m_slots, targets);
    // The callback objects stay in members because shutdown passes the same ones to the remove
    // calls. The flag keeps a repeated poll from adding them twice.
    if (!m_callbacksInstalled) {
        for (int camera = 0; camera < kViewCount; ++camera) {
            m_downCallbacks[size_t(camera)] = graphics::MouseDownCallback([](unsigned, graphics::POINT, OpenGlCtrl*) {});
            m_doubleClickCallbacks[size_t(camera)] = graphics::MouseDownCallback(
                [this](unsigned flags, graphics::POINT, OpenGlCtrl* control) { toggleMaximise(flags, control); });
            view(camera).AddMouseDownCallback(m_downCallbacks[size_t(camera)]);
            view(camera).AddMouseDoubleclickCallback(m_doubleClickCallbacks[size_t(camera)]);
        }
        m_callbacksInstalled = true;
    }
    // The logger writes every message through to its files: nothing is
    // left to flush here.
    startTick();
    onReadySetup();
}

void KvCameraViewDlg::startTick()
{
    m_tickTimer.Start(kTickPeriodMs);
}

void KvCameraViewDlg::stopTick()
{
    m_tickTimer.Stop();
}

void KvCameraViewDlg::clearViews()
{
    for (auto& v : m_views)
        v->ClearDrawableObjects();
}

void KvCameraViewDlg::drawViews()
{
    std::lock_guard lock(m_viewLock);
    for (auto& v : m_views)
        v->DrawToScreen();
}

void KvCameraViewDlg::runTick()
{
    ++m_ticks;
    // Overlay objects last for one tick: they are removed first and rebuilt below, so a lost
    // connection leaves the views without region and crosses, though still drawn.
    clearViews();
    if (m_client && m_client->isSocketAlive()) {
        const bool frozen = isMaximised();
        // The request stands first in the condition, so the record is refreshed even while a
        // maximised view freezes the text.
        if (m_client->getSystemSerialNumber(m_systemSerial) && !frozen)
            setTextIfChanged(this, IDC_SYS_SN, wxString::FromUTF8(fieldText(m_systemSerial, 64)));
        onStationFields();
        if (m_client->getStylusSerialNumber(m_stylusSerial) && !isMaximised()) {
            setTextIfChanged(this, IDC_STYLUS_SN, wxString::FromUTF8(fieldText(m_stylusSerial, 64)));
            const int32_t model = readField<int32_t>(m_stylusSerial, kSerialModelOffset);
            // Keeps the low 16 bits: 0x12345 shows as 0x2345, and -1 as 0xFFFF.
            setTextIfChanged(this, IDC_STYLUS_MODEL, formatText("0x%04X", unsigned(model) & 0xFFFFu));
        }
        for (auto& [target, entries] : m_slots) {
            auto entry = entries.lower_bound(0);
            if (entry == entries.end())
                continue;
            TargetSlot& slot = entry->second;
            // Markers are requested only after the pose request succeeded; onTargetDone runs
            // either way and then gets whatever the pose buffer holds.
            if (m_client->getPoseState(target, slot.pose->bytes, 0)) {
                onPoseDisplay(target, slot.pose->bytes);
                m_client->getCameraTrackables(target, slot.trackables->bytes, 0);
            }
            onTargetDone(target, slot.pose->bytes);
        }
        auto* block = reinterpret_cast<mvr::ByteRecord<mvr::kTrackingDataRecordSize>*>(m_trackingData.get());
        if (m_client->getTrackingData(*block)) {
            ViewDrawables drawables;
            if (buildOverlay(m_trackingData.get(), m_slots, drawables)) {
                for (int camera = 0; camera < kViewCount; ++camera) {
                    // release() gives up ownership, so the local array no longer deletes the
                    // object whose raw pointer the view receives.
                    for (auto& drawable : drawables[size_t(camera)])
                        view(camera).Draw(drawable.release());
                }
            }
        }
        onAfterOverlay();
    }
    drawViews();
}

void KvCameraViewDlg::toggleMaximise(unsigned flags, OpenGlCtrl* control)
{
    std::vector<HomedView> views;
    for (int c = 0; c < kViewCount; ++c)
        views.push_back({m_views[size_t(c)].get(), c, m_homeRects[size_t(c)]});
    const ViewToggleResult result =
        toggleView(views, flags, control, GetClientSize(), m_viewLock, kImageWidth, kImageHeight);
    if (!result.acted)
        return;
    // The camera is stored before the flag, so a thread that reads the flag as true finds the
    // camera already set. After a put-back the index keeps its last value.
    m_maximisedCamera = result.selectedCamera;
    m_maximised = result.maximised;
}

void KvCameraViewDlg::onMouseWheelEvent(wxMouseEvent& event)
{
    const wxPoint screen = ClientToScreen(event.GetPosition());
    for (auto& v : m_views) {
        wxWindow* window = v->GetWindow();
        if (!window)
            continue;
        // The view's last column and row belong to it: its right side is
        // x + width, its bottom y + height.
        const wxRect r = window->GetScreenRect();
        if (isPointInRect(&r, &screen)) {
            v->OnMouseWheel(0, short(event.GetWheelRotation()), {screen.x, screen.y});
            return;
        }
    }
    event.Skip();
}

void KvCameraViewDlg::onPrivateMessage(wxThreadEvent& event)
{
    if (!m_shutDown)
        applyPrivateMessage(this, event.GetId(), event.GetInt(), event.GetExtraLong());
}

void KvCameraViewDlg::onCloseEvent(wxCloseEvent&)
{
    // Comes first, while the derived hooks and the window still exist. A modal dialog then only
    // ends its loop; a modeless one has itself deleted through Destroy.
    shutdown();
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Destroy();
}

void KvCameraViewDlg::shutdown()
{
    if (m_shutDown)
        return;
    // Set first, so that a nested close or timer event returns at once. The timers stop before the
    // slots and client they use go away, the callbacks that capture this leave the views, and the
    // handlers' removal and last calls need the client alive.
    m_shutDown = true;
    onDestroyFirst();
    m_readyTimer.Stop();
    m_tickTimer.Stop();
    clearViews();
    if (m_callbacksInstalled) {
        for (int camera = 0; camera < kViewCount; ++camera) {
            view(camera).RemoveMouseDownCallback(m_downCallbacks[size_t(camera)]);
            view(camera).RemoveMouseDoubleclickCallback(m_doubleClickCallbacks[size_t(camera)]);
        }
        m_callbacksInstalled = false;
    }
    m_slots.clear();
    if (m_client) {
        removeClientHandlers();
        lastClientCalls();
        m_client.reset();
    }
}

}  // namespace kivora::viewers
