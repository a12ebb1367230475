// The binary log reader over a file of any content.
#include "FuzzSupport.h"
#include "Internal/Reporting/BinaryLog.h"
#include "Internal/Reporting/Logger.h"

#include <cstdlib>

// Reads the input back as a binary log through a memory file and checks that the reader's outputs
// agree with its return value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kvfuzz::InputFile file("input.kvl");
    const std::string& path = file.write(data, size);
    kivora::LogLine** lines = nullptr;
    int count = 0;
    if (kivora::Logger::readLogFile(path.c_str(), &lines, &count)) {
        if (count < 0 || !lines)
            std::abort();
        kivora::Logger::freeLogLines(&lines, count);
    } else if (lines || count) {
        // A failed read must leave both outputs null and zero, as initialised.
        std::abort();
    }
    return 0;
}
