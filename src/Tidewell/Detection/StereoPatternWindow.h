// The object a stereo detection plug-in makes (type "StereoPatternWindow"
// + graphics interface): it shows the left/right test pattern, white to the
// left eye and black to the right eye, through the application's graphics
// interface. The virtual slot order is part of the plug-in contract: do not
// reorder.
#pragma once

namespace kivora {

class IStereoPatternWindow {
public:
    // Called through the plug-in's destroy function.
    virtual ~IStereoPatternWindow() = default;
    // Prepares the pattern for the display rectangle (virtual-screen
    // pixels), the adapter's vendor id ("10DE", "1002", ...) and the
    // application's device (or null); true when ready.
    virtual bool initialize(int x, int y, int width, int height, const char* vendorId, void* device) = 0;
    // Shows the pattern for about durationMs milliseconds, then returns.
    virtual bool showPattern(int durationMs) = 0;
    // Releases what initialize made; called after every initialize.
    virtual bool shutdown() = 0;
};

} // namespace kivora
