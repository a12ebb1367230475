// The test tracker plug-in (KVTP_TestTracker64) and how tests drive it.
//
// Device types it registers:
//   "KVTestDeviceType"        device "KVTest": targets "Glasses" (no
//                             capabilities), "Stylus" (3 buttons, LED,
//                             vibration, tap) and "Wand" (slider only)
//   "KVTestOtherDeviceType"   device "KVTestOther": target "Glasses"
//   "KVTestFailingDeviceType" device "KVTestFailing": initialize fails
//
// Every device, target and capability is freed by the plug-in's destroy
// function or by its device. The plug-in appends one line per lifecycle
// call to the file named by KV_TEST_TRACKER_JOURNAL ("init KVTest",
// "destroy device KVTest", "destroy target Stylus", "shutdown", ...).
//
// Tests reach the plug-in's own exported control functions below through
// the library the tracker manager loaded.
#pragma once

#define KV_TEST_TRACKER_JOURNAL_VARIABLE "KV_TEST_TRACKER_JOURNAL"
#define KV_TEST_TRACKER_FILE "KVTP_TestTracker64"

extern "C" {
// Sets the pose the target reports from the next captureTargets on: the
// identity with translation (x, 0, 0), the time stamp and validity.
// 0, or -1 when there is no such device or target.
typedef int (*KvTestTrackerSetPose)(const char* device, const char* target, double timestamp, float x,
                                    int valid);
// The same with a whole pose matrix (16 floats, column-major).
typedef int (*KvTestTrackerSetMatrix)(const char* device, const char* target, double timestamp,
                                      const float* matrix, int valid);
// Sets the target's buttons (bit i: button i pressed) and tap; they read so
// at once. -1 when the target has neither capability.
typedef int (*KvTestTrackerSetInput)(const char* device, const char* target, unsigned buttons, int tap);
// Posts an event of that type for the target through the dispatcher the
// device was given, with the source the type's range names (the target, or
// its button, tap or slider capability); the record is a full
// KVTrackerEventData with that time stamp and button id, posted with
// `length` bytes. The dispatcher's answer, or -1 when there is no such
// source.
typedef int (*KvTestTrackerPost)(const char* device, const char* target, int eventType, double timestamp,
                                 unsigned buttonId, int length);
// How often captureTargets ran on the device (-1: no such device).
typedef int (*KvTestTrackerCaptures)(const char* device);
// Devices, targets and capabilities alive in the plug-in.
typedef int (*KvTestTrackerLiveObjects)();
}
