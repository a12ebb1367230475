// The stylus tracker: two cascaded extended Kalman filters that fuse the
// stylus's averaged accelerometer and gyro samples with the world positions
// of its two marker points.
//
// The 9-state alignment filter (tracking state 2) learns gravity in the
// stylus frame from the inertial samples alone; once both marker points are
// seen and the acquisition tests pass, the initial attitude is built from
// gravity and the marker line and the 45-state pose filter (tracking state 3)
// takes over: position, velocity, acceleration, orientation, angular rate,
// the inertial biases and scale matrices, gravity and the two marker offsets.
//
// The owner calls updatePhysics (prediction) and then updateMeasurements once
// per processing cycle, from one thread at a time.
#pragma once

#include <opencv2/core.hpp>

namespace mvr {

enum StylusTrackerState {
    STYLUS_TRACKER_STATE_IDLE = 1,
    STYLUS_TRACKER_STATE_ALIGNING = 2,
    STYLUS_TRACKER_STATE_TRACKING = 3,
};

class StylusTracker {
public:
    StylusTracker();
    virtual ~StylusTracker();
    StylusTracker(const StylusTracker&) = delete;
    StylusTracker& operator=(const StylusTracker&) = delete;

    // Prediction over dtSeconds (state 2: alignment filter, state 3: pose filter).
    void updatePhysics(double dtSeconds);
    // Measurement step and tracking-state machine. Means are averages of raw
    // sensor counts (three floats) with the number of samples averaged; points
    // are world positions in metres with their 3x3 covariance (m^2). A null
    // mean or point is absent.
    void updateMeasurements(const float* accelMean, int accelCount, const float* gyroMean,
                            int gyroCount, const float* point1, const cv::Mat* cov1,
                            const float* point2, const cv::Mat* cov2);

    void resetAll();
    void resetPose();
    void resetAlignment();
    // The owner's reset ends with the idle state.
    void setTrackingState(int state) { m_trackingState = state; }

    void setITrackingProvider(int id);
    void setStylusDimensions(float a, float b);
    void getStylusDimensions(float* a, float* b) const;

    bool isTrackingValid() const;
    void getPredictedMarkerA(float out[3]) const;
    void getPredictedMarkerB(float out[3]) const;
    void getPredictedMarkerVelocityA(float out[3]) const;
    void getPredictedMarkerVelocityB(float out[3]) const;
    // Posterior state with the sensor calibration (16..39) in raw-count units.
    void getStateVector(cv::Mat& out) const;
    void getOrientation(double out[4]) const;
    // Pose of marker point A extrapolated by t seconds.
    void getExtrapolatedPose(cv::Mat& out, double t) const;

    int trackingState() const { return m_trackingState; }
    bool opticalFresh() const { return m_opticalFresh; }
    double lastNis() const { return m_lastNis; }
    double nisAverage() const { return m_nisAverage; }
    double slowMatchResidual() const { return m_slowMatchResidual; }
    double fastMatchResidual() const { return m_fastMatchResidual; }
    double dimensionA() const { return m_dimensionA; }
    double dimensionB() const { return m_dimensionB; }
    double timeSinceOptical() const { return m_timeSinceOptical; }
    double timeAligning() const { return m_timeAligning; }
    int provider() const { return m_provider; }
    // Rows of the last filter update (diagnostics).
    int lastMeasurementRows() const { return m_lastRows; }
    // The acquisition test (1..7) that failed last, 0 after a success
    // (diagnostics).
    int lastAcquisitionFailure() const { return m_lastAcquisitionFailure; }

    // Filter matrices, read-only (posterior x, P; alignment y, Q9; predictions).
    const cv::Mat& poseState() const { return m_x; }
    const cv::Mat& poseCovariance() const { return m_P; }
    const cv::Mat& alignmentState() const { return m_y; }
    const cv::Mat& alignmentCovariance() const { return m_Q9; }
    const cv::Mat& predictedPoseState() const { return m_xPred; }
    const cv::Mat& predictedPoseCovariance() const { return m_PPred; }

    // Prediction parts (names used by the measurement step).
    void predictPose(double dt);
    void applyPoseTransition(double dt, const cv::Mat& X, cv::Mat& Y) const;
    void addPoseProcessNoise(double dt);
    void predictAlignment(double dt);
    void applyAlignmentTransition(double dt, const cv::Mat& X, cv::Mat& Y) const;
    void addAlignmentProcessNoise(double dt);

    // One marker measurement chosen by the association.
    struct MarkerMeasurement {
        bool assigned = false;
        float point[3] = {0, 0, 0};
        double cov[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    };
    struct Association {
        MarkerMeasurement a, b, mid;
    };
    // Assigns the cycle's points to markers A, B or their midpoint, feeds the
    // match residuals and clears the time since optical for a gated point.
    Association associateMarkers(const float* point1, const cv::Mat* cov1, const float* point2,
                                 const cv::Mat* cov2);
    void updateMatchResidual(double u);
    // Before the first camera fix after an acquisition: both points labelled
    // by the attitude; a lone point is not used.
    Association associateByAttitude(const float* point1, const cv::Mat* cov1, const float* point2,
                                    const cv::Mat* cov2);

private:
    void alignmentStep(const float* accelMean, int accelCount, const float* gyroMean,
                       int gyroCount, const float* point1, const float* point2);
    // 0 when every acquisition test passes (q0 then holds the attitude), else
    // the number of the first failing test.
    int acquisitionTests(const float* point1, const float* point2, float q0[4]) const;
    void trackingStep(const float* accelMean, int accelCount, const float* gyroMean,
                      int gyroCount, const float* point1, const cv::Mat* cov1,
                      const float* point2, const cv::Mat* cov2);
    void predictedMarker(double offset, float out[3]) const;
    void predictedMarkerVelocity(double offset, float out[3]) const;

    double m_dimensionA;
    double m_dimensionB;
    int m_provider;
    cv::Mat m_x, m_P;
    cv::Mat m_y, m_Q9;
    cv::Mat m_xPred, m_PPred;
    cv::Mat m_yPred, m_Q9Pred;
    double m_lastNis = 0.0;
    double m_nisAverage = 0.0;
    double m_slowMatchResidual = 0.0;
    double m_fastMatchResidual = 0.0;
    bool m_opticalFresh;
    // Whether a camera point has reached the pose filter since resetPose:
    // until then its position is the reset one and so are its predicted
    // markers.
    bool m_positionFixed = false;
    int m_trackingState;
    double m_timeSinceOptical = 0.0;
    double m_timeAligning = 0.0;
    int m_lastRows = 0;
    int m_lastAcquisitionFailure = 0;

    // Work matrices of the steps, kept to avoid reallocation per cycle.
    cv::Mat m_work45, m_workHP, m_workHPt, m_workS, m_workSinv, m_workK, m_workZ;
};

}  // namespace mvr
