// Known values of the word-wise CRC-32, the values the board computes.
#include "KvVexalBase/Crc32.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

TEST(Crc32Words, KnownVectors)
{
    struct Case {
        std::string data;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 0x043D25B6u}, {"abcdefghi", 0x61EC4D50u},
        {"abcdefgh", 0x64636261u}, // the last word of a multiple of four does not enter
        {"abcd", 0x64636261u},     // exactly four: the first word unchanged
        {"", 0xFFFFFFFFu},          {"a", 0xFFFFFFFFu},
        {"ab", 0xFFFFFFFFu},        {"abc", 0xFFFFFFFFu},
    };
    // The table has to be built before the first checksum; each test does so itself and can
    // therefore run alone.
    initCrcTable();
    for (const auto& c : cases)
        EXPECT_EQ(crc32Words(c.data.data(), int(c.data.size())), c.crc) << '"' << c.data << '"';
    // With fewer than four bytes, or a negative length, the result is all ones; with length 0 even
    // a null pointer is accepted.
    EXPECT_EQ(crc32Words(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(crc32Words("abcd", -1), 0xFFFFFFFFu);
}

TEST(Crc32Words, LastWordOfMultipleOfFourIsIgnoredOtherwiseEveryByteCounts)
{
    initCrcTable();
    std::string a(64, 'x'), b = a;
    // Bytes 60 to 63 form the sixteenth and last word of the 64, so both changes fall into the
    // part that is left out.
    b[63] = 'y';
    b[60] = 'z';
    EXPECT_EQ(crc32Words(a.data(), 64), crc32Words(b.data(), 64));
    b = a;
    b[59] = 'y'; // inside the words that do count
    EXPECT_NE(crc32Words(a.data(), 64), crc32Words(b.data(), 64));
    // None of these lengths is a multiple of four, so the final byte belongs to a remainder that
    // does enter the checksum.
    for (int length : {5, 6, 7, 9, 63}) {
        std::string c = a;
        c[size_t(length - 1)] = 'q';
        EXPECT_NE(crc32Words(a.data(), length), crc32Words(c.data(), length)) << length;
    }
}

TEST(Crc32Words, ReadsUnalignedBuffers)
{
    initCrcTable();
    char buffer[16] = {};
    std::memcpy(buffer + 1, "123456789", 9);
    EXPECT_EQ(crc32Words(buffer + 1, 9), 0x043D25B6u);
}

// The definition one byte step at a time: the fast form must give the
// same value for every length and alignment.
uint32_t byteStepCrc(const unsigned char* b, int length)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        // The entry is computed with the highest bit first and then byte-swapped, which lets the
        // steps below index with the low byte of r and shift right.
        table[i] = (c >> 24) | ((c >> 8) & 0xFF00u) | ((c << 8) & 0xFF0000u) | (c << 24);
    }
    // Assembling the word from single bytes gives little-endian order on any host and needs no
    // alignment.
    auto word = [&](int p) {
        return uint32_t(b[p]) | uint32_t(b[p + 1]) << 8 | uint32_t(b[p + 2]) << 16 | uint32_t(b[p + 3]) << 24;
    };
    auto steps = [&](uint32_t r) {
        for (int i = 0; i < 4; ++i)
            r = table[r & 0xFF] ^ (r >> 8);
        return r;
    };
    if (length < 4)
        return 0xFFFFFFFFu;
    // The start value is inverted and so is the result, which is why four bytes come back as their
    // own word: "abcd" gives 0x64636261.
    uint32_t r = ~word(0);
    int p = 4;
    // Stops before the last full word when the length is a multiple of four: for 8 bytes the loop
    // never runs, for 12 it takes only the word at 4.
    for (; p < length - 4; p += 4)
        r = steps(r) ^ word(p);
    // The remaining bytes enter highest first, unlike in word(), and end one byte up because of
    // the shift after each: "efg" becomes 0x65666700, a lone '9' 0x3900.
    if (length % 4) {
        uint32_t v = 0;
        for (int i = 0; i < length % 4; ++i) {
            v |= b[p + i];
            v <<= 8;
        }
        r = steps(r) ^ v;
    }
    return ~r;
}

TEST(Crc32Words, EveryLengthMatchesTheByteStepDefinition)
{
    // The 8 spare bytes leave room for the last check, which reads 4099 bytes from offset 1.
    std::string data(4096 + 8, '\0');
    uint32_t seed = 12345;
    for (char& c : data) {
        // A fixed seed makes the data the same on every run. The byte is taken from bit 16 upwards
        // because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (int offset : {0, 1, 3})
        for (int length = 0; length <= 300; ++length)
            ASSERT_EQ(crc32Words(bytes + offset, length), byteStepCrc(bytes + offset, length))
                << "offset " << offset << ", length " << length;
    EXPECT_EQ(crc32Words(bytes, 4096), byteStepCrc(bytes, 4096));
    EXPECT_EQ(crc32Words(bytes + 1, 4099), byteStepCrc(bytes + 1, 4099));
}
