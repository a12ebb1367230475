/*
 * Writes stack traces to the log, on request or when a fault signal arrives. walkStack gives the
 * platform's stack functions a sink that passes each line to OnOutput, and one lock shared by all
 * walkers keeps two dumps from mixing.
 */
#include "KvVexalBase/VexalStackWalker.h"

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "Platform/Stack/StackTrace.h"

#include <csignal>
#include <cstring>

namespace mvr {

namespace {

// The debug information of a process is walked by one thread at a time.
kivora::AutoCriticalSection& walkLock()
{
    static kivora::AutoCriticalSection lock;
    return lock;
}

void onFault(int signal, const void* faultAddress, const void* instruction)
{
    KV_ERROR("Fault signal %d (%s) at address %p, instruction %p; the process ends", signal,
             strsignal(signal), faultAddress, instruction);
    VexalStackWalker::instance().walkStack(instruction);
}

}  // namespace

VexalStackWalker& VexalStackWalker::instance()
{
    static VexalStackWalker walker;
    return walker;
}

void VexalStackWalker::OnOutput(const std::string& line)
{
    // Verbatim, never as a format.
    KV_DEV_STATUS("%s", line.c_str());
}

void VexalStackWalker::walkStack(const void* faultInstruction)
{
    kivora::RaiiCriticalSection lock(&walkLock());
    const auto sink = [this](const std::string& line) { OnOutput(line); };
    // Read and set under the walk lock, so a plain bool is enough.
    if (!m_describedProcess) {
        m_describedProcess = true;
        kivora::platform::describeProcess(sink);
    }
    kivora::platform::describeCurrentStack(sink, faultInstruction);
}

bool installFaultStackDump()
{
    // The static initialiser runs once even with concurrent callers; later calls return the first
    // result, including a failure.
    static const bool installed = kivora::platform::installFaultHandler(onFault);
    return installed;
}

}  // namespace mvr
