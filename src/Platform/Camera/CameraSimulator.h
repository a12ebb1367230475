// Control of the simulated cameras behind the camera library stand-in
// (CameraLibrary.h): which scene they play, how time advances, scripted
// faults, and records of what the library's users did (setter calls, frames
// and frame groups never given back).
//
// One simulator per process. Without configuration it plays
// scene::Scene::standard() free-running at the cameras' frame rate; the
// environment variable KIVORA_CAMERA_NUMBERS (camera numbers 1..4 separated
// by commas, empty for none) leaves only those cameras of its rig present;
// an entry "n=m" makes camera n report the CameraID m, "n!" lists camera n
// without letting it be opened.
#pragma once

#include "Platform/Camera/CameraLibrary.h"
#include "Platform/Camera/Scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivora::platform {

class CameraSimulator {
public:
    enum class Clock {
        FreeRunning,  // one frame group per frame period (divided by the speed)
        Stepped,      // frame groups only through step()
        OnDemand,     // the next frame group as soon as a synchroniser was drained
    };

    struct Fault {
        enum Kind {
            Drop,     // the camera's frame is missing from the group
            Invalid,  // the camera's frame is marked invalid
            Foreign,  // an extra frame from a camera that is not attached
            Resize,   // the camera's frame has the size width x height
            Empty,    // the group holds no frame at all
        };
        Kind kind = Drop;
        int serial = -1;  // camera the fault applies to (-1: every camera)
        std::int64_t first = 0;  // frame numbers, inclusive
        std::int64_t last = INT64_MAX;
        int width = 0, height = 0;  // Resize
    };

    struct SetterCall {
        int serial;  // 0 for the manager's own operations
        std::string operation;
        int value;
    };

    // What a camera reports beyond the scene's model.
    struct CameraScript {
        // CameraIDValid turns true on this poll (0: at once, 1: the first);
        // -1 never. CameraID reads 0 until then.
        int idValidAfterPolls = 0;
        int cameraId = -1;          // reported CameraID; -1: the rig's camera number
        double dataRate = -1;       // -1: the frame rate while delivering, else 0
        int actualFrameRate = -1;   // -1: the configured frame rate
        int maximumFrameRate = 120;
        // Setter names ("SetIntensity", "SetPrecisionCap", ...) whose calls
        // are recorded but change nothing.
        std::vector<std::string> refusedSettings;
    };

    static CameraSimulator& instance();

    // Back to the default scene, free-running at speed 1, no faults, no
    // records, cameras initialised. Only while no synchroniser exists.
    void reset();
    // Replaces the scene (and with it the cameras). Only while no
    // synchroniser exists; returns false otherwise.
    bool configure(const scene::Scene& scene);
    scene::Scene currentScene() const;

    void setClock(Clock clock, double speed = 1.0);
    // Stepped clock: makes `groups` frame groups for every synchroniser with a
    // started camera; with `notify` false the listeners are not told (see
    // notifyListeners()).
    void step(int groups = 1, bool notify = true);
    void notifyListeners();
    // Frame number of the next frame group and the scene time (s) of the last.
    std::int64_t nextFrameNumber() const;
    double lastFrameTime() const;
    std::int64_t groupsMade() const;
    // Frame groups waiting in all synchronisers.
    int groupsWaiting() const;

    void addFault(const Fault& fault);
    void clearFaults();
    // WaitForInitialization leaves the cameras uninitialised while set.
    void setInitializationFails(bool fails);
    // Takes a camera away (CameraRemoved to the listeners) or brings it back
    // (CameraConnected, then CameraInitialized). Listeners run on the caller's
    // thread.
    void removeCamera(int serial);
    void restoreCamera(int serial);

    // Replaces what the camera reports (reset() restores the defaults); the
    // poll count of CameraIDValid starts again.
    void scriptCamera(int serial, const CameraScript& script);
    // While set, ApplySyncSettings keeps the sync mode it had.
    void setSyncModeRefused(bool refused);

    std::vector<SetterCall> setterCalls() const;
    void clearSetterCalls();
    // Frames and frame groups handed out and not given back.
    int unreleasedFrames() const;
    int unreleasedGroups() const;
    // Releases of a frame that had no reference left.
    int extraReleases() const;
    CameraLibrary::sSyncSettings appliedSyncSettings() const;
    int applySyncSettingsCount() const;
    bool suspended() const;
    int managerListenerCount() const;
    int syncCount() const;
    // Settings of a camera as the library holds them (-1 when unknown).
    struct CameraState {
        int exposure = -1, threshold = -1, intensity = -1, frameRate = -1, videoType = -1,
            shutterDelay = -1, precisionCap = -1;
        bool started = false;
        bool present = false;
    };
    CameraState cameraState(int serial) const;
    // The library's camera object of a rig camera, whether present or taken
    // away; null when the current scene's rig has no such camera.
    CameraLibrary::Camera* cameraObject(int serial) const;
    // Serial of the camera that foreign-frame faults come from.
    static constexpr int kForeignSerial = 99999;

private:
    CameraSimulator() = default;
};

}  // namespace kivora::platform
