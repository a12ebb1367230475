// The tracking-board console: updates the board firmware through the
// tracking server, reads back the board's component versions and counts the
// clients of a running server. It is a client like any other but refuses to
// work while another client is connected, since the update and the reboot
// after it cut every client off. One run performs one command.
#pragma once

#include "KvClientBase/VexalClient.h"
#include "KvVexalBase/VersionCollection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mvr::console {

// The server's single-instance mutex: it exists while a server runs.
constexpr const char* kServerInstanceMutexName = "Global\\{02FA9CFE-1C7E-4cd7-954E-E72108F43B88}";

// Board file-transfer kinds the update uses.
constexpr int32_t kKindBootLoader = 0;
constexpr int32_t kKindKernel = 1;
constexpr int32_t kKindApplication = 2;
constexpr int32_t kKindDisplayFpga = 4;

// Application-firmware revisions from which the board may be rebooted
// automatically, and from which its display FPGA may be updated.
constexpr uint32_t kRebootSafeRevision = 7656;
constexpr uint32_t kDfpgaSafeRevision = 6635;

// The firmware files of a board version (names in the firmware folder);
// null where the board takes no such file.
struct FirmwareFiles {
    const char* displayFpga = nullptr;
    const char* bootLoader = nullptr;
    const char* kernel = nullptr;
    const char* application = nullptr;
};
FirmwareFiles firmwareFilesFor(uint32_t generation, uint32_t revision);

// The command of the first argument: 'r', 'u', 'm', 'n'; 'i' for no
// argument (the interactive update); '?' for anything else.
char commandOf(int argc, char** argv);

// What a client of the console asks for.
struct ClientRequest {
    std::string options;
    std::string name;
    uint32_t readyMask = 0;  // bit n: ready byte n must be non-zero
    bool printProgress = false;
};

// Waits and pauses; the defaults are the product's.
struct ConsoleTiming {
    int readySeconds = 120;        // a new client waits this long for the server
    int rebootReadySeconds = 30;   // after the reboot request
    int rebootSettleMs = 3000;     // before the wait after the reboot request
    int readyPollMs = 200;
};

// CRC and length of a local file; see getLocalFileCrcLen.
struct FileCrc {
    uint32_t crc = 0;
    uint32_t length = 0;
};

// Whether a board file differs from the local one; Failed when a file could
// not be read whole, which ends the update.
enum class UpdateCheck { NotNeeded, Needed, Failed };

class TrackingConsole {
public:
    explicit TrackingConsole(const ConsoleTiming& timing = ConsoleTiming{});

    // The whole program; returns the exit code.
    int run(int argc, char** argv);

    // A started client that sees the server ready and is its only client,
    // holding the version collection; null (with the reason printed) when not.
    std::unique_ptr<VexalClient> InitVexalClient(const ClientRequest& request);
    bool WaitServerReady(VexalClient& client, uint32_t mask, int seconds, bool dots);
    // Clients of a running server besides this one; 0 when none runs.
    int DoStandAloneQueryNumClients();
    void DoReadback(const VersionCollection& collection);
    bool DoUpdate(const std::string& folder, VexalClient& client, const VersionCollection& collection);
    UpdateCheck IsUpdateNeeded(VexalClient& client, const std::string& folder, const char* file, int32_t kind);
    bool DoUpdateFile(VexalClient& client, const std::string& folder, const char* file, int32_t kind);
    bool DoUploadFile(const std::string& path, VexalClient& client, int32_t kind);
    bool DoDownloadFile(int32_t kind, VexalClient& client, const std::string& path);
    // False when the file cannot be opened or its bytes cannot be read
    // whole (CRC 0). The CRC covers the whole file, or its first `limit`
    // bytes when 0 < limit <= its length; the length is always the file's.
    bool GetLocalFileCrcLen(uint32_t limit, const std::string& path, FileCrc& out);
    bool IsRebootSafe(const VersionCollection& collection);
    bool IsDfpgaUpdateSafe(const VersionCollection& collection);
    bool DoReboot(VexalClient& client);
    // The executable's folder + "/Firmware".
    std::string getFirmwareDir();

private:
    bool ready(VexalClient& client, uint32_t mask, bool& answered);

    ConsoleTiming m_timing;
};

}  // namespace mvr::console
