// Process and measurement models of the stylus tracker: the state layout,
// the quaternion helpers, the predictions and the products with their
// Jacobians. The tracker runs its two filters on these; they are free
// functions so that each model can be checked on its own.
#pragma once

#include <opencv2/core.hpp>

namespace mvr::stylusmodel {

// Pose filter state layout (45 entries).
enum PoseIndex {
    POS = 0,        // position of the body origin, world (3)
    VEL = 3,        // velocity, world (3)
    ACC = 6,        // linear acceleration, world (3)
    QUAT = 9,       // orientation w, x, y, z (4)
    OMEGA = 13,     // angular velocity, world (3)
    ACC_BIAS = 16,  // accelerometer bias (3)
    ACC_SCALE = 19, // accelerometer scale matrix, row-major (9)
    GYRO_BIAS = 28, // gyro bias (3)
    GYRO_SCALE = 31,// gyro scale matrix, row-major (9)
    GRAVITY = 40,   // gravity reaction vector, world (3)
    DIM_A = 43,     // body x of marker point A
    DIM_B = 44,     // body x of marker point B
    POSE_STATES = 45
};

// Alignment filter state layout (9 entries).
enum AlignmentIndex { AL_OMEGA = 0, AL_ACC = 3, AL_GRAVITY = 6, ALIGNMENT_STATES = 9 };

constexpr double kAccelerationDecay = 10.0;   // s^-1, pose filter
constexpr double kAngularRateDecay = 10.0;    // s^-1, pose filter
constexpr double kAlignmentAccelDecay = 10.0; // s^-1, alignment filter

// ---- quaternions (w, x, y, z), Hamilton product ----
void quatMultiply(const double p[4], const double r[4], double out[4]);
// Rotation matrix from the squares of q (not normalised), row-major 3x3.
void quatToMatrix(const double q[4], double m[9]);
// Left-multiplication matrix: p (x) r = L(p) r.
void leftMatrix(const double p[4], double m[16]);
// Right-multiplication matrix: r (x) p = Rm(p) r.
void rightMatrix(const double p[4], double m[16]);
// Rotation matrix to quaternion; the sign of w is not normalised.
void matrixToQuat(const double m[9], double q[4]);
void matrixToQuat(const float m[9], float q[4]);

// ---- pose filter process model ----
// x' = f(x); with `normalise` false the quaternion step is left unnormalised
// (the form the transition matrix linearises).
void predictPoseState(const double* x, double dt, double* out, bool normalise = true);
// Y := F X with F the Jacobian of predictPoseState at x (without the
// renormalisation). X has 45 rows; Y is resized to X's shape.
void applyPoseTransition(const double* x, double dt, const cv::Mat& X, cv::Mat& Y);

// ---- alignment filter process model ----
void predictAlignmentState(const double* y, double dt, double* out);
// Y := F9 X with the transition matrix of the alignment filter at y.
void applyAlignmentTransition(const double* y, double dt, const cv::Mat& X, cv::Mat& Y);

// ---- measurement models of the pose filter ----
enum class PoseMeasurement { Accelerometer, Gyro, MarkerA, MarkerB, Midpoint, UnitNorm };
int measurementRows(PoseMeasurement kind);
// h(x): `rows` values.
void predictMeasurement(PoseMeasurement kind, const double* x, double* h);
// out (rows x X.cols) := H X for the block, H linearised at x. X has 45 rows;
// `out` must already have the block's rows and X's columns.
void applyMeasurementJacobian(PoseMeasurement kind, const double* x, const cv::Mat& X,
                              cv::Mat out);

// ---- measurement models of the alignment filter ----
// The sensor calibration (biases and scale matrices) comes from the pose
// state `calibration` (45 entries); y is the alignment state.
enum class AlignmentMeasurement { Accelerometer, Gyro };
void predictAlignmentMeasurement(AlignmentMeasurement kind, const double* calibration,
                                 const double* y, double h[3]);
void applyAlignmentJacobian(AlignmentMeasurement kind, const double* calibration,
                            const cv::Mat& X, cv::Mat out);

}  // namespace mvr::stylusmodel
