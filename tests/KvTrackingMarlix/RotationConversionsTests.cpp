// Rotation conversions: the branch cases, round trips over a table of
// rotations, and the limits of the Euler conversion.
#include <cmath>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/RotationConversions.h"
#include "MarlixTestScene.h"

using namespace mvr::marlix;
using marlixtest::axisAngle;

namespace {

// Returns a CV_64F matrix that owns its data, so it stays valid when the argument is a temporary.
cv::Mat toMat(const cv::Matx33d& m)
{
    return cv::Mat(m).clone();
}

// Compares component by component, so the sign matters: q and -q are the same rotation, but only
// the expected one passes.
void expectQuaternion(const Quaternion& q, double w, double x, double y, double z, double tol = 1e-12)
{
    EXPECT_NEAR(q.w, w, tol);
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
}

} // namespace

TEST(RotationConversions, BranchesOfTheMatrixToQuaternion)
{
    struct Case {
        cv::Matx33d m;
        double w, x, y, z;
    };
    // The candidates are 1 plus or minus the diagonal elements. Identity gives t_w = 1 + 1 + 1 + 1
    // = 4; the half turn about Z gives t_z = 4 and zero for the others. Each row thus makes a
    // different component the largest, with value sqrt(4) / 2 = 1.
    const Case cases[] = {
        {cv::Matx33d::eye(), 1, 0, 0, 0},                       // w-branch
        {cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1), 0, 1, 0, 0}, // 180 about X: t_w 0, t_x 4
        {cv::Matx33d(-1, 0, 0, 0, 1, 0, 0, 0, -1), 0, 0, 1, 0}, // 180 about Y
        {cv::Matx33d(-1, 0, 0, 0, -1, 0, 0, 0, 1), 0, 0, 0, 1}, // 180 about Z
    };
    for (const Case& c : cases)
        expectQuaternion(RotationMatrixToQuaternion(toMat(c.m)), c.w, c.x, c.y, c.z);
}

TEST(RotationConversions, EqualYAndZCandidatesTakeTheZBranch)
{
    // diag(-1, 0, 0): t_w = 0, t_x = 0, t_y = 2, t_z = 2. The z-branch gives
    // z = sqrt(0.5) and y = s (M21 + M12) = 0.
    const Quaternion q = RotationMatrixToQuaternion(toMat(cv::Matx33d(-1, 0, 0, 0, 0, 0, 0, 0, 0)));
    // The y-branch would give the opposite result, y = sqrt(0.5) and z = 0, so these two checks
    // show which side wins the tie.
    EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(q.y, 0.0, 1e-12);
}

TEST(RotationConversions, ReadsRowsThatAreNotContiguous)
{
    cv::Mat big = cv::Mat::zeros(3, 5, CV_64F);
    // Columns 1 to 3 of a matrix five wide: a row starts 5 doubles after the previous one, not 3.
    // Code that read nine doubles in a run would pick up the zeros beside the view.
    cv::Mat view = big(cv::Rect(1, 0, 3, 3));
    // The view already has the right size and type, so copyTo writes into it instead of allocating
    // a new, continuous matrix; the assertion below confirms that.
    toMat(axisAngle({0, 0, 1}, 0.5)).copyTo(view);
    ASSERT_FALSE(view.isContinuous());
    const Quaternion q = RotationMatrixToQuaternion(view);
    // A quaternion holds the half angle: 0.5 rad about Z gives w = cos(0.25) and z = sin(0.25).
    expectQuaternion(q, std::cos(0.25), 0, 0, std::sin(0.25));
}

TEST(RotationConversions, RejectsAnotherMatrixShape)
{
    // The right size with the wrong element type, then the right type with the wrong size; either
    // alone must be refused.
    EXPECT_THROW(RotationMatrixToQuaternion(cv::Mat::eye(3, 3, CV_32F)), std::invalid_argument);
    EXPECT_THROW(RotationMatrixToQuaternion(cv::Mat::eye(4, 4, CV_64F)), std::invalid_argument);
}

TEST(RotationConversions, RoundTripsOverRotations)
{
    struct Case {
        cv::Vec3d axis;
        double angle;
    };
    // Angles near pi bring w close to 0, which forces the x-, y- and z-branches. The axes need no
    // unit length because axisAngle normalises them.
    const Case cases[] = {
        {{1, 0, 0}, 0.3}, {{0, 1, 0}, -1.2},   {{0, 0, 1}, 2.9},          {{1, 1, 0}, 3.1},
        {{1, 2, 3}, 1.0}, {{-2, 1, 0.5}, 2.5}, {{0.1, -1, 0.2}, 3.14159}, {{1, 0, 0}, 3.14159265358979},
    };
    for (const Case& c : cases) {
        const cv::Matx33d R = axisAngle(c.axis, c.angle);
        const Quaternion q = RotationMatrixToQuaternion(toMat(R));
        // The matrix functions do not normalise, so a norm other than 1 would show up below as a
        // scaled rotation.
        EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-12);

        float pose[16];
        QuaternionToPoseMatrix(q, pose);
        const QuaternionF qf{float(q.w), float(q.x), float(q.y), float(q.z)};
        cv::Mat m4;
        QuaternionToMatrix(qf, m4);
        ASSERT_EQ(m4.type(), CV_64F);
        ASSERT_EQ(m4.rows, 4);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                // The pose is row-major: element (r, k) is at 4 * r + k, and 3, 7 and 11 hold the
                // translation, which stays zero. The tolerance allows for float rounding.
                EXPECT_NEAR(pose[4 * r + k], R(r, k), 1e-6) << r << k;
                EXPECT_NEAR(m4.at<double>(r, k), R(r, k), 1e-6) << r << k;
            }
            EXPECT_EQ(pose[4 * r + 3], 0.0f);
            EXPECT_EQ(m4.at<double>(r, 3), 0.0);
            EXPECT_EQ(m4.at<double>(3, r), 0.0);
        }
        EXPECT_EQ(pose[15], 1.0f);
        EXPECT_EQ(m4.at<double>(3, 3), 1.0);

        // Euler angles rebuild the rotation as Rz Ry Rx.
        const EulerAngles e = QuaternionToEuler(q);
        // The rightmost factor acts first: X, then Y, then Z. Comparing the rebuilt matrix avoids
        // assuming one particular set of angles, since several sets can describe the same
        // rotation.
        const cv::Matx33d back =
            axisAngle({0, 0, 1}, e.aboutZ) * axisAngle({0, 1, 0}, e.aboutY) * axisAngle({1, 0, 0}, e.aboutX);
        const EulerAnglesF ef = QuaternionToEulerF(qf);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(back(r, k), R(r, k), 1e-9) << c.angle;
        // Angles are compared without wrapping, so the float and double versions must also agree
        // on the side of plus or minus pi.
        EXPECT_NEAR(ef.aboutX, e.aboutX, 2e-5);
        EXPECT_NEAR(ef.aboutY, e.aboutY, 2e-5);
        EXPECT_NEAR(ef.aboutZ, e.aboutZ, 2e-5);
    }
}

TEST(RotationConversions, IdentityAndSignOfTheQuaternion)
{
    float pose[16];
    QuaternionToPoseMatrix({1, 0, 0, 0}, pose);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pose[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;

    // Negating all four components leaves their pairwise products unchanged, so both matrices must
    // match exactly, without a tolerance.
    const Quaternion q{0.5, 0.5, -0.5, 0.5};
    float a[16], b[16];
    QuaternionToPoseMatrix(q, a);
    QuaternionToPoseMatrix({-q.w, -q.x, -q.y, -q.z}, b);
    cv::Mat ma, mb;
    QuaternionToMatrix({0.5f, 0.5f, -0.5f, 0.5f}, ma);
    QuaternionToMatrix({-0.5f, -0.5f, 0.5f, -0.5f}, mb);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a[i], b[i]) << i;
    EXPECT_EQ(cv::norm(ma, mb, cv::NORM_INF), 0.0);
}

TEST(RotationConversions, NonUnitQuaternionScalesTheMatrix)
{
    float pose[16];
    // The diagonal becomes w * w = 4: the matrix grows with the squared length, so callers must
    // pass a unit quaternion to get a pure rotation.
    QuaternionToPoseMatrix({2, 0, 0, 0}, pose);
    EXPECT_FLOAT_EQ(pose[0], 4.0f);
    EXPECT_FLOAT_EQ(pose[5], 4.0f);
    EXPECT_FLOAT_EQ(pose[10], 4.0f);
}

TEST(RotationConversions, AngleAboutYAtAndPastTheLimit)
{
    // 90 degrees about Y: 2(wy - xz) = 1 in exact arithmetic; the float
    // quaternion rounds it just above 1.
    const float h = std::nextafter(std::sqrt(0.5f), 1.0f);
    const QuaternionF qf{h, 0, h, 0};
    ASSERT_GT(2 * (qf.w * qf.y - qf.x * qf.z), 1.0f);
    const EulerAnglesF ef = QuaternionToEulerF(qf);
    EXPECT_FALSE(std::isnan(ef.aboutY));
    EXPECT_NEAR(ef.aboutY, 1.5707964f, 1e-6f);

    // A quaternion far from unit length: the angle about Y is the limit, the
    // other two are still computed.
    const EulerAngles e = QuaternionToEuler({1, 0, 1, 0});
    EXPECT_NEAR(e.aboutY, M_PI / 2, 1e-12);
    EXPECT_FALSE(std::isnan(e.aboutX));
    EXPECT_FALSE(std::isnan(e.aboutZ));
    const EulerAngles n = QuaternionToEuler({-1, 0, 1, 0});
    EXPECT_NEAR(n.aboutY, -M_PI / 2, 1e-12);
}
