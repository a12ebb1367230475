// One stylus data item of the tracking board as it is recorded into, and
// replayed from, an input-data recording: a packed record and its text form.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace mvr {

#pragma pack(push, 1)
struct RecordedDataItem {
    uint32_t type = 0;
    uint64_t timeStamp = 0;
    // Shape by type: 1 four int16; 2 six int16; 3, 4, 8..13, 31 four 8-bit
    // values (for 8..13 the first is signed); 14, 28 four uint16; 25 eight
    // 8-bit values; 30 eight int16; other types carry no payload.
    union Payload {
        int16_t s16[8];
        uint16_t u16[8];
        uint8_t u8[16];
        int8_t s8[16];
    } payload{};
};
#pragma pack(pop)

static_assert(sizeof(RecordedDataItem) == 28);

// Text form: type, time stamp and payload values in decimal, each followed
// by one blank except the last payload value; no line end. 8-bit values are
// written as decimal numbers, so every value reads back, whitespace codes
// and 10 included.
std::ostream& operator<<(std::ostream& os, const RecordedDataItem& item);
// Reads the same form, values separated by any white space. A value that
// does not fit its width fails the stream.
std::istream& operator>>(std::istream& is, RecordedDataItem& item);

}  // namespace mvr
