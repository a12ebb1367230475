/*
 * Connects to the tracking server as a client and shows its data on three tabs, driven by two
 * timers. The ready timer polls the server until its readiness flags are complete, then hands over
 * to the cycle timer, which refreshes just the selected page. A page's position in m_pages equals
 * its tab index, and both the page accessors and the cycle depend on that. Closing and destruction
 * both go through shutdown(), which stops the timers and removes the pages before it releases the
 * client they point to.
 */
#include "KvClientStatistics/KvClientStatisticsDlg.h"

#include "DialogBase/DialogControls.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvCameraViewCore/KvCameraViewDlg.h"

#include <wx/button.h>
#include <wx/glcanvas.h>
#include <wx/textctrl.h>

#include <cstring>

#include <cmath>

namespace kivora::viewers {

const char* statisticsTabText(int index)
{
    switch (index) {
    case 0:
        return "Fenna Stats";
    case 1:
        return "Version";
    case 2:
        return "Timing";
    default:
        return "Unknown";
    }
}

// Both timers name the dialog as owner, so their ticks arrive at onTimerEvent and are told apart
// by timer id. Null options become an empty string.
KvClientStatisticsDlg::KvClientStatisticsDlg(const char* options, wxWindow* parent)
    : wxDialog(parent, IDD, kStatisticsCaption, wxDefaultPosition, wxSize(760, 520),
               wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      m_options(options ? options : ""), m_cycleTimer(this, kCycleTimerId), m_readyTimer(this, kReadyTimerId)
{
    m_icon = viewerIcon();
    m_periods.setCapacity(kPeriodSamples);
    m_tabs = new wxNotebook(this, IDC_TABS, wxPoint(3, 3), wxSize(750, 440));
    auto* ok = new wxButton(this, wxID_OK, "OK", wxPoint(660, 450), wxSize(90, 30));
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(true); });
    Bind(wxEVT_INIT_DIALOG, &KvClientStatisticsDlg::onInitEvent, this);
    Bind(wxEVT_TIMER, &KvClientStatisticsDlg::onTimerEvent, this);
    Bind(wxEVT_CLOSE_WINDOW, &KvClientStatisticsDlg::onCloseEvent, this);
    Bind(EVT_DIALOG_PRIVATE_MESSAGE, &KvClientStatisticsDlg::onPrivateMessage, this);
}

KvClientStatisticsDlg::~KvClientStatisticsDlg()
{
    shutdown();
}

void KvClientStatisticsDlg::onInitEvent(wxInitDialogEvent& event)
{
    event.Skip();
    if (!m_initialised)
        OnInitDialog();
}

bool KvClientStatisticsDlg::OnInitDialog()
{
    // A repeated call changes nothing and reports whether the first one went through without
    // asking to quit.
    if (m_initialised)
        return !m_quitRequested;
    m_initialised = true;
    SetIcon(m_icon);
    SetTitle(wxString::Format(kStatisticsTitle, kBuildText));

    ViewerClientSpec spec;
    spec.name = kStatisticsClientName;
    kivora::Logger* logger = kivora::Logger::getInstance();
    spec.logFilePath = logger->getLogFilePath();
    spec.logName = logger->getLogName();
    spec.options = m_options;
    spec.serverProgram = kServerExecutable;
    spec.ipcName = kIpcName;
    spec.imageChannel = false;
    if (!startViewerClient(spec, this, "Failed to connect to the ", m_client)) {
        requestQuit();
        return false;
    }
    if (m_client) {
        m_pages.push_back(
            new FennaStats(m_tabs, nullptr, m_client.get(), 0, FennaStats::Variant::Statistics));
        m_pages.push_back(
            new VersionData(m_tabs, nullptr, m_client.get(), 1, VersionData::Variant::Statistics));
        m_pages.push_back(new TimingData(m_tabs, nullptr, m_client.get(), 2));
        m_tabIds.clear();
        m_tabs->DeleteAllPages();
        // The order of m_pages decides the tab order, so statistics, version and timing must stay
        // at 0, 1 and 2. The first is selected at the start.
        for (size_t index = 0; index < m_pages.size(); ++index) {
            m_tabs->AddPage(m_pages[index], statisticsTabText(int(index)), index == 0);
            m_tabIds.push_back(int(index));
            m_pages[index]->OnPageAttach();
        }
        statsPage()->createViews();
    }
    m_readyTimer.Start(kReadyPeriodMs);
    return true;
}

FennaStats* KvClientStatisticsDlg::statsPage() const
{
    // The unchecked cast holds because OnInitDialog puts this type first. Before that, and after
    // shutdown, the list is empty and the result is null.
    return m_pages.size() > 0 ? static_cast<FennaStats*>(m_pages[0]) : nullptr;
}

VersionData* KvClientStatisticsDlg::versionPage() const
{
    return m_pages.size() > 1 ? static_cast<VersionData*>(m_pages[1]) : nullptr;
}

TimingData* KvClientStatisticsDlg::timingPage() const
{
    return m_pages.size() > 2 ? static_cast<TimingData*>(m_pages[2]) : nullptr;
}

void KvClientStatisticsDlg::requestQuit()
{
    m_quitRequested = true;
    // Closing waits until the current event has been handled, so the dialog is not torn down while
    // OnInitDialog is still running in it.
    CallAfter([this] { Close(true); });
}

void KvClientStatisticsDlg::onTimerEvent(wxTimerEvent& event)
{
    OnTimer(event.GetId());
}

void KvClientStatisticsDlg::OnTimer(int id)
{
    // A tick that was already queued can still arrive after shutdown has stopped the timers.
    if (m_closing)
        return;
    if (id == kCycleTimerId)
        runCycle();
    else if (id == kReadyTimerId)
        runReadyPoll();
}

void KvClientStatisticsDlg::runReadyPoll()
{
    if (!m_client)
        return;
    uint32_t flags = 0;
    if (!m_client->getServerReady(flags))
        return;
    // Each of the four bytes must be non-zero. With flags 0x01010001 byte 1 is 0, so the poll goes
    // on at the next tick.
    for (int byte = 0; byte < 4; ++byte) {
        if (((flags >> (8 * byte)) & 0xFF) == 0)
            return;
    }
    m_readyTimer.Stop();
    // Fills the version page once now; later it is refreshed only while its tab is selected.
    if (VersionData* page = versionPage())
        page->update(m_versions);
    // The logger writes every message through to its files: nothing is
    // left to flush here.
    m_cycleTimer.Start(kCyclePeriodMs);
}

void KvClientStatisticsDlg::runCycle()
{
    ++m_cycles;
    const double now = kivora::getPerformanceTimeMs();
    // The first cycle has no predecessor and records a period of 0. Ticks at 1000 and 1250 ms push
    // 0 and then 250. Periods are recorded even while the socket is down.
    if (m_previousTick < 0)
        m_previousTick = now;
    m_periods.push(now - m_previousTick);
    m_previousTick = now;
    if (!m_client || !m_client->isSocketAlive())
        return;
    switch (m_tabs->GetSelection()) {
    case 0:
        statsPage()->updateAskingStation(m_station, m_systemSerial, m_lcdSerial, m_stylusSerial);
        break;
    case 1:
        versionPage()->update(m_versions);
        break;
    case 2: {
        double frameRate = 0.0;
        std::memcpy(&frameRate, m_trackingStatistics + 16, sizeof frameRate);
        timingPage()->update(averageCyclePeriod(m_periods), frameRate, m_status);
        break;
    }
    default:
        break;
    }
}

void KvClientStatisticsDlg::onPrivateMessage(wxThreadEvent& event)
{
    if (m_closing)
        return;
    // On the dialog itself the number is written whatever it shows.
    if (event.GetId() == WMU_SET_NUMBER) {
        if (wxWindow* control = FindWindow(event.GetInt())) {
            const wxString number = wxString::Format("%ld", event.GetExtraLong());
            // ChangeValue sets the text without sending a text-changed event, which SetValue would
            // send.
            if (auto* edit = dynamic_cast<wxTextCtrl*>(control))
                edit->ChangeValue(number);
            else
                control->SetLabel(number);
        }
        return;
    }
    applyPrivateMessage(this, event.GetId(), event.GetInt(), event.GetExtraLong());
}

void KvClientStatisticsDlg::onCloseEvent(wxCloseEvent&)
{
    shutdown();
    // A modal dialog belongs to the caller of ShowModal, so only its loop is ended; a modeless one
    // must destroy itself.
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Destroy();
}

void KvClientStatisticsDlg::shutdown()
{
    if (m_closing)
        return;
    // Set before anything is released, so that late ticks and private messages are ignored and the
    // destructor's call after a close does nothing.
    m_closing = true;
    m_readyTimer.Stop();
    m_cycleTimer.Stop();
    for (ParamBase* page : m_pages)
        page->OnPageDetach();
    // The pages are windows of the tab control, which destroys them.
    m_tabs->DeleteAllPages();
    m_pages.clear();
    m_tabIds.clear();
    // Released last because the pages were built with its raw pointer.
    m_client.reset();
}

} // namespace kivora::viewers
