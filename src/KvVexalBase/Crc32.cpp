#include "KvVexalBase/Crc32.h"

#include <mutex>

namespace {

// g_crcSlices[0] is the byte table; slice k gives the effect of k more
// zero-byte steps, so that four or eight steps take one lookup per byte
// instead of a chain of dependent ones (slicing-by-8).
uint32_t g_crcSlices[8][256];
std::once_flag g_crcFilled;

uint32_t byteSwap(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint32_t wordAt(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Four steps of r through the byte table.
uint32_t fourSteps(uint32_t r)
{
    return g_crcSlices[3][r & 0xFF] ^ g_crcSlices[2][(r >> 8) & 0xFF] ^ g_crcSlices[1][(r >> 16) & 0xFF] ^
           g_crcSlices[0][r >> 24];
}

// Eight steps of r (the steps are linear, so eight steps of r with a word
// in between are eightSteps(r) ^ fourSteps(word)).
uint32_t eightSteps(uint32_t r)
{
    return g_crcSlices[7][r & 0xFF] ^ g_crcSlices[6][(r >> 8) & 0xFF] ^ g_crcSlices[5][(r >> 16) & 0xFF] ^
           g_crcSlices[4][r >> 24];
}

} // namespace

void initCrcTable()
{
    std::call_once(g_crcFilled, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            g_crcSlices[0][i] = byteSwap(c);
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) {
                const uint32_t previous = g_crcSlices[k - 1][i];
                g_crcSlices[k][i] = g_crcSlices[0][previous & 0xFF] ^ (previous >> 8);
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
    while (p < length - 8) {
        r = eightSteps(r) ^ fourSteps(wordAt(bytes + p)) ^ wordAt(bytes + p + 4);
        p += 8;
    }
    if (p < length - 4) {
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
