/*
 * Identifies an archive, reads its entries into memory and writes them to disk, and also builds
 * and rebuilds zip files. Opening tries zip first and otherwise loads the whole unpacked content,
 * which is then treated as tar or as a single gzip entry. Extraction goes through readEntry, which
 * leaves the bytes in a shared buffer and sets the folder and link flags that decide what is
 * created. Since every read reuses that buffer, an entry must be used before the next one is read.
 * The free functions at the end work on zip handles or paths and share no state with the class.
 */
#include "KvServerBase/Archive/Decompress.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "KvServerBase/Archive/TarHeader.h"

namespace Decompress {

namespace {

using kivora::archive::kTarBlock;

constexpr const char* kNotOpened = "Archive not opened";
constexpr const char* kUnknownType = "Could not determine archive type !";
constexpr const char* kNoGzipData = "Could not read data from gzip archive !";
constexpr const char* kNoZipFiles = "Could not get files from the archive !";
constexpr const char* kNoZipEntry = "Could not get file at the specified position from the archive !";
constexpr const char* kNoUnzip = "Could not unzip file at the specified position from the archive !";
constexpr const char* kBadPosition = "Invalid file position !";
constexpr const char* kDataPastEnd = "Entry data runs past the end of the archive !";

// Splits at both slash kinds and drops empty parts, so "/a//b\c/" gives a, b, c. Losing the
// leading slash is what turns an absolute entry name into a relative one.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// An existing path counts as success only if it is a folder. EEXIST alone isn't enough, because
// mkdir also reports it when a plain file has that name.
bool makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

// Tar pads entry data to whole blocks. With the 512-byte tar block, 0 stays 0, 1 becomes 512, 512
// stays 512 and 513 becomes 1024.
std::uint64_t roundToBlock(std::uint64_t size)
{
    return (size + kTarBlock - 1) / kTarBlock * kTarBlock;
}

} // namespace

Decompress::~Decompress()
{
    close();
}

// Returns false so that callers can record the text and leave in one statement. A later success
// doesn't clear the text; close() does, and so does open() through it.
bool Decompress::fail(const char* text)
{
    m_lastError = text;
    return false;
}

bool Decompress::open(const std::string& path)
{
    close();
    m_path = path;
    // Zip has to be tried first, since it is read through its own handle and needs no content in
    // memory.
    m_zip = zipReaderOpen(path.c_str(), 0, ZipKindFileName, nullptr);
    if (m_zip != nullptr) {
        m_type = Zip;
        return true;
    }
    if (!m_gzip.openForReading(path))
        return fail(kUnknownType);
    // The whole unpacked content stays in memory until close(), because the tar functions walk it
    // by offset. Empty content is refused here.
    if (!m_gzip.readWhole(m_content) || m_content.empty())
        return fail(kNoGzipData);
    // The decision rests on the unpacked bytes, not the file name: a compressed tar becomes Tar,
    // while a single compressed text file becomes GZip.
    m_type = kivora::archive::tarHeaderValid(m_content.data(), m_content.size()) ? Tar : GZip;
    return true;
}

void Decompress::close()
{
    if (m_zip != nullptr) {
        zipHandleClose(m_zip);
        m_zip = nullptr;
    }
    if (m_gzip.isOpen())
        m_gzip.close();
    // Clearing a vector keeps its storage, so shrink_to_fit follows to ask for the memory back.
    // Pointers handed out by readEntry are invalid from here on.
    m_content.clear();
    m_content.shrink_to_fit();
    m_entryData.clear();
    m_entryData.shrink_to_fit();
    m_lastError.clear();
}

// Loads nothing itself: open() has already read the content, and this only tells whether there is
// some.
bool Decompress::loadContent()
{
    return !m_content.empty();
}

int Decompress::getEntryCount()
{
    switch (m_type) {
    case Zip: {
        if (m_zip == nullptr)
            return -1;
        ZipEntryInfo info;
        // Index -1 asks for the archive as a whole, and the number of entries comes back in
        // info.index.
        if (zipReaderGetEntry(m_zip, -1, &info) != ArchiveOk) {
            fail(kNoZipFiles);
            return -1;
        }
        return info.index;
    }
    case GZip:
        return 1;
    case Tar: {
        if (!loadContent()) {
            fail(kNoGzipData);
            return -1;
        }
        int count = 0;
        std::uint64_t offset = 0;
        while (offset < m_content.size() &&
               kivora::archive::tarHeaderValid(m_content.data() + offset, m_content.size() - offset)) {
            // The entry is counted before its size is checked, so a last entry with an oversized
            // length still has an index; readEntry refuses it later.
            ++count;
            const std::uint64_t size = kivora::archive::tarSize(m_content.data() + offset);
            // Bounding the size by the content also keeps the rounding and the sum below from
            // wrapping around.
            if (size > m_content.size())
                break;
            // Steps over the header and the padded data: with 512-byte blocks, an entry of 700
            // bytes moves the offset by 512 + 1024 = 1536.
            offset += kTarBlock + roundToBlock(size);
        }
        return count;
    }
    default:
        fail(kNotOpened);
        return -1;
    }
}

// Tar has no index table, so each lookup walks the headers from the start and its cost grows with
// the index.
bool Decompress::tarHeaderAt(int index, std::size_t* offset)
{
    std::uint64_t at = 0;
    for (int i = 0;; ++i) {
        const bool valid = at < m_content.size() &&
                           kivora::archive::tarHeaderValid(m_content.data() + at, m_content.size() - at);
        // The wanted index is tested before the general validity check, so asking for the entry
        // just past the end returns false without setting a text. With two entries, index 2 fails
        // silently, while index 3 stops at the invalid third header and sets kBadPosition.
        if (i == index) {
            if (!valid)
                return false;
            *offset = static_cast<std::size_t>(at);
            return true;
        }
        if (!valid)
            return fail(kBadPosition);
        const std::uint64_t size = kivora::archive::tarSize(m_content.data() + at);
        if (size > m_content.size())
            return fail(kBadPosition);
        at += kTarBlock + roundToBlock(size);
    }
}

// Replaces the previous entry. The added zero is not part of the length given to the caller; it
// lets text entries be read as C strings.
bool Decompress::copyTerminated(const std::uint8_t* bytes, std::size_t length)
{
    // The content itself has no room for the NUL that follows an entry.
    try {
        m_entryData.assign(bytes, bytes + length);
        m_entryData.push_back(0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool Decompress::readEntry(int index, const std::uint8_t** data, std::size_t* length, std::string* name)
{
    // Reset before anything can fail, so that extract() never acts on the flags of an earlier
    // entry.
    m_lastWasFolder = false;
    m_lastWasLink = false;
    switch (m_type) {
    case Zip: {
        ZipEntryInfo info;
        if (m_zip == nullptr || index < 0 || zipReaderGetEntry(m_zip, index, &info) != ArchiveOk)
            return fail(kNoZipEntry);
        // Read in pieces: the size the entry claims is not trusted for the
        // allocation, and the last piece carries the CRC and size check.
        m_entryData.clear();
        // Starting with ArchiveMore makes the loop run at least once, which an empty entry needs
        // too. An entry of 100000 bytes arrives as pieces of 65536 and 34464.
        ZipResult result = ArchiveMore;
        try {
            std::uint8_t piece[64 * 1024];
            while (result == ArchiveMore) {
                std::uint64_t got = 0;
                result = zipReaderExtract(m_zip, index, piece, sizeof piece, ZipKindMemory, &got);
                m_entryData.insert(m_entryData.end(), piece, piece + got);
            }
            m_entryData.push_back(0);
        } catch (const std::bad_alloc&) {
            m_entryData.clear();
            return fail(kNoUnzip);
        }
        // Any end other than ArchiveOk throws away the pieces already gathered, so a damaged entry
        // never reaches the caller in part.
        if (result != ArchiveOk) {
            m_entryData.clear();
            return fail(kNoUnzip);
        }
        *data = m_entryData.data();
        *length = m_entryData.size() - 1;
        *name = info.name;
        // A trailing slash of either kind marks a folder even when the attribute is not set.
        m_lastWasFolder = (info.attributes & ZipAttributeDirectory) != 0 ||
                          (!name->empty() && (name->back() == '/' || name->back() == '\\'));
        return true;
    }
    case GZip:
        if (m_content.empty())
            return fail(kNoGzipData);
        if (!copyTerminated(m_content.data(), m_content.size()))
            return fail(kNoGzipData);
        *data = m_entryData.data();
        *length = m_content.size();
        *name = "unknown";
        return true;
    case Tar: {
        std::size_t at = 0;
        if (index < 0 || !tarHeaderAt(index, &at))
            return false;
        const std::uint8_t* header = m_content.data() + at;
        const std::uint64_t size = kivora::archive::tarSize(header);
        const std::size_t dataAt = at + kTarBlock;
        // The min keeps the unsigned subtraction from wrapping when the data would start beyond
        // the content. Comparing against what is left, rather than adding size to dataAt, avoids
        // an overflow as well.
        if (size > m_content.size() - std::min(dataAt, m_content.size()))
            return fail(kDataPastEnd);
        if (!copyTerminated(m_content.data() + dataAt, static_cast<std::size_t>(size)))
            return fail(kDataPastEnd);
        *data = m_entryData.data();
        *length = static_cast<std::size_t>(size);
        *name = kivora::archive::tarName(header);
        const char type = kivora::archive::tarType(header);
        // In the tar format type '5' is a directory, '1' a hard link and '2' a symbolic link. The
        // trailing slash also catches folders stored under another type.
        m_lastWasFolder = type == '5' || (!name->empty() && name->back() == '/');
        m_lastWasLink = type == '1' || type == '2';
        return true;
    }
    default:
        return fail(kNotOpened);
    }
}

bool Decompress::extract(int index)
{
    // For an archive that can't be counted the result is -1, so the range check below rejects
    // every index.
    const int count = getEntryCount();
    if (index < 0 || index >= count)
        return false;
    const std::vector<std::string> archiveParts = splitPath(m_path);
    if (archiveParts.empty())
        return false;
    const std::size_t slash = m_path.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string() : m_path.substr(0, slash + 1);
    const std::string& archiveName = archiveParts.back();
    const std::size_t dot = archiveName.rfind('.');
    // Only the last extension is removed: "/tmp/logs.tar.gz" is extracted into "/tmp/logs.tar".
    folder += dot == std::string::npos ? archiveName : archiveName.substr(0, dot);

    struct stat archiveStat {};
    // Extracted files get the archive's own times, not those stored with the entry. If this stat
    // fails, extraction goes on and the files keep the current time.
    const bool haveTimes = ::stat(m_path.c_str(), &archiveStat) == 0;

    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::string name;
    if (!readEntry(index, &data, &length, &name))
        return false;
    if (m_lastWasLink)
        return true; // links could point anywhere; they are not recreated
    std::vector<std::string> parts;
    for (std::string& part : splitPath(name)) {
        // Parts are dropped, not resolved: "../../x/y" becomes x/y, and "a/../b" becomes a/b
        // rather than b. A name with nothing left is refused below.
        if (part != "." && part != "..")
            parts.push_back(std::move(part));
    }
    if (parts.empty())
        return false;
    // For a folder entry every part is a folder; for a file the last part is its name. So "a/b/"
    // creates two folders, and "a/b/c.txt" creates the same two and then the file.
    const std::size_t folderParts = m_lastWasFolder ? parts.size() : parts.size() - 1;
    if (!makeFolder(folder))
        return false;
    std::string path = folder;
    for (std::size_t i = 0; i < folderParts; ++i) {
        path += '/';
        path += parts[i];
        if (!makeFolder(path))
            return false;
    }
    if (m_lastWasFolder)
        return true;
    path += '/';
    path += parts.back();
    // O_TRUNC replaces a file left by an earlier run or by an entry of the same name. O_NOFOLLOW
    // makes the open fail if the last part is an existing symbolic link, instead of writing
    // through it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return false;
    bool ok = kivora::archive::writeAll(fd, data, length);
    if (ok && haveTimes) {
        // futimens expects the access time first and the modification time second. It runs after
        // the writing, which would otherwise change the modification time again.
        const timespec times[2] = {archiveStat.st_atim, archiveStat.st_mtim};
        ::futimens(fd, times);
    }
    // close() stands first so that the descriptor is released even after a failed write. Its own
    // failure counts too, and the incomplete file is then removed.
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

bool Decompress::extractAll()
{
    bool all = true;
    // extract() stands before "&& all" so that short-circuiting can't skip it: one failed entry
    // makes the result false, but the later ones are still extracted.
    for (int i = 0; i < getEntryCount(); ++i)
        all = extract(i) && all;
    return all;
}

bool Decompress::getEntryName(int index, std::string* name)
{
    switch (m_type) {
    case Zip: {
        ZipEntryInfo info;
        if (m_zip == nullptr || index < 0 || zipReaderGetEntry(m_zip, index, &info) != ArchiveOk)
            return fail(kNoZipEntry);
        *name = info.name;
        return true;
    }
    case GZip:
        name->clear();
        return fail("GetItemName not on supported on GZip");
    case Tar: {
        std::size_t at = 0;
        // Reads just the header, so a name is available even for an entry whose data is cut short.
        if (index < 0 || !tarHeaderAt(index, &at))
            return false;
        *name = kivora::archive::tarName(m_content.data() + at);
        return true;
    }
    default:
        return fail(kNotOpened);
    }
}

bool Decompress::verifyEntry(int index, const std::string& path)
{
    if (m_type == GZip)
        return fail("VerifyItem not on supported on GZip");
    if (m_type == Tar)
        return fail("VerifyItem not on supported on Tar");
    if (m_type != Zip || m_zip == nullptr)
        return fail(kNotOpened);
    // The work file lies beside the file it is compared with.
    const std::size_t slash = path.find_last_of('/');
    // Only the file name gets the prefix: "/tmp/a.txt" is compared through "/tmp/_unzipa.txt". A
    // leftover of that name is deleted before extracting.
    const std::string work = slash == std::string::npos
                                 ? "_unzip" + path
                                 : path.substr(0, slash + 1) + "_unzip" + path.substr(slash + 1);
    ::unlink(work.c_str());
    if (zipReaderExtract(m_zip, index, const_cast<char*>(work.c_str()), 0, ZipKindFileName) != ArchiveOk)
        return false;
    bool same = false;
    FILE* a = std::fopen(work.c_str(), "rb");
    FILE* b = std::fopen(path.c_str(), "rb");
    if (a != nullptr && b != nullptr) {
        std::vector<char> blockA(64 * 1024);
        std::vector<char> blockB(64 * 1024);
        same = true;
        while (same) {
            const std::size_t na = std::fread(blockA.data(), 1, blockA.size(), a);
            const std::size_t nb = std::fread(blockB.data(), 1, blockB.size(), b);
            // Different lengths show up as different block counts, so no size check is needed
            // beforehand. When both files end together both counts are 0, the result stays true
            // and the loop ends.
            same = na == nb && std::memcmp(blockA.data(), blockB.data(), na) == 0;
            if (na == 0 || nb == 0)
                break;
        }
    }
    if (a != nullptr)
        std::fclose(a);
    if (b != nullptr)
        std::fclose(b);
    ::unlink(work.c_str());
    return same;
}

std::string zipErrorText(ZipResult code)
{
    char text[260];
    zipWriterResultText(code, text, sizeof text);
    return text;
}

ZipHandle* createBundleZip(const std::string& path)
{
    return zipWriterCreateFile(path.c_str());
}

ZipResult closeArchive(ZipHandle* handle)
{
    return zipHandleClose(handle);
}

ZipResult addToZip(ZipHandle* writer, const ZipFilePair& pair)
{
    // An empty source is an error here, whereas rebuildZipWithFiles skips such a pair.
    if (pair.sourcePath.empty())
        return ArchiveBadArguments;
    return zipWriterAddFile(writer, pair.entryName.c_str(), pair.sourcePath.c_str());
}

ZipResult addAllToZip(ZipHandle* writer, const std::vector<ZipFilePair>& pairs)
{
    // Rejects a handle of the wrong kind before anything is added. A null writer is let through to
    // the call that adds the file.
    if (writer != nullptr && writer->kind != ZipHandleWriter)
        return ArchiveModeMix;
    for (const ZipFilePair& pair : pairs) {
        // Stops at the first failure; files added before it stay in the writer, and closing the
        // handle is left to the caller.
        if (const ZipResult added = addToZip(writer, pair); added != ArchiveOk)
            return added;
    }
    return ArchiveOk;
}

ZipResult appendToZip(const std::string& zipPath, const ZipFilePair& pair, const char* password)
{
    return rebuildZipWithFiles(zipPath, {pair}, password);
}

ZipResult appendFileToZip(const std::string& zipPath, const std::string& fileName, const char* password)
{
    const std::size_t slash = fileName.find_last_of("/\\");
    // Only the part after the last slash becomes the entry name, so "/var/log/a.txt" is stored as
    // "a.txt".
    const std::string entryName = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    return rebuildZipWithFiles(zipPath, {ZipFilePair{entryName, fileName}}, password);
}

// Copies the old entries and then the new files into a zip held in memory, and swaps it for the
// file on disk at the end. Until the rename every failure leaves the old archive as it was. The
// same password serves for reading and for writing.
ZipResult rebuildZipWithFiles(const std::string& zipPath, const std::vector<ZipFilePair>& pairs,
                              const char* password)
{
    struct stat zipStat {};
    {
        const int fd = ::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return ArchiveNoFile;
        // The mode is taken now because the replacement is a new file and has to be given the old
        // permissions.
        const bool ok = ::fstat(fd, &zipStat) == 0;
        ::close(fd);
        if (!ok)
            return ArchiveNoFile;
    }
    ZipHandle* reader = zipReaderOpen(zipPath.c_str(), 0, ZipKindFileName, password);
    if (reader == nullptr)
        return ArchiveReadError;
    ZipEntryInfo counted;
    if (zipReaderGetEntry(reader, -1, &counted) != ArchiveOk) {
        zipHandleClose(reader);
        return ArchiveReadError;
    }
    const int oldCount = counted.index;

    // Room for every entry as the writer lays it out: local header with its
    // time block, encryption header, data at its deflate bound, descriptor,
    // central header with its time block; then the end record and the one
    // byte the memory target keeps free.
    const auto entryRoom = [](std::size_t nameLength, std::uint64_t size) {
        // The name counts twice because both the local and the central header hold it. A name of 9
        // characters costs 150 bytes plus the deflate bound of its data. The memory target has a
        // fixed size, so any extra field written per entry must be added here.
        return 30 + nameLength + 1 + 17 + 12 + compressBound(static_cast<uLong>(size)) + 16 + 46 +
               nameLength + 1 + 9;
    };
    std::uint64_t capacity = 22 + 1;
    std::vector<ZipEntryInfo> old(static_cast<std::size_t>(oldCount));
    for (int i = 0; i < oldCount; ++i) {
        if (const ZipResult got = zipReaderGetEntry(reader, i, &old[std::size_t(i)]); got != ArchiveOk) {
            zipHandleClose(reader);
            return got;
        }
        capacity += entryRoom(std::strlen(old[std::size_t(i)].name), old[std::size_t(i)].uncompressedSize);
    }
    for (const ZipFilePair& pair : pairs) {
        if (pair.sourcePath.empty())
            continue;
        struct stat st {};
        // A source that can't be examined counts as size 0 here; the failure comes up when the
        // file is added below.
        const std::uint64_t size = ::stat(pair.sourcePath.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
        // Classic zip size fields have 32 bits, and 0xFFFFFFFF itself is the zip64 marker, so that
        // value is refused too.
        if (size >= 0xFFFFFFFFull) {
            zipHandleClose(reader);
            return ArchiveBadArguments;
        }
        capacity += entryRoom(pair.entryName.size(), size);
    }
    ZipHandle* writer = zipWriterCreate(nullptr, capacity, ZipKindMemory, password);
    if (writer == nullptr) {
        zipHandleClose(reader);
        return ArchiveWriteError;
    }
    // Closes both handles but returns the original result, so the cause isn't hidden by the
    // clean-up.
    const auto abandon = [&](ZipResult result) {
        zipHandleClose(reader);
        zipHandleClose(writer);
        return result;
    };
    std::vector<std::uint8_t> buffer;
    for (int i = 0; i < oldCount; ++i) {
        const ZipEntryInfo& info = old[std::size_t(i)];
        ZipResult added = ArchiveOk;
        if (info.attributes & ZipAttributeDirectory) {
            added = zipWriterAddFolder(writer, info.name);
        } else if (info.uncompressedSize == 0) {
            // An empty entry has nothing to extract, so /dev/null serves as its zero-length
            // source.
            const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            added = empty < 0 ? ArchiveNoFile : zipWriterAddHandle(writer, info.name, empty, 0);
            if (empty >= 0)
                ::close(empty);
        } else {
            // Growing to twice the size saves allocations: after an entry of 100 bytes the buffer
            // holds 200, and one of 150 fits without resizing.
            if (buffer.size() < info.uncompressedSize)
                buffer.resize(std::size_t(info.uncompressedSize) * 2);
            // The limit is the size the entry claims. ArchiveMore then means it holds more data
            // than that, which is turned into a size error instead of storing a shortened copy.
            added = zipReaderExtract(reader, i, buffer.data(), info.uncompressedSize, ZipKindMemory);
            if (added == ArchiveOk)
                added = zipWriterAddMemory(writer, info.name, buffer.data(), info.uncompressedSize);
            else if (added == ArchiveMore)
                added = ArchiveMisSize;
        }
        if (added != ArchiveOk)
            return abandon(added);
    }
    for (const ZipFilePair& pair : pairs) {
        if (pair.sourcePath.empty())
            continue;
        // New files follow the old entries in the order given; no old entry is looked up or
        // replaced by name here.
        if (const ZipResult added = zipWriterAddFile(writer, pair.entryName.c_str(), pair.sourcePath.c_str());
            added != ArchiveOk)
            return abandon(added);
    }
    // The reader is closed before the file it has open is replaced, and a failure at this point
    // still stops the rebuild.
    if (const ZipResult closed = zipHandleClose(reader); closed != ArchiveOk) {
        zipHandleClose(writer);
        return closed;
    }
    void* data = nullptr;
    std::uint64_t length = 0;
    if (const ZipResult finished = zipWriterGetMemory(writer, &data, &length); finished != ArchiveOk) {
        zipHandleClose(writer);
        return finished;
    }
    // The new archive replaces the old one only once it is written whole.
    std::string temporary = zipPath + ".XXXXXX";
    // The temporary file lies beside the archive because rename can't cross file systems. mkstemp
    // replaces the six X characters in the string and creates the file with private permissions,
    // hence the fchmod that follows.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        zipHandleClose(writer);
        return ArchiveWriteError;
    }
    ::fchmod(fd, zipStat.st_mode & 07777);
    bool ok = kivora::archive::writeAll(fd, data, static_cast<std::size_t>(length));
    // Flushing before the rename keeps a crash from leaving the archive's name on data that never
    // reached the disk. As with close(), the call stands first so that it runs even after a failed
    // write.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), zipPath.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        zipHandleClose(writer);
        return ArchiveWriteError;
    }
    // The writer is kept open until now because the bytes written above came from it. The archive
    // is already replaced at this point, so an error returned here doesn't mean the old one is
    // still in place.
    return zipHandleClose(writer);
}

} // namespace Decompress
