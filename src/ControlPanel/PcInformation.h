// What the system-information tree tells about this PC, read from Linux
// sources: os-release, /proc, /sys/class/dmi and the environment files.
// Each value is the text the tree shows; a source that cannot be read
// leaves its part empty.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kivora::controlpanel {

struct PcInformation {
    std::string osName;         // PRETTY_NAME of os-release, then the architecture ("64-bit")
    std::string osVersion;      // VERSION_ID + " " + service pack (none here) + " Build " + kernel release
    std::string osManufacturer; // VENDOR_NAME of os-release, else its NAME
    std::string systemManufacturer; // /sys/class/dmi/id/sys_vendor
    std::string systemModel;        // /sys/class/dmi/id/product_name
    // model name + ", " + maximum MHz + " MHz, " + cores + " Core(s), " +
    // logical processors + " Logical Processor(s)"
    std::string processor;
    std::string systemType;          // "x64-based PC" and the like
    std::string totalPhysicalMemory; // MemTotal in GB (2^30 bytes), two decimals, + " GB"
    std::string pathSystem;          // PATH of /etc/environment
    std::string pathUser;            // PATH of this process
    std::string pathDefault;         // ENV_PATH of /etc/login.defs, without its "PATH="
};

struct PcSources {
    // Files are read below this folder (tests point it at a tree of their own).
    std::string root = "/";
    // The machine and kernel release of uname when not given.
    std::optional<std::string> machine;
    std::optional<std::string> kernelRelease;
    // The process environment when not given.
    std::function<std::optional<std::string>(const char* name)> environment;
};

PcInformation readPcInformation(const PcSources& sources = {});

// Bytes as the tree writes them: 17179869184 -> "16.00 GB".
std::string gigabytesText(unsigned long long bytes);

} // namespace kivora::controlpanel
