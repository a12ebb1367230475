// The services of the server object built on its event loop: left/right
// detection requests with their background retries, the camera image
// senders, settings application and custom values, and the calibration
// download after a board reconnection.
#include "KvServerBase/VexalServer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <strings.h>

#include "Internal/Common/Helpers.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/CalibrationSettings.h"
#include "Internal/Settings/Settings.h"
#include "KvServerBase/Board/BfinMessengerNeighbours.h"
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvServerBase/Station/FennaState.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "KvServerBase/Tracking/CameraImageSender.h"
#include "KvServerBase/Tracking/ModuleTracking.h"
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/TFtp.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/Environment/Environment.h"

namespace mvr {

namespace {

// Both values are in milliseconds, the unit of nowMs(). A request that fails at 10000 is queued
// with expiry 40000 and a retry interval of 5000.
constexpr double kLrRetryExpiryMs = 30000.0;
constexpr double kLrRetryIntervalMs = 5000.0;

// Folds two cases into one null result, no tracking object and tracking without a module, so
// callers need a single check before they use the module.
ITracking* moduleOf(ServerTracking* tracking) { return tracking ? tracking->module() : nullptr; }

// Tells a rooted path from one relative to the log folder. "/var/log", "\\logs" and "C:\\logs"
// count as rooted, and so does any path with a colon as second character; "logs/a" and the empty
// string do not.
bool hasRoot(const std::string& path)
{
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

}  // namespace

// Event creation, expiry and lastAttempt must all come from this one clock, since
// handleBackgroundEvents compares them with a later reading of it. m_clockMs takes the place of
// the performance timer when it is set.
double VexalServer::nowMs() const { return m_clockMs ? m_clockMs() : kivora::getPerformanceTimeMs(); }

// Both callbacks capture this, so the server has to outlive the message handler and the event
// handlers that hold them.
void VexalServer::installServiceHandlers()
{
    if (m_messageHandler) {
        m_messageHandler->setServerCustomValues(
            [this](bool exporting, const std::string& path, const LocalIdentity* client) {
                // Only the file access runs with the client's rights.
                std::optional<LocalIdentity> identity;
                if (client)
                    identity = *client;
                if (exporting) {
                    // The values are collected before asLocalIdentity is entered, which leaves
                    // only the save inside it.
                    settings::Vexal values;
                    GetCustomValues(values);
                    return asLocalIdentity(identity, [&] { return values.save(path); });
                }
                settings::Vexal values;
                // With no presence flag set, a key that the file lacks leaves the matching server
                // setting untouched in ApplyCustomValues.
                values.clearPresence();
                bool loaded = false;
                // The result travels out through loaded, captured by reference, so that
                // ApplyCustomValues can run after the identity block has ended. The error_code
                // form of exists reports a failed lookup as false instead of throwing.
                asLocalIdentity(identity, [&] {
                    std::error_code ec;
                    loaded = std::filesystem::exists(path, ec) && values.load(path);
                    return loaded;
                });
                return loaded && ApplyCustomValues(values);
            });
    }
    // The cast is made when the event arrives, not at installation, so the handler in place at
    // that moment gets it. With no handler, or one of another type, the event has no effect.
    setEventHandler<BfinLrDetectDoneEvent>([this](const BfinLrDetectDoneEvent& e) {
        if (auto* handler = dynamic_cast<IpcMsgHandlerServer*>(m_messageHandler.get()))
            handler->lrDetectDoneAllClients(&e);
    });
}

// ---- left/right detection ----

bool VexalServer::lrDetectRequestAllClients()
{
    // The result tells whether the request is settled: true after a successful send or when nobody
    // listens, false when it has to wait. Without a messenger nothing is cached either, because
    // m_lrDetectNeeded is left alone.
    if (!m_boardMessenger) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "no Messenger for L/R detect");
        return false;
    }
    if (m_boardMessenger->isConnected() && m_messageHandler) {
        if (m_lrDetectNeeded)
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
                      "Fenna now available, servicing cached need to send L/R Detect.");
        if (m_messageHandler->lrDetectRequestAllClients()) {
            m_lrDetectNeeded = false;
            return true;
        }
        // Having no listeners counts as settled, so handleBackgroundEvents drops its queue entry
        // on this result instead of retrying. m_lrDetectNeeded keeps the value it had.
        if (m_messageHandler->leftRightListenerCount() == 0) {
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
                      "L/R detect request - no L/R listeners, discard the request");
            return true;
        }
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR,
                  "L/R detect request unsuccessful - cache the request");
        // The flag and the queue entry work as a pair: the entry schedules the retries, and the
        // flag says that one is still wanted. handleBackgroundEvents discards a due entry whose
        // flag has been cleared in the meantime.
        m_lrDetectNeeded = true;
        const double now = nowMs();
        BackgroundEvent event;
        event.type = 0;
        event.created = now;
        event.expiry = now + kLrRetryExpiryMs;
        event.retryInterval = kLrRetryIntervalMs;
        // The send that just failed counts as the first attempt, so the retry interval is measured
        // from here.
        event.lastAttempt = now;
        enqueueBackgroundEvent(event);
        return false;
    }
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
              m_lrDetectNeeded ? "L/R detect already cached." : "Fenna not available, caching need to send L/R Detect.");
    // No background event is queued on this path, since a timed retry is of little use without a
    // connection. The flag alone holds the request until SendLrDetectRequestIfNeeded or another
    // call sends it.
    m_lrDetectNeeded = true;
    return false;
}

// Does nothing unless a request is cached. The result can be ignored because
// lrDetectRequestAllClients sets the flag again, and queues a retry where needed, when the send
// fails.
void VexalServer::SendLrDetectRequestIfNeeded()
{
    if (!m_lrDetectNeeded)
        return;
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "L/R detect request all clients - BfinConnectEvent");
    lrDetectRequestAllClients();
}

// Keeps at most one entry per type, and the older one wins. This bounds the retries: an entry
// queued at 10000 expires at 40000, and when its retry at 15000 fails, the new event with expiry
// 45000 is dropped here instead of extending the period.
void VexalServer::enqueueBackgroundEvent(const BackgroundEvent& event)
{
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "Enqueueing background event [%d]", event.type);
    bool pending = false;
    for (const BackgroundEvent& queued : m_backgroundEvents) {
        if (queued.type == event.type) {
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "Background event [%d] already pending",
                      event.type);
            pending = true;
        }
    }
    if (!pending) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "Adding new background event [%d]",
                  event.type);
        m_backgroundEvents.push_back(event);
    }
}

// Dispatches at most one due event per call. True means an event was completed and removed; false
// means that none was due, the type was unknown or the attempt failed.
bool VexalServer::handleBackgroundEvents()
{
    const double now = nowMs();
    auto it = m_backgroundEvents.begin();
    while (it != m_backgroundEvents.end()) {
        // Expiry is tested before due, so an event past its lifetime is removed without a last
        // attempt. The scan stops at the first due event, and expired entries behind it wait for a
        // later call.
        if (it->expired(now)) {
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "Pruning expired background event [%d]",
                      it->type);
            it = m_backgroundEvents.erase(it);
            continue;
        }
        if (it->due(now))
            break;
        ++it;
    }
    if (it == m_backgroundEvents.end())
        return false;
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "Dispatching background event [%d]", it->type);
    if (it->type != 0) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "unknown background event [%d]", it->type);
        // An unknown type is not erased here. It stays queued until the expiry check prunes it,
        // with lastAttempt moved on as after a failed attempt.
        it->lastAttempt = now;
        return false;
    }
    // Another call may have delivered the request since this event was queued, for example after a
    // reconnection. Sending again would repeat the detection for all clients.
    if (!m_lrDetectNeeded) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "Background LR request not necessary");
        m_backgroundEvents.erase(it);
        return true;
    }
    // The position is kept as an index because lrDetectRequestAllClients can reach
    // enqueueBackgroundEvent, which may append to this same container and invalidate the iterator.
    // For the same reason the index is checked against the size before each later use.
    const size_t index = static_cast<size_t>(it - m_backgroundEvents.begin());
    if (!lrDetectRequestAllClients()) {
        // The time stored is the one read at the start of the call, before the attempt, so time
        // spent sending counts towards the next interval.
        if (index < m_backgroundEvents.size())
            m_backgroundEvents[index].lastAttempt = now;
        return false;
    }
    if (index < m_backgroundEvents.size())
        m_backgroundEvents.erase(m_backgroundEvents.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

// ---- camera image senders ----

void VexalServer::updateDisplayImagerServers(const std::string& listenerName, bool on, int port)
{
    // Switching on fills the empty ones of the four camera slots; switching off removes just the
    // senders on the given port. The module is handed plain pointers, so its map has to be
    // replaced whenever senders go away.
    ITracking* module = moduleOf(m_tracking.load());
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the removed
    // senders are deleted after the mutex is released and after the module has received its new
    // map.
    std::vector<std::unique_ptr<VexalCamShmServer>> removed;
    std::lock_guard lock(m_imageServersMutex);
    if (!on && module) {
        // The module stops using the senders before any is deleted.
        module->SetDisplayImages(false);
        module->SetCameraImageServers(CameraImageServers{});
    }
    // An occupied slot is never replaced. If port 5000 is switched on first, it gets slots 0 to 3,
    // and a later request for port 5001 creates nothing. Switching 5001 off then removes nothing,
    // while switching 5000 off empties all four.
    for (int index = 0; index < 4; ++index) {
        auto it = m_cameraImageServers.find(index);
        if (!on && it != m_cameraImageServers.end()) {
            if (it->second->getPortNumber() == port) {
                removed.push_back(std::move(it->second));
                m_cameraImageServers.erase(it);
            }
        } else if (on && it == m_cameraImageServers.end()) {
            const std::string name = m_messageHandler ? m_messageHandler->cameraName(index) : std::string();
            m_cameraImageServers[index] = std::make_unique<CameraImageSender>(listenerName, name, port);
        }
    }
    // Senders of other viewers stay in use: the module gets them back and
    // keeps sending while any remain.
    if (module && (on || !m_cameraImageServers.empty())) {
        CameraImageServers servers;
        for (const auto& [index, sender] : m_cameraImageServers)
            servers[index] = sender.get();
        module->SetCameraImageServers(servers);
        module->SetDisplayImages(true);
    }
}

std::map<int, int> VexalServer::cameraImageServerPorts() const
{
    // Returns a copy made under the lock, so the caller can walk it while senders are added or
    // removed.
    std::lock_guard lock(m_imageServersMutex);
    std::map<int, int> ports;
    for (const auto& [index, sender] : m_cameraImageServers)
        ports[index] = sender->getPortNumber();
    return ports;
}

std::map<int, VexalCamShmServer*> VexalServer::cameraImageServersCopy() const
{
    // Only the map is copied; m_cameraImageServers still owns the senders. The lock ends with this
    // call, so a pointer must not be used after updateDisplayImagerServers has removed its sender.
    std::lock_guard lock(m_imageServersMutex);
    std::map<int, VexalCamShmServer*> copy;
    for (const auto& [index, sender] : m_cameraImageServers)
        copy[index] = sender.get();
    return copy;
}

// ---- settings application and custom values ----

void VexalServer::applySettings(const settings::Vexal& values, const char* userSettingsPath)
{
    // The steps run from weaker to stronger sources: user calibration settings first, then the
    // values passed in, then the custom values file. Where two of them set the same thing, the
    // later one wins.
    m_logger->setLogDirectory(nullptr, userSettingsPath, nullptr);
    {
        std::unique_ptr<kivora::Settings> user = userSettingsPath ? std::make_unique<kivora::Settings>(userSettingsPath)
                                                                  : std::make_unique<kivora::Settings>(false);
        auto* calibration = user->load() ? dynamic_cast<kivora::CalibrationSettings*>(
                                               user->getSettings(kivora::kCalibrationSettings))
                                         : nullptr;
        if (calibration) {
            // A value already marked as coming from a file is not overridden by the user's
            // calibration settings. The sense is inverted here: pinging enabled gives
            // m_noClientPing false.
            if (!m_noClientPingFromFile)
                m_noClientPing = !calibration->getClientPinging();
            if (!m_stylusAlgorithmFromFile) {
                const char* name = calibration->getAlgorithm();
                // The name is matched without regard to case, and any other name leaves the
                // current algorithm index as it is.
                if (::strcasecmp(name, "KALMAN") == 0)
                    m_stylusAlgorithm = 1;
                else if (::strcasecmp(name, "HEURISTIC") == 0)
                    m_stylusAlgorithm = 0;
            }
        }
    }
    // Has to follow the calibration block, which may just have changed m_stylusAlgorithm.
    if (auto* stylus = dynamic_cast<StylusState*>(m_stylusState.get())) {
        stylus->setAlgorithmIndex(m_stylusAlgorithm);
        stylus->setMotorState(userSettingsPath);
    }
    if (m_messageHandler && values.hasBundlePassword())
        m_messageHandler->setLogBundlePassword(values.getBundlePassword());
    if (m_messageHandler && values.hasRecordInputData())
        m_messageHandler->startRecordData(values.getRecordInputData());
    // Without Glimra values the module still gets a default-constructed set, so ApplySettings is
    // called in either case.
    if (ITracking* module = moduleOf(m_tracking.load()))
        module->ApplySettings(values.hasGlimraParameters() ? values.getGlimraParameters() : settings::Glimra(),
                              userSettingsPath);
    ApplyCustomValues(values);
    // The empty path selects the default custom values file. Its result is ignored because having
    // no such file is a normal case.
    ImportCustomValues(std::string());
}

// Changes only what has its presence flag set, and skips a value whose target object does not
// exist. The result is true even when nothing was applied.
bool VexalServer::ApplyCustomValues(const settings::Vexal& values)
{
    ITracking* module = moduleOf(m_tracking.load());
    auto* stylus = dynamic_cast<StylusState*>(m_stylusState.get());
    if (values.hasLogDir()) {
        const std::string& folder = values.getLogDir();
        // The two kinds of folder go into different arguments of setLogDirectory: "C:\\logs" is
        // passed as the third, "logs" as the first.
        if (hasRoot(folder))
            m_logger->setLogDirectory(nullptr, nullptr, folder.c_str());
        else
            m_logger->setLogDirectory(folder.c_str(), nullptr, nullptr);
    }
    if (values.hasElevation() && m_messageHandler && m_fennaState)
        m_fennaState->setPitchDegrees(values.getElevation());
    if (values.hasStyTrack() && stylus)
        stylus->setAlgorithmIndex(values.getStyTrack());
    // Reassigned on each call, so a set without lengths turns it off while the stored lengths
    // stay. GetCustomValues reads this flag to decide whether to report them.
    m_stylusLengthsGiven = values.hasStylusLengthMeters();
    if (m_stylusLengthsGiven) {
        m_stylusOverallLength = values.getStylusOverallLength();
        m_stylusGyroToFrontLed = values.getStylusGyroToFrontLed();
        if (m_stylusState)
            m_stylusState->setStylusDimensions(m_stylusOverallLength, m_stylusGyroToFrontLed);
        if (module)
            module->SetStylusLengthMeters(m_stylusOverallLength);
    }
    if (values.hasNoClientPing())
        m_noClientPing = values.getNoClientPing();
    if (values.hasNoSleep()) {
        if (m_stylusState)
            m_stylusState->setPreventSleep(values.getNoSleep());
        if (module)
            module->SetPreventSleepEnabled(values.getNoSleep());
    }
    if (values.hasStackWalk()) {
        // The environment variable is also where GetCustomValues reads this setting back from, so
        // it must be written even though the thread class is updated right after.
        kivora::platform::setEnv("KIVORA_VEXAL_STACKWALKER_ENABLED",
                                 values.getStackWalk() ? "TRUE" : "FALSE");
        VexalThread::initStackWalkerEnabled();
    }
    if (values.hasDisplayLog()) {
        // Levels other than 0 and 1 leave the variable unchanged.
        if (values.getDisplayLog() == 0)
            kivora::platform::setEnv("KIVORA_VEXAL_DISPLAY_LOG", "PUBLIC");
        else if (values.getDisplayLog() == 1)
            kivora::platform::setEnv("KIVORA_VEXAL_DISPLAY_LOG", "DEV");
    }
    if (values.hasEnableServerDropClients())
        m_dropClientsTestEnabled = values.getEnableServerDropClients();
    if (values.hasElevTrack() && m_messageHandler && m_fennaState)
        m_fennaState->setPitchTracking(values.getElevTrack());
    if (values.hasGlimraParameters() && module)
        module->ApplyCustomValues(values.getGlimraParameters());
    return true;
}

bool VexalServer::ImportCustomValues(const std::string& path)
{
    // The file is chosen in the order argument, m_customValuesPath, default folder. Exceptions
    // from the lookup, the load or the apply step are logged and turned into false, so the caller
    // needs no handler of its own.
    try {
        const std::string file = path.empty() ? (m_customValuesPath.empty()
                                                     ? kivora::getKivoraXmlFolder(false) + "/kvtracker_settings.xml"
                                                     : m_customValuesPath)
                                              : path;
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            return false;
        settings::Vexal values;
        // Without this, keys missing from the file could count as given and overwrite live
        // settings.
        values.clearPresence();
        if (!values.load(file))
            return false;
        return ApplyCustomValues(values);
    } catch (const std::exception& e) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Error importing custom kvTracker Server values: %s",
                  e.what());
        return false;
    }
}

bool VexalServer::ExportCustomValues(const std::string& path)
{
    // Follows the same order of choice as ImportCustomValues, so an export without a path goes to
    // the configured file if there is one.
    const std::string file = path.empty() ? (m_customValuesPath.empty()
                                                 ? kivora::getKivoraXmlFolder(true) + "/kvtracker_settings.xml"
                                                 : m_customValuesPath)
                                          : path;
    settings::Vexal values;
    GetCustomValues(values);
    return values.save(file);
}

// Builds the set from live state, not from the file last loaded. Presence is cleared first, so a
// part of the server that does not exist here leaves its key out of what Vexal::save writes.
bool VexalServer::GetCustomValues(settings::Vexal& values)
{
    values.clearPresence();
    auto* stylus = dynamic_cast<StylusState*>(m_stylusState.get());
    auto* fenna = dynamic_cast<FennaState*>(m_fennaState.get());
    values.setLogDir(m_logger->getLogDirectory());
    if (m_messageHandler && fenna)
        values.setElevation(static_cast<float>(fenna->getPitchDegrees()));
    if (stylus) {
        values.setStyTrack(stylus->getAlgorithmIndex());
        // The lengths the active algorithm was given; the gyro-to-front-LED
        // distance is kept negated by the Kalman algorithm only.
        float overall = 0.0f, gyro = 0.0f;
        if (stylus->getActiveAlgorithm() && m_stylusLengthsGiven) {
            overall = m_stylusOverallLength;
            // With a stored distance of 0.0962 the Kalman algorithm (index 1) reports -0.0962, and
            // the other reports 0. Subtracting from 0.0f instead of negating turns a stored 0 into
            // plain 0, which keeps "-0" out of the file.
            gyro = stylus->getAlgorithmIndex() == 1 ? 0.0f - std::fabs(m_stylusGyroToFrontLed) : 0.0f;  // never -0
        }
        if (stylus->getActiveAlgorithm())
            values.setStylusLengthMeters(overall, gyro);
        values.setNoSleep(stylus->getPreventSleepEnabled());
    }
    // 2 stands for no messenger. Vexal::applyStartupOverrides clears the board address for any
    // value other than 0 and 1, so an exported 2 starts the server without one.
    values.setBfin(m_boardMessenger ? m_boardMessenger->addressKind() : 2);
    values.setCam(m_tracking.load() != nullptr);
    values.setNoClientPing(m_noClientPing);
    // An unset or empty variable leaves the key out. "true" in any case and "1" give true, and
    // other text gives false.
    if (const std::string walk = kivora::platform::getEnvOr("KIVORA_VEXAL_STACKWALKER_ENABLED", "");
        !walk.empty())
        values.setStackWalk(::strcasecmp(walk.c_str(), "TRUE") == 0 || walk == "1");
    // The reverse of the mapping in ApplyCustomValues; text other than the two names leaves the
    // key out.
    if (const std::optional<std::string> display = kivora::platform::getEnv("KIVORA_VEXAL_DISPLAY_LOG")) {
        if (::strcasecmp(display->c_str(), "PUBLIC") == 0)
            values.setDisplayLog(0);
        else if (::strcasecmp(display->c_str(), "DEV") == 0)
            values.setDisplayLog(1);
    }
    values.setEnableServerDropClients(m_dropClientsTestEnabled);
    if (m_messageHandler) {
        if (fenna)
            values.setElevTrack(fenna->getPitchTracking());
        values.setRecordInputData(m_messageHandler->isRecording());
    }
    if (ITracking* module = moduleOf(m_tracking.load())) {
        settings::Glimra glimra;
        if (module->GetCustomValues(glimra))
            values.setGlimraParameters(glimra);
    }
    return true;
}

// ---- calibration after a board reconnection ----

void VexalServer::setCalibrationSource(int moduleKind, int boardType)
{
    // Only stores the values. The module kind is used by the next restartCalibrationDownload, the
    // board type by the next onHardwareInserted.
    std::lock_guard lock(m_calibrationSourceMutex);
    m_moduleKind = moduleKind;
    m_boardType = boardType;
}

// Starts a worker that downloads the calibration, stores its path, raises m_calibrationDownloaded
// and posts the hardware event. onHardwareInserted consumes that flag.
void VexalServer::restartCalibrationDownload()
{
    int kind = 0;
    {
        std::lock_guard lock(m_calibrationSourceMutex);
        // A negative kind means none was set and falls back to 0. The lock is confined to this
        // block because the worker takes the same mutex, and joining it with the mutex held could
        // deadlock.
        kind = m_moduleKind < 0 ? 0 : m_moduleKind;
        m_calibrationDownloaded = false;
    }
    if (!m_boardMessenger)
        return;
    // Assigning to a std::thread that is still joinable ends the process, so an earlier worker is
    // joined first. This call therefore blocks until that download has returned.
    if (m_calibrationThread.joinable())
        m_calibrationThread.join();
    m_calibrationThread = std::thread([this, kind] {
        CalibrationDownloadOptions options;
        // Lets the download notice a server shutdown, so that joining the worker need not wait for
        // a full transfer.
        options.stopping = [this] { return m_stopping.load(); };
        const std::string path = downloadCameraCalibration(m_boardMessenger.get(), kind, options);
        if (!path.empty()) {
            // The path is stored before the flag is raised, so whoever sees the flag can already
            // fetch the matching path.
            setCalibrationPath(path);
            std::lock_guard lock(m_calibrationSourceMutex);
            m_calibrationDownloaded = true;
        }
        // Posted after a failed download too. The flag is then still false, and onHardwareInserted
        // returns without touching the tracking.
        postEvent(GlimraOfMarlixesEvent(GLIMRA_EVENT_HARDWARE_INSERTED));
    });
}

void VexalServer::onHardwareInserted()
{
    ServerTracking* tracking = m_tracking.load();
    bool downloaded = false;
    int boardType = -1;
    {
        std::lock_guard lock(m_calibrationSourceMutex);
        downloaded = m_calibrationDownloaded;
        // Cleared while being read, so one download leads to at most one recovery, however many
        // hardware events arrive.
        m_calibrationDownloaded = false;
        boardType = m_boardType;
    }
    if (!tracking || !downloaded)
        return;
    const std::string path = calibrationPath();
    // The calibration file and board type are handed over before AttemptRecovery, so that the
    // recovery starts with the new values.
    tracking->setCalibrationFileValid(true, path.c_str());
    tracking->SetMotherboardType(boardType);
    tracking->AttemptRecovery();
}

}  // namespace mvr
