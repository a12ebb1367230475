// The zip reader over an archive in memory: lists every entry, looks it up
// by name and extracts it to memory in small pieces.
#include "KvServerBase/Archive/ZipReader.h"
#include "KvServerBase/Archive/ZipTypes.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs starting with '#' are opened with a password (the tests' one).
    const char* password = nullptr;
    if (size > 0 && data[0] == '#') {
        password = "pw";
        ++data;
        --size;
    }
    ZipHandle* zip = zipReaderOpen(data, size, ZipKindMemory, password);
    if (!zip)
        return 0;
    ZipEntryInfo all;
    if (zipReaderGetEntry(zip, -1, &all) == ArchiveOk) {
        const int count = all.index < 64 ? all.index : 64;
        for (int i = 0; i < count; ++i) {
            ZipEntryInfo entry;
            if (zipReaderGetEntry(zip, i, &entry) != ArchiveOk)
                continue;
            if (std::memchr(entry.name, 0, sizeof entry.name) == nullptr)
                std::abort();
            int found = -1;
            zipReaderFindEntry(zip, entry.name, true, &found, nullptr);
            uint8_t piece[4096];
            uint64_t total = 0;
            for (int calls = 0; calls < 4096; ++calls) {
                uint64_t got = 0;
                const ZipResult result = zipReaderExtract(zip, i, piece, sizeof piece, ZipKindMemory, &got);
                total += got;
                if (result != ArchiveMore)
                    break;
            }
            (void)total;
        }
    }
    zipHandleClose(zip);
    return 0;
}
