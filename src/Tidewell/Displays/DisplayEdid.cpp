/*
 * Decodes identity, connector and image size from raw EDID bytes, and cuts the same identity out
 * of a monitor's device id. Both sides end up as the same kind of text, so plain string equality
 * decides whether a block belongs to a monitor.
 */
#include "Tidewell/Displays/DisplayEdid.h"

#include <cstdio>

namespace kivora {

namespace {

// Byte 68 is the last byte read: the high nibbles of the image size.
constexpr size_t kNeededSize = 69;

const char* videoInterfaceName(uint8_t input)
{
    if ((input & 0x80) == 0)
        return "Analog";
    switch (input & 0x0F) {
    case 1:
        return "DVI";
    case 2:
        return "HDMI-A";
    case 3:
        return "HDMI-B";
    case 4:
        return "MDDI";
    case 5:
        return "DisplayPort";
    default:
        return "Undefined";
    }
}

}  // namespace

bool parseDisplayEdid(const std::vector<uint8_t>& block, DisplayEdidFields& fields)
{
    if (block.size() < kNeededSize)
        return false;
    const uint8_t* b = block.data();
    // Three 5-bit letters, high byte first, with 1 standing for A: bytes 2E D2 give 11, 22, 18,
    // "KVR".
    const unsigned word = (unsigned(b[8]) << 8) | b[9];
    fields.manufacturer = {char(((word >> 10) & 0x1F) + 64), char(((word >> 5) & 0x1F) + 64),
                           char((word & 0x1F) + 64)};
    char text[16];
    // Stored low byte first, so bytes 00 01 read "0100".
    std::snprintf(text, sizeof text, "%.2X%.2X", b[11], b[10]);
    fields.productCode = text;
    std::snprintf(text, sizeof text, "%.2X%.2X%.2X%.2X", b[15], b[14], b[13], b[12]);
    fields.serialNumber = text;
    // Byte 68 holds the top four bits of each size: 0x20 there and 0x09 in byte 66 make 0x209, 521
    // mm.
    const unsigned widthMm = ((unsigned(b[68]) >> 4) << 8) | b[66];
    const unsigned heightMm = ((unsigned(b[68]) & 0x0F) << 8) | b[67];
    fields.width = float(widthMm) / 1000.0f;
    fields.height = float(heightMm) / 1000.0f;
    fields.videoInterface = videoInterfaceName(b[20]);
    return true;
}

// substr throws when the position lies beyond the end, hence the test.
std::string safeSubstring(const std::string& text, size_t position, size_t count)
{
    return position < text.size() ? text.substr(position, count) : std::string();
}

std::string monitorIdManufacturer(const std::string& monitorDeviceId)
{
    return safeSubstring(monitorDeviceId, 8, 3);
}

std::string monitorIdProductCode(const std::string& monitorDeviceId)
{
    // From index 11 to the backslash that ends the "ABC1234" part.
    const size_t end = monitorDeviceId.find('\\', 9);
    // In "MONITOR\KVR0100\..." the backslash is at 15, giving 4 characters. Without one, or with
    // one before 11, where the subtraction would wrap, the rest of the string is taken.
    const size_t count = (end == std::string::npos || end < 11) ? std::string::npos : end - 11;
    return safeSubstring(monitorDeviceId, 11, count);
}

// Case-sensitive; an id too short to hold both parts never matches.
bool edidMatchesMonitorId(const DisplayEdidFields& fields, const std::string& monitorDeviceId)
{
    return fields.manufacturer == monitorIdManufacturer(monitorDeviceId) &&
           fields.productCode == monitorIdProductCode(monitorDeviceId);
}

}  // namespace kivora
