/*
 * Runs one command against the tracking server and turns the outcome into an exit code.
 * runAutoExposureTool first turns away a second instance, then parses the command line and passes
 * a valid action to mainInternal, which connects, reads the camera-imager record of camera 0 and
 * prints, toggles or sets its flag. These steps share the record: sendState changes a few bytes of
 * what readState fetched and posts the whole of it, so a read has to come before a write. After a
 * change the tool pauses and reads again, and the state it prints is the one the server returned.
 */
#include "KvSetAutoExposure/AutoExposureTool.h"

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvClientBase/VexalClient.h"
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <strings.h>
#include <thread>

// Prints and logs one message with this file, line and the given function.
#define KV_AE_SAY(function, developer, level, ...) \
    ::mvr::printAndLog(__FILE__, __LINE__, (function), (developer), (level), __VA_ARGS__)

namespace mvr::autoexposure {

namespace {

using kivora::LOG_DEVELOPER;
using kivora::LOG_ERROR;
using kivora::LOG_PUBLIC;
using kivora::LOG_STATUS;

constexpr const char* kClientName = "kvAutoExposure";
constexpr const char* kServerProgram = "KVTrackingServer.exe";
constexpr const char* kIpcName = "VexalIpc";
// The flag follows the 32-bit camera number at the start of the record.
constexpr size_t kAutomaticFlagOffset = 4;
constexpr int32_t kCamera = 0;

const char* const kUsage[] = {
    "Usage: kvAutoExposure <0, 1, T, P, ?, Default=T>",
    "   Arg= 0: AutoExposure will be disabled on the server until the",
    "next time the service restarts when it will revert to the default behavior.",
    "   Arg= 1: AutoExposure will be enabled on the server until the next time the",
    "service restarts when it will revert to the default behavior.",
    "   Arg= T: The current state of AutoExposure will be toggled.",
    "If AutoExposure was previously enabled, it will now be disabled.",
    "If AutoExposure was previously disnabled, it will now be enabled.",
    "   Arg= P: The current state of AutoExposure will be printed.",
    "   Arg= ?: Prints this help message",
    "",
};

void printArgs()
{
    // The lines go through %s, so their text is not taken as a format.
    for (const char* line : kUsage)
        KV_AE_SAY("PrintArgs", LOG_PUBLIC, LOG_STATUS, "%s", line);
}

const char* stateText(bool enabled) { return enabled ? "Enabled" : "Disabled"; }

void sleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void waitForReturn(const AutoExposureOptions& options)
{
    std::printf("\nPress RETURN to exit...\n");
    std::fflush(stdout);
    std::string line;
    // At end of input getline returns at once, so a run whose input is closed ends without
    // waiting.
    std::getline(options.input ? *options.input : std::cin, line);
}

using ImagerRecord = ByteRecord<kCameraImagerRecordSize>;

// Byte n of the ready answer (the four bytes in order, little-endian).
bool readyByte(uint32_t flags, int n) { return ((flags >> (8 * n)) & 0xFF) != 0; }

// Connects and waits for the server; kDone or the failure's exit code.
int connect(std::unique_ptr<VexalClient>& client, const AutoExposureOptions& options)
{
    // Exceptions from the constructor, Start or the polling become exit codes here. The client may
    // then be null or not started, and the caller destroys it either way.
    try {
        client = std::make_unique<VexalClient>(kClientName, nullptr, kivora::Logger::getInstance()->getLogFilePath(),
                                               kivora::Logger::getInstance()->getLogName(), "", kServerProgram,
                                               kIpcName, false);
        VersionEntry serverVersion{};
        VersionEntry clientVersion{};
        std::string error;
        if (!client->Start(serverVersion, clientVersion, error)) {
            KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_ERROR, "Failed to start the core Tracker Client: %s",
                      error.c_str());
            return kClientNotStarted;
        }

        const double start = kivora::getPerformanceTimeMs();
        uint32_t flags = 0;
        bool answered = false;
        int retries = 0;
        // Asks until bytes 0, 2 and 3 are all non-zero or the time is up. An answer of 0x01010001
        // ends the wait at once, while 0x00010000 keeps it going to the limit and is then still
        // accepted below, because byte 2 is set. With the defaults of 30000 ms and 200 ms that is
        // about 150 questions at most. A wait of zero asks nothing and ends in kServerNotReady.
        while (kivora::getPerformanceTimeMs() - start < options.readyWaitMs) {
            // Holds the outcome of the latest question alone, so an earlier success does not count
            // once a later call fails.
            answered = client->getServerReady(flags);
            if (answered && readyByte(flags, 0) && readyByte(flags, 2) && readyByte(flags, 3))
                break;
            sleepMs(options.readyPollMs);
            std::printf(".");
            std::fflush(stdout);
            ++retries;
        }
        // Ends the row of progress dots, which exists only when at least one poll had to wait.
        if (retries > 0) {
            std::printf("\n");
            std::fflush(stdout);
        }
        // Tracking is what matters; the board and version bytes may lag.
        if (!answered || !readyByte(flags, 2)) {
            KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_ERROR,
                      "Kivora Tracking Server failed to get into ready state after %0.3f sec.",
                      (kivora::getPerformanceTimeMs() - start) / 1000.0);
            return kServerNotReady;
        }
        return kDone;
    } catch (const std::exception& e) {
        KV_AE_SAY("main_internal", LOG_DEVELOPER, LOG_ERROR, "Exception trying to connect to Kivora Tracking Server: %s.",
                  e.what());
        return kStandardException;
    } catch (...) {
        KV_AE_SAY("main_internal", LOG_DEVELOPER, LOG_ERROR,
                  "Exception trying to connect to Kivora Tracking Server: Unknown");
        return kOtherException;
    }
}

bool readState(VexalClient& client, ImagerRecord& record) { return client.getCameraImager(record, kCamera); }

// Writes the flag byte into the record and posts it for camera 0.
bool sendState(VexalClient& client, ImagerRecord& record, bool enabled)
{
    // Only bytes 0 to 4 are changed here; the other settings go back as they were last read.
    record[kAutomaticFlagOffset] = enabled ? 1 : 0;
    const int32_t camera = kCamera;
    std::memcpy(record, &camera, sizeof camera);
    return client.setCameraImager(record, kCamera);
}

int toggle(VexalClient& client, ImagerRecord& record, const AutoExposureOptions& options)
{
    // The new state is the opposite of what mainInternal has just read, so the caller must have
    // filled the record.
    const bool was = record[kAutomaticFlagOffset] != 0;
    KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_STATUS, "AutoExposure was: %s", stateText(was));
    const bool wanted = !was;
    if (!sendState(client, record, wanted)) {
        KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_ERROR, "ERROR: Failed to set the new state of AutoExposure");
        return kToggleNotSent;
    }
    // Gives the post time to take effect before the reload or the read-back. With the defaults a
    // toggle to disabled pauses 1000 + 2000 = 3000 ms, a toggle to enabled 1000 ms.
    sleepMs(options.settleAfterSetMs);
    if (!wanted) {
        // Without auto-exposure the configured exposure settings apply again.
        client.refreshXmlSettings(nullptr);
        sleepMs(options.settleAfterReloadMs);
    }
    if (!readState(client, record)) {
        KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_ERROR, "ERROR: Failed to retrieve current state of AutoExposure to %s",
                  stateText(wanted));
        return kToggleNotReadBack;
    }
    // Taken from the fresh record and not from wanted, so the message shows what the server holds.
    const bool now = record[kAutomaticFlagOffset] != 0;
    KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_STATUS, "AutoExposure is now: %s", stateText(now));
    KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_STATUS, "Re-run this application to toggle AutoExposure back to: %s",
              stateText(!now));
    return kDone;
}

// Works like toggle, but with the state given by the command line. It posts even when the server
// already has that state, and it asks for no settings reload, even when disabling.
int set(VexalClient& client, ImagerRecord& record, bool wanted, const AutoExposureOptions& options)
{
    if (!sendState(client, record, wanted)) {
        KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_ERROR, "ERROR: Failed to retrieve current state of AutoExposure to %s",
                  stateText(wanted));
        return kSetNotSent;
    }
    sleepMs(options.settleAfterSetMs);
    if (!readState(client, record)) {
        KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_ERROR, "ERROR: Failed to retrieve current state of AutoExposure to %s",
                  stateText(wanted));
        return kSetNotReadBack;
    }
    KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_STATUS, "AutoExposure is now: %s",
              stateText(record[kAutomaticFlagOffset] != 0));
    return kDone;
}

int mainInternal(Action action, const AutoExposureOptions& options)
{
    std::unique_ptr<VexalClient> client;
    int result = connect(client, options);
    if (result == kDone) {
        ImagerRecord record{};
        // Read for every action, not just Print: toggle needs the old flag, and sendState needs
        // the remaining bytes of the record.
        if (!readState(*client, record)) {
            KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_ERROR, "ERROR: Failed to retrieve current state of AutoExposure");
            result = kStateNotRead;
        } else if (action == Action::Print) {
            KV_AE_SAY("main_internal", LOG_PUBLIC, LOG_STATUS, "AutoExposure is currently: %s",
                      stateText(record[kAutomaticFlagOffset] != 0));
        } else if (action == Action::Toggle) {
            result = toggle(*client, record, options);
        } else {
            result = set(*client, record, action == Action::Enable, options);
        }
    }
    // The client is gone before the caller stops to wait for RETURN. The reset does nothing when
    // connect never created one.
    client.reset();
    return result;
}

}  // namespace

// On a refusal action keeps its default, Toggle, so the caller has to look at error first.
ParsedArguments parseArguments(int argc, char** argv)
{
    ParsedArguments parsed;
    if (argc > 2) {
        parsed.error = kTooManyArguments;
        return parsed;
    }
    // With no argument the empty string is looked up and matches the first word.
    const char* argument = argc == 2 ? argv[1] : "";
    struct Word {
        const char* text;
        Action action;
    };
    static const Word kWords[] = {
        {"", Action::Toggle}, {"T", Action::Toggle}, {"0", Action::Disable}, {"1", Action::Enable},
        {"P", Action::Print}, {"?", Action::Help},
    };
    for (const Word& word : kWords) {
        // The whole argument must match: "p" gives Print, while "10" equals no word and is refused
        // with kUnknownArgument.
        if (strcasecmp(argument, word.text) == 0) {
            parsed.action = word.action;
            return parsed;
        }
    }
    parsed.error = kUnknownArgument;
    return parsed;
}

SingleInstance::SingleInstance()
{
    bool existed = false;
    m_mutex = kivora::platform::Mutex::create(kInstanceMutexName, false, nullptr, &existed);
    // errno is read right after create, before another call can overwrite it, and only when no
    // mutex came back.
    const int error = m_mutex ? 0 : errno;
    // Being refused access to the name also counts as another instance; a failure with a different
    // errno does not.
    m_another = existed || error == EACCES || error == EPERM;
}

int runAutoExposureTool(const SingleInstance& instance, int argc, char** argv, const AutoExposureOptions& options)
{
    // Checked before the arguments, so a second instance opens no client connection, whatever its
    // command line.
    if (instance.anotherInstance()) {
        const char* text = "Another instance of the KVSetAutoExposure detected. This instance will now exit.";
        std::fprintf(stderr, "%s\n", text);
        std::fflush(stderr);
        KV_AE_SAY("main", LOG_PUBLIC, LOG_ERROR, "%s", text);
        waitForReturn(options);
        return kAnotherInstance;
    }

    int result = kDone;
    const ParsedArguments parsed = parseArguments(argc, argv);
    // A refused command line prints the same help as "?", but returns its negative code, while "?"
    // returns kDone.
    if (parsed.error != 0) {
        printArgs();
        result = parsed.error;
    } else if (parsed.action == Action::Help) {
        printArgs();
    } else {
        result = mainInternal(parsed.action, options);
    }
    waitForReturn(options);
    return result;
}

}  // namespace mvr::autoexposure
