// A 4 x 4 matrix as OpenGL keeps the modelview and projection matrices:
// column-major and in single precision, changed by the same operations
// (scale, translate, rotate, ortho, perspective) multiplied on the right.
// The image control keeps its view in such matrices and loads them into the
// GL before each frame, so its view arithmetic needs no GL context; project
// and unproject work on double copies as the GL utility library does.
#pragma once

#include <array>

namespace kivora::graphics {

class GlMatrix {
public:
    GlMatrix() { setIdentity(); }

    void setIdentity();
    void setZero() { m_m.fill(0.0f); }
    // this = this * other
    void multiply(const GlMatrix& other);
    void scale(double x, double y, double z);
    void translate(double x, double y, double z);
    // Rotation by angle degrees about the axis (x, y, z).
    void rotate(double angleDegrees, double x, double y, double z);
    void ortho(double left, double right, double bottom, double top, double nearPlane, double farPlane);
    // A perspective projection with this vertical field of view (degrees).
    void perspective(double fovyDegrees, double aspect, double nearPlane, double farPlane);

    float operator[](int i) const { return m_m[i]; }
    const float* data() const { return m_m.data(); }
    std::array<double, 16> toDouble() const;

private:
    std::array<float, 16> m_m;
};

// Object point -> window point through modelview, projection and viewport
// (x, y, width, height). False when the point lies in the eye plane.
bool projectPoint(double ox, double oy, double oz, const double modelview[16], const double projection[16],
                  const int viewport[4], double& wx, double& wy, double& wz);
// Window point -> object point. False when the matrices are singular or
// the viewport is empty.
bool unprojectPoint(double wx, double wy, double wz, const double modelview[16], const double projection[16],
                    const int viewport[4], double& ox, double& oy, double& oz);

} // namespace kivora::graphics
