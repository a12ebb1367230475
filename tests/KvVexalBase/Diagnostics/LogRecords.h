// The records of a binary log, version markers left out.
#pragma once

#include "Internal/Reporting/Logger.h"

#include <string>
#include <vector>

namespace kvtest {

inline std::vector<kivora::LogLine> logRecords(const std::string& path)
{
    std::vector<kivora::LogLine> out;
    kivora::LogLine** lines = nullptr;
    int count = 0;
    if (kivora::Logger::readLogFile(path.c_str(), &lines, &count)) {
        for (int i = 0; i < count; ++i) {
            if (!lines[i]->isVersionMarker()) {
                out.push_back(*lines[i]);
            }
        }
        kivora::Logger::freeLogLines(&lines, count);
    }
    return out;
}

}  // namespace kvtest
