/*
 * Turns overlay shapes into immediate-mode OpenGL calls. A shape's two-argument Draw puts its
 * vertices between DrawingSetup, which sets colour, stipple and line width, and DrawingCleanup,
 * which resets width and stipple for the next shape. The five-argument Draw overwrites the stored
 * geometry with shifted and scaled values, runs the two-argument one and then restores the
 * members, so one shape must not be drawn by two threads at once. Cross, Rect, Line and Ellipse
 * scale their further members first and leave the location to the base version, while Arrow moves
 * all its points itself.
 */
#include "GraphicsHelper/Drawables2D.h"

#include <GL/gl.h>

#include <cmath>

namespace kivora::graphics {

// Stipple n from 1 to 10 takes entry n - 1: stipple 4 gives factor 3 and pattern 0x0C0F, so each
// bit covers three pixels. For NoStipple the outputs keep the caller's values, so the result has
// to be tested.
bool stipplePattern(StippleType stipple, int& factor, uint16_t& pattern)
{
    struct Entry {
        int factor;
        uint16_t pattern;
    };
    static constexpr Entry kTable[] = {{1, 0x00FF}, {2, 0x00FF}, {1, 0x0C0F}, {3, 0x0C0F}, {1, 0x5555},
                                       {2, 0x5555}, {3, 0x5555}, {4, 0x5555}, {1, 0x5E4F}, {1, 0x1C47}};
    if (stipple == NoStipple)
        return false;
    // The enum names only 0 but can hold any int32_t, so the range is tested before the table is
    // indexed.
    if (stipple >= 1 && stipple <= 10) {
        factor = kTable[stipple - 1].factor;
        pattern = kTable[stipple - 1].pattern;
    } else {
        factor = 1;
        pattern = 0xFFFF;
    }
    return true;
}

// ---- DrawableObjectBase ----

DrawableObjectBase::DrawableObjectBase(COLORREF colour, double lineWeight, StippleType stipple)
    : m_colour(colour), m_stipple(stipple), m_lineWeight(lineWeight)
{
}

void DrawableObjectBase::glSetColorNow(COLORREF colour)
{
    glColor3f(float(redOf(colour)) / 255.0f, float(greenOf(colour)) / 255.0f, float(blueOf(colour)) / 255.0f);
}

// Stippling is switched on exactly when m_stipple is not NoStipple, the same test the cleanup
// uses, so m_stipple must not change between the two calls.
void DrawableObjectBase::DrawingSetup()
{
    glSetColorNow(m_colour);
    int factor = 1;
    uint16_t pattern = 0xFFFF;
    if (stipplePattern(m_stipple, factor, pattern)) {
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(factor, pattern);
    }
}

void DrawableObjectBase::DrawingCleanup()
{
    if (m_stipple != NoStipple)
        glDisable(GL_LINE_STIPPLE);
}

// ---- DrawableObject2D ----

DrawableObject2D::DrawableObject2D(const PointD& location, COLORREF colour, double lineWeight,
                                   StippleType stipple)
    : DrawableObjectBase(colour, lineWeight, stipple), m_location(location)
{
}

void DrawableObject2D::DrawingSetup()
{
    DrawableObjectBase::DrawingSetup();
    // A weight of 0 or less (filled shapes) is no line width.
    if (m_lineWeight > 0.0)
        glLineWidth(float(m_lineWeight));
}

// The width returns to GL's default of 1 even for shapes that set none. The stipple step repeats
// the base cleanup instead of calling it, so a change to one belongs in the other too.
void DrawableObject2D::DrawingCleanup()
{
    glLineWidth(1.0f);
    if (m_stipple != NoStipple)
        glDisable(GL_LINE_STIPPLE);
}

// The moved location is kept in m_location just long enough for the virtual two-argument Draw to
// read it. The offset is added before scaling: x = 10 with offset 5 and scale 2 is drawn at 30.
// Overrides call this while their own members hold scaled values.
void DrawableObject2D::Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
                            const PointD& offset)
{
    // The scales are rounded to float here as in the overrides, so location and size are scaled by
    // the same number.
    const double sx = float(scaleX), sy = float(scaleY);
    const PointD saved = m_location;
    m_location = {sx * (offset.first + saved.first), sy * (offset.second + saved.second)};
    Draw(fontListBase, circleList);
    m_location = saved;
}

void DrawableObject2D::DrawTextA(unsigned fontListBase, const std::string& text, const PointD& location,
                                 const PointD& offset)
{
    if (text.empty())
        return;
    // Only the characters with glyph lists are drawn: other codes would
    // call lists that are not the font's.
    std::string drawable;
    drawable.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 32 && c <= 127)
            drawable.push_back(char(c));
    }
    if (drawable.empty() || fontListBase == 0)
        return;
    double modelview[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    // Dividing by the matrix's x and y scale cancels the zoom that glRasterPos2d applies: an
    // offset of 6 at zoom 2 is passed on as 3 units. With a zero scale the offset is used
    // undivided, which avoids a division by zero.
    const double ox = modelview[0] != 0.0 ? offset.first / modelview[0] : offset.first;
    const double oy = modelview[5] != 0.0 ? offset.second / modelview[5] : offset.second;
    glRasterPos2d(location.first + ox, location.second + oy);
    // Saves the caller's list base, which glPopAttrib restores once the text is drawn.
    glPushAttrib(GL_LIST_BIT);
    // The list base may lie below 32: list numbers are base + code.
    glListBase(fontListBase - 32);
    // Each byte is added to the list base, so 'A' (65) calls list fontListBase + 33. When
    // fontListBase is below 32 the unsigned subtraction wraps round, and adding the code wraps it
    // back.
    glCallLists(GLsizei(drawable.size()), GL_UNSIGNED_BYTE, drawable.data());
    glPopAttrib();
}

// The translation comes first so that the location is zoomed with the view. The inverse scale
// after it brings the matrix diagonal back to 1, so the disc keeps its size: at zoom 2 it is
// halved, then doubled. Only the diagonal is read, so the modelview is expected to hold scale and
// translation without rotation.
void DrawableObject2D::DrawCircle(unsigned circleList, const PointD& location)
{
    double modelview[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    // A zero on the diagonal has no inverse, so nothing is drawn.
    if (modelview[0] == 0.0 || modelview[5] == 0.0 || modelview[10] == 0.0)
        return;
    glPushMatrix();
    glTranslated(location.first, location.second, 0.0);
    glScaled(1.0 / modelview[0], 1.0 / modelview[5], 1.0 / modelview[10]);
    glCallList(circleList);
    glPopMatrix();
}

// ---- Dot ----

Dot::Dot(const PointD& location, COLORREF colour, double pointSize)
    : DrawableObject2D(location, colour, 1.0, NoStipple), m_pointSize(pointSize)
{
}

// The point size is in window pixels, so the five-argument Draw moves a dot without resizing it.
// It must be set before glBegin, as GL rejects glPointSize between glBegin and glEnd.
void Dot::Draw(unsigned, unsigned)
{
    DrawingSetup();
    glPointSize(float(m_pointSize));
    glBegin(GL_POINTS);
    glVertex2d(m_location.first, m_location.second);
    glEnd();
    DrawingCleanup();
}

// ---- Cross ----

Cross::Cross(const PointD& location, COLORREF colour, double armLength, double lineWeight)
    : DrawableObject2D(location, colour, lineWeight, NoStipple), m_armLength(armLength), m_angleDegrees(0.0)
{
}

Cross::Cross(const PointD& location, double angleDegrees, COLORREF colour, double armLength,
             double lineWeight)
    : DrawableObject2D(location, colour, lineWeight, NoStipple), m_armLength(armLength),
      m_angleDegrees(angleDegrees)
{
}

// One arm length serves both strokes, so it follows scaleX alone, while the location follows both
// scales.
void Cross::Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
                 const PointD& offset)
{
    const double arm = m_armLength;
    m_armLength = arm * float(scaleX);
    DrawableObject2D::Draw(fontListBase, circleList, scaleX, scaleY, offset);
    m_armLength = arm;
}

// Both strokes come from one vector (c, s): the first runs along it, the second along the same
// vector turned by 90 degrees, (-s, c). The arm is measured from the centre, so arm 10 at 0
// degrees reaches from x - 10 to x + 10 and from y - 10 to y + 10.
void Cross::Draw(unsigned, unsigned)
{
    DrawingSetup();
    const double theta = m_angleDegrees * M_PI / 180.0;
    const double c = m_armLength * std::cos(theta);
    const double s = m_armLength * std::sin(theta);
    const double x = m_location.first, y = m_location.second;
    glBegin(GL_LINES);
    glVertex2d(x - c, y - s);
    glVertex2d(x + c, y + s);
    glVertex2d(x - s, y + c);
    glVertex2d(x + s, y - c);
    glEnd();
    DrawingCleanup();
}

// ---- Rect and Square ----

Rect::Rect(const RectI& rect, COLORREF colour, double lineWeight, StippleType stipple)
    : DrawableObject2D({double(rect.x), double(rect.y)}, colour, lineWeight, stipple), m_width(rect.width),
      m_height(rect.height)
{
}

Rect::Rect(const RectD& rect, COLORREF colour, double lineWeight, StippleType stipple)
    : DrawableObject2D({rect.x, rect.y}, colour, lineWeight, stipple), m_width(rect.width),
      m_height(rect.height)
{
}

Rect::Rect(const PointD& corner, double width, double height, COLORREF colour, double lineWeight,
           StippleType stipple)
    : DrawableObject2D(corner, colour, lineWeight, stipple), m_width(width), m_height(height)
{
}

// The offset enters the corner only, not the size: a rectangle 10 wide at x = 5, with offset 1 and
// scale 2, is drawn 20 wide from x = 12.
void Rect::Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
                const PointD& offset)
{
    const double width = m_width, height = m_height;
    m_width = width * float(scaleX);
    m_height = height * float(scaleY);
    DrawableObject2D::Draw(fontListBase, circleList, scaleX, scaleY, offset);
    m_width = width;
    m_height = height;
}

void Rect::Draw(unsigned, unsigned)
{
    DrawingSetup();
    const double x = m_location.first, y = m_location.second;
    // The same test as in DrawingSetup picks the primitive, so a filled rectangle sets no line
    // width. The corners follow the edge in order, as both primitives need, and the loop closes
    // itself.
    glBegin(m_lineWeight > 0.0 ? GL_LINE_LOOP : GL_QUADS);
    glVertex2d(x, y);
    glVertex2d(x + m_width, y);
    glVertex2d(x + m_width, y + m_height);
    glVertex2d(x, y + m_height);
    glEnd();
    DrawingCleanup();
}

Square::Square(const PointD& corner, COLORREF colour, double sideLength, double lineWeight)
    : Rect(corner, sideLength, sideLength, colour, lineWeight, NoStipple)
{
}

// ---- Line and LineToDot ----

Line::Line(const PointD& start, const PointD& end, COLORREF colour, double lineWeight, StippleType stipple)
    : DrawableObject2D(start, colour, lineWeight, stipple), m_end(end)
{
}

// The end is moved here and the start by the base version, which then reaches Line's two-argument
// Draw while both hold moved values.
void Line::Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
                const PointD& offset)
{
    const double sx = float(scaleX), sy = float(scaleY);
    const PointD end = m_end;
    m_end = {sx * (offset.first + end.first), sy * (offset.second + end.second)};
    DrawableObject2D::Draw(fontListBase, circleList, scaleX, scaleY, offset);
    m_end = end;
}

void Line::Draw(unsigned, unsigned)
{
    DrawingSetup();
    glBegin(GL_LINES);
    glVertex2d(m_location.first, m_location.second);
    glVertex2d(m_end.first, m_end.second);
    glEnd();
    // The dot takes the colour already set for the line. Its size is in window pixels and does not
    // follow the scale.
    if (m_endDot) {
        glPointSize(5.0f);
        glBegin(GL_POINTS);
        glVertex2d(m_end.first, m_end.second);
        glEnd();
    }
    DrawingCleanup();
}

LineToDot::LineToDot(const PointD& start, const PointD& end, COLORREF colour, double lineWeight,
                     StippleType stipple)
    : Line(start, end, colour, lineWeight, stipple)
{
    // Line::Draw does the drawing, so this type needs the flag and no Draw of its own.
    m_endDot = true;
}

// ---- Arrow ----

Arrow::Arrow(const PointD& start, const PointD& end, COLORREF colour, double lineWeight, double headLength,
             double headAngleDegrees)
    : DrawableObject2D(start, colour, lineWeight, NoStipple), m_end(end), m_headLength(headLength),
      m_headAngleDegrees(headAngleDegrees)
{
    SetArrowHead();
}

void Arrow::SetEndPoint(const PointD& end)
{
    m_end = end;
    SetArrowHead();
}

// Each barb lies m_headLength from the end, in the shaft's direction turned by 180 degrees less
// the head angle, to either side. A shaft from (0, 0) to (10, 0) with head length 2 and angle 30
// gives barbs at about (8.27, 1) and (8.27, -1). The barbs are stored, so a new end needs a new
// call.
void Arrow::SetArrowHead()
{
    if (m_headAngleDegrees == 0.0)
        return;
    const double theta = std::atan2(m_end.second - m_location.second, m_end.first - m_location.first);
    const double a = M_PI - m_headAngleDegrees * M_PI / 180.0;
    m_barb1 = {m_end.first + m_headLength * std::cos(theta + a),
               m_end.second + m_headLength * std::sin(theta + a)};
    m_barb2 = {m_end.first + m_headLength * std::cos(theta - a),
               m_end.second + m_headLength * std::sin(theta - a)};
}

// Start, end and both barbs are moved as finished points, so the head scales with the shaft.
// Calling SetArrowHead on the moved ends would build it with the unscaled m_headLength.
void Arrow::Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
                 const PointD& offset)
{
    const double sx = float(scaleX), sy = float(scaleY);
    auto moved = [&](const PointD& p) {
        return PointD{sx * (offset.first + p.first), sy * (offset.second + p.second)};
    };
    const PointD start = m_location, end = m_end, barb1 = m_barb1, barb2 = m_barb2;
    m_location = moved(start);
    m_end = moved(end);
    m_barb1 = moved(barb1);
    m_barb2 = moved(barb2);
    Draw(fontListBase, circleList);
    m_location = start;
    m_end = end;
    m_barb1 = barb1;
    m_barb2 = barb2;
}

void Arrow::Draw(unsigned, unsigned)
{
    DrawingSetup();
    glBegin(GL_LINES);
    glVertex2d(m_location.first, m_location.second);
    glVertex2d(m_end.first, m_end.second);
    // With angle 0 the barbs were not computed, so only the shaft is drawn. GL_LINES takes
    // vertices in pairs, hence the end point is repeated for each barb.
    if (m_headAngleDegrees != 0.0) {
        glVertex2d(m_barb1.first, m_barb1.second);
        glVertex2d(m_end.first, m_end.second);
        glVertex2d(m_barb2.first, m_barb2.second);
        glVertex2d(m_end.first, m_end.second);
    }
    glEnd();
    DrawingCleanup();
}

// ---- Ellipse and Circle ----

Ellipse::Ellipse(const PointD& centre, double radiusX, double radiusY, COLORREF colour, double lineWeight,
                 StippleType stipple)
    : DrawableObject2D(centre, colour, lineWeight, stipple), m_radiusX(radiusX), m_radiusY(radiusY)
{
}

void Ellipse::Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
                   const PointD& offset)
{
    const double rx = m_radiusX, ry = m_radiusY;
    m_radiusX = rx * float(scaleX);
    m_radiusY = ry * float(scaleY);
    DrawableObject2D::Draw(fontListBase, circleList, scaleX, scaleY, offset);
    m_radiusX = rx;
    m_radiusY = ry;
}

// The vertices stand 18 degrees apart and the loop joins the last to the first. The chords cut
// slightly inside the true curve, by about 0.12 at radius 10.
void Ellipse::Draw(unsigned, unsigned)
{
    DrawingSetup();
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 20; ++i) {
        const double t = 2.0 * M_PI * i / 20.0;
        glVertex2d(m_location.first + m_radiusX * std::cos(t), m_location.second + m_radiusY * std::sin(t));
    }
    glEnd();
    DrawingCleanup();
}

Circle::Circle(const PointD& centre, double radius, COLORREF colour, double lineWeight, StippleType stipple)
    : Ellipse(centre, radius, radius, colour, lineWeight, stipple)
{
}

// ---- Contours ----

Contour::Contour(const std::vector<POINT>* points, COLORREF colour, double lineWeight, StippleType stipple)
    : DrawableObject2D({0.0, 0.0}, colour, lineWeight, stipple), m_points(points)
{
}

// The first pair joins the last point to the first, which closes the ring, and the loop adds the
// rest: n points give n segments. A single point yields one segment of no length. An empty or null
// list returns before DrawingSetup, so no GL state changes.
void Contour::Draw(unsigned, unsigned)
{
    if (!m_points || m_points->empty())
        return;
    DrawingSetup();
    const std::vector<POINT>& p = *m_points;
    glBegin(GL_LINES);
    glVertex2i(p.back().x, p.back().y);
    glVertex2i(p.front().x, p.front().y);
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        glVertex2i(p[i].x, p[i].y);
        glVertex2i(p[i + 1].x, p[i + 1].y);
    }
    glEnd();
    DrawingCleanup();
}

ContourVec::ContourVec(const std::vector<PointD>* points, COLORREF colour, double lineWeight,
                       StippleType stipple)
    : DrawableObject2D({0.0, 0.0}, colour, lineWeight, stipple), m_points(points)
{
}

// Builds the same closed ring as Contour::Draw, from points with double coordinates.
void ContourVec::Draw(unsigned, unsigned)
{
    if (!m_points || m_points->empty())
        return;
    DrawingSetup();
    const std::vector<PointD>& p = *m_points;
    glBegin(GL_LINES);
    glVertex2d(p.back().first, p.back().second);
    glVertex2d(p.front().first, p.front().second);
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        glVertex2d(p[i].first, p[i].second);
        glVertex2d(p[i + 1].first, p[i + 1].second);
    }
    glEnd();
    DrawingCleanup();
}

// ---- Annotation ----

Annotation::Annotation(const PointD& location, const std::string& text, COLORREF colour, double lineWeight,
                       StippleType stipple)
    : DrawableObject2D(location, colour, lineWeight, stipple), m_text(text)
{
}

void Annotation::Draw(unsigned fontListBase, unsigned)
{
    // The colour has to be set before DrawTextA, because glRasterPos2d records the current colour
    // for the text that follows.
    DrawingSetup();
    DrawTextA(fontListBase, m_text, m_location, {0.0, 0.0});
    DrawingCleanup();
}

} // namespace kivora::graphics
