// The three pages of the client statistics viewer: the display station's
// statistics ("Fenna Stats"), the version collection ("Version") and the
// timing of the server's and the client's threads and messages ("Timing").
// Each page is a child window of the tab control that the main dialog
// updates; other threads may change a page's controls through the private
// messages.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"
#include "KvClientBase/VexalClient.h"
#include "KvVexalBase/VersionCollection.h"

#include <wx/panel.h>

#include <array>
#include <memory>
#include <string>

namespace kivora::viewers {

class KvClientStatisticsDlg;

// What every page shares: its host and client (null: the page sends
// nothing), the private messages, and the three hooks the host calls.
class ParamBase : public wxPanel {
public:
    ParamBase(wxWindow* parent, KvClientStatisticsDlg* host, mvr::VexalClient* client, int templateId);
    virtual void OnPageAttach() {}
    virtual void OnPageDetach() {}
    virtual void OnPageReserved() {}
    int templateId() const { return m_templateId; }

protected:
    KvClientStatisticsDlg* m_host;
    mvr::VexalClient* m_client;

private:
    int m_templateId;
};

// The station: serial numbers, the stylus, the angle, seven temperatures,
// the accelerometer, board and stylus alive, and the station actions.
class FennaStats : public ParamBase {
public:
    enum : int {
        IDD = 141,
        IDC_SYS_SN = 1116,
        IDC_LCD_SN = 1151,
        IDC_LCD_EDID = 1153,
        IDC_EDID_DIGITS = 1154,
        IDC_STYLUS_SN = 1152,
        IDC_STYLUS_MODEL = 1119,
        IDC_ROLL = 1114,
        IDC_PITCH = 1149,
        IDC_YAW = 1150,
        IDC_BOARD_ALIVE = 1113,
        IDC_STYLUS_ALIVE = 1118,
        IDC_ACCEL_X = 1207,
        IDC_ACCEL_Y = 1208,
        IDC_ACCEL_Z = 1209,
        IDC_ACCEL_ROLL = 1210,
        IDC_ACCEL_PITCH = 1211,
        IDC_ACCEL_YAW = 1212,
        IDC_REBOOT = 1219,
        IDC_LITTLE_HAMMER = 1235,
        IDC_RESTART_SERVICE = 1236,
        IDC_REFRESH_XML = 1006,
    };
    static constexpr int kTemperatureIds[7] = {1115, 1117, 1141, 1142, 1145, 1146, 1147};
    static constexpr graphics::COLORREF kAlive = 0x00FF00;
    static constexpr graphics::COLORREF kDead = 0x0000FF;
    static constexpr graphics::COLORREF kUnknown = 0x000000;

    FennaStats(wxWindow* parent, KvClientStatisticsDlg* host, mvr::VexalClient* client);
    ~FennaStats() override;
    // Creates the alive views over their statics (once the page is shown).
    void createViews();
    // One update with the host's scratch records.
    void update(uint8_t (&station)[mvr::kStationStateRecordSize], uint8_t (&system)[mvr::kSerialNumberRecordSize],
                uint8_t (&lcd)[mvr::kSerialNumberRecordSize], uint8_t (&stylus)[mvr::kSerialNumberRecordSize]);
    graphics::OpenGlCtrl& aliveView(int which) { return *m_alive[size_t(which)]; }
    // The colour each indicator was last drawn in.
    graphics::COLORREF aliveColour(int which) const { return m_colours[size_t(which)]; }

private:
    void drawAlive(int which, graphics::COLORREF colour);

    std::array<std::unique_ptr<graphics::OpenGlCtrl>, 2> m_alive;
    std::array<graphics::COLORREF, 2> m_colours{0xFFFFFF, 0xFFFFFF};
    bool m_viewsCreated = false;
};

// The eleven components' versions, checksums, dates, sizes and texts.
class VersionData : public ParamBase {
public:
    enum : int { IDD = 106, IDC_ROW8_LABEL = 1286 };
    struct Row {
        const char* caption;
        int version, crc, date, length, description;
    };
    static const std::array<Row, mvr::kVersionCollectionEntries>& rows();

    VersionData(wxWindow* parent, KvClientStatisticsDlg* host, mvr::VexalClient* client);
    // Asks the collection (cached after the first answer) and fills the rows.
    bool update(mvr::VersionCollection& scratch);
};

// The server's, the tracking module's and the client's timing.
class TimingData : public ParamBase {
public:
    enum : int {
        IDD = 142,
        IDC_BLACKFIN_CYCLE = 1135,
        IDC_BLACKFIN_WORKER = 1136,
        IDC_MARLIX_CYCLE = 1137,
        IDC_MARLIX_WORKER = 1138,
        IDC_SERVER_WRITER = 1149,
        IDC_VEXAL_CYCLE = 1143,
        IDC_VEXAL_WORKER = 1144,
        IDC_GLIMRA_FPS = 1071,
        IDC_SORVINE_UPDATE = 1134,
        IDC_CLIENT_WRITER = 1152,
        IDC_C2S_SEND = 1153,
        IDC_S2C_RECEIVE = 1154,
        IDC_ROUND_TRIP = 1155,
    };
    TimingData(wxWindow* parent, KvClientStatisticsDlg* host, mvr::VexalClient* client);
    void update(int averagePeriodMs, double frameRate, mvr::ServerStatusRecord& status);
};

}  // namespace kivora::viewers
