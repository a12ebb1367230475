/*
 * Passes printf-style settings messages on to the process logger as public entries, with the
 * caller's file, line and function, so that they name the place that used the macro.
 */
#include "Internal/Settings/SettingsLog.h"

#include <cstdarg>

#include "Internal/Reporting/Logger.h"

namespace kivora::settings_log {

void write(Level level, const char* file, int line, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Logger::getInstance()->logMessage_va_list(file, line, function, LOG_PUBLIC,
                                              level == Level::Warn ? LOG_WARN : LOG_STATUS, false, format, args);
    va_end(args);
}

}  // namespace kivora::settings_log
