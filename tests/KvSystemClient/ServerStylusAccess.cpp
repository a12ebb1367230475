/*
 * Wraps a server stylus state so that tests can read and set it without including its header. A
 * ServerStylus comes from of, which checks the dynamic type and keeps the pointer as void*; the
 * other methods cast it back through state and forward to the server object. The wrapper does not
 * own that object, so it must not be used after the state is gone.
 */
#include "ServerStylusAccess.h"

#include "KvServerBase/Stylus/StylusState.h"

#include <memory>

namespace sctest {

namespace {
mvr::StylusState& state(void* p)
{
    // This cast is unchecked; it holds because of stores a pointer that was already a
    // StylusState*.
    return *static_cast<mvr::StylusState*>(p);
}
}  // namespace

std::unique_ptr<ServerStylus> ServerStylus::of(mvr::ServerStylusState* state)
{
    // A null argument also gives null here, as dynamic_cast passes null through.
    auto* stylus = dynamic_cast<mvr::StylusState*>(state);
    return stylus ? std::unique_ptr<ServerStylus>(new ServerStylus(stylus)) : nullptr;
}

std::vector<uint8_t> ServerStylus::poseRecord() const
{
    uint8_t record[mvr::kStylusStateRecordSize] = {};
    state(m_state).getPoseRecord(record);
    return std::vector<uint8_t>(record, record + sizeof record);
}

std::vector<uint8_t> ServerStylus::motorRecord() const
{
    mvr::StylusOutputRecord record{};
    state(m_state).getMotorState(record);
    // The bytes are copied out while the local record still exists.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes, bytes + sizeof record);
}

std::vector<uint8_t> ServerStylus::ledRecord() const
{
    mvr::StylusOutputRecord record{};
    state(m_state).getLedState(record);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes, bytes + sizeof record);
}

void ServerStylus::setAlgorithmIndex(int32_t index) { state(m_state).setAlgorithmIndex(index); }
int32_t ServerStylus::algorithmIndex() const { return state(m_state).getAlgorithmIndex(); }
void ServerStylus::setTapHoldThresholdMs(double milliseconds) { state(m_state).setTapHoldThreshold(milliseconds); }
double ServerStylus::tapHoldThresholdMs() const { return state(m_state).getTapHoldThreshold(); }
int32_t ServerStylus::stylusType() const { return state(m_state).getStylusType(); }
void ServerStylus::setDimensions(float overall, float gyroToFrontLed)
{
    state(m_state).setStylusDimensions(overall, gyroToFrontLed);
}
std::pair<float, float> ServerStylus::dimensions() const
{
    float first = 0.0f, second = 0.0f;
    state(m_state).getStylusDimensions(&first, &second);
    return {first, second};
}

}  // namespace sctest
