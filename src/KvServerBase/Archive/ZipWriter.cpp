/*
 * Builds a zip archive entry by entry into a descriptor, a named file or a memory area. For each
 * entry, addEntry opens the source, writes a local header with provisional values, streams the
 * data through CRC, optional deflate and optional encryption, then corrects the header or appends
 * a data descriptor. finish writes the central directory from the collected records, once, when
 * the memory is fetched or the writer is closed; no entry is accepted after that. A ZipWriter
 * keeps its position and a sticky error between calls and has no lock, so calls on one handle must
 * not overlap.
 */
#include "KvServerBase/Archive/ZipWriter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "KvServerBase/Archive/ZipCrypto.h"

namespace {

using kivora::archive::ZipCrypto;

constexpr std::size_t kBufferSize = 16 * 1024;
// Longer names are cut to this many bytes in addEntry; the slash added to a folder name can make
// it one byte longer.
constexpr std::size_t kMaxNameLength = 259;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull; // sizes and offsets stay below this value
// The end record holds the entry count in 16 bits, so addEntry refuses a 65536th entry.
constexpr std::size_t kMaxEntries = 0xFFFF;
constexpr int kLevel = 8;
constexpr std::uint16_t kMadeBy = 0x0B17;
constexpr std::uint16_t kNeeded = 20;
constexpr std::uint32_t kAttributesMemory = 0x80000000u;
constexpr std::uint32_t kAttributesFolder = 0x41C00010u;

// Shared by all writers on all threads. The atomic keeps each store whole, but a call on another
// thread can replace the result before its text is asked for.
std::atomic<ZipResult> g_lastResult{ArchiveOk};

std::mutex g_passwordLock;
// Call and use the returned reference only with g_passwordLock held. The static is built on first
// use, so it does not depend on the start-up order of other globals.
std::string& bundlePasswordStore()
{
    static std::string password = kDefaultBundlePassword;
    return password;
}

ZipResult remember(ZipResult result)
{
    g_lastResult.store(result, std::memory_order_relaxed);
    return result;
}

// Low byte first, as zip requires: 0x5455 goes out as 0x55, 0x54, which reads "UT" in the file.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFFu);
    put16(out, v >> 16);
}

// What finish needs to write an entry's central header; it repeats the local header's fields, so
// the values must be the final ones when the record is stored.
struct EntryRecord {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::string name;
    std::uint32_t modifiedTime = 0; // for the central "UT" block
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;
};

} // namespace

struct ZipWriter {
    std::string password;
    int fd = -1;
    bool ownsFd = false;
    std::uint8_t* memory = nullptr;
    std::uint64_t memorySize = 0;
    bool mappedMemory = false;
    bool canSeek = false;
    std::uint64_t startOffset = 0; // where the archive starts inside the output
    std::uint64_t position = 0;    // archive-relative write position
    std::uint64_t end = 0;         // archive-relative end of what was written
    // Never cleared once set: addEntry then answers ArchiveFailed for further entries, because the
    // output may end in the middle of one.
    ZipResult stickyError = ArchiveOk;
    bool ended = false;
    std::vector<EntryRecord> entries;
    std::vector<std::uint8_t> cryptBuffer;
    std::vector<std::uint8_t> copyBuffer = std::vector<std::uint8_t>(kBufferSize);
    std::vector<std::uint8_t> deflateBuffer = std::vector<std::uint8_t>(kBufferSize);
    // Set up by the first deflated entry and reset for later ones, which saves allocating zlib's
    // state each time.
    z_stream deflater{};
    bool deflaterReady = false;
    std::unique_ptr<ZipCrypto> crypto; // set while an encrypted entry is written

    // Frees only zlib's state, and only if deflateInit2 succeeded. The descriptor and the mapped
    // area are released by zipWriterClose, not here.
    ~ZipWriter()
    {
        if (deflaterReady)
            deflateEnd(&deflater);
    }

    bool isMemory() const { return memory != nullptr; }

    // Writes raw bytes at the current position. Every failure is sticky.
    bool writeRaw(const void* data, std::size_t length)
    {
        // Counted from the start of the output, not of the archive, because the stored 32-bit
        // offsets include startOffset. The sum is 64-bit and cannot wrap at these sizes.
        if (startOffset + position + length > kMax32) {
            stickyError = ArchiveMisSize;
            return false;
        }
        if (isMemory()) {
            // Checked before copying, so the area is never overrun. The end must stay below
            // memorySize: in an area of 100 bytes a write may end at 99 but not at 100.
            if (position + length >= memorySize) {
                stickyError = ArchiveMemorySize;
                return false;
            }
            std::memcpy(memory + position, data, length);
        } else {
            if (!kivora::archive::writeAll(fd, data, length)) {
                stickyError = ArchiveWriteError;
                return false;
            }
        }
        position += length;
        // Rewriting a header moves position back, which must not shorten the archive: 50 bytes
        // rewritten at 200 in a 500-byte archive leave position at 250 and end at 500.
        end = std::max(end, position);
        return true;
    }

    // Writes entry data, encrypted when an encrypted entry is open.
    bool writeData(const std::uint8_t* data, std::size_t length)
    {
        if (!crypto)
            return writeRaw(data, length);
        // Encrypts into a buffer of its own, leaving the caller's bytes unchanged. The cipher's
        // state advances with each byte, so data must pass through here once and in file order.
        cryptBuffer.resize(length);
        crypto->encrypt(data, cryptBuffer.data(), length);
        return writeRaw(cryptBuffer.data(), length);
    }

    bool seekTo(std::uint64_t archivePosition)
    {
        if (isMemory()) {
            if (archivePosition >= memorySize) {
                stickyError = ArchiveSeek;
                return false;
            }
        } else {
            if (!canSeek) {
                stickyError = ArchiveSeek;
                return false;
            }
            // Archive positions are relative, so startOffset is added to reach the real place in
            // the descriptor.
            if (::lseek(fd, static_cast<off_t>(startOffset + archivePosition), SEEK_SET) < 0) {
                stickyError = ArchiveSeek;
                return false;
            }
        }
        position = archivePosition;
        return true;
    }
};

namespace {

ZipWriter* writerOf(ZipHandle* handle, ZipResult* failure)
{
    return zipHandleObject<ZipWriter>(handle, ZipHandleWriter, failure);
}

// Packs the time into two 16-bit fields with two-second steps. 13:45:30 gives 13<<11 | 45<<5 | 15
// = 0x6DAF, and 2024-03-05 gives 44<<9 | 3<<5 | 5 = 0x5865. Years count from 1980, so earlier
// dates become 1980-01-01.
void dosFromTm(const std::tm& tm, std::uint16_t* dosTime, std::uint16_t* dosDate)
{
    if (tm.tm_year < 80) {
        *dosTime = 0;
        *dosDate = (1 << 5) | 1; // 1980-01-01
        return;
    }
    *dosTime = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    *dosDate = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Clamps to the unsigned 32-bit field of the "UT" block: -5 becomes 0 and 5000000000 becomes
// 4294967295.
std::uint32_t unixSeconds(std::int64_t seconds)
{
    return seconds <= 0 ? 0u : static_cast<std::uint32_t>(std::min<std::int64_t>(seconds, 0xFFFFFFFFll));
}

// Names with these endings are stored, since deflating packed data gains little. Only the part
// from the last dot counts, in any letter case: "a.tar.GZ" matches ".gz", while "dir.zip/readme"
// yields ".zip/readme" and matches nothing.
bool isCompressedExtension(const std::string& name)
{
    static const char* const kStored[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const char* ext = name.c_str() + dot;
    for (const char* stored : kStored) {
        if (strcasecmp(ext, stored) == 0)
            return true;
    }
    return false;
}

// Uses pread, so the descriptor's own position does not move. Reaching the end of the file before
// `length` bytes counts as failure.
bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t length)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// A Windows executable: "MZ", and the offset at byte 60 points inside the
// file at a "PE", "NE", "LE" or "MZ" signature.
bool isWindowsExecutable(int fd, std::uint64_t fileSize)
{
    std::uint8_t head[64];
    if (fileSize < sizeof head || !readAt(fd, 0, head, sizeof head) || head[0] != 'M' || head[1] != 'Z')
        return false;
    // Little-endian: bytes 80 00 00 00 give offset 128, and the file must then hold at least 130
    // bytes for the two signature bytes to be read.
    const std::uint32_t offset =
        head[60] | (head[61] << 8) | (head[62] << 16) | (std::uint32_t(head[63]) << 24);
    std::uint8_t sig[2];
    if (std::uint64_t(offset) + 2 > fileSize || !readAt(fd, offset, sig, 2))
        return false;
    static const char* const kSignatures[] = {"PE", "NE", "LE", "MZ"};
    for (const char* s : kSignatures) {
        if (sig[0] == std::uint8_t(s[0]) && sig[1] == std::uint8_t(s[1]))
            return true;
    }
    return false;
}

// An opened source of one entry.
struct Source {
    int fd = -1;
    bool ownsFd = false;
    const std::uint8_t* memory = nullptr;
    bool sizeKnown = false;
    std::uint64_t size = 0;
    // Set for files that can be sought; these are read to their real end, whatever `size` says.
    bool regularFile = false;
    std::uint32_t attributes = 0;
    std::uint32_t modified = 0, accessed = 0, created = 0;
    std::uint16_t dosTime = 0, dosDate = 0;
    std::uint64_t consumed = 0;

    // Closes only a descriptor that openSource opened itself; one passed in by the caller stays
    // open.
    ~Source()
    {
        if (ownsFd && fd >= 0)
            ::close(fd);
    }

    // Reads up to `length` bytes; 0 at the end, -1 on error.
    ssize_t read(std::uint8_t* buffer, std::size_t length)
    {
        // Keeps memory reads inside the area and stops a pipe of announced length after `size`
        // bytes. With size 100 and 90 consumed, a request for 16384 becomes 10, and the next one
        // becomes 0, which means the end.
        if (sizeKnown && !regularFile)
            length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - consumed));
        if (length == 0)
            return 0;
        if (memory != nullptr) {
            std::memcpy(buffer, memory + consumed, length);
            consumed += length;
            return static_cast<ssize_t>(length);
        }
        for (;;) {
            const ssize_t n = ::read(fd, buffer, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0)
                consumed += static_cast<std::uint64_t>(n);
            return n;
        }
    }
};

// For sources without file times of their own. The DOS fields get local time, while the three Unix
// times stay in UTC seconds.
void timesNow(Source& source)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    dosFromTm(local, &source.dosTime, &source.dosDate);
    source.modified = source.accessed = source.created = unixSeconds(now);
}

ZipResult openFileSource(Source& source)
{
    struct statx sx {};
    // With an empty path and AT_EMPTY_PATH, statx describes the open descriptor itself, so it
    // cannot pick up another file that has since taken the same name.
    if (::statx(source.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return ArchiveNoFile;
    source.regularFile = true;
    source.sizeKnown = true;
    source.size = sx.stx_size;
    const bool readOnly = (sx.stx_mode & S_IWUSR) == 0;
    std::uint32_t unixMode = 0100000u | 0400u;
    if (!readOnly)
        unixMode |= 0200u;
    if (isWindowsExecutable(source.fd, source.size))
        unixMode |= 0100u;
    // Unix mode in the upper half, Windows attribute bits in the lower. A writable file that is no
    // Windows executable gets mode 0100600 and so 0x81800020; a read-only one gets 0x81000021.
    source.attributes = (unixMode << 16) | 0x20u | (readOnly ? 0x01u : 0u);
    source.modified = unixSeconds(sx.stx_mtime.tv_sec);
    source.accessed = unixSeconds(sx.stx_atime.tv_sec);
    // Not every file system records a birth time; the mask tells whether it was filled in, and the
    // status-change time stands in otherwise.
    source.created = unixSeconds((sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec);
    // The headers carry the last-write time's fields as they are, without a
    // time-zone conversion.
    const std::time_t mtime = static_cast<std::time_t>(sx.stx_mtime.tv_sec);
    std::tm utc{};
    gmtime_r(&mtime, &utc);
    dosFromTm(utc, &source.dosTime, &source.dosDate);
    // A descriptor from the caller may stand anywhere; the whole file is stored, matching the size
    // taken above.
    if (::lseek(source.fd, 0, SEEK_SET) < 0)
        return ArchiveNoFile;
    return ArchiveOk;
}

// Fills the source for one entry. On failure the caller just drops the Source, whose destructor
// closes what was opened here.
ZipResult openSource(Source& source, const void* from, std::uint64_t size, std::uint32_t kind)
{
    switch (kind) {
    case ZipKindFileName:
        if (from == nullptr)
            return ArchiveBadArguments;
        source.fd = ::open(static_cast<const char*>(from), O_RDONLY | O_CLOEXEC);
        if (source.fd < 0)
            return ArchiveNoFile;
        // Set before the checks below, so that their early returns still close the descriptor.
        source.ownsFd = true;
        {
            // Opening a directory for reading succeeds, so the type has to be tested on the open
            // descriptor.
            struct stat st {};
            if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode))
                return ArchiveNoFile;
        }
        return openFileSource(source);
    case ZipKindHandle: {
        if (from == nullptr)
            return ArchiveBadArguments;
        source.fd = *static_cast<const int*>(from);
        struct stat st {};
        // A seekable regular file takes its size and times from the file, and the `size` argument
        // is ignored. Pipes and other descriptors fall through and rely on `size`.
        if (::lseek(source.fd, 0, SEEK_CUR) >= 0 && ::fstat(source.fd, &st) == 0 && S_ISREG(st.st_mode))
            return openFileSource(source);
        source.attributes = kAttributesMemory;
        source.sizeKnown = size != ZipSizeUnknown;
        source.size = source.sizeKnown ? size : 0;
        timesNow(source);
        return ArchiveOk;
    }
    case ZipKindMemory:
        // An empty memory source is refused, whereas an empty regular file is accepted and makes
        // an entry of length 0.
        if (from == nullptr || size == 0 || size == ZipSizeUnknown)
            return ArchiveBadArguments;
        source.memory = static_cast<const std::uint8_t*>(from);
        source.sizeKnown = true;
        source.size = size;
        source.attributes = kAttributesMemory;
        timesNow(source);
        return ArchiveOk;
    case ZipKindFolder:
        source.sizeKnown = true;
        source.size = 0;
        source.attributes = kAttributesFolder;
        timesNow(source);
        return ArchiveOk;
    default:
        return ArchiveBadArguments;
    }
}

// From "version needed" to the name length: the same in both headers.
void putCommonFields(std::vector<std::uint8_t>& h, const EntryRecord& e)
{
    put16(h, kNeeded);
    put16(h, e.flags);
    put16(h, e.method);
    put16(h, e.dosTime);
    put16(h, e.dosDate);
    put32(h, e.crc);
    put32(h, e.compressedSize);
    put32(h, e.uncompressedSize);
    put16(h, static_cast<std::uint32_t>(e.name.size()));
}

// Used twice for an entry, first with provisional and then with final values. The length depends
// only on the name, so the second header fits exactly over the first.
std::vector<std::uint8_t> localHeader(const EntryRecord& e, const Source& s)
{
    std::vector<std::uint8_t> h;
    h.reserve(30 + e.name.size() + 17);
    put32(h, 0x04034B50u);
    putCommonFields(h, e);
    // Length of the extra block: 2 bytes of tag, 2 of length and 13 of data, the 13 being one flag
    // byte and three 4-byte times.
    put16(h, 17);
    h.insert(h.end(), e.name.begin(), e.name.end());
    put16(h, 0x5455u); // "UT"
    put16(h, 13);
    // Bits 0, 1 and 2: modification, access and creation time are all present, in that order.
    h.push_back(7);
    put32(h, s.modified);
    put32(h, s.accessed);
    put32(h, s.created);
    return h;
}

bool fillRandom(std::uint8_t* out, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::getrandom(out, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies or compresses the source into the archive. Returns ArchiveOk or the
// failure; *crc, *read and *written are set as far as the copy got.
ZipResult copyData(ZipWriter& w, Source& source, bool deflate, std::uint32_t* crc, std::uint64_t* read,
                   std::uint64_t* written)
{
    *crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    // Prefers the writer's sticky error, which says what really stopped the write, over the
    // general code passed in.
    const auto failure = [&w](ZipResult fallback) {
        return w.stickyError != ArchiveOk ? w.stickyError : fallback;
    };
    if (deflate) {
        if (!w.deflaterReady) {
            // Negative window bits give a raw deflate stream without zlib's header and checksum,
            // as zip entries need; the CRC is kept separately.
            if (deflateInit2(&w.deflater, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return ArchiveFlate;
            w.deflaterReady = true;
        } else if (deflateReset(&w.deflater) != Z_OK) {
            return ArchiveFlate;
        }
    }
    bool atEnd = false;
    while (!atEnd) {
        const ssize_t n = source.read(w.copyBuffer.data(), w.copyBuffer.size());
        if (n < 0)
            return failure(ArchiveWriteError);
        atEnd = n == 0;
        *read += static_cast<std::uint64_t>(n);
        if (*read >= kMax32)
            return ArchiveMisSize;
        // Taken over the plain bytes, before compression and encryption, because a reader checks
        // it after undoing both.
        if (n > 0)
            *crc = static_cast<std::uint32_t>(crc32(*crc, w.copyBuffer.data(), static_cast<uInt>(n)));
        if (!deflate) {
            if (n > 0) {
                if (!w.writeData(w.copyBuffer.data(), static_cast<std::size_t>(n)))
                    return failure(ArchiveWriteError);
                *written += static_cast<std::uint64_t>(n);
            }
            continue;
        }
        w.deflater.next_in = w.copyBuffer.data();
        w.deflater.avail_in = static_cast<uInt>(n);
        const int flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // A full output buffer means that more may be waiting, so deflate is called again. If
        // nothing was left, it returns Z_BUF_ERROR, which is harmless here. At the end of the
        // source the loop runs on until Z_STREAM_END; even an empty source gets a short valid
        // stream this way.
        do {
            w.deflater.next_out = w.deflateBuffer.data();
            w.deflater.avail_out = static_cast<uInt>(w.deflateBuffer.size());
            status = ::deflate(&w.deflater, flush);
            if (status == Z_STREAM_ERROR)
                return ArchiveFlate;
            const std::size_t out = w.deflateBuffer.size() - w.deflater.avail_out;
            if (out > 0) {
                if (!w.writeData(w.deflateBuffer.data(), out))
                    return failure(ArchiveWriteError);
                *written += out;
            }
        } while (w.deflater.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    return ArchiveOk;
}

ZipResult addEntry(ZipWriter& w, const char* entryName, const void* from, std::uint64_t size,
                   std::uint32_t kind)
{
    if (w.stickyError != ArchiveOk)
        return ArchiveFailed;
    if (w.ended)
        return ArchiveEnded;
    if (entryName == nullptr || w.entries.size() >= kMaxEntries)
        return ArchiveBadArguments;
    std::string name(entryName, strnlen(entryName, kMaxNameLength));
    if (name.empty())
        return ArchiveBadArguments;
    std::replace(name.begin(), name.end(), '\\', '/');
    const bool folder = kind == ZipKindFolder;
    // Zip marks a folder by the trailing slash alone. The name is known not to be empty here,
    // which back() requires.
    if (folder && name.back() != '/')
        name += '/';
    const bool deflate = !folder && !isCompressedExtension(name);

    Source source;
    if (const ZipResult opened = openSource(source, from, size, kind); opened != ArchiveOk)
        return opened;
    // Refused before a single byte is written, so the archive stays usable for further entries.
    if (source.sizeKnown && source.size >= kMax32)
        return ArchiveBadArguments;
    const bool encrypted = !w.password.empty() && !folder;

    EntryRecord e;
    e.name = name;
    e.method = deflate ? 8 : 0;
    // Bit 0 marks encryption, and bit 3 says that CRC and sizes follow the data. Bit 3 is set at
    // first because the CRC is not known yet.
    e.flags = encrypted ? 9 : 8;
    e.dosTime = source.dosTime;
    e.dosDate = source.dosDate;
    e.modifiedTime = source.modified;
    e.externalAttributes = source.attributes;
    e.crc = 0;
    // Only a stored entry of known size can announce its compressed size: 100 bytes give 100, or
    // 112 with the 12-byte encryption header. Otherwise 0 is written for now.
    e.compressedSize =
        (!deflate && source.sizeKnown) ? static_cast<std::uint32_t>(source.size + (encrypted ? 12 : 0)) : 0;
    e.uncompressedSize = source.sizeKnown ? static_cast<std::uint32_t>(source.size) : 0xFFFFFFFFu;
    const std::uint32_t announcedCompressed = e.compressedSize;

    const std::uint64_t headerPosition = w.position;
    if (w.startOffset + headerPosition >= kMax32) {
        w.stickyError = ArchiveMisSize;
        return ArchiveMisSize;
    }
    e.localHeaderOffset = static_cast<std::uint32_t>(w.startOffset + headerPosition);
    const std::vector<std::uint8_t> header = localHeader(e, source);
    if (!w.writeRaw(header.data(), header.size()))
        return ArchiveWriteError;

    std::uint64_t compressed = 0;
    if (encrypted) {
        std::uint8_t plain[ZipCrypto::kHeaderSize];
        if (!fillRandom(plain, ZipCrypto::kHeaderSize - 1))
            return ArchiveFlate;
        // Check byte by which a reader recognises a wrong password. With flag bit 3 set it is the
        // high byte of the DOS time, since the CRC is not available yet; the other 11 bytes are
        // random.
        plain[ZipCrypto::kHeaderSize - 1] = static_cast<std::uint8_t>(e.dosTime >> 8);
        // Each entry needs a cipher started afresh from the password. The 12-byte header goes
        // through it first, so the data that follows depends on those random bytes.
        w.crypto = std::make_unique<ZipCrypto>(w.password);
        const bool ok = w.writeData(plain, sizeof plain);
        if (!ok) {
            w.crypto.reset();
            return w.stickyError != ArchiveOk ? w.stickyError : ArchiveWriteError;
        }
        compressed = ZipCrypto::kHeaderSize;
    }

    std::uint32_t crc = 0;
    std::uint64_t read = 0;
    ZipResult copied = ArchiveOk;
    if (!folder)
        copied = copyData(w, source, deflate, &crc, &read, &compressed);
    // Dropped before the result is looked at, so a failed copy leaves no cipher behind either.
    w.crypto.reset();
    if (copied != ArchiveOk)
        return copied;
    if (compressed >= kMax32)
        return ArchiveMisSize;
    e.crc = crc;
    e.uncompressedSize = static_cast<std::uint32_t>(read);
    e.compressedSize = static_cast<std::uint32_t>(compressed);

    const bool seekable = w.isMemory() || w.canSeek;
    // Encrypted entries keep their first header even when seeking works: their check byte comes
    // from the time, and clearing bit 3 would make readers compare it with the CRC.
    if (seekable && !encrypted) {
        // Final values go into the header, so bit 3 is cleared; a deflated entry goes from 8 to 2,
        // a stored one from 8 to 0.
        e.flags = static_cast<std::uint16_t>((e.flags & ~8u) | (deflate ? 2u : 0u));
        const std::uint64_t endPosition = w.position;
        if (!w.seekTo(headerPosition))
            return ArchiveSeek;
        const std::vector<std::uint8_t> rewritten = localHeader(e, source);
        if (!w.writeRaw(rewritten.data(), rewritten.size()))
            return ArchiveWriteError;
        if (!w.seekTo(endPosition))
            return ArchiveSeek;
    } else {
        // The header is already out and cannot be corrected. A stored entry must match its
        // announced size, so a pipe of unknown length (announced as 0) fails here unless it was
        // empty and not encrypted.
        if (!deflate && compressed != announcedCompressed)
            return ArchiveNoChange;
        std::vector<std::uint8_t> descriptor;
        put32(descriptor, 0x08074B50u);
        put32(descriptor, e.crc);
        put32(descriptor, e.compressedSize);
        put32(descriptor, e.uncompressedSize);
        if (!w.writeRaw(descriptor.data(), descriptor.size()))
            return w.stickyError != ArchiveOk ? w.stickyError : ArchiveWriteError;
    }
    // Recorded only after full success. The bytes of a failed entry stay in the output, but the
    // central directory does not list them.
    w.entries.push_back(std::move(e));
    return ArchiveOk;
}

ZipResult finish(ZipWriter& w)
{
    if (w.ended)
        return ArchiveOk;
    // Set before writing, so the directory is attempted only once. This lets zipWriterClose follow
    // zipWriterGetMemory without adding a second directory.
    w.ended = true;
    bool ok = true;
    const std::uint64_t directoryStart = w.position;
    for (const EntryRecord& e : w.entries) {
        if (!ok)
            break;
        std::vector<std::uint8_t> h;
        h.reserve(46 + e.name.size() + 9);
        put32(h, 0x02014B50u);
        put16(h, kMadeBy);
        putCommonFields(h, e);
        put16(h, 9);
        put16(h, 0); // comment
        put16(h, 0); // disk
        put16(h, 0); // internal attributes
        put32(h, e.externalAttributes);
        put32(h, e.localHeaderOffset);
        h.insert(h.end(), e.name.begin(), e.name.end());
        put16(h, 0x5455u);
        put16(h, 5);
        h.push_back(7);
        put32(h, e.modifiedTime);
        ok = w.writeRaw(h.data(), h.size());
    }
    // Taken before the records are released, because the end record needs it.
    const std::size_t count = w.entries.size();
    w.entries.clear();
    w.entries.shrink_to_fit();
    if (ok) {
        std::vector<std::uint8_t> record;
        put32(record, 0x06054B50u);
        put16(record, 0);
        put16(record, 0);
        put16(record, static_cast<std::uint32_t>(count));
        put16(record, static_cast<std::uint32_t>(count));
        // The directory's size, computed before the end record itself moves position. The offset
        // below includes startOffset, as the entries' offsets do.
        put32(record, static_cast<std::uint32_t>(w.position - directoryStart));
        put32(record, static_cast<std::uint32_t>(w.startOffset + directoryStart));
        put16(record, 0);
        ok = w.writeRaw(record.data(), record.size());
    }
    if (!ok)
        return w.stickyError != ArchiveOk && w.stickyError != ArchiveSeek ? w.stickyError : ArchiveWriteError;
    return ArchiveOk;
}

} // namespace

// Affects files created later by zipWriterCreateFile; open writers keep their own copy. An empty
// password turns encryption off for them.
void setZipBundlePassword(const std::string& password)
{
    std::lock_guard<std::mutex> lock(g_passwordLock);
    bundlePasswordStore() = password;
}

ZipHandle* zipWriterCreate(const void* target, std::uint64_t size, std::uint32_t kind, const char* password)
{
    auto writer = std::make_unique<ZipWriter>();
    if (password != nullptr)
        writer->password = password;
    switch (kind) {
    case ZipKindHandle: {
        if (target == nullptr) {
            remember(ArchiveBadArguments);
            return nullptr;
        }
        writer->fd = *static_cast<const int*>(target);
        // The archive starts at the descriptor's current position. If that is 1000, the first
        // entry's stored offset is 1000. On a pipe the call fails, so the start is 0 and entries
        // end with data descriptors.
        const off_t at = ::lseek(writer->fd, 0, SEEK_CUR);
        writer->canSeek = at >= 0;
        writer->startOffset = at >= 0 ? static_cast<std::uint64_t>(at) : 0;
        break;
    }
    case ZipKindFileName:
        if (target == nullptr) {
            remember(ArchiveBadArguments);
            return nullptr;
        }
        writer->fd = ::open(static_cast<const char*>(target), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (writer->fd < 0) {
            remember(ArchiveNoFile);
            return nullptr;
        }
        writer->ownsFd = true;
        writer->canSeek = true;
        break;
    case ZipKindMemory:
        if (size == 0 || size == ZipSizeUnknown) {
            remember(ArchiveMemorySize);
            return nullptr;
        }
        // The caller's area is written in place and must outlive the writer. Without one, an area
        // of `size` bytes is mapped and owned by the writer.
        if (target != nullptr) {
            writer->memory = static_cast<std::uint8_t*>(const_cast<void*>(target));
        } else {
            void* area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (area == MAP_FAILED) {
                remember(ArchiveNoAlloc);
                return nullptr;
            }
            writer->memory = static_cast<std::uint8_t*>(area);
            writer->mappedMemory = true;
        }
        writer->memorySize = size;
        writer->canSeek = true;
        break;
    default:
        remember(ArchiveBadArguments);
        return nullptr;
    }
    auto* handle = new ZipHandle;
    handle->kind = ZipHandleWriter;
    handle->object = writer.release();
    remember(ArchiveOk);
    return handle;
}

ZipHandle* zipWriterCreateFile(const char* path)
{
    std::string password;
    {
        // The lock covers only the copy, so creating the file does not hold up other users of the
        // password.
        std::lock_guard<std::mutex> lock(g_passwordLock);
        password = bundlePasswordStore();
    }
    return zipWriterCreate(path, 0, ZipKindFileName, password.c_str());
}

ZipResult zipWriterAdd(ZipHandle* handle, const char* entryName, const void* source, std::uint64_t size,
                       std::uint32_t kind)
{
    ZipResult failure = ArchiveOk;
    ZipWriter* w = writerOf(handle, &failure);
    if (w == nullptr)
        return remember(failure);
    return remember(addEntry(*w, entryName, source, size, kind));
}

ZipResult zipWriterAddFile(ZipHandle* handle, const char* entryName, const char* path)
{
    return zipWriterAdd(handle, entryName, path, 0, ZipKindFileName);
}

ZipResult zipWriterAddMemory(ZipHandle* handle, const char* entryName, const void* data, std::uint64_t size)
{
    return zipWriterAdd(handle, entryName, data, size, ZipKindMemory);
}

// Passing the parameter's address is enough, because openSource reads the descriptor from it
// during the call. The descriptor stays the caller's to close.
ZipResult zipWriterAddHandle(ZipHandle* handle, const char* entryName, int fd, std::uint64_t size)
{
    return zipWriterAdd(handle, entryName, &fd, size, ZipKindHandle);
}

ZipResult zipWriterAddFolder(ZipHandle* handle, const char* entryName)
{
    return zipWriterAdd(handle, entryName, nullptr, 0, ZipKindFolder);
}

// Ends the archive, so no entry can be added afterwards. The pointer refers to the writer's area;
// if the writer mapped it, zipWriterClose unmaps it, and the bytes must be copied before that.
ZipResult zipWriterGetMemory(ZipHandle* handle, void** data, std::uint64_t* length)
{
    ZipResult failure = ArchiveOk;
    ZipWriter* w = writerOf(handle, &failure);
    if (w == nullptr)
        return remember(failure);
    if (!w->isMemory())
        return remember(ArchiveNotMemory);
    const ZipResult finished = finish(*w);
    if (data != nullptr)
        *data = w->memory;
    if (length != nullptr)
        *length = w->end;
    return remember(finished);
}

// Once the handle is accepted as a writer, it is freed on every path, even when an error is
// returned. A null handle or a reader is refused and left alone.
ZipResult zipWriterClose(ZipHandle* handle)
{
    ZipResult failure = ArchiveOk;
    ZipWriter* w = writerOf(handle, &failure);
    if (w == nullptr)
        return remember(failure);
    const ZipResult finished = finish(*w);
    if (w->mappedMemory)
        ::munmap(w->memory, w->memorySize);
    // The close runs whenever the descriptor is owned, but its failure is reported only if finish
    // succeeded, so an earlier error is not hidden. A caller's descriptor stays open.
    if (w->ownsFd && ::close(w->fd) != 0 && finished == ArchiveOk) {
        delete w;
        delete handle;
        return remember(ArchiveWriteError);
    }
    delete w;
    delete handle;
    return remember(finished);
}

std::size_t zipWriterResultText(ZipResult code, char* buffer, std::size_t bufferSize)
{
    // Swaps the placeholder for the stored result; asking for a text does not itself change that
    // result.
    if (code == ArchiveRecent)
        code = g_lastResult.load(std::memory_order_relaxed);
    return copyZipResultText(zipResultTextOf(code, false), buffer, bufferSize, 259);
}

bool isZipWriterHandle(const ZipHandle* handle)
{
    return handle != nullptr && handle->kind == ZipHandleWriter;
}
