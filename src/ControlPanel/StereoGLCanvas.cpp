// Draws lit, textured OpenGL scenes in a wx canvas for one eye or two, on a stereo visual where
// the display has one. A paint event runs renderNow, which makes the context current, sets the
// viewport, runs initializeGl before the first frame and then calls Render. Render sets projection
// and camera per eye and calls RenderScene, which clears and draws; the sphere canvas replaces
// that scene but keeps the cube's setup. GL state is set up on the first frame because it needs a
// current context. The define must precede the GL headers, which then declare glGenerateMipmap.
#define GL_GLEXT_PROTOTYPES 1
#include "ControlPanel/StereoGLCanvas.h"

#include "Platform/Graphics/Window.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/log.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstring>
#include <vector>

namespace graphics = kivora::platform::graphics;

namespace {

// Double-buffered RGBA, 8 bits a channel at least; the depth buffer the
// scenes' depth test needs (GLX gives none unless asked).
constexpr int kStereoAttributes[] = {WX_GL_DOUBLEBUFFER,
                                     WX_GL_STEREO,
                                     WX_GL_RGBA,
                                     WX_GL_BUFFER_SIZE,
                                     1,
                                     WX_GL_MIN_RED,
                                     8,
                                     WX_GL_MIN_GREEN,
                                     8,
                                     WX_GL_MIN_BLUE,
                                     8,
                                     WX_GL_DEPTH_SIZE,
                                     16,
                                     0};
// The stereo list without WX_GL_STEREO, for displays that refuse it. The scenes run on either
// visual, so a change to the depth or colour sizes belongs in both lists.
constexpr int kMonoAttributes[] = {WX_GL_DOUBLEBUFFER,
                                   WX_GL_RGBA,
                                   WX_GL_BUFFER_SIZE,
                                   1,
                                   WX_GL_MIN_RED,
                                   8,
                                   WX_GL_MIN_GREEN,
                                   8,
                                   WX_GL_MIN_BLUE,
                                   8,
                                   WX_GL_DEPTH_SIZE,
                                   16,
                                   0};

// Swaps wait for the vertical retrace where the GLX extension for it is
// there; without it the canvas renders without vertical sync.
void enableVerticalSync()
{
    // Both queries read the calling thread's current context, so this must run after SetCurrent;
    // with no GLX context current the swap interval is left alone.
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable)
        return;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    // The extension list is checked first because glXGetProcAddress can return a non-null address
    // for a function the driver does not support. The EXT form names the drawable, while the MESA
    // form acts on the current context.
    if (extensions && std::strstr(extensions, "GLX_EXT_swap_control")) {
        using SwapInterval = void (*)(Display*, GLXDrawable, int);
        if (auto f = reinterpret_cast<SwapInterval>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT"))))
            f(display, drawable, 1);
    } else if (extensions && std::strstr(extensions, "GLX_MESA_swap_control")) {
        using SwapInterval = int (*)(unsigned);
        if (auto f = reinterpret_cast<SwapInterval>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA"))))
            f(1);
    }
}

// One face of the cube: its normal and four corners, each a texture
// coordinate and a position whose components are +1 or -1 times the
// half-size.
struct Corner {
    float u, v;
    float x, y, z;
};
struct Face {
    float normal[3];
    Corner corners[4];
};
// Corners run counterclockwise seen from outside, which is GL's default front side, and v = 1 is
// the image's top row. On the +z face the first corner puts texture (0, 1) at the top left.
constexpr Face kFaces[] = {
    {{0, 0, -1}, {{1, 0, -1, -1, -1}, {1, 1, -1, 1, -1}, {0, 1, 1, 1, -1}, {0, 0, 1, -1, -1}}},
    {{0, 0, 1}, {{0, 1, -1, 1, 1}, {0, 0, -1, -1, 1}, {1, 0, 1, -1, 1}, {1, 1, 1, 1, 1}}},
    {{0, 1, 0}, {{0, 1, -1, 1, -1}, {0, 0, -1, 1, 1}, {1, 0, 1, 1, 1}, {1, 1, 1, 1, -1}}},
    {{0, -1, 0}, {{0, 1, -1, -1, 1}, {0, 0, -1, -1, -1}, {1, 0, 1, -1, -1}, {1, 1, 1, -1, 1}}},
    {{1, 0, 0}, {{1, 1, 1, 1, -1}, {0, 1, 1, 1, 1}, {0, 0, 1, -1, 1}, {1, 0, 1, -1, -1}}},
    {{-1, 0, 0}, {{0, 1, -1, 1, -1}, {0, 0, -1, -1, -1}, {1, 0, -1, -1, 1}, {1, 1, -1, 1, 1}}},
};

// The eyes of the stereo view: the eye's x and the frustum's shift (the
// eye offset 0.03 times near 0.1 over the viewing distance 0.42).
constexpr double kEyeOffset = 0.03;
// At the viewing distance the shift has grown by 0.42 / 0.1 = 4.2 times to 0.03, which cancels the
// eye offset: both eyes see the plane z = 0 at the same place on the screen. It is a literal, so
// changing the offset, near plane or distance means recomputing it.
constexpr double kFrustumShift = 0.007142857;
constexpr double kViewDistance = 0.42;
constexpr double kFrustumHalf = 0.08;
constexpr double kNear = 0.1;
constexpr double kFar = 1000.0;

// Shared by all sphere canvases in the process, so a canvas opened later continues from the angle
// the last one reached.
double g_spinAngle = StereoGLSphereCubeCanvas::kInitialSpin;

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(StereoGLCanvas, wxGLCanvas)
    EVT_PAINT(StereoGLCanvas::onPaint)
    EVT_SIZE(StereoGLCanvas::onSize)
    EVT_ERASE_BACKGROUND(StereoGLCanvas::onEraseBackground)
wxEND_EVENT_TABLE()
    // clang-format on

    const int* StereoGLCanvas::attributes()
{
    // The display is asked once per process. The result is one of the two arrays itself, which
    // lets the constructor recognise the stereo visual by comparing addresses.
    static const bool stereo = wxGLCanvas::IsDisplaySupported(kStereoAttributes);
    return stereo ? kStereoAttributes : kMonoAttributes;
}

StereoGLCanvas::StereoGLCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                               long style, const wxString& name, const wxPalette& palette)
    : wxGLCanvas(parent, id, attributes(), pos, size, style, name, palette), m_context(new wxGLContext(this)),
      m_stereoVisual(attributes() == kStereoAttributes)
{
}

StereoGLCanvas::~StereoGLCanvas()
{
    // Derived destructors have already run by now, so they could still use the context to free
    // their GL objects.
    delete m_context;
}

void StereoGLCanvas::makeCurrentAndPrepare()
{
    SetCurrent(*m_context);
    const wxSize size = GetClientSize();
    // Set on every frame, which is why onSize has no GL work to do: a resized canvas picks up its
    // new size at the next render.
    glViewport(0, 0, size.GetWidth(), size.GetHeight());
    if (!m_prepared) {
        // Set before the work, so setup is attempted once; a logo that failed to load is not
        // retried on later frames.
        m_prepared = true;
        enableVerticalSync();
        initializeGl();
    }
}

void StereoGLCanvas::renderNow(bool swap)
{
    // A GL context can be made current only on a window that is shown, so a hidden canvas skips
    // the frame and also postpones its setup.
    if (!IsShownOnScreen())
        return;
    makeCurrentAndPrepare();
    Render();
    glFlush();
    if (swap)
        SwapBuffers();
}

void StereoGLCanvas::onPaint(wxPaintEvent& event)
{
    // Unused, but a paint handler must create it: on some platforms the region otherwise stays
    // invalid and paint events keep coming.
    wxPaintDC dc(this);
    renderNow();
    event.Skip();
}

void StereoGLCanvas::onSize(wxSizeEvent& event)
{
    event.Skip();
}

void StereoGLCanvas::onEraseBackground(wxEraseEvent&)
{
    // Never erased: the GL draws every pixel.
}

void StereoGLCanvas::selectEyeBuffer(unsigned buffer)
{
    if (m_stereoVisual) {
        graphics::selectDrawBuffer(buffer);
        return;
    }
    // A mono visual has no right back buffer, and selecting it would be a GL error. The requested
    // eye is still recorded, but both eyes draw to GL_BACK; as each scene clears first, the second
    // eye's view remains.
    graphics::GlCallLog::record(graphics::GlCall::selectDrawBuffer(buffer));
    glDrawBuffer(GL_BACK);
}

// Needs a current context. The caller owns the returned name, which is valid even when the image
// failed to load; such a texture is incomplete, so GL draws as if texturing were off.
GLuint loadTexture(const std::string& path)
{
    wxImage image;
    {
        wxLogNull quiet; // a missing file only leaves the texture empty
        image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_ANY);
    }
    glEnable(GL_TEXTURE_2D);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (image.IsOk()) {
        const int width = image.GetWidth(), height = image.GetHeight();
        const bool alpha = image.HasAlpha();
        const int channels = alpha ? 4 : 3;
        const unsigned char* rgb = image.GetData();
        const unsigned char* alphas = image.GetAlpha();
        // The cast makes the whole product size_t, so a large image does not overflow int.
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * channels);
        // The image's top row becomes the texture's last.
        unsigned char* out = pixels.data();
        for (int row = height - 1; row >= 0; --row) {
            for (int x = 0; x < width; ++x) {
                // wxImage keeps colour as packed RGB triples and alpha in a separate plane, so one
                // index serves both. In a 5-pixel-wide image, row 1, x 2 gives 7: colour bytes 21
                // to 23 and alpha byte 7.
                const size_t at = static_cast<size_t>(row) * width + x;
                *out++ = rgb[3 * at];
                *out++ = rgb[3 * at + 1];
                *out++ = rgb[3 * at + 2];
                if (alpha)
                    *out++ = alphas[at];
            }
        }
        // Rows are packed tight (3 bytes a pixel need not fill a multiple of
        // 4); level 0 keeps the image's own size and the smaller levels are
        // built from it.
        GLint alignment = 4;
        // The old alignment is saved and restored so that other uploads keep theirs. With 4, a
        // 5-pixel RGB row of 15 bytes would be read as 16 and each following row would slip.
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const GLenum format = alpha ? GL_RGBA : GL_RGB;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE,
                     pixels.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    }
    glDisable(GL_TEXTURE_2D);
    return texture;
}

void drawTexturedCube(float s, GLuint texture, bool textured)
{
    if (textured) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    glBegin(GL_QUADS);
    // Positions are scaled here and not by the matrix, so the normals keep unit length for the
    // lighting. With s = 0.2 the corner (-1, 1, 1) becomes (-0.2, 0.2, 0.2).
    for (const Face& face : kFaces) {
        glNormal3fv(face.normal);
        for (const Corner& c : face.corners) {
            glTexCoord2f(c.u, c.v);
            glVertex3f(c.x * s, c.y * s, c.z * s);
        }
    }
    glEnd();
    if (textured)
        glDisable(GL_TEXTURE_2D);
}

// ---- the cube ---------------------------------------------------------------

StereoGLCubeCanvas::StereoGLCubeCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                       const wxSize& size, long style, const wxString& name,
                                       const wxPalette& palette)
    : StereoGLCanvas(parent, id, pos, size, style, name, palette)
{
}

StereoGLCubeCanvas::~StereoGLCubeCanvas()
{
    // The texture goes with the context, which the base deletes; deleting
    // it here needs the context current on a window that still exists.
    if (m_logoTexture && GetXWindow() && SetCurrent(context()))
        glDeleteTextures(1, &m_logoTexture);
}

void StereoGLCubeCanvas::initializeGl()
{
    const GLfloat white[] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, white);
    // The tracked properties are chosen before tracking is enabled, because enabling copies the
    // current colour into them at once. From then on glColor sets the lit colour of what is drawn.
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);

    const GLfloat position[] = {0.2f, 0.2f, 0.6f, 1.0f};
    const GLfloat diffuse[] = {0.4f, 0.4f, 0.4f, 1.0f};
    const GLfloat ambient[] = {0.5f, 0.5f, 0.5f, 1.0f};
    // GL transforms the position by the modelview matrix of this moment, still the identity on a
    // new context. The light therefore stays fixed relative to the eye and does not turn with the
    // scene.
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    // Ambient 0.5 plus at most 0.4 diffuse keeps a white surface between 0.5 and 0.9, so the logo
    // is not washed out.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);

    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);

    m_logoTexture = loadTexture(kLogoPath);

    glMatrixMode(GL_PROJECTION);
    glFrustum(-0.25, 0.25, -0.25, 0.25, 0.1, 1000);
    glMatrixMode(GL_MODELVIEW);
}

void StereoGLCubeCanvas::Render()
{
    glMatrixMode(GL_MODELVIEW);
    if (!m_stereo) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-kFrustumHalf, kFrustumHalf, -kFrustumHalf, kFrustumHalf, kNear, kFar);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(0, 0, kViewDistance, 0, 0, 0, 0, 1, 0);
        RenderScene();
        return;
    }
    struct Eye {
        double shift;
        unsigned buffer;
        double x;
    };
    // The left eye sits at x = -0.03 and its frustum runs from about -0.0729 to 0.0871; the right
    // eye mirrors both. The shift's sign must stay opposite to the eye's x, or the two views no
    // longer meet at z = 0.
    const Eye eyes[] = {{kFrustumShift, GL_BACK_LEFT, -kEyeOffset},
                        {-kFrustumShift, GL_BACK_RIGHT, kEyeOffset}};
    for (const Eye& eye : eyes) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-kFrustumHalf + eye.shift, kFrustumHalf + eye.shift, -kFrustumHalf, kFrustumHalf, kNear,
                  kFar);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        selectEyeBuffer(eye.buffer);
        // Each eye looks straight along -z from its own x, so the view directions stay parallel
        // and only the frustum shift makes the views converge.
        gluLookAt(eye.x, 0, kViewDistance, eye.x, 0, 0, 0, 1, 0);
        RenderScene();
    }
}

void StereoGLCubeCanvas::RenderScene()
{
    glClearColor(0, 0, 0, 1);
    // Both eyes share one depth buffer, so without this clear the second eye would be tested
    // against the first eye's depths.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Changes the modelview without restoring it; that works because Render reloads the matrix
    // before each scene.
    glRotatef(45, 0, 1, 0);
    // Turned by 45 degrees, the cube's edge reaches z = 0.2 * 1.414 = 0.283, which is 0.137 from
    // the camera and still beyond the near plane at 0.1. A much larger cube would be cut open.
    drawTexturedCube(0.2f, m_logoTexture);
}

// ---- the sphere and the spinning cube ------------------------------------

StereoGLSphereCubeCanvas::StereoGLSphereCubeCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                                   const wxSize& size, long style, const wxString& name,
                                                   const wxPalette& palette)
    : StereoGLCubeCanvas(parent, id, pos, size, style, name, palette), m_quadric(gluNewQuadric())
{
}

// The quadric is plain client memory, so freeing it needs no current context; it is null if GLU
// could not allocate it.
StereoGLSphereCubeCanvas::~StereoGLSphereCubeCanvas()
{
    if (m_quadric)
        gluDeleteQuadric(m_quadric);
}

double StereoGLSphereCubeCanvas::spinAngle()
{
    return g_spinAngle;
}

void StereoGLSphereCubeCanvas::setSpinAngle(double degrees)
{
    g_spinAngle = degrees;
}

void StereoGLSphereCubeCanvas::RenderScene()
{
    // Added before drawing, so after setSpinAngle(90) the first scene shows 91 degrees.
    g_spinAngle += 1.0;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // Each object has its own push and pop, so the sphere's translation does not carry over to the
    // cube and both are placed from the camera set by Render.
    glPushMatrix();
    glColor3f(0.09411765f, 0.6509804f, 1.0f); // 24, 166, 255
    glTranslatef(0.05f, 0.05f, 0.1f);
    if (m_quadric) {
        gluQuadricDrawStyle(m_quadric, GLU_FILL);
        gluQuadricTexture(m_quadric, GL_TRUE);
        gluSphere(m_quadric, 0.1, 72, 72);
    }
    glPopMatrix();

    glPushMatrix();
    glTranslatef(-0.15f, -0.15f, -0.3f);
    glColor3f(1.0f, 0.15294118f, 0.15294118f); // 255, 39, 39
    // Issued after the translation, so it applies to the vertices first: the cube spins about its
    // own vertical axis and does not orbit the origin.
    glRotatef(static_cast<float>(g_spinAngle), 0, 1, 0);
    drawTexturedCube(0.15f, logoTexture());
    glPopMatrix();
}
