/*
 * Checks what survives when an event is cloned through its base class, which is how a queue would
 * keep it. Each test builds an event, clones it with cloneAs and compares the copy's time and
 * content with the original. The event kinds differ in their time rule: tracking events are
 * stamped anew, while the others checked for time keep the original value. Events that carry IPC
 * messages are also checked byte by byte, for how much of the source is copied and for zeros
 * everywhere else.
 */
#include "Internal/Common/KernelGuards.h"
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/VexalEvents.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace mvr;

namespace {

// Waits until the performance clock has moved past `time`, so a clone made
// afterwards is stamped later.
void passTime(double time)
{
    // Spins until the clock is strictly later, since two readings close together may be equal. The
    // factor turns milliseconds into the seconds that event times use.
    while ((0.001 * kivora::getPerformanceTimeMs()) <= time) {
    }
}

// The cast proves that the clone kept its dynamic type. Ownership then moves from the base pointer
// to the typed one, and the release is needed because otherwise both pointers would delete the
// same event.
template <typename T> std::unique_ptr<T> cloneAs(const VexalEvent& event)
{
    std::unique_ptr<VexalEvent> copy = event.clone();
    T* typed = dynamic_cast<T*>(copy.get());
    EXPECT_NE(typed, nullptr);
    copy.release();
    return std::unique_ptr<T>(typed);
}

} // namespace

TEST(VexalEvents, TrackingEventCloneIsStampedAnewWithSameContent)
{
    auto record = std::make_unique<IpcMessage>();
    record->clear();
    record->messageId = 0x1234;
    record->payload[100] = 0x5A;
    GlimraOfMarlixesEvent original(*record);
    EXPECT_EQ(original.getCode(), GLIMRA_EVENT_TRACKING_DATA);
    passTime(original.getTime());
    auto copy = cloneAs<GlimraOfMarlixesEvent>(original);
    EXPECT_GT(copy->getTime(), original.getTime());
    EXPECT_EQ(copy->getCode(), GLIMRA_EVENT_TRACKING_DATA);
    EXPECT_EQ(copy->getRecord().messageId, 0x1234u);
    EXPECT_EQ(copy->getRecord().payload[100], 0x5A);
    // Different addresses show that the clone has a record of its own and does not share the
    // original's.
    EXPECT_NE(&copy->getRecord(), &original.getRecord());

    GlimraOfMarlixesEvent path(std::string("/tmp/CameraCal1"));
    EXPECT_EQ(path.getCode(), GLIMRA_EVENT_CALIBRATION_FILE_UPDATED);
    EXPECT_EQ(cloneAs<GlimraOfMarlixesEvent>(path)->getText(), "/tmp/CameraCal1");
    GlimraOfMarlixesEvent coded(GLIMRA_EVENT_BOARD_CONNECTED);
    EXPECT_EQ(coded.getRecord().payload[0], 0);
    EXPECT_EQ(cloneAs<GlimraOfMarlixesEvent>(coded)->getCode(), GLIMRA_EVENT_BOARD_CONNECTED);
}

TEST(VexalEvents, PosterTimedEventsKeepTheirTimeInTheClone)
{
    Pose pose{};
    pose[15] = 1.0f;
    // 42.0 is the poster's own time, not a clock reading, so a clone that was stamped anew could
    // not match it.
    TargetMoveEvent move(1, pose, {4, 5, 6}, 0.5f, 42.0);
    auto moveCopy = cloneAs<TargetMoveEvent>(move);
    EXPECT_EQ(moveCopy->getTime(), 42.0);
    EXPECT_EQ(moveCopy->getTarget(), 1);
    EXPECT_EQ(moveCopy->getPose()[15], 1.0f);
    EXPECT_EQ(moveCopy->getBlock()[2], 6);
    EXPECT_EQ(moveCopy->getValue(), 0.5f);

    EXPECT_EQ(cloneAs<StylusButtonEvent>(StylusButtonEvent(3, 2, pose, 1.0f, 7.0))->getTime(), 7.0);
    EXPECT_EQ(cloneAs<StylusTapEvent>(StylusTapEvent(4, pose, 1.0f, 8.0))->getKind(), 4);
    StylusSliderEvent slider(5, 0.25f, true, pose, 9.0);
    auto sliderCopy = cloneAs<StylusSliderEvent>(slider);
    EXPECT_EQ(sliderCopy->getTime(), 9.0);
    EXPECT_EQ(sliderCopy->getValue(), 0.0f);
    EXPECT_TRUE(sliderCopy->isPressed());

    // Events stamped at construction copy their time into the clone.
    XmlSettingsEvent settings("");
    // Lets the clock move on first; otherwise a freshly stamped clone might show the same time by
    // chance.
    passTime(settings.getTime());
    EXPECT_EQ(cloneAs<XmlSettingsEvent>(settings)->getTime(), settings.getTime());
    // The outer two of the three bits are set, so X and Z read true and the middle one, Y, false.
    FennaMoveEvent motion(true, 0b101);
    auto motionCopy = cloneAs<FennaMoveEvent>(motion);
    EXPECT_EQ(motionCopy->getTime(), motion.getTime());
    EXPECT_TRUE(motionCopy->getAxisX());
    EXPECT_FALSE(motionCopy->getAxisY());
    EXPECT_TRUE(motionCopy->getAxisZ());
}

TEST(VexalEvents, ListenerEventCopiesTheMessagesRealLength)
{
    struct Case {
        uint32_t id;
        uint32_t count;
        uint32_t payloadSize;
        size_t length;
        uint8_t lastByte; // of the copy, after the source's was set to 0x77
    };
    // The image lengths fit a 48-byte message header plus the payload, rounded up to a multiple of
    // 8: 48 + 26 = 74 gives 80, and 48 + 33 = 81 gives 88. The other ids report the full 35640
    // whatever their payload size.
    const Case cases[] = {
        {S2C_CAMERA_IMAGE_RAW, 5, 26, 80, 0x77},
        {S2C_CAMERA_IMAGE_RLE, 3, 33, 88, 0x77},
        {0x8000003D, 0, 35592, 35640, 0x77},
        // Bytes past a shorter payload read as zero in the copy.
        {0x80000005, 0, 104, 35640, 0},
        {IPC_CONNECTION_CLOSED, 0, 8, 35640, 0},
    };
    for (const Case& c : cases) {
        // Holds exactly the expected length, so for the short image messages a longer copy would
        // read past the end of the buffer.
        IpcMessageBuffer buffer(c.length);
        buffer.message().messageId = c.id;
        buffer.message().payloadSize = c.payloadSize;
        ImagePacketHeader header;
        header.count = c.count;
        writeImagePacketHeader(buffer.message().payload, header);
        // In the image cases this byte lies beyond the payload, for example byte 79 when the
        // payload ends at 74, so the rounded-up tail has to be copied too.
        buffer.data()[c.length - 1] = 0x77;
        IpcListenerEvent event(buffer.message(), 12);
        EXPECT_EQ(event.getMessageLength(), c.length) << std::hex << c.id;
        auto copy = cloneAs<IpcListenerEvent>(event);
        EXPECT_EQ(copy->getMessageLength(), c.length);
        EXPECT_EQ(copy->getSocket(), 12);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&copy->getMessage());
        EXPECT_EQ(bytes[c.length - 1], c.lastByte) << std::hex << c.id;
        EXPECT_EQ(bytes[kIpcHeaderSize + 17], c.count) << "the packet header is copied";
    }
}

TEST(VexalEvents, RecycledRecordsComeBackZeroed)
{
    // A record written all over and freed is handed out again all zero.
    for (int round = 0; round < 3; ++round) {
        IpcMessageBuffer dirty(kIpcRecordSize);
        std::memset(dirty.data(), 0xFF, kIpcRecordSize);
    }
    auto source = std::make_unique<IpcMessage>();
    source->clear();
    source->messageId = 3;
    source->payloadSize = 4;
    for (int round = 0; round < 3; ++round) {
        IpcListenerEvent event(*source, 1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&event.getMessage());
        // The values 3 and 4 each fill a single byte, so exactly two non-zero bytes remain if the
        // rest of the record is clean.
        size_t nonZero = 0;
        for (size_t i = 0; i < kIpcRecordSize; ++i)
            nonZero += bytes[i] != 0;
        EXPECT_EQ(nonZero, 2u) << "id and payload size only";
    }
}

TEST(VexalEvents, RecordDataEventNamesItsKindAndKeepsItsText)
{
    std::stringstream text;
    text << "stylus 1 2 3";
    SystemTime local;
    local.year = 2026;
    struct Case {
        int32_t kind;
        const char* name;
    };
    // Kinds 2 and -1 lie just outside the known range on either side, and both must give the
    // fallback name.
    const Case cases[] = {{0, "BlobDataEvent"}, {1, "StylusDataEvent"}, {2, "Unknown!!"}, {-1, "Unknown!!"}};
    for (const Case& c : cases) {
        RecordDataEvent event(local, c.kind, 0, text);
        auto copy = cloneAs<RecordDataEvent>(event);
        EXPECT_STREQ(copy->getKindName(), c.name);
        EXPECT_EQ(copy->getText(), "stylus 1 2 3");
        EXPECT_EQ(copy->getLocalTime().year, 2026);
    }
}
