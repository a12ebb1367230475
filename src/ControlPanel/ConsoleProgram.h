// The tracking-board console as the firmware update runs it: found by
// absolute path in one folder (the control panel's own, by default) under
// the program-name table's file name, and run directly, without a shell,
// while the caller waits for its exit.
#pragma once

#include <string>
#include <vector>

namespace kivora::controlpanel {

// The console's Windows name; the program-name table maps it to our build.
#ifdef KV_CONTROL_PANEL_DEBUG_NAMES
constexpr const char* kConsoleProgramName = "KVTrackingConsole_D.exe";
#else
constexpr const char* kConsoleProgramName = "KVTrackingConsole.exe";
#endif
// The console's command that updates the board's firmware.
constexpr const char* kFirmwareUpdateCommand = "u";

// The console's absolute path in `folder`, empty (with the reason in
// `why`) when the folder holds no executable regular file of that name or
// the file or the folder may be written by someone other than its owner.
std::string consoleProgramPath(const std::string& folder, std::string* why = nullptr);

// Runs the program at the absolute `path` with `args` and waits for it: its
// exit code (0 to 255), or -1 when it could not be started or ended by a
// signal.
int runProgramAndWait(const std::string& path, const std::vector<std::string>& args);

} // namespace kivora::controlpanel
