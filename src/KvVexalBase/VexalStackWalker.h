// Stack dumps into the log. Each line of a walk (on the first walk also the
// walker's set-up and the module list) becomes one developer STATUS message;
// one walk runs at a time in a module, whichever thread asks for it.
#pragma once

#include <string>

namespace mvr {

class VexalStackWalker {
public:
    VexalStackWalker() = default;
    virtual ~VexalStackWalker() = default;
    VexalStackWalker(const VexalStackWalker&) = delete;
    VexalStackWalker& operator=(const VexalStackWalker&) = delete;

    // The module's walker.
    static VexalStackWalker& instance();

    // Writes the calling thread's stack to the log. `faultInstruction` (the
    // faulting instruction of a signal) leaves out the frames of the signal
    // handler above it.
    void walkStack(const void* faultInstruction = nullptr);

protected:
    // Receives each output line of a walk.
    virtual void OnOutput(const std::string& line);

private:
    bool m_describedProcess = false;
};

// Installs the handler of fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) for
// the process: the fault is logged as an ERROR, the faulting thread's stack
// as developer STATUS lines, then the process ends with the signal.
// Idempotent; returns false when the handler could not be installed.
bool installFaultStackDump();

}  // namespace mvr
