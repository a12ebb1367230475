#include "Internal/Settings/SettingsLog.h"

#include <cstdarg>
#include <cstdio>

namespace kivora::settings_log {

void write(Level level, const char* file, int line, const char* function, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s %s(%d) %s: %s", level == Level::Warn ? "WARN" : "STATUS", file, line, function, text);
}

}  // namespace kivora::settings_log
