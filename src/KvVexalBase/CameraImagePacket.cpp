/*
 * Reads, writes, sizes, encodes and expands camera image packets in plain byte buffers. The
 * encoder scans the pixels twice, first to size the message and then to write its runs; the
 * expander checks header, entry count and image size before it allocates, then checks each run
 * before writing it. Nothing is shared between calls. The header and size helpers get a bare
 * pointer, so their caller must already know that 21 bytes are there.
 */
#include "KvVexalBase/CameraImagePacket.h"

#include <cstring>

namespace mvr {
namespace {

// The packet layout is little-endian and unaligned; the build targets
// little-endian machines only, so fields are copied byte for byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian layout");

// Fields sit at offsets such as 5, 9 and 17, where reading through a cast pointer would be a
// misaligned access; memcpy works at any address.
template <typename T> T load(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T> void store(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof(T));
}

// The fields before it take 2 + 2 + 1 + 4 + 8 = 17 bytes; the four bytes of the count then end the
// header at 21.
constexpr size_t kCountOffset = 17;

void fail(std::string* error, const char* text)
{
    if (error)
        *error = text;
}

} // namespace

ImagePacketHeader readImagePacketHeader(const uint8_t* packet)
{
    ImagePacketHeader header;
    header.width = load<uint16_t>(packet + 0);
    header.height = load<uint16_t>(packet + 2);
    header.bytesPerPixel = packet[4];
    header.cameraIndex = load<int32_t>(packet + 5);
    header.timestamp = load<double>(packet + 9);
    header.count = load<uint32_t>(packet + kCountOffset);
    return header;
}

void writeImagePacketHeader(uint8_t* packet, const ImagePacketHeader& header)
{
    store(packet + 0, header.width);
    store(packet + 2, header.height);
    packet[4] = header.bytesPerPixel;
    store(packet + 5, header.cameraIndex);
    store(packet + 9, header.timestamp);
    store(packet + kCountOffset, header.count);
}

uint64_t imagePacketSize(const uint8_t* packet)
{
    return uint64_t{load<uint32_t>(packet + kCountOffset)} + kImagePacketHeaderSize;
}

// The count is widened before it is multiplied: 0x40000000 entries would wrap to 21 bytes in 32
// bits and pass the length check in decompressImagePacket.
uint64_t rleImagePacketSize(const uint8_t* packet)
{
    return 4 * uint64_t{load<uint32_t>(packet + kCountOffset)} + kImagePacketHeaderSize;
}

uint64_t imageMessageBufferSize(uint32_t count, uint64_t* dataSize)
{
    // Adding 7 and clearing the low three bits rounds up to a multiple of 8: 13 becomes 20, then
    // 16, while 16 stays 16.
    const uint64_t rounded = (uint64_t{count} + 7) & ~uint64_t{7};
    if (dataSize)
        *dataSize = rounded;
    return rounded + kImageMessageOverhead;
}

uint64_t rleImageMessageBufferSize(uint32_t count, uint64_t* dataSize)
{
    uint64_t bytes = 4 * uint64_t{count};
    // An odd count gets one more 4-byte entry to reach a multiple of 8: 3 entries take 12 bytes
    // and become 16.
    if (count % 2 != 0)
        bytes += 4;
    if (dataSize)
        *dataSize = bytes;
    return bytes + kImageMessageOverhead;
}

IpcMessageBuffer buildRunLengthImagePacket(const uint8_t* pixels, uint16_t width, uint16_t height,
                                           uint8_t bytesPerPixel, int32_t cameraIndex, double timestamp)
{
    const size_t total = size_t{width} * height * bytesPerPixel;

    // First pass counts the runs so the buffer is allocated once.
    uint64_t runs = total > 0 ? 1 : 0;
    // Each byte that differs from the one before opens a run. The bytes 5 5 5 9 give 1 + 1 = 2
    // runs and a count of 4; an empty image has no runs and yields a packet with only its header.
    for (size_t i = 1; i < total; ++i)
        runs += pixels[i] != pixels[i - 1];
    const uint32_t count = static_cast<uint32_t>(2 * runs);

    IpcMessageBuffer buffer(rleImageMessageBufferSize(count));
    IpcMessage& message = buffer.message();
    message.messageId = S2C_CAMERA_IMAGE_RLE;

    uint8_t* packet = buffer.data() + kIpcHeaderSize;
    ImagePacketHeader header;
    header.width = width;
    header.height = height;
    header.bytesPerPixel = bytesPerPixel;
    header.cameraIndex = cameraIndex;
    header.timestamp = timestamp;
    header.count = count;
    writeImagePacketHeader(packet, header);

    uint8_t* out = packet + kImagePacketHeaderSize;
    size_t i = 0;
    while (i < total) {
        const uint8_t value = pixels[i];
        size_t end = i + 1;
        // Runs are taken over bytes, not pixels or rows, so one may cross a row end or stop inside
        // a pixel of several bytes. This must find the same runs as the counting pass, which sized
        // the buffer.
        while (end < total && pixels[end] == value)
            ++end;
        store(out, static_cast<uint32_t>(end - i));
        // The value fills a whole 32-bit entry, low byte first, which is why the expander finds it
        // in entry[4].
        store(out + 4, static_cast<uint32_t>(value));
        out += 8;
        i = end;
    }
    return buffer;
}

std::optional<std::vector<uint8_t>> decompressImagePacket(const uint8_t* packet, size_t packetBytes,
                                                          std::string* error)
{
    if (packetBytes < kImagePacketHeaderSize) {
        fail(error, "image packet shorter than its header");
        return std::nullopt;
    }
    const ImagePacketHeader in = readImagePacketHeader(packet);
    if (in.count % 2 != 0) {
        fail(error, "run-length image has an odd number of entries");
        return std::nullopt;
    }
    // Once this holds, the loop below cannot read past the packet. Surplus bytes behind the last
    // entry are accepted and ignored.
    if (rleImagePacketSize(packet) > packetBytes) {
        fail(error, "run-length image is shorter than its entry count");
        return std::nullopt;
    }
    // The first factor is widened, so the product cannot overflow. The limit below also bounds the
    // allocation and lets the size fit the 32-bit count.
    const uint64_t pixelBytes = uint64_t{in.width} * in.height * in.bytesPerPixel;
    if (pixelBytes > kMaxCameraImagePixelBytes) {
        fail(error, "run-length image is larger than any camera image");
        return std::nullopt;
    }

    std::vector<uint8_t> raw(kImagePacketHeaderSize + pixelBytes, 0);
    ImagePacketHeader out = in;
    out.count = static_cast<uint32_t>(pixelBytes);
    writeImagePacketHeader(raw.data(), out);

    const uint8_t* entry = packet + kImagePacketHeaderSize;
    uint8_t* pixels = raw.data() + kImagePacketHeaderSize;
    uint64_t written = 0;
    for (uint32_t pair = 0; pair < in.count / 2; ++pair, entry += 8) {
        const uint32_t run = load<uint32_t>(entry);
        // Written never exceeds pixelBytes, so the subtraction cannot wrap, as a sum of 32-bit
        // values might. With 10 pixel bytes and 8 written, a run of 2 is taken and one of 3
        // refused.
        if (run > pixelBytes - written) {
            fail(error, "run-length image runs beyond the image size");
            return std::nullopt;
        }
        uint8_t* out = pixels + written;
        const uint8_t value = entry[4];
        // Noisy images are mostly runs of one or two pixels, where a call
        // to memset costs more than the bytes.
        if (run <= 8) {
            for (uint32_t i = 0; i < run; ++i)
                out[i] = value;
        } else {
            std::memset(out, value, run);
        }
        written += run;
    }
    return raw;
}

} // namespace mvr
