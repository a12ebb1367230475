// The camera page of the engineering console, one per tracking camera: the
// camera's information and location, its requested and realtime imager
// values and blob gutter, and nine spin buttons whose clicks the host turns
// into imager and gutter requests.
#pragma once

#include "KvSorvine/Pages/SorvineParamBase.h"

#include <array>
#include <cstdint>

class CNumSpinCtrl;

namespace kivora::sorvine {

class CameraParams : public SorvineParamBase {
public:
    enum : int {
        IDD = 135,
        IDC_AUTOMATIC = 1181,
        IDC_NAME = 1014,
        IDC_ILLUMINATION = 1012,
        IDC_EXPOSURE = 1013,
        IDC_THRESHOLD = 1054,
        IDC_SHUTTER = 1056,
        IDC_TWIST = 1058,
        IDC_GUTTER_UL_X = 1017,
        IDC_GUTTER_UL_Y = 1018,
        IDC_GUTTER_LR_X = 1060,
        IDC_GUTTER_LR_Y = 1062,
    };
    // A spin of the page: its up-down and buddy ids, decimals, range, step.
    struct Spin {
        int upDown;
        int buddy;
        int decimals;
        double minimum;
        double maximum;
        double step;
    };
    static const std::array<Spin, 9>& spins();

    CameraParams(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index);

    int camera() const { return m_camera; }
    CNumSpinCtrl* spin(int upDown) const;

    // ---- what the host shows ----
    void showCameraInfo(const uint8_t* info);
    // Asks the client for the camera's location into `location` (112
    // bytes) and shows it; false (nothing shown) when the request fails.
    bool showCameraLocation(uint8_t* location);
    void showRequestedImager(const uint8_t* imager, bool force);
    void showRealtimeImager(const uint8_t* imager);
    void showRequestedGutter(const uint8_t* gutter);
    void showRealtimeGutter(const uint8_t* gutter);

private:
    void onEditChanged(int id);
    void onAutomaticClicked();

    int m_camera;
    std::array<CNumSpinCtrl*, 9> m_spins{};
};

} // namespace kivora::sorvine
