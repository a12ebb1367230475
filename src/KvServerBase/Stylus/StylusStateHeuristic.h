// The heuristic stylus algorithm: integrates the gyro into an orientation
// while tracking the gyro bias, pulls the tilt towards the measured gravity
// and, with both markers tracked, the heading towards the marker line; the
// pose is that orientation at marker A's camera position.
#pragma once

#include "KvServerBase/Stylus/StylusAlgorithmBase.h"

#include <vector>

namespace mvr {

// Running mean over the last N doubles, started filled with one value.
class RunningMean {
public:
    void start(int size, double value);
    void push(double value);
    double mean() const { return m_mean; }

private:
    std::vector<double> m_ring;
    size_t m_next = 0;
    double m_sum = 0.0;
    double m_mean = 0.0;
};

class StylusStateHeuristic : public StylusAlgorithmBase {
public:
    StylusStateHeuristic();
    ~StylusStateHeuristic() override;

    void updateWithAccelSamp(float x, float y, float z, uint64_t tick) override;
    void updateWithGyroSamp(float x, float y, float z, uint64_t tick) override;
    void getPose(float pose[16], float euler[3], float* confidence) override;
    void fillDiagnostics(uint8_t* stateRecord) override;
    void getOrientation(float q[4]) override;
    int acquireMarkers() override;
    double getTimeBase() override;

    // Sensor-frame orientation (w, x, y, z).
    const double* orientation() const { return m_q; }
    const double* gyroBias() const { return m_bias; }
    double stillnessWeight() const;
    bool isStill() const { return m_still; }

private:
    void tiltCorrection();
    void headingCorrection(double roll, double pitch, double heading);
    bool markerHeading(double* heading) const;

    double m_bias[3] = {0, 0, 0};
    double m_slowBias[3] = {0, 0, 0};
    double m_gyroScale[3] = {16.3, 16.3, 16.3};
    int64_t m_lastAccelTick = -1;
    int64_t m_lastGyroTick = -1;
    double m_gravity[3] = {0, 0, -1};
    double m_lastRate[3] = {0, 0, 0};
    double m_wMin = 0.005;
    double m_wMax = 1.0;
    int m_biasWindow = 200;
    int m_stillCount = 0;
    bool m_still = false;
    bool m_prevStill = false;
    double m_q[4] = {1, 0, 0, 0};
    double m_heading = 0.0;
    RunningMean m_means[6];  // x, y, z, x^2, y^2, z^2
    int m_driftCounter = 0;
    int m_samplesInBiasAvg = 0;
};

// Quaternion from Z-Y-X Euler angles (roll, pitch, yaw in radians).
void quatFromEuler(double roll, double pitch, double yaw, double q[4]);
// Roll, pitch, yaw in degrees of (w, x, y, z), converted with pi as a float.
void quatToEulerDegrees(const double q[4], float euler[3]);

}  // namespace mvr
