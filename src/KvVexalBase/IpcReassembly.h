// Reassembly of whole IPC messages from the bytes of one connection: the
// header first, then exactly the payload it announces. The header is checked
// as soon as it is complete (the payload size each id may carry) and an image
// message's packet once it is complete (its count against its size). The
// reader writes at most missing() bytes at writePosition() and reports them
// with advance(), so it never takes bytes of the next message.
#pragma once

#include "KvVexalBase/IpcMessage.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mvr {

// Whether a peer may announce this payload size for this message id: the
// table's size exactly, an image within the largest camera image, at most the
// payload area for unlisted ids; the close notice is built locally only.
bool acceptableIpcPayload(uint32_t id, uint32_t size);

class IpcReassembly {
public:
    enum class Step {
        More,          // bytes still missing
        Message,       // message() is complete; reset() before the next one
        Refused,       // the header announces a payload the id may not carry
        ImageMismatch, // an image packet's count disagrees with its size
    };

    // The buffer starts at 1 MiB and grows only for images, up to the
    // largest camera image.
    IpcReassembly();

    IpcMessage& message() { return *reinterpret_cast<IpcMessage*>(m_buffer.get()); }
    uint8_t* writePosition() { return m_buffer.get() + m_filled; }
    size_t missing() const { return m_headerMissing ? m_headerMissing : m_payloadMissing; }

    // Accounts for n bytes (1 .. missing()) written at the write position.
    // After Refused or ImageMismatch the connection is to be closed.
    Step advance(size_t n);

    // Zeroes what the message used, so the rest of the buffer stays zero.
    void reset();

private:
    void expectPayload(uint32_t size);

    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_capacity;
    size_t m_filled = 0;
    size_t m_headerMissing = kIpcHeaderSize;
    size_t m_payloadMissing = 0;
};

} // namespace mvr
