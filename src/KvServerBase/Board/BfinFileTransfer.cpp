// FileTransfer and the file-transfer task of the board messenger: SCP for
// the camera calibration kinds, and for every other kind FTP inside the
// board's transfer control protocol (begin, copy, end, check, commit and
// post-commit).
#include "KvServerBase/Board/BfinMessenger.h"

#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VersionCollection.h"
#include "KvVexalBase/VexalEvents.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

namespace mvr {

void BfinFileTransferState::add(const std::shared_ptr<BfinFileTransferJob>& job)
{
    // The key is the address of the record inside the job, which is also what the task carries
    // through the mailbox. The map's reference keeps the job alive while it is queued, so a job
    // must be added before its task is posted.
    std::lock_guard<std::mutex> guard(m_jobsMutex);
    m_jobs[&job->record] = job;
}

// Looks up and removes the job under one lock, so of the waiting caller and the task thread only
// the first gets it and the other gets null. An address that was never added, null included, gives
// null too.
std::shared_ptr<BfinFileTransferJob> BfinFileTransferState::take(const void* record)
{
    std::lock_guard<std::mutex> guard(m_jobsMutex);
    auto it = m_jobs.find(record);
    if (it == m_jobs.end())
        return nullptr;
    auto job = it->second;
    m_jobs.erase(it);
    return job;
}

namespace {

// Wait results as the transfer log lines show them.
constexpr uint32_t kWaitObject0 = 0x00000000;
constexpr uint32_t kWaitTimedOut = 0x00000102;
constexpr uint32_t kWaitAbandonedWait = 0xFFFFFFFF;

// The name and path fields are fixed arrays that a full-length text fills without a terminator.
// The scan stops at `size`, so such a text is taken whole and nothing behind the array is read.
std::string boundedText(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// A name beside `path` for a download that is checked before it replaces
// the file at `path`.
std::string downloadTempPath(const std::string& path)
{
    // Shared by all downloads of the process. With process id 812 the first name ends in
    // ".kvdl-812-0-" and eight hex digits, the second in ".kvdl-812-1-" and eight more.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".kvdl-%d-%u-%08x", int(getpid()), counter.fetch_add(1),
                  unsigned(random()));
    // Appending keeps the temporary file in the directory of `path`, so the later rename stays
    // within one file system and replaces the old file in one step.
    return path + suffix;
}

// The control protocol of one transfer, run on the task thread.
class ControlProtocol {
public:
    // Keeps references and pointers only, so the job, options, events and `host` must outlive the
    // object. taskFileTransfer meets this by running it as a local while it holds the job.
    ControlProtocol(BfinConnectionBase* connection, kivora::Event& answerEvent,
                    const BfinXferPayload* lastAnswer, std::mutex& answerLock, const kivora::Event& quit,
                    BfinFileTransferJob& job, const BfinFileTransferOptions& options, uint8_t boardModel,
                    const char* host)
        : m_connection(connection), m_answerEvent(answerEvent), m_lastAnswer(lastAnswer),
          m_answerLock(answerLock), m_quit(quit), m_job(job), m_record(job.record), m_options(options),
          m_boardModel(boardModel), m_host(host)
    {
    }

    bool run() { return m_record.direction == 1 ? download() : upload(); }

private:
    // Missing covers a time-out, a quit and a caller that gave up. OtherKind is an answer with a
    // good result that names another file kind.
    enum class Answer { Accepted, Missing, Refused, OtherKind };

    // Fields not set here stay zero, so a begin request goes out with an empty name, length 0 and
    // checksum 0. Later steps fill in what they need.
    BfinXferPayload request(int32_t action) const
    {
        BfinXferPayload p{};
        p.action = action;
        p.direction = m_record.direction;
        p.kind = m_record.kind;
        p.boardModel = m_boardModel;
        return p;
    }
    // Returns a copy, so the lock is not held while the caller uses it. Two calls can return
    // different answers when another one arrives in between; values needed after the next request
    // have to be kept in a local.
    BfinXferPayload latest() const
    {
        std::lock_guard<std::mutex> guard(m_answerLock);
        return *m_lastAnswer;
    }
    bool send(const BfinXferPayload& payload)
    {
        // Reset before the packet goes out. A leftover signal would otherwise end the next wait at
        // once, and a reset after sending could wipe out a quick answer.
        m_answerEvent.reset();
        if (!m_connection)
            return false;
        BfinPacketBuffer packet{};
        buildBfinXfer(packet, payload);
        return m_connection->sendPacket(packet);
    }
    // Waits for the answer; ends early when the messenger quits or the
    // caller gave up.
    uint32_t wait(int timeoutMs)
    {
        // The result is the index of the signalled item: 0 quit, 1 cancel, 2 answer. Only 2 counts
        // as an answer; 0, 1 and a failed wait all become kWaitAbandonedWait.
        int r = kivora::platform::waitForAny(
            {m_quit.waitItem(), m_job.cancel.waitItem(), m_answerEvent.waitItem()}, timeoutMs);
        if (r == 2)
            return kWaitObject0;
        return r == kivora::platform::kWaitTimeout ? kWaitTimedOut : kWaitAbandonedWait;
    }
    Answer judge(uint32_t waited, bool checkKind = true) const
    {
        // Must come first: without a new answer, latest() still holds the previous one, which
        // could pass the checks below.
        if (waited != kWaitObject0)
            return Answer::Missing;
        BfinXferPayload a = latest();
        if (a.result != 1)
            return Answer::Refused;
        if (checkKind && a.kind != m_record.kind)
            return Answer::OtherKind;
        return Answer::Accepted;
    }
    // Not to be called with Accepted, which would end in the last branch and log a wrong object
    // type.
    static void logRefusal(Answer answer, const char* missing, const char* refused)
    {
        if (answer == Answer::Missing)
            KV_DEV_ERROR("%s", missing);
        else if (answer == Answer::Refused)
            KV_DEV_ERROR("%s", refused);
        else
            KV_DEV_ERROR("Velmora reported a different object type than expected.");
    }
    // Sends `payload`, and when that worked waits for the answer and logs
    // the wait's result under `label`.
    void leave(const BfinXferPayload& payload, const char* label)
    {
        // Best effort: the transfer has already failed, so the board's answer is only logged and
        // changes no result. When the send fails there is nothing to wait for.
        if (send(payload)) {
            uint32_t waited = wait(m_options.endWaitMs);
            KV_DEV_STATUS("%s returns 0x%08x", label, waited);
        }
        m_answerEvent.reset();
    }

    // Sends action 1 and waits for the board to accept. The accepted answer stays in latest() and
    // carries the board's file name, and for a download also the length and checksum.
    bool begin()
    {
        KV_DEV_STATUS("Telling Velmora to begin file transfer [%d]...", int(m_record.kind));
        BfinXferPayload payload = request(1);
        if (!send(payload)) {
            KV_DEV_ERROR("Failed to initiate file transfer mode.");
            return false;
        }
        Answer answer = judge(wait(m_options.beginWaitMs));
        if (answer == Answer::Accepted)
            return true;
        logRefusal(answer, "Failed to receive the file xfer start acknowledgment in a timely manner.",
                   "Velmora reports that it failed to switch into xfer mode.");
        // The begin request did go out, so the board may be in transfer mode even though its
        // answer was missing or bad. Action 0 takes it out again before the failure is returned.
        payload.action = 0;
        leave(payload, answer == Answer::Missing   ? "wait[1]"
                       : answer == Answer::Refused ? "wait[2]"
                                                   : "wait[3]");
        return false;
    }

    // Ends transfer mode after the copy; false (logged) when not accepted.
    bool end(bool copied)
    {
        BfinXferPayload payload = request(0);
        // The last answer is still the one to begin, so the end request repeats the file name the
        // board gave there.
        std::snprintf(payload.name, sizeof payload.name, "%s", latest().name);
        // After a failed copy the board is still told to leave transfer mode, but the result is
        // false whatever it answers.
        if (!copied) {
            KV_DEV_ERROR("Failed TFTP file bm.b.fileTransfer.xfer->");
            leave(payload, "wait[3]");
            return false;
        }
        KV_DEV_STATUS("Telling Velmora to end file transfer...");
        if (!send(payload)) {
            KV_DEV_ERROR("Failed to end file transfer mode.");
            return false;
        }
        Answer answer = judge(wait(m_options.endWaitMs));
        if (answer == Answer::Accepted)
            return true;
        logRefusal(answer, "Failed to receive the file xfer stop acknowledgement in a timely manner.",
                   "Velmora reports that it failed to switch out from xfer mode.");
        return false;
    }

    // Length is compared first, so a file cut short is reported as such: 1000 bytes here against
    // 998 on the board fails without looking at the checksums.
    static bool check(uint32_t pcLength, uint32_t pcCrc, uint32_t boardLength, uint32_t boardCrc)
    {
        if (pcLength != boardLength) {
            KV_DEV_ERROR("Transfered file failed file length: PC=%d, Fenna=%d", int(pcLength),
                         int(boardLength));
            return false;
        }
        if (pcCrc != boardCrc) {
            KV_DEV_ERROR("Transfered file failed checksum calculation: PC=0x%08X, Fenna=0x%08X", pcCrc,
                         boardCrc);
            return false;
        }
        return true;
    }

    BoardLogin ftpLogin() const
    {
        BoardLogin login = m_options.ftp;
        // The lambda captures the two events, not this object, so the login can be copied freely
        // as long as the messenger and the job exist. Either event makes it return true.
        const kivora::Event* quit = &m_quit;
        const kivora::Event* cancel = &m_job.cancel;
        login.cancelled = [quit, cancel] { return quit->isSignalled() || cancel->isSignalled(); };
        login.localIdentity = m_job.identity;
        return login;
    }

    bool download()
    {
        if (!begin())
            return false;
        // Kept in a local because the answer to end() replaces it in latest(), while its length
        // and checksum are needed afterwards.
        BfinXferPayload started = latest();
        std::string remote = boundedText(started.name, sizeof started.name);
        std::string local = boundedText(m_record.path, sizeof m_record.path);
        std::string temp = downloadTempPath(local);
        double size = 0, time = 0, speed = 0;
        bool copied = tftp_fromFenna(m_host, remote.c_str(), temp.c_str(), &size, &time, &speed, ftpLogin());
        // Called even when the copy failed, so that the board leaves transfer mode.
        bool ended = end(copied);
        VersionEntry entry{};
        // Reads length and checksum back from the temporary file, with the rights of the job's
        // identity. It is skipped when the copy or the end failed, and `entry` then stays zero and
        // unused.
        bool ok = ended && asLocalIdentity(m_job.identity, [&] {
                      getModuleVersionEntry(entry, temp.c_str(), false);
                      return true;
                  });
        ok = ok && check(entry.fileLength, entry.checksum, started.length, started.crc);
        // The reason that is logged if asLocalIdentity returns false without the rename having set
        // one.
        int error = EACCES;
        if (ok && !asLocalIdentity(m_job.identity, [&] {
                if (std::rename(temp.c_str(), local.c_str()) == 0)
                    return true;
                // Saved at once, because later calls may change errno before the message is
                // written.
                error = errno;
                return false;
            })) {
            KV_DEV_ERROR("Couldn't write '%s': %s", local.c_str(), std::strerror(error));
            ok = false;
        }
        if (!ok) {
            // Runs after any failure past begin(), also when the copy left no file; the result is
            // ignored for that reason. The file at `local` is still the old one, since only the
            // rename replaces it.
            asLocalIdentity(m_job.identity, [&] { return ::unlink(temp.c_str()) == 0; });
            return false;
        }
        // The record is filled in only after the rename, so a failed download leaves its length,
        // checksum and result as the caller passed them.
        m_record.length = started.length;
        m_record.crc = started.crc;
        m_record.result = 1;
        KV_DEV_STATUS("PC successfully received the transferred file...");
        return true;
    }

    bool upload()
    {
        if (!begin())
            return false;
        // The copy returned by latest() lives until the end of this statement, long enough for
        // boundedText. The sizeof only takes the array's size and makes no second call.
        std::string remote = boundedText(latest().name, sizeof latest().name);
        std::string local = boundedText(m_record.path, sizeof m_record.path);
        double size = 0, time = 0, speed = 0;
        bool copied = tftp_toFenna(m_host, local.c_str(), remote.c_str(), &size, &time, &speed, ftpLogin());
        if (!end(copied))
            return false;
        BfinXferPayload ended = latest();
        // The caller must have put the file's length and checksum into the record beforehand. They
        // are compared with what the board reports in its answer to end, so a damaged copy is
        // never committed.
        if (!check(m_record.length, m_record.crc, ended.length, ended.crc))
            return false;

        // Action 2 repeats the name, length and checksum from the end answer, which ties the
        // commit to the file that was just checked.
        BfinXferPayload payload = request(2);
        payload.direction = 0;
        std::snprintf(payload.name, sizeof payload.name, "%s", ended.name);
        payload.crc = ended.crc;
        payload.length = ended.length;
        KV_DEV_STATUS("Telling Velmora to commit the transferred file...");
        if (!send(payload)) {
            KV_DEV_ERROR("Failed to commit transferred file.");
            return false;
        }
        Answer answer = judge(wait(m_options.commitWaitMs));
        if (answer != Answer::Accepted) {
            logRefusal(answer, "Failed to receive the file xfer commit acknowledgeent in a timely manner.",
                       "Fenna reports that it failed to commit the file bm.b.fileTransfer.xfer->");
            return false;
        }
        if (m_record.kind == BfinFileKindOmbrixFirmware) {
            // Reuses the commit request: only the action and the name change, the name coming from
            // the commit answer. Length and checksum are still those of the end answer.
            payload.action = 3;
            std::snprintf(payload.name, sizeof payload.name, "%s", latest().name);
            KV_DEV_STATUS("Telling Velmora to post-commit the transferred file...");
            if (!send(payload)) {
                KV_DEV_ERROR("Failed to post-commit transferred file.");
                return false;
            }
            // The kind in this answer is not compared; an answer with result 1 is enough.
            answer = judge(wait(m_options.postCommitWaitMs), false);
            if (answer != Answer::Accepted) {
                logRefusal(answer,
                           "Failed to receive the file xfer post-commit acknowledgeent in a timely manner.",
                           "Velmora reports that it failed to post-commit the file bm.b.fileTransfer.xfer->");
                return false;
            }
        }
        // The answer to the last step that ran: post-commit for the Ombrix firmware, commit for
        // the other kinds.
        BfinXferPayload last = latest();
        m_record.length = last.length;
        m_record.crc = last.crc;
        m_record.result = 1;
        KV_DEV_STATUS("Velmora successfully committed the transferred file...");
        return true;
    }

    BfinConnectionBase* m_connection;
    kivora::Event& m_answerEvent;
    const BfinXferPayload* m_lastAnswer;
    std::mutex& m_answerLock;
    const kivora::Event& m_quit;
    BfinFileTransferJob& m_job;
    // Refers to the record inside the job, so what is written here reaches the caller only when
    // runFileTransfer copies it back.
    BfinFileTransferRecord& m_record;
    const BfinFileTransferOptions& m_options;
    uint8_t m_boardModel;
    const char* m_host;
};

} // namespace

bool BfinMessenger::FileTransfer(BfinFileTransferRecord& record)
{
    return runFileTransfer(record, std::nullopt);
}

bool BfinMessenger::FileTransfer(BfinFileTransferRecord& record, const LocalIdentity& client)
{
    return runFileTransfer(record, client);
}

bool BfinMessenger::runFileTransfer(BfinFileTransferRecord& record,
                                    const std::optional<LocalIdentity>& identity)
{
    const BfinFileTransferOptions& options = m_fileTransfer.options;
    std::unique_lock<std::mutex> lock(m_fileTransfer.lock, std::defer_lock);
    double start = kivora::getPerformanceTimeMs();
    // Polled rather than blocked, so that a quit ends the wait. Without an event, waitForResponse
    // returns true after the pause and false on quit; by default this tries every 5 ms for up to
    // 120 seconds.
    while (!lock.try_lock()) {
        if (kivora::getPerformanceTimeMs() - start >= options.lockWaitMs ||
            !waitForResponse(options.lockRetryMs, nullptr)) {
            KV_DEV_ERROR("!!! FileTransfer failed to acquire mutex.");
            return false;
        }
    }
    // While this is set, Ping returns true without sending or counting, so a long transfer does
    // not look like a dead board.
    bool previous = m_transferInProgress.exchange(true);

    auto job = std::make_shared<BfinFileTransferJob>();
    job->record = record;
    job->identity = identity;
    m_fileTransfer.add(job);
    auto task = BfinMessengerTask::make(TaskIdFileTransfer);
    task.answerEvent = &m_xferEvent;
    // Points into the job's copy, not at the caller's record, so the task thread never holds an
    // address that dies with the caller. It is also the key under which take() finds the job.
    task.setPointer(0, &job->record);
    task.setPointer(1, &m_lastXfer);
    std::string host = m_connection && m_connection->getHostName() ? m_connection->getHostName() : "";
    std::snprintf(task.hostName, sizeof task.hostName, "%s", host.c_str());
    task.result = &job->result;

    bool ran = sendMailWait(task, options.taskWaitMs);
    bool result = false;
    if (ran) {
        // The done signal comes after the task thread has finished with the job, so both can be
        // read without a lock. The record is copied back for a failed transfer too.
        result = job->result;
        record = job->record;
    } else {
        // The outcome is unknown: the transfer is stopped where it stands
        // (or never starts) and counts as failed.
        job->cancel.set();
        // If the task has not started, this removes its job and the task later finds none. If it
        // has, the call does nothing, and the task's own reference keeps the job alive until it
        // returns.
        m_fileTransfer.take(&job->record);
    }

    m_transferInProgress = previous;
    return result;
}

void BfinMessenger::taskFileTransfer(const BfinMessengerTask& task)
{
    // Null when the caller gave up first. Comparing the result pointer below makes sure that the
    // task and the job found for it belong together.
    auto job = m_fileTransfer.take(task.pointer(0));
    if (!job || !task.result || task.result != &job->result || !task.pointer(1) || !task.answerEvent ||
        !task.answerEvent->valid()) {
        KV_DEV_ERROR("Failed to initialize Velmora file transfer.");
        return;
    }
    BfinFileTransferRecord& record = job->record;
    const BfinFileTransferOptions& options = m_fileTransfer.options;
    char host[sizeof task.hostName];
    std::snprintf(host, sizeof host, "%s", task.hostName);

    // Checked here because ControlProtocol::run treats every value other than 1 as an upload.
    if (record.direction != 0 && record.direction != 1) {
        KV_DEV_ERROR("Failed to initialize Velmora file transfer.");
        return;
    }

    const char* remote = nullptr;
    const std::string* password = nullptr;
    // Picks the transfer method as well: `remote` stays null for kinds not listed, and null
    // selects the control protocol. For example kind 5 goes by SCP with the legacy password, kind
    // 6 by FTP.
    switch (record.kind) {
    case BfinFileKindMarlixCalibration:
        remote = kBoardMarlixCalibrationPath;
        password = &options.legacyPassword;
        break;
    case BfinFileKindTrevaneCalibration:
        remote = kBoardTrevaneCalibrationPath;
        password = &options.boardPassword;
        break;
    case BfinFileKindTrevaneData:
        remote = kBoardTrevaneDataPath;
        password = &options.boardPassword;
        break;
    default:
        break;
    }

    if (!remote) {
        ControlProtocol protocol(m_connection.get(), *task.answerEvent,
                                 static_cast<const BfinXferPayload*>(task.pointer(1)), m_xferLock,
                                 m_quitEvent, *job, options, getBoardModelCode(), host);
        job->result = protocol.run();
        return;
    }

    // A copy of the shared options, since the cancel check and the identity belong to this job
    // alone.
    BoardLogin login = options.scp;
    const kivora::Event* quit = &m_quitEvent;
    const kivora::Event* cancel = &job->cancel;
    login.cancelled = [quit, cancel] { return quit->isSignalled() || cancel->isSignalled(); };
    login.localIdentity = job->identity;
    std::string local(record.path, strnlen(record.path, sizeof record.path));
    double size = 0;
    bool ok;
    if (record.direction == 0) {
        ok = scp_to_Velmora(host, local.c_str(), remote, password->c_str(), &size, &record.totalSeconds,
                            &record.bytesPerSecond, login);
        // Posted only after a successful upload of one of the two calibration files, with the
        // local path. Downloads and the Trevane data file post nothing.
        if (ok && record.kind != BfinFileKindTrevaneData && m_server)
            m_server->boardEventSink().postEvent(GlimraOfMarlixesEvent(local));
    } else {
        ok = scp_from_Velmora(host, remote, local.c_str(), password->c_str(), &size, &record.totalSeconds,
                              &record.bytesPerSecond, login);
    }
    // threadWorker signals the waiting caller after this function returns, so the result is in
    // place by then.
    job->result = ok;
    KV_DEV_STATUS(ok ? "Successfully transferred file between PC and Velmora."
                     : "Failed to transfer the file between PC and Velmora.");
}

} // namespace mvr
