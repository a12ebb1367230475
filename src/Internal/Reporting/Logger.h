// The process-wide logger. Every message goes as a binary record to the
// binary log (log folder + log name + ".kvl") and, unless it is a developer
// message, as a text line to the text log (".txt"); both files are flushed
// after every message and roll over together at 10,485,760 bytes.
//
// Log through the macros at the end of this header, which pass the source
// file, line and qualified function name of the call:
//     KV_STATUS("Connected to %s", host);        // public: both files
//     KV_DEV_WARN("retry %d", n);                // developer: binary log only
#pragma once

#include "Internal/Reporting/BinaryLog.h"
#include "Internal/Reporting/FunctionName.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kivora {

enum LogLevel : int { LOG_STATUS = 0, LOG_WARN = 1, LOG_ERROR = 2 };
enum LogAudience : int { LOG_PUBLIC = 0, LOG_DEVELOPER = 1 };

// Identifier of a message hook: the 16 bytes of a GUID; two hooks are the
// same when all 16 bytes are equal.
using LogHookId = std::array<std::uint8_t, 16>;

// The hook id of a 16-byte GUID record (kivora::GUID).
template <class Guid>
LogHookId logHookId(const Guid& guid)
{
    static_assert(sizeof(Guid) == 16, "a GUID has 16 bytes");
    LogHookId id;
    std::memcpy(id.data(), &guid, sizeof id);
    return id;
}

class Logger {
public:
    using HookFunction = void (*)(const char* sourceFile, int line, const char* function,
                                  int developer, int level, bool noHooks, const char* message);
    struct LogMsgCallback {
        LogHookId id{};
        HookFunction function = nullptr;
    };

    // Reads the log folder ("log_dir") of the settings file: from
    // `settingsFilePath`, or from the settings file's default locations when
    // it is empty. Returns an empty text when the file does not load or names
    // no folder. Installed by the settings library or the program.
    using SettingsLogFolderReader = std::string (*)(const std::string& settingsFilePath);

    static constexpr std::uint64_t kRollOverSize = 10485760;
    static constexpr std::size_t kKeptRolledFiles = 10;
    static constexpr std::size_t kMessageBufferSize = 2048;

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The installed logger, or the module's default logger (which then
    // becomes the installed one). Never null.
    static Logger* getInstance();
    // Installs the logger getInstance returns; null reinstates the default.
    static void setInstance(Logger* logger);

    static void setSettingsLogFolderReader(SettingsLogFolderReader reader);

    void logMessage(const char* sourceFile, int line, const char* function, int developer,
                    int level, bool noHooks, const char* format, ...)
        __attribute__((format(printf, 8, 9)));
    void logMessage_va_list(const char* sourceFile, int line, const char* function,
                            int developer, int level, bool noHooks, const char* format,
                            va_list args) __attribute__((format(printf, 8, 0)));

    void setLogSubdirectory(const char* subdirectory);
    // Moves the logs to the folder these arguments give (an explicit folder,
    // else the resolution with this sub-folder and settings file); when it
    // differs from the current folder, the files roll over into the new one.
    void setLogDirectory(const char* subdirectory, const char* settingsFilePath,
                         const char* folder);

    std::string getLogName() const;
    std::string getLogDirectory() const;
    std::string getLogFilePath() const;

    // Renames both files to "<name>-<stamp>" when the binary log reached the
    // roll-over size (or when forced), keeps the newest ten rolled files of
    // each kind and reopens the logs. True when a roll-over took place and the
    // binary log is open again.
    bool checkSizeAndRenameFile(bool force);

    void addCallback(const LogMsgCallback& callback);
    void removeCallback(const LogMsgCallback& callback);
    void clearCallbacks();

    static const char* levelName(int level);

    // Reads a binary log into a newly allocated array of newly allocated
    // lines (the caller frees them with freeLogLines). False when the path is
    // empty, the file is missing or unreadable or does not start with a header.
    static bool readLogFile(const char* path, LogLine*** lines, int* count);
    // Deletes every line and the array and nulls the pointer; false when the
    // pointer is already null.
    static bool freeLogLines(LogLine*** lines, int count);

private:
    friend struct DefaultLoggerAccess;
    struct Deferred {};
    explicit Logger(Deferred);

    std::string resolveFolder(const char* subdirectory, bool storeSubdirectory);
    void computePaths(const char* subdirectory, const char* settingsFilePath, const char* folder);
    std::string textPath() const;
    int openLog(const std::string& path, bool binary);
    bool openLogs(const char* where, bool binaryOnly);
    void closeLogs();
    void writeAll(int fd, const void* data, std::size_t size);
    bool rollOver(bool force);
    void prune(const char* extension);
    LogTime now();

    mutable std::recursive_mutex m_mutex;
    std::recursive_mutex m_hookMutex;
    std::vector<LogMsgCallback> m_hooks;
    std::atomic<std::size_t> m_hookCount{0};

    int m_binaryFd = -1;
    int m_textFd = -1;
    std::uint64_t m_binarySize = 0;
    std::string m_logName;
    std::string m_logFolder;
    std::string m_subdirectory;
    std::string m_settingsFilePath;
    std::string m_binaryPath;

    std::int64_t m_cachedSecond = -1;
    LogTime m_cachedTime;
    char m_message[kMessageBufferSize] = {};
    unsigned char m_record[binlog::kMaxRecordSize] = {};
};

}  // namespace kivora

// Logs through `logger` with the caller's file, line and qualified function.
#define KV_LOG_TO(logger, developer, level, ...)                                          \
    do {                                                                                   \
        static constexpr auto kvFunctionName_ =                                            \
            ::kivora::detail::makeFunctionName(__PRETTY_FUNCTION__);                       \
        (logger)->logMessage(__FILE__, __LINE__, kvFunctionName_.text, (developer), (level), \
                             false, __VA_ARGS__);                                          \
    } while (0)

#define KV_LOG(developer, level, ...) \
    KV_LOG_TO(::kivora::Logger::getInstance(), developer, level, __VA_ARGS__)

#define KV_STATUS(...) KV_LOG(::kivora::LOG_PUBLIC, ::kivora::LOG_STATUS, __VA_ARGS__)
#define KV_WARN(...) KV_LOG(::kivora::LOG_PUBLIC, ::kivora::LOG_WARN, __VA_ARGS__)
#define KV_ERROR(...) KV_LOG(::kivora::LOG_PUBLIC, ::kivora::LOG_ERROR, __VA_ARGS__)
#define KV_DEV_STATUS(...) KV_LOG(::kivora::LOG_DEVELOPER, ::kivora::LOG_STATUS, __VA_ARGS__)
#define KV_DEV_WARN(...) KV_LOG(::kivora::LOG_DEVELOPER, ::kivora::LOG_WARN, __VA_ARGS__)
#define KV_DEV_ERROR(...) KV_LOG(::kivora::LOG_DEVELOPER, ::kivora::LOG_ERROR, __VA_ARGS__)
