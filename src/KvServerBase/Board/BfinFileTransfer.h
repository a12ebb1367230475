// File transfer between the PC and the board: the file kinds, the logins
// and time-outs, and the state the messenger keeps for transfers (the
// transfer lock and the jobs shared between a waiting caller and the task
// thread).
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/TFtp.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The board's root password for its SCP kinds, the default of the server's
// board link and of the calibration programs' transfers.
constexpr const char* kBoardScpPassword = "velmora11";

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
    std::string boardPassword = kBoardScpPassword; // kinds 11 and 12
};

// One transfer, shared by the caller of FileTransfer and the task thread:
// whichever lets go last frees it, so a caller that gave up never has its
// own record written behind its back.
struct BfinFileTransferJob {
    BfinFileTransferRecord record{};
    bool result = false;
    kivora::Event cancel{true};            // set when the caller gave up
    std::optional<LocalIdentity> identity; // rights of the local file operations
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
