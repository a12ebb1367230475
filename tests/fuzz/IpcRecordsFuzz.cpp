// The client's handling of every server-to-client message id and the
// records they carry: one message per input (header, then payload).
#include "FuzzMessages.h"
#include "KvClientBase/IpcMsgHandlerClient.h"
#include "KvVexalBase/IpcMessage.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < mvr::kIpcHeaderSize)
        return 0;
    static mvr::IpcMsgHandlerClient handler(nullptr, "fuzz");
    auto message = kvfuzz::messageFrom(data, size);
    const size_t length = std::min(size, mvr::kIpcRecordSize);
    // The id space of the server is small; fold most inputs into it.
    if (message->messageId & 0x40000000u)
        message->messageId = mvr::S2C_ID_BASE | (message->messageId & 0x7F);
    handler.processMessage(*message, length);
    return 0;
}
