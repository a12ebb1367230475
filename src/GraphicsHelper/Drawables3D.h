// The objects of a scene view: lines, spheres, tubes and cones, washers
// and discs, boxes, arrows, coordinate axes and camera models. Each is a
// copyable value drawn with immediate-mode OpenGL and GLU quadrics inside
// the view's lit scene pass, where its colour becomes the surface colour.
#pragma once

#include "GraphicsHelper/Drawables2D.h"

#include <array>

namespace kivora::graphics {

class DrawableObject3D : public DrawableObjectBase {
public:
    // rotation: degrees about x, y and z.
    DrawableObject3D(const Point3D& location, COLORREF colour, const Point3D& rotation, double lineWeight,
                     StippleType stipple);
    ~DrawableObject3D() override = default;

    void glSetColorNow(COLORREF colour) override;
    virtual void Draw() = 0;
    virtual Point3D GetLocation() const { return m_location; }
    virtual void SetLocation(const Point3D& location) { m_location = location; }
    virtual Point3D GetRotation() const { return m_rotation; }
    virtual void SetRotation(const Point3D& rotation) { m_rotation = rotation; }

protected:
    // Pushes the modelview matrix, then colour and stipple (no line width).
    void DrawingSetup() override;
    void DrawingCleanup() override;
    // Rotation about x, then y, then z.
    void rotateXYZ() const;

    Point3D m_location;
    Point3D m_rotation;
};

class Line3D : public DrawableObject3D {
public:
    Line3D(const Point3D& first, const Point3D& second, COLORREF colour, double lineWeight,
           StippleType stipple = NoStipple);
    void Draw() override;
    Point3D GetLocation1() const { return GetLocation(); }
    void SetLocation1(const Point3D& p) { SetLocation(p); }
    Point3D GetLocation2() const { return m_second; }
    void SetLocation2(const Point3D& p) { m_second = p; }

protected:
    Point3D m_second;
};

class Sphere : public DrawableObject3D {
public:
    Sphere(const Point3D& centre, COLORREF colour, double radius);
    void Draw() override;
    double GetRadius() const { return m_radius; }
    void SetRadius(double r) { m_radius = r; }

protected:
    double m_radius;
};

// An open tube along +z from the bottom radius at z = 0 to the top radius at
// z = length, turned by the rotation.
class TaperedCylinder : public DrawableObject3D {
public:
    TaperedCylinder(const Point3D& location, double length, double radiusBottom, double radiusTop,
                    const Point3D& rotation, COLORREF colour);
    void Draw() override;
    double GetLength() const { return m_length; }
    void SetLength(double l) { m_length = l; }
    double GetRadiusBottom() const { return m_radiusBottom; }
    void SetRadiusBottom(double r) { m_radiusBottom = r; }
    double GetRadiusTop() const { return m_radiusTop; }
    void SetRadiusTop(double r) { m_radiusTop = r; }

protected:
    double m_radiusBottom;
    double m_radiusTop;
    double m_length;
};

class Cylinder : public TaperedCylinder {
public:
    Cylinder(const Point3D& location, double length, double radius, const Point3D& rotation, COLORREF colour);
    double GetRadius() const { return m_radiusBottom; }
    void SetRadius(double r)
    {
        m_radiusBottom = r;
        m_radiusTop = r;
    }
};

class Cone : public TaperedCylinder {
public:
    Cone(const Point3D& location, double length, double radius, const Point3D& rotation, COLORREF colour);
    double GetRadius() const { return m_radiusBottom; }
    void SetRadius(double r) { m_radiusBottom = r; }
};

// An annulus facing -z at z = 0; with a thickness, closed by its walls and a
// top annulus at z = thickness.
class Washer : public DrawableObject3D {
public:
    Washer(const Point3D& location, double radiusInner, double radiusOuter, const Point3D& rotation,
           COLORREF colour, double thickness);
    void Draw() override;
    double GetRadiusInner() const { return m_radiusInner; }
    void SetRadiusInner(double r) { m_radiusInner = r; }
    double GetRadiusOuter() const { return m_radiusOuter; }
    void SetRadiusOuter(double r) { m_radiusOuter = r; }
    double GetThickness() const { return m_thickness; }
    void SetThickness(double t) { m_thickness = t; }

protected:
    double m_radiusInner;
    double m_radiusOuter;
    double m_thickness;
};

class Disk : public Washer {
public:
    Disk(const Point3D& location, double radius, const Point3D& rotation, COLORREF colour, double thickness);
    double GetRadius() const { return m_radiusOuter; }
    void SetRadius(double r) { m_radiusOuter = r; }
};

// A box from the location towards negative x, y and z by the lengths.
class Cube : public DrawableObject3D {
public:
    Cube(const Point3D& location, const Point3D& lengths, const Point3D& rotation, COLORREF colour);
    void Draw() override;
    Point3D GetLengths() const { return m_lengths; }
    void SetLengths(const Point3D& l) { m_lengths = l; }

protected:
    Point3D m_lengths;
};

// A shaft from start to end with a cone head of this length and half angle.
class Arrow3D : public DrawableObject3D {
public:
    Arrow3D(const Point3D& start, const Point3D& end, const COLORREF& colour, double headLength,
            double headAngleDegrees, double lineWeight, StippleType stipple = NoStipple);
    void Draw() override;
    Point3D GetEndPoint() const { return m_end; }
    void SetEndPoint(const Point3D& end) { m_end = end; }

protected:
    Point3D m_end;
    double m_headLength;
    double m_headAngleDegrees;
};

// Colours of the x, y and z axes.
struct ColorAxis3D {
    ColorAxis3D() = default;
    ColorAxis3D(COLORREF xColour, COLORREF yColour, COLORREF zColour) : x(xColour), y(yColour), z(zColour) {}
    COLORREF x = 0;
    COLORREF y = 0;
    COLORREF z = 0;
    bool operator==(const ColorAxis3D&) const = default;
};

// Three arms of this length with cone heads, placed by location and
// rotation or by a 4 x 4 column-major matrix. Without arm colours the head
// colours serve for both.
class Axis : public DrawableObject3D {
public:
    Axis(const Point3D& location, const Point3D& rotation, const ColorAxis3D& heads, double length,
         const ColorAxis3D* arms = nullptr);
    Axis(const float* matrix16, const ColorAxis3D& heads, double length, const ColorAxis3D* arms = nullptr);
    Axis(const double* matrix16, const ColorAxis3D& heads, double length, const ColorAxis3D* arms = nullptr);
    void Draw() override;
    const ColorAxis3D& GetColors() const { return m_heads; }
    void SetColors(const ColorAxis3D& c) { m_heads = c; }
    const ColorAxis3D& GetColorsArm() const { return m_arms; }
    void SetColorsArm(const ColorAxis3D& c) { m_arms = c; }
    double GetLength() const { return m_length; }
    bool HasMatrix() const { return m_useMatrix; }
    const std::array<float, 16>& GetMatrix() const { return m_matrix; }

protected:
    ColorAxis3D m_heads;
    ColorAxis3D m_arms;
    double m_length;
    std::array<float, 16> m_matrix{};
    bool m_useMatrix = false;
};

// A camera model: a box body with a lens tube closed by two caps, placed by
// a 4 x 4 column-major matrix or by location and rotation.
class Camera : public DrawableObject3D {
public:
    Camera(const float* matrix16, const COLORREF& colour);
    Camera(const Point3D& location, const Point3D& rotation, COLORREF colour);
    void Draw() override;
    bool HasMatrix() const { return m_useMatrix; }
    const Cylinder& GetLens() const { return m_lens; }
    const Disk& GetFrontCap() const { return m_frontCap; }
    const Disk& GetRearCap() const { return m_rearCap; }
    const Cube& GetBody() const { return m_body; }

protected:
    std::array<float, 16> m_matrix{};
    bool m_useMatrix = false;
    Cylinder m_lens;
    Disk m_frontCap;
    Disk m_rearCap;
    Cube m_body;
};

} // namespace kivora::graphics
