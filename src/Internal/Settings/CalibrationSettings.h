// Section Settings/Hardware/Calibration: automatic recalibration, client
// pinging and its rate, the stylus filter algorithm and the camera parameters
// of stylus and glasses tracking.
#pragma once

#include <string>

#include "Internal/Settings/SettingsBase.h"

namespace kivora {

class CalibrationSettings : public SettingsBase {
public:
    struct CameraParams {
        int exposure = 25;
        int illumination = 50;
        int threshold = 100;
    };

    // Accepted ranges of the camera parameters, bounds included.
    static constexpr int kMinExposure = 1;
    static constexpr int kMaxExposure = 480;
    static constexpr int kMinIllumination = 0;
    static constexpr int kMaxIllumination = 15;
    static constexpr int kMinThreshold = 3;
    static constexpr int kMaxThreshold = 250;

    explicit CalibrationSettings(SettingsDocument* document);

    bool load() override;
    bool save() override;

    // These setters always mark the object changed.
    int getRate() const { return m_rate; }
    void setRate(int milliseconds);
    bool getAutoRecalibrate() const { return m_autoRecalibrate; }
    void setAutoRecalibrate(bool enabled);
    bool getClientPinging() const { return m_clientPinging; }
    void setClientPinging(bool enabled);

    const char* getAlgorithm() const { return m_algorithm.c_str(); }
    // Takes "KALMAN" or "HEURISTIC" in any letter case; other texts are ignored.
    void setAlgorithm(const char* algorithm);

    void getStylusCameraParams(CameraParams& out) const { out = m_stylus; }
    void getGlassesCameraParams(CameraParams& out) const { out = m_glasses; }
    // Stores the record when every value is in range; does not mark the
    // object changed.
    bool setStylusCameraParams(const CameraParams& params);
    bool setGlassesCameraParams(const CameraParams& params);

private:
    bool m_autoRecalibrate = false;
    bool m_clientPinging = false;
    int m_rate = -2;
    std::string m_algorithm = "KALMAN";
    CameraParams m_stylus{7, 0, 200};
    CameraParams m_glasses{25, 15, 200};
};

}  // namespace kivora
