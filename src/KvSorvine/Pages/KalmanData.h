// The console's stylus tracking page ("Kalman"): the stylus tracker's
// state, the tracking algorithm, the glasses' and the stylus's 2-D blob
// criteria, the largest position change per frame, the tap-hold threshold,
// the accelerometer range and the stylus dimensions. Values the page writes
// into its own controls send nothing; only the user's steps do.
#pragma once

#include "KvSorvine/Pages/SorvineParamBase.h"

#include <array>
#include <cstdint>

class CNumSpinCtrl;
class wxComboBox;

namespace kivora::sorvine {

class KalmanData : public SorvineParamBase {
public:
    enum : int {
        IDD = 139,
        IDC_ALGORITHM = 1177,
        IDC_ACCEL_2G = 1234,
        IDC_ACCEL_4G = 1235,
        IDC_ACCEL_8G = 1236,
        IDC_GLASSES_AREA_MIN = 1060,
        IDC_GLASSES_AREA_MAX = 1061,
        IDC_GLASSES_ROUNDNESS = 1062,
        IDC_STYLUS_AREA_MIN = 1066,
        IDC_STYLUS_AREA_MAX = 1067,
        IDC_STYLUS_ROUNDNESS = 1068,
        IDC_GLASSES_DELTA = 1079,
        IDC_STYLUS_DELTA = 1080,
        IDC_TAP_HOLD = 1081,
        IDC_TAP_HOLD_NOW = 1217,
        IDC_LENGTH = 1082,
        IDC_GYRO_TO_FRONT = 1083,
    };
    struct Spin {
        int upDown;
        int buddy;
        int decimals;
        double minimum;
        double maximum;
        double step;
    };
    static const std::array<Spin, 9>& spins();
    // The stylus state fields: offset in the 352-byte record, control.
    struct StateField {
        size_t offset;
        int id;
    };
    static const std::array<StateField, 48>& stateFields();

    KalmanData(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int index = kKalmanPage);

    // Loads every group from the server (fixed values where a request
    // fails); nothing is sent.
    void OnInitDialog();
    CNumSpinCtrl* spin(int upDown) const;
    wxComboBox* algorithmList() const { return m_algorithm; }

    // ---- the host's cycle ----
    // Asks and shows the criteria, the algorithm and the threshold; the
    // stylus state (null: none) is the host's.
    void update(const uint8_t* stylusState);
    void showBlobCriteria(int index, const uint8_t* criteria);
    void showStylusState(const uint8_t* state);
    void showAlgorithm(int32_t algorithm);
    // Shows the threshold, then asks and shows the stylus dimensions.
    void showTapHold(double threshold);

    // ---- the handlers ----
    void onCriteriaChanged(int index);
    void onDeltaChanged();
    void onTapHoldChanged();
    void onAlgorithmClosed();
    void onAccelRange(int range);

private:
    bool filling() const;
    double valueOf(int id) const;

    std::array<CNumSpinCtrl*, 9> m_spins{};
    wxComboBox* m_algorithm = nullptr;
    bool m_filling = false;
    int32_t m_thirdDelta = -1;
    ShownValues<48> m_shownState;
};

} // namespace kivora::sorvine
