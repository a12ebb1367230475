// Zip archive reader over minizip, with an input layer of its own that reads
// a file descriptor (offsets from the descriptor's position when the archive
// was opened) or a memory area. Lists entries, finds them by name and
// extracts them to files, descriptors or memory, decrypting traditional
// PKWARE encryption. Entry names are cleaned so that they cannot climb out
// of the folder they are extracted into; extracted data is checked against
// the entry's CRC-32 and size (ArchiveCorrupt when it differs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "KvServerBase/Archive/ZipTypes.h"

// A Windows file time: 100-ns intervals since 1601-01-01 UTC, as two words.
struct ZipFileTime {
    std::uint32_t lowDateTime = 0;
    std::uint32_t highDateTime = 0;
};

ZipFileTime zipFileTimeFromUnix(std::int64_t seconds);
std::int64_t zipFileTimeToUnix(const ZipFileTime& time);

// Windows attribute bits of an entry.
constexpr std::uint32_t ZipAttributeReadOnly = 0x01;
constexpr std::uint32_t ZipAttributeHidden = 0x02;
constexpr std::uint32_t ZipAttributeSystem = 0x04;
constexpr std::uint32_t ZipAttributeDirectory = 0x10;
constexpr std::uint32_t ZipAttributeArchive = 0x20;

struct ZipEntryInfo {
    std::int32_t index = 0;
    char name[260] = {};
    std::uint32_t attributes = 0;
    ZipFileTime accessTime;
    ZipFileTime creationTime;
    ZipFileTime lastWriteTime;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};
static_assert(sizeof(ZipEntryInfo) == 300);

// kind ZipKindHandle: `source` points at an int descriptor that can seek;
// ZipKindFileName: a path; ZipKindMemory: `size` bytes at `source` (not
// copied, valid while the reader is open). Returns null on failure (the
// reason is the last reader result).
ZipHandle* zipReaderOpen(const void* source, std::uint64_t size, std::uint32_t kind, const char* password);

// Index -1 gives the entry count in entry->index.
ZipResult zipReaderGetEntry(ZipHandle* handle, int index, ZipEntryInfo* entry);

// Looks up a name as stored in the archive (ASCII letters folded when
// `ignoreCase`). `entry` may be null.
ZipResult zipReaderFindEntry(ZipHandle* handle, const char* name, bool ignoreCase, int* index,
                             ZipEntryInfo* entry);

// kind ZipKindHandle: into the descriptor `*target`; ZipKindFileName: into
// the named file (relative names below the base folder); ZipKindMemory: up
// to `size` bytes into `target`, continuing the same entry over several
// calls (ArchiveMore while data remains). `bytesRead` (optional) receives
// the bytes delivered by this call.
ZipResult zipReaderExtract(ZipHandle* handle, int index, void* target, std::uint64_t size, std::uint32_t kind,
                           std::uint64_t* bytesRead = nullptr);

ZipResult zipReaderSetBaseFolder(ZipHandle* handle, const char* folder);

std::size_t zipReaderResultText(ZipResult code, char* buffer, std::size_t bufferSize);

bool isZipReaderHandle(const ZipHandle* handle);

// The reader's side of zipHandleClose.
ZipResult zipReaderClose(ZipHandle* handle);

// The name an entry is listed under: drive prefixes, leading separators and
// every climb out of the extraction folder removed.
void cleanZipEntryName(char* name);
