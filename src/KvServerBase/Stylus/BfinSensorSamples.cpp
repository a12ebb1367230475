/*
 * Supplies what the header's sample walk needs: the data length for each id, bounded payload size,
 * raw field reads and error logs. It also decodes the inertial ids into signed counts, hiding
 * their differing word order and offsets from the callers.
 */
#include "KvServerBase/Stylus/BfinSensorSamples.h"

#include "Internal/Reporting/Logger.h"

#include <cstring>

namespace mvr {

namespace {

// Indexed by id, with -1 for an illegal one. The walk adds the 12 header bytes, so id 7 takes 12 +
// 12 = 24 bytes. A wrong entry would misplace every later sample in the packet.
constexpr int kDataLength[kBfinSampleIdCount] = {
    -1, 8, 12, 16, 4, -1, -1, 12,  // 0 .. 7
    4,  4, 4,  4,  4, 4,  8,  -1,  // 8 .. 15
    -1, -1, -1, -1, -1, -1, -1, -1,  // 16 .. 23
    -1, 8,  -1, 8,  8,  -1, 16, -1,  // 24 .. 31
};

}  // namespace

int bfinSampleDataLength(uint32_t id) { return id < kBfinSampleIdCount ? kDataLength[id] : -1; }

// The cast to a signed type makes the bytes FF FF read as -1, not 65535.
int16_t bfinLe16(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0]) | uint16_t(p[1]) << 8); }
int16_t bfinBe16(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[1]) | uint16_t(p[0]) << 8); }
uint16_t bfinLeU16(const uint8_t* p) { return static_cast<uint16_t>(uint16_t(p[0]) | uint16_t(p[1]) << 8); }

BfinInertialValues decodeBfinInertial(const BfinSensorSample& s)
{
    BfinInertialValues v;
    const uint8_t* d = s.data;
    switch (s.id) {
    case 1:  // four big-endian words, the last three are x, y, z
        v.hasGyro = true;
        for (int i = 0; i < 3; ++i)
            v.gyro[i] = bfinBe16(d + 2 + 2 * i);
        break;
    case 2:  // six little-endian words, the last three are x, y, z
    case 7:
        v.hasAccel = true;
        // The words start at bytes 6, 8 and 10, which ends exactly at the 12 data bytes of ids 2
        // and 7.
        for (int i = 0; i < 3; ++i)
            v.accel[i] = bfinLe16(d + 6 + 2 * i);
        break;
    case 3:  // accel at +0, gyro at +8, big-endian
    case 30:
        v.hasAccel = v.hasGyro = true;
        for (int i = 0; i < 3; ++i) {
            v.accel[i] = bfinBe16(d + 2 * i);
            v.gyro[i] = bfinBe16(d + 8 + 2 * i);
        }
        break;
    default:
        break;
    }
    return v;
}

size_t BfinSampleWalk::payloadBytes(const BfinPacketBuffer& packet)
{
    const size_t room = sizeof packet.payload;
    // The length in the header is cut to the buffer size, so the walk cannot run past the payload
    // array.
    return packet.header.payloadLength < room ? packet.header.payloadLength : room;
}

uint32_t BfinSampleWalk::readU32(const uint8_t* p)
{
    // Copied bytewise because a field inside the packet need not be aligned for its type; the
    // value is read in the machine's own byte order.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t BfinSampleWalk::readU64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void BfinSampleWalk::logIllegal(uint32_t id, int length, size_t offset, const char* suffix)
{
    KV_LOG(::kivora::LOG_DEVELOPER, ::kivora::LOG_ERROR, "Illegal sample id %d, bytes = %d at offset %d encountered%s",
           static_cast<int>(id), length, static_cast<int>(offset), suffix);
}

void BfinSampleWalk::logInsufficient(size_t left, uint32_t id)
{
    // When fewer than four bytes are left no id can be read; the walk then passes 0xFFFFFFFF,
    // which is logged as -1.
    KV_LOG(::kivora::LOG_DEVELOPER, ::kivora::LOG_ERROR, "Insufficient samples (%d) for id %d.", static_cast<int>(left),
           static_cast<int>(id));
}

}  // namespace mvr
