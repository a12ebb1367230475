// The client statistics viewer: a dialog that connects to the tracking
// server as the client "Sorvine" and shows, on three tabs, the display
// station's statistics, the version collection and the timing of the
// server's and the client's threads and messages.
#pragma once

#include "KvClientBase/VexalClient.h"
#include "KvSorvine/Pages/InfoPages.h"
#include "KvSorvine/Pages/SorvineParamBase.h"
#include "KvSorvine/Pages/StatsPage.h"
#include "KvVexalBase/MvQueue.h"

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/notebook.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

namespace kivora::viewers {

constexpr const char* kStatisticsClientName = "Sorvine";
constexpr const char* kStatisticsCaption = "Tracker Client Statistics";
constexpr const char* kStatisticsTitle = "Client Statistics %s";

// The tab text of a page index.
const char* statisticsTabText(int index);

// The average timer period as the Timing page shows it (the console's rule).
using sorvine::averageCyclePeriod;
// The viewer's pages are the console's, in their reduced forms.
using ParamBase = sorvine::SorvineParamBase;
using sorvine::FennaStats;
using sorvine::TimingData;
using sorvine::VersionData;

class KvClientStatisticsDlg : public wxDialog {
public:
    enum : int { IDD = 102, IDC_TABS = 1000 };
    static constexpr int kCycleTimerId = 1;
    static constexpr int kReadyTimerId = 2;
    static constexpr int kCyclePeriodMs = 250;
    static constexpr int kReadyPeriodMs = 200;
    static constexpr uint32_t kPeriodSamples = 100;

    explicit KvClientStatisticsDlg(const char* options = nullptr, wxWindow* parent = nullptr);
    ~KvClientStatisticsDlg() override;

    bool OnInitDialog();
    void OnTimer(int id);
    void runReadyPoll();
    void runCycle();
    void shutdown();

    mvr::VexalClient* client() const { return m_client.get(); }
    wxNotebook* tabs() const { return m_tabs; }
    const std::vector<ParamBase*>& pages() const { return m_pages; }
    FennaStats* statsPage() const;
    VersionData* versionPage() const;
    TimingData* timingPage() const;
    bool cycleRunning() const { return m_cycleTimer.IsRunning(); }
    bool readyPollRunning() const { return m_readyTimer.IsRunning(); }
    // The ready poll's and the cycle's timers (tests deliver their ticks
    // themselves).
    wxTimer& readyTimer() { return m_readyTimer; }
    wxTimer& cycleTimer() { return m_cycleTimer; }
    bool initialised() const { return m_initialised; }
    bool quitRequested() const { return m_quitRequested; }
    long cycleCount() const { return m_cycles; }
    const uint8_t* stationRecord() const { return m_station; }
    const std::string& optionText() const { return m_options; }

private:
    void onInitEvent(wxInitDialogEvent& event);
    void onTimerEvent(wxTimerEvent& event);
    void onCloseEvent(wxCloseEvent& event);
    void onPrivateMessage(wxThreadEvent& event);
    void requestQuit();

    wxIcon m_icon;
    std::string m_options;
    std::unique_ptr<mvr::VexalClient> m_client;
    bool m_closing = false;
    bool m_initialised = false;
    bool m_quitRequested = false;
    wxNotebook* m_tabs = nullptr;
    std::vector<ParamBase*> m_pages;
    std::vector<int> m_tabIds;
    mvr::mvQueue<double> m_periods;
    double m_previousTick = -1.0;
    long m_cycles = 0;
    wxTimer m_cycleTimer;
    wxTimer m_readyTimer;
    alignas(8) uint8_t m_station[mvr::kStationStateRecordSize] = {};
    alignas(8) uint8_t m_systemSerial[mvr::kSerialNumberRecordSize] = {};
    alignas(8) uint8_t m_lcdSerial[mvr::kSerialNumberRecordSize] = {};
    alignas(8) uint8_t m_stylusSerial[mvr::kSerialNumberRecordSize] = {};
    mvr::ServerStatusRecord m_status{};
    alignas(8) uint8_t m_trackingStatistics[mvr::kTrackingStatisticsRecordSize] = {};
    mvr::VersionCollection m_versions{};
};

} // namespace kivora::viewers
