/*
 * Draws three-dimensional shapes with immediate-mode OpenGL and GLU quadrics. A Draw works between
 * DrawingSetup, which saves the modelview matrix and sets colour and stipple, and DrawingCleanup,
 * which undoes the matrix and stipple changes; in between it may move and turn freely if its own
 * pushes and pops balance. Tubes and arrow heads are built along the local +z axis and then
 * placed. The order of translation and rotation differs between types and decides whether a shape
 * turns about its own location or about the origin. Camera is put together from other drawables,
 * drawn inside its own matrix.
 */
#include "GraphicsHelper/Drawables3D.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <memory>

namespace kivora::graphics {

namespace {

// Slices divide a shape round its axis. Stacks divide it along the axis, or into concentric rings
// for a disk.
constexpr int kSlices = 32;
constexpr int kStacks = 32;
// Turns the radians of atan2 into the degrees glRotated takes.
constexpr double kDegrees = 180.0 / M_PI;

// A GLU quadric for one draw, smooth normals, in the given orientation.
struct Quadric {
    // gluNewQuadric returns null when memory runs out. The methods test for that and do nothing,
    // so the shape is left out and drawing goes on.
    explicit Quadric(GLenum orientation) : q(gluNewQuadric())
    {
        if (q) {
            gluQuadricNormals(q, GLU_SMOOTH);
            gluQuadricOrientation(q, orientation);
        }
    }
    ~Quadric()
    {
        if (q)
            gluDeleteQuadric(q);
    }
    // The struct owns q, so a copy would delete it twice.
    Quadric(const Quadric&) = delete;
    Quadric& operator=(const Quadric&) = delete;
    // Affects only what is drawn after it, so one quadric can serve surfaces whose normals point
    // opposite ways.
    void orientation(GLenum o)
    {
        if (q)
            gluQuadricOrientation(q, o);
    }
    // The tube runs from z = 0 to z = height and has no end caps.
    void cylinder(double base, double top, double height)
    {
        if (q)
            gluCylinder(q, base, top, height, kSlices, kStacks);
    }
    void disk(double inner, double outer)
    {
        if (q)
            gluDisk(q, inner, outer, kSlices, kStacks);
    }
    void sphere(double radius)
    {
        if (q)
            gluSphere(q, radius, kSlices, kStacks);
    }
    GLUquadric* q;
};

} // namespace

// ---- DrawableObject3D ----

DrawableObject3D::DrawableObject3D(const Point3D& location, COLORREF colour, const Point3D& rotation,
                                   double lineWeight, StippleType stipple)
    : DrawableObjectBase(colour, lineWeight, stipple), m_location(location), m_rotation(rotation)
{
}

void DrawableObject3D::glSetColorNow(COLORREF colour)
{
    glColor3f(float(redOf(colour)) / 255.0f, float(greenOf(colour)) / 255.0f, float(blueOf(colour)) / 255.0f);
}

// Each call needs a matching DrawingCleanup, or the modelview stack keeps growing. Unlike the 2-D
// setup, this one leaves the line width alone.
void DrawableObject3D::DrawingSetup()
{
    glPushMatrix();
    DrawableObjectBase::DrawingSetup();
}

void DrawableObject3D::DrawingCleanup()
{
    glPopMatrix();
    if (m_stipple != NoStipple)
        glDisable(GL_LINE_STIPPLE);
}

// Each glRotated multiplies from the right, so a vertex is turned about z first, then y, then x.
// With rotation {90, 0, 90} the point (1, 0, 0) goes to (0, 1, 0) and then to (0, 0, 1).
void DrawableObject3D::rotateXYZ() const
{
    glRotated(m_rotation.x, 1.0, 0.0, 0.0);
    glRotated(m_rotation.y, 0.0, 1.0, 0.0);
    glRotated(m_rotation.z, 0.0, 0.0, 1.0);
}

// ---- Line3D ----

Line3D::Line3D(const Point3D& first, const Point3D& second, COLORREF colour, double lineWeight,
               StippleType stipple)
    : DrawableObject3D(first, colour, {}, lineWeight, stipple), m_second(second)
{
}

// Both ends are already in the surrounding coordinates, so nothing is translated. The width is set
// and reset here because the 3-D setup and cleanup do not handle it.
void Line3D::Draw()
{
    DrawingSetup();
    glLineWidth(float(m_lineWeight));
    const Point3D a = GetLocation1();
    glBegin(GL_LINES);
    glVertex3d(a.x, a.y, a.z);
    glVertex3d(m_second.x, m_second.y, m_second.z);
    glEnd();
    glLineWidth(1.0f);
    DrawingCleanup();
}

// ---- Sphere ----

Sphere::Sphere(const Point3D& centre, COLORREF colour, double radius)
    : DrawableObject3D(centre, colour, {}, 1.0, NoStipple), m_radius(radius)
{
}

void Sphere::Draw()
{
    DrawingSetup();
    glTranslated(m_location.x, m_location.y, m_location.z);
    // The temporary quadric is released at the end of this statement, once the sphere is drawn.
    Quadric(GLU_OUTSIDE).sphere(m_radius);
    DrawingCleanup();
}

// ---- Tubes ----

TaperedCylinder::TaperedCylinder(const Point3D& location, double length, double radiusBottom,
                                 double radiusTop, const Point3D& rotation, COLORREF colour)
    : DrawableObject3D(location, colour, rotation, 1.0, NoStipple), m_radiusBottom(radiusBottom),
      m_radiusTop(radiusTop), m_length(length)
{
}

// Translating before rotating makes the tube turn about its own base, which stays at m_location.
// Without rotation it extends along +z; a rotation of {-90, 0, 0} points it along +y.
void TaperedCylinder::Draw()
{
    DrawingSetup();
    glTranslated(m_location.x, m_location.y, m_location.z);
    glPushMatrix();
    rotateXYZ();
    Quadric(GLU_OUTSIDE).cylinder(m_radiusBottom, m_radiusTop, m_length);
    glPopMatrix();
    DrawingCleanup();
}

Cylinder::Cylinder(const Point3D& location, double length, double radius, const Point3D& rotation,
                   COLORREF colour)
    : TaperedCylinder(location, length, radius, radius, rotation, colour)
{
}

// A top radius of 0 closes the tube to a point at the far end; the base stays open.
Cone::Cone(const Point3D& location, double length, double radius, const Point3D& rotation, COLORREF colour)
    : TaperedCylinder(location, length, radius, 0.0, rotation, colour)
{
}

// ---- Washer and Disk ----

Washer::Washer(const Point3D& location, double radiusInner, double radiusOuter, const Point3D& rotation,
               COLORREF colour, double thickness)
    : DrawableObject3D(location, colour, rotation, 1.0, NoStipple), m_radiusInner(radiusInner),
      m_radiusOuter(radiusOuter), m_thickness(thickness)
{
}

// The first disk lies at z = 0 of the local frame and the body grows from there along +z, so
// m_location is the centre of that disk. A thickness of 0 or less leaves just this one disk.
void Washer::Draw()
{
    DrawingSetup();
    glTranslated(m_location.x, m_location.y, m_location.z);
    glPushMatrix();
    rotateXYZ();
    // GLU_INSIDE turns the first disk's normals to -z, away from the body. The orientation is
    // switched before the outer wall, and the last disk, drawn after that, faces +z.
    Quadric quadric(GLU_INSIDE);
    quadric.disk(m_radiusInner, m_radiusOuter);
    if (m_thickness > 0.0) {
        quadric.orientation(GLU_OUTSIDE);
        quadric.cylinder(m_radiusOuter, m_radiusOuter, m_thickness);
        // A Disk has inner radius 0 and so no inner wall.
        if (m_radiusInner > 0.0)
            quadric.cylinder(m_radiusInner, m_radiusInner, m_thickness);
        glTranslated(0.0, 0.0, m_thickness);
        quadric.disk(m_radiusInner, m_radiusOuter);
    }
    glPopMatrix();
    DrawingCleanup();
}

Disk::Disk(const Point3D& location, double radius, const Point3D& rotation, COLORREF colour, double thickness)
    : Washer(location, 0.0, radius, rotation, colour, thickness)
{
}

// ---- Cube ----

Cube::Cube(const Point3D& location, const Point3D& lengths, const Point3D& rotation, COLORREF colour)
    : DrawableObject3D(location, colour, rotation, 1.0, NoStipple), m_lengths(lengths)
{
}

// The rotation is issued before the translation, so m_location is itself turned about the origin,
// unlike in the tubes and washers. The scale comes last and stretches only the unit cube, not the
// location.
void Cube::Draw()
{
    struct Face {
        float normal[3];
        float corners[4][3];
    };
    // The unit cube spans -1 to 0 on each axis, so with positive lengths m_location is the corner
    // with the largest coordinates. A cube at x = 0.0225 with length 0.045 reaches from -0.0225 to
    // 0.0225.
    static constexpr Face kFaces[] = {
        {{0, 1, 0}, {{-1, 0, 0}, {-1, 0, -1}, {0, 0, -1}, {0, 0, 0}}},
        {{0, 0, 1}, {{-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}, {0, 0, 0}}},
        {{1, 0, 0}, {{0, 0, -1}, {0, -1, -1}, {0, -1, 0}, {0, 0, 0}}},
        {{-1, 0, 0}, {{-1, -1, 0}, {-1, -1, -1}, {-1, 0, -1}, {-1, 0, 0}}},
        {{0, -1, 0}, {{-1, -1, 0}, {-1, -1, -1}, {0, -1, -1}, {0, -1, 0}}},
        {{0, 0, -1}, {{0, -1, -1}, {-1, -1, -1}, {-1, 0, -1}, {0, 0, -1}}},
    };
    DrawingSetup();
    rotateXYZ();
    glTranslated(m_location.x, m_location.y, m_location.z);
    glScaled(m_lengths.x, m_lengths.y, m_lengths.z);
    glBegin(GL_QUADS);
    for (const Face& face : kFaces) {
        glNormal3fv(face.normal);
        for (const auto& corner : face.corners)
            glVertex3fv(corner);
    }
    glEnd();
    DrawingCleanup();
}

// ---- Arrow3D ----

Arrow3D::Arrow3D(const Point3D& start, const Point3D& end, const COLORREF& colour, double headLength,
                 double headAngleDegrees, double lineWeight, StippleType stipple)
    : DrawableObject3D(start, colour, {}, lineWeight, stipple), m_end(end), m_headLength(headLength),
      m_headAngleDegrees(headAngleDegrees)
{
}

// Turns the local +z axis onto the direction from start to end, so that shaft and head can be
// drawn along +z.
void Arrow3D::Draw()
{
    const double dx = m_end.x - m_location.x, dy = m_end.y - m_location.y, dz = m_end.z - m_location.z;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Without a length there is no direction, and the division below would be by zero. Returning
    // before DrawingSetup keeps the matrix stack balanced.
    if (length == 0.0)
        return;
    const double ux = dx / length, uy = dy / length, uz = dz / length;
    DrawingSetup();
    glTranslated(m_location.x, m_location.y, m_location.z);
    glPushMatrix();
    // The turn about y heads +z towards the target's x and z; the tilt about x that follows lifts
    // it to the target's y. For direction (0, 1, 0) the first angle is 0 and the second -90, which
    // takes +z to +y.
    glRotated(std::atan2(ux, uz) * kDegrees, 0.0, 1.0, 0.0);
    glPushMatrix();
    glRotated(-std::atan2(uy, std::sqrt(uz * uz + ux * ux)) * kDegrees, 1.0, 0.0, 0.0);
    glPushMatrix();
    glBegin(GL_LINES);
    glVertex3d(0.0, 0.0, 0.0);
    glVertex3d(0.0, 0.0, length);
    glEnd();
    if (m_headAngleDegrees != 0.0) {
        // m_headLength is the slanted side of the cone: length 2 at 30 degrees gives a height of
        // about 1.73 and a radius of 1. Starting the cone at length - height puts its tip exactly
        // on the end point.
        const double a = m_headAngleDegrees * M_PI / 180.0;
        const double height = std::cos(a) * m_headLength;
        const double radius = std::sin(a) * m_headLength;
        glTranslated(0.0, 0.0, length - height);
        glPushMatrix();
        Quadric quadric(GLU_OUTSIDE);
        quadric.cylinder(radius, 0.0, height);
        // The cap closes the cone's base, and its normals point back towards the start.
        quadric.orientation(GLU_INSIDE);
        quadric.disk(0.0, radius);
        glPopMatrix();
    }
    glPopMatrix();
    glPopMatrix();
    glPopMatrix();
    DrawingCleanup();
}

// ---- Axis ----

Axis::Axis(const Point3D& location, const Point3D& rotation, const ColorAxis3D& heads, double length,
           const ColorAxis3D* arms)
    : DrawableObject3D(location, heads.x, rotation, 1.0, NoStipple), m_heads(heads),
      m_arms(arms ? *arms : heads), m_length(length)
{
}

// The 16 values are copied in the order glMultMatrixf reads them, column by column, with the
// translation in elements 12 to 14. A null arms gives the shafts the colours of the heads.
Axis::Axis(const float* matrix16, const ColorAxis3D& heads, double length, const ColorAxis3D* arms)
    : DrawableObject3D({}, heads.x, {}, 1.0, NoStipple), m_heads(heads), m_arms(arms ? *arms : heads),
      m_length(length), m_useMatrix(true)
{
    if (matrix16) {
        for (int i = 0; i < 16; ++i)
            m_matrix[i] = matrix16[i];
    }
}

// Narrows the values to float, since Draw hands m_matrix to glMultMatrixf.
Axis::Axis(const double* matrix16, const ColorAxis3D& heads, double length, const ColorAxis3D* arms)
    : DrawableObject3D({}, heads.x, {}, 1.0, NoStipple), m_heads(heads), m_arms(arms ? *arms : heads),
      m_length(length), m_useMatrix(true)
{
    if (matrix16) {
        for (int i = 0; i < 16; ++i)
            m_matrix[i] = float(matrix16[i]);
    }
}

void Axis::Draw()
{
    DrawingSetup();
    // The matrix replaces rotation and location altogether. Otherwise the location is applied
    // after the rotation and so counts along the turned axes.
    if (m_useMatrix) {
        glMultMatrixf(m_matrix.data());
    } else {
        rotateXYZ();
        glTranslated(m_location.x, m_location.y, m_location.z);
    }
    const double l = m_length;
    struct Arm {
        COLORREF arm;
        COLORREF head;
        double direction[3];
        double turn[4]; // angle, axis: turns +z onto the arm
    };
    // Each turn takes the cone from +z to its arm: 90 about y gives +x and -90 about x gives +y.
    // The z arm's turn is about z itself and leaves the direction alone.
    const Arm arms[] = {
        {m_arms.x, m_heads.x, {1, 0, 0}, {90, 0, 1, 0}},
        {m_arms.y, m_heads.y, {0, 1, 0}, {-90, 1, 0, 0}},
        {m_arms.z, m_heads.z, {0, 0, 1}, {90, 0, 0, 1}},
    };
    for (const Arm& a : arms) {
        glSetColorNow(a.arm);
        glBegin(GL_LINES);
        glVertex3d(0.0, 0.0, 0.0);
        glVertex3d(l * a.direction[0], l * a.direction[1], l * a.direction[2]);
        glEnd();
        glSetColorNow(a.head);
        glPushMatrix();
        // The head fills the last eighth of the arm, so its tip ends at the full length: for
        // length 24 it starts at 21, is 3 long and has a base radius of 1.
        glTranslated(7 * l / 8 * a.direction[0], 7 * l / 8 * a.direction[1], 7 * l / 8 * a.direction[2]);
        glPushMatrix();
        glRotated(a.turn[0], a.turn[1], a.turn[2], a.turn[3]);
        Quadric quadric(GLU_OUTSIDE);
        quadric.cylinder(l / 24, 0.0, l / 8);
        quadric.orientation(GLU_INSIDE);
        quadric.disk(0.0, l / 24);
        glPopMatrix();
        glPopMatrix();
    }
    DrawingCleanup();
}

// ---- Camera ----

namespace {
// The constructors repeat the value 0.025 as a literal in the part positions, so a change of the
// lens length has to be made there too.
constexpr double kCameraRadius = 0.025;
constexpr double kLensLength = 0.025;
} // namespace

Camera::Camera(const float* matrix16, const COLORREF& colour)
    : DrawableObject3D({}, colour, {}, 1.0, NoStipple), m_useMatrix(true),
      m_lens({0, 0, -0.025}, kLensLength, kCameraRadius, {-90, 0, 0}, colour),
      m_frontCap({0, 0, 0}, kCameraRadius, {-90, 0, 0}, colour, 0.0),
      m_rearCap({0, 0, -0.025}, kCameraRadius, {-90, 0, 0}, colour, 0.0),
      m_body({0.0225, 0.0175, -0.015}, {0.045, 0.066, 0.025}, {0, 0, 0}, colour)
{
    if (matrix16) {
        for (int i = 0; i < 16; ++i)
            m_matrix[i] = matrix16[i];
    }
}

// The parts are placed in the camera's own frame. The lens runs along z from -0.025 to 0, with the
// rear cap at its start and the front cap at its end. The body spans z from -0.04 to -0.015, so
// the lens stands 0.015 out of it.
Camera::Camera(const Point3D& location, const Point3D& rotation, COLORREF colour)
    : DrawableObject3D(location, colour, rotation, 1.0, NoStipple),
      m_lens({0, 0, -0.025}, kLensLength, kCameraRadius, {0, 0, 0}, colour),
      m_frontCap({0, 0, 0}, kCameraRadius, {0, 0, 0}, colour, 0.0),
      m_rearCap({0, 0, -0.025}, kCameraRadius, {0, 0, 0}, colour, 0.0),
      m_body({0.0225, 0.0175, -0.015}, {0.045, 0.066, 0.025}, {0, 0, 0}, colour)
{
}

// Translating before rotating turns the camera about its own location. Each part saves and
// restores the matrix in its own Draw, so all four start from the camera's frame, and each sets
// the colour it was given on construction.
void Camera::Draw()
{
    DrawingSetup();
    if (m_useMatrix) {
        glMultMatrixf(m_matrix.data());
    } else {
        glTranslated(m_location.x, m_location.y, m_location.z);
        rotateXYZ();
    }
    m_body.Draw();
    m_rearCap.Draw();
    m_lens.Draw();
    m_frontCap.Draw();
    DrawingCleanup();
}

} // namespace kivora::graphics
