// The log and diagnostics bundle: the board's logs (a tar from the board,
// unpacked), the server's and service's logs, the other programs' binary
// logs, debug images of the tracking module and files the client names,
// gathered in a private staging folder and zipped with the bundle password
// into the folder the client names. The staging folder is removed on every
// path; the result says "completed" only when the zip was written.
#pragma once

#include <ctime>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvServerBase/Archive/ZipWriter.h"

namespace kivora::platform {
class Event;
}

namespace mvr {

// What the bundle needs of the board link: the board's logs delivered as a
// tar file (a transfer from the board of the board-logs kind).
class LogBundleBoard {
public:
    virtual ~LogBundleBoard() = default;
    // Writes the archive to `tarPath`; false when the transfer failed.
    virtual bool fetchBoardLogs(const std::string& tarPath, std::uint32_t timeoutMs) = 0;
};

// The debug-images request to the tracking module.
struct DebugImagesRequest {
    // Signalled by the module once the images are complete.
    kivora::platform::Event* done = nullptr;
    std::string folder;   // ends in "/"
    std::string rootName; // "Segmented", "Greyscale" or "Image"
    std::int32_t imageType = 0;
};

class LogBundleTracking {
public:
    virtual ~LogBundleTracking() = default;
    virtual void saveDebugImages(const DebugImagesRequest& request) = 0;
};

// The request fields the bundle uses.
struct LogBundleRequest {
    std::int32_t imageType = 0; // 4 segmented, 6 greyscale, other plain images
    std::string destinationFolder;
    std::int32_t extraFileCount = 0; // used only when 1 to 25
    std::vector<std::string> extraFiles;
};

struct LogBundleResult {
    bool completed = false; // reply result 1
    std::string zipPath;    // empty unless completed
};

// The 6808-byte payload of the bundle request and of its reply: i32 at 0
// (unused), i32 result at 4, i32 image type at 8, char[261] folder or zip
// path at 12, i32 extra-file count at 276, 25 x char[261] extra files at 280.
constexpr std::size_t kLogBundlePayloadSize = 6808;

// Reads a request payload of kLogBundlePayloadSize bytes (text fields are
// read up to their NUL, at most 260 characters).
LogBundleRequest logBundleRequestFromPayload(const void* payload);

// Writes the reply payload from scratch: all zero but the result (1 when
// completed) and the zip path (cut to 260 characters, NUL-terminated).
void writeLogBundleReplyPayload(const LogBundleResult& result, void* payload);

struct LogBundleSettings {
    // The bundle password (the board's root password); never logged.
    std::string password = kDefaultBundlePassword;
    std::uint32_t boardTimeoutMs = 120000;
    std::uint32_t imagesTimeoutMs = 30000;
    // Empty: the folder of this process's binary log file.
    std::string logFolder;
    // Where the staging folder is made; empty: the server's user temporary
    // folder (userTempFolder).
    std::string tempFolder;
    // Asked before a file is read or written on the client's behalf (the
    // extra files, the bundle zip); empty: every access is allowed.
    std::function<bool(const std::string& path, bool forWriting)> clientMayAccess;
};

class LogBundle {
public:
    // Either part may be null (no board configured, no tracking module yet):
    // the bundle then fails at once.
    LogBundle(LogBundleBoard* board, LogBundleTracking* tracking, LogBundleSettings settings = {});

    // Runs the whole bundle on the calling thread (several minutes at most).
    LogBundleResult run(const LogBundleRequest& request);

private:
    LogBundleBoard* m_board;
    LogBundleTracking* m_tracking;
    LogBundleSettings m_settings;
};

// Runs a bundle on a new detached thread, which keeps the parts alive and
// calls `reply` exactly once with the result. False when no thread started.
bool startLogBundle(std::shared_ptr<LogBundleBoard> board, std::shared_ptr<LogBundleTracking> tracking,
                    LogBundleSettings settings, LogBundleRequest request,
                    std::function<void(const LogBundleResult&)> reply);

// Adds every file below `folder` that matches `pattern` ("*.*": every file)
// to the writer, sub-folders before the files of their parent, with entry
// names relative to `root` (empty: the folder itself).
void FindFilesRecursively(const std::string& folder, const std::string& pattern, ZipHandle* writer,
                          const std::string& root = {});

// "<folder>/<year>_<month>_<day>_<hour>_<minute>_<second>_<ms>_<name><ext>"
// in local time; when that file exists, a new unique file in the folder
// whose name starts with the stamp and the name (no extension).
std::string bundleTimestampedPath(const std::string& folder, const std::string& name,
                                  const std::string& extension);
// The same for a given wall-clock time (tests pass a fixed one).
std::string bundleTimestampedPath(const std::string& folder, const std::string& name,
                                  const std::string& extension, const timespec& now);

} // namespace mvr
