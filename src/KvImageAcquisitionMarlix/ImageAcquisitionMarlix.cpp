/*
 * Feeds the tracking with frames from a group of synchronized cameras. Initialize builds one
 * settings row per camera and AttachCameras applies the rows, starts the cameras and hooks up the
 * group listener. The listener merely sets an event; the worker thread then drains the queued
 * groups and refreshes the bitmaps or blobs, which CopyImageLocal and GetBlobs copy out. Where
 * locks nest, the order is cameras, images, blobs, and nested calls take the cameras lock again,
 * so it has to be recursive. Releasing the cameras can save their settings, from which a resume or
 * a returning camera attaches them again.
 */
#include "KvImageAcquisitionMarlix/ImageAcquisitionMarlix.h"

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Trevane {

namespace {

const char* const kAttach = "Trevane::ImageAcquisitionMarlix::AttachCameras";
const char* const kInitialize = "Trevane::ImageAcquisitionMarlix::Initialize";

// Splits the video types by what a frame delivers: for these the worker stores objects and
// CopyImageLocal draws them, for the others the frame is rasterized into the bitmap.
bool isBlobVideoType(int type) { return type == 0 || type == 2 || type == 4; }

bool ledGlasses() {
    int value = 0;
    return kivora::getLedGlasses(&value);
}

// "[a, b, c]" of the serials as decimal texts in ascending text order.
std::string serialText(std::vector<std::string> texts) {
    // Text order puts "10" before "9". That is enough for the log, where the found and the
    // requested list are sorted alike and can be compared by eye.
    std::sort(texts.begin(), texts.end());
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
    return out + "]";
}

// Worker state kept for the whole process.
std::int64_t s_workerPasses = 0;
// Passes since the feature flags were last read; starts again from 0 at 250.
std::int32_t s_flagCheckPasses = 0;
// Camera count of the previous group, so that a change of size is told from a lasting shortage.
std::int32_t s_lastGroupSize = 0;
// Pass number at which the group size last changed to a wrong count; failures are counted from
// here.
std::int64_t s_failureBaseline = 0;
bool s_ledGlassesState = false;
bool s_firstPass = true;

}  // namespace

// Frame rate of camera 0 before the grayscale format capped it.
static std::int32_t s_savedFrameRate = -1;

// The row reads serial, exposure, threshold, illumination, video type, frame rate. Serial 0 is
// filled in by the caller where it matters. With LED glasses the cameras' own illumination is 0
// and the exposure rises from 27 to 110.
CameraSettings DefaultBlobModeSettings() {
    return ledGlasses() ? CameraSettings{0, 110, 150, 0, 4, 100} : CameraSettings{0, 27, 240, 11, 4, 100};
}

// Differs from the blob row in the lower threshold and in video type 6, which GetImageFormat
// reports as MJPEG.
CameraSettings DefaultImageModeSettings() {
    return ledGlasses() ? CameraSettings{0, 110, 100, 0, 6, 100} : CameraSettings{0, 27, 190, 11, 6, 100};
}

// The bitmap has one owner: the old one is deleted and the source gives up its pointer. Without
// the self check, assigning a record to itself would delete its own bitmap.
ImageData& ImageData::operator=(ImageData&& other) noexcept {
    if (this != &other) {
        delete bitmap;
        bitmap = other.bitmap;
        other.bitmap = nullptr;
        updated = other.updated;
        serial = other.serial;
        videoType = other.videoType;
    }
    return *this;
}

// ---- listeners ---------------------------------------------------------------

void ManagerListener::CameraConnected() { m_owner.CameraManagerListener_CameraConnected(); }
void ManagerListener::CameraRemoved() { m_owner.CameraManagerListener_CameraRemoved(); }
void ManagerListener::SyncSettingsChanged() { m_owner.CameraManagerListener_SyncSettingsChanged(); }
void ManagerListener::CameraInitialized() { m_owner.CameraManagerListener_CameraInitialized(); }
// Unregisters itself, so deleting the listener is enough to end the manager's calls into the
// owner.
ManagerListener::~ManagerListener() {
    CameraLibrary::Singleton<CameraLibrary::CameraManager>::X().UnregisterListener(this);
}

// The second timer measures just this handoff to the worker, not the processing of the frames.
void SyncListener::FrameGroupAvailable() {
    m_owner.recordSecondTimerStart();
    m_owner.cModuleSyncListener_FrameGroupAvailable();
    m_owner.recordSecondTimerStop();
}

void ImageAcquisitionMarlix::recordSecondTimerStop() {
    m_secondTimer.stopAndRecord();
    // The average goes into an atomic so that readers need no lock on the timer.
    m_averageSecondTimerMs.store(m_secondTimer.average());
}

// ---- construction ------------------------------------------------------------

ImageAcquisitionMarlix::ImageAcquisitionMarlix(kivora::Logger& logger, ImageSource source,
                                               ImageDestination destination)
    : ImageAcquisition(source, destination) {
    kivora::Logger::setInstance(&logger);
    auto& manager = CameraLibrary::Singleton<CameraLibrary::CameraManager>::X();
    manager.WaitForInitialization();
    if (!manager.AreCamerasInitialized()) throw std::runtime_error("Cameras Failed to Initialize!!!");
    // Started last: if the cameras fail to initialize, the exception leaves the constructor before
    // a worker exists.
    create(kThreadName);
}

ImageAcquisitionMarlix::~ImageAcquisitionMarlix() {
    // The worker has to stop before the locks are taken, because its pass needs the cameras lock
    // itself and uses the objects deleted below.
    quit();
    {
        CriticalSectionRaii frames(m_framesLock);
        CriticalSectionRaii cameras(m_camerasLock);
        // Closing belongs in this destructor: once the base destructor runs, the
        // CloseSourceCameras override of this class is no longer reached.
        CloseAllSources();
        delete m_pFrameGroupListener;
        m_pFrameGroupListener = nullptr;
        // Its destructor talks to the manager, so it goes before the Shutdown below.
        delete m_pManagerListener;
        m_pManagerListener = nullptr;
        if (m_pModuleSync) CameraLibrary::cModuleSync::Destroy(m_pModuleSync);
        m_pModuleSync = nullptr;
        CameraLibrary::Singleton<CameraLibrary::CameraManager>::X().Shutdown();
    }
    CriticalSectionRaii images(m_imagesLock);
    CriticalSectionRaii blobs(m_blobLock);
    m_images.clear();
    m_blobData.clear();
}

// ---- interface -----------------------------------------------------------------

bool ImageAcquisitionMarlix::Initialize(const std::vector<int>& serials, NewFrameFunction newFrame,
                                        void* context) {
    m_acquisitionStalled.store(false);
    CloseAllSources();
    CriticalSectionRaii cameras(m_camerasLock);
    m_newFrame = newFrame;
    m_newFrameContext = context;
    {
        CriticalSectionRaii images(m_imagesLock);
        CriticalSectionRaii blobs(m_blobLock);
        // Emptied first so that the resize further down yields fresh records instead of keeping
        // bitmaps and serials of the former cameras.
        m_images.clear();
        m_blobData.clear();
    }
    auto& manager = CameraLibrary::Singleton<CameraLibrary::CameraManager>::X();
    if (!manager.AreCamerasInitialized()) {
        manager.WaitForInitialization();
        if (!manager.AreCamerasInitialized()) {
            KV_DEV_STATUS("%s() -- returning FALSE because camera's arent initialized", kInitialize);
            return false;
        }
    }
    if (!m_pModuleSync) m_pModuleSync = CameraLibrary::cModuleSync::Create();
    if (!m_pFrameGroupListener) m_pFrameGroupListener = new SyncListener(*this);
    // Created and registered once; a repeated Initialize reuses the listener, so the manager does
    // not call the owner twice per event.
    if (!m_pManagerListener) {
        m_pManagerListener = new ManagerListener(*this);
        manager.RegisterListener(m_pManagerListener);
    }
    const int n = int(serials.size());
    // The count that Ready and the worker measure the connected cameras and the group sizes
    // against.
    m_numDesiredCameras = n;
    {
        CriticalSectionRaii images(m_imagesLock);
        CriticalSectionRaii blobs(m_blobLock);
        m_images.resize(size_t(n));
        m_blobData.resize(size_t(n));
    }
    m_currentSettings.assign(size_t(n), CameraSettings{});
    std::vector<CameraSettings> settings(static_cast<size_t>(n), CameraSettings{});
    for (int i = 0; i < n; ++i) {
        storeIlluminationEnabled(i, true);
        int flag = 0;
        const bool images = kivora::getMarlixAcquisitionImages(&flag);
        // Image mode with flag 2 starts from the blob row. For example, images on with flag 1
        // gives video type 6, with flag 2 it gives video type 4.
        CameraSettings row = (images && flag != 2) ? DefaultImageModeSettings() : DefaultBlobModeSettings();
        row.serial = serials[size_t(i)];
        // Remembered apart from the camera, so that switching the illumination off and on again
        // finds the value.
        storeIlluminationMapValue(i, row.illumination);
        m_currentSettings[size_t(i)] = row;
        settings[size_t(i)] = row;
    }
    return AttachCameras(settings);
}

// Needs a frame group less than 100 ms old and the full camera count. With the last group at 1000
// ms it holds at 1099 ms and fails at 1100 ms.
bool ImageAcquisitionMarlix::Ready() {
    return kivora::getPerformanceTimeMs() - m_lastFrameTimeMs.load() < 100.0 &&
           m_numConnectedCameras.load() == m_numDesiredCameras;
}

IBlobProvider* ImageAcquisitionMarlix::GetBlobProvider() const {
    // Blobs are offered just for live cameras in blob mode. The worker can switch the mode while
    // running, so the answer may change between calls.
    if (m_imageSource != ImageSourceCameras || m_imageMode) return nullptr;
    return const_cast<IBlobProvider*>(static_cast<const IBlobProvider*>(this));
}

// Passing null keeps no settings, so this close is not undone by a later resume.
void ImageAcquisitionMarlix::CloseSourceCameras() { ReleaseAllCameras(nullptr); }

std::vector<int> ImageAcquisitionMarlix::AvailableCameras() {
    CameraLibrary::CameraList list;
    const int n = list.Count();
    // Slots are ordered by camera ID, which starts at 1. A slot stays -1 if its camera can't be
    // fetched or no camera has the matching ID.
    std::vector<int> serials(size_t(n), -1);
    auto& manager = CameraLibrary::Singleton<CameraLibrary::CameraManager>::X();
    for (int i = 0; i < n; ++i) {
        CameraLibrary::Camera* camera = manager.GetCamera(list[i].UID());
        if (!camera) continue;
        const int k = camera->CameraID() - 1;
        if (k >= 0 && k < n) serials[size_t(k)] = camera->Serial();
    }
    // Four cameras are returned in a different order: serials A, B, C, D for the IDs 1 to 4 come
    // back as A, D, C, B. Initialize takes the order of its list as the camera index.
    if (n == 4) return {serials[0], serials[3], serials[2], serials[1]};
    return serials;
}

int ImageAcquisitionMarlix::GetNumAvailableCameras() {
    auto& manager = CameraLibrary::Singleton<CameraLibrary::CameraManager>::X();
    if (!manager.AreCamerasInitialized()) {
        manager.WaitForInitialization();
        if (!manager.AreCamerasInitialized()) return 0;
    }
    return CameraLibrary::CameraList().Count();
}

int ImageAcquisitionMarlix::GetNumConnectedCameras() { return m_numConnectedCameras.load(); }

void ImageAcquisitionMarlix::GetBlobs(std::vector<BlobData>& out) {
    // The caller gets a copy, which the worker's next pass can't change.
    CriticalSectionRaii lock(m_blobLock);
    out = m_blobData;
}

// ---- attaching ---------------------------------------------------------------------

bool ImageAcquisitionMarlix::AttachCameras(const std::vector<CameraSettings>& settings) {
    // Reset before the checks, so each early return leaves a count of 0 and, with cameras desired,
    // Ready false.
    m_numConnectedCameras.store(0);
    CriticalSectionRaii cameras(m_camerasLock);
    auto& manager = CameraLibrary::Singleton<CameraLibrary::CameraManager>::X();
    if (manager.AreCamerasShutdown()) {
        KV_DEV_STATUS("%s() - returning false because cameras are shutdown", kAttach);
        return false;
    }
    if (!manager.AreCamerasInitialized()) {
        KV_DEV_STATUS("%s() - returning false because cameras aren't initialized", kAttach);
        return false;
    }
    CameraLibrary::CameraList list;
    // Extra cameras in the list are fine, but each requested serial must be present.
    bool match = list.Count() >= int(settings.size());
    for (const CameraSettings& s : settings) {
        bool found = false;
        for (int i = 0; i < list.Count(); ++i) found = found || list[i].Serial() == s.serial;
        match = match && found;
    }
    if (!match) {
        std::vector<std::string> act, req;
        for (int i = 0; i < list.Count(); ++i) act.push_back(std::to_string(list[i].Serial()));
        for (const CameraSettings& s : settings) req.push_back(std::to_string(s.serial));
        KV_DEV_ERROR("%s() -- returning FALSE because we can't find all cameras. Act=%s, Req=%s", kAttach,
                     serialText(act).c_str(), serialText(req).c_str());
        // If the counts agree and just the serials differ, the result is true although no camera
        // was attached. The connected count stays 0, so callers must rely on Ready and not on this
        // result to know that frames are coming.
        if (list.Count() == int(settings.size()) && int(settings.size()) == m_numDesiredCameras) {
            KV_DEV_ERROR("%s() - numAcq==numReq==numDesired but serial numbers don't match up. Refresh "
                         "complete params.",
                         kAttach);
            return true;
        }
        return false;
    }
    // Starts from the manager's current settings, so fields not assigned below keep their values.
    CameraLibrary::sSyncSettings sync = manager.GetSyncSettings();
    sync.Mode = 1;
    sync.SyncInput = 0;
    sync.ShutterGate = 0;
    sync.InternalSyncFrequency = 100.0f;
    sync.ExternalSyncFrequency = 0.0f;
    sync.SuppressOutOfSync = 0;
    sync.ExternalHardwareLock = 0;
    manager.ApplySyncSettings(sync);
    // Initialize creates the module sync and the listener; this method merely checks for them.
    if (!m_pModuleSync) {
        KV_DEV_ERROR("%s() -- returning FALSE because no m_pModuleSync", kAttach);
        return false;
    }
    if (!m_pFrameGroupListener) {
        KV_DEV_ERROR("%s() -- returning FALSE because no m_pFrameGroupListener", kAttach);
        return false;
    }
    m_pModuleSync->SetOptimization(CameraLibrary::FPSOptimization);
    // A group may thus hold fewer frames than there are cameras. That is why the worker checks the
    // group size and finds the record of a frame by serial, not by position.
    m_pModuleSync->SetAllowIncompleteGroups(true);
    // A camera that isn't found leaves a null slot, so that index j keeps naming the same settings
    // row and image record.
    std::vector<CameraLibrary::Camera*> slots(settings.size(), nullptr);
    for (size_t j = 0; j < settings.size(); ++j) {
        CameraLibrary::Camera* camera = manager.GetCameraBySerial(settings[j].serial);
        if (!camera) {
            KV_DEV_ERROR("Failed to find the camera with serial number: %d", settings[j].serial);
            continue;
        }
        m_pModuleSync->AddCamera(camera, 0);
        slots[j] = camera;
    }
    const int n = int(settings.size());
    // Resized before the values are stored, because exchange ignores an index outside the list.
    for (AtomicIntList* list : {&m_exposure, &m_threshold, &m_illumination, &m_exposureChanges,
                                &m_thresholdChanges, &m_illuminationChanges})
        list->resize(n);
    for (size_t j = 0; j < slots.size(); ++j) {
        CameraLibrary::Camera* camera = slots[j];
        if (!camera) continue;
        const CameraSettings& s = settings[j];
        camera->SetVideoType(s.videoType);
        camera->SetExposure(s.exposure);
        camera->SetThreshold(s.threshold);
        camera->SetIntensity(s.illumination);
        camera->SetFrameRate(s.frameRate);
        // The worker's wait follows the frame rate of camera 0.
        if (j == 0) UpdateThreadTimeout(s.frameRate);
        m_exposure.exchange(int(j), s.exposure);
        m_threshold.exchange(int(j), s.threshold);
        m_illumination.exchange(int(j), s.illumination);
        camera->Start();
        // Drops a frame that is already waiting; releasing it gives up the reference just taken.
        if (CameraLibrary::Frame* first = camera->GetLatestFrame()) first->Release();
        ++m_numConnectedCameras;
        CriticalSectionRaii images(m_imagesLock);
        if (j < m_images.size()) {
            ImageData& record = m_images[j];
            // Made when missing, so a camera attached again after a suspend keeps using its
            // bitmap.
            if (!record.bitmap) record.bitmap = new CameraLibrary::Bitmap(camera->Width(), camera->Height(), 0, 8);
            record.updated = false;
            // The serial is the key by which the worker finds this record for a frame.
            record.serial = s.serial;
        }
        CriticalSectionRaii blobs(m_blobLock);
        if (j < m_blobData.size()) m_blobData[j].serial = s.serial;
    }
    // Attached last, after the cameras have their settings and the records their serials, so the
    // first signal meets complete data.
    m_pModuleSync->AttachListener(m_pFrameGroupListener);
    return true;
}

bool ImageAcquisitionMarlix::ReleaseAllCameras(std::vector<CameraSettings>* saveTo) {
    CriticalSectionRaii cameras(m_camerasLock);
    // Cleared before the early return, so without a module sync the caller gets an empty list, not
    // old rows.
    if (saveTo) saveTo->clear();
    if (!m_pModuleSync) return false;
    for (int i = 0; i < m_pModuleSync->CameraCount(); ++i) {
        CameraLibrary::Camera* camera = m_pModuleSync->GetCamera(i);
        if (!camera) continue;
        // Read back from the camera and not from m_currentSettings, so values changed since the
        // attach survive a suspend.
        if (saveTo)
            saveTo->push_back({camera->Serial(), camera->Exposure(), camera->Threshold(), camera->Intensity(),
                               camera->VideoType(), camera->FrameRate()});
        --m_numConnectedCameras;
        camera->Stop(true);
    }
    // Done after the loop, which walks the cameras by index and would skip some if they were
    // removed on the way.
    m_pModuleSync->RemoveAllCameras();
    if (m_pFrameGroupListener) m_pModuleSync->RemoveListener(m_pFrameGroupListener);
    return true;
}

// The index is a position in the module sync. Hold the cameras lock while using the pointer, since
// ReleaseAllCameras empties the module sync under that lock.
CameraLibrary::Camera* ImageAcquisitionMarlix::get_camera(int i) {
    return m_pModuleSync ? m_pModuleSync->GetCamera(i) : nullptr;
}

void ImageAcquisitionMarlix::UpdateThreadTimeout(int frameRate) {
    // Three frame periods in milliseconds: 30 ms at 100 frames per second, 150 ms at 20. A rate of
    // 0 or less keeps the old timeout and avoids the division by zero.
    if (frameRate > 0) m_waitTimeoutMs = 3000 / frameRate;
}

// Turns a camera back into the index the setters take, or -1 if the module sync doesn't hold it.
int ImageAcquisitionMarlix::syncIndexOf(const CameraLibrary::Camera* camera) const {
    if (!m_pModuleSync || !camera) return -1;
    for (int i = 0; i < m_pModuleSync->CameraCount(); ++i)
        if (m_pModuleSync->GetCamera(i) == camera) return i;
    return -1;
}

// ---- suspend and the manager's callbacks -----------------------------------------------

void ImageAcquisitionMarlix::PrepareForSuspend() {
    CriticalSectionRaii cameras(m_camerasLock);
    // A removed camera may already have led to a release with saved settings. Releasing again
    // would clear that list first and lose the rows needed for the resume.
    if (m_savedSettings.empty()) ReleaseAllCameras(&m_savedSettings);
    KV_DEV_STATUS("Invoking Camera Library PrepareForSuspend");
    CameraLibrary::Singleton<CameraLibrary::CameraManager>::X().PrepareForSuspend();
}

void ImageAcquisitionMarlix::ResumeFromSuspend() {
    CriticalSectionRaii cameras(m_camerasLock);
    if (m_savedSettings.empty()) return;
    KV_DEV_STATUS("Invoking Camera Library ResumeFromSuspend");
    CameraLibrary::Singleton<CameraLibrary::CameraManager>::X().ResumeFromSuspend();
    // The saved rows are dropped on success alone. After a failure they stay, and
    // CameraManagerListener_CameraInitialized tries again.
    if (AttachCameras(m_savedSettings)) m_savedSettings.clear();
}

void ImageAcquisitionMarlix::CameraManagerListener_CameraConnected() {
    // Just logged: attaching waits for the initialized callback, since AttachCameras refuses
    // cameras that aren't initialized.
    KV_DEV_STATUS("%s()", "Trevane::ImageAcquisitionMarlix::CameraManagerListener_CameraConnected");
}

void ImageAcquisitionMarlix::CameraManagerListener_SyncSettingsChanged() {
    KV_DEV_STATUS("%s()", "Trevane::ImageAcquisitionMarlix::CameraManagerListener_SyncSettingsChanged");
}

void ImageAcquisitionMarlix::CameraManagerListener_CameraRemoved() {
    CriticalSectionRaii cameras(m_camerasLock);
    KV_DEV_STATUS("%s()", "Trevane::ImageAcquisitionMarlix::CameraManagerListener_CameraRemoved");
    // Losing one camera releases the whole set. The saved rows let the set be attached again
    // together once its cameras are back.
    if (m_savedSettings.empty()) ReleaseAllCameras(&m_savedSettings);
}

void ImageAcquisitionMarlix::CameraManagerListener_CameraInitialized() {
    CriticalSectionRaii cameras(m_camerasLock);
    KV_DEV_STATUS("%s()", "Trevane::ImageAcquisitionMarlix::CameraManagerListener_CameraInitialized");
    // Runs for each camera that comes up. If two of three saved cameras are back, AttachCameras
    // doesn't find the third serial, returns false and the rows wait for the next call.
    if (!m_savedSettings.empty() && AttachCameras(m_savedSettings)) m_savedSettings.clear();
}

// ---- camera settings and queries ---------------------------------------------------------

const char* ImageAcquisitionMarlix::GetCameraName(int i) {
    return queryCamera<const char*>(i, nullptr, [](CameraLibrary::Camera& c) { return c.Name(); });
}

int ImageAcquisitionMarlix::GetCameraSerialNumber(int i) {
    return queryCamera<int>(i, -1, [](CameraLibrary::Camera& c) { return c.Serial(); });
}

int ImageAcquisitionMarlix::GetCameraWidth(int i) {
    return queryCamera<int>(i, -1, [](CameraLibrary::Camera& c) { return int(c.Width()); });
}

int ImageAcquisitionMarlix::GetCameraHeight(int i) {
    return queryCamera<int>(i, -1, [](CameraLibrary::Camera& c) { return int(c.Height()); });
}

void ImageAcquisitionMarlix::GetHardwareProperties(int i, HardwareProperties& p) {
    // Reset first, so a missing camera leaves default values and nothing from an earlier call.
    p = HardwareProperties{};
    CriticalSectionRaii cameras(m_camerasLock);
    CameraLibrary::Camera* c = get_camera(i);
    if (!c) return;
    p.name = c->Name();
    p.devicePath = c->DevicePath();
    p.serialNumber = c->Serial();
    p.model = c->Model();
    p.subModel = c->SubModel();
    p.revision = c->Revision();
    p.hardwareInterface = c->HardwareInterface();
    p.imagerWidth = c->ImagerWidth();
    p.imagerHeight = c->ImagerHeight();
    p.focalLength = c->FocalLength();
    p.hardwareFrameRate = c->HardwareFrameRate();
    p.physicalPixelWidth = c->PhysicalPixelWidth();
    p.physicalPixelHeight = c->PhysicalPixelHeight();
}

void ImageAcquisitionMarlix::SetExposure(int i, int value) {
    // The value and the change count are kept even if no camera answers at this index; the lists
    // ignore an index out of range. SetThreshold works the same way.
    m_exposure.exchange(i, value);
    m_exposureChanges.increment(i);
    CriticalSectionRaii cameras(m_camerasLock);
    if (CameraLibrary::Camera* c = get_camera(i)) c->SetExposure(value);
}

int ImageAcquisitionMarlix::GetExposureMin(int i) {
    return queryCamera<int>(i, -1, [](CameraLibrary::Camera& c) { return c.MinimumExposureValue(); });
}

int ImageAcquisitionMarlix::GetExposureMax(int i) {
    return queryCamera<int>(i, -1, [](CameraLibrary::Camera& c) { return c.MaximumExposureValue(); });
}

int ImageAcquisitionMarlix::GetShutterDelay(int i) {
    return queryCamera<int>(i, -1, [](CameraLibrary::Camera& c) { return c.ShutterDelay(); });
}

void ImageAcquisitionMarlix::SetShutterDelay(int i, int value) {
    CriticalSectionRaii cameras(m_camerasLock);
    if (CameraLibrary::Camera* c = get_camera(i)) c->SetShutterDelay(value);
}

void ImageAcquisitionMarlix::SetIllumination(int i, int value) {
    m_illumination.exchange(i, value);
    m_illuminationChanges.increment(i);
    CriticalSectionRaii cameras(m_camerasLock);
    CameraLibrary::Camera* c = get_camera(i);
    if (!c) return;
    // Stored even while the illumination is disabled, so that enabling it later sends the newest
    // value.
    storeIlluminationMapValue(i, value);
    bool enabled = false;
    if (illuminationEnabledEntry(i, &enabled) && enabled) c->SetIntensity(value);
}

void ImageAcquisitionMarlix::SetIlluminationEnabled(int i, bool enabled) {
    ImageAcquisition::SetIlluminationEnabled(i, enabled);
    int value = 0;
    GetIlluminationMapValue(i, &value);
    CriticalSectionRaii cameras(m_camerasLock);
    // Disabling sends 0 but leaves the map value alone: with 11 stored, off sends 0 and on sends
    // 11 again.
    if (CameraLibrary::Camera* c = get_camera(i)) c->SetIntensity(enabled ? value : 0);
}

void ImageAcquisitionMarlix::GetDefaultMapIlluminationValue(int i, int& value) const {
    value = 0;
    if (i >= 0 && i < int(m_currentSettings.size())) value = m_currentSettings[size_t(i)].illumination;
}

void ImageAcquisitionMarlix::SetDefaultMapIlluminationValue(int i, int value) {
    // Changes the stored default row; nothing is sent to the camera.
    if (i >= 0 && i < int(m_currentSettings.size())) m_currentSettings[size_t(i)].illumination = value;
}

void ImageAcquisitionMarlix::SetThreshold(int i, int value) {
    m_threshold.exchange(i, value);
    m_thresholdChanges.increment(i);
    CriticalSectionRaii cameras(m_camerasLock);
    if (CameraLibrary::Camera* c = get_camera(i)) c->SetThreshold(value);
}

bool ImageAcquisitionMarlix::ReadIntrinsicParamsFromHardware(int, cv::Mat&, cv::Mat&, double&, int&, int&) {
    // Not supported by these cameras' class: the outputs are left untouched.
    return false;
}

bool ImageAcquisitionMarlix::WriteIntrinsicParamsToHardware(int, const cv::Mat&, const cv::Mat&, double, int,
                                                            int) {
    return false;
}

ImageFormat ImageAcquisitionMarlix::GetImageFormat() {
    CriticalSectionRaii cameras(m_camerasLock);
    // Camera 0 speaks for the whole set, as SetImageFormat gives its cameras one common type.
    CameraLibrary::Camera* c = get_camera(0);
    if (!c) return ImageFormatUnknown;
    switch (c->VideoType()) {
    case 0:
    case 4: return ImageFormatObjects;
    case 1: return ImageFormatGrayscale;
    case 6: return ImageFormatMjpeg;
    default: return ImageFormatUnknown;
    }
}

void ImageAcquisitionMarlix::SetImageFormat(ImageFormat format) {
    CriticalSectionRaii cameras(m_camerasLock);
    if (!m_pModuleSync) return;
    int rate = -1;
    int restore = -1;
    for (int i = 0; i < m_pModuleSync->CameraCount(); ++i) {
        CameraLibrary::Camera* c = m_pModuleSync->GetCamera(i);
        if (!c) continue;
        if (format == ImageFormatGrayscale) {
            // Grayscale runs at 20 frames per second at the most. A second call finds 20, which is
            // not above the cap, and so doesn't overwrite the saved rate.
            if (c->FrameRate() > 20) {
                if (i == 0) {
                    s_savedFrameRate = c->FrameRate();
                    rate = 20;
                }
                c->SetFrameRate(20);
            }
            c->SetVideoType(1);
        } else if (format == ImageFormatMjpeg || format == ImageFormatObjects) {
            c->SetVideoType(format == ImageFormatMjpeg ? 6 : 4);
            // Read into a local once, because the saved rate is reset at camera 0 while the
            // cameras after it still need it. From 100 frames per second, grayscale saves 100 and
            // sets 20; going back sets 100 on the cameras and clears the saved rate. A value of -1
            // means that nothing was capped.
            if (i == 0) restore = s_savedFrameRate;
            if (restore != -1) {
                c->SetFrameRate(restore);
                if (i == 0) {
                    rate = restore;
                    s_savedFrameRate = -1;
                }
            }
        }
    }
    // Stays -1 if the rate of camera 0 didn't change, and then the timeout is kept too.
    if (rate > 0) UpdateThreadTimeout(rate);
}

// ---- worker ----------------------------------------------------------------------------------

std::optional<kivora::platform::WaitItem> ImageAcquisitionMarlix::threadSetup(uint64_t) {
    CriticalSectionRaii signal(m_signalLock);
    CriticalSectionRaii images(m_imagesLock);
    CriticalSectionRaii blobs(m_blobLock);
    m_workOnTimeout = true;
    // An event left from an earlier setup is used again.
    if (!m_frameEvent) {
        auto event = std::make_unique<kivora::Event>(false, false);
        if (!event->valid()) {
            KV_DEV_ERROR("Failed to create \"%s\"", kFrameEventName);
            return std::nullopt;
        }
        m_frameEvent = std::move(event);
    }
    m_frameTimer.setCapacity(100);
    // Gives the first pass a start time; later passes restart the timer themselves.
    m_frameTimer.start();
    return m_frameEvent->waitItem();
}

int ImageAcquisitionMarlix::threadExit() {
    // The signal lock keeps the listener from setting the event while it is being destroyed.
    CriticalSectionRaii signal(m_signalLock);
    m_frameEvent.reset();
    return 0;
}

bool ImageAcquisitionMarlix::cModuleSyncListener_FrameGroupAvailable() {
    if (!isRunning()) return false;
    // Takes the signal lock alone, which a worker pass doesn't use, so the caller isn't held up
    // while frames are processed.
    CriticalSectionRaii signal(m_signalLock);
    if (!m_frameEvent || !m_frameEvent->valid()) return false;
    return m_frameEvent->set();
}

// One pass: reads the flags now and then, takes the newest frame group, updates the records and
// calls the new-frame function. Returns 1 after a group with frames, -1 without a module sync and
// -2 if no frame was waiting.
int ImageAcquisitionMarlix::threadWorker() {
    if (s_firstPass) {
        // Seeds the state, so that glasses already in use at the start don't count as a change.
        s_ledGlassesState = ledGlasses();
        s_firstPass = false;
    }
    ++s_workerPasses;
    ++s_flagCheckPasses;
    bool modeChanged = false;
    int imagesFlag = 0;
    // The flags are read once in 250 passes, about every 2.5 seconds with one pass per frame at
    // 100 frames per second.
    if (s_flagCheckPasses >= 250) {
        s_flagCheckPasses = 0;
        int flag = 0;
        const bool images = kivora::getMarlixAcquisitionImages(&flag);
        if (images != m_imageMode) {
            // Noted for this pass; the new settings go to a camera further down, when its frame is
            // handled.
            modeChanged = true;
            imagesFlag = flag;
            KV_DEV_STATUS("Trevane ImageAcquisitionMarlix changing from %s to %s mode",
                          m_imageMode ? "Image" : "Blob", images ? "Image" : "Blob");
            m_imageMode = images;
        }
        const bool led = ledGlasses();
        if (led != s_ledGlassesState) {
            KV_DEV_STATUS("Using LED Glasses State has changed from %s to %s. Updating Camera LEDs.",
                          s_ledGlassesState ? "TRUE" : "FALSE", led ? "TRUE" : "FALSE");
            if (m_pModuleSync) {
                CriticalSectionRaii cameras(m_camerasLock);
                for (int i = 0; i < m_pModuleSync->CameraCount(); ++i) {
                    const CameraSettings row = m_imageMode ? DefaultImageModeSettings() : DefaultBlobModeSettings();
                    if (i < int(m_currentSettings.size())) m_currentSettings[size_t(i)] = row;
                    // Going through SetIllumination updates the map value as well, and a camera
                    // whose illumination is disabled stays dark.
                    SetIllumination(i, row.illumination);
                }
            }
            s_ledGlassesState = led;
        }
    }
    const double sinceFrame = kivora::getPerformanceTimeMs() - m_lastFrameTimeMs.load();
    if (sinceFrame > 50.0)
        KV_DEV_WARN("!!! long time since frame group #%lld, diff ms = %f", (long long)s_workerPasses, sinceFrame);

    int result = 1;
    {
        // Held until the frames are handled, so the cameras can't be attached or released in the
        // middle of a group.
        CriticalSectionRaii cameras(m_camerasLock);
        if (!m_pModuleSync) {
            result = -1;
        } else {
            std::vector<CameraLibrary::Frame*> frames;
            unsigned long long stale = 0;
            // Empties the queue and keeps the newest group, so a slow pass doesn't add lasting
            // delay. With three groups waiting, two are released as stale and the third is used.
            while (CameraLibrary::FrameGroup* group = m_pModuleSync->GetFrameGroup()) {
                if (!frames.empty()) {
                    ++stale;
                    for (CameraLibrary::Frame* f : frames)
                        if (f) f->Release();
                    frames.clear();
                }
                // The frames are used after the group is released, so from here on this method
                // owns them: each path below has to release each non-null frame once.
                for (int i = 0; i < group->Count(); ++i) frames.push_back(group->GetFrame(i));
                group->Release();
            }
            if (frames.empty()) {
                result = -2;
            } else {
                if (stale) KV_DEV_ERROR("Found and consumed %llu stale frame groups.", stale);
                m_lastFrameTimeMs.store(kivora::getPerformanceTimeMs());
                // With another image source the frames are still fetched and released, which keeps
                // the queue empty and the last frame time current.
                if (m_imageSource != ImageSourceCameras) {
                    for (CameraLibrary::Frame* f : frames)
                        if (f) f->Release();
                } else {
                    const int n = int(frames.size());
                    const int expected = m_numDesiredCameras;
                    if (n != expected) {
                        // Failures are counted in passes since the baseline. Say three cameras are
                        // expected and the size drops to two at pass 5000: that pass logs the drop
                        // and moves the baseline to 5000. If the groups stay at two, pass 6000
                        // gives 1000 failures, logs again and marks the acquisition as stalled.
                        m_failedFrameGroups.store(s_workerPasses - s_failureBaseline);
                        if (n != s_lastGroupSize) {
                            KV_DEV_ERROR("After %lld successful frames, expected %d cameras. Frame group has %d.",
                                         (long long)m_frameGroupNumber.load(), expected, n);
                            s_failureBaseline = s_workerPasses;
                        } else if (m_failedFrameGroups.load() % 1000 == 0) {
                            KV_DEV_ERROR("After %lld failed frames, expected %d cameras. Frame group has %d.",
                                         (long long)m_failedFrameGroups.load(), expected, n);
                            m_acquisitionStalled.store(true);
                        }
                    } else if (n != s_lastGroupSize) {
                        // The size is right again after a wrong one, which ends the stall. A
                        // complete first group comes here too, because the last size starts at 0.
                        m_acquisitionStalled.store(false);
                        m_failedFrameGroups.store(s_workerPasses - s_failureBaseline);
                        KV_DEV_ERROR("After %lld failed frames, frame group matches expected count of %d.",
                                     (long long)m_failedFrameGroups.load(), expected);
                        m_failedFrameGroups.store(0);
                    }
                    s_lastGroupSize = n;

                    {
                        CriticalSectionRaii blobs(m_blobLock);
                        for (size_t j = 0; j < m_blobData.size(); ++j) {
                            // Cleared for the whole set, so a camera without a frame in this group
                            // reports no blobs instead of old ones.
                            m_blobData[j].blobs.clear();
                            m_blobData[j].serial = j < m_images.size() ? m_images[j].serial : -1;
                        }
                    }
                    CriticalSectionRaii images(m_imagesLock);
                    // A camera missing from this group keeps its last bitmap but is reported as
                    // not updated.
                    for (ImageData& record : m_images) record.updated = false;
                    for (int m = 0; m < n; ++m) {
                        CameraLibrary::Frame* frame = frames[size_t(m)];
                        if (!frame) continue;
                        CameraLibrary::Camera* camera = frame->GetCamera();
                        const int serial = camera ? camera->Serial() : -1;
                        // Looks up the record by serial. If the second of three cameras is
                        // missing, the frame at position 1 belongs to record 2.
                        int w = -1;
                        if (serial != -1)
                            for (size_t r = 0; r < m_images.size() && w < 0; ++r)
                                if (m_images[r].serial == serial) w = int(r);
                        if (w < 0 || frame->IsInvalid()) {
                            frame->Release();
                            continue;
                        }
                        ImageData& record = m_images[size_t(w)];
                        record.updated = true;
                        const int W = frame->Width(), H = frame->Height();
                        // A changed frame size drops the bitmap; one of the new size is made
                        // below.
                        if (record.bitmap && (record.bitmap->PixelWidth() != W || record.bitmap->PixelHeight() != H)) {
                            delete record.bitmap;
                            record.bitmap = nullptr;
                        }
                        if (modeChanged) {
                            const CameraSettings row =
                                m_imageMode ? DefaultImageModeSettings() : DefaultBlobModeSettings();
                            if (w < int(m_currentSettings.size())) m_currentSettings[size_t(w)] = row;
                            // Flag 2 asks for video type 4 even in image mode, which
                            // GetImageFormat reports as objects.
                            camera->SetVideoType(imagesFlag == 2 ? 4 : row.videoType);
                            // The settings go to the frame's own camera: with
                            // incomplete groups the frame's position in the group
                            // names another camera.
                            const int k = syncIndexOf(camera);
                            SetExposure(k, row.exposure);
                            SetThreshold(k, row.threshold);
                            SetIllumination(k, row.illumination);
                            camera->SetFrameRate(row.frameRate);
                            if (k == 0) UpdateThreadTimeout(row.frameRate);
                            // Back in blob mode the bitmap isn't rasterized for object frames, so
                            // the last picture is wiped.
                            if (!m_imageMode && record.bitmap) record.bitmap->ClearBits();
                        }
                        if (!record.bitmap) record.bitmap = new CameraLibrary::Bitmap(W, H, 0, 8);
                        // Image mode records type 6 whatever the camera reports, so the frame is
                        // rasterized and CopyImageLocal copies pixels.
                        record.videoType = m_imageMode ? 6 : camera->VideoType();
                        if (isBlobVideoType(record.videoType)) {
                            CriticalSectionRaii blobs(m_blobLock);
                            for (int o = 0; o < frame->ObjectCount(); ++o)
                                if (CameraLibrary::cObject* object = frame->Object(o))
                                    m_blobData[size_t(w)].blobs.emplace_back(*object);
                        } else {
                            frame->Rasterize(record.bitmap);
                        }
                        frame->Release();
                    }
                }
                // Incomplete groups count as well; passes without frames and other image sources
                // don't.
                if (result == 1 && m_imageSource == ImageSourceCameras) ++m_frameGroupNumber;
            }
        }
    }
    // Called after the cameras lock is released and also on passes without a new frame, so the
    // callee has to check the frame group number or the update marks. A null context suppresses
    // the call.
    if (m_newFrame && m_newFrameContext) m_newFrame(m_newFrameContext);
    if (m_frameTimer.isRunning()) {
        // Measures from one pass to the next, so the average includes the time spent waiting for
        // the event.
        m_frameTimer.stopAndRecord();
        m_frameTimer.start();
        m_averageFramePeriodMs.store(m_frameTimer.average());
    }
    return result;
}

bool ImageAcquisitionMarlix::CopyImageLocal(int i, Image& out) {
    CriticalSectionRaii images(m_imagesLock);
    if (i < 0 || i >= int(m_images.size()) || i >= int(m_blobData.size())) return false;
    const ImageData& record = m_images[size_t(i)];
    // Set before the bitmap check, so the caller sees the mark even if false is returned.
    out.notUpdated = record.updated ? 0 : 1;
    if (!record.bitmap) return false;
    const int W = record.bitmap->PixelWidth(), H = record.bitmap->PixelHeight();
    const int size = record.bitmap->BufferSize(), bpp = record.bitmap->GetBitsPerPixel();
    const int span = record.bitmap->ByteSpan();
    // A buffer that already has the right layout is used again, which spares an allocation per
    // frame.
    if (!(out.width == W && out.height == H && out.step == span && out.bitsPerPixel == bpp && out.pixels)) {
        // Kept aside because allocateImage replaces the buffer and may reset the record.
        const std::uint8_t flag = out.notUpdated;
        if (!allocateImage(out, W, H, span, bpp, size_t(size))) return false;
        out.notUpdated = flag;
    }
    if (!isBlobVideoType(record.videoType)) {
        std::memcpy(out.pixels, record.bitmap->GetBits(), size_t(size));
        return true;
    }
    CriticalSectionRaii blobs(m_blobLock);
    // Wraps the caller's buffer without copying, so the polygons are drawn straight into the
    // result.
    cv::Mat view(H, W, CV_8UC1, out.pixels);
    // A reused buffer still shows the blobs of an earlier call.
    view.setTo(0);
    std::vector<std::vector<cv::Point>> polygons;
    for (const MarlixBlob& blob : m_blobData[size_t(i)].blobs) {
        std::vector<cv::Point> polygon;
        for (const MarlixBlobPoint& p : blob.outline) polygon.emplace_back(p.x, p.y);
        polygons.push_back(std::move(polygon));
    }
    // The index -1 draws the whole list, filled with 255 on the black background.
    if (!polygons.empty()) cv::drawContours(view, polygons, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    return true;
}

}  // namespace Trevane

extern "C" __attribute__((visibility("default"))) Trevane::ImageAcquisition* CreateImageAcquisition(
    kivora::Logger* logger, Trevane::ImageSource source, Trevane::ImageDestination destination) {
    kivora::Logger* host = logger ? logger : kivora::Logger::getInstance();
    // Null is returned if the allocation fails, while cameras that fail to initialize are reported
    // by the constructor's exception, so a caller has both cases to handle.
    return new (std::nothrow) Trevane::ImageAcquisitionMarlix(*host, source, destination);
}
