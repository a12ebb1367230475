// The camera-image source of the camera tracking. The base implements what
// does not depend on the camera hardware: the per-camera settings store,
// images from image-set lists and video files, video destinations with
// their callbacks, frame timing averages and the stall state. The camera
// modules derive from it and export
//   Trevane::ImageAcquisition* CreateImageAcquisition(kivora::Logger*, Trevane::ImageSource,
//                                                     Trevane::ImageDestination);
//   void DestroyImageAcquisition(Trevane::ImageAcquisition**);
#pragma once

#include "KvImageAcquisition/AcquisitionLocks.h"
#include "KvImageAcquisition/MarlixBlob.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivora {
class Logger;
}

namespace Trevane {

// Where images come from; the base only tells the live cameras (2) apart.
enum ImageSource : std::int32_t {
    ImageSourceFiles = 0,
    ImageSourceImageSets = 1,
    ImageSourceCameras = 2,
    ImageSourceVideoFiles = 3,
};

enum ImageDestination : std::int32_t {
    ImageDestinationNone = 0,
    ImageDestinationFiles = 1,
    ImageDestinationImageSets = 2,
    ImageDestinationVideoFiles = 3,
};

// Pixel format of the cameras: 0 grayscale images, 1 MJPEG images,
// 2 object (precision-mode) data; -1 unknown.
enum ImageFormat : std::int32_t {
    ImageFormatUnknown = -1,
    ImageFormatGrayscale = 0,
    ImageFormatMjpeg = 1,
    ImageFormatObjects = 2,
};

enum AcqAction : std::int32_t { AcqActionNone = 0, AcqActionCapture = 1, AcqActionLoad = 2 };

// One camera image buffer; the pixels start on a 64-byte boundary inside an
// allocation of 64 spare bytes. A plain record: whoever fills it frees it
// with freeImage.
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t step = 0;
    std::int32_t bitsPerPixel = 0;
    std::uint8_t* pixels = nullptr;
    std::uint8_t* allocation = nullptr;
    std::uint8_t notUpdated = 0;  // the camera had no new frame to deliver

    bool empty() const { return !pixels || width <= 0 || height <= 0; }
};

// Frees the buffer and zeroes the size.
void freeImage(Image& image);
// Replaces the buffer by one of `bytes` bytes (zeroed), 64-byte aligned.
bool allocateImage(Image& image, int width, int height, int step, int bitsPerPixel, std::size_t bytes);

struct HardwareProperties {
    std::string name;
    std::string devicePath;
    std::int32_t serialNumber = 0;
    std::int32_t model = 0;
    std::int32_t subModel = 0;
    std::int32_t revision = 0;
    std::int32_t hardwareInterface = 0;
    double imagerWidth = 0;
    double imagerHeight = 0;
    double focalLength = 0;
    std::int32_t hardwareFrameRate = 0;
    std::int32_t physicalPixelWidth = 0;
    std::int32_t physicalPixelHeight = 0;
};

class IBlobProvider {
public:
    virtual ~IBlobProvider() = default;
    // One BlobData per requested camera, in request order.
    virtual void GetBlobs(std::vector<BlobData>& out) = 0;
};

// Told of every frame written to destination 0.
class IDestinationCallback {
public:
    virtual ~IDestinationCallback() = default;
    virtual void DestinationFrameWritten(int value, int framesWritten) = 0;
};

// Per-camera ints read and written atomically without a lock. Fixed room,
// so resizing never moves the values under a reader.
class AtomicIntList {
public:
    static constexpr int kCapacity = 64;
    int size() const { return m_size.load(); }
    void resize(int n);  // new elements 0
    bool valid(int i) const { return i >= 0 && i < size(); }
    int get(int i) const { return valid(i) ? m_values[size_t(i)].load() : 0; }
    int exchange(int i, int v) { return valid(i) ? m_values[size_t(i)].exchange(v) : 0; }
    void increment(int i) {
        if (valid(i)) ++m_values[size_t(i)];
    }
    void fill(int v) {
        for (int i = 0; i < size(); ++i) m_values[size_t(i)].store(v);
    }

private:
    std::array<std::atomic<int>, kCapacity> m_values{};
    std::atomic<int> m_size{0};
};

class ImageAcquisition {
public:
    using NewFrameFunction = void (*)(void*);

    ImageAcquisition(ImageSource source, ImageDestination destination);
    ImageAcquisition(const ImageAcquisition&) = delete;
    ImageAcquisition& operator=(const ImageAcquisition&) = delete;

    virtual ~ImageAcquisition();
    virtual bool Initialize(const std::vector<int>& cameraSerials, NewFrameFunction newFrame,
                            void* context) = 0;
    virtual bool Ready() = 0;
    virtual IBlobProvider* GetBlobProvider() const;
    virtual bool IsSourceAvailable();
    virtual bool OpenSourceVideoFiles(const std::vector<std::string>& files);
    virtual bool AreSourceVideoFilesOpen();
    virtual bool ReadSourceVideoFrames(std::vector<Image>& images, std::vector<int>& positions, int flags);
    virtual bool OpenDestinationVideoFiles(const char* folder, const std::vector<std::string>& files,
                                           int framesPerSecond, int width, int height);
    virtual void WriteDestinationFrames(const std::vector<Image>& images, int value);
    virtual void CloseAllSources();
    virtual void CloseSourceImageFiles();
    virtual void CloseSourceImageSets();
    virtual void CloseSourceVideoFiles();
    virtual void CloseSourceCameras() = 0;
    virtual void CloseAllDestinations();
    virtual void CloseDestinationVideoFiles(bool reset);
    virtual void SetImageSource(ImageSource source);
    virtual ImageSource GetImageSource();
    virtual void SetSourceName(const char* name);
    virtual std::string GetSourceName();
    virtual void SetSourceImageSetDirectory(const char* folder);
    virtual std::vector<std::string> GetSourceImageSetFiles();
    virtual int NextSourceImageSetIndex();
    virtual std::string GetNextSourceImageSetFile();
    virtual void SetSourceVideoFile(const char* file);
    virtual std::string GetSourceVideoFile();
    virtual void SetDestinationEnabled(bool enabled);
    virtual bool GetDestinationEnabled();
    virtual void SetImageDestination(ImageDestination destination);
    virtual ImageDestination GetImageDestination();
    virtual void SetDestinationDirectory(const char* folder);
    virtual std::string GetDestinationDirectory();
    virtual void SetDestinationName(const char* name);
    virtual std::string GetDestinationName();
    virtual bool IsDestinationOpen();
    virtual void AddDestinationCallback(IDestinationCallback* callback);
    virtual std::vector<int> GetDestinationFrameCounts();
    virtual std::vector<int> AvailableCameras() = 0;
    virtual int GetNumAvailableCameras() = 0;
    virtual int GetNumConnectedCameras() = 0;
    virtual bool GetImages(std::vector<Image>& images);
    virtual bool GetImage(int camera, Image& image);
    virtual const char* GetCameraName(int camera) = 0;
    virtual int GetCameraSerialNumber(int camera) = 0;
    virtual int GetCameraWidth(int camera) = 0;
    virtual int GetCameraHeight(int camera) = 0;
    virtual void GetHardwareProperties(int camera, HardwareProperties& properties) = 0;
    virtual int GetExposure(int camera);
    virtual void SetExposure(int camera, int value) = 0;
    virtual int GetExposureMin(int camera) = 0;
    virtual int GetExposureMax(int camera) = 0;
    virtual int GetShutterDelay(int camera) = 0;
    virtual void SetShutterDelay(int camera, int value) = 0;
    virtual int GetIllumination(int camera, bool* enabled);
    virtual void SetIllumination(int camera, int value) = 0;
    virtual void SetIlluminationEnabled(int camera, bool enabled);
    virtual void GetIlluminationMapValue(int camera, int* value);
    virtual void SetIlluminationMapValue(int camera, int value);
    virtual void GetDefaultMapIlluminationValue(int camera, int& value) const;
    virtual void SetDefaultMapIlluminationValue(int camera, int value);
    virtual int GetThreshold(int camera);
    virtual void SetThreshold(int camera, int value) = 0;
    virtual bool ReadIntrinsicParamsFromHardware(int camera, cv::Mat& cameraMatrix, cv::Mat& distortion,
                                                 double& value, int& width, int& height) = 0;
    virtual bool WriteIntrinsicParamsToHardware(int camera, const cv::Mat& cameraMatrix,
                                                const cv::Mat& distortion, double value, int width,
                                                int height) = 0;
    virtual ImageFormat GetImageFormat() = 0;
    virtual void SetImageFormat(ImageFormat format) = 0;
    virtual void PrepareForSuspend() = 0;
    virtual void ResumeFromSuspend() = 0;
    virtual void GetAverageFramePeriodMs(double& out);
    virtual void GetAverageSecondTimerMs(double& out);
    virtual std::int64_t GetFrameGroupNumber();
    virtual bool IsAcquisitionStalled(std::int64_t* failed);
    virtual double GetLastFrameTimeMs();

protected:
    virtual bool CopyImageLocal(int camera, Image& image) = 0;

    // Sets or inserts the enabled flag / the map value of a camera.
    void storeIlluminationEnabled(int camera, bool enabled);
    void storeIlluminationMapValue(int camera, int value);
    bool illuminationEnabledEntry(int camera, bool* enabled) const;

    ImageSource m_imageSource;
    ImageDestination m_imageDestination;
    std::vector<Image> m_imageList;
    std::atomic<double> m_lastFrameTimeMs{0.0};
    std::atomic<bool> m_acquisitionStalled{false};
    RunningAverageTimer m_frameTimer;
    std::atomic<double> m_averageFramePeriodMs{0.0};
    RunningAverageTimer m_secondTimer;
    std::atomic<double> m_averageSecondTimerMs{0.0};

    mutable std::mutex m_illuminationMutex;  // guards the two maps
    std::map<int, bool> m_illuminationEnabled;
    std::map<int, int> m_illuminationMap;

    std::string m_sourceName;
    std::vector<std::string> m_imageSetFiles;
    int m_imageSetCursor = -1;
    std::string m_imageSetFolder;
    std::string m_sourceVideoFile;
    bool m_destinationEnabled = false;
    std::string m_destinationFolder;
    std::string m_destinationName;
    std::vector<std::unique_ptr<cv::VideoCapture>> m_captures;
    std::vector<int> m_captureFrameCounts;
    std::vector<int> m_capturePositions;
    bool m_destinationOpen = false;
    std::vector<std::unique_ptr<cv::VideoWriter>> m_writers;
    std::vector<int> m_writerFrameCounts;

    CriticalSection m_framesLock;
    CriticalSection m_camerasLock;
    CriticalSection m_sourcesLock;
    CriticalSection m_destinationsLock;

    NewFrameFunction m_newFrame = nullptr;
    void* m_newFrameContext = nullptr;
    std::vector<IDestinationCallback*> m_destinationCallbacks;

    AtomicIntList m_exposure;
    AtomicIntList m_threshold;
    AtomicIntList m_illumination;
    AtomicIntList m_exposureChanges;
    AtomicIntList m_thresholdChanges;
    AtomicIntList m_illuminationChanges;

    std::atomic<std::int64_t> m_frameGroupNumber{0};
    std::atomic<std::int64_t> m_failedFrameGroups{0};

    // Tries of CloseAllSources for the sources lock, 1 ms apart.
    int m_closeSourcesTries = 2000;
};

}  // namespace Trevane

// Deletes the object through its virtual destructor and nulls the pointer.
extern "C" void DestroyImageAcquisition(Trevane::ImageAcquisition** object);
