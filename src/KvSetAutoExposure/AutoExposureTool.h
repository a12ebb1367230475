// The auto-exposure tool: prints, sets or toggles the auto-exposure state of
// the cameras in the running tracking server. The state is the flag byte at
// offset 4 of the camera-imager record of camera 0; the server keeps it
// until the service restarts. One run is one client connection; the result
// is the exit code, and the tool waits for RETURN before it exits.
#pragma once

#include "Platform/Kernel/NamedObjects.h"

#include <iosfwd>
#include <memory>

namespace mvr::autoexposure {

constexpr const char* kInstanceMutexName = "Global\\{369F2697-0BB7-442e-8F97-B8EEFC4B53CA}";

// Exit codes.
constexpr int kDone = 0;
constexpr int kTooManyArguments = -1;
constexpr int kUnknownArgument = -2;
constexpr int kClientNotStarted = -3;
constexpr int kServerNotReady = -4;
constexpr int kStandardException = -5;
constexpr int kOtherException = -6;
constexpr int kStateNotRead = -7;
constexpr int kToggleNotSent = -8;
constexpr int kToggleNotReadBack = -9;
constexpr int kSetNotSent = -9;  // the same code as a toggle not read back
constexpr int kSetNotReadBack = -10;
constexpr int kAnotherInstance = -999;

enum class Action { Toggle, Disable, Enable, Print, Help };

struct ParsedArguments {
    Action action = Action::Toggle;
    int error = 0;  // 0, or the exit code of a command line that is refused
};

// At most one argument, without regard to case: none or empty toggles; 0,
// 1, T, P, ?; anything else is refused.
ParsedArguments parseArguments(int argc, char** argv);

// The machine-wide single-instance mutex, held for the life of the process.
class SingleInstance {
public:
    SingleInstance();
    // Another process holds the mutex (or may not share it).
    bool anotherInstance() const { return m_another; }

private:
    std::unique_ptr<kivora::platform::Mutex> m_mutex;
    bool m_another = false;
};

// Waits of a run; the defaults are the product's.
struct AutoExposureOptions {
    int readyWaitMs = 30000;          // how long the server may take to get ready
    int readyPollMs = 200;            // pause between readiness questions
    int settleAfterSetMs = 1000;      // after a new state was posted
    int settleAfterReloadMs = 2000;   // after the settings reload of a toggle to disabled
    std::istream* input = nullptr;    // where RETURN is read; null: standard input
};

// The whole program after the instance check; returns the exit code.
int runAutoExposureTool(const SingleInstance& instance, int argc, char** argv,
                        const AutoExposureOptions& options = AutoExposureOptions());

}  // namespace mvr::autoexposure
