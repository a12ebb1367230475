// File transfer between the PC and the board: the transfer record of the
// server's protocol, the file kinds, the logins and time-outs, and the
// state the messenger keeps for transfers (the transfer lock and the jobs
// shared between a waiting caller and the task thread).
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvVexalBase/TFtp.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mvr {

enum BfinFileKind : int32_t {
    BfinFileKindUBoot = 0,
    BfinFileKindKernel = 1,
    BfinFileKindOmbrixFirmware = 2,
    BfinFileKindMStar = 3,
    BfinFileKindFpga = 4,
    BfinFileKindMarlixCalibration = 5,
    BfinFileKindTempComp = 6,
    BfinFileKindBoardLogs = 7,
    BfinFileKindMfgInfo = 8,
    BfinFileKindVexalSettings = 9,
    BfinFileKindMarlixSettings = 10,
    BfinFileKindTrevaneCalibration = 11,
    BfinFileKindTrevaneData = 12,
};

// The payload of C2S_FILE_TRANSFER (312 bytes).
struct BfinFileTransferRecord {
    int32_t direction; // 0 PC to board (upload), 1 board to PC (download)
    int32_t kind;      // BfinFileKind
    int32_t reserved0;
    int32_t result; // set to 1 when a control-protocol transfer succeeds
    char path[261]; // the file on the PC
    uint8_t reserved1[3];
    uint32_t crc;    // upload: the PC file's; after success the board's
    uint32_t length; // the same rules as the CRC
    uint8_t reserved2[8];
    double totalSeconds;   // SCP transfers
    double bytesPerSecond; // SCP transfers
};
static_assert(sizeof(BfinFileTransferRecord) == 312);
static_assert(offsetof(BfinFileTransferRecord, result) == 12 &&
              offsetof(BfinFileTransferRecord, path) == 16 && offsetof(BfinFileTransferRecord, crc) == 280 &&
              offsetof(BfinFileTransferRecord, length) == 284 &&
              offsetof(BfinFileTransferRecord, totalSeconds) == 296 &&
              offsetof(BfinFileTransferRecord, bytesPerSecond) == 304);

// Board paths of the SCP kinds.
constexpr const char* kBoardMarlixCalibrationPath = "/mnt/app/mv_sys/cal/marlix.cal";
constexpr const char* kBoardTrevaneCalibrationPath = "/mnt/app/mv_sys/cal/trevane.cal";
constexpr const char* kBoardTrevaneDataPath = "/mnt/app/mv_sys/cal/trevane.dat";

struct BfinFileTransferOptions {
    // Waits in milliseconds.
    int lockWaitMs = 120000; // for another transfer to finish
    int lockRetryMs = 5;
    int taskWaitMs = 120000;      // for the task thread to run the transfer
    int beginWaitMs = 10000;      // the board's answer to begin
    int endWaitMs = 10000;        // ... to end (also after a failed begin or copy)
    int commitWaitMs = 60000;     // ... to commit
    int postCommitWaitMs = 60000; // ... to post-commit
    // FTP: the board's login is root without a password on port 21.
    BoardLogin ftp;
    // SCP: user root on port 22, the host key checked against
    // `scp.knownHostsPath`; the password depends on the file kind.
    BoardLogin scp;
    std::string legacyPassword = "fenna05";  // kind 5 (legacy board login)
    std::string boardPassword = "velmora11"; // kinds 11 and 12
};

// One transfer, shared by the caller of FileTransfer and the task thread:
// whichever lets go last frees it, so a caller that gave up never has its
// own record written behind its back.
struct BfinFileTransferJob {
    BfinFileTransferRecord record{};
    bool result = false;
    kivora::Event cancel{true}; // set when the caller gave up
};

class BfinFileTransferState {
public:
    explicit BfinFileTransferState(const BfinFileTransferOptions& options = {}) : options(options) {}

    const BfinFileTransferOptions options;
    std::mutex lock; // one transfer at a time

    // Jobs queued and not yet taken by the task thread, by record address.
    void add(const std::shared_ptr<BfinFileTransferJob>& job);
    std::shared_ptr<BfinFileTransferJob> take(const void* record);

private:
    std::mutex m_jobsMutex;
    std::map<const void*, std::shared_ptr<BfinFileTransferJob>> m_jobs;
};

} // namespace mvr
