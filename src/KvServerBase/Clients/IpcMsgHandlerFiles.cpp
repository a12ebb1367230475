// The client requests that need more than a lookup: file transfers (on a
// worker thread), the station's manufacturing data with the system and LCD
// serials, the stylus serial, the version collection, input-data recording
// and the log bundle.
//
// Files a client names are read and written with that client's file-system
// rights (the peer user of its connection); a client whose user cannot be
// found gets no file access at all.
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Archive/Decompress.h"
#include "KvServerBase/Board/BfinFileTransfer.h"
#include "KvServerBase/LogBundle/LogBundle.h"
#include "KvServerBase/ServerTempFolder.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "KvVexalBase/Crc32.h"
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/PeerUser.h"
#include "KvVexalBase/TFtp.h"
#include "Platform/Kernel/Event.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace mvr {

namespace {

constexpr uint32_t kBoardTransferTimeoutMs = 120000;

// The user comes from the uid at the other end of the connection, the group from that user's
// passwd entry. A uid without an entry is accepted only when it is the server's own, and then gets
// the server's group. In all other cases, a negative socket included, the result is nullopt, which
// the file requests treat as a refusal for a client.
std::optional<LocalIdentity> identityOfSocket(int socket)
{
    if (socket < 0)
        return std::nullopt;
    const auto uid = tcpPeerUid(socket);
    if (!uid)
        return std::nullopt;
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r puts the strings of the entry into this buffer. A uid without an entry is no
    // error to it: it returns 0 and leaves found null, so both are tested below.
    std::vector<char> buffer(16384);
    gid_t gid = static_cast<gid_t>(-1);
    if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        gid = found->pw_gid;
    else if (*uid == ::getuid())
        gid = ::getgid();
    else
        return std::nullopt;
    return LocalIdentity{*uid, gid};
}

// Size (low 32 bits) and word-wise CRC of a file; false when it does not open.
bool fileSizeAndCrc(const std::string& path, uint32_t& size, uint32_t& crc)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The whole file is held in memory for the checksum, so the cost grows with the file. An empty
    // file is accepted and gives size 0.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    size = static_cast<uint32_t>(bytes.size());
    crc = crc32Words(bytes.data(), static_cast<int>(bytes.size()));
    return true;
}

// Record fields are fixed arrays that can be filled to their last byte, so strnlen bounds the
// search for the terminator by the size of the field.
std::string fieldText(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }

// One occurrence at most is replaced. A text without it stays unchanged, and an empty replacement
// cuts it out.
void replaceFirst(std::string& text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
}

// Values 1 to 9 become the digits '1' to '9'. 55 is 'A' minus 10, so 10 gives 'A' and 35 gives
// 'Z'. Zero and negative values give '?'.
char letterCode(int v)
{
    if (v >= 1 && v <= 9)
        return static_cast<char>('0' + v);
    if (v >= 10 && v <= 36)
        return static_cast<char>(55 + v);
    return '?';
}

// The letter 'I' is left out: 8 gives 'H', 9 gives 'J' and 12 gives 'M'.
char monthCode(int v)
{
    if (v >= 1 && v <= 8)
        return static_cast<char>('A' + v - 1);
    if (v >= 9 && v <= 12)
        return static_cast<char>('J' + v - 9);
    return '?';
}

// Digits up to 9, then letters without 'I' and 'O': 17 gives 'H', 18 gives 'J', 22 gives 'N', 23
// gives 'P' and 31 gives 'X'.
char dayCode(int v)
{
    if (v >= 1 && v <= 9)
        return static_cast<char>('0' + v);
    if (v >= 10 && v <= 17)
        return static_cast<char>('A' + v - 10);
    if (v >= 18 && v <= 22)
        return static_cast<char>('J' + v - 18);
    if (v >= 23 && v <= 31)
        return static_cast<char>('P' + v - 23);
    return '?';
}

// The folder a download of the board's logs names, empty for any other
// transfer.
std::string boardLogsFolder(const BfinFileTransferRecord& record, const std::optional<LocalIdentity>& identity)
{
    if (record.direction != 1 || record.kind != BfinFileKindBoardLogs)
        return {};
    const std::string path = fieldText(record.path, sizeof record.path);
    struct stat status {};
    // The check runs with the client's rights, so a folder that the client cannot reach counts as
    // no folder and the transfer goes on as one to a plain file path.
    const bool folder = asLocalIdentity(
        identity, [&] { return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode); });
    return folder ? path : std::string();
}

// Points the record at a new archive in the folder; false when its path
// does not fit.
bool intoFolder(BfinFileTransferRecord& record, const std::string& folder,
                const std::optional<LocalIdentity>& identity)
{
    std::string archive;
    asLocalIdentity(identity, [&] {
        archive = bundleTimestampedPath(folder, "KivoraFennaLogs", ".tar");
        return true;
    });
    // The name must be shorter than the field, not just as long, because the copy below brings no
    // terminator and relies on a zero left behind it.
    if (archive.empty() || archive.size() >= sizeof record.path) {
        KV_DEV_ERROR("No room for the board's logs in '%s'.", folder.c_str());
        return false;
    }
    // Clearing the field first removes the tail of the folder path that came with the request and
    // supplies the terminating zero.
    std::memset(record.path, 0, sizeof record.path);
    std::memcpy(record.path, archive.data(), archive.size());
    return true;
}

// Unpacks the archive into the folder beside it named after it.
bool unpackBoardLogs(const std::string& archivePath, const std::optional<LocalIdentity>& identity)
{
    return asLocalIdentity(identity, [&] {
        Decompress::Decompress archive;
        if (!archive.open(archivePath)) {
            KV_DEV_ERROR("Failed to open Fenna log archive.");
            return false;
        }
        // The result is kept so that the archive is closed after a failed extraction too.
        const bool all = archive.extractAll();
        archive.close();
        return all;
    });
}

}  // namespace

// The text form of a stylus serial value with its model code.
std::string formatStylusSerialText(uint16_t model, uint32_t serial)
{
    // The serial is read as decimal groups: the day above the last eight digits, then two digits
    // of month, two more digits, and four of running number. Model 0x0102 with serial 1503210042
    // gives 'S' for the high byte 1, '2' for the low byte, 'B' for 21 - 10 = 11, 'C' for month 3,
    // 'F' for day 15 and "042", so "S2BCF042". The last group has at least three digits, and 1234
    // prints all four. Groups out of range show as '?'.
    char text[64];
    std::snprintf(text, sizeof text, "%c%c%c%c%c%03d", (model >> 8) == 1 ? 'S' : '?', letterCode(model & 0xFF),
                  letterCode(static_cast<int>((serial / 10000) % 100) - 10),
                  monthCode(static_cast<int>((serial / 1000000) % 100)),
                  dayCode(static_cast<int>(serial / 100000000)), static_cast<int>(serial % 10000));
    return text;
}

// An index past the client list gives nullopt, the same answer as for a client whose user cannot
// be found.
std::optional<LocalIdentity> IpcMsgHandlerServer::clientIdentity(size_t index) const
{
    return index < m_clients.size() ? identityOfSocket(m_clients[index].connection.socket) : std::nullopt;
}

// Everything a transfer needs once it has left the request's thread. Request and reply are copies,
// and the identity is taken while the client's connection is at hand, so the worker does not go
// back to the client list for them.
struct IpcMsgHandlerServer::FileJob {
    IpcMessage request;
    IpcMessage reply;
    int32_t clientId = -1;  // -1: no client to answer (manufacturing data)
    std::optional<LocalIdentity> identity;
};

// The thread object stays in m_workers, also after its work has ended, until waitForWorkers joins
// it. When no thread can be created, std::system_error passes to the caller.
void IpcMsgHandlerServer::startWorker(std::function<void()> work)
{
    std::lock_guard lock(m_workersMutex);
    m_workers.emplace_back(std::move(work));
}

// Joins the workers in batches until a look at the list finds it empty, so a worker started during
// the joins is waited for as well. It must not be called from a worker, which would then join
// itself.
void IpcMsgHandlerServer::waitForWorkers()
{
    for (;;) {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_workersMutex);
            // The list is taken over under the lock but joined without it. A worker that calls
            // startWorker would otherwise wait for the lock while this thread waits for the
            // worker.
            workers.swap(m_workers);
        }
        if (workers.empty())
            return;
        for (std::thread& worker : workers)
            worker.join();
    }
}

// ---- file transfer ----

bool IpcMsgHandlerServer::processFileTransferRequest(const IpcMessage& request, IpcMessage& reply)
{
    if (request.messageId != C2S_FILE_TRANSFER) {
        KV_DEV_ERROR("Illegal messageId=0x%08X.", request.messageId);
        return false;
    }
    size_t index = 0;
    if (!getClientIdxFromSenderId(request.senderId, index))
        return false;
    // The lambda shares ownership of the job, which keeps it alive until the worker is done, long
    // after this method has returned.
    auto job = std::make_shared<FileJob>();
    job->request = request;
    job->reply = reply;
    // The client is remembered by id, not by index, because the list can change before the
    // transfer ends.
    job->clientId = m_clients[index].id;
    job->identity = clientIdentity(index);
    try {
        // A return of true says only that the transfer has started. Its outcome reaches the client
        // later, in the reply that the worker sends.
        startWorker([this, job] {
            runFileTransferJob(*job);
            if (job->clientId >= 0)
                sendToClientId(job->clientId, job->reply);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Carries out one transfer and leaves the outcome in job.reply, where the caller finds it; nothing
// is thrown or returned for a failed one. Kinds 9 and 10 are handled in the server, by its own
// custom values and by the tracking module, and all other kinds go to the board.
void IpcMsgHandlerServer::runFileTransferJob(FileJob& job)
{
    job.reply.messageId = S2C_FILE_TRANSFER_RESULT;
    BfinFileTransferRecord record{};
    std::memcpy(&record, job.request.payload, sizeof record);
    // The path comes from the client and need not be terminated, so the last byte is forced to
    // zero before it is used as a string.
    record.path[sizeof record.path - 1] = '\0';
    // Starts zeroed, so a board transfer that is refused or finds no messenger answers with result
    // 0 and an empty path.
    BfinFileTransferRecord out{};

    if (record.kind != 9 && record.kind != 10) {
        if (!m_boardMessenger) {
            KV_DEV_ERROR("bfin not ready yet for file transfer!");
        } else {
            // Board transfers open the local file with the client's rights;
            // the manufacturing-data job uses the server's own.
            const bool forClient = job.clientId >= 0;
            // A job with clientId -1 has no identity either and is let through. Only a real client
            // without a known user is turned away.
            if (forClient && !job.identity) {
                KV_DEV_ERROR("File transfer refused: the client's user is unknown.");
            } else {
                // The board's logs asked into a folder arrive there as a
                // time-stamped archive, unpacked beside it on request.
                const std::string folder = boardLogsFolder(record, job.identity);
                // For a folder request the record's path is replaced by the archive path before
                // the transfer starts. If that fails, the && below keeps the board from being
                // asked at all.
                bool ok = folder.empty() || intoFolder(record, folder, job.identity);
                ok = ok && m_boardMessenger->FileTransfer(record, forClient ? &*job.identity : nullptr);
                // Unpacking comes after a successful transfer and counts towards the result: the
                // client gets 0 when the archive arrived but did not unpack.
                if (ok && !folder.empty() && record.reserved0 != 0)
                    ok = unpackBoardLogs(fieldText(record.path, sizeof record.path), job.identity);
                out = record;
                out.result = ok ? 1 : 0;
                // The client gets back the folder it asked for, not the name of the archive made
                // inside it. The folder was read from a field of the same size, so it fits.
                if (!folder.empty())
                    std::snprintf(out.path, sizeof out.path, "%s", folder.c_str());
            }
        }
    } else {
        const std::string path = fieldText(record.path, sizeof record.path);
        const bool exporting = record.direction != 0;
        bool ok = false;
        if (!job.identity && job.clientId >= 0) {
            KV_DEV_ERROR("File transfer refused: the client's user is unknown.");
        } else if (record.kind == 9) {
            ServerCustomValues custom;
            {
                // The function is copied under the lock and called without it, so file work in it
                // does not hold up the threads that need m_lock. When none has been set, the
                // transfer ends with result 0.
                std::lock_guard lock(m_lock);
                custom = m_serverCustomValues;
            }
            // The file is read or written with the client's rights; the
            // values themselves are the server's.
            if (custom)
                ok = custom(exporting, path, job.identity ? &*job.identity : nullptr);
        } else {
            ServerTracking* tracking = m_tracking.load();
            ITracking* module = tracking ? tracking->module() : nullptr;
            if (module)
                ok = asLocalIdentity(job.identity, [&] {
                    return exporting ? module->ExportCustomValues(path.c_str())
                                     : module->ImportCustomValues(path.c_str());
                });
        }
        out = record;
        // The record came from the client, so its result, length and checksum are reset. They stay
        // 0 unless the transfer works and the file can be read back.
        out.result = 0;
        out.length = 0;
        out.crc = 0;
        uint32_t size = 0, crc = 0;
        // The file is read again after the export or import, with the client's rights, to report
        // its size and checksum. If it cannot be opened then, the whole transfer counts as failed.
        if (ok && asLocalIdentity(job.identity, [&] { return fileSizeAndCrc(path, size, crc); })) {
            out.result = 1;
            out.length = size;
            out.crc = crc;
        }
    }
    std::memcpy(job.reply.payload, &out, sizeof out);
}

// Takes the same lock under which runFileTransferJob copies the function. A transfer that has
// already made its copy finishes with the earlier one.
void IpcMsgHandlerServer::setServerCustomValues(ServerCustomValues custom)
{
    std::lock_guard lock(m_lock);
    m_serverCustomValues = std::move(custom);
}

// ---- manufacturing data and serials ----

void IpcMsgHandlerServer::refreshManufacturingData()
{
    {
        // Both serials are emptied before the fetch begins, so they read as empty, not as the
        // previous values, while it runs and after it fails.
        std::lock_guard lock(m_lock);
        m_systemSerial = SerialNumberRecord{};
        m_lcdSerial = SerialNumberRecord{};
    }
    std::string name = makeUniqueTempFile("mfg");
    if (name.empty())
        return;
    ::unlink(name.c_str());
    name += ".mfg";
    // clientId keeps its default of -1 and identity stays empty. runFileTransferJob therefore uses
    // the server's own rights for the temporary file and no client is answered.
    auto job = std::make_shared<FileJob>();
    job->request.clear();
    job->request.messageId = C2S_FILE_TRANSFER;
    BfinFileTransferRecord record{};
    record.direction = 1;
    record.kind = 8;
    std::snprintf(record.path, sizeof record.path, "%s", name.c_str());
    std::memcpy(job->request.payload, &record, sizeof record);
    job->reply.clear();
    startWorker([this, job, name] {
        runFileTransferJob(*job);
        BfinFileTransferRecord result{};
        // The job reports only through its reply payload, so the result is read back from there.
        // The file is parsed only after a successful transfer and removed in either case.
        std::memcpy(&result, job->reply.payload, sizeof result);
        if (result.result != 0) {
            parseManufacturingDataFile(name);
        } else {
            KV_DEV_ERROR("! Failed to retrieve manufacturing data !");
        }
        ::unlink(name.c_str());
    });
}

// Each line holds a key and a value split at the first semicolon: "sys_sn;AB;12" gives the key
// "sys_sn" and the value "AB;12". Other keys are passed over, and a repeated key replaces the
// earlier value. The result is true even when the file does not open or holds neither serial.
bool IpcMsgHandlerServer::parseManufacturingDataFile(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t semicolon = line.find(';');
        // Both sides of the semicolon must have text, so ";AB12", "lcd_sn;" and an empty line are
        // logged and skipped. The rest of the file is still read.
        const bool valid =
            semicolon != std::string::npos && semicolon > 0 && line.size() >= 2 && semicolon + 1 < line.size();
        if (!valid) {
            KV_DEV_ERROR("[mfg] parsed invalid line : %s", line.c_str());
            continue;
        }
        const std::string key = line.substr(0, semicolon);
        const std::string value = line.substr(semicolon + 1, 63);
        // Locked for one line at a time, so the lock is not held while the file is being read.
        std::lock_guard lock(m_lock);
        if (key == "sys_sn") {
            m_systemSerial = SerialNumberRecord{};
            std::snprintf(m_systemSerial.text, sizeof m_systemSerial.text, "%s", value.c_str());
        } else if (key == "lcd_sn") {
            m_lcdSerial = SerialNumberRecord{};
            std::snprintf(m_lcdSerial.text, sizeof m_lcdSerial.text, "%s", value.c_str());
        }
    }
    return true;
}

SerialNumberRecord IpcMsgHandlerServer::stylusSerialRecord() const
{
    // Stays all zero, with an empty text, when stylus 0 has no state or its state is not a
    // StylusState.
    SerialNumberRecord record{};
    const auto it = m_stylusStates.find(0);
    auto* stylus = it == m_stylusStates.end() ? nullptr : dynamic_cast<StylusState*>(it->second);
    if (!stylus)
        return record;
    uint16_t model = 0;
    uint32_t serial = 0;
    uint8_t ex[kStylusEepromExSize] = {};
    // The extended data is preferred. If it is absent or its read fails, model and serial come
    // from the basic block, where they lie at offsets 0 and 4 instead of 12 and 16.
    if (stylus->hasEepromExData() && stylus->getEepromExData(ex)) {
        uint32_t word = 0;
        // The fields are copied out with memcpy because a byte array gives no guarantee of
        // alignment for wider types.
        std::memcpy(&word, ex + 12, 4);
        model = static_cast<uint16_t>(word & 0xFFFF);
        std::memcpy(&serial, ex + 16, 4);
    } else {
        uint8_t basic[kStylusEepromSize] = {};
        stylus->getEepromData(basic);
        std::memcpy(&model, basic, 2);
        std::memcpy(&serial, basic + 4, 4);
    }
    record.stylusModel = model;
    record.stylusSerial = serial;
    record.stylusType = stylus->getStylusType();
    std::snprintf(record.text, sizeof record.text, "%s", formatStylusSerialText(model, serial).c_str());
    return record;
}

bool IpcMsgHandlerServer::processSerialNumberRequest(const IpcMessage& request, IpcMessage& reply)
{
    size_t index = 0;
    if (!getClientIdxFromSenderId(request.senderId, index))
        return false;
    // For the system and LCD serials only the text is filled in, so the stylus fields of the reply
    // stay zero. All three requests are answered with the same message id.
    SerialNumberRecord record{};
    switch (request.messageId) {
    case C2S_GET_STYLUS_SERIAL:
        record = stylusSerialRecord();
        break;
    case C2S_GET_SYSTEM_SERIAL:
        std::memcpy(record.text, m_systemSerial.text, sizeof record.text);
        break;
    case C2S_GET_LCD_SERIAL:
        std::memcpy(record.text, m_lcdSerial.text, sizeof record.text);
        break;
    default:
        return false;
    }
    std::memcpy(reply.payload, &record, sizeof record);
    reply.messageId = S2C_SERIAL_NUMBER;
    return replyToSender(request.senderId, reply);
}

// ---- version collection ----

void IpcMsgHandlerServer::RefreshVersionCollection()
{
    std::lock_guard lock(m_lock);
    // Cleared before the entries are emptied and set again only at the end, once the board's
    // versions are in.
    m_versionReady = false;
    *m_versions = VersionCollection{};
    getOsVersionEntry(m_versions->entries[kVersionWindows]);
    // The program's own entry is read once per run: its file CRC covers the
    // whole executable, too long to hold the lock for while clients wait.
    m_versions->entries[kVersionTrackingServer] = ownProgramVersionEntry();
    ServerTracking* tracking = m_tracking.load();
    ITracking* module = tracking ? tracking->module() : nullptr;
    // Without a tracking module, or with another provider, the file names of the second set are
    // looked up.
    const bool camera = module && module->GetTrackingProviderId() == 1;
    const std::string acquisition =
        camera ? std::string("KvImageAcquisitionMarlix") + "64" + ".dll" : std::string("NPTrackingTools") + "x64" + ".dll";
    const std::string library = camera ? std::string("CameraLibrary") + "2008" + "x64" + "S.dll"
                                       : std::string("cameralibrary") + "x64" + ".dll";
    getModuleVersionEntry(m_versions->entries[kVersionMarlixTools], acquisition.c_str(), false);
    getModuleVersionEntry(m_versions->entries[kVersionMarlixSdk], library.c_str(), false);
    // The descriptions are shortened in a fixed order, each word once: "Camera Tracking Tools"
    // first loses "Camera " and then "Tracking ", which leaves "Tools". The operating system's
    // entry is not in the list and keeps its text.
    for (size_t i : {size_t(kVersionTrackingServer), size_t(kVersionMarlixTools), size_t(kVersionMarlixSdk)}) {
        VersionEntry& entry = m_versions->entries[i];
        std::string text = fieldText(entry.description, sizeof entry.description);
        replaceFirst(text, "NaturalPoint", "Marlix");
        replaceFirst(text, "OptiTrack", "Marlix");
        replaceFirst(text, "Camera ", "");
        replaceFirst(text, "Tracking ", "");
        // The field is cleared so that no end of the longer old text stays behind the new one.
        std::memset(entry.description, 0, sizeof entry.description);
        std::snprintf(entry.description, sizeof entry.description, "%s", text.c_str());
    }
    // Without the board's versions the collection is not ready: a collection
    // refreshed before they came would otherwise count as complete for good.
    bool boardVersions = true;
    // With no board messenger there is nothing to wait for, and the collection counts as ready
    // without board versions.
    if (m_boardMessenger && !m_boardMessenger->copyBoardVersions(m_versions.get())) {
        KV_DEV_WARN("Version info not ready yet.");
        boardVersions = false;
    }
    m_versionReady = boardVersions;
    logVersionCollection(*m_versions);
}

VersionCollection IpcMsgHandlerServer::versionCollection() const
{
    std::lock_guard lock(m_lock);
    return *m_versions;
}

// ---- input-data recording ----

bool IpcMsgHandlerServer::processRecordData(const IpcMessage& request, IpcMessage& reply)
{
    size_t index = 0;
    if (!getClientIdxFromSenderId(request.senderId, index))
        return false;
    if (request.messageId == C2S_SET_RECORD_DATA) {
        int32_t on = 0;
        // Only the value 1 turns recording on; any other value turns it off. This request gets no
        // reply.
        std::memcpy(&on, request.payload, sizeof on);
        startRecordData(on == 1);
        return true;
    }
    if (!m_clients[index].sender)
        return false;
    RecordDataRecord record{};
    record.recording = m_recording ? 1 : 0;
    // The path is kept after recording stops, so this reply still names the last recording.
    // recordDataFileName, in contrast, gives an empty name then.
    std::snprintf(record.path, sizeof record.path, "%s", m_recordPath.c_str());
    std::memcpy(reply.payload, &record, sizeof record);
    reply.messageId = S2C_RECORD_DATA;
    return replyToSender(request.senderId, reply);
}

void IpcMsgHandlerServer::startRecordData(bool on)
{
    std::lock_guard lock(m_lock);
    // A new name is made only when recording goes from off to on. A second start keeps the current
    // file name, though the stylus and the module are told again.
    if (on && !m_recording) {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        tm local{};
        const time_t seconds = now.tv_sec;
        ::localtime_r(&seconds, &local);
        char name[64];
        // tm counts years from 1900 and months from 0, hence the additions. Microseconds are cut
        // to milliseconds: 14:05:09 with 37250 microseconds ends the name in "_140509037.tid".
        std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d%03d.tid", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
        std::string folder = m_recordFolder.empty() ? kivora::Logger::getInstance()->getLogDirectory() : m_recordFolder;
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        m_recordPath = folder + name;
    }
    // Path and flag are both set before the stylus and the module are switched, so a call to
    // recordDataFileName made from there already gets the new name.
    m_recording = on;
    const auto it = m_stylusStates.find(0);
    if (auto* stylus = it == m_stylusStates.end() ? nullptr : dynamic_cast<StylusState*>(it->second))
        stylus->setRecordingInput(on);
    ServerTracking* tracking = m_tracking.load();
    if (ITracking* module = tracking ? tracking->module() : nullptr)
        module->SetRecordData(on);
}

std::string IpcMsgHandlerServer::recordDataFileName() const
{
    std::lock_guard lock(m_lock);
    return m_recording ? m_recordPath : std::string();
}

int IpcMsgHandlerServer::leftRightListenerCount() const
{
    std::lock_guard lock(m_lock);
    int count = 0;
    for (const ClientRecord& client : m_clients)
        count += client.leftRightListener ? 1 : 0;
    return count;
}

bool IpcMsgHandlerServer::isRecording() const
{
    std::lock_guard lock(m_lock);
    return m_recording;
}

// ---- log bundle ----

namespace {

// What the bundle reaches through the handler; cleared when it goes.
struct BundleLink {
    // Guards both members and is held through each use of them, so closeBundleLink cannot clear
    // them in the middle of a call.
    std::mutex mutex;
    ServerBoardMessenger* board = nullptr;
    // A function and not a pointer, so each use asks for the module that is current at that
    // moment. An empty function marks the handler as gone.
    std::function<ITracking*()> module;
};

class BundleBoard : public LogBundleBoard {
public:
    explicit BundleBoard(std::shared_ptr<BundleLink> link) : m_link(std::move(link)) {}
    bool fetchBoardLogs(const std::string& tarPath, std::uint32_t) override
    {
        // Held for the whole transfer: closing the link waits until the board is done.
        std::lock_guard lock(m_link->mutex);
        if (!m_link->board)
            return false;
        BfinFileTransferRecord record{};
        record.direction = 1;
        record.kind = 7;
        // A path that does not fit is refused here, since snprintf would cut it and the archive
        // would go to another name.
        if (tarPath.size() >= sizeof record.path)
            return false;
        std::snprintf(record.path, sizeof record.path, "%s", tarPath.c_str());
        // The staging folder is the server's own: its rights are used.
        return m_link->board->FileTransfer(record, nullptr);
    }

private:
    std::shared_ptr<BundleLink> m_link;
};

class BundleTracking : public LogBundleTracking {
public:
    explicit BundleTracking(std::shared_ptr<BundleLink> link) : m_link(std::move(link)) {}
    void saveDebugImages(const DebugImagesRequest& request) override
    {
        {
            // The inner block ends the lock before completion is signalled, so whoever wakes up
            // does not run into a mutex still held here.
            std::lock_guard lock(m_link->mutex);
            ITracking* module = m_link->module ? m_link->module() : nullptr;
            if (module) {
                DebugImagesRecord record{};
                std::snprintf(record.folder, sizeof record.folder, "%s", request.folder.c_str());
                std::snprintf(record.rootName, sizeof record.rootName, "%s", request.rootName.c_str());
                record.imageType = request.imageType;
                module->SaveDebugImages(record);
            }
        }
        // The module saves synchronously and does not signal completion.
        if (request.done)
            request.done->set();
    }

private:
    std::shared_ptr<BundleLink> m_link;
};

}  // namespace

void IpcMsgHandlerServer::setLogBundlePassword(const std::string& password)
{
    std::lock_guard lock(m_lock);
    m_bundlePassword = password;
}

bool IpcMsgHandlerServer::processSaveLogFiles(const IpcMessage& request, IpcMessage& reply)
{
    size_t index = 0;
    if (!getClientIdxFromSenderId(request.senderId, index))
        return false;
    // The answer is sent later from the bundle's callback, when an index might stand for another
    // client, so the id is kept.
    const int32_t clientId = m_clients[index].id;
    const std::optional<LocalIdentity> identity = clientIdentity(index);

    // One link is made at the first request and shared by the later ones. It keeps the board
    // messenger known at that moment, while the module is looked up on each use.
    if (!m_bundleLink) {
        auto created = std::make_shared<BundleLink>();
        created->board = m_boardMessenger;
        created->module = [this]() -> ITracking* {
            ServerTracking* tracking = m_tracking.load();
            return tracking ? tracking->module() : nullptr;
        };
        m_bundleLink = created;
    }
    auto link = std::static_pointer_cast<BundleLink>(m_bundleLink);
    LogBundleSettings settings;
    // With no password set, the settings keep their own default.
    if (!m_bundlePassword.empty())
        settings.password = m_bundlePassword;
    // Client files and the zip are reached only with the client's rights.
    settings.clientMayAccess = [identity](const std::string& path, bool forWriting) {
        if (!identity)
            return false;
        std::string target = path;
        // For writing, the folder is tested because the file itself need not exist yet:
        // "logs/a.zip" tests "logs/", and "a.zip" without a slash tests ".".
        if (forWriting) {
            const size_t slash = target.find_last_of('/');
            target = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
        }
        return asLocalIdentity(identity, [&] { return ::access(target.c_str(), forWriting ? W_OK : R_OK) == 0; });
    };
    auto board = m_boardMessenger ? std::make_shared<BundleBoard>(link) : nullptr;
    auto tracking = m_tracking.load() ? std::make_shared<BundleTracking>(link) : nullptr;
    // The caller's reply is only a reference, and the callback can run after this method has
    // returned, so it works on a copy.
    auto replyCopy = std::make_shared<IpcMessage>(reply);
    // The callback holds the link weakly and touches the handler only after it has locked the link
    // and found it open.
    std::weak_ptr<BundleLink> weak = link;
    return startLogBundle(board, tracking, settings, logBundleRequestFromPayload(request.payload),
                          [this, weak, replyCopy, clientId](const LogBundleResult& result) {
                              auto alive = weak.lock();
                              if (!alive)
                                  return;
                              // Held until the reply is sent. closeBundleLink waits for the same
                              // mutex, so the handler cannot close the link during the send.
                              std::lock_guard lock(alive->mutex);
                              // The module function is tested and not the board, because the board
                              // is null as well when there never was one.
                              if (!alive->module)
                                  return;  // the handler has gone
                              replyCopy->messageId = S2C_SAVE_LOGFILES_RESULT;
                              writeLogBundleReplyPayload(result, replyCopy->payload);
                              sendToClientId(clientId, *replyCopy);
                          });
}

// Has to run before the handler is destroyed, since the link's function and the bundle callback
// use its this pointer. It waits for a board transfer, an image save or a reply in progress; later
// ones find the link empty and leave the handler alone.
void IpcMsgHandlerServer::closeBundleLink()
{
    if (!m_bundleLink)
        return;
    auto link = std::static_pointer_cast<BundleLink>(m_bundleLink);
    std::lock_guard lock(link->mutex);
    link->board = nullptr;
    link->module = nullptr;
}

}  // namespace mvr
