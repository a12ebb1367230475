/*
 * Changes a 4 x 4 single-precision matrix by multiplying factors on its right, and maps points
 * between object and window space in double precision. Rotation and the two projections build
 * their factor in a fresh identity matrix and pass it to multiply, while scale and translate
 * update just the columns their factor would change. Because factors go on the right, the
 * operation called last acts first on a point. Projecting runs modelview and projection in turn;
 * unprojecting inverts their product and takes the same steps backwards. Degenerate arguments,
 * such as a zero axis or equal planes, leave the matrix unchanged, and a point function that
 * returns false leaves its outputs unwritten.
 */
#include "GraphicsHelper/GlMatrix.h"

#include <cmath>

namespace kivora::graphics {

namespace {

// Element (row, column) of a column-major matrix.
inline int at(int row, int column)
{
    // The translation column fills indices 12 to 14: row 1, column 3 gives 3 * 4 + 1 = 13.
    return column * 4 + row;
}

// The result is written while the inputs are still being read, so out must not overlap a or b.
void multiplyDouble(const double a[16], const double b[16], double out[16])
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[at(r, k)] * b[at(k, c)];
            out[at(r, c)] = s;
        }
    }
}

void transform(const double m[16], const double in[4], double out[4])
{
    for (int r = 0; r < 4; ++r)
        out[r] = m[at(r, 0)] * in[0] + m[at(r, 1)] * in[1] + m[at(r, 2)] * in[2] + m[at(r, 3)] * in[3];
}

// Inverse by Gaussian elimination with partial pivoting; false when singular.
bool invert(const double m[16], double out[16])
{
    // The left half starts as m and the right half as the identity; the row steps that turn the
    // left half into the identity turn the right half into the inverse.
    double a[4][8];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[at(r, c)];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    }
    for (int col = 0; col < 4; ++col) {
        // Taking the largest remaining entry of the column as pivot keeps the divisions accurate
        // and avoids a zero on the diagonal when a lower row can serve.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        }
        if (a[pivot][col] == 0.0)
            return false;
        if (pivot != col) {
            for (int c = 0; c < 8; ++c)
                std::swap(a[pivot][c], a[col][c]);
        }
        // The pivot is copied first because the loop overwrites it with 1 on the way; dividing by
        // the element itself would leave the later columns unscaled.
        const double d = a[col][col];
        for (int c = 0; c < 8; ++c)
            a[col][c] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            // Saved for the same reason as the pivot: the subtraction sets a[r][col] to zero
            // before the later columns need the factor.
            const double f = a[r][col];
            if (f == 0.0)
                continue;
            for (int c = 0; c < 8; ++c)
                a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            out[at(r, c)] = a[r][c + 4];
    }
    return true;
}

} // namespace

void GlMatrix::setIdentity()
{
    m_m.fill(0.0f);
    m_m[0] = m_m[5] = m_m[10] = m_m[15] = 1.0f;
}

void GlMatrix::multiply(const GlMatrix& other)
{
    // A separate result keeps the old elements readable until the end, and so also lets a matrix
    // be multiplied by itself.
    std::array<float, 16> out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += m_m[at(r, k)] * other.m_m[at(k, c)];
            out[at(r, c)] = s;
        }
    }
    m_m = out;
}

void GlMatrix::scale(double x, double y, double z)
{
    const float f[3] = {float(x), float(y), float(z)};
    // Multiplying by a diagonal matrix on the right scales whole columns; the translation in
    // column 3 stays as it was.
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 4; ++r)
            m_m[at(r, c)] *= f[c];
    }
}

void GlMatrix::translate(double x, double y, double z)
{
    const float fx = float(x), fy = float(y), fz = float(z);
    // Each row changes only its own column 3 element, so updating in place never disturbs a value
    // that another row needs.
    for (int r = 0; r < 4; ++r)
        m_m[at(r, 3)] = m_m[at(r, 0)] * fx + m_m[at(r, 1)] * fy + m_m[at(r, 2)] * fz + m_m[at(r, 3)];
}

void GlMatrix::rotate(double angleDegrees, double x, double y, double z)
{
    float fx = float(x), fy = float(y), fz = float(z);
    const float length = std::sqrt(fx * fx + fy * fy + fz * fz);
    if (length == 0.0f)
        return;
    // The formula below holds only for a unit axis; an axis of (0, 0, 2) becomes (0, 0, 1).
    fx /= length;
    fy /= length;
    fz /= length;
    const float radians = float(angleDegrees) * float(M_PI / 180.0);
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    const float t = 1.0f - c;
    // Row 3 and column 3 keep their identity values. For 90 degrees about z, c is about 0 and s is
    // 1, so the x axis turns onto the y axis.
    GlMatrix r;
    r.m_m[at(0, 0)] = t * fx * fx + c;
    r.m_m[at(0, 1)] = t * fx * fy - s * fz;
    r.m_m[at(0, 2)] = t * fx * fz + s * fy;
    r.m_m[at(1, 0)] = t * fx * fy + s * fz;
    r.m_m[at(1, 1)] = t * fy * fy + c;
    r.m_m[at(1, 2)] = t * fy * fz - s * fx;
    r.m_m[at(2, 0)] = t * fx * fz - s * fy;
    r.m_m[at(2, 1)] = t * fy * fz + s * fx;
    r.m_m[at(2, 2)] = t * fz * fz + c;
    multiply(r);
}

void GlMatrix::ortho(double left, double right, double bottom, double top, double nearPlane, double farPlane)
{
    if (left == right || bottom == top || nearPlane == farPlane)
        return;
    const float l = float(left), r = float(right), b = float(bottom), t = float(top);
    const float n = float(nearPlane), f = float(farPlane);
    // Maps the box onto -1 to 1 on each axis. With left 0 and right 800 the x scale is 0.0025 and
    // the offset -1, so x = 800 lands on 1.
    GlMatrix o;
    o.m_m[at(0, 0)] = 2.0f / (r - l);
    o.m_m[at(1, 1)] = 2.0f / (t - b);
    o.m_m[at(2, 2)] = -2.0f / (f - n);
    o.m_m[at(0, 3)] = -(r + l) / (r - l);
    o.m_m[at(1, 3)] = -(t + b) / (t - b);
    o.m_m[at(2, 3)] = -(f + n) / (f - n);
    multiply(o);
}

void GlMatrix::perspective(double fovyDegrees, double aspect, double nearPlane, double farPlane)
{
    const double radians = fovyDegrees / 2 * M_PI / 180.0;
    const double deltaZ = farPlane - nearPlane;
    const double sine = std::sin(radians);
    if (deltaZ == 0 || sine == 0 || aspect == 0)
        return;
    // A field of 90 degrees gives a half angle of 45 and a cotangent of 1; an aspect of 2 then
    // halves the x scale.
    const double cotangent = std::cos(radians) / sine;
    GlMatrix p;
    p.m_m[at(0, 0)] = float(cotangent / aspect);
    p.m_m[at(1, 1)] = float(cotangent);
    p.m_m[at(2, 2)] = float(-(farPlane + nearPlane) / deltaZ);
    // Makes clip w equal to -z in eye space, so the later division shrinks distant points. The
    // identity's 1 at (3, 3) must be cleared for this to hold.
    p.m_m[at(3, 2)] = -1.0f;
    p.m_m[at(2, 3)] = float(-2 * nearPlane * farPlane / deltaZ);
    p.m_m[at(3, 3)] = 0.0f;
    multiply(p);
}

std::array<double, 16> GlMatrix::toDouble() const
{
    std::array<double, 16> out;
    for (int i = 0; i < 16; ++i)
        out[i] = m_m[i];
    return out;
}

bool projectPoint(double ox, double oy, double oz, const double modelview[16], const double projection[16],
                  const int viewport[4], double& wx, double& wy, double& wz)
{
    const double in[4] = {ox, oy, oz, 1.0};
    double eye[4], clip[4];
    transform(modelview, in, eye);
    transform(projection, eye, clip);
    if (clip[3] == 0.0)
        return false;
    const double nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
    // Maps -1 to 1 onto the viewport: with x origin 0 and width 800, nx = 0.5 gives 600. Depth
    // goes to 0 to 1 in the same way.
    wx = viewport[0] + (nx * 0.5 + 0.5) * viewport[2];
    wy = viewport[1] + (ny * 0.5 + 0.5) * viewport[3];
    wz = nz * 0.5 + 0.5;
    return true;
}

bool unprojectPoint(double wx, double wy, double wz, const double modelview[16], const double projection[16],
                    const int viewport[4], double& ox, double& oy, double& oz)
{
    if (viewport[2] == 0 || viewport[3] == 0)
        return false;
    double product[16], inverse[16];
    // Projection stands on the left because modelview acts on the point first.
    multiplyDouble(projection, modelview, product);
    if (!invert(product, inverse))
        return false;
    // Reverses the viewport mapping: 600 in a width of 800 from origin 0 gives 0.5 again.
    const double in[4] = {(wx - viewport[0]) / viewport[2] * 2 - 1, (wy - viewport[1]) / viewport[3] * 2 - 1,
                          wz * 2 - 1, 1.0};
    double out[4];
    transform(inverse, in, out);
    if (out[3] == 0.0)
        return false;
    // The inverse yields a homogeneous point, so its w has to be divided out to get object
    // coordinates.
    ox = out[0] / out[3];
    oy = out[1] / out[3];
    oz = out[2] / out[3];
    return true;
}

} // namespace kivora::graphics
