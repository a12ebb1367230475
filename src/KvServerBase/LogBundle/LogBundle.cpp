/*
 * Gathers logs, debug images and client-named files in a temporary folder tree and zips that tree
 * into the requested folder. A payload is decoded into a LogBundleRequest, startLogBundle runs
 * LogBundle::run on its own thread, and the result given to the reply callback can be encoded as a
 * reply payload. run fills one sub-folder per source, then FindFilesRecursively adds the tree to
 * the zip. Failing to get the staging folder, the board logs or the zip ends the bundle as not
 * completed, while a file that cannot be copied or images that come too late do not stop it.
 */
#include "KvServerBase/LogBundle/LogBundle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Archive/Decompress.h"
#include "KvServerBase/ServerTempFolder.h"
#include "Platform/Kernel/Event.h"

namespace mvr {

namespace {

namespace fs = std::filesystem;

// The worker's log lines carry the name of the message handler's worker,
// which runs the bundle.
constexpr const char* kWorkerName =
    "mvr::IpcMsgHandlerServer::thread_processSaveLogfilesAndDebugImagesRequest";
// Longest text in characters without the NUL; the payload fields are one byte longer (kTextField).
constexpr std::size_t kPathField = 260;
constexpr int kMaxExtraFiles = 25;

#define BUNDLE_ERROR(function, ...)                                                                          \
    ::kivora::Logger::getInstance()->logMessage(__FILE__, __LINE__, function, ::kivora::LOG_DEVELOPER,       \
                                                ::kivora::LOG_ERROR, false, __VA_ARGS__)

struct FolderEntry {
    std::string name;
    bool folder = false;
};

// The folder's entries in name order ("." and ".." left out).
std::vector<FolderEntry> listFolder(const std::string& folder)
{
    std::vector<FolderEntry> entries;
    std::error_code ec;
    // The error_code overloads report trouble without throwing, so a missing or unreadable folder
    // yields an empty list. An entry whose type cannot be read is listed as a file.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        entries.push_back({it->path().filename().string(), it->is_directory(typeError)});
    }
    // Directory order is unspecified; sorting gives the copies and the zip entries a stable order.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

bool makeFolder(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // create_directories returns false for a folder that already exists, so the test is whether
    // the folder is there afterwards.
    return fs::is_directory(path, ec);
}

// Copies over an existing copy; errno-style code on failure.
int copyFile(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
}

std::string fileNameOf(const std::string& path)
{
    // Both separators count, because the path comes from a client: "C:\logs\a.txt" gives "a.txt".
    // A path that ends in a separator gives an empty name.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWithIgnoringCase(const std::string& text, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

std::string cut(const std::string& text, std::size_t length)
{
    return text.size() > length ? text.substr(0, length) : text;
}

std::string temporaryFolder(const LogBundleSettings& settings)
{
    return settings.tempFolder.empty() ? userTempFolder() : settings.tempFolder;
}

// Removes the staging folder with everything in it when the bundle ends,
// whichever way it ends.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& parent)
    {
        if (parent.empty())
            return;
        std::string pattern = parent + "/dirLogsXXXXXX";
        // mkdtemp replaces the six X characters in place, so the pattern then holds the real path.
        // On failure m_path stays empty, which run tests and the destructor skips.
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~StagingFolder()
    {
        if (!m_path.empty()) {
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
    }
    // A copy would make two objects remove the same folder, the first while the other still uses
    // it.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string processLogFolder()
{
    const std::string logFile = kivora::Logger::getInstance()->getLogFilePath();
    const std::size_t slash = logFile.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : logFile.substr(0, slash);
}

const char* imageRootName(std::int32_t imageType)
{
    switch (imageType) {
    case 4:
        return "Segmented";
    case 6:
        return "Greyscale";
    default:
        return "Image";
    }
}

} // namespace

namespace {

constexpr std::size_t kResultOffset = 4;
constexpr std::size_t kImageTypeOffset = 8;
constexpr std::size_t kFolderOffset = 12;
constexpr std::size_t kCountOffset = 276;
constexpr std::size_t kFilesOffset = 280;
constexpr std::size_t kTextField = 261;
// 280 + 25 * 261 = 6805, and 3 padding bytes bring the payload to 6808.
static_assert(kFilesOffset + kMaxExtraFiles * kTextField + 3 == kLogBundlePayloadSize);

std::int32_t readI32(const std::uint8_t* p)
{
    // Assembles the value from little-endian bytes, so the payload needs no alignment. The top
    // byte is widened as unsigned because it can reach the sign bit.
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24));
}

std::string readText(const std::uint8_t* p)
{
    // strnlen bounds the read for a field that has no NUL.
    const char* text = reinterpret_cast<const char*>(p);
    return std::string(text, strnlen(text, kPathField));
}

} // namespace

LogBundleRequest logBundleRequestFromPayload(const void* payload)
{
    const auto* p = static_cast<const std::uint8_t*>(payload);
    LogBundleRequest request;
    request.imageType = readI32(p + kImageTypeOffset);
    request.destinationFolder = readText(p + kFolderOffset);
    request.extraFileCount = readI32(p + kCountOffset);
    // Every slot is read whatever the count says, so the list has 25 items, with empty strings for
    // blank slots; run applies the count.
    for (int i = 0; i < kMaxExtraFiles; ++i)
        request.extraFiles.push_back(readText(p + kFilesOffset + std::size_t(i) * kTextField));
    return request;
}

void writeLogBundleReplyPayload(const LogBundleResult& result, void* payload)
{
    auto* p = static_cast<std::uint8_t*>(payload);
    // Clearing first also supplies the terminator: at most 260 characters are copied into a field
    // of 261.
    std::memset(p, 0, kLogBundlePayloadSize);
    p[kResultOffset] = result.completed ? 1 : 0;
    if (result.completed) {
        const std::string path = cut(result.zipPath, kPathField);
        std::memcpy(p + kFolderOffset, path.data(), path.size());
    }
}

std::string bundleTimestampedPath(const std::string& folder, const std::string& name,
                                  const std::string& extension)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return bundleTimestampedPath(folder, name, extension, now);
}

std::string bundleTimestampedPath(const std::string& folder, const std::string& name,
                                  const std::string& extension, const timespec& now)
{
    std::tm local{};
    // localtime_r fills the caller's own struct, so bundles on different threads share no buffer.
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    // The milliseconds are padded to three digits, so 42000000 ns ends the stamp with "042_".
    std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d_%03ld_", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1000000);
    std::string base = folder;
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += '/';
    const std::string path = base + stamp + name + extension;
    struct stat st {};
    // lstat does not follow links, so a dangling link also counts as taken. A missing folder gives
    // ENOENT too and comes to light only when the path is used.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return path;
    std::string unique = base + stamp + name + "XXXXXX";
    // mkstemp creates the file, which reserves the name. A caller that gives up has to unlink it,
    // even if it wrote nothing.
    const int fd = ::mkstemp(unique.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return unique;
}

void FindFilesRecursively(const std::string& folder, const std::string& pattern, ZipHandle* writer,
                          const std::string& root)
{
    // The first call fixes the root and the recursion hands it down; otherwise files in
    // sub-folders would lose their folder names.
    const std::string rootFolder = root.empty() ? folder : root;
    const std::vector<FolderEntry> entries = listFolder(folder);
    for (const FolderEntry& entry : entries) {
        if (entry.folder)
            FindFilesRecursively(folder + "/" + entry.name, pattern, writer, rootFolder);
    }
    // fnmatch would demand a dot for "*.*", so names without an extension would be left out.
    const bool everything = pattern == "*.*" || pattern == "*";
    for (const FolderEntry& entry : entries) {
        if (entry.folder || (!everything && fnmatch(pattern.c_str(), entry.name.c_str(), FNM_CASEFOLD) != 0))
            continue;
        const std::string fullPath = folder + "/" + entry.name;
        // With root "/s", "/s/Fenna/a.log" becomes "Fenna/a.log". The min keeps substr from
        // throwing when the root is longer than the path.
        std::string entryName = fullPath.substr(std::min(fullPath.size(), rootFolder.size()));
        while (!entryName.empty() && (entryName.front() == '/' || entryName.front() == '\\'))
            entryName.erase(0, 1);
        const ZipResult added = zipWriterAddFile(writer, entryName.c_str(), fullPath.c_str());
        // A file that cannot be added is logged and the walk goes on with the next one.
        if (added != ArchiveOk)
            BUNDLE_ERROR("FindFilesRecursively", "Failed to add file, %s, to the zip with error: %s",
                         fullPath.c_str(), Decompress::zipErrorText(added).c_str());
    }
}

LogBundle::LogBundle(LogBundleBoard* board, LogBundleTracking* tracking, LogBundleSettings settings)
    : m_board(board), m_tracking(tracking), m_settings(std::move(settings))
{
}

LogBundleResult LogBundle::run(const LogBundleRequest& request)
{
    LogBundleResult abandoned;
    if (m_board == nullptr || m_tracking == nullptr)
        return abandoned;
    // Without a callback every access is allowed.
    const auto mayAccess = [this](const std::string& path, bool forWriting) {
        return !m_settings.clientMayAccess || m_settings.clientMayAccess(path, forWriting);
    };

    // Its destructor clears the tree on each return below, and also when an exception leaves run.
    StagingFolder staging(temporaryFolder(m_settings));
    if (staging.path().empty())
        return abandoned;
    const std::string fenna = staging.path() + "/Fenna";
    if (!makeFolder(fenna))
        return abandoned;

    // The board's logs.
    const std::string tarPath = bundleTimestampedPath(fenna, "KivoraFennaLogs", ".tar");
    // The name may already exist as an empty file from bundleTimestampedPath, or hold part of a
    // transfer, so it is unlinked on failure.
    if (tarPath.empty() || !m_board->fetchBoardLogs(tarPath, m_settings.boardTimeoutMs)) {
        if (!tarPath.empty())
            ::unlink(tarPath.c_str());
        return abandoned;
    }
    {
        // The tar is unlinked once it is unpacked, before the zip step, so that the bundle does
        // not carry the same logs twice.
        Decompress::Decompress archive;
        if (!archive.open(tarPath)) {
            BUNDLE_ERROR(kWorkerName, "Failed to open Fenna log archive.");
            return abandoned;
        }
        for (int i = 0; i < archive.getEntryCount(); ++i)
            archive.extract(i);
        archive.close();
        ::unlink(tarPath.c_str());
    }

    // The server's and the service's logs, then every other binary log.
    const std::string logFolder = m_settings.logFolder.empty() ? processLogFolder() : m_settings.logFolder;
    const std::string server = staging.path() + "/Server";
    // Not checked, as for the folders made further down: if it is missing, the copies into it fail
    // and the bundle continues.
    makeFolder(server);
    const std::vector<FolderEntry> logs =
        logFolder.empty() ? std::vector<FolderEntry>() : listFolder(logFolder);
    std::vector<std::string> serverLogs;
    for (const char* prefix : {"KVTrackingServer", "KVTrackingService"}) {
        for (const FolderEntry& entry : logs) {
            if (entry.folder || strncasecmp(entry.name.c_str(), prefix, std::strlen(prefix)) != 0)
                continue;
            copyFile(logFolder + "/" + entry.name, server + "/" + entry.name);
            // Noted even if the copy failed, so the second pass leaves this log out of Clients.
            serverLogs.push_back(entry.name);
        }
    }
    const std::string clients = staging.path() + "/Clients";
    makeFolder(clients);
    for (const FolderEntry& entry : logs) {
        // Only names ending in ".kvl" go to Clients, while the server pass above takes any
        // extension.
        if (entry.folder || !endsWithIgnoringCase(entry.name, ".kvl"))
            continue;
        const bool isServerLog =
            std::any_of(serverLogs.begin(), serverLogs.end(), [&entry](const std::string& s) {
                return strcasecmp(s.c_str(), entry.name.c_str()) == 0;
            });
        if (isServerLog)
            continue;
        const std::string source = logFolder + "/" + entry.name;
        if (const int error = copyFile(source, clients + "/" + entry.name); error != 0)
            BUNDLE_ERROR(kWorkerName, "Failed to save %s to zip file: Error %s", source.c_str(),
                         kivora::win32ErrorText(error).c_str());
    }

    // Debug images of the tracking module.
    const std::string images = staging.path() + "/Images";
    makeFolder(images);
    {
        kivora::platform::Event done(false, false);
        if (done.valid()) {
            DebugImagesRequest imagesRequest;
            imagesRequest.done = &done;
            imagesRequest.folder = cut(images + "/", kPathField);
            imagesRequest.rootName = imageRootName(request.imageType);
            imagesRequest.imageType = request.imageType;
            m_tracking->saveDebugImages(imagesRequest);
            // Waits so that the zip step does not run ahead of the images. After the timeout the
            // bundle goes on with whatever the folder holds.
            done.wait(static_cast<int>(m_settings.imagesTimeoutMs));
        }
    }

    // Files the client names.
    const std::string coreLibs = staging.path() + "/CoreLibs";
    makeFolder(coreLibs);
    // A count outside the range is not clamped: 26 takes no files at all.
    if (request.extraFileCount >= 1 && request.extraFileCount <= kMaxExtraFiles) {
        // The list is bounded as well, since a request not built from a payload may hold fewer
        // names than its count.
        const std::size_t count =
            std::min<std::size_t>(std::size_t(request.extraFileCount), request.extraFiles.size());
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& path = request.extraFiles[i];
            if (path.empty())
                continue;
            // A refused file is reported as EACCES through the same log line as a failed copy.
            // Files from different folders that share a name overwrite each other, and the last
            // one stays.
            const int error =
                mayAccess(path, false) ? copyFile(path, coreLibs + "/" + fileNameOf(path)) : EACCES;
            if (error != 0)
                BUNDLE_ERROR(kWorkerName, "Failed to save %s to zip file: Error %s", path.c_str(),
                             kivora::win32ErrorText(error).c_str());
        }
    }

    // The zip: when it cannot be made, the bundle failed.
    const std::string zipPath = bundleTimestampedPath(request.destinationFolder, "KivoraSystemLogs", ".zip");
    // The check needs the final path, so it comes after the name is chosen; by then the file may
    // exist and is unlinked on refusal.
    if (zipPath.empty() || !mayAccess(zipPath, true)) {
        if (!zipPath.empty())
            ::unlink(zipPath.c_str());
        return abandoned;
    }
    ZipHandle* writer = zipWriterCreate(zipPath.c_str(), 0, ZipKindFileName, m_settings.password.c_str());
    if (writer == nullptr) {
        BUNDLE_ERROR(kWorkerName, "Failed to create the bundle %s: %s", zipPath.c_str(),
                     Decompress::zipErrorText(ArchiveRecent).c_str());
        ::unlink(zipPath.c_str());
        return abandoned;
    }
    // No root is passed, so entry names start at the staging folder: "Server/...", "Clients/..."
    // and so on.
    FindFilesRecursively(staging.path(), "*.*", writer);
    // The zip counts as written only if closing succeeds; otherwise the partial file is removed.
    if (const ZipResult closed = zipHandleClose(writer); closed != ArchiveOk) {
        BUNDLE_ERROR(kWorkerName, "Failed to finish the bundle %s: %s", zipPath.c_str(),
                     Decompress::zipErrorText(closed).c_str());
        ::unlink(zipPath.c_str());
        return abandoned;
    }
    // Cut to the length that the reply field can hold.
    return LogBundleResult{true, cut(zipPath, kPathField)};
}

bool startLogBundle(std::shared_ptr<LogBundleBoard> board, std::shared_ptr<LogBundleTracking> tracking,
                    LogBundleSettings settings, LogBundleRequest request,
                    std::function<void(const LogBundleResult&)> reply)
{
    try {
        // The closure owns the shared pointers, which keeps the parts alive while LogBundle works
        // with raw ones. It is mutable so that settings can be moved out.
        std::thread([board = std::move(board), tracking = std::move(tracking), settings = std::move(settings),
                     request = std::move(request), reply = std::move(reply)]() mutable {
            LogBundleResult result;
            // An exception that left the thread function would end the process; here it becomes a
            // result that is not completed, and the reply is still sent.
            try {
                result = LogBundle(board.get(), tracking.get(), std::move(settings)).run(request);
            } catch (const std::exception&) {
                result = LogBundleResult{};
            }
            // Runs on the new thread, after run has returned and its staging folder has been
            // cleaned up.
            reply(result);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        // The thread could not be started, so reply is not called and the caller has to answer the
        // request itself.
        return false;
    }
}

} // namespace mvr
