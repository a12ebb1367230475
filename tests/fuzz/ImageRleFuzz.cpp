// The run-length camera image decoder over a packet of any length.
#include "KvVexalBase/CameraImagePacket.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const auto raw = mvr::decompressImagePacket(data, size, &error);
    if (raw) {
        // A decoded packet is a raw packet whose count matches its size.
        if (raw->size() < mvr::kImagePacketHeaderSize || mvr::imagePacketSize(raw->data()) != raw->size())
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
