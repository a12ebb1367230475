// Section Settings/Hardware/Displays (known displays and the primary id),
// with the read-only list Settings/Hardware/DisplayKivoraEdids of the EDID
// ids that mark the maker's displays.
#pragma once

#include <cstdint>
#include <vector>

#include "Internal/Settings/SettingsBase.h"

namespace kivora {

class DisplaySettings : public SettingsBase {
public:
    struct DisplayManufacturerModelEdidData {
        char string[kSettingsTextSize] = {};   // manufacturer id and product code, 7 characters
        char comment[kSettingsTextSize] = {};
    };

    struct DisplayData {
        char name[kSettingsTextSize] = {};
        std::int32_t id = 0;
        float angle[2] = {};
        float offset[3] = {};
        float width = 0;
        float height = 0;
    };

    static constexpr int kDefaultPrimaryId = 1;

    explicit DisplaySettings(SettingsDocument* document);

    bool load() override;
    // Writes the display list; the EDID list of the document stays as it is.
    bool save() override;

    int getPrimaryId() const { return m_primaryId; }
    bool setPrimaryId(int id);

    int getDisplayCount() const { return static_cast<int>(m_displays.size()); }
    // The first display with that id.
    bool getDisplayData(int id, DisplayData& out) const;
    bool getDisplayDataAt(int index, DisplayData& out) const;
    // false, and nothing changes, when the id is already listed.
    bool addDisplay(const DisplayData& display);
    bool removeDisplay(int id);
    bool removeDisplayAt(int index);

    int getDisplayEdidCount() const { return static_cast<int>(m_edids.size()); }
    bool getDisplayEdid(int index, DisplayManufacturerModelEdidData& out) const;
    // Whether manufacturerId + productCode, exactly 7 characters, is listed
    // (letter case matters).
    bool hasDisplayEdid(const char* manufacturerId, const char* productCode) const;

private:
    int findDisplay(int id) const;

    int m_primaryId = kDefaultPrimaryId;
    std::vector<DisplayData> m_displays;
    std::vector<DisplayManufacturerModelEdidData> m_edids;
};

}  // namespace kivora
