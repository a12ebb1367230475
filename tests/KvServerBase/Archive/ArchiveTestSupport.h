// Helpers of the archive tests: shell commands (Info-ZIP, Python, GNU tar)
// and a small parser of the headers a zip file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace archivetest {

// Runs a shell command; returns its exit status (output goes to `output`).
int run(const std::string& command, std::string* output = nullptr);

std::string quote(const std::string& text);

std::vector<std::uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& data);

struct ParsedEntry {
    std::string name;
    std::uint16_t madeBy = 0;
    std::uint16_t centralFlags = 0;
    std::uint16_t localFlags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t localCrc = 0;
    std::uint32_t localCompressedSize = 0;
    std::uint32_t localUncompressedSize = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localOffset = 0;
    std::size_t dataOffset = 0;
    bool hasDescriptor = false;
    std::vector<std::uint8_t> localExtra;
    std::vector<std::uint8_t> centralExtra;
};

// Parses the end record, the central directory and each local header.
// Throws std::runtime_error on anything malformed.
std::vector<ParsedEntry> parseZip(const std::vector<std::uint8_t>& zip);

} // namespace archivetest
