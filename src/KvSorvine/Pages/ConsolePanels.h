// The console's group panels below the camera views: one per tracked target
// (pose, markers, tracked counts) and the stylus hardware's buttons, taps,
// slider, LED and motor, the display options, the frame count and the
// left/right detector. Client event handlers only post private messages to
// their panel; everything else runs on the window's thread.
#pragma once

#include "GraphicsHelper/OpenGlCtrl.h"
#include "KvCameraViewCore/CameraOverlay.h"
#include "KvClientBase/SystemClientEvents.h"
#include "KvSorvine/Pages/SorvineParamBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CNumSpinCtrl;

namespace kivora::sorvine {

// Template ids and keys of the group panels (key order of the window's map).
enum PanelKey : int {
    kButtonsPanel = 0,
    kDisplayOptionsPanel = 1,
    kFramePanel = 2,
    kLedPanel = 3,
    kLeftRightPanel = 4,
    kMotorPanel = 5,
    kTapsPanel = 6,
    kSliderPanel = 7,
};
constexpr int kPanelCount = 8;

class TrackableData : public SorvineParamBase {
public:
    enum : int {
        IDD = 145,
        IDC_NAME = 1255,
        IDC_LENGTH_LABEL = 1250,
        IDC_LENGTH = 1131,
        IDC_COUNT_LABEL = 1251,
        IDC_COUNT = 1137,
        IDC_QUALITY = 1102,
        IDC_TRACKED = 1150,
        IDC_NOT_TRACKED = 1151
    };
    static constexpr int kMarkerRowIds[5][4] = {{1091, 1092, 1093, 1099},
                                                {1094, 1095, 1096, 1100},
                                                {1238, 1239, 1240, 1241},
                                                {1242, 1243, 1244, 1245},
                                                {1246, 1247, 1248, 1249}};
    static const char* targetName(int target);

    TrackableData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int target);
    void OnPageAttach() override;
    int target() const { return m_target; }
    // The tick's refresh with the target's slot: false when the trackables
    // request failed.
    bool refresh(viewers::TargetSlot& slot, double nowMs);
    // The frames tracked and not tracked of the tracking statistics.
    void trackedCounts(const uint8_t* statistics);

private:
    // What the fields show comes from these bytes of the last records
    // shown: the pose's matrix, angles, quality and position change (the
    // age is written every time) and the count and first five items of the
    // trackables. Records equal to them leave the fields as they are
    // without reading each one back.
    static constexpr size_t kShownPoseEnd = 88, kShownDeltaOffset = 96;
    static constexpr size_t kShownMarkersSize = 4 + viewers::kMarkerItemOffset + 5 * viewers::kMarkerItemSize;
    int m_target;
    ShownBytes<kShownPoseEnd + 4> m_shownPose;
    ShownBytes<kShownMarkersSize> m_shownMarkers;
};

class ButtonsData : public SorvineParamBase {
public:
    enum : int { IDD = 150, IDC_BUTTON0 = 1123 };
    static constexpr int kSingleIds[3] = {1140, 1142, 1144};
    static constexpr int kDoubleIds[3] = {1141, 1143, 1145};
    ButtonsData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client);
    void OnPageAttach() override;
    void OnPageDetach() override;
    void refresh(const uint8_t* stylusPose);

    void onPress(const SystemClientEvents::ButtonEventArgs&) {}
    void onRelease(const SystemClientEvents::ButtonEventArgs& event);
    void onClick(const SystemClientEvents::ButtonEventArgs& event);
    void onDoubleClick(const SystemClientEvents::ButtonEventArgs& event);

private:
    std::array<SystemClientEvents::ButtonEventHandler, 4> m_handlers;
    std::array<int, 3> m_single{}, m_double{};
    bool m_attached = false;
};

class TapsData : public SorvineParamBase {
public:
    enum : int { IDD = 151, IDC_PRESS = 1139, IDC_HOLD = 1149, IDC_SINGLE = 1146, IDC_DOUBLE = 1147 };
    TapsData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client);
    void OnPageAttach() override;
    void OnPageDetach() override;

    void onSingle(const SystemClientEvents::TapEventArgs&);
    void onDouble(const SystemClientEvents::TapEventArgs&);
    void onPress(const SystemClientEvents::TapEventArgs&);
    void onRelease(const SystemClientEvents::TapEventArgs&);
    void onHold(const SystemClientEvents::TapEventArgs&);

private:
    bool acts() const;
    std::array<SystemClientEvents::TapEventHandler, 5> m_handlers;
    int m_single = 0, m_double = 0;
    bool m_attached = false;
};

class SliderData : public SorvineParamBase {
public:
    enum : int {
        IDD = 153,
        IDC_POSITION = 1148,
        IDC_PRESS = 1265,
        IDC_HOLD = 1266,
        IDC_SINGLE = 1267,
        IDC_DOUBLE = 1268
    };
    SliderData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client);
    void OnPageAttach() override;
    void OnPageDetach() override;
    void refresh();

    void onPress(const SystemClientEvents::SliderEventArgs&);
    void onRelease(const SystemClientEvents::SliderEventArgs&);
    void onHold(const SystemClientEvents::SliderEventArgs&);
    void onSingle(const SystemClientEvents::SliderEventArgs&);
    void onDouble(const SystemClientEvents::SliderEventArgs&);
    void onMove(const SystemClientEvents::SliderEventArgs&) {}

private:
    bool acts() const;
    std::array<SystemClientEvents::SliderEventHandler, 6> m_handlers;
    int m_single = 0, m_double = 0;
    bool m_attached = false;
};

class DisplayOptionsData : public SorvineParamBase {
public:
    enum : int { IDD = 146, IDC_IMAGES = 1014, IDC_ORIGIN = 1038, IDC_DRAW_GRAPHICS = 1037, IDC_RAYS = 1148 };
    DisplayOptionsData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client);
    // Shows the window's display options.
    void show();
};

class FrameData : public SorvineParamBase {
public:
    enum : int { IDD = 152, IDC_FRAMES = 1053, IDC_CAMERAS = 1054 };
    FrameData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client);
    void refresh(const uint8_t* statistics);
};

class LedData : public SorvineParamBase {
public:
    enum : int {
        IDD = 149,
        IDC_ON = 1111,
        IDC_ON_NOW = 1112,
        IDC_RED = 1116,
        IDC_GREEN = 1121,
        IDC_BLUE = 1127,
        IDC_REQUESTED_PATCH = 1068,
        IDC_REALTIME_PATCH = 1069
    };
    static constexpr int kSpinIds[3] = {1119, 1122, 1128};
    static constexpr int kRealtimeIds[3] = {1120, 1126, 1129};
    // The patch colour of an LED state: 0x00BBGGRR, each channel of 256 or
    // more 255, black when off.
    static graphics::COLORREF realtimeColour(bool on, int red, int green, int blue);

    LedData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client);
    ~LedData() override;
    void OnPageAttach() override;
    void refresh();
    void onRequestedChange();
    graphics::OpenGlCtrl* patch(int which) const { return m_patches[size_t(which)].get(); }
    // The colour each patch was last given.
    graphics::COLORREF patchColour(int which) const { return m_colours[size_t(which)]; }
    void clearPatches();
    void drawPatches();

private:
    void fillPatch(int which, graphics::COLORREF colour);
    std::array<CNumSpinCtrl*, 3> m_spins{};
    std::array<std::unique_ptr<graphics::OpenGlCtrl>, 2> m_patches;
    std::array<graphics::COLORREF, 2> m_colours{0xFFFFFF, 0xFFFFFF};
    bool m_filling = false;
};

class MotorData : public SorvineParamBase {
public:
    enum : int {
        IDD = 148,
        IDC_ON = 1101,
        IDC_ON_NOW = 1130,
        IDC_DURATION = 1103,
        IDC_PERIOD = 1105,
        IDC_DUTY = 1108,
        IDC_HAPTIC_INDEX = 1264,
        IDC_GO = 1262,
        IDC_HAPTIC_RAW = 1323
    };
    static constexpr int kSpinIds[3] = {1104, 1106, 1109};
    static constexpr int kRealtimeIds[3] = {1074, 1107, 1110};
    MotorData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client);
    void OnPageAttach() override;
    void refresh();
    void onRequestedChange();
    void onGo();

private:
    std::array<CNumSpinCtrl*, 3> m_spins{};
    bool m_filling = false;
};

// The left/right detector's controls, without a data source in the console.
class LeftRightData : public SorvineParamBase {
public:
    enum : int { IDD = 147 };
    LeftRightData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client);
};

} // namespace kivora::sorvine
