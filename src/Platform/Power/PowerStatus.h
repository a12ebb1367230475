// The power status of the machine, read from /sys/class/power_supply: the
// fields a program needs to say whether it runs on mains or battery power.
#pragma once

#include <cstdint>
#include <string>

namespace kivora::platform {

struct PowerStatus {
    // 0 battery, 1 mains, 255 unknown.
    uint8_t acLineStatus = 255;
    // 1 high, 2 low, 4 critical, 8 charging (added to the level),
    // 128 no battery, 255 unknown.
    uint8_t batteryFlag = 255;
    // 0 to 100, 255 unknown.
    uint8_t batteryLifePercent = 255;
    // Seconds of battery left, -1 unknown.
    int32_t batteryLifeTime = -1;
};

// Reads the status from `root` (default: /sys/class/power_supply). False
// when the folder cannot be read. A machine with neither a mains supply
// nor a battery listed runs on mains without a battery.
bool readPowerStatus(PowerStatus* status, const std::string& root = "/sys/class/power_supply");

}  // namespace kivora::platform
