// The statistics page of the client statistics viewer ("Fenna Stats"):
// the display station's statistics; the version and timing pages are the
// console's. Each page is a child window of the tab control that the main
// dialog updates; other threads may change a page's controls through the
// private messages.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"
#include "KvClientBase/VexalClient.h"
#include "KvSorvine/Pages/InfoPages.h"
#include "KvSorvine/Pages/SorvineParamBase.h"
#include "KvVexalBase/VersionCollection.h"

#include <wx/panel.h>

#include <array>
#include <memory>
#include <string>

namespace kivora::viewers {

class KvClientStatisticsDlg;

// The pages the viewer shares with the engineering console.
using ParamBase = sorvine::SorvineParamBase;
using sorvine::TimingData;
using sorvine::VersionData;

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
    void update(uint8_t (&station)[mvr::kStationStateRecordSize],
                uint8_t (&system)[mvr::kSerialNumberRecordSize], uint8_t (&lcd)[mvr::kSerialNumberRecordSize],
                uint8_t (&stylus)[mvr::kSerialNumberRecordSize]);
    graphics::OpenGlCtrl& aliveView(int which) { return *m_alive[size_t(which)]; }
    // The colour each indicator was last drawn in.
    graphics::COLORREF aliveColour(int which) const { return m_colours[size_t(which)]; }

private:
    void drawAlive(int which, graphics::COLORREF colour);

    std::array<std::unique_ptr<graphics::OpenGlCtrl>, 2> m_alive;
    std::array<graphics::COLORREF, 2> m_colours{0xFFFFFF, 0xFFFFFF};
    bool m_viewsCreated = false;
};

} // namespace kivora::viewers
