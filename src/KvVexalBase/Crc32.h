// The word-wise CRC-32 of file checksums in version entries and transfer
// answers. It uses the table of the MSB-first CRC-32 (polynomial
// 0x04C11DB7, entries byte-reversed) but feeds the buffer four bytes at a
// time in its own way, so its values match no published CRC-32; they are
// shown to users and compared with the board's, so they must not change.
#pragma once

#include <cstdint>

// Fills the process-wide table unless it is filled already.
void initCrcTable();

// The checksum of length bytes; 0xFFFFFFFF when length is below 4. When
// length is a multiple of four the last four bytes do not enter the value
// (the board computes it the same way).
uint32_t crc32Words(const void* buffer, int length);
