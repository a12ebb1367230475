// The overlay shapes of an image-mode view: dots, crosses, rectangles and
// squares, lines (with or without an end dot), arrows, ellipses and
// circles, contours and text. Each is a small copyable value that knows its
// colour, line weight, stipple and location and draws itself with
// immediate-mode OpenGL into the context the view has made current.
// DrawableObjectBase is also the base of the 3-D drawables.
#pragma once

#include "GraphicsHelper/GraphicsTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivora::graphics {

// Line stipples: 0 none; 1 to 10 the patterns of stipplePattern; any other
// value a solid pattern.
enum StippleType : int32_t { NoStipple = 0 };

// The factor and 16-bit pattern of a stipple; false for NoStipple.
bool stipplePattern(StippleType stipple, int& factor, uint16_t& pattern);

class DrawableObjectBase {
public:
    DrawableObjectBase(COLORREF colour, double lineWeight, StippleType stipple);
    virtual ~DrawableObjectBase() = default;

    COLORREF GetColor() const { return m_colour; }
    void SetColor(COLORREF colour) { m_colour = colour; }
    double GetLineWeight() const { return m_lineWeight; }
    void SetLineWeight(double weight) { m_lineWeight = weight; }
    StippleType GetLineStipple() const { return m_stipple; }
    void SetLineStipple(StippleType stipple) { m_stipple = stipple; }

    // The current GL colour becomes (red, green, blue) / 255.
    virtual void glSetColorNow(COLORREF colour);

protected:
    // Colour, then the stipple when there is one.
    virtual void DrawingSetup();
    virtual void DrawingCleanup();

    COLORREF m_colour;
    StippleType m_stipple;
    double m_lineWeight;
};

class DrawableObject2D : public DrawableObjectBase {
public:
    DrawableObject2D(const PointD& location, COLORREF colour, double lineWeight, StippleType stipple);
    ~DrawableObject2D() override = default;

    // Draws with the location taken as (scaleX (offset.x + x), scaleY
    // (offset.y + y)): the view draws its fixed drawables, given in window
    // pixels, this way.
    virtual void Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
                      const PointD& offset);
    virtual void Draw(unsigned fontListBase, unsigned circleList) = 0;
    virtual void SetLocation(const PointD& location) { m_location = location; }
    const PointD& GetLocation() const { return m_location; }

protected:
    void DrawingSetup() override;
    void DrawingCleanup() override;
    // Text at location + offset, the offset in window pixels; only the
    // characters 32 to 127 have glyphs.
    void DrawTextA(unsigned fontListBase, const std::string& text, const PointD& location,
                   const PointD& offset);
    // The view's disc of radius 5 window pixels at the location.
    void DrawCircle(unsigned circleList, const PointD& location);

    PointD m_location;
};

class Dot : public DrawableObject2D {
public:
    Dot(const PointD& location, COLORREF colour, double pointSize);
    using DrawableObject2D::Draw;
    void Draw(unsigned fontListBase, unsigned circleList) override;
    double GetPointSize() const { return m_pointSize; }
    void SetPointSize(double size) { m_pointSize = size; }

protected:
    double m_pointSize;
};

class Cross : public DrawableObject2D {
public:
    Cross(const PointD& location, COLORREF colour, double armLength, double lineWeight);
    Cross(const PointD& location, double angleDegrees, COLORREF colour, double armLength, double lineWeight);
    // The arm length is scaled too, so a fixed cross keeps its size.
    void Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
              const PointD& offset) override;
    void Draw(unsigned fontListBase, unsigned circleList) override;
    double GetArmLength() const { return m_armLength; }
    void SetArmLength(double length) { m_armLength = length; }
    double GetAngleDegrees() const { return m_angleDegrees; }
    void SetAngleDegrees(double degrees) { m_angleDegrees = degrees; }

protected:
    double m_armLength;
    double m_angleDegrees;
};

// Outlined with a line weight above 0, filled otherwise.
class Rect : public DrawableObject2D {
public:
    Rect(const RectI& rect, COLORREF colour, double lineWeight, StippleType stipple = NoStipple);
    Rect(const RectD& rect, COLORREF colour, double lineWeight, StippleType stipple = NoStipple);
    Rect(const PointD& corner, double width, double height, COLORREF colour, double lineWeight,
         StippleType stipple = NoStipple);
    // Width and height are scaled too, so a fixed rectangle keeps its size.
    void Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
              const PointD& offset) override;
    void Draw(unsigned fontListBase, unsigned circleList) override;
    double GetWidth() const { return m_width; }
    double GetHeight() const { return m_height; }
    virtual void SetWidth(double width) { m_width = width; }
    virtual void SetHeight(double height) { m_height = height; }

protected:
    double m_width;
    double m_height;
};

class Square : public Rect {
public:
    Square(const PointD& corner, COLORREF colour, double sideLength, double lineWeight);
    double GetSideLength() const { return m_width; }
    void SetSideLength(double side)
    {
        m_width = side;
        m_height = side;
    }
    // A square keeps its sides equal: these do nothing.
    void SetWidth(double) override {}
    void SetHeight(double) override {}
};

class Line : public DrawableObject2D {
public:
    Line(const PointD& start, const PointD& end, COLORREF colour, double lineWeight,
         StippleType stipple = NoStipple);
    // The end point moves by the same rule as the start.
    void Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
              const PointD& offset) override;
    void Draw(unsigned fontListBase, unsigned circleList) override;
    const PointD& GetEndPoint() const { return m_end; }
    void SetEndPoint(const PointD& end) { m_end = end; }
    bool HasEndDot() const { return m_endDot; }

protected:
    bool m_endDot = false;
    PointD m_end;
};

// A line with a dot of size 5 at its end.
class LineToDot : public Line {
public:
    LineToDot(const PointD& start, const PointD& end, COLORREF colour, double lineWeight,
              StippleType stipple = NoStipple);
};

class Arrow : public DrawableObject2D {
public:
    Arrow(const PointD& start, const PointD& end, COLORREF colour, double lineWeight, double headLength,
          double headAngleDegrees);
    void Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
              const PointD& offset) override;
    void Draw(unsigned fontListBase, unsigned circleList) override;
    const PointD& GetEndPoint() const { return m_end; }
    // Also recomputes the head.
    void SetEndPoint(const PointD& end);
    const PointD& GetBarb1() const { return m_barb1; }
    const PointD& GetBarb2() const { return m_barb2; }
    double GetHeadLength() const { return m_headLength; }
    double GetHeadAngleDegrees() const { return m_headAngleDegrees; }

protected:
    // The two barb points from the shaft's direction; none for angle 0.
    void SetArrowHead();

    PointD m_end;
    PointD m_barb1;
    PointD m_barb2;
    double m_headLength;
    double m_headAngleDegrees;
};

// A ring of 20 vertices.
class Ellipse : public DrawableObject2D {
public:
    Ellipse(const PointD& centre, double radiusX, double radiusY, COLORREF colour, double lineWeight,
            StippleType stipple = NoStipple);
    // The radii are scaled too, so a fixed ellipse keeps its size.
    void Draw(unsigned fontListBase, unsigned circleList, double scaleX, double scaleY,
              const PointD& offset) override;
    void Draw(unsigned fontListBase, unsigned circleList) override;
    double GetRadiusX() const { return m_radiusX; }
    void SetRadiusX(double r) { m_radiusX = r; }
    double GetRadiusY() const { return m_radiusY; }
    void SetRadiusY(double r) { m_radiusY = r; }

protected:
    double m_radiusX;
    double m_radiusY;
};

class Circle : public Ellipse {
public:
    Circle(const PointD& centre, double radius, COLORREF colour, double lineWeight,
           StippleType stipple = NoStipple);
    double GetRadius() const { return m_radiusX; }
    void SetRadius(double r)
    {
        m_radiusX = r;
        m_radiusY = r;
    }
};

// A closed ring through integer points. The vector is the caller's and must
// outlive every draw; the location is not used.
class Contour : public DrawableObject2D {
public:
    Contour(const std::vector<POINT>* points, COLORREF colour, double lineWeight,
            StippleType stipple = NoStipple);
    using DrawableObject2D::Draw;
    void Draw(unsigned fontListBase, unsigned circleList) override;
    const std::vector<POINT>* GetPointList() const { return m_points; }
    void SetPointList(const std::vector<POINT>* points) { m_points = points; }

protected:
    const std::vector<POINT>* m_points;
};

class ContourVec : public DrawableObject2D {
public:
    ContourVec(const std::vector<PointD>* points, COLORREF colour, double lineWeight,
               StippleType stipple = NoStipple);
    using DrawableObject2D::Draw;
    void Draw(unsigned fontListBase, unsigned circleList) override;
    const std::vector<PointD>* GetPointList() const { return m_points; }
    void SetPointList(const std::vector<PointD>* points) { m_points = points; }

protected:
    const std::vector<PointD>* m_points;
};

// Text starting at the location, in the view's 10-pixel bold font, not
// scaled by the zoom.
class Annotation : public DrawableObject2D {
public:
    Annotation(const PointD& location, const std::string& text, COLORREF colour, double lineWeight = 1.0,
               StippleType stipple = NoStipple);
    using DrawableObject2D::Draw;
    void Draw(unsigned fontListBase, unsigned circleList) override;
    const std::string& GetChars() const { return m_text; }
    void SetChars(const std::string& text) { m_text = text; }

protected:
    std::string m_text;
};

} // namespace kivora::graphics
