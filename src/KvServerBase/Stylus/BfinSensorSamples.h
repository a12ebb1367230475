// The samples of the board's sensor packet (RespIdBoardData): after the u32
// button word, a gap-free run of {u32 id, u64 board tick, data}. The data
// length is fixed by the id; the byte order of the inertial values differs
// between ids. The stylus state and the station state walk the same run.
#pragma once

#include "KvServerBase/Board/BfinPacket.h"

#include <cstddef>
#include <cstdint>

namespace mvr {

constexpr size_t kBfinSampleHeaderSize = 12;  // id and tick
constexpr uint32_t kBfinSampleIdCount = 32;

// Data bytes of a sample id; -1 for an illegal id (ids of 32 or more included).
int bfinSampleDataLength(uint32_t id);

// One sample as found in the packet; `data` points into the packet.
struct BfinSensorSample {
    uint32_t id = 0;
    uint64_t tick = 0;
    const uint8_t* data = nullptr;
};

// Little- and big-endian 16-bit reads.
int16_t bfinLe16(const uint8_t* p);
int16_t bfinBe16(const uint8_t* p);
uint16_t bfinLeU16(const uint8_t* p);

// The inertial values of one sample, in counts, decoded by the id's layout.
struct BfinInertialValues {
    bool hasGyro = false;
    bool hasAccel = false;
    int16_t gyro[3] = {0, 0, 0};
    int16_t accel[3] = {0, 0, 0};
};
// Ids 1, 2, 3, 30 (stylus) and 7 (station accelerometer); other ids give none.
BfinInertialValues decodeBfinInertial(const BfinSensorSample& sample);

// Walks the samples of a sensor packet and hands each legal one to `visit`.
// Returns true when the run ends cleanly; a bad id or a cut-short sample
// logs (the illegal-id text with `illegalIdSuffix` appended) and returns
// false after the samples before it were handed out. A payload of the
// button word alone (or less) has no samples.
class BfinSampleWalk {
public:
    // Payload bytes of the packet, bounded by its buffer; the caller has
    // checked that the button word is there.
    static size_t payloadBytes(const BfinPacketBuffer& packet);

    template <typename Visit>
    static bool walk(const BfinPacketBuffer& packet, const char* illegalIdSuffix, Visit&& visit)
    {
        const size_t length = payloadBytes(packet);
        if (length <= 4)
            return true;
        const uint8_t* samples = packet.payload + 4;
        size_t offset = 0;
        size_t left = length - 4;
        while (left > 0) {
            BfinSensorSample s;
            if (left < 4) {
                logInsufficient(left, 0xFFFFFFFFu);
                return false;
            }
            s.id = readU32(samples + offset);
            const int dataLength = bfinSampleDataLength(s.id);
            if (dataLength < 0) {
                logIllegal(s.id, s.id < kBfinSampleIdCount ? dataLength : 0, offset, illegalIdSuffix);
                return false;
            }
            const size_t need = size_t(dataLength) + kBfinSampleHeaderSize;
            if (left < need) {
                logInsufficient(left, s.id);
                return false;
            }
            s.tick = readU64(samples + offset + 4);
            s.data = samples + offset + kBfinSampleHeaderSize;
            visit(s);
            offset += need;
            left -= need;
        }
        return true;
    }

private:
    static uint32_t readU32(const uint8_t* p);
    static uint64_t readU64(const uint8_t* p);
    static void logIllegal(uint32_t id, int length, size_t offset, const char* suffix);
    static void logInsufficient(size_t left, uint32_t id);
};

}  // namespace mvr
