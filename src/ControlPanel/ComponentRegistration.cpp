// The screens of this build. Each screen's source defines a function that
// puts its factories into the ComponentRegistry; it is named here on a line
// of its own, below the comment of its screen.
#include "ControlPanel/ComponentRegistry.h"

// Declares and calls a screen's registration function (defined, at global
// scope, beside the screen).
#define KV_REGISTER_SCREEN(function)                                                                         \
    do {                                                                                                     \
        void function();                                                                                     \
        function();                                                                                          \
    } while (0)

void registerControlPanelComponents()
{
    // Head and stylus tracking tests (kinds 4 and 5).
    KV_REGISTER_SCREEN(registerTrackingTestFrames);

    // System information (10).
    KV_REGISTER_SCREEN(registerSystemInfoScreen);

    // Firmware update (0) and system restart (7).
    KV_REGISTER_SCREEN(registerFirmwareUpdateScreen);
    KV_REGISTER_SCREEN(registerSystemRestartScreen);

    // Language selection (11) and mouse-stylus emulation (2).
    KV_REGISTER_SCREEN(registerLanguageSelectionScreen);
    KV_REGISTER_SCREEN(registerMouseStylusEmulationScreen);

    // Stylus configuration (1).

    // Tracking diagnostics (8).

    // Stereo imaging test (3).
}
