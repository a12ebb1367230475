/*
 * Writes each message to a binary log and, unless it is marked developer, to a text log beside it,
 * then passes it to the registered hooks. computePaths settles the folder, the first message that
 * needs a file opens it, and rollOver swaps full files for fresh ones under time-stamped names.
 * m_mutex guards paths, descriptors and the message buffer, m_hookMutex guards the hook list, and
 * m_mutex is taken first where both are needed. getInstance hands out the installed logger or,
 * without one, a default logger built on first use.
 */
#include "Internal/Reporting/Logger.h"

#include "Internal/Reporting/LogFolder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace kivora {

namespace {

// Null until setInstance or the first getInstance fills it, and null again once the installed
// logger is destroyed.
std::atomic<Logger*> g_instance{nullptr};
std::atomic<Logger::SettingsLogFolderReader> g_settingsReader{nullptr};

std::string executableBaseName()
{
    char path[PATH_MAX];
    // readlink writes no terminating zero, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "kvLogger";
    }
    path[n] = 0;
    std::string name = path;
    if (auto slash = name.rfind('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    // Only the last extension goes, and a leading dot is kept: "tool.v2.bin" gives "tool.v2",
    // ".tool" stays ".tool".
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name.empty() ? "kvLogger" : name;
}

// A rolled file: "<name>-YYYYMMDD_HHMMSSmmm<extension>".
bool isRolledName(const char* entry, const std::string& name, const char* extension)
{
    // Eight digits of date, "_", and nine digits of time with milliseconds, as rollOver prints
    // them. The length is compared first, so the indexing below stays inside entry.
    const std::size_t stampLength = 18;
    const std::size_t extLength = std::strlen(extension);
    const std::size_t length = std::strlen(entry);
    if (length != name.size() + 1 + stampLength + extLength ||
        std::strncmp(entry, name.c_str(), name.size()) != 0 || entry[name.size()] != '-' ||
        std::strcmp(entry + length - extLength, extension) != 0) {
        return false;
    }
    const char* stamp = entry + name.size() + 1;
    for (std::size_t i = 0; i < stampLength; ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (i == 8 ? stamp[i] != '_' : !digit) {
            return false;
        }
    }
    return true;
}

// Process and thread ids cost a system call each; both are kept, and
// forgotten in the child of a fork.
std::atomic<std::uint32_t> g_processId{0};
thread_local std::uint32_t t_threadId = 0;

// Runs in the child, whose only thread is the one that forked, so clearing that thread's own
// t_threadId is enough.
void forgetIds()
{
    g_processId.store(0);
    t_threadId = 0;
}

std::uint32_t processId()
{
    std::uint32_t id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        // Registered once, before the first id is stored, so no cached id can outlive a fork.
        // Threads that race here store the same id, which is why relaxed order is enough.
        static const bool registered = (pthread_atfork(nullptr, nullptr, forgetIds), true);
        (void)registered;
        id = static_cast<std::uint32_t>(getpid());
        g_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

// Relies on processId for the fork handler that clears the cached value; logMessage_va_list calls
// processId first.
std::uint32_t threadId()
{
    if (t_threadId == 0) {
        t_threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    }
    return t_threadId;
}

bool fileExists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Renames without ever replacing an existing file.
bool renameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only these two errors mean that the flag is unsupported. Others, such as an existing target,
    // are final.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without the flag: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

}  // namespace

// The module's default logger lives in static storage and is never
// destroyed, so that code running during exit can still log; its files are
// closed when the module is unloaded.
struct DefaultLoggerAccess {
    static Logger& get()
    {
        // The deferred constructor does not run the settings reader. If it did, a reader that logs
        // would enter this initialisation again before it had finished.
        static Logger* logger = new (storage()) Logger(Logger::Deferred{});
        // The settings reader may log itself; it then finds the logger
        // constructed and logs to the default folder.
        if (!resolved().exchange(true)) {
            std::lock_guard lock(logger->m_mutex);
            logger->computePaths("", nullptr, nullptr);
        }
        return *logger;
    }
    static std::atomic<bool>& resolved()
    {
        static std::atomic<bool> done{false};
        return done;
    }
    static void* storage()
    {
        alignas(Logger) static unsigned char bytes[sizeof(Logger)];
        return bytes;
    }
    struct Closer {
        ~Closer()
        {
            // Without this check, unloading would build a logger just to close it. closeLogs
            // resets the descriptors, so a message logged later during exit opens the files again.
            if (resolved().load()) {
                Logger& logger = get();
                std::lock_guard lock(logger.m_mutex);
                logger.closeLogs();
            }
        }
    };
};

namespace {
DefaultLoggerAccess::Closer g_closeDefaultAtUnload;
}

// Sets usable paths without creating a folder, reading the environment override or calling the
// settings reader.
Logger::Logger(Deferred)
{
    m_logName = executableBaseName();
    m_logFolder = logfolder::defaultFolder();
    m_binaryPath = m_logFolder + m_logName + ".kvl";
}

Logger::Logger() : Logger(Deferred{})
{
    computePaths("", nullptr, nullptr);
}

Logger::~Logger()
{
    Logger* self = this;
    // Clears the instance only when it is this logger; another installed logger stays. Later calls
    // of getInstance then fall back to the default one.
    g_instance.compare_exchange_strong(self, nullptr);
    std::lock_guard lock(m_mutex);
    closeLogs();
}

Logger* Logger::getInstance()
{
    Logger* logger = g_instance.load(std::memory_order_acquire);
    if (logger) {
        return logger;
    }
    Logger* fallback = &DefaultLoggerAccess::get();
    Logger* expected = nullptr;
    // When another thread installs a logger first, the exchange fails and leaves that logger in
    // expected, so both threads get the same one.
    if (g_instance.compare_exchange_strong(expected, fallback)) {
        return fallback;
    }
    return expected;
}

// Takes no ownership: the caller keeps the logger alive while it is installed. Null brings the
// default logger back at the next getInstance.
void Logger::setInstance(Logger* logger) { g_instance.store(logger, std::memory_order_release); }

void Logger::setSettingsLogFolderReader(SettingsLogFolderReader reader)
{
    g_settingsReader.store(reader);
}

// No name is longer than six letters, the width of the level column in the text log.
const char* Logger::levelName(int level)
{
    switch (level) {
    case LOG_STATUS:
        return "STATUS";
    case LOG_WARN:
        return "WARN";
    case LOG_ERROR:
        return "ERROR";
    default:
        return "UNKNWN";
    }
}

// Tries the environment, then the settings reader, then the default folder. The subdirectory is
// added only to a folder from the settings: "/data/logs" with "tool" gives "/data/logs/tool/". A
// null subdirectory means the stored one, an empty one means none. The caller holds m_mutex once
// the logger is shared.
std::string Logger::resolveFolder(const char* subdirectory, bool storeSubdirectory)
{
    std::string folder = logfolder::fromEnvironment();
    if (!folder.empty()) {
        return folder;
    }
    std::string sub = m_subdirectory;
    if (subdirectory) {
        sub = subdirectory;
        // setLogDirectory passes false to find out the folder without changing the stored
        // subdirectory.
        if (storeSubdirectory) {
            m_subdirectory = sub;
        }
    }
    if (SettingsLogFolderReader reader = g_settingsReader.load()) {
        const std::string configured = reader(m_settingsFilePath);
        if (!configured.empty()) {
            folder = logfolder::normalise(configured);
            if (!sub.empty()) {
                folder += sub + "/";
            }
            return folder;
        }
    }
    return logfolder::defaultFolder();
}

void Logger::computePaths(const char* subdirectory, const char* settingsFilePath,
                          const char* folder)
{
    // An explicit folder wins over the environment and the settings, and drops the stored
    // subdirectory.
    if (folder && *folder) {
        m_subdirectory.clear();
        m_logFolder = logfolder::normalise(folder);
    } else {
        if (settingsFilePath) {
            m_settingsFilePath = settingsFilePath;
        }
        m_logFolder = resolveFolder(subdirectory, true);
    }
    // An empty result, when the folder cannot be made, leaves bare file names, so the logs go to
    // the current folder.
    m_logFolder = logfolder::ensureExists(m_logFolder);
    m_binaryPath = m_logFolder + m_logName + ".kvl";
}

void Logger::setLogSubdirectory(const char* subdirectory)
{
    std::lock_guard lock(m_mutex);
    computePaths(subdirectory ? subdirectory : "", nullptr, nullptr);
}

void Logger::setLogDirectory(const char* subdirectory, const char* settingsFilePath,
                             const char* folder)
{
    std::lock_guard lock(m_mutex);
    std::string target;
    if (folder && *folder) {
        target = logfolder::normalise(folder);
    } else {
        // The settings path is swapped in only for this trial and then put back; computePaths
        // stores it for good if the folder does change.
        const std::string savedSettings = m_settingsFilePath;
        if (settingsFilePath) {
            m_settingsFilePath = settingsFilePath;
        }
        target = resolveFolder(subdirectory, false);
        m_settingsFilePath = savedSettings;
    }
    if (strcasecmp(target.c_str(), m_logFolder.c_str()) == 0) {
        return;
    }
    computePaths(subdirectory, settingsFilePath, folder);
    // The paths already point to the new folder here, so the files that get renamed are logs left
    // there by an earlier run; those in the old folder are closed and keep their names. When no
    // binary log is open this does nothing, and the next message opens the new files.
    rollOver(true);
}

// Returns a copy made under the lock, because another thread may change the logger's strings at
// any time after it is released.
std::string Logger::getLogName() const
{
    std::lock_guard lock(m_mutex);
    return m_logName;
}

std::string Logger::getLogDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_logFolder;
}

std::string Logger::getLogFilePath() const
{
    std::lock_guard lock(m_mutex);
    return m_binaryPath;
}

// Takes no lock itself; the caller must hold m_mutex.
std::string Logger::textPath() const { return m_logFolder + m_logName + ".txt"; }

void Logger::writeAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    // write may take only part of the data, so the rest is sent again until nothing is left.
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a full disk loses the message; the logger never stops the program
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Opens one log for appending, closed to other writers (an exclusive
// advisory lock that other processes of the system honour), and writes its
// header. Returns the descriptor or -1.
int Logger::openLog(const std::string& path, bool binary)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0) {
        return -1;
    }
    // A write lock over the whole file, owned by the process: another
    // process is shut out, while the loggers of this process's own modules
    // (each shared library carries its own) can all append to the file.
    struct flock whole{};
    // Start and length stay zero, which covers the file to its end however far it grows. F_SETLK
    // does not wait: when another process holds the lock, the open fails at once.
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) != 0) {
        ::close(fd);
        return -1;
    }
    // The file may already hold records, so each opening adds a header in the middle of it, which
    // readLogFile returns as a version marker. The size is taken from the file, so that the older
    // content counts towards the roll-over limit.
    if (binary) {
        unsigned char header[binlog::kHeaderSize];
        binlog::writeHeader(header);
        writeAll(fd, header, sizeof header);
        struct stat st{};
        m_binarySize = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    } else {
        static const char kTextHeader[] = "Kivora Log File\n";
        writeAll(fd, kTextHeader, sizeof kTextHeader - 1);
    }
    return fd;
}

void Logger::closeLogs()
{
    if (m_binaryFd >= 0) {
        ::close(m_binaryFd);
        m_binaryFd = -1;
    }
    if (m_textFd >= 0) {
        ::close(m_textFd);
        m_textFd = -1;
    }
}

// Calls localtime_r only when the second has changed and fills in the milliseconds each time:
// 42317 microseconds give 42. The cache belongs to the logger, so the caller must hold m_mutex.
LogTime Logger::now()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    if (tv.tv_sec != m_cachedSecond) {
        std::tm tm{};
        localtime_r(&tv.tv_sec, &tm);
        m_cachedSecond = tv.tv_sec;
        m_cachedTime = LogTime{std::uint16_t(tm.tm_year + 1900), std::uint16_t(tm.tm_mon + 1),
                               std::uint16_t(tm.tm_wday),        std::uint16_t(tm.tm_mday),
                               std::uint16_t(tm.tm_hour),        std::uint16_t(tm.tm_min),
                               std::uint16_t(tm.tm_sec),         0};
    }
    LogTime t = m_cachedTime;
    t.milliseconds = static_cast<std::uint16_t>(tv.tv_usec / 1000);
    return t;
}

void Logger::logMessage(const char* sourceFile, int line, const char* function, int developer,
                        int level, bool noHooks, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logMessage_va_list(sourceFile, line, function, developer, level, noHooks, format, args);
    va_end(args);
}

void Logger::logMessage_va_list(const char* sourceFile, int line, const char* function,
                                int developer, int level, bool noHooks, const char* format,
                                va_list args)
{
    std::lock_guard lock(m_mutex);
    if (!format) {
        format = "";
    }
    std::vsnprintf(m_message, sizeof m_message, format, args);
    // Taken once, so that both logs show the same time for the message.
    const LogTime time = now();

    if (m_binaryFd < 0) {
        // After a failure the descriptor stays -1: the message goes to stderr, the text log is
        // still tried, and the next message tries to open the file again.
        m_binaryFd = openLog(m_binaryPath, true);
        if (m_binaryFd < 0) {
            std::fprintf(stderr,
                         "Could not open %s for writing in kivora::Logger::logMessage_va_list\n",
                         m_binaryPath.c_str());
            std::fprintf(stderr, "Message: %s\n", m_message);
        }
    }
    if (m_binaryFd >= 0) {
        // Checked before the write, so a record is never split between two files. The call locks
        // m_mutex a second time on this thread, so that mutex has to be recursive.
        checkSizeAndRenameFile(false);
    }
    // Tested again because a roll-over may have failed to open the new file.
    if (m_binaryFd >= 0) {
        binlog::RecordFields fields;
        fields.time = time;
        fields.processId = processId();
        fields.threadId = threadId();
        fields.developer = developer;
        fields.level = level;
        fields.sourceFile = sourceFile ? sourceFile : "";
        fields.line = line;
        fields.function = function ? function : "";
        // encodeString keeps at most 511 bytes of this, while the text log below gets the whole of
        // m_message.
        fields.message = m_message;
        const std::size_t size = binlog::encodeRecord(m_record, fields);
        writeAll(m_binaryFd, m_record, size);
        m_binarySize += size;
    }

    if (!developer) {
        if (m_textFd < 0) {
            const std::string path = textPath();
            m_textFd = openLog(path, false);
            if (m_textFd < 0) {
                std::fprintf(stderr,
                             "Could not open %s for writing in kivora::Logger::logMessage_va_list\n",
                             path.c_str());
                std::fprintf(stderr, "Message: %s\n", m_message);
            }
        }
        if (m_textFd >= 0) {
            char text[kMessageBufferSize + 64];
            int n = std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%03d [%6s] %s\n",
                                  time.month, time.day, time.year, time.hour, time.minute,
                                  time.second, time.milliseconds, levelName(level), m_message);
            // snprintf returns the length it wanted to write, which can exceed the buffer; the
            // limit keeps writeAll inside text.
            n = std::min<int>(n, sizeof text - 1);
            writeAll(m_textFd, text, static_cast<std::size_t>(n));
        }
    }

    // The count spares the hook lock for messages of a logger without hooks.
    if (!noHooks && m_hookCount.load(std::memory_order_acquire) > 0) {
        // m_mutex is still held here, so other threads that log to this logger wait until the
        // hooks return. A hook added during the walk is called for this message too.
        std::lock_guard hookLock(m_hookMutex);
        // By index: a hook may add or remove hooks while the list is walked.
        for (std::size_t i = 0; i < m_hooks.size(); ++i) {
            if (HookFunction hook = m_hooks[i].function) {
                hook(sourceFile, line, function, developer, level, false, m_message);
            }
        }
    }
}

bool Logger::checkSizeAndRenameFile(bool force)
{
    std::lock_guard lock(m_mutex);
    return rollOver(force);
}

// The caller must hold m_mutex. Returns true only when a new binary log is open afterwards; false
// also means that nothing was due.
bool Logger::rollOver(bool force)
{
    if (m_binaryFd < 0) {
        return false;
    }
    if (!force && m_binarySize < kRollOverSize) {
        return false;
    }
    closeLogs();

    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    char stamp[64];
    // Gives 18 characters such as 20240305_140709042, the form isRolledName accepts. Both files
    // get the same stamp, which shows that they belong together.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));

    const std::string current[2] = {m_binaryPath, textPath()};
    const char* extensions[2] = {".kvl", ".txt"};
    for (int i = 0; i < 2; ++i) {
        // The text log is missing when only developer messages were written; that is no error.
        if (!fileExists(current[i])) {
            continue;
        }
        const std::string rolled = m_logFolder + m_logName + "-" + stamp + extensions[i];
        // Never replace an earlier rolled file of the same stamp.
        if (!renameNoReplace(current[i], rolled)) {
            std::fprintf(stderr,
                         "Could not rename %s -> %s in kivora::Logger::checkSizeAndRenameFile\n",
                         current[i].c_str(), rolled.c_str());
        }
    }
    // Done after the renaming, so that the files just rolled count among those kept.
    prune(".kvl");
    prune(".txt");

    m_binaryFd = openLog(m_binaryPath, true);
    if (m_binaryFd < 0) {
        std::fprintf(stderr,
                     "Could not open %s for writing in kivora::Logger::checkSizeAndRenameFile\n",
                     m_binaryPath.c_str());
    }
    const std::string text = textPath();
    m_textFd = openLog(text, false);
    if (m_textFd < 0) {
        std::fprintf(stderr,
                     "Could not open %s for writing in kivora::Logger::checkSizeAndRenameFile\n",
                     text.c_str());
    }
    return m_binaryFd >= 0;
}

// Keeps the newest ten rolled files of one kind. Only "<name>-<stamp>" files
// count, so another program whose name starts with this one keeps its files.
void Logger::prune(const char* extension)
{
    DIR* dir = opendir(m_logFolder.empty() ? "." : m_logFolder.c_str());
    if (!dir) {
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        // Some file systems do not report an entry's type, so directories are excluded again with
        // lstat before anything is deleted.
        if (entry->d_type == DT_DIR || !isRolledName(entry->d_name, m_logName, extension)) {
            continue;
        }
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    if (names.size() <= kKeptRolledFiles) {
        return;
    }
    // The stamps have a fixed width with the year first, so sorting by text puts the oldest first.
    // With 13 names and ten kept, the loop below removes indexes 0 to 2.
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i + kKeptRolledFiles < names.size(); ++i) {
        const std::string path = m_logFolder + names[i];
        struct stat st{};
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            ::unlink(path.c_str());
        }
    }
}

// A callback whose id is already listed is ignored, even if its function differs; the first one
// stays.
void Logger::addCallback(const LogMsgCallback& callback)
{
    std::lock_guard lock(m_hookMutex);
    for (const LogMsgCallback& hook : m_hooks) {
        if (hook.id == callback.id) {
            return;
        }
    }
    m_hooks.push_back(callback);
    // Stored after the list has changed and while the lock is held, so the list is ready for
    // whoever sees the new count.
    m_hookCount.store(m_hooks.size(), std::memory_order_release);
}

// Matches by id alone. A walk holds m_hookMutex throughout, so a removal from another thread waits
// for running hooks, and the removed hook is not called once this returns.
void Logger::removeCallback(const LogMsgCallback& callback)
{
    std::lock_guard lock(m_hookMutex);
    m_hooks.erase(std::remove_if(m_hooks.begin(), m_hooks.end(),
                                 [&](const LogMsgCallback& hook) { return hook.id == callback.id; }),
                  m_hooks.end());
    m_hookCount.store(m_hooks.size(), std::memory_order_release);
}

void Logger::clearCallbacks()
{
    std::lock_guard lock(m_hookMutex);
    m_hooks.clear();
    m_hookCount.store(0, std::memory_order_release);
}

}  // namespace kivora
