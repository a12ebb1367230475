/*
 * Wraps one tracked target of a plug-in: settings and queries are forwarded to the source, and
 * update pulls one pose from it per call. A valid pose becomes the current one and, while
 * buffering is on, takes the next ring slot; getPoseBuffer walks that ring backwards from
 * m_newestIndex, where -1 means empty. No lock is taken here, so update, resizing and reading must
 * not overlap.
 */
#include "Tidewell/Tracker/TrackerTarget.h"

#include "Tidewell/Tracker/TrackerInterfaces.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kivora {

namespace {

// Gives null rather than throwing when memory runs out, so resizePoseBuffer can keep its old ring.
std::unique_ptr<KVTrackerPose[]> makeRing(int capacity)
{
    std::unique_ptr<KVTrackerPose[]> ring(new (std::nothrow) KVTrackerPose[size_t(capacity)]);
    if (ring)
        std::fill_n(ring.get(), capacity, TrackerTarget::defaultPose());
    return ring;
}

} // namespace

KVTrackerPose TrackerTarget::defaultPose()
{
    KVTrackerPose pose{};
    pose.timestamp = 0.0;
    // In a 4x4 matrix the diagonal lies at 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i)
        pose.matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    return pose;
}

TrackerTarget::TrackerTarget(TrackerDevice* device, ITrackerTargetSource* source)
    : m_currentPose(defaultPose()), m_poseBuffer(makeRing(kDefaultPoseBufferCapacity)), m_source(source),
      m_device(device)
{
    // update and getPoseBuffer index the ring without a null test, so a target must not exist
    // without one.
    if (!m_poseBuffer)
        throw std::bad_alloc();
    if (m_source)
        m_source->getName(m_name, int(sizeof m_name));
    m_name[sizeof m_name - 1] = '\0'; // whatever the plug-in wrote
}

TrackerTarget::~TrackerTarget() = default;

void TrackerTarget::setEnabled(bool enabled)
{
    if (m_source)
        m_source->setEnabled(enabled);
}

bool TrackerTarget::isEnabled() const
{
    bool value = false;
    if (!m_source || m_source->isEnabled(&value) != 0)
        return false;
    return value;
}

bool TrackerTarget::isVisible() const
{
    bool value = false;
    if (!m_source || m_source->isVisible(&value) != 0)
        return false;
    return value;
}

void TrackerTarget::setMoveEventThresholds(float time, float distance, float angle)
{
    if (m_source)
        m_source->setMoveEventThresholds(time, distance, angle);
}

void TrackerTarget::getMoveEventThresholds(float* time, float* distance, float* angle) const
{
    float t = 0.0f, d = 0.0f, a = 0.0f;
    if (m_source)
        m_source->getMoveEventThresholds(&t, &d, &a);
    if (time)
        *time = t;
    if (distance)
        *distance = d;
    if (angle)
        *angle = a;
}

ITrackerCapability* TrackerTarget::getCapability(int type, int index) const
{
    ITrackerCapability* capability = nullptr;
    if (!m_source || m_source->getCapability(type, index, &capability) != 0)
        return nullptr;
    return capability;
}

void TrackerTarget::update()
{
    // Also covers a null source, which isEnabled reports as false; m_source is used untested
    // below.
    if (!isEnabled())
        return;
    // The plug-in writes to a local pose, so an invalid reading leaves the current pose and the
    // ring untouched.
    KVTrackerPose pose = defaultPose();
    bool valid = false;
    m_source->getPose(&pose.matrix, &pose.timestamp, &valid);
    if (!valid)
        return;
    m_currentPose = pose;
    if (m_poseBufferingEnabled) {
        // From -1 the first pose lands in slot 0; with 200 slots, 199 is followed by 0.
        m_newestIndex = (m_newestIndex + 1) % m_poseBufferCapacity;
        m_poseBuffer[size_t(m_newestIndex)] = pose;
    }
}

void TrackerTarget::getPose(KVTrackerPose* out) const
{
    if (out)
        *out = m_currentPose;
}

bool TrackerTarget::resizePoseBuffer(int capacity)
{
    if (capacity < 1 || capacity > kMaxPoseBufferCapacity)
        return false;
    auto ring = makeRing(capacity);
    if (!ring)
        return false;
    m_poseBuffer = std::move(ring);
    m_poseBufferCapacity = capacity;
    m_newestIndex = -1;
    return true;
}

int TrackerTarget::getPoseBuffer(KVTrackerPose* out, int maxCount, float minAge, float maxAge) const
{
    if (!out || maxCount < 1 || m_newestIndex < 0)
        return 0;
    const int n = std::min(m_poseBufferCapacity, maxCount);
    const double newestTime = m_poseBuffer[size_t(m_newestIndex)].timestamp;
    int cur = m_newestIndex;
    int count = 0;
    // One turn of the ring at most: with equal time stamps and a minimum
    // age above 0 no step would copy and no test would stop the walk.
    for (int step = 0; step < m_poseBufferCapacity && count < n; ++step) {
        const int prev = cur == 0 ? m_poseBufferCapacity - 1 : cur - 1;
        const KVTrackerPose& older = m_poseBuffer[size_t(prev)];
        const KVTrackerPose& current = m_poseBuffer[size_t(cur)];
        if (older.timestamp > current.timestamp)
            break;
        const double age = newestTime - older.timestamp;
        if (maxAge > minAge && age > double(maxAge))
            break;
        // The age is the older slot's, the copied pose the current one: with stamps 10.0, 9.9, 9.8
        // and minAge 0.15, step one (age 0.1) copies nothing and step two (age 0.2) copies the
        // pose of 9.9.
        if (age >= double(minAge))
            out[count++] = current;
        cur = prev;
    }
    return count;
}

} // namespace kivora
