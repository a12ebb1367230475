// The engine of the marker-group tracking module: it owns the kit's callback
// objects (the listener, one camera module per camera slot, the stylus
// solution test), the per-camera stores, the solvers and the records of the
// current frame, runs the per-frame worker with its recovery tests, and
// hands out camera images.
//
// Locks, all recursive. Whenever several are held they are taken in this
// order: setup, frame, event, image, param. The calibration lock is only
// ever taken alone. The kit's callback threads take the param lock alone
// and the event lock only by a try, never the frame lock; so callbacks are
// detached holding the frame lock only, and no caller of a detach holds the
// param lock (a detach waits for running callbacks).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Internal/Common/Clock.h"
#include "Internal/Common/KernelGuards.h"
#include "KvTrackingMarlix/CameraStores.h"
#include "KvTrackingMarlix/GlassesSolver.h"
#include "KvTrackingMarlix/KitInputs.h"
#include "KvTrackingMarlix/KitTrackableSolvers.h"
#include "KvTrackingMarlix/MarlixRecords.h"
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/MvQueue.h"
#include "KvVexalBase/TFtp.h"
#include "KvVexalBase/TrackingRecords.h"
#include "KvVexalBase/VexalEvents.h"
#include "KvVexalBase/XmlSettings/TrackableConversion.h"
#include "Platform/MarkerKit/Kit.h"

namespace mvr {

class MarlixListener;
class MarlixCameraModule;
class StylusTrackableSolution;
class GlimraOfMarlixes;
class VexalEventHandler;
struct RecordedDataItem;

// "Inner Left", "Inner Right", "Outer Left", "Outer Right", else "Unknown
// Marlix".
const char* CameraSlotName(int slot);

// Result codes of WriteGreyBmp.
constexpr int32_t kBmpOk = 0;
constexpr int32_t kBmpHandleError = static_cast<int32_t>(0x80070006u);
constexpr int32_t kBmpWriteError = static_cast<int32_t>(0x8007000Eu);
// Writes an 8-bit grey Windows bitmap (rows bottom-up, a grey palette). The
// file is created or truncated and never through a symbolic link.
int32_t WriteGreyBmp(const std::string& path, const uint8_t* image, const int& width, const int& height);

// A gutter rectangle of one camera slot.
struct GutterRect {
    int x = 0, y = 0, width = 640, height = 480;
};

// The engine's statistics record (TRACKING_RECORD_STATISTICS), 400 bytes.
struct MarlixStatisticsRecord {
    int64_t framesSignalled;
    uint8_t frameSignalled;
    uint8_t reserved9[7];
    double frameRate;
    int32_t cameraCount;
    uint8_t cameraImages;
    uint8_t reserved29[3];
    // Per target 0..2, per solution 0..9, its three counters.
    int32_t counters[3][10][3];
    uint8_t reserved392[8];
};
static_assert(sizeof(MarlixStatisticsRecord) == 400);
static_assert(offsetof(MarlixStatisticsRecord, frameRate) == 16);
static_assert(offsetof(MarlixStatisticsRecord, cameraCount) == 24);
static_assert(offsetof(MarlixStatisticsRecord, cameraImages) == 28);
static_assert(offsetof(MarlixStatisticsRecord, counters) == 32);

// The camera parameters: exposure, illumination and threshold of the outer
// and the inner pair (-1 unset), shutter delays and rotations (degrees) by
// camera slot, and the camera count.
struct MarlixCameraParams {
    int32_t outer[3] = {-1, -1, -1};
    int32_t inner[3] = {-1, -1, -1};
    int32_t shutterDelay[4] = {0, 0, 0, 0};
    float rotationDegrees[4] = {0, 0, 0, 0};
    int32_t cameraCount = 0;
};
static_assert(sizeof(MarlixCameraParams) == 60);

// Pauses of the engine; tests shorten or count them on their clock.
struct TrackerTiming {
    int settingsRetryMs = 50; // between checks of camera settings
    int cameraIdPollMs = 25;  // polls of a camera's id
    int cameraIdWaitMs = 10000;
    int syncSettleMs = 200; // before the sync mode is read back
};

class Tracker : public TrackableKitOwner {
public:
    static constexpr int kNotSeenLimit = 100;
    static constexpr int kCountHistory = 100;
    static constexpr int kSilentTimeouts = 250;
    static constexpr int kUpdateAttempts = 100;
    static constexpr int kSettingsRepeats = 5;
    static constexpr int kMaxSolutionsInStatistics = 10;

    using Timing = TrackerTiming;

    Tracker(VexalEventHandler* sink, IHammer* hammer, void* window, const CameraImageServers& servers,
            bool preventSleep, float stylusLengthMeters, int motherboardType,
            kivora::Clock& clock = kivora::Clock::system(), const Timing& timing = Timing{});
    virtual ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // The four virtual operations. ThreadSetup answers the data event, or
    // null when the start-up failed.
    virtual kivora::Event* ThreadSetup();
    // Detaches the callbacks and shuts the kit down; always 0.
    virtual int ThreadExit();
    // One cycle over every pending kit frame: 1 done, 0 abandoned (too few
    // cameras, or a recovery ran), -1 / -2 / -3 halted or failed.
    virtual int ThreadWorker();

    // The start-up's steps; each counts its attempts for the whole process
    // and logs its errors on the first attempt only.
    bool coreInitialization();
    bool verifyCameraCount(int& count);
    bool attemptCalibration();
    bool attemptCameraCountConsistency(int count);
    bool attemptAssignCameraID(int count);
    bool CreateTrackables();
    void CreateCameraGroups();
    // Tests start the process-wide attempt counts again.
    static void resetStartupCounters();

    // The calibration file the server hands over. The engine owns copies it
    // is given in the temporary folder and deletes them when they are
    // replaced, cleared or the engine goes.
    bool LoadCalibration();
    void setCalibrationFileValid(bool valid, const char* path);
    void GetCalibrationFileStatus(bool& valid, std::string& path) const;
    // Type 0: no camera rotation; 1: the cameras turned +-30 degrees.
    void SetMotherboardType(int type);
    // The camera groups' exposure, illumination and threshold from the
    // motherboard type's defaults (every entry with force, else the unset
    // ones), written to the cameras; then the settings' custom values and
    // those of the module's settings file. The system's user settings file
    // is not read.
    void ApplySettings(const settings::Glimra* glimra, bool force);
    // Custom values: the values set in the record go to the entries, the
    // cameras, the modules and the gutters; a calibration file among them
    // restarts the tracking once the kit runs.
    bool ApplyCustomValues(const settings::Glimra& glimra);
    // Every value, and the calibration file unless it is a temporary copy.
    bool GetCustomValues(settings::Glimra& glimra);
    // From / to a file, by default "glimra_settings.xml" in the Xml data
    // folder.
    bool ImportCustomValues(const char* path);
    bool ExportCustomValues(const char* path);

    // Time-out handler of the module thread (no data event for a while).
    void JumpStartListener();
    int TestForRecovery(int cameraCount);
    // Runs the start-up again unless one is running.
    void AttemptRecovery();
    // The quit event of the module thread: bounded waits end early once it
    // is set.
    void setQuitEvent(const kivora::Event* quit) { m_quit = quit; }

    // Callbacks on the kit. Attach creates them for `count` cameras; detach
    // removes and deletes them (false when a kit detach threw).
    void AttachCallbacks(int count);
    bool DetachCallbacks();
    // Camera identities: maps each kit camera below `count` whose id becomes
    // valid to its slot and refreshes the per-camera records.
    void SetupStorageContainers(int count);

    // Solvers, one frame each, at frame time t.
    std::vector<bool> SolveGlasses(double t, const marlix::SolverInputs& in);
    std::vector<bool> SolveSecondaryTargets(double t, const marlix::SolverInputs& in);
    std::vector<bool> SolveStylus(double t, const marlix::SolverInputs& in);

    int GetKitCameraIndex(int slot) const;
    int GetKitTrackableIndex(int key) const;

    // Stylus solution test's markers from the kit's point cloud.
    void SetSolutionTestMarkers(const kivora::platform::MarkerKit::Marker* markers, int count);
    StylusTrackableSolution* solutionTest() const { return m_solutionTest; }

    // ---- camera settings and images ----
    void CameraSettingsToDefaults(int cameraCount);
    bool GetCameraImager(int slot, CameraImagerRecord& out);
    bool SetCameraImager(const CameraImagerRecord& record, int slot);
    void UpdateCameraImagerRecords(int cameraCount);
    // Queues a debug-image request with the calling thread's file-system
    // rights; false (logged) for a root name that is not a plain name.
    bool SaveDebugImages(const DebugImagesRecord& request);
    void setDisplayImages(bool on) { m_displayImages = on; }
    bool displayImages() const { return m_displayImages; }
    void SetCameraImageServers(const CameraImageServers& servers);

    // ---- small services ----
    bool SignalNewFrame();
    void SetStationaryBlankingEnabled(bool enabled);
    bool GetStationaryBlankingEnabled() const { return m_stationaryBlanking; }
    bool HasSecondaryInputDevice() const;
    bool GetBlobGutter(int slot, BlobGutterRecord& out) const;
    bool GetGutter(int slot, GutterRect& out) const;
    void SetGutter(int slot, const GutterRect& rect);
    void SetCameraFrameValid(int slot, bool valid);
    bool GetCameraFrameValid(int slot) const;
    void RecordBlobData(int kitCamera, CameraLibrary::Frame* frame);
    bool ReadRecordedData(RecordedDataItem& record, int kind, int value, std::istream& in);

    // ---- state the interface sets and reads ----
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    bool GetRecordData() const { return m_recordData; }
    void SetRecordData(bool on) { m_recordData = on; }
    bool IsReady() const { return m_ready; }
    void SetReady(bool on) { m_ready = on; }
    bool IsHalted() const { return m_halted; }
    int GetMotherboardType() const;
    void SetMotherboardTypeValue(int type);
    void SetGlassesBlobCriteria(const float criteria[3]);
    void SetStylusBlobCriteria(const float criteria[3]);
    void SetStylusPrediction(const StylusPrediction3DRecord& prediction);
    StylusPrediction3DRecord GetStylusPrediction() const;
    MarlixCameraParams GetCameraParams() const;
    void SetCameraParams(const MarlixCameraParams& params);
    float GetStylusLengthMeters() const { return m_stylusLength; }
    int GetExpectedCameraCount() const;
    int64_t framesSignalled() const { return m_frameCounter.load(); }
    // Set by every frame signal, cleared when blob data is recorded.
    bool newFrameFlag() const { return m_newFrame; }

    void SetStylusLengthMeters(float meters) { m_stylusLength = meters; }
    void SetPreventSleepEnabled(bool on) { m_preventSleep = on; }
    void GetMaxDeltaPositionMm(int delta[3]) const;
    void SetMaxDeltaPositionMm(const int delta[3]);
    // Stores {x = left, y = top, width, height}; false for a slot without a
    // gutter.
    bool SetBlobGutter(int slot, const BlobGutterRecord& gutter);

    // The per-camera records of a slot; std::invalid_argument "Argument
    // 'eCamera' is invalid" for a slot without them.
    CameraLocationRecord GetCameraLocation(int slot) const;
    CameraInfoRecord GetCameraInfo(int slot) const;
    CameraImagerRecord GetCameraImagerRecord(int slot) const;

    // Trackable conversions: the set-up lock, then the frame lock; the kit's
    // trackables are put back by a start-up under the module's own rights.
    void lockTrackableKit() override;
    void restoreTrackableKit() override;
    void unlockTrackableKit() override;

    // ---- records ----
    MarlixStatisticsRecord GetStatistics() const;
    // Pose record of target t (solution 0).
    marlix::PoseRecord GetPoseRecord(int target);
    // Copies with the Y axis mirrored (marker positions and ray ends); the
    // engine's records stay as they are.
    marlix::MarkersRecord GetMirroredMarkersRecord(int target);
    marlix::MarkersRecord GetMirroredFrameMarkers();
    void GetBlobRecord(marlix::BlobsRecord& out) const { m_stores.GetBlobRecord(out); }

    marlix::CameraStores& stores() { return m_stores; }
    marlix::TrackableMap& trackables() { return m_trackables; }
    std::recursive_mutex& paramLock() { return m_paramLock; }
    std::recursive_mutex& frameLock() { return m_frameLock; }

protected:
    friend class MarlixCameraModule;
    friend class MarlixListener;
    friend class GlimraOfMarlixes;

    struct ImageRequest {
        DebugImagesRecord record;
        std::optional<LocalIdentity> identity;
    };

    // Hands one image of every camera out (see the worker's end of cycle).
    void TransferImages(const ImageRequest* request, int cameraCount, double frameTime);
    // Deletes the callback objects after their detach.
    void deleteCallbacks(std::vector<MarlixCameraModule*>& modules, MarlixListener* listener,
                         StylusTrackableSolution* test);
    void copyCountersToStatistics();
    void resetCountersAfterLoss(bool activeWasOn);
    bool quitRequested() const { return m_quit && m_quit->isSignalled(); }
    marlix::SolverInputs solverInputs(const marlix::KitFrame& frame, int cameraCount) const;
    std::vector<int> kitTrackables() const;
    void appendCameraCount(int n);
    // The data event, created on first use (auto-reset). It lives in the
    // process only: nothing outside can open or signal it.
    kivora::Event* ensureDataEvent();
    void deletePendingCalibration();

    // Locks in their order.
    mutable std::recursive_mutex m_setupLock;
    mutable std::recursive_mutex m_frameLock;
    mutable std::recursive_mutex m_eventLock;
    mutable std::recursive_mutex m_imageLock;
    mutable std::recursive_mutex m_paramLock;
    mutable std::recursive_mutex m_calibrationLock;

    kivora::Clock& m_clock;
    Timing m_timing;
    const kivora::Event* m_quit = nullptr;

    VexalEventHandler* m_sink;
    IHammer* m_hammer;
    void* m_window;
    CameraImageServers m_imageServers;

    std::atomic<bool> m_preventSleep;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_stationaryBlanking{true};
    std::atomic<bool> m_displayImages{false};
    std::atomic<bool> m_recordData{false};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_halted{false};
    std::atomic<bool> m_imagerHold{false};

    std::atomic<float> m_stylusLength;
    int m_motherboardType = -1;
    float m_glassesCriteria[3] = {4.0f, 100.0f, 0.2f};
    float m_stylusCriteria[3] = {4.0f, 6000.0f, 0.2f};
    StylusPrediction3DRecord m_prediction{};
    int m_maxDeltaMm[3] = {-1, -1, -1};
    std::map<int, GutterRect> m_gutters;
    MarlixCameraParams m_cameraParams;

    marlix::TrackableMap m_trackables;
    std::map<int, int> m_kitTrackableIndex;
    int m_createdKitTrackables = -1;

    std::map<int, int> m_kitCameraOfSlot;
    std::vector<MarlixCameraModule*> m_cameraModules;
    MarlixListener* m_listener = nullptr;
    StylusTrackableSolution* m_solutionTest = nullptr;

    std::map<int, CameraLocationRecord> m_locations;
    std::map<int, CameraInfoRecord> m_cameraInfo;
    std::map<int, CameraImagerRecord> m_imagers;
    std::map<int, bool> m_frameValid;

    std::unique_ptr<marlix::MarkersRecord> m_frameMarkers;
    MarlixStatisticsRecord m_statistics{};
    marlix::CameraStores m_stores;
    marlix::GlassesSolver m_glassesSolver;
    marlix::KitTrackableSolvers m_kitSolvers;
    marlix::MarkerKitCameraGeometry m_geometry;

    std::unique_ptr<kivora::Event> m_dataEvent;
    bool m_kitStarted = false; // TT_Initialize succeeded and no shut-down since
    bool m_calibrationValid = true;
    std::string m_pendingCalibration;
    std::atomic<bool> m_newFrame{false};
    std::atomic<bool> m_pendingFrame{false};
    std::atomic<int64_t> m_frameCounter{0};
    // The recording time is shared with the kit's camera threads.
    mutable std::mutex m_recordingTimeLock;
    SystemTime m_recordingTime{};

    // Worker state.
    bool m_firstCycle = true;
    int64_t m_previousCycleMs = 0;
    mvQueue<double> m_periods;
    std::deque<int> m_countHistory;
    int64_t m_countSum = 0;
    int m_noCallbackCount = 0;
    int64_t m_stallCount = 0;
    int m_lastStalled = 0;
    std::atomic<bool> m_trackingActive{false};
    std::atomic<int64_t> m_activeCount{0};
    int64_t m_settleCountdown = 0;
    std::deque<ImageRequest> m_imageQueue;
    int m_handOuts = 0;
    std::vector<uint8_t> m_image;
};

} // namespace mvr
