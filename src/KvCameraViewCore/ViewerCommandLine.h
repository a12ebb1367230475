// The command line of the viewer programs (camera diagnostics, tracking
// viewer, client statistics): "-LOGDIR=" and "-DISPLAYLOG=" become
// environment variables of the program, every other argument goes into the
// client's option text.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kivora::viewers {

// The option text holds at most this many characters (260 with its
// terminator).
constexpr std::size_t kOptionTextLimit = 259;

struct ViewerCommandLine {
    // Handed to the client as its option text.
    std::string options;
    // Variables to set, in the order of the arguments.
    std::vector<std::pair<std::string, std::string>> environment;
    // Arguments that did not fit into the option text; they are left out
    // whole rather than cut.
    std::vector<std::string> dropped;
};

// An argument as the option text carries it: name="value" when the text
// after its first "=" holds a blank before its last character, else as is.
std::string optionArgument(const std::string& argument);

// How a program reads its command line: the viewers and the console set
// "KIVORA_LOG_DIRECTORY" from "-LOGDIR=", the testers
// "KIVORA_VEXAL_LOG_DIRECTORY".
struct ViewerCommandLineRules {
    std::size_t limit = kOptionTextLimit;
    const char* logDirectoryVariable = "KIVORA_LOG_DIRECTORY";
    // The testers take no "-DISPLAYLOG=": it is an option like any other.
    bool displayLogArgument = true;
};
constexpr ViewerCommandLineRules kTesterCommandLine{kOptionTextLimit, "KIVORA_VEXAL_LOG_DIRECTORY", false};

// The arguments after the program name, in order.
ViewerCommandLine parseViewerCommandLine(const std::vector<std::string>& arguments,
                                         std::size_t limit = kOptionTextLimit);
ViewerCommandLine parseViewerCommandLine(const std::vector<std::string>& arguments,
                                         const ViewerCommandLineRules& rules);

// Sets the variables in this process's environment (a server the client
// starts inherits them) and logs each dropped argument.
void applyViewerCommandLine(const ViewerCommandLine& commandLine);

}  // namespace kivora::viewers
