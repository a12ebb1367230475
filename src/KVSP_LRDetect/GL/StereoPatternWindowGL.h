// The OpenGL detection plug-in: quad-buffered stereo (back-left white,
// back-right black) drawn either with the application's current context
// into the application's window, or into a stereo window of its own over
// the display rectangle.
#pragma once

#include "Tidewell/Detection/StereoPatternWindow.h"
#include "Platform/Graphics/Window.h"

#include <memory>

namespace kivora {

class StereoPatternWindowGL : public IStereoPatternWindow {
public:
    ~StereoPatternWindowGL() override { StereoPatternWindowGL::shutdown(); }

    // window: the application's window, or null for a window of its own.
    // The vendor id is not used.
    bool initialize(int x, int y, int width, int height, const char* vendorId, void* window) override;
    bool showPattern(int durationMs) override;
    bool shutdown() override;

private:
    platform::graphics::Window* m_applicationWindow = nullptr;
    std::unique_ptr<platform::graphics::Window> m_ownWindow;
    platform::graphics::DrawingSurface* m_ownSurface = nullptr;
    std::unique_ptr<platform::graphics::GlContext> m_ownContext;
};

}  // namespace kivora
