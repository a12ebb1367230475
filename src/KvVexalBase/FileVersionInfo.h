// Reads the version record of a program or library file: the fixed version
// fields, twelve strings of its string table in the best-matching language,
// and the file's last-write time. The About boxes of the GUI programs show
// what it reads.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Version/VersionRecord.h"

class CFileVersionInfo {
public:
    CFileVersionInfo();
    virtual ~CFileVersionInfo() = default;
    // Zeroes the fixed fields and empties the strings.
    virtual void Reset();

    // False (everything reset) when the file cannot be read or carries no
    // version record.
    bool ReadFromFile(const char* path);
    // The running program's own file.
    bool ReadFromModule();

    // part 0 the last number of the version, 3 the first; other parts 0.
    uint16_t GetFileVersion(int part) const;
    uint16_t GetProductVersion(int part) const;
    uint32_t GetFileFlagsMask() const { return m_fixed.fileFlagsMask; }
    uint32_t GetFileFlags() const { return m_fixed.fileFlags; }
    uint32_t GetFileOs() const { return m_fixed.fileOS; }
    uint32_t GetFileType() const { return m_fixed.fileType; }
    uint32_t GetFileSubtype() const { return m_fixed.fileSubtype; }
    // The file's last-write time as a calendar time whose UTC breakdown is
    // the local time of the write (format it with gmtime); 0 before 1900
    // or when the file could not be opened.
    std::time_t GetFileDate() const;

    std::string GetCompanyName() const { return m_strings[0]; }
    std::string GetFileDescription() const { return m_strings[1]; }
    std::string GetFileVersionText() const { return m_strings[2]; }
    std::string GetInternalName() const { return m_strings[3]; }
    std::string GetLegalCopyright() const { return m_strings[4]; }
    std::string GetOriginalFileName() const { return m_strings[5]; }
    std::string GetProductName() const { return m_strings[6]; }
    std::string GetProductVersionText() const { return m_strings[7]; }
    std::string GetComments() const { return m_strings[8]; }
    std::string GetLegalTrademarks() const { return m_strings[9]; }
    std::string GetPrivateBuild() const { return m_strings[10]; }
    std::string GetSpecialBuild() const { return m_strings[11]; }

    // The translation to read (language, code page pairs), by the rules in
    // turn: the user's language; its primary language (low eight bits);
    // neutral (0); primary neutral; English (9); primary English; else the
    // first. -1 for an empty list.
    static int chooseTranslation(const std::vector<std::pair<uint16_t, uint16_t>>& translations,
                                 uint16_t userLanguage);
    // The user's language as a Windows language id, from LC_ALL, LC_MESSAGES
    // or LANG ("de_DE.UTF-8" -> 0x0407); English (United States) when unset.
    static uint16_t userDefaultLanguage();

private:
    kivora::platform::FixedFileInfo m_fixed;
    std::string m_strings[12];
};

// What the About boxes show of the running program's version record.
struct AboutFields {
    std::string description;
    std::string productVersion;
    std::string company;
    std::string legal;
    std::string fileDate; // "%A, %B %d, %Y %I:%M:%S %p"
};
// False, with the fields untouched, when the record cannot be read.
bool readAboutFields(AboutFields& fields);
// The date field of a file date (CFileVersionInfo::GetFileDate): empty for
// 0 and for a date without a calendar form.
std::string aboutFileDate(std::time_t date);
