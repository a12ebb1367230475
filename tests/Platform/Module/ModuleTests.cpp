/*
 * Checks which shared library files the module loader accepts and how it finds them by name. The
 * permission rule is tried first on bare mode and id numbers, then on real copies of one test
 * library whose file or folder rights are widened. Later tests search several folders in turn,
 * match names without regard to case, and call into the loaded library. Order matters inside a
 * test: files and rights are put in place before a load, and a log capture is opened just before
 * the calls whose lines it counts.
 */
#include "Platform/Module/Module.h"
#include "Platform/Module/ProgramNames.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kivora::platform::Module;
namespace fs = std::filesystem;

std::string testModule()
{
    return std::string(kvtest::binDir()) + "/KvTestModule64.so";
}

TEST(ModuleRules, OnlyTheOwnerMayWriteUnlessRootAndGroupKivora)
{
    constexpr gid_t kKivora = 990;
    // gid_t is unsigned, so -1 becomes its largest value, used here for "no such group". One row
    // gives the file this same group id: equal ids alone must not excuse the group write bit when
    // the group is unknown.
    constexpr gid_t kNone = static_cast<gid_t>(-1);
    const struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
        gid_t kivora;
        bool writable;
    } cases[] = {
        {0755, 1000, 1000, kKivora, false},
        {0700, 0, 0, kNone, false},
        {0757, 1000, 1000, kKivora, true},
        {0775, 1000, 1000, kKivora, true},
        {0775, 1000, kKivora, kKivora, true},  // group kivora, but not owned by root
        {0775, 0, kKivora, kKivora, false},    // root and group kivora
        {0777, 0, kKivora, kKivora, true},     // others still may write
        {0775, 0, 0, kKivora, true},
        {0775, 0, kNone, kNone, true},         // no group kivora on this machine
        {0555, 1000, 1000, kKivora, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " " << c.owner << ":" << c.group);
        // S_IFREG adds the file type bits, so the function gets a complete mode as stat() reports
        // it. With 0775 the group bit 020 is excused for owner 0 and group 990; with 0777 the bit
        // 002 still makes it writable.
        EXPECT_EQ(kivora::platform::writableByOthers(S_IFREG | c.mode, c.owner, c.group, c.kivora), c.writable);
    }
}

// Every broken rule refuses the file with one log line naming the rule;
// the same library in a sound place loads.
TEST(ModuleRules, AFileThatBreaksARuleIsRefusedAndLogged)
{
    kvtest::TempDir dir;
    // Puts a copy in its own folder and adds rights to those the copy already has. A folder name
    // can be used once, since copy_file throws when the target exists.
    const auto install = [&](const std::string& folder, fs::perms add) {
        fs::create_directories(dir.file(folder));
        const std::string path = dir.file(folder + "/KvTestModule64.so");
        fs::copy_file(testModule(), path);
        fs::permissions(path, add, fs::perm_options::add);
        return path;
    };
    // Adding no rights leaves the mode as copied, so this case relies on the built library not
    // being writable by group or others.
    const std::string sound = install("sound", fs::perms::none);
    const std::string worldFile = install("world-file", fs::perms::others_write);
    const std::string groupFile = install("group-file", fs::perms::group_write);
    const std::string worldFolder = install("world-folder", fs::perms::none);
    // The folder is widened after the copy and the file keeps its own mode, so the refusal must
    // come from the folder rule.
    fs::permissions(dir.file("world-folder"), fs::perms::others_write, fs::perm_options::add);
    const std::string groupFolder = install("group-folder", fs::perms::none);
    fs::permissions(dir.file("group-folder"), fs::perms::group_write, fs::perm_options::add);
    fs::create_directories(dir.file("linked"));
    // The folder holding the link is not widened. The expected refusal is about the folder of the
    // link's target, so the check has to follow the link.
    fs::create_symlink(worldFolder, dir.file("linked/KvTestModule64.so"));
    fs::create_directories(dir.file("folder.so"));
    // Opening a pipe for reading blocks while it has no writer, so the file type has to be known
    // before such an open.
    ASSERT_EQ(mkfifo(dir.file("fifo.so").c_str(), 0600), 0);

    const struct Case {
        const char* what;
        std::string path;
        const char* rule;
    } cases[] = {
        {"relative", "sound/KvTestModule64.so", "the path is not absolute"},
        {"empty", "", "the path is not absolute"},
        {"any user may write the file", worldFile, "the file may be written by others than its owner"},
        {"the group may write the file", groupFile, "the file may be written by others than its owner"},
        {"any user may write the folder", worldFolder, "its folder may be written by others than its owner"},
        {"the group may write the folder", groupFolder, "its folder may be written by others than its owner"},
        {"a link into a folder any user may write", dir.file("linked/KvTestModule64.so"),
         "its folder may be written by others than its owner"},
        {"a folder", dir.file("folder.so"), "not a regular file"},
        {"a pipe", dir.file("fifo.so"), "not a regular file"},
        {"missing", dir.file("none.so"), "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::LogCapture log;
        EXPECT_EQ(Module::loadFile(c.path), nullptr);
        // The error text may hold more than the rule, so a search is enough here;
        // moduleFileRefusal below must return exactly the rule.
        EXPECT_NE(Module::error().find(c.rule), std::string::npos) << Module::error();
        EXPECT_EQ(log.countOf("not loaded: "), 1) << log.text();
        EXPECT_EQ(log.countOf(c.rule), 1) << log.text();
        EXPECT_EQ(kivora::platform::moduleFileRefusal(c.path), c.rule);
    }
    // The same library bytes load from the sound folder, which shows that the refusals above came
    // from place and rights, not from content.
    kvtest::LogCapture log;
    EXPECT_NE(Module::loadFile(sound), nullptr) << Module::error();
    EXPECT_EQ(kivora::platform::moduleFileRefusal(sound), "");
    EXPECT_EQ(log.countOf("not loaded"), 0);
}

TEST(ModuleRules, LoadFirstPassesARefusedCopyForTheNextFolders)
{
    kvtest::TempDir first, second;
    fs::copy_file(testModule(), first.file("KvTestModule64.so"));
    fs::permissions(first.file("KvTestModule64.so"), fs::perms::others_write, fs::perm_options::add);
    fs::copy_file(testModule(), second.file("KvTestModule64.so"));
    kvtest::LogCapture log;
    // The empty and the relative folder are passed over, the copy in the first real folder is
    // refused, and the second supplies the module. The .dll name asked for is found as .so.
    auto module = Module::loadFirst({"", "relative", first.path(), second.path()}, "KvTestModule64.dll");
    ASSERT_NE(module, nullptr) << Module::error();
    EXPECT_EQ(module->path(), second.file("KvTestModule64.so"));
    // Counted before the next call, which meets the refused copy again.
    EXPECT_EQ(log.countOf("the file may be written by others than its owner"), 1) << log.text();
    EXPECT_EQ(Module::loadFirst({first.path()}, "KvTestModule64.dll"), nullptr);
    EXPECT_EQ(Module::loadFirst({"relative", ""}, "KvTestModule64.dll"), nullptr);
    EXPECT_EQ(Module::loadFirst({}, "KvTestModule64.dll"), nullptr);
}

TEST(Module, LoadsByTheSystemsNameIgnoringCase)
{
    kvtest::TempDir folder;
    std::filesystem::copy_file(std::string(kvtest::binDir()) + "/KvTestModule64.so", folder.file("KvTestModule64.so"));
    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"KvTestModule64.dll", true},
        {"kvtestmodule64.DLL", true},
        {"KvTestModule64", true},
        {"KvTestModule64.so", true},
        {"KvTestModule32.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = Module::load(folder.path(), c.name);
        // Compares both ways: a name that should not be found fails the test if it loads. The null
        // check after it ends the round for those names.
        ASSERT_EQ(module != nullptr, c.found) << Module::error();
        if (!module)
            continue;
        EXPECT_EQ(module->path().front(), '/');
        auto answer = module->function<int (*)()>("kvTestModuleAnswer");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        EXPECT_EQ(module->symbol("missing"), nullptr);
    }
    EXPECT_EQ(Module::loadFile("relative.so"), nullptr);
    // The name is found but the content is no library, so the null result has to come with an
    // error text.
    kvtest::writeFile(folder.file("Broken.so"), "not an object");
    EXPECT_EQ(Module::load(folder.path(), "Broken.dll"), nullptr);
    EXPECT_FALSE(Module::error().empty());
}

TEST(Module, FindFileIgnoringCasePrefersTheExactName)
{
    kvtest::TempDir folder;
    kvtest::writeFile(folder.file("abc.so"), "x");
    EXPECT_EQ(kivora::platform::findFileIgnoringCase(folder.path(), "ABC.so"), folder.file("abc.so"));
    EXPECT_EQ(kivora::platform::findFileIgnoringCase(folder.path(), "abc.so"), folder.file("abc.so"));
    // A name that leads out of the folder gives an empty result, as does a folder that does not
    // exist.
    EXPECT_EQ(kivora::platform::findFileIgnoringCase(folder.path(), "../abc.so"), "");
    EXPECT_EQ(kivora::platform::findFileIgnoringCase(folder.file("none"), "abc.so"), "");
}

}  // namespace
