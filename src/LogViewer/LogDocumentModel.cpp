/*
 * Holds one log file's records and turns them into the text a window shows; it also saves text and
 * searches it. Opening and refreshing run through load and then fill, which calls buildShownText
 * with the current switches and limit and stores the result through setText, raising the revision.
 * Toggling a switch starts at fill, from the records already in memory. Saving and finding work on
 * text passed in and touch no record. A refresh needs an earlier open, because it reads the path
 * that open stored.
 */
#include "LogViewer/LogDocumentModel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Internal/Reporting/Logger.h"

namespace kivora::logviewer {

// ---- records ---------------------------------------------------------------

LogRecords::~LogRecords()
{
    clear();
}

// Pointer and count are reset so that a later call, such as the destructor's, does not free the
// same lines again.
void LogRecords::clear()
{
    if (m_lines)
        Logger::freeLogLines(&m_lines, m_count);
    m_lines = nullptr;
    m_count = 0;
    m_versions.clear();
}

bool LogRecords::load(const std::string& path)
{
    clear();
    LogLine** lines = nullptr;
    int count = 0;
    if (!Logger::readLogFile(path.c_str(), &lines, &count)) {
        // A failing read may still have handed back lines; no member holds them yet, so they are
        // freed here.
        if (lines)
            Logger::freeLogLines(&lines, count);
        return false;
    }
    m_lines = lines;
    m_count = count < 0 ? 0 : count;
    m_versions.resize(static_cast<std::size_t>(m_count));
    std::uint32_t version = 0;
    for (int i = 0; i < m_count; ++i) {
        // The version is stored before the marker is examined, so a marker carries the version of
        // the one before it. With a version 2 marker at index 0 and a version 3 marker at index 5,
        // record 0 gets 0, records 1 to 5 get 2 and record 6 gets 3.
        m_versions[static_cast<std::size_t>(i)] = version;
        if (isHeaderMarker(*m_lines[i]))
            version = m_lines[i]->markerVersion();
    }
    return true;
}

// ---- the shown text ----------------------------------------------------------

std::string buildShownText(const LogRecords& records, const LogSwitches& switches, std::size_t limit)
{
    const int count = records.count();
    const auto& versions = records.versions();

    // The first record shown: walking back from the newest, the one after
    // the first that no longer fits.
    unsigned counter = 0;
    std::size_t sum = 0;
    int first = 0;
    // With a limit of 100 and lines of 40, the sums are 40 and 80; a third line would make 120, so
    // the two newest records are shown. If even the newest does not fit, first equals count and
    // the text stays empty.
    for (int i = count - 1; i >= 0; --i) {
        const std::size_t length = FormatLogLine(records[i], counter, versions[i], switches).size();
        if (sum + length > limit) {
            first = i + 1;
            break;
        }
        sum += length;
    }

    // Line numbers are the records' indexes from 0.
    counter = static_cast<unsigned>(first) - 1u;
    std::string text;
    text.reserve(sum);
    // FormatLogLine increments the counter before printing it, so starting one below first prints
    // first itself. For first 0 the unsigned value wraps round and comes back to 0.
    for (int i = first; i < count; ++i) {
        const std::string line = FormatLogLine(records[i], counter, versions[i], switches);
        // The measuring pass numbered the lines from 1 at the newest, so a record past index 99999
        // can take six digits here where five were measured. That is how the text can still run
        // over the limit.
        if (text.size() + line.size() > limit) {
            const std::size_t excess = std::min(text.size() + line.size() - limit, text.size());
            text.erase(0, excess);
            // The rest of the line that is now first goes too; its line
            // break stays.
            const std::size_t lineBreak = text.find("\r\n");
            text.erase(0, lineBreak == std::string::npos ? text.size() : lineBreak);
        }
        text += line;
    }
    return text;
}

std::string unreadableReason(const std::string& path)
{
    if (path.empty())
        return "no file name was given";
    // The type is checked before opening, because opening a FIFO for reading can block and a
    // directory opens without an error.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    // A file that opens leaves only its content as the reason, be it a failed read or a log
    // without records.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return "it is not a log file (no log file header)";
}

// ---- saving ---------------------------------------------------------------------

namespace {

// "/a/b.log" gives "/a", "/b.log" gives "/" and "b.log" gives ".".
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string errorText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

// The order carries the guarantee: write everything, set the mode, sync, close, and only then
// rename. The temporary file sits in the target's folder because rename cannot cross file systems.
bool writeTextFile(const std::string& path, const std::string& text, std::string& error)
{
    if (path.empty() || path.back() == '/') {
        error = "no file name was given";
        return false;
    }
    struct stat target {};
    // A failing stat is let through, since a new file has no target yet.
    if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        error = S_ISDIR(target.st_mode) ? std::strerror(EISDIR) : "it is not a regular file";
        return false;
    }
    std::string temporary = folderOf(path) + "/.kvlogviewer-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = errorText("cannot create a file in its folder", errno);
        return false;
    }
    // An existing file keeps its mode; a new one gets the usual mode.
    mode_t mode;
    if (::stat(path.c_str(), &target) == 0) {
        mode = target.st_mode & 07777;
    } else {
        // umask reports the old mask only while setting a new one, so it is set to 0 and put back
        // at once. A mask of 022 gives 0644; without a mode set later, the file would keep the
        // 0600 of mkstemp.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // The error code arrives by value, before close and unlink can overwrite errno.
    auto fail = [&](const char* what, int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        error = errorText(what, code);
        return false;
    };
    std::size_t written = 0;
    while (written < text.size()) {
        // A write may take fewer bytes than asked, so the loop continues at written. A result of 0
        // ends it as EIO instead of repeating forever.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write", n < 0 ? errno : EIO);
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0)
        return fail("cannot set the file's mode", errno);
    if (::fsync(fd) != 0)
        return fail("cannot write", errno);
    // From here on fail is not used, as it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        error = errorText("cannot write", code);
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        error = errorText("cannot replace the file", code);
        return false;
    }
    return true;
}

// ---- finding ---------------------------------------------------------------------

namespace {

bool isWordCharacter(wchar_t c)
{
    return c == L'_' || std::iswalnum(static_cast<wint_t>(c));
}

// The caller must keep at + what.size() within the text; findInText does so through last.
bool matchesAt(const std::wstring& text, const std::wstring& what, std::size_t at, bool matchCase,
               bool wholeWord)
{
    for (std::size_t i = 0; i < what.size(); ++i) {
        wchar_t a = text[at + i];
        wchar_t b = what[i];
        if (!matchCase) {
            a = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(a)));
            b = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(b)));
        }
        if (a != b)
            return false;
    }
    if (wholeWord) {
        if (at > 0 && isWordCharacter(text[at - 1]))
            return false;
        const std::size_t end = at + what.size();
        if (end < text.size() && isWordCharacter(text[end]))
            return false;
    }
    return true;
}

}  // namespace

// In "abcabc", "abc" has last = 3: searching down from 1 finds 3, and searching up from 3 starts
// at 2 and finds 0.
long findInText(const std::wstring& text, const std::wstring& what, long from, bool down, bool matchCase,
                bool wholeWord)
{
    if (what.empty() || what.size() > text.size())
        return -1;
    const long last = static_cast<long>(text.size() - what.size());
    from = std::clamp(from, 0L, static_cast<long>(text.size()));
    if (down) {
        for (long at = from; at <= last; ++at) {
            if (matchesAt(text, what, static_cast<std::size_t>(at), matchCase, wholeWord))
                return at;
        }
    } else {
        // The position is signed, so an upward search from 0 starts at -1 and ends at once.
        for (long at = std::min(from - 1, last); at >= 0; --at) {
            if (matchesAt(text, what, static_cast<std::size_t>(at), matchCase, wholeWord))
                return at;
        }
    }
    return -1;
}

// ---- the document ---------------------------------------------------------------------

void LogDocumentModel::setText(std::string text)
{
    // CLogViewerDoc::FillView compares the revision to decide whether its window is out of date,
    // so a text changed elsewhere would not be shown.
    m_text = std::move(text);
    ++m_revision;
}

void LogDocumentModel::fill()
{
    // After a failed refresh the records are gone but the old text is still shown; toggling a
    // switch must not blank it.
    if (m_records.empty())
        return;
    setText(buildShownText(m_records, m_switches, m_limit));
}

bool LogDocumentModel::open(const std::string& path)
{
    m_path = path;
    // The text is emptied before the read, so a failed open shows nothing of the previous file.
    setText({});
    m_records.clear();
    if (!m_records.load(m_path) || m_records.empty())
        return false;
    fill();
    return true;
}

bool LogDocumentModel::refresh()
{
    m_records.clear();
    if (!m_records.load(m_path) || m_records.empty())
        return false;
    fill();
    return true;
}

void LogDocumentModel::toggle(LogSwitch which)
{
    m_switches.toggle(which);
    fill();
}

}  // namespace kivora::logviewer
