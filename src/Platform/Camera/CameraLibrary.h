// Camera library stand-in: the classes of the tracking cameras' vendor
// library that the camera acquisition uses, over simulated cameras that play
// a scene (Platform/Camera/Scene.h). The simulation is driven and inspected
// through kivora::platform::CameraSimulator (CameraSimulator.h).
//
// Ownership follows the vendor library: cameras belong to the manager;
// frames and frame groups handed out are given back with Release(); a
// synchroniser is made by cModuleSync::Create and ended by Destroy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kivora::platform::CameraLibrary {

// Video modes of a camera. Object-carrying modes: 0, 2, 4.
enum eVideoMode {
    SegmentMode = 0,
    GrayscaleMode = 1,
    ObjectMode = 2,
    PrecisionMode = 4,
    MJPEGMode = 6,
};

enum eOptimization { FPSOptimization = 0, LatencyOptimization = 1 };

struct cUID {
    std::uint64_t value = 0;
    bool operator==(const cUID&) const = default;
};

// Synchronisation settings of the camera system. Offsets of the members are
// part of the library's interface.
struct sSyncSettings {
    std::int32_t Mode = 0;                   // 0
    std::int32_t SyncInput = 2;              // 4
    std::int32_t SyncInputTrigger = 0;       // 8
    std::int32_t SyncInputParam = 0;         // 12
    std::int32_t SyncOutput[6] = {};         // 16
    std::int32_t RecordTrigger = 0;          // 40
    std::int32_t ShutterGate = 1;            // 44
    std::int32_t OutputPolarity = 0;         // 48
    std::int32_t OutputPulse = 0;            // 52
    std::int32_t SyncInputDivisor = 1;       // 56
    float InternalSyncFrequency = 120.0f;    // 60
    float ExternalSyncFrequency = 30.0f;     // 64
    std::int32_t ExternalSyncMultiplier = 1; // 68
    std::int32_t RecordLock = 0;             // 72
    std::int32_t SuppressOutOfSync = 1;      // 76
    std::int32_t ExternalHardwareLock = 1;   // 80
    std::int32_t Reserved = 0;               // 84
};
static_assert(offsetof(sSyncSettings, SyncInput) == 4);
static_assert(offsetof(sSyncSettings, ShutterGate) == 44);
static_assert(offsetof(sSyncSettings, InternalSyncFrequency) == 60);
static_assert(offsetof(sSyncSettings, ExternalSyncFrequency) == 64);
static_assert(offsetof(sSyncSettings, SuppressOutOfSync) == 76);
static_assert(offsetof(sSyncSettings, ExternalHardwareLock) == 80);

// One horizontal run of an object's pixels: row StartY, columns StartX..StopX.
class Segment {
public:
    Segment(int startX, int startY, int stopX) : m_startX(startX), m_startY(startY), m_stopX(stopX) {}
    int StartX() const { return m_startX; }
    int StartY() const { return m_startY; }
    int StopX() const { return m_stopX; }
    int Length() const { return m_stopX - m_startX + 1; }
    Segment* Next() const { return m_next; }

private:
    friend class cObject;
    friend class Frame;
    int m_startX, m_startY, m_stopX;
    Segment* m_next = nullptr;
};

// A 2-D object (blob) found in a frame.
class cObject {
public:
    cObject() = default;
    cObject(const cObject& other);
    cObject& operator=(const cObject& other);
    int Left() const { return m_left; }
    int Right() const { return m_right; }
    int Top() const { return m_top; }
    int Bottom() const { return m_bottom; }
    int Width() const { return m_right - m_left + 1; }
    int Height() const { return m_bottom - m_top + 1; }
    float Area() const { return m_area; }
    float Radius() const { return m_radius; }
    float Aspect() const { return m_aspect; }
    float Roundness() const { return m_roundness; }
    float X() const { return m_x; }
    float Y() const { return m_y; }
    // First run of the object, or null; the others follow through Next().
    Segment* Segments() { return m_segments.empty() ? nullptr : &m_segments.front(); }

    // Building (used by the simulation).
    void setBounds(int left, int right, int top, int bottom);
    void setShape(float area, float radius, float aspect, float roundness);
    void setCentroid(float x, float y);
    void setSegments(std::vector<Segment> segments);
    // Simulation only: the scene markers (target, marker) merged into the
    // object, which a simulated reconstruction uses for correspondence.
    void setSceneSources(std::vector<std::pair<int, int>> sources) { m_sources = std::move(sources); }
    const std::vector<std::pair<int, int>>& SceneSources() const { return m_sources; }

private:
    void link();
    int m_left = 0, m_right = -1, m_top = 0, m_bottom = -1;
    float m_area = 0, m_radius = 0, m_aspect = 0, m_roundness = 0, m_x = 0, m_y = 0;
    std::vector<Segment> m_segments;
    std::vector<std::pair<int, int>> m_sources;
};

// An image buffer a frame can be drawn into.
class Bitmap {
public:
    // span 0: width x bits per pixel / 8; bits null: zeroed pixels.
    Bitmap(int pixelWidth, int pixelHeight, int byteSpan, int colorDepth,
           const unsigned char* bits = nullptr);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    int PixelWidth() const { return m_width; }
    int PixelHeight() const { return m_height; }
    int BufferSize() const { return m_span * m_height; }
    int GetBitsPerPixel() const { return m_depth; }
    int ByteSpan() const { return m_span; }
    unsigned char* GetBits() { return m_bits.data(); }
    const unsigned char* GetBits() const { return m_bits.data(); }
    void ClearBits() { std::fill(m_bits.begin(), m_bits.end(), 0); }

private:
    int m_width, m_height, m_span, m_depth;
    std::vector<unsigned char> m_bits;
};

class Camera;
class Frame;

// The nine values of a camera's lens model, in this order: lens centre x
// and y (pixels), horizontal and vertical focal length (pixels), radial
// coefficients k1, k2, k3, tangential coefficients p1, p2.
struct sDistortionModel {
    double LensCenterX = 0;
    double LensCenterY = 0;
    double HorizontalFocalLength = 0;
    double VerticalFocalLength = 0;
    double KC1 = 0;
    double KC2 = 0;
    double KC3 = 0;
    double Tangential0 = 0;
    double Tangential1 = 0;
};

// A processing stage attached to a camera: the library hands it every
// frame of that camera before the frame goes on. PrePostFrame may remove
// objects from the frame (Frame::RemoveObject). Hooks that are not
// overridden do nothing.
class cCameraModule {
public:
    virtual ~cCameraModule() = default;
    virtual void AttachedToCamera(Camera* /*camera*/) {}
    virtual void RemovedFromCamera(Camera* /*camera*/) {}
    virtual void PreFrame(Camera* /*camera*/) {}
    virtual void PrePostFrame(Camera* /*camera*/, Frame* /*frame*/) {}
    // true: the module consumed the frame.
    virtual bool PostFrame(Camera* /*camera*/, Frame* /*frame*/) { return false; }
    virtual bool PostMJPEGData(Camera* /*camera*/, Frame* /*frame*/) { return false; }
};

// The size of a camera's image.
class Window {
public:
    virtual ~Window() = default;
    std::uint16_t Width() const { return m_windowWidth; }
    std::uint16_t Height() const { return m_windowHeight; }

protected:
    std::uint16_t m_windowWidth = 0;
    std::uint16_t m_windowHeight = 0;
};

class Camera : public Window {
public:
    int Serial() const;
    const char* Name() const;
    const char* DevicePath() const;
    int Model() const { return 0x2B0; }
    int SubModel() const { return 1; }
    int Revision() const { return 3; }
    int HardwareInterface() const { return 1; }
    int Exposure() const;
    int Threshold() const;
    int Intensity() const;
    int FrameRate() const;
    int VideoType() const;
    int ShutterDelay() const;
    // The camera's number (1..4). It reads true only after the camera has
    // reported it; until then CameraID is 0.
    int CameraID() const;
    bool CameraIDValid() const;
    // Frames per second the camera delivers: the configured rate while it is
    // started and present, else 0.
    double DataRate() const;
    int ActualFrameRate() const;
    int MaximumFrameRateValue() const;
    int PrecisionCap() const;
    void SetPrecisionCap(int value);
    void GetDistortionModel(sDistortionModel& model) const;
    int MinimumExposureValue() const { return 1; }
    int MaximumExposureValue() const { return 480; }
    double ImagerWidth() const { return 3.84; }   // mm
    double ImagerHeight() const { return 2.88; }  // mm
    double FocalLength() const;                   // mm
    int HardwareFrameRate() const { return 120; }
    int PhysicalPixelWidth() const { return 640; }
    int PhysicalPixelHeight() const { return 480; }

    void SetVideoType(int type);
    void SetExposure(int value);
    void SetThreshold(int value);
    void SetIntensity(int value);
    void SetFrameRate(int value);
    void SetShutterDelay(int value);
    void Start();
    void Stop(bool turnNumericOff = true);
    bool IsStarted() const;
    // The newest frame of a started camera (to be released), or null.
    Frame* GetLatestFrame();
    // Modules run on every frame the library hands on, in attach order.
    // RemoveModule returns once no callback of the module is running; none
    // starts later.
    void AttachModule(cCameraModule* module);
    void RemoveModule(cCameraModule* module);
    int ModuleCount() const;

    cUID UID() const { return m_uid; }

private:
    friend class CameraSimulatorCore;
    friend class CameraManager;
    friend class CameraList;
    Camera() = default;
    cUID m_uid;
    int m_index = 0;  // index in the simulator
    std::string m_name;
    std::string m_path;
};

class Frame {
public:
    Camera* GetCamera() const { return m_camera; }
    bool IsInvalid() const { return m_invalid; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int ObjectCount() const { return int(m_objects.size()); }
    cObject* Object(int index);
    // Takes object `index` out of the frame; the later ones move up by one.
    // An index outside the frame does nothing.
    void RemoveObject(int index);
    int FrameID() const { return int(m_frameId); }
    double TimeStamp() const { return m_time; }
    bool IsGrayscale() const { return !m_pixels.empty(); }
    // Draws the frame into the bitmap: the image of an image frame, the
    // objects' runs at 255 on 0 otherwise. Clipped to the bitmap's size.
    void Rasterize(Bitmap* bitmap) const;
    void Release();

private:
    friend class CameraSimulatorCore;
    friend class Camera;
    friend class FrameGroup;
    friend void runCameraModules(Frame* frame);
    Frame() = default;
    ~Frame() = default;
    Camera* m_camera = nullptr;
    bool m_invalid = false;
    int m_width = 0, m_height = 0;
    std::int64_t m_frameId = 0;
    double m_time = 0;
    int m_videoType = 0;
    std::vector<cObject> m_objects;
    std::vector<unsigned char> m_pixels;  // width x height, image frames only
    int m_refs = 0;
};

class FrameGroup {
public:
    int Count() const { return int(m_frames.size()); }
    // Frame i with a reference for the caller (to be released), or null.
    Frame* GetFrame(int index);
    void Release();

private:
    friend class CameraSimulatorCore;
    FrameGroup() = default;
    ~FrameGroup() = default;
    std::vector<Frame*> m_frames;
};

// What the library does with each frame it hands on: runs the modules of
// the frame's camera, in attach order, on the caller's thread (PrePostFrame,
// then PostFrame or, for MJPEG frames, PostMJPEGData). Used by the marker kit.
void runCameraModules(Frame* frame);

class cModuleSyncListener {
public:
    virtual ~cModuleSyncListener() = default;
    virtual void FrameGroupAvailable() {}
};

class cModuleSyncBase {
public:
    virtual ~cModuleSyncBase();
    void SetOptimization(int optimization);
    void SetAllowIncompleteGroups(bool allow);
    // The oldest waiting frame group (to be released), or null.
    FrameGroup* GetFrameGroup();
    void AddCamera(Camera* camera, int userData = 0);
    int CameraCount() const;
    Camera* GetCamera(int index) const;
    void RemoveAllCameras();
    void AttachListener(cModuleSyncListener* listener);
    void RemoveListener(cModuleSyncListener* listener);

protected:
    cModuleSyncBase();

private:
    friend class CameraSimulatorCore;
    int m_id = 0;
};

class cModuleSync : public cModuleSyncBase {
public:
    static cModuleSync* Create();
    static void Destroy(cModuleSync* sync);

private:
    cModuleSync() = default;
};

class CameraManagerListener {
public:
    virtual ~CameraManagerListener() = default;
    virtual void CameraConnected() {}
    virtual void CameraRemoved() {}
    virtual void SyncSettingsChanged() {}
    virtual void CameraInitialized() {}
    virtual void* RequestUnknownDeviceImplementation(int /*deviceKind*/) { return nullptr; }
};

class CameraManager {
public:
    // After Shutdown: finds the cameras again; they are initialised by
    // WaitForInitialization.
    void ScanForCameras();
    bool WaitForInitialization();
    bool AreCamerasInitialized() const;
    bool AreCamerasShutdown() const;
    Camera* GetCamera(const cUID& uid);
    Camera* GetCameraBySerial(int serial);
    sSyncSettings GetSyncSettings() const;
    void ApplySyncSettings(const sSyncSettings& settings);
    void RegisterListener(CameraManagerListener* listener);
    void UnregisterListener(CameraManagerListener* listener);
    void PrepareForSuspend();
    void ResumeFromSuspend();
    void Shutdown();

private:
    template <class T> friend struct Singleton;
    CameraManager() = default;
};

template <class T> struct Singleton;
template <> struct Singleton<CameraManager> {
    static CameraManager& X();
};

class CameraEntry {
public:
    cUID UID() const { return m_uid; }
    int Serial() const { return m_serial; }

private:
    friend class CameraList;
    cUID m_uid;
    int m_serial = 0;
};

// A snapshot of the cameras the library knows, in its enumeration order.
class CameraList {
public:
    CameraList();
    int Count() const { return int(m_entries.size()); }
    CameraEntry operator[](int index) const;

private:
    std::vector<CameraEntry> m_entries;
};

}  // namespace kivora::platform::CameraLibrary

namespace CameraLibrary = kivora::platform::CameraLibrary;
