#include "Platform/Module/Module.h"
#include "Platform/Module/ProgramNames.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using kivora::platform::Module;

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
    EXPECT_EQ(kivora::platform::findFileIgnoringCase(folder.path(), "../abc.so"), "");
    EXPECT_EQ(kivora::platform::findFileIgnoringCase(folder.file("none"), "abc.so"), "");
}

}  // namespace
