/*
 * Opens zip archives from a path, a descriptor or memory, and lists, finds and extracts their
 * entries behind a handle. minizip walks the directory and delivers raw entry bytes, fetching them
 * through the stream callbacks from Input; decryption, inflation and the CRC check happen in the
 * reader itself. An extraction goes through entry, openForReading and then readOpen until the end
 * is reported. A reader has one position and at most one open entry, so looking up an entry ends a
 * read in progress. Results are also recorded in a process-wide variable, from which
 * zipReaderResultText can take the latest one.
 */
#include "KvServerBase/Archive/ZipReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <unzip.h>

#include "KvServerBase/Archive/ZipCrypto.h"

namespace {

constexpr std::size_t kBufferSize = 16 * 1024;
constexpr std::size_t kBaseFolderLength = 259;
constexpr std::int64_t kFileTimeUnixOffset = 11644473600ll; // seconds from 1601 to 1970

// Shared by all handles and threads, so it holds whichever result was stored last. Relaxed order
// is enough because no other data is published through it.
std::atomic<ZipResult> g_lastResult{ArchiveOk};

ZipResult remember(ZipResult result)
{
    g_lastResult.store(result, std::memory_order_relaxed);
    return result;
}

// Where the archive bytes come from: a descriptor or a memory area, seen from
// `base` on.
struct Input {
    int fd = -1;
    bool ownsFd = false;
    const std::uint8_t* memory = nullptr;
    // Descriptor position at which the archive begins; memory archives do not use it.
    std::uint64_t base = 0;
    std::uint64_t size = 0;

    ~Input()
    {
        if (ownsFd && fd >= 0)
            ::close(fd);
    }

    // Reads at an archive offset; past the end only what remains is read.
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t length) const
    {
        if (offset >= size)
            return 0;
        // Cut to what is left: 100 bytes asked at offset 950 of a 1000-byte archive become 50.
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
        if (memory != nullptr) {
            std::memcpy(buffer, memory + offset, length);
            return length;
        }
        std::size_t done = 0;
        auto* p = static_cast<std::uint8_t*>(buffer);
        // pread leaves the descriptor's own position alone, so a caller's descriptor is not moved
        // by reading. An interrupted call is repeated; the end of the file or another error gives
        // a short count.
        while (done < length) {
            const ssize_t n = ::pread(fd, p + done, length - done, static_cast<off_t>(base + offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
};

// One minizip view of the archive with its own position. It only borrows the Input, which must
// outlive it.
struct Stream {
    const Input* input = nullptr;
    std::uint64_t position = 0;
    int error = 0;
};

// The filename argument is no path here: zipReaderOpen passes the Input's address through
// unzOpen2_64, and it arrives in this parameter.
voidpf ZCALLBACK streamOpen(voidpf, const void* filename, int)
{
    auto* stream = new Stream;
    stream->input = static_cast<const Input*>(filename);
    return stream;
}

uLong ZCALLBACK streamRead(voidpf, voidpf s, void* buffer, uLong size)
{
    auto* stream = static_cast<Stream*>(s);
    const std::size_t n = stream->input->readAt(stream->position, buffer, size);
    stream->position += n;
    return static_cast<uLong>(n);
}

// Archives are only read, so a write reports zero bytes and leaves EBADF for streamError to
// return.
uLong ZCALLBACK streamWrite(voidpf, voidpf s, const void*, uLong)
{
    static_cast<Stream*>(s)->error = EBADF;
    return 0;
}

ZPOS64_T ZCALLBACK streamTell(voidpf, voidpf s)
{
    return static_cast<Stream*>(s)->position;
}

long ZCALLBACK streamSeek(voidpf, voidpf s, ZPOS64_T offset, int origin)
{
    auto* stream = static_cast<Stream*>(s);
    std::uint64_t from = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        from = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        from = stream->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        from = stream->input->size;
        break;
    default:
        return -1;
    }
    // A position past the end is accepted; the next read there returns nothing, because readAt
    // checks the offset.
    stream->position = from + offset;
    return 0;
}

int ZCALLBACK streamClose(voidpf, voidpf s)
{
    delete static_cast<Stream*>(s);
    return 0;
}

int ZCALLBACK streamError(voidpf, voidpf s)
{
    return static_cast<Stream*>(s)->error;
}

// Description of an entry together with minizip's record of it. The raw part stays in use while
// the entry is read, since readOpenData compares size and CRC against it.
struct CachedEntry {
    int index = -1;
    ZipEntryInfo info;
    unz_file_info64 raw{};
};

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// A second character of ':' counts as absolute too, so a target such as C:/a is not put under the
// base folder.
bool isAbsoluteTarget(const std::string& path)
{
    return (!path.empty() && isSeparator(path[0])) || (path.size() > 1 && path[1] == ':');
}

// Creates the folder and its missing parents.
bool makeFolders(const std::string& path)
{
    std::string partial;
    partial.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = isSeparator(path[i]) ? '/' : path[i];
        partial += c;
        // A folder is created at each separator and at the end of the path, so a/b\c makes a, a/b
        // and a/b/c. A separator in first place is skipped, as the root needs no creating.
        if ((c == '/' && i > 0) || i + 1 == path.size()) {
            std::string folder = partial;
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST is also what mkdir gives when a plain file has that name, so the finished path must
    // still prove to be a directory. An empty path needs no folder.
    struct stat st {};
    return path.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

} // namespace

struct ZipReader {
    std::unique_ptr<Input> input;
    unzFile archive = nullptr;
    int entryCount = 0;
    int current = -1;   // minizip's current entry
    int openEntry = -1; // entry open for reading
    std::uint32_t openCrc = 0;
    // Plain bytes delivered so far from the open entry, whereas rawLeft counts stored bytes not
    // yet fetched. The two move at different rates when the entry is compressed.
    std::uint64_t openRead = 0;
    std::uint64_t rawLeft = 0;
    bool deflated = false;
    bool streamEnded = false;
    std::unique_ptr<kivora::archive::ZipCrypto> crypto;
    z_stream inflater{};
    // Once set, later entries reset the inflater instead of initialising it again, and the
    // destructor has to call inflateEnd.
    bool inflaterReady = false;
    std::vector<std::uint8_t> inputBuffer;
    CachedEntry cache;
    std::string baseFolder;
    std::string password;
    // Plain output on its way to a descriptor, used by copyEntry; inputBuffer holds compressed
    // input for the inflater. Both are allocated on first use.
    std::vector<std::uint8_t> buffer;

    // Runs before the members are destroyed, so minizip's stream is closed while the Input it
    // points to still exists.
    ~ZipReader()
    {
        closeEntry();
        if (archive != nullptr)
            unzClose(archive);
        if (inflaterReady)
            inflateEnd(&inflater);
    }

    void closeEntry()
    {
        if (openEntry >= 0) {
            unzCloseCurrentFile(archive);
            openEntry = -1;
        }
    }

    // Steps forward only, so a lower index means starting over: from 5 to 3 takes a rewind and
    // three steps, from 3 to 5 just two steps. A failed step sets current to -1, which forces a
    // rewind next time. Callers pass an index from 0 to entryCount - 1.
    bool moveTo(int index)
    {
        if (current < 0 || index < current) {
            if (unzGoToFirstFile(archive) != UNZ_OK)
                return false;
            current = 0;
        }
        while (current < index) {
            if (unzGoToNextFile(archive) != UNZ_OK) {
                current = -1;
                return false;
            }
            ++current;
        }
        return true;
    }

    ZipResult entry(int index, CachedEntry** out);
    ZipResult openForReading(int index);
    long readRaw(std::uint8_t* into, std::size_t length);
    // Reads the open entry; ArchiveOk at its end (after checking CRC and size).
    ZipResult readOpen(std::uint8_t* into, std::size_t length, std::size_t* got, bool* atEnd);
    ZipResult readOpenData(std::uint8_t* into, std::size_t length, std::size_t* got, bool* atEnd);
};

// Counts ticks of 100 nanoseconds since 1601, split into two 32-bit halves. Second 0 of Unix time
// gives 11644473600 * 10000000 = 116444736000000000 ticks; times before 1601 become 0.
ZipFileTime zipFileTimeFromUnix(std::int64_t seconds)
{
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(std::max<std::int64_t>(seconds + kFileTimeUnixOffset, 0)) * 10000000ull;
    return ZipFileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// Gives whole seconds: the division drops any fraction, and zero ticks yield -11644473600.
std::int64_t zipFileTimeToUnix(const ZipFileTime& time)
{
    const std::uint64_t ticks = (std::uint64_t(time.highDateTime) << 32) | time.lowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000ull) - kFileTimeUnixOffset;
}

// Shortens the name in place by a drive prefix, a leading separator, a leading "../" or everything
// up to the end of an inner climb. Each pass makes one cut and then starts over, since a cut can
// expose the next case. For example, "C:\..\a/../b.txt" turns into "\..\a/../b.txt",
// "..\a/../b.txt", "a/../b.txt" and finally "b.txt".
void cleanZipEntryName(char* name)
{
    static const char* const kClimbs[] = {"\\..\\", "\\../", "/../", "/..\\"};
    bool changed = true;
    while (changed) {
        changed = false;
        std::size_t length = std::strlen(name);
        std::size_t cut = 0;
        if (length >= 2 && name[1] == ':')
            cut = 2;
        else if (length >= 1 && isSeparator(name[0]))
            cut = 1;
        else if (length >= 3 && name[0] == '.' && name[1] == '.' && isSeparator(name[2]))
            cut = 3;
        else {
            const char* first = nullptr;
            for (const char* climb : kClimbs) {
                const char* at = std::strstr(name, climb);
                if (at != nullptr && (first == nullptr || at < first))
                    first = at;
            }
            // The patterns are all four characters long, so the cut ends right behind the climb's
            // second separator.
            if (first != nullptr)
                cut = static_cast<std::size_t>(first - name) + 4;
        }
        if (cut > 0) {
            // The ranges overlap, hence memmove; the extra byte carries the terminating NUL along.
            std::memmove(name, name + cut, length - cut + 1);
            changed = true;
        }
    }
}

// Closes the open entry, moves minizip to the index and gathers the description. The pointer
// handed out refers to the reader's own cache, so the next lookup overwrites what it points to.
ZipResult ZipReader::entry(int index, CachedEntry** out)
{
    closeEntry();
    if (!moveTo(index))
        return ArchiveCorrupt;
    if (cache.index == index) {
        *out = &cache;
        return ArchiveOk;
    }
    cache.index = -1;
    CachedEntry fresh;
    char name[261] = {};
    if (unzGetCurrentFileInfo64(archive, &fresh.raw, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ArchiveCorrupt;
    // minizip adds no NUL when the stored name fills the buffer, so the end is set here, and a
    // name too long for the description is cut.
    name[std::min<std::size_t>(fresh.raw.size_filename, sizeof fresh.info.name - 1)] = '\0';
    // Methods other than stored and deflated are refused at this point already, so such an entry
    // cannot even be listed.
    if (fresh.raw.compression_method != 0 && fresh.raw.compression_method != Z_DEFLATED)
        return ArchiveCorrupt;
    // Opening the entry raw checks its local header against the central record.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(archive, &method, &level, 1) != UNZ_OK)
        return ArchiveCorrupt;
    std::vector<std::uint8_t> extra;
    // Without a buffer the call returns just the length of the field. The local header is used
    // because its timestamp record can hold all three times, while the central one carries only
    // the write time.
    const int extraLength = unzGetLocalExtrafield(archive, nullptr, 0);
    if (extraLength > 0) {
        extra.resize(static_cast<std::size_t>(extraLength));
        if (unzGetLocalExtrafield(archive, extra.data(), static_cast<unsigned>(extra.size())) !=
            extraLength) {
            unzCloseCurrentFile(archive);
            return ArchiveReadError;
        }
    }
    unzCloseCurrentFile(archive);

    ZipEntryInfo& info = fresh.info;
    info.index = index;
    cleanZipEntryName(name);
    std::memcpy(info.name, name, std::min(std::strlen(name), sizeof info.name - 1));

    // The high byte of the version field tells which system made the entry. For the four hosts
    // tested here the attribute bits are taken over directly, limited to the known ones.
    const unsigned host = (fresh.raw.version >> 8) & 0xFFu;
    const std::uint32_t external = static_cast<std::uint32_t>(fresh.raw.external_fa);
    if (host == 0 || host == 7 || host == 11 || host == 14) {
        info.attributes = external & (ZipAttributeReadOnly | ZipAttributeHidden | ZipAttributeSystem |
                                      ZipAttributeDirectory | ZipAttributeArchive);
    } else {
        // For other hosts the upper 16 bits are read as a Unix mode. Mode 0100644 gives
        // 0x81A40000: no directory bit, owner write bit set, so only the archive attribute
        // remains. Mode 0100444 lacks the write bit and becomes read-only.
        info.attributes = ZipAttributeArchive;
        if (external & 0x40000000u)
            info.attributes |= ZipAttributeDirectory;
        if ((external & 0x00800000u) == 0)
            info.attributes |= ZipAttributeReadOnly;
    }

    // The DOS date has no time zone and is taken as local time, with mktime deciding on daylight
    // saving. minizip supplies the full year, so 2024 becomes 124, and months that already count
    // from 0.
    std::tm local{};
    local.tm_year = static_cast<int>(fresh.raw.tmu_date.tm_year) - 1900;
    local.tm_mon = static_cast<int>(fresh.raw.tmu_date.tm_mon);
    local.tm_mday = static_cast<int>(fresh.raw.tmu_date.tm_mday);
    local.tm_hour = static_cast<int>(fresh.raw.tmu_date.tm_hour);
    local.tm_min = static_cast<int>(fresh.raw.tmu_date.tm_min);
    local.tm_sec = static_cast<int>(fresh.raw.tmu_date.tm_sec);
    local.tm_isdst = -1;
    const ZipFileTime dosTime = zipFileTimeFromUnix(static_cast<std::int64_t>(std::mktime(&local)));
    // All three times start from the DOS date; a timestamp record below replaces those it
    // contains.
    info.lastWriteTime = info.accessTime = info.creationTime = dosTime;
    std::size_t at = 0;
    const auto u32 = [&extra](std::size_t p) {
        return extra[p] | (extra[p + 1] << 8) | (extra[p + 2] << 16) | (std::uint32_t(extra[p + 3]) << 24);
    };
    // Walks records made of a 2-byte id, a 2-byte size and data. Five bytes are the least that
    // hold a record head and a flags byte. The subtraction cannot wrap, because the loop ends as
    // soon as at passes the end.
    while (extra.size() - at >= 5) {
        const unsigned id = extra[at] | (extra[at + 1] << 8);
        const std::size_t dataSize = extra[at + 2] | (extra[at + 3] << 8);
        if (id == 0x5455u) {
            // The record's own size may claim more than the field holds, so its end is limited to
            // the bytes present.
            const std::size_t dataEnd = std::min(extra.size(), at + 4 + dataSize);
            const unsigned flags = extra[at + 4];
            std::size_t p = at + 5;
            ZipFileTime* const targets[] = {&info.lastWriteTime, &info.accessTime, &info.creationTime};
            // Flag bits 0, 1 and 2 announce write, access and creation time, stored back to back
            // without gaps for absent ones. With flags 5 the write time is at at + 5 and the
            // creation time at at + 9.
            for (unsigned bit = 0; bit < 3; ++bit) {
                if ((flags & (1u << bit)) == 0)
                    continue;
                if (p + 4 > dataEnd)
                    break;
                *targets[bit] = zipFileTimeFromUnix(u32(p));
                p += 4;
            }
            break;
        }
        at += 4 + dataSize;
        if (at > extra.size())
            break;
    }
    // The description gets the sizes reduced to 32 bits; reading works with the 64-bit values in
    // raw.
    info.compressedSize = static_cast<std::uint32_t>(fresh.raw.compressed_size);
    info.uncompressedSize = static_cast<std::uint32_t>(fresh.raw.uncompressed_size);
    cache = fresh;
    *out = &cache;
    return ArchiveOk;
}

ZipResult ZipReader::openForReading(int index)
{
    CachedEntry* e = nullptr;
    if (const ZipResult found = entry(index, &e); found != ArchiveOk)
        return found;
    // Bit 0 of the flags marks encryption. The test comes before minizip opens the entry, so a
    // missing password is reported without reading any entry data.
    const bool encrypted = (e->raw.flag & 1u) != 0;
    if (encrypted && password.empty())
        return ArchivePassword;
    // The entry is read raw: decryption and inflation happen here.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(archive, &method, &level, 1) != UNZ_OK)
        return ArchiveCorrupt;
    openEntry = index;
    // The compressed size includes the 12-byte encryption header, which is taken off below: 112
    // stored bytes leave 100 bytes of data.
    rawLeft = e->raw.compressed_size;
    crypto.reset();
    if (encrypted) {
        std::uint8_t header[kivora::archive::ZipCrypto::kHeaderSize];
        if (rawLeft < sizeof header ||
            unzReadCurrentFile(archive, header, sizeof header) != int(sizeof header))
            return ArchiveFlate;
        rawLeft -= sizeof header;
        crypto = std::make_unique<kivora::archive::ZipCrypto>(password);
        // Decrypting the whole header also advances the keys to where the data begins. Its last
        // plain byte is the password check: normally the top byte of the CRC, but with flag bit 3,
        // when the CRC was not known in advance, the high byte of the DOS time. A dosDate of
        // 0x58214A3C thus expects 0x4A.
        std::uint8_t last = 0;
        for (const std::uint8_t byte : header)
            last = crypto->decrypt(byte);
        const std::uint8_t expected = (e->raw.flag & 8u) ? static_cast<std::uint8_t>(e->raw.dosDate >> 8)
                                                         : static_cast<std::uint8_t>(e->raw.crc >> 24);
        if (last != expected)
            return ArchivePassword;
    }
    deflated = e->raw.compression_method == Z_DEFLATED;
    if (deflated) {
        // Negative window bits select raw deflate data without a zlib header, which is how zip
        // stores it.
        const int status = inflaterReady ? inflateReset(&inflater) : inflateInit2(&inflater, -MAX_WBITS);
        if (status != Z_OK)
            return ArchiveFlate;
        inflaterReady = true;
        // Drops input left over from the previous entry, which would otherwise be inflated as part
        // of this one.
        inflater.avail_in = 0;
    }
    streamEnded = false;
    openCrc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    openRead = 0;
    return ArchiveOk;
}

// Reads up to `length` raw bytes of the open entry, decrypted.
long ZipReader::readRaw(std::uint8_t* into, std::size_t length)
{
    // rawLeft keeps the read inside the entry, and INT_MAX keeps the count within minizip's int
    // result. Zero means nothing is left, -1 a failed read.
    length = static_cast<std::size_t>(std::min<std::uint64_t>({length, rawLeft, std::uint64_t(INT_MAX)}));
    if (length == 0)
        return 0;
    const int n = unzReadCurrentFile(archive, into, static_cast<unsigned>(length));
    if (n <= 0)
        return n < 0 ? -1 : 0;
    rawLeft -= static_cast<std::uint64_t>(n);
    // Decrypted in place and strictly in stored order, since each byte changes the keys for the
    // next.
    if (crypto)
        for (int i = 0; i < n; ++i)
            into[i] = crypto->decrypt(into[i]);
    return n;
}

// The one-byte password check passes one wrong password in 256: data that
// then fails to inflate or to match its CRC is reported as a wrong password.
ZipResult ZipReader::readOpen(std::uint8_t* into, std::size_t length, std::size_t* got, bool* atEnd)
{
    const ZipResult result = readOpenData(into, length, got, atEnd);
    if (crypto && (result == ArchiveFlate || result == ArchiveCorrupt))
        return ArchivePassword;
    return result;
}

// Size and CRC can be judged only with the last byte, so the final data may arrive together with
// ArchiveCorrupt. A caller must look at the result before using the got bytes.
ZipResult ZipReader::readOpenData(std::uint8_t* into, std::size_t length, std::size_t* got, bool* atEnd)
{
    *got = 0;
    *atEnd = false;
    const std::uint64_t expected = cache.raw.uncompressed_size;
    if (!deflated) {
        // Asks for no more than the entry still owes: with 96 of 100 bytes read, a 16 KiB buffer
        // requests 4. The inner min keeps the unsigned subtraction from wrapping.
        const long n = readRaw(into, static_cast<std::size_t>(std::min<std::uint64_t>(
                                         length, expected - std::min(expected, openRead))));
        if (n < 0)
            return ArchiveFlate;
        *got = static_cast<std::size_t>(n);
        // Running out of raw bytes ends the entry as well, so a stored entry that is too short
        // goes on to the size check and fails there.
        streamEnded = openRead + *got >= expected || rawLeft == 0;
    } else {
        if (inputBuffer.empty())
            inputBuffer.resize(kBufferSize);
        inflater.next_out = into;
        inflater.avail_out = static_cast<uInt>(std::min<std::size_t>(length, INT_MAX));
        // Runs until the output is full or the deflate stream ends. Unused input stays in the
        // inflater between calls, so more is fetched only once it is used up. If the raw data runs
        // dry first, the checks after the branch decide.
        while (inflater.avail_out > 0 && !streamEnded) {
            if (inflater.avail_in == 0) {
                const long n = readRaw(inputBuffer.data(), inputBuffer.size());
                if (n < 0)
                    return ArchiveFlate;
                if (n == 0)
                    break;
                inflater.next_in = inputBuffer.data();
                inflater.avail_in = static_cast<uInt>(n);
            }
            const int status = inflate(&inflater, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible with the present buffers, so the
            // loop may go on; other codes besides Z_OK end the read.
            if (status == Z_STREAM_END)
                streamEnded = true;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                return ArchiveFlate;
        }
        *got = static_cast<std::size_t>(inflater.next_out - into);
    }
    if (*got > 0) {
        openCrc = static_cast<std::uint32_t>(crc32(openCrc, into, static_cast<uInt>(*got)));
        openRead += *got;
    }
    if (*got == 0 && length > 0 && !streamEnded && openRead < expected)
        return ArchiveFlate; // nothing more before the end of the entry
    // Reaching the expected size counts as the end even if the deflate end mark is still unread,
    // so a 16384-byte entry finishes with a single 16 KiB read. An empty entry ends at once, with
    // the CRC of no data, 0, to match.
    if (streamEnded || openRead >= expected) {
        *atEnd = true;
        if (openRead != expected || openCrc != cache.raw.crc)
            return ArchiveCorrupt;
    }
    return ArchiveOk;
}

namespace {

ZipReader* readerOf(ZipHandle* handle, ZipResult* failure)
{
    return zipHandleObject<ZipReader>(handle, ZipHandleReader, failure);
}

// Only an end record that counts no entries and no central directory.
bool isEmptyArchive(const Input& input)
{
    // The end record has 22 bytes and a comment of up to 65535, so it must begin within the last
    // 65557 bytes.
    const std::uint64_t window = std::min<std::uint64_t>(input.size, 22 + 0xFFFF);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(window));
    if (window < 22 || input.readAt(input.size - window, tail.data(), tail.size()) != tail.size())
        return false;
    // Searches backwards from the last place where a record fits down to offset 0; a 22-byte
    // archive is tested at offset 0 only. The first signature met decides the answer.
    for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
        const std::uint8_t* r = tail.data() + at;
        if (r[0] != 0x50 || r[1] != 0x4B || r[2] != 0x05 || r[3] != 0x06)
            continue;
        const auto u16 = [r](int p) { return unsigned(r[p] | (r[p + 1] << 8)); };
        // Both entry counts and the 32-bit directory size must be zero, and the comment length has
        // to reach exactly to the end of the archive.
        const bool noEntries = u16(8) == 0 && u16(10) == 0 && u16(12) == 0 && u16(14) == 0;
        return noEntries && at + 22 + u16(20) == tail.size();
    }
    return false;
}

// Takes at most 259 characters and makes sure of a separator at the end, so extractToFile can
// simply append a relative target.
void setBase(ZipReader& r, const char* folder)
{
    r.baseFolder.assign(folder, strnlen(folder, kBaseFolderLength));
    if (r.baseFolder.empty() || !isSeparator(r.baseFolder.back()))
        r.baseFolder += '/';
}

// Streams the open entry into a descriptor.
ZipResult copyEntry(ZipReader& r, int fd)
{
    if (r.buffer.empty())
        r.buffer.resize(kBufferSize);
    // The last data and the end can come in the same read, so the bytes are written before atEnd
    // is looked at. On a failed check the last block is not written, but earlier blocks already
    // are.
    for (;;) {
        std::size_t got = 0;
        bool atEnd = false;
        const ZipResult read = r.readOpen(r.buffer.data(), r.buffer.size(), &got, &atEnd);
        if (read != ArchiveOk)
            return read;
        if (!kivora::archive::writeAll(fd, r.buffer.data(), got))
            return ArchiveWriteError;
        if (atEnd)
            return ArchiveOk;
    }
}

// The destination is the caller's target, not the entry's name. Directory entries just create the
// folder; for files the missing parent folders are made first.
ZipResult extractToFile(ZipReader& r, int index, const char* target)
{
    CachedEntry* e = nullptr;
    if (const ZipResult found = r.entry(index, &e); found != ArchiveOk)
        return found;
    std::string path = target;
    if (!isAbsoluteTarget(path))
        path = r.baseFolder + path;
    if (e->info.attributes & ZipAttributeDirectory)
        return makeFolders(path) ? ArchiveOk : ArchiveNoFile;
    const std::size_t split = path.find_last_of("/\\");
    if (split != std::string::npos && split > 0 && !makeFolders(path.substr(0, split)))
        return ArchiveNoFile;
    // Copied because openForReading looks the entry up again and rewrites the cache that e points
    // into.
    const ZipEntryInfo info = e->info;
    // The mode governs later opens; a file newly created with 0444 can still be written through
    // this descriptor.
    const mode_t mode = (info.attributes & ZipAttributeReadOnly) ? 0444 : 0666;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return ArchiveNoFile;
    ZipResult result = r.openForReading(index);
    if (result == ArchiveOk)
        result = copyEntry(r, fd);
    r.closeEntry();
    if (result == ArchiveOk) {
        // Set after the last write, because writing would change the modification time again.
        const timespec times[2] = {{zipFileTimeToUnix(info.accessTime), 0},
                                   {zipFileTimeToUnix(info.lastWriteTime), 0}};
        ::futimens(fd, times);
    }
    // close can report a delayed write error, so an extraction counts as successful only after it.
    if (::close(fd) != 0 && result == ArchiveOk)
        result = ArchiveWriteError;
    if (result != ArchiveOk)
        ::unlink(path.c_str()); // no half-written files
    return result;
}

// Calls with the same index continue where the last one stopped. A 40-byte entry read into 16-byte
// targets gives 16 and 16 bytes with ArchiveMore, then 8 with ArchiveOk. One more call returns 0
// bytes and closes the entry, and the call after that starts from the beginning.
ZipResult extractToMemory(ZipReader& r, int index, void* target, std::uint64_t size, std::uint64_t* bytesRead)
{
    if (target == nullptr && size > 0)
        return ArchiveBadArguments;
    if (r.openEntry != index) {
        r.closeEntry();
        if (const ZipResult opened = r.openForReading(index); opened != ArchiveOk)
            return opened;
    }
    std::size_t got = 0;
    bool atEnd = false;
    const ZipResult read =
        r.readOpen(static_cast<std::uint8_t*>(target), static_cast<std::size_t>(size), &got, &atEnd);
    // Stored before the result is judged, so the count is also given for a read that failed.
    if (bytesRead != nullptr)
        *bytesRead = got;
    if (read != ArchiveOk || got == 0)
        r.closeEntry();
    if (read != ArchiveOk)
        return read;
    return atEnd || got == 0 ? ArchiveOk : ArchiveMore;
}

} // namespace

// Returns null on failure and leaves the reason in the recorded result. The size argument matters
// for memory only. Memory and a passed descriptor are borrowed: both must stay valid until
// zipReaderClose, which does not release them.
ZipHandle* zipReaderOpen(const void* source, std::uint64_t size, std::uint32_t kind, const char* password)
{
    auto input = std::make_unique<Input>();
    switch (kind) {
    case ZipKindHandle: {
        if (source == nullptr) {
            remember(ArchiveBadArguments);
            return nullptr;
        }
        input->fd = *static_cast<const int*>(source);
        // The archive is taken to start at the descriptor's current position, which is put back
        // after measuring: position 100 in a 1000-byte file gives base 100 and size 900.
        const off_t at = ::lseek(input->fd, 0, SEEK_CUR);
        const off_t end = at < 0 ? -1 : ::lseek(input->fd, 0, SEEK_END);
        if (at < 0 || end < 0 || ::lseek(input->fd, at, SEEK_SET) < 0) {
            remember(ArchiveSeek);
            return nullptr;
        }
        input->base = static_cast<std::uint64_t>(at);
        input->size = static_cast<std::uint64_t>(end - at);
        break;
    }
    case ZipKindFileName: {
        if (source == nullptr) {
            remember(ArchiveBadArguments);
            return nullptr;
        }
        input->fd = ::open(static_cast<const char*>(source), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (input->fd < 0 || ::fstat(input->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            remember(ArchiveNoFile);
            return nullptr;
        }
        input->ownsFd = true;
        input->size = static_cast<std::uint64_t>(st.st_size);
        break;
    }
    case ZipKindMemory:
        if (source == nullptr && size > 0) {
            remember(ArchiveBadArguments);
            return nullptr;
        }
        input->memory = static_cast<const std::uint8_t*>(source);
        input->size = size;
        break;
    default:
        remember(ArchiveBadArguments);
        return nullptr;
    }
    auto reader = std::make_unique<ZipReader>();
    reader->input = std::move(input);
    zlib_filefunc64_def functions{};
    functions.zopen64_file = streamOpen;
    functions.zread_file = streamRead;
    functions.zwrite_file = streamWrite;
    functions.ztell64_file = streamTell;
    functions.zseek64_file = streamSeek;
    functions.zclose_file = streamClose;
    functions.zerror_file = streamError;
    reader->archive = unzOpen2_64(reader->input.get(), &functions);
    unz_global_info64 global{};
    // Archives with more than 65535 entries are refused even though minizip opens them. The search
    // for an empty archive is made only when minizip returned no archive at all.
    const bool opened = reader->archive != nullptr &&
                        unzGetGlobalInfo64(reader->archive, &global) == UNZ_OK &&
                        global.number_entry <= 0xFFFFu;
    // minizip refuses an archive without entries; it is a valid archive.
    if (!opened && (reader->archive != nullptr || !isEmptyArchive(*reader->input))) {
        remember(ArchiveNoFile);
        return nullptr;
    }
    // For an empty archive the count is 0 and archive stays null; the index checks of the calls
    // below then keep them from using it.
    reader->entryCount = static_cast<int>(global.number_entry);
    // minizip stands on the first entry after opening, so the first moveTo needs no rewind.
    reader->current = reader->entryCount > 0 ? 0 : -1;
    if (password != nullptr)
        reader->password = password;
    // The base folder is fixed when the archive is opened, so a later change of the working
    // directory has no effect on it unless getcwd failed.
    char cwd[PATH_MAX] = {};
    setBase(*reader, ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".");
    auto* handle = new ZipHandle;
    handle->kind = ZipHandleReader;
    handle->object = reader.release();
    remember(ArchiveOk);
    return handle;
}

ZipResult zipReaderGetEntry(ZipHandle* handle, int index, ZipEntryInfo* entry)
{
    ZipResult failure = ArchiveOk;
    ZipReader* r = readerOf(handle, &failure);
    if (r == nullptr)
        return remember(failure);
    if (entry == nullptr || index < -1 || index >= r->entryCount)
        return remember(ArchiveBadArguments);
    // Index -1 asks about the archive as a whole: the entry comes back blank except for its index,
    // which holds the number of entries.
    if (index == -1) {
        r->closeEntry();
        *entry = ZipEntryInfo{};
        entry->index = r->entryCount;
        return remember(ArchiveOk);
    }
    CachedEntry* e = nullptr;
    const ZipResult result = r->entry(index, &e);
    if (result == ArchiveOk)
        *entry = e->info;
    return remember(result);
}

// Compares with the name as stored in the archive, before cleanZipEntryName. An entry stored as
// "../a.txt" is found under that spelling, though its description says "a.txt". The first match
// wins.
ZipResult zipReaderFindEntry(ZipHandle* handle, const char* name, bool ignoreCase, int* index,
                             ZipEntryInfo* entry)
{
    ZipResult failure = ArchiveOk;
    ZipReader* r = readerOf(handle, &failure);
    if (r == nullptr)
        return remember(failure);
    if (name == nullptr)
        return remember(ArchiveBadArguments);
    r->closeEntry();
    const auto notFound = [&]() {
        if (index != nullptr)
            *index = -1;
        if (entry != nullptr) {
            *entry = ZipEntryInfo{};
            entry->index = -1;
        }
        return remember(ArchiveNotFound);
    };
    const std::size_t length = std::strlen(name);
    if (length > 255)
        return notFound();
    // Only the letters a to z are folded; other bytes must match exactly even when case is
    // ignored.
    const auto fold = [ignoreCase](char c) {
        return (ignoreCase && c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    };
    // Longer stored names are cut to this buffer, which does no harm because the full length from
    // the record is compared first. The comparison covers exactly length bytes and needs no NUL.
    std::vector<char> stored(length + 2);
    for (int i = 0; i < r->entryCount; ++i) {
        if (!r->moveTo(i))
            break;
        unz_file_info64 raw{};
        if (unzGetCurrentFileInfo64(r->archive, &raw, stored.data(), static_cast<uLong>(stored.size()),
                                    nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        if (raw.size_filename != length)
            continue;
        bool same = true;
        for (std::size_t k = 0; k < length && same; ++k)
            same = fold(stored[k]) == fold(name[k]);
        if (!same)
            continue;
        if (index != nullptr)
            *index = i;
        // The description is gathered only on request. If that fails, index has already been set
        // to the match.
        if (entry != nullptr) {
            CachedEntry* e = nullptr;
            const ZipResult result = r->entry(i, &e);
            if (result != ArchiveOk)
                return remember(result);
            *entry = e->info;
        }
        return remember(ArchiveOk);
    }
    return notFound();
}

ZipResult zipReaderExtract(ZipHandle* handle, int index, void* target, std::uint64_t size, std::uint32_t kind,
                           std::uint64_t* bytesRead)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    ZipResult failure = ArchiveOk;
    ZipReader* r = readerOf(handle, &failure);
    if (r == nullptr)
        return remember(failure);
    if (index < 0 || index >= r->entryCount)
        return remember(ArchiveBadArguments);
    switch (kind) {
    case ZipKindFileName:
        if (target == nullptr)
            return remember(ArchiveBadArguments);
        // Ends a memory extraction in progress; only the memory kind may continue an open entry.
        r->closeEntry();
        return remember(extractToFile(*r, index, static_cast<const char*>(target)));
    case ZipKindHandle: {
        if (target == nullptr)
            return remember(ArchiveBadArguments);
        r->closeEntry();
        CachedEntry* e = nullptr;
        ZipResult result = r->entry(index, &e);
        // A directory has no content to stream, so it succeeds without writing anything.
        if (result != ArchiveOk || (e->info.attributes & ZipAttributeDirectory))
            return remember(result);
        result = r->openForReading(index);
        // Writes at the descriptor's current position and leaves it open. After a failure the
        // blocks already written stay there, unlike the file kind, which removes its file.
        if (result == ArchiveOk)
            result = copyEntry(*r, *static_cast<const int*>(target));
        r->closeEntry();
        return remember(result);
    }
    case ZipKindMemory:
        return remember(extractToMemory(*r, index, target, size, bytesRead));
    default:
        return remember(ArchiveBadArguments);
    }
}

ZipResult zipReaderSetBaseFolder(ZipHandle* handle, const char* folder)
{
    ZipResult failure = ArchiveOk;
    ZipReader* r = readerOf(handle, &failure);
    if (r == nullptr)
        return remember(failure);
    if (folder == nullptr)
        return remember(ArchiveBadArguments);
    // Affects later extractions to relative file targets only.
    setBase(*r, folder);
    return remember(ArchiveOk);
}

std::size_t zipReaderResultText(ZipResult code, char* buffer, std::size_t bufferSize)
{
    // ArchiveRecent is replaced by the last recorded result. This call records nothing itself, so
    // asking again gives the same text until another call stores a result.
    if (code == ArchiveRecent)
        code = g_lastResult.load(std::memory_order_relaxed);
    return copyZipResultText(zipResultTextOf(code, true), buffer, bufferSize, ~std::size_t{0});
}

bool isZipReaderHandle(const ZipHandle* handle)
{
    return handle != nullptr && handle->kind == ZipHandleReader;
}

ZipResult zipReaderClose(ZipHandle* handle)
{
    ZipResult failure = ArchiveOk;
    ZipReader* r = readerOf(handle, &failure);
    if (r == nullptr)
        return remember(failure);
    // Deleting the reader closes the open entry, the archive and a file opened by name; the handle
    // must not be used afterwards.
    delete r;
    delete handle;
    return remember(ArchiveOk);
}
