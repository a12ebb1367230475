// The staged readiness check of the screens: connected to the tracking
// server through the model's system client, the stereo display found
// through the SDK core, then the stylus and tracking reported ready. The
// same record keeps a snapshot of the glasses, stylus, motor and LED states
// and of the display angle, which the screens refresh while they run.
//
// Each screen holds its own record by value; stages only rise. Everything
// runs on the GUI thread and waits on the model's clock.
#pragma once

#include "ControlPanel/SdkCoreLoader.h"
#include "ControlPanel/SystemClientLoader.h"

#include <cstdint>

class ControlPanelModel;

enum ReadinessStage : int {
    kStageNone = 0,
    kStageServerConnected = 1,
    kStageDisplayFound = 2,
    kStageStylusReady = 3,
    kStageTrackingReady = 4,
};

enum ReadinessError : int {
    kReadinessErrorNone = 0,
    kReadinessErrorServerConnection = 1,
    kReadinessErrorDisplayConnection = 2,
    kReadinessErrorStylusReadiness = 3,
    kReadinessErrorTrackingReadiness = 4,
};

struct SystemReadiness {
    // Each polling stage asks this often, sleeping this long after every
    // negative answer.
    static constexpr int kReadyPolls = 100;
    static constexpr int kReadyPollPeriodMs = 100;
    // The server's readiness bits a stage waits for.
    static constexpr uint32_t kStylusReadyMask = 2;
    static constexpr uint32_t kTrackingReadyMask = 6;
    // A reported display angle of exactly this means the default tilt.
    static constexpr double kUnsetDisplayAngle = 120.0;
    static constexpr double kDefaultDisplayAngle = 30.0;

    int requestedLevel = 0;
    int reachedStage = kStageNone;
    int error = kReadinessErrorNone;
    // Pointer-sized: the handles are the loaders' pointers.
    kivora::controlpanel::SystemClientHandle systemClient = nullptr;
    kivora::controlpanel::KVTWObject* display = nullptr;
    // Left 0 when their requests do not answer.
    int displayX = 0, displayY = 0;
    int displayWidth = 0, displayHeight = 0;
    SCStylusMotorState motorState{};
    SCStylusLedState ledState{};
    SCStylusState stylusState{};
    SCGlassesState glassesState{};
    double displayAngle = 0.0;

    // Runs every stage not reached yet, in order, up to the first that
    // fails (all of them whatever the level), and answers whether `level`
    // was reached. The process-wide model unless one is given.
    bool check(int level);
    bool check(int level, ControlPanelModel& model);

    // Reads the five states through the system client (when there is
    // one); a request that fails keeps what the record held.
    void refreshSnapshot();
    void refreshSnapshot(ControlPanelModel& model);

private:
    bool pollServerReady(ControlPanelModel& model, uint32_t mask) const;
};
