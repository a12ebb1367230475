// Byte layouts of the board protocol as the simulated board writes and reads
// them. Every field is put and taken byte by byte with an explicit byte
// order, independently of the host's packet structures, so that a mistake in
// one side's layout shows up as a failing exchange instead of hiding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvsim {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSignature = 0x2D4D562D;  // bytes 2D 56 4D 2D on the wire
constexpr size_t kHeaderSize = 12;
constexpr uint32_t kMaxPayload = 1795;

// Request ids the host sends.
namespace req {
constexpr uint32_t Ping = 0, StylusLeds = 7, StartupQueryB = 8, StartupQueryC = 9, SetBoolean11 = 11,
                   SetMotorState = 12, Version = 13, StylusPower = 14, Xfer = 15, SetRtc = 16,
                   SetLedState = 17, PwrBtn = 18, Reboot = 19, UsbTrackEn = 20, StartupQueryA = 21,
                   SetOverdrive = 22, SetGamma = 23, LrDet = 24, GetMotorState = 25, SetStylusAccel = 26,
                   TimeSync = 27, SetHapticLraState = 28, StartupQueryD = 30, GetCapabilities = 31;
}

// Message ids the board sends.
namespace msg {
constexpr uint32_t Ping = 0x80000000, BoardData = 0x80000003, StylusType = 0x80000004,
                   EepromData = 0x80000005, Version = 0x80000006, Xfer = 0x80000007, Rtc = 0x80000008,
                   PwrBtn = 0x80000009, Reboot = 0x8000000A, UsbTrackEn = 0x8000000B, UpTime = 0x8000000C,
                   LrDet = 0x8000000F, MotorState = 0x80000010, SetStylusAccel = 0x80000011,
                   MotorStatus = 0x80000012, TimeSync = 0x80000013, EepromExData = 0x80000015,
                   Capabilities = 0x80000016;
}

// Little- and big-endian field writers and readers.
void putLe16(Bytes& b, uint16_t v);
void putLe32(Bytes& b, uint32_t v);
void putLe64(Bytes& b, uint64_t v);
void putBe16(Bytes& b, uint16_t v);
void putLeF64(Bytes& b, double v);
void putText(Bytes& b, const std::string& text, size_t width);  // NUL-padded, cut to width - 1
void setLe32(Bytes& b, size_t offset, uint32_t v);
uint16_t getLe16(const uint8_t* p);
uint32_t getLe32(const uint8_t* p);
uint64_t getLe64(const uint8_t* p);
double getLeF64(const uint8_t* p);
std::string getText(const uint8_t* p, size_t width);

// Whole packet: header (signature, id, length) then payload.
Bytes packet(uint32_t id, const Bytes& payload, uint32_t signature = kSignature);
// A header alone that announces `length` payload bytes.
Bytes header(uint32_t id, uint32_t length, uint32_t signature = kSignature);

// File-transfer payload (288 bytes) in both directions.
struct Xfer {
    int32_t action = 0;
    int32_t direction = 0;
    int32_t kind = 0;
    int32_t result = 0;
    std::string name;
    uint8_t model = 0;
    uint32_t crc = 0;
    uint32_t length = 0;
};
constexpr size_t kXferSize = 288;
Bytes encodeXfer(const Xfer& x);
std::optional<Xfer> decodeXfer(const Bytes& payload);

// Time-sync payload (32 bytes).
struct TimeSync {
    double hostSendMs = 0;
    uint64_t boardReceiveTick = 0;
    uint64_t boardSendTick = 0;
    double hostReceiveMs = 0;
};
Bytes encodeTimeSync(const TimeSync& t);

// Version answer: six texts of 128 bytes.
Bytes encodeVersion(const std::array<std::string, 6>& texts);

// Word-wise CRC-32 of file contents, as the host computes it for files.
uint32_t fileCrc(const uint8_t* data, size_t length);

// Sensor stream. Each sample is {u32 id, u64 board tick, data}; the data
// length depends on the id (-1 for illegal ids, ids above 31 illegal).
int sampleDataLength(uint32_t id);

struct SensorSample {
    uint32_t id = 0;
    Bytes data;                    // encoded data bytes
    std::optional<uint64_t> tick;  // board tick; the stream's current tick when unset
};

struct SensorPacket {
    uint32_t buttonWord = 7;  // inverted button bits: 7 = nothing pressed
    std::vector<SensorSample> samples;
    size_t truncateBy = 0;  // drop this many bytes from the end (a cut-short last sample)
};

Bytes encodeSensorPayload(const SensorPacket& p, uint64_t nowTick);

// Sample builders with the per-id byte orders.
namespace sample {
SensorSample gyro(int16_t x, int16_t y, int16_t z);                       // id 1, big-endian, first word unused
SensorSample accel(int16_t x, int16_t y, int16_t z);                      // id 2, little-endian, last three words
SensorSample accelGyro(int16_t ax, int16_t ay, int16_t az, int16_t gx, int16_t gy, int16_t gz,
                       uint32_t id = 3);                                  // ids 3 and 30, big-endian
SensorSample stationAccel(int16_t x, int16_t y, int16_t z);               // id 7, little-endian, last three words
SensorSample stationStatus(int index, int8_t value);                      // ids 8..13
SensorSample lrDetector(uint16_t lBlk, uint16_t rWht, uint16_t flips, uint16_t seen);  // id 14
SensorSample touchStrip(uint16_t a, uint16_t b, uint16_t c, uint16_t d);  // id 28
SensorSample filler(uint32_t id);  // zero data of the id's table length (4, 25, 27, ...)
SensorSample raw(uint32_t id, Bytes data);
}  // namespace sample

}  // namespace kvsim
