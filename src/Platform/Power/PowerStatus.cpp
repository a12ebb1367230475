/*
 * Builds a power status from the one-line text files that the kernel keeps for each supply. One
 * pass over the folder gathers raw readings, with -1 for a missing number; the fields are worked
 * out only afterwards, because the mains and battery entries may come in any order.
 */
#include "Platform/Power/PowerStatus.h"

#include <dirent.h>
#include <fstream>
#include <string>

namespace kivora::platform {

namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

long readNumber(const std::string& path, long fallback)
{
    const std::string text = readText(path);
    if (text.empty())
        return fallback;
    // stol throws when the text does not start with a number or is out of range; both cases end in
    // the fallback.
    try {
        return std::stol(text);
    } catch (...) {
        return fallback;
    }
}

}  // namespace

bool readPowerStatus(PowerStatus* status, const std::string& root)
{
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return false;
    bool mainsListed = false;
    bool mainsOnline = false;
    bool batteryListed = false;
    long capacity = -1;
    bool charging = false;
    long energyNow = -1;
    long powerNow = -1;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string folder = root + "/" + name;
        const std::string type = readText(folder + "/type");
        if (type == "Mains") {
            mainsListed = true;
            mainsOnline = mainsOnline || readNumber(folder + "/online", 0) == 1;
        } else if (type == "Battery" && !batteryListed) {
            // Only the first battery listed counts, while any mains supply that is online is
            // enough for mains power.
            batteryListed = true;
            capacity = readNumber(folder + "/capacity", -1);
            charging = readText(folder + "/status") == "Charging";
            energyNow = readNumber(folder + "/energy_now", -1);
            powerNow = readNumber(folder + "/power_now", -1);
        }
    }
    ::closedir(dir);

    PowerStatus s;
    if (!batteryListed) {
        s.acLineStatus = 1;
        s.batteryFlag = 128;
    } else {
        s.acLineStatus = mainsListed ? (mainsOnline ? 1 : 0) : 255;
        if (capacity >= 0 && capacity <= 100) {
            s.batteryLifePercent = static_cast<uint8_t>(capacity);
            // Below 5 is critical, 5 to 32 low, 33 to 66 has no level bit, and 67 or more is high.
            s.batteryFlag = capacity < 5 ? 4 : capacity < 33 ? 2 : capacity > 66 ? 1 : 0;
        }
        // An unknown level (255) has all bits set already, so it is replaced by 8 rather than
        // combined; a charging battery at 80 percent gives 1 | 8 = 9.
        if (charging)
            s.batteryFlag = static_cast<uint8_t>(s.batteryFlag == 255 ? 8 : s.batteryFlag | 8);
        // energy in µWh, power in µW; the remaining time is known only on battery.
        if (s.acLineStatus == 0 && energyNow > 0 && powerNow > 0)
            s.batteryLifeTime = static_cast<int32_t>(energyNow * 3600 / powerNow);
    }
    *status = s;
    return true;
}

}  // namespace kivora::platform
