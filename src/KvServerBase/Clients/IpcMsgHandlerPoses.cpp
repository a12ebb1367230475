// Pose store, move-event monitor and the move-event threshold requests.
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvServerBase/Clients/PoseMath.h"

#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/Kernel/Wait.h"

#include <cmath>
#include <cstring>

namespace mvr {

namespace {

// The shortest monitor period: a shorter time threshold would spin.
constexpr int kMinimumPeriodMs = 1;

// Fractions of a millisecond are cut off: 0.1 s gives 100 and 0.0159 s gives 15. 0.0004 s would
// give 0 and is raised to 1.
int periodFor(float seconds)
{
    const int ms = static_cast<int>(static_cast<double>(seconds) * 1000.0);
    return ms < kMinimumPeriodMs ? kMinimumPeriodMs : ms;
}

} // namespace

void IpcMsgHandlerServer::setDefaults()
{
    // The states are gathered under the lock and reset after it is released, so their own work is
    // not done while m_lock is held.
    std::vector<ServerStylusState*> states;
    {
        std::lock_guard lock(m_lock);
        m_distanceThreshold = 0.01f;
        m_angleThreshold = 2.5f;
        m_timeThreshold = 0.1f;
        m_sliderThreshold = static_cast<double>(0.05f);
        for (auto& [id, state] : m_stylusStates)
            if (state)
                states.push_back(state);
    }
    // The order matters: threadWorker clears the flag and then reads the period, so the period
    // must be stored before the flag is set. The event comes last and wakes the monitor, which
    // would otherwise sleep out its old time-out first.
    m_periodMs.store(periodFor(0.1f));
    m_periodChanged.store(true);
    m_periodEvent.set();
    for (ServerStylusState* state : states)
        state->setDefaultOutputStates();
}

// Read under one lock, so the three values belong together and are not a mix of old and new.
MoveEventThresholdRecord IpcMsgHandlerServer::moveEventThresholds() const
{
    std::lock_guard lock(m_lock);
    return MoveEventThresholdRecord{m_distanceThreshold, m_angleThreshold, m_timeThreshold};
}

double IpcMsgHandlerServer::sliderThreshold() const
{
    std::lock_guard lock(m_lock);
    return m_sliderThreshold;
}

bool IpcMsgHandlerServer::processMoveEventThreshold(const IpcMessage& request, IpcMessage& reply)
{
    size_t index = 0;
    if (!getClientIdxFromSenderId(request.senderId, index))
        return false;
    // A query is answered with a message. A change is not: its outcome shows only in the return
    // value.
    if (request.messageId == C2S_GET_MOVE_EVENT_THRESHOLD) {
        reply.messageId = S2C_MOVE_EVENT_THRESHOLD;
        const MoveEventThresholdRecord record{m_distanceThreshold, m_angleThreshold, m_timeThreshold};
        std::memcpy(reply.payload, &record, sizeof record);
        return sendToClient(m_clients[index].sender.get(), reply);
    }
    if (request.messageId != C2S_SET_MOVE_EVENT_THRESHOLD) {
        KV_DEV_ERROR("Illegal messageId=0x%08X.", request.messageId);
        return false;
    }
    MoveEventThresholdRecord record{};
    std::memcpy(&record, request.payload, sizeof record);
    // The period is server-wide: values that would stop the monitor or make
    // it spin are refused, and the thresholds stay as they were.
    const auto usable = [](float v) { return std::isfinite(v) && v >= 0.0f; };
    // One unusable value refuses all three, before any of them is stored.
    if (!usable(record.distance) || !usable(record.angleDegrees) || !usable(record.timeSeconds)) {
        KV_DEV_ERROR("Refused move-event thresholds from client %d: distance %f, angle %f, time %f",
                     m_clients[index].id, static_cast<double>(record.distance),
                     static_cast<double>(record.angleDegrees), static_cast<double>(record.timeSeconds));
        return false;
    }
    m_distanceThreshold = record.distance;
    m_angleThreshold = record.angleDegrees;
    m_timeThreshold = record.timeSeconds;
    // Period, flag and event follow the same order as in setDefaults, for the same reason.
    m_periodMs.store(periodFor(record.timeSeconds));
    m_periodChanged.store(true);
    m_periodEvent.set();
    return true;
}

bool IpcMsgHandlerServer::processSliderMoveEventThreshold(const IpcMessage& request, IpcMessage& reply)
{
    size_t index = 0;
    if (!getClientIdxFromSenderId(request.senderId, index))
        return false;
    if (request.messageId == C2S_GET_SLIDER_MOVE_THRESHOLD) {
        reply.messageId = S2C_MOVE_EVENT_THRESHOLD;
        // The payload is a single double here, although the message id is the one that also
        // carries the three move-event floats.
        std::memcpy(reply.payload, &m_sliderThreshold, sizeof m_sliderThreshold);
        return sendToClient(m_clients[index].sender.get(), reply);
    }
    if (request.messageId != C2S_SET_SLIDER_MOVE_THRESHOLD) {
        KV_DEV_ERROR("Illegal messageId=0x%08X.", request.messageId);
        return false;
    }
    std::memcpy(&m_sliderThreshold, request.payload, sizeof m_sliderThreshold);
    return true;
}

// ---- store ----

void IpcMsgHandlerServer::storeMarkers(const IpcMessage& record, TrackableRecord& into)
{
    // The raw record is copied first and then turned in place by the station's pitch, so readers
    // of the store get turned points. Without a pitch source the angle is 0.
    std::memcpy(&into, record.payload, sizeof into);
    turnTrackable(into, m_fenna ? m_fenna->getPitchDegrees() : 0.0);
}

// Files one tracking record by its message id and returns whether it was taken. Poses and markers
// go into one of three stores by the offset of their id, and camera records go by camera number.
// Unknown ids give false. Poses and marker sets are turned by the station's pitch on the way in.
bool IpcMsgHandlerServer::storeTrackingDataItemChecked(const IpcMessage& record)
{
    const int id = static_cast<int>(record.messageId);
    const double pitch = m_fenna ? m_fenna->getPitchDegrees() : 0.0;
    // Held through the whole method. stylusCameraSample, called further down, takes it again
    // through stylusState, so m_lock has to be a mutex that its owner may lock more than once.
    std::lock_guard lock(m_lock);

    if (id >= TRACKING_RECORD_POSE && id <= TRACKING_RECORD_POSE + 2) {
        const auto& pose = *reinterpret_cast<const PoseRecord*>(record.payload);
        auto& target = m_poseStore[id - TRACKING_RECORD_POSE];
        // Looked up and not inserted: a record whose key has no entry yet is dropped, so incoming
        // data cannot make the store grow.
        auto entry = target.find(pose.subIndex);
        if (entry == target.end())
            return false;
        auto* stored = reinterpret_cast<PoseRecord*>(entry->second.pose.data());
        // The pose is checked before anything is copied, so one that fails the check leaves the
        // last good pose in place.
        if (IsPoseWithoutNanOrInfiniteOrIsEmpty(pose.pose)) {
            std::memcpy(stored, &pose, sizeof pose);
            turnPose(stored->pose, pitch);
            return true;
        }
        // For the second and third store a rejected pose still moves the time forward, while the
        // first store keeps its old time along with its old pose.
        if (id != TRACKING_RECORD_POSE)
            stored->time = pose.time;
        return false;
    }
    if (id >= TRACKING_RECORD_MARKERS && id <= TRACKING_RECORD_MARKERS + 2) {
        const auto& markers = *reinterpret_cast<const TrackableRecord*>(record.payload);
        auto& target = m_poseStore[id - TRACKING_RECORD_MARKERS];
        auto entry = target.find(markers.zero);
        // One bad point rejects the whole marker set, and the earlier markers stay.
        if (entry == target.end() || !trackablePointsFinite(markers))
            return false;
        storeMarkers(record, entry->second.trackable);
        // Markers of the first store complete a stylus sample. The sample uses the pose stored at
        // that moment, so the pose of a frame has to come in before its markers; otherwise they
        // are paired with the previous pose.
        if (id == TRACKING_RECORD_MARKERS)
            stylusCameraSample();
        return true;
    }
    if (id == TRACKING_RECORD_FRAME_MARKERS) {
        if (!trackablePointsFinite(*reinterpret_cast<const TrackableRecord*>(record.payload)))
            return false;
        storeMarkers(record, *m_frameMarkers);
        return true;
    }
    // Camera ids are made of the camera number times 100 plus the kind: 203 is kind 3 of camera 2,
    // kept at index 1. Number 0 and numbers above kCameraCount fall through to the checks below.
    const int number = id / 100;
    const int kind = id % 100;
    if (id < 1000 && number >= 1 && number <= kCameraCount) {
        const size_t at = static_cast<size_t>(number - 1);
        switch (kind) {
        case TRACKING_RECORD_CAMERA_LOCATION: {
            const auto& location = *reinterpret_cast<const CameraLocationRecord*>(record.payload);
            // A location that fails the check is not stored, yet the record counts as handled and
            // the result is true.
            if (IsPoseWithoutNanOrInfiniteOrIsEmpty(location.pose))
                m_cameraLocations[at] = location;
            return true;
        }
        case TRACKING_RECORD_CAMERA_INFO:
            std::memcpy(&m_cameraInfos[at], record.payload, sizeof(CameraInfoRecord));
            return true;
        case TRACKING_RECORD_CAMERA_IMAGER:
            std::memcpy(&m_cameraImagers[at], record.payload, sizeof(CameraImagerRecord));
            return true;
        default:
            return false;
        }
    }
    if (id == TRACKING_RECORD_STATISTICS) {
        std::memcpy(&m_statistics, record.payload, sizeof m_statistics);
        return true;
    }
    if (id == TRACKING_RECORD_BLOBS) {
        std::memcpy(m_blobs.get(), record.payload, sizeof(TrackingBlobsRecord));
        return true;
    }
    return false;
}

// Feeds the newest stored pose and markers to stylus 0 and passes the prediction it computes on to
// the tracking object. It reads the pose store without a lock of its own and relies on the caller,
// storeTrackingDataItemChecked, to hold m_lock.
void IpcMsgHandlerServer::stylusCameraSample()
{
    ServerStylusState* stylus = stylusState(0);
    if (!stylus)
        return;
    PoseEntry& entry = m_poseStore[kStoreStylus][0];
    stylus->updateWithCameraSample(*reinterpret_cast<const TrackingPoseRecord*>(entry.pose.data()),
                                   entry.trackable);
    StylusPredictionRecord prediction = stylus->getAlgorithmState();
    // The second and third components of both prediction vectors are turned together by 90 degrees
    // less the pitch: a pitch of 30 gives a turn of 60, and no pitch source gives 90.
    const double turn = 90.0 - (m_fenna ? m_fenna->getPitchDegrees() : 0.0);
    turnPair(prediction.first[1], prediction.first[2], turn);
    turnPair(prediction.second[1], prediction.second[2], turn);
    // The pointer is loaded once and then used, so a change to null between the test and the call
    // does no harm to this line.
    if (ServerTracking* tracking = m_tracking.load())
        tracking->SetStylusPrediction3D(prediction);
}

// Gives a copy, so the caller can use it after the lock is gone. A store number outside 0 to 2 or
// an unknown key gives an all-zero record, which the caller cannot tell from a stored zero pose.
PoseRecord IpcMsgHandlerServer::storedPose(int storeTarget, int32_t key) const
{
    std::lock_guard lock(m_lock);
    PoseRecord pose{};
    if (storeTarget < 0 || storeTarget > 2)
        return pose;
    auto entry = m_poseStore[static_cast<size_t>(storeTarget)].find(key);
    if (entry != m_poseStore[static_cast<size_t>(storeTarget)].end())
        std::memcpy(&pose, entry->second.pose.data(), sizeof pose);
    return pose;
}

TrackableRecord IpcMsgHandlerServer::storedTrackable(int storeTarget, int32_t key) const
{
    std::lock_guard lock(m_lock);
    if (storeTarget < 0 || storeTarget > 2)
        return TrackableRecord{};
    auto entry = m_poseStore[static_cast<size_t>(storeTarget)].find(key);
    return entry != m_poseStore[static_cast<size_t>(storeTarget)].end() ? entry->second.trackable
                                                                        : TrackableRecord{};
}

TrackableRecord IpcMsgHandlerServer::storedFrameMarkers() const
{
    std::lock_guard lock(m_lock);
    return *m_frameMarkers;
}

CameraLocationRecord IpcMsgHandlerServer::storedCameraLocation(int n) const
{
    std::lock_guard lock(m_lock);
    // Cameras are numbered from 1 and stored from 0. A number out of range gives an empty record,
    // as in the two getters that follow.
    return n >= 1 && n <= kCameraCount ? m_cameraLocations[static_cast<size_t>(n - 1)]
                                       : CameraLocationRecord{};
}

CameraInfoRecord IpcMsgHandlerServer::storedCameraInfo(int n) const
{
    std::lock_guard lock(m_lock);
    return n >= 1 && n <= kCameraCount ? m_cameraInfos[static_cast<size_t>(n - 1)] : CameraInfoRecord{};
}

CameraImagerRecord IpcMsgHandlerServer::storedCameraImager(int n) const
{
    std::lock_guard lock(m_lock);
    return n >= 1 && n <= kCameraCount ? m_cameraImagers[static_cast<size_t>(n - 1)] : CameraImagerRecord{};
}

TrackingStatisticsRecord IpcMsgHandlerServer::storedStatistics() const
{
    std::lock_guard lock(m_lock);
    return m_statistics;
}

TrackingBlobsRecord IpcMsgHandlerServer::storedBlobs() const
{
    std::lock_guard lock(m_lock);
    return *m_blobs;
}

// ---- tracking object, stylus states, station pitch ----

void IpcMsgHandlerServer::setTracking(ServerTracking* tracking)
{
    std::lock_guard lock(m_lock);
    // The pointer is atomic because some readers, such as the file-transfer worker, load it
    // without m_lock. A null pointer detaches tracking and leaves the stylus states as they are.
    m_tracking.store(tracking);
    if (!tracking)
        return;
    const int32_t provider = tracking->GetTrackingProviderId();
    for (auto& [id, state] : m_stylusStates)
        if (state)
            state->setTrackingProvider(provider);
}

ServerStylusState* IpcMsgHandlerServer::stylusState(uint32_t stylusId) const
{
    // The lock covers the lookup only. The pointer is used after it is released, so a state must
    // live longer than any use of it.
    std::lock_guard lock(m_lock);
    auto it = m_stylusStates.find(stylusId);
    return it == m_stylusStates.end() ? nullptr : it->second;
}

void IpcMsgHandlerServer::setPitchDegrees(double degrees)
{
    if (m_fenna)
        m_fenna->setPitchDegrees(degrees);
}

double IpcMsgHandlerServer::getPitchDegrees() const
{
    return m_fenna ? m_fenna->getPitchDegrees() : 0.0;
}

void IpcMsgHandlerServer::setPitchTracking(bool on)
{
    if (m_fenna)
        m_fenna->setPitchTracking(on);
}

bool IpcMsgHandlerServer::getPitchTracking() const
{
    return m_fenna && m_fenna->getPitchTracking();
}

// ---- monitor ----

std::optional<kivora::platform::WaitItem> IpcMsgHandlerServer::threadSetup(uint64_t)
{
    // The rounds run on the wait's time-outs: the period is kept to within
    // the system's wake-up, not rounded up by a default timer slack.
    kivora::platform::waitPrecisely();
    // Waiting on this event lets a new period interrupt the current wait, so it takes effect at
    // once.
    return m_periodEvent.waitItem();
}

int IpcMsgHandlerServer::threadWorker()
{
    // A new period is taken over on this thread, which alone reads it; the
    // wake-up that brings it is not a round.
    if (m_periodChanged.exchange(false)) {
        m_waitTimeoutMs = m_periodMs.load();
        return 0;
    }
    monitorRound();
    return 0;
}

// Compares the current poses with those last reported and sends events for what has moved. It ends
// early when tracking is not ready, and also when stylus 0 has no state; the other two targets are
// then not checked either.
void IpcMsgHandlerServer::monitorRound()
{
    // A busy lock skips the round instead of delaying the monitor. No movement is lost, since the
    // references stay and the next round measures from the same pose.
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    ++m_rounds;
    ServerTracking* tracking = m_tracking.load();
    if (!tracking || !tracking->IsTrackingReady())
        return;

    ServerStylusState* stylus = stylusState(0);
    if (!stylus)
        return;
    uint8_t current[kPoseBlockSize] = {};
    stylus->getPoseRecord(current);
    // The reference moves only when an event was sent, so slow movement adds up. With a threshold
    // of 0.01 and steps of 0.004 the distances are 0.004, 0.008 and 0.012, and the third round
    // sends. A slider event alone renews the pose reference too.
    if (moveCheck(kMoveStylus, m_references[0].data(), current, sizeof current))
        std::memcpy(m_references[0].data(), current, sizeof current);

    const struct {
        int slot;
        int storeTarget;
        int moveTarget;
    } others[] = {{1, kStoreGlasses, kMoveGlasses}, {2, kStoreSecondary, kMoveSecondary}};
    // These poses come straight from the store, and only key 0 of each is watched. The stylus pose
    // above comes from its state object instead.
    for (const auto& other : others) {
        auto entry = m_poseStore[static_cast<size_t>(other.storeTarget)].find(0);
        if (entry == m_poseStore[static_cast<size_t>(other.storeTarget)].end())
            continue;
        const uint8_t* pose = entry->second.pose.data();
        if (moveCheck(other.moveTarget, m_references[static_cast<size_t>(other.slot)].data(), pose,
                      sizeof(PoseRecord)))
            std::memcpy(m_references[static_cast<size_t>(other.slot)].data(), pose, sizeof(PoseRecord));
    }
}

bool IpcMsgHandlerServer::moveCheck(int moveTarget, uint8_t* lastBytes, const uint8_t* currentBytes, size_t)
{
    const auto& current = *reinterpret_cast<const PoseRecord*>(currentBytes);
    const auto& last = *reinterpret_cast<const PoseRecord*>(lastBytes);
    // Written as a negated comparison so that a NaN confidence is turned away along with zero and
    // negative ones. The reference then stays as it was.
    if (!(current.confidence > 0.0f))
        return false;

    bool sent = false;
    if (moveTarget == kMoveStylus) {
        // The same bytes are read as both record types, so the stylus record must keep the fields
        // used here in the same places as PoseRecord.
        const auto& stylusNow = *reinterpret_cast<const StylusPoseRecord*>(currentBytes);
        const auto& stylusLast = *reinterpret_cast<const StylusPoseRecord*>(lastBytes);
        const double change = std::fabs(static_cast<double>(stylusNow.sliderPosition) -
                                        static_cast<double>(stylusLast.sliderPosition));
        // The change has to exceed the threshold, while distance and angle below count from
        // equality on. At a threshold of 0.05, a slider going from 0.25 to 0.375 changes by 0.125
        // and is reported.
        if (change > m_sliderThreshold) {
            Pose pose{};
            std::memcpy(pose.data(), stylusNow.pose, sizeof stylusNow.pose);
            FireStylusSliderEvent(StylusSliderEvent(0, stylusNow.sliderPosition, stylusNow.sliderPressed == 1,
                                                    pose, stylusNow.time));
            sent = true;
        }
    }

    const float distance = poseDistance(current.pose, last.pose);
    const float angle = poseAngleDifference(current.pose, last.pose);
    // Either measure is enough, so a turn on the spot is reported as well. In one round the stylus
    // can send both a slider event and, after it, a move event.
    if (distance >= m_distanceThreshold || angle >= m_angleThreshold) {
        Pose pose{};
        std::memcpy(pose.data(), current.pose, sizeof current.pose);
        std::array<int32_t, 3> values{};
        std::memcpy(values.data(), current.libraryValues, sizeof current.libraryValues);
        FireMoveEvent(TargetMoveEvent(moveTarget, pose, values, current.confidence, current.time));
        return true;
    }
    // True after a slider event alone, so that the caller renews the reference and the same slider
    // change is not sent again.
    return sent;
}

void IpcMsgHandlerServer::FireMoveEvent(const TargetMoveEvent& event)
{
    uint32_t id = 0;
    switch (event.getTarget()) {
    case kMoveGlasses:
        id = S2C_GLASSES_MOVE_EVENT;
        break;
    case kMoveStylus:
        id = S2C_STYLUS_MOVE_EVENT;
        break;
    case kMoveSecondary:
        id = S2C_SECONDARY_MOVE_EVENT;
        break;
    default:
        // A target without a message id sends nothing.
        return;
    }
    // m_moveMessage is one buffer reused for all move events, so the lock is held from filling it
    // until the last client has been served. monitorRound already holds m_lock when it gets here.
    std::lock_guard lock(m_lock);
    IpcMessage* message = m_moveMessage.get();
    // Only the header and the one pose record are cleared, the part this message uses. It has to
    // come before the id and the fields are written.
    std::memset(static_cast<void*>(message), 0, kIpcHeaderSize + sizeof(PoseRecord));
    message->messageId = id;
    auto& record = *reinterpret_cast<PoseRecord*>(message->payload);
    std::memcpy(record.pose, event.getPose().data(), sizeof record.pose);
    std::memcpy(record.libraryValues, event.getBlock().data(), sizeof record.libraryValues);
    record.confidence = event.getValue();
    record.time = event.getTime();

    for (ClientRecord& client : m_clients) {
        // A failed send is logged and the loop goes on, so one lost client does not keep the event
        // from the rest.
        if (!sendToClient(client.sender.get(), *message))
            KV_DEV_ERROR("Could not send move message to client %s (id %d)", client.name.c_str(), client.id);
    }
}

} // namespace mvr
