// The engine's thread exit, frame signal and small services.
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <sys/time.h>
#include <unistd.h>

#include "Internal/Reporting/Logger.h"
#include "KvTrackingMarlix/CameraMarker.h"
#include "KvTrackingMarlix/KitInputs.h"
#include "KvTrackingMarlix/Tracker.h"
#include "KvVexalBase/VexalEventHandler.h"

namespace mvr {

namespace kit = kivora::platform::MarkerKit;
using namespace mvr::marlix;

namespace {

// Builds a local wall-clock timestamp from one gettimeofday reading, so the milliseconds belong to
// the same instant as the seconds.
SystemTime localTimeNow()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    const time_t seconds = tv.tv_sec;
    // localtime_r fills the caller's own tm; localtime would share one static buffer between
    // threads.
    localtime_r(&seconds, &local);
    SystemTime s;
    // tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes year 2024,
    // month 1.
    s.year = static_cast<uint16_t>(local.tm_year + 1900);
    s.month = static_cast<uint16_t>(local.tm_mon + 1);
    s.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    s.day = static_cast<uint16_t>(local.tm_mday);
    s.hour = static_cast<uint16_t>(local.tm_hour);
    s.minute = static_cast<uint16_t>(local.tm_min);
    s.second = static_cast<uint16_t>(local.tm_sec);
    // The division truncates: 456789 microseconds give 456, so the field stays within 0 to 999.
    s.milliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
    return s;
}

} // namespace

// Stops signalling, drops the data event, detaches the callbacks and then shuts the kit down. Kit
// failures are only logged; the result is 0 in every case.
int Tracker::ThreadExit()
{
    {
        std::lock_guard<std::recursive_mutex> frame(m_frameLock);
        std::lock_guard<std::recursive_mutex> param(m_paramLock);
        // Cleared first, so that SignalNewFrame turns back early while the rest is being taken
        // down.
        m_ready = false;
    }
    {
        std::lock_guard<std::recursive_mutex> frame(m_frameLock);
        std::lock_guard<std::recursive_mutex> event(m_eventLock);
        // The event lock keeps SignalNewFrame from setting the event while it is destroyed; later
        // calls find the pointer null and return false.
        m_dataEvent.reset();
    }
    // The callbacks go first, under the frame lock only (their threads take
    // the param and event locks); the kit is shut down once none can run.
    DetachCallbacks();
    std::lock_guard<std::recursive_mutex> frame(m_frameLock);
    std::lock_guard<std::recursive_mutex> param(m_paramLock);
    std::lock_guard<std::recursive_mutex> event(m_eventLock);
    const int shutdown = kit::TT_Shutdown();
    if (shutdown != 0)
        KV_DEV_ERROR("Marlix Shutdown failed with error code: %d", shutdown);
    // Runs even when TT_Shutdown failed; success is reported only if both calls returned 0.
    const int cleanup = kit::TT_FinalCleanup();
    if (cleanup != 0)
        KV_DEV_ERROR("Marlix TT_FinalCleanup failed with error code: %d", cleanup);
    if (shutdown == 0 && cleanup == 0)
        KV_DEV_STATUS("Marlix Shutdown performed successfully");
    // Makes the next ThreadSetup initialize the kit core again and ask for a data event, instead
    // of taking its shorter path for a running kit.
    m_kitStarted = false;
    return 0;
}

// Counts a frame and sets the data event. False means that the engine is not ready, the event lock
// is busy, there is no event or setting it failed.
bool Tracker::SignalNewFrame()
{
    // Set before any check, so RecordBlobData takes a fresh timestamp even for a frame that is not
    // signalled.
    m_newFrame = true;
    if (!m_ready)
        return false;
    // Only tries the lock: ThreadSetup holds it through most of the start-up, and a frame arriving
    // then is dropped, not waited for.
    std::unique_lock<std::recursive_mutex> event(m_eventLock, std::try_to_lock);
    if (!event.owns_lock())
        return false;
    if (!m_dataEvent)
        return false;
    m_frameCounter.fetch_add(1);
    m_pendingFrame = true;
    {
        std::lock_guard<std::recursive_mutex> param(m_paramLock);
        m_statistics.frameSignalled = 1;
    }
    return m_dataEvent->set();
}

void Tracker::SetStationaryBlankingEnabled(bool enabled)
{
    // exchange stores the new value and returns the old one in a single atomic step, so repeating
    // the current setting does nothing and logs nothing.
    if (m_stationaryBlanking.exchange(enabled) == enabled)
        return;
    if (!enabled)
        KV_DEV_STATUS("Overriding default behavior: Stationary Markers will NOT be blanked.");
}

bool Tracker::HasSecondaryInputDevice() const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    // CreateTrackables inserts this key once the secondary list has been parsed, even if the list
    // has no entries.
    return m_trackables.count(kTrackableSecondary) != 0;
}

bool Tracker::GetBlobGutter(int slot, BlobGutterRecord& out) const
{
    GutterRect g;
    if (!GetGutter(slot, g))
        return false;
    // Turns position and size into edges: x 10, y 20, width 100, height 50 become left 10, top 20,
    // right 110, bottom 70.
    out = BlobGutterRecord{slot, g.x, g.y, g.x + g.width, g.y + g.height};
    return true;
}

bool Tracker::GetGutter(int slot, GutterRect& out) const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    const auto it = m_gutters.find(slot);
    if (it == m_gutters.end())
        return false;
    out = it->second;
    return true;
}

void Tracker::SetGutter(int slot, const GutterRect& rect)
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    // Adds the slot if it is new, unlike SetBlobGutter, which changes existing slots only.
    m_gutters[slot] = rect;
}

void Tracker::SetCameraFrameValid(int slot, bool valid)
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    m_frameValid[slot] = valid;
}

bool Tracker::GetCameraFrameValid(int slot) const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    const auto it = m_frameValid.find(slot);
    // A slot that was never set counts as not valid.
    return it != m_frameValid.end() && it->second;
}

void Tracker::RecordBlobData(int kitCamera, CameraLibrary::Frame* frame)
{
    if (!frame)
        return;
    SystemTime time;
    {
        std::lock_guard<std::mutex> hold(m_recordingTimeLock);
        // Only the first camera recorded after a frame signal takes the time. The others reuse it,
        // because the flag is cleared below, so the cameras of one frame share a timestamp.
        if (m_newFrame)
            m_recordingTime = localTimeNow();
        time = m_recordingTime;
    }
    std::vector<CameraMarker> markers;
    for (int i = 0; i < frame->ObjectCount(); ++i) {
        const CameraLibrary::cObject* object = frame->Object(i);
        if (!object)
            continue;
        markers.push_back(makeCameraMarker(kitBlobOf(*object), kitCamera, m_geometry));
    }
    m_newFrame = false;
    std::stringstream text;
    // The markers are separated by spaces, to be read back one by one with the stream operator as
    // in ReadRecordedData.
    for (const CameraMarker& m : markers)
        text << m << ' ';
    if (m_sink)
        m_sink->postEvent(RecordDataEvent(time, 0, kitCamera, text));
}

void Tracker::GetMaxDeltaPositionMm(int delta[3]) const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    std::copy(m_maxDeltaMm, m_maxDeltaMm + 3, delta);
}

void Tracker::SetMaxDeltaPositionMm(const int delta[3])
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    std::copy(delta, delta + 3, m_maxDeltaMm);
    // The solver takes a single limit, the first entry; the array keeps all three for
    // GetMaxDeltaPositionMm.
    m_glassesSolver.setMaxDisplacementMm(delta[0]);
}

bool Tracker::SetBlobGutter(int slot, const BlobGutterRecord& gutter)
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    const auto it = m_gutters.find(slot);
    if (it == m_gutters.end())
        return false;
    // The reverse of GetBlobGutter: left 10 and right 110 are stored as x 10 and width 100.
    it->second = GutterRect{gutter.left, gutter.top, gutter.right - gutter.left, gutter.bottom - gutter.top};
    return true;
}

namespace {

// Looks up a slot's record for the three getters below, which hold the param lock around it. The
// record is returned by value, so the caller's copy outlives the lock; an unknown slot throws
// instead of returning a default.
template <class Record> Record recordOf(const std::map<int, Record>& records, int slot)
{
    const auto it = records.find(slot);
    if (it == records.end())
        throw std::invalid_argument("Argument 'eCamera' is invalid");
    return it->second;
}

} // namespace

CameraLocationRecord Tracker::GetCameraLocation(int slot) const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    return recordOf(m_locations, slot);
}

CameraInfoRecord Tracker::GetCameraInfo(int slot) const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    return recordOf(m_cameraInfo, slot);
}

CameraImagerRecord Tracker::GetCameraImagerRecord(int slot) const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    return recordOf(m_imagers, slot);
}

void Tracker::lockTrackableKit()
{
    // Setup before frame, the order ThreadSetup uses. Both mutexes are recursive, so the holding
    // thread can still call restoreTrackableKit, which takes them again.
    m_setupLock.lock();
    m_frameLock.lock();
}

void Tracker::restoreTrackableKit()
{
    // The conversion ran with the client's rights; the start-up reads the
    // server's own files.
    ScopedLocalIdentity own(LocalIdentity{geteuid(), getegid()});
    // If the start-up fails, m_ready stays false and SignalNewFrame keeps refusing frames.
    ThreadSetup();
}

void Tracker::unlockTrackableKit()
{
    // Must run on the thread that called lockTrackableKit, once for each such call.
    m_frameLock.unlock();
    m_setupLock.unlock();
}

bool Tracker::ReadRecordedData(RecordedDataItem& /*record*/, int kind, int /*value*/, std::istream& in)
{
    if (kind != 0)
        return false;
    CameraMarker marker;
    // Ends at the first failed extraction, whether at the end of the stream or at text that is no
    // marker, so an empty stream also returns true.
    while (in >> marker) {
    }
    return true;
}

} // namespace mvr
