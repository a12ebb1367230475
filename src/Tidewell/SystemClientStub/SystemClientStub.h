// The system-client stub: loads the system client library on first use
// (never freeing it) and offers one plain function per command of its flat
// entry scTidewellEntry. Each wrapper builds the command's record from its
// arguments and returns the entry's status, or the loader's
// SCTW_ERROR_CREATE_FAILED (7, no library) or SCTW_ERROR_ENTRY_NOT_FOUND (2,
// library without the entry).
//
// The stub is linked into every deliverable that talks to the tracking
// server without linking the system client library; its symbols stay
// hidden, so each deliverable keeps its own loaded handle.
//
// The library is looked for by absolute path only: beside the host program,
// beside the deliverable that holds the stub, then in the runtime folder
// (the "Path64" value under "Software\Kivora\Runtime"). The current folder
// and the dynamic loader's search path are never searched, and a library
// file that breaks the loader's rules (kivora::platform::Module) is not
// loaded: the next folder's copy is tried.
#pragma once

#include "KvClientBase/SystemClientEvents.h"
#include "KvSystemClient/SystemClientEntry.h"
#include "KvSystemClient/SystemClientRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kivora::platform {
class Module;
}

namespace kivora::system {
class LeftRightAutoDetectionListener;
class SystemVelmoraMoveDetection;
class SystemVelmoraConnected;
class SystemTrackingReadyChanged;
} // namespace kivora::system

// The handle of one system client as command 0 returns it; opaque here.
using SystemClientHandle = void*;

// Valid when neither null nor all bits set.
inline bool scIsValidHandle(SystemClientHandle handle)
{
    return handle != nullptr && reinterpret_cast<uintptr_t>(handle) != UINTPTR_MAX;
}

// ---- runtime folder and loading ----

// Results of scGetRuntimePath besides 0.
constexpr int kScRuntimePathMissing = -1;   // neither key holds a usable value
constexpr int kScRuntimePathTruncated = 80; // the folder did not fit; the buffer holds its start
constexpr int kScRuntimePathBadBuffer = 22; // null buffer or size below 1

// The runtime folder: the "Path64" string of the current user's
// "Software\Kivora\Runtime", else of the machine's "SOFTWARE\Kivora\Runtime".
// A value is used only when it is an existing absolute folder shorter than
// 4096 bytes; "\" separators read as "/", trailing ones are dropped. Empty
// when neither key has one (kivora::platform::runtimeFolderFromRegistry).
std::string scReadRuntimeFolder();
// The runtime folder copied into the buffer: 0, or one of the results above.
int scGetRuntimePath(char* buffer, int size);

// Loads a library by its system name (".dll" dropped, ".so" added, letter
// case ignored) from the search folders above; an absolute path is loaded
// from its own folder only, a relative one never. Null when not found or
// not loadable. The caller owns the module.
std::unique_ptr<kivora::platform::Module> scLoadRuntimeLibrary(const char* name);

// Loads the system client library and resolves its entry unless done:
// SCTW_OK, SCTW_ERROR_CREATE_FAILED (7: no library found or loadable) or
// SCTW_ERROR_ENTRY_NOT_FOUND (2: every library found lacks the entry).
// Debug builds try "KVSystemClient_Win64_D.dll", then "KVSystemClient_Win64.dll";
// release builds only the latter. A library without the entry is not kept,
// so a later call finds a repaired installation. The wrappers call it.
int scLoadSystemClient();

// ---- wrappers, in command order ----

// 0: a new, unconnected client registered under the name; null when the
// library is missing or the creation failed.
SystemClientHandle scCreateSystemClient(const char* name);
// 1: disconnects and destroys the client.
int scDestroySystemClient(SystemClientHandle handle);
int scConnect(SystemClientHandle handle, const char* options);
int scConnectWithError(SystemClientHandle handle, const char* options, uint32_t errorSize, char* errorText);
int scConnectWithErrorAndFlag(SystemClientHandle handle, const char* options, uint32_t errorSize,
                              char* errorText, bool flag);
int scDisconnect(SystemClientHandle handle);
int scIsConnected(SystemClientHandle handle, bool* connected);
// flags: the readiness parts to test (0x1 station, 0x2 stylus, 0x4 tracking, 0x8 version data).
int scIsServerReady(SystemClientHandle handle, uint32_t flags, bool* ready);
int scIsHardwarePresent(SystemClientHandle handle, bool* present, bool* detectionIncomplete);
int scIsLocalHardwarePresent(bool* present, bool* detectionIncomplete);
// 10
int scBeginLeftRightDetection(SystemClientHandle handle, bool* sent);
int scEndLeftRightDetection(SystemClientHandle handle, bool* found, uint32_t* side, double* seconds);
int scGetLeftRightDetectionState(SystemClientHandle handle, bool* found, uint32_t* side, double* seconds);
int scAddLeftRightAutoDetectionListener(SystemClientHandle handle,
                                        kivora::system::LeftRightAutoDetectionListener* listener);
int scRemoveLeftRightAutoDetectionListener(SystemClientHandle handle,
                                           kivora::system::LeftRightAutoDetectionListener* listener);
int scAddVelmoraMoveHandler(SystemClientHandle handle, kivora::system::SystemVelmoraMoveDetection* handler);
int scRemoveVelmoraMoveHandler(SystemClientHandle handle,
                               kivora::system::SystemVelmoraMoveDetection* handler);
int scAddVelmoraConnectedHandler(SystemClientHandle handle, kivora::system::SystemVelmoraConnected* handler);
int scRemoveVelmoraConnectedHandler(SystemClientHandle handle,
                                    kivora::system::SystemVelmoraConnected* handler);
int scAddTrackingReadyHandler(SystemClientHandle handle, kivora::system::SystemTrackingReadyChanged* handler);
// 20
int scRemoveTrackingReadyHandler(SystemClientHandle handle,
                                 kivora::system::SystemTrackingReadyChanged* handler);
// The flag is handed to the entry through the wrapper's own copy.
int scResetDisplay(SystemClientHandle handle, bool wait);
int scResetTracking(SystemClientHandle handle, bool wait);
int scRestartService(SystemClientHandle handle, bool wait);
int scResetDisplayAndService(SystemClientHandle handle, bool wait);
int scRefreshXmlSettings(SystemClientHandle handle);
// target: 0 stylus, 1 glasses, 2 secondary (the request numbering).
int scGetPoseState(SystemClientHandle handle, int32_t target, SCStylusState* state, int32_t reserved = 0);
int scGetGlassesState(SystemClientHandle handle, SCGlassesState* state, int32_t reserved = 0);
int scGetStylusState(SystemClientHandle handle, SCStylusState* state, int32_t reserved = 0);
int scGetSecondaryState(SystemClientHandle handle, SCGlassesState* state, int32_t reserved = 0);
// 30
int scGetUsingSecondaryInputDevice(SystemClientHandle handle, bool* usingSecondary);
int scIsStylusButtonPressed(SystemClientHandle handle, bool* pressed, uint32_t buttonId,
                            uint32_t* buttonCount, uint32_t* buttonBits, int32_t reserved = 0);
int scGetStylusMotorState(SystemClientHandle handle, SCStylusMotorState* state, int32_t reserved = 0);
int scSetStylusMotorState(SystemClientHandle handle, const SCStylusMotorState* state, int32_t reserved = 0);
int scStartStylusMotorEffect(SystemClientHandle handle, uint32_t effect, int32_t reserved = 0);
int scGetStylusLedState(SystemClientHandle handle, SCStylusLedState* state, int32_t reserved = 0);
int scSetStylusLedState(SystemClientHandle handle, const SCStylusLedState* state, int32_t reserved = 0);
int scGetStylusTapState(SystemClientHandle handle, bool* pressed, int32_t reserved = 0);
int scGetStylusSliderState(SystemClientHandle handle, double* position, bool* pressed, double* timestamp,
                           int32_t reserved = 0);
int scGetVersionCollectionState(SystemClientHandle handle, SCVersionCollectionState* state);
// 40
int scGetSerialNumberGlassesSensors(SystemClientHandle handle, int32_t* left, int32_t* right);
int scGetSerialNumberStylusSensors(SystemClientHandle handle, int32_t* left, int32_t* right);
int scGetStylusVersion(SystemClientHandle handle, SCStylusHardwareVersionState* version);
int scSaveDebugData(SystemClientHandle handle, SCDebuggingCriteria* criteria);
// Degrees.
int scGetDisplayAngles(SystemClientHandle handle, double* roll, double* pitch, double* yaw);
int scGetNumKivoraEdidStrings(size_t* count);
int scGetKivoraEdidStringByIndex(size_t index, char* buffer, size_t bufferSize);
int scGetFirstKivoraSerialNumber(SystemClientHandle handle, uint32_t* serialNumber);
int scGetGlassesSensorExposure(SystemClientHandle handle, int32_t* exposure);
int scSetGlassesSensorExposure(SystemClientHandle handle, const int32_t* exposure);
// 50
int scGetStylusSensorExposure(SystemClientHandle handle, int32_t* exposure);
int scSetStylusSensorExposure(SystemClientHandle handle, const int32_t* exposure);
int scGetSerialNumber(SystemClientHandle handle, SCSerialNumberType type, char* buffer, uint32_t bufferSize);
// Seconds.
int scGetStylusTapHoldThreshold(SystemClientHandle handle, double* threshold);
// The value is handed to the entry through the wrapper's own copy.
int scSetStylusTapHoldThreshold(SystemClientHandle handle, double threshold);
int scGetMoveEventThreshold(SystemClientHandle handle, SCMoveEventThresholdState* thresholds);
int scSetMoveEventThreshold(SystemClientHandle handle, const SCMoveEventThresholdState* thresholds);
// target: 0 stylus, 1 glasses, 2 secondary (the request numbering).
int scAddMoveHandler(SystemClientHandle handle, int32_t target,
                     const SystemClientEvents::MoveEventHandler* handler);
int scRemoveMoveHandler(SystemClientHandle handle, int32_t target,
                        const SystemClientEvents::MoveEventHandler* handler);
int scAddGlassesMoveHandler(SystemClientHandle handle, const SystemClientEvents::MoveEventHandler* handler);
// 60
int scRemoveGlassesMoveHandler(SystemClientHandle handle,
                               const SystemClientEvents::MoveEventHandler* handler);
int scAddStylusMoveHandler(SystemClientHandle handle, const SystemClientEvents::MoveEventHandler* handler);
int scRemoveStylusMoveHandler(SystemClientHandle handle, const SystemClientEvents::MoveEventHandler* handler);
int scAddSecondaryMoveHandler(SystemClientHandle handle, const SystemClientEvents::MoveEventHandler* handler);
int scRemoveSecondaryMoveHandler(SystemClientHandle handle,
                                 const SystemClientEvents::MoveEventHandler* handler);
int scAddButtonPressHandler(SystemClientHandle handle, const SystemClientEvents::ButtonEventHandler* handler);
int scRemoveButtonPressHandler(SystemClientHandle handle,
                               const SystemClientEvents::ButtonEventHandler* handler);
int scAddButtonReleaseHandler(SystemClientHandle handle,
                              const SystemClientEvents::ButtonEventHandler* handler);
int scRemoveButtonReleaseHandler(SystemClientHandle handle,
                                 const SystemClientEvents::ButtonEventHandler* handler);
int scAddButtonClickHandler(SystemClientHandle handle, const SystemClientEvents::ButtonEventHandler* handler);
// 70
int scRemoveButtonClickHandler(SystemClientHandle handle,
                               const SystemClientEvents::ButtonEventHandler* handler);
int scAddButtonDoubleClickHandler(SystemClientHandle handle,
                                  const SystemClientEvents::ButtonEventHandler* handler);
int scRemoveButtonDoubleClickHandler(SystemClientHandle handle,
                                     const SystemClientEvents::ButtonEventHandler* handler);
int scAddStylusPressHandler(SystemClientHandle handle, const SystemClientEvents::TapEventHandler* handler);
int scRemoveStylusPressHandler(SystemClientHandle handle, const SystemClientEvents::TapEventHandler* handler);
int scAddStylusReleaseHandler(SystemClientHandle handle, const SystemClientEvents::TapEventHandler* handler);
int scRemoveStylusReleaseHandler(SystemClientHandle handle,
                                 const SystemClientEvents::TapEventHandler* handler);
int scAddStylusHoldHandler(SystemClientHandle handle, const SystemClientEvents::TapEventHandler* handler);
int scRemoveStylusHoldHandler(SystemClientHandle handle, const SystemClientEvents::TapEventHandler* handler);
int scAddStylusSingleTapHandler(SystemClientHandle handle,
                                const SystemClientEvents::TapEventHandler* handler);
// 80
int scRemoveStylusSingleTapHandler(SystemClientHandle handle,
                                   const SystemClientEvents::TapEventHandler* handler);
int scAddStylusDoubleTapHandler(SystemClientHandle handle,
                                const SystemClientEvents::TapEventHandler* handler);
int scRemoveStylusDoubleTapHandler(SystemClientHandle handle,
                                   const SystemClientEvents::TapEventHandler* handler);
int scAddStylusSliderPressHandler(SystemClientHandle handle,
                                  const SystemClientEvents::SliderEventHandler* handler);
int scRemoveStylusSliderPressHandler(SystemClientHandle handle,
                                     const SystemClientEvents::SliderEventHandler* handler);
int scAddStylusSliderReleaseHandler(SystemClientHandle handle,
                                    const SystemClientEvents::SliderEventHandler* handler);
int scRemoveStylusSliderReleaseHandler(SystemClientHandle handle,
                                       const SystemClientEvents::SliderEventHandler* handler);
int scAddStylusSliderHoldHandler(SystemClientHandle handle,
                                 const SystemClientEvents::SliderEventHandler* handler);
int scRemoveStylusSliderHoldHandler(SystemClientHandle handle,
                                    const SystemClientEvents::SliderEventHandler* handler);
int scAddStylusSliderSingleTapHandler(SystemClientHandle handle,
                                      const SystemClientEvents::SliderEventHandler* handler);
// 90
int scRemoveStylusSliderSingleTapHandler(SystemClientHandle handle,
                                         const SystemClientEvents::SliderEventHandler* handler);
int scAddStylusSliderDoubleTapHandler(SystemClientHandle handle,
                                      const SystemClientEvents::SliderEventHandler* handler);
int scRemoveStylusSliderDoubleTapHandler(SystemClientHandle handle,
                                         const SystemClientEvents::SliderEventHandler* handler);
int scAddStylusSliderMoveHandler(SystemClientHandle handle,
                                 const SystemClientEvents::SliderEventHandler* handler);
int scRemoveStylusSliderMoveHandler(SystemClientHandle handle,
                                    const SystemClientEvents::SliderEventHandler* handler);
// Metres of touch-strip travel.
int scSetStylusSliderMoveEventDistanceThreshold(SystemClientHandle handle, double threshold);
// *threshold goes in and, on status 0, the server's value comes back in it.
int scGetStylusSliderMoveEventDistanceThreshold(SystemClientHandle handle, double* threshold);
int scGetSystemClientVersion(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision,
                             int32_t* buildNumber);
// The folder of the loaded system client library.
int scGetSystemClientPath(char* buffer, size_t bufferSize);
int scStartStylusMotorRawEffect(SystemClientHandle handle, uint32_t effect, int32_t reserved = 0);
// 100
int scAddAcquiredImageHandler(SystemClientHandle handle,
                              const SystemClientEvents::AcquiredImageEventHandler* handler);
int scRemoveAcquiredImageHandler(SystemClientHandle handle,
                                 const SystemClientEvents::AcquiredImageEventHandler* handler);
