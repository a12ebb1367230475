// The product server's stylus state, read and set in the server's own
// terms for tests that also use the client headers (both sides name the
// stylus record size, so the server's stylus header stays in its own file).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace mvr {
class ServerStylusState;
}

namespace sctest {

class ServerStylus {
public:
    // Null unless the state is the server's stylus state.
    static std::unique_ptr<ServerStylus> of(mvr::ServerStylusState* state);

    std::vector<uint8_t> poseRecord() const;   // the 352-byte stylus state record
    std::vector<uint8_t> motorRecord() const;  // a zeroed 24-byte record filled by the state
    std::vector<uint8_t> ledRecord() const;
    void setAlgorithmIndex(int32_t index);
    int32_t algorithmIndex() const;
    void setTapHoldThresholdMs(double milliseconds);
    double tapHoldThresholdMs() const;
    int32_t stylusType() const;
    void setDimensions(float overall, float gyroToFrontLed);
    std::pair<float, float> dimensions() const;

private:
    explicit ServerStylus(void* state) : m_state(state) {}
    void* m_state;
};

}  // namespace sctest
