// Ids of the board messenger's tasks (offset 0 of a messenger task).
#pragma once

#include <cstdint>

namespace mvr {

// A zero id is a real task, TaskIdStylusTrackingRestart, so it cannot stand for "no task". The ids
// run from 0 to 27 without gaps. The number in TaskIdSetBoolean11 is not its value, which is 13,
// and the four startup queries are not adjacent: 8 to 10, then 26.
enum BfinMessengerTaskId : int32_t {
    TaskIdStylusTrackingRestart = 0,
    TaskIdStylusTracking = 1,
    TaskIdTrackingReset = 2,
    TaskIdReboot = 3,
    TaskIdEnableLeftRightDetect = 4,
    TaskIdVersion = 5,
    TaskIdFileTransfer = 6,
    TaskIdSetRtc = 7,
    TaskIdStartupQueryA = 8,
    TaskIdStartupQueryB = 9,
    TaskIdStartupQueryC = 10,
    TaskIdPowerButtonEnable = 11,
    TaskIdStylusLeds = 12,
    TaskIdSetBoolean11 = 13,
    TaskIdStylusPower = 14,
    TaskIdRebootVelmora = 15,
    TaskIdUsbTrackEn = 16,
    TaskIdSetGamma = 17,
    TaskIdSetOverdrive = 18,
    TaskIdSetMotorState = 19,
    TaskIdSetLedState = 20,
    TaskIdPing = 21,
    TaskIdGetMotorState = 22,
    TaskIdSetStylusAccel = 23,
    TaskIdTimeSync = 24,
    TaskIdSetHapticLraState = 25,
    TaskIdStartupQueryD = 26,
    TaskIdGetCapabilities = 27,
};

}  // namespace mvr
