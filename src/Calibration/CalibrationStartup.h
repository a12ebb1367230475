// Start-up shared by the two calibration programs: the process checks that
// run before any window (camera images on, the tracking service stopped,
// no tracking server beside them), and the routine that creates or reuses
// and configures the scene processing from the defaults and the command
// line.
#pragma once

#include "Calibration/CalibrationArguments.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <string>
#include <vector>

namespace kivora::calibration {

enum class CalibrationProgram { CameraCalibration, ManufacturingWizard };

// The tracking server's single-instance mutex.
inline constexpr const char* kServerInstanceMutexName = "Global\\{02FA9CFE-1C7E-4cd7-954E-E72108F43B88}";
inline constexpr const char* kFatalStartupCaption = "Fatal Startup Error";
inline constexpr int kServerRunningExitCode = -1;

// The text that tells the operator a server runs.
const char* serverRunningText(CalibrationProgram program);

// Called by the server probe while it holds what it opened, before it
// decides (null: none). For the tests, which start a server at that moment.
using ServerProbeHook = void (*)();
void setServerProbeHook(ServerProbeHook hook);

// The process checks, in order: the camera-images flag set in this
// process's environment; the tracking service stopped when it is installed
// and running (failures are logged and ignored); the server's mutex opened
// (never created) and let go at once, a server counted as running when it
// opens or when access to it is refused. True when the program may run;
// false when a server runs, after the tone, the log line and the fatal
// message.
bool prepareCalibrationProcess(CalibrationProgram program);

// prepareCalibrationProcess, ending the process with -1 when a server runs.
// The programs call it first thing.
void calibrationApplicationStartup(CalibrationProgram program);

// Creates (with the process logger) or reuses the scene processing and
// starts it; returns whether it is ready.
// - baseDirectory (null: the current folder) becomes the current folder,
//   the calibration steps' folder and the folder the default file names are
//   relative to. False, with nothing created, when it cannot be entered.
// - An existing scene processing whose worker runs and whose acquisition is
//   ready with exactly `cameras` (same serials, same order; not empty) is
//   kept: its calibration is cleared and true returned. Otherwise it is
//   configured and initialised again.
// - The parameters: camera type 0, image modes 0, the three calibration
//   folders the base directory, then the command line (`arguments`, null:
//   this process's own); a calibration folder named there that is not a
//   folder is replaced by the base directory (with a warning). The complete
//   parameters file when it is a file, else the arguments file when it is
//   one (its values do not replace those of the command line); the raw
//   calibration data when it is a file.
// - The callbacks are registered (null: none) and Initialize called; when it
//   fails the scene processing is deleted, the pointer set to null and false
//   returned.
// - `timing` paces the calibration views of a scene processing created here
//   (the default is the product's one view per second); a reused one keeps
//   its own.
bool startCalibrationProcessing(Trevane::SceneProcessing*& sceneProcessing, const std::vector<int>& cameras,
                                const char* baseDirectory, Trevane::ICalibrationTimeRemaining* timeRemaining,
                                Trevane::IModeChanged* modeChanged,
                                const std::vector<std::string>* arguments = nullptr,
                                const Trevane::SceneProcessing::CalibrationTiming& timing = {});

} // namespace kivora::calibration
