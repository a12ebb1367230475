// Reading TrackerConfig.yml: good files, files the reader must pass over,
// and malformed files, each with a clear status.
#include "Tidewell/Tracker/TrackerConfig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

using kivora::TrackerConfig;

// Mixes block and flow style on purpose of coverage: the last target is written in braces. The
// second device has no plugins key, and its type names a DLL directly.
const char* const kFullFile = R"(# The station's tracker.
devices:
  - name: Vexal
    type: KVVexalDeviceType
    plugins:
      win32:
        debug: KVTP_Vexal_D.dll
        release: KVTP_Vexal.dll
      win64:
        debug: KVTP_Vexal64_D.dll
        release: KVTP_Vexal64.dll
  - name: Other
    type: KVTP_Other.dll::OtherType
targets:
  - name: Glasses
    deviceName: KVVexal
    type: HEAD
  - { name: Stylus, deviceName: KVVexal, type: PRIMARY }
)";

TEST(TrackerConfig, ReadsDevicesAndTargetsInFileOrder)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("TrackerConfig.yml"), kFullFile);
    TrackerConfig config;
    // The statuses and counts are asserted, not just expected, because the lines after them
    // dereference the returned pointers.
    ASSERT_EQ(config.load(dir.file("TrackerConfig.yml").c_str()), TrackerConfig::kOk);
    ASSERT_EQ(config.getNumDevices(), 2);
    const TrackerConfig::DeviceInfo* vexal = config.getDevice(0);
    EXPECT_EQ(vexal->name, "Vexal");
    EXPECT_EQ(vexal->type, "KVVexalDeviceType");
    EXPECT_EQ(vexal->plugins[TrackerConfig::kWin32][TrackerConfig::kDebug], "KVTP_Vexal_D.dll");
    EXPECT_EQ(vexal->plugins[TrackerConfig::kWin32][TrackerConfig::kRelease], "KVTP_Vexal.dll");
    EXPECT_EQ(vexal->plugins[TrackerConfig::kWin64][TrackerConfig::kDebug], "KVTP_Vexal64_D.dll");
    EXPECT_EQ(vexal->plugins[TrackerConfig::kWin64][TrackerConfig::kRelease], "KVTP_Vexal64.dll");
#ifdef NDEBUG
    // The expected name comes from the win64 entries, so this test assumes a 64-bit build; NDEBUG
    // chooses between release and debug.
    EXPECT_EQ(vexal->pluginForThisBuild(), "KVTP_Vexal64.dll");
#else
    EXPECT_EQ(vexal->pluginForThisBuild(), "KVTP_Vexal64_D.dll");
#endif
    // A device without plugins is kept with empty plug-in names.
    const TrackerConfig::DeviceInfo* other = config.getDevice(1);
    EXPECT_EQ(other->type, "KVTP_Other.dll::OtherType");
    EXPECT_EQ(other->pluginForThisBuild(), "");
    ASSERT_EQ(config.getNumTargets(), 2);
    EXPECT_EQ(config.getTarget(0)->name, "Glasses");
    EXPECT_EQ(config.getTarget(0)->deviceName, "KVVexal");
    EXPECT_EQ(config.getTarget(0)->type, "HEAD");
    EXPECT_EQ(config.getTarget(1)->name, "Stylus");
    EXPECT_EQ(config.getTarget(1)->type, "PRIMARY");
    // With two entries the valid indexes are 0 and 1. The first index past the end and a negative
    // one both give a null pointer.
    EXPECT_EQ(config.getDevice(2), nullptr);
    EXPECT_EQ(config.getDevice(-1), nullptr);
    EXPECT_EQ(config.getTarget(2), nullptr);
}

// Only the exact text matches: another case, an empty text or a trailing blank ("HEAD ") gives -1.
TEST(TrackerConfig, TargetTypesAreCaseSensitive)
{
    struct Case {
        const char* text;
        int type;
    };
    const Case cases[] = {{"HEAD", 0},  {"PRIMARY", 1}, {"SECONDARY", 2}, {"head", -1},
                          {"Head", -1}, {"", -1},       {"HEAD ", -1},    {"TERTIARY", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(TrackerConfig::targetTypeFromText(c.text), c.type) << '"' << c.text << '"';
}

// Each row holds a file's text, the status load must return and the list sizes it must leave.
// Sizes are checked for failures too: kNoTargets keeps the devices already read (2 in its row),
// while the kBadYaml rows leave both lists empty.
TEST(TrackerConfig, EveryFileGetsAClearStatus)
{
    struct Case {
        const char* what;
        std::string text;
        int status;
        int devices;
        int targets;
    };
    // The brackets balance, so the text is well formed and its depth of 20000 is what the reader
    // has to refuse.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    // Some rows need care when edited. The binary text gives its length, 5 + 7 = 12, because it
    // starts with a zero byte that would otherwise end it. Its literal is split because "\x02"
    // would take the "de" of "devices" as further hex digits. In "missing keys", both "{}" and a
    // bare dash count as devices, hence 2. The oversized file is valid YAML with a comment of 2 <<
    // 20 = 2097152 characters.
    const Case cases[] = {
        {"the full file", kFullFile, TrackerConfig::kOk, 2, 2},
        {"empty lists", "devices: []\ntargets: []\n", TrackerConfig::kOk, 0, 0},
        {"lists with nothing in them", "devices:\ntargets:\n", TrackerConfig::kOk, 0, 0},
        {"devices as a map", "devices:\n  name: A\n  type: T\ntargets:\n  - {name: G}\n", TrackerConfig::kOk,
         0, 1},
        {"devices as a scalar", "devices: none\ntargets: []\n", TrackerConfig::kOk, 0, 0},
        {"targets as a map", "devices: []\ntargets: {name: G}\n", TrackerConfig::kOk, 0, 0},
        {"missing keys stay empty", "devices:\n  - {}\n  -\ntargets:\n  - {type: HEAD}\n", TrackerConfig::kOk,
         2, 1},
        {"unknown keys are ignored", "version: 3\ndevices:\n  - {name: A, colour: red}\ntargets: []\n",
         TrackerConfig::kOk, 1, 0},
        {"only the first document", "devices: []\ntargets: []\n---\n[ not: yaml: {\n", TrackerConfig::kOk, 0,
         0},
        {"no devices", "targets: []\n", TrackerConfig::kNoDevices, 0, 0},
        {"an empty file", "", TrackerConfig::kNoDevices, 0, 0},
        {"a comment only", "# nothing\n", TrackerConfig::kNoDevices, 0, 0},
        {"a sequence root", "- devices\n- targets\n", TrackerConfig::kNoDevices, 0, 0},
        {"a scalar root", "devices\n", TrackerConfig::kNoDevices, 0, 0},
        {"no targets keeps the devices", "devices:\n  - {name: A}\n  - {name: B}\n",
         TrackerConfig::kNoTargets, 2, 0},
        {"broken YAML", "devices: [\n  - name: A\n", TrackerConfig::kBadYaml, 0, 0},
        {"a tab indent", "devices:\n\t- name: A\ntargets: []\n", TrackerConfig::kBadYaml, 0, 0},
        {"an unknown alias", "devices: *nowhere\ntargets: []\n", TrackerConfig::kBadYaml, 0, 0},
        {"a device that is a scalar", "devices:\n  - KVVexal\ntargets: []\n", TrackerConfig::kBadYaml, 0, 0},
        {"a name that is a map", "devices:\n  - name: {a: b}\ntargets: []\n", TrackerConfig::kBadYaml, 0, 0},
        {"a type that is a list", "devices: []\ntargets:\n  - type: [HEAD]\n", TrackerConfig::kBadYaml, 0, 0},
        {"plugins that is a scalar", "devices:\n  - plugins: KVTP.dll\ntargets: []\n",
         TrackerConfig::kBadYaml, 0, 0},
        {"win64 that is a list", "devices:\n  - plugins: {win64: [a, b]}\ntargets: []\n",
         TrackerConfig::kBadYaml, 0, 0},
        {"a target that is a list", "devices: []\ntargets:\n  - [a, b]\n", TrackerConfig::kBadYaml, 0, 0},
        {"binary bytes",
         std::string("\x00\xff\xfe\x01\x02"
                     "devices",
                     12),
         TrackerConfig::kBadYaml, 0, 0},
        {"very deep nesting", "devices: " + deep + "\ntargets: []\n", TrackerConfig::kBadYaml, 0, 0},
        {"larger than any configuration", "# " + std::string(2 << 20, 'x') + "\ndevices: []\ntargets: []\n",
         TrackerConfig::kBadYaml, 0, 0},
    };
    kvtest::TempDir dir;
    // Each row overwrites the same file and uses a new TrackerConfig, so nothing carries over from
    // one row to the next.
    for (const Case& c : cases) {
        // Puts the row's description into a failure message; the checks themselves are the same
        // for each row.
        SCOPED_TRACE(c.what);
        kvtest::writeFile(dir.file("TrackerConfig.yml"), c.text);
        TrackerConfig config;
        EXPECT_EQ(config.load(dir.file("TrackerConfig.yml").c_str()), c.status);
        EXPECT_EQ(config.getNumDevices(), c.devices);
        EXPECT_EQ(config.getNumTargets(), c.targets);
    }
}

TEST(TrackerConfig, WhatIsNotAReadableFileCannotBeOpened)
{
    kvtest::TempDir dir;
    std::filesystem::create_directory(dir.file("folder.yml"));
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
    // load that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(dir.file("pipe.yml").c_str(), 0600), 0);
    kvtest::writeFile(dir.file("locked.yml"), "devices: []\ntargets: []\n");
    std::filesystem::permissions(dir.file("locked.yml"), std::filesystem::perms::none);
    // Root can read a file without permission bits, so the check on locked.yml is left out when
    // the tests run as root.
    const bool root = ::geteuid() == 0;
    // /dev/zero can be opened but never ends, so a reader that went on to the end of the file
    // would not return. The last entry is an empty path; null is tried separately below.
    for (const std::string& path : {dir.file("missing.yml"), dir.file("folder.yml"), dir.file("pipe.yml"),
                                    std::string("/dev/zero"), std::string()}) {
        SCOPED_TRACE(path);
        TrackerConfig config;
        EXPECT_EQ(config.load(path.c_str()), TrackerConfig::kCannotOpen);
    }
    TrackerConfig config;
    EXPECT_EQ(config.load(nullptr), TrackerConfig::kCannotOpen);
    if (!root) {
        EXPECT_EQ(config.load(dir.file("locked.yml").c_str()), TrackerConfig::kCannotOpen);
    }
}

// Uses one object for all loads. After a good file, both malformed YAML and a missing file must
// leave the lists empty, not holding the previous result.
TEST(TrackerConfig, EveryLoadStartsFromEmptyLists)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("good.yml"), kFullFile);
    kvtest::writeFile(dir.file("bad.yml"), "devices: [\n");
    TrackerConfig config;
    ASSERT_EQ(config.load(dir.file("good.yml").c_str()), TrackerConfig::kOk);
    EXPECT_EQ(config.load(dir.file("bad.yml").c_str()), TrackerConfig::kBadYaml);
    EXPECT_EQ(config.getNumDevices(), 0);
    // Fills the lists again; without this the check after the missing file would pass on lists
    // that were already empty.
    ASSERT_EQ(config.load(dir.file("good.yml").c_str()), TrackerConfig::kOk);
    EXPECT_EQ(config.load(dir.file("missing.yml").c_str()), TrackerConfig::kCannotOpen);
    EXPECT_EQ(config.getNumDevices(), 0);
    EXPECT_EQ(config.getNumTargets(), 0);
}

} // namespace
