// Finding and starting the tracking server program: the program-name
// resolution of a client's start, the argument lists for the service and
// the program, and a detached, hidden launch by absolute path.
#pragma once

#include <string>
#include <vector>

namespace mvr {

// Splits at every blank; an empty text gives one empty piece, two blanks an
// empty piece between them.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

// The option string split at blanks, where a token holding exactly one
// double quote opens or closes a quoted argument that takes the tokens up
// to the closing one, each after one blank (quotes kept). Empty tokens are
// dropped.
std::vector<std::string> splitQuotedArguments(const std::string& options);

// The options a server knows, with checked values, from a client's option
// string: only "-LOGDIR=<folder>" (quotes around the folder dropped; a value
// that is empty, too long or holds control characters or quotes is
// refused). Everything else is logged and left out.
std::vector<std::string> serverOptionsFromClientOptions(const std::string& options);

// The server program a client starts, from its configured name: unchanged
// when it holds ':', '/' or '\'; with KIVORA_VEXAL_SERVER_DIRECTORY set,
// that folder joined with the name; a debug name that exists nowhere falls
// back to the release name "KVTrackingServer.exe"; a debug name found beside
// the library or on PATH becomes that absolute path.
std::string resolveServerProgram(const std::string& program);

// The absolute path of the file that stands for a server program name
// (through the program-name table): a path is taken as it is (made
// absolute); a bare name is looked for beside this library and then in the
// absolute folders of PATH, never in the current folder. Empty when there
// is no such regular file.
std::string findServerProgramFile(const std::string& program);

// Starts the program at an absolute path with the arguments, detached (no
// child left to reap, standard input from /dev/null, no inherited
// descriptors). False with errno set when it could not be started.
bool launchDetached(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace mvr
