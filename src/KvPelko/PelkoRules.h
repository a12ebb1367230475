// The tracking viewer's rules without a window: the display's EDID serial
// fields, the version table, the support-data request record and the
// choice of its default folder.
#pragma once

#include "KvVexalBase/VersionCollection.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kivora::viewers {

// "LCD EDID" shows the serial as an unsigned number, "EDID -> SN Last 4
// digits" its low 16 bits as "%04d".
std::string edidLastDigits(uint32_t edidSerial);

// One row of the version table: the entry, its caption and its controls.
struct VersionRow {
    int entry;
    const char* caption;
    int versionId;
    int dateId;
    int descriptionId;
};
const std::array<VersionRow, mvr::kVersionCollectionEntries>& versionRows();

// ---- support data ----
constexpr size_t kSupportRecordSize = 6808;
constexpr size_t kSupportImageTypeOffset = 8;
constexpr size_t kSupportFolderOffset = 12;
constexpr size_t kSupportCountOffset = 276;
constexpr size_t kSupportFilesOffset = 280;
constexpr size_t kSupportPathField = 261;
constexpr size_t kSupportMaxPath = 260;
constexpr size_t kSupportMaxFiles = 25;

// The image type of the drop-down's item: 4 "Segmented", 6 "Greyscale".
int32_t supportImageType(int selection);

// The request record: the image type, the folder and the list; every other
// byte zero. False (record untouched) for a folder of more than 260
// characters; at most 25 files of at most 260 characters are taken, which
// is all the list ever holds.
bool buildSupportRequest(int selection, const std::string& folder, const std::vector<std::string>& files,
                         uint8_t (&record)[kSupportRecordSize]);

// The path field of an answer (the archive written).
std::string supportAnswerPath(const uint8_t (&record)[kSupportRecordSize]);

// The Directory field's first text: the first non-empty of the log folder,
// the field's text, the variable (every double quote removed) and the
// working folder.
std::string defaultSupportFolder(const std::string& logFolder, const std::string& shown, const char* variable,
                                 const std::string& workingFolder);
// Without its double quotes.
std::string withoutQuotes(const std::string& text);

}  // namespace kivora::viewers
