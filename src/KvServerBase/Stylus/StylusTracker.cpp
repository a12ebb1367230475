/*
 * Tracks the stylus with two Kalman filters: a 9-state one that finds angular rate, acceleration
 * and gravity in the stylus frame, and a 45-state one for pose, calibration and marker offsets. A
 * first marker moves the tracker from idle to aligning, a marker pair that passes acquisitionTests
 * moves it to tracking, and timeouts or poor fits send it back to idle. For each step
 * updatePhysics must run before updateMeasurements: the first writes the predicted state and
 * covariance, the second corrects them into the current ones. Calibration in m_x is shared, as
 * alignment reads it without changing it.
 */
#include "KvServerBase/Stylus/StylusTracker.h"

#include "KvServerBase/Stylus/StylusTrackerModel.h"
#include "Internal/Reporting/Logger.h"

#include <opencv2/core/hal/hal.hpp>

#include <algorithm>
#include <cmath>

namespace mvr {

using namespace stylusmodel;

namespace {

// Every tuning constant has one entry per tracking provider (0 and 1).
template <typename T>
struct PerProvider {
    T value[2];
    // The index is not checked here; setITrackingProvider keeps it at 0 or 1.
    double operator()(int provider) const { return static_cast<double>(value[provider]); }
};

// Raw sample means are divided by this before they reach the filters, so the bias and scale states
// are held in the same normalised units.
constexpr PerProvider<double> kRawFullScale{{32768.0, 32768.0}};
// resetPose standard deviations.
constexpr PerProvider<double> kResetPositionStd{{0.6, 0.6}};
constexpr PerProvider<double> kResetVelocityStd{{2.0, 2.0}};
constexpr PerProvider<double> kResetAccelerationStd{{40.0, 40.0}};
constexpr PerProvider<double> kResetQuaternionStd{{0.02, 0.02}};
constexpr PerProvider<double> kResetAngularRateStd{{0.3, 0.3}};
// Already a variance, so it is used without squaring. After acquisition it replaces the much
// tighter 0.02 squared = 0.0004 that resetPose sets.
constexpr PerProvider<double> kInitialQuaternionVariance{{0.05, 0.05}};
// resetAll standard deviations and nominal values.
constexpr PerProvider<double> kResetAccelBiasStd{{0.001, 0.001}};
constexpr PerProvider<double> kResetGyroBiasStd{{0.001, 0.001}};
// Scale, gravity and their noise figures are written as nominal value times a relative error, so a
// changed nominal value has to be changed here too.
constexpr PerProvider<double> kResetAccelScaleStd{{0.051 * 1e-5, 0.051 * 1e-5}};
constexpr PerProvider<double> kResetGyroScaleStd{{0.0285 * 1e-4, 0.0285 * 1e-4}};
constexpr PerProvider<double> kResetGravityStd{{9.8 * 1e-4, 9.8 * 1e-4}};
constexpr PerProvider<double> kResetMarkerOffsetStd{{0.0001, 0.0001}};
constexpr PerProvider<double> kNominalGravity{{9.8, 9.8}};
constexpr PerProvider<double> kNominalAccelScale{{0.051, 0.051}};
constexpr PerProvider<double> kNominalGyroScale{{0.0285, 0.0285}};
// Process noise densities (sigma; sigma^2 * dt per step).
constexpr PerProvider<double> kNoiseAcceleration{{5.0, 5.0}};
constexpr PerProvider<double> kNoiseAngularRate{{4.0, 4.0}};
constexpr PerProvider<double> kNoiseAccelBias{{1e-5, 1e-5}};
constexpr PerProvider<double> kNoiseGyroBias{{1e-5, 1e-5}};
constexpr PerProvider<double> kNoiseAccelScale{{0.051 * 3e-6, 0.051 * 3e-6}};
constexpr PerProvider<double> kNoiseGyroScale{{0.0285 * 3e-6, 0.0285 * 3e-6}};
constexpr PerProvider<double> kNoiseGravity{{9.8 * 3e-6, 9.8 * 3e-6}};
// Multiplied by the marker spacing: 0.143 m gives a sigma of 1.43e-7.
constexpr PerProvider<double> kNoiseMarkerOffsetFactor{{1e-6, 1e-6}};
// Alignment filter.
constexpr PerProvider<double> kAlignResetRateStd{{3.0, 3.0}};
constexpr PerProvider<double> kAlignResetAccelStd{{40.0, 40.0}};
constexpr PerProvider<double> kAlignResetGravityStd{{9.8, 9.8}};
constexpr PerProvider<double> kAlignNoiseAccel{{10.0, 10.0}};
constexpr PerProvider<double> kAlignNoiseRate{{1.0, 1.0}};
// Sample noise of the averaged inertial means (normalised units).
constexpr PerProvider<double> kGyroSampleStd{{1e-4, 1e-4}};
constexpr PerProvider<double> kAccelSampleStd{{1e-3, 1e-3}};
constexpr PerProvider<double> kUnitNormVariance{{1e-4, 1e-4}};
// Alignment give-up and acquisition tests.
constexpr PerProvider<float> kAlignOpticalTimeout{{0.5f, 0.5f}};
constexpr PerProvider<double> kAlignTimeout{{1.0, 1.0}};
constexpr PerProvider<double> kAcquireNisLimit{{250.0, 250.0}};
constexpr PerProvider<double> kAcquireGravityStdFactor{{0.25, 0.25}};
constexpr PerProvider<double> kAcquireGravityMagnitudeFactor{{0.2, 0.2}};
constexpr PerProvider<double> kAcquireSpacingFactor{{0.2, 0.2}};
constexpr PerProvider<double> kAcquireMinimumCosSin{{0.1, 0.1}};
constexpr PerProvider<double> kAcquireAngleMismatch{{0.25, 0.25}};
// Tracking.
constexpr PerProvider<float> kOpticalFreshLimit{{0.2f, 0.2f}};
constexpr PerProvider<float> kLossOpticalTimeout{{5.0f, 5.0f}};
constexpr PerProvider<double> kLossNisAverage{{1000.0, 1000.0}};
constexpr PerProvider<double> kLossSlowMatchResidual{{0.04, 0.04}};
constexpr PerProvider<double> kNisAverageWindow{{100.0, 100.0}};
constexpr PerProvider<float> kGateBaseDistance{{0.02f, 0.02f}};
constexpr PerProvider<float> kAssignmentRatio{{0.5f, 0.5f}};
constexpr PerProvider<float> kSlowResidualWindow{{100.0f, 100.0f}};
constexpr PerProvider<float> kFastResidualWindow{{60.0f, 60.0f}};
// Starting high opens the association gate wide after a reset; the gate then narrows as good
// matches pull the average down.
constexpr PerProvider<float> kFastResidualAfterReset{{0.6f, 0.6f}};

// The pointer is indexed like a plain array, which holds for the n x 1 matrices used here because
// their elements lie next to each other.
double* col(cv::Mat& m) { return m.ptr<double>(0); }
const double* col(const cv::Mat& m) { return m.ptr<double>(0); }

// Both ends are included, and off-diagonal entries keep their values, so callers clear those first
// where old correlations must go.
void setDiagonal(cv::Mat& m, int first, int last, double value)
{
    for (int i = first; i <= last; ++i) {
        m.at<double>(i, i) = value;
    }
}

void symmetrise(cv::Mat& m)
{
    // Rounding makes P - K H P slightly asymmetric. Averaging each pair stops that from growing
    // over many steps; the transition code and the gain formula both rely on a symmetric P.
    for (int i = 0; i < m.rows; ++i) {
        for (int j = i + 1; j < m.cols; ++j) {
            const double mean = 0.5 * (m.at<double>(i, j) + m.at<double>(j, i));
            m.at<double>(i, j) = mean;
            m.at<double>(j, i) = mean;
        }
    }
}

// S^-1 by Cholesky decomposition; all zero when S is not positive definite
// (at every size: the library's general inverse skips the check for the
// smallest matrices).
void choleskyInverse(const cv::Mat& S, cv::Mat& work, cv::Mat& inverse)
{
    // The decomposition overwrites its input, so it works on a copy.
    S.copyTo(work);
    inverse.create(S.rows, S.rows, CV_64F);
    cv::setIdentity(inverse);
    if (!cv::hal::Cholesky64f(work.ptr<double>(), work.step, work.rows, inverse.ptr<double>(),
                              inverse.step, inverse.cols)) {
        inverse = cv::Scalar(0);
    }
}

// One block of a measurement step: where its rows start, how many, and the
// noise added to its part of S (dense rows x rows, row-major).
struct Block {
    // Holds a PoseMeasurement or an AlignmentMeasurement cast to int, so that both filters can
    // share the block type; each filter's `apply` casts it back.
    int kind;
    int first;
    int rows;
    double noise[9];
};

// The filter update form shared by both filters: z holds the innovations,
// `apply(kind, X, out)` writes a block's rows of H X. Writes xNew, PNew
// (symmetrised) and returns z^T S^-1 z. A failed Cholesky decomposition gives
// a zero inverse, so the prediction is kept and the result is 0.
template <typename Apply>
double filterUpdate(const cv::Mat& xPred, const cv::Mat& PPred, const Block* blocks,
                    int blockCount, const cv::Mat& z, Apply apply, cv::Mat& xNew, cv::Mat& PNew,
                    cv::Mat& HP, cv::Mat& HPt, cv::Mat& S, cv::Mat& Sinv, cv::Mat& K)
{
    const int n = xPred.rows;
    const int m = z.rows;
    HP.create(m, n, CV_64F);
    for (int b = 0; b < blockCount; ++b) {
        // rowRange gives a header onto the memory of HP, so the rows written by `apply` land in HP
        // itself. H is never formed as a matrix.
        apply(blocks[b].kind, PPred, HP.rowRange(blocks[b].first, blocks[b].first + blocks[b].rows));
    }
    // Because P is symmetric, the transpose of H P is P H^T, and applying H once more gives H P
    // H^T.
    cv::transpose(HP, HPt);
    S.create(m, m, CV_64F);
    for (int b = 0; b < blockCount; ++b) {
        const Block& blk = blocks[b];
        apply(blk.kind, HPt, S.rowRange(blk.first, blk.first + blk.rows));
        for (int i = 0; i < blk.rows; ++i) {
            for (int j = 0; j < blk.rows; ++j) {
                // Noise goes into the diagonal blocks alone, which treats the measurements of
                // different blocks as independent.
                S.at<double>(blk.first + i, blk.first + j) += blk.noise[blk.rows * i + j];
            }
        }
    }
    cv::Mat factor;
    choleskyInverse(S, factor, Sinv);
    cv::Mat SinvHP = Sinv * HP;
    // The gain P H^T S^-1 equals the transpose of S^-1 H P, since S^-1 and P are symmetric.
    cv::transpose(SinvHP, K);
    cv::Mat Sz = Sinv * z;
    // This is the squared innovation weighted by its expected spread. It grows with the number of
    // rows as well as with misfit.
    const double nis = z.dot(Sz);
    xNew = xPred + K * z;
    // Computes PPred - K H P.
    cv::gemm(K, HP, -1.0, PPred, 1.0, PNew);
    symmetrise(PNew);
    return nis;
}

inline float sq(float v) { return v * v; }

// Squared distance, to be compared with the squared gate and squared ratio in associateMarkers.
float dist2(const float a[3], const float b[3])
{
    return sq(a[0] - b[0]) + sq(a[1] - b[1]) + sq(a[2] - b[2]);
}

float norm3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void assignMeasurement(StylusTracker::MarkerMeasurement& m, const float* point, const double* cov)
{
    m.assigned = true;
    std::copy(point, point + 3, m.point);
    std::copy(cov, cov + 9, m.cov);
}

// `out` must not be one of the inputs, because it is written while they are still being read.
void cross3(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// a*b / (a + b), taken as 0 when both are 0 (a point on both predicted
// markers at once), so the residual never becomes NaN.
float harmonicTerm(float a, float b)
{
    const float sum = a + b;
    return sum > 0.0f ? a * b / sum : 0.0f;
}

void copyCovariance(const cv::Mat* cov, double out[9])
{
    for (int i = 0; i < 9; ++i) {
        out[i] = 0.0;
    }
    // A null or wrongly sized covariance leaves the nine zeros in place. Other element types are
    // converted to double below.
    if (cov == nullptr || cov->rows != 3 || cov->cols != 3) {
        return;
    }
    cv::Mat c;
    cov->convertTo(c, CV_64F);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[3 * i + j] = c.at<double>(i, j);
        }
    }
}

}  // namespace

// The two dimensions are the signed offsets of markers A and B along the stylus axis, 0.143 m
// apart by default. They and the provider are set before the resets in the body, which read them.
StylusTracker::StylusTracker()
    : m_dimensionA(-0.0963),
      m_dimensionB(0.0467),
      m_provider(0),
      m_x(POSE_STATES, 1, CV_64F, cv::Scalar(0)),
      m_P(POSE_STATES, POSE_STATES, CV_64F, cv::Scalar(0)),
      m_y(ALIGNMENT_STATES, 1, CV_64F, cv::Scalar(0)),
      m_Q9(ALIGNMENT_STATES, ALIGNMENT_STATES, CV_64F, cv::Scalar(0)),
      m_xPred(POSE_STATES, 1, CV_64F, cv::Scalar(0)),
      m_PPred(POSE_STATES, POSE_STATES, CV_64F, cv::Scalar(0)),
      m_yPred(ALIGNMENT_STATES, 1, CV_64F, cv::Scalar(0)),
      m_Q9Pred(ALIGNMENT_STATES, ALIGNMENT_STATES, CV_64F, cv::Scalar(0)),
      m_opticalFresh(false),
      m_trackingState(STYLUS_TRACKER_STATE_IDLE)
{
    resetAll();
    resetPose();
    resetAlignment();
}

StylusTracker::~StylusTracker() = default;

// Restores calibration, gravity and marker offsets, leaving the pose states to resetPose. It does
// not change the tracking state, so callers set that themselves.
void StylusTracker::resetAll()
{
    const int p = m_provider;
    m_opticalFresh = false;
    for (int i = ACC_BIAS; i < POSE_STATES; ++i) {
        m_x.at<double>(i) = 0.0;
    }
    // The correlations with the pose states are not cleared here. resetPose does that, and it runs
    // before each switch to tracking.
    m_P(cv::Range(ACC_BIAS, POSE_STATES), cv::Range(ACC_BIAS, POSE_STATES)) = cv::Scalar(0);
    setDiagonal(m_P, 16, 18, std::pow(kResetAccelBiasStd(p), 2));
    // The scale is a 3 x 3 matrix stored by rows in states 19 to 27, so 19, 23 and 27 are its
    // diagonal. The gyro scale uses 31, 35 and 39 likewise.
    m_x.at<double>(19) = m_x.at<double>(23) = m_x.at<double>(27) = kNominalAccelScale(p);
    setDiagonal(m_P, 19, 27, std::pow(kResetAccelScaleStd(p), 2));
    setDiagonal(m_P, 28, 30, std::pow(kResetGyroBiasStd(p), 2));
    m_x.at<double>(31) = m_x.at<double>(35) = m_x.at<double>(39) = kNominalGyroScale(p);
    setDiagonal(m_P, 31, 39, std::pow(kResetGyroScaleStd(p), 2));
    // Gravity starts along the first world axis; the loop above has zeroed the other two
    // components.
    m_x.at<double>(40) = kNominalGravity(p);
    setDiagonal(m_P, 40, 42, std::pow(kResetGravityStd(p), 2));
    m_x.at<double>(43) = m_dimensionA;
    m_x.at<double>(44) = m_dimensionB;
    setDiagonal(m_P, 43, 44, std::pow(kResetMarkerOffsetStd(p), 2));
}

void StylusTracker::resetPose()
{
    const int p = m_provider;
    m_fastMatchResidual = kFastResidualAfterReset(p);
    m_slowMatchResidual = 0.0;
    m_nisAverage = 0.0;
    // Sends the next tracking steps through associateByAttitude until a marker has corrected the
    // position.
    m_positionFixed = false;
    for (int i = 0; i < ACC_BIAS; ++i) {
        m_x.at<double>(i) = 0.0;
    }
    // Clearing both the rows and the columns removes the correlations between pose and
    // calibration, while the calibration block itself is kept.
    m_P.rowRange(0, ACC_BIAS) = cv::Scalar(0);
    m_P.colRange(0, ACC_BIAS) = cv::Scalar(0);
    setDiagonal(m_P, 0, 2, std::pow(kResetPositionStd(p), 2));
    setDiagonal(m_P, 3, 5, std::pow(kResetVelocityStd(p), 2));
    setDiagonal(m_P, 6, 8, std::pow(kResetAccelerationStd(p), 2));
    // A quaternion of (1, 0, 0, 0) means no rotation; the loop above left it all zero, which is no
    // valid attitude.
    m_x.at<double>(QUAT) = 1.0;
    setDiagonal(m_P, 9, 12, std::pow(kResetQuaternionStd(p), 2));
    setDiagonal(m_P, 13, 15, std::pow(kResetAngularRateStd(p), 2));
}

void StylusTracker::resetAlignment()
{
    const int p = m_provider;
    m_timeAligning = 0.0;
    m_y = cv::Scalar(0);
    m_Q9 = cv::Scalar(0);
    setDiagonal(m_Q9, 0, 2, std::pow(kAlignResetRateStd(p), 2));
    setDiagonal(m_Q9, 3, 5, std::pow(kAlignResetAccelStd(p), 2));
    // A deviation as large as gravity itself leaves its direction in the stylus frame open, for
    // the accelerometer to settle.
    setDiagonal(m_Q9, 6, 8, std::pow(kAlignResetGravityStd(p), 2));
}

void StylusTracker::setITrackingProvider(int id)
{
    // An id outside 0 and 1 falls back to 0 so that the constant tables stay within bounds. The
    // filters are not reset; new constants apply from the next use.
    if (id < 0 || id > 1) {
        KV_DEV_WARN("!!! unknown provider id = [%d], default to Marlix", id);
        m_provider = 0;
    } else {
        KV_DEV_STATUS("@@@ provider id = [%d]", id);
        m_provider = id;
    }
}

void StylusTracker::setStylusDimensions(float a, float b)
{
    // Signs are dropped: a = 0.143 and b = -0.0963 give A = -0.0963 and B = 0.143 - 0.0963 =
    // 0.0467.
    const double length = std::fabs(static_cast<double>(a));
    const double offset = std::fabs(static_cast<double>(b));
    // Repeating the current geometry must return here, otherwise each such call would drop a
    // running track.
    if (m_dimensionA == -offset && m_dimensionB == length - offset)
        return;
    m_dimensionA = -offset;
    m_dimensionB = length - offset;
    // The stylus's geometry usually arrives after the tracker has started
    // (the board reports the stylus type once the stylus is powered). The
    // marker-offset states take it at once: acquisition compares the camera
    // markers with them, and offsets left at the old geometry would refuse a
    // stylus of another type, or take it only until its first loss. A track
    // made with the old geometry is dropped and acquired again.
    if (m_trackingState == STYLUS_TRACKER_STATE_TRACKING) {
        // The new dimensions are already stored, so resetAll loads them into the marker-offset
        // states.
        resetAll();
        m_trackingState = STYLUS_TRACKER_STATE_IDLE;
        return;
    }
    const int p = m_provider;
    m_x.at<double>(DIM_A) = m_dimensionA;
    m_x.at<double>(DIM_B) = m_dimensionB;
    // Old correlations are removed along with the old offsets, so that they cannot pull on the new
    // ones.
    m_P.rowRange(DIM_A, DIM_B + 1) = cv::Scalar(0);
    m_P.colRange(DIM_A, DIM_B + 1) = cv::Scalar(0);
    setDiagonal(m_P, DIM_A, DIM_B, std::pow(kResetMarkerOffsetStd(p), 2));
}

// Reverses setStylusDimensions: offsets of -0.0963 and 0.0467 give back a = 0.143 and b = -0.0963.
void StylusTracker::getStylusDimensions(float* a, float* b) const
{
    *b = static_cast<float>(-std::fabs(m_dimensionA));
    *a = static_cast<float>(std::fabs(m_dimensionB) + std::fabs(m_dimensionA));
}

bool StylusTracker::isTrackingValid() const
{
    // Right after the attitude is set up the position is still the reset one,
    // and so are the predicted markers, even when an inertial step has come
    // before the next camera sample: markers matched against them would be
    // taken one for the other.
    return m_trackingState == STYLUS_TRACKER_STATE_TRACKING && m_opticalFresh && m_positionFixed;
}

void StylusTracker::predictedMarker(double offset, float out[3]) const
{
    // Reads the prediction from the last updatePhysics call in tracking, not the corrected state
    // in m_x.
    const double* x = col(m_xPred);
    double r[9];
    quatToMatrix(x + QUAT, r);
    for (int i = 0; i < 3; ++i) {
        // r[0], r[3] and r[6] form the first column of the rotation, the stylus axis in the world.
        // With no rotation, an offset of 0.0467 puts the marker 0.0467 m along x from the
        // position.
        out[i] = static_cast<float>(x[POS + i] + offset * r[3 * i]);
    }
}

void StylusTracker::predictedMarkerVelocity(double offset, float out[3]) const
{
    const double* x = col(m_xPred);
    double r[9];
    quatToMatrix(x + QUAT, r);
    const double axis[3] = {r[0], r[3], r[6]};
    const double* w = x + OMEGA;
    // Angular rate crossed with the axis gives the velocity of a point one metre along it. A rate
    // of 2 rad/s about z, an axis along x and an offset of 0.05 add 0.1 m/s along y.
    const double c[3] = {w[1] * axis[2] - w[2] * axis[1], w[2] * axis[0] - w[0] * axis[2],
                         w[0] * axis[1] - w[1] * axis[0]};
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<float>(x[VEL + i] + offset * c[i]);
    }
}

void StylusTracker::getPredictedMarkerA(float out[3]) const
{
    predictedMarker(m_xPred.at<double>(DIM_A), out);
}

void StylusTracker::getPredictedMarkerB(float out[3]) const
{
    predictedMarker(m_xPred.at<double>(DIM_B), out);
}

void StylusTracker::getPredictedMarkerVelocityA(float out[3]) const
{
    predictedMarkerVelocity(m_xPred.at<double>(DIM_A), out);
}

void StylusTracker::getPredictedMarkerVelocityB(float out[3]) const
{
    predictedMarkerVelocity(m_xPred.at<double>(DIM_B), out);
}

void StylusTracker::getStateVector(cv::Mat& out) const
{
    m_x.copyTo(out);
    const double scale = kRawFullScale(m_provider);
    // Biases and scales go back to raw sensor units on the copy; the filter's own state stays
    // normalised.
    for (int i = ACC_BIAS; i < GRAVITY; ++i) {
        out.at<double>(i) *= scale;
    }
}

void StylusTracker::getOrientation(double out[4]) const
{
    for (int i = 0; i < 4; ++i) {
        out[i] = m_x.at<double>(QUAT + i);
    }
}

void StylusTracker::getExtrapolatedPose(cv::Mat& out, double t) const
{
    const double* x = col(m_x);
    // Half the rotation vector as a pure quaternion, multiplied from the left because the rate is
    // in world axes. This is a first-order step and suits short times.
    const double h[4] = {0.0, 0.5 * t * x[OMEGA], 0.5 * t * x[OMEGA + 1], 0.5 * t * x[OMEGA + 2]};
    double step[4], q[4];
    quatMultiply(h, x + QUAT, step);
    for (int i = 0; i < 4; ++i) {
        q[i] = x[QUAT + i] + step[i];
    }
    // The added step lengthens the quaternion: turning 0.2 rad gives a length of sqrt(1 + 0.1 *
    // 0.1), about 1.005. Without the division the matrix would no longer be a pure rotation.
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) {
        v /= norm;
    }
    double r[9];
    quatToMatrix(q, r);
    out.create(4, 4, CV_64F);
    out = cv::Scalar(0);
    const double dA = x[DIM_A];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.at<double>(i, j) = r[3 * i + j];
        }
        const float position = static_cast<float>(x[POS + i]);
        const float velocity = static_cast<float>(x[VEL + i] * t);
        // The lever moves the origin from the filter's position to marker A, using the rotation
        // already advanced by t.
        const float lever = static_cast<float>(r[3 * i] * dA);
        out.at<double>(i, 3) = static_cast<double>(position + velocity + lever);
    }
    out.at<double>(3, 3) = 1.0;
}

// ---------------------------------------------------------------------------
// Prediction

void StylusTracker::updatePhysics(double dtSeconds)
{
    // Counts up in every state; the measurement step that follows sets it back to zero when a
    // marker is accepted.
    m_timeSinceOptical += dtSeconds;
    switch (m_trackingState) {
    case STYLUS_TRACKER_STATE_IDLE:
        return;
    case STYLUS_TRACKER_STATE_ALIGNING: {
        m_timeAligning += dtSeconds;
        predictAlignment(dtSeconds);
        // Applying the transition F to the covariance, transposing, and applying F again gives F P
        // F^T without building F. It works because P is symmetric.
        applyAlignmentTransition(dtSeconds, m_Q9, m_work45);
        cv::Mat transposed = m_work45.t();
        applyAlignmentTransition(dtSeconds, transposed, m_Q9Pred);
        addAlignmentProcessNoise(dtSeconds);
        return;
    }
    case STYLUS_TRACKER_STATE_TRACKING: {
        predictPose(dtSeconds);
        // The transition is linearised about m_x, the state before this step, so m_x must stay
        // unchanged until the measurement step.
        applyPoseTransition(dtSeconds, m_P, m_work45);
        cv::Mat transposed = m_work45.t();
        applyPoseTransition(dtSeconds, transposed, m_PPred);
        addPoseProcessNoise(dtSeconds);
        return;
    }
    default:
        KV_DEV_ERROR("bad tracking state: %d", m_trackingState);
        return;
    }
}

void StylusTracker::predictPose(double dt) { predictPoseState(col(m_x), dt, col(m_xPred)); }

void StylusTracker::applyPoseTransition(double dt, const cv::Mat& X, cv::Mat& Y) const
{
    stylusmodel::applyPoseTransition(col(m_x), dt, X, Y);
}

// Position, velocity and quaternion get no noise of their own. Their uncertainty grows through the
// transition from acceleration and angular rate.
void StylusTracker::addPoseProcessNoise(double dt)
{
    const int p = m_provider;
    const struct {
        int first, last;
        double sigma;
    } blocks[] = {
        {6, 8, kNoiseAcceleration(p)},
        {13, 15, kNoiseAngularRate(p)},
        {16, 18, kNoiseAccelBias(p)},
        {19, 27, kNoiseAccelScale(p)},
        {28, 30, kNoiseGyroBias(p)},
        {31, 39, kNoiseGyroScale(p)},
        {40, 42, kNoiseGravity(p)},
        {43, 44, (m_dimensionB - m_dimensionA) * kNoiseMarkerOffsetFactor(p)},
    };
    for (const auto& b : blocks) {
        for (int i = b.first; i <= b.last; ++i) {
            // Variance grows with time: an acceleration sigma of 5 over 0.02 s adds 25 * 0.02 =
            // 0.5.
            m_PPred.at<double>(i, i) += b.sigma * b.sigma * dt;
        }
    }
}

void StylusTracker::predictAlignment(double dt) { predictAlignmentState(col(m_y), dt, col(m_yPred)); }

void StylusTracker::applyAlignmentTransition(double dt, const cv::Mat& X, cv::Mat& Y) const
{
    stylusmodel::applyAlignmentTransition(col(m_y), dt, X, Y);
}

void StylusTracker::addAlignmentProcessNoise(double dt)
{
    const int p = m_provider;
    const double accel = kAlignNoiseAccel(p);
    const double rate = kAlignNoiseRate(p);
    // Over 0.02 s this adds 100 * 0.02 = 2 to each acceleration variance and 0.02 to each rate
    // variance. Gravity gets no added noise.
    for (int i = AL_ACC; i < AL_ACC + 3; ++i) {
        m_Q9Pred.at<double>(i, i) += accel * accel * dt;
    }
    for (int i = AL_OMEGA; i < AL_OMEGA + 3; ++i) {
        m_Q9Pred.at<double>(i, i) += rate * rate * dt;
    }
}

// ---------------------------------------------------------------------------
// Measurement step

void StylusTracker::updateMeasurements(const float* accelMean, int accelCount,
                                       const float* gyroMean, int gyroCount, const float* point1,
                                       const cv::Mat* cov1, const float* point2,
                                       const cv::Mat* cov2)
{
    switch (m_trackingState) {
    case STYLUS_TRACKER_STATE_IDLE:
        // A marker merely starts alignment here. Inertial means passed in the same call are not
        // used, because no alignment prediction exists yet.
        if (point1 != nullptr || point2 != nullptr) {
            resetAlignment();
            m_trackingState = STYLUS_TRACKER_STATE_ALIGNING;
            // Idle time has been counted too, so without this the next alignment step could time
            // out at once.
            m_timeSinceOptical = 0.0;
        }
        return;
    case STYLUS_TRACKER_STATE_ALIGNING:
        // The marker covariances are left out, as alignment uses the points for its geometric
        // tests and not as filter measurements.
        alignmentStep(accelMean, accelCount, gyroMean, gyroCount, point1, point2);
        return;
    case STYLUS_TRACKER_STATE_TRACKING:
        trackingStep(accelMean, accelCount, gyroMean, gyroCount, point1, cov1, point2, cov2);
        return;
    default:
        KV_DEV_ERROR("bad tracking state: %d", m_trackingState);
        return;
    }
}

void StylusTracker::alignmentStep(const float* accelMean, int accelCount, const float* gyroMean,
                                  int gyroCount, const float* point1, const float* point2)
{
    const int p = m_provider;
    if (point1 != nullptr || point2 != nullptr) {
        // Must come before the timeout test, so that a marker arriving late in this step still
        // keeps alignment going.
        m_timeSinceOptical = 0.0;
    }
    // Alignment ends after 0.5 s without a marker or after 1 s in total. The next marker then
    // starts it again from a clean reset.
    if (m_timeSinceOptical > kAlignOpticalTimeout(p) || m_timeAligning > kAlignTimeout(p)) {
        m_trackingState = STYLUS_TRACKER_STATE_IDLE;
        return;
    }

    // Alignment update: accelerometer block, then gyro block.
    const double fullScale = 1.0 / kRawFullScale(p);
    Block blocks[2];
    int blockCount = 0;
    int rows = 0;
    // Room for two blocks of three rows. The matrix z below refers to this array without copying
    // it.
    double zValues[6];
    // Bias and scale come from the pose filter's state and are treated as fixed here.
    const double* calibration = col(m_x);
    const double* yPred = col(m_yPred);
    auto addBlock = [&](AlignmentMeasurement kind, const float* mean, double sampleStd,
                        int count) {
        Block& b = blocks[blockCount++];
        b.kind = static_cast<int>(kind);
        b.first = rows;
        b.rows = 3;
        for (double& v : b.noise) {
            v = 0.0;
        }
        // Averaging `count` samples divides the variance: eight accelerometer samples give 1e-6 /
        // 8 = 1.25e-7. A mean must come with a count above zero.
        const double variance = sampleStd * sampleStd / count;
        b.noise[0] = b.noise[4] = b.noise[8] = variance;
        double h[3];
        predictAlignmentMeasurement(kind, calibration, yPred, h);
        for (int i = 0; i < 3; ++i) {
            // The difference between the normalised mean and the value predicted from yPred, which
            // is what the filter corrects on.
            zValues[rows + i] = static_cast<double>(mean[i]) * fullScale - h[i];
        }
        rows += 3;
    };
    if (accelMean != nullptr) {
        addBlock(AlignmentMeasurement::Accelerometer, accelMean, kAccelSampleStd(p), accelCount);
    }
    if (gyroMean != nullptr) {
        addBlock(AlignmentMeasurement::Gyro, gyroMean, kGyroSampleStd(p), gyroCount);
    }
    if (blockCount == 0) {
        // With no inertial samples the prediction becomes the estimate, and m_lastNis keeps the
        // value of the last real update.
        m_yPred.copyTo(m_y);
        m_Q9Pred.copyTo(m_Q9);
    } else {
        cv::Mat z(rows, 1, CV_64F, zValues);
        auto apply = [calibration](int kind, const cv::Mat& X, cv::Mat out) {
            applyAlignmentJacobian(static_cast<AlignmentMeasurement>(kind), calibration, X, out);
        };
        cv::Mat yNew, QNew;
        m_lastRows = rows;
        m_lastNis = filterUpdate(m_yPred, m_Q9Pred, blocks, blockCount, z, apply, yNew, QNew,
                                 m_workHP, m_workHPt, m_workS, m_workSinv, m_workK);
        m_y = yNew;
        m_Q9 = QNew;
    }

    // Acquisition needs both markers, since the direction between them gives the attitude.
    if (point1 == nullptr || point2 == nullptr) {
        return;
    }
    float q0[4];
    m_lastAcquisitionFailure = acquisitionTests(point1, point2, q0);
    if (m_lastAcquisitionFailure != 0) {
        return;
    }
    // Must precede the quaternion assignment, which it would otherwise overwrite. The position
    // starts at zero with a wide variance and waits for the first camera fix in trackingStep.
    resetPose();
    for (int i = 0; i < 4; ++i) {
        m_x.at<double>(QUAT + i) = static_cast<double>(q0[i]);
    }
    setDiagonal(m_P, 9, 12, kInitialQuaternionVariance(p));
    m_trackingState = STYLUS_TRACKER_STATE_TRACKING;
}

// Returns 0 and writes q0 on success, or the number of the first test that failed, with q0
// unwritten. The order matters: the length tests come before the divisions that use those lengths.
int StylusTracker::acquisitionTests(const float* point1, const float* point2, float q0[4]) const
{
    const int p = m_provider;
    const double* x = col(m_x);
    const double* y = col(m_y);
    const float gW[3] = {static_cast<float>(x[GRAVITY]), static_cast<float>(x[GRAVITY + 1]),
                         static_cast<float>(x[GRAVITY + 2])};
    const float gB[3] = {static_cast<float>(y[AL_GRAVITY]), static_cast<float>(y[AL_GRAVITY + 1]),
                         static_cast<float>(y[AL_GRAVITY + 2])};
    float d[3] = {point2[0] - point1[0], point2[1] - point1[1], point2[2] - point1[2]};
    const float k = static_cast<float>(x[DIM_B] - x[DIM_A]);
    const float axis[3] = {k, 0.0f, 0.0f};
    const float nominalG = static_cast<float>(kNominalGravity(p));

    // 1: the alignment filter's last update must fit.
    if (m_lastNis > kAcquireNisLimit(p)) {
        return 1;
    }
    // 2: gravity in the stylus frame must be known well enough.
    const float gravityStd = std::sqrt(static_cast<float>(
        m_Q9.at<double>(6, 6) + m_Q9.at<double>(7, 7) + m_Q9.at<double>(8, 8)));
    // The limit is 9.8 * 0.25 = 2.45, compared with the three axes taken together.
    if (gravityStd > nominalG * static_cast<float>(kAcquireGravityStdFactor(p))) {
        return 2;
    }
    // 3: both gravity vectors must have about the same length.
    const float normGW = norm3(gW);
    const float normGB = norm3(gB);
    // The limit is 9.8 * 0.2 = 1.96, so a world gravity of 9.8 needs a length between 7.84 and
    // 11.76 in the stylus frame.
    if (std::fabs(normGW - normGB) > nominalG * static_cast<float>(kAcquireGravityMagnitudeFactor(p))) {
        return 3;
    }
    // 4: the two points must be about one marker spacing apart.
    const float normD = norm3(d);
    const float spacing = static_cast<float>(std::fabs(m_dimensionB - m_dimensionA));
    // For a spacing of 0.143 m the tolerance is 0.0286, which accepts points 0.1144 to 0.1716 m
    // apart.
    if (std::fabs(normD - std::fabs(k)) > spacing * static_cast<float>(kAcquireSpacingFactor(p))) {
        return 4;
    }
    // 5: the stylus must not lie (nearly) horizontal.
    const float minimum = static_cast<float>(kAcquireMinimumCosSin(p));
    const float normAxis = norm3(axis);
    float cosW = dot3(d, gW) / (normD * normGW);
    const float cosB = dot3(axis, gB) / (normAxis * normGB);
    // A cosine of 0.1 is about 84 degrees from gravity. Closer to horizontal the sign becomes
    // unreliable, and the sign is what decides the marker order below.
    if (std::fabs(cosW) < minimum || std::fabs(cosB) < minimum) {
        return 5;
    }
    // The points arrive unordered: take them the other way round when the
    // world and stylus-frame cosines disagree in sign.
    if (cosW * cosB < 0.0f) {
        for (float& v : d) {
            v = -v;
        }
        // The cosine must follow the reversed direction, as test 7 uses it again.
        cosW = -cosW;
    }
    float nW[3], nB[3];
    cross3(d, gW, nW);
    cross3(axis, gB, nB);
    for (int i = 0; i < 3; ++i) {
        // Dividing by both lengths leaves a vector whose length is the sine of the angle to
        // gravity.
        nW[i] /= normD * normGW;
        nB[i] /= normAxis * normGB;
    }
    const float sinW = norm3(nW);
    const float sinB = norm3(nB);
    // 6: nor (nearly) vertical.
    if (sinW < minimum || sinB < minimum) {
        return 6;
    }
    // 7: the tilt against gravity must agree between cameras and inertial.
    if (std::fabs(sinW * cosB - sinB * cosW) > static_cast<float>(kAcquireAngleMismatch(p))) {
        return 7;
    }

    // Initial attitude from the two vector pairs.
    float dh[3], ah[3], nWh[3], nBh[3], w3[3], b3[3];
    for (int i = 0; i < 3; ++i) {
        dh[i] = d[i] / normD;
        ah[i] = axis[i] / normAxis;
        nWh[i] = nW[i] / sinW;
        nBh[i] = nB[i] / sinB;
    }
    // Axis, normal and their cross product form a right-handed set of unit vectors, one set in the
    // world and one in the stylus frame.
    cross3(dh, nWh, w3);
    cross3(ah, nBh, b3);
    const float* wCols[3] = {dh, nWh, w3};
    const float* bCols[3] = {ah, nBh, b3};
    float r0[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            float s = 0.0f;
            for (int c = 0; c < 3; ++c) {
                // The product sends each stylus-frame vector to its world partner, so r0 turns
                // stylus coordinates into world coordinates.
                s += wCols[c][i] * bCols[c][j];  // (W B^T)[i][j]
            }
            r0[3 * i + j] = s;
        }
    }
    matrixToQuat(r0, q0);
    return 0;
}

void StylusTracker::updateMatchResidual(double u)
{
    const int p = m_provider;
    // Running averages that take 1/100 and 1/60 of each new difference: from 0, a residual of 0.1
    // moves the slow one to 0.001. The slow average decides on loss of track, the fast one widens
    // the gate.
    m_slowMatchResidual += (u - m_slowMatchResidual) / kSlowResidualWindow(p);
    m_fastMatchResidual += (u - m_fastMatchResidual) / kFastResidualWindow(p);
}

StylusTracker::Association StylusTracker::associateMarkers(const float* point1,
                                                           const cv::Mat* cov1,
                                                           const float* point2,
                                                           const cv::Mat* cov2)
{
    Association result;
    // Without points neither the averages nor the optical timer change.
    if (point1 == nullptr && point2 == nullptr) {
        return result;
    }
    const int p = m_provider;
    float predA[3], predB[3];
    getPredictedMarkerA(predA);
    getPredictedMarkerB(predB);
    const float base = static_cast<float>(kGateBaseDistance(p));
    // A squared distance: predicted position variance, recent match error and a 2 cm base. With
    // variances of 1e-6 and a fast residual of 0.01 it is 0.000503, a radius of about 2.2 cm. Just
    // after a reset the 0.6 residual alone adds 0.36.
    const float gate =
        static_cast<float>(m_PPred.at<double>(0, 0) + m_PPred.at<double>(1, 1) +
                           m_PPred.at<double>(2, 2)) +
        static_cast<float>(m_fastMatchResidual * m_fastMatchResidual) +
        static_cast<float>(static_cast<double>(base) * static_cast<double>(base));
    // Squared, because it is applied to squared distances: one predicted marker must be less than
    // half as far away as the other.
    const float ratio = sq(static_cast<float>(kAssignmentRatio(p)));

    bool kept = false;
    if (point1 == nullptr || point2 == nullptr) {
        const float* c = point1 != nullptr ? point1 : point2;
        double cov[9];
        copyCovariance(point1 != nullptr ? cov1 : cov2, cov);
        const float dA = dist2(predA, c);
        const float dB = dist2(predB, c);
        if (!(dA > gate && dB > gate)) {
            kept = true;
            // Example: squared distances of 0.0001 to A and 0.0204 to B pass, as 0.0001 < 0.25 *
            // 0.0204. A point nearly midway between the two is assigned to neither, yet still
            // counts as seen.
            if (dA < ratio * dB) {
                assignMeasurement(result.a, c, cov);
            } else if (dB < ratio * dA) {
                assignMeasurement(result.b, c, cov);
            }
        }
        // Updated for rejected points as well, so a lasting mismatch widens the gate and in the
        // end causes loss of track. The factor 2 puts one marker on the same footing as the
        // two-marker sum below.
        updateMatchResidual(std::sqrt(2.0f * harmonicTerm(dA, dB)));
    } else {
        double c1[9], c2[9], cm[9];
        copyCovariance(cov1, c1);
        copyCovariance(cov2, c2);
        float mid[3];
        for (int i = 0; i < 3; ++i) {
            mid[i] = (point1[i] + point2[i]) / 2.0f;
        }
        for (int i = 0; i < 9; ++i) {
            cm[i] = (c1[i] + c2[i]) * 0.5;
        }
        const float d1A = dist2(predA, point1), d1B = dist2(predB, point1);
        const float d2A = dist2(predA, point2), d2B = dist2(predB, point2);
        // Each point must lie within the gate of at least one predicted marker; a single stray
        // point rejects the pair.
        if (!((d1A > gate && d1B > gate) || (d2A > gate && d2B > gate))) {
            kept = true;
            // Clear pairings, straight or crossed, give two measurements. When both points favour
            // the same marker, their midpoint stands for that marker.
            if (d1A < ratio * d1B && d2B < ratio * d2A) {
                assignMeasurement(result.a, point1, c1);
                assignMeasurement(result.b, point2, c2);
            } else if (d1B < ratio * d1A && d2A < ratio * d2B) {
                assignMeasurement(result.a, point2, c2);
                assignMeasurement(result.b, point1, c1);
            } else if (d1A < ratio * d1B && d2A < ratio * d2B) {
                assignMeasurement(result.a, mid, cm);
            } else if (d1B < ratio * d1A && d2B < ratio * d2A) {
                assignMeasurement(result.b, mid, cm);
            } else {
                // When the labels are unclear, the midpoint is measured as the middle of the
                // stylus markers, which is the same whichever point is which.
                assignMeasurement(result.mid, mid, cm);
            }
        }
        updateMatchResidual(std::sqrt(harmonicTerm(d1A, d1B) + harmonicTerm(d2A, d2B)));
    }
    if (kept) {
        // Distance decides here, not assignment: points inside the gate keep the track alive even
        // if no measurement was made from them.
        m_timeSinceOptical = 0.0;
    }
    return result;
}

StylusTracker::Association StylusTracker::associateByAttitude(const float* point1, const cv::Mat* cov1,
                                                              const float* point2, const cv::Mat* cov2)
{
    // Until the first camera fix the position is the reset one, and so are
    // the predicted markers: a lone camera marker cannot be told from the
    // other one (a first fix on the wrong one puts the track a marker spacing
    // off for good, as each later frame then matches just that marker), and
    // two are labelled by the attitude alone: marker B lies along the stylus
    // axis from marker A.
    Association result;
    if (point1 == nullptr || point2 == nullptr)
        return result;
    float predA[3], predB[3];
    getPredictedMarkerA(predA);
    getPredictedMarkerB(predB);
    const float d[3] = {point2[0] - point1[0], point2[1] - point1[1], point2[2] - point1[2]};
    const float axis[3] = {predB[0] - predA[0], predB[1] - predA[1], predB[2] - predA[2]};
    // Subtracting the predicted markers cancels the unknown position. With an axis of (0.14, 0, 0)
    // and d of (-0.14, 0, 0) the product is negative, so point2 becomes marker A.
    const bool inOrder = dot3(d, axis) >= 0.0f;
    double c1[9], c2[9];
    copyCovariance(cov1, c1);
    copyCovariance(cov2, c2);
    // No gate is applied and the match averages are left alone, because distances to the unplaced
    // prediction mean nothing yet.
    assignMeasurement(result.a, inOrder ? point1 : point2, inOrder ? c1 : c2);
    assignMeasurement(result.b, inOrder ? point2 : point1, inOrder ? c2 : c1);
    m_timeSinceOptical = 0.0;
    return result;
}

void StylusTracker::trackingStep(const float* accelMean, int accelCount, const float* gyroMean,
                                 int gyroCount, const float* point1, const cv::Mat* cov1,
                                 const float* point2, const cv::Mat* cov2)
{
    const int p = m_provider;
    // Evaluated before association, so a marker that ends a gap longer than 0.2 s makes the track
    // fresh from the next step on.
    m_opticalFresh = m_timeSinceOptical < kOpticalFreshLimit(p);
    // Tracking is given up after 5 s without an accepted marker, or when the averaged filter
    // misfit or the slow match residual passes its limit. Calibration returns to its nominal
    // values, and the pose is reset at the next acquisition.
    if (m_timeSinceOptical > kLossOpticalTimeout(p) || m_nisAverage > kLossNisAverage(p) ||
        m_slowMatchResidual > kLossSlowMatchResidual(p)) {
        resetAll();
        m_trackingState = STYLUS_TRACKER_STATE_IDLE;
        return;
    }
    const Association markers = m_positionFixed ? associateMarkers(point1, cov1, point2, cov2)
                                                : associateByAttitude(point1, cov1, point2, cov2);

    const double fullScale = 1.0 / kRawFullScale(p);
    const double* xPred = col(m_xPred);
    Block blocks[6];
    int blockCount = 0;
    int rows = 0;
    // The midpoint excludes markers A and B, so the largest step has accelerometer, gyro and two
    // markers with three rows each, plus one for the norm: 13.
    double zValues[13];
    auto addBlock = [&](PoseMeasurement kind, const double* measured, const double* noise) {
        Block& b = blocks[blockCount++];
        b.kind = static_cast<int>(kind);
        b.first = rows;
        b.rows = measurementRows(kind);
        for (int i = 0; i < b.rows * b.rows; ++i) {
            b.noise[i] = noise[i];
        }
        double h[3];
        predictMeasurement(kind, xPred, h);
        for (int i = 0; i < b.rows; ++i) {
            // Innovations are taken against the predicted state, the same point at which the
            // Jacobian is applied below.
            zValues[rows + i] = measured[i] - h[i];
        }
        rows += b.rows;
    };
    auto inertial = [&](PoseMeasurement kind, const float* mean, double sampleStd, int count) {
        const double measured[3] = {static_cast<double>(mean[0]) * fullScale,
                                    static_cast<double>(mean[1]) * fullScale,
                                    static_cast<double>(mean[2]) * fullScale};
        // As in alignment, the variance of a mean falls with the number of samples behind it.
        const double v = sampleStd * sampleStd / count;
        const double noise[9] = {v, 0, 0, 0, v, 0, 0, 0, v};
        addBlock(kind, measured, noise);
    };
    auto marker = [&](PoseMeasurement kind, const MarkerMeasurement& m) {
        const double measured[3] = {static_cast<double>(m.point[0]),
                                    static_cast<double>(m.point[1]),
                                    static_cast<double>(m.point[2])};
        addBlock(kind, measured, m.cov);
    };
    if (accelMean != nullptr) {
        inertial(PoseMeasurement::Accelerometer, accelMean, kAccelSampleStd(p), accelCount);
    }
    if (gyroMean != nullptr) {
        inertial(PoseMeasurement::Gyro, gyroMean, kGyroSampleStd(p), gyroCount);
    }
    if (markers.a.assigned) {
        marker(PoseMeasurement::MarkerA, markers.a);
    }
    if (markers.b.assigned) {
        marker(PoseMeasurement::MarkerB, markers.b);
    }
    if (markers.mid.assigned) {
        marker(PoseMeasurement::Midpoint, markers.mid);
    }
    {
        // A made-up measurement that the quaternion's norm is 1, with a variance of 1e-4, pulls
        // the attitude back towards unit length. It is added in every step, so z has at least one
        // row.
        const double one = 1.0;
        const double noise = kUnitNormVariance(p);
        addBlock(PoseMeasurement::UnitNorm, &one, &noise);
    }

    cv::Mat z(rows, 1, CV_64F, zValues);
    auto apply = [xPred](int kind, const cv::Mat& X, cv::Mat out) {
        applyMeasurementJacobian(static_cast<PoseMeasurement>(kind), xPred, X, out);
    };
    cv::Mat xNew, PNew;
    m_lastRows = rows;
    m_lastNis = filterUpdate(m_xPred, m_PPred, blocks, blockCount, z, apply, xNew, PNew, m_workHP,
                             m_workHPt, m_workS, m_workSinv, m_workK);

    const bool optical = markers.a.assigned || markers.b.assigned || markers.mid.assigned;
    // Once set, this stays set until resetPose, and markers are matched by distance from then on.
    m_positionFixed = m_positionFixed || optical;
    // The misfit depends on the number of rows, so just steps with both inertial sensors and a
    // marker enter the average. From 0, a value of 200 moves it to 2.
    if (optical && accelMean != nullptr && gyroMean != nullptr) {
        m_nisAverage += (m_lastNis - m_nisAverage) / kNisAverageWindow(p);
    }
    if (optical || m_opticalFresh) {
        xNew.copyTo(m_x);
    } else {
        // Without recent markers the position and the calibration states keep their old values, so
        // that integrating inertial errors does not make the stylus drift away. Velocity,
        // acceleration, attitude and angular rate are still updated.
        xNew.rowRange(VEL, ACC_BIAS).copyTo(m_x.rowRange(VEL, ACC_BIAS));
    }
    // The full covariance is stored in both cases, so position uncertainty keeps growing while
    // markers are missing, which widens the gate for their return.
    PNew.copyTo(m_P);
}

}  // namespace mvr
