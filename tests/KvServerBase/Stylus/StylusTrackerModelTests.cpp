// The tracker's models: quaternion helpers, and every Jacobian against
// central finite differences of its model, block by block.
#include "KvServerBase/Stylus/StylusTrackerModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace mvr::stylusmodel;

// A pose state away from every special value: rotated, moving, with a
// perturbed calibration.
std::vector<double> samplePoseState(unsigned seed)
{
    // The seed fixes the whole state, so a case that fails under a given seed can be run again
    // with the same numbers on the same standard library.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(POSE_STATES);
    // These entries are filled by plain index rather than by the named offsets used below, so a
    // change to the order of the state vector would silently change which quantities get values up
    // to 0.3.
    for (int i = 0; i < 9; ++i) {
        x[i] = 0.3 * u(rng);
    }
    // The first component lies between 0.8 and 1.2, which keeps the norm at 0.8 or more and the
    // division below well away from zero.
    double q[4] = {1.0 + 0.2 * u(rng), 0.4 * u(rng), 0.4 * u(rng), 0.4 * u(rng)};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i) {
        // Each component gets its own factor from 0.99 to 1.01. The finite differences also move
        // single components off unit length, so the analytic derivatives have to hold there as
        // well.
        x[QUAT + i] = q[i] / n * (1.0 + 0.01 * u(rng));  // near, not at, unit length
    }
    for (int i = 0; i < 3; ++i) {
        x[OMEGA + i] = 2.0 * u(rng);
        x[ACC_BIAS + i] = 0.01 * u(rng);
        x[GYRO_BIAS + i] = 0.01 * u(rng);
        x[GRAVITY + i] = (i == 0 ? 9.8 : 0.0) + 0.1 * u(rng);
    }
    // Indices 0, 4 and 8 are the diagonal of a 3x3 matrix stored in nine entries. The off-diagonal
    // entries are small but generally not zero, so cross-axis terms contribute to the derivatives
    // too.
    for (int i = 0; i < 9; ++i) {
        x[ACC_SCALE + i] = (i % 4 == 0 ? 0.051 : 0.0) + 0.002 * u(rng);
        x[GYRO_SCALE + i] = (i % 4 == 0 ? 0.0285 : 0.0) + 0.001 * u(rng);
    }
    // The two marker distances have opposite signs and different sizes, so a Jacobian that mixed
    // up the markers would not match by symmetry.
    x[DIM_A] = -0.0963 + 0.001 * u(rng);
    x[DIM_B] = 0.0467 + 0.001 * u(rng);
    return x;
}

// Central-difference Jacobian of f: R^n -> R^m at x.
cv::Mat numericJacobian(const std::function<void(const double*, double*)>& f, std::vector<double> x,
                        int m, double step)
{
    // x is taken by value, so the loop can perturb it in place without touching the caller's
    // state.
    const int n = static_cast<int>(x.size());
    cv::Mat J(m, n, CV_64F);
    std::vector<double> plus(m), minus(m);
    for (int j = 0; j < n; ++j) {
        const double keep = x[j];
        // The step grows with large entries and is absolute for small ones. With step 1e-6, an
        // entry of 9.8 moves by 9.8e-6 and one of 0.05 by 1e-6, so it never shrinks to nothing at
        // zero.
        const double h = step * std::max(1.0, std::fabs(keep));
        x[j] = keep + h;
        f(x.data(), plus.data());
        x[j] = keep - h;
        f(x.data(), minus.data());
        // Restoring the saved value, instead of adding h back, keeps rounding errors from leaking
        // into the columns that follow.
        x[j] = keep;
        for (int i = 0; i < m; ++i) {
            J.at<double>(i, j) = (plus[i] - minus[i]) / (2.0 * h);
        }
    }
    return J;
}

// A named run of consecutive indices, used for rows as well as columns of a Jacobian.
struct StateBlock {
    const char* name;
    int first, count;
};

// Only listed blocks are compared, so a state added to the model but not here would go unchecked.
// The counts add up to 45, the number of entries samplePoseState fills.
const StateBlock kPoseBlocks[] = {
    {"p", POS, 3},          {"v", VEL, 3},           {"a", ACC, 3},
    {"q", QUAT, 4},         {"omega", OMEGA, 3},     {"b_a", ACC_BIAS, 3},
    {"M_a", ACC_SCALE, 9},  {"b_g", GYRO_BIAS, 3},   {"M_g", GYRO_SCALE, 9},
    {"g_w", GRAVITY, 3},    {"d_A", DIM_A, 1},       {"d_B", DIM_B, 1},
};

const StateBlock kAlignmentBlocks[] = {
    {"omega_b", AL_OMEGA, 3}, {"a_b", AL_ACC, 3}, {"g_b", AL_GRAVITY, 3}};

// Compares the analytic and numeric Jacobians block by block; the largest
// difference of each block relative to the block's scale must stay below tol.
template <size_t R, size_t C>
void expectBlocksMatch(const cv::Mat& analytic, const cv::Mat& numeric,
                       const StateBlock (&rowBlocks)[R], const StateBlock (&colBlocks)[C],
                       double tol, const std::string& what)
{
    for (const StateBlock& rb : rowBlocks) {
        for (const StateBlock& cb : colBlocks) {
            // cv::Rect takes x, y, width, height, so the column block comes first and the row
            // block second.
            const cv::Mat a = analytic(cv::Rect(cb.first, rb.first, cb.count, rb.count));
            const cv::Mat n = numeric(cv::Rect(cb.first, rb.first, cb.count, rb.count));
            // NORM_INF is the largest absolute element here. The floor of 1e-3 covers blocks whose
            // derivative is zero: with tol 1e-7 their entries may still differ by no more than
            // 1e-10, and nothing is divided by zero.
            const double scale = std::max(1e-3, cv::norm(n, cv::NORM_INF));
            EXPECT_LE(cv::norm(a, n, cv::NORM_INF) / scale, tol)
                << what << ": block (" << rb.name << ", " << cb.name << ")";
        }
    }
}

// Multiplying by the left matrix of p must give p times r, and by its right matrix r times p. The
// product does not commute, so swapping the two matrices would fail.
TEST(StylusTrackerModel, QuaternionMatricesMultiplyAsTheProduct)
{
    const double p[4] = {0.8, -0.3, 0.5, 0.1};
    const double r[4] = {0.2, 0.7, -0.4, 0.6};
    double pr[4], rp[4], l[16], rm[16];
    quatMultiply(p, r, pr);
    quatMultiply(r, p, rp);
    leftMatrix(p, l);
    rightMatrix(p, rm);
    for (int i = 0; i < 4; ++i) {
        double viaL = 0, viaR = 0;
        for (int k = 0; k < 4; ++k) {
            viaL += l[4 * i + k] * r[k];
            viaR += rm[4 * i + k] * r[k];
        }
        EXPECT_NEAR(viaL, pr[i], 1e-15);
        EXPECT_NEAR(viaR, rp[i], 1e-15);
    }
    // The rotation matrix turns v like q (x) (0, v) (x) q*, also for a
    // quaternion that is not of unit length (scaled by |q|^2).
    const double v[4] = {0, 0.3, -1.2, 0.7};
    // The squared length of p is 0.64 + 0.09 + 0.25 + 0.01 = 0.99, so a quatToMatrix that
    // normalised its input would be about 1% off and fail the check below.
    const double pc[4] = {p[0], -p[1], -p[2], -p[3]};
    double t[4], s[4], m[9];
    quatMultiply(p, v, t);
    quatMultiply(t, pc, s);
    quatToMatrix(p, m);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(m[3 * i] * v[1] + m[3 * i + 1] * v[2] + m[3 * i + 2] * v[3], s[i + 1], 1e-15);
    }
}

TEST(StylusTrackerModel, MatrixToQuaternionCoversEveryBranch)
{
    // One rotation per branch: w, x, y and z the largest component.
    struct Case {
        double q[4];
    };
    const Case cases[] = {
        {{0.9, 0.3, -0.2, 0.24}},
        {{0.2, 0.9, 0.3, -0.24}},
        {{0.2, -0.3, 0.9, 0.24}},
        {{-0.2, 0.3, 0.24, 0.9}},
    };
    for (const Case& c : cases) {
        double q[4];
        // The squares of each case add up to 0.9976, not 1. Without this division the matrix would
        // carry that scale and the round trip would not be between unit quaternions.
        const double n = std::sqrt(c.q[0] * c.q[0] + c.q[1] * c.q[1] + c.q[2] * c.q[2] + c.q[3] * c.q[3]);
        for (int i = 0; i < 4; ++i) {
            q[i] = c.q[i] / n;
        }
        double m[9], back[4];
        quatToMatrix(q, m);
        matrixToQuat(m, back);
        // Same rotation: equal up to the sign.
        const double sign = (back[0] * q[0] + back[1] * q[1] + back[2] * q[2] + back[3] * q[3]) < 0 ? -1 : 1;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(sign * back[i], q[i], 1e-12) << "component " << i;
        }
    }
}

TEST(StylusTrackerModel, PoseTransitionMatchesFiniteDifferences)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const std::vector<double> x = samplePoseState(seed);
        for (double dt : {0.0025, 0.02}) {
            cv::Mat F;
            // Applied to the identity, the transition yields its own matrix F, which can then be
            // compared with the numeric one.
            applyPoseTransition(x.data(), dt, cv::Mat::eye(POSE_STATES, POSE_STATES, CV_64F), F);
            const cv::Mat N = numericJacobian(
                [dt](const double* s, double* out) { predictPoseState(s, dt, out, false); }, x,
                POSE_STATES, 1e-6);
            expectBlocksMatch(F, N, kPoseBlocks, kPoseBlocks, 1e-7,
                              "seed " + std::to_string(seed) + " dt " + std::to_string(dt));
        }
    }
}

TEST(StylusTrackerModel, PoseTransitionAppliesToAnyColumns)
{
    const std::vector<double> x = samplePoseState(4);
    // Seven columns, unlike the square identity used to obtain F, so code that assumed a square
    // input would show up. The direct result must equal the product F * X up to rounding.
    cv::Mat X(POSE_STATES, 7, CV_64F);
    cv::randu(X, -1.0, 1.0);
    cv::Mat F, Y;
    applyPoseTransition(x.data(), 0.01, cv::Mat::eye(POSE_STATES, POSE_STATES, CV_64F), F);
    applyPoseTransition(x.data(), 0.01, X, Y);
    EXPECT_LE(cv::norm(Y, F * X, cv::NORM_INF), 1e-14);
}

TEST(StylusTrackerModel, AlignmentTransitionMatchesFiniteDifferences)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> y(ALIGNMENT_STATES);
    for (int i = 0; i < 3; ++i) {
        y[AL_OMEGA + i] = 0.5 * u(rng);
        y[AL_ACC + i] = 2.0 * u(rng);
        y[AL_GRAVITY + i] = 5.0 * u(rng);
    }
    const double dt = 0.01;
    cv::Mat F;
    // As in the pose test, the identity input makes the function return its full matrix.
    applyAlignmentTransition(y.data(), dt, cv::Mat::eye(ALIGNMENT_STATES, ALIGNMENT_STATES, CV_64F), F);
    const cv::Mat N = numericJacobian(
        [dt](const double* s, double* out) { predictAlignmentState(s, dt, out); }, y,
        ALIGNMENT_STATES, 1e-6);
    // Every block but the rate columns of a_b and g_b is the exact derivative.
    const StateBlock rateRows[] = {{"a_b", AL_ACC, 3}, {"g_b", AL_GRAVITY, 3}};
    const StateBlock rateCol[] = {{"omega_b", AL_OMEGA, 3}};
    const StateBlock otherCols[] = {{"a_b", AL_ACC, 3}, {"g_b", AL_GRAVITY, 3}};
    const StateBlock rateRow[] = {{"omega_b", AL_OMEGA, 3}};
    expectBlocksMatch(F, N, rateRows, otherCols, 1e-7, "alignment");
    expectBlocksMatch(F, N, rateRow, kAlignmentBlocks, 1e-7, "alignment");
    // The rate columns of a_b and g_b carry the factor dt/2 where the exact
    // derivative has dt: they are half the numeric derivative (to first order
    // in the turn per step).
    cv::Mat halfN = N * 0.5;
    // Each rate is at most 0.5, so the turn in one 0.01 step is at most about 0.0087. The
    // neglected higher-order terms are of that size, hence 2e-2 instead of 1e-7. Changing the
    // factor to the exact dt would fail here, with a relative difference near 1.
    expectBlocksMatch(F, halfN, rateRows, rateCol, 2e-2, "alignment rate coupling");
}

TEST(StylusTrackerModel, PoseMeasurementJacobiansMatchFiniteDifferences)
{
    struct Case {
        PoseMeasurement kind;
        const char* name;
    };
    const Case cases[] = {
        {PoseMeasurement::Accelerometer, "accelerometer"},
        {PoseMeasurement::Gyro, "gyro"},
        {PoseMeasurement::MarkerA, "marker A"},
        {PoseMeasurement::MarkerB, "marker B"},
        {PoseMeasurement::Midpoint, "midpoint"},
        {PoseMeasurement::UnitNorm, "unit norm"},
    };
    for (unsigned seed : {11u, 12u}) {
        const std::vector<double> x = samplePoseState(seed);
        for (const Case& c : cases) {
            // The row count sizes both H and the output buffers of the numeric Jacobian, so it
            // must agree with the number of values predictMeasurement writes for this kind.
            const int rows = measurementRows(c.kind);
            cv::Mat H(rows, POSE_STATES, CV_64F);
            applyMeasurementJacobian(c.kind, x.data(),
                                     cv::Mat::eye(POSE_STATES, POSE_STATES, CV_64F), H);
            const cv::Mat N = numericJacobian(
                [&c](const double* s, double* out) { predictMeasurement(c.kind, s, out); }, x,
                rows, 1e-6);
            // All rows of a measurement form one block, while the state columns stay split, so a
            // failure names the state whose derivative is off.
            const StateBlock allRows[] = {{c.name, 0, rows}};
            expectBlocksMatch(H, N, allRows, kPoseBlocks, 1e-7, c.name);
        }
    }
}

TEST(StylusTrackerModel, AlignmentMeasurementJacobiansMatchFiniteDifferences)
{
    // A full pose state supplies the calibration and stays fixed. Only the alignment state y is
    // perturbed, so derivatives with respect to the calibration are not covered here.
    const std::vector<double> calibration = samplePoseState(21);
    const std::vector<double> y = {0.4, -0.2, 0.9, 0.5, 1.5, -0.7, 7.0, -4.0, 3.0};
    for (AlignmentMeasurement kind : {AlignmentMeasurement::Accelerometer, AlignmentMeasurement::Gyro}) {
        cv::Mat H(3, ALIGNMENT_STATES, CV_64F);
        applyAlignmentJacobian(kind, calibration.data(),
                               cv::Mat::eye(ALIGNMENT_STATES, ALIGNMENT_STATES, CV_64F), H);
        const cv::Mat N = numericJacobian(
            [&](const double* s, double* out) {
                predictAlignmentMeasurement(kind, calibration.data(), s, out);
            },
            y, 3, 1e-6);
        const StateBlock allRows[] = {{"measurement", 0, 3}};
        expectBlocksMatch(H, N, allRows, kAlignmentBlocks, 1e-7,
                          kind == AlignmentMeasurement::Gyro ? "gyro" : "accelerometer");
    }
}

}  // namespace
