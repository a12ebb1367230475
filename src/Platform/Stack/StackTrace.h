// Call stacks of the running process: frames from backtrace, symbols and
// modules from dladdr and the loader's module list, and the handler of fault
// signals that reports a faulting thread's stack before the process ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kivora::platform {

// Receives one text line of a stack description.
using StackLineSink = std::function<void(const std::string& line)>;

// How the walker works and the system it runs on (two lines), then one line
// per loaded module (path, load address, size).
void describeProcess(const StackLineSink& sink);

// Writes one line per frame of the calling thread's stack: frame number,
// address, module, symbol with offset where known. With `startAddress` set
// (the faulting instruction of a signal context), frames above it (the
// signal handler's own) are left out.
void describeCurrentStack(const StackLineSink& sink, const void* startAddress = nullptr);

// One line for one code address: "<address> <module>(<symbol>+0x<offset>)".
std::string describeAddress(const void* address);

// Called on the faulting thread with the signal number, the faulting data
// address and the faulting instruction; the process ends when it returns.
using FaultHandler = void (*)(int signal, const void* faultAddress, const void* instruction);

// Installs `handler` for SIGSEGV, SIGBUS, SIGILL and SIGFPE, running on an
// alternate stack of the calling thread (so a stack overflow of that thread
// is reported too). After the handler the signal's default action ends the
// process. Returns false when the handler could not be installed.
bool installFaultHandler(FaultHandler handler);

}  // namespace kivora::platform
