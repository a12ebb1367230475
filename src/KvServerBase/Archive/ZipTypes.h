// Handle, result codes and source/target kinds shared by the zip writer and
// the zip reader. Every archive function returns a ZipResult and keeps it as
// the last result of its side (writer or reader) for the text functions.
#pragma once

#include <cstddef>
#include <cstdint>

using ZipResult = std::uint32_t;

// System failures (0x0000FF00).
constexpr ZipResult ArchiveOk = 0x00000000;
constexpr ZipResult ArchiveRecent = 0x00000001; // asks the text functions for the last result
constexpr ZipResult ArchiveNoDuplicate = 0x00000100;
constexpr ZipResult ArchiveNoFile = 0x00000200;
constexpr ZipResult ArchiveNoAlloc = 0x00000300;
constexpr ZipResult ArchiveWriteError = 0x00000400;
constexpr ZipResult ArchiveNotFound = 0x00000500;
constexpr ZipResult ArchiveMore = 0x00000600;
constexpr ZipResult ArchiveCorrupt = 0x00000700;
constexpr ZipResult ArchiveReadError = 0x00000800;
constexpr ZipResult ArchivePassword = 0x00001000;
// Caller failures (0x00FF0000).
constexpr ZipResult ArchiveBadArguments = 0x00010000;
constexpr ZipResult ArchiveNotMemory = 0x00020000;
constexpr ZipResult ArchiveMemorySize = 0x00030000;
constexpr ZipResult ArchiveFailed = 0x00040000;
constexpr ZipResult ArchiveEnded = 0x00050000;
constexpr ZipResult ArchiveMisSize = 0x00060000;
constexpr ZipResult ArchivePartialUnzip = 0x00070000;
constexpr ZipResult ArchiveModeMix = 0x00080000;
// Internal failures (0xFF000000).
constexpr ZipResult ArchiveNotInitialised = 0x01000000;
constexpr ZipResult ArchiveSeek = 0x02000000;
constexpr ZipResult ArchiveNoChange = 0x04000000;
constexpr ZipResult ArchiveFlate = 0x05000000;

// Kinds of sources and targets, one numbering for both sides. For
// ZipKindHandle the source/target pointer points at an int file descriptor.
constexpr std::uint32_t ZipKindHandle = 1;
constexpr std::uint32_t ZipKindFileName = 2;
constexpr std::uint32_t ZipKindMemory = 3;
constexpr std::uint32_t ZipKindFolder = 4;

// Size of an open-handle source whose length is not known in advance.
constexpr std::uint64_t ZipSizeUnknown = ~std::uint64_t{0};

struct ZipReader;
struct ZipWriter;

// An open reader (kind 1) or writer (kind 2).
struct ZipHandle {
    std::int32_t kind = 0;
    void* object = nullptr;
};

constexpr std::int32_t ZipHandleReader = 1;
constexpr std::int32_t ZipHandleWriter = 2;

// The reader or writer behind a handle of the given kind; null with
// ArchiveBadArguments (no handle) or ArchiveModeMix (the other kind).
template <class Object> Object* zipHandleObject(ZipHandle* handle, std::int32_t kind, ZipResult* failure)
{
    if (handle == nullptr || handle->object == nullptr) {
        *failure = ArchiveBadArguments;
        return nullptr;
    }
    if (handle->kind != kind) {
        *failure = ArchiveModeMix;
        return nullptr;
    }
    return static_cast<Object*>(handle->object);
}

namespace kivora::archive {

// Writes everything (retrying short writes and interruptions).
bool writeAll(int fd, const void* data, std::size_t length);

} // namespace kivora::archive

// The text of a result; `withPassword` adds the reader's password text.
const char* zipResultTextOf(ZipResult code, bool withPassword);

// Copies `text` into the buffer, cut to `bufferSize - 1` characters and at
// most `maxLength`; returns the text's full length.
std::size_t copyZipResultText(const char* text, char* buffer, std::size_t bufferSize, std::size_t maxLength);

// Closes a reader or a writer and frees the handle (see the writer's and
// the reader's headers).
ZipResult zipHandleClose(ZipHandle* handle);
