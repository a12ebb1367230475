/*
 * Decodes fields of a tar header at their fixed offsets and verifies its checksum. Only
 * tarHeaderValid tests the pointer and the length; tarName, tarSize and tarType expect a full
 * block.
 */
#include "KvServerBase/Archive/TarHeader.h"

#include <cstring>

namespace kivora::archive {

std::uint64_t tarOctal(const std::uint8_t* field, std::size_t length)
{
    std::size_t i = 0;
    while (i < length && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n' || field[i] == '\r'))
        ++i;
    std::uint64_t value = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Three more bits would not fit, so the largest value stands for the overflow.
        if (value > (~std::uint64_t{0} >> 3))
            return ~std::uint64_t{0};
        value = (value << 3) | static_cast<std::uint64_t>(field[i] - '0');
    }
    return value;
}

bool tarHeaderValid(const std::uint8_t* block, std::size_t available)
{
    if (block == nullptr || available < kTarBlock)
        return false;
    std::uint64_t sum = 0;
    // The checksum's own bytes, 148 to 155, add 256 whatever they hold; an all-zero block thus
    // sums to 256 and fails against 0.
    for (std::size_t i = 0; i < kTarBlock; ++i)
        sum += (i >= 148 && i < 156) ? 32u : block[i];
    return sum == tarOctal(block + 148, 8);
}

std::string tarName(const std::uint8_t* block)
{
    const char* name = reinterpret_cast<const char*>(block);
    return std::string(name, strnlen(name, 100));
}

std::uint64_t tarSize(const std::uint8_t* block)
{
    return tarOctal(block + 124, 12);
}

char tarType(const std::uint8_t* block)
{
    return static_cast<char>(block[156]);
}

} // namespace kivora::archive
