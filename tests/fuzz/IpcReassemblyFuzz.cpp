// The IPC listener's reassembly of whole messages from a connection's bytes,
// delivered in reads of varying length, and the listener event each whole
// message becomes.
#include "FuzzSupport.h"
#include "KvVexalBase/IpcReassembly.h"
#include "KvVexalBase/VexalEvents.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::useScratchLogFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvr::IpcReassembly in;
    kvfuzz::ReadSizes reads(data, size);
    size_t offset = 0;
    while (offset < size) {
        const size_t n = reads.next(std::min(in.missing(), size - offset));
        std::memcpy(in.writePosition(), data + offset, n);
        offset += n;
        const mvr::IpcReassembly::Step step = in.advance(n);
        if (step == mvr::IpcReassembly::Step::More)
            continue;
        if (step != mvr::IpcReassembly::Step::Message)
            break;
        mvr::IpcListenerEvent event(in.message(), 7);
        in.reset();
    }
    return 0;
}
