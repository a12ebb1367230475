// One message of the local TCP transport between the tracking server and its
// clients: a 48-byte header followed by the payload. The same layout is the
// wire format (little-endian) and the in-memory record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace mvr {

// Message ids the transport itself treats specially. The full vocabulary
// lives with the server's message handling.
constexpr uint32_t C2S_REGISTER = 0;
constexpr uint32_t S2C_ID_BASE = 0x80000000u;
constexpr uint32_t S2C_PING = 0x80000001u;
constexpr uint32_t S2C_CAMERA_IMAGE_RAW = 0x8000002Du;
constexpr uint32_t S2C_CAMERA_IMAGE_RLE = 0x8000002Eu;
constexpr uint32_t IPC_CONNECTION_CLOSED = 0xF0000000u;

constexpr size_t kIpcHeaderSize = 48;
constexpr size_t kIpcMaxPayloadSize = 35592;
constexpr size_t kIpcRecordSize = kIpcHeaderSize + kIpcMaxPayloadSize; // 35,640

// True for ids of the server-to-client numbering (and the local close id):
// they carry their times in the server-to-client fields.
constexpr bool isServerToClientId(uint32_t id)
{
    return id >= S2C_ID_BASE;
}
constexpr bool isImageMessageId(uint32_t id)
{
    return id == S2C_CAMERA_IMAGE_RAW || id == S2C_CAMERA_IMAGE_RLE;
}

struct IpcMessage {
    uint32_t payloadSize;
    uint32_t senderId;
    uint32_t sequenceNumber;
    uint32_t messageId;
    double c2sSendTime;
    double c2sReceiveTime;
    double s2cSendTime;
    double s2cReceiveTime;
    uint8_t payload[kIpcMaxPayloadSize];

    // Header and whole payload area set to zero.
    void clear() { std::memset(static_cast<void*>(this), 0, sizeof(IpcMessage)); }
    IpcMessage& operator=(const IpcMessage& other)
    {
        if (this != &other)
            std::memcpy(static_cast<void*>(this), &other, sizeof(IpcMessage));
        return *this;
    }
    IpcMessage() = default;
    IpcMessage(const IpcMessage& other) { *this = other; }

    // Stamps the send or receive time into the fields of the message's direction.
    void stampSendTime(double seconds)
    {
        (isServerToClientId(messageId) ? s2cSendTime : c2sSendTime) = seconds;
    }
    void stampReceiveTime(double seconds)
    {
        (isServerToClientId(messageId) ? s2cReceiveTime : c2sReceiveTime) = seconds;
    }
};
static_assert(sizeof(IpcMessage) == kIpcRecordSize, "wire layout");
static_assert(offsetof(IpcMessage, c2sSendTime) == 16 && offsetof(IpcMessage, s2cReceiveTime) == 40 &&
                  offsetof(IpcMessage, payload) == kIpcHeaderSize,
              "wire layout");

// Payload size the table fixes for an id; nothing for the image ids (their size
// comes from the packet) and for ids the table does not list.
std::optional<uint32_t> ipcTablePayloadSize(uint32_t messageId);

// Payload size a sender writes into a message: the table's size, the image
// packet's size for image messages, and for unlisted ids the author's size
// capped at the payload area.
uint32_t ipcPayloadSizeFor(const IpcMessage& message);

// An owned, zeroed byte buffer that holds one message of a given length.
// Storage is never smaller than a whole record, so the message view is always
// fully backed; size() is the message's real length (header + payload, or an
// image message's buffer size). Record-sized storage is kept for reuse and
// zeroed again only where it was written.
class IpcMessageBuffer {
public:
    IpcMessageBuffer() = default;
    explicit IpcMessageBuffer(size_t size);
    // A copy of a message of `size` bytes of which only the first `written`
    // may be non-zero (the rest reads as zero).
    IpcMessageBuffer(const void* message, size_t size, size_t written);
    ~IpcMessageBuffer();
    IpcMessageBuffer(IpcMessageBuffer&& other) noexcept;
    IpcMessageBuffer& operator=(IpcMessageBuffer&& other) noexcept;
    // A copy holds the same message and copies only its written bytes.
    IpcMessageBuffer(const IpcMessageBuffer& other);
    IpcMessageBuffer& operator=(const IpcMessageBuffer& other);

    explicit operator bool() const { return m_data != nullptr; }
    // Hands the storage over; the buffer is empty afterwards.
    std::unique_ptr<uint8_t[]> release();
    uint8_t* data()
    {
        m_written = m_capacity;
        return m_data.get();
    }
    const uint8_t* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    // Bytes from the start that may be non-zero.
    size_t written() const { return m_written; }
    IpcMessage& message() { return *reinterpret_cast<IpcMessage*>(data()); }
    const IpcMessage& message() const { return *reinterpret_cast<const IpcMessage*>(m_data.get()); }

private:
    void recycle();

    std::unique_ptr<uint8_t[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
    size_t m_written = 0;
};

} // namespace mvr
