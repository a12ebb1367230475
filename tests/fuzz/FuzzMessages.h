// Shared by the fuzz targets of the message handlers: an event sink that
// drops everything and a message record filled from an input.
#pragma once

#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/VexalEventHandler.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kvfuzz {

class NullEventSink : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent&) override {}
    void postEvent(const mvr::VexalEvent&) override {}
};

// A zeroed record holding the input's first bytes (header, then payload).
inline std::unique_ptr<mvr::IpcMessage> messageFrom(const uint8_t* data, size_t size)
{
    auto message = std::make_unique<mvr::IpcMessage>();
    message->clear();
    std::memcpy(static_cast<void*>(message.get()), data, std::min(size, mvr::kIpcRecordSize));
    return message;
}

} // namespace kvfuzz
