// The board connection's reassembly of whole packets from the link's bytes,
// delivered in reads of varying length.
#include "FuzzSupport.h"
#include "KvServerBase/Board/BfinReassembly.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::useScratchLogFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvr::BfinReassembly in;
    kvfuzz::ReadSizes reads(data, size);
    size_t offset = 0;
    while (offset < size) {
        const size_t room = in.missing();
        if (room == 0 || room > sizeof(mvr::BfinPacketBuffer))
            std::abort();
        const size_t n = reads.next(std::min(room, size - offset));
        std::memcpy(in.writePosition(), data + offset, n);
        offset += n;
        const mvr::BfinReassembly::Step step = in.advance(n);
        if (step == mvr::BfinReassembly::Step::More)
            continue;
        if (step != mvr::BfinReassembly::Step::Packet)
            break;
        if (in.packet().header.payloadLength > mvr::BfinMaxPayloadLength)
            std::abort();
        in.restart();
    }
    return 0;
}
