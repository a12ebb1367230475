// Shared by the fuzz targets: a file whose content is the fuzzer's input (for
// readers that take a path) and a private log folder, so the product's log
// lines neither land in the user's folders nor fail for want of one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace kvfuzz {

// A fresh folder below TMPDIR (default /tmp), named after `prefix`.
inline std::string makeScratchFolder(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

// Points the logger at a fresh temporary folder unless the caller chose one.
inline void useScratchLogFolder()
{
    if (std::getenv("KIVORA_LOG_DIRECTORY"))
        return;
    ::setenv("KIVORA_LOG_DIRECTORY", (makeScratchFolder("kvfuzz-logs") + "/").c_str(), 1);
}

// A memory file rewritten with each input; path() names it for fopen.
class InputFile {
public:
    explicit InputFile(const char* name = "kvfuzz-input") : m_fd(::memfd_create(name, 0))
    {
        if (m_fd < 0)
            std::abort();
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~InputFile() { ::close(m_fd); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Replaces the content; the path then reads exactly these bytes.
    const std::string& write(const uint8_t* data, size_t size)
    {
        if (::ftruncate(m_fd, 0) != 0)
            std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                std::abort();
            done += static_cast<size_t>(n);
        }
        return m_path;
    }
    const std::string& path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

// Splits an input into reads of varying length the way a socket may deliver
// it: the lengths come from a small generator seeded by the input itself.
class ReadSizes {
public:
    ReadSizes(const uint8_t* data, size_t size) : m_state(0x9E3779B9u ^ static_cast<uint32_t>(size))
    {
        for (size_t i = 0; i < size && i < 8; ++i)
            m_state = m_state * 31u + data[i];
    }
    // A length in 1 .. limit (limit > 0): mostly whole, sometimes cut short.
    size_t next(size_t limit)
    {
        m_state = m_state * 1103515245u + 12345u;
        const uint32_t r = m_state >> 16;
        if ((r & 3) != 0)
            return limit;
        return 1 + (r >> 2) % limit;
    }

private:
    uint32_t m_state;
};

// Feeds an input to a reassembly (missing, writePosition, advance) in reads
// of varying length. `whole` gets every step that is not More and tells
// whether to go on.
template <typename Reassembly, typename Whole>
void feedInReads(Reassembly& in, const uint8_t* data, size_t size, Whole&& whole)
{
    ReadSizes reads(data, size);
    size_t offset = 0;
    while (offset < size) {
        const size_t room = in.missing();
        if (room == 0)
            std::abort();
        const size_t n = reads.next(std::min(room, size - offset));
        std::memcpy(in.writePosition(), data + offset, n);
        offset += n;
        const auto step = in.advance(n);
        if (step != decltype(step)::More && !whole(step))
            break;
    }
}

} // namespace kvfuzz
