/*
 * Takes a record from no connection up to tracking ready one stage at a time, then fills its
 * snapshot from the server. In check a stage starts only if the one before it was reached, and
 * reachedStage survives the call, so a later check resumes at the stage that failed. The client
 * handle obtained by the first stage is what pollServerReady and refreshSnapshot use. The
 * overloads without a model pass on the process-wide one.
 */
#include "ControlPanel/SystemReadiness.h"

#include "ControlPanel/ControlPanelModel.h"

using namespace kivora::controlpanel;

bool SystemReadiness::check(int level)
{
    return check(level, ControlPanelModel::getInstance());
}

bool SystemReadiness::pollServerReady(ControlPanelModel& model, uint32_t mask) const
{
    // Returns at the first positive answer; otherwise the sleeps alone take 100 * 100 ms, about
    // ten seconds, on the calling thread.
    for (int poll = 0; poll < kReadyPolls; ++poll) {
        // A failed request counts as a negative answer.
        bool ready = false;
        if (model.systemClient().isServerReady(systemClient, mask, &ready) == SCTW_OK && ready)
            return true;
        model.sleepMs(kReadyPollPeriodMs);
    }
    return false;
}

bool SystemReadiness::check(int level, ControlPanelModel& model)
{
    // At most one stage can fail in a call, because a failure leaves reachedStage unchanged and so
    // closes every later stage.
    int failure = kReadinessErrorNone;
    if (reachedStage == kStageNone) {
        SystemClientHandle handle = nullptr;
        if (model.getSystemClient(handle)) {
            systemClient = handle;
            reachedStage = kStageServerConnected;
        } else {
            failure = kReadinessErrorServerConnection;
        }
    }
    if (reachedStage == kStageServerConnected) {
        SdkCoreLibrary& sdk = model.sdk();
        KVTWContext* context = model.getSdkContext();
        KVTWObject* found = nullptr;
        if (sdk.refreshDisplays(context) == KVTW_OK &&
            sdk.findDisplayByType(context, KVTW_DISPLAY_TYPE_KIVORA, 0, &found) == KVTW_OK) {
            // Their status is not looked at: what does not answer stays 0.
            int x = 0, y = 0, width = 0, height = 0;
            sdk.getDisplayPosition(found, &x, &y);
            sdk.getDisplayResolution(found, &width, &height);
            display = found;
            displayX = x;
            displayY = y;
            displayWidth = width;
            displayHeight = height;
            reachedStage = kStageDisplayFound;
        } else {
            failure = kReadinessErrorDisplayConnection;
        }
    }
    if (reachedStage == kStageDisplayFound) {
        if (pollServerReady(model, kStylusReadyMask))
            reachedStage = kStageStylusReady;
        else
            failure = kReadinessErrorStylusReadiness;
    }
    if (reachedStage == kStageStylusReady) {
        if (pollServerReady(model, kTrackingReadyMask))
            reachedStage = kStageTrackingReady;
        else
            failure = kReadinessErrorTrackingReadiness;
    }
    requestedLevel = level;
    // A failure above the requested level is not reported: with level 2 and the display found, a
    // stylus timeout still gives kReadinessErrorNone and true, after the full wait.
    error = level <= reachedStage ? kReadinessErrorNone : failure;
    return error == kReadinessErrorNone;
}

void SystemReadiness::refreshSnapshot()
{
    refreshSnapshot(ControlPanelModel::getInstance());
}

void SystemReadiness::refreshSnapshot(ControlPanelModel& model)
{
    if (systemClient == nullptr)
        return;
    SystemClientLibrary& client = model.systemClient();
    // Each result goes through a copy, so a failed request leaves the
    // record as it was.
    SCGlassesState glasses{};
    if (client.getGlassesState(systemClient, &glasses, 0) == SCTW_OK)
        glassesState = glasses;
    SCStylusState stylus{};
    if (client.getStylusState(systemClient, &stylus, 0) == SCTW_OK)
        stylusState = stylus;
    SCStylusMotorState motor{};
    if (client.getStylusMotorState(systemClient, &motor, 0) == SCTW_OK)
        motorState = motor;
    SCStylusLedState led{};
    if (client.getStylusLedState(systemClient, &led, 0) == SCTW_OK)
        ledState = led;
    double first = 0, second = 0, third = 0;
    // Only the second angle is kept: 120.0 is stored as 30.0, while 45.0 stays 45.0.
    if (client.getDisplayAngles(systemClient, &first, &second, &third) == SCTW_OK)
        displayAngle = second == kUnsetDisplayAngle ? kDefaultDisplayAngle : second;
}
