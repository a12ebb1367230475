// Acquisition over the tracking cameras' library: the requested cameras are
// attached to one frame synchroniser; a worker thread takes the newest
// frame group and turns each camera's frame into a blob list (blob mode) or
// an image (image mode), then calls the new-frame callback.
#pragma once

#include "KvImageAcquisition/ImageAcquisition.h"
#include "KvVexalBase/VexalThread.h"
#include "Platform/Camera/CameraLibrary.h"

#include <atomic>
#include <memory>
#include <vector>

namespace kivora {
// A forward declaration is enough here because this header names the logger only by reference.
class Logger;
}

namespace Trevane {

// One row of values per camera. A new row is all zeros, so a field left unset reads as 0, which
// cannot be told apart from a 0 that was set on purpose.
struct CameraSettings {
    std::int32_t serial = 0;
    std::int32_t exposure = 0;
    std::int32_t threshold = 0;
    std::int32_t illumination = 0;  // the camera's IR intensity
    std::int32_t videoType = 0;
    std::int32_t frameRate = 0;  // frames per second
    // Equality compares all six fields, the serial included. Two cameras with the same exposure,
    // threshold and frame rate still compare unequal when their serials differ.
    bool operator==(const CameraSettings&) const = default;
};

// Default rows for the current LedGlasses flag (read at every call).
CameraSettings DefaultBlobModeSettings();
CameraSettings DefaultImageModeSettings();

// Per-camera image record; owns its bitmap.
class ImageData {
public:
    ImageData() = default;
    // Deleting a null bitmap does nothing, so a record that was never given an image can be
    // destroyed too.
    virtual ~ImageData() { delete bitmap; }
    // The member initialisers run before the body, so the assignment starts from a null bitmap and
    // not from an uninitialised pointer.
    ImageData(ImageData&& other) noexcept { *this = std::move(other); }
    ImageData& operator=(ImageData&& other) noexcept;
    // Copying is deleted because two records holding the same pointer would both delete the
    // bitmap. A vector of these records can still grow, by moving them.
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    // Owned raw pointer. Whoever stores another bitmap here must first dispose of the old one,
    // since plain assignment does not free it.
    CameraLibrary::Bitmap* bitmap = nullptr;
    bool updated = false;
    // Starts at -1, while CameraSettings::serial starts at 0, so the two types do not share a
    // common "unset" value.
    std::int32_t serial = -1;
    std::int32_t videoType = 4;
};

class ImageAcquisitionMarlix;

// Holds a reference to the acquisition object, not a copy, so the owner has to outlive the
// listener and the library's last call into it.
class ManagerListener : public CameraLibrary::CameraManagerListener {
public:
    explicit ManagerListener(ImageAcquisitionMarlix& owner) : m_owner(owner) {}
    void CameraConnected() override;
    void CameraRemoved() override;
    void SyncSettingsChanged() override;
    void CameraInitialized() override;
    ~ManagerListener() override;

private:
    ImageAcquisitionMarlix& m_owner;
};

// Bound to its owner by reference for its whole life, under the same lifetime rule as
// ManagerListener.
class SyncListener : public CameraLibrary::cModuleSyncListener {
public:
    explicit SyncListener(ImageAcquisitionMarlix& owner) : m_owner(owner) {}
    void FrameGroupAvailable() override;
    ~SyncListener() override = default;

private:
    ImageAcquisitionMarlix& m_owner;
};

// One object plays three roles: the acquisition interface, the source of blobs and the worker
// thread. The default visibility keeps the class exported when the library is built with hidden
// symbols.
class __attribute__((visibility("default"))) ImageAcquisitionMarlix : public ImageAcquisition,
                                                                      public IBlobProvider,
                                                                      public mvr::VexalThread {
public:
    static constexpr const char* kFrameEventName = "Trevane Marlix Tracking Data Event";
    static constexpr const char* kThreadName = "TrevaneMarlixAcqisition";

    ImageAcquisitionMarlix(kivora::Logger& logger, ImageSource source, ImageDestination destination);
    ~ImageAcquisitionMarlix() override;

    bool Initialize(const std::vector<int>& serials, NewFrameFunction newFrame, void* context) override;
    bool Ready() override;
    IBlobProvider* GetBlobProvider() const override;
    void CloseSourceCameras() override;
    std::vector<int> AvailableCameras() override;
    int GetNumAvailableCameras() override;
    int GetNumConnectedCameras() override;
    const char* GetCameraName(int camera) override;
    int GetCameraSerialNumber(int camera) override;
    int GetCameraWidth(int camera) override;
    int GetCameraHeight(int camera) override;
    void GetHardwareProperties(int camera, HardwareProperties& properties) override;
    void SetExposure(int camera, int value) override;
    int GetExposureMin(int camera) override;
    int GetExposureMax(int camera) override;
    int GetShutterDelay(int camera) override;
    void SetShutterDelay(int camera, int value) override;
    void SetIllumination(int camera, int value) override;
    void SetIlluminationEnabled(int camera, bool enabled) override;
    void GetDefaultMapIlluminationValue(int camera, int& value) const override;
    void SetDefaultMapIlluminationValue(int camera, int value) override;
    void SetThreshold(int camera, int value) override;
    bool ReadIntrinsicParamsFromHardware(int camera, cv::Mat& cameraMatrix, cv::Mat& distortion,
                                         double& value, int& width, int& height) override;
    bool WriteIntrinsicParamsToHardware(int camera, const cv::Mat& cameraMatrix, const cv::Mat& distortion,
                                        double value, int width, int height) override;
    ImageFormat GetImageFormat() override;
    void SetImageFormat(ImageFormat format) override;
    void PrepareForSuspend() override;
    void ResumeFromSuspend() override;

    void GetBlobs(std::vector<BlobData>& out) override;

    // Thread operations.
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    // No work is needed before a wait, so this step just returns true.
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override;
    // A wait that times out changes nothing in this class.
    void threadTimeoutHandler() override {}

    // Camera-manager and synchroniser callbacks (library threads).
    void CameraManagerListener_CameraConnected();
    void CameraManagerListener_CameraRemoved();
    void CameraManagerListener_SyncSettingsChanged();
    void CameraManagerListener_CameraInitialized();
    bool cModuleSyncListener_FrameGroupAvailable();
    // First half of a pair: recordSecondTimerStop is the matching call for the interval begun
    // here.
    void recordSecondTimerStart() { m_secondTimer.start(); }
    void recordSecondTimerStop();

    // Gives outside callers a read-only view of the wait timeout held by the thread base.
    int waitTimeoutMs() const { return getWaitTimeout(); }

protected:
    bool AttachCameras(const std::vector<CameraSettings>& settings);
    bool ReleaseAllCameras(std::vector<CameraSettings>* saveTo);
    CameraLibrary::Camera* get_camera(int i);
    void UpdateThreadTimeout(int frameRate);
    bool CopyImageLocal(int camera, Image& image) override;

private:
    // `query` of camera i under the cameras lock, `fallback` without a camera.
    template <class R, class F> R queryCamera(int i, R fallback, F query) {
        // The lock stays held while the query runs, so the camera pointer is used under the same
        // lock that covered its lookup. R is deduced from the fallback: with a fallback of -1, R
        // is int, and a query that yields an unsigned 640 returns int 640.
        CriticalSectionRaii cameras(m_camerasLock);
        CameraLibrary::Camera* c = get_camera(i);
        return c ? R(query(*c)) : fallback;
    }
    // Index of the camera in the synchroniser, -1 when it holds none such.
    int syncIndexOf(const CameraLibrary::Camera* camera) const;

    CriticalSection m_signalLock;
    CriticalSection m_imagesLock;
    CriticalSection m_blobLock;
    std::vector<ImageData> m_images;
    std::vector<BlobData> m_blobData;
    // This pointer and the two listener pointers below are raw, so destroying the members does not
    // free what they point to. Any release has to be done explicitly.
    CameraLibrary::cModuleSync* m_pModuleSync = nullptr;
    SyncListener* m_pFrameGroupListener = nullptr;
    ManagerListener* m_pManagerListener = nullptr;
    std::vector<CameraSettings> m_savedSettings;
    std::vector<CameraSettings> m_currentSettings;
    bool m_imageMode = false;
    std::int32_t m_numDesiredCameras = 0;
    // Atomic, so the count can be read or changed from different threads without a data race even
    // where no lock is held.
    std::atomic<std::int32_t> m_numConnectedCameras{0};
    // In-process frame event: only the synchroniser listener signals it.
    std::unique_ptr<kivora::Event> m_frameEvent;
};

}  // namespace Trevane
