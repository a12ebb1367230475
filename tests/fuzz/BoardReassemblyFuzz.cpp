// The board connection's reassembly of whole packets from the link's bytes,
// delivered in reads of varying length.
#include "FuzzSupport.h"
#include "KvServerBase/Board/BfinReassembly.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvr::BfinReassembly in;
    kvfuzz::feedInReads(in, data, size, [&in](mvr::BfinReassembly::Step step) {
        if (in.missing() > sizeof(mvr::BfinPacketBuffer))
            std::abort();
        if (step != mvr::BfinReassembly::Step::Packet)
            return false;
        if (in.packet().header.payloadLength > mvr::BfinMaxPayloadLength)
            std::abort();
        in.restart();
        return true;
    });
    return 0;
}
