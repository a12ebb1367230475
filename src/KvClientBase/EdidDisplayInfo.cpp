/*
 * Builds a fixed table of the attached monitors from the platform's display enumeration, their
 * EDID blocks and the display settings. Both constructors zero the table and call build, which
 * works in two passes: the first copies identities and rectangles and decodes the EDID data, the
 * second uses the decoded ids and the display number to look up the settings. The getters return
 * pointers into the table, so these are valid only as long as the object lives.
 */
#include "KvClientBase/EdidDisplayInfo.h"

#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/DisplaySettings.h"
#include "Internal/Settings/Settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace mvr {

namespace {

constexpr size_t kHeaderSize = 21;       // through byte 20, the input definition
// The last descriptor starts at 108, so its tag at 111 and its text start at 113 lie inside a
// block of this size. Its text can run to byte 125, which copyDescriptorText guards against.
constexpr size_t kDescriptorBlock = 125;  // descriptors are read from this size on
constexpr size_t kDescriptorOffsets[] = {72, 90, 108};
constexpr size_t kDescriptorTextOffset = 5;
constexpr size_t kDescriptorTextMax = 13;

template <size_t N>
void copyText(char (&field)[N], const std::string& text)
{
    // Text that is too long is cut to N - 1 characters, and the terminator is written in either
    // case.
    std::snprintf(field, N, "%s", text.c_str());
}

void clearEdidFields(EdidMonitorRecord& r)
{
    // Only decoded fields are reset. build fills the identity and rectangle before it decodes, and
    // may decode several blocks into one record, so these must survive.
    std::memset(r.manufacturerId, 0, sizeof r.manufacturerId);
    std::memset(r.productCode, 0, sizeof r.productCode);
    r.serialNumber = 0;
    r.weekKnown = 0;
    r.week = 0;
    r.yearIsManufacture = 0;
    r.year = 0;
    r.edidVersion = 0;
    r.edidRevision = 0;
    r.digitalInput = 0;
    r.colorBitDepth = 0;
    r.digitalInterface = 0;
    r.serialTextPresent = 0;
    std::memset(r.serialText, 0, sizeof r.serialText);
    r.otherTextPresent = 0;
    std::memset(r.otherText, 0, sizeof r.otherText);
    r.monitorNamePresent = 0;
    std::memset(r.monitorName, 0, sizeof r.monitorName);
}

// Up to 13 characters from the descriptor's text, stopping at a line feed
// and at the end of the block.
void copyDescriptorText(const std::vector<uint8_t>& block, size_t start, char (&field)[14])
{
    size_t n = 0;
    for (; n < kDescriptorTextMax && start + n < block.size(); ++n) {
        const char c = static_cast<char>(block[start + n]);
        if (c == '\n')
            break;
        field[n] = c;
    }
    // n is at most 13 here, so the terminator fits into the 14 characters.
    field[n] = '\0';
}

// Whether the block belongs to the monitor of this device id
// ("MONITOR\<manufacturer><product>\...").
bool matchesDeviceId(const EdidMonitorRecord& record, const char* deviceId)
{
    const std::string id = deviceId;
    // The prefix "MONITOR\" takes 8 characters, the manufacturer the next 3, and the product runs
    // from 11 to the next backslash: "MONITOR\ABC1234\x" gives ABC and 1234.
    if (id.size() < 11 || id.compare(8, 3, record.manufacturerId) != 0)
        return false;
    const size_t end = id.find('\\', 11);
    const std::string product = id.substr(11, end == std::string::npos ? std::string::npos : end - 11);
    return product == record.productCode;
}

}  // namespace

bool EdidDisplayInfo::decodeEdid(const std::vector<uint8_t>& b, EdidMonitorRecord& r)
{
    clearEdidFields(r);
    const size_t n = b.size();
    if (n >= 10) {
        // The two bytes are read high byte first and hold three letters of 5 bits, with 1 for A.
        // 0x04 0x43 gives 0x0443, which splits into 1, 2, 3 and reads "ABC".
        const unsigned word = (unsigned(b[8]) << 8) | b[9];
        r.manufacturerId[0] = char('A' - 1 + ((word >> 10) & 0x1F));
        r.manufacturerId[1] = char('A' - 1 + ((word >> 5) & 0x1F));
        r.manufacturerId[2] = char('A' - 1 + (word & 0x1F));
    }
    // The product code is stored low byte first, so the bytes 0x34 0x12 read "1234".
    if (n >= 12)
        std::snprintf(r.productCode, sizeof r.productCode, "%.2X%.2X", b[11], b[10]);
    if (n >= 16)
        r.serialNumber = uint32_t(b[12]) | (uint32_t(b[13]) << 8) | (uint32_t(b[14]) << 16) | (uint32_t(b[15]) << 24);
    if (n >= 17) {
        // Values outside 1 to 54 leave the week unknown. 0xFF is a marker: the year that follows
        // is then not the year of manufacture.
        if (b[16] >= 1 && b[16] <= 54) {
            r.weekKnown = 1;
            r.week = b[16];
        }
        r.yearIsManufacture = b[16] != 0xFF;
    }
    // The byte counts from 1990, so 30 means 2020.
    if (n >= 18)
        r.year = b[17] + 1990;
    if (n >= 20) {
        r.edidVersion = b[18];
        r.edidRevision = b[19];
    }
    if (n >= 21) {
        r.digitalInput = (b[20] & 0x80) != 0;
        // The low bits name an interface only for a digital input; an analog input or a code
        // outside 1 to 5 gives 0.
        const int interfaceCode = b[20] & 0x0F;
        r.digitalInterface = r.digitalInput && interfaceCode >= 1 && interfaceCode <= 5 ? interfaceCode : 0;
    }
    if (n >= kDescriptorBlock) {
        for (const size_t d : kDescriptorOffsets) {
            if (b[d] != 0 || b[d + 1] != 0)
                continue;  // a timing descriptor
            const size_t text = d + kDescriptorTextOffset;
            // If two descriptors carry the same tag, the later text replaces the earlier one.
            switch (b[d + 3]) {
            case 0xFF:
                copyDescriptorText(b, text, r.serialText);
                r.serialTextPresent = 1;
                break;
            case 0xFE:
                copyDescriptorText(b, text, r.otherText);
                r.otherTextPresent = 1;
                break;
            case 0xFC:
                copyDescriptorText(b, text, r.monitorName);
                r.monitorNamePresent = 1;
                break;
            default:
                break;
            }
        }
    }
    // Descriptors do not count for the result: 21 bytes are enough for true. A shorter block
    // returns false but keeps the fields it could fill.
    return n >= kHeaderSize;
}

EdidDisplayInfo::EdidDisplayInfo()
{
    std::memset(static_cast<void*>(m_records), 0, sizeof m_records);
    kivora::Settings settings(true);
    // The cast gives null if the settings are of another type; build accepts that and uses the
    // default geometry.
    const auto* display = dynamic_cast<const kivora::DisplaySettings*>(settings.getSettings(kivora::kDisplaySettings));
    build(kivora::platform::enumerateDisplays(), display);
}

EdidDisplayInfo::EdidDisplayInfo(const std::vector<kivora::platform::DisplayAdapter>& adapters,
                                 const kivora::DisplaySettings* settings)
{
    std::memset(static_cast<void*>(m_records), 0, sizeof m_records);
    build(adapters, settings);
}

void EdidDisplayInfo::build(const std::vector<kivora::platform::DisplayAdapter>& adapters,
                            const kivora::DisplaySettings* settings)
{
    // Every present monitor device with its EDID value, in order.
    std::vector<const kivora::platform::DisplayMonitor*> devices;
    // The list points into adapters and is used only within this call.
    for (const auto& adapter : adapters)
        for (const auto& monitor : adapter.monitors)
            if (monitor.attached)
                devices.push_back(&monitor);

    if (adapters.empty())
        KV_ERROR("No graphics adapters found.\n");
    for (size_t a = 0; a < adapters.size(); ++a) {
        const auto& adapter = adapters[a];
        // none_of is also true for an adapter with an empty monitor list.
        if (std::none_of(adapter.monitors.begin(), adapter.monitors.end(),
                         [](const kivora::platform::DisplayMonitor& m) { return m.attached; }))
            KV_ERROR("No monitors found.\n");
        // Monitors beyond kMaxMonitors are left out, which keeps m_count inside the table.
        for (size_t m = 0; m < adapter.monitors.size() && m_count < kMaxMonitors; ++m) {
            const auto& monitor = adapter.monitors[m];
            if (!monitor.attached)
                continue;
            EdidMonitorRecord& r = m_records[m_count];
            // This number counts attached monitors across all adapters, whereas monitorIndex is
            // the position within the adapter, detached ones included. An attached monitor behind
            // a detached one on the first adapter gets displayNumber 1 and monitorIndex 1.
            r.displayNumber = m_count + 1;
            r.x = monitor.x;
            r.y = monitor.y;
            r.width = monitor.width;
            r.height = monitor.height;
            r.physicalWidth = float(monitor.widthMm) / 1000.0f;
            r.physicalHeight = float(monitor.heightMm) / 1000.0f;
            r.refreshRate = monitor.refreshHz;
            r.adapterIndex = int32_t(a);
            copyText(r.adapterDeviceName, adapter.name);
            copyText(r.adapterDescription, adapter.description);
            copyText(r.adapterDeviceId, adapter.deviceId);
            copyText(r.adapterRegistryKey, adapter.registryKey);
            r.monitorIndex = int32_t(m);
            copyText(r.monitorDeviceName, monitor.name);
            copyText(r.monitorDescription, monitor.description);
            copyText(r.monitorDeviceId, monitor.deviceId);
            copyText(r.monitorRegistryKey, monitor.registryKey);
            copyText(r.monitorInfoDeviceName, monitor.name);
            r.kivoraDisplay = 0;
            // The first device whose EDID names this monitor; without one the
            // record keeps the last block decoded.
            for (const auto* device : devices) {
                if (device->edid.empty())
                    continue;
                // The order matters: the match compares the ids that decodeEdid has just written
                // into the record.
                if (decodeEdid(device->edid, r) && matchesDeviceId(r, r.monitorDeviceId))
                    break;
            }
            ++m_count;
        }
    }

    // Needs the finished first pass, as the settings are asked with the decoded manufacturer and
    // product.
    for (int i = 0; i < m_count; ++i) {
        EdidMonitorRecord& r = m_records[i];
        r.kivoraDisplay = settings && settings->hasDisplayEdid(r.manufacturerId, r.productCode);
        kivora::DisplaySettings::DisplayData data;
        // Geometry is looked up by display number, not by EDID identity, so it follows the
        // enumeration order. Null settings and a number without an entry both lead to the
        // defaults.
        if (settings && settings->getDisplayData(r.displayNumber, data)) {
            std::memcpy(r.offset, data.offset, sizeof r.offset);
            std::memcpy(r.angle, data.angle, sizeof r.angle);
            r.physicalWidth = data.width;
            r.physicalHeight = data.height;
        } else {
            r.offset[0] = 0.0f;
            r.offset[1] = -0.345f;
            r.offset[2] = -0.222f;
            r.angle[0] = -60.0f;
            r.angle[1] = 0.0f;
            r.physicalWidth = 0.525f;
            r.physicalHeight = 0.297f;
        }
    }
}

const EdidMonitorRecord* EdidDisplayInfo::getRecord(int index) const
{
    return index >= 0 && index < m_count ? &m_records[index] : nullptr;
}

const EdidMonitorRecord* EdidDisplayInfo::getRecordAt(int x, int y) const
{
    for (int i = 0; i < m_count; ++i) {
        const EdidMonitorRecord& r = m_records[i];
        // The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 0 to
        // 1919, and 1920 belongs to its neighbour.
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
            return &r;
    }
    return nullptr;
}

}  // namespace mvr
