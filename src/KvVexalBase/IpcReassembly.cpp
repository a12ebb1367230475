/*
 * Counts the bytes of one message through two phases, header then payload, and tells the reader
 * after each step whether to go on. The header's id and size are checked before the buffer is
 * sized from them, and a complete image packet gets a second check. Both phases share one buffer
 * that may be replaced between them, so pointers taken before advance() must not be kept.
 */
#include "KvVexalBase/IpcReassembly.h"

#include "KvVexalBase/CameraImagePacket.h"

#include <algorithm>
#include <cstring>

namespace mvr {

namespace {
constexpr size_t kReceiveBufferSize = 1048576;
// Slack past the payload that an image event copies (its buffer is rounded).
constexpr size_t kImageCopySlack = 16;
} // namespace

bool acceptableIpcPayload(uint32_t id, uint32_t size)
{
    if (id == IPC_CONNECTION_CLOSED)
        return false;
    if (id == S2C_CAMERA_IMAGE_RAW)
        return size >= kImagePacketHeaderSize && size <= kImagePacketHeaderSize + kMaxRawImageCount;
    if (id == S2C_CAMERA_IMAGE_RLE)
        return size >= kImagePacketHeaderSize && size <= kImagePacketHeaderSize + 4 * kMaxRleImageCount;
    if (std::optional<uint32_t> fixed = ipcTablePayloadSize(id))
        return size == *fixed;
    return size <= kIpcMaxPayloadSize;
}

IpcReassembly::IpcReassembly() : m_buffer(new uint8_t[kReceiveBufferSize]()), m_capacity(kReceiveBufferSize) {}

IpcReassembly::Step IpcReassembly::advance(size_t n)
{
    m_filled += n;
    if (m_headerMissing) {
        m_headerMissing -= n;
        if (m_headerMissing)
            return Step::More;
        const IpcMessage& header = message();
        if (!acceptableIpcPayload(header.messageId, header.payloadSize))
            return Step::Refused;
        // header refers into the buffer that expectPayload may replace, so it must not be used
        // after this call.
        expectPayload(header.payloadSize);
    } else {
        m_payloadMissing -= n;
    }
    // A header announcing 0 bytes passes here and completes in the same call that finished it.
    if (m_payloadMissing)
        return Step::More;

    const IpcMessage& whole = message();
    if (isImageMessageId(whole.messageId)) {
        const uint64_t expected = whole.messageId == S2C_CAMERA_IMAGE_RAW ? imagePacketSize(whole.payload)
                                                                          : rleImagePacketSize(whole.payload);
        if (expected != whole.payloadSize)
            return Step::ImageMismatch;
    }
    return Step::Message;
}

void IpcReassembly::expectPayload(uint32_t size)
{
    const size_t needed = std::max(kIpcRecordSize, kIpcHeaderSize + size + kImageCopySlack);
    if (needed > m_capacity) {
        std::unique_ptr<uint8_t[]> grown(new uint8_t[needed]());
        // The buffer holds just the header at this point, and message() must still find it after
        // the swap.
        std::memcpy(grown.get(), m_buffer.get(), m_filled);
        m_buffer = std::move(grown);
        m_capacity = needed;
    }
    m_payloadMissing = size;
}

void IpcReassembly::reset()
{
    std::memset(m_buffer.get(), 0, m_filled);
    m_filled = 0;
    m_headerMissing = kIpcHeaderSize;
    m_payloadMissing = 0;
}

} // namespace mvr
