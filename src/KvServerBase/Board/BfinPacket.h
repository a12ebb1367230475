// Wire format of the tracking-board link: the 12-byte packet header, the
// request ids (host to board), the message ids (board to host) and the
// payload records. Every field is little-endian and the records are sent as
// laid out, so the structures below are the bytes on the wire (checked by
// the static assertions) on this little-endian platform.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace mvr {

static_assert(std::endian::native == std::endian::little, "board records are little-endian on the wire");

constexpr uint32_t BfinPacketSignature = 0x2D4D562D;
constexpr uint32_t BfinPacketHeaderSize = 12;
constexpr uint32_t BfinMaxPayloadLength = 1795;  // largest payload the host accepts
constexpr uint32_t BfinPacketBufferSize = 1808;
constexpr uint32_t BfinMaxRequestPayload = 288;  // largest request the host builds

enum BfinRequestId : uint32_t {
    ReqIdPing = 0,
    ReqIdStylusLeds = 7,
    ReqIdStartupQueryB = 8,
    ReqIdStartupQueryC = 9,
    ReqIdSetBoolean11 = 11,
    ReqIdSetMotorState = 12,
    ReqIdVersion = 13,
    ReqIdStylusPower = 14,
    ReqIdXfer = 15,
    ReqIdSetRtc = 16,
    ReqIdSetLedState = 17,
    ReqIdPwrBtn = 18,
    ReqIdReboot = 19,
    ReqIdUsbTrackEn = 20,
    ReqIdStartupQueryA = 21,
    ReqIdSetOverdrive = 22,
    ReqIdSetGamma = 23,
    ReqIdLrDet = 24,
    ReqIdGetMotorState = 25,
    ReqIdSetStylusAccel = 26,
    ReqIdTimeSync = 27,
    ReqIdSetHapticLraState = 28,
    ReqIdStartupQueryD = 30,
    ReqIdGetCapabilities = 31,
};

enum BfinMessageId : uint32_t {
    RespIdPing = 0x80000000,
    RespIdBoardData = 0x80000003,
    RespIdStylusType = 0x80000004,
    RespIdGetEepromData = 0x80000005,
    RespIdVersion = 0x80000006,
    RespIdXfer = 0x80000007,
    RespIdRtc = 0x80000008,
    RespIdPwrBtn = 0x80000009,
    RespIdReboot = 0x8000000A,
    RespIdUsbTrackEn = 0x8000000B,
    RespIdUpTime = 0x8000000C,
    RespIdLrDet = 0x8000000F,
    RespIdMotorState = 0x80000010,
    RespIdSetStylusAccel = 0x80000011,
    RespIdMotorStatus = 0x80000012,
    RespIdTimeSync = 0x80000013,
    RespIdGetEepromExData = 0x80000015,
    RespIdCapabilities = 0x80000016,
};

struct BfinPacketHeader {
    uint32_t signature;
    uint32_t messageId;
    uint32_t payloadLength;
};

// One packet: the header followed by room for 1796 payload bytes.
struct BfinPacketBuffer {
    BfinPacketHeader header;
    uint8_t payload[BfinPacketBufferSize - BfinPacketHeaderSize];
};

// File-transfer control record, request and answer alike.
struct BfinXferPayload {
    int32_t action;     // 1 begin, 0 end, 2 commit, 3 post-commit
    int32_t direction;  // 0 PC to board, 1 board to PC
    int32_t kind;
    int32_t result;  // answers: 1 success
    char name[261];  // board-side file name, NUL-terminated
    uint8_t boardModel;
    uint8_t reserved[2];
    uint32_t crc;
    uint32_t length;
};

struct BfinVersionResponse {
    char text[6][128];  // identification, boot loader, OS, firmware, display ROM, DFPGA
};

struct BfinTimeSyncPayload {
    double hostSendMs;
    uint64_t boardReceiveTick;
    uint64_t boardSendTick;
    double hostReceiveMs;  // written by the host's receiver on arrival
};

struct BfinStylusLedsPayload {
    uint32_t mode;  // 6 on, 0 off
    uint32_t ledTiming;
};

// Stylus motor: request ReqIdSetMotorState and answer RespIdMotorState.
struct BfinMotorStatePayload {
    uint32_t on;
    int32_t duration;
    int32_t period;
    int32_t onTime;
};

struct BfinRtcPayload {
    int32_t year, month, day, hour, minute, second, millisecond;
};

struct BfinRtcResponse {
    int32_t year, month, day, hour, minute, second;
};

struct BfinLedStatePayload {
    uint32_t on;
    int32_t red, green, blue;
};

struct BfinStylusAccelPayload {
    uint32_t rangeCode;
    uint32_t lowPassCode;
};

struct BfinStylusAccelResponse {
    uint32_t accepted;
    uint32_t rangeCode;
    uint32_t lowPassCode;
};

struct BfinHapticLraPayload {
    uint32_t on;
    int32_t effect;
    int32_t parameter;
};

struct BfinEepromDataResponse {
    uint32_t present;
    uint8_t data[48];
};

struct BfinLrDetResponse {
    int32_t value0;
    int32_t value1;
};

constexpr size_t BfinEepromExDataSize = 456;

static_assert(sizeof(BfinPacketHeader) == 12);
static_assert(sizeof(BfinPacketBuffer) == 1808);
static_assert(sizeof(BfinXferPayload) == 288 && offsetof(BfinXferPayload, name) == 16 &&
              offsetof(BfinXferPayload, boardModel) == 277 && offsetof(BfinXferPayload, crc) == 280 &&
              offsetof(BfinXferPayload, length) == 284);
static_assert(sizeof(BfinVersionResponse) == 768);
static_assert(sizeof(BfinTimeSyncPayload) == 32 && offsetof(BfinTimeSyncPayload, hostReceiveMs) == 24);
static_assert(sizeof(BfinStylusLedsPayload) == 8 && sizeof(BfinMotorStatePayload) == 16);
static_assert(sizeof(BfinRtcPayload) == 28 && sizeof(BfinRtcResponse) == 24);
static_assert(sizeof(BfinLedStatePayload) == 16 && sizeof(BfinStylusAccelPayload) == 8);
static_assert(sizeof(BfinStylusAccelResponse) == 12 && sizeof(BfinHapticLraPayload) == 12);
static_assert(sizeof(BfinEepromDataResponse) == 52 && sizeof(BfinLrDetResponse) == 8);

// Header checks of a received packet.
enum class BfinHeaderCheck { Ok, BadSignature, BadLength };
BfinHeaderCheck checkBfinHeader(const BfinPacketHeader& header);

// Name of a message id the host knows ("RespIdPing", ...), or null.
const char* bfinMessageName(uint32_t id);
inline bool isKnownBfinMessage(uint32_t id) { return bfinMessageName(id) != nullptr; }

// Request builders: fill id, length and payload (the signature is written by
// the sender). Boolean fields go out as exactly 0 or 1.
void buildBfinRequest(BfinPacketBuffer& packet, uint32_t id, const void* payload = nullptr, uint32_t length = 0);
void buildBfinFlagRequest(BfinPacketBuffer& packet, uint32_t id, bool value);  // 11, 14, 18, 20, 24
void buildBfinI32Request(BfinPacketBuffer& packet, uint32_t id, int32_t value);  // 22, 23
void buildBfinReboot(BfinPacketBuffer& packet);
void buildBfinStylusLeds(BfinPacketBuffer& packet, bool on, uint32_t ledTiming);
void buildBfinMotorState(BfinPacketBuffer& packet, bool on, int32_t duration, int32_t period, int32_t onTime);
void buildBfinSetRtc(BfinPacketBuffer& packet, const BfinRtcPayload& utc);
void buildBfinLedState(BfinPacketBuffer& packet, bool on, int32_t red, int32_t green, int32_t blue);
void buildBfinStylusAccel(BfinPacketBuffer& packet, uint32_t rangeCode, uint32_t lowPassCode);
void buildBfinTimeSync(BfinPacketBuffer& packet, double hostMs);
void buildBfinHapticLra(BfinPacketBuffer& packet, bool on, int32_t effect, int32_t parameter);
void buildBfinXfer(BfinPacketBuffer& packet, const BfinXferPayload& xfer);

// Reads a fixed record from the start of a received payload; false (and
// `out` untouched) when the payload is shorter than the record.
template <class T>
bool readBfinPayload(const BfinPacketBuffer& packet, T& out)
{
    if (packet.header.payloadLength < sizeof(T) || packet.header.payloadLength > BfinMaxPayloadLength)
        return false;
    std::memcpy(&out, packet.payload, sizeof(T));
    return true;
}
bool readBfinI32(const BfinPacketBuffer& packet, int32_t& out);  // the i32 at payload offset 0

// Texts from the board may lack their terminator: these never read past
// the field and always terminate what they write.
std::string bfinText(const char* field, size_t width);
void copyBfinText(char* dst, size_t dstSize, const char* field, size_t width);
bool readBfinVersionTexts(const BfinPacketBuffer& packet, std::array<std::string, 6>& texts);

// Writes the host's arrival time into a RespIdTimeSync payload (offset 24).
void stampBfinTimeSyncArrival(BfinPacketBuffer& packet, double hostMs);

// Accelerometer codes of ReqIdSetStylusAccel / RespIdSetStylusAccel.
std::optional<uint32_t> bfinAccelRangeCode(int rangeG);         // 2, 4, 8 g
std::optional<uint32_t> bfinAccelLowPassCode(int lowPassHz);    // 12 .. 400 Hz
int bfinAccelRangeFromCode(uint32_t code);                      // 1 -> 4, 2 -> 8, else 2 g
int bfinAccelLowPassFromCode(uint32_t code);                    // 0 -> 6 ... 5 -> 200, else 400 Hz

}  // namespace mvr
