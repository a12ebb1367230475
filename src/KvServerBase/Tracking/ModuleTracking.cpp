/*
 * Brings up camera tracking from a loadable module and wraps the module's object for the server.
 * The start-up waits for the board session, derives the module kind from the board version,
 * obtains a calibration file from the settings or the board, and only then loads the module and
 * creates the object. The result is published, even when it is empty, before the server
 * information is refreshed. The waits poll a stopping callback, so a server shutdown can cut them
 * short. The wrapper forwards calls and hands the object back to its module for destruction.
 */
#include "KvServerBase/Tracking/ModuleTracking.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/ServerTempFolder.h"
#include "KvServerBase/VexalServer.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/VersionCollection.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/Module/Module.h"

namespace mvr {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An empty callback counts as not stopping, so the waits also work without one.
bool stopped(const std::function<bool()>& stopping) { return stopping && stopping(); }

// A new temporary name: the unique file made with mkstemp is deleted and
// the extension appended.
std::string temporaryName(const char* prefix, const char* extension)
{
    std::string name = makeUniqueTempFile(prefix);
    if (name.empty())
        return {};
    ::unlink(name.c_str());
    return name + extension;
}

// Held through a shared_ptr by the start-up and the download thread, because the start-up can time
// out and leave the block that made it while the thread still has to store its result. path and
// done are set under the mutex together.
struct DownloadState {
    std::mutex mutex;
    std::condition_variable doneEvent;
    bool done = false;
    std::string path;
};

}  // namespace

// Only board type 1 selects kind 1; every other value, including the -1 used when no board version
// was read, ends as 0. The settings flag forces 0 whatever the board says.
int trackingModuleKind(int boardType)
{
    int kind = boardType;
    int flag = 0;
    if (kivora::getGlimraTracking(&flag) && flag) {
        KV_DEV_STATUS("Due to Registry setting, forcing Glimra tracking.");
        kind = 0;
    }
    KV_DEV_STATUS(kind == 1 ? " --- setting desired camera cal for Trevane" : " --- setting desired camera cal for Marlix");
    return kind == 1 ? 1 : 0;
}

// Returns the path of the fetched file, or an empty string if the board does not run within
// boardWaitMs, the server stops, no temporary name can be made or the transfers fail. It blocks
// for all that time, so startModuleTracking runs it on a separate thread.
std::string downloadCameraCalibration(ServerBoardMessenger* messenger, int moduleKind,
                                      const CalibrationDownloadOptions& options)
{
    if (!messenger) {
        KV_DEV_ERROR("Get Camera calibration error, NULL handles");
        return {};
    }
    const double waitStart = kivora::getPerformanceTimeMs();
    while (!messenger->isRunning()) {
        if (stopped(options.stopping) || kivora::getPerformanceTimeMs() - waitStart >= options.boardWaitMs)
            return {};
        sleepMs(options.pollMs);
    }
    // The extension and the requested kind have to change together: a nonzero module kind asks for
    // 11 with .xml, kind 0 for 5 with .cal.
    const bool camera = moduleKind != 0;
    const std::string path = temporaryName("CameraCal", camera ? ".xml" : ".cal");
    if (path.empty())
        return {};
    BfinFileTransferRecord record{};
    record.direction = 1;
    record.kind = camera ? 11 : 5;
    std::snprintf(record.path, sizeof record.path, "%s", path.c_str());
    // Each attempt gets a fresh copy of record, so nothing a failed transfer leaves in its
    // argument reaches the next one.
    BfinFileTransferRecord attempt = record;
    bool ok = messenger->FileTransfer(attempt, nullptr);
    const double firstEnd = kivora::getPerformanceTimeMs();
    while (!ok && !stopped(options.stopping)) {
        KV_DEV_ERROR("Failed to transfer Camera cal file, trying again\n");
        sleepMs(options.retryPauseMs);
        // Reads the clock after the pause but before the transfer, so one more attempt is made
        // once the window has run out. With a 5000 ms window, a 1000 ms pause and transfers that
        // fail at once, the retry at about 5 s is the last.
        const bool last = kivora::getPerformanceTimeMs() - firstEnd >= options.retryWindowMs;
        attempt = record;
        ok = messenger->FileTransfer(attempt, nullptr);
        if (last)
            break;
    }
    std::error_code ec;
    // A transfer reported as good still counts as failed if the file does not exist.
    if (!ok || !std::filesystem::exists(path, ec))
        return {};
    KV_DEV_STATUS("Success reading Camera cal file @ %s\n", path.c_str());
    return path;
}

// ---- the tracking object ----

ModuleTracking::ModuleTracking(std::shared_ptr<kivora::platform::Module> module, ITracking* tracking)
    : m_module(std::move(module)), m_tracking(tracking)
{
}

// The object goes back to the library that made it instead of being deleted here. m_module is
// released only after this body, so the module is still held while the destroy function runs.
ModuleTracking::~ModuleTracking()
{
    if (!m_tracking)
        return;
    auto destroy = m_module ? reinterpret_cast<DestroyKvTrackingFunction>(m_module->symbol("Destroy_KvTracking"))
                            : nullptr;
    if (destroy)
        destroy(&m_tracking);
}

// The forwarding calls use m_tracking unchecked, so the wrapper has to be built around a live
// object; startModuleTracking does so only when create returned one.
void ModuleTracking::PrepareForSuspend() { m_tracking->PrepareForSuspend(); }
void ModuleTracking::ResumeFromSuspend() { m_tracking->ResumeFromSuspend(); }
void ModuleTracking::quit() { m_tracking->quit(); }
double ModuleTracking::getAveragePeriod() const { return m_tracking->getAveragePeriod(); }
double ModuleTracking::getAverageWorkTime() const { return m_tracking->getAverageWorkTime(); }
void ModuleTracking::SetEnabled(bool on) { m_tracking->SetEnabled(on); }
void ModuleTracking::setCalibrationFileValid(bool valid, const char* path) { m_tracking->setCalibrationFileValid(valid, path); }
void ModuleTracking::SetMotherboardType(int boardType) { m_tracking->SetMotherboardType(boardType); }
void ModuleTracking::AttemptRecovery() { m_tracking->AttemptRecovery(); }
void ModuleTracking::SetStylusLengthMeters(const float* lengths)
{
    if (lengths)
        m_tracking->SetStylusLengthMeters(lengths[0]);
}
bool ModuleTracking::ExportCustomValues(const char* path) { return m_tracking->ExportCustomValues(path); }
bool ModuleTracking::ImportCustomValues(const char* path) { return m_tracking->ImportCustomValues(path); }
bool ModuleTracking::IsTrackingReady() const { return m_tracking->IsTrackingReady(); }
int32_t ModuleTracking::GetTrackingProviderId() const { return m_tracking->GetTrackingProviderId(); }
void ModuleTracking::GetCameraImager(bool stylusCamera, bool leftCamera, CameraImagerRecord& record)
{
    m_tracking->GetCameraImager(stylusCamera, leftCamera, record);
}
void ModuleTracking::SetCameraImager(bool stylusCamera, bool leftCamera, const CameraImagerRecord& record)
{
    m_tracking->SetCameraImager(stylusCamera, leftCamera, record);
}
// Repacks the two separate vectors into one points array, with the second starting at index 3.
// Fields not set here stay zero.
void ModuleTracking::SetStylusPrediction3D(const StylusPredictionRecord& prediction)
{
    StylusPrediction3DRecord record{};
    record.valid = prediction.valid;
    std::memcpy(record.points, prediction.first, sizeof prediction.first);
    std::memcpy(record.points + 3, prediction.second, sizeof prediction.second);
    m_tracking->SetStylusPrediction3D(record);
}

// ---- the start-up ----

void startModuleTracking(const TrackingStartContext& context, const ModuleTrackingOptions& options)
{
    KV_DEV_STATUS(" -- entering %s()", "ThreadStartTracking");
    VexalServer* server = context.server;
    ServerMessageHandler* handler = server ? server->getMessageHandler() : nullptr;
    if (!server || !handler) {
        KV_DEV_STATUS(" -- early return from %s(), args = %p", "ThreadStartTracking", static_cast<const void*>(&context));
        return;
    }
    ServerBoardMessenger* messenger = context.boardMessenger;
    // The board's session, not its stylus: with no client connected the
    // server switches stylus tracking off, which forgets the stylus's type
    // until a client switches it on again, so a wait for the stylus could
    // last until the first client.
    while (messenger && !messenger->isBoardSessionReady()) {
        // Nothing has been published yet, so a stop here ends the start-up without a call to
        // publish.
        if (stopped(context.stopping))
            return;
        sleepMs(options.boardPollMs);
    }
    int boardType = -1;
    if (messenger && messenger->isBoardSessionReady()) {
        VersionCollection versions{};
        messenger->copyBoardVersions(&versions);
        boardType = static_cast<int>(versions.entries[kVersionFennaBoard].major);
    }

    settings::Glimra glimra = context.trackingSettings;
    // The download thread, joined before the start-up ends (it stops when
    // the server does).
    std::thread downloader;
    // Declared after downloader, so it is destroyed first and joins on every way out; destroying a
    // std::thread that is still joinable would terminate the program.
    struct JoinAtEnd {
        std::thread& thread;
        ~JoinAtEnd()
        {
            if (thread.joinable())
                thread.join();
        }
    } joinAtEnd{downloader};
    std::unique_ptr<ServerTracking> tracking;
    // The kind is decided before the calibration is looked for, so that a
    // CALFILE from the settings loads the module too.
    const int moduleKind = trackingModuleKind(boardType);
    server->setCalibrationSource(moduleKind, boardType);

    if (!context.useCameras) {
        KV_DEV_STATUS("Detected no Marlix startup configuration");
    } else {
        bool haveCalibration = false;
        std::error_code ec;
        const std::string given = glimra.hasCalFile() ? glimra.getCalFile() : std::string();
        // An existing file from the settings takes precedence and rules out the download, even if
        // copying it fails. The module is given the path of the copy, not of the original.
        if (!given.empty() && std::filesystem::exists(given, ec)) {
            const std::string copy = temporaryName("CameraCal", ".cal");
            if (!copy.empty() &&
                std::filesystem::copy_file(given, copy, std::filesystem::copy_options::overwrite_existing, ec)) {
                glimra.setCalFile(copy);
                haveCalibration = true;
            }
        } else if (!messenger) {
            KV_DEV_ERROR("!! no Bfin for initial camera cal download !!");
        } else {
            CalibrationDownloadOptions download = options.download;
            download.stopping = context.stopping;
            auto state = std::make_shared<DownloadState>();
            downloader = std::thread([state, messenger, moduleKind, download, server] {
                const std::string path = downloadCameraCalibration(messenger, moduleKind, download);
                {
                    std::lock_guard lock(state->mutex);
                    state->path = path;
                    state->done = true;
                }
                state->doneEvent.notify_all();
                // Posted whether or not the download worked, and also when the start-up has
                // already stopped waiting for it.
                server->postEvent(GlimraOfMarlixesEvent(GLIMRA_EVENT_HARDWARE_INSERTED));
            });
            std::unique_lock lock(state->mutex);
            // The predicate covers spurious wake-ups and a download that finished before the wait
            // began. After a timeout done is still false, so this start-up goes on without a
            // calibration and loads no module.
            if (!state->doneEvent.wait_for(lock, std::chrono::milliseconds(options.downloadWaitMs),
                                           [&] { return state->done; }))
                KV_DEV_ERROR("timeout waiting for calibration file event");
            if (state->done && !state->path.empty()) {
                glimra.setCalFile(state->path);
                haveCalibration = true;
            }
        }

        if (haveCalibration) {
            std::shared_ptr<kivora::platform::Module> module;
            // Only kind 1 has a module to load; for kind 0 the pointer stays null and the error
            // branch below ends the attempt.
            if (moduleKind == 1) {
                KV_DEV_STATUS(" -- loading Trevane DLL");
                const std::string folder =
                    options.moduleFolder.empty() ? std::string(kivora::getExecutableFolder()) : options.moduleFolder;
                module = kivora::platform::Module::load(folder, options.moduleName);
            } else {
                KV_DEV_STATUS(" -- Marlix DLL is not supported in 64bit mode");
            }
            if (!module) {
                KV_DEV_ERROR(" -- failed to load Tracking [Trevane/Marlix] DLL : %s",
                             kivora::platform::Module::error().c_str());
            } else if (auto create =
                           reinterpret_cast<CreateKvTrackingFunction>(module->symbol("Create_KvTracking"))) {
                const std::map<int, VexalCamShmServer*> senders = server->cameraImageServersCopy();
                ITracking* object = create(server->getLogger(), server, server->getWindow(), &senders,
                                           context.preventSleep, &glimra, context.stylusLengthMeters, boardType);
                if (object) {
                    bool valid = false;
                    std::string path;
                    object->GetCalibrationFileStatus(valid, path);
                    if (valid && !path.empty())
                        server->setCalibrationFilePath(path);
                    // Keeps the object together with its module, which the destructor needs to
                    // look up Destroy_KvTracking.
                    tracking = std::make_unique<ModuleTracking>(module, object);
                }
            }
        } else {
            KV_DEV_STATUS(messenger ? "Detected no Marlix startup configuration"
                                    : "Detected no Marlix startup configuration: Neither Fenna present nor explicitly "
                                      "enumerated Marlix startup configuration.");
        }
    }

    // Taken before the move, which empties tracking. From publish on, the receiver owns the
    // object, and this raw pointer is good only as long as the receiver keeps it.
    ITracking* object = tracking ? tracking->module() : nullptr;
    context.publish(std::move(tracking));
    // Has no time limit; only a running module or a server stop ends it. By then the object is
    // already published.
    while (object && !object->isRunning()) {
        if (stopped(context.stopping))
            return;
        sleepMs(options.boardPollMs);
    }
    handler->refreshManufacturingData();
    handler->RefreshVersionCollection();
    KV_DEV_STATUS(" -- bUsingCamera = %d, bfinMessenger = %p", context.useCameras ? 1 : 0,
                  static_cast<const void*>(messenger));
    handler->buildServerInfo(context.useCameras);
    if (messenger)
        messenger->setCamerasInitialized(context.useCameras || object);
    if (object) {
        // Starts at 0, so blanking is enabled unless the setting says otherwise; the flag means
        // disabled and has to be inverted.
        int disabled = 0;
        kivora::getStationaryBlankingDisabled(&disabled);
        object->SetStationaryBlankingEnabled(!disabled);
        handler->onPowerButtonEvent(BfinPowerButtonEvent(handler->clientCount() > 0 ? 1 : 0));
    }
}

}  // namespace mvr
