// The IPC listener's reassembly of whole messages from a connection's bytes,
// delivered in reads of varying length, and the listener event each whole
// message becomes.
#include "FuzzSupport.h"
#include "KvVexalBase/IpcReassembly.h"
#include "KvVexalBase/VexalEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One long-lived reassembly, as on a connection; reset between inputs.
    static mvr::IpcReassembly in;
    in.reset();
    kvfuzz::feedInReads(in, data, size, [](mvr::IpcReassembly::Step step) {
        if (step != mvr::IpcReassembly::Step::Message)
            return false;
        mvr::IpcListenerEvent event(in.message(), 7);
        in.reset();
        return true;
    });
    return 0;
}
