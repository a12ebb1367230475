// Command-line pieces the console tools share: whole-number options and the
// stop request of Ctrl-C and SIGTERM.
#pragma once

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace kvtool {

// `text` as a whole number from `low` to `high`; false for anything else.
inline bool parseNumber(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}

// Set by SIGINT and SIGTERM once watchStopSignals() ran.
inline std::atomic<bool> stopRequested{false};

extern "C" inline void onStopSignal(int) { stopRequested.store(true); }

inline void watchStopSignals()
{
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

}  // namespace kvtool
