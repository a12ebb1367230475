// Reading binary logs and a private logger for the tests.
#pragma once

#include "Internal/Reporting/Logger.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvtest {

struct ReadLog {
    bool ok = false;
    std::vector<kivora::LogLine> lines;
};

inline ReadLog readLog(const std::string& path)
{
    ReadLog result;
    kivora::LogLine** lines = nullptr;
    int count = -1;
    result.ok = kivora::Logger::readLogFile(path.c_str(), &lines, &count);
    for (int i = 0; i < count; ++i) {
        result.lines.push_back(*lines[i]);
    }
    kivora::Logger::freeLogLines(&lines, count);
    return result;
}

// The records of a read log, version markers left out.
inline std::vector<kivora::LogLine> records(const ReadLog& log)
{
    std::vector<kivora::LogLine> out;
    for (const auto& line : log.lines) {
        if (!line.isVersionMarker()) {
            out.push_back(line);
        }
    }
    return out;
}

// A logger of its own writing into a private folder.
class PrivateLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { logger.setLogDirectory(nullptr, nullptr, dir.path().c_str()); }

    std::string binaryPath() const { return logger.getLogFilePath(); }
    std::string textPath() const { return dir.path() + "/" + logger.getLogName() + ".txt"; }

    TempDir dir;
    kivora::Logger logger;
};

}  // namespace kvtest
