// The message ids of the client/server protocol and the payload records
// that both sides read and write field by field. Records are packed,
// little-endian and fixed in size; the offsets are checked below.
#pragma once

#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/TrackingRecords.h"
#include "KvVexalBase/VersionCollection.h"

#include <cstddef>
#include <cstdint>

namespace mvr {

// Client-to-server ids (C2S_REGISTER is declared with the message).
constexpr uint32_t C2S_UNREGISTER = 1;
constexpr uint32_t C2S_PING_REPLY = 2;
constexpr uint32_t C2S_GET_PING_ENABLE = 3;
constexpr uint32_t C2S_SET_PING_ENABLE = 4;
constexpr uint32_t C2S_GET_SERVER_STATUS = 5;
constexpr uint32_t C2S_GET_VELMORA_STATE = 6;
constexpr uint32_t C2S_GET_TRACKING_FLAGS = 7;
constexpr uint32_t C2S_GET_GLASSES_POSE = 8;
constexpr uint32_t C2S_GET_GLASSES_TRACKABLE = 9;
constexpr uint32_t C2S_GET_STYLUS_POSE = 10;
constexpr uint32_t C2S_GET_STYLUS_ALGORITHM = 11;
constexpr uint32_t C2S_SET_STYLUS_ALGORITHM = 12;
constexpr uint32_t C2S_GET_STYLUS_TRACKABLE = 13;
constexpr uint32_t C2S_GET_SECONDARY_POSE = 14;
constexpr uint32_t C2S_GET_SECONDARY_TRACKABLE = 15;
constexpr uint32_t C2S_GET_USING_SECONDARY_INPUT = 16;
constexpr uint32_t C2S_GET_TRACKING_DATA = 17;
constexpr uint32_t C2S_GET_STYLUS_LED = 18;
constexpr uint32_t C2S_SET_STYLUS_LED = 19;
constexpr uint32_t C2S_GET_STYLUS_MOTOR = 20;
constexpr uint32_t C2S_SET_STYLUS_MOTOR = 21;
constexpr uint32_t C2S_GET_CAMERA_LOCATION = 22;
constexpr uint32_t C2S_GET_CAMERA_INFO = 23;
constexpr uint32_t C2S_GET_CAMERA_IMAGER = 24;
constexpr uint32_t C2S_SET_CAMERA_IMAGER = 25;
constexpr uint32_t C2S_GET_TRACKING_STATISTICS = 26;
constexpr uint32_t C2S_GET_SERVER_INFO = 27;
constexpr uint32_t C2S_SET_CAMERA_IMAGE_STREAM = 28;
constexpr uint32_t C2S_GET_VERSION_COLLECTION = 29;
constexpr uint32_t C2S_GET_LEFT_RIGHT_DETECT_STATE = 30;
constexpr uint32_t C2S_SET_LEFT_RIGHT_DETECT = 31;
constexpr uint32_t C2S_FILE_TRANSFER = 32;
constexpr uint32_t C2S_GET_STYLUS_SERIAL = 33;
constexpr uint32_t C2S_GET_SYSTEM_SERIAL = 34;
constexpr uint32_t C2S_GET_GLASSES_BLOB_CRITERIA = 35;
constexpr uint32_t C2S_SET_GLASSES_BLOB_CRITERIA = 36;
constexpr uint32_t C2S_SAVE_DEBUG_IMAGES = 37;
constexpr uint32_t C2S_GET_SERVER_READY = 38;
constexpr uint32_t C2S_REBOOT_VELMORA = 39;
constexpr uint32_t C2S_SET_DISPLAY_GAMMA = 40;
constexpr uint32_t C2S_SET_DISPLAY_OVERDRIVE = 41;
constexpr uint32_t C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES = 42;
constexpr uint32_t C2S_GET_CLIENT_COUNT = 43;
constexpr uint32_t C2S_SET_STYLUS_ACCEL_RANGE = 44;
constexpr uint32_t C2S_RESET_TRACKING = 45;
constexpr uint32_t C2S_SET_LEFT_RIGHT_LISTENER = 46;
constexpr uint32_t C2S_GET_LCD_SERIAL = 47;
constexpr uint32_t C2S_REFRESH_XML_SETTINGS = 48;
constexpr uint32_t C2S_GET_SERVER_PROCESS_INFO = 49;
constexpr uint32_t C2S_GET_STYLUS_BLOB_CRITERIA = 52;
constexpr uint32_t C2S_SET_STYLUS_BLOB_CRITERIA = 53;
constexpr uint32_t C2S_GET_MAX_DELTA_POSITION = 54;
constexpr uint32_t C2S_SET_MAX_DELTA_POSITION = 55;
constexpr uint32_t C2S_GET_TAP_HOLD_THRESHOLD = 56;
constexpr uint32_t C2S_SET_TAP_HOLD_THRESHOLD = 57;
constexpr uint32_t C2S_GET_MOVE_EVENT_THRESHOLD = 58;
constexpr uint32_t C2S_SET_MOVE_EVENT_THRESHOLD = 59;
constexpr uint32_t C2S_GET_SLIDER_MOVE_THRESHOLD = 60;
constexpr uint32_t C2S_SET_SLIDER_MOVE_THRESHOLD = 61;
constexpr uint32_t C2S_CONVERT_TRACKABLE_FILE = 62;
constexpr uint32_t C2S_GET_BLOB_GUTTER = 63;
constexpr uint32_t C2S_SET_BLOB_GUTTER = 64;
constexpr uint32_t C2S_GET_STYLUS_DIMENSIONS = 65;
constexpr uint32_t C2S_GET_HAPTIC_EFFECT = 66;
constexpr uint32_t C2S_SET_HAPTIC_EFFECT = 67;
constexpr uint32_t C2S_GET_RECORD_DATA = 68;
constexpr uint32_t C2S_SET_RECORD_DATA = 69;
constexpr uint32_t C2S_GET_VERIFICATION_MODE = 70;
constexpr uint32_t C2S_SET_VERIFICATION_MODE = 71;
constexpr uint32_t C2S_GET_VERIFICATION_DATA = 72;

// Server-to-client ids (S2C_PING and the image ids are declared with the
// message).
constexpr uint32_t S2C_REGISTER_ACK = 0x80000000u;
constexpr uint32_t S2C_LEFT_RIGHT_DETECT_REQUEST = 0x80000002u;
constexpr uint32_t S2C_LEFT_RIGHT_DETECT_DONE = 0x80000003u;
constexpr uint32_t S2C_PING_ENABLE_STATE = 0x80000004u;
constexpr uint32_t S2C_SERVER_STATUS = 0x80000005u;
constexpr uint32_t S2C_VELMORA_STATE = 0x80000006u;
constexpr uint32_t S2C_TRACKING_FLAGS = 0x80000007u;
constexpr uint32_t S2C_GLASSES_POSE = 0x80000008u;
constexpr uint32_t S2C_SECONDARY_POSE = 0x80000009u;
constexpr uint32_t S2C_USING_SECONDARY_INPUT = 0x8000000Au;
constexpr uint32_t S2C_STYLUS_POSE = 0x8000000Bu;
constexpr uint32_t S2C_STYLUS_ALGORITHM = 0x8000000Cu;
constexpr uint32_t S2C_STYLUS_LED = 0x8000000Du;
constexpr uint32_t S2C_STYLUS_MOTOR = 0x8000000Eu;
constexpr uint32_t S2C_CAMERA_TRACKABLES = 0x8000000Fu;
constexpr uint32_t S2C_TRACKING_DATA = 0x80000010u;
constexpr uint32_t S2C_CAMERA_LOCATION = 0x80000011u;
constexpr uint32_t S2C_CAMERA_INFO = 0x80000012u;
constexpr uint32_t S2C_CAMERA_IMAGER = 0x80000013u;
constexpr uint32_t S2C_TRACKING_STATISTICS = 0x80000014u;
constexpr uint32_t S2C_SERVER_INFO = 0x80000015u;
constexpr uint32_t S2C_CAMERA_IMAGE_STREAM_ACK = 0x80000016u;
constexpr uint32_t S2C_VERSION_COLLECTION = 0x80000017u;
constexpr uint32_t S2C_LEFT_RIGHT_DETECT_STATE = 0x80000018u;
constexpr uint32_t S2C_FILE_TRANSFER_RESULT = 0x80000019u;
constexpr uint32_t S2C_SERIAL_NUMBER = 0x8000001Au;
constexpr uint32_t S2C_GLASSES_BLOB_CRITERIA = 0x8000001Bu;
constexpr uint32_t S2C_SAVE_DEBUG_IMAGES_ACK = 0x8000001Cu;
constexpr uint32_t S2C_SERVER_READY = 0x8000001Du;
constexpr uint32_t S2C_REBOOT_VELMORA_ACK = 0x8000001Eu;
constexpr uint32_t S2C_SAVE_LOGFILES_RESULT = 0x8000001Fu;
constexpr uint32_t S2C_CLIENT_COUNT = 0x80000020u;
constexpr uint32_t S2C_PREVENT_SLEEP = 0x80000021u;
constexpr uint32_t S2C_RESET_TRACKING_ACK = 0x80000022u;
constexpr uint32_t S2C_LEFT_RIGHT_LISTENER_ACK = 0x80000023u;
constexpr uint32_t S2C_HARDWARE_INSERTION_DETECTED = 0x80000024u;
constexpr uint32_t S2C_REFRESH_XML_SETTINGS_ACK = 0x80000025u;
constexpr uint32_t S2C_SERVER_PROCESS_INFO = 0x80000026u;
constexpr uint32_t S2C_GLASSES_MOVE_EVENT = 0x80000027u;
constexpr uint32_t S2C_STYLUS_MOVE_EVENT = 0x80000028u;
constexpr uint32_t S2C_SECONDARY_MOVE_EVENT = 0x80000029u;
constexpr uint32_t S2C_STYLUS_BUTTON_EVENT = 0x8000002Au;
constexpr uint32_t S2C_STYLUS_TAP_EVENT = 0x8000002Bu;
constexpr uint32_t S2C_STYLUS_SLIDER_EVENT = 0x8000002Cu;
constexpr uint32_t S2C_STYLUS_BLOB_CRITERIA = 0x8000002Fu;
constexpr uint32_t S2C_HARDWARE_REMOVAL_DETECTED = 0x80000030u;
constexpr uint32_t S2C_MAX_DELTA_POSITION = 0x80000031u;
constexpr uint32_t S2C_TAP_HOLD_THRESHOLD = 0x80000032u;
constexpr uint32_t S2C_MOVE_EVENT_THRESHOLD = 0x80000033u;
constexpr uint32_t S2C_TRACKABLE_FILE_CONVERTED = 0x80000034u;
constexpr uint32_t S2C_BLOB_GUTTER = 0x80000035u;
constexpr uint32_t S2C_STYLUS_DIMENSIONS = 0x80000036u;
constexpr uint32_t S2C_RESERVED_37 = 0x80000037u;
constexpr uint32_t S2C_VELMORA_MOTION_EVENT = 0x80000038u;
constexpr uint32_t S2C_TRACKING_READY_CHANGED = 0x80000039u;
constexpr uint32_t S2C_VELMORA_STATE_UPDATE = 0x8000003Au;
constexpr uint32_t S2C_RECORD_DATA = 0x8000003Bu;
constexpr uint32_t S2C_VERIFICATION_MODE = 0x8000003Cu;
constexpr uint32_t S2C_VERIFICATION_DATA = 0x8000003Du;
constexpr uint32_t S2C_LAST_ID = S2C_VERIFICATION_DATA;

// The protocol version both sides send and compare (major, minor).
constexpr uint32_t kIpcVersionMajor = 4;
constexpr uint32_t kIpcVersionMinor = 3;
constexpr uint32_t kIpcVersionBuild = 0;
constexpr uint32_t kIpcVersionRevision = 38822;

// The marker after the host in a registration's listener name.
constexpr const char* kIpcListenerMarker = "__#-NA-";
// The server's request mailbox (port 50010).
constexpr const char* kIpcServerMailbox = "BF9F1445-1680-4937-8AA0-45750BD47671_C2SMailbox";
constexpr const char* kIpcClientMailboxSuffix = "_S2CMailbox";

#pragma pack(push, 1)

// C2S_REGISTER, 1072 bytes.
struct RegisterRequestRecord {
    char settingsPath[261];
    uint8_t debuggerAttached;  // 1: the server does not ping this client
    uint8_t padding0[2];
    VersionEntry clientVersion;  // major and minor are the protocol version
    char name[48];               // the client's mailbox name
    char listenerName[48];       // host, then kIpcListenerMarker
    char logFilePath[261];
    char logName[48];
    char shortExePath[261];
    uint8_t padding1[6];
};
static_assert(sizeof(RegisterRequestRecord) == 1072);
static_assert(offsetof(RegisterRequestRecord, debuggerAttached) == 261);
static_assert(offsetof(RegisterRequestRecord, clientVersion) == 264);
static_assert(offsetof(RegisterRequestRecord, name) == 400);
static_assert(offsetof(RegisterRequestRecord, listenerName) == 448);
static_assert(offsetof(RegisterRequestRecord, logFilePath) == 496);
static_assert(offsetof(RegisterRequestRecord, logName) == 757);
static_assert(offsetof(RegisterRequestRecord, shortExePath) == 805);

// S2C_REGISTER_ACK, 496 bytes.
struct RegisterAckRecord {
    int32_t clientId;  // -1: refused
    char serverComputerName[48];
    uint8_t padding0[4];
    VersionEntry serverVersion;
    uint8_t imageListener;  // 1: the client's image listener opens a port
    char refusalText[40];
    char shortExePath[261];
    uint8_t padding1[2];
};
static_assert(sizeof(RegisterAckRecord) == 496);
static_assert(offsetof(RegisterAckRecord, serverComputerName) == 4);
static_assert(offsetof(RegisterAckRecord, serverVersion) == 56);
static_assert(offsetof(RegisterAckRecord, imageListener) == 192);
static_assert(offsetof(RegisterAckRecord, refusalText) == 193);
static_assert(offsetof(RegisterAckRecord, shortExePath) == 233);

// The four readiness bytes (S2C_SERVER_READY and the start of the status).
struct ReadyFlags {
    uint8_t stationReady;
    uint8_t stylusReady;
    uint8_t trackingReady;
    uint8_t versionReady;
};
static_assert(sizeof(ReadyFlags) == 4);

// S2C_SERVER_STATUS, 104 bytes.
struct ServerStatusRecord {
    ReadyFlags ready;
    uint8_t padding0[20];
    double trackingAveragePeriod;
    double trackingAverageWorkTime;
    double listenerAveragePeriod;
    double listenerAverageWorkTime;
    double listenerAverageTime;
    double reserved0;
    double reserved1;
    double averageSendTime;
    double serverAveragePeriod;
    double serverAverageWorkTime;
};
static_assert(sizeof(ServerStatusRecord) == 104);
static_assert(offsetof(ServerStatusRecord, trackingAveragePeriod) == 24);
static_assert(offsetof(ServerStatusRecord, averageSendTime) == 80);
static_assert(offsetof(ServerStatusRecord, serverAverageWorkTime) == 96);

// S2C_TRACKING_READY_CHANGED, 16 bytes.
struct ReadyChangedRecord {
    ReadyFlags ready;
    uint8_t padding0[4];
    double time;  // seconds
};
static_assert(sizeof(ReadyChangedRecord) == 16);
static_assert(offsetof(ReadyChangedRecord, time) == 8);

// S2C_HARDWARE_INSERTION_DETECTED and S2C_HARDWARE_REMOVAL_DETECTED, 96
// bytes; a removal carries only the time and the state.
struct HardwareInsertionRecord {
    double time;    // seconds
    int32_t state;  // 1: station present
    char systemSerial[24];
    char lcdSerial[24];
    uint32_t reserved;
    int32_t stylusModel;
    char stylusSerial[24];
    float pitch;  // degrees
};
static_assert(sizeof(HardwareInsertionRecord) == 96);
static_assert(offsetof(HardwareInsertionRecord, systemSerial) == 12);
static_assert(offsetof(HardwareInsertionRecord, lcdSerial) == 36);
static_assert(offsetof(HardwareInsertionRecord, stylusModel) == 64);
static_assert(offsetof(HardwareInsertionRecord, stylusSerial) == 68);
static_assert(offsetof(HardwareInsertionRecord, pitch) == 92);

// S2C_LEFT_RIGHT_DETECT_DONE, 24 bytes.
struct LeftRightDoneRecord {
    int32_t reserved;
    uint32_t side;
    double seconds;
    int32_t found;  // 1: found
    uint8_t padding0[4];
};
static_assert(sizeof(LeftRightDoneRecord) == 24);
static_assert(offsetof(LeftRightDoneRecord, seconds) == 8);
static_assert(offsetof(LeftRightDoneRecord, found) == 16);

// S2C_SERVER_INFO, 2724 bytes.
struct ServerInfoRecord {
    char channelName[40];  // the camera-image channel's name
    int32_t cameraCount;
    struct Camera {
        int32_t index;
        char name[264];
    } cameras[10];
};
static_assert(sizeof(ServerInfoRecord) == 2724);
static_assert(offsetof(ServerInfoRecord, cameras) == 44);

// Records the server fills from the tracking records keep their layout.
using PoseRecord = TrackingPoseRecord;          // 104 bytes: pose replies, move events
using TrackableRecord = TrackingMarkersRecord;  // 10,608 bytes: S2C_CAMERA_TRACKABLES

// Room of the records' counted parts.
constexpr int kTrackableEntries = kMaxRecordMarkers;                                 // 30 entries
constexpr int kTrackablePairRoom = (sizeof(MarkerEntry) - offsetof(MarkerEntry, points)) / 24;  // 4 pairs

// S2C_STYLUS_POSE, 352 bytes: a pose record, then the stylus's own values.
struct StylusPoseRecord {
    int32_t zero;
    float pose[16];
    uint32_t libraryValues[3];
    float tracked;  // above 0 while the stylus is tracked
    uint8_t padding0[4];
    double time;  // seconds, -1 when unknown
    uint8_t reserved96[16];
    float sliderPosition;  // -1 without a slider
    int32_t sliderPressed;  // 1: pressed
    uint8_t reserved120[232];
};
static_assert(sizeof(StylusPoseRecord) == 352);
static_assert(offsetof(StylusPoseRecord, pose) == 4);
static_assert(offsetof(StylusPoseRecord, libraryValues) == 68);
static_assert(offsetof(StylusPoseRecord, tracked) == 80);
static_assert(offsetof(StylusPoseRecord, time) == 88);
static_assert(offsetof(StylusPoseRecord, sliderPosition) == 112);
static_assert(offsetof(StylusPoseRecord, sliderPressed) == 116);

// The pose block of a store entry: the pose record at its start.
constexpr size_t kPoseBlockSize = sizeof(StylusPoseRecord);

// S2C_CAMERA_IMAGER carries the 56-byte CameraImagerRecord of TrackingRecords.h;
// requests carry the client camera index at 0.
static_assert(sizeof(CameraImagerRecord) == 56);

// Client camera index of the camera requests 22 and 23 (offsets in the
// tracking module's records).
constexpr size_t kCameraLocationRequestIndexOffset = 104;
constexpr size_t kCameraInfoRequestIndexOffset = 80;

// S2C_TRACKING_FLAGS, 16 bytes.
struct TrackingFlagsRecord {
    int32_t hasTracker;
    int32_t stylusCount;
    int32_t hasSecondaryInputDevice;
    int32_t zero;
};
static_assert(sizeof(TrackingFlagsRecord) == 16);
static_assert(offsetof(TrackingFlagsRecord, stylusCount) == 4);
static_assert(offsetof(TrackingFlagsRecord, hasSecondaryInputDevice) == 8);

// C2S_GET/SET_STYLUS_ALGORITHM and the reply, 8 bytes.
struct StylusAlgorithmRecord {
    int32_t stylusId;
    int32_t algorithm;  // 0 heuristic, 1 Kalman; -1 in a reply: another index
};
static_assert(sizeof(StylusAlgorithmRecord) == 8);
static_assert(offsetof(StylusAlgorithmRecord, algorithm) == 4);

// Stylus LED, 24 bytes.
struct StylusLedRecord {
    int32_t stylusId;
    int32_t available;  // reply only
    int32_t on;         // 1: on
    int32_t red;
    int32_t green;
    int32_t blue;
};
static_assert(sizeof(StylusLedRecord) == 24);
static_assert(offsetof(StylusLedRecord, on) == 8);
static_assert(offsetof(StylusLedRecord, blue) == 20);

// Stylus vibration motor, 24 bytes.
struct StylusMotorRecord {
    int32_t stylusId;
    int32_t available;  // reply only
    int32_t on;         // nonzero: on
    int32_t timing[3];
};
static_assert(sizeof(StylusMotorRecord) == 24);
static_assert(offsetof(StylusMotorRecord, on) == 8);
static_assert(offsetof(StylusMotorRecord, timing) == 12);

// Stylus haptic effect, 24 bytes.
struct HapticEffectRecord {
    int32_t stylusId;
    int32_t reserved4;
    int32_t on;             // nonzero: on
    int32_t effectAsGiven;  // 1: the effect number is used as given
    uint32_t effect;
    int32_t value;          // passed on to the board
};
static_assert(sizeof(HapticEffectRecord) == 24);
static_assert(offsetof(HapticEffectRecord, on) == 8);
static_assert(offsetof(HapticEffectRecord, effectAsGiven) == 12);
static_assert(offsetof(HapticEffectRecord, effect) == 16);
static_assert(offsetof(HapticEffectRecord, value) == 20);

// Tap-hold threshold, 16 bytes.
struct TapHoldRecord {
    int32_t stylusId;
    uint8_t padding0[4];
    double seconds;
};
static_assert(sizeof(TapHoldRecord) == 16);
static_assert(offsetof(TapHoldRecord, seconds) == 8);

// Stylus tip geometry, 12 bytes.
struct StylusDimensionsRecord {
    int32_t stylusId;
    float first;
    float second;
};
static_assert(sizeof(StylusDimensionsRecord) == 12);
static_assert(offsetof(StylusDimensionsRecord, first) == 4);
static_assert(offsetof(StylusDimensionsRecord, second) == 8);

// S2C_MOVE_EVENT_THRESHOLD for C2S_GET_MOVE_EVENT_THRESHOLD, 12 bytes.
struct MoveEventThresholdRecord {
    float distance;
    float angleDegrees;
    float timeSeconds;
};
static_assert(sizeof(MoveEventThresholdRecord) == 12);
static_assert(offsetof(MoveEventThresholdRecord, angleDegrees) == 4);
static_assert(offsetof(MoveEventThresholdRecord, timeSeconds) == 8);

// The same reply id for C2S_GET_SLIDER_MOVE_THRESHOLD: the f64 at offset 0.
struct SliderThresholdRecord {
    double threshold;
    uint8_t padding0[4];
};
static_assert(sizeof(SliderThresholdRecord) == 12);

// Blob criteria and maximum position delta, 12 bytes each (the module's).
struct BlobCriteriaRecord {
    float values[3];
};
static_assert(sizeof(BlobCriteriaRecord) == 12);
struct MaxDeltaRecord {
    int32_t millimetres[3];
};
static_assert(sizeof(MaxDeltaRecord) == 12);

// Blob gutter of one camera, 20 bytes.
struct BlobGutterRecord {
    int32_t camera;  // client camera index
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(BlobGutterRecord) == 20);
static_assert(offsetof(BlobGutterRecord, left) == 4);

// Trackable file conversion, 269 bytes.
struct TrackableConversionRecord {
    int32_t direction;  // 1: XML to the module's file, other: back
    char path[261];
    int32_t value;
};
static_assert(sizeof(TrackableConversionRecord) == 269);
static_assert(offsetof(TrackableConversionRecord, path) == 4);
static_assert(offsetof(TrackableConversionRecord, value) == 265);

// Image listeners of the viewers open ports from this one upward.
constexpr int kImageListenerFirstPort = 60050;

// C2S_SET_CAMERA_IMAGE_STREAM, 400 bytes.
struct CameraImageStreamRecord {
    uint8_t reserved0[28];
    uint8_t send;  // 1: send images, 0: stop
    uint8_t reserved29[363];
    int32_t listenerId;
    uint8_t reserved396[4];
};
static_assert(sizeof(CameraImageStreamRecord) == 400);
static_assert(offsetof(CameraImageStreamRecord, send) == 28);
static_assert(offsetof(CameraImageStreamRecord, listenerId) == 392);

// C2S_SAVE_DEBUG_IMAGES, 536 bytes.
struct DebugImagesRecord {
    uint64_t eventHandle;  // set to 0 by the server
    char folder[261];
    char rootName[261];
    uint8_t padding0[2];
    int32_t imageType;
};
static_assert(sizeof(DebugImagesRecord) == 536);
static_assert(offsetof(DebugImagesRecord, folder) == 8);
static_assert(offsetof(DebugImagesRecord, rootName) == 269);
static_assert(offsetof(DebugImagesRecord, imageType) == 532);

// S2C_LEFT_RIGHT_DETECT_STATE and requests 30 and 31, 24 bytes.
struct LeftRightStateRecord {
    int32_t begin;  // request 31: 1 = begin, other = end
    uint32_t detectorValue;
    double secondsSinceChange;
    int32_t state;
    uint8_t padding0[4];
};
static_assert(sizeof(LeftRightStateRecord) == 24);
static_assert(offsetof(LeftRightStateRecord, detectorValue) == 4);
static_assert(offsetof(LeftRightStateRecord, secondsSinceChange) == 8);
static_assert(offsetof(LeftRightStateRecord, state) == 16);

// The payload of C2S_FILE_TRANSFER (312 bytes).
struct BfinFileTransferRecord {
    int32_t direction; // 0 PC to board (upload), 1 board to PC (download)
    int32_t kind;      // board or server file kind
    int32_t reserved0;
    int32_t result; // set to 1 when a control-protocol transfer succeeds
    char path[261]; // the file on the PC
    uint8_t reserved1[3];
    uint32_t crc;    // upload: the PC file's; after success the board's
    uint32_t length; // the same rules as the CRC
    uint8_t reserved2[8];
    double totalSeconds;   // SCP transfers
    double bytesPerSecond; // SCP transfers
};
static_assert(sizeof(BfinFileTransferRecord) == 312);
static_assert(offsetof(BfinFileTransferRecord, result) == 12 &&
              offsetof(BfinFileTransferRecord, path) == 16 && offsetof(BfinFileTransferRecord, crc) == 280 &&
              offsetof(BfinFileTransferRecord, length) == 284 &&
              offsetof(BfinFileTransferRecord, totalSeconds) == 296 &&
              offsetof(BfinFileTransferRecord, bytesPerSecond) == 304);

// S2C_SERIAL_NUMBER, 80 bytes.
struct SerialNumberRecord {
    char text[64];
    uint32_t stylusSerial;
    int32_t stylusModel;
    int32_t stylusType;
    uint8_t reserved76[4];
};
static_assert(sizeof(SerialNumberRecord) == 80);
static_assert(offsetof(SerialNumberRecord, stylusSerial) == 64);
static_assert(offsetof(SerialNumberRecord, stylusType) == 72);

// S2C_SERVER_PROCESS_INFO, 6532 bytes.
struct ServerProcessRecord {
    int32_t argumentCount;
    char arguments[25][261];
    uint8_t padding0[3];
};
static_assert(sizeof(ServerProcessRecord) == 6532);
static_assert(offsetof(ServerProcessRecord, arguments) == 4);

// Input-data recording, 268 bytes.
struct RecordDataRecord {
    int32_t recording;  // 1: recording / start
    char path[261];
    uint8_t padding0[3];
};
static_assert(sizeof(RecordDataRecord) == 268);
static_assert(offsetof(RecordDataRecord, path) == 4);

// S2C_STYLUS_BUTTON_EVENT, 88 bytes.
struct StylusButtonEventRecord {
    double time;
    int32_t button;
    int32_t kind;  // 0 press, 1 release, 2 click, 3 double click
    float pose[16];
    float value;
    uint8_t padding0[4];
};
static_assert(sizeof(StylusButtonEventRecord) == 88);
static_assert(offsetof(StylusButtonEventRecord, button) == 8);
static_assert(offsetof(StylusButtonEventRecord, kind) == 12);
static_assert(offsetof(StylusButtonEventRecord, pose) == 16);
static_assert(offsetof(StylusButtonEventRecord, value) == 80);

// S2C_STYLUS_TAP_EVENT, 80 bytes.
struct StylusTapEventRecord {
    double time;
    int32_t kind;  // 0 single, 1 double, 2 press, 3 release, 4 hold
    float pose[16];
    float value;
};
static_assert(sizeof(StylusTapEventRecord) == 80);
static_assert(offsetof(StylusTapEventRecord, kind) == 8);
static_assert(offsetof(StylusTapEventRecord, pose) == 12);
static_assert(offsetof(StylusTapEventRecord, value) == 76);

// S2C_STYLUS_SLIDER_EVENT, 96 bytes.
struct StylusSliderEventRecord {
    float position;
    int32_t pressed;  // 1: pressed
    uint8_t padding0[8];
    double time;
    int32_t kind;  // 0 move, 1 click, 2 double click, 3 press, 4 release, 5 hold
    float pose[16];
    float value;
};
static_assert(sizeof(StylusSliderEventRecord) == 96);
static_assert(offsetof(StylusSliderEventRecord, pressed) == 4);
static_assert(offsetof(StylusSliderEventRecord, time) == 16);
static_assert(offsetof(StylusSliderEventRecord, kind) == 24);
static_assert(offsetof(StylusSliderEventRecord, pose) == 28);
static_assert(offsetof(StylusSliderEventRecord, value) == 92);

// S2C_VELMORA_MOTION_EVENT, 16 bytes.
struct StationMotionRecord {
    double time;
    int32_t axes;     // bit 0 x, bit 1 y, bit 2 z
    int32_t started;  // 1: motion started, 0: stopped
};
static_assert(sizeof(StationMotionRecord) == 16);
static_assert(offsetof(StationMotionRecord, axes) == 8);
static_assert(offsetof(StationMotionRecord, started) == 12);

// The stylus state's 3-D prediction handed to the tracking module, 28 bytes.
struct StylusPredictionRecord {
    uint8_t valid;
    uint8_t padding0[3];
    float first[3];
    float second[3];
};
static_assert(sizeof(StylusPredictionRecord) == 28);
static_assert(offsetof(StylusPredictionRecord, first) == 4);
static_assert(offsetof(StylusPredictionRecord, second) == 16);

#pragma pack(pop)

// Sizes of records carried unchanged.
constexpr size_t kStationStateRecordSize = 144;

}  // namespace mvr
