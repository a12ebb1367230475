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
//
// Calibration (modes 0 to 2): Initialize without a finished calibration
// starts at the first step not solved, with nominal models of the cameras.
// Intrinsic: every camera takes views of the intrinsic marker grid (held
// still, unlike the views taken before, and only on request when manual);
// from kMinIntrinsicImages views its model is solved by OpenCV's camera
// calibration. Extrinsic: image sets of the extrinsic grid seen whole by every
// camera at once give each camera's pose against camera 0 (stereo
// calibration). World: the fixture (WorldFixturePoints) seen by every camera
// puts them in the display frame. A solved step writes its file into its
// directory and moves the mode on (IModeChanged); the world step's file is
// the calibration the tracking runs with.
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
namespace platform {
class Module;
}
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

// A camera list file (XML): the root element "CAMERA_LIST" with one child
// "IDX_<n>" per entry, n = 0, 1, ... in order, each holding a camera serial
// number in decimal. The serials come out in index order. False (and
// nothing changed) when the file cannot be read, its root is not
// CAMERA_LIST, an index is missing or repeated, or a serial is not a
// positive decimal number.
bool ReadCameraListFile(const std::string& path, std::vector<int>& serials);

// Start-up parameters (OpenCV file storage, keys as the member names below).
class StartupParams {
public:
    int& CameraType() { return m_cameraType; }
    int& ImageSource() { return m_imageSource; }
    int& ImageDestination() { return m_imageDestination; }
    // Camera list file (ReadCameraListFile): the cameras the acquisition
    // runs, in that order; empty: every camera it finds.
    std::string& CameraListFile() { return m_cameraListFile; }
    // Image modes of the calibration steps; 0 takes the views from the cameras.
    int& IntrinsicImageMode() { return m_intrinsicImageMode; }
    int& ExtrinsicImageMode() { return m_extrinsicImageMode; }
    int& WorldImageMode() { return m_worldImageMode; }
    // Folders the calibration steps write their files into (empty: none).
    std::string& IntrinsicCalibrationDirectory() { return m_intrinsicFolder; }
    std::string& ExtrinsicCalibrationDirectory() { return m_extrinsicFolder; }
    std::string& WorldCalibrationDirectory() { return m_worldFolder; }
    // Marker grids: points per row, rows, pitch in metres.
    int& IntrinsicBoardNumCornersHorizontal() { return m_intrinsicBoard[0]; }
    int& IntrinsicBoardNumCornersVertical() { return m_intrinsicBoard[1]; }
    double& IntrinsicBoardSquareSizeMeters() { return m_intrinsicPitch; }
    int& ExtrinsicBoardNumCornersHorizontal() { return m_extrinsicBoard[0]; }
    int& ExtrinsicBoardNumCornersVertical() { return m_extrinsicBoard[1]; }
    double& ExtrinsicBoardSquareSizeMeters() { return m_extrinsicPitch; }
    // Place of the world fixture against the display (see WorldFixturePoints).
    cv::Vec3d& WorldDisplayOffsetMeters() { return m_worldOffset; }
    cv::Vec3d& WorldDisplayOffsetRpyDegrees() { return m_worldRpy; }
    // The camera calibration file that Initialize loads (empty: none).
    std::string& CompleteRuntimeParamsFile() { return m_runtimeFile; }
    // The start-up file these parameters were read from.
    std::string& StartupParamsFile() { return m_startupFile; }

    int CameraType() const { return m_cameraType; }
    int ImageSource() const { return m_imageSource; }
    int ImageDestination() const { return m_imageDestination; }
    const std::string& CameraListFile() const { return m_cameraListFile; }
    int IntrinsicImageMode() const { return m_intrinsicImageMode; }
    int ExtrinsicImageMode() const { return m_extrinsicImageMode; }
    int WorldImageMode() const { return m_worldImageMode; }
    const std::string& StartupParamsFile() const { return m_startupFile; }
    const std::string& CompleteRuntimeParamsFile() const { return m_runtimeFile; }
    const std::string& IntrinsicCalibrationDirectory() const { return m_intrinsicFolder; }
    const std::string& ExtrinsicCalibrationDirectory() const { return m_extrinsicFolder; }
    const std::string& WorldCalibrationDirectory() const { return m_worldFolder; }
    cv::Size IntrinsicBoard() const { return {m_intrinsicBoard[0], m_intrinsicBoard[1]}; }
    cv::Size ExtrinsicBoard() const { return {m_extrinsicBoard[0], m_extrinsicBoard[1]}; }
    double IntrinsicPitch() const { return m_intrinsicPitch; }
    double ExtrinsicPitch() const { return m_extrinsicPitch; }
    const cv::Vec3d& WorldDisplayOffsetMeters() const { return m_worldOffset; }
    const cv::Vec3d& WorldDisplayOffsetRpyDegrees() const { return m_worldRpy; }

    // Keys: camera_type, image_source, image_destination, camera_list_file,
    // intrinsic_image_mode, extrinsic_image_mode, world_image_mode,
    // intrinsic_folder, extrinsic_folder, world_folder, intrinsic_board
    // (columns, rows), intrinsic_pitch, extrinsic_board, extrinsic_pitch,
    // world_offset_meters, world_offset_rpy_degrees, runtime_params_file.
    // Missing keys keep their values. With `replaceSet` false a value
    // already changed from its default (from a command line) is kept. False,
    // with nothing changed, when the file cannot be read.
    bool Load(const std::string& path, bool replaceSet = true);
    bool Save(const std::string& path) const;
    bool operator==(const StartupParams&) const = default;

private:
    int m_cameraType = kCameraTypeCameraLibrary;
    int m_imageSource = 0;
    int m_imageDestination = 0;
    std::string m_cameraListFile;
    int m_intrinsicImageMode = 0;
    int m_extrinsicImageMode = 0;
    int m_worldImageMode = 0;
    std::string m_intrinsicFolder;
    std::string m_extrinsicFolder;
    std::string m_worldFolder;
    int m_intrinsicBoard[2] = {14, 9};
    double m_intrinsicPitch = 0.02;
    int m_extrinsicBoard[2] = {8, 5};
    double m_extrinsicPitch = 0.025;
    cv::Vec3d m_worldOffset{0, 0, 0};
    cv::Vec3d m_worldRpy{0, 0, 0};
    std::string m_runtimeFile;
    std::string m_startupFile;
};

// Local time of a calibration step.
struct CalibrationTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    static CalibrationTime now();
    bool operator==(const CalibrationTime&) const = default;
};

// Result of the world (fixture) calibration.
class WorldParamSet {
public:
    bool& Solved() { return m_solved; }
    double& RmsError() { return m_rms; }
    CalibrationTime& Time() { return m_time; }
    cv::Vec3d& DisplayOffsetMeters() { return m_offset; }
    cv::Vec3d& DisplayOffsetRpyDegrees() { return m_rpy; }
    bool Solved() const { return m_solved; }
    double RmsError() const { return m_rms; }
    const CalibrationTime& Time() const { return m_time; }
    const cv::Vec3d& DisplayOffsetMeters() const { return m_offset; }
    const cv::Vec3d& DisplayOffsetRpyDegrees() const { return m_rpy; }
    bool operator==(const WorldParamSet&) const = default;

private:
    bool m_solved = false;
    double m_rms = 0;
    CalibrationTime m_time;
    cv::Vec3d m_offset{0, 0, 0};
    cv::Vec3d m_rpy{0, 0, 0};
};

// Everything the tracking runs with: the camera calibration of the scene kit
// (its documented keys) plus "camera_type", "velmora_serial_number", the
// state of the calibration steps ("intrinsic_rms", one per camera, negative
// when not solved; "extrinsic_solved", "extrinsic_rms") and the map "world"
// ("solved", "rms", "time" as "YYYY-MM-DD hh:mm:ss.mmm", "offset_meters",
// "offset_rpy_degrees"). A file without the step keys counts as solved.
class CompleteRuntimeParams {
public:
    StartupParams& Startup() { return m_startup; }
    const StartupParams& Startup() const { return m_startup; }
    std::string& VelmoraSerialNumber() { return m_serial; }
    const std::string& VelmoraSerialNumber() const { return m_serial; }
    kivora::platform::scene::Rig& Rig() { return m_rig; }
    const kivora::platform::scene::Rig& Rig() const { return m_rig; }
    // Parallel to Rig().cameras.
    std::vector<double>& IntrinsicRms() { return m_intrinsicRms; }
    const std::vector<double>& IntrinsicRms() const { return m_intrinsicRms; }
    bool& ExtrinsicSolved() { return m_extrinsicSolved; }
    bool ExtrinsicSolved() const { return m_extrinsicSolved; }
    double& ExtrinsicRms() { return m_extrinsicRms; }
    double ExtrinsicRms() const { return m_extrinsicRms; }
    WorldParamSet& World() { return m_world; }
    const WorldParamSet& World() const { return m_world; }
    // Every step solved: the calibration tracks in the display frame.
    bool Complete() const;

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
    std::vector<double> m_intrinsicRms;
    bool m_extrinsicSolved = true;
    double m_extrinsicRms = 0;
    WorldParamSet m_world = [] {
        WorldParamSet w;
        w.Solved() = true;
        return w;
    }();
};

// The station's serial number as written by the manufacturing wizard
// (OpenCV file storage, key "serial_number").
class SerialNumberParams {
public:
    std::string& SerialNumber() { return m_serial; }
    const std::string& SerialNumber() const { return m_serial; }
    bool Save(const std::string& path) const;
    bool Load(const std::string& path);

private:
    std::string m_serial;
};

// The markers of the world fixture in the display frame, row by row: a grid
// of the extrinsic board's size and pitch, centred at kWorldFixtureCentre,
// its rows along -x and its columns along -y (so the cameras see it upright)
// and its face tilted up by kWorldFixtureTiltDegrees about x toward the
// cameras, where all four of them see it; then turned by the roll, pitch and
// yaw offset (degrees, about x, y, z) and moved by the offset in metres.
inline const cv::Vec3d kWorldFixtureCentre{0.0, -0.03, 0.75};
constexpr double kWorldFixtureTiltDegrees = -40.0;
std::vector<cv::Point3f> WorldFixturePoints(const StartupParams& startup);
// The fixture's own grid (marker (c, r) at (c, r, 0) x pitch) to display.
void WorldFixturePose(const StartupParams& startup, cv::Matx33d& R, cv::Vec3d& t);

// A cell of the coverage grid of a camera's image: its box and whether an
// accepted view had a marker in it.
struct GridRoi {
    cv::RotatedRect box;
    bool covered = false;
};

// A pose of a tracked object. values: number of markers used, number of
// cameras, RMS residual in millimetres; error: RMS residual in metres.
struct objectPose {
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float values[3] = {0, 0, 0};
    float error = 0;
    double timeMs = 0;  // host time of the frame
    float extra = 0;    // frame-group number of the frame (low bits)
    // Set with the matrix: the origin, then the unit directions of the
    // local z, x and y axes (world frame); empty when no pose was computed.
    std::vector<cv::Point3f> points;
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
    // Name of the camera's intrinsic calibration file in the intrinsic
    // calibration directory.
    std::string IntrinsicFileName() const;

    // Intrinsic calibration of the camera. The point buffer holds the grid
    // found in the last frame (take SceneProcessing::AutoLock 0).
    bool GetIntrinsicSolved() const;
    // The last frame's grid was taken as a calibration view.
    bool GetIntrinsicPointsAdded() const;
    const std::vector<cv::Point2f>& IntrinsicPatternPointBuf() const { return m_patternPoints; }
    // Bounding box of the markers of every view taken, and the share of the
    // coverage grid's cells they reached (percent).
    cv::Rect GetIntrinsicCoverageRoi() const;
    double GetIntrinsicCoveragePercentage() const;
    std::vector<GridRoi> GridRois() const;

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
    // Intrinsic calibration state, under the scene processing's lock 0.
    std::vector<cv::Point2f> m_patternPoints;
    bool m_pointsAdded = false;
    bool m_intrinsicSolved = false;
    std::vector<GridRoi> m_gridRois;
    cv::Rect m_coverage;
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
    // Calibration pacing: a view is taken at most once per
    // `captureIntervalMs` of frame time; views must differ by
    // `minViewChangePx` on average from every view taken before.
    struct CalibrationTiming {
        double captureIntervalMs = 1000.0;
        double minViewChangePx = 20.0;
    };
    explicit SceneProcessing(kivora::Logger* logger);
    SceneProcessing(kivora::Logger* logger, CalibrationTiming timing);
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
    // The processing thread runs: started, not asked to stop, not ended.
    bool WorkerRunning() const;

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
    bool GetCameraPose(int index, float matrix[16]) const
    {
        cv::Point3d centre;
        return GetCameraPose(index, matrix, centre);
    }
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

    // The complete calibration as an XML (or YAML, by extension) file.
    bool SaveCompleteCameraParams(const std::string& path) const;
    // Loads a calibration file and runs with it; false with nothing changed
    // when the file cannot be read.
    bool LoadCompleteCameraParams(const std::string& path);
    // The views collected by the calibration steps (".dat", see
    // RawCalibration.cpp). Load works before Initialize too; false with
    // nothing changed when the file is not a complete raw data file.
    bool SaveRawCameraCalibrationData(const std::string& path) const;
    bool LoadRawCameraCalibrationData(const std::string& path);
    bool GetRawCameraCalibrationEmpty() const;
    // Null unregisters. Callbacks run on the processing thread (or on the
    // thread that changes the mode).
    void SetICalibrationTimeRemaining(ICalibrationTimeRemaining* callback);
    void SetIModeChanged(IModeChanged* callback);
    std::string GetVelmoraSerialNumber() const;
    void SetVelmoraSerialNumber(const std::string& serial);

    // ---- Calibration ----
    // File a calibration step writes into its directory: 1 extrinsic, 2
    // world (the complete calibration the tracking runs with); empty for
    // other modes.
    std::string FormFileName(int mode) const;
    // Manual: views (and the world solution) are taken only on request.
    void SetManualCalibrationEnabled(bool on);
    bool GetManualCalibrationEnabled() const { return m_manual.load(); }
    void RequestManualCalibration();
    // Forgets every view and result and goes back to intrinsic calibration.
    void ClearAllCalibration();
    void ResetIndividualIntrinsicCalibration(int camera);
    void ResetExtrinsicCalibration();
    void ResetWorldCalibration();
    // While searching the world fixture, steps every camera through the
    // lighting table until all of them see it (LightingChanged reports it).
    void SetWorldCycleLightingEnabled(bool on);
    bool ImageProcessingValid(int camera) const { return GetImageProcessing(camera) != nullptr; }
    // By acquisition index.
    std::vector<int> IntrinsicImagesUsed() const;
    std::vector<int> IntrinsicMinNumImagesRequired() const;
    std::vector<double> IntrinsicRmsError() const;
    // The last frame's grids were taken as an extrinsic image set.
    bool ExtrinsicImageSetAdded() const;
    // Grids of the last frame by acquisition index (take AutoLock 1).
    const std::vector<std::vector<cv::Point2f>>& ExtrinsicPatternPointBuf() const { return m_extrinsicPoints; }
    std::vector<std::vector<GridRoi>> ExtrinsicGridRois() const;
    bool GetExtrinsicSolved() const;
    double ExtrinsicRmsError() const;
    int ExtrinsicImageSetsUsed() const;
    int ExtrinsicMinNumImageSetsRequired() const { return kMinExtrinsicSets; }
    // Fixture grid of the last frame by acquisition index, and its markers in
    // the display frame (take AutoLock 2).
    const std::vector<std::vector<cv::Point2f>>& WorldPatternPointBuf() const { return m_worldPoints; }
    const std::vector<cv::Point3f>& WorldPatternPoint3DBuf() const { return m_worldPoints3d; }
    bool GetWorldSolved() const;
    double WorldRmsError() const;
    cv::Vec3d GetWorldDisplayOffsetMeters() const;
    void SetWorldDisplayOffsetMeters(const cv::Vec3d& offset);
    cv::Vec3d GetWorldDisplayOffsetRpyDegrees() const;
    void SetWorldDisplayOffsetRpyDegrees(const cv::Vec3d& rpy);
    // Running mode: undistort the camera images for display (GetImageUndistorted).
    void SetRunningUndistortImage(bool on) { m_undistortImages.store(on); }
    // Camera position (world, metres) and rotation (camera to world, degrees
    // about x, then y, then z).
    bool GetCameraPose(int index, cv::Point3d& position, cv::Point3d& rotationDegrees) const;

    static constexpr int kMinIntrinsicImages = 12;
    static constexpr int kMinExtrinsicSets = 10;
    static constexpr double kMaxSolvedRmsPx = 0.5;

    // Processes the acquisition's current frame group now, on the calling
    // thread (the processing thread does the same on every new frame).
    // False when the frame-group number has not advanced.
    bool ProcessFrame();

private:
    struct Results;
    struct Calibration;
    static void onNewFrame(void* context);
    // One calibration frame: the blobs of every camera by acquisition index.
    void calibrationFrame(int mode, const std::array<std::vector<BlobResult>, 4>& blobs, int cameras,
                          double frameMs);
    void intrinsicFrame(const std::array<std::vector<BlobResult>, 4>& blobs, int cameras, double frameMs);
    void extrinsicFrame(const std::array<std::vector<BlobResult>, 4>& blobs, int cameras, double frameMs);
    void worldFrame(const std::array<std::vector<BlobResult>, 4>& blobs, int cameras, double frameMs);
    void changeModeLocked(int mode);
    void applyParams(const CompleteRuntimeParams& p);
    int firstUnsolvedMode() const;
    void reportTimeRemaining(int mode, double frameMs);
    bool writeStepFile(const std::string& folder, const std::string& name, const CompleteRuntimeParams& p) const;
    void threadProc();
    bool createAcquisition(int cameraType);
    void destroyAcquisition();

    kivora::Logger* m_logger;
    mutable std::mutex m_paramsMutex;
    CompleteRuntimeParams m_params;
    std::atomic<ImageAcquisition*> m_acquisition{nullptr};
    bool m_ownsAcquisition = false;
    std::unique_ptr<kivora::platform::Module> m_module;
    int m_moduleType = -1;
    // Created on first use and kept to the end, so readers on other threads
    // never see one go away.
    std::array<std::unique_ptr<ImageProcessing>, 4> m_cameras;
    std::atomic<int> m_cameraCount{0};
    std::unique_ptr<kivora::Event> m_dataReady;
    kivora::Event m_frameEvent{false};
    kivora::Event m_quit{true};
    std::thread m_thread;
    std::atomic<bool> m_workerRunning{false};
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
    // Held while a callback runs, so that a callback unregistered is never
    // called afterwards.
    mutable std::recursive_mutex m_callbackMutex;
    ICalibrationTimeRemaining* m_timeRemaining = nullptr;
    IModeChanged* m_modeChanged = nullptr;

    std::atomic<std::int64_t> m_rounds{0};
    std::atomic<std::int64_t> m_processedGroup{-1};
    std::atomic<double> m_periodMs{0.0};
    std::atomic<double> m_executionMs{0.0};
    double m_lastProcessMs = -1.0;

    CalibrationTiming m_timing;
    std::unique_ptr<Calibration> m_calibration;
    std::atomic<bool> m_manual{false};
    std::atomic<bool> m_manualRequest{false};
    std::atomic<bool> m_cycleLighting{false};
    std::atomic<bool> m_undistortImages{false};
    std::vector<std::vector<cv::Point2f>> m_extrinsicPoints{4};  // under lock 1
    std::vector<std::vector<cv::Point2f>> m_worldPoints{4};      // under lock 2
    std::vector<cv::Point3f> m_worldPoints3d;                     // under lock 2
};

}  // namespace Trevane
