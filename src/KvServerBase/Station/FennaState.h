// The server's model of the display station that holds the tracking board.
// From the station accelerometer of the board's sensor packets it derives
// the display angles, smooths them and, with pitch tracking on and the
// accelerometer calibration present, updates the display pitch; it detects
// when the station is moved, and keeps the left/right detector readings and
// the six station status values. Fed on the board link's thread; the
// accessors and the state record are read from the server's threads (the
// record's fields under a small lock, so a copy is never torn).
#pragma once

#include "KvServerBase/Board/BfinPacket.h"
#include "KvServerBase/ServerNeighbours.h"
#include "KvServerBase/Station/FirFilter.h"
#include "KvVexalBase/MvQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace mvr {

class VexalEventHandler;

constexpr size_t kFennaStateRecordSize = 144;

#pragma pack(push, 1)
struct FennaStateRecord {
    double firstAngle;
    double pitch;
    double thirdAngle;
    double status[6];
    uint64_t zero72;
    uint8_t reserved[2];
    uint16_t lrFlipCount;
    uint16_t lrBlack;
    uint16_t lrWhite;
    uint16_t lrSeenCount;
    uint8_t pad90[6];
    double acceleration[3];
    double rawFirstAngle;
    double rawPitch;
    double rawThird;
};
#pragma pack(pop)
static_assert(sizeof(FennaStateRecord) == kFennaStateRecordSize);

class FennaState : public ServerFennaState {
public:
    static constexpr uint32_t kQueueCapacity = 100;
    static constexpr double kMotionThreshold = 0.075;  // normalised acceleration
    static constexpr double kPitchStep = 1.0;           // degrees

    // `events` receives the update and motion events (the server);
    // `systemTime100ns` reads the wall clock in 100-ns counts since 1601
    // (default: the system's wall clock).
    explicit FennaState(VexalEventHandler& events, std::function<uint64_t()> systemTime100ns = {});
    ~FennaState() override;

    void reset();
    bool updateWithBfinData(const BfinPacketBuffer& packet);
    virtual void updateWithAccelSamp(int16_t x, int16_t y, int16_t z, uint64_t tick);

    void setPitchDegrees(double degrees) override;
    void setPitchTracking(bool on) override;
    double getPitchDegrees() const override { return m_pitch; }
    bool getPitchTracking() const override { return m_pitchTracking; }
    void setAccelCalPresent(bool present) { m_accelCalPresent = present; }
    bool getAccelCalPresent() const { return m_accelCalPresent; }

    void clearLeftRightSeen() { m_lrSeen = false; }
    bool isLeftRightSeen() const { return m_lrSeen; }
    bool getLeftRightRequested() const { return m_lrRequested; }
    void setLeftRightRequested(bool on) { m_lrRequested = on; }
    int32_t getLeftRightSide() const { return m_lrSide; }
    uint64_t getLeftRightFlipTime() const { return m_lrFlipTime; }
    // The seen flag; seconds since the last flip and the side stored then.
    bool getLeftRightState(double* seconds, int32_t* side) const;

    void getStateRecord(FennaStateRecord& record) const;
    int8_t getStatusValue(int i) const { return m_status[size_t(i)]; }

private:
    void updateDisplayAngles(const double a[3]);
    void detectMotion(const double a[3]);
    void handleLeftRight(const uint8_t* data);

    VexalEventHandler& m_events;
    std::function<uint64_t()> m_systemTime;
    mutable std::mutex m_recordMutex;  // the record's fields below
    std::array<std::atomic<int8_t>, 6> m_status{};
    std::atomic<double> m_firstAngle{0.0};
    std::atomic<double> m_pitch{30.0};
    double m_thirdAngle = 0.0;
    std::array<std::unique_ptr<FirFilter>, 3> m_filters;
    std::array<double, 3> m_acceleration{};
    std::array<mvQueue<double>, 3> m_queues;
    std::array<bool, 3> m_moving{};
    std::array<double, 3> m_rawAngles{};
    std::atomic<bool> m_pitchTracking{false};
    std::atomic<bool> m_accelCalPresent{false};
    uint16_t m_lrFlipCount = 0;
    uint16_t m_lrBlack = 0;
    uint16_t m_lrWhite = 0;
    uint16_t m_lrSeenCount = 0;
    std::atomic<bool> m_lrSeen{false};
    std::atomic<uint64_t> m_lrFlipTime{0};
    std::atomic<int32_t> m_lrSide{0};
    std::atomic<bool> m_lrRequested{false};
};

}  // namespace mvr
