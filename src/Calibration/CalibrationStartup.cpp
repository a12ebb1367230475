/*
 * Decides whether a calibration program may run, then brings up its scene processing. The process
 * checks stop the tracking service first and then probe for a server through its named mutex. The
 * start-up routine enters the base directory, keeps a matching scene processing that still runs,
 * or else builds parameters in layers: defaults, command line, then files. The order matters,
 * since relative names resolve against the folder entered first and later layers depend on what
 * earlier ones set.
 */
#include "Calibration/CalibrationStartup.h"

#include "Calibration/CalibrationPrompts.h"
#include "Internal/Common/FeatureFlags.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"
#include "Platform/Kernel/NamedObjects.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace kivora::calibration {

namespace {

bool isFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A calibration folder from the command line that is no folder would lose
// the step's results: the base directory stands in for it.
void keepFolder(std::string& folder, const std::string& base, const char* option)
{
    std::error_code ec;
    // An unchanged folder is accepted without asking the file system; an error while asking counts
    // as no folder.
    if (folder == base || std::filesystem::is_directory(folder, ec))
        return;
    KV_WARN("%s%s is not a folder; the calibration files go to %s.", option, folder.c_str(), base.c_str());
    folder = base;
}

ServerProbeHook g_serverProbeHook = nullptr;

// The tracking server's mutex exists: a server runs (or one we may not see).
// The mutex is only opened, never created: a server starting at this moment
// must not find its instance mutex made by us and take itself for a second
// instance.
bool serverRuns()
{
    // Cleared so that an old EACCES or EPERM from an earlier call cannot be read as a refused
    // mutex.
    errno = 0;
    std::unique_ptr<platform::Mutex> probe = platform::Mutex::open(kServerInstanceMutexName);
    // Copied before the hook runs, because the hook may change errno.
    const int error = errno;
    if (g_serverProbeHook)
        g_serverProbeHook();
    if (probe)
        return true; // let go here: it is never held
    // A refusal means the mutex exists but belongs to someone else; any other error, such as a
    // missing name, counts as no server.
    return error == EACCES || error == EPERM;
}

} // namespace

void setServerProbeHook(ServerProbeHook hook)
{
    g_serverProbeHook = hook;
}

const char* serverRunningText(CalibrationProgram program)
{
    return program == CalibrationProgram::CameraCalibration
               ? "An instance of the KvTRackingServer has been detected.\nTrevane Calibration cannot coexist "
                 "and must exit."
               : "An instance of the KvTrackingServer has been detected.\nTrevane Manufacturing Calibration "
                 "cannot "
                 "coexist and must exit.";
}

bool prepareCalibrationProcess(CalibrationProgram program)
{
    // The acquisition delivers camera images rather than blobs while set.
    setMarlixAcquisitionImages(1, true);

    // Done before the mutex probe, so that a server ending with the service is not reported as
    // running. IsRunning is asked only when the service exists.
    if (mvr::KivoraTrackingServiceInstaller::Exists(nullptr) &&
        mvr::KivoraTrackingServiceInstaller::IsRunning(nullptr))
        mvr::KivoraTrackingServiceInstaller::StopService(nullptr);

    if (!serverRuns())
        return true;
    CalibrationPrompts& prompts = calibrationPrompts();
    prompts.beep(750, 250);
    char text[256];
    std::snprintf(text, sizeof text, "%s", serverRunningText(program));
    KV_DEV_ERROR("%s", text);
    prompts.showMessage(text, kFatalStartupCaption, PromptIcon::Error);
    return false;
}

void calibrationApplicationStartup(CalibrationProgram program)
{
    if (!prepareCalibrationProcess(program)) {
        // A parent process on POSIX sees only the low eight bits of the status, so -1 arrives as
        // 255.
        std::exit(kServerRunningExitCode);
    }
}

bool startCalibrationProcessing(Trevane::SceneProcessing*& sceneProcessing, const std::vector<int>& cameras,
                                const char* baseDirectory, Trevane::ICalibrationTimeRemaining* timeRemaining,
                                Trevane::IModeChanged* modeChanged, const std::vector<std::string>* arguments,
                                const Trevane::SceneProcessing::CalibrationTiming& timing)
{
    std::string base;
    if (baseDirectory) {
        // Changes the current folder of the whole process, which is what makes the relative file
        // names below resolve there. Failing here leaves the caller's pointer untouched.
        if (::chdir(baseDirectory) != 0) {
            KV_ERROR("Cannot use the calibration folder %s: %s", baseDirectory, std::strerror(errno));
            return false;
        }
        base = baseDirectory;
    } else {
        std::error_code ec;
        base = std::filesystem::current_path(ec).string();
        if (ec) {
            KV_ERROR("Cannot read the current folder: %s", ec.message().c_str());
            return false;
        }
    }

    if (!sceneProcessing) {
        // The caller owns the object through the pointer reference once this routine returns true.
        sceneProcessing = new Trevane::SceneProcessing(Logger::getInstance(), timing);
    } else if (!cameras.empty() && sceneProcessing->WorkerRunning()) {
        // The same cameras, still running: a new unit starts from scratch.
        Trevane::ImageAcquisition* acquisition = sceneProcessing->GetImageAcquisition();
        // The vectors must match in order too: {11, 12} against {12, 11} leads to a full new
        // initialisation. A kept scene processing also keeps its parameters and callbacks, as the
        // return comes before both are set.
        if (acquisition && acquisition->Ready() && acquisition->AvailableCameras() == cameras) {
            sceneProcessing->ClearAllCalibration();
            return true;
        }
    }

    Trevane::CompleteRuntimeParams params;
    Trevane::StartupParams& startup = params.Startup();
    startup.CameraType() = Trevane::kCameraTypeCameraLibrary;
    startup.IntrinsicImageMode() = 0;
    startup.ExtrinsicImageMode() = 0;
    startup.WorldImageMode() = 0;
    // Set before the arguments are applied, so a folder option can replace its default and the
    // checks after it can fall back to the base.
    startup.IntrinsicCalibrationDirectory() = base;
    startup.ExtrinsicCalibrationDirectory() = base;
    startup.WorldCalibrationDirectory() = base;

    CalibrationFiles files;
    applyCalibrationArguments(arguments ? *arguments : processArguments(), startup, files);
    keepFolder(startup.IntrinsicCalibrationDirectory(), base, "-INTRINSIC_DIRECTORY=");
    keepFolder(startup.ExtrinsicCalibrationDirectory(), base, "-EXTRINSIC_DIRECTORY=");
    keepFolder(startup.WorldCalibrationDirectory(), base, "-WORLD_DIRECTORY=");

    // Only one of the two files is used. With both present the complete parameters win and the
    // arguments file is not opened; the complete file is only named here, for Initialize to find
    // in the parameters.
    if (!files.completeParams.empty() && isFile(files.completeParams)) {
        startup.CompleteRuntimeParamsFile() = files.completeParams;
    } else if (!files.startupArguments.empty() && isFile(files.startupArguments)) {
        if (startup.Load(files.startupArguments, false))
            startup.StartupParamsFile() = files.startupArguments;
        else
            KV_WARN("Cannot read the start-up arguments file %s.", files.startupArguments.c_str());
    }
    // Raw data that cannot be read gives a warning and the start goes on without it.
    if (!files.rawCalibration.empty() && isFile(files.rawCalibration) &&
        !sceneProcessing->LoadRawCameraCalibrationData(files.rawCalibration))
        KV_WARN("Cannot read the raw calibration data %s.", files.rawCalibration.c_str());

    // Registered before Initialize, so the callbacks are in place when processing starts.
    sceneProcessing->SetICalibrationTimeRemaining(timeRemaining);
    sceneProcessing->SetIModeChanged(modeChanged);
    if (sceneProcessing->Initialize(params, nullptr))
        return true;
    KV_ERROR("The scene processing did not start.");
    // This also deletes an object the caller passed in, so any other copy of the pointer is
    // invalid after a false return from here.
    delete sceneProcessing;
    sceneProcessing = nullptr;
    return false;
}

} // namespace kivora::calibration
