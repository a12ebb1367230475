// The 3-D drawables' geometry as OpenGL receives it: each shape is drawn in
// feedback mode under an orthographic projection, and the vertices that
// come back (with their colours) are compared with the shape's measures.
#include "GraphicsHelper/Drawables3D.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace kivora::graphics;

namespace {

// Captures the vertices OpenGL would rasterise and measures shapes by them, with no pixels
// involved. The fixture makes a real context current, since every GL call here needs one. The
// feedback helper sets up the projection, runs a drawing callback and decodes the returned token
// stream into vertices in model units. The test then sorts these by colour, by position or by
// whether they belong to a filled primitive, and gathers them into spans whose ends are compared
// with the expected sizes.
constexpr double kHalf = 4.0;   // the projection covers -4 .. 4 on every axis
// Larger than the 64 x 64 canvas, which does no harm because feedback mode writes nothing to the
// window.
constexpr int kViewport = 1000;  // window pixels of the feedback viewport
constexpr double kTolerance = 1e-4;

struct Vertex {
    double x, y, z;
    float r, g, b;
    bool polygon;  // of a filled primitive (not a line)
};

class Drawables3D : public ::testing::Test, public gfxtest::FrameTest {
protected:
    void SetUp() override
    {
        // Owned by its parent panel, as wxWidgets child windows are, so the fixture never deletes
        // it.
        canvas = new wxGLCanvas(panel(), wxID_ANY, nullptr, wxPoint(0, 0), wxSize(64, 64));
        ASSERT_TRUE(show());
        ASSERT_TRUE(kvtest::pumpUntil([&] { return kvtest::hasNativeSize(canvas); }));
        context = std::make_unique<wxGLContext>(canvas);
        ASSERT_TRUE(canvas->SetCurrent(*context));
    }
    void TearDown() override
    {
        // A context is freed whole only when it is no longer current.
        if (Display* display = glXGetCurrentDisplay())
            glXMakeCurrent(display, None, nullptr);
        // Released here, while the canvas still exists; FrameTest's destructor destroys the frame
        // afterwards.
        context.reset();
    }

    // The vertices the drawing sends, in model coordinates.
    std::vector<Vertex> feedback(const std::function<void()>& draw)
    {
        glViewport(0, 0, kViewport, kViewport);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-kHalf, kHalf, -kHalf, kHalf, -kHalf, kHalf);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Without lighting the returned colours are the ones the shape set, which the test relies
        // on to tell its parts apart. Without culling, faces turned away are returned too.
        glDisable(GL_LIGHTING);
        glDisable(GL_CULL_FACE);
        std::vector<GLfloat> buffer(1 << 21);
        // The buffer must be named before feedback mode is entered, otherwise OpenGL refuses the
        // switch.
        glFeedbackBuffer(GLsizei(buffer.size()), GL_3D_COLOR, buffer.data());
        glRenderMode(GL_FEEDBACK);
        draw();
        // Leaving feedback mode returns the number of values written, or a negative number if they
        // did not fit. In that case the loop below does not run and the result is empty.
        const GLint used = glRenderMode(GL_RENDER);
        EXPECT_GE(used, 0) << "the feedback buffer overflowed";
        std::vector<Vertex> out;
        auto take = [&](GLint& i, bool polygon) {
            const double wx = buffer[size_t(i)], wy = buffer[size_t(i) + 1], wz = buffer[size_t(i) + 2];
            // Undoes the viewport and the projection: x = -1 arrives as 375, and 375 / 1000 * 8 -
            // 4 = -1. Depth runs the other way, from 0 at z = 4 to 1 at z = -4, so z = -3 arrives
            // as 0.875 and 4 * (1 - 1.75) = -3.
            out.push_back({wx / kViewport * 2 * kHalf - kHalf, wy / kViewport * 2 * kHalf - kHalf,
                           kHalf * (1.0 - 2.0 * wz), buffer[size_t(i) + 3], buffer[size_t(i) + 4],
                           buffer[size_t(i) + 5], polygon});
            i += 7;  // x, y, z and RGBA
        };
        for (GLint i = 0; i < used;) {
            const GLint token = GLint(buffer[size_t(i++)]);
            if (token == GL_POLYGON_TOKEN) {
                // A polygon token is followed by its vertex count; a triangle takes 2 + 3 * 7 = 23
                // values.
                const GLint n = GLint(buffer[size_t(i++)]);
                for (GLint k = 0; k < n; ++k)
                    take(i, true);
            } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
                take(i, false);
                take(i, false);
            } else if (token == GL_POINT_TOKEN || token == GL_BITMAP_TOKEN || token == GL_DRAW_PIXEL_TOKEN ||
                       token == GL_COPY_PIXEL_TOKEN) {
                take(i, false);
            } else if (token == GL_PASS_THROUGH_TOKEN) {
                // Carries a single value and no vertex.
                ++i;
            } else {
                ADD_FAILURE() << "unknown feedback token " << token;
                // The length of an unknown entry is not known either, so the rest of the buffer
                // cannot be read in step.
                break;
            }
        }
        return out;
    }

    wxGLCanvas* canvas = nullptr;
    std::unique_ptr<wxGLContext> context;
};

// Starts inside out, so a span that received no vertex fails the comparisons instead of passing by
// chance.
struct Span {
    double min = 1e9, max = -1e9;
    void add(double v)
    {
        min = std::min(min, v);
        max = std::max(max, v);
    }
};

TEST_F(Drawables3D, Feedback)
{
    {
        SCOPED_TRACE("a cube at 0 with lengths (1, 2, 3)");
        Cube cube({0, 0, 0}, {1, 2, 3}, {0, 0, 0}, rgbColor(255, 255, 255));
        const auto vertices = feedback([&] { cube.Draw(); });
        ASSERT_FALSE(vertices.empty());
        Span x, y, z;
        for (const Vertex& v : vertices) {
            x.add(v.x);
            y.add(v.y);
            z.add(v.z);
        }
        // The cube's position is its upper corner: it extends from 0 towards the negative side on
        // each axis.
        EXPECT_NEAR(x.min, -1, kTolerance);
        EXPECT_NEAR(x.max, 0, kTolerance);
        EXPECT_NEAR(y.min, -2, kTolerance);
        EXPECT_NEAR(y.max, 0, kTolerance);
        EXPECT_NEAR(z.min, -3, kTolerance);
        EXPECT_NEAR(z.max, 0, kTolerance);
    }
    {
        SCOPED_TRACE("an axis of length 0.1: the x head");
        Axis axis({0, 0, 0}, {0, 0, 0}, ColorAxis3D(rgbColor(255, 0, 0), rgbColor(0, 255, 0), rgbColor(0, 0, 255)),
                  0.1, nullptr);
        const auto vertices = feedback([&] { axis.Draw(); });
        Span x, radius, armX;
        for (const Vertex& v : vertices) {
            // The x axis is the red one, so the colour alone separates it from the y and z axes.
            const bool red = v.r > 0.9f && v.g < 0.1f && v.b < 0.1f;
            if (red && v.polygon) {
                x.add(v.x);
                radius.add(std::hypot(v.y, v.z));
            } else if (red) {
                armX.add(v.x);
            }
        }
        // The head takes the last eighth of the length: 0.1 - 0.1 / 8 = 0.0875.
        EXPECT_NEAR(x.min, 0.0875, kTolerance);
        EXPECT_NEAR(x.max, 0.1, kTolerance);
        EXPECT_NEAR(radius.max, 0.1 / 24, kTolerance);
        EXPECT_NEAR(armX.min, 0.0, kTolerance);  // without arm colours the arm is in the head's
        EXPECT_NEAR(armX.max, 0.1, kTolerance);
    }
    {
        SCOPED_TRACE("an arrow (0, 0, 0) to (0, 0, 1), head 0.1 at 30 degrees");
        Arrow3D arrow({0, 0, 0}, {0, 0, 1}, rgbColor(255, 255, 0), 0.1, 30.0, 1.0);
        const auto vertices = feedback([&] { arrow.Draw(); });
        Span headZ, headRadius, shaftZ;
        for (const Vertex& v : vertices) {
            if (v.polygon) {
                headZ.add(v.z);
                headRadius.add(std::hypot(v.x, v.y));
            } else {
                shaftZ.add(v.z);
            }
        }
        // The head size is measured along its slant: it starts at 1 - 0.1 * cos(30) = 0.9134 and
        // is 0.1 * sin(30) = 0.05 wide from the axis.
        EXPECT_NEAR(headZ.min, 0.9134, kTolerance);
        EXPECT_NEAR(headZ.max, 1.0, kTolerance);
        EXPECT_NEAR(headRadius.max, 0.05, kTolerance);
        EXPECT_NEAR(shaftZ.min, 0.0, kTolerance);
        EXPECT_NEAR(shaftZ.max, 1.0, kTolerance);
        // Start and end coincide, so there is no direction to point the head in.
        Arrow3D none({0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, rgbColor(255, 255, 0), 0.1, 30.0, 1.0);
        EXPECT_TRUE(feedback([&] { none.Draw(); }).empty()) << "a zero-length arrow draws nothing";
    }
    {
        SCOPED_TRACE("a camera from an identity matrix: the lens along +y at z -0.025");
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Camera camera(identity, rgbColor(0, 0, 255));
        const auto vertices = feedback([&] { camera.Draw(); });
        // The body ends at y = 0.0175: what lies beyond is the lens tube.
        Span lensY, lensRadius;
        for (const Vertex& v : vertices) {
            // The tolerance keeps out vertices on the body's end face that rounding pushed
            // slightly past it.
            if (v.y > 0.0175 + kTolerance) {
                lensY.add(v.y);
                // Distance from the lens axis, which runs along y at x = 0 and z = -0.025.
                lensRadius.add(std::hypot(v.x, v.z + 0.025));
            }
        }
        // Needs vertices at two different y values at least; an empty span fails here as well.
        ASSERT_LT(lensY.min, lensY.max);
        EXPECT_NEAR(lensY.max, 0.025, kTolerance);
        // Minimum and maximum agree, so every vertex beyond the body lies on the tube's wall and
        // none at its centre.
        EXPECT_NEAR(lensRadius.min, 0.025, kTolerance);
        EXPECT_NEAR(lensRadius.max, 0.025, kTolerance);
    }
}

}  // namespace
