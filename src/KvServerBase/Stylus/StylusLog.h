// Developer log lines of the stylus code. Every line goes to the process
// logger as a developer message (binary log only); a test may also watch the
// lines through a sink.
#pragma once

#include <functional>
#include <string>

namespace mvr {

enum StylusLogLevel { STYLUS_LOG_STATUS = 0, STYLUS_LOG_WARN = 1, STYLUS_LOG_ERROR = 2 };

void stylusLogDeveloper(const char* file, int line, const char* function, int level,
                        const char* format, ...) __attribute__((format(printf, 5, 6)));

// Receives every formatted line (level, text) in addition to the logger; an
// empty function removes the sink. For tests.
void setStylusLogSink(std::function<void(int level, const std::string& text)> sink);

}  // namespace mvr

#define KV_STYLUS_LOG(level, ...) \
    ::mvr::stylusLogDeveloper(__FILE__, __LINE__, __func__, (level), __VA_ARGS__)
