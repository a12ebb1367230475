// What the machine's display drivers offer, read from a settings file: the
// NVIDIA stereo interface, the AMD driver extension and its Direct3D 9
// communication surface, windowed stereo of DXGI 1.2 and OpenGL stereo
// formats. The file is named by KIVORA_GRAPHICS_DRIVERS and read anew on
// every query, so a change takes effect at the next driver call. Without
// the variable or the file no vendor driver is present.
//
//   # comment
//   [nvapi]
//   present = yes                 NVIDIA's stereo interface can be reached
//   stereo-activated = yes        the driver is in stereo mode
//   create-handle = ok            or fail
//   activation-query = ok         or fail
//   set-eye = ok                  or fail
//   [amd]
//   extension-loaded = yes        the extension library is loaded in the process
//   entries = AmdDxExtCreate11, AmdDxExtCreate
//   create = ok                   or fail
//   quad-buffer-interface = yes   the extension offers interface 2
//   enable = ok                   or fail
//   stereo-modes = 1920x1080@120/1:87, 640x480@60/1:87   width x height @ refresh : format
//   line-offset = 1080
//   [amd-d3d9]
//   present = yes                 the communication surface format exists
//   enable = ok                   or fail
//   line-offset = 1080
//   [dxgi]
//   windowed-stereo = yes
//   [opengl]
//   stereo = yes
#pragma once

#include "Platform/Graphics/GraphicsTypes.h"

#include <string>
#include <vector>

// The layer is shared by the application and the plug-ins it loads: its
// types keep default visibility in modules built with hidden visibility.
#pragma GCC visibility push(default)

namespace kivora::platform::graphics {

struct DriverSettings {
    bool nvapiPresent = false;
    bool nvStereoActivated = false;
    bool nvCreateHandleOk = true;
    bool nvActivationQueryOk = true;
    bool nvSetEyeOk = true;

    bool amdExtensionLoaded = false;
    std::vector<std::string> amdEntries{"AmdDxExtCreate11", "AmdDxExtCreate"};
    bool amdCreateOk = true;
    bool amdQuadBufferInterface = true;
    bool amdEnableOk = true;
    std::vector<ModeDesc> amdStereoModes;
    uint32_t amdLineOffset = 0;

    bool amd9Present = false;
    bool amd9EnableOk = true;
    uint32_t amd9LineOffset = 0;

    bool windowedStereo = false;
    bool glStereo = true;

    static constexpr const char* kFileVariable = "KIVORA_GRAPHICS_DRIVERS";

    // The settings now in force. A file that cannot be read or parsed gives
    // the defaults, and lastError says why.
    static DriverSettings current();
    static std::string lastError();

    // Parses a settings text; false with a message naming the line.
    static bool parse(const std::string& text, DriverSettings* settings, std::string* error);
};

}  // namespace kivora::platform::graphics

#pragma GCC visibility pop
