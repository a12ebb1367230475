// The main routine of the dialog programs (viewers and client testers):
// the fault stack dump, the toolkit, the command line by the program's
// rules, then one modal dialog; the program ends when it closes.
#pragma once

#include "KvCameraViewCore/ViewerCommandLine.h"

#include <functional>
#include <string>

namespace kivora::viewers {

// Builds and runs the program's dialog modally with the option text.
using DialogRunner = std::function<void(const std::string& options)>;

// main() of a dialog program; returns its exit code.
int runDialogProgram(int argc, char** argv, CommandLineVariant variant, DialogRunner runDialog);

} // namespace kivora::viewers
