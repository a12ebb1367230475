// A snapshot, taken at construction, of the monitors attached to the
// desktop: identities, desktop rectangle, refresh rate, the fields decoded
// from each monitor's EDID block, whether it is one of the maker's displays
// and its physical geometry from the display settings.
#pragma once

#include "Platform/Display/Display.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivora {
class DisplaySettings;
}

namespace mvr {

struct EdidMonitorRecord {
    uint8_t kivoraDisplay;
    char manufacturerId[4];
    char productCode[5];
    uint32_t serialNumber;
    uint8_t weekKnown;
    int32_t week;
    int32_t yearIsManufacture;
    int32_t year;
    int32_t edidVersion;
    int32_t edidRevision;
    int32_t digitalInput;
    int32_t colorBitDepth;
    int32_t digitalInterface;
    uint8_t serialTextPresent;
    char serialText[14];
    uint8_t otherTextPresent;
    char otherText[14];
    uint8_t monitorNamePresent;
    char monitorName[14];
    int32_t displayNumber;  // 1-based, in enumeration order
    int32_t x, y, width, height;
    float physicalWidth, physicalHeight;  // metres
    int32_t refreshRate;
    float offset[3];
    float angle[2];
    int32_t adapterIndex;
    char adapterDeviceName[32];
    char adapterDescription[128];
    char adapterDeviceId[128];
    char adapterRegistryKey[128];
    int32_t monitorIndex;
    char monitorDeviceName[32];
    char monitorDescription[128];
    char monitorDeviceId[128];
    char monitorRegistryKey[128];
    char monitorInfoDeviceName[32];
};

class EdidDisplayInfo {
public:
    static constexpr int kMaxMonitors = 128;

    // The machine's monitors and the display settings of the user's file.
    EdidDisplayInfo();
    // Given adapters; settings may be null (no maker ids, default geometry).
    EdidDisplayInfo(const std::vector<kivora::platform::DisplayAdapter>& adapters,
                    const kivora::DisplaySettings* settings);
    virtual ~EdidDisplayInfo() = default;

    int getCount() const { return m_count; }
    // Null outside 0 .. count - 1.
    const EdidMonitorRecord* getRecord(int index) const;
    // The first record whose desktop rectangle holds the point, or null.
    const EdidMonitorRecord* getRecordAt(int x, int y) const;

    // Clears the EDID fields of the record and decodes the block into it,
    // each field only when the block is long enough for it. True when every
    // header field was decoded.
    static bool decodeEdid(const std::vector<uint8_t>& block, EdidMonitorRecord& record);

private:
    void build(const std::vector<kivora::platform::DisplayAdapter>& adapters,
               const kivora::DisplaySettings* settings);

    EdidMonitorRecord m_records[kMaxMonitors];
    int m_count = 0;
};

}  // namespace mvr
