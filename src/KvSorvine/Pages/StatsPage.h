// The station page ("Stats" in the console, "Fenna Stats" in the client
// statistics viewer): serial numbers, the stylus, board and stylus alive,
// the station's angle, seven temperatures, the accelerometer and the
// station actions; the console adds the display FPGA's left/right
// counters, gamma and overdrive presets and left/right detection, which
// the server may also start through the client's listener.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"
#include "KvClientBase/SystemClientListeners.h"
#include "KvClientBase/VexalClient.h"
#include "KvSorvine/Pages/SorvineParamBase.h"
#include "KvVexalBase/IpcRecords.h"

#include <array>
#include <atomic>
#include <memory>

namespace kivora::sorvine {

class FennaStats : public SorvineParamBase, public kivora::system::LeftRightAutoDetectionListener {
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
        IDC_LR_FLIP = 1216,
        IDC_L_BLACK = 1217,
        IDC_R_WHITE = 1218,
        IDC_LR_SEEN = 1220,
        IDC_LR_DETECT = 1232,
        IDC_FOUND = 1233,
        IDC_SIDE = 1221,
        IDC_TIME_SINCE = 1234,
        IDC_GAMMA0 = 1223,
        IDC_OVERDRIVE0 = 1228,
    };
    // The messages the listener posts to the page.
    static constexpr int WMU_REQUEST_LR_DETECT = 0x80C8;
    static constexpr int WMU_LR_DETECT_RESULT = 0x80C9;
    static constexpr int kTemperatureIds[7] = {1115, 1117, 1141, 1142, 1145, 1146, 1147};
    static constexpr graphics::COLORREF kAlive = 0x00FF00;
    static constexpr graphics::COLORREF kDead = 0x0000FF;
    static constexpr graphics::COLORREF kUnknown = 0x000000;
    // The statistics viewer has no display FPGA, left/right, gamma or
    // overdrive groups and no listener, asks the station state itself and
    // takes the alive colours from that request.
    enum class Variant { Console, Statistics };

    FennaStats(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index = kStatsPage,
               Variant variant = Variant::Console);
    ~FennaStats() override;
    // Creates the alive views over their statics.
    void createViews();
    // The console's update with the host's station state; the serial
    // records are the host's scratch.
    void update(const uint8_t* station, uint8_t (&system)[mvr::kSerialNumberRecordSize],
                uint8_t (&lcd)[mvr::kSerialNumberRecordSize],
                uint8_t (&stylus)[mvr::kSerialNumberRecordSize]);
    // The statistics viewer's: the station state asked unforced.
    void updateAskingStation(uint8_t (&station)[mvr::kStationStateRecordSize],
                             uint8_t (&system)[mvr::kSerialNumberRecordSize],
                             uint8_t (&lcd)[mvr::kSerialNumberRecordSize],
                             uint8_t (&stylus)[mvr::kSerialNumberRecordSize]);
    graphics::OpenGlCtrl& aliveView(int which) { return *m_alive[size_t(which)]; }
    graphics::COLORREF aliveColour(int which) const { return m_colours[size_t(which)]; }

    // The left/right detection ("LR Detect" clicked or asked for).
    void runLeftRightDetection();

    // ---- the client's listener (client threads) ----
    void onRequestAutoDetection() override;
    void onAutoDetectionResult(bool found, uint32_t side, double seconds) override;

protected:
    bool onPageMessage(wxThreadEvent& event) override;

private:
    void showSerials(uint8_t (&system)[mvr::kSerialNumberRecordSize],
                     uint8_t (&lcd)[mvr::kSerialNumberRecordSize], bool& stylusOk,
                     uint8_t (&stylus)[mvr::kSerialNumberRecordSize]);
    void showStation(const uint8_t* station);
    void drawAlive(int which, graphics::COLORREF colour);

    Variant m_variant;
    std::array<std::unique_ptr<graphics::OpenGlCtrl>, 2> m_alive;
    std::array<graphics::COLORREF, 2> m_colours{0xFFFFFF, 0xFFFFFF};
    // The station's values as last shown: pitch, seven temperatures, three
    // accelerations, three angles, the four DFPGA values.
    ShownValues<18> m_shownStation;
    bool m_viewsCreated = false;
    bool m_listening = false;
    // The window takes the listener's messages once its start-up ran.
    std::atomic<bool> m_ready{false};
};

} // namespace kivora::sorvine
