// The image-processing library of the camera tracking: start-up and
// run-time parameters with the camera calibration file, and the scene
// processing that owns the image acquisition (created through an
// acquisition module's CreateImageAcquisition), finds the blobs of every
// frame, undistorts them, triangulates the stylus markers with the inner
// camera pair and the glasses markers with the outer pair, and computes the
// glasses and stylus poses. One ImageProcessing object per camera holds the
// camera's model, blobs and raw image.
//
// Frames are processed on the scene processing's own thread, and only when
// the acquisition's frame-group number has advanced; after each processed
// frame the data-ready event is signalled and the per-frame results can be
// read until the next one.
//
// World frame: that of the calibration file (display: x right, y up, z toward
// the user, metres). Poses are row-major 4x4 matrices, world = R * local + t.
#pragma once

#include "KvImageAcquisition/ImageAcquisition.h"
#include "Platform/Camera/Scene.h"

#include "Internal/Common/KernelGuards.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivora {
class Logger;
}

namespace Trevane {

enum ActiveMode : int {
    ActiveModeIntrinsic = 0,
    ActiveModeExtrinsic = 1,
    ActiveModeWorld = 2,
    ActiveModeRunning = 3,
    ActiveModeVerification = 4,
};

// Camera types: which acquisition module the scene processing loads.
constexpr int kCameraTypeCameraLibrary = 0;  // "KvImageAcquisitionMarlix64"
constexpr int kCameraTypeUsb = 1;            // "KvImageAcquisitionUsb64"

// Start-up parameters (OpenCV file storage, keys as the member names below).
class StartupParams {
public:
    int& CameraType() { return m_cameraType; }
    int& IntrinsicImageMode() { return m_intrinsicImageMode; }
    int& ExtrinsicImageMode() { return m_extrinsicImageMode; }
    int& WorldImageMode() { return m_worldImageMode; }
    std::string& IntrinsicCalibrationFolder() { return m_intrinsicFolder; }
    std::string& ExtrinsicCalibrationFolder() { return m_extrinsicFolder; }
    std::string& WorldCalibrationFolder() { return m_worldFolder; }
    // The camera calibration file that Initialize loads (empty: none).
    std::string& CompleteRuntimeParamsFile() { return m_runtimeFile; }
    int CameraType() const { return m_cameraType; }
    const std::string& CompleteRuntimeParamsFile() const { return m_runtimeFile; }

    // Keys: camera_type, intrinsic_image_mode, extrinsic_image_mode,
    // world_image_mode, intrinsic_folder, extrinsic_folder, world_folder,
    // runtime_params_file. Missing keys keep their values; false when the
    // file cannot be read.
    bool Load(const std::string& path);
    bool Save(const std::string& path) const;
    bool operator==(const StartupParams&) const = default;

private:
    int m_cameraType = kCameraTypeCameraLibrary;
    int m_intrinsicImageMode = 0;
    int m_extrinsicImageMode = 0;
    int m_worldImageMode = 0;
    std::string m_intrinsicFolder;
    std::string m_extrinsicFolder;
    std::string m_worldFolder;
    std::string m_runtimeFile;
};

// Everything the tracking runs with: the camera calibration of the scene kit
// (its documented keys) plus "camera_type" and "velmora_serial_number".
class CompleteRuntimeParams {
public:
    StartupParams& Startup() { return m_startup; }
    const StartupParams& Startup() const { return m_startup; }
    std::string& VelmoraSerialNumber() { return m_serial; }
    const std::string& VelmoraSerialNumber() const { return m_serial; }
    kivora::platform::scene::Rig& Rig() { return m_rig; }
    const kivora::platform::scene::Rig& Rig() const { return m_rig; }

    // Reads a calibration file; false (and nothing changed) when it cannot
    // be read or holds no camera.
    bool Load(const std::string& path);
    // Writes the calibration file (written to a temporary file and renamed,
    // so a failed write leaves no half file).
    bool Save(const std::string& path) const;
    // Equal calibrations: the same cameras with the same models, camera type
    // and serial number (the start-up file names do not count).
    bool operator==(const CompleteRuntimeParams& other) const;

private:
    StartupParams m_startup;
    std::string m_serial;
    kivora::platform::scene::Rig m_rig;
};

// A pose of a tracked object. values: number of markers used, number of
// cameras, RMS residual in millimetres; error: RMS residual in metres.
struct objectPose {
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float values[3] = {0, 0, 0};
    float error = 0;
    double timeMs = 0;  // host time of the frame
    float extra = 0;    // frame-group number of the frame (low bits)
};

// One 2-D blob of one camera.
struct BlobResult {
    bool valid = false;  // assigned to a marker of its target
    int target = -1;     // -1 none, 0 stylus, 1 glasses
    int marker = -1;     // index in the target's marker list
    float x = 0, y = 0;  // distorted pixel centroid
    float undistortedX = 0, undistortedY = 0;  // pixel of the ideal camera
    float area = 0;
    float aspect = 0;  // height / width
    float roundness = 0;
    int width = 0, height = 0;
};

// One marker seen by a camera.
struct MarkerView {
    int camera = -1;  // acquisition index
    BlobResult blob;
    cv::Point3d rayOrigin;  // camera centre
    cv::Point3d rayPoint;   // point of the ray closest to the marker
};

struct Markers {
    bool found = false;
    cv::Point3d position;      // world, metres
    double selection = 0;      // 1 when the marker belongs to the target's pose
    double residualMm = 0;     // closest distance of the two rays
    std::vector<MarkerView> views;

    const MarkerView* view(int camera) const {
        for (const auto& v : views)
            if (v.camera == camera) return &v;
        return nullptr;
    }
};

// Counters of the last period (1000 frames): 0 the current run of frames
// with a tracked target, 1 the current run of frames without, 2 frames with
// the glasses pose, 3 frames with the stylus pose, 4 frames with any blob,
// 5 frames with a blob of every camera (the totals since Initialize count
// every frame in 0 and 1).
// reals: triangulation residual (mm) of each stylus marker of the last frame.
// perCamera: glasses blobs of the last frame, by acquisition index.
struct SystemTrackedStatistics {
    std::array<int, 6> counters{};
    std::vector<double> reals;
    std::array<int, 4> perCamera{};
    bool operator==(const SystemTrackedStatistics&) const = default;
};

struct DistortionGutter {
    int x = 0, y = 0, width = 0, height = 0;  // empty: whole image
};

// One camera: its model, its blobs and its raw image.
class ImageProcessing {
public:
    ImageProcessing(int acquisitionIndex, const kivora::platform::scene::CameraModel& model);

    // Type 0 guards the raw image, 2 the undistorted one.
    class AutoLock {
    public:
        AutoLock(ImageProcessing& owner, int type);
        ~AutoLock();
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;

    private:
        std::recursive_mutex& m_mutex;
    };

    int AcquisitionIndex() const { return m_index; }
    // 8-bit image of the last frame copied for display (take AutoLock 0).
    cv::Mat& GetImageRaw() { return m_raw; }
    cv::Mat& GetImageUndistorted() { return m_undistorted; }
    std::vector<BlobResult> GetBlobResults() const;
    // Blobs that stayed in place for a long time (stationary blanking).
    void GetStationaryLocs(std::vector<cv::Point2f>& points, int& count) const;
    // Corners of the glasses search region: x0..x3 then y0..y3.
    void GetGlassesRotRoi(float corners[8]) const;
    cv::Matx33d CameraMatrix() const;
    // k1, k2, p1, p2, k3.
    cv::Vec<double, 5> DistCoeffs() const;
    double CameraRotationDegrees() const { return m_rotationDegrees.load(); }
    void SetCameraRotationDegrees(double degrees) { m_rotationDegrees.store(degrees); }
    kivora::platform::scene::CameraModel Model() const;
    std::string IntrinsicFileName() const;

private:
    friend class SceneProcessing;
    void setModel(const kivora::platform::scene::CameraModel& model);

    int m_index;
    mutable std::recursive_mutex m_imageMutex;
    mutable std::mutex m_dataMutex;
    kivora::platform::scene::CameraModel m_model;
    cv::Mat m_raw;
    cv::Mat m_undistorted;
    std::vector<BlobResult> m_blobs;
    std::vector<cv::Point2f> m_stationary;
    std::vector<std::pair<cv::Point2f, int>> m_stillCandidates;
    float m_roi[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::atomic<double> m_rotationDegrees{0.0};
};

class ICalibrationTimeRemaining {
public:
    virtual ~ICalibrationTimeRemaining() = default;
    virtual void TimeRemaining(int mode, float secondsRemaining) = 0;
};

class IModeChanged {
public:
    virtual ~IModeChanged() = default;
    virtual void ModeChanged(int newMode, int oldMode) = 0;
    virtual void LightingChanged(int exposure, int illumination) = 0;
};

class SceneProcessing {
public:
    explicit SceneProcessing(kivora::Logger* logger);
    virtual ~SceneProcessing();
    SceneProcessing(const SceneProcessing&) = delete;
    SceneProcessing& operator=(const SceneProcessing&) = delete;

    // Loads the calibration named by the start-up parameters (or uses the
    // given one when that names no file), creates the acquisition of the
    // camera type (kept across calls while the type stays; a given
    // acquisition is used and not owned), one ImageProcessing per connected
    // camera, and starts processing in running mode. May be called again
    // after Stop, on the same object.
    bool Initialize(const CompleteRuntimeParams& params, ImageAcquisition* acquisition);
    // Stops the processing thread; the acquisition keeps running.
    void Stop();

    // Auto-reset, signalled once per processed frame; null before Initialize.
    kivora::Event* GetNewDataReadyEvent();
    ImageAcquisition* GetImageAcquisition() const { return m_acquisition.load(); }
    ImageProcessing* GetImageProcessing(int index) const;
    int GetImageProcessingCount() const;
    bool RuntimeReady() const { return m_runtimeReady.load(); }
    int Mode() const { return m_mode.load(); }
    void ChangeMode(int mode);
    CompleteRuntimeParams GetCompleteRuntimeParams() const;

    // Locks of the calibration buffers: 0 intrinsic, 1 extrinsic, 2 world.
    class AutoLock {
    public:
        AutoLock(SceneProcessing& owner, int type);
        ~AutoLock();
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;

    private:
        std::recursive_mutex& m_mutex;
    };

    // Results of the last processed frame.
    bool GetStylusPose(objectPose& pose) const;  // true when found
    bool GetGlassesPose(objectPose& pose) const;
    bool GetVerificationPose(objectPose& pose) const;
    bool GetGlassesPoseFound() const;
    bool GetVerificationPoseFound() const;
    std::vector<Markers> GetStylusMarkers() const;
    std::vector<Markers> GetGlassesMarkers() const;  // one per glasses marker, in model order
    std::vector<Markers> GetVerificationMarkers() const;
    // Blobs of the camera that are not the stylus's (valid: a glasses marker).
    std::vector<BlobResult> GetGlassesBlobsPerCamera(int index) const;
    SystemTrackedStatistics GetTrackedStatistics() const;
    // Counters since Initialize.
    SystemTrackedStatistics GetSystemTrackedStats() const;
    // Camera-to-world pose of a camera and its centre; false without it.
    bool GetCameraPose(int index, float matrix[16], cv::Point3d& centre) const;
    // Glasses marker distances 0-1, 0-2, 1-2 and stylus marker gaps 0-1,
    // 1-2, 0-2 of the verification frame, metres.
    void GetVerificationLengthsMeters(std::vector<double>& glasses, std::vector<double>& stylus) const;
    bool GetUsingSecondaryInputDevice() const { return false; }
    std::int64_t GetWorkerRounds() const { return m_rounds.load(); }
    std::int64_t GetProcessedFrameGroup() const { return m_processedGroup.load(); }

    bool GetDisplayImages() const { return m_displayImages.load(); }
    void SetDisplayImages(bool on) { m_displayImages.store(on); }
    bool GetEnabled() const { return m_enabled.load(); }
    void SetEnabled(bool on) { m_enabled.store(on); }
    bool GetStationaryBlankingEnabled() const { return m_blanking.load(); }
    void SetStationaryBlankingEnabled(bool on) { m_blanking.store(on); }
    // Criteria: minimum area, maximum area (pixels), maximum aspect ratio.
    void GetGlassesBlobCriteria(double out[3]) const;
    void SetGlassesBlobCriteria(const double in[3]);
    void GetStylusBlobCriteria(double out[3]) const;
    void SetStylusBlobCriteria(const double in[3]);
    // Largest accepted move of a pose between frames per axis (0: any).
    void GetMaxDeltaPositionMm(int out[3]) const;
    void SetMaxDeltaPositionMm(const int in[3]);
    void GetStylusPrediction3D(bool& valid, float points[6]) const;
    void SetStylusPrediction3D(bool valid, const float points[6]);
    double GetStylusLengthMeters() const { return m_stylusLength.load(); }
    void SetStylusLengthMeters(double meters) { m_stylusLength.store(meters); }
    int GetMotherboardType() const { return m_boardType.load(); }
    void SetMotherboardType(int type) { m_boardType.store(type); }
    DistortionGutter GetDistortionGutter() const;
    void SetDistortionGutter(const DistortionGutter& gutter);
    double GetPeriodMilliseconds() const { return m_periodMs.load(); }
    double GetExecutionMilliseconds() const { return m_executionMs.load(); }
    // Writes each camera's raw image as "<folder>/<name>_<index>.png"
    // (greyscale when flag is 6); false when nothing could be written.
    bool SaveImageSet(const char* folder, const char* name, int flag);

    bool SaveCompleteCameraParams(const std::string& path) const;
    bool LoadCompleteCameraParams(const std::string& path);
    void SetICalibrationTimeRemaining(ICalibrationTimeRemaining* callback);
    void SetIModeChanged(IModeChanged* callback);
    std::string GetVelmoraSerialNumber() const;
    void SetVelmoraSerialNumber(const std::string& serial);

    // Processes the acquisition's current frame group now, on the calling
    // thread (the processing thread does the same on every new frame).
    // False when the frame-group number has not advanced.
    bool ProcessFrame();

private:
    struct Results;
    static void onNewFrame(void* context);
    void threadProc();
    bool createAcquisition(int cameraType);
    void destroyAcquisition();

    kivora::Logger* m_logger;
    mutable std::mutex m_paramsMutex;
    CompleteRuntimeParams m_params;
    std::atomic<ImageAcquisition*> m_acquisition{nullptr};
    bool m_ownsAcquisition = false;
    void* m_module = nullptr;
    int m_moduleType = -1;
    // Created on first use and kept to the end, so readers on other threads
    // never see one go away.
    std::array<std::unique_ptr<ImageProcessing>, 4> m_cameras;
    std::atomic<int> m_cameraCount{0};
    std::unique_ptr<kivora::Event> m_dataReady;
    kivora::Event m_frameEvent{false};
    kivora::Event m_quit{true};
    std::thread m_thread;
    std::mutex m_processMutex;  // one frame at a time
    std::array<Image, 4> m_frameImages;  // frame buffers, under m_processMutex
    std::recursive_mutex m_calibrationLocks[3];

    mutable std::mutex m_resultsMutex;
    std::unique_ptr<Results> m_results;

    std::atomic<bool> m_runtimeReady{false};
    std::atomic<int> m_mode{ActiveModeRunning};
    std::atomic<bool> m_displayImages{false};
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_blanking{false};
    std::atomic<double> m_stylusLength{0.16};
    std::atomic<int> m_boardType{-1};
    mutable std::mutex m_settingsMutex;
    double m_glassesCriteria[3] = {2.0, 5000.0, 4.0};
    double m_stylusCriteria[3] = {2.0, 5000.0, 4.0};
    int m_maxDelta[3] = {0, 0, 0};
    bool m_predictionValid = false;
    float m_prediction[6] = {0, 0, 0, 0, 0, 0};
    DistortionGutter m_gutter;
    ICalibrationTimeRemaining* m_timeRemaining = nullptr;
    IModeChanged* m_modeChanged = nullptr;

    std::atomic<std::int64_t> m_rounds{0};
    std::atomic<std::int64_t> m_processedGroup{-1};
    std::atomic<double> m_periodMs{0.0};
    std::atomic<double> m_executionMs{0.0};
    double m_lastProcessMs = -1.0;
};

}  // namespace Trevane
