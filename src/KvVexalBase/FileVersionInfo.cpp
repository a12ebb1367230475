/*
 * Loads a file's version record, adds its modification time and prepares the texts of an About
 * box. ReadFromModule looks up the program's path and passes it to ReadFromFile, which resets the
 * object and then fills the fixed fields, the date and the strings in that order; the getters
 * return what that left. Dates are held as local time encoded as if it were UTC, so ReadFromFile,
 * GetFileDate and aboutFileDate must keep to the same convention.
 */
#include "KvVexalBase/FileVersionInfo.h"

#include "Platform/Environment/Environment.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// The order is tied to the getters, which read m_strings by fixed index; moving a name here makes
// another getter return its text.
const char* const kStringNames[12] = {"CompanyName",    "FileDescription", "FileVersion",     "InternalName",
                                      "LegalCopyright", "OriginalFileName", "ProductName",    "ProductVersion",
                                      "Comments",       "LegalTrademarks", "PrivateBuild",    "SpecialBuild"};

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochTicks = 116444736000000000LL;

// Takes the offset in force at the given time, not now, so a file written in summer keeps its
// summer clock time in winter. If the breakdown fails, the zeroed struct gives an offset of 0.
long localOffsetSeconds(std::time_t when)
{
    std::tm local{};
    ::localtime_r(&when, &local);
    return local.tm_gmtoff;
}

struct Language {
    const char* code;
    uint16_t primary;
};
const Language kLanguages[] = {
    {"ar", 0x01}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08}, {"en", 0x09},
    {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E}, {"it", 0x10}, {"ja", 0x11},
    {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19},
    {"sv", 0x1D}, {"tr", 0x1F},
};

}  // namespace

// A virtual call in a constructor runs this class's Reset, even when a derived class overrides it.
CFileVersionInfo::CFileVersionInfo() { Reset(); }

void CFileVersionInfo::Reset()
{
    m_fixed = kivora::platform::FixedFileInfo{};
    for (std::string& s : m_strings)
        s.clear();
}

int CFileVersionInfo::chooseTranslation(const std::vector<std::pair<uint16_t, uint16_t>>& translations,
                                        uint16_t userLanguage)
{
    if (translations.empty())
        return -1;
    auto find = [&](auto matches) {
        for (size_t i = 0; i < translations.size(); ++i) {
            if (matches(translations[i].first))
                return static_cast<int>(i);
        }
        return -1;
    };
    // All six searches run first; the order of the array is the priority. For user language 0x0407
    // and the list 0x0409, 0x0807, the first rule finds nothing and the second matches the low
    // byte 0x07, giving index 1.
    const int rules[] = {
        find([&](uint16_t l) { return l == userLanguage; }),
        find([&](uint16_t l) { return (l & 0xFF) == (userLanguage & 0xFF); }),
        find([](uint16_t l) { return l == 0; }),
        find([](uint16_t l) { return (l & 0xFF) == 0; }),
        find([](uint16_t l) { return l == 9; }),
        find([](uint16_t l) { return (l & 0xFF) == 9; }),
    };
    for (int index : rules) {
        if (index >= 0)
            return index;
    }
    return 0;
}

uint16_t CFileVersionInfo::userDefaultLanguage()
{
    std::string variable;
    // The first variable that is not empty wins, in the usual POSIX order of precedence.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        variable = kivora::platform::getEnvOr(name, "");
        if (!variable.empty())
            break;
    }
    // Catches the plain "C" locale as well as an unset one, and guarantees the two letters
    // compared below.
    if (variable.size() < 2)
        return 0x0409;
    const char* text = variable.c_str();
    for (const Language& l : kLanguages) {
        // Only the language letters count, in any case; the country matters just for "_GB".
        // "de_AT" gives (1 << 10) | 0x07 = 0x0407, and "en_GB" gives (2 << 10) | 0x09 = 0x0809.
        if (strncasecmp(text, l.code, 2) == 0) {
            // Sub-language 1 is the main country; the United Kingdom is 2.
            const bool british = l.primary == 0x09 && std::strncmp(text + 2, "_GB", 3) == 0;
            return static_cast<uint16_t>(((british ? 2 : 1) << 10) | l.primary);
        }
    }
    return 0x0409;
}

bool CFileVersionInfo::ReadFromFile(const char* path)
{
    // Resetting before any check keeps a failed read from leaving the data of an earlier file.
    Reset();
    if (!path)
        return false;
    const std::optional<kivora::platform::VersionRecord> record = kivora::platform::readVersionRecord(path);
    if (!record)
        return false;
    m_fixed = record->fixed;

    struct stat info {};
    // A failing stat is not an error; the date fields then keep what the record carried.
    if (::stat(path, &info) == 0) {
        const std::time_t written = info.st_mtime;
        // The offset is added before scaling so that a UTC breakdown later shows the local clock.
        // A write at the start of 1970 UTC, one hour east, is stored as kEpochTicks + 36000000000.
        const int64_t ticks = (static_cast<int64_t>(written) + localOffsetSeconds(written)) * 10000000LL + kEpochTicks;
        m_fixed.fileDateMS = static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
        m_fixed.fileDateLS = static_cast<uint32_t>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    }

    const int chosen = chooseTranslation(record->translations, userDefaultLanguage());
    // A record without translations still counts as read: fixed fields and date are filled, the
    // strings stay empty.
    if (chosen < 0)
        return true;
    for (size_t i = 0; i < 12; ++i) {
        for (const auto& [key, value] : record->strings) {
            // Ignoring case lets a key spelled "OriginalFilename" match the name table. The first
            // matching key wins, and a name without a match leaves its string empty.
            if (strcasecmp(key.c_str(), kStringNames[i]) == 0) {
                m_strings[i] = value;
                break;
            }
        }
    }
    return true;
}

bool CFileVersionInfo::ReadFromModule()
{
    const std::optional<std::string> self = kivora::platform::loadedModulePath(nullptr);
    if (!self) {
        // ReadFromFile is not reached on this path, so the old contents are cleared here.
        Reset();
        return false;
    }
    return ReadFromFile(self->substr(0, 260).c_str());
}

uint16_t CFileVersionInfo::GetFileVersion(int part) const
{
    switch (part) {
    case 0: return static_cast<uint16_t>(m_fixed.fileVersionLS & 0xFFFF);
    case 1: return static_cast<uint16_t>(m_fixed.fileVersionLS >> 16);
    case 2: return static_cast<uint16_t>(m_fixed.fileVersionMS & 0xFFFF);
    case 3: return static_cast<uint16_t>(m_fixed.fileVersionMS >> 16);
    default: return 0;
    }
}

uint16_t CFileVersionInfo::GetProductVersion(int part) const
{
    switch (part) {
    case 0: return static_cast<uint16_t>(m_fixed.productVersionLS & 0xFFFF);
    case 1: return static_cast<uint16_t>(m_fixed.productVersionLS >> 16);
    case 2: return static_cast<uint16_t>(m_fixed.productVersionMS & 0xFFFF);
    case 3: return static_cast<uint16_t>(m_fixed.productVersionMS >> 16);
    default: return 0;
    }
}

std::time_t CFileVersionInfo::GetFileDate() const
{
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(m_fixed.fileDateMS) << 32) | m_fixed.fileDateLS);
    // Seconds since 1970 of the stored local time; its UTC breakdown is that
    // local time. Years before 1900 give 0.
    constexpr int64_t k1900Ticks = kEpochTicks - 2208988800LL * 10000000LL;
    // A value with the top bit set turns negative in the signed type and is also refused here.
    if (ticks < k1900Ticks || ticks == 0)
        return 0;
    // Dates from 1900 to 1969 come out negative. The very start of 1970 gives 0, which callers
    // cannot tell from a missing date.
    return static_cast<std::time_t>((ticks - kEpochTicks) / 10000000LL);
}

std::string aboutFileDate(std::time_t date)
{
    if (date == 0)
        return {};
    // A date that has no calendar form (beyond the years the breakdown
    // holds) leaves the field empty rather than failing the About box.
    std::tm shown{};
    // The local offset is already in the value; localtime_r would apply it a second time.
    if (!::gmtime_r(&date, &shown))
        return {};
    char text[128];
    // A result of 0 means the text did not fit, and the buffer's contents are then unspecified.
    if (std::strftime(text, sizeof text, "%A, %B %d, %Y %I:%M:%S %p", &shown) == 0)
        return {};
    return text;
}

bool readAboutFields(AboutFields& fields)
{
    CFileVersionInfo info;
    if (!info.ReadFromModule())
        return false;
    fields.description = info.GetFileDescription();
    fields.productVersion = info.GetProductVersionText();
    fields.company = info.GetCompanyName();
    fields.legal = info.GetLegalCopyright();
    // A missing date only empties this field; the call still succeeds.
    fields.fileDate = aboutFileDate(info.GetFileDate());
    return true;
}
