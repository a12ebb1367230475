// The engine's frame worker: one cycle per data event over every pending
// kit frame, the recovery tests run for each frame, and the time-out path
// that updates the kit itself when the listener stays silent.
#include <cstdio>
#include <string>

#include "Internal/Reporting/Logger.h"
#include "KvTrackingMarlix/Tracker.h"

namespace mvr {

namespace kit = kivora::platform::MarkerKit;
using namespace mvr::marlix;

namespace {

// Counter records of every solution present, by target and solution.
using CounterMap = std::map<int, std::map<int, SolutionFrame*>>;

// Builds a lookup of pointers, not copies: ThreadWorker writes its tracked and missed counts
// through these pointers straight into m_trackables. The map is rebuilt each cycle, and it is
// valid only as long as the entries it points to stay in place.
CounterMap counterMap(TrackableMap& trackables)
{
    CounterMap out;
    for (auto& [id, solutions] : trackables)
        for (auto& [n, frame] : solutions)
            out[id][n] = &frame;
    return out;
}

// Joins slot names for the log with ", " between neighbours, so one slot gives a bare name and an
// empty list gives an empty string.
std::string joinedNames(const std::vector<int>& slots)
{
    std::string out;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (i)
            out += ", ";
        out += CameraSlotName(slots[i]);
    }
    return out;
}

} // namespace

// Publishes the live counters into m_statistics under the param lock. Targets outside 0 to 2 and
// solutions at or above kMaxSolutionsInStatistics are skipped because the statistics array has no
// place for them. Each counter is loaded on its own, so the three values of a solution are not one
// atomic snapshot.
void Tracker::copyCountersToStatistics()
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    for (auto& [id, solutions] : m_trackables) {
        if (id < 0 || id > 2)
            continue;
        for (auto& [n, frame] : solutions) {
            if (n < 0 || n >= kMaxSolutionsInStatistics)
                continue;
            for (int c = 0; c < 3; ++c)
                m_statistics.counters[id][n][c] = frame.counters[c].load();
        }
    }
}

// Applies one missed frame to every solution. counters[1] holds the run of tracked frames and
// counters[2] the run of missed ones. If tracking was on, the runs restart at 0 and 1; if it was
// already off, only the missed run grows. counters[0] is left alone.
void Tracker::resetCountersAfterLoss(bool activeWasOn)
{
    for (auto& [id, solutions] : m_trackables)
        for (auto& [n, frame] : solutions) {
            if (activeWasOn) {
                frame.counters[1].exchange(0);
                frame.counters[2].exchange(1);
            } else {
                frame.counters[2].fetch_add(1);
            }
        }
}

void Tracker::appendCameraCount(int n)
{
    m_countHistory.push_back(n);
    m_countSum += n;
    // On reaching full length the sum is counted afresh. TestForRecovery clears the history but
    // not m_countSum, so until this point the sum can still carry the total from before the clear.
    if (m_countHistory.size() == static_cast<size_t>(kCountHistory)) {
        m_countSum = 0;
        for (int c : m_countHistory)
            m_countSum += c;
    }
    // Beyond full length the window slides: the oldest count leaves both the sum and the queue, so
    // the two stay in step.
    while (m_countHistory.size() > static_cast<size_t>(kCountHistory)) {
        m_countSum -= m_countHistory.front();
        m_countHistory.pop_front();
    }
}

// Runs one cycle. It returns 1 when the cycle reached its image stage, 0 when a recovery or a
// forced kit update took its place, and a negative value when tracking is halted, cameras are
// stalled or the kit update failed. The negative values come from TestForRecovery, except for the
// -3 returned here on an update error.
int Tracker::ThreadWorker()
{
    // 1. Timing.
    const int64_t now = m_clock.nowMs();
    // Without this the first period would be measured from whatever m_previousCycleMs held, and
    // would distort the mean until it left the window.
    if (m_firstCycle) {
        m_previousCycleMs = now;
        m_firstCycle = false;
    }
    m_periods.push(static_cast<double>(now - m_previousCycleMs));
    while (m_periods.size() > static_cast<size_t>(kCountHistory))
        m_periods.pop();
    m_previousCycleMs = now;
    const double t = static_cast<double>(now) * 0.001;
    {
        std::lock_guard<std::recursive_mutex> hold(m_paramLock);
        const double mean =
            m_periods.size() == static_cast<size_t>(kCountHistory) ? m_periods.average() : 0.0;
        // The rate stays 0 until the period history is full, and the test on the mean also
        // prevents a division by zero. A mean of 10 ms gives 1 / (10 * 0.001) = 100 frames per
        // second.
        m_statistics.frameRate = mean != 0.0 ? 1.0 / (mean * 0.001) : 0.0;
        m_statistics.cameraImages = m_displayImages ? 1 : 0;
    }
    // Reaching this line proves that the listener is awake, so the silent time-outs counted by
    // JumpStartListener start again from zero.
    m_noCallbackCount = 0;

    // 2. Counter records of this cycle.
    CounterMap counters = counterMap(m_trackables);

    for (;;) {
        // 3. Next frame.
        const int c = kit::TT_UpdateSingleFrame();
        // An empty queue is not an error here. That pass still goes through the camera and
        // recovery tests below and leaves the loop only afterwards, so a cycle with no pending
        // frame is tested too.
        if (c != kit::KIT_SUCCESS && c != kit::KIT_NO_FRAME_AVAILABLE) {
            // 9. Update error.
            KV_DEV_ERROR("Marlix Error: Failed to update frame: %s", kit::TT_GetResultString(c));
            // The exchange yields the old state, which decides both how the counters are reset and
            // whether the hammer must be told that tracking stopped.
            const bool active = m_trackingActive.exchange(false);
            resetCountersAfterLoss(active);
            copyCountersToStatistics();
            if (active && m_preventSleep && m_hammer)
                m_hammer->SetTrackingActive(false);
            copyCountersToStatistics();
            return -3;
        }
        const int n = kit::TT_CameraCount();
        {
            std::lock_guard<std::recursive_mutex> hold(m_paramLock);
            m_statistics.cameraCount = n;
        }
        // Must come before TestForRecovery, which compares the sum and length of this history with
        // the current count.
        appendCameraCount(n);
        const int r = TestForRecovery(n);
        if (r < 1)
            return r;

        int validCameras = 0;
        for (int slot = 0; slot < n && slot < kCameraSlots; ++slot)
            if (GetCameraFrameValid(slot))
                ++validCameras;
        // With fewer than four valid camera frames nothing is solved. The kit is updated until one
        // call succeeds, the attempts run out or a quit is requested; only the first failure is
        // logged. The cycle ends with 0 whichever way the loop finished.
        if (n <= 0 || validCameras < 4) {
            bool logged = false;
            for (int attempt = 0; attempt < kUpdateAttempts && !quitRequested(); ++attempt) {
                const int u = kit::TT_Update();
                if (u == kit::KIT_SUCCESS)
                    break;
                if (!logged) {
                    KV_DEV_ERROR("Marlix Error: Failed to update frame: %s", kit::TT_GetResultString(u));
                    logged = true;
                }
            }
            return 0;
        }

        if (c == kit::KIT_NO_FRAME_AVAILABLE)
            break;

        // 6. Solve glasses, secondary targets, stylus.
        const KitFrame frame = readKitFrame(kitTrackables());
        const SolverInputs in = solverInputs(frame, n);
        bool someTracked = false;
        for (int id : {kTrackableGlasses, kTrackableSecondary, kTrackableStylus}) {
            if (m_trackables.find(id) == m_trackables.end())
                continue;
            std::vector<bool> tracked;
            if (id == kTrackableGlasses)
                tracked = SolveGlasses(t, in);
            else if (id == kTrackableSecondary)
                tracked = SolveSecondaryTargets(t, in);
            else
                tracked = SolveStylus(t, in);
            // One flag per solution, in solution order.
            auto& solutions = counters[id];
            auto it = solutions.begin();
            // Flags and solutions are paired by position, and the walk stops at the shorter of the
            // two.
            for (size_t s = 0; s < tracked.size() && it != solutions.end(); ++s, ++it) {
                SolutionFrame& f = *it->second;
                if (tracked[s]) {
                    // A hit after misses restarts the tracked run at 1, otherwise the run grows.
                    // Three misses followed by two hits leave counters[1] at 2 and counters[2] at
                    // 0.
                    if (f.counters[2].load() > 0)
                        f.counters[1].exchange(1);
                    else
                        f.counters[1].fetch_add(1);
                    f.counters[2].exchange(0);
                    someTracked = true;
                } else {
                    f.counters[2].fetch_add(1);
                    // The exchange returns the length of the run just broken, so the hammer is
                    // told on the first miss after a hit and not on every further miss.
                    if (f.counters[1].exchange(0) != 0 && m_preventSleep && m_hammer)
                        m_hammer->SetTrackingActive(false);
                }
            }
        }

        // 7. Activity.
        if (someTracked && m_preventSleep && !m_trackingActive && m_hammer) {
            bool allZero = true;
            for (auto& [id, solutions] : counters) {
                const auto it = solutions.find(0);
                if (it != solutions.end() && it->second->counters[1].load() != 0)
                    allZero = false;
            }
            if (allZero)
                m_hammer->SetTrackingActive(true);
        }
        // Stored only after the activity test above, which needs the state left by the previous
        // frame.
        m_trackingActive = someTracked;
        const int64_t active = someTracked ? m_activeCount.fetch_add(1) + 1 : (m_activeCount.exchange(0), 0);
        // Repeats the activity signal on every 500th tracked frame in a row: 500, 1000 and so on.
        // The test against 0 is needed because 0 % 500 is also 0.
        if (m_preventSleep && active != 0 && active % 500 == 0 && m_hammer)
            m_hammer->SetTrackingActive(true);
        // Has to precede the annotation below, which reads the glasses counters from m_statistics
        // rather than from the live records.
        copyCountersToStatistics();

        AnnotationInputs annotation{m_geometry};
        for (int slot = 0; slot < kCameraSlots; ++slot)
            annotation.kitCameraOfSlot[static_cast<size_t>(slot)] = GetKitCameraIndex(slot);
        annotation.cameraCount = n;
        annotation.motherboardType = GetMotherboardType();
        {
            std::lock_guard<std::recursive_mutex> hold(m_paramLock);
            for (int c3 = 0; c3 < 3; ++c3)
                annotation.glassesCounters[static_cast<size_t>(c3)] =
                    m_statistics.counters[kTrackableGlasses][0][c3];
        }
        m_stores.AnnotateBlobRecord(annotation);
    }

    // 8. End of cycle.
    const int n = kit::TT_CameraCount();
    {
        std::lock_guard<std::recursive_mutex> hold(m_paramLock);
        m_statistics.framesSignalled = m_frameCounter.load();
    }
    UpdateCameraImagerRecords(n);
    std::unique_lock<std::recursive_mutex> images(m_imageLock);
    // Remembered now because the loop empties the queue. The transfer without a request at the end
    // runs only in a cycle that started with no requests and needed no mode change.
    const bool queuedAtStart = !m_imageQueue.empty();
    CameraLibrary::Camera* first = kit::TT_GetCamera(0);
    auto switchAll = [&](int mode) {
        for (int k = 0; k < n; ++k)
            if (CameraLibrary::Camera* camera = kit::TT_GetCamera(k))
                camera->SetVideoType(mode);
    };
    while (!m_imageQueue.empty()) {
        const ImageRequest& request = m_imageQueue.front();
        const int mode = request.record.imageType;
        // A request for another video mode switches all cameras and stays queued. The five
        // following cycles each count m_settleCountdown down and return, so once the first camera
        // reports the new mode the request is served on the sixth cycle after the switch.
        if (first && first->VideoType() != mode) {
            switchAll(mode);
            m_settleCountdown = 5;
            return 1;
        }
        if (m_settleCountdown > 0) {
            --m_settleCountdown;
            return 1;
        }
        // Copied before pop_front, because request refers to the element that pop_front destroys.
        const ImageRequest taken = request;
        m_imageQueue.pop_front();
        TransferImages(&taken, n, t);
    }
    bool switchedBack = false;
    // Reached only with an empty queue, so the cameras return to precision mode after the last
    // request and not between two requests.
    if (first && first->VideoType() != CameraLibrary::PrecisionMode) {
        switchAll(CameraLibrary::PrecisionMode);
        switchedBack = true;
    }
    images.unlock();
    if (!queuedAtStart && !switchedBack)
        TransferImages(nullptr, n, t);
    return 1;
}

// Decides whether the current frame may be solved; only 1 lets ThreadWorker go on. 0 means a
// recovery has just run, -1 a camera count other than the expected one, -2 an expected count that
// is not 4, and -3 cameras that deliver no data.
int Tracker::TestForRecovery(int n)
{
    const int e = GetExpectedCameraCount();
    const bool wasHalted = m_halted;
    if (n != e) {
        // Compares the sum with n times the history length: 100 entries of 3 add up to 300 and
        // match a current count of 3. The test against 0 keeps a history without cameras from
        // starting a recovery.
        if (m_countSum != 0 &&
            m_countSum == static_cast<int64_t>(n) * static_cast<int64_t>(m_countHistory.size())) {
            KV_DEV_ERROR(
                "Recovery: Realtime Num Marlixes(%d) has been stable but wrong for %lu frames. Attempting to "
                "resume tracking.\n",
                n, static_cast<unsigned long>(m_countHistory.size()));
            {
                // Event lock first, then image lock; the second recovery below takes them in the
                // same order. Keep it so, since opposite orders on two threads can deadlock.
                std::lock_guard<std::recursive_mutex> event(m_eventLock);
                std::lock_guard<std::recursive_mutex> image(m_imageLock);
                AttemptRecovery();
            }
            m_halted = false;
            m_countHistory.clear();
            KV_STATUS("Recovery: Completed. Tracking should resume.");
            if (m_hammer)
                m_hammer->TrackingRecovered();
            return 0;
        }
        m_halted = true;
        // Logged only on the change into the halted state, otherwise the message would repeat on
        // every frame.
        if (!wasHalted)
            KV_DEV_ERROR("Realtime Num Marlixes(%d) does not match expected(%d). Tracking is halted.", n, e);
        return -1;
    }
    if (n != 4) {
        m_halted = true;
        if (!wasHalted)
            KV_DEV_ERROR("Marlix Error: 4 Marlix systems are supported. %d found. Tracking is halted.", n);
        const bool active = m_trackingActive.exchange(false);
        auto it = m_trackables.find(kTrackableGlasses);
        if (it != m_trackables.end())
            for (auto& [s, frame] : it->second) {
                if (active) {
                    frame.counters[1].exchange(0);
                    frame.counters[2].exchange(1);
                } else {
                    frame.counters[2].fetch_add(1);
                }
            }
        copyCountersToStatistics();
        return -2;
    }
    std::vector<int> stalled;
    for (int slot : kSlotWalk) {
        const int k = GetKitCameraIndex(slot);
        if (k < 0)
            continue;
        CameraLibrary::Camera* camera = kit::TT_GetCamera(k);
        // A data rate below 10.0 counts as stalled. Slots with no kit camera were skipped above
        // and are not reported.
        if (camera && camera->DataRate() < 10.0)
            stalled.push_back(slot);
    }
    if (!stalled.empty()) {
        ++m_stallCount;
        // Logs when the number of stalled cameras changes and on every 100th stalled test, which
        // limits the repeats while the fault lasts.
        if (static_cast<int>(stalled.size()) != m_lastStalled || m_stallCount % 100 == 0) {
            char head[512];
            std::snprintf(head, sizeof head, "Marlix Error: %d Marlixes reported but Marlixes: ", 4);
            std::string text = head + joinedNames(stalled);
            if (text.size() > 511)
                text.resize(511);
            KV_DEV_ERROR("%s are not transferring data.  Resurrecting all(%ld)...", text.c_str(),
                         static_cast<long>(m_stallCount));
        }
        m_lastStalled = static_cast<int>(stalled.size());
        if (m_hammer)
            m_hammer->HammerLittle();
        return -3;
    }
    m_stallCount = 0;
    m_lastStalled = 0;
    // A halted tracker goes on to the recovery below in any case, so the orientation check is
    // needed only while tracking runs. A matrix element 1 of exactly 0.0 marks the camera as
    // uncalibrated.
    if (!wasHalted) {
        std::vector<int> uncalibrated;
        for (int slot : kSlotWalk) {
            const int k = GetKitCameraIndex(slot);
            if (k < 0)
                continue;
            double values[9];
            for (int v = 0; v < 9; ++v)
                values[v] = kit::TT_CameraOrientationMatrix(k, v);
            if (values[1] == 0.0)
                uncalibrated.push_back(slot);
        }
        if (!uncalibrated.empty()) {
            KV_DEV_WARN("Marlix Connection Cycle event detected by change in location.\n");
            KV_DEV_WARN("%s have uncalibrated locations.  Attempting to reinitialize all of them...",
                        joinedNames(uncalibrated).c_str());
            // Setting the flag here leads this same call into the recovery below instead of
            // returning 1.
            m_halted = true;
        }
    }
    if (!m_halted)
        return 1;
    KV_DEV_ERROR("Recovery: Realtime Num Marlixes(%d) matches expected(%d). Attempting to resume tracking", 4,
                 e);
    {
        std::lock_guard<std::recursive_mutex> event(m_eventLock);
        std::lock_guard<std::recursive_mutex> image(m_imageLock);
        AttemptRecovery();
    }
    m_halted = false;
    KV_STATUS("Recovery: Completed. Tracking should resume.");
    if (m_hammer)
        m_hammer->TrackingRecovered();
    // Returns 0 although the recovery is complete, so the frame that triggered it is not solved
    // and solving resumes with a later cycle.
    return 0;
}

// Stands in for the frame worker when no callback arrives: it updates the kit itself, publishes
// the camera count and counts the silence. Only time-outs with cameras present are counted, and
// ThreadWorker sets the count back to 0.
void Tracker::JumpStartListener()
{
    std::unique_lock<std::recursive_mutex> frame(m_frameLock);
    std::unique_lock<std::recursive_mutex> event(m_eventLock);
    std::unique_lock<std::recursive_mutex> param(m_paramLock);
    kit::TT_Update();
    const int n = kit::TT_CameraCount();
    m_statistics.cameraCount = n;
    m_statistics.frameSignalled = 0;
    // A recovery detaches the callbacks, which must not happen under the
    // param lock.
    param.unlock();
    if (n != 0) {
        // The count is raised before the comparison, so recovery starts on the call after
        // kSilentTimeouts silent ones. It then returns without the camera count check below.
        if (++m_noCallbackCount > kSilentTimeouts) {
            KV_DEV_ERROR(
                "Recovery: Marlixes exist but have had no callbacks in %d frames. Attempting to resume "
                "tracking.\n",
                kSilentTimeouts);
            if (m_hammer)
                m_hammer->HammerLittle();
            AttemptRecovery();
            m_halted = false;
            m_noCallbackCount = 0;
            return;
        }
    }
    const int e = GetExpectedCameraCount();
    if (n != e) {
        const bool wasHalted = m_halted.exchange(true);
        if (!wasHalted)
            KV_DEV_ERROR("Realtime Num Marlixes(%d) does not match expected(%d). Tracking is halted.", n, e);
    }
}

} // namespace mvr
