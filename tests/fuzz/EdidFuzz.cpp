// The EDID decoder over a block of any length.
#include "KvClientBase/EdidDisplayInfo.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> block(data, data + size);
    mvr::EdidMonitorRecord record{};
    mvr::EdidDisplayInfo::decodeEdid(block, record);
    return 0;
}
