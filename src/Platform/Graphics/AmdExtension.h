// The AMD display driver's extension for Direct3D 10 and 11: its library,
// found only among the modules already loaded in the process, the
// creation entries it exports, the extension object and its quad-buffer
// stereo interface (interface number 2). What the driver offers comes from
// the driver settings (DriverSettings.h).
#pragma once

#include "Platform/Graphics/GraphicsTypes.h"

#include <memory>
#include <string>

// The layer is shared by the application and the plug-ins it loads: its
// types keep default visibility in modules built with hidden visibility.
#pragma GCC visibility push(default)

namespace kivora::platform::graphics {
class SwapChain;
}

namespace kivora::platform::graphics::amd {

class ExtensionInterface : public Object {};

// Interface number 2.
class QuadBufferStereo : public ExtensionInterface {
public:
    // Switches quad-buffer stereo for the extension's device.
    virtual Result enableQuadBufferStereo(bool enable) = 0;
    // The stereo display modes of a format: with modes null, the count;
    // otherwise up to *count modes are written and *count set to the
    // number written.
    virtual Result stereoDisplayModes(uint32_t format, uint32_t* count, ModeDesc* modes) = 0;
    // The row where the right eye's image starts in the swap chain's back
    // buffer; 0 when quad-buffer stereo is off.
    virtual uint32_t lineOffset(SwapChain* swapChain) = 0;
};

constexpr unsigned kQuadBufferStereoInterface = 2;

class Extension : public Object {
public:
    // The extension's interface of that number, null when it has none.
    virtual std::shared_ptr<ExtensionInterface> extensionInterface(unsigned number) = 0;
};

// "AmdDxExtCreate11" (Direct3D 11 devices) and "AmdDxExtCreate"
// (Direct3D 10 devices).
using CreateExtensionFn = Result (*)(Object* device, std::shared_ptr<Extension>* extension);

class LoadedModule {
public:
    // The exported address, null when the library does not export it.
    void* symbol(const std::string& name) const;
};

// The driver's library among the modules loaded in the process
// ("atidxx64.dll"; letter case ignored), null when it is not loaded.
// Nothing is ever loaded by this call.
const LoadedModule* findLoadedModule(const std::string& name);

}  // namespace kivora::platform::graphics::amd

#pragma GCC visibility pop
