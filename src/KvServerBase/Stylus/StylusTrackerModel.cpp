/*
 * Evaluates the motion and sensor equations of two filters and multiplies their Jacobians into a
 * matrix X. The Jacobians are not built as matrices: a short list of RowTerm entries names the
 * rows of X that an output row needs, and combineRows adds them up. Predict and apply functions
 * come in pairs that read the same state layout, so a change to an equation in one has to be
 * repeated in its partner. No state is kept between calls.
 */
#include "KvServerBase/Stylus/StylusTrackerModel.h"

#include <cmath>

namespace mvr::stylusmodel {

namespace {

// A linear combination of rows of X: out += coefficient * X.row(index).
struct RowTerm {
    int index;
    double coefficient;
};

// out row := sum of the terms, over all columns of X.
void combineRows(const cv::Mat& X, const RowTerm* terms, int count, double* out)
{
    // Clears out before reading X, so out must not be one of the rows being summed.
    const int cols = X.cols;
    for (int c = 0; c < cols; ++c) {
        out[c] = 0.0;
    }
    for (int t = 0; t < count; ++t) {
        const double k = terms[t].coefficient;
        if (k == 0.0) {
            continue;
        }
        const double* row = X.ptr<double>(terms[t].index);
        for (int c = 0; c < cols; ++c) {
            out[c] += k * row[c];
        }
    }
}

// Walks down the columns of the row-major m, which for a rotation matrix gives the inverse
// rotation. out is written while v is still being read, so they must be separate arrays.
void transposeTimes(const double m[9], const double v[3], double out[3])
{
    for (int i = 0; i < 3; ++i) {
        out[i] = m[i] * v[0] + m[3 + i] * v[1] + m[6 + i] * v[2];
    }
}

void matTimes(const double m[9], const double v[3], double out[3])
{
    for (int i = 0; i < 3; ++i) {
        out[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
    }
}

// q_d and R_d of the alignment step: the rotation by about -omega*dt.
void alignmentRotation(const double* y, double dt, double qd[4], double rd[9])
{
    // Scales the quaternion (1, -h) by c, so qd has unit length and rd is a true rotation at any
    // rate. With dt = 0.01 and omega = (2, 0, 0), h is (0.01, 0, 0) and c about 0.99995, a turn of
    // about -0.02 rad about x.
    const double h[3] = {0.5 * dt * y[AL_OMEGA], 0.5 * dt * y[AL_OMEGA + 1],
                         0.5 * dt * y[AL_OMEGA + 2]};
    const double c = 1.0 / std::sqrt(1.0 + h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    qd[0] = c;
    qd[1] = -c * h[0];
    qd[2] = -c * h[1];
    qd[3] = -c * h[2];
    quatToMatrix(qd, rd);
}

// Rows 1..3 and columns 1..3 of L(q_d (x) (0, v)), times `factor`.
void alignmentRateJacobian(const double qd[4], const double v[3], double factor, double j[9])
{
    const double pv[4] = {0.0, v[0], v[1], v[2]};
    double p[4];
    quatMultiply(qd, pv, p);
    double l[16];
    leftMatrix(p, l);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            j[3 * r + c] = factor * l[4 * (r + 1) + (c + 1)];
        }
    }
}

}  // namespace

// All four components are formed in locals before out is written, so out may be the same array as
// p or r.
void quatMultiply(const double p[4], const double r[4], double out[4])
{
    const double w = p[0] * r[0] - p[1] * r[1] - p[2] * r[2] - p[3] * r[3];
    const double x = p[0] * r[1] + r[0] * p[1] + p[2] * r[3] - p[3] * r[2];
    const double y = p[0] * r[2] + r[0] * p[2] + p[3] * r[1] - p[1] * r[3];
    const double z = p[0] * r[3] + r[0] * p[3] + p[1] * r[2] - p[2] * r[1];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

// A quaternion that is not of unit length yields the rotation times its squared length: (2, 0, 0,
// 0) gives 4 on the diagonal. The measurement functions pass in the raw state quaternion, so their
// predictions carry that factor, and their Jacobians differentiate this same unnormalised form.
void quatToMatrix(const double q[4], double m[9])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = w * w + x * x - y * y - z * z;
    m[1] = 2.0 * (x * y - w * z);
    m[2] = 2.0 * (x * z + w * y);
    m[3] = 2.0 * (x * y + w * z);
    m[4] = w * w - x * x + y * y - z * z;
    m[5] = 2.0 * (y * z - w * x);
    m[6] = 2.0 * (x * z - w * y);
    m[7] = 2.0 * (y * z + w * x);
    m[8] = w * w - x * x - y * y + z * z;
}

void leftMatrix(const double p[4], double m[16])
{
    const double w = p[0], x = p[1], y = p[2], z = p[3];
    const double v[16] = {w, -x, -y, -z, x, w, -z, y, y, z, w, -x, z, -y, x, w};
    for (int i = 0; i < 16; ++i) {
        m[i] = v[i];
    }
}

void rightMatrix(const double p[4], double m[16])
{
    const double w = p[0], x = p[1], y = p[2], z = p[3];
    const double v[16] = {w, -x, -y, -z, x, w, z, -y, y, -z, w, x, z, y, -x, w};
    for (int i = 0; i < 16; ++i) {
        m[i] = v[i];
    }
}

namespace {
template <typename T>
void matrixToQuatT(const T m[9], T q[4])
{
    const T m00 = m[0], m01 = m[1], m02 = m[2];
    const T m10 = m[3], m11 = m[4], m12 = m[5];
    const T m20 = m[6], m21 = m[7], m22 = m[8];
    // For a rotation matrix these four equal 4*w*w, 4*x*x, 4*y*y and 4*z*z and add up to 4, so the
    // largest is at least 1.
    const T e = T(1) + m00 + m11 + m22;
    const T f = T(1) + m00 - m11 - m22;
    const T g = T(1) - m00 + m11 - m22;
    const T h = T(1) - m00 - m11 + m22;
    T w, x, y, z;
    // Solves for the largest component first, so that for a rotation matrix the divisor is at
    // least 2. A half turn about x, diag(1, -1, -1), gives e = 0 and f = 4, hence x = 1 and w = 0,
    // where the first branch would divide by zero. Ties fall through to a branch that still holds
    // a largest value.
    if (e > f && e > g && e > h) {
        w = std::sqrt(e / T(4));
        x = (m21 - m12) / (T(4) * w);
        y = (m02 - m20) / (T(4) * w);
        z = (m10 - m01) / (T(4) * w);
    } else if (f > g && f > h) {
        x = std::sqrt(f / T(4));
        y = (m01 + m10) / (T(4) * x);
        z = (m20 + m02) / (T(4) * x);
        w = (m21 - m12) / (T(4) * x);
    } else if (h < g) {
        y = std::sqrt(g / T(4));
        x = (m01 + m10) / (T(4) * y);
        z = (m21 + m12) / (T(4) * y);
        w = (m02 - m20) / (T(4) * y);
    } else {
        z = std::sqrt(h / T(4));
        x = (m20 + m02) / (T(4) * z);
        y = (m21 + m12) / (T(4) * z);
        w = (m10 - m01) / (T(4) * z);
    }
    q[0] = w;
    q[1] = x;
    q[2] = y;
    q[3] = z;
}
}  // namespace

void matrixToQuat(const double m[9], double q[4]) { matrixToQuatT(m, q); }
void matrixToQuat(const float m[9], float q[4]) { matrixToQuatT(m, q); }

// ---------------------------------------------------------------------------

void predictPoseState(const double* x, double dt, double* out, bool normalise)
{
    // One explicit Euler step that reads only old values from x. out has to be a separate array,
    // since an in-place call would decay omega before the quaternion step reads it. The decay
    // factors are about 0.905 for dt = 0.01.
    const double decayA = std::exp(-kAccelerationDecay * dt);
    const double decayW = std::exp(-kAngularRateDecay * dt);
    for (int i = 0; i < 3; ++i) {
        out[POS + i] = x[POS + i] + dt * x[VEL + i];
        out[VEL + i] = x[VEL + i] + dt * x[ACC + i];
        out[ACC + i] = decayA * x[ACC + i];
        out[OMEGA + i] = decayW * x[OMEGA + i];
    }
    // q' = q + (0, h) (x) q with h = dt/2 * omega.
    const double hq[4] = {0.0, 0.5 * dt * x[OMEGA], 0.5 * dt * x[OMEGA + 1],
                          0.5 * dt * x[OMEGA + 2]};
    double step[4];
    // hq is the left factor because omega is in world axes; a rate in body axes would stand on the
    // right.
    quatMultiply(hq, x + QUAT, step);
    double q[4];
    for (int i = 0; i < 4; ++i) {
        q[i] = x[QUAT + i] + step[i];
    }
    // The step lengthens the quaternion by sqrt(1 + |h|^2), so the norm can be zero only if the
    // incoming quaternion is all zeros, which callers must rule out.
    const double norm = normalise ? std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3])
                                  : 1.0;
    for (int i = 0; i < 4; ++i) {
        out[QUAT + i] = q[i] / norm;
    }
    for (int i = ACC_BIAS; i < POSE_STATES; ++i) {
        out[i] = x[i];
    }
}

// Forms F times X block by block without building the 45x45 F. For a symmetric covariance P,
// applying it to P and then to the transpose of the result gives F P F^T.
void applyPoseTransition(const double* x, double dt, const cv::Mat& X, cv::Mat& Y)
{
    // Y may not share X's data: rows of Y are written while later rows still need the old X, and
    // create() keeps an existing buffer of the right shape.
    CV_Assert(X.rows == POSE_STATES && X.type() == CV_64F && Y.data != X.data);
    Y.create(X.rows, X.cols, CV_64F);
    const double decayA = std::exp(-kAccelerationDecay * dt);
    const double decayW = std::exp(-kAngularRateDecay * dt);
    const double half = 0.5 * dt;
    RowTerm terms[7];
    for (int i = 0; i < 3; ++i) {
        terms[0] = {POS + i, 1.0};
        terms[1] = {VEL + i, dt};
        combineRows(X, terms, 2, Y.ptr<double>(POS + i));
        terms[0] = {VEL + i, 1.0};
        terms[1] = {ACC + i, dt};
        combineRows(X, terms, 2, Y.ptr<double>(VEL + i));
        terms[0] = {ACC + i, decayA};
        combineRows(X, terms, 1, Y.ptr<double>(ACC + i));
        terms[0] = {OMEGA + i, decayW};
        combineRows(X, terms, 1, Y.ptr<double>(OMEGA + i));
    }
    // Quaternion rows: (I + dt/2 L((0, omega))) X_q + dt/2 C X_omega, with C
    // the columns 1..3 of Rm(q).
    const double w[4] = {0.0, x[OMEGA], x[OMEGA + 1], x[OMEGA + 2]};
    double lw[16], rq[16];
    leftMatrix(w, lw);
    rightMatrix(x + QUAT, rq);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The 1 on the diagonal carries the old quaternion over. With dt = 0.01 and omega =
            // (2, 0, 0), the w row becomes 1 * X_w - 0.01 * X_x plus its omega terms.
            terms[c] = {QUAT + c, (r == c ? 1.0 : 0.0) + half * lw[4 * r + c]};
        }
        for (int k = 0; k < 3; ++k) {
            terms[4 + k] = {OMEGA + k, half * rq[4 * r + 1 + k]};
        }
        combineRows(X, terms, 7, Y.ptr<double>(QUAT + r));
    }
    for (int i = ACC_BIAS; i < POSE_STATES; ++i) {
        X.row(i).copyTo(Y.row(i));
    }
}

// Turns both vectors backwards, because they are held in sensor axes, where a fixed direction
// seems to turn against the sensor's own motion. Acceleration also decays, while gravity keeps its
// length. a and g are complete before out is written, so out may be y.
void predictAlignmentState(const double* y, double dt, double* out)
{
    double qd[4], rd[9];
    alignmentRotation(y, dt, qd, rd);
    const double decay = std::exp(-kAlignmentAccelDecay * dt);
    double a[3], g[3];
    matTimes(rd, y + AL_ACC, a);
    matTimes(rd, y + AL_GRAVITY, g);
    for (int i = 0; i < 3; ++i) {
        out[AL_OMEGA + i] = y[AL_OMEGA + i];
        out[AL_ACC + i] = decay * a[i];
        out[AL_GRAVITY + i] = g[i];
    }
}

void applyAlignmentTransition(const double* y, double dt, const cv::Mat& X, cv::Mat& Y)
{
    CV_Assert(X.rows == ALIGNMENT_STATES && X.type() == CV_64F && Y.data != X.data);
    Y.create(X.rows, X.cols, CV_64F);
    double qd[4], rd[9], ja[9], jg[9];
    alignmentRotation(y, dt, qd, rd);
    alignmentRateJacobian(qd, y + AL_ACC, 0.5 * dt, ja);
    alignmentRateJacobian(qd, y + AL_GRAVITY, 0.5 * dt, jg);
    const double decay = std::exp(-kAlignmentAccelDecay * dt);
    RowTerm terms[6];
    for (int i = 0; i < 3; ++i) {
        X.row(AL_OMEGA + i).copyTo(Y.row(AL_OMEGA + i));
        for (int k = 0; k < 3; ++k) {
            terms[k] = {AL_ACC + k, decay * rd[3 * i + k]};
            terms[3 + k] = {AL_OMEGA + k, decay * ja[3 * i + k]};
        }
        combineRows(X, terms, 6, Y.ptr<double>(AL_ACC + i));
        for (int k = 0; k < 3; ++k) {
            terms[k] = {AL_GRAVITY + k, rd[3 * i + k]};
            terms[3 + k] = {AL_OMEGA + k, jg[3 * i + k]};
        }
        combineRows(X, terms, 6, Y.ptr<double>(AL_GRAVITY + i));
    }
}

// ---------------------------------------------------------------------------

int measurementRows(PoseMeasurement kind) { return kind == PoseMeasurement::UnitNorm ? 1 : 3; }

namespace {

// The default case is the midpoint, the mean of both offsets: 0.10 and 0.14 give 0.12. It would
// also answer for the inertial kinds, so call it for marker kinds only.
double markerOffset(PoseMeasurement kind, const double* x)
{
    switch (kind) {
    case PoseMeasurement::MarkerA: return x[DIM_A];
    case PoseMeasurement::MarkerB: return x[DIM_B];
    default: return (x[DIM_A] + x[DIM_B]) / 2.0;
    }
}

// Rows of the Jacobian of an inertial block: bias + scale * R^T * s, with s
// the world vector (a + g_w for the accelerometer, omega for the gyro).
void inertialRows(const double* x, int vectorIndex, int secondVectorIndex, int biasIndex,
                  int scaleIndex, const cv::Mat& X, cv::Mat& out)
{
    // Has to mirror inertialPrediction term by term. A secondVectorIndex of -1 means a single
    // world vector, as for the gyro.
    const double* q = x + QUAT;
    double s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = x[vectorIndex + i] + (secondVectorIndex >= 0 ? x[secondVectorIndex + i] : 0.0);
    }
    double r[9];
    quatToMatrix(q, r);
    double sb[3];
    transposeTimes(r, s, sb);
    // V(q* (x) (0, s)): vector rows of its left-multiplication matrix.
    const double qc[4] = {q[0], -q[1], -q[2], -q[3]};
    const double sq[4] = {0.0, s[0], s[1], s[2]};
    double p[4], lp[16];
    quatMultiply(qc, sq, p);
    leftMatrix(p, lp);
    const double* m = x + scaleIndex;
    RowTerm terms[3 + 3 + 4 + 1 + 3];
    for (int i = 0; i < 3; ++i) {
        int n = 0;
        // M * R^T applied to the vector rows.
        for (int k = 0; k < 3; ++k) {
            double mr = 0.0;
            for (int j = 0; j < 3; ++j) {
                mr += m[3 * i + j] * r[3 * k + j];  // (M R^T)[i][k] = sum_j M[i][j] R[k][j]
            }
            terms[n++] = {vectorIndex + k, mr};
            if (secondVectorIndex >= 0) {
                terms[n++] = {secondVectorIndex + k, mr};
            }
        }
        for (int c = 0; c < 4; ++c) {
            double mv = 0.0;
            for (int j = 0; j < 3; ++j) {
                mv += m[3 * i + j] * lp[4 * (j + 1) + c];
            }
            // R^T s is the product q* s q, in which q appears twice; both appearances contribute
            // the same vector part, hence the 2.
            terms[n++] = {QUAT + c, 2.0 * mv};
        }
        terms[n++] = {biasIndex + i, 1.0};
        for (int j = 0; j < 3; ++j) {
            terms[n++] = {scaleIndex + 3 * i + j, sb[j]};
        }
        combineRows(X, terms, n, out.ptr<double>(i));
    }
}

// Turns the world vector into body axes, then applies the scale matrix and adds the bias. With
// zero acceleration, the body aligned with the world, gravity at (0, 0, 9.81) and an identity
// scale, the accelerometer reads bias + (0, 0, 9.81).
void inertialPrediction(const double* x, int vectorIndex, int secondVectorIndex, int biasIndex,
                        int scaleIndex, double* h)
{
    double s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = x[vectorIndex + i] + (secondVectorIndex >= 0 ? x[secondVectorIndex + i] : 0.0);
    }
    double r[9], sb[3], ms[3];
    quatToMatrix(x + QUAT, r);
    transposeTimes(r, s, sb);
    matTimes(x + scaleIndex, sb, ms);
    for (int i = 0; i < 3; ++i) {
        h[i] = x[biasIndex + i] + ms[i];
    }
}

}  // namespace

void predictMeasurement(PoseMeasurement kind, const double* x, double* h)
{
    switch (kind) {
    case PoseMeasurement::Accelerometer:
        inertialPrediction(x, ACC, GRAVITY, ACC_BIAS, ACC_SCALE, h);
        return;
    case PoseMeasurement::Gyro:
        inertialPrediction(x, OMEGA, -1, GYRO_BIAS, GYRO_SCALE, h);
        return;
    case PoseMeasurement::UnitNorm:
        // The squared length is 1 for a unit quaternion, so its distance from 1 shows how far the
        // state has drifted.
        h[0] = x[QUAT] * x[QUAT] + x[QUAT + 1] * x[QUAT + 1] + x[QUAT + 2] * x[QUAT + 2] +
               x[QUAT + 3] * x[QUAT + 3];
        return;
    default: {
        double r[9];
        quatToMatrix(x + QUAT, r);
        const double d = markerOffset(kind, x);
        for (int i = 0; i < 3; ++i) {
            // The marker lies on the body x axis, so only the first column of R is needed. At
            // position (1, 0, 0), turned 90 degrees about z, an offset of 0.1 gives (1, 0.1, 0).
            h[i] = x[POS + i] + d * r[3 * i];
        }
        return;
    }
    }
}

// out is a cv::Mat header passed by value that shares the caller's buffer, so the rows land in the
// caller's matrix, which can be a slice of a larger one. It is not reallocated here, hence the
// exact size check, and it must not overlap X. Both matrices have to hold doubles.
void applyMeasurementJacobian(PoseMeasurement kind, const double* x, const cv::Mat& X,
                              cv::Mat out)
{
    CV_Assert(X.rows == POSE_STATES && out.rows == measurementRows(kind) && out.cols == X.cols);
    switch (kind) {
    case PoseMeasurement::Accelerometer:
        inertialRows(x, ACC, GRAVITY, ACC_BIAS, ACC_SCALE, X, out);
        return;
    case PoseMeasurement::Gyro:
        inertialRows(x, OMEGA, -1, GYRO_BIAS, GYRO_SCALE, X, out);
        return;
    case PoseMeasurement::UnitNorm: {
        RowTerm terms[4];
        for (int c = 0; c < 4; ++c) {
            terms[c] = {QUAT + c, 2.0 * x[QUAT + c]};
        }
        combineRows(X, terms, 4, out.ptr<double>(0));
        return;
    }
    default: {
        const double* q = x + QUAT;
        double r[9];
        quatToMatrix(q, r);
        // W: vector rows of Rm((0, e_x) (x) q*).
        const double ex[4] = {0.0, 1.0, 0.0, 0.0};
        const double qc[4] = {q[0], -q[1], -q[2], -q[3]};
        double p[4], rp[16];
        quatMultiply(ex, qc, p);
        rightMatrix(p, rp);
        const double d = markerOffset(kind, x);
        RowTerm terms[1 + 2 + 4];
        for (int i = 0; i < 3; ++i) {
            int n = 0;
            terms[n++] = {POS + i, 1.0};
            if (kind == PoseMeasurement::MarkerA) {
                terms[n++] = {DIM_A, r[3 * i]};
            } else if (kind == PoseMeasurement::MarkerB) {
                terms[n++] = {DIM_B, r[3 * i]};
            } else {
                terms[n++] = {DIM_A, r[3 * i] * 0.5};
                terms[n++] = {DIM_B, r[3 * i] * 0.5};
            }
            for (int c = 0; c < 4; ++c) {
                // The 2 arises as in inertialRows, but q leads the product here, so the derivative
                // needs the right-multiplication matrix.
                terms[n++] = {QUAT + c, 2.0 * d * rp[4 * (i + 1) + c]};
            }
            combineRows(X, terms, n, out.ptr<double>(i));
        }
        return;
    }
    }
}

// No rotation is applied, since the alignment vectors are already in sensor axes. The calibration
// is read at the pose state's offsets, not the alignment state's.
void predictAlignmentMeasurement(AlignmentMeasurement kind, const double* calibration,
                                 const double* y, double h[3])
{
    double s[3];
    const double* bias;
    const double* scale;
    if (kind == AlignmentMeasurement::Accelerometer) {
        for (int i = 0; i < 3; ++i) {
            s[i] = y[AL_ACC + i] + y[AL_GRAVITY + i];
        }
        bias = calibration + ACC_BIAS;
        scale = calibration + ACC_SCALE;
    } else {
        for (int i = 0; i < 3; ++i) {
            s[i] = y[AL_OMEGA + i];
        }
        bias = calibration + GYRO_BIAS;
        scale = calibration + GYRO_SCALE;
    }
    double ms[3];
    matTimes(scale, s, ms);
    for (int i = 0; i < 3; ++i) {
        h[i] = bias[i] + ms[i];
    }
}

// The measurement is linear in y, so its Jacobian depends on the calibration alone and y is not
// passed. The calibration counts as fixed and gets no terms of its own.
void applyAlignmentJacobian(AlignmentMeasurement kind, const double* calibration,
                            const cv::Mat& X, cv::Mat out)
{
    CV_Assert(X.rows == ALIGNMENT_STATES && out.rows == 3 && out.cols == X.cols);
    RowTerm terms[6];
    for (int i = 0; i < 3; ++i) {
        int n = 0;
        if (kind == AlignmentMeasurement::Accelerometer) {
            const double* m = calibration + ACC_SCALE;
            for (int k = 0; k < 3; ++k) {
                terms[n++] = {AL_ACC + k, m[3 * i + k]};
                terms[n++] = {AL_GRAVITY + k, m[3 * i + k]};
            }
        } else {
            const double* m = calibration + GYRO_SCALE;
            for (int k = 0; k < 3; ++k) {
                terms[n++] = {AL_OMEGA + k, m[3 * i + k]};
            }
        }
        combineRows(X, terms, n, out.ptr<double>(i));
    }
}

}  // namespace mvr::stylusmodel
