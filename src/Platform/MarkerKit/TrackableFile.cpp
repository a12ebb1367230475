/*
 * Converts trackables to and from the kit's text format and moves that text to and from disk. One
 * field table, built from the settings class, drives both the writer and the parser, so a setting
 * is named, printed and read by the same entry. Reading goes from stat through a bounded read loop
 * into a line parser, which builds a separate list and hands it over only when the whole text was
 * accepted. Writing formats everything in memory first, then goes through a temporary file and a
 * rename.
 */
#include "Platform/MarkerKit/TrackableFile.h"

#include "Platform/MarkerKit/KitResult.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora::platform::MarkerKit {

namespace {

// Compared with the whole first line, so a changed text makes existing files unreadable.
constexpr const char* kMagic = "KivoraTrackables 1";
// 16 * 1048576 = 16777216 bytes; a file of exactly this size is still accepted.
constexpr size_t kMaxFileSize = 16u << 20;
constexpr long kMaxTrackables = 4096;
constexpr long kMaxMarkers = 256;

// Selects the conversion in parseSetting and formatTrackableFile; a new kind needs a case in both.
enum class Kind { Float, Int, Bool, Double, Text };

// Locates one settings member by its byte offset. The size matters for texts only, where it is the
// full buffer including the terminator.
struct Field {
    const char* name;
    Kind kind;
    size_t offset;
    size_t size;
};

// The member's own name becomes the key in the file, so renaming a member in cTrackableSettings
// also changes the file format.
#define KV_KIT_FIELD(kind, member)                                                                           \
    Field                                                                                                    \
    {                                                                                                        \
#member, Kind::kind, offsetof(cTrackableSettings, member), sizeof(cTrackableSettings::member)        \
    }

// Every member of the settings block, in block order.
const Field kFields[] = {
    KV_KIT_FIELD(Text, mName),
    KV_KIT_FIELD(Text, mModelName),
    KV_KIT_FIELD(Float, ColorR),
    KV_KIT_FIELD(Float, ColorG),
    KV_KIT_FIELD(Float, ColorB),
    KV_KIT_FIELD(Float, MaxMarkerDeflection),
    KV_KIT_FIELD(Int, MinimumMarkerCount),
    KV_KIT_FIELD(Int, MinimumHitCount),
    KV_KIT_FIELD(Int, DynamicOverride),
    KV_KIT_FIELD(Int, StaticOverride),
    KV_KIT_FIELD(Float, MaxFrameRotation),
    KV_KIT_FIELD(Float, MaxFrameTranslation),
    KV_KIT_FIELD(Bool, ShareMarkers),
    KV_KIT_FIELD(Float, Flexibility),
    KV_KIT_FIELD(Bool, DynamicRotationConstraint),
    KV_KIT_FIELD(Bool, DynamicTranslationConstraint),
    KV_KIT_FIELD(Bool, StaticYawRotationConstraint),
    KV_KIT_FIELD(Bool, StaticPitchRotationConstraint),
    KV_KIT_FIELD(Bool, StaticRollRotationConstraint),
    KV_KIT_FIELD(Float, YawGreaterThan),
    KV_KIT_FIELD(Float, YawLessThan),
    KV_KIT_FIELD(Float, PitchGreaterThan),
    KV_KIT_FIELD(Float, PitchLessThan),
    KV_KIT_FIELD(Float, RollGreaterThan),
    KV_KIT_FIELD(Float, RollLessThan),
    KV_KIT_FIELD(Bool, DisplayUntracked),
    KV_KIT_FIELD(Bool, DisplayPivot),
    KV_KIT_FIELD(Bool, DisplayUntrackedMarkers),
    KV_KIT_FIELD(Bool, DisplayMarkerQuality),
    KV_KIT_FIELD(Bool, DisplayQuality),
    KV_KIT_FIELD(Bool, Enabled),
    KV_KIT_FIELD(Bool, DisplayTracked),
    KV_KIT_FIELD(Bool, DisplayLabel),
    KV_KIT_FIELD(Bool, DisplayOrientation),
    KV_KIT_FIELD(Bool, DisplayModelReplace),
    KV_KIT_FIELD(Float, ModelYaw),
    KV_KIT_FIELD(Float, ModelPitch),
    KV_KIT_FIELD(Float, ModelRoll),
    KV_KIT_FIELD(Float, ModelX),
    KV_KIT_FIELD(Float, ModelY),
    KV_KIT_FIELD(Float, ModelZ),
    KV_KIT_FIELD(Float, ModelScale),
    KV_KIT_FIELD(Bool, DisplayPositionHistory),
    KV_KIT_FIELD(Bool, DisplayOrientationHistory),
    KV_KIT_FIELD(Int, DisplayHistoryLength),
    KV_KIT_FIELD(Int, DisplayOrientationSpread),
    KV_KIT_FIELD(Int, DisplayOrientationSize),
    KV_KIT_FIELD(Int, AcquisitionFrames),
    KV_KIT_FIELD(Double, MaxCalculationTime),
    KV_KIT_FIELD(Bool, ForceExhaustive),
    KV_KIT_FIELD(Bool, PreciseOrientation),
};

#undef KV_KIT_FIELD

// T must be the type that f.kind stands for; nothing checks this here, the switch on the kind at
// the call site has to pick it.
template <typename T> T* member(cTrackableSettings& s, const Field& f)
{
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&s) + f.offset);
}
template <typename T> const T* member(const cTrackableSettings& s, const Field& f)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(&s) + f.offset);
}

// 64 bytes are enough for the formats used here: the longest "%.17g" output, such as
// -1.7976931348623157e+308, has 24 characters. Floats widen to double without loss.
std::string formatNumber(const char* format, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Stops at the terminator or after `size` bytes, so a completely filled buffer is not read past
// its end. Line breaks must be escaped because the parser splits the text at each "\n" before it
// looks at values.
void appendEscaped(std::string& out, const char* text, size_t size)
{
    for (size_t i = 0; i < size && text[i]; ++i) {
        switch (text[i]) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += text[i];
        }
    }
}

// Reverses appendEscaped. A backslash at the very end or before a character other than a
// backslash, n or r is an error and not kept literally; `text` may then hold a partial result.
bool unescape(const std::string& value, std::string& text)
{
    text.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            text += value[i];
            continue;
        }
        if (++i == value.size())
            return false;
        switch (value[i]) {
        case '\\':
            text += '\\';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        default:
            return false;
        }
    }
    // A NUL inside the value would end the text early once it sits in the settings buffer.
    return text.find('\0') == std::string::npos;
}

// Whole-token conversions: no leading blanks, nothing after the number.
bool parseLong(const std::string& token, long min, long max, long& value)
{
    // strtol itself would skip leading blanks and take a plus sign, so the first character is
    // checked before. A lone "-" passes this test but fails below, as strtol then leaves `end` on
    // it.
    if (token.empty() || !(token[0] == '-' || (token[0] >= '0' && token[0] <= '9')))
        return false;
    // strtol reports overflow only through errno and does not reset it, so an old value would look
    // like an error.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(token.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

// Accepts "inf" and "nan", which are legal setting values. `value` is written even when the token
// is refused.
bool parseDouble(const std::string& token, double& value)
{
    if (token.empty() || token[0] == ' ' || token[0] == '\t')
        return false;
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    return *end == '\0';
}

// Uses strtof and not parseDouble with a cast, which would round twice. Callers that need a finite
// number must check that themselves, as the marker loop does.
bool parseFloat(const std::string& token, float& value)
{
    if (token.empty() || token[0] == ' ' || token[0] == '\t')
        return false;
    char* end = nullptr;
    value = std::strtof(token.c_str(), &end);
    return *end == '\0';
}

// Reads the text line by line in a single forward pass, without going back. It keeps a reference
// to the text, which must outlive the parser, and an object serves for one run because the
// position is not reset.
class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    // Parses into a local list and moves it to `out` at the end, so a failure halfway leaves the
    // caller's list as it was. The reported line is the last one read; for a missing line that is
    // the line before the gap.
    int run(std::vector<KitTrackable>& out, std::string& error)
    {
        std::vector<KitTrackable> trackables;
        if (!parse(trackables)) {
            error = "line " + std::to_string(m_line) + ": " + m_error;
            return KIT_INVALID_FILE;
        }
        out = std::move(trackables);
        return KIT_SUCCESS;
    }

private:
    // Returns false so that callers can write "return fail(...)". A later call replaces the
    // reason: a missing count line is reported as "bad trackable count", not with the text set by
    // expect.
    bool fail(const std::string& reason)
    {
        m_error = reason;
        return false;
    }

    // The next line without its "\n"; false at the end of the text.
    bool next(std::string& line)
    {
        if (m_pos >= m_text.size())
            return false;
        const size_t end = m_text.find('\n', m_pos);
        if (end == std::string::npos)
            return false; // a last line without its line end is a cut file
        line.assign(m_text, m_pos, end - m_pos);
        m_pos = end + 1;
        ++m_line;
        return true;
    }

    // Reads one line and demands this key before the first blank; the rest, which may be empty or
    // contain blanks, is the value. For "enabled 1" the blank is at 7 and the value is "1". The
    // whole key is compared, so "markers 2" does not pass for "marker".
    bool expect(const char* key, std::string& value)
    {
        std::string line;
        if (!next(line))
            return fail(std::string("missing \"") + key + "\"");
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || line.compare(0, blank, key) != 0)
            return fail(std::string("expected \"") + key + " <value>\"");
        value = line.substr(blank + 1);
        return true;
    }

    bool parse(std::vector<KitTrackable>& trackables)
    {
        // Repeated here for callers that pass text to parseTrackableFile without going through
        // readTrackableFile.
        if (m_text.size() > kMaxFileSize)
            return fail("file too large");
        std::string line;
        if (!next(line) || line != kMagic)
            return fail("not a kit trackable file");
        std::string value;
        long count = 0;
        if (!expect("count", value) || !parseLong(value, 0, kMaxTrackables, count))
            return fail("bad trackable count");
        std::set<int> ids;
        for (long t = 0; t < count; ++t) {
            KitTrackable trackable;
            if (!parseTrackable(trackable))
                return false;
            // insert reports false for an ID that is already in the set. TT_AddTrackables relies
            // on this and compares the loaded IDs only with those already in the list.
            if (!ids.insert(trackable.id).second)
                return fail("trackable ID " + std::to_string(trackable.id) + " used twice");
            trackables.push_back(std::move(trackable));
        }
        if (m_pos != m_text.size()) {
            ++m_line;
            return fail("text after the last trackable");
        }
        return true;
    }

    // The ID, enabled flag and markers must come in this order; the settings after them may come
    // in any order until "end". Settings without a line keep the defaults the caller's fresh
    // KitTrackable was built with.
    bool parseTrackable(KitTrackable& trackable)
    {
        std::string value;
        long number = 0;
        // The range makes the cast to int lossless; negative IDs are accepted.
        if (!expect("trackable", value) || !parseLong(value, INT32_MIN, INT32_MAX, number))
            return fail("bad trackable ID");
        trackable.id = static_cast<int>(number);
        // This is KitTrackable::enabled. The "Enabled" setting is a separate member with its own
        // line, told apart by its capital letter.
        if (!expect("enabled", value) || !parseLong(value, 0, 1, number))
            return fail("bad enabled flag");
        trackable.enabled = number == 1;
        if (!expect("markers", value) || !parseLong(value, 0, kMaxMarkers, number))
            return fail("bad marker count");
        for (long m = 0; m < number; ++m) {
            if (!expect("marker", value))
                return false;
            std::array<float, 3> xyz{};
            size_t start = 0;
            for (int c = 0; c < 3; ++c) {
                const size_t blank = value.find(' ', start);
                const bool last = c == 2;
                // Only the third coordinate may lack a following blank, and it must. With "1 2 3"
                // the blanks are found at 1 and 3, then none. "1 2" fails at the second
                // coordinate, "1 2 3 4" at the third. Two blanks in a row give an empty token,
                // which parseFloat refuses.
                if (last != (blank == std::string::npos))
                    return fail("a marker has three coordinates");
                const std::string token = value.substr(start, last ? std::string::npos : blank - start);
                if (!parseFloat(token, xyz[c]) || !std::isfinite(xyz[c]))
                    return fail("bad marker coordinate");
                start = blank + 1;
            }
            trackable.markers.push_back(xyz);
        }
        std::set<std::string> seen;
        std::string line;
        while (true) {
            if (!next(line))
                return fail("missing \"end\"");
            // Compared as a whole line before it is split, so "end" with a trailing blank is
            // reported as an unknown line.
            if (line == "end")
                return true;
            const size_t blank = line.find(' ');
            // Without a blank substr gets npos and the whole line becomes the key, so a misspelt
            // name is reported as unknown before its missing value is.
            const std::string key = line.substr(0, blank);
            const std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            const Field* field = nullptr;
            for (const Field& f : kFields) {
                if (key == f.name)
                    field = &f;
            }
            if (!field)
                return fail("unknown line \"" + key + "\"");
            if (blank == std::string::npos)
                return fail("no value of " + key);
            if (!seen.insert(key).second)
                return fail("setting " + key + " given twice");
            if (!parseSetting(*field, text, trackable.settings))
                return fail("bad value of " + key);
        }
    }

    // Stores one value in the member the field describes. After a refused value the member may
    // already have changed, which does no harm because run then drops the whole local list.
    static bool parseSetting(const Field& f, const std::string& value, cTrackableSettings& s)
    {
        long number = 0;
        switch (f.kind) {
        case Kind::Float:
            return parseFloat(value, *member<float>(s, f));
        case Kind::Double:
            return parseDouble(value, *member<double>(s, f));
        case Kind::Int:
            if (!parseLong(value, INT32_MIN, INT32_MAX, number))
                return false;
            *member<int>(s, f) = static_cast<int>(number);
            return true;
        case Kind::Bool:
            // The length test also refuses "01" and "-0", which parseLong reads as 1 and 0.
            if (!parseLong(value, 0, 1, number) || value.size() != 1)
                return false;
            *member<bool>(s, f) = number == 1;
            return true;
        case Kind::Text: {
            std::string text;
            // Measured after unescaping, in bytes, with one byte kept for the terminator: mName
            // has 32 bytes and takes up to 31.
            if (!unescape(value, text) || text.size() >= f.size)
                return false;
            char* buffer = member<char>(s, f);
            // The buffer still holds the default. Without clearing it, "Arm" copied over
            // "Trackable" would read "Armckable".
            std::memset(buffer, 0, f.size);
            std::memcpy(buffer, text.data(), text.size());
            return true;
        }
        }
        return false;
    }

    const std::string& m_text;
    // Offset of the first unread character, which is the start of a line between calls of next.
    size_t m_pos = 0;
    int m_line = 0;
    std::string m_error;
};

} // namespace

// Writes each setting of the table, defaults included, so a saved trackable does not depend on the
// defaults in force when it is read again. The counts are printed ahead of their lines because the
// parser uses them to know how many to expect.
std::string formatTrackableFile(const std::vector<KitTrackable>& trackables)
{
    std::string out = kMagic;
    out += "\ncount " + std::to_string(trackables.size()) + "\n";
    for (const KitTrackable& t : trackables) {
        out += "trackable " + std::to_string(t.id) + "\n";
        out += std::string("enabled ") + (t.enabled ? "1" : "0") + "\n";
        out += "markers " + std::to_string(t.markers.size()) + "\n";
        for (const auto& m : t.markers) {
            out += "marker " + formatNumber("%.9g", m[0]) + " " + formatNumber("%.9g", m[1]) + " " +
                   formatNumber("%.9g", m[2]) + "\n";
        }
        for (const Field& f : kFields) {
            out += f.name;
            out += ' ';
            switch (f.kind) {
            case Kind::Float:
                out += formatNumber("%.9g", *member<float>(t.settings, f));
                break;
            case Kind::Double:
                out += formatNumber("%.17g", *member<double>(t.settings, f));
                break;
            case Kind::Int:
                out += std::to_string(*member<int>(t.settings, f));
                break;
            case Kind::Bool:
                out += *member<bool>(t.settings, f) ? "1" : "0";
                break;
            case Kind::Text:
                appendEscaped(out, member<char>(t.settings, f), f.size);
                break;
            }
            out += '\n';
        }
        out += "end\n";
    }
    return out;
}

// The temporary parser refers to `text` only until run returns.
int parseTrackableFile(const std::string& text, std::vector<KitTrackable>& trackables, std::string& error)
{
    return Parser(text).run(trackables, error);
}

// Checks type and size before opening, then reads in blocks of up to 64 KiB and parses the
// collected text. `error` is set on each failing path; the list is written only by a successful
// parse.
int readTrackableFile(const std::string& path, std::vector<KitTrackable>& trackables, std::string& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        // ENOTDIR means a part of the path is not a directory, so the file cannot exist either.
        // Other causes, such as denied access, count as a failed load.
        return errno == ENOENT || errno == ENOTDIR ? KIT_FILE_NOT_FOUND : KIT_LOAD_FAILED;
    }
    // Keeps out directories and also pipes, where open could block until a writer appears.
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return KIT_LOAD_FAILED;
    }
    if (static_cast<size_t>(st.st_size) > kMaxFileSize) {
        error = "file too large";
        return KIT_INVALID_FILE;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return KIT_LOAD_FAILED;
    }
    std::string text;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Taken before close, which may change errno.
            error = std::strerror(errno);
            ::close(fd);
            return KIT_LOAD_FAILED;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        // The size from stat is only a first filter; the file can grow before or during the read,
        // so the bytes really received are counted too.
        if (text.size() > kMaxFileSize) {
            ::close(fd);
            error = "file too large";
            return KIT_INVALID_FILE;
        }
    }
    ::close(fd);
    return parseTrackableFile(text, trackables, error);
}

// Formats first, so no file is created before the text is complete. The temporary file lies in the
// target's directory because rename cannot move a file between file systems. On failure it is
// removed and the target keeps its old content.
int writeTrackableFile(const std::string& path, const std::vector<KitTrackable>& trackables)
{
    // Shared by all threads, so two saves in this process get different names; the process ID
    // separates them from other processes.
    static std::atomic<unsigned> counter{0};
    const std::string text = formatTrackableFile(trackables);
    // Written beside the target under a fresh name (the umask applies as to
    // any file) and renamed over it once complete.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // For path "a.tra", process 42 and counter 0 this is "a.tra.tmp42_0".
        tmp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        // O_EXCL makes open fail on an existing file instead of overwriting it. Only that case,
        // EEXIST, is tried again with the next counter value, up to 100 times.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return KIT_SAVE_FAILED;
    }
    if (fd < 0)
        return KIT_SAVE_FAILED;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        // write may take fewer bytes than offered, so the loop goes on from `done`.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides about the
    // rename.
    if (::close(fd) != 0)
        ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok ? KIT_SUCCESS : KIT_SAVE_FAILED;
}

} // namespace kivora::platform::MarkerKit
