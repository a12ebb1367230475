#include "SampleStylus.h"

#include "KvServerBase/Stylus/StylusState.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "Platform/Input/Input.h"

#include <cstring>
#include <mutex>

namespace {

// Takes what the stylus state posts and drops it: nothing here streams.
class DroppingHandler : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent&) override {}
    void postEvent(const mvr::VexalEvent&) override {}
};

// The product's stylus state, whose output is the pose of the last camera
// sample (the stylus algorithms have benchmarks of their own); the server
// answers the SDK's stylus requests only from the product's state.
class ProductStylus : private DroppingHandler, public mvr::StylusState, public SampleStylus {
public:
    ProductStylus() : mvr::StylusState(static_cast<DroppingHandler&>(*this), options()) {}
    mvr::ServerStylusState& state() override { return *this; }
    void getPoseRecord(uint8_t (&record)[mvr::kStylusStateRecordSize]) override
    {
        std::lock_guard lock(m_mutex);
        std::memcpy(record, &m_pose, sizeof record);
    }
    void updateWithCameraSample(const mvr::TrackingPoseRecord& pose,
                                const mvr::TrackingMarkersRecord&) override
    {
        std::lock_guard lock(m_mutex);
        std::memcpy(&m_pose, &pose, sizeof pose);
        // The stylus is known (its state record's flag at byte 108), as it is
        // once a board has named it; the system client refuses a state
        // without it.
        const int32_t known = 1;
        std::memcpy(m_pose.reserved96 + 12, &known, sizeof known);
    }
    void clear() override
    {
        std::lock_guard lock(m_mutex);
        m_pose = mvr::StylusPoseRecord{};
    }

private:
    static mvr::StylusStateOptions options()
    {
        mvr::StylusStateOptions o;
        o.input = std::make_shared<kivora::platform::InputRecorder>();
        return o;
    }
    std::mutex m_mutex;
    mvr::StylusPoseRecord m_pose{};
};

} // namespace

std::unique_ptr<SampleStylus> makeSampleStylus()
{
    return std::make_unique<ProductStylus>();
}
