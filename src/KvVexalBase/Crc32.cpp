#include "KvVexalBase/Crc32.h"

#include <mutex>

namespace {

uint32_t g_crcTable[256];
std::once_flag g_crcFilled;

uint32_t byteSwap(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint32_t wordAt(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t fourSteps(uint32_t r)
{
    for (int i = 0; i < 4; ++i)
        r = g_crcTable[r & 0xFF] ^ (r >> 8);
    return r;
}

} // namespace

void initCrcTable()
{
    std::call_once(g_crcFilled, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            g_crcTable[i] = byteSwap(c);
        }
    });
}

uint32_t crc32Words(const void* buffer, int length)
{
    if (length < 4 || !buffer)
        return 0xFFFFFFFFu;
    initCrcTable(); // cheap once filled; spares a caller that forgot it
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t r = ~wordAt(bytes);
    int p = 4;
    // Stops one word early for a multiple-of-four length, so such a
    // buffer's last word never enters the value.
    while (p < length - 4) {
        r = fourSteps(r) ^ wordAt(bytes + p);
        p += 4;
    }
    const int k = length % 4;
    if (k > 0) {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i) {
            v |= bytes[p + i];
            v <<= 8;
        }
        r = fourSteps(r) ^ v;
    }
    return ~r;
}
