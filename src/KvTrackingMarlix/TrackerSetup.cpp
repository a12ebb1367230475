// The engine's start-up: the kit started once, cameras counted, the
// calibration loaded, the trackables created, the cameras identified and
// grouped and the callbacks attached; and the calibration file the server
// hands the engine, the motherboard type.
#include <filesystem>
#include <sys/stat.h>

#include "Internal/Reporting/Logger.h"
#include "KvTrackingMarlix/MarlixListener.h"
#include "KvTrackingMarlix/Tracker.h"
#include "KvVexalBase/XmlSettings/GlimraTrackable.h"
#include "Platform/Environment/Environment.h"
#include "Platform/MarkerKit/Trackables.h"
#include "Platform/Module/Module.h"

namespace mvr {

namespace kit = kivora::platform::MarkerKit;
namespace fs = std::filesystem;
using namespace mvr::marlix;

namespace {

// Attempts and successes of one start-up step, for the whole process.
struct StepCounter {
    // Both counts run on until resetStartupCounters, across repeated start-ups.
    long attempts = 0;
    long successes = 0;
    // Counts an attempt; true when its errors are to be logged.
    bool attempt() { return ++attempts == 1; }
    // Logs only the first success, and only if an attempt came before it: success on attempt 1 is
    // silent, success on attempt 3 after two failures is reported. The message needs exactly one
    // %ld, for the attempts.
    void succeeded(const char* message)
    {
        if (++successes == 1 && attempts > 1)
            KV_DEV_STATUS(message, attempts);
    }
};

// One counter for each step that can be retried, in the order in which ThreadSetup runs them.
struct StepCounters {
    StepCounter core, count, calibration, consistency, ids;
};

StepCounters& counters()
{
    // Created on first use, which the language makes thread-safe. That covers the creation only:
    // reads and changes need countersLock.
    static StepCounters c;
    return c;
}

std::mutex& countersLock()
{
    static std::mutex lock;
    return lock;
}

// True only for files directly in the temporary folder: with /tmp, the file /tmp/a.cal qualifies
// and /tmp/sub/a.cal does not. Both paths are made canonical, so a symbolic link or a ".." in
// either does not spoil the comparison.
bool isInTemporaryFolder(const std::string& path)
{
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(kivora::platform::getEnvOr("TMPDIR", "/tmp"), error);
    const fs::path parent = fs::weakly_canonical(fs::path(path).parent_path(), error);
    return !error && parent == folder;
}

// Deletes a pending calibration copy; files elsewhere belong to the user.
void deletePending(const char* tag, const std::string& path)
{
    // The tag tells the callers apart in the log: 1 is deletePendingCalibration, 2 a path being
    // replaced, 3 a path being cleared.
    KV_DEV_STATUS("[%s] deleting calibration file @ %s", tag, path.c_str());
    if (isInTemporaryFolder(path))
        ::unlink(path.c_str());
}

} // namespace

void Tracker::resetStartupCounters()
{
    std::lock_guard<std::mutex> hold(countersLock());
    // Fresh counters also make each step log its next failure again, since only a first attempt
    // reports errors.
    counters() = StepCounters{};
}

// Initializes the kit. Start-up may be retried many times while no camera is plugged in, so a
// failure is logged on the first attempt only.
bool Tracker::coreInitialization()
{
    std::lock_guard<std::mutex> hold(countersLock());
    StepCounter& c = counters().core;
    const bool first = c.attempt();
    const int result = kit::TT_Initialize();
    if (result == 0) {
        c.succeeded("After %ld retries, Marlix passed primary initialization");
        return true;
    }
    if (first) {
        // The camera count separates missing hardware from a real initialization failure, which is
        // logged with the kit's own text.
        if (kit::TT_CameraCount() <= 0)
            KV_DEV_ERROR("Marlix Error: No Marlixes found. Are they plugged in?");
        else
            KV_DEV_ERROR("Marlix Error: Failed to Initialize Marlix Sub-System: %s",
                         kit::TT_GetResultString(result));
    }
    return false;
}

// Accepts exactly 2 or 4 cameras and writes count only then; with any other number the caller's
// value is untouched.
bool Tracker::verifyCameraCount(int& count)
{
    std::lock_guard<std::mutex> hold(countersLock());
    StepCounter& c = counters().count;
    const bool first = c.attempt();
    const int n = kit::TT_CameraCount();
    if (n == 2 || n == 4) {
        count = n;
        c.succeeded("After %ld retries, Marlix passed Count");
        return true;
    }
    if (first) {
        if (n > 0)
            KV_DEV_ERROR("Marlix Error: Only 4 Marlix systems are supported. %d found", n);
        else
            KV_DEV_ERROR("Marlix Error: No Marlixes found. Are they plugged in?");
    }
    return false;
}

bool Tracker::attemptCalibration()
{
    bool first;
    {
        std::lock_guard<std::mutex> hold(countersLock());
        // The result is kept because the counters lock is released before LoadCalibration, so
        // other users of the counters need not wait for the file to load.
        first = counters().calibration.attempt();
    }
    bool ok = false;
    try {
        ok = LoadCalibration();
        if (!ok && first)
            KV_DEV_ERROR("Marlix Error: LoadCalibration() has failed.");
    } catch (const std::exception& e) {
        // Unlike a plain false result, an exception is logged on every attempt. It ends here as a
        // failed step, so ThreadSetup can return null in the usual way.
        KV_DEV_ERROR("%s", e.what());
    } catch (...) {
        KV_DEV_ERROR("Marlix Calibration failed with an extremely serious error.");
    }
    if (ok) {
        std::lock_guard<std::mutex> hold(countersLock());
        counters().calibration.succeeded("After %ld retries, Marlix passed Calibration");
    }
    return ok;
}

// Compares the kit's count with the one taken before the calibration was loaded, because loading
// can change it: 4 cameras before and 2 after fail here.
bool Tracker::attemptCameraCountConsistency(int count)
{
    std::lock_guard<std::mutex> hold(countersLock());
    StepCounter& c = counters().consistency;
    const bool first = c.attempt();
    if (kit::TT_CameraCount() == count) {
        c.succeeded("After %ld retries, Marlix passed Count Consistency");
        return true;
    }
    if (first)
        KV_DEV_ERROR(
            "Marlix Error: Incorrect Calibration File: The number of sensors has changed after loading.");
    return false;
}

bool Tracker::attemptAssignCameraID(int count)
{
    bool first;
    {
        std::lock_guard<std::mutex> hold(countersLock());
        first = counters().ids.attempt();
    }
    // Has to run before the size check below, which judges the containers it sets up.
    SetupStorageContainers(count);
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> param(m_paramLock);
        // There must be one entry for each camera: 3 entries for 4 cameras mean that the IDs do
        // not tell them apart.
        ok = count == static_cast<int>(m_kitCameraOfSlot.size());
    }
    std::lock_guard<std::mutex> hold(countersLock());
    if (ok)
        counters().ids.succeeded("After %ld retries, Marlix passed assignment of IDs");
    else if (first)
        KV_DEV_ERROR("Marlix Error: Marlixes are not assigned unique IDs.");
    return ok;
}

// Brings the engine up and can be repeated after a failure or for a new calibration. Returns the
// data event, still owned by the engine, or null when a step fails. The locks are taken in the
// order setup, frame, event, image, param, and m_ready stays false until every step has passed.
kivora::Event* Tracker::ThreadSetup()
{
    std::lock_guard<std::recursive_mutex> setup(m_setupLock);
    KV_DEV_STATUS("Initializing Glimra...");
    m_ready = false;
    m_trackingActive = false;
    if (m_preventSleep && m_hammer)
        m_hammer->SetTrackingActive(false);
    for (auto& [id, solutions] : m_trackables)
        for (auto& [n, frame] : solutions) {
            // Reset before copyCountersToStatistics, so the copy is made from the starting values
            // and not from those of the previous run.
            frame.counters[1].exchange(0);
            frame.counters[2].exchange(1);
        }
    copyCountersToStatistics();
    m_activeCount.exchange(0);

    std::lock_guard<std::recursive_mutex> frame(m_frameLock);
    // The detach waits for callbacks that take the event and param locks:
    // those are taken only after it.
    if (!DetachCallbacks()) {
        // Callbacks that may still be running could use the trackables and camera tables rebuilt
        // below, so the start-up stops here.
        KV_DEV_ERROR("!! failed to destroy callbacks.");
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> event(m_eventLock);
    std::lock_guard<std::recursive_mutex> image(m_imageLock);
    std::lock_guard<std::recursive_mutex> param(m_paramLock);

    kivora::Event* dataEvent = nullptr;
    if (m_kitStarted) {
        // A later start-up: the kit runs; take up what it queued meanwhile.
        kit::TT_Update();
        // The existing event is kept, so a thread already waiting on it does not lose it.
        dataEvent = m_dataEvent.get();
    } else {
        dataEvent = ensureDataEvent();
        if (!dataEvent)
            return nullptr;
        if (!coreInitialization()) {
            KV_DEV_ERROR("!! failed to initialize core.");
            return nullptr;
        }
        // Set as soon as the core is up, not at the end: if a later step fails, the next attempt
        // goes on with the running kit and does not initialize it twice.
        m_kitStarted = true;
    }
    int count = 0;
    if (!verifyCameraCount(count)) {
        KV_DEV_ERROR("!! failed to verify camera count.");
        return nullptr;
    }
    // Stored before the calibration loads; the same count is then the reference for the
    // consistency and ID checks.
    m_cameraParams.cameraCount = count;
    if (!attemptCalibration()) {
        KV_DEV_ERROR("!! failed to calibrate.");
        return nullptr;
    }
    if (!attemptCameraCountConsistency(count)) {
        KV_DEV_ERROR("!! failed to count cameras consistently.");
        return nullptr;
    }
    if (!CreateTrackables()) {
        KV_DEV_ERROR("!! failed to create trackables.");
        return nullptr;
    }
    if (!attemptAssignCameraID(count)) {
        KV_DEV_ERROR("!! failed to assign camera ID's.");
        return nullptr;
    }
    CreateCameraGroups();
    // Attached only after the trackables, camera IDs and groups are in place, so no callback meets
    // a half-built set.
    AttachCallbacks(count);
    CameraSettingsToDefaults(count);
    UpdateCameraImagerRecords(count);
    // Opens SignalNewFrame. Every failure above returns before this line, so a partial start-up
    // signals no frames.
    m_ready = true;
    KV_DEV_STATUS("Glimra Ready...");
    if (m_hammer)
        m_hammer->TrackingRecovered();
    return dataEvent;
}

// Rebuilds the kit's list from nothing: the stylus, then the secondary trackables if there is a
// list file. False stops the start-up; entries made so far stay until the next call clears them.
bool Tracker::CreateTrackables()
{
    kit::TT_ClearTrackableList();
    m_kitTrackableIndex.clear();
    // The kit list was just emptied, so the index bookkeeping starts over along with it.
    m_createdKitTrackables = -1;
    const fs::path folder = kivora::platform::programFolder();

    auto& stylus = m_trackables[kTrackableStylus][0];
    // The stylus block is made once and kept over later start-ups, pose included; the secondary
    // ones below are replaced each time.
    if (!stylus.pose) {
        stylus.pose = std::make_unique<PoseRecordBlock>();
        std::memset(stylus.pose.get(), 0, sizeof(PoseRecordBlock));
        // Indexes 0, 5, 10 and 15 are the diagonal of the 4 by 4 matrix, which turns the zeroed
        // block into an identity pose.
        for (int i = 0; i < 4; ++i)
            stylus.pose->pose.matrix[5 * i] = 1.0f;
    }
    Trackable pen("Stylus");
    pen.ColorR = 0;
    pen.ColorG = 1;
    pen.ColorB = 0;
    // Both minimums are 1 although the pen has two markers.
    pen.MinimumMarkerCount = 1;
    pen.MinimumHitCount = 1;
    pen.ShareMarkers = pen.DisplayUntracked = pen.DisplayUntrackedMarkers = pen.DisplayLabel =
        pen.DisplayOrientation = pen.ForceExhaustive = pen.PreciseOrientation = false;
    // The pen's origin is the middle between its markers: a length of 120 puts them at z -60 and
    // 60. fabs makes the sign of the length irrelevant.
    const double half = std::fabs(static_cast<double>(m_stylusLength)) / 2.0;
    pen.markers() = {Marker{0.0, 0.0, -half}, Marker{0.0, 0.0, half}};
    stylus.expectedMarkers = 2;
    if (pen.CreateMarlixTrackable(m_createdKitTrackables, kTrackableStylus, m_kitTrackableIndex) != 0)
        return false;
    // The glasses only get their expected marker count here; no kit trackable is created for them
    // in this method.
    m_trackables[kTrackableGlasses][0].expectedMarkers = kGlassesRoles;

    const fs::path listPath =
        folder / kivora::platform::getEnvOr("MARLIX_SECONDARY_TARGETLIST_FILENAME", "secondary.xml");
    std::error_code error;
    // The secondary list is optional: without the file, the start-up goes on with the stylus and
    // the glasses.
    if (!fs::exists(listPath, error))
        return true;
    try {
        const TrackableList list(listPath.string());
        auto& secondary = m_trackables[kTrackableSecondary];
        for (size_t n = 0; n < list.Count(); ++n) {
            const char* name = list.FileName(n);
            if (!name || !*name) {
                KV_ERROR("Failed to extract name of the %d%s filename in the Trackable List",
                         static_cast<int>(n), n == 2 ? "nd" : "th");
                return false;
            }
            const fs::path file = folder / name;
            if (!fs::exists(file, error)) {
                KV_ERROR("Failed to find the Trackable XML file named: %s", file.string().c_str());
                return false;
            }
            std::unique_ptr<Trackable> trackable;
            try {
                // Caught here and not by the outer handler, so that the log names the trackable's
                // own file instead of the list.
                trackable = std::make_unique<Trackable>(file);
            } catch (const std::exception& e) {
                KV_ERROR("%s: %s", e.what(), file.string().c_str());
                return false;
            }
            const int markers = static_cast<int>(trackable->markers().size());
            // More markers than kMaxMarkerEntries are refused as a whole; the list is not cut down
            // to fit.
            if (markers > kMaxMarkerEntries) {
                KV_DEV_ERROR("The trackable %s has %d markers; at most %d are supported",
                             file.string().c_str(), markers, kMaxMarkerEntries);
                return false;
            }
            // The position in the list is both the solution number and the offset of the kit ID:
            // entry 2 gets kTrackableSecondary + 2. Reordering the list file therefore changes the
            // IDs.
            SolutionFrame& solution = secondary[static_cast<int>(n)];
            solution.pose = std::make_unique<PoseRecordBlock>();
            std::memset(solution.pose.get(), 0, sizeof(PoseRecordBlock));
            for (int i = 0; i < 4; ++i)
                solution.pose->pose.matrix[5 * i] = 1.0f;
            solution.expectedMarkers = markers;
            if (trackable->CreateMarlixTrackable(m_createdKitTrackables,
                                                 kTrackableSecondary + static_cast<int>(n),
                                                 m_kitTrackableIndex) != 0)
                return false;
        }
    } catch (const std::exception& e) {
        KV_ERROR("%s: %s", e.what(), listPath.string().c_str());
        return false;
    }
    return true;
}

void Tracker::CreateCameraGroups()
{
    const int grouped = std::min(kit::TT_CameraCount(), 3);
    for (int k = 0; k < grouped; ++k)
        kit::TT_SetCameraGroup(k, 0);
    kit::TT_SetGroupShutterDelay(0, 0);
    kit::TT_SetCameraGroupReconstruction(0, true);
    kit::cCameraGroupFilterSettings filter;
    // The current settings are fetched first, so the fields not changed below go back to the kit
    // as they were.
    kit::TT_CameraGroupFilterSettings(0, filter);
    filter.MinMarkerSize = 4;
    filter.MaxMarkerSize = 6000;
    filter.MinRoundness = 0.2f;
    kit::TT_SetCameraGroupFilterSettings(0, filter);
    if (CameraLibrary::CameraManager* manager = kit::TT_GetCameraManager()) {
        // Read, change one field, write back: the other sync settings are preserved. Without a
        // camera manager this part is skipped.
        CameraLibrary::sSyncSettings sync = manager->GetSyncSettings();
        sync.Mode = 1;
        manager->ApplySyncSettings(sync);
        // Gives the new mode time to take effect before it is read back; a mismatch is logged but
        // does not fail the start-up.
        m_clock.sleepMs(m_timing.syncSettleMs);
        const int mode = manager->GetSyncSettings().Mode;
        if (mode != 1)
            KV_DEV_ERROR("Failed to set MVHub sync mode to Custom. Current value: %d", mode);
    }
}

// ---- calibration file and motherboard type ---------------------------------

bool Tracker::LoadCalibration()
{
    // Held through the load, so setCalibrationFileValid and deletePendingCalibration cannot remove
    // the file while the kit reads it.
    std::lock_guard<std::recursive_mutex> hold(m_calibrationLock);
    if (m_pendingCalibration.empty()) {
        KV_DEV_ERROR("Environment Error: Failed to determine Marlix Calibration File Name");
        return false;
    }
    // Having a path is not enough: a file marked invalid is refused before the kit sees it.
    if (!m_calibrationValid) {
        KV_DEV_WARN("Calibration file is marked invalid!");
        return false;
    }
    std::error_code error;
    if (!fs::exists(m_pendingCalibration, error)) {
        KV_DEV_ERROR("Marlix Error: Failed to find the Marlix Calibration File: %s",
                     m_pendingCalibration.c_str());
        return false;
    }
    int result;
    try {
        result = kit::TT_LoadCalibration(m_pendingCalibration.c_str());
    } catch (...) {
        // An exception from the kit becomes an ordinary failure code, so both kinds of failure
        // share the log line below.
        result = kit::KIT_FAILED;
    }
    if (result == 0)
        return true;
    KV_DEV_ERROR("Marlix Error: Failed to load the Marlix Calibration File(%s) : %s",
                 m_pendingCalibration.c_str(), kit::TT_GetResultString(result));
    return false;
}

// Sets the validity flag and the pending path together. A null path forgets the pending file, and
// a new path replaces it; in both cases the old file is deleted if it lies in the temporary
// folder.
void Tracker::setCalibrationFileValid(bool valid, const char* path)
{
    std::lock_guard<std::recursive_mutex> hold(m_calibrationLock);
    m_calibrationValid = valid;
    if (!path) {
        if (!m_pendingCalibration.empty())
            deletePending("3", m_pendingCalibration);
        m_pendingCalibration.clear();
        return;
    }
    // Announcing the same path again must not delete the file that is about to be loaded.
    if (!m_pendingCalibration.empty() && m_pendingCalibration != path)
        deletePending("2", m_pendingCalibration);
    m_pendingCalibration = path;
}

void Tracker::GetCalibrationFileStatus(bool& valid, std::string& path) const
{
    // One lock for both values, so the flag belongs to the path returned with it.
    std::lock_guard<std::recursive_mutex> hold(m_calibrationLock);
    valid = m_calibrationValid;
    path = m_pendingCalibration;
}

void Tracker::deletePendingCalibration()
{
    std::lock_guard<std::recursive_mutex> hold(m_calibrationLock);
    if (!m_pendingCalibration.empty())
        deletePending("1", m_pendingCalibration);
    // The validity flag is left alone; the empty path is enough to make LoadCalibration fail until
    // a new one is set.
    m_pendingCalibration.clear();
}

void Tracker::SetMotherboardType(int type)
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    // Returning early keeps rotations from custom settings when the same type is reported again; a
    // changed type of 0 or 1 overwrites them.
    if (type == m_motherboardType)
        return;
    m_motherboardType = type;
    float* r = m_cameraParams.rotationDegrees;
    // Other types leave the rotations as they are.
    if (type == 0) {
        r[0] = r[1] = r[2] = r[3] = 0.0f;
    } else if (type == 1) {
        // Slots alternate left and right, so each pair gets opposite angles: 30 degrees for the
        // left camera, -30 for the right.
        r[0] = 30.0f;
        r[1] = -30.0f;
        r[2] = 30.0f;
        r[3] = -30.0f;
    }
}

} // namespace mvr
