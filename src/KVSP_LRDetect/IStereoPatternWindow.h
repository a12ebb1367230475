// The interface every stereo detection plug-in object implements. The SDK
// core makes the object through the plug-in's registered create function,
// drives it during one left/right detection and destroys it through the
// plug-in's destroy function (which deletes it through this interface).
#pragma once

namespace kivora {

class IStereoPatternWindow {
public:
    virtual ~IStereoPatternWindow() = default;
    // Prepares the pattern for the display rectangle (virtual-screen
    // pixels), the adapter's vendor id ("10DE", "1002", ...) and the
    // application's device (or null); true when ready.
    virtual bool initialize(int x, int y, int width, int height, const char* vendorId, void* device) = 0;
    // Shows the pattern, white to the left eye and black to the right eye,
    // for about durationMs milliseconds, then returns.
    virtual bool showPattern(int durationMs) = 0;
    // Releases what initialize made; called after every initialize,
    // successful or not.
    virtual bool shutdown() = 0;
};

}  // namespace kivora
