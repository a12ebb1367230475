/*
 * Window-free helpers that the dialog calls for text, table and byte-record work.
 * buildSupportRequest packs a request into a fixed-size record, and supportAnswerPath later reads
 * the answer from the same bytes the folder went into. Input that is too long or too numerous is
 * cut or refused, so writes stay inside the record.
 */
#include "KvPelko/PelkoRules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kivora::viewers {

std::string edidLastDigits(uint32_t edidSerial)
{
    // Serial 0x0001002A has 42 in its low half and gives "0042"; four is a minimum width, so 65535
    // keeps its five digits.
    char text[16];
    std::snprintf(text, sizeof text, "%04d", int(edidSerial & 0xFFFFu));
    return text;
}

const std::array<VersionRow, mvr::kVersionCollectionEntries>& versionRows()
{
    static const std::array<VersionRow, mvr::kVersionCollectionEntries> rows = {{
        {0, "Vexal Server:", 1143, 1174, 1196},
        {1, "Fenna Board:", 1141, 1163, 1186},
        {2, "Windows:", 1142, 1164, 1187},
        {3, "U-Boot:", 1145, 1165, 1188},
        {4, "Linux:", 1146, 1166, 1189},
        {5, "Ombrix:", 1147, 1167, 1190},
        {6, "DFPGA:", 1149, 1168, 1191},
        {7, "Oskel ROM:", 1150, 1169, 1192},
        {8, "Marlix Tools:", 1151, 1170, 1193},
        {9, "Marlix SDK:", 1152, 1171, 1194},
        {10, "Temp Comp:", 1153, 1172, 1195},
    }};
    return rows;
}

// Item 1 gives 6; any other value, including -1 for no selection, gives 4.
int32_t supportImageType(int selection)
{
    return selection == 1 ? 6 : 4;
}

namespace {
void putText(uint8_t* field, const std::string& text)
{
    const size_t n = std::min(text.size(), kSupportMaxPath);
    std::memcpy(field, text.data(), n);
    // n is at most 260, so the terminator still fits the last byte of a 261-byte field.
    field[n] = 0;
}
}  // namespace

bool buildSupportRequest(int selection, const std::string& folder, const std::vector<std::string>& files,
                         uint8_t (&record)[kSupportRecordSize])
{
    if (folder.size() > kSupportMaxPath)
        return false;
    std::memset(record, 0, sizeof record);
    const int32_t type = supportImageType(selection);
    std::memcpy(record + kSupportImageTypeOffset, &type, sizeof type);
    putText(record + kSupportFolderOffset, folder);
    const uint32_t count = uint32_t(std::min(files.size(), kSupportMaxFiles));
    std::memcpy(record + kSupportCountOffset, &count, sizeof count);
    // File 2 starts at 280 + 2 x 261 = 802, and the 25th field ends at 6805, inside the 6808
    // bytes.
    for (uint32_t i = 0; i < count; ++i)
        putText(record + kSupportFilesOffset + kSupportPathField * i, files[i]);
    return true;
}

std::string supportAnswerPath(const uint8_t (&record)[kSupportRecordSize])
{
    const uint8_t* field = record + kSupportFolderOffset;
    // The search is bounded by the field, so text without a terminator yields all 261 bytes.
    const void* end = std::memchr(field, 0, kSupportPathField);
    const size_t n = end ? size_t(static_cast<const uint8_t*>(end) - field) : kSupportPathField;
    return std::string(reinterpret_cast<const char*>(field), n);
}

std::string withoutQuotes(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != '"')
            out += c;
    }
    return out;
}

std::string defaultSupportFolder(const std::string& logFolder, const std::string& shown, const char* variable,
                                 const std::string& workingFolder)
{
    if (!logFolder.empty())
        return logFolder;
    if (!shown.empty())
        return shown;
    if (variable) {
        const std::string value = withoutQuotes(variable);
        // A variable made only of quotes counts as empty and falls through to the working folder.
        if (!value.empty())
            return value;
    }
    return workingFolder;
}

}  // namespace kivora::viewers
