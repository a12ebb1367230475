// Real top-level windows on the X server (through GLX), their drawing
// surfaces with pixel formats, OpenGL rendering contexts and the calling
// thread's current surface and context.
//
// Quad-buffered stereo: a surface whose pixel format has stereo gets a left
// and a right back buffer, kept off screen (X servers such as Xvfb offer no
// stereo visual): selectDrawBuffer routes GL_BACK_LEFT and GL_BACK_RIGHT to
// them, and swapBuffers shows the left eye in the window's left half and
// the right eye in its right half, as a preview of what each eye gets.
#pragma once

#include "Platform/Graphics/GraphicsTypes.h"

#include <memory>
#include <string>
#include <vector>

// The layer is shared by the application and the plug-ins it loads: its
// types keep default visibility in modules built with hidden visibility.
#pragma GCC visibility push(default)

namespace kivora::platform::graphics {

class DrawingSurface;
class GlContext;

struct WindowDesc {
    std::string className;  // the window's X class
    std::string title;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool popup = false;    // no frame or decoration, placed exactly
    bool topMost = false;  // kept above other windows
};

class Window : public Object {
public:
    // A new, hidden window; null when there is no X display or the window
    // cannot be made (lastError tells why).
    static std::unique_ptr<Window> create(const WindowDesc& desc);
    static std::string lastError();
    // A window of this process with that title, null when there is none.
    static Window* findByTitle(const std::string& title);

    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void show();
    bool isShown() const;
    const WindowDesc& desc() const { return m_desc; }
    int width() const { return m_desc.width; }
    int height() const { return m_desc.height; }
    unsigned long nativeId() const { return m_id; }

    // The window's one drawing surface.
    DrawingSurface& surface() { return *m_surface; }

    // What the X server shows in the window now (the parts of it that no
    // other window covers). Empty when the window is not shown.
    Image readPixels();

    // Moves and resizes the window; false when the server refuses.
    bool setRect(int x, int y, int width, int height);
    // On: the window covers its screen and is kept above other windows.
    // Off: it gets back the rectangle it had before.
    bool setFullscreen(bool on);
    bool isFullscreen() const { return m_fullscreen; }
    // Counts the window's size changes, so that contexts drawing to it
    // take up its new size.
    unsigned geometryGeneration() const { return m_generation; }

private:
    Window(const WindowDesc& desc, unsigned long id);
    void setStateHints(bool fullscreen);
    WindowDesc m_desc;
    unsigned long m_id;
    bool m_fullscreen = false;
    WindowDesc m_windowed;  // the rectangle to go back to
    unsigned m_generation = 0;
    std::unique_ptr<DrawingSurface> m_surface;
};

struct PixelFormatRequest {
    bool stereo = false;
    bool doubleBuffer = true;
    int colorBits = 24;
    int depthBits = 24;
};

struct PixelFormat {
    int index = 0;  // 1-based; 0 is no format
    bool stereo = false;
    bool doubleBuffer = true;
    int colorBits = 24;
    int alphaBits = 8;
    int depthBits = 24;
    bool stereoEmulated = false;  // the stereo buffers are kept off screen
};

class DrawingSurface {
public:
    explicit DrawingSurface(Window& window) : m_window(window) {}
    Window& window() { return m_window; }

    // The offered format closest to the request (1-based), 0 when none.
    // A stereo format is offered unless the driver settings switch OpenGL
    // stereo off.
    int choosePixelFormat(const PixelFormatRequest& request) const;
    bool describePixelFormat(int index, PixelFormat* format) const;
    // A surface takes one pixel format for its life; setting another fails.
    bool setPixelFormat(int index);
    const PixelFormat* pixelFormat() const { return m_format.index ? &m_format : nullptr; }

    // Shows the back buffer (both eyes for an emulated stereo format, drawn
    // with the context current on this surface). False when the surface has
    // no pixel format or the window is gone.
    bool swapBuffers();

    // What the swaps made with the context current on this surface sent to
    // each eye, read with glReadPixels (the latest 256).
    const std::vector<FrameRecord>& presentedFrames() const { return m_frames; }

private:
    friend bool makeCurrent(DrawingSurface* surface, GlContext* context);
    Window& m_window;
    PixelFormat m_format;
    std::vector<FrameRecord> m_frames;
    unsigned m_sizedGeneration = 0;  // the window size GL last took up
};

class GlContext {
public:
    // A rendering context for surfaces of the surface's pixel format; null
    // when the surface has none or the server refuses.
    static std::unique_ptr<GlContext> create(DrawingSurface& surface);
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    struct Native;
    Native& native() { return *m_native; }

private:
    friend class Window;
    explicit GlContext(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

// The calling thread's current surface and context. makeCurrent(null,
// null) leaves none current; false when the pair cannot be made current.
bool makeCurrent(DrawingSurface* surface, GlContext* context);
DrawingSurface* currentSurface();
GlContext* currentContext();

// glDrawBuffer for the current context, with GL_BACK_LEFT and
// GL_BACK_RIGHT routed to the emulated stereo buffers where the surface
// has them. With a context current that is not this layer's (a toolkit's
// canvas) the buffer goes to glDrawBuffer as asked.
void selectDrawBuffer(unsigned buffer);
// The draw buffer as selected: GL_BACK_LEFT or GL_BACK_RIGHT while one of
// the emulated stereo buffers is drawn to, otherwise glGetIntegerv's
// GL_DRAW_BUFFER; 0 with no context current.
unsigned drawBuffer();
// glClearColor and glClear for the current context (nothing without one).
void clearColor(float red, float green, float blue, float alpha);
void clear(unsigned mask);
// The current context's clear colour (GL_COLOR_CLEAR_VALUE); all 0 with no
// context current.
void currentClearColor(float rgba[4]);

// One call made through this layer, as it was asked for.
struct GlCall {
    enum class Kind { SelectDrawBuffer, ClearColor, Clear, Swap };
    Kind kind = Kind::Swap;
    unsigned value = 0;             // the draw buffer or the clear mask
    float color[4] = {0, 0, 0, 0};  // the clear colour

    static GlCall selectDrawBuffer(unsigned buffer) { return {Kind::SelectDrawBuffer, buffer, {}}; }
    static GlCall clearColor(float r, float g, float b, float a) { return {Kind::ClearColor, 0, {r, g, b, a}}; }
    static GlCall clear(unsigned mask) { return {Kind::Clear, mask, {}}; }
    static GlCall swap() { return {Kind::Swap, 0, {}}; }
    bool operator==(const GlCall& other) const;
};
// "selectDrawBuffer 0x402", "clearColor (1, 1, 1, 1)", "clear 0x4000", "swap".
std::string describe(const GlCall& call);

// Records the selectDrawBuffer, clearColor, clear and swapBuffers calls
// that the thread which made it makes through this layer, from
// construction to destruction, whether or not a context is current. An
// inner log records in place of an outer one until it goes. Other threads
// may read it.
class GlCallLog {
public:
    GlCallLog();
    ~GlCallLog();
    GlCallLog(const GlCallLog&) = delete;
    GlCallLog& operator=(const GlCallLog&) = delete;

    std::vector<GlCall> calls() const;
    std::vector<std::string> described() const;
    void clear();

    // Adds the call to the calling thread's log, when it has one.
    static void record(const GlCall& call);

private:
    struct State;
    std::unique_ptr<State> m_state;
    GlCallLog* m_outer;
};

}  // namespace kivora::platform::graphics

#pragma GCC visibility pop
