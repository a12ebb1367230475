// The 512-byte ustar header fields that the archive code uses, and the
// header check that tells a tar block from anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivora::archive {

constexpr std::size_t kTarBlock = 512;

// The sum of the block's bytes (the 8 checksum bytes counted as spaces)
// equals the octal checksum field. Needs a full block.
bool tarHeaderValid(const std::uint8_t* block, std::size_t available);

// An octal field after leading white space, up to the field's length.
std::uint64_t tarOctal(const std::uint8_t* field, std::size_t length);

std::string tarName(const std::uint8_t* block);
std::uint64_t tarSize(const std::uint8_t* block);
char tarType(const std::uint8_t* block);

} // namespace kivora::archive
