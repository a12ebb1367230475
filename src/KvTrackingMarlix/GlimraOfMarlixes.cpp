/*
 * Drives the engine from a worker thread, packs what each cycle yields into id-tagged records for
 * the event sink, and passes interface calls on to the same engine. threadSetup starts the engine
 * and sends the first camera records; threadWorker then gathers poses, markers, blobs and
 * statistics under the frame lock and posts them as one batch after releasing it. The engine calls
 * back through the IHammer methods, which become plain code events. With m_tracker null, interface
 * calls do nothing or return a fixed value. Locks nest in one order: set-up, frame, parameter.
 */
#include "KvTrackingMarlix/GlimraOfMarlixes.h"

#include <cstring>

#include "Internal/Reporting/Logger.h"
#include "KvTrackingMarlix/MarlixRecords.h"
#include "KvVexalBase/CameraNumbering.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/XmlSettings/GlimraSettings.h"
#include "Platform/MarkerKit/Kit.h"

namespace mvr {

namespace kit = kivora::platform::MarkerKit;
using namespace mvr::marlix;

namespace {

// Tracking record ids.
constexpr int kRecordPose = 0;
// The trackable number is added to the pose and marker bases, so trackable 2 sends its pose under
// id 2 and its markers under id 12.
constexpr int kRecordMarkers = 10;
constexpr int kRecordFrameMarkers = 21;
constexpr int kRecordStatistics = 1000;
constexpr int kRecordBlobs = 1010;
// Offsets within a camera's own hundred ids; postCameraRecords adds them to 100 times the
// one-based camera number.
constexpr int kRecordCameraLocation = 1;
constexpr int kRecordCameraInfo = 2;
constexpr int kRecordCameraImager = 3;

// For callers that name a camera by role and side; postCameraRecords starts from a kit index and
// uses slotOfCameraNumber instead.
int slotOf(bool stylusCamera, bool leftCamera)
{
    return cameraPositionCode(stylusCamera, leftCamera);
}

} // namespace

// The sink and the scratch message are set before the body runs, because the engine receives this
// object as its IHammer. Null servers become an empty set, a null clock becomes the system clock,
// and null settings are not applied.
GlimraOfMarlixes::GlimraOfMarlixes(kivora::Logger* logger, VexalEventHandler* sink, void* window,
                                   const CameraImageServers* servers, bool preventSleep,
                                   const settings::Glimra* settings, float stylusLengthMeters, int boardType,
                                   const Options& options)
    : ITracking(options.thread), m_eventSink(sink), m_scratch(std::make_unique<IpcMessage>())
{
    // Done before the engine is built, so that messages from its construction can go to the given
    // logger; null keeps the current one.
    if (logger)
        kivora::Logger::setInstance(logger);
    m_tracker = std::make_unique<Tracker>(
        sink, static_cast<IHammer*>(this), window, servers ? *servers : CameraImageServers{}, preventSleep,
        stylusLengthMeters, boardType, options.clock ? *options.clock : kivora::Clock::system(),
        options.engine);
    m_tracker->setQuitEvent(&m_quitEvent);
    if (settings)
        m_tracker->ApplySettings(settings, false);
    // With m_workOnTimeout off, a wait that runs out leads to threadTimeoutHandler and not to a
    // worker cycle.
    m_waitTimeoutMs = kWaitTimeoutMs;
    m_workOnTimeout = false;
    // Comes last because the new thread may enter threadSetup at once, and that gives up when
    // m_tracker is null.
    if (options.start)
        create("GlimraOfMarlixes");
}

GlimraOfMarlixes::~GlimraOfMarlixes()
{
    // The thread must end before the engine is destroyed, since the thread functions use
    // m_tracker.
    quit();
    m_tracker.reset();
}

// ---- events --------------------------------------------------------------------

void GlimraOfMarlixes::postCode(int32_t code)
{
    // Uses the sink alone and not m_tracker, which is still null while the engine is being
    // constructed. Without a sink the code is dropped.
    if (m_eventSink)
        m_eventSink->postEvent(GlimraOfMarlixesEvent(code));
}

void GlimraOfMarlixes::HammerLittle()
{
    postCode(GLIMRA_EVENT_HAMMER_LITTLE);
}
void GlimraOfMarlixes::RebootBoard()
{
    postCode(GLIMRA_EVENT_REBOOT_BOARD);
}
void GlimraOfMarlixes::TrackingRecovered()
{
    postCode(GLIMRA_EVENT_TRACKING_RECOVERED);
}
void GlimraOfMarlixes::SetTrackingActive(bool active)
{
    postCode(active ? GLIMRA_EVENT_TRACKING_ACTIVE : GLIMRA_EVENT_TRACKING_INACTIVE);
}

// Builds the record in the shared scratch message, so calls must not overlap; the paths that lead
// here hold the frame lock.
void GlimraOfMarlixes::appendRecord(std::vector<GlimraOfMarlixesEvent>& batch, int id, const void* data,
                                    size_t size)
{
    IpcMessage& m = *m_scratch;
    // Records differ in length: without clearing, a short record that follows the 352-byte stylus
    // block would carry that block's leftover bytes.
    m.clear();
    m.messageId = static_cast<uint32_t>(id);
    // A record larger than the payload is cut to the payload's size.
    std::memcpy(m.payload, data, std::min(size, sizeof m.payload));
    batch.emplace_back(m);
}

void GlimraOfMarlixes::postRecord(int id, const void* data, size_t size)
{
    if (!m_eventSink)
        return;
    std::vector<GlimraOfMarlixesEvent> one;
    appendRecord(one, id, data, size);
    // appendRecord adds exactly one entry, so front() is valid here.
    m_eventSink->postEvent(one.front());
}

// The engine is asked by slot, but the id uses the one-based kit number: kit index 2 gives ids
// 301, 302 and 303 whatever its slot. Kit cameras beyond kCameraCount are left out.
void GlimraOfMarlixes::postCameraRecords(bool all)
{
    const int count = kit::TT_CameraCount();
    for (int i = 0; i < count && i < kCameraCount; ++i) {
        const int n = i + 1;
        const int slot = slotOfCameraNumber(i);
        if (all) {
            const CameraLocationRecord location = m_tracker->GetCameraLocation(slot);
            postRecord(100 * n + kRecordCameraLocation, &location, sizeof location);
            const CameraInfoRecord info = m_tracker->GetCameraInfo(slot);
            postRecord(100 * n + kRecordCameraInfo, &info, sizeof info);
        }
        const CameraImagerRecord imager = m_tracker->GetCameraImagerRecord(slot);
        postRecord(100 * n + kRecordCameraImager, &imager, sizeof imager);
    }
}

// ---- thread --------------------------------------------------------------------

std::optional<kivora::platform::WaitItem> GlimraOfMarlixes::threadSetup(uint64_t /*attempt*/)
{
    if (!m_tracker)
        return std::nullopt;
    // The set-up lock before the frame lock, as the trackable conversions
    // take them.
    std::lock_guard<std::recursive_mutex> setup(m_tracker->m_setupLock);
    std::lock_guard<std::recursive_mutex> frame(m_tracker->m_frameLock);
    kivora::Event* event = m_tracker->ThreadSetup();
    if (!event) {
        // No event means the engine did not start, so the sink is told and the thread gets nothing
        // to wait on.
        HammerLittle();
        return std::nullopt;
    }
    // The engine is already running here, so an exception while reporting is only logged and
    // set-up still succeeds.
    try {
        postCameraRecords(true);
    } catch (const std::exception& e) {
        KV_DEV_ERROR("Error reporting initial Marlix state: %s", e.what());
    }
    return event->waitItem();
}

// Returns the engine's result for the cycle, or -1 without an engine. Result 1 sends the full set
// of records; any other result sends the statistics alone.
int GlimraOfMarlixes::threadWorker()
{
    if (!m_tracker)
        return -1;
    std::vector<GlimraOfMarlixesEvent> batch;
    int r;
    {
        // Held over both the cycle and the reading of its results, so that another holder of this
        // lock cannot change the engine between the two.
        std::lock_guard<std::recursive_mutex> frame(m_tracker->m_frameLock);
        r = m_tracker->ThreadWorker();
        if (r == 1) {
            // Trackable 2 is reported only when there is a secondary input device.
            const int targets = m_tracker->HasSecondaryInputDevice() ? 3 : 2;
            for (int t = 0; t < targets; ++t) {
                const marlix::PoseRecord pose = m_tracker->GetPoseRecord(t);
                if (t == kTrackableStylus) {
                    // The stylus record travels with its whole 352-byte block.
                    PoseRecordBlock block{};
                    {
                        // The trackables are read directly, hence the parameter lock, taken inside
                        // the frame lock. If solution 0 or its pose is absent, the block stays
                        // zeroed and is sent all the same.
                        std::lock_guard<std::recursive_mutex> param(m_tracker->m_paramLock);
                        const SolutionFrame* s = findSolution(m_tracker->m_trackables, t, 0);
                        if (s && s->pose)
                            block = *s->pose;
                    }
                    appendRecord(batch, kRecordPose + t, &block, sizeof block);
                } else {
                    appendRecord(batch, kRecordPose + t, &pose, sizeof pose);
                }
                const auto markers =
                    std::make_unique<marlix::MarkersRecord>(m_tracker->GetMirroredMarkersRecord(t));
                appendRecord(batch, kRecordMarkers + t, markers.get(), sizeof(marlix::MarkersRecord));
            }
            const auto frameMarkers =
                std::make_unique<marlix::MarkersRecord>(m_tracker->GetMirroredFrameMarkers());
            appendRecord(batch, kRecordFrameMarkers, frameMarkers.get(), sizeof(marlix::MarkersRecord));
            const auto blobs = std::make_unique<BlobsRecord>();
            m_tracker->GetBlobRecord(*blobs);
            appendRecord(batch, kRecordBlobs, blobs.get(), sizeof(BlobsRecord));
            // These go to the sink at once, under the frame lock, and so ahead of the batch.
            postCameraRecords(false);
            // Never cleared again; after the first cycle with result 1, IsTrackingReady depends on
            // the engine alone.
            m_firstCycleDone = true;
        }
        const MarlixStatisticsRecord statistics = m_tracker->GetStatistics();
        appendRecord(batch, kRecordStatistics, &statistics, sizeof statistics);
    }
    // Posted after the frame lock is released, so time spent in the sink does not hold up callers
    // waiting for that lock.
    if (m_eventSink)
        m_eventSink->postEvents(batch);
    return r;
}

int GlimraOfMarlixes::threadExit()
{
    return m_tracker ? m_tracker->ThreadExit() : 0;
}

void GlimraOfMarlixes::threadTimeoutHandler()
{
    if (m_tracker)
        m_tracker->JumpStartListener();
}

// ---- interface slots -------------------------------------------------------------

void GlimraOfMarlixes::SetDisplayImages(bool on)
{
    if (m_tracker)
        m_tracker->setDisplayImages(on);
}

int GlimraOfMarlixes::GetCameraCount()
{
    // The kit's own count, without the kCameraCount limit that postCameraRecords applies.
    return m_tracker ? kit::TT_CameraCount() : 0;
}

void GlimraOfMarlixes::GetCameraImager(bool stylusCamera, bool leftCamera, CameraImagerRecord& record)
{
    if (m_tracker)
        m_tracker->GetCameraImager(slotOf(stylusCamera, leftCamera), record);
}

void GlimraOfMarlixes::SetCameraImager(bool stylusCamera, bool leftCamera, const CameraImagerRecord& record)
{
    if (m_tracker)
        m_tracker->SetCameraImager(record, slotOf(stylusCamera, leftCamera));
}

void GlimraOfMarlixes::GetGlassesBlobCriteria(float criteria[3])
{
    if (!m_tracker)
        return;
    // The criteria are copied straight from the engine's member, so the lock has to be taken here.
    // Without an engine the caller's array is left untouched.
    std::lock_guard<std::recursive_mutex> param(m_tracker->m_paramLock);
    std::memcpy(criteria, m_tracker->m_glassesCriteria, 3 * sizeof(float));
}

void GlimraOfMarlixes::SetGlassesBlobCriteria(const float criteria[3])
{
    if (m_tracker)
        m_tracker->SetGlassesBlobCriteria(criteria);
}

void GlimraOfMarlixes::GetStylusBlobCriteria(float criteria[3])
{
    if (!m_tracker)
        return;
    std::lock_guard<std::recursive_mutex> param(m_tracker->m_paramLock);
    std::memcpy(criteria, m_tracker->m_stylusCriteria, 3 * sizeof(float));
}

void GlimraOfMarlixes::SetStylusBlobCriteria(const float criteria[3])
{
    if (m_tracker)
        m_tracker->SetStylusBlobCriteria(criteria);
}

void GlimraOfMarlixes::GetStylusPrediction3D(StylusPrediction3DRecord& prediction)
{
    if (m_tracker)
        prediction = m_tracker->GetStylusPrediction();
}

void GlimraOfMarlixes::SetStylusPrediction3D(const StylusPrediction3DRecord& prediction)
{
    if (!m_tracker)
        return;
    // The server's frame has y the other way.
    StylusPrediction3DRecord mirrored = prediction;
    // Elements 1 and 4 are the y values of two packed xyz points: (0.1, 0.2, 0.3) becomes (0.1,
    // -0.2, 0.3). The caller's record stays unchanged because a copy is mirrored.
    mirrored.points[1] = -mirrored.points[1];
    mirrored.points[4] = -mirrored.points[4];
    m_tracker->SetStylusPrediction(mirrored);
}

bool GlimraOfMarlixes::SaveDebugImages(const DebugImagesRecord& request)
{
    return m_tracker && m_tracker->SaveDebugImages(request);
}

bool GlimraOfMarlixes::IsTrackingReady()
{
    // A ready engine is not enough: at least one cycle must also have returned 1.
    return m_tracker && m_firstCycleDone && m_tracker->IsReady();
}

void GlimraOfMarlixes::SetTrackingReady(bool ready)
{
    if (m_tracker)
        m_tracker->SetReady(ready);
}

void GlimraOfMarlixes::GetMaxDeltaPositionMm(int delta[3])
{
    if (m_tracker)
        m_tracker->GetMaxDeltaPositionMm(delta);
}

void GlimraOfMarlixes::SetMaxDeltaPositionMm(const int delta[3])
{
    if (m_tracker)
        m_tracker->SetMaxDeltaPositionMm(delta);
}

bool GlimraOfMarlixes::GetBlobGutter(int camera, BlobGutterRecord& gutter)
{
    return m_tracker && m_tracker->GetBlobGutter(camera, gutter);
}

bool GlimraOfMarlixes::SetBlobGutter(int camera, const BlobGutterRecord& gutter)
{
    return m_tracker && m_tracker->SetBlobGutter(camera, gutter);
}

float GlimraOfMarlixes::GetStylusLengthMeters()
{
    return m_tracker ? m_tracker->GetStylusLengthMeters() : -1.0f;
}

void GlimraOfMarlixes::SetStylusLengthMeters(const float& meters)
{
    // The comparison is exact, so sending the current length again does not set off a recovery.
    if (!m_tracker || meters == m_tracker->GetStylusLengthMeters())
        return;
    m_tracker->SetStylusLengthMeters(meters);
    // Requested after the new length has been handed to the engine, not before.
    m_tracker->AttemptRecovery();
}

void GlimraOfMarlixes::AttemptRecovery()
{
    if (m_tracker)
        m_tracker->AttemptRecovery();
}

void GlimraOfMarlixes::setCalibrationFileValid(bool valid, const char* path)
{
    if (m_tracker)
        m_tracker->setCalibrationFileValid(valid, path);
}

void GlimraOfMarlixes::GetCalibrationFileStatus(bool& valid, std::string& path)
{
    if (m_tracker)
        m_tracker->GetCalibrationFileStatus(valid, path);
}

void GlimraOfMarlixes::ApplySettings(const settings::Glimra& settings, const char* /*userSettingsPath*/)
{
    // Passes true where the constructor passes false; the user settings path is ignored.
    if (m_tracker)
        m_tracker->ApplySettings(&settings, true);
}

void GlimraOfMarlixes::SetMotherboardType(int boardType)
{
    if (m_tracker)
        m_tracker->SetMotherboardType(boardType);
}

void GlimraOfMarlixes::SetCameraImageServers(const CameraImageServers& servers)
{
    if (!m_tracker)
        return;
    // Keeps the servers from being exchanged in the middle of a worker cycle, which holds the same
    // lock.
    std::lock_guard<std::recursive_mutex> frame(m_tracker->m_frameLock);
    m_tracker->SetCameraImageServers(servers);
}

bool GlimraOfMarlixes::GetUsingSecondaryInputDevice()
{
    return m_tracker && m_tracker->HasSecondaryInputDevice();
}

int GlimraOfMarlixes::HasSecondaryInputDevice()
{
    return GetUsingSecondaryInputDevice() ? 1 : 0;
}

int GlimraOfMarlixes::ConvertTrackable_MarlixToXml(const TrackableConversionRecord& request)
{
    // The mvr:: qualifier selects the free function; the bare name would find this one-argument
    // member and not compile. The result -200 reports that there is no engine.
    return m_tracker ? mvr::ConvertTrackable_MarlixToXml(request, *m_tracker) : -200;
}

int GlimraOfMarlixes::ConvertTrackable_XmlToMarlix(const TrackableConversionRecord& request)
{
    return m_tracker ? mvr::ConvertTrackable_XmlToMarlix(request, *m_tracker) : -200;
}

bool GlimraOfMarlixes::ApplyCustomValues(const settings::Glimra& settings)
{
    // False can mean a missing engine as well as a failed call; HasTracker tells the two apart.
    return m_tracker && m_tracker->ApplyCustomValues(settings);
}
bool GlimraOfMarlixes::ImportCustomValues(const char* path)
{
    return m_tracker && m_tracker->ImportCustomValues(path);
}
bool GlimraOfMarlixes::GetCustomValues(settings::Glimra& settings)
{
    return m_tracker && m_tracker->GetCustomValues(settings);
}
bool GlimraOfMarlixes::ExportCustomValues(const char* path)
{
    return m_tracker && m_tracker->ExportCustomValues(path);
}

void GlimraOfMarlixes::SetPreventSleepEnabled(bool on)
{
    if (m_tracker)
        m_tracker->SetPreventSleepEnabled(on);
}

bool GlimraOfMarlixes::GetRecordData()
{
    return m_tracker && m_tracker->GetRecordData();
}

void GlimraOfMarlixes::SetRecordData(bool on)
{
    if (m_tracker)
        m_tracker->SetRecordData(on);
}

bool GlimraOfMarlixes::ReadRecordedData(RecordedDataItem& record, int kind, int count, std::istream& in)
{
    return m_tracker && m_tracker->ReadRecordedData(record, kind, count, in);
}

bool GlimraOfMarlixes::GetEnabled()
{
    return m_tracker && m_tracker->GetEnabled();
}

void GlimraOfMarlixes::SetEnabled(bool on)
{
    // Without an engine the request is dropped, not remembered, and GetEnabled goes on returning
    // false.
    if (m_tracker)
        m_tracker->SetEnabled(on);
}

bool GlimraOfMarlixes::GetStationaryBlankingEnabled()
{
    return m_tracker && m_tracker->GetStationaryBlankingEnabled();
}

void GlimraOfMarlixes::SetStationaryBlankingEnabled(bool on)
{
    if (m_tracker)
        m_tracker->SetStationaryBlankingEnabled(on);
}

} // namespace mvr
