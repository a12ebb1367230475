// The fields the SDK core takes from a monitor's EDID block, and the test
// that a block belongs to a monitor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivora {

struct DisplayEdidFields {
    std::string manufacturer;    // three letters, "KVR"
    std::string productCode;     // four upper-case hex digits
    std::string serialNumber;    // eight upper-case hex digits
    std::string videoInterface;  // "Analog", "DVI", "HDMI-A", ...
    float width = 0.0f;          // image size of the first detailed timing, metres
    float height = 0.0f;
};

// Fills every field; false (fields unspecified) when the block is too short
// to hold all of them (69 bytes).
bool parseDisplayEdid(const std::vector<uint8_t>& block, DisplayEdidFields& fields);

// A substring of `text` that is empty or shorter when `text` ends first.
std::string safeSubstring(const std::string& text, size_t position, size_t count = std::string::npos);

// Manufacturer and product code as a monitor device id carries them
// ("MONITOR\KVR0100\..." gives "KVR" and "0100").
std::string monitorIdManufacturer(const std::string& monitorDeviceId);
std::string monitorIdProductCode(const std::string& monitorDeviceId);

// Whether the parsed block is the one of the monitor with that device id.
bool edidMatchesMonitorId(const DisplayEdidFields& fields, const std::string& monitorDeviceId);

}  // namespace kivora
