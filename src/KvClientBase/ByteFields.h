// Reading and writing one little-endian field of a packed record (a
// message payload or a caller's byte record) at a byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mvr {

template <typename T> T loadField(const uint8_t* bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

template <typename T> void storeField(uint8_t* bytes, size_t offset, const T& value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

}  // namespace mvr
