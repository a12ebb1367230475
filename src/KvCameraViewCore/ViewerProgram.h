// The one program entry of the window programs built on the camera-view
// core (camera diagnostics, tracking viewer, client statistics, the
// engineering console): reads the command line into the environment and
// the client's option text, then runs the program's main window modally;
// the program ends when it closes.
#pragma once

#include "KvCameraViewCore/ViewerCommandLine.h"

#include <functional>

namespace kivora::viewers {

// Runs the main window with the option text.
using ViewerMainWindow = std::function<void(const char* options)>;

int runViewerProgram(int argc, char** argv, ViewerMainWindow mainWindow,
                     const ViewerCommandLineRules& rules = ViewerCommandLineRules{});

} // namespace kivora::viewers
