/*
 * Builds the events that threads post to each other, giving each one its own copy of any IPC
 * record it carries, so that it does not depend on the sender's buffer. Most constructors stamp
 * the current time, while target moves and the stylus button, tap and slider events take the time
 * from their caller. The copy constructors written here stamp a new time instead of taking over
 * the source's. A clone made through them therefore reports when it was copied, not when the
 * original was built.
 */
#include "KvVexalBase/VexalEvents.h"

#include "Internal/Common/KernelGuards.h"
#include "KvVexalBase/CameraImagePacket.h"

#include <algorithm>
#include <cstring>

namespace mvr {
namespace {

// Event times are seconds of the performance clock.
double nowSeconds()
{
    // Milliseconds to seconds: 1500 becomes 1.5.
    return 0.001 * kivora::getPerformanceTimeMs();
}

std::unique_ptr<IpcMessage> copyRecord(const IpcMessage& record)
{
    auto copy = std::make_unique<IpcMessage>();
    *copy = record;
    return copy;
}

// Events without IPC data still hold a cleared record, because the copy constructor dereferences
// the record without a null test.
std::unique_ptr<IpcMessage> zeroRecord()
{
    auto record = std::make_unique<IpcMessage>();
    record->clear();
    return record;
}

} // namespace

GlimraOfMarlixesEvent::GlimraOfMarlixesEvent(int32_t code)
    : VexalEvent(nowSeconds()), m_record(zeroRecord()), m_code(code)
{
}

// The path travels as the event's text; the record stays cleared.
GlimraOfMarlixesEvent::GlimraOfMarlixesEvent(const std::string& calibrationPath)
    : VexalEvent(nowSeconds()), m_record(zeroRecord()), m_code(GLIMRA_EVENT_CALIBRATION_FILE_UPDATED),
      m_text(calibrationPath)
{
}

// The code is fixed here, whatever message id the record carries.
GlimraOfMarlixesEvent::GlimraOfMarlixesEvent(const IpcMessage& record)
    : VexalEvent(nowSeconds()), m_record(copyRecord(record)), m_code(GLIMRA_EVENT_TRACKING_DATA)
{
}

// The base is built with a fresh time, so getTime differs between source and copy. The record is
// duplicated, so either event can be destroyed first.
GlimraOfMarlixesEvent::GlimraOfMarlixesEvent(const GlimraOfMarlixesEvent& other)
    : VexalEvent(nowSeconds()), m_record(copyRecord(*other.m_record)), m_code(other.m_code),
      m_text(other.m_text)
{
}

// Size of the whole message. For the two image kinds it follows from the count in the packet
// header at the start of the payload, so that header must be filled in before this is called.
size_t IpcListenerEvent::messageLength(const IpcMessage& message)
{
    if (message.messageId == S2C_CAMERA_IMAGE_RAW)
        return imageMessageBufferSize(readImagePacketHeader(message.payload).count);
    if (message.messageId == S2C_CAMERA_IMAGE_RLE)
        return rleImageMessageBufferSize(readImagePacketHeader(message.payload).count);
    return kIpcRecordSize;
}

// Size of the part that holds data. A non-image message with a 40-byte payload gives the header
// size plus 40, while messageLength gives the full record size for it.
size_t IpcListenerEvent::writtenLength(const IpcMessage& message)
{
    if (isImageMessageId(message.messageId))
        return messageLength(message);
    // A payloadSize above the maximum counts as the maximum.
    return kIpcHeaderSize + std::min<size_t>(message.payloadSize, kIpcMaxPayloadSize);
}

// Both sizes are read from the message itself, so it must be complete by the time the event is
// built.
IpcListenerEvent::IpcListenerEvent(const IpcMessage& message, int socket, uint64_t connectionId)
    : VexalEvent(nowSeconds()), m_message(&message, messageLength(message), writtenLength(message)),
      m_socket(socket), m_connectionId(connectionId)
{
}

IpcListenerEvent::IpcListenerEvent(const IpcListenerEvent& other)
    : VexalEvent(nowSeconds()), m_message(other.m_message), m_socket(other.m_socket),
      m_connectionId(other.m_connectionId)
{
}

XmlSettingsEvent::XmlSettingsEvent(std::string path) : VexalEvent(nowSeconds()), m_text(std::move(path)) {}

// The caller's time must be in seconds of the performance clock, like the stamps made here. It
// lets the event report the moment of the sample even when it is built later.
TargetMoveEvent::TargetMoveEvent(int32_t target, const Pose& pose, const std::array<int32_t, 3>& block,
                                 float value, double time)
    : VexalEvent(time), m_target(target), m_pose(pose), m_block(block), m_value(value)
{
}

StylusButtonEvent::StylusButtonEvent(int32_t kind, int32_t button, const Pose& pose, float value, double time)
    : VexalEvent(time), m_kind(kind), m_button(button), m_pose(pose), m_value(value)
{
}

StylusTapEvent::StylusTapEvent(int32_t kind, const Pose& pose, float value, double time)
    : VexalEvent(time), m_kind(kind), m_pose(pose), m_value(value)
{
}

// Unlike the other stylus events, this one is stamped when it is built.
StylusDimensionEvent::StylusDimensionEvent(float first, float second)
    : VexalEvent(nowSeconds()), m_first(first), m_second(second)
{
}

StylusSliderEvent::StylusSliderEvent(int32_t kind, float position, bool pressed, const Pose& pose,
                                     double time)
    : VexalEvent(time), m_kind(kind), m_position(position), m_pressed(pressed), m_pose(pose)
{
}

LeftRightListenerEvent::LeftRightListenerEvent() : VexalEvent(nowSeconds()) {}

CacheLeftRightNeededEvent::CacheLeftRightNeededEvent() : VexalEvent(nowSeconds()) {}

CreateDisplayImagerServerEvent::CreateDisplayImagerServerEvent(std::string name, int32_t listenerId,
                                                               bool imagesOn)
    : VexalEvent(nowSeconds()), m_name(std::move(name)), m_listenerId(listenerId), m_imagesOn(imagesOn)
{
}

CustomXmlValuesEvent::CustomXmlValuesEvent(std::string text, int32_t target, bool mode)
    : VexalEvent(nowSeconds()), m_text(std::move(text)), m_target(target), m_mode(mode)
{
}

FennaMoveEvent::FennaMoveEvent(bool started, int32_t axes)
    : VexalEvent(nowSeconds()), m_started(started), m_axes(axes)
{
}

FennaStateUpdateEvent::FennaStateUpdateEvent(const IpcMessage& record)
    : VexalEvent(nowSeconds()), m_record(copyRecord(record))
{
}

FennaStateUpdateEvent::FennaStateUpdateEvent(const FennaStateUpdateEvent& other)
    : VexalEvent(nowSeconds()), m_record(copyRecord(*other.m_record))
{
}

// str() takes the stream's full text whatever its read position, and leaves the caller's stream
// unchanged.
RecordDataEvent::RecordDataEvent(const SystemTime& localTime, int32_t kind, int32_t value,
                                 const std::stringstream& data)
    : VexalEvent(nowSeconds()), m_localTime(localTime), m_kind(kind), m_value(value), m_data(data.str())
{
}

// A stringstream cannot be copied, so the new one is built from the text. Its reading starts at
// the beginning, even if the source was partly read.
RecordDataEvent::RecordDataEvent(const RecordDataEvent& other)
    : VexalEvent(nowSeconds()), m_localTime(other.m_localTime), m_kind(other.m_kind), m_value(other.m_value),
      m_data(other.m_data.str())
{
}

// Returns string literals, so the caller frees nothing and gets printable text for unlisted kinds
// too.
const char* RecordDataEvent::getKindName() const
{
    switch (m_kind) {
    case 0:
        return "BlobDataEvent";
    case 1:
        return "StylusDataEvent";
    default:
        return "Unknown!!";
    }
}

} // namespace mvr
