// What the system-information tree tells about the PC, read from trees of
// files of the test's own in place of /etc, /proc and /sys.
#include "ControlPanel/PcInformation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using namespace kivora::controlpanel;

// Feeds readPcInformation() with folders of made-up system files and compares the texts it builds.
// This helper fills in the inputs that are not files: machine name, kernel release and an
// environment lookup that knows PATH alone. Tests either point the root at a prepared folder,
// leave it empty, or write a few files through Tree, so that the rows do not depend on the machine
// running the tests.
PcSources sourcesAt(const std::string& root, const char* machine = "x86_64")
{
    PcSources sources;
    sources.root = root;
    sources.machine = machine;
    sources.kernelRelease = "6.1.0-21-amd64";
    sources.environment = [](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "PATH")
            return "/home/user/bin:/usr/bin";
        return std::nullopt;
    };
    return sources;
}

// A tree of files below a temporary folder.
struct Tree {
    // Owns the folder, so the files last as long as the Tree and must be read before it goes out
    // of scope.
    kvtest::TempDir root;
    explicit Tree(const std::map<std::string, std::string>& files)
    {
        for (const auto& [path, text] : files) {
            // The keys start with a slash and are appended as text. Joining them with the path
            // operator / would drop the root, since an absolute right-hand side replaces the left.
            std::filesystem::create_directories(std::filesystem::path(root.path() + path).parent_path());
            kvtest::writeFile(root.path() + path, text);
        }
    }
};

TEST(PcInformation, TheTestMachinesFilesGiveEveryRow)
{
    const PcInformation pc = readPcInformation(sourcesAt(std::string(KV_CP_DATA_DIR) + "/pcroot"));
    // The word size follows the name with no space between them, and the expected text keeps it
    // that way.
    EXPECT_EQ(pc.osName, "Debian GNU/Linux 12 (bookworm)64-bit");
    EXPECT_EQ(pc.osVersion, "12  Build 6.1.0-21-amd64");
    EXPECT_EQ(pc.osManufacturer, "Debian GNU/Linux");
    EXPECT_EQ(pc.systemManufacturer, "Kivora Test Systems");
    EXPECT_EQ(pc.systemModel, "Model 7 Workstation");
    EXPECT_EQ(pc.processor,
              "Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz, 3100 MHz, 2 Core(s), 4 Logical Processor(s)");
    EXPECT_EQ(pc.systemType, "x64-based PC");
    EXPECT_EQ(pc.totalPhysicalMemory, "16.00 GB");
    EXPECT_EQ(pc.pathSystem, "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin");
    // Comes from the environment lookup; the system and default paths around it come from the
    // files.
    EXPECT_EQ(pc.pathUser, "/home/user/bin:/usr/bin");
    EXPECT_EQ(pc.pathDefault, "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games");
}

TEST(PcInformation, MissingSourcesLeaveTheirPartsEmpty)
{
    kvtest::TempDir empty;
    // An empty machine name also leaves out the word size, which is why osName below is empty.
    PcSources sources = sourcesAt(empty.path(), "");
    sources.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    const PcInformation pc = readPcInformation(sources);
    EXPECT_EQ(pc.osName, "");
    // The fixed words and separators stay when their values are missing, so two spaces stand
    // before Build.
    EXPECT_EQ(pc.osVersion, "  Build 6.1.0-21-amd64");
    EXPECT_EQ(pc.osManufacturer, "");
    EXPECT_EQ(pc.systemManufacturer, "");
    EXPECT_EQ(pc.systemModel, "");
    // The same holds for the processor row: commas and units remain around the empty values.
    EXPECT_EQ(pc.processor, ",  MHz,  Core(s),  Logical Processor(s)");
    EXPECT_EQ(pc.systemType, "");
    EXPECT_EQ(pc.totalPhysicalMemory, "");
    EXPECT_EQ(pc.pathSystem, "");
    EXPECT_EQ(pc.pathUser, "");
    EXPECT_EQ(pc.pathDefault, "");
}

TEST(PcInformation, ProcessorCountsAndClockFromWhatTheFilesOffer)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        const char* processor;
    };
    // Two logical processors in two packages of 4 cores: 2 x 4 gives 8 cores, though just 2
    // processors are listed. The higher clock, 2400.2, is shown as 2400.
    const std::string twoSockets =
        "processor : 0\nmodel name : Xeon\nphysical id : 0\ncpu cores : 4\ncpu MHz : 2100.9\n\n"
        "processor : 1\nmodel name : Xeon\nphysical id : 1\ncpu cores : 4\ncpu MHz : 2400.2\n";
    // cpufreq gives kHz, so 3500000 becomes 3500 MHz and replaces the 2400 from cpuinfo. In the
    // third row the extra blank line must not count as a fourth processor.
    const Case cases[] = {
        {"no core ids: cores per package times packages, the highest current clock",
         {{"/proc/cpuinfo", twoSockets}},
         "Xeon, 2400 MHz, 8 Core(s), 2 Logical Processor(s)"},
        {"the maximum clock of cpufreq wins",
         {{"/proc/cpuinfo", twoSockets},
          {"/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3500000\n"}},
         "Xeon, 3500 MHz, 8 Core(s), 2 Logical Processor(s)"},
        {"no counts at all: every logical processor is a core",
         {{"/proc/cpuinfo", "processor : 0\nmodel name : ARMv8\n\nprocessor : 1\nmodel name : ARMv8\n\n\n"
                            "processor : 2\nmodel name : ARMv8\n"}},
         "ARMv8,  MHz, 3 Core(s), 3 Logical Processor(s)"},
        {"an unreadable clock is left out",
         {{"/proc/cpuinfo", "processor : 0\nmodel name : CPU\ncore id : 0\n"},
          {"/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "fast\n"}},
         "CPU,  MHz, 1 Core(s), 1 Logical Processor(s)"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so the cpufreq file of one case cannot affect the next.
        Tree tree(c.files);
        EXPECT_EQ(readPcInformation(sourcesAt(tree.root.path())).processor, c.processor) << c.name;
    }
}

TEST(PcInformation, OperatingSystemAndMachineNames)
{
    {
        Tree tree(std::map<std::string, std::string>{
            {"/usr/lib/os-release", "NAME='Example OS'\nVERSION=\"3 (Trial)\"\nVERSION_ID=3\n"
                                    "VENDOR_NAME=\"Example Vendor\"\n"}});
        // The name is put together from NAME and VERSION, with single or double quotes removed.
        // The version row uses VERSION_ID instead, so it shows 3 without "(Trial)".
        const PcInformation pc = readPcInformation(sourcesAt(tree.root.path(), "aarch64"));
        EXPECT_EQ(pc.osName, "Example OS 3 (Trial)64-bit") << "without PRETTY_NAME; the fallback file";
        EXPECT_EQ(pc.osManufacturer, "Example Vendor");
        EXPECT_EQ(pc.osVersion, "3  Build 6.1.0-21-amd64");
    }
    // The first three have names of their own; the last two show that other machines keep theirs,
    // followed by "-based PC".
    const std::pair<const char*, const char*> machines[] = {{"x86_64", "x64-based PC"},
                                                            {"aarch64", "ARM64-based PC"},
                                                            {"i686", "X86-based PC"},
                                                            {"riscv64", "riscv64-based PC"},
                                                            {"armv7l", "armv7l-based PC"}};
    kvtest::TempDir empty;
    for (const auto& [machine, type] : machines)
        EXPECT_EQ(readPcInformation(sourcesAt(empty.path(), machine)).systemType, type) << machine;
    // Without an os-release file the word size is all that is left of the name.
    EXPECT_EQ(readPcInformation(sourcesAt(empty.path(), "armv7l")).osName, "32-bit");
}

TEST(PcInformation, MemoryInGigabytesWithTwoDecimals)
{
    // Divided by 1024 three times and rounded: 8364408832 is about 7.78996, shown as 7.79, where
    // cutting off would give 7.78.
    const std::pair<unsigned long long, const char*> table[] = {
        {17179869184ull, "16.00 GB"}, {0, "0.00 GB"}, {1610612736ull, "1.50 GB"}, {8364408832ull, "7.79 GB"}};
    for (const auto& [bytes, text] : table)
        EXPECT_EQ(gigabytesText(bytes), text) << bytes;
    // No number, a unit other than kB, and no MemTotal line at all. Each gives an empty text,
    // which differs from the "0.00 GB" of a real zero.
    for (const char* meminfo : {"MemTotal: lots\n", "MemTotal: 1024 MB\n", "MemFree: 1024 kB\n"}) {
        Tree tree(std::map<std::string, std::string>{{"/proc/meminfo", meminfo}});
        EXPECT_EQ(readPcInformation(sourcesAt(tree.root.path())).totalPhysicalMemory, "") << meminfo;
    }
}

} // namespace
