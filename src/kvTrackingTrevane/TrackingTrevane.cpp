/*
 * Runs the Trevane camera tracking library on a worker thread and turns its results into records
 * posted to an event sink. Setup chooses a calibration, initialises the library and hands back its
 * data-ready event; each round then gathers poses, markers, blobs, imager values and statistics
 * into one batch. Stall checks run in rounds and on timeouts and post a code, while
 * AttemptRecovery restarts the thread for a pending calibration file. The scene object is kept
 * across such restarts. m_workerLock guards the calibration state, m_imageServersLock the image
 * servers.
 */
#include "kvTrackingTrevane/TrackingTrevane.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/CameraNumbering.h"
#include "KvVexalBase/VexalCamShmServer.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "Platform/Environment/Environment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace mvr {

namespace {

// Caps the per-camera loops whatever count the library reports; GetCameraCount passes that count
// on uncapped.
constexpr int kMaxCameras = 4;
constexpr double kSecondsPerMs = 0.001;

// Thread restarts of the process; the first start is not counted.
int s_resetCount = -1;
// Statistics of the previous round, for the power hints.
std::optional<Trevane::SystemTrackedStatistics> s_previousStatistics;

// The performance timer in seconds, for record times. The stall check uses m_timing.clock in
// milliseconds instead, so the two must not be mixed.
double nowSeconds() { return kivora::getPerformanceTimeMs() * kSecondsPerMs; }

// The error_code overload reports trouble without throwing: a missing or unreadable path counts as
// absent, and so does a directory.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A library point (x, y, z) turned by -90 degrees about x: (x, z, -y).
void rotatePoint(const cv::Point3d& p, float out[3]) {
    // The sine is -1 and the cosine practically 0, so the point (1, 2, 3) becomes (1, 3, -2).
    const double s = std::sin(-M_PI / 2), c = std::cos(-M_PI / 2);
    out[0] = float(p.x);
    out[1] = float(c * p.y - s * p.z);
    out[2] = float(s * p.y + c * p.z);
}

// The same turn of a row-major pose: rows 1 and 2 become r2 and -r1.
void rotatePose(const float in[16], float out[16]) {
    // All four columns are turned, so a translation held in column 3 turns with the axes, and row
    // 3 is copied as it is. The two arrays must be different: out[4 + col] is written before in[4
    // + col] is read a second time.
    const double s = std::sin(-M_PI / 2), c = std::cos(-M_PI / 2);
    for (int col = 0; col < 4; ++col) {
        out[col] = in[col];
        out[4 + col] = float(c * in[4 + col] - s * in[8 + col]);
        out[8 + col] = float(s * in[4 + col] + c * in[8 + col]);
        out[12 + col] = in[12 + col];
    }
}

// The valid flag is the caller's verdict and may be stricter than the blob's own, as for glasses
// markers, which also need a found pose. The found and radius fields are left alone; callers that
// want them set them afterwards.
void fillBlob(BlobEntry& e, const Trevane::BlobResult& b, int target, int positionCode, bool valid) {
    e.valid = valid ? 1 : 0;
    e.target = target;
    e.positionCode = positionCode;
    e.x = b.x;
    e.y = b.y;
    e.libraryValue24 = b.undistortedX;
    e.libraryValue28 = b.undistortedY;
    e.area = b.area;
    e.aspect = b.aspect;
    e.libraryValue44 = b.roundness;
    e.width = b.width;
    e.height = b.height;
}

// Entry for a marker that a camera does not see. The coordinates are -1 because 0 is a possible
// image position; the flags stay 0 from the memset.
void emptyBlob(BlobEntry& e, int target, int positionCode) {
    std::memset(&e, 0, sizeof(e));
    e.target = target;
    e.positionCode = positionCode;
    e.x = e.y = -1.f;
    e.libraryValue24 = e.libraryValue28 = -1.f;
}

// Stylus markers that are not part of the stylus are left out while the
// library reports a residual below 0.17 and more than one marker exists.
bool skipUnselected(const std::vector<Trevane::Markers>& markers, const Trevane::SystemTrackedStatistics& stats) {
    if (markers.size() <= 1) return false;
    // One low value is enough, wherever it stands in the list.
    return std::any_of(stats.reals.begin(), stats.reals.end(), [](double v) { return v < 0.17; });
}

// Views the scratch payload as a record type. The static_assert stops the build when a record
// outgrows the message; fields that a fill function does not write stay as appendRecord's clear()
// left them.
template <typename Record>
Record& as(uint8_t* payload) {
    static_assert(sizeof(Record) <= kIpcMaxPayloadSize);
    return *reinterpret_cast<Record*>(payload);
}

}  // namespace

TrackingTrevane::TrackingTrevane(kivora::Logger* logger, VexalEventHandler* sink, void* /*window*/,
                                 const CameraImageServers* servers, bool preventSleep,
                                 const settings::Glimra* settings, float stylusLengthMeters, int boardType,
                                 Timing timing)
    : ITracking(VexalThread::Timing{timing.setupRetryMs, 10000}),
      m_sink(sink),
      m_preventSleep(preventSleep),
      m_logger(logger ? logger : kivora::Logger::getInstance()),
      m_timing(std::move(timing)),
      m_scratch(std::make_unique<IpcMessage>()) {
    if (servers) m_imageServers = *servers;
    // Replaces the logger of the whole process, but only when the caller passed one; otherwise the
    // existing instance is used.
    if (logger) kivora::Logger::setInstance(logger);
    // A caller can supply its own clock, which must count milliseconds on the same base as the
    // library's frame times, because checkForAcquisitionReset subtracts one from the other.
    if (!m_timing.clock) m_timing.clock = [] { return kivora::getPerformanceTimeMs(); };
    m_waitTimeoutMs = 50;
    m_workOnTimeout = false;
    // Must come before AttemptRecovery, which returns at once without a pending file. From here on
    // the file belongs to this object: it is deleted from disk when it has been used or replaced,
    // or at the latest by the destructor.
    if (settings && settings->hasCalFile()) m_pendingCalibration = settings->getCalFile();
    AttemptRecovery();
    // The scene is made by threadSetup on the worker thread during AttemptRecovery, so it is
    // looked up only now. If no existing calibration file was pending, no thread was started, the
    // scene is null and the length, board type and settings are not applied.
    if (Trevane::SceneProcessing* sp = m_scene.load()) {
        sp->SetStylusLengthMeters(double(stylusLengthMeters));
        sp->SetMotherboardType(boardType);
        if (settings) ApplySettings(*settings, nullptr);
    }
}

TrackingTrevane::~TrackingTrevane() {
    // The thread has to end first: its rounds use the scene through a raw pointer, which must not
    // be deleted under them.
    quit();
    delete m_scene.exchange(nullptr);
    {
        std::lock_guard<std::mutex> l(m_imageServersLock);
        m_imageServers.clear();
    }
    deletePendingFile(1);
}

// Removes the file from disk and forgets its path, even if the removal fails. The site number only
// tells the callers apart in the log. Callers hold m_workerLock, except the destructor, which
// comes here after the thread has been ended.
void TrackingTrevane::deletePendingFile(int site) {
    if (m_pendingCalibration.empty()) return;
    KV_DEV_STATUS("[%d] deleting calibration file @ %s", site, m_pendingCalibration.c_str());
    std::remove(m_pendingCalibration.c_str());
    m_pendingCalibration.clear();
}

// Posts an event that carries a bare code, as opposed to the record events built by appendRecord.
// Without a sink nothing happens, so callers need no test of their own.
void TrackingTrevane::postCode(int32_t code) {
    if (!m_sink) return;
    GlimraOfMarlixesEvent event(code);
    m_sink->postEvent(event);
}

void TrackingTrevane::HammerLittle() { postCode(GLIMRA_EVENT_HAMMER_LITTLE); }
void TrackingTrevane::RebootBoard() { postCode(GLIMRA_EVENT_REBOOT_BOARD); }
void TrackingTrevane::TrackingRecovered() { postCode(GLIMRA_EVENT_TRACKING_RECOVERED); }
void TrackingTrevane::SetTrackingActive(bool active) {
    postCode(active ? GLIMRA_EVENT_TRACKING_ACTIVE : GLIMRA_EVENT_TRACKING_INACTIVE);
}

// ---- thread ---------------------------------------------------------------------
std::optional<kivora::platform::WaitItem> TrackingTrevane::threadSetup(uint64_t /*attempt*/) {
    KV_DEV_STATUS("%s() -- starting threadSetup", "mvr::TrackingTrevane::threadSetup");
    // The lock is tried rather than waited for, so a quit request can end the setup while another
    // thread holds it; the wait on the quit event doubles as the pause between tries. Once taken,
    // the lock is held to the end of the setup, so the pending path cannot change while it is in
    // use.
    std::unique_lock<std::recursive_mutex> lock(m_workerLock, std::try_to_lock);
    while (!lock.owns_lock()) {
        KV_DEV_STATUS("%s() -- failed to acquire m_csWorkerThread", "mvr::TrackingTrevane::threadSetup");
        if (m_quitEvent.wait(1)) return std::nullopt;
        lock.try_lock();
    }
    // Each setup attempt starts from the inactive state; appendStatistics reports activity later
    // from the tracking counters.
    if (m_preventSleep) SetTrackingActive(false);
    // Made by the first setup and reused by later ones. threadExit only stops it, and the
    // destructor deletes it.
    if (!m_scene.load()) {
        Trevane::SceneProcessing* sp = new (std::nothrow) Trevane::SceneProcessing(m_logger);
        if (!sp) {
            KV_DEV_ERROR("Trevane: failed to create SceneProcessing object");
            return std::nullopt;
        }
        m_scene.store(sp);
    }
    Trevane::SceneProcessing* sp = m_scene.load();
    // A calibration marked invalid blocks the start: each attempt gives up here until
    // setCalibrationFileValid sets the flag again.
    if (!m_calibrationFileValid) {
        KV_DEV_WARN("Trevane: Calibration file is marked invalid!");
        return std::nullopt;
    }
    Trevane::CompleteRuntimeParams params;
    Trevane::StartupParams& startup = params.Startup();
    char environment[260] = {};
    // Copied into a fixed buffer, which has room for a path of 259 characters and the closing
    // zero.
    if (const std::optional<std::string> value = kivora::platform::getEnv("KIVORA_TREVANE_PARAMS"))
        std::snprintf(environment, sizeof environment, "%s", value->c_str());
    // The order of choice is the pending file, then the file named by the environment variable if
    // it exists, then the working directory. The pending path is not tested here, so a missing
    // file is left for Initialize to judge and is not replaced by a fallback.
    if (!m_pendingCalibration.empty()) {
        KV_DEV_STATUS("Trevane: using specified cal file: %s", m_pendingCalibration.c_str());
        startup.CompleteRuntimeParamsFile() = m_pendingCalibration;
    } else if (environment[0] && fileExists(environment)) {
        KV_DEV_STATUS("Trevane: using environment cal file: %s", environment);
        startup.CompleteRuntimeParamsFile() = environment;
    } else {
        KV_DEV_STATUS("Trevane: no cal file specified");
        // With an error_code a failing current_path gives an empty path instead of an exception.
        std::error_code ec;
        const std::string cwd = std::filesystem::current_path(ec).string();
        startup.CameraType() = 0;
        startup.IntrinsicImageMode() = startup.ExtrinsicImageMode() = startup.WorldImageMode() = 0;
        startup.IntrinsicCalibrationDirectory() = startup.ExtrinsicCalibrationDirectory() =
            startup.WorldCalibrationDirectory() = cwd;
        const std::string paramsFile = cwd + "/params.xml";
        // Loaded after the defaults above, so that values from the file are not overwritten by
        // them.
        if (fileExists(paramsFile)) startup.Load(paramsFile);
    }
    kivora::Event* ready = nullptr;
    // Evaluated from left to right: the event is asked for only after Initialize has succeeded,
    // and it must be valid because the thread is to wait on it. A failure of any of these steps
    // posts the little hammer code before the attempt is given up.
    if (!sp->Initialize(params, nullptr) || !(ready = sp->GetNewDataReadyEvent()) || !ready->valid()) {
        postCode(GLIMRA_EVENT_HAMMER_LITTLE);
        return std::nullopt;
    }
    // The camera records go out before the first round, so a receiver knows each camera's place
    // and lens values before tracking data refers to them. An exception here fails the setup
    // instead of leaving the thread function.
    try {
        std::vector<GlimraOfMarlixesEvent> batch;
        appendInitialCameraRecords(batch);
        if (m_sink && !batch.empty()) m_sink->postEvents(batch);
    } catch (const std::exception& e) {
        KV_DEV_ERROR("Error reporting initial Marlix state: %s", e.what());
        return std::nullopt;
    }
    return ready->waitItem();
}

// One tracking round. An exception ends the round, and a batch not yet posted is lost with it, but
// the thread goes on to the next round; the result is -1 either way.
int TrackingTrevane::threadWorker() {
    Trevane::SceneProcessing* sp = m_scene.load();
    if (!sp) return -1;
    try {
        checkForAcquisitionReset(1);
        std::vector<GlimraOfMarlixesEvent> batch;
        // A starting size only. Two targets and four cameras give 2 poses, 2 marker records, 1
        // blob record, 4 imagers and 1 statistics record, 10 in all, and the vector grows as
        // needed.
        batch.reserve(9);
        // Target 0 is the stylus and target 1 the glasses. For each target the pose comes directly
        // before its markers in the batch.
        const int targets = sp->GetUsingSecondaryInputDevice() ? 3 : 2;
        for (int t = 0; t < targets; ++t) {
            appendPose(batch, t);
            appendMarkers(batch, t);
        }
        appendBlobs(batch);
        Trevane::ImageAcquisition* acq = sp->GetImageAcquisition();
        const int connected = acq ? acq->GetNumConnectedCameras() : 0;
        for (int j = 0; j < connected && j < kMaxCameras; ++j)
            if (sp->GetImageProcessing(j)) appendImager(batch, j);
        // Set only once the pose, marker, blob and imager records of a round have been gathered,
        // so a round that throws earlier does not make IsTrackingReady true.
        if (!m_trackingReady) m_trackingReady = true;
        appendStatistics(batch);
        if (m_sink) m_sink->postEvents(batch);
        // Images go out in every fifth round, while display is on and the thread is not being
        // stopped, and after the records of the same round.
        if (sp->GetDisplayImages() && isRunning() && getWorkerCount() % 5 == 0) sendImages();
    } catch (const std::exception& e) {
        KV_DEV_ERROR("Error in the tracking round: %s", e.what());
    }
    return -1;
}

void TrackingTrevane::sendImages() {
    Trevane::SceneProcessing* sp = m_scene.load();
    Trevane::ImageAcquisition* acq = sp ? sp->GetImageAcquisition() : nullptr;
    if (!acq) return;
    const int connected = acq->GetNumConnectedCameras();
    for (int j = 0; j < connected && j < kMaxCameras; ++j) {
        Trevane::ImageProcessing* ip = sp->GetImageProcessing(j);
        const auto camera = cameraByAcquisitionIndex(j);
        if (!ip || !camera) continue;
        // Each camera's copy keeps its buffer from one round to the next.
        cv::Mat& image = m_sentImages[size_t(j)];
        {
            // The library's image lock covers only the 8-bit copy. Sending happens after its
            // release, so a slow image server does not hold up the image processing.
            Trevane::ImageProcessing::AutoLock lock(*ip, 0);
            const cv::Mat& raw = ip->GetImageRaw();
            if (raw.empty())
                image.release();
            else
                raw.convertTo(image, CV_8U);
        }
        if (image.empty()) continue;
        // Held during the lookup and the sending, so SetCameraImageServers cannot replace the map
        // while one of its servers is in use. The map is keyed by position code, not by the
        // library's camera index j.
        std::lock_guard<std::mutex> l(m_imageServersLock);
        if (m_imageServers.empty()) continue;
        const auto it = m_imageServers.find(camera->positionCode);
        if (it == m_imageServers.end() || !it->second) continue;
        it->second->sendImage(image.data, image.cols, image.rows, 1, camera->positionCode, nowSeconds(), 1000);
    }
}

// Stops the processing but keeps the scene and its calibration-independent use for the next setup,
// which calls Initialize on the same object.
int TrackingTrevane::threadExit() {
    if (Trevane::SceneProcessing* sp = m_scene.load()) {
        sp->SetEnabled(false);
        sp->Stop();
    }
    return 0;
}

// Without new data there are no worker rounds, so a stall would go unnoticed if the check ran only
// there.
void TrackingTrevane::threadTimeoutHandler() { checkForAcquisitionReset(0); }

// As soon as a scene exists its own figures are reported; the base class's thread figures serve
// only before that. getAverageWorkTime does the same.
double TrackingTrevane::getAveragePeriod() const {
    if (Trevane::SceneProcessing* sp = m_scene.load()) return sp->GetPeriodMilliseconds();
    return VexalThread::getAveragePeriod();
}

double TrackingTrevane::getAverageWorkTime() const {
    if (Trevane::SceneProcessing* sp = m_scene.load()) return sp->GetExecutionMilliseconds();
    return VexalThread::getAverageWorkTime();
}

bool TrackingTrevane::IsTrackingReady() {
    Trevane::SceneProcessing* sp = m_scene.load();
    // A running thread is not enough: the ready flag, set by a round or through SetTrackingReady,
    // and the library's own readiness are needed as well.
    return isRunning() && m_trackingReady && sp && sp->RuntimeReady();
}

void TrackingTrevane::SetTrackingReady(bool ready) { m_trackingReady = ready; }

// ---- recovery and calibration files ---------------------------------------------------
bool TrackingTrevane::checkForAcquisitionReset(int tag) {
    Trevane::SceneProcessing* sp = m_scene.load();
    if (!sp) return false;
    const double now = m_timing.clock();
    // At most one request per kHammerIntervalMs, so a lasting stall does not post the code in each
    // round or timeout.
    if (now - m_lastHammerTimeMs < kHammerIntervalMs) return false;
    Trevane::ImageAcquisition* acq = sp->GetImageAcquisition();
    if (!acq) return false;
    const double lastFrame = acq->GetLastFrameTimeMs();
    std::int64_t failed = 0;
    // Either sign is enough: the library reports a stall itself, or the last frame is more than
    // kStallLimitMs old.
    if (!acq->IsAcquisitionStalled(&failed) && !(now - lastFrame > kStallLimitMs)) return false;
    m_lastHammerTimeMs = now;
    KV_DEV_ERROR(" [%d] -- invoking little hammer (diffMs = %f)", tag, now - lastFrame);
    // This only posts a code. Carrying out the reset is left to whoever receives the event.
    HammerLittle();
    return true;
}

// Restarts the thread so that its setup loads the pending calibration; without an existing pending
// file it does nothing. m_workerLock is taken only in short blocks, because threadSetup needs it
// on the worker thread: holding it through waitUntilSetUp would keep that setup from finishing.
void TrackingTrevane::AttemptRecovery() {
    std::string pending;
    {
        std::lock_guard<std::recursive_mutex> l(m_workerLock);
        pending = m_pendingCalibration;
    }
    if (pending.empty() || !fileExists(pending)) return;
    Trevane::SceneProcessing* sp = m_scene.load();
    // A scene whose setup has not completed is left alone; threadSetup reads the pending path
    // itself.
    if (sp && !isSetUp()) return;
    if (sp && sp->RuntimeReady()) {
        Trevane::CompleteRuntimeParams loaded;
        // A file that cannot be loaded here does not end the recovery; it goes on to the restart
        // like a changed one.
        if (loaded.Load(pending)) {
            const Trevane::CompleteRuntimeParams current = sp->GetCompleteRuntimeParams();
            // Only a calibration equal to the running one is used up here; a
            // changed one stays pending, so the restart below loads it.
            if (sp->Mode() == Trevane::ActiveModeRunning && current == loaded) {
                std::lock_guard<std::recursive_mutex> l(m_workerLock);
                deletePendingFile(4);
                KV_STATUS("AttemptRecovery: tracking is ready and calibration has not changed. Not resetting.");
                return;
            }
        }
    }
    // Counting begins at -1: the first start brings it to 0 and logs nothing, the next one logs
    // Count = 1.
    if (++s_resetCount != 0) KV_STATUS("Reseting Trevane: Count = %d", s_resetCount);
    double stylusLength = 0;
    int boardType = -1;
    // Read before the thread is stopped and written back after the restart, so the new
    // initialisation cannot lose them.
    if (sp) {
        stylusLength = sp->GetStylusLengthMeters();
        boardType = sp->GetMotherboardType();
    }
    quit();
    // When the restart fails or takes too long the file stays pending, and a later call can try it
    // again.
    if (!create("TrackingTrevane") || !waitUntilSetUp(m_timing.restartSetupWaitMs)) return;
    {
        std::lock_guard<std::recursive_mutex> l(m_workerLock);
        deletePendingFile(5);
    }
    // This is the pointer from before the restart. On the very first start it is null although a
    // scene exists by now; the constructor then sets both values.
    if (sp) {
        sp->SetStylusLengthMeters(stylusLength);
        sp->SetMotherboardType(boardType);
    }
}

// Only records the new state; AttemptRecovery does the restart. A different path deletes the file
// pending before, while the same path must not, since that file is still to be loaded. A null path
// drops the pending file whatever the valid flag says.
void TrackingTrevane::setCalibrationFileValid(bool valid, const char* path) {
    std::lock_guard<std::recursive_mutex> l(m_workerLock);
    m_calibrationFileValid = valid;
    if (path) {
        if (!m_pendingCalibration.empty() && m_pendingCalibration != path) deletePendingFile(2);
        m_pendingCalibration = path;
    } else {
        deletePendingFile(3);
    }
}

void TrackingTrevane::GetCalibrationFileStatus(bool& valid, std::string& path) {
    // One lock for both values, so the flag and the path belong to the same call of
    // setCalibrationFileValid.
    std::lock_guard<std::recursive_mutex> l(m_workerLock);
    valid = m_calibrationFileValid;
    path = m_pendingCalibration;
}

void TrackingTrevane::SetVerificationMode(bool on) {
    Trevane::SceneProcessing* sp = m_scene.load();
    if (!sp) return;
    const int mode = sp->Mode();
    // Relies on the numeric order of the modes: at ActiveModeWorld or below the switch is refused,
    // so a scene that has not got as far as running is not forced into another mode.
    if (mode > Trevane::ActiveModeWorld)
        sp->ChangeMode(on ? Trevane::ActiveModeVerification : Trevane::ActiveModeRunning);
    else
        KV_DEV_ERROR("Cannot toggle Verification mode because must be at least in Running mode. Current: %d", mode);
}

bool TrackingTrevane::IsVerificationMode() {
    Trevane::SceneProcessing* sp = m_scene.load();
    return sp && sp->Mode() == Trevane::ActiveModeVerification;
}

// ---- settings -----------------------------------------------------------------------------
bool TrackingTrevane::ApplyCustomValues(const settings::Glimra& s) {
    // Writes only the values present in the settings and leaves the others as they are, so several
    // settings can be laid over each other. The lock is recursive, which lets ApplySettings and
    // ImportCustomValues call this while holding it. False means that no camera is connected and
    // nothing was written.
    std::lock_guard<std::recursive_mutex> l(m_workerLock);
    Trevane::SceneProcessing* sp = m_scene.load();
    Trevane::ImageAcquisition* acq = sp ? sp->GetImageAcquisition() : nullptr;
    if (!acq || acq->GetNumConnectedCameras() <= 0) return false;
    auto applyGroup = [&](const settings::CameraParams& p, int a, int b) {
        for (int cam : {a, b}) {
            if (p.hasExposure()) acq->SetExposure(cam, p.getExposure());
        }
        if (p.hasIllumination())
            for (int cam : {a, b}) {
                acq->SetIllumination(cam, p.getIllumination());
                acq->SetDefaultMapIlluminationValue(cam, p.getIllumination());
            }
        if (p.hasThreshold())
            for (int cam : {a, b}) acq->SetThreshold(cam, p.getThreshold());
    };
    // The numbers are acquisition indexes: 1 and 2 form the inner pair, 0 and 3 the outer one.
    if (s.hasInnerCameras()) applyGroup(s.getInnerCameras(), 1, 2);
    if (s.hasOuterCameras()) applyGroup(s.getOuterCameras(), 0, 3);
    if (s.hasShutterDelay()) {
        const auto& d = s.getShutterDelay();
        if (d.hasInner()) {
            // Within a pair the left camera has the higher index: inner left is 2 and right 1,
            // outer left is 3 and right 0.
            if (d.getInner().hasLeft()) acq->SetShutterDelay(2, d.getInner().getLeft());
            if (d.getInner().hasRight()) acq->SetShutterDelay(1, d.getInner().getRight());
        }
        if (d.hasOuter()) {
            if (d.getOuter().hasLeft()) acq->SetShutterDelay(3, d.getOuter().getLeft());
            if (d.getOuter().hasRight()) acq->SetShutterDelay(0, d.getOuter().getRight());
        }
    }
    if (s.hasGutter()) {
        const auto& g = s.getGutter();
        auto apply = [&](const settings::PairValues<cv::Rect>& pair) {
            for (int side = 0; side < 2; ++side) {
                const bool set = side == 0 ? pair.hasLeft() : pair.hasRight();
                if (!set) continue;
                const cv::Rect& r = side == 0 ? pair.getLeft() : pair.getRight();
                sp->SetDistortionGutter({r.x, r.y, r.width, r.height});
            }
        };
        if (g.hasInner()) apply(g.getInner());
        if (g.hasOuter()) apply(g.getOuter());
    }
    return true;
}

bool TrackingTrevane::ImportCustomValues(const char* path) {
    std::lock_guard<std::recursive_mutex> l(m_workerLock);
    try {
        // Without a path the glimra_settings.xml of the Kivora folder is read. A missing file is
        // an ordinary case and gives false without a log entry.
        const std::string file = path ? std::string(path) : kivora::getKivoraXmlFolder(false) + "/glimra_settings.xml";
        if (!fileExists(file)) return false;
        settings::Glimra record;
        if (!record.load(file)) return false;
        return ApplyCustomValues(record);
    } catch (const std::exception& e) {
        KV_DEV_ERROR("Error importing custom Glimra values: %s", e.what());
        return false;
    }
}

void TrackingTrevane::ApplySettings(const settings::Glimra& s, const char* /*userSettingsPath*/) {
    std::lock_guard<std::recursive_mutex> l(m_workerLock);
    if (!m_scene.load()) return;
    // The order decides: the file read by ImportCustomValues is applied second, so its values win
    // over the same ones in the given settings.
    ApplyCustomValues(s);
    ImportCustomValues(nullptr);
}

void TrackingTrevane::SetDisplayImages(bool on) {
    if (Trevane::SceneProcessing* sp = m_scene.load()) sp->SetDisplayImages(on);
}

int TrackingTrevane::GetCameraCount() {
    Trevane::SceneProcessing* sp = m_scene.load();
    Trevane::ImageAcquisition* acq = sp ? sp->GetImageAcquisition() : nullptr;
    return acq ? acq->GetNumConnectedCameras() : 0;
}

// The record is cleared and given its position code before any test, so an unknown camera (j = -1)
// or an acquisition that is not ready yields zeros that still name the position asked for.
void TrackingTrevane::fillImager(int j, int positionCode, CameraImagerRecord& r) {
    std::memset(&r, 0, sizeof r);
    r.positionCode = positionCode;
    Trevane::SceneProcessing* sp = m_scene.load();
    Trevane::ImageAcquisition* acq = sp ? sp->GetImageAcquisition() : nullptr;
    if (!acq || !acq->Ready() || j < 0) return;
    bool enabled = false;
    r.illuminationEnabled = 0;
    r.illumination = double(acq->GetIllumination(j, &enabled));
    r.exposure = double(acq->GetExposure(j));
    r.threshold = double(acq->GetThreshold(j));
    r.shutterDelay = 0;
    Trevane::ImageProcessing* ip = sp->GetImageProcessing(j);
    r.rotationDegrees = ip ? ip->CameraRotationDegrees() : 0.0;
    double period = 0;
    acq->GetAverageFramePeriodMs(period);
    // From a period in milliseconds to whole frames per second: 16 ms gives 62.5, cut to 62. A
    // period not known yet gives 0 and avoids a division by zero.
    r.framesPerSecond = period > 0 ? int(1.0 / (period * kSecondsPerMs)) : 0;
}

void TrackingTrevane::GetCameraImager(bool stylusCamera, bool leftCamera, CameraImagerRecord& record) {
    const int code = cameraPositionCode(stylusCamera, leftCamera);
    const auto camera = cameraByPositionCode(code);
    // Callers name a camera by its role, the library by acquisition index. A position without a
    // camera becomes -1, which fillImager answers with an empty record.
    fillImager(camera ? camera->acquisitionIndex : -1, code, record);
}

// Unlike ApplyCustomValues this has no notion of an absent value: the fields are written as they
// stand, zeros included, so the caller must fill the whole record. A position without a camera is
// ignored.
void TrackingTrevane::SetCameraImager(bool stylusCamera, bool leftCamera, const CameraImagerRecord& record) {
    const auto camera = cameraByPositionCode(cameraPositionCode(stylusCamera, leftCamera));
    Trevane::SceneProcessing* sp = m_scene.load();
    Trevane::ImageAcquisition* acq = sp ? sp->GetImageAcquisition() : nullptr;
    if (!camera || !acq) return;
    const int j = camera->acquisitionIndex;
    acq->SetIlluminationEnabled(j, record.illuminationEnabled != 0);
    // The record's fractions are cut off here, since the library is given whole numbers: 12.7 is
    // set as 12.
    acq->SetIllumination(j, int(record.illumination));
    acq->SetExposure(j, int(record.exposure));
    acq->SetThreshold(j, int(record.threshold));
    acq->SetShutterDelay(j, record.shutterDelay);
    if (Trevane::ImageProcessing* ip = sp->GetImageProcessing(j)) ip->SetCameraRotationDegrees(record.rotationDegrees);
}

namespace {

using CriteriaGetter = void (Trevane::SceneProcessing::*)(double[3]) const;
using CriteriaSetter = void (Trevane::SceneProcessing::*)(const double[3]);

// Blob criteria are floats on the interface and doubles in the library.
void getCriteria(Trevane::SceneProcessing* sp, CriteriaGetter get, float criteria[3]) {
    // Cleared first, so the caller gets defined values even when there is no scene.
    std::fill(criteria, criteria + 3, 0.f);
    if (!sp) return;
    double d[3];
    (sp->*get)(d);
    for (int i = 0; i < 3; ++i) criteria[i] = float(d[i]);
}

void setCriteria(Trevane::SceneProcessing* sp, CriteriaSetter set, const float criteria[3]) {
    if (!sp) return;
    const double d[3] = {criteria[0], criteria[1], criteria[2]};
    (sp->*set)(d);
}

}  // namespace

void TrackingTrevane::GetGlassesBlobCriteria(float criteria[3]) {
    getCriteria(m_scene.load(), &Trevane::SceneProcessing::GetGlassesBlobCriteria, criteria);
}

void TrackingTrevane::SetGlassesBlobCriteria(const float criteria[3]) {
    setCriteria(m_scene.load(), &Trevane::SceneProcessing::SetGlassesBlobCriteria, criteria);
}

void TrackingTrevane::GetStylusBlobCriteria(float criteria[3]) {
    getCriteria(m_scene.load(), &Trevane::SceneProcessing::GetStylusBlobCriteria, criteria);
}

void TrackingTrevane::SetStylusBlobCriteria(const float criteria[3]) {
    setCriteria(m_scene.load(), &Trevane::SceneProcessing::SetStylusBlobCriteria, criteria);
}

void TrackingTrevane::GetStylusPrediction3D(StylusPrediction3DRecord& prediction) {
    // Without a scene the cleared record reads as not valid.
    std::memset(&prediction, 0, sizeof prediction);
    if (Trevane::SceneProcessing* sp = m_scene.load()) {
        bool valid = false;
        sp->GetStylusPrediction3D(valid, prediction.points);
        prediction.valid = valid ? 1 : 0;
    }
}

void TrackingTrevane::SetStylusPrediction3D(const StylusPrediction3DRecord& prediction) {
    if (Trevane::SceneProcessing* sp = m_scene.load()) sp->SetStylusPrediction3D(prediction.valid != 0, prediction.points);
}

bool TrackingTrevane::SaveDebugImages(const DebugImagesRecord& request) {
    Trevane::SceneProcessing* sp = m_scene.load();
    if (!sp) return false;
    // The text fields have a fixed size, and a name that fills one has no closing zero; strnlen
    // keeps the copy within the field.
    const std::string folder(request.folder, strnlen(request.folder, sizeof request.folder));
    const std::string name(request.rootName, strnlen(request.rootName, sizeof request.rootName));
    return sp->SaveImageSet(folder.c_str(), name.c_str(), 6);
}

void TrackingTrevane::GetMaxDeltaPositionMm(int delta[3]) {
    std::fill(delta, delta + 3, 0);
    if (Trevane::SceneProcessing* sp = m_scene.load()) sp->GetMaxDeltaPositionMm(delta);
}

void TrackingTrevane::SetMaxDeltaPositionMm(const int delta[3]) {
    if (Trevane::SceneProcessing* sp = m_scene.load()) sp->SetMaxDeltaPositionMm(delta);
}

bool TrackingTrevane::GetBlobGutter(int camera, BlobGutterRecord& gutter) {
    // The library is asked for a single gutter without naming a camera, so the camera number is
    // only passed back. Position and size become edges: x 10 with width 20 gives 10 and 30.
    // Without a scene the record is left as it was, though the result is still true.
    if (Trevane::SceneProcessing* sp = m_scene.load()) {
        const Trevane::DistortionGutter g = sp->GetDistortionGutter();
        gutter = {camera, g.x, g.y, g.x + g.width, g.y + g.height};
    }
    return true;
}

bool TrackingTrevane::SetBlobGutter(int /*camera*/, const BlobGutterRecord& gutter) {
    Trevane::SceneProcessing* sp = m_scene.load();
    // A rectangle without width or height changes nothing and still returns true.
    if (!sp || gutter.left == gutter.right || gutter.top == gutter.bottom) return true;
    // The edges may come in either order: left 30 and right 10 give x 10 and width 20.
    sp->SetDistortionGutter({std::min(gutter.left, gutter.right), std::min(gutter.top, gutter.bottom),
                             std::abs(gutter.right - gutter.left), std::abs(gutter.bottom - gutter.top)});
    return true;
}

float TrackingTrevane::GetStylusLengthMeters() {
    Trevane::SceneProcessing* sp = m_scene.load();
    // -1 stands for "no scene", a value no real length can have.
    return sp ? float(sp->GetStylusLengthMeters()) : -1.f;
}

void TrackingTrevane::SetStylusLengthMeters(const float& meters) {
    if (Trevane::SceneProcessing* sp = m_scene.load()) sp->SetStylusLengthMeters(double(meters));
}

void TrackingTrevane::GetVelmoraSerialNumber(std::string& serial) {
    // Without a scene the caller's string keeps its old content.
    if (Trevane::SceneProcessing* sp = m_scene.load()) serial = sp->GetCompleteRuntimeParams().VelmoraSerialNumber();
}

void TrackingTrevane::SetMotherboardType(int boardType) {
    if (Trevane::SceneProcessing* sp = m_scene.load()) sp->SetMotherboardType(boardType);
}

void TrackingTrevane::SetCameraImageServers(const CameraImageServers& servers) {
    // Handing the object its own map changes nothing, so it returns before the lock.
    if (&servers == &m_imageServers) return;
    // sendImages reads the map on the worker thread and must not see it half replaced.
    std::lock_guard<std::mutex> l(m_imageServersLock);
    m_imageServers = servers;
}

bool TrackingTrevane::GetEnabled() {
    Trevane::SceneProcessing* sp = m_scene.load();
    return sp && sp->GetEnabled();
}

void TrackingTrevane::SetEnabled(bool on) {
    if (Trevane::SceneProcessing* sp = m_scene.load()) sp->SetEnabled(on);
}

bool TrackingTrevane::GetStationaryBlankingEnabled() {
    Trevane::SceneProcessing* sp = m_scene.load();
    return sp && sp->GetStationaryBlankingEnabled();
}

void TrackingTrevane::SetStationaryBlankingEnabled(bool on) {
    if (Trevane::SceneProcessing* sp = m_scene.load()) sp->SetStationaryBlankingEnabled(on);
}

// ---- records --------------------------------------------------------------------------------
void TrackingTrevane::appendRecord(std::vector<GlimraOfMarlixesEvent>& batch, int id,
                                   const std::function<void(uint8_t* payload)>& fill) {
    // One message buffer is reused for all records, so they are built one after another and a fill
    // function must not call appendRecord itself. It needs no lock because the callers run in
    // threadSetup and threadWorker, both on the worker thread. The clear() keeps values of the
    // previous record out of the next one.
    IpcMessage& m = *m_scratch;
    m.clear();
    m.messageId = uint32_t(id);
    fill(m.payload);
    batch.emplace_back(m);
}

void TrackingTrevane::appendInitialCameraRecords(std::vector<GlimraOfMarlixesEvent>& batch) {
    Trevane::SceneProcessing* sp = m_scene.load();
    Trevane::ImageAcquisition* acq = sp ? sp->GetImageAcquisition() : nullptr;
    if (!acq) return;
    const int connected = acq->GetNumConnectedCameras();
    for (int j = 0; j < connected && j < kMaxCameras; ++j) {
        Trevane::ImageProcessing* ip = sp->GetImageProcessing(j);
        const auto camera = cameraByAcquisitionIndex(j);
        if (!ip || !camera) continue;
        // Three numberings meet here: the library is asked by acquisition index j, the record id
        // is made from the record number, and the record itself names the position code.
        const int n = camera->recordNumber, code = camera->positionCode;
        appendRecord(batch, cameraRecordId(n, TRACKING_RECORD_CAMERA_LOCATION), [&](uint8_t* p) {
            auto& r = as<CameraLocationRecord>(p);
            cv::Point3d centre;
            // If the library has no pose for this camera, the point and the valid mark stay
            // cleared, while time and position code are still sent.
            if (sp->GetCameraPose(j, r.pose, centre)) {
                r.point[0] = float(centre.x);
                r.point[1] = float(centre.y);
                r.point[2] = float(centre.z);
                r.valid = 1.f;
            }
            r.time = nowSeconds();
            r.positionCode = code;
        });
        appendRecord(batch, cameraRecordId(n, TRACKING_RECORD_CAMERA_INFO), [&](uint8_t* p) {
            auto& r = as<CameraInfoRecord>(p);
            const char* name = acq->GetCameraName(j);
            // The name may be null, and snprintf cuts a long one to fit the field and closes it
            // with a zero.
            std::snprintf(r.name, sizeof r.name, "%s", name ? name : "");
            Trevane::HardwareProperties hp;
            acq->GetHardwareProperties(j, hp);
            r.serialNumber = hp.serialNumber;
            r.model = hp.model;
            r.subModel = hp.subModel;
            r.revision = hp.revision;
            r.positionCode = code;
            r.acquisitionIndex = j;
            r.hardwareInterface = hp.hardwareInterface;
            r.imagerWidth = hp.imagerWidth;
            r.imagerHeight = hp.imagerHeight;
            r.focalLength = hp.focalLength;
            r.frameRate = hp.hardwareFrameRate;
            r.pixelWidth = hp.physicalPixelWidth;
            r.pixelHeight = hp.physicalPixelHeight;
            const cv::Matx33d K = ip->CameraMatrix();
            // The usual camera matrix layout: focal lengths on the diagonal, principal point in
            // the last column.
            r.cx = K(0, 2);
            r.cy = K(1, 2);
            r.fx = K(0, 0);
            r.fy = K(1, 1);
            const cv::Vec<double, 5> d = ip->DistCoeffs();
            // With the coefficients in OpenCV's order k1, k2, p1, p2, k3, this sends k1, k2, k3,
            // p1, p2: the radial terms first, then the tangential ones.
            const int order[5] = {0, 1, 4, 2, 3};
            for (int i = 0; i < 5; ++i) r.distortion[i] = d[order[i]];
        });
        appendImager(batch, j);
    }
}

void TrackingTrevane::appendPose(std::vector<GlimraOfMarlixesEvent>& batch, int target) {
    Trevane::SceneProcessing* sp = m_scene.load();
    appendRecord(batch, trackingPoseRecordId(target), [&](uint8_t* p) {
        auto& r = as<TrackingPoseRecord>(p);
        r.subIndex = 0;
        Trevane::objectPose pose;
        const bool found = target == 0 ? sp->GetStylusPose(pose) : sp->GetGlassesPose(pose);
        if (found) {
            // The stylus pose goes out in the library's axes; the other branch is turned by -90
            // degrees about x.
            if (target == 0)
                std::memcpy(r.pose, pose.matrix, sizeof r.pose);
            else
                rotatePose(pose.matrix, r.pose);
            std::memcpy(r.libraryValues, pose.values, sizeof r.libraryValues);
            // A smaller error gives a higher figure: 0.01 becomes 0.04, and an error above 0.05
            // turns it negative.
            r.confidence = 0.05f - pose.error;
        }
        // Written with or without a pose. When none was found, the matrix, the library values and
        // the confidence stay cleared.
        r.time = pose.timeMs * kSecondsPerMs;
    });
}

void TrackingTrevane::appendMarkers(std::vector<GlimraOfMarlixesEvent>& batch, int target) {
    Trevane::SceneProcessing* sp = m_scene.load();
    const Trevane::SystemTrackedStatistics stats = sp->GetTrackedStatistics();
    appendRecord(batch, trackingMarkersRecordId(target), [&](uint8_t* p) {
        auto& r = as<TrackingMarkersRecord>(p);
        // A view's ray is stored as six floats in the slot of its camera: the origin in the first
        // three, a second point on the ray in the last three.
        auto fillPoints = [](MarkerEntry& e, int code, const Trevane::MarkerView& v) {
            rotatePoint(v.rayOrigin, e.points[code]);
            rotatePoint(v.rayPoint, e.points[code] + 3);
        };
        if (target == 0) {
            const std::vector<Trevane::Markers> markers = sp->GetStylusMarkers();
            const bool skip = skipUnselected(markers, stats);
            int written = 0, found = 0;
            for (const Trevane::Markers& m : markers) {
                if (written == kMaxRecordMarkers) break;
                if (skip && m.selection == 0) continue;
                MarkerEntry& e = r.entries[written];
                e.found = m.found ? 1 : 0;
                // The index counts written entries, not library markers, so markers that were
                // skipped leave no gap.
                e.index = e.index2 = written;
                rotatePoint(m.position, e.position);
                e.foundValue = m.found ? 1.f : 0.f;
                e.cameraCount = int32_t(m.views.size());
                // Each position code gets an entry, seen or not, so a receiver can index the blobs
                // by code. This needs a mapping for each index below kMaxCameras, as the lookup is
                // used without a test.
                for (int j = 0; j < kMaxCameras; ++j) {
                    const auto camera = cameraByAcquisitionIndex(j);
                    const int code = camera->positionCode;
                    const Trevane::MarkerView* v = m.view(j);
                    if (v) {
                        fillBlob(e.blobs[code], v->blob, 0, code, m.found);
                        e.blobs[code].found = m.found ? 1.f : 0.f;
                        fillPoints(e, code, *v);
                    } else {
                        emptyBlob(e.blobs[code], 0, code);
                    }
                    r.cameraFlags[code] = v ? 1 : 0;
                }
                ++written;
                found += m.found ? 1 : 0;
            }
            r.entriesWritten = written;
            r.entriesFound = found;
        } else {
            const std::vector<Trevane::Markers> markers = sp->GetGlassesMarkers();
            const bool poseFound = sp->GetGlassesPoseFound();
            int written = 0, found = 0;
            for (size_t i = 0; i < markers.size() && i < size_t(kMaxRecordMarkers); ++i) {
                const Trevane::Markers& m = markers[i];
                // A single glasses marker counts as found only when the pose of the whole glasses
                // was found too; the counts and flags below follow this stricter value.
                const bool isFound = m.found && poseFound;
                MarkerEntry& e = r.entries[i];
                e.found = isFound ? 1 : 0;
                e.index = e.index2 = int32_t(i);
                rotatePoint(m.position, e.position);
                e.foundValue = isFound ? 1.f : 0.f;
                e.cameraCount = int32_t(m.views.size());
                for (int j = 0; j < kMaxCameras; ++j) {
                    const int code = cameraByAcquisitionIndex(j)->positionCode;
                    const Trevane::MarkerView* v = m.view(j);
                    if (v) {
                        // Here the blob's own flag must hold as well, whereas a stylus blob takes
                        // the marker's flag alone.
                        fillBlob(e.blobs[code], v->blob, 1, code, isFound && v->blob.valid);
                        e.blobs[code].found = isFound ? 1.f : 0.f;
                        fillPoints(e, code, *v);
                    } else {
                        emptyBlob(e.blobs[code], 1, code);
                    }
                }
                ++written;
                found += isFound ? 1 : 0;
            }
            // For the glasses a camera's flag comes from the library's tracked count for that
            // camera and not from the views of the markers.
            for (int j = 0; j < kMaxCameras; ++j)
                r.cameraFlags[cameraByAcquisitionIndex(j)->positionCode] = stats.perCamera[size_t(j)] > 0 ? 1 : 0;
            r.entriesWritten = written;
            r.entriesFound = found;
        }
    });
}

void TrackingTrevane::appendBlobs(std::vector<GlimraOfMarlixesEvent>& batch) {
    Trevane::SceneProcessing* sp = m_scene.load();
    Trevane::ImageAcquisition* acq = sp->GetImageAcquisition();
    const int connected = acq ? acq->GetNumConnectedCameras() : 0;
    const Trevane::SystemTrackedStatistics stats = sp->GetTrackedStatistics();
    const std::vector<Trevane::Markers> stylus = sp->GetStylusMarkers();
    const bool skip = skipUnselected(stylus, stats);
    appendRecord(batch, TRACKING_RECORD_BLOBS, [&](uint8_t* p) {
        auto& r = as<TrackingBlobsRecord>(p);
        // Blocks stand at the camera's position code, and those of unconnected cameras stay
        // cleared.
        for (int j = 0; j < connected && j < kMaxCameras; ++j) {
            Trevane::ImageProcessing* ip = sp->GetImageProcessing(j);
            if (!ip) continue;
            const int code = cameraByAcquisitionIndex(j)->positionCode;
            CameraBlobBlock& block = r.cameras[code];
            int count = 0;
            // Glasses blobs are written first and may fill the block; stylus blobs get the slots
            // that remain.
            for (const Trevane::BlobResult& b : sp->GetGlassesBlobsPerCamera(j)) {
                if (count == kMaxCameraBlobs) break;
                fillBlob(block.blobs[count++], b, 1, code, b.valid);
            }
            bool stylusBlob = false;
            for (const Trevane::Markers& m : stylus) {
                const Trevane::MarkerView* v = m.view(j);
                if (!v) continue;
                // Set before the room in the block is tested, so a stylus blob that no longer fits
                // still counts as seen.
                stylusBlob = true;
                if (count < kMaxCameraBlobs) fillBlob(block.blobs[count++], v->blob, 0, code, true);
            }
            std::vector<cv::Point2f> still;
            int stillCount = 0;
            ip->GetStationaryLocs(still, stillCount);
            for (size_t s = 0; s < still.size() && s < size_t(kMaxStationaryLocations); ++s) {
                block.stationary[s].x = still[s].x;
                block.stationary[s].y = still[s].y;
            }
            ip->GetGlassesRotRoi(block.searchCorners);
            block.blobCount = count;
            block.trackedCount = stats.perCamera[size_t(j)];
            // 1 only when the camera tracks nothing and has no view of a stylus marker either; a
            // stylus view alone gives 0.
            block.seesNothing = block.trackedCount == 0 && !stylusBlob ? 1 : 0;
        }
        int written = 0;
        // Uses the same filter and limit as appendMarkers, so position i here matches entry i
        // there as long as the library's markers do not change between the two calls.
        for (const Trevane::Markers& m : stylus) {
            if (written == kMaxRecordMarkers) break;
            if (skip && m.selection == 0) continue;
            rotatePoint(m.position, r.stylusPositions[written++]);
        }
        r.cameraCount = connected;
        r.glassesMarkers = int32_t(sp->GetGlassesMarkers().size());
        r.stylusPositionsWritten = written;
        r.glassesPoseFound = sp->GetGlassesPoseFound() ? 1 : 0;
        r.trackedFifthPositive = stats.counters[4] > 0 ? 1 : 0;
    });
}

// Sent at setup and again in each round, so a changed exposure or illumination reaches the sink
// without being asked for.
void TrackingTrevane::appendImager(std::vector<GlimraOfMarlixesEvent>& batch, int j) {
    const auto camera = cameraByAcquisitionIndex(j);
    if (!camera) return;
    appendRecord(batch, cameraRecordId(camera->recordNumber, TRACKING_RECORD_CAMERA_IMAGER), [&](uint8_t* p) {
        fillImager(j, camera->positionCode, as<CameraImagerRecord>(p));
    });
}

void TrackingTrevane::appendStatistics(std::vector<GlimraOfMarlixesEvent>& batch) {
    Trevane::SceneProcessing* sp = m_scene.load();
    Trevane::ImageAcquisition* acq = sp->GetImageAcquisition();
    const Trevane::SystemTrackedStatistics stats = sp->GetTrackedStatistics();
    appendRecord(batch, TRACKING_RECORD_STATISTICS, [&](uint8_t* p) {
        auto& r = as<TrackingStatisticsRecord>(p);
        r.rounds = sp->GetWorkerRounds();
        r.acquisitionReady = acq && acq->Ready() ? 1 : 0;
        double period = 0;
        if (acq) acq->GetAverageFramePeriodMs(period);
        // While the frame period is not known yet the rate is 0, not a
        // negative figure.
        r.framesPerSecond = acq && period > 0 ? 1.0 / (period * kSecondsPerMs) : 0.0;
        r.connectedCameras = acq ? acq->GetNumConnectedCameras() : 0;
        r.displayImages = sp->GetDisplayImages() ? 1 : 0;
        r.zero32 = 0;
        // Counters 4 and 5 go into one pair and 2 and 3 into the other. Counters 0 and 1 are not
        // sent; they only drive the power hints below.
        r.trackedCounters56[0] = stats.counters[4];
        r.trackedCounters56[1] = stats.counters[5];
        r.zero152 = 0;
        r.trackedCounters34[0] = stats.counters[2];
        r.trackedCounters34[1] = stats.counters[3];
    });
    // Posts changes between counters 0 and 1. Going from (0, 12) to (1, 0) posts active, and from
    // (300, 0) to (0, 1) inactive. While the first counter runs on, active is repeated at each
    // multiple of 250, for instance at (500, 0) after (499, 0).
    if (m_preventSleep) {
        const int first = stats.counters[0], second = stats.counters[1];
        if (s_previousStatistics && s_previousStatistics->counters[1] != 0 && first != 0)
            SetTrackingActive(true);
        else if (s_previousStatistics && s_previousStatistics->counters[0] != 0 && second != 0)
            SetTrackingActive(false);
        else if (first != 0 && first % 250 == 0)
            SetTrackingActive(true);
    }
    // Kept for the whole process, so the first round after a thread restart is compared with the
    // last one before it.
    s_previousStatistics = stats;
}

bool TrackingTrevane::GetVerificationData(TrackingVerificationData& data) {
    std::memset(&data, 0, sizeof data);
    Trevane::SceneProcessing* sp = m_scene.load();
    if (!sp) return false;
    data.verificationMode = sp->Mode() == Trevane::ActiveModeVerification ? 1 : 0;
    Trevane::objectPose pose;
    const bool found = sp->GetVerificationPose(pose);
    data.poseFound = found ? 1 : 0;
    if (found) {
        // Left in the library's axes, as are the marker positions and rays below; the posted
        // glasses records are turned about x instead.
        std::memcpy(data.pose, pose.matrix, sizeof data.pose);
        std::memcpy(data.libraryValues, pose.values, sizeof data.libraryValues);
        data.confidence = 0.05f - pose.error;
    }
    data.time = pose.timeMs * kSecondsPerMs;
    data.libraryValue104 = pose.extra;
    const std::vector<Trevane::Markers> markers = sp->GetVerificationMarkers();
    for (size_t i = 0; i < markers.size() && i < 3; ++i) {
        const Trevane::Markers& m = markers[i];
        MarkerEntry& e = data.markers[i];
        e.found = m.found ? 1 : 0;
        e.index = e.index2 = int32_t(i);
        e.position[0] = float(m.position.x);
        e.position[1] = float(m.position.y);
        e.position[2] = float(m.position.z);
        e.foundValue = 1.f;
        e.cameraCount = int32_t(m.views.size());
        // Entries follow the order of the views here, not the position codes; the camera number
        // that the view carries is stored in the blob entry.
        for (size_t v = 0; v < m.views.size() && v < size_t(kMaxCameras); ++v) {
            const Trevane::MarkerView& view = m.views[v];
            fillBlob(e.blobs[v], view.blob, 1, view.camera, m.found && view.blob.valid);
            const float pts[6] = {float(view.rayOrigin.x), float(view.rayOrigin.y), float(view.rayOrigin.z),
                                  float(view.rayPoint.x),  float(view.rayPoint.y),  float(view.rayPoint.z)};
            std::memcpy(e.points[v], pts, sizeof pts);
        }
    }
    std::vector<double> glasses, stylus;
    sp->GetVerificationLengthsMeters(glasses, stylus);
    // Stylus lengths take slots 0 to 2 and glasses lengths 3 to 5; missing ones stay 0.
    for (size_t i = 0; i < 3 && i < stylus.size(); ++i) data.lengths[i] = stylus[i];
    for (size_t i = 0; i < 3 && i < glasses.size(); ++i) data.lengths[3 + i] = glasses[i];
    Trevane::ImageAcquisition* acq = sp->GetImageAcquisition();
    // Capped before use, because the same number is also reported as the camera count.
    const int connected = acq ? std::min(acq->GetNumConnectedCameras(), kMaxCameras) : 0;
    for (int j = 0; j < connected; ++j) {
        Trevane::ImageProcessing* ip = sp->GetImageProcessing(j);
        if (!ip) continue;
        // Blocks stand at acquisition index j, and the blobs carry j in their position code field,
        // whereas appendBlobs uses real position codes for both.
        CameraBlobBlock& block = data.blobs.cameras[j];
        const std::vector<Trevane::BlobResult> blobs = ip->GetBlobResults();
        int count = 0;
        for (const Trevane::BlobResult& b : blobs) {
            if (count == 25) break;
            BlobEntry& e = block.blobs[count++];
            fillBlob(e, b, b.target, j, b.valid);
            // Radius of the circle with the blob's area: an area of 78.54 gives about 5.
            e.radius = float(std::sqrt(double(b.area) / M_PI));
        }
        block.blobCount = count;
        std::vector<cv::Point2f> still;
        int stillCount = 0;
        ip->GetStationaryLocs(still, stillCount);
        for (size_t s = 0; s < still.size() && s < size_t(kMaxStationaryLocations); ++s) {
            block.stationary[s].x = still[s].x;
            block.stationary[s].y = still[s].y;
        }
    }
    data.blobs.cameraCount = connected;
    return true;
}

}  // namespace mvr
