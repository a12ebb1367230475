/*
 * Formats a printf-style log line into a fixed buffer and hands it to one process-wide sink, if
 * one is set. Setting and calling the sink share a mutex.
 */
#include "KvServerBase/Stylus/StylusLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace mvr {

namespace {
std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}
std::function<void(int, const std::string&)>& sinkSlot()
{
    static std::function<void(int, const std::string&)> s;
    return s;
}
}  // namespace

void stylusLogDeveloper(const char* /*file*/, int /*line*/, const char* /*function*/, int level,
                        const char* format, ...)
{
    // Longer text is cut to 511 characters.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Held while the sink runs, so a sink must not log or replace itself.
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sinkSlot()) {
        sinkSlot()(level, buffer);
    }
}

void setStylusLogSink(std::function<void(int, const std::string&)> sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

}  // namespace mvr
