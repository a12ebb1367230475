// The service installer tool: installs, removes, starts, stops, restarts,
// pauses, resumes and reports the tracking service through the installer
// class, one command per run. The first character of the first argument
// picks the command (either case); the command's result is the exit code,
// so that setup scripts can test it.
#pragma once

#include <string>
#include <vector>

namespace mvr::installer {

// Codes of the tool itself (the installer class adds its own).
constexpr int kServiceNotOpened = -10;
constexpr int kExecutablePathMissing = -11;
constexpr int kInvalidCommand = -999;

// "?", "/?", "-h" or "--help", in any case.
bool isHelpArgument(const char* argument);

// The adapter pause of a restart command word: -1 for the bare letter, else
// the decimal value after the letter (0 when it is not a number; values
// beyond the int range are held at its ends).
int restartAdapterPause(const char* commandWord);

// The server arguments of a create: each argument followed by one blank.
std::string joinServerArguments(const std::vector<std::string>& arguments);

// The path the installer class installs for a given one: separators made
// "/", doubled ones collapsed, "." and ".." resolved.
std::string canonicalExecutablePath(const std::string& path);

// An executable the service may run: an absolute path to an existing
// regular file that may be executed. False with the reason in `why`.
bool isUsableExecutable(const std::string& canonicalPath, std::string& why);

// Runs one command line (argv[0] is the program) and returns its exit code.
int runServiceInstallerTool(int argc, char** argv);

}  // namespace mvr::installer
