/*
 * Turns code addresses into text lines for a caller's sink and catches fault signals.
 * describeProcess has the loader call addModule for the loaded modules; describeCurrentStack
 * collects the frames and passes those it keeps through describeAddress. The signal side shares
 * one atomic pointer: installFaultHandler fills it, and onFault reads it on the faulting thread,
 * calls it and lets the default action end the process.
 */
#include "Platform/Stack/StackTrace.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

constexpr int kMaxFrames = 128;

// Names that are not mangled C++, such as plain C functions, fail to demangle and come back
// unchanged. The buffer returned on success comes from malloc, hence the copy and the free.
std::string demangle(const char* symbol)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (status != 0 || !plain) {
        return symbol;
    }
    std::string result = plain;
    std::free(plain);
    return result;
}

std::string executablePath()
{
    char path[4096];
    // readlink adds no terminating zero, so one byte is held back for the one written at path[n].
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "?";
    }
    path[n] = 0;
    return path;
}

int addModule(dl_phdr_info* info, size_t, void* data)
{
    auto& sink = *static_cast<const StackLineSink*>(data);
    // The extent runs from the lowest to the highest loaded byte, gaps between segments included:
    // segments at 0 to 0x1000 and 0x3000 to 0x4500 give 17664 bytes. high stays 0 when the module
    // has no PT_LOAD segment.
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            low = std::min<std::uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
            high = std::max<std::uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        }
    }
    if (high == 0) {
        return 0;
    }
    // The loader reports the main program with an empty name, so its path comes from /proc.
    std::string name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : executablePath();
    char line[4200];
    std::snprintf(line, sizeof line, "Module: %s at 0x%" PRIxPTR ", %" PRIuPTR " bytes", name.c_str(),
                  low, high - low);
    sink(line);
    return 0;
}

std::atomic<FaultHandler> g_faultHandler{nullptr};

void onFault(int signal, siginfo_t* info, void* context)
{
    const void* instruction = nullptr;
#if defined(__x86_64__)
    if (context) {
        instruction = reinterpret_cast<const void*>(
            static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    }
#elif defined(__aarch64__)
    if (context) {
        instruction = reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
    }
#endif
    if (FaultHandler handler = g_faultHandler.load()) {
        handler(signal, info ? info->si_addr : nullptr, instruction);
    }
    // End the process with the signal's own default action.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // The signal being handled is blocked while this function runs, so the raised one stays
    // pending and is delivered, with the default action in place, once onFault returns.
    sigaction(signal, &dfl, nullptr);
    raise(signal);
}

}  // namespace

void describeProcess(const StackLineSink& sink)
{
    sink("Stack walker: frames by backtrace, symbols and modules by dladdr (dynamic symbol table)");
    utsname u{};
    if (uname(&u) == 0) {
        sink(std::string("OS-Version: ") + u.sysname + " " + u.release + " " + u.version + " " +
             u.machine);
    }
    dl_iterate_phdr(addModule, const_cast<StackLineSink*>(&sink));
}

std::string describeAddress(const void* address)
{
    char line[1024];
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname) {
        std::snprintf(line, sizeof line, "%p (unknown module)", address);
        return line;
    }
    const auto addr = reinterpret_cast<std::uintptr_t>(address);
    const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    const char* module = info.dli_fname;
    if (const char* slash = std::strrchr(module, '/')) {
        module = slash + 1;
    }
    // With a symbol at 0x1200 in a module based at 0x1000, address 0x1234 prints the symbol with
    // +0x34; without a symbol the offset counts from the base, giving +0x234.
    if (info.dli_sname && info.dli_saddr) {
        const auto offset = addr - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
        std::snprintf(line, sizeof line, "%p %s(%s+0x%" PRIxPTR ")", address, module,
                      demangle(info.dli_sname).c_str(), offset);
    } else {
        std::snprintf(line, sizeof line, "%p %s(+0x%" PRIxPTR ")", address, module, addr - base);
    }
    return line;
}

void describeCurrentStack(const StackLineSink& sink, const void* startAddress)
{
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    int first = 1;  // leave this function out
    if (startAddress) {
        // The signal handler's own frames come first in the list; the matching frame becomes
        // number 0 in the output.
        for (int i = 0; i < count; ++i) {
            if (frames[i] == startAddress) {
                first = i;
                break;
            }
        }
    }
    for (int i = first; i < count; ++i) {
        // Return addresses point after the call; one byte back names the caller's line.
        const void* address = frames[i];
        const void* lookup =
            (i == first && startAddress) ? address : static_cast<const char*>(address) - 1;
        std::string text = describeAddress(lookup);
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "#%d ", i - first);
        sink(prefix + text);
    }
}

bool installFaultHandler(FaultHandler handler)
{
    // Stored before the signals are hooked, so a fault right after the first sigaction already
    // finds the handler.
    g_faultHandler.store(handler);
    // An alternate stack for the calling thread, kept for the process's life.
    static void* altStack = nullptr;
    if (!altStack) {
        const std::size_t size = 256 * 1024;
        altStack = std::malloc(size);
        if (altStack) {
            stack_t ss{};
            ss.ss_sp = altStack;
            ss.ss_size = size;
            sigaltstack(&ss, nullptr);
        }
    }
    struct sigaction action{};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        // The call stands left of && so that the remaining signals are still hooked after one has
        // failed.
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    }
    return ok;
}

}  // namespace kivora::platform
