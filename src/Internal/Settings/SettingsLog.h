// The one place where the settings code hands its messages to the logger.
#pragma once

namespace kivora::settings_log {

enum class Level { Status, Warn };

void write(Level level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace kivora::settings_log

#define KV_SETTINGS_STATUS(function, ...) \
    ::kivora::settings_log::write(::kivora::settings_log::Level::Status, __FILE__, __LINE__, function, __VA_ARGS__)
#define KV_SETTINGS_WARN(function, ...) \
    ::kivora::settings_log::write(::kivora::settings_log::Level::Warn, __FILE__, __LINE__, function, __VA_ARGS__)
