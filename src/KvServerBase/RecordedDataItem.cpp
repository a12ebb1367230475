/*
 * Writes a recorded item as decimal text and parses it back. Both directions take the number and
 * width of the payload values from the same table, keyed by the type, so a new type needs only an
 * entry there unless it brings a new width. The reader checks each value against its width and
 * changes the caller's item only after the whole record has parsed.
 */
#include "KvServerBase/RecordedDataItem.h"

#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

namespace mvr {

namespace {

enum class Width { None, S16, U16, Byte, SignedFirstByte };

struct Shape {
    Width width;
    int count;
};

// Unlisted types get a count of 0, so both operators skip the payload loop for them.
Shape shapeOf(uint32_t type)
{
    switch (type) {
    case 1: return {Width::S16, 4};
    case 2: return {Width::S16, 6};
    case 3: case 4: case 31: return {Width::Byte, 4};
    case 8: case 9: case 10: case 11: case 12: case 13: return {Width::SignedFirstByte, 4};
    case 14: case 28: return {Width::U16, 4};
    case 25: return {Width::Byte, 8};
    case 30: return {Width::S16, 8};
    default: return {Width::None, 0};
    }
}

// Range of value i of a payload of that width.
void rangeOf(Width w, int i, long& lo, long& hi)
{
    switch (w) {
    case Width::S16: lo = std::numeric_limits<int16_t>::min(); hi = std::numeric_limits<int16_t>::max(); break;
    case Width::U16: lo = 0; hi = std::numeric_limits<uint16_t>::max(); break;
    // Only value 0 is signed, -128 to 127; the rest fall through to 0 to 255.
    case Width::SignedFirstByte:
        if (i == 0) {
            lo = std::numeric_limits<int8_t>::min();
            hi = std::numeric_limits<int8_t>::max();
            break;
        }
        [[fallthrough]];
    case Width::Byte: lo = 0; hi = std::numeric_limits<uint8_t>::max(); break;
    case Width::None: lo = hi = 0; break;
    }
}

// Returns long so that 8-bit values print as numbers, not as characters.
long valueAt(const RecordedDataItem::Payload& p, Width w, int i)
{
    switch (w) {
    case Width::S16: return p.s16[i];
    case Width::U16: return p.u16[i];
    case Width::SignedFirstByte: return i == 0 ? p.s8[0] : p.u8[i];
    case Width::Byte: return p.u8[i];
    case Width::None: break;
    }
    return 0;
}

void storeAt(RecordedDataItem::Payload& p, Width w, int i, long v)
{
    switch (w) {
    case Width::S16: p.s16[i] = static_cast<int16_t>(v); break;
    case Width::U16: p.u16[i] = static_cast<uint16_t>(v); break;
    case Width::SignedFirstByte:
        if (i == 0) {
            p.s8[0] = static_cast<int8_t>(v);
            break;
        }
        [[fallthrough]];
    case Width::Byte: p.u8[i] = static_cast<uint8_t>(v); break;
    case Width::None: break;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RecordedDataItem& item)
{
    RecordedDataItem copy;
    std::memcpy(&copy, &item, sizeof copy);
    // The blank after the time stamp is written even when no payload follows.
    os << copy.type << ' ' << copy.timeStamp << ' ';
    const Shape shape = shapeOf(copy.type);
    for (int i = 0; i < shape.count; ++i) {
        if (i > 0)
            os << ' ';
        os << valueAt(copy.payload, shape.width, i);
    }
    return os;
}

std::istream& operator>>(std::istream& is, RecordedDataItem& item)
{
    uint32_t type = 0;
    uint64_t timeStamp = 0;
    if (!(is >> type >> timeStamp))
        return is;
    // Starts zeroed, so bytes the shape does not cover end up as 0: type 1 fills 8 of the 16.
    RecordedDataItem::Payload payload{};
    const Shape shape = shapeOf(type);
    for (int i = 0; i < shape.count; ++i) {
        // Extracting into a long parses a number; an 8-bit target would take a single character.
        long v = 0;
        if (!(is >> v))
            return is;
        long lo = 0, hi = 0;
        rangeOf(shape.width, i, lo, hi);
        // Checked before the narrowing store: 40000 for an int16 fails the stream instead of
        // wrapping to a negative value.
        if (v < lo || v > hi) {
            is.setstate(std::ios::failbit);
            return is;
        }
        storeAt(payload, shape.width, i, v);
    }
    // Reached only when all values were read and in range; the early returns leave item as it was.
    item.type = type;
    item.timeStamp = timeStamp;
    std::memcpy(&item.payload, &payload, sizeof payload);
    return is;
}

}  // namespace mvr
