// Camera image packets: the payload of the two camera-image messages, raw or
// run-length coded. A packet is a 21-byte little-endian header followed by the
// pixel bytes (raw) or by pairs of 32-bit entries (run length, value).
#pragma once

#include "KvVexalBase/IpcMessage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvr {

constexpr size_t kImagePacketHeaderSize = 21;
// Header of the message plus header of the packet, rounded up to 8 bytes.
constexpr size_t kImageMessageOverhead = 72;

// The largest camera image the system produces (640 x 480, one byte per
// pixel). Its run-length form is at most eight times its raw size.
constexpr uint64_t kMaxCameraImagePixelBytes = 640ull * 480ull;
constexpr uint64_t kMaxRawImageCount = kMaxCameraImagePixelBytes;
constexpr uint64_t kMaxRleImageCount = 2 * kMaxCameraImagePixelBytes;

struct ImagePacketHeader {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t bytesPerPixel = 0;
    int32_t cameraIndex = 0;
    double timestamp = 0.0;
    // Data bytes (raw form) or 32-bit run entries (run-length form).
    uint32_t count = 0;
};

ImagePacketHeader readImagePacketHeader(const uint8_t* packet);
void writeImagePacketHeader(uint8_t* packet, const ImagePacketHeader& header);

// n + 21 and 4n + 21 for the packet's count n.
uint64_t imagePacketSize(const uint8_t* packet);
uint64_t rleImagePacketSize(const uint8_t* packet);

// Size of the message buffer for an image of count n; the data size that was
// rounded is stored into *dataSize when given.
uint64_t imageMessageBufferSize(uint32_t count, uint64_t* dataSize = nullptr);
uint64_t rleImageMessageBufferSize(uint32_t count, uint64_t* dataSize = nullptr);

// Encodes width x height x bytesPerPixel bytes into a complete run-length
// image message (id S2C_CAMERA_IMAGE_RLE, header otherwise zero).
IpcMessageBuffer buildRunLengthImagePacket(const uint8_t* pixels, uint16_t width, uint16_t height,
                                           uint8_t bytesPerPixel, int32_t cameraIndex, double timestamp);

// Expands a run-length packet of packetBytes bytes into a raw packet (no
// message header) of 21 + width x height x bytesPerPixel bytes. Nothing for a
// packet that is shorter than its count says, has an odd count, is larger than
// the largest camera image, or whose runs add up to more pixel bytes than the
// image holds (the reason goes to *error when given); pixels the runs do not
// reach stay zero. The raw packet's count is its number of pixel bytes.
std::optional<std::vector<uint8_t>> decompressImagePacket(const uint8_t* packet, size_t packetBytes,
                                                          std::string* error = nullptr);

} // namespace mvr
