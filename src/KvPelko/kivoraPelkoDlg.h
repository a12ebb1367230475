// The tracking viewer: the camera-view core with the overlays alone (no
// camera images), the stylus location, buttons, taps and touch strip as
// the server's events arrive, the station's serial numbers, display EDID
// serial and temperature, the version table, four service commands and the
// support-data download ("Save Data for Customer Support").
#pragma once

#include "KvCameraViewCore/KvCameraViewDlg.h"
#include "KvClientBase/SystemClientEvents.h"
#include "KvVexalBase/VersionCollection.h"

#include <wx/arrstr.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace kivora::viewers {

// Internal linkage through constexpr gives each including source its own copy, so these constants
// can sit in a header without clashing at link time.
constexpr const char* kPelkoClientName = "Pelko";
// The %s has to be filled by a printf-style call before the title is shown; used as it stands, the
// placeholder would appear in the window caption.
constexpr const char* kPelkoTitle = "Kivora Pelko Viewer %s";
constexpr const char* kDownloadErrorCaption = "Download Error";
constexpr const char* kAddFilesTitle = "Add files to Save Data archive";
constexpr const char* kBrowseTitle = "Save Debug Images Directory";

// Extends the camera-view core by overriding its hooks, while the public on... methods receive the
// client's events on another thread. What those events change on screen has to go through post(),
// and the state both sides use is kept in atomics. Event handlers refer to this object, so they
// must be gone before it is destroyed.
class kivoraPelkoDlg : public KvCameraViewDlg {
public:
    // The ids don't follow a regular order: IDC_GLASSES_Y is 1029 but IDC_GLASSES_Z is 1028. Name
    // each control, and never reach one by adding to another id. The enum is unscoped with int as
    // its base, so values pass to post() without a cast.
    enum : int {
        // Stylus.
        IDC_STYLUS_X = 1082,
        IDC_STYLUS_Y = 1086,
        IDC_STYLUS_Z = 1090,
        IDC_STYLUS_ROLL = 1118,
        IDC_STYLUS_PITCH = 1132,
        IDC_STYLUS_YAW = 1133,
        IDC_GLASSES_X = 1027,
        IDC_GLASSES_Y = 1029,
        IDC_GLASSES_Z = 1028,
        IDC_GLASSES_ROLL = 1022,
        IDC_GLASSES_PITCH = 1031,
        IDC_GLASSES_YAW = 1173,
        IDC_SECONDARY_X = 1032,
        IDC_SECONDARY_Y = 1033,
        IDC_SECONDARY_Z = 1034,
        IDC_SECONDARY_ROLL = 1023,
        IDC_SECONDARY_PITCH = 1035,
        IDC_SECONDARY_YAW = 1175,
        IDC_BUTTON0 = 1123,
        IDC_BUTTON1 = 1124,
        IDC_BUTTON2 = 1125,
        IDC_TAP_SINGLE = 1128,
        IDC_TAP_DOUBLE = 1129,
        IDC_TAP_PRESS = 1000,
        IDC_TAP_HOLD = 1002,
        IDC_SLIDER = 1119,
        IDC_SLIDER_PRESS = 1004,
        IDC_SLIDER_HOLD = 1009,
        IDC_SLIDER_SINGLE = 1130,
        IDC_SLIDER_DOUBLE = 1131,
        // Station.
        IDC_LCD_SN = 1154,
        IDC_LCD_EDID = 1157,
        IDC_EDID_DIGITS = 1158,
        IDC_TEMPERATURE = 1156,
        // Service commands.
        IDC_RESET_DISPLAY = 1005,
        IDC_RESET_TRACKING = 1008,
        IDC_RESTART_SERVICE = 1007,
        IDC_REFRESH_XML = 1006,
        // Support data.
        IDC_SUPPORT_DIRECTORY = 1215,
        IDC_SUPPORT_BROWSE = 1214,
        IDC_SUPPORT_FILES = 1114,
        IDC_SUPPORT_ADD = 1217,
        IDC_SUPPORT_CLEAR = 1218,
        IDC_SUPPORT_IMAGE_TYPE = 1212,
        IDC_SUPPORT_SAVE = 1213,
        IDC_SUPPORT_OUTPUT = 1216,
    };

    explicit kivoraPelkoDlg(const char* options = nullptr, wxWindow* parent = nullptr);
    ~kivoraPelkoDlg() override;

    // Service commands; their results are not shown.
    void OnBnClickedResetDisplay();
    void OnBnClickedResetTracking();
    void OnBnClickedRestartService();
    void OnBnClickedRefreshXml();
    // The support group.
    void OnBnClickedBrowse();
    void OnBnClickedAdd();
    void OnBnClickedClear();
    // True when the archive was made and shown.
    bool OnBnClickedBtnSaveDebugData();

    // Reads the atomic, so a thread other than the event thread may call it. The two counters are
    // loaded separately and don't form one snapshot.
    int sliderSingleTaps() const { return m_sliderSingleTaps.load(); }
    int sliderDoubleTaps() const { return m_sliderDoubleTaps.load(); }
    // Returns the member buffer itself, not a copy: mvr::kStationStateRecordSize bytes that stay
    // valid only while the dialog lives and whose content can change between reads.
    const uint8_t* stationRecord() const { return m_station; }
    std::vector<std::string> additionalFiles() const;

    // The event handlers (client's event thread).
    void onButtonPress(const SystemClientEvents::ButtonEventArgs& e);
    // wxWidgets controls belong to the GUI thread, so code in these handlers must not touch them
    // directly.
    void onButtonRelease(const SystemClientEvents::ButtonEventArgs& e);
    void onSingleTap(const SystemClientEvents::TapEventArgs& e);
    void onDoubleTap(const SystemClientEvents::TapEventArgs& e);
    void onTapPress(const SystemClientEvents::TapEventArgs& e);
    void onTapRelease(const SystemClientEvents::TapEventArgs& e);
    void onTapHold(const SystemClientEvents::TapEventArgs& e);
    void onSliderMove(const SystemClientEvents::SliderEventArgs& e);
    void onSliderPress(const SystemClientEvents::SliderEventArgs& e);
    void onSliderRelease(const SystemClientEvents::SliderEventArgs& e);
    void onSliderHold(const SystemClientEvents::SliderEventArgs& e);
    void onSliderSingleTap(const SystemClientEvents::SliderEventArgs& e);
    void onSliderDoubleTap(const SystemClientEvents::SliderEventArgs& e);

protected:
    const char* clientName() const override { return kPelkoClientName; }
    void onStartupEarly() override;
    void onClientStarted() override;
    void onViewsCreated() override;
    void onStationFields() override;
    // The pose arrives as a bare pointer without a length, here and in onTargetDone, so the layout
    // has to be agreed with the base class.
    void onPoseDisplay(int target, const uint8_t* pose) override;
    void onTargetDone(int target, const uint8_t* pose) override;
    void onAfterOverlay() override;
    // A virtual call from the base destructor would no longer reach this override, so the handlers
    // must be removed while the derived object still exists.
    void removeClientHandlers() override;

private:
    void buttonChecks(int32_t bits, int state);
    // Always addresses this dialog. A message carries just a control id and one integer, so larger
    // data needs another route.
    void post(int message, int control, long value) { postPrivateMessage(this, message, control, value); }
    void reportDownloadFailure(const std::string& message);

    // There is one handler member for each of the thirteen public event methods; a new event needs
    // both.
    SystemClientEvents::ButtonEventHandler m_buttonPress, m_buttonRelease;
    SystemClientEvents::TapEventHandler m_singleTap, m_doubleTap, m_tapPress, m_tapRelease, m_tapHold;
    SystemClientEvents::SliderEventHandler m_sliderPress, m_sliderRelease, m_sliderHold, m_sliderSingle,
        m_sliderDouble, m_sliderMove;
    // Starts false, which tells a dialog that never registered its handlers from one that has some
    // to remove.
    bool m_handlersAdded = false;
    std::atomic<int> m_sliderSingleTaps{0};
    std::atomic<int> m_sliderDoubleTaps{0};
    // A plain byte array is only guaranteed an alignment of 1. Aligning the record to 8 lets
    // fields up to eight bytes wide lie on their natural boundary, and zero filling gives readers
    // defined bytes before the first update.
    alignas(8) uint8_t m_station[mvr::kStationStateRecordSize] = {};
    alignas(8) uint8_t m_lcdSerial[mvr::kSerialNumberRecordSize] = {};
    mvr::VersionCollection m_versions{};
};

}  // namespace kivora::viewers
