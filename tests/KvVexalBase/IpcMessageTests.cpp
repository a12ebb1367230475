/*
 * Pins down the byte layout of the IPC record and the rule that yields its payload size. The tests
 * fill records by hand and check raw bytes, copied fields, time stamps or computed sizes, with no
 * socket involved. The message id steers both the stamping and the sizing, so it is set before
 * either is called.
 */
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/IpcMessage.h"

#include <gtest/gtest.h>
#include <memory>

using namespace mvr;

TEST(IpcMessage, HeaderIsTheWireLayout)
{
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    // Four different bytes expose the byte order: least significant first puts 1 at offset 0 and 4
    // at offset 3.
    message->payloadSize = 0x04030201;
    message->messageId = 0x80000005;
    message->s2cSendTime = 2.0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.get());
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    // The top byte of messageId, so that field fills bytes 12 to 15, as s2cSendTime fills 32 to
    // 39.
    EXPECT_EQ(bytes[15], 0x80);
    EXPECT_EQ(bytes[39], 0x40); // 2.0 is 0x4000000000000000
    EXPECT_EQ(sizeof(IpcMessage), 35640u);
}

TEST(IpcMessage, ClearAndCopyCoverHeaderAndWholePayload)
{
    auto a = std::make_unique<IpcMessage>();
    auto b = std::make_unique<IpcMessage>();
    a->clear();
    a->sequenceNumber = 9;
    a->c2sReceiveTime = 1.5;
    // The last payload byte shows that neither the copy nor clear() stops short.
    a->payload[kIpcMaxPayloadSize - 1] = 0xAB;
    *b = *a;
    EXPECT_EQ(b->sequenceNumber, 9u);
    EXPECT_EQ(b->c2sReceiveTime, 1.5);
    EXPECT_EQ(b->payload[kIpcMaxPayloadSize - 1], 0xAB);
    b->clear();
    EXPECT_EQ(b->sequenceNumber, 0u);
    EXPECT_EQ(b->payload[kIpcMaxPayloadSize - 1], 0);
}

TEST(IpcMessage, TimesGoIntoTheFieldsOfTheDirection)
{
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    // The highest id without the top bit still counts as client to server.
    message->messageId = 0x7FFFFFFF;
    message->stampSendTime(1.0);
    message->stampReceiveTime(2.0);
    EXPECT_EQ(message->c2sSendTime, 1.0);
    EXPECT_EQ(message->c2sReceiveTime, 2.0);
    message->messageId = S2C_ID_BASE;
    message->stampSendTime(3.0);
    message->stampReceiveTime(4.0);
    EXPECT_EQ(message->s2cSendTime, 3.0);
    EXPECT_EQ(message->s2cReceiveTime, 4.0);
    EXPECT_EQ(message->c2sSendTime, 1.0);
}

TEST(IpcMessage, PayloadSizeTable)
{
    struct Case {
        uint32_t id;
        // A listed id overrides this size: id 1 with 99 gives 0, while unlisted 47 with 123 keeps
        // 123.
        uint32_t authorSize;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 1072},
        {1, 99, 0},
        {17, 0, 34372},
        {29, 0, 1496},
        {42, 0, 6808},
        {48, 0, 261},
        {62, 0, 269},
        {71, 0, 4},
        {72, 0, 35592},
        {0x80000000, 0, 496},
        {0x80000001, 7, 0},
        {0x80000010, 0, 34372},
        {0x80000026, 0, 6532},
        {0x8000002A, 0, 88},
        {0x8000003C, 0, 4},
        {0x8000003D, 0, 35592},
        // Unlisted ids keep their author's size, never more than the payload area.
        {47, 123, 123},
        {50, 0, 0},
        {51, 35592, 35592},
        {73, 100000, 35592},
        {0x8000003E, 5, 5},
        {0xF0000000, 8, 8},
        {47, 0xFFFFFFFF, 35592},
    };
    auto message = std::make_unique<IpcMessage>();
    for (const Case& c : cases) {
        message->clear();
        message->messageId = c.id;
        message->payloadSize = c.authorSize;
        EXPECT_EQ(ipcPayloadSizeFor(*message), c.expected) << std::hex << c.id;
    }
    // An empty optional sets an unlisted id apart from a listed size of 0.
    EXPECT_FALSE(ipcTablePayloadSize(47));
    EXPECT_FALSE(ipcTablePayloadSize(S2C_CAMERA_IMAGE_RAW));
    EXPECT_EQ(ipcTablePayloadSize(0x8000003B), 268u);
}

TEST(IpcMessage, ImageMessagesTakeTheirSizeFromThePacket)
{
    IpcMessageBuffer raw(imageMessageBufferSize(1000));
    raw.message().messageId = S2C_CAMERA_IMAGE_RAW;
    ImagePacketHeader header;
    header.count = 1000;
    writeImagePacketHeader(raw.message().payload, header);
    // 21 packet header bytes plus 1000 pixel bytes.
    EXPECT_EQ(ipcPayloadSizeFor(raw.message()), 1021u);

    IpcMessageBuffer rle(rleImageMessageBufferSize(6));
    rle.message().messageId = S2C_CAMERA_IMAGE_RLE;
    header.count = 6;
    writeImagePacketHeader(rle.message().payload, header);
    // Here count means runs of 4 bytes: 21 + 6 * 4 = 45.
    EXPECT_EQ(ipcPayloadSizeFor(rle.message()), 45u);
}
