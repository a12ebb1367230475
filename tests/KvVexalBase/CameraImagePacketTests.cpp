/*
 * Encodes camera images as run-length messages, decodes them to raw packets and compares bytes,
 * sizes and pixels. An image packet is a 21-byte header followed by its data, and inside a message
 * it stands behind the IPC header. Run-length data is a list of 32-bit entries in pairs, the run
 * length first and the value second. Decoder tests for bad input assemble packets by hand, so they
 * can hold entries that do not fit their header. The tests share no state and can run in any
 * order.
 */
#include "KvVexalBase/CameraImagePacket.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace mvr;

namespace {

// Relies on the count in the header, so it is meant for messages from the builder. The entries are
// copied out because their place behind the header need not be aligned for uint32_t.
std::vector<uint32_t> entriesOf(const IpcMessageBuffer& buffer)
{
    const ImagePacketHeader header = readImagePacketHeader(buffer.data() + kIpcHeaderSize);
    std::vector<uint32_t> entries(header.count);
    std::memcpy(entries.data(), buffer.data() + kIpcHeaderSize + kImagePacketHeaderSize, 4 * entries.size());
    return entries;
}

// A run-length packet of the given header and entries, as a peer could send it.
std::vector<uint8_t> rlePacket(uint16_t width, uint16_t height, const std::vector<uint32_t>& entries,
                               uint8_t bytesPerPixel = 1)
{
    // Nothing is checked here: an odd number of entries or runs that are too long go into the
    // packet as given, and count always matches the list.
    std::vector<uint8_t> packet(kImagePacketHeaderSize + 4 * entries.size());
    ImagePacketHeader header;
    header.width = width;
    header.height = height;
    header.bytesPerPixel = bytesPerPixel;
    header.count = static_cast<uint32_t>(entries.size());
    writeImagePacketHeader(packet.data(), header);
    std::memcpy(packet.data() + kImagePacketHeaderSize, entries.data(), 4 * entries.size());
    return packet;
}

} // namespace

TEST(CameraImagePacket, GoldenFourByOneImage)
{
    const uint8_t pixels[] = {7, 7, 7, 9};
    // Three pixels of 7 and one of 9 become the entries 3, 7, 1, 9.
    IpcMessageBuffer message = buildRunLengthImagePacket(pixels, 4, 1, 1, 2, 12.5);
    ASSERT_TRUE(message);
    EXPECT_EQ(message.message().messageId, S2C_CAMERA_IMAGE_RLE);
    EXPECT_EQ(message.message().payloadSize, 0u);
    EXPECT_EQ(entriesOf(message), (std::vector<uint32_t>{3, 7, 1, 9}));
    const uint8_t* packet = message.data() + kIpcHeaderSize;
    // The header takes 21 bytes and four entries of 4 bytes take 16, which makes 37.
    EXPECT_EQ(rleImagePacketSize(packet), 37u);
    EXPECT_EQ(message.size(), 88u);
    EXPECT_EQ(rleImageMessageBufferSize(4), 88u);

    // The exact bytes of the packet header and entries.
    const uint8_t expected[37] = {4, 0, 1, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x29, 0x40, 4, 0,
                                  0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 9, 0,    0,    0};
    // Comparing raw bytes fixes the layout itself. A changed field order or added padding fails
    // here even if the reading and writing functions still agree with each other.
    EXPECT_EQ(std::memcmp(packet, expected, sizeof(expected)), 0);

    auto raw = decompressImagePacket(packet, 37);
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 25u);
    // In a raw packet the count is in bytes, here 4, so the packet has 21 + 4 = 25 bytes and its
    // message buffer 72 + 8 = 80.
    EXPECT_EQ(imagePacketSize(raw->data()), 25u);
    EXPECT_EQ(imageMessageBufferSize(readImagePacketHeader(raw->data()).count), 80u);
    EXPECT_EQ(std::vector<uint8_t>(raw->begin() + 21, raw->end()), (std::vector<uint8_t>{7, 7, 7, 9}));
}

TEST(CameraImagePacket, BufferSizesRoundAsTheTransportSends)
{
    struct Case {
        uint32_t count;
        uint64_t raw, rawData, rle, rleData;
    };
    // Each size is 72 plus the data rounded up to a multiple of 8. Three raw bytes round to 8 and
    // give 80; three entries are 12 bytes, round to 16 and give 88. The last row needs 64-bit
    // arithmetic, as its sizes do not fit in 32 bits.
    const Case cases[] = {
        {0, 72, 0, 72, 0},
        {1, 80, 8, 80, 8},
        {3, 80, 8, 88, 16},
        {5, 80, 8, 96, 24},
        {8, 80, 8, 104, 32},
        {1000, 1072, 1000, 4072, 4000},
        {0xFFFFFFFFu, 0x100000000ull + 72, 0x100000000ull, 0x400000000ull + 72, 0x400000000ull},
    };
    for (const Case& c : cases) {
        uint64_t data = 0;
        EXPECT_EQ(imageMessageBufferSize(c.count, &data), c.raw) << c.count;
        EXPECT_EQ(data, c.rawData) << c.count;
        EXPECT_EQ(rleImageMessageBufferSize(c.count, &data), c.rle) << c.count;
        EXPECT_EQ(data, c.rleData) << c.count;
    }
}

TEST(CameraImagePacket, ExtremeImagesEncodeToOneRunOrEightTimesTheirSize)
{
    std::vector<uint8_t> flat(640 * 480, 42);
    IpcMessageBuffer one = buildRunLengthImagePacket(flat.data(), 640, 480, 1, 0, 0.0);
    EXPECT_EQ(entriesOf(one), (std::vector<uint32_t>{640 * 480, 42}));

    // No two neighbours are equal, so each one-byte pixel costs a pair of entries, or 8 bytes:
    // 307200 pixels give 614400 entries, exactly the allowed maximum.
    std::vector<uint8_t> alternating(640 * 480);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = static_cast<uint8_t>(i % 2);
    IpcMessageBuffer worst = buildRunLengthImagePacket(alternating.data(), 640, 480, 1, 0, 0.0);
    const ImagePacketHeader header = readImagePacketHeader(worst.data() + kIpcHeaderSize);
    EXPECT_EQ(header.count, 2u * 640 * 480);
    EXPECT_EQ(4 * uint64_t{header.count}, 8 * alternating.size());
    EXPECT_EQ(header.count, kMaxRleImageCount);

    // An image without pixels may come with a null pointer and gives a header with no entries.
    IpcMessageBuffer empty = buildRunLengthImagePacket(nullptr, 0, 0, 1, 0, 0.0);
    EXPECT_EQ(readImagePacketHeader(empty.data() + kIpcHeaderSize).count, 0u);
}

TEST(CameraImagePacket, RoundTripKeepsPixelsCameraAndTime)
{
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> pixels(320 * 240);
    for (auto& p : pixels)
        p = static_cast<uint8_t>(random() % 4 == 0 ? random() : 17);
    for (uint8_t bpp : {uint8_t{1}, uint8_t{2}}) {
        // Half the width at two bytes per pixel covers the same 76800 bytes, so one buffer serves
        // both formats.
        const uint16_t width = bpp == 1 ? 320 : 160;
        IpcMessageBuffer message = buildRunLengthImagePacket(pixels.data(), width, 240, bpp, -3, 1234.25);
        const uint8_t* packet = message.data() + kIpcHeaderSize;
        auto raw = decompressImagePacket(packet, static_cast<size_t>(rleImagePacketSize(packet)));
        ASSERT_TRUE(raw);
        const ImagePacketHeader header = readImagePacketHeader(raw->data());
        EXPECT_EQ(header.width, width);
        EXPECT_EQ(header.height, 240);
        EXPECT_EQ(header.bytesPerPixel, bpp);
        EXPECT_EQ(header.cameraIndex, -3);
        // Exact comparison works because 1234.25 has an exact binary form.
        EXPECT_EQ(header.timestamp, 1234.25);
        EXPECT_EQ(header.count, width * 240u * bpp);
        EXPECT_EQ(std::vector<uint8_t>(raw->begin() + 21, raw->end()),
                  std::vector<uint8_t>(pixels.begin(), pixels.begin() + width * 240 * bpp));
    }
}

TEST(CameraImagePacket, DecoderRejectsPacketsThatWouldWriteBeyondTheImage)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        size_t bytes; // 0: the whole packet
        const char* error;
    };
    std::vector<uint8_t> truncated = rlePacket(4, 1, {3, 7, 1, 9});
    // A 4 by 1 image has room for four pixels, so runs of 3 and 2 go one too far. The cut packet
    // keeps 33 of its 37 bytes while its header still promises four entries, and 20 bytes are one
    // short of a header.
    const Case cases[] = {
        {"odd count", rlePacket(4, 1, {3, 7, 1}), 0, "odd number"},
        {"overlong run", rlePacket(4, 1, {3, 7, 2, 9}), 0, "beyond the image size"},
        {"huge run", rlePacket(4, 1, {0xFFFFFFFFu, 7}), 0, "beyond the image size"},
        {"runs past the end", rlePacket(4, 1, {4, 7, 1, 9}), 0, "beyond the image size"},
        {"count beyond the bytes", truncated, truncated.size() - 4, "shorter than its entry count"},
        {"no header", truncated, 20, "shorter than its header"},
        {"oversized image", rlePacket(65535, 65535, {2, 1}), 0, "larger than any camera image"},
        {"multi-byte pixels run past", rlePacket(2, 1, {3, 1, 2, 1}, 2), 0, "beyond the image size"},
    };
    for (const Case& c : cases) {
        std::string error;
        const size_t bytes = c.bytes ? c.bytes : c.packet.size();
        EXPECT_FALSE(decompressImagePacket(c.packet.data(), bytes, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(CameraImagePacket, ShortRunsLeaveTheRestZero)
{
    // One run of two pixels for an image of four is accepted, unlike runs that are too long, and
    // the missing pixels read as 0.
    std::vector<uint8_t> packet = rlePacket(4, 1, {2, 5});
    auto raw = decompressImagePacket(packet.data(), packet.size());
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::vector<uint8_t>(raw->begin() + 21, raw->end()), (std::vector<uint8_t>{5, 5, 0, 0}));
}
