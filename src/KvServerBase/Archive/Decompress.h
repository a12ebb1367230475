// Opens an archive whose type is not known in advance (zip, gzip, tar plain
// or gzip-compressed), lists and extracts its entries into a folder next to
// the archive named after it. Also small helpers on top of the zip writer:
// result texts, the bundle-password zip, closing handles, adding
// (entry name, source path) pairs and rebuilding a zip with more files.
//
// Extraction never writes outside the extraction folder: "." and ".." parts
// of entry names are dropped and absolute names become relative. Folder
// entries become folders, link entries are skipped, and a tar entry whose
// data runs past the end of the archive is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KvServerBase/Archive/GZip.h"
#include "KvServerBase/Archive/ZipReader.h"
#include "KvServerBase/Archive/ZipWriter.h"

namespace Decompress {

// An entry name in the archive and the file on disk it comes from (no
// source when the path is empty).
struct ZipFilePair {
    std::string entryName;
    std::string sourcePath;
};

class Decompress {
public:
    enum Type { NotOpened = 0, Zip = 1, GZip = 2, Tar = 3 };

    Decompress() = default;
    ~Decompress();
    Decompress(const Decompress&) = delete;
    Decompress& operator=(const Decompress&) = delete;

    bool open(const std::string& path);
    void close();
    int getEntryCount();
    // `data` points into the object's buffer until the next read or close;
    // a NUL follows the last byte.
    bool readEntry(int index, const std::uint8_t** data, std::size_t* length, std::string* name);
    bool extract(int index);
    bool extractAll();
    bool getEntryName(int index, std::string* name);
    bool verifyEntry(int index, const std::string& path);
    std::string lastError() const { return m_lastError; }
    Type type() const { return m_type; }

private:
    bool fail(const char* text);
    bool loadContent();
    // Copies an entry of the content into the entry buffer, NUL after it.
    bool copyTerminated(const std::uint8_t* bytes, std::size_t length);
    // Offset of the tar header of `index`; false (with a text for damaged
    // headers on the way) when there is none.
    bool tarHeaderAt(int index, std::size_t* offset);

    std::string m_path;
    std::string m_lastError;
    Type m_type = NotOpened;
    ZipHandle* m_zip = nullptr;
    zlib::CGZip m_gzip;
    std::vector<std::uint8_t> m_content;   // gzip or tar content
    std::vector<std::uint8_t> m_entryData; // the last entry read, NUL after it
    bool m_lastWasFolder = false;
    bool m_lastWasLink = false;
};

std::string zipErrorText(ZipResult code);
ZipHandle* createBundleZip(const std::string& path);
ZipResult closeArchive(ZipHandle* handle);
ZipResult addToZip(ZipHandle* writer, const ZipFilePair& pair);
ZipResult addAllToZip(ZipHandle* writer, const std::vector<ZipFilePair>& pairs);
ZipResult appendToZip(const std::string& zipPath, const ZipFilePair& pair, const char* password);
// Adds the file under its own file name.
ZipResult appendFileToZip(const std::string& zipPath, const std::string& fileName, const char* password);
ZipResult rebuildZipWithFiles(const std::string& zipPath, const std::vector<ZipFilePair>& pairs,
                              const char* password);

} // namespace Decompress
