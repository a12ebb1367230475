/*
 * Turns a message id into the payload size to send, and supplies the storage that messages are
 * copied into. Sizes come from two tables built at compile time, one for each direction, with
 * image packets measured from their own payload and unlisted ids falling back to a capped size.
 * Message buffers draw record-sized blocks from a process-wide pool and give them back cleared.
 * That exchange depends on each buffer tracking how far it may have been written, since only that
 * part is zeroed again.
 */
#include "KvVexalBase/IpcMessage.h"

#include "KvVexalBase/CameraImagePacket.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace mvr {
namespace {

// Zero can't mark a gap, because it is a real size: id 1 has an empty payload, while id 47 is in
// no group.
constexpr int32_t kUnlisted = -1;

// The id list only refers to a temporary array, so a group is usable just while the table is being
// built from it.
struct SizeGroup {
    int32_t size;
    std::initializer_list<uint32_t> ids;
};

// Client-to-server ids 0..72.
constexpr uint32_t kC2sCount = 73;
// Server-to-client offsets 0x00..0x3D.
constexpr uint32_t kS2cCount = 0x3E;

// Turns the groups into an array indexed by id. An id of N or more would index past the array,
// which fails the build because the tables are constexpr. An id listed twice would take the later
// group's size.
template <size_t N> constexpr std::array<int32_t, N> buildTable(std::initializer_list<SizeGroup> groups)
{
    std::array<int32_t, N> table{};
    for (auto& entry : table)
        entry = kUnlisted;
    for (const SizeGroup& group : groups)
        for (uint32_t id : group.ids)
            table[id] = group.size;
    return table;
}

constexpr std::array<int32_t, kC2sCount> kC2sSizes = buildTable<kC2sCount>({
    {0, {1, 2, 49, 54, 56}},
    {4, {3, 4, 16, 38, 39, 40, 41, 43, 44, 45, 46, 70, 71}},
    {8, {11, 12, 60, 61}},
    {12, {35, 36, 52, 53, 55, 58, 59, 65}},
    {16, {7, 57}},
    {20, {63, 64}},
    {24, {18, 19, 20, 21, 30, 31, 66, 67}},
    {56, {24, 25}},
    {80, {33, 34}},
    {104, {5, 8, 14}},
    {112, {22}},
    {144, {6}},
    {208, {23}},
    {261, {48}},
    {268, {68, 69}},
    {269, {62}},
    {312, {32}},
    {352, {10}},
    {400, {26, 28}},
    {536, {37}},
    {1072, {0}},
    {1496, {29}},
    {2724, {27}},
    {6808, {42}},
    {10608, {9, 13, 15}},
    {34372, {17}},
    {35592, {72}},
});

constexpr std::array<int32_t, kS2cCount> kS2cSizes = buildTable<kS2cCount>({
    {0, {0x01, 0x02, 0x16, 0x1C, 0x1E, 0x25}},
    {4, {0x04, 0x0A, 0x1D, 0x20, 0x21, 0x22, 0x23, 0x3C}},
    {8, {0x0C}},
    {12, {0x1B, 0x2F, 0x31, 0x33, 0x36}},
    {16, {0x07, 0x32, 0x38, 0x39}},
    {20, {0x35}},
    {24, {0x03, 0x0D, 0x0E, 0x18, 0x37}},
    {56, {0x13}},
    {80, {0x1A, 0x2B}},
    {88, {0x2A}},
    {96, {0x24, 0x2C, 0x30}},
    {104, {0x05, 0x08, 0x09, 0x27, 0x28, 0x29}},
    {112, {0x11}},
    {144, {0x06, 0x3A}},
    {208, {0x12}},
    {268, {0x3B}},
    {269, {0x34}},
    {312, {0x19}},
    {352, {0x0B}},
    {400, {0x14}},
    {496, {0x00}},
    {1496, {0x17}},
    {2724, {0x15}},
    {6532, {0x26}},
    {6808, {0x1F}},
    {10608, {0x0F}},
    {34372, {0x10}},
    {35592, {0x3D}},
});

} // namespace

// Server ids are rebased before the lookup: 0x80000003 becomes index 3 and gives 24.
// IPC_CONNECTION_CLOSED rebases to 0x70000000, far past the table, so it yields nothing.
std::optional<uint32_t> ipcTablePayloadSize(uint32_t messageId)
{
    int32_t size = kUnlisted;
    if (messageId < kC2sCount)
        size = kC2sSizes[messageId];
    else if (messageId >= S2C_ID_BASE && messageId - S2C_ID_BASE < kS2cCount)
        size = kS2cSizes[messageId - S2C_ID_BASE];
    if (size == kUnlisted)
        return std::nullopt;
    return static_cast<uint32_t>(size);
}

// The image ids must be handled first, as the table has no entry for them. An unlisted id claiming
// 40000 bytes gets 35592.
uint32_t ipcPayloadSizeFor(const IpcMessage& message)
{
    if (message.messageId == S2C_CAMERA_IMAGE_RAW)
        return static_cast<uint32_t>(imagePacketSize(message.payload));
    if (message.messageId == S2C_CAMERA_IMAGE_RLE)
        return static_cast<uint32_t>(rleImagePacketSize(message.payload));
    if (std::optional<uint32_t> size = ipcTablePayloadSize(message.messageId))
        return *size;
    return std::min<uint32_t>(message.payloadSize, kIpcMaxPayloadSize);
}

namespace {

// Zeroed record-sized blocks for reuse: a message event costs a copy of its
// real bytes rather than of a whole record plus the zeroing of the rest.
class RecordPool {
public:
    static RecordPool& instance()
    {
        static RecordPool* pool = new RecordPool; // never destroyed: used by exiting threads
        return *pool;
    }
    // Each thread keeps the last block it gave back for its next take: a
    // receive thread's temporary event record is reused for the next
    // message without the shared lock, which the other threads contend for.
    std::unique_ptr<uint8_t[]> take()
    {
        // Moving out leaves the spare null, so the same block can't be handed out twice.
        if (t_spare)
            return std::move(t_spare);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                std::unique_ptr<uint8_t[]> block = std::move(m_free.back());
                m_free.pop_back();
                return block;
            }
        }
        return std::unique_ptr<uint8_t[]>(new uint8_t[kIpcRecordSize]());
    }
    // The block must be all zero again.
    void give(std::unique_ptr<uint8_t[]> block)
    {
        if (!t_spare) {
            t_spare = std::move(block);
            return;
        }
        // With 256 blocks already kept, about 9 MB, the block is freed when the parameter goes out
        // of scope.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.size() < kKept)
            m_free.push_back(std::move(block));
    }

private:
    static constexpr size_t kKept = 256;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<uint8_t[]>> m_free;
    static thread_local std::unique_ptr<uint8_t[]> t_spare;
};

thread_local std::unique_ptr<uint8_t[]> RecordPool::t_spare;

} // namespace

IpcMessageBuffer::IpcMessageBuffer(size_t size) : m_size(size), m_capacity(std::max(size, kIpcRecordSize))
{
    if (m_capacity == kIpcRecordSize)
        m_data = RecordPool::instance().take();
    else
        m_data.reset(new uint8_t[m_capacity]());
    // The caller may fill any part of the storage, so all of it counts as written.
    m_written = m_capacity;
}

// Limiting written to size keeps the copy inside the source. For size 148 and written 60, 60 bytes
// are copied and later only 60 are cleared.
IpcMessageBuffer::IpcMessageBuffer(const void* message, size_t size, size_t written)
    : m_size(size), m_capacity(std::max(size, kIpcRecordSize)), m_written(std::min(written, size))
{
    if (m_capacity == kIpcRecordSize) {
        m_data = RecordPool::instance().take();
    } else {
        m_data.reset(new uint8_t[m_capacity]);
        // This allocation is not zeroed, unlike a pooled block, so the tail is cleared here.
        std::memset(m_data.get() + m_written, 0, m_capacity - m_written);
    }
    std::memcpy(m_data.get(), message, m_written);
}

IpcMessageBuffer::~IpcMessageBuffer()
{
    recycle();
}

IpcMessageBuffer::IpcMessageBuffer(IpcMessageBuffer&& other) noexcept
    : m_data(std::move(other.m_data)), m_size(other.m_size), m_capacity(other.m_capacity),
      m_written(other.m_written)
{
    other.m_size = other.m_capacity = other.m_written = 0;
}

IpcMessageBuffer& IpcMessageBuffer::operator=(IpcMessageBuffer&& other) noexcept
{
    if (this != &other) {
        // The old block has to go back first; overwriting the pointer would free it instead of
        // returning it to the pool.
        recycle();
        m_data = std::move(other.m_data);
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        m_written = other.m_written;
        other.m_size = other.m_capacity = other.m_written = 0;
    }
    return *this;
}

IpcMessageBuffer::IpcMessageBuffer(const IpcMessageBuffer& other)
{
    if (other.m_data)
        *this = IpcMessageBuffer(other.m_data.get(), other.m_size, other.m_written);
}

// The copy is complete before the old storage is given up, so a failed allocation leaves this
// buffer unchanged.
IpcMessageBuffer& IpcMessageBuffer::operator=(const IpcMessageBuffer& other)
{
    if (this != &other)
        *this = IpcMessageBuffer(other);
    return *this;
}

// The block leaves the pool's cycle and is freed by its new owner. Read size() beforehand, as it
// is zero afterwards.
std::unique_ptr<uint8_t[]> IpcMessageBuffer::release()
{
    m_size = m_capacity = m_written = 0;
    return std::move(m_data);
}

void IpcMessageBuffer::recycle()
{
    if (m_data && m_capacity == kIpcRecordSize) {
        // Any non-zero byte beyond m_written would surface in a later message that reuses this
        // block.
        std::memset(m_data.get(), 0, m_written);
        RecordPool::instance().give(std::move(m_data));
    }
    m_data.reset();
}

} // namespace mvr
