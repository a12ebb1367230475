/*
 * Runs one console command as a client of the tracking server and turns the outcome into the
 * program's exit code. TrackingConsole::run picks the command, gets a checked client from
 * InitVexalClient, reads the component versions and hands both to the readback or to DoUpdate. An
 * update chooses its files by board version, compares some of them with copies downloaded from the
 * board and uploads through the server, which is given file paths rather than file contents. The
 * versions read before the update also decide whether a reboot may follow. Counting the clients
 * takes a separate path that needs no ready server.
 */
#include "KvTrackingConsole/TrackingConsole.h"

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Common/Helpers.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/Crc32.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"
#include "Platform/Environment/Environment.h"
#include "Platform/Kernel/NamedObjects.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Prints and logs one message of the calling operation.
#define KV_CONSOLE_SAY(developer, level, ...)                                                            \
    do {                                                                                                 \
        static constexpr auto kvFunctionName_ = ::kivora::detail::makeFunctionName(__PRETTY_FUNCTION__); \
        ::mvr::printAndLog(__FILE__, __LINE__, kvFunctionName_.text, (developer), (level), __VA_ARGS__); \
    } while (0)
// The do/while body makes each use a single statement, so these macros can stand unbraced in an if
// or else, as run() uses them.
#define KV_CONSOLE_STATUS(...) KV_CONSOLE_SAY(::kivora::LOG_DEVELOPER, ::kivora::LOG_STATUS, __VA_ARGS__)
#define KV_CONSOLE_ERROR(...) KV_CONSOLE_SAY(::kivora::LOG_DEVELOPER, ::kivora::LOG_ERROR, __VA_ARGS__)

namespace mvr::console {

namespace {

// Both places that build a client pass these two names, so the count query and the other commands
// address the same server.
constexpr const char* kServerProgram = "KVTrackingServer.exe";
constexpr const char* kIpcName = "VexalIpc";
// Room for a path in the transfer record, without its terminator.
constexpr size_t kMaxPathChars = 260;

// Parentheses matter here: with braces this would be a string of two characters, not 53 equals
// signs.
const std::string kRule(53, '=');

const char* const kUsage[] = {
    "\nusage: KvTrackingConsole_D [<cmd>] [<arg0> ...]\n",
    "\nKivora tracking system console utility. Enter interactive update mode \nwhen no <cmd> is provided.\n",
    "\nAvailable commands <cmd>:\n",
    "  r          - read back the information from the tracking system\n",
    "  u [<dir>]  - update the tracking system firmware\n"
    "               <dir> is the path name of the of the firmware update file.\n"
    "               If <dir> is not provided, the default path will be used.\n",
    "  m [<dir>]  - update tracking system manufaturing data (MFG)\n"
    "               <dir> is the path name of the of the MFG update file.\n"
    "               If <dir> is not provided, the default path will be used.\n",
    "  n          - show the number of clients currently connected to an existing\n"
    "               Vexal service\n",
    "  h          - print this help message\n",
};

// The usage text keeps its own line breaks.
void printUsage()
{
    // Each text goes to the output and to the log separately. It is passed as an argument of "%s",
    // so a percent sign in it would not be taken as a format.
    for (const char* text : kUsage) {
        std::fputs(text, stdout);
        kivora::Logger::getInstance()->logMessage(__FILE__, __LINE__, "printUsage", kivora::LOG_DEVELOPER,
                                                  kivora::LOG_STATUS, false, "%s", text);
    }
    std::fflush(stdout);
}

void sleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// One answer line from standard input; its first character, '\0' for an
// empty line or the end of the input.
char readAnswer()
{
    // Only the first character counts, so "yes" is taken as 'y' while " y" is a blank. With input
    // closed, the upgrade question is answered '\0', which declines it, and the closing pause ends
    // at once.
    std::string line;
    if (!std::getline(std::cin, line) || line.empty())
        return '\0';
    return line[0];
}

// The description is a fixed array that may be filled to its last byte, so the length is bounded
// by the array instead of relying on a terminator.
std::string descriptionOf(const VersionEntry& entry)
{
    return std::string(entry.description, ::strnlen(entry.description, sizeof entry.description));
}

// Follows symbolic links, so a link to a regular file passes. Folders, devices and missing paths
// do not.
bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The firmware folder as an absolute path of an existing folder; empty when
// it is none.
std::string resolveFolder(const std::string& folder)
{
    // realpath fails for a path that doesn't exist and makes a relative one absolute. The result
    // later travels in a transfer record, where a relative path would depend on the working
    // directory of whichever process opens it.
    char resolved[PATH_MAX];
    if (folder.empty() || !::realpath(folder.c_str(), resolved))
        return {};
    struct stat info {};
    if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return resolved;
}

std::string joinPath(const std::string& folder, const char* file) { return folder + "/" + file; }

// A new, empty temporary file of this user for a board download; the
// server writes into it with this user's rights. Empty when none could be
// made.
std::string makeTransferFile()
{
    // mkstemps needs the six X directly before the suffix, and the 4 passed below is the length of
    // ".tmp". It writes the chosen name over the X, hence the writable, terminated copy.
    std::string pattern = kivora::platform::getEnvOr("TMPDIR", "/tmp") + "/KivoraTracking_xfer-XXXXXX.tmp";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    // Only the descriptor has been closed; the file still exists, and the caller has to unlink it.
    return name.data();
}

}  // namespace

// Maps the board version to file names. DoUpdate takes a null displayFpga as "no update for this
// board", so generation 0 with a revision other than 2 or 3 is refused although its other three
// names are set.
FirmwareFiles firmwareFilesFor(uint32_t generation, uint32_t revision)
{
    if (generation == 0) {
        FirmwareFiles files{nullptr, "fenna.ubo", "fenna.ker", "fenna.ombrix"};
        if (revision == 2)
            files.displayFpga = "fenna.dfpga";
        else if (revision == 3)
            files.displayFpga = "fenna-v3.dfpga";
        return files;
    }
    if (generation != 1)
        return {};
    switch (revision) {
    case 4:
        return {"fenna-v4.dfpga", "fenna-v4.ubo", "fenna-v4.ker", "fenna-v4.ombrix"};
    case 5:
        return {"fenna-v5.dfpga", "fenna-v5.ubo", "fenna-v5.ker", "fenna-v5.ombrix"};
    // Revision 6 has only its own display FPGA file and shares the other three with revision 5.
    case 6:
        return {"fenna-v6.dfpga", "fenna-v5.ubo", "fenna-v5.ker", "fenna-v5.ombrix"};
    case 7:
        return {"fenna-v7.dfpga", "fenna-v7.ubo", "fenna-v7.ker", "fenna-v7.ombrix"};
    case 8:
        return {"fenna-v8.dfpga", "fenna-v8.ubo", "fenna-v8.ker", "fenna-v8.ombrix"};
    default:
        return {};
    }
}

// Looks at the first character only, so "readback" works as 'r'. An empty argument, "h" and even a
// typed "i" give '?', which makes run() print the usage and return -1.
char commandOf(int argc, char** argv)
{
    if (argc < 2)
        return 'i';
    const char c = argv[1][0];
    return c == 'r' || c == 'u' || c == 'm' || c == 'n' ? c : '?';
}

// The CRC table has to be filled before GetLocalFileCrcLen computes its first CRC.
TrackingConsole::TrackingConsole(const ConsoleTiming& timing) : m_timing(timing) { initCrcTable(); }

int TrackingConsole::run(int argc, char** argv)
{
    const char command = commandOf(argc, argv);
    if (command == '?') {
        printUsage();
        return -1;
    }
    // Handled before InitVexalClient, which would refuse to go on when other clients are
    // connected, the very thing this command counts.
    if (command == 'n')
        return DoStandAloneQueryNumClients();

    // A given folder wins over the default one for 'u' and 'm'; the interactive update takes the
    // current folder. For 'r' it stays empty and unused.
    std::string folder;
    if (command == 'u' || command == 'm')
        folder = argc > 2 ? std::string(argv[2]) : getFirmwareDir();
    else if (command == 'i')
        folder = kivora::getCurrentFolder();

    // Tells about the client, the version read and the update. A reboot that is not possible or
    // fails is only reported and leaves the code as it is.
    int code = 0;
    std::unique_ptr<VexalClient> client =
        InitVexalClient({command == 'm' ? "-CAM=NONE" : "", "TrackingConsole", 8, false});
    if (!client) {
        KV_CONSOLE_ERROR("can't init vexal client");
        code = -1;
    } else {
        // Read once, before anything is uploaded. The file choice and both revision checks below
        // therefore refer to the firmware that was running before the update.
        VersionCollection collection{};
        if (!client->getVersionCollection(collection)) {
            KV_CONSOLE_ERROR("can't read version");
            code = -1;
        } else if (command == 'r') {
            DoReadback(collection);
        } else if (command == 'u' || command == 'm') {
            if (!DoUpdate(folder, *client, collection))
                code = -1;
            else if (IsRebootSafe(collection))
                DoReboot(*client);
            else
                KV_CONSOLE_ERROR(" Automatic reboot is not possible with existing firmware.");
        } else {
            KV_CONSOLE_STATUS("Upgrade from %s ?", folder.c_str());
            KV_CONSOLE_STATUS("The display may go black during this process.");
            KV_CONSOLE_STATUS("Please don't interrupt the power during this process.");
            KV_CONSOLE_STATUS("Enter 'y' to continue :");
            const char answer = readAnswer();
            if (answer != 'y' && answer != 'Y') {
                KV_CONSOLE_STATUS("Not performing upgrade...");
            } else if (!DoUpdate(folder, *client, collection)) {
                code = -1;
            } else if (IsRebootSafe(collection)) {
                KV_CONSOLE_STATUS(" Rebooting Velmora");
                DoReboot(*client);
            } else {
                KV_CONSOLE_ERROR(" Automatic reboot is not possible with existing firmware.");
                KV_CONSOLE_ERROR(" Please manually reboot Kivora before continuing.");
            }
        }

        // The client must be gone before the final one is made: InitVexalClient accepts a count of
        // exactly 1, and this connection would make it 2.
        client.reset();
        KV_CONSOLE_STATUS("Waiting for Tracking Service to be ready, please wait :");
        if (command == 'u' || command == 'm') {
            const bool installed = KivoraTrackingServiceInstaller::Exists(nullptr);
            if (installed && command == 'm')
                KivoraTrackingServiceInstaller::Restart(-1, 0, nullptr, nullptr);
            // Mask 13 is binary 1101, so ready bytes 0, 2 and 3 must be non-zero. The returned
            // client is a temporary and is destroyed as soon as the test is done.
            if (installed && command == 'u') {
                // A fresh client sees the service through to tracking.
                if (!InitVexalClient({"", "TrackingConsole_final", 13, true}))
                    KV_CONSOLE_ERROR(" Can't create final instance");
            }
        }
    }

    // Keeps the window of an interactive run open until the user has read the messages, after
    // failures too.
    if (command == 'i') {
        KV_CONSOLE_STATUS("Hit enter to continue :");
        readAnswer();
    }
    return code;
}

// Every early return destroys the client, so a caller never gets one that is half started, not
// ready or not alone.
std::unique_ptr<VexalClient> TrackingConsole::InitVexalClient(const ClientRequest& request)
{
    std::unique_ptr<VexalClient> client;
    try {
        client = std::make_unique<VexalClient>(request.name, nullptr, kivora::Logger::getInstance()->getLogFilePath(),
                                               kivora::Logger::getInstance()->getLogName(), request.options,
                                               kServerProgram, kIpcName, false);
        VersionEntry serverVersion{};
        VersionEntry clientVersion{};
        std::string error;
        if (!client->Start(serverVersion, clientVersion, error)) {
            KV_CONSOLE_SAY(kivora::LOG_PUBLIC, kivora::LOG_ERROR, "Failed to start the core Tracker Client: %s",
                           error.c_str());
            return nullptr;
        }
    } catch (const std::exception& e) {
        KV_CONSOLE_ERROR("Exception trying to connect to Kivora Tracking Server: %s.", e.what());
        return nullptr;
    } catch (...) {
        KV_CONSOLE_ERROR("Exception trying to connect to Kivora Tracking Server: %s.", "Unknown");
        return nullptr;
    }
    // This and the steps after it lie outside the try block, so an exception from them would reach
    // the caller.
    if (!WaitServerReady(*client, request.readyMask, m_timing.readySeconds, request.printProgress))
        return nullptr;
    // The count includes this client, so 1 means alone. It starts at 0, which is what the message
    // shows if the server gives no number.
    uint32_t count = 0;
    if (!client->getReservedValue(count) || count != 1) {
        KV_CONSOLE_ERROR("Found %d clients connected to Kivora Tracking Server. Kivora Tracking Console must be the "
                         "only client.",
                         int(count));
        return nullptr;
    }
    VersionCollection collection{};
    // The result is not checked here; run() asks again into its own collection and stops if that
    // fails.
    client->getVersionCollection(collection);
    return client;
}

// Each of the four low mask bits selects one byte of the flags. Mask 9 (bits 0 and 3) accepts
// flags 0x01000001 but not 0x00000001, whose byte 3 is zero. Mask bits above 3 are ignored.
bool TrackingConsole::ready(VexalClient& client, uint32_t mask, bool& answered)
{
    uint32_t flags = 0;
    answered = client.getServerReady(flags);
    for (int n = 0; n < 4; ++n) {
        if ((mask & (1u << n)) && ((flags >> (8 * n)) & 0xFF) == 0)
            return false;
    }
    // With no mask bit set the loop rejects nothing, so a server that did not answer must still
    // count as not ready.
    return answered;
}

bool TrackingConsole::WaitServerReady(VexalClient& client, uint32_t mask, int seconds, bool dots)
{
    // The first question comes before the loop, so even a wait of 0 seconds asks once. The limit
    // is tested between polls, so the wait can overrun it by a pause and the time of one question.
    const double start = kivora::getPerformanceTimeMs();
    bool answered = false;
    bool isReady = ready(client, mask, answered);
    while (!isReady && kivora::getPerformanceTimeMs() - start < seconds * 1000.0) {
        sleepMs(m_timing.readyPollMs);
        isReady = ready(client, mask, answered);
        // Flushed at once, since a dot without a line end could otherwise sit in the output buffer
        // until the wait is over.
        if (dots) {
            std::printf(".");
            std::fflush(stdout);
        }
    }
    if (!answered || !isReady)
        KV_CONSOLE_ERROR("Kivora Tracking Server failed to get into ready state after %d sec.", seconds);
    return isReady;
}

// Results below zero name the step that failed: -1 no memory for the client, -2 an exception, -3
// no usable count, -4 the client did not start. They reach the shell through run() as the exit
// code.
int TrackingConsole::DoStandAloneQueryNumClients()
{
    // Opening, not creating: a server starting at this moment must not find
    // its instance mutex taken by the console.
    {
        auto mutex = kivora::platform::Mutex::open(kServerInstanceMutexName);
        // Being denied access still proves that the mutex exists, for instance when the server
        // belongs to another user, so only the other errors mean that no server runs.
        if (!mutex && errno != EACCES && errno != EPERM)
            return 0;
    }
    try {
        std::unique_ptr<VexalClient> client(new (std::nothrow) VexalClient(
            "DoStandAloneQueryNumClients", nullptr, kivora::Logger::getInstance()->getLogFilePath(),
            kivora::Logger::getInstance()->getLogName(), "", kServerProgram, kIpcName, false));
        if (!client)
            return -1;
        VersionEntry serverVersion{};
        VersionEntry clientVersion{};
        std::string error;
        if (!client->Start(serverVersion, clientVersion, error))
            return -4;
        uint32_t count = 0;
        // The count is fetched before the client is released, so it includes this one: an answer
        // of 3 gives 2. An answer of 0 cannot be right while this client is connected and is
        // treated as a failure.
        const bool answered = client->getReservedValue(count);
        client.reset();
        return answered && count != 0 ? int(count) - 1 : -3;
    } catch (...) {
        return -2;
    }
}

// Prints the description texts only; the numeric version fields play no part here.
void TrackingConsole::DoReadback(const VersionCollection& collection)
{
    KV_CONSOLE_STATUS("fenna = %s", descriptionOf(collection.entries[kVersionFennaBoard]).c_str());
    KV_CONSOLE_STATUS("uboot = %s", descriptionOf(collection.entries[kVersionBios]).c_str());
    KV_CONSOLE_STATUS("linux = %s", descriptionOf(collection.entries[kVersionEmbeddedOs]).c_str());
    KV_CONSOLE_STATUS("ombrix = %s", descriptionOf(collection.entries[kVersionOmbrix]).c_str());
    KV_CONSOLE_STATUS("dfpga = %s", descriptionOf(collection.entries[kVersionDfpga]).c_str());
}

// Sends the display FPGA, boot loader, kernel and application in that order and stops at the first
// failure, so later files are not sent after an earlier one failed.
bool TrackingConsole::DoUpdate(const std::string& folder, VexalClient& client, const VersionCollection& collection)
{
    KV_CONSOLE_STATUS("%s", kRule.c_str());
    KV_CONSOLE_STATUS("Updating from %s....", folder.c_str());
    bool result = true;
    // The length is tested after resolving, because the absolute path is what gets sent. The
    // longest file name has 15 characters, so with the slash a folder of up to 244 characters
    // fits: 244 + 1 + 15 = 260.
    const std::string resolved = resolveFolder(folder);
    if (resolved.empty()) {
        KV_CONSOLE_ERROR("%s -- path not found : %s.", "DoUpdate", folder.c_str());
        result = false;
    } else if (resolved.size() + 1 + std::strlen("fenna-v8.ombrix") > kMaxPathChars) {
        // The transfer record holds 260 characters; a longer path is refused,
        // never cut short.
        KV_CONSOLE_ERROR("%s -- path too long : %s.", "DoUpdate", resolved.c_str());
        result = false;
    } else {
        const VersionEntry& board = collection.entries[kVersionFennaBoard];
        const FirmwareFiles files = firmwareFilesFor(board.major, board.minor);
        if (!files.displayFpga) {
            // Nothing to update is not an update that finished.
            KV_CONSOLE_ERROR("No firmware update for board %d.%d.", int(board.major), int(board.minor));
            result = false;
        } else {
            // An FPGA file that differs but may not be replaced under the running firmware is
            // passed over. The result stays true and the remaining files are still handled.
            const UpdateCheck fpga = IsUpdateNeeded(client, resolved, files.displayFpga, kKindDisplayFpga);
            if (fpga == UpdateCheck::Failed)
                result = false;
            else if (fpga == UpdateCheck::Needed && IsDfpgaUpdateSafe(collection))
                result = DoUpdateFile(client, resolved, files.displayFpga, kKindDisplayFpga);
            if (result && files.bootLoader) {
                const UpdateCheck boot = IsUpdateNeeded(client, resolved, files.bootLoader, kKindBootLoader);
                if (boot == UpdateCheck::Failed)
                    result = false;
                else if (boot == UpdateCheck::Needed)
                    result = DoUpdateFile(client, resolved, files.bootLoader, kKindBootLoader);
                // Kernel and application are not compared with the board: they are sent even when
                // the boot loader was found equal.
                if (result && files.kernel && files.application) {
                    result = DoUpdateFile(client, resolved, files.kernel, kKindKernel);
                    if (result)
                        result = DoUpdateFile(client, resolved, files.application, kKindApplication);
                }
            }
        }
    }
    if (result) {
        KV_CONSOLE_STATUS("Update has finished.");
        KV_CONSOLE_STATUS("%s", kRule.c_str());
        KV_CONSOLE_STATUS("Velmora needs to be power cycled!");
        KV_CONSOLE_STATUS("%s", kRule.c_str());
        return true;
    }
    KV_CONSOLE_ERROR("Update was not successful.");
    KV_CONSOLE_ERROR("%s", kRule.c_str());
    return false;
}

// Downloads the board's copy to a temporary file and compares its CRC with that of the local file.
// The temporary file is removed on each path after its creation.
UpdateCheck TrackingConsole::IsUpdateNeeded(VexalClient& client, const std::string& folder, const char* file,
                                            int32_t kind)
{
    const std::string local = joinPath(folder, file);
    const std::string temporary = makeTransferFile();
    if (temporary.empty()) {
        KV_CONSOLE_ERROR("%s -- can't create the temporary file (%s).", "IsUpdateNeeded",
                         kivora::win32ErrorText(errno).c_str());
        return UpdateCheck::NotNeeded;
    }
    if (!DoDownloadFile(kind, client, temporary)) {
        ::unlink(temporary.c_str());
        KV_CONSOLE_ERROR("%s -- download failed <%d>.", "IsUpdateNeeded", int(kind));
        return UpdateCheck::NotNeeded;
    }
    // A CRC of bytes that could not be read compares nothing.
    FileCrc mine;
    FileCrc boards;
    // The local file goes first because its length limits the second CRC. With a local file of
    // 1000 bytes and a download of 4096, only the first 1000 downloaded bytes are compared, so
    // trailing bytes from the board don't count as a difference.
    const bool compared =
        GetLocalFileCrcLen(0, local, mine) && GetLocalFileCrcLen(mine.length, temporary, boards);
    ::unlink(temporary.c_str());
    if (!compared)
        return UpdateCheck::Failed;
    if (mine.crc != boards.crc)
        return UpdateCheck::Needed;
    KV_CONSOLE_STATUS("%s update is not needed.", file);
    return UpdateCheck::NotNeeded;
}

// Checks for the file first, so that a missing one is reported with its path and never leads to a
// request to the server.
bool TrackingConsole::DoUpdateFile(VexalClient& client, const std::string& folder, const char* file, int32_t kind)
{
    const std::string path = joinPath(folder, file);
    if (!isRegularFile(path)) {
        KV_CONSOLE_ERROR("%s -- file/path not found : %s.", "DoUpdateFile", path.c_str());
        return false;
    }
    if (!DoUploadFile(path, client, kind)) {
        KV_CONSOLE_ERROR("%s -- upload failed <%d>.", "DoUpdateFile", int(kind));
        return false;
    }
    KV_CONSOLE_STATUS("%s update success <%d>.", file, int(kind));
    return true;
}

// Sends the path, CRC and length of the file, not its bytes. Direction 0 is an upload, 1 a
// download.
bool TrackingConsole::DoUploadFile(const std::string& path, VexalClient& client, int32_t kind)
{
    BfinFileTransferRecord record;
    // Clearing the whole record also leaves zeros after the path, which is copied without a
    // terminator.
    std::memset(&record, 0, sizeof record);
    record.direction = 0;
    record.kind = kind;
    record.reserved0 = 0;
    bool fits = path.size() <= kMaxPathChars;
    if (fits) {
        std::memcpy(record.path, path.data(), path.size());
        // A file that cannot be read whole is never sent: the board would
        // take an empty or cut image for its firmware.
        FileCrc crc;
        if (!GetLocalFileCrcLen(0, path, crc))
            return false;
        record.crc = crc.crc;
        record.length = crc.length;
    }
    // The request takes a plain byte array and its answer is read back from the same array, so the
    // record is copied in and out. A non-zero result means accepted.
    ByteRecord<kFileTransferRecordSize> bytes{};
    std::memcpy(bytes, &record, sizeof record);
    if (fits && client.requestFileTransfer(bytes)) {
        std::memcpy(&record, bytes, sizeof record);
        if (record.result != 0)
            return true;
    }
    KV_CONSOLE_ERROR("%s -- upload not accepted <%d>.", "DoUploadFile", int(kind));
    return false;
}

// The counterpart of DoUploadFile: the path names the file to be written, so CRC and length stay
// 0. A path of more than 260 characters sends no request and is reported as not accepted.
bool TrackingConsole::DoDownloadFile(int32_t kind, VexalClient& client, const std::string& path)
{
    BfinFileTransferRecord record;
    std::memset(&record, 0, sizeof record);
    record.direction = 1;
    record.kind = kind;
    const bool fits = path.size() <= kMaxPathChars;
    if (fits)
        std::memcpy(record.path, path.data(), path.size());
    ByteRecord<kFileTransferRecordSize> bytes{};
    std::memcpy(bytes, &record, sizeof record);
    if (fits && client.requestFileTransfer(bytes)) {
        std::memcpy(&record, bytes, sizeof record);
        if (record.result != 0)
            return true;
    }
    KV_CONSOLE_ERROR("%s -- download not accepted <%d>.", "DoDownloadFile", int(kind));
    return false;
}

bool TrackingConsole::GetLocalFileCrcLen(uint32_t limit, const std::string& path, FileCrc& out)
{
    std::ifstream in(path, std::ios::binary);
    // Opening a folder as a stream can succeed on Linux, so the file type is checked as well. On
    // this failure `out` keeps the values it came with.
    if (!in || !isRegularFile(path)) {
        KV_CONSOLE_ERROR("%s -- can't access file : %s.", "GetLocalFileCrcLen", path.c_str());
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    out.length = uint32_t(uint64_t(size) & 0xFFFFFFFFu);
    // A limit of 0 or one beyond the end means the whole file: for 1000 bytes, a limit of 4096
    // still reads 1000. An empty file is valid and gives the CRC of no bytes.
    uint32_t toRead = out.length;
    if (limit != 0 && limit <= out.length)
        toRead = limit;
    std::vector<char> bytes(toRead);
    in.read(bytes.data(), std::streamsize(toRead));
    // A short read shows up in gcount. The upper bound is there because the CRC function takes its
    // length as an int.
    if (in.gcount() == std::streamsize(toRead) && toRead <= uint32_t(INT_MAX)) {
        out.crc = crc32Words(bytes.data(), int(toRead));
        return true;
    }
    out.crc = 0;
    KV_CONSOLE_ERROR("%s -- read file error : %s.", "GetLocalFileCrcLen", path.c_str());
    return false;
}

// Compares the revision alone; major, minor and build only appear in the message. Revision 7656
// passes and 7655 does not.
bool TrackingConsole::IsRebootSafe(const VersionCollection& collection)
{
    const VersionEntry& firmware = collection.entries[kVersionOmbrix];
    if (firmware.revision >= kRebootSafeRevision)
        return true;
    KV_CONSOLE_ERROR("Current Ombrix version is not safe for automatic reboot : %d.%d.%d %d.", int(firmware.major),
                     int(firmware.minor), int(firmware.build), int(firmware.revision));
    return false;
}

// The bound here is lower than for the reboot. Firmware of revision 7000, for example, may have
// its display FPGA updated but must be rebooted by hand.
bool TrackingConsole::IsDfpgaUpdateSafe(const VersionCollection& collection)
{
    const VersionEntry& firmware = collection.entries[kVersionOmbrix];
    if (firmware.revision >= kDfpgaSafeRevision)
        return true;
    KV_CONSOLE_ERROR("Current Ombrix version is not safe for DFPGA update : %d.%d.%d %d.", int(firmware.major),
                     int(firmware.minor), int(firmware.build), int(firmware.revision));
    return false;
}

// Needs the client still connected, since the same connection is used to ask for readiness after
// the reset.
bool TrackingConsole::DoReboot(VexalClient& client)
{
    KV_CONSOLE_STATUS("Waiting for Velmora to finish rebooting:");
    if (client.resetDisplay(0)) {
        // Without this pause the first question could still meet the ready state from before the
        // reset and end the wait too early.
        sleepMs(m_timing.rebootSettleMs);
        // Mask 9 waits for ready bytes 0 and 3, one more than the first connection of a run asks
        // for.
        const bool isReady = WaitServerReady(client, 9, m_timing.rebootReadySeconds, true);
        KV_CONSOLE_STATUS("%s", "");
        if (isReady)
            return true;
    }
    KV_CONSOLE_ERROR("Automatic reboot of Velmora failed.  Please manually reboot the Velmora.");
    return false;
}

// Only builds the path; whether the folder exists is found out when DoUpdate resolves it.
std::string TrackingConsole::getFirmwareDir() { return std::string(kivora::getExecutableFolder()) + "/Firmware"; }

}  // namespace mvr::console
