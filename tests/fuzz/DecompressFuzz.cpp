// Archives of unknown type (zip, gzip, tar plain or compressed) opened from
// a file, every entry read and extracted; nothing may land outside the
// extraction folder beside the archive.
#include "FuzzSupport.h"
#include "KvServerBase/Archive/Decompress.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {
fs::path scratch()
{
    static const fs::path folder = kvfuzz::makeScratchFolder("kvfuzz-archive");
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The archive sits one level down, so a climb out of its extraction
    // folder is seen in the folder above.
    const fs::path top = scratch();
    const fs::path below = top / "in";
    std::error_code ignored;
    fs::remove_all(below, ignored);
    fs::create_directories(below);
    const fs::path archive = below / "input.bin";
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    {
        Decompress::Decompress reader;
        if (reader.open(archive.string())) {
            const int count = reader.getEntryCount();
            for (int i = 0; i < count && i < 64; ++i) {
                const std::uint8_t* entry = nullptr;
                std::size_t length = 0;
                std::string name;
                reader.getEntryName(i, &name);
                if (reader.readEntry(i, &entry, &length, &name) && entry[length] != 0)
                    std::abort();
            }
            reader.extractAll();
        }
    }
    for (const auto& item : fs::directory_iterator(top))
        if (item.path() != below)
            std::abort();
    for (const auto& item : fs::directory_iterator(below))
        if (item.path() != archive && item.path() != below / "input")
            std::abort();
    fs::remove_all(below, ignored);
    return 0;
}
