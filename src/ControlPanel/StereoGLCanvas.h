// The control panel's GL test scenes. StereoGLCanvas is the common base: a
// canvas with a context of its own, vertical sync and a paint handler that
// renders and swaps. StereoGLCubeCanvas draws a lit, textured cube, as one
// mono image or as a left and a right image into the stereo back buffers;
// StereoGLSphereCubeCanvas replaces its scene with a sphere and a cube whose
// spin all such canvases share. loadTexture is the texture loader of every
// canvas here.
//
// A GL context becomes current only on a realised window: the set-up of a
// canvas's GL state runs at its first paint (initializeGl), not in its
// constructor.
#pragma once

#include <wx/glcanvas.h>

#include <GL/glu.h>

#include <string>

class StereoGLCanvas : public wxGLCanvas {
public:
    StereoGLCanvas(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "GLCanvas",
                   const wxPalette& palette = wxNullPalette);
    ~StereoGLCanvas() override;

    // Draws the frame with the context current; nothing in this class.
    virtual void Render() {}

    wxGLContext& context() { return *m_context; }
    // Whether the canvas got a visual with left and right buffers (the
    // stereo attribute is asked for only where the display offers it).
    bool hasStereoVisual() const { return m_stereoVisual; }
    // What a paint does, without the paint event: current, render, flush,
    // swap. Without the swap the frame stays in the back buffer (read-back).
    void renderNow(bool swap = true);

    // The attribute list of every canvas here: double-buffered RGBA of at
    // least 8 bits a channel with a depth buffer, stereo where supported.
    static const int* attributes();

protected:
    // The GL set-up of the canvas, once, the first time its context is
    // current on the realised window.
    virtual void initializeGl() {}
    // Draws into the back buffer of an eye (GL_BACK_LEFT or GL_BACK_RIGHT)
    // through the graphics layer, which records the request; on a mono
    // visual both eyes go to GL_BACK.
    void selectEyeBuffer(unsigned buffer);

private:
    void onPaint(wxPaintEvent& event);
    void onSize(wxSizeEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void makeCurrentAndPrepare();

    wxGLContext* m_context = nullptr;
    bool m_stereoVisual = false;
    bool m_prepared = false;

    wxDECLARE_EVENT_TABLE();
};

// Loads an image file into a new 2-D texture (repeat, trilinear mipmaps):
// the bottom row first, RGB or, with an alpha channel, RGBA. A file that
// cannot be loaded gives a texture without image data. Needs a current
// context.
GLuint loadTexture(const std::string& path);

// Draws a cube of half-size s with its outward normals, textured with
// `texture` when `textured`.
void drawTexturedCube(float s, GLuint texture, bool textured = true);

class StereoGLCubeCanvas : public StereoGLCanvas {
public:
    static constexpr const char* kLogoPath =
        "Media/ControlPanel/Assets/Images/StereoImagingTest/KivoraVertLogo.png";

    StereoGLCubeCanvas(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "GLCanvas",
                       const wxPalette& palette = wxNullPalette);
    ~StereoGLCubeCanvas() override;

    void Render() override;
    // Draws the scene for the current eye.
    virtual void RenderScene();

    // Read on every Render; a mono canvas leaves the draw buffer alone.
    void setStereo(bool stereo) { m_stereo = stereo; }
    bool isStereo() const { return m_stereo; }
    GLuint logoTexture() const { return m_logoTexture; }

protected:
    void initializeGl() override;

private:
    GLuint m_logoTexture = 0;
    bool m_stereo = true;
};

class StereoGLSphereCubeCanvas : public StereoGLCubeCanvas {
public:
    static constexpr double kInitialSpin = 30.0;

    StereoGLSphereCubeCanvas(wxWindow* parent, wxWindowID id = wxID_ANY,
                             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                             long style = 0, const wxString& name = "GLCanvas",
                             const wxPalette& palette = wxNullPalette);
    ~StereoGLSphereCubeCanvas() override;

    void RenderScene() override;

    // The cube's spin in degrees, shared by every sphere-and-cube canvas;
    // each scene render adds one degree.
    static double spinAngle();
    static void setSpinAngle(double degrees);

private:
    GLUquadric* m_quadric = nullptr;
};
