// The X server connection, GLX configuration and GL headers that the
// window layer and the Direct3D devices share. Not part of the layer's
// interface.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include "Platform/Graphics/Window.h"

#include <string>
#include <vector>

namespace kivora::platform::graphics {

struct GlContext::Native {
    GLXContext context = nullptr;
    // Off-screen left and right back buffers of the stereo surface this
    // context draws to; made on first use, resized with the window.
    DrawingSurface* stereoSurface = nullptr;
    GLuint eyeFramebuffer[2] = {0, 0};
    GLuint eyeColor[2] = {0, 0};
    int eyeWidth = 0;
    int eyeHeight = 0;
};

namespace detail {

// The process's connection to the X server (opened on first use from
// $DISPLAY), null when there is none; error() then says why.
Display* xDisplay();
GLXFBConfig glConfig();
std::string xError();

// Runs X requests with an error handler of this layer's own (so an X
// error fails the call instead of ending the process) and reports whether
// an error came back.
class XErrorTrap {
public:
    XErrorTrap();
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    // Waits for the server's answers; true when any request failed.
    bool failed();

private:
    int (*m_previous)(Display*, XErrorEvent*);
};

// A GLX context of the layer's configuration, null on failure.
GLXContext createGlxContext();

// Samples the frame composed in the current context's window back buffer
// and keeps it in `frames` (the latest 256).
void recordFrame(std::vector<FrameRecord>& frames, bool stereo, int windowWidth, int windowHeight);

}  // namespace detail

}  // namespace kivora::platform::graphics
