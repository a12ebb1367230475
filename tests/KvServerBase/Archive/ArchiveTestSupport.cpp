/*
 * Runs shell commands and reads zip headers independently of the archive code, so that tests can
 * compare its results with a second opinion. Command lines are put together with quoted paths and
 * run through a pipe that collects their output. Files travel as whole byte vectors, which lets a
 * test read an archive, change single bytes and write it back. The zip parser starts at the end
 * record, walks the central directory and follows each record to its local header, keeping both
 * sets of values so that they can be compared.
 */
#include "ArchiveTestSupport.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace archivetest {

// The redirection is appended to the text, so in a chain such as "cd x && zip y" it covers the
// last command only. The result is -1 when the pipe cannot be made or the command did not exit
// normally; in the first case `output` keeps its old content.
int run(const std::string& command, std::string* output)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::array<char, 4096> chunk{};
    std::string text;
    std::size_t n = 0;
    // The pipe is drained before pclose, so a command with much output is not blocked or cut off
    // while the test waits for its status.
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        text.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    if (output != nullptr)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Nothing is special to the shell inside single quotes except the quote itself. It is written by
// closing the string, adding an escaped quote and reopening: a'b becomes 'a'\''b'.
std::string quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

namespace {

// Little-endian read with a bounds check, so a wrong offset ends in an exception. The bytes 4B 01
// give 0x014B.
std::uint32_t u16(const std::vector<std::uint8_t>& z, std::size_t at)
{
    if (at + 2 > z.size())
        throw std::runtime_error("read past end");
    return z[at] | (z[at + 1] << 8);
}

std::uint32_t u32(const std::vector<std::uint8_t>& z, std::size_t at)
{
    return u16(z, at) | (u16(z, at + 2) << 16);
}

} // namespace

// Expects the 22-byte end record to be the very last thing in the file, so an archive with a
// trailing comment is refused. Entries come back in central directory order.
std::vector<ParsedEntry> parseZip(const std::vector<std::uint8_t>& z)
{
    if (z.size() < 22)
        throw std::runtime_error("too short");
    const std::size_t endAt = z.size() - 22;
    if (u32(z, endAt) != 0x06054B50u)
        throw std::runtime_error("no end record at the end");
    const std::uint32_t count = u16(z, endAt + 10);
    std::size_t at = u32(z, endAt + 16);
    std::vector<ParsedEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (u32(z, at) != 0x02014B50u)
            throw std::runtime_error("bad central header");
        ParsedEntry e;
        e.madeBy = static_cast<std::uint16_t>(u16(z, at + 4));
        e.centralFlags = static_cast<std::uint16_t>(u16(z, at + 8));
        e.method = static_cast<std::uint16_t>(u16(z, at + 10));
        e.crc = u32(z, at + 16);
        e.compressedSize = u32(z, at + 20);
        e.uncompressedSize = u32(z, at + 24);
        const std::size_t nameLength = u16(z, at + 28);
        const std::size_t extraLength = u16(z, at + 30);
        const std::size_t commentLength = u16(z, at + 32);
        e.externalAttributes = u32(z, at + 38);
        e.localOffset = u32(z, at + 42);
        e.name.assign(z.begin() + static_cast<long>(at + 46),
                      z.begin() + static_cast<long>(at + 46 + nameLength));
        e.centralExtra.assign(z.begin() + static_cast<long>(at + 46 + nameLength),
                              z.begin() + static_cast<long>(at + 46 + nameLength + extraLength));
        // A central record is 46 fixed bytes followed by name, extra field and comment. With a
        // 5-byte name and nothing else the next record starts 51 bytes on.
        at += 46 + nameLength + extraLength + commentLength;

        const std::size_t l = e.localOffset;
        if (u32(z, l) != 0x04034B50u)
            throw std::runtime_error("bad local header");
        e.localFlags = static_cast<std::uint16_t>(u16(z, l + 6));
        e.localCrc = u32(z, l + 14);
        e.localCompressedSize = u32(z, l + 18);
        e.localUncompressedSize = u32(z, l + 22);
        // The local header has its own name and extra lengths, which may differ from the central
        // ones. The start of the data must be computed from these.
        const std::size_t localName = u16(z, l + 26);
        const std::size_t localExtra = u16(z, l + 28);
        e.localExtra.assign(z.begin() + static_cast<long>(l + 30 + localName),
                            z.begin() + static_cast<long>(l + 30 + localName + localExtra));
        e.dataOffset = l + 30 + localName + localExtra;
        const std::size_t after = e.dataOffset + e.compressedSize;
        // A descriptor counts only with its signature and with values equal to the central record.
        // The size test comes first, so data that ends near the end of the file gives false and
        // not a read exception.
        e.hasDescriptor = after + 16 <= z.size() && u32(z, after) == 0x08074B50u &&
                          u32(z, after + 4) == e.crc && u32(z, after + 8) == e.compressedSize &&
                          u32(z, after + 12) == e.uncompressedSize;
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace archivetest
