/*
 * Collects a description of the PC as display strings, by parsing Linux text files and asking
 * uname. Every file goes through one reader that puts the configured root in front of the path, so
 * a test tree can replace the real system. Small parsers then split the text into lines,
 * assignments or processor blocks, and readPcInformation joins the pieces. Failures are not
 * reported: an unreadable file acts like an empty one, and the values taken from it become empty
 * strings.
 */
#include "ControlPanel/PcInformation.h"

#include "Platform/Environment/Environment.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/utsname.h>
#include <vector>

namespace kivora::controlpanel {

namespace {

// /proc and /sys files report no size; they are read to their end, up to a
// limit no real one reaches.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

// The paths passed in start with a slash, so one trailing slash is dropped from the root. The root
// "/" becomes empty and leaves "/proc/cpuinfo" as it is.
std::string readText(const PcSources& sources, const std::string& path)
{
    std::string full = sources.root;
    if (!full.empty() && full.back() == '/')
        full.pop_back();
    full += path;
    std::ifstream in(full, std::ios::binary);
    if (!in)
        return {};
    std::string text;
    char buffer[4096];
    while (in && text.size() < kMaxFileBytes) {
        // The last read usually comes up short and puts the stream in a failed state, yet gcount
        // still tells how many bytes arrived. They are appended before the loop tests the stream
        // again.
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    return text;
}

std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    // Text made only of blanks has no first character to keep, and the substr below must not run
    // with npos.
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Removes one pair of matching quotes. Inside double quotes a backslash is dropped and the
// character after it is kept; inside single quotes backslashes stay as they are.
std::string unquoted(std::string value)
{
    value = trimmed(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        std::string out;
        for (size_t i = 1; i + 1 < value.size(); ++i) {
            // The bound i + 2 keeps the closing quote from being taken as an escaped character. In
            // the four characters "a\" the backslash is at index 2, and 2 + 2 is not below 4, so
            // it is kept literally.
            if (quote == '"' && value[i] == '\\' && i + 2 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline removes the newline but keeps a carriage return, so callers trim where that matters.
    // A newline at the end of the text adds no empty line.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// KEY=VALUE lines (os-release, /etc/environment); "export " is allowed.
std::map<std::string, std::string> assignments(const std::string& text)
{
    std::map<std::string, std::string> out;
    for (std::string line : lines(text)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        // rfind with position 0 can match only at the start, which makes it a prefix test. The 7
        // is the length of "export " with its blank.
        if (line.rfind("export ", 0) == 0)
            line = trimmed(line.substr(7));
        const size_t equals = line.find('=');
        // Lines without an equals sign, or with nothing before it, carry no usable key.
        if (equals == std::string::npos || equals == 0)
            continue;
        // The split is at the first equals sign, so a value may contain more of them. emplace does
        // not overwrite, so the first assignment of a key is the one kept.
        out.emplace(trimmed(line.substr(0, equals)), unquoted(line.substr(equals + 1)));
    }
    return out;
}

std::string valueOf(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

struct Processor {
    std::string model;
    std::string maxMhz;
    std::string cores;
    std::string logical;
};

// Splits the processor list into blocks at blank lines, one map per block, then counts over the
// blocks that have a "processor" key. Without such a block the model and both counts stay empty;
// the maximum speed can still come from /sys.
Processor readProcessor(const PcSources& sources)
{
    Processor p;
    std::vector<std::map<std::string, std::string>> blocks(1);
    for (const std::string& line : lines(readText(sources, "/proc/cpuinfo"))) {
        if (trimmed(line).empty()) {
            // A new block is opened only after one with content, so several blank lines in a row
            // do not pile up empty maps. An empty last block is passed over later because it has
            // no "processor" key.
            if (!blocks.back().empty())
                blocks.emplace_back();
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        blocks.back().emplace(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    int logical = 0;
    // Core ids can repeat in another package, so a core is identified by package and id together.
    // The set also merges logical processors sharing a core: eight entries with ids 0 to 3, each
    // seen twice in one package, give 4 cores.
    std::set<std::pair<std::string, std::string>> cores;
    std::set<std::string> packages;
    int coresPerPackage = 0;
    double highestMhz = 0;
    for (const auto& block : blocks) {
        if (!block.count("processor"))
            continue;
        ++logical;
        if (p.model.empty())
            p.model = valueOf(block, "model name");
        const std::string package = valueOf(block, "physical id");
        // A missing "physical id" is stored as an empty name, so the set has at least one package
        // once a processor was seen.
        packages.insert(package);
        if (block.count("core id"))
            cores.insert({package, valueOf(block, "core id")});
        if (block.count("cpu cores"))
            coresPerPackage = std::atoi(valueOf(block, "cpu cores").c_str());
        if (block.count("cpu MHz"))
            highestMhz = std::max(highestMhz, std::atof(valueOf(block, "cpu MHz").c_str()));
    }
    if (logical > 0) {
        p.logical = std::to_string(logical);
        // Distinct core ids are preferred, then cores per package times packages, for example 4 *
        // 2 = 8, and last the logical count.
        const int coreCount = !cores.empty()        ? static_cast<int>(cores.size())
                              : coresPerPackage > 0 ? coresPerPackage * static_cast<int>(packages.size())
                                                    : logical;
        p.cores = std::to_string(coreCount);
    }
    const std::string maxKhz =
        trimmed(readText(sources, "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    // The kernel gives this value in kHz. It is used only if the whole text is a number above
    // zero: "3600000" gives "3600". Otherwise the highest "cpu MHz" seen is used, cut to whole
    // MHz, so 2893.2 gives "2893".
    char* end = nullptr;
    const unsigned long long khz = std::strtoull(maxKhz.c_str(), &end, 10);
    if (!maxKhz.empty() && end && *end == '\0' && khz > 0)
        p.maxMhz = std::to_string(khz / 1000);
    else if (highestMhz > 0)
        p.maxMhz = std::to_string(static_cast<unsigned long long>(highestMhz));
    return p;
}

std::string memoryText(const PcSources& sources)
{
    for (const std::string& line : lines(readText(sources, "/proc/meminfo"))) {
        if (line.rfind("MemTotal:", 0) != 0)
            continue;
        // The 9 skips "MemTotal:", and the stream extraction skips the padding before the number.
        // A value of 8388608 kB becomes 8589934592 bytes, shown as "8.00 GB".
        std::istringstream in(line.substr(9));
        unsigned long long kilobytes = 0;
        std::string unit;
        if (in >> kilobytes >> unit && unit == "kB")
            return gigabytesText(kilobytes * 1024ull);
    }
    return {};
}

std::string systemTypeOf(const std::string& machine)
{
    if (machine.empty())
        return {};
    if (machine == "x86_64" || machine == "amd64")
        return "x64-based PC";
    // Accepts the i386 to i686 family by its first letter and its last two digits; the second
    // character is not checked.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
        return "X86-based PC";
    if (machine == "aarch64" || machine == "arm64")
        return "ARM64-based PC";
    return machine + "-based PC";
}

std::string loginDefaultPath(const PcSources& sources)
{
    for (const std::string& raw : lines(readText(sources, "/etc/login.defs"))) {
        const std::string line = trimmed(raw);
        // The character after ENV_PATH must be a blank or a tab, so a longer key that begins the
        // same way is not taken. The size test rejects a bare key before index 8 is examined.
        if (line.rfind("ENV_PATH", 0) != 0 || line.size() <= 8 || (line[8] != ' ' && line[8] != '\t'))
            continue;
        std::string value = trimmed(line.substr(8));
        if (value.rfind("PATH=", 0) == 0)
            value = value.substr(5);
        return value;
    }
    return {};
}

} // namespace

std::string gigabytesText(unsigned long long bytes)
{
    char text[64];
    // Even the largest 64-bit count gives only "17179869184.00 GB", which fits the buffer easily.
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return text;
}

PcInformation readPcInformation(const PcSources& sources)
{
    std::string machine;
    std::string release;
    struct utsname names {};
    const bool haveNames = ::uname(&names) == 0;
    // An override counts as given even when it holds an empty string, in which case uname is not
    // consulted for that value. If uname fails and there is no override, the text is empty.
    machine = sources.machine ? *sources.machine : (haveNames ? names.machine : "");
    release = sources.kernelRelease ? *sources.kernelRelease : (haveNames ? names.release : "");

    std::string osRelease = readText(sources, "/etc/os-release");
    // The second location is tried when the first file is missing and also when it is empty.
    if (osRelease.empty())
        osRelease = readText(sources, "/usr/lib/os-release");
    const auto os = assignments(osRelease);

    PcInformation info;
    std::string caption = valueOf(os, "PRETTY_NAME");
    if (caption.empty())
        caption = trimmed(valueOf(os, "NAME") + " " + valueOf(os, "VERSION"));
    // The width is judged from the digits in the machine name: "x86_64" and "aarch64" contain 64,
    // while "i686" does not and counts as 32-bit.
    const std::string architecture =
        machine.empty() ? std::string() : (machine.find("64") != std::string::npos ? "64-bit" : "32-bit");
    info.osName = caption + architecture;
    // No service packs here: the middle part stays empty, as on current Windows.
    info.osVersion = valueOf(os, "VERSION_ID") + " " + "" + " Build " + release;
    info.osManufacturer = valueOf(os, "VENDOR_NAME");
    if (info.osManufacturer.empty())
        info.osManufacturer = valueOf(os, "NAME");
    info.systemManufacturer = trimmed(readText(sources, "/sys/class/dmi/id/sys_vendor"));
    info.systemModel = trimmed(readText(sources, "/sys/class/dmi/id/product_name"));

    const Processor p = readProcessor(sources);
    // The separators and unit words are written whatever was found, so an unknown part leaves a
    // gap before its unit instead of shortening the text.
    info.processor = p.model + ", " + p.maxMhz + " MHz" + ", " + p.cores + " Core(s)" + ", " + p.logical +
                     " Logical Processor(s)";
    info.systemType = systemTypeOf(machine);
    info.totalPhysicalMemory = memoryText(sources);

    info.pathSystem = valueOf(assignments(readText(sources, "/etc/environment")), "PATH");
    std::optional<std::string> userPath;
    // A supplied lookup replaces the process environment completely: if it returns nothing, the
    // path is empty and the real PATH is not tried.
    if (sources.environment) {
        userPath = sources.environment("PATH");
    } else {
        userPath = kivora::platform::getEnv("PATH");
    }
    info.pathUser = userPath.value_or("");
    info.pathDefault = loginDefaultPath(sources);
    return info;
}

} // namespace kivora::controlpanel
