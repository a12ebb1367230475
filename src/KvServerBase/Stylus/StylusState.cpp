/*
 * Turns board sensor packets and camera tracking records into a stylus pose with button, tap and
 * slider state, and packs the result into a client record. updateWithBfinData() unpacks a packet,
 * checks and scales its samples and hands them to the active pose algorithm;
 * updateWithCameraSample() feeds the same algorithm and derives the speed. m_lock guards the state
 * these paths share and is taken again in nested calls, so it has to be recursive. A watchdog
 * counts camera samples that come without gyro samples; checkStreamAlive() reads it and starts a
 * new session, which also measures the board clock offset afresh.
 */
#include "KvServerBase/Stylus/StylusState.h"

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/RecordedDataItem.h"
#include "KvServerBase/Stylus/BfinSensorSamples.h"
#include "KvServerBase/Stylus/StylusStateHeuristic.h"
#include "KvServerBase/Stylus/StylusStateKalman.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "Platform/Input/Input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>
#include <sys/time.h>

namespace mvr {

namespace {

// Within 31 counts of either end of the 16-bit range.
bool validCount(int16_t v) { return v < 32737 && v > -32737; }

// A board tick is 2 ns, so 500,000 ticks make one millisecond.
constexpr double kTickMs = 2e-9 * 1000.0;

SystemTime localTimeNow()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm t{};
    localtime_r(&tv.tv_sec, &t);
    SystemTime s;
    s.year = uint16_t(t.tm_year + 1900);
    s.month = uint16_t(t.tm_mon + 1);
    s.dayOfWeek = uint16_t(t.tm_wday);
    s.day = uint16_t(t.tm_mday);
    s.hour = uint16_t(t.tm_hour);
    s.minute = uint16_t(t.tm_min);
    s.second = uint16_t(t.tm_sec);
    s.milliseconds = uint16_t(tv.tv_usec / 1000);
    return s;
}

uint32_t readU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

StylusState::StylusState(VexalEventHandler& server, StylusStateOptions options)
    : m_server(server),
      m_clock(options.hostClockMs ? std::move(options.hostClockMs) : kivora::getPerformanceTimeMs),
      m_input(options.input ? std::move(options.input)
                            : std::shared_ptr<kivora::platform::InputInjector>(kivora::platform::createInputInjector())),
      m_timeSyncWaitMs(options.timeSyncWaitMs)
{
    reset();
    m_buttonMap = {0, 1, 2};
    setDefaultOutputStates();
    // The order fixes the indices: 0 is the heuristic algorithm, 1 the Kalman one selected below.
    m_algorithms.push_back(std::make_unique<StylusStateHeuristic>());
    m_algorithms.push_back(std::make_unique<StylusStateKalman>(m_clock));
    m_algorithmIndex = 1;
    m_accelRange = 8;
    m_accelRate = 400;
    applyUserSettings(options.userSettingsPath.empty() ? nullptr : options.userSettingsPath.c_str());
}

StylusState::~StylusState()
{
    Lock lock(m_lock);
    m_touchStrip.reset();
    m_algorithms.clear();
}

void StylusState::post(const VexalEvent& event) { m_server.postEvent(event); }

// ---- sensor intake ---------------------------------------------------------

bool StylusState::updateWithBfinData(const BfinPacketBuffer& packet)
{
    // Without the whole button word the bytes there are left over from an
    // earlier packet.
    if (BfinSampleWalk::payloadBytes(packet) < 4) {
        KV_DEV_ERROR("Sensor packet of %d bytes has no button word.", static_cast<int>(packet.header.payloadLength));
        return false;
    }
    Lock lock(m_lock);
    if (m_recordingInput)
        recordSensorSample(packet);
    // Subtracting from 7 inverts the low three bits: word 7 gives 0, the value resetLocked() also
    // starts from, and word 5 gives 2.
    const uint32_t bits = 7u - readU32(packet.payload);
    if (bits != m_buttonBits) {
        // Called before m_buttonBits is updated, so the old bits can still be compared with the
        // new ones.
        processButtonStateChange(bits);
        m_buttonBits = bits;
        if (m_preventSleep)
            post(GlimraOfMarlixesEvent(GLIMRA_EVENT_TRACKING_ACTIVE));
    }
    int gyroSamples = 0;
    const bool ok = BfinSampleWalk::walk(packet, "", [&](const BfinSensorSample& s) {
        const BfinInertialValues v = decodeBfinInertial(s);
        switch (s.id) {
        case 1:
            ++gyroSamples;
            updateWithGyroSamp(v.gyro[0], v.gyro[1], v.gyro[2], s.tick);
            break;
        case 2:
            updateWithAccelSamp(v.accel[0], v.accel[1], v.accel[2], s.tick);
            break;
        case 3:
        case 30:
            ++gyroSamples;
            updateWithGyroSamp(v.gyro[0], v.gyro[1], v.gyro[2], s.tick);
            updateWithAccelSamp(v.accel[0], v.accel[1], v.accel[2], s.tick);
            break;
        case 28:
            touchStripSample(s.data);
            break;
        default:
            break;
        }
    });
    // Accelerometer or strip samples alone do not clear the watchdog. A gyro sample counts even
    // when updateWithGyroSamp() refuses its values, because gyroSamples is raised before they are
    // checked.
    if (gyroSamples > 0)
        m_watchdog = 0;
    return ok;
}

void StylusState::touchStripSample(const uint8_t* data)
{
    Lock lock(m_lock);
    if (!m_touchStrip)
        return;
    // The first two readings are swapped: bytes 2-3 become values[0] and bytes 0-1 become
    // values[1]. setEepromExData() crosses the baselines of sensors 0 and 1 in the same way, and
    // the two must stay in step.
    const int32_t values[4] = {bfinLeU16(data + 2), bfinLeU16(data), bfinLeU16(data + 4), bfinLeU16(data + 6)};
    m_touchStrip->update(values);
    processSliderState(*m_touchStrip);
    emulateMouseWheel(*m_touchStrip);
}

void StylusState::recordSensorSample(const BfinPacketBuffer& packet)
{
    // The first sample only, when it is whole; the walk reports bad packets.
    const size_t length = BfinSampleWalk::payloadBytes(packet);
    if (length < 4 + kBfinSampleHeaderSize)
        return;
    const uint8_t* p = packet.payload + 4;
    RecordedDataItem item;
    item.type = readU32(p);
    const int dataLength = bfinSampleDataLength(item.type);
    if (dataLength < 0 || length < 4 + kBfinSampleHeaderSize + size_t(dataLength))
        return;
    std::memcpy(&item.timeStamp, p + 4, sizeof item.timeStamp);
    std::memcpy(item.payload.u8, p + kBfinSampleHeaderSize,
                std::min(size_t(dataLength), sizeof item.payload));
    std::stringstream text;
    text << item;
    post(RecordDataEvent(localTimeNow(), 1, 0, text));
}

void StylusState::updateWithAccelSamp(int16_t x, int16_t y, int16_t z, uint64_t tick)
{
    if (!validCount(x) || !validCount(y) || !validCount(z))
        return;
    Lock lock(m_lock);
    const int32_t r = m_accelRange;
    // The tap detector gets a sixteenth of the algorithm's scale. At a range of 8 g, 4096 counts
    // are 1 g: 4096 * 8 / 32 = 1024 here and 4096 * 8 * 0.5 = 16384 for the algorithm.
    updateHwTapDetectState(static_cast<int16_t>(x * r / 32), static_cast<int16_t>(y * r / 32),
                           static_cast<int16_t>(z * r / 32), tick);
    if (StylusAlgorithmBase* a = getActiveAlgorithm())
        a->updateWithAccelSamp(float(x) * float(r) * 0.5f, float(y) * float(r) * 0.5f, float(z) * float(r) * 0.5f,
                               tick);
}

void StylusState::updateWithGyroSamp(int16_t x, int16_t y, int16_t z, uint64_t tick)
{
    Lock lock(m_lock);
    // Runs before the range check, so a gyro stuck at an out-of-range value is noticed too.
    monitorGyroHealth(x, y, z);
    if (!validCount(x) || !validCount(y) || !validCount(z)) {
        KV_DEV_ERROR("!!! bad gyro sample = %d, %d, %d @ %llu", x, y, z, static_cast<unsigned long long>(tick));
        return;
    }
    if (StylusAlgorithmBase* a = getActiveAlgorithm())
        a->updateWithGyroSamp(float(x), float(y), float(z), tick);
}

// Judges the gyro once per 100 calls: an axis that kept one value through the whole window, or has
// no samples, counts as stuck, and one stuck axis is enough. This method can only clear
// m_gyroHealthy; resetLocked() sets it again.
void StylusState::monitorGyroHealth(int16_t x, int16_t y, int16_t z)
{
    m_gyroWindowCount = (m_gyroWindowCount + 1) % 100;
    if (m_gyroWindowCount == 0) {
        bool stuck = false;
        for (const auto& axis : m_gyroWindow) {
            bool same = true;
            for (uint16_t v : axis)
                same = same && v == axis.front();
            stuck = stuck || axis.empty() || same;
        }
        if (stuck) {
            KV_DEV_STATUS("!! detected unhealthy gyro samples !!");
            m_gyroHealthy = false;
        }
        for (auto& axis : m_gyroWindow)
            axis.clear();
    }
    // Stored after the check, so the sample that closes one window is the first of the next.
    m_gyroWindow[0].push_back(uint16_t(x));
    m_gyroWindow[1].push_back(uint16_t(y));
    m_gyroWindow[2].push_back(uint16_t(z));
}

void StylusState::updateWithCameraSample(const TrackingPoseRecord& poseRecord,
                                         const TrackingMarkersRecord& markersRecord)
{
    Lock lock(m_lock);
    StylusAlgorithmBase* a = getActiveAlgorithm();
    if (a)
        a->updateWithCameraSample(poseRecord, markersRecord);
    // Counts camera samples since the last gyro sample. With no link or with the tracking LEDs off
    // no sensor samples are expected, so the count stays at zero.
    StylusBoardLink* l = link();
    if (l && l->isStylusTrackingLedsOn())
        ++m_watchdog;
    else
        m_watchdog = 0;
    PoseNow p;
    if (currentPose(p)) {
        const float pos[3] = {p.pose[3], p.pose[7], p.pose[11]};
        float sum = 0.0f;
        for (int i = 0; i < 3; ++i) {
            const float d = pos[i] - m_lastPosition[i];
            sum += d * d;
            m_lastPosition[i] = pos[i];
        }
        // Distance moved since the previous camera sample, times 1000; a step of (0.003, 0.004, 0)
        // gives 5. It is not divided by the time between samples.
        m_speed = std::sqrt(sum) * 1000.0f;
    }
    cameraTapChecks();
}

// ---- identity and session --------------------------------------------------

void StylusState::reset()
{
    {
        Lock lock(m_lock);
        resetLocked();
    }
    // Outside the lock, because the clock exchange may wait up to m_timeSyncWaitMs for the board
    // and sensor intake needs m_lock meanwhile.
    synchronizeBoardClock();
}

void StylusState::resetLocked()
{
    m_stylusKnown = false;
    m_stylusType = kUnknownType;
    m_hapticRemap = nullptr;
    m_buttonCount = 0;
    m_buttonBits = 0;
    m_releaseTimes.fill(0.0);
    m_tapDown = false;
    m_sliderState = -1;
    m_sliderPosition = -1.0f;
    m_tapDownTime = m_lastTapTime = m_lastSliderTapTime = m_sliderPressTime = -DBL_MAX;
    m_eepromExPresent = false;
    m_gyroHealthy = true;
}

// Tells whether the session was alive before the call: 200 camera samples without a gyro sample,
// or a stuck gyro, give false and reset the session.
bool StylusState::checkStreamAlive()
{
    uint32_t w;
    bool h;
    {
        Lock lock(m_lock);
        w = m_watchdog;
        h = m_gyroHealthy;
        // Start counting afresh, or the next call could see the same count and reset again.
        if (w > 199 || !h)
            m_watchdog = 0;
    }
    if (w > 199 || !h)
        reset();
    return w < 200 && h;
}

// Measures what must be added to board time in ms to get host time, assuming that request and
// answer travel equally long. The wait itself does not take m_lock; m_syncMutex comes first, and
// m_lock is taken only to store the result.
void StylusState::synchronizeBoardClock()
{
    StylusBoardLink* l = link();
    if (!l)
        return;
    // One exchange at a time: the link has one answer slot.
    std::lock_guard<std::mutex> exchange(m_syncMutex);
    double offset = -DBL_MAX;
    double sent = 0.0;
    l->resetTimeSyncAnswer();
    if (l->sendTimeSync(&sent)) {
        // Only the answer to this request counts; an earlier one that comes
        // late is skipped.
        const double deadline = kivora::getPerformanceTimeMs() + m_timeSyncWaitMs;
        for (;;) {
            const int left = static_cast<int>(deadline - kivora::getPerformanceTimeMs());
            if (left < 0 || !l->waitTimeSyncAnswer(left))
                break;
            const BfinTimeSyncPayload x = l->getTimeSyncExchange();
            if (x.hostSendMs == sent) {
                const double t1 = x.hostSendMs, t2 = x.hostReceiveMs;
                const double b1 = double(x.boardReceiveTick) * kTickMs, b2 = double(x.boardSendTick) * kTickMs;
                // The round trip less the board's own time, halved, is the one-way delay. Sent at
                // 1000, received back at 1010, board ticks 250,000,000 (500 ms) and 251,000,000
                // (502 ms): the delay is (10 - 2) / 2 = 4 and the offset 1010 - 4 - 502 = 504.
                offset = t2 - 0.5 * ((t2 - t1) - (b2 - b1)) - b2;
                break;
            }
            // Clear the stale answer, or the next wait could return at once with it.
            l->resetTimeSyncAnswer();
        }
    }
    Lock lock(m_lock);
    // Without a matching answer this stores -DBL_MAX, the same value resetClockOffset() uses.
    if (StylusAlgorithmBase* a = getActiveAlgorithm())
        a->setClockOffset(offset);
}

void StylusState::setStylusType(int32_t type)
{
    float length = 0.0f, offset = 0.0f;
    {
        Lock lock(m_lock);
        m_stylusType = type;
        switch (type) {
        case 4:
        case 6:
            m_hapticRemap = nullptr;
            length = 0.143f;
            offset = -0.09626f;
            break;
        case 8:
            m_hapticRemap = remapHapticEffect;
            length = 0.18494f;
            offset = -0.09794f;
            break;
        case 9:
            m_hapticRemap = remapHapticEffect;
            length = 0.1675f;
            offset = -0.0883f;
            break;
        default:
            // An unknown type is still stored for getStylusType(), but no dimensions are posted,
            // and the haptic remap and button count keep their earlier values.
            m_stylusKnown = false;
            return;
        }
        m_stylusKnown = true;
        m_buttonCount = 3;
    }
    post(StylusDimensionEvent(length, offset));
}

int32_t StylusState::getStylusType() const
{
    Lock lock(m_lock);
    return m_stylusType;
}

bool StylusState::isStylusKnown() const
{
    Lock lock(m_lock);
    return m_stylusKnown;
}

uint8_t StylusState::getButtonCount() const
{
    Lock lock(m_lock);
    return m_buttonCount;
}

void StylusState::setEepromData(const uint8_t (&data)[kStylusEepromSize])
{
    Lock lock(m_lock);
    std::memcpy(m_eeprom, data, sizeof m_eeprom);
}

void StylusState::getEepromData(uint8_t (&data)[kStylusEepromSize]) const
{
    Lock lock(m_lock);
    std::memcpy(data, m_eeprom, sizeof m_eeprom);
}

// Returns whether the record was stored, not whether it describes a touch strip; hasTouchStrip()
// tells that. Bytes beyond kStylusEepromExSize are ignored.
bool StylusState::setEepromExData(const uint8_t* record, size_t length)
{
    if (!record || length < kStylusEepromExSize) {
        KV_DEV_ERROR("Extended EEPROM record of %d bytes refused.", static_cast<int>(length));
        return false;
    }
    Lock lock(m_lock);
    std::memcpy(m_eepromEx, record, kStylusEepromExSize);
    m_eepromExPresent = true;
    m_touchStrip.reset();
    uint16_t format;
    std::memcpy(&format, record + 8, sizeof format);
    if (readU32(record) == 0 || format != 2)
        return true;
    int32_t sensors;
    std::memcpy(&sensors, record + 56, sizeof sensors);
    // The strip sample carries four readings and a position needs two sensors.
    if (sensors < TouchStripLinAvg::kMinSensors || sensors > TouchStripLinAvg::kMaxSensors) {
        KV_DEV_WARN("touch strip sensor count %d not supported; no touch strip", sensors);
        return true;
    }
    m_touchStrip = std::make_unique<TouchStripLinAvg>(sensors);
    for (int32_t i = 0; i < sensors; ++i) {
        // Sensors 0 and 1 use calibration entries 1 and 0; further sensors their own.
        const int32_t k = i == 0 ? 1 : i == 1 ? 0 : i;
        uint16_t baseline;
        // The 16-bit baselines start at byte 60: sensor 0 reads byte 62, sensor 1 byte 60 and
        // sensor 2 byte 64.
        std::memcpy(&baseline, record + 60 + 2 * k, sizeof baseline);
        m_touchStrip->setThreshold(i, 5);
        m_touchStrip->setGain(i, 1.0f);
        m_touchStrip->setBaseline(i, baseline);
    }
    return true;
}

bool StylusState::getEepromExData(uint8_t (&data)[kStylusEepromExSize]) const
{
    Lock lock(m_lock);
    if (!m_eepromExPresent)
        return false;
    std::memcpy(data, m_eepromEx, kStylusEepromExSize);
    return true;
}

bool StylusState::hasEepromExData() const
{
    Lock lock(m_lock);
    return m_eepromExPresent;
}

bool StylusState::hasTouchStrip() const
{
    Lock lock(m_lock);
    return m_touchStrip != nullptr;
}

// ---- algorithms ------------------------------------------------------------

void StylusState::setAlgorithmIndex(int32_t index)
{
    Lock lock(m_lock);
    // Selecting the current index again keeps the algorithm's tracking state.
    if (index == m_algorithmIndex)
        return;
    // An index out of range is stored as well and leaves no active algorithm.
    m_algorithmIndex = index;
    if (StylusAlgorithmBase* a = getActiveAlgorithm())
        a->reset();
}

int32_t StylusState::getAlgorithmIndex() const
{
    Lock lock(m_lock);
    return m_algorithmIndex;
}

// Takes no lock, so callers hold m_lock. The result is null for an index outside the list, which
// callers have to check, and stays owned by m_algorithms.
StylusAlgorithmBase* StylusState::getActiveAlgorithm() const
{
    if (m_algorithmIndex < 0 || size_t(m_algorithmIndex) >= m_algorithms.size())
        return nullptr;
    return m_algorithms[size_t(m_algorithmIndex)].get();
}

void StylusState::setTrackingProvider(int id)
{
    Lock lock(m_lock);
    if (StylusAlgorithmBase* a = getActiveAlgorithm())
        a->setITrackingProvider(id);
}

bool StylusState::currentPose(PoseNow& out)
{
    StylusAlgorithmBase* a = getActiveAlgorithm();
    if (!a)
        return false;
    a->getPose(out.pose.data(), out.euler, &out.confidence);
    return true;
}

// Writes fields at fixed byte offsets; bytes that neither put() nor fillDiagnostics() covers keep
// what the caller had there. With no active algorithm the pose fields hold the defaults of PoseNow
// and the time is -1.
void StylusState::getPoseRecord(uint8_t (&record)[kStylusStateRecordSize])
{
    Lock lock(m_lock);
    auto put = [&record](size_t offset, const void* value, size_t size) { std::memcpy(record + offset, value, size); };
    PoseNow p;
    double time = -1.0;
    if (StylusAlgorithmBase* a = getActiveAlgorithm()) {
        currentPose(p);
        time = a->getTimeBase();
        if (time < 0.0)
            time = -1.0;
    }
    put(4, p.pose.data(), sizeof(float) * 16);
    put(68, p.euler, sizeof p.euler);
    put(80, &p.confidence, sizeof p.confidence);
    put(88, &time, sizeof time);
    put(96, &m_speed, sizeof m_speed);
    const int32_t known = m_stylusKnown ? 1 : 0;
    put(108, &known, sizeof known);
    float sliderPosition = -1.0f;
    int32_t sliderTouched = 0;
    double sliderTap = 0.0;
    // Slider values are reported only for type 8 with a touch strip; otherwise the position is -1
    // and the rest zero.
    if (m_touchStrip && m_stylusType == 8) {
        sliderPosition = m_sliderPosition;
        sliderTouched = m_sliderState == 1 ? 1 : 0;
        sliderTap = m_lastSliderTapTime == -DBL_MAX ? 0.0 : m_lastSliderTapTime;
    }
    put(112, &sliderPosition, sizeof sliderPosition);
    put(116, &sliderTouched, sizeof sliderTouched);
    put(120, &sliderTap, sizeof sliderTap);
    if (StylusAlgorithmBase* a = getActiveAlgorithm())
        a->fillDiagnostics(record);
    const int32_t tapDown = m_tapDown ? 1 : 0;
    put(324, &tapDown, sizeof tapDown);
    put(328, &m_buttonCount, 1);
    const int32_t mapped = mapButtonBits(m_buttonBits);
    put(332, &mapped, sizeof mapped);
    put(336, m_buttonMap.data(), sizeof(int32_t) * 3);
}

void StylusState::getPredictedMarkers(StylusPredictedMarkers& record)
{
    Lock lock(m_lock);
    record = StylusPredictedMarkers{};
    if (StylusAlgorithmBase* a = getActiveAlgorithm())
        record.valid = a->getPredictedMarkers(record.first, record.second) ? 1 : 0;
}

void StylusState::setStylusDimensions(float length, float offset)
{
    Lock lock(m_lock);
    StylusAlgorithmBase* a = getActiveAlgorithm();
    if (!a)
        return;
    // The Kalman algorithm takes the length twice, as this distance and in its tracker. For length
    // 0.143 and offset -0.09626 the tracker's offsets are -0.09626 and 0.04674.
    a->setMarkerDistance(length);
    // The tracker turns length and offset into its two marker offsets
    // (-|offset| and |length| - |offset|) itself.
    if (auto* k = dynamic_cast<StylusStateKalman*>(a))
        k->tracker().setStylusDimensions(length, offset);
}

void StylusState::getStylusDimensions(float* length, float* offset)
{
    Lock lock(m_lock);
    *length = *offset = 0.0f;
    StylusAlgorithmBase* a = getActiveAlgorithm();
    if (!a)
        return;
    // Undoes the split made by setStylusDimensions(): 0.04674 + 0.09626 gives the length 0.143
    // again, and the offset comes out as -0.09626, never positive. Other algorithms supply only a
    // distance, so the offset stays 0.
    if (auto* k = dynamic_cast<StylusStateKalman*>(a)) {
        // The tracker's two marker offsets along the stylus axis.
        const double first = k->tracker().dimensionA(), second = k->tracker().dimensionB();
        *length = static_cast<float>(std::fabs(second) + std::fabs(first));
        *offset = static_cast<float>(-std::fabs(first));
    } else {
        *length = a->getMarkerDistance();
    }
}

// ---- plain fields ----------------------------------------------------------

void StylusState::setDisplayPitch(double degrees)
{
    Lock lock(m_lock);
    m_displayPitch = degrees;
}

double StylusState::getDisplayPitch() const
{
    Lock lock(m_lock);
    return m_displayPitch;
}

double StylusState::getDoubleClickTime() const
{
    Lock lock(m_lock);
    return m_doubleClickTime;
}

void StylusState::setDoubleClickTime(double ms)
{
    Lock lock(m_lock);
    m_doubleClickTime = ms;
}

double StylusState::getTapHoldThreshold() const
{
    Lock lock(m_lock);
    return m_tapHoldThreshold;
}

void StylusState::setTapHoldThreshold(double ms)
{
    Lock lock(m_lock);
    m_tapHoldThreshold = ms;
}

void StylusState::getAccelerometerConfig(int32_t* rangeG, int32_t* rateHz) const
{
    Lock lock(m_lock);
    *rangeG = m_accelRange;
    *rateHz = m_accelRate;
}

void StylusState::setAccelerometerConfig(int32_t rangeG, int32_t rateHz)
{
    Lock lock(m_lock);
    // Only stored here; nothing is sent to the board. The range scales the accelerometer samples
    // that follow, so it has to match the range the board measures with.
    m_accelRange = rangeG;
    m_accelRate = rateHz;
}

bool StylusState::isGyroHealthy() const
{
    Lock lock(m_lock);
    return m_gyroHealthy;
}

uint32_t StylusState::getWatchdogCounter() const
{
    Lock lock(m_lock);
    return m_watchdog;
}

float StylusState::getStylusSpeed() const
{
    Lock lock(m_lock);
    return m_speed;
}

void StylusState::setBoardMessenger(ServerBoardMessenger* messenger)
{
    // The cast gives null for a null messenger or one that does not implement StylusBoardLink,
    // which leaves the state without a board link.
    setBoardLink(dynamic_cast<StylusBoardLink*>(messenger));
}

// The link is not owned: the caller keeps it alive until another one or null is set here.
void StylusState::setBoardLink(StylusBoardLink* link) { m_link = link; }

}  // namespace mvr
