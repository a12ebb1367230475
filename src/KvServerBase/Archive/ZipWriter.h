// Zip archive writer (no ZIP64): into a file, an open file descriptor or a
// memory area; entries from files, descriptors, memory or as folders;
// DEFLATE at level 8 or stored; optional traditional PKWARE encryption of
// every file entry. Entries are streamed through 16 KiB buffers.
//
// Limits of the format are refused rather than wrapped: a known entry size
// of 4 GiB or more and a 65,536th entry give ArchiveBadArguments, data or an
// archive that grows past 32-bit sizes and offsets gives ArchiveMisSize.
// A failed output write is sticky: later additions give ArchiveFailed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "KvServerBase/Archive/ZipTypes.h"

// The password of log bundles (the board's root password) unless the server
// configures another one.
inline constexpr const char* kDefaultBundlePassword = "%qw7ra$eK";

// The password zipWriterCreateFile encrypts with.
void setZipBundlePassword(const std::string& password);

// kind ZipKindHandle: `target` points at an int descriptor, the archive
// starts at its current position; ZipKindFileName: `target` is a path,
// created or truncated; ZipKindMemory: `size` bytes at `target`, or an
// anonymous mapping of that size when `target` is null. Returns null on
// failure (the reason is the last writer result).
ZipHandle* zipWriterCreate(const void* target, std::uint64_t size, std::uint32_t kind, const char* password);

// A file archive encrypted with the bundle password.
ZipHandle* zipWriterCreateFile(const char* path);

// Adds one entry. kind ZipKindHandle: `source` points at an int descriptor
// (`size` is used for streams; ZipSizeUnknown when not known);
// ZipKindFileName: `source` is a path; ZipKindMemory: `size` bytes at
// `source`; ZipKindFolder: no source.
ZipResult zipWriterAdd(ZipHandle* handle, const char* entryName, const void* source, std::uint64_t size,
                       std::uint32_t kind);
ZipResult zipWriterAddFile(ZipHandle* handle, const char* entryName, const char* path);
ZipResult zipWriterAddMemory(ZipHandle* handle, const char* entryName, const void* data, std::uint64_t size);
ZipResult zipWriterAddHandle(ZipHandle* handle, const char* entryName, int fd,
                             std::uint64_t size = ZipSizeUnknown);
ZipResult zipWriterAddFolder(ZipHandle* handle, const char* entryName);

// Finishes the archive when not yet finished and returns the memory area and
// the archive's length; ArchiveNotMemory for other targets.
ZipResult zipWriterGetMemory(ZipHandle* handle, void** data, std::uint64_t* length);

// Copies the text of `code` (ArchiveRecent: of the last writer result), cut
// to fit and to at most 259 characters; returns the full length.
std::size_t zipWriterResultText(ZipResult code, char* buffer, std::size_t bufferSize);

bool isZipWriterHandle(const ZipHandle* handle);

// The writer's side of zipHandleClose.
ZipResult zipWriterClose(ZipHandle* handle);
