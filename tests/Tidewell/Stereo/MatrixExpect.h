// Comparisons of column-major matrices and vectors within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>

namespace tidewelltest {

using Mat = std::array<float, 16>;

// Joins n values with commas for failure messages; n = 0 gives an empty string.
inline std::string describe(const float* m, int n)
{
    std::ostringstream text;
    for (int i = 0; i < n; ++i)
        text << (i ? ", " : "") << m[i];
    return text.str();
}

// Stops at the first element out of tolerance, but prints both arrays in full.
inline ::testing::AssertionResult near(const float* actual, const float* expected, int n, float tolerance)
{
    // The comparison is negated rather than written as a greater-than, so a NaN on either side
    // fails instead of passing unnoticed.
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << actual[i] << " vs " << expected[i] << "\n  actual   {"
                   << describe(actual, n) << "}\n  expected {" << describe(expected, n) << "}";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult matrixNear(const Mat& actual, const Mat& expected, float tolerance = 1e-5f)
{
    return near(actual.data(), expected.data(), 16, tolerance);
}

inline Mat identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Columns are stored one after another, so the translation sits in elements 12 to 14.
inline Mat translation(float x, float y, float z)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// Rotation by `degrees` about X, with a translation.
inline Mat rotationX(float degrees, float x = 0, float y = 0, float z = 0)
{
    const double r = double(degrees) * 3.14159265358979323846 / 180.0;
    const float c = float(std::cos(r)), s = float(std::sin(r));
    return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, x, y, z, 1};
}

// The off-axis projection from its six non-constant elements.
inline Mat projection(float m00, float m11, float m20, float m21, float m22, float m32)
{
    // The -1 in element 11 makes the resulting w equal to -z, for a camera looking along negative
    // Z.
    return {m00, 0, 0, 0, 0, m11, 0, 0, m20, m21, m22, -1, 0, 0, m32, 0};
}

// Returns a x b: applied to a column vector, b acts first. The sums are kept in double so that
// rounding here stays well below the tolerances.
inline Mat multiply(const Mat& a, const Mat& b)
{
    Mat r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += double(a[size_t(k * 4 + row)]) * double(b[size_t(c * 4 + k)]);
            r[size_t(c * 4 + row)] = float(sum);
        }
    return r;
}

}  // namespace tidewelltest
