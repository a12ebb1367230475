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
    initCrcTable();
    for (const auto& c : cases)
        EXPECT_EQ(crc32Words(c.data.data(), int(c.data.size())), c.crc) << '"' << c.data << '"';
    EXPECT_EQ(crc32Words(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(crc32Words("abcd", -1), 0xFFFFFFFFu);
}

TEST(Crc32Words, LastWordOfMultipleOfFourIsIgnoredOtherwiseEveryByteCounts)
{
    initCrcTable();
    std::string a(64, 'x'), b = a;
    b[63] = 'y';
    b[60] = 'z';
    EXPECT_EQ(crc32Words(a.data(), 64), crc32Words(b.data(), 64));
    b = a;
    b[59] = 'y'; // inside the words that do count
    EXPECT_NE(crc32Words(a.data(), 64), crc32Words(b.data(), 64));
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
