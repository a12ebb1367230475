// Text form of recorded stylus data items: every payload shape, 8-bit values
// that are white-space codes, and failed reads.
#include "KvServerBase/RecordedDataItem.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

using mvr::RecordedDataItem;

namespace {

// Stores the values in the payload array that the type calls for: signed 16-bit for 1, 2 and 30,
// unsigned 16-bit for 14 and 28, bytes for the rest. Values not given keep what a default item
// holds. The caller must not pass more values than the payload has room for.
RecordedDataItem item(uint32_t type, uint64_t ts, std::vector<long> values)
{
    RecordedDataItem it;
    it.type = type;
    it.timeStamp = ts;
    for (size_t i = 0; i < values.size(); ++i) {
        switch (type) {
        case 1: case 2: case 30: it.payload.s16[i] = static_cast<int16_t>(values[i]); break;
        case 14: case 28: it.payload.u16[i] = static_cast<uint16_t>(values[i]); break;
        default:
            // Types 8 to 13 have a signed first byte followed by unsigned ones: item(8, 2, {-5,
            // 200, 10, 32}) puts -5 in s8[0] and 200 in u8[1].
            if (i == 0 && type >= 8 && type <= 13)
                it.payload.s8[0] = static_cast<int8_t>(values[i]);
            else
                it.payload.u8[i] = static_cast<uint8_t>(values[i]);
        }
    }
    return it;
}

std::string text(const RecordedDataItem& it)
{
    std::ostringstream os;
    os << it;
    return os.str();
}

}  // namespace

TEST(RecordedDataItemText, EveryShapeWritesAndReadsBack)
{
    struct Case {
        RecordedDataItem item;
        const char* text;
    };
    // Items without a payload end in a space after the time stamp, the others end right after
    // their last number. Bytes such as 9, 10, 13 and 32 must appear as decimal numbers, because
    // formatted reading would skip them as white space if written as characters.
    // 18446744073709551615 is the largest 64-bit time stamp.
    const Case cases[] = {
        {item(5, 123, {}), "5 123 "},
        {item(0, 0, {}), "0 0 "},
        {item(1, 7, {-32768, 32767, 0, -1}), "1 7 -32768 32767 0 -1"},
        {item(2, 18446744073709551615ull, {-1, 0, 1, 2, 3, 4}), "2 18446744073709551615 -1 0 1 2 3 4"},
        {item(3, 1, {0, 9, 10, 255}), "3 1 0 9 10 255"},
        {item(4, 1, {32, 13, 11, 12}), "4 1 32 13 11 12"},
        {item(8, 2, {-5, 200, 10, 32}), "8 2 -5 200 10 32"},
        {item(13, 2, {127, 0, 1, 2}), "13 2 127 0 1 2"},
        {item(31, 3, {1, 2, 3, 4}), "31 3 1 2 3 4"},
        {item(14, 4, {65535, 0, 1, 40000}), "14 4 65535 0 1 40000"},
        {item(28, 4, {1, 2, 3, 4}), "28 4 1 2 3 4"},
        {item(25, 5, {0, 10, 9, 32, 255, 1, 2, 3}), "25 5 0 10 9 32 255 1 2 3"},
        {item(30, 6, {-8, -7, -6, -5, 5, 6, 7, 8}), "30 6 -8 -7 -6 -5 5 6 7 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text(c.item), c.text);
        std::istringstream is(c.text);
        RecordedDataItem back;
        ASSERT_TRUE(is >> back);
        EXPECT_EQ(static_cast<uint32_t>(back.type), static_cast<uint32_t>(c.item.type));
        EXPECT_EQ(static_cast<uint64_t>(back.timeStamp), static_cast<uint64_t>(c.item.timeStamp));
        // Compares the whole payload, so bytes the type does not use must also match those of a
        // default item.
        EXPECT_EQ(0, std::memcmp(&back.payload, &c.item.payload, sizeof back.payload));
    }
}

TEST(RecordedDataItemText, NoPayloadReadConsumesOnlyTwoNumbers)
{
    // Type 5 has no payload, so reading stops after 5 and 123 and leaves 99 for the next read.
    std::istringstream is("5 123 99");
    RecordedDataItem it;
    ASSERT_TRUE(is >> it);
    int rest = 0;
    ASSERT_TRUE(is >> rest);
    EXPECT_EQ(rest, 99);
}

TEST(RecordedDataItemText, LinesOfItemsReadBackInOrder)
{
    // A recording holds one item per line; bytes of value 10 must not split a line.
    const RecordedDataItem items[] = {item(3, 1, {10, 10, 10, 10}), item(1, 2, {1, 2, 3, 4}), item(7, 3, {})};
    std::ostringstream os;
    for (const auto& it : items)
        os << it << '\n';
    const std::string recording = os.str();
    // Three items give three line ends; a byte 10 written raw would raise the count.
    EXPECT_EQ(std::count(recording.begin(), recording.end(), '\n'), 3);
    std::istringstream is(recording);
    for (const auto& expected : items) {
        RecordedDataItem back;
        ASSERT_TRUE(is >> back);
        // Covers type, time stamp and payload in one comparison of the whole object.
        EXPECT_EQ(0, std::memcmp(&back, &expected, sizeof back));
    }
    RecordedDataItem none;
    // Only the last line end is left here, so the read runs into the end of the text and must
    // fail.
    EXPECT_FALSE(is >> none);
}

TEST(RecordedDataItemText, BadTextFailsTheStream)
{
    // The range cases miss their limit by one: 256 and -1 for an unsigned byte, -129 for a signed
    // one, 32768 and 65536 for the 16-bit types. "1 2 3 4 5" is type 1 at time 2 with three of its
    // four values.
    const char* cases[] = {
        "",                 // nothing
        "x 1",              // type not a number
        "1 2 3 4 5",        // payload cut short
        "3 1 256 0 0 0",    // byte out of range
        "3 1 -1 0 0 0",     // unsigned byte negative
        "8 1 -129 0 0 0",   // signed byte out of range
        "1 1 32768 0 0 0",  // int16 out of range
        "14 1 65536 0 0 0", // uint16 out of range
        "2 1 a b c d e f",  // not numbers
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        std::istringstream is(c);
        // Starts from a filled item, yet only the stream's failure is checked, not what the item
        // holds afterwards.
        RecordedDataItem it = item(9, 9, {1, 2, 3, 4});
        EXPECT_FALSE(is >> it);
    }
}
