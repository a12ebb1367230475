// The event classes shared by the server, the board link and the clients.
// Handlers tell them apart by their run-time class. Events are read-only once
// built; a post stores a clone, and some classes stamp their clone anew.
#pragma once

#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/VexalEvent.h"

#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace mvr {

using Pose = std::array<float, 16>; // 4 x 4 matrix

enum GlimraEventCode : int32_t {
    GLIMRA_EVENT_TRACKING_DATA = 0,
    GLIMRA_EVENT_HAMMER_LITTLE = 1,
    GLIMRA_EVENT_REBOOT_BOARD = 2,
    GLIMRA_EVENT_TRACKING_RECOVERED = 3,
    GLIMRA_EVENT_TRACKING_ACTIVE = 4,
    GLIMRA_EVENT_TRACKING_INACTIVE = 5,
    GLIMRA_EVENT_BOARD_CONNECTED = 6,
    GLIMRA_EVENT_BOARD_DISCONNECTED = 7,
    GLIMRA_EVENT_HARDWARE_INSERTED = 8,
    GLIMRA_EVENT_CALIBRATION_FILE_UPDATED = 9,
};

// What the tracking module reports: a tracking record, or one of its events.
class GlimraOfMarlixesEvent : public VexalEvent {
public:
    explicit GlimraOfMarlixesEvent(int32_t code);
    explicit GlimraOfMarlixesEvent(const std::string& calibrationPath); // code 9
    explicit GlimraOfMarlixesEvent(const IpcMessage& record);           // code 0
    GlimraOfMarlixesEvent(const GlimraOfMarlixesEvent& other);          // stamped now
    MVR_VEXAL_EVENT_CLONE(GlimraOfMarlixesEvent)

    const IpcMessage& getRecord() const { return *m_record; }
    int32_t getCode() const { return m_code; }
    const std::string& getText() const { return m_text; }

private:
    std::unique_ptr<IpcMessage> m_record;
    int32_t m_code;
    std::string m_text;
};

// One message received on a connection, or the connection's close notice.
// The copy holds the message's real length: an image message's buffer size,
// a whole record for every other id, whose bytes past the payload read as
// zero.
class IpcListenerEvent : public VexalEvent {
public:
    // The message must be backed by at least messageLength(message) bytes.
    // connectionId names the connection for as long as the process runs
    // (socket numbers are reused once closed); 0 when it is not known.
    IpcListenerEvent(const IpcMessage& message, int socket, uint64_t connectionId = 0);
    IpcListenerEvent(const IpcListenerEvent& other);  // stamped now
    MVR_VEXAL_EVENT_CLONE(IpcListenerEvent)

    // Number of bytes the event holds of a message with this header.
    static size_t messageLength(const IpcMessage& message);
    // Number of those bytes taken from the message (header and payload).
    static size_t writtenLength(const IpcMessage& message);

    const IpcMessage& getMessage() const { return m_message.message(); }
    size_t getMessageLength() const { return m_message.size(); }
    // Bytes from the start that may be non-zero; the rest of the record is zero.
    size_t getWrittenLength() const { return m_message.written(); }
    int getSocket() const { return m_socket; }
    uint64_t getConnectionId() const { return m_connectionId; }

private:
    IpcMessageBuffer m_message;
    int m_socket;
    uint64_t m_connectionId;
};

// A settings file to load; empty text means the default settings.
class XmlSettingsEvent : public VexalEvent {
public:
    explicit XmlSettingsEvent(std::string path);
    MVR_VEXAL_EVENT_CLONE(XmlSettingsEvent)
    const std::string& getText() const { return m_text; }

private:
    std::string m_text;
};

// Move of a target; target numbering of move events: 0 glasses, 1 stylus, 2 secondary.
class TargetMoveEvent : public VexalEvent {
public:
    TargetMoveEvent(int32_t target, const Pose& pose, const std::array<int32_t, 3>& block, float value,
                    double time);
    MVR_VEXAL_EVENT_CLONE(TargetMoveEvent)
    int32_t getTarget() const { return m_target; }
    const Pose& getPose() const { return m_pose; }
    const std::array<int32_t, 3>& getBlock() const { return m_block; }
    float getValue() const { return m_value; }

private:
    int32_t m_target;
    Pose m_pose;
    std::array<int32_t, 3> m_block;
    float m_value;
};

// kind: 0 press, 1 release, 2 click, 3 double click.
class StylusButtonEvent : public VexalEvent {
public:
    StylusButtonEvent(int32_t kind, int32_t button, const Pose& pose, float value, double time);
    MVR_VEXAL_EVENT_CLONE(StylusButtonEvent)
    int32_t getKind() const { return m_kind; }
    int32_t getButton() const { return m_button; }
    const Pose& getPose() const { return m_pose; }
    float getValue() const { return m_value; }

private:
    int32_t m_kind;
    int32_t m_button;
    Pose m_pose;
    float m_value;
};

// kind: 0 single tap, 1 double tap, 2 press, 3 release, 4 hold.
class StylusTapEvent : public VexalEvent {
public:
    StylusTapEvent(int32_t kind, const Pose& pose, float value, double time);
    MVR_VEXAL_EVENT_CLONE(StylusTapEvent)
    int32_t getKind() const { return m_kind; }
    const Pose& getPose() const { return m_pose; }
    float getValue() const { return m_value; }

private:
    int32_t m_kind;
    Pose m_pose;
    float m_value;
};

class StylusDimensionEvent : public VexalEvent {
public:
    StylusDimensionEvent(float first, float second);
    MVR_VEXAL_EVENT_CLONE(StylusDimensionEvent)
    float getFirstDimension() const { return m_first; }
    float getSecondDimension() const { return m_second; }

private:
    float m_first;
    float m_second;
};

// kind: 0 move, 1 click, 2 double click, 3 press, 4 release, 5 hold.
class StylusSliderEvent : public VexalEvent {
public:
    StylusSliderEvent(int32_t kind, float position, bool pressed, const Pose& pose, double time);
    MVR_VEXAL_EVENT_CLONE(StylusSliderEvent)
    int32_t getKind() const { return m_kind; }
    float getPosition() const { return m_position; }
    bool isPressed() const { return m_pressed; }
    const Pose& getPose() const { return m_pose; }
    float getValue() const { return m_value; }

private:
    int32_t m_kind;
    float m_position;
    bool m_pressed;
    Pose m_pose;
    float m_value = 0.0f;
};

class LeftRightListenerEvent : public VexalEvent {
public:
    LeftRightListenerEvent();
    MVR_VEXAL_EVENT_CLONE(LeftRightListenerEvent)
};

class CacheLeftRightNeededEvent : public VexalEvent {
public:
    CacheLeftRightNeededEvent();
    MVR_VEXAL_EVENT_CLONE(CacheLeftRightNeededEvent)
};

class CreateDisplayImagerServerEvent : public VexalEvent {
public:
    CreateDisplayImagerServerEvent(std::string name, int32_t listenerId, bool imagesOn);
    MVR_VEXAL_EVENT_CLONE(CreateDisplayImagerServerEvent)
    const std::string& getName() const { return m_name; }
    int32_t getListenerId() const { return m_listenerId; }
    bool getImagesOn() const { return m_imagesOn; }

private:
    std::string m_name;
    int32_t m_listenerId;
    bool m_imagesOn;
};

// target: 0 the server, 1 the tracking object; mode selects the handler's operation.
class CustomXmlValuesEvent : public VexalEvent {
public:
    CustomXmlValuesEvent(std::string text, int32_t target, bool mode);
    MVR_VEXAL_EVENT_CLONE(CustomXmlValuesEvent)
    const std::string& getText() const { return m_text; }
    int32_t getTarget() const { return m_target; }
    bool getMode() const { return m_mode; }

private:
    std::string m_text;
    int32_t m_target;
    bool m_mode;
};

// Station motion started (true) or stopped; axes bits 0, 1, 2 = X, Y, Z moved.
class FennaMoveEvent : public VexalEvent {
public:
    FennaMoveEvent(bool started, int32_t axes);
    MVR_VEXAL_EVENT_CLONE(FennaMoveEvent)
    bool getStarted() const { return m_started; }
    int32_t getAxes() const { return m_axes; }
    bool getAxisX() const { return (m_axes & 1) != 0; }
    bool getAxisY() const { return (m_axes & 2) != 0; }
    bool getAxisZ() const { return (m_axes & 4) != 0; }

private:
    bool m_started;
    int32_t m_axes;
};

// A record whose payload starts with the station state.
class FennaStateUpdateEvent : public VexalEvent {
public:
    explicit FennaStateUpdateEvent(const IpcMessage& record);
    FennaStateUpdateEvent(const FennaStateUpdateEvent& other); // stamped now
    MVR_VEXAL_EVENT_CLONE(FennaStateUpdateEvent)
    const IpcMessage& getRecord() const { return *m_record; }

private:
    std::unique_ptr<IpcMessage> m_record;
};

// Local calendar time as the recording writes it (16 bytes).
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};
static_assert(sizeof(SystemTime) == 16);

// One line of the input recording; kind 0 blob data, 1 stylus data.
class RecordDataEvent : public VexalEvent {
public:
    RecordDataEvent(const SystemTime& localTime, int32_t kind, int32_t value, const std::stringstream& data);
    RecordDataEvent(const RecordDataEvent& other); // stamped now
    MVR_VEXAL_EVENT_CLONE(RecordDataEvent)
    const SystemTime& getLocalTime() const { return m_localTime; }
    int32_t getKind() const { return m_kind; }
    int32_t getValue() const { return m_value; }
    std::string getText() const { return m_data.str(); }
    // "BlobDataEvent", "StylusDataEvent" or "Unknown!!".
    const char* getKindName() const;

private:
    SystemTime m_localTime;
    int32_t m_kind;
    int32_t m_value;
    std::stringstream m_data;
};

} // namespace mvr
