// The core's wrapper of one plug-in target: its name, its last valid pose
// and, while buffering is on, a ring of its recent poses.
#pragma once

#include "Tidewell/Tracker/KVTracker.h"

#include <memory>

namespace kivora {

class ITrackerCapability;
class ITrackerTargetSource;
class TrackerDevice;

class TrackerTarget {
public:
    static constexpr int kDefaultPoseBufferCapacity = 200;
    // The largest pose ring resizePoseBuffer makes (72 bytes a pose).
    static constexpr int kMaxPoseBufferCapacity = 1 << 20;

    // The default pose: time stamp 0 and the identity matrix.
    static KVTrackerPose defaultPose();

    TrackerTarget(TrackerDevice* device, ITrackerTargetSource* source);
    ~TrackerTarget();
    TrackerTarget(const TrackerTarget&) = delete;
    TrackerTarget& operator=(const TrackerTarget&) = delete;

    const char* getName() const { return m_name; }
    TrackerDevice* getDevice() const { return m_device; }
    ITrackerTargetSource* getSource() const { return m_source; }

    // Forwarded to the plug-in target; a failing call reads as false.
    void setEnabled(bool enabled);
    bool isEnabled() const;
    bool isVisible() const;
    void setMoveEventThresholds(float time, float distance, float angle);
    // Each output is preset to 0 and then written by the plug-in; null
    // outputs are allowed.
    void getMoveEventThresholds(float* time, float* distance, float* angle) const;
    // The plug-in's capability of that type and index, null when none.
    ITrackerCapability* getCapability(int type, int index) const;

    // When the plug-in target is enabled and reports a valid pose, keeps it
    // as the current pose and, while buffering is on, in the pose ring.
    void update();
    // The last valid pose (the default pose before the first).
    void getPose(KVTrackerPose* out) const;

    void setPoseBufferingEnabled(bool enabled) { m_poseBufferingEnabled = enabled; }
    bool isPoseBufferingEnabled() const { return m_poseBufferingEnabled; }
    // Replaces the ring by an empty one of `capacity` default poses. False,
    // with the ring unchanged, for a capacity below 1 or above
    // kMaxPoseBufferCapacity, or when the memory cannot be had.
    bool resizePoseBuffer(int capacity);
    int getPoseBufferCapacity() const { return m_poseBufferCapacity; }
    // Copies up to maxCount buffered poses, newest first, into out and
    // returns how many. Ages are seconds before the newest buffered pose: a
    // pose is copied when the next older slot is at least minAge older than
    // the newest, and the walk stops when that slot is more than maxAge
    // older (only when maxAge > minAge), or when it is newer than the pose
    // in hand (the walk has gone round the ring). It walks the ring at most
    // once. 0 for a null out, a maxCount below 1 or an empty ring.
    int getPoseBuffer(KVTrackerPose* out, int maxCount, float minAge, float maxAge) const;

private:
    char m_name[256] = {};
    KVTrackerPose m_currentPose;
    std::unique_ptr<KVTrackerPose[]> m_poseBuffer;
    int m_poseBufferCapacity = kDefaultPoseBufferCapacity;
    int m_newestIndex = -1;
    bool m_poseBufferingEnabled = false;
    ITrackerTargetSource* m_source;
    TrackerDevice* m_device;
};

} // namespace kivora
