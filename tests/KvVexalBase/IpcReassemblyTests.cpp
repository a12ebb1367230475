// Reassembly of IPC messages from a connection's bytes: what each header and
// image packet leads to, and that reads of any length give the same result.
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/IpcReassembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using mvr::IpcReassembly;
using Step = IpcReassembly::Step;

// The announced length is written as given and never compared with the payload, so a case can
// announce 267 bytes and supply none. The expected step then has to come from the header alone.
std::vector<uint8_t> message(uint32_t id, uint32_t announced, std::vector<uint8_t> payload)
{
    std::vector<uint8_t> bytes(mvr::kIpcHeaderSize, 0);
    // The length goes to byte 0 and the id to byte 12, both in host byte order, and the remaining
    // header bytes stay zero.
    std::memcpy(bytes.data(), &announced, 4);
    std::memcpy(bytes.data() + 12, &id, 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Leaves room for `entries` entries of 4 bytes after the packet header, while `count` is only what
// the header claims. rlePacket(2, 2) agrees with itself; rlePacket(4, 2) has the same length but
// claims twice the entries.
std::vector<uint8_t> rlePacket(uint32_t count, size_t entries)
{
    std::vector<uint8_t> packet(mvr::kImagePacketHeaderSize + 4 * entries, 0);
    mvr::ImagePacketHeader header;
    header.width = 4;
    header.height = 4;
    header.bytesPerPixel = 1;
    header.count = count;
    mvr::writeImagePacketHeader(packet.data(), header);
    return packet;
}

// Feeds the bytes in reads of at most `chunk` and returns the first step
// that is not More (More when the bytes run out first).
Step feed(IpcReassembly& in, const std::vector<uint8_t>& bytes, size_t chunk)
{
    size_t at = 0;
    while (at < bytes.size()) {
        // missing() keeps the copy within what the reassembly asks for next, and the last term
        // stops at the end of the input.
        const size_t n = std::min({chunk, in.missing(), bytes.size() - at});
        std::memcpy(in.writePosition(), bytes.data() + at, n);
        at += n;
        const Step step = in.advance(n);
        if (step != Step::More)
            return step;
    }
    return Step::More;
}

TEST(IpcReassembly, EachHeaderAndPacketLeadsToItsStep)
{
    const std::vector<uint8_t> rle = rlePacket(2, 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Step step;
    };
    const Case cases[] = {
        {"unlisted id within the payload area", message(0x90000001, 40, std::vector<uint8_t>(40, 7)), Step::Message},
        {"listed id with its table size", message(0x8000003B, 268, std::vector<uint8_t>(268, 1)), Step::Message},
        {"listed id with another size", message(0x8000003B, 267, {}), Step::Refused},
        {"unlisted id past the payload area", message(0x90000001, 35593, {}), Step::Refused},
        {"close notice from a peer", message(mvr::IPC_CONNECTION_CLOSED, 8, {}), Step::Refused},
        {"run-length image whose count matches", message(mvr::S2C_CAMERA_IMAGE_RLE, uint32_t(rle.size()), rle),
         Step::Message},
        {"run-length image whose count disagrees",
         message(mvr::S2C_CAMERA_IMAGE_RLE, uint32_t(rle.size()), rlePacket(4, 2)), Step::ImageMismatch},
        {"image shorter than its packet header", message(mvr::S2C_CAMERA_IMAGE_RAW, 20, {}), Step::Refused},
        {"header cut short", std::vector<uint8_t>(47, 0), Step::More},
    };
    for (const Case& c : cases) {
        // Reads of 5 split the id at bytes 12 to 15 after byte 14, and reads of 1 << 20 are
        // limited by missing() or the input. A fresh IpcReassembly per run keeps one case from
        // affecting the next.
        for (size_t chunk : {size_t(1), size_t(5), size_t(1) << 20}) {
            SCOPED_TRACE(testing::Message() << c.name << ", reads of " << chunk);
            IpcReassembly in;
            EXPECT_EQ(feed(in, c.bytes, chunk), c.step);
        }
    }
}

// The first payload puts 7 into 40 bytes and the second overwrites only 4, so a 7 at payload[4]
// would mean that reset() left old bytes behind.
TEST(IpcReassembly, ResetStartsTheNextMessageOnAZeroedBuffer)
{
    IpcReassembly in;
    ASSERT_EQ(feed(in, message(0x90000001, 40, std::vector<uint8_t>(40, 7)), 64), Step::Message);
    in.reset();
    ASSERT_EQ(feed(in, message(0x90000002, 4, {1, 2, 3, 4}), 64), Step::Message);
    EXPECT_EQ(in.message().messageId, 0x90000002u);
    EXPECT_EQ(in.message().payload[3], 4);
    EXPECT_EQ(in.message().payload[4], 0) << "the earlier message's bytes are gone";
}

} // namespace
