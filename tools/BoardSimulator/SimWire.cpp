/*
 * Builds and reads the board's messages as plain byte vectors. The put functions append at the
 * end, so the order of calls in an encoder is the layout on the wire; the get functions read at a
 * pointer and check no bounds. The builders in sample turn values into a sample's data bytes,
 * encodeSensorPayload joins such samples behind the button word, and packet puts the 12-byte
 * header before a finished payload.
 */
#include "BoardSimulator/SimWire.h"

#include <bit>
#include <cstring>

namespace kvsim {

void putLe16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void putLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void putLe64(Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void putBe16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void putLeF64(Bytes& b, double v) { putLe64(b, std::bit_cast<uint64_t>(v)); }

void putText(Bytes& b, const std::string& text, size_t width)
{
    // A text that fills the field is cut to leave room for a NUL: with width 128, 200 characters
    // become 127 and one zero byte. The width must be at least 1, as width - 1 would wrap.
    size_t n = text.size() < width ? text.size() : width - 1;
    b.insert(b.end(), text.begin(), text.begin() + long(n));
    b.insert(b.end(), width - n, 0);
}

// Overwrites four bytes already in the buffer and never grows it, so offset + 4 must not exceed
// its size.
void setLe32(Bytes& b, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + size_t(i)] = uint8_t(v >> (8 * i));
}

uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t getLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t getLe64(const uint8_t* p) { return uint64_t(getLe32(p)) | (uint64_t(getLe32(p + 4)) << 32); }

double getLeF64(const uint8_t* p) { return std::bit_cast<double>(getLe64(p)); }

std::string getText(const uint8_t* p, size_t width)
{
    size_t n = 0;
    while (n < width && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

Bytes header(uint32_t id, uint32_t length, uint32_t signature)
{
    Bytes b;
    putLe32(b, signature);
    putLe32(b, id);
    putLe32(b, length);
    return b;
}

Bytes packet(uint32_t id, const Bytes& payload, uint32_t signature)
{
    Bytes b = header(id, uint32_t(payload.size()), signature);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes encodeXfer(const Xfer& x)
{
    Bytes b;
    putLe32(b, uint32_t(x.action));
    putLe32(b, uint32_t(x.direction));
    putLe32(b, uint32_t(x.kind));
    putLe32(b, uint32_t(x.result));
    putText(b, x.name, 261);
    // The name ends at byte 277 (16 + 261); the model byte and two zero bytes bring the checksum
    // to offset 280, where decodeXfer reads it.
    b.push_back(x.model);
    b.push_back(0);
    b.push_back(0);
    putLe32(b, x.crc);
    putLe32(b, x.length);
    return b;
}

std::optional<Xfer> decodeXfer(const Bytes& p)
{
    // A longer payload is accepted and its extra bytes ignored; a shorter one is refused before
    // any fixed offset is read.
    if (p.size() < kXferSize)
        return std::nullopt;
    Xfer x;
    x.action = int32_t(getLe32(&p[0]));
    x.direction = int32_t(getLe32(&p[4]));
    x.kind = int32_t(getLe32(&p[8]));
    x.result = int32_t(getLe32(&p[12]));
    x.name = getText(&p[16], 261);
    x.model = p[277];
    x.crc = getLe32(&p[280]);
    x.length = getLe32(&p[284]);
    return x;
}

Bytes encodeTimeSync(const TimeSync& t)
{
    Bytes b;
    putLeF64(b, t.hostSendMs);
    putLe64(b, t.boardReceiveTick);
    putLe64(b, t.boardSendTick);
    putLeF64(b, t.hostReceiveMs);
    return b;
}

Bytes encodeVersion(const std::array<std::string, 6>& texts)
{
    Bytes b;
    for (const auto& t : texts)
        putText(b, t, 128);
    return b;
}

namespace {
// Remainders of the polynomial taken from the top bit down, then stored byte-swapped so that
// fileCrc can shift its register right over words loaded little-endian. Entry 1, for example,
// comes out of the eight steps as 0x04C11DB7 and is stored as 0xB71DC104.
struct CrcTable {
    uint32_t entry[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            entry[i] = __builtin_bswap32(c);
        }
    }
};
}  // namespace

uint32_t fileCrc(const uint8_t* data, size_t length)
{
    static const CrcTable table;
    if (length < 4)
        return 0xFFFFFFFFu;
    auto step = [](uint32_t r) { return table.entry[r & 0xFF] ^ (r >> 8); };
    // Inverting the first word equals starting from an all-ones register. Each step shifts one
    // byte out, so four make way for the next word.
    uint32_t r = ~getLe32(data);
    size_t p = 4;
    while (p + 4 < length) {
        for (int i = 0; i < 4; ++i)
            r = step(r);
        r ^= getLe32(data + p);
        p += 4;
    }
    size_t k = length % 4;
    if (k > 0) {
        uint32_t v = 0;
        for (size_t i = 0; i < k; ++i) {
            v |= data[p + i];
            v <<= 8;
        }
        for (int i = 0; i < 4; ++i)
            r = step(r);
        r ^= v;
    }
    return ~r;
}

int sampleDataLength(uint32_t id)
{
    static const int table[32] = {-1, 8,  12, 16, 4,  -1, -1, 12, 4,  4,  4,  4,  4,  4,  8,  -1,
                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, 8,  -1, 8,  8,  -1, 16, -1};
    return id < 32 ? table[id] : -1;
}

Bytes encodeSensorPayload(const SensorPacket& p, uint64_t nowTick)
{
    Bytes b;
    putLe32(b, p.buttonWord);
    for (const auto& s : p.samples) {
        putLe32(b, s.id);
        putLe64(b, s.tick.value_or(nowTick));
        b.insert(b.end(), s.data.begin(), s.data.end());
    }
    // The cut counts from the end of the whole payload and stops at empty instead of wrapping. One
    // 8-byte sample makes 4 + 4 + 8 + 8 = 24 bytes: a cut of 5 leaves 19, and 24 or more leaves
    // none.
    b.resize(p.truncateBy < b.size() ? b.size() - p.truncateBy : 0);
    return b;
}

namespace sample {

SensorSample gyro(int16_t x, int16_t y, int16_t z)
{
    SensorSample s{1, {}, {}};
    putBe16(s.data, 0);
    putBe16(s.data, uint16_t(x));
    putBe16(s.data, uint16_t(y));
    putBe16(s.data, uint16_t(z));
    return s;
}

SensorSample accel(int16_t x, int16_t y, int16_t z)
{
    SensorSample s{2, {}, {}};
    for (int i = 0; i < 3; ++i)
        putLe16(s.data, 0);
    putLe16(s.data, uint16_t(x));
    putLe16(s.data, uint16_t(y));
    putLe16(s.data, uint16_t(z));
    return s;
}

SensorSample accelGyro(int16_t ax, int16_t ay, int16_t az, int16_t gx, int16_t gy, int16_t gz, uint32_t id)
{
    SensorSample s{id, {}, {}};
    putBe16(s.data, uint16_t(ax));
    putBe16(s.data, uint16_t(ay));
    putBe16(s.data, uint16_t(az));
    putBe16(s.data, 0);
    putBe16(s.data, uint16_t(gx));
    putBe16(s.data, uint16_t(gy));
    putBe16(s.data, uint16_t(gz));
    putBe16(s.data, 0);
    return s;
}

SensorSample stationAccel(int16_t x, int16_t y, int16_t z)
{
    SensorSample s = accel(x, y, z);
    s.id = 7;
    return s;
}

SensorSample stationStatus(int index, int8_t value)
{
    // The value is not sign-extended over the four bytes: -1 gives FF 00 00 00.
    SensorSample s{uint32_t(8 + index), {uint8_t(value), 0, 0, 0}, {}};
    return s;
}

SensorSample lrDetector(uint16_t lBlk, uint16_t rWht, uint16_t flips, uint16_t seen)
{
    SensorSample s{14, {}, {}};
    putLe16(s.data, lBlk);
    putLe16(s.data, rWht);
    putLe16(s.data, flips);
    putLe16(s.data, seen);
    return s;
}

SensorSample touchStrip(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    SensorSample s{28, {}, {}};
    putLe16(s.data, a);
    putLe16(s.data, b);
    putLe16(s.data, c);
    putLe16(s.data, d);
    return s;
}

SensorSample filler(uint32_t id)
{
    int n = sampleDataLength(id);
    // An illegal id has length -1, which would turn into a huge size when cast; it gets no data
    // instead.
    return SensorSample{id, Bytes(n > 0 ? size_t(n) : 0, 0), {}};
}

SensorSample raw(uint32_t id, Bytes data) { return SensorSample{id, std::move(data), {}}; }

}  // namespace sample
}  // namespace kvsim
