/*
 * Holds the parts common to the zip writer and reader: a table that turns result codes into text,
 * a copy into caller buffers, the close call that picks a side by the handle's kind, and a write
 * loop for descriptors. Nothing here keeps state between calls.
 */
#include "KvServerBase/Archive/ZipTypes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

struct ResultText {
    ZipResult code;
    const char* text;
};

// Searched from top to bottom by zipResultTextOf. A code without a row, such as ArchiveRecent,
// gets the "unknown" text, so callers must swap ArchiveRecent for the stored result first.
constexpr ResultText kTexts[] = {
    {ArchiveOk, "Success"},
    {ArchiveNoDuplicate, "Culdn't duplicate handle"},
    {ArchiveNoFile, "Couldn't create/open file"},
    {ArchiveNoAlloc, "Failed to allocate memory"},
    {ArchiveWriteError, "Error writing to file"},
    {ArchiveNotFound, "File not found in the zipfile"},
    {ArchiveMore, "Still more data to unzip"},
    {ArchiveCorrupt, "Zipfile is corrupt or not a zipfile"},
    {ArchiveReadError, "Error reading file"},
    {ArchiveBadArguments, "Caller: faulty arguments"},
    {ArchiveNotMemory, "Caller: can only get memory of a memory zipfile"},
    {ArchiveMemorySize, "Caller: not enough space allocated for memory zipfile"},
    {ArchiveFailed, "Caller: there was a previous error"},
    {ArchiveEnded, "Caller: additions to the zip have already been ended"},
    {ArchiveMisSize, "Zip-bug: the anticipated size turned out wrong"},
    {ArchivePartialUnzip, "Caller: the file had already been partially unzipped"},
    {ArchiveModeMix, "Caller: mixing creation and opening of zip"},
    {ArchiveNotInitialised, "Zip-bug: internal initialisation not completed"},
    {ArchiveSeek, "Zip-bug: trying to seek the unseekable"},
    {ArchiveNoChange, "Zip-bug: tried to change mind, but not allowed"},
    {ArchiveFlate, "Zip-bug: an internal error during flation"},
};

} // namespace

const char* zipResultTextOf(ZipResult code, bool withPassword)
{
    // ArchivePassword has no row in the table, so without this flag it reads as an unknown code.
    if (withPassword && code == ArchivePassword)
        return "Correct password required";
    for (const ResultText& entry : kTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return "unknown zip result code";
}

std::size_t copyZipResultText(const char* text, char* buffer, std::size_t bufferSize, std::size_t maxLength)
{
    const std::size_t length = std::strlen(text);
    if (buffer != nullptr && bufferSize > 0) {
        // "Success" (7 characters) into a 5-byte buffer copies min(7, 4, maxLength) = 4 characters
        // plus the null, and still returns 7, which tells the caller that the text was cut.
        const std::size_t n = std::min({length, bufferSize - 1, maxLength});
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return length;
}

ZipResult zipWriterClose(ZipHandle* handle);
ZipResult zipReaderClose(ZipHandle* handle);

ZipResult zipHandleClose(ZipHandle* handle)
{
    // A null handle goes on to the writer's side, which answers ArchiveBadArguments and remembers
    // it there.
    if (handle != nullptr && handle->kind == ZipHandleReader)
        return zipReaderClose(handle);
    return zipWriterClose(handle);
}

namespace kivora::archive {

bool writeAll(int fd, const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too; otherwise the loop could spin without progress.
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace kivora::archive
