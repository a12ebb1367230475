/*
 * Wraps zlib's gzip-file calls in one object that holds at most one file. Both open calls fail
 * while a file is still held, and the transfer calls check the mode before they touch the handle,
 * so a caller opens, transfers and closes before opening again. Opening for reading checks the
 * path in steps: permission, file type and length, gzopen, and for content that is not gzip a tar
 * header check. The length found on the way later sizes the chunks of readWhole.
 */
#include "KvServerBase/Archive/GZip.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "KvServerBase/Archive/TarHeader.h"

namespace zlib {

namespace {

gzFile fileOf(void* p)
{
    return static_cast<gzFile>(p);
}

// The first block of a plain file passes the tar header check.
bool plainFileIsTar(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::uint8_t block[kivora::archive::kTarBlock];
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so the loop goes on until the block is full. A
    // shorter file leaves got below 512, which the header check rejects.
    while (got < sizeof block) {
        const ssize_t n = ::read(fd, block + got, sizeof block - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return kivora::archive::tarHeaderValid(block, got);
}

} // namespace

CGZip::~CGZip()
{
    if (m_file != nullptr)
        gzclose(fileOf(m_file));
}

bool CGZip::openForReading(const std::string& path)
{
    if (m_file != nullptr)
        return false;
    if (::access(path.c_str(), W_OK) != 0)
        return false;
    struct stat st {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool known = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!known)
        return false;
    m_length = static_cast<std::uint64_t>(st.st_size);
    // gzopen also accepts data that is not gzip and passes it through unchanged; gzdirect returns
    // 1 in that case, and only then is the tar check made.
    gzFile file = gzopen(path.c_str(), "rb");
    // An empty file opens (and has no content to read).
    if (file != nullptr && m_length > 0 && gzdirect(file) == 1 && !plainFileIsTar(path)) {
        gzclose(file);
        file = nullptr;
    }
    m_file = file;
    m_mode = file != nullptr ? Read : Closed;
    return m_file != nullptr;
}

bool CGZip::openForWriting(const std::string& path)
{
    if (m_file != nullptr)
        return false;
    gzFile file = gzopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    m_file = file;
    m_mode = Write;
    // A level of -1 and a strategy of 0 are what gzopen uses anyway, so the call is needed only
    // after a change.
    if (m_level != -1 || m_strategy != 0)
        gzsetparams(file, m_level, m_strategy);
    return true;
}

// The object goes back to closed even when gzclose reports an error, because the handle is gone by
// then and the destructor must not close it again.
bool CGZip::close()
{
    if (m_file == nullptr)
        return false;
    // gzclose finishes the stream and appends the trailer in write mode.
    const int result = gzclose(fileOf(m_file));
    m_file = nullptr;
    m_mode = Closed;
    m_length = 0;
    return result == Z_OK;
}

bool CGZip::write(const void* data, std::size_t size)
{
    if (m_mode != Write || m_file == nullptr)
        return false;
    if (size == 0)
        return true;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // gzwrite takes an unsigned length but returns an int, so pieces stay at 1 GiB or less:
        // 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        if (gzwrite(fileOf(m_file), p, chunk) != static_cast<int>(chunk))
            return false;
        p += chunk;
        size -= chunk;
    }
    return true;
}

bool CGZip::writeText(const char* text)
{
    return text != nullptr && write(text, std::strlen(text));
}

bool CGZip::flush(int zlibFlush)
{
    if (m_mode != Write || m_file == nullptr)
        return false;
    return gzflush(fileOf(m_file), zlibFlush) == Z_OK;
}

int CGZip::applyParameters()
{
    if (m_mode != Write || m_file == nullptr)
        return Z_OK;
    return gzsetparams(fileOf(m_file), m_level, m_strategy);
}

// Delivers at most 1 GiB per call, so a caller wanting more has to loop. The result is 0 at the
// end, and also when the object is not in read mode.
long CGZip::read(void* buffer, std::size_t size)
{
    if (m_mode != Read || m_file == nullptr)
        return 0;
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    return gzread(fileOf(m_file), buffer, chunk);
}

bool CGZip::readWhole(std::vector<std::uint8_t>& data)
{
    data.clear();
    if (m_mode != Read || m_file == nullptr || m_length == 0)
        return false;
    // Chunks of at least the file's length, so a small file is read at once.
    const std::size_t chunk =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(m_length, 64 * 1024, 1u << 30));
    long got = 0;
    try {
        do {
            const std::size_t at = data.size();
            // Grow by a whole chunk, read into the new part, then cut back to what arrived. An
            // error counts as 0 bytes here and is dealt with after the loop.
            data.resize(at + chunk);
            got = read(data.data() + at, chunk);
            data.resize(at + static_cast<std::size_t>(std::max<long>(got, 0)));
        } while (got > 0);
    } catch (const std::bad_alloc&) {
        got = -1; // content larger than memory
    }
    if (got < 0) {
        data.clear();
        data.shrink_to_fit();
        return false;
    }
    return !data.empty();
}

bool CGZip::readWholeText(std::string& text)
{
    std::vector<std::uint8_t> data;
    const bool ok = readWhole(data);
    text.assign(data.begin(), data.end());
    return ok;
}

// With nothing open this is true, and in write mode false. While reading, zlib reports the end
// only after a read has tried to go past it.
bool CGZip::atEnd() const
{
    if (m_file == nullptr)
        return true;
    if (m_mode != Read)
        return false;
    return gzeof(fileOf(m_file)) != 0;
}

} // namespace zlib
