/*
 * Turns host values into request packets for the board and reads the board's answers back. The
 * typed builders fill a payload record and pass it to buildBfinRequest, which writes the header
 * and copies the bytes. On the receiving side checkBfinHeader judges a header, and the read and
 * text helpers then take fields out within their bounds. The functions hold no state between
 * calls; they work on the buffer the caller hands in.
 */
#include "KvServerBase/Board/BfinPacket.h"

namespace mvr {

// The signature is tested first, so a header with both faults reports BadSignature. A length of
// 1795 passes and 1796 does not.
BfinHeaderCheck checkBfinHeader(const BfinPacketHeader& header)
{
    if (header.signature != BfinPacketSignature)
        return BfinHeaderCheck::BadSignature;
    // Lengths that read as negative i32 are above the limit as unsigned too.
    if (header.payloadLength > BfinMaxPayloadLength)
        return BfinHeaderCheck::BadLength;
    return BfinHeaderCheck::Ok;
}

// isKnownBfinMessage relies on the null result, so a new message id needs a case here as well as
// its enum value, or it counts as unknown.
const char* bfinMessageName(uint32_t id)
{
    switch (id) {
    case RespIdPing: return "RespIdPing";
    case RespIdBoardData: return "RespIdBoardData";
    case RespIdStylusType: return "RespIdStylusType";
    case RespIdGetEepromData: return "RespIdGetEepromData";
    case RespIdVersion: return "RespIdVersion";
    case RespIdXfer: return "RespIdXfer";
    case RespIdRtc: return "RespIdRtc";
    case RespIdPwrBtn: return "RespIdPwrBtn";
    case RespIdReboot: return "RespIdReboot";
    case RespIdUsbTrackEn: return "RespIdUsbTrackEn";
    case RespIdUpTime: return "RespIdUpTime";
    case RespIdLrDet: return "RespIdLrDet";
    case RespIdMotorState: return "RespIdMotorState";
    case RespIdSetStylusAccel: return "RespIdSetStylusAccel";
    case RespIdMotorStatus: return "RespIdMotorStatus";
    case RespIdTimeSync: return "RespIdTimeSync";
    case RespIdGetEepromExData: return "RespIdGetEepromExData";
    case RespIdCapabilities: return "RespIdCapabilities";
    default: return nullptr;
    }
}

// Writes the full header and the payload. Buffer bytes past the given length keep their old
// contents.
void buildBfinRequest(BfinPacketBuffer& packet, uint32_t id, const void* payload, uint32_t length)
{
    // A longer payload is cut without notice: 300 bytes become 288, in the header as well as in
    // the copy. The largest record built here, the transfer record, is exactly 288 bytes.
    if (length > BfinMaxRequestPayload)
        length = BfinMaxRequestPayload;
    packet.header.signature = BfinPacketSignature;
    packet.header.messageId = id;
    packet.header.payloadLength = length;
    // The test lets a request without payload pass a null pointer, which memcpy must not be given.
    if (length > 0)
        std::memcpy(packet.payload, payload, length);
}

void buildBfinFlagRequest(BfinPacketBuffer& packet, uint32_t id, bool value)
{
    // Widened to four bytes, since the flag travels as a 32-bit value of 0 or 1.
    uint32_t v = value ? 1 : 0;
    buildBfinRequest(packet, id, &v, sizeof v);
}

void buildBfinI32Request(BfinPacketBuffer& packet, uint32_t id, int32_t value)
{
    buildBfinRequest(packet, id, &value, sizeof value);
}

void buildBfinReboot(BfinPacketBuffer& packet)
{
    // The reboot request carries four zero bytes rather than an empty payload.
    uint32_t zero = 0;
    buildBfinRequest(packet, ReqIdReboot, &zero, sizeof zero);
}

void buildBfinStylusLeds(BfinPacketBuffer& packet, bool on, uint32_t ledTiming)
{
    BfinStylusLedsPayload p{on ? 6u : 0u, ledTiming};
    buildBfinRequest(packet, ReqIdStylusLeds, &p, sizeof p);
}

void buildBfinMotorState(BfinPacketBuffer& packet, bool on, int32_t duration, int32_t period, int32_t onTime)
{
    BfinMotorStatePayload p{on ? 1u : 0u, duration, period, onTime};
    buildBfinRequest(packet, ReqIdSetMotorState, &p, sizeof p);
}

void buildBfinSetRtc(BfinPacketBuffer& packet, const BfinRtcPayload& utc)
{
    buildBfinRequest(packet, ReqIdSetRtc, &utc, sizeof utc);
}

void buildBfinLedState(BfinPacketBuffer& packet, bool on, int32_t red, int32_t green, int32_t blue)
{
    BfinLedStatePayload p{on ? 1u : 0u, red, green, blue};
    buildBfinRequest(packet, ReqIdSetLedState, &p, sizeof p);
}

void buildBfinStylusAccel(BfinPacketBuffer& packet, uint32_t rangeCode, uint32_t lowPassCode)
{
    BfinStylusAccelPayload p{rangeCode, lowPassCode};
    buildBfinRequest(packet, ReqIdSetStylusAccel, &p, sizeof p);
}

void buildBfinTimeSync(BfinPacketBuffer& packet, double hostMs)
{
    // Only the send time is filled in. The two board ticks and the arrival time go out as zero;
    // stampBfinTimeSyncArrival writes the last one into a packet later.
    BfinTimeSyncPayload p{hostMs, 0, 0, 0.0};
    buildBfinRequest(packet, ReqIdTimeSync, &p, sizeof p);
}

void buildBfinHapticLra(BfinPacketBuffer& packet, bool on, int32_t effect, int32_t parameter)
{
    BfinHapticLraPayload p{on ? 1u : 0u, effect, parameter};
    buildBfinRequest(packet, ReqIdSetHapticLraState, &p, sizeof p);
}

void buildBfinXfer(BfinPacketBuffer& packet, const BfinXferPayload& xfer)
{
    // Works on a copy because the caller's record is const. Forcing the last byte of the name to
    // zero limits it to 260 characters and ends it even if the caller filled the whole field.
    BfinXferPayload p = xfer;
    p.name[sizeof p.name - 1] = '\0';
    p.reserved[0] = p.reserved[1] = 0;
    buildBfinRequest(packet, ReqIdXfer, &p, sizeof p);
}

bool readBfinI32(const BfinPacketBuffer& packet, int32_t& out) { return readBfinPayload(packet, out); }

std::string bfinText(const char* field, size_t width)
{
    size_t n = 0;
    // The width is tested before the byte is read, so a field without a terminator yields all its
    // characters and no read goes past it.
    while (n < width && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

void copyBfinText(char* dst, size_t dstSize, const char* field, size_t width)
{
    if (dstSize == 0)
        return;
    size_t n = 0;
    // n + 1 keeps one byte free for the terminator: with dstSize 4 the text "abcdef" becomes
    // "abc". A zero dstSize has returned already, as there is no room even for the terminator.
    while (n < width && n + 1 < dstSize && field[n] != '\0') {
        dst[n] = field[n];
        ++n;
    }
    dst[n] = '\0';
}

bool readBfinVersionTexts(const BfinPacketBuffer& packet, std::array<std::string, 6>& texts)
{
    BfinVersionResponse v;
    // Needs all six 128-byte fields, 768 bytes; a shorter payload returns false and leaves texts
    // unchanged.
    if (!readBfinPayload(packet, v))
        return false;
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i] = bfinText(v.text[i], sizeof v.text[i]);
    return true;
}

void stampBfinTimeSyncArrival(BfinPacketBuffer& packet, double hostMs)
{
    // Overwrites bytes 24 to 31 of the payload in place and leaves the header alone, so a later
    // read of the whole record includes the arrival time.
    std::memcpy(packet.payload + offsetof(BfinTimeSyncPayload, hostReceiveMs), &hostMs, sizeof hostMs);
}

// An empty result means the board has no code for the range; taskSetStylusAccel then sends
// nothing. Code 0 is valid (2 g), so test the optional itself and not its value.
std::optional<uint32_t> bfinAccelRangeCode(int rangeG)
{
    switch (rangeG) {
    case 2: return 0;
    case 4: return 1;
    case 8: return 2;
    default: return std::nullopt;
    }
}

// Codes start at 1 here. 6 Hz, which bfinAccelLowPassFromCode returns for code 0, is not accepted
// as a request.
std::optional<uint32_t> bfinAccelLowPassCode(int lowPassHz)
{
    switch (lowPassHz) {
    case 12: return 1;
    case 25: return 2;
    case 50: return 3;
    case 100: return 4;
    case 200: return 5;
    case 400: return 6;
    default: return std::nullopt;
    }
}

int bfinAccelRangeFromCode(uint32_t code)
{
    switch (code) {
    case 1: return 4;
    case 2: return 8;
    // Covers code 0 as well as unknown codes, so this direction cannot report an error.
    default: return 2;
    }
}

int bfinAccelLowPassFromCode(uint32_t code)
{
    static const int hz[] = {6, 12, 25, 50, 100, 200};
    // The table index is the code, so code 4 gives 100 Hz. Code 6 and anything above it give 400
    // Hz without touching the table.
    return code < 6 ? hz[code] : 400;
}

}  // namespace mvr
