// Choosing and starting the server program: option splitting, the options a
// service is given, the program-name resolution and search, the detached
// launch.
#include "KvClientBase/ServerLaunch.h"

#include "Platform/Module/ProgramNames.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace mvr;

// The interpreter line and the execute permission make the file something the system can start
// directly, without naming a shell.
void writeProgram(const std::string& path, const std::string& body)
{
    kvtest::writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
}

// Changes the current folder for the scope.
class ScopedCurrentFolder {
public:
    // The old folder is read in the initialiser, before the body changes it. The current folder
    // belongs to the whole process, so other threads see the change too.
    explicit ScopedCurrentFolder(const std::string& folder) : m_old(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentFolder() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

TEST(ServerLaunch, SplitStringTable)
{
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Every separator cuts, so n separators give n+1 pieces: " a " has two blanks and gives "",
    // "a", "". An empty text still gives one empty piece.
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a b", {"a", "b"}},
        {"a  b", {"a", "", "b"}},
        {" a ", {"", "a", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitString(c.text, " "), c.pieces) << c.text;
}

TEST(ServerLaunch, QuotedArgumentsStayTogether)
{
    struct Case {
        const char* options;
        std::vector<std::string> arguments;
    };
    // Unlike splitString, a run of blanks yields no empty argument. Blanks inside quotes do not
    // cut and are kept in full, and the quotes remain part of the argument.
    const Case cases[] = {
        {"", {}},
        {"-A=1 -B=2", {"-A=1", "-B=2"}},
        {"-A=1 -LOGDIR=\"/tmp/my logs\" -B=2", {"-A=1", "-LOGDIR=\"/tmp/my logs\"", "-B=2"}},
        {"-X=\"a  b\"", {"-X=\"a  b\""}},
        {"-A=1  -B=2", {"-A=1", "-B=2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitQuotedArguments(c.options), c.arguments) << c.options;
}

TEST(ServerLaunch, ServiceGetsOnlyKnownOptionsWithCheckedValues)
{
    struct Case {
        const char* options;
        std::vector<std::string> passed;
    };
    // The option name is matched in any case and passed on in upper case, with the outer quotes
    // removed. An empty value, a quote inside the value or a control character drops the option.
    // In the last case only "-LOGDIR=/a" is taken, and the words after it are ignored.
    const Case cases[] = {
        {"-SERVER=127.0.0.1 -STACKWALK=1", {}},
        {"-LOGDIR=/var/log/kivora", {"-LOGDIR=/var/log/kivora"}},
        {"-logdir=\"/tmp/my logs\"", {"-LOGDIR=/tmp/my logs"}},
        {"-LOGDIR=", {}},
        {"-LOGDIR=\"a\"b\"", {}},
        {"-LOGDIR=/tmp/x\x01y", {}},
        {"--install -LOGDIR=/a ; rm -rf /", {"-LOGDIR=/a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serverOptionsFromClientOptions(c.options), c.passed) << c.options;
}

TEST(ServerLaunch, ProgramNameTable)
{
    struct Case {
        const char* name;
        const char* file;
    };
    // A folder in front is kept, and known names match in any case. "Win32" becomes "Win64"
    // instead of gaining a further suffix, the debug mark "_D" stays behind the "64", and a name
    // that already ends in 64 gets no second one. "KvTrackingConsole.exe" loses just its
    // extension.
    const Case cases[] = {
        {"KVTrackingServer.exe", "KvTrackingServer64"},
        {"kvtrackingserver_d.EXE", "KvTrackingServer64_D"},
        {"KVTrackingService.exe", "KvTrackingService64"},
        {"/opt/kivora/KVTrackingServer.exe", "/opt/kivora/KvTrackingServer64"},
        {"KVSystemClient_Win32.dll", "KvSystemClient_Win64"},
        {"Kivora.dll", "Kivora64"},
        {"KvTrackingConsole.exe", "KvTrackingConsole"},
        {"kvTrackingTrevane64.dll", "kvTrackingTrevane64"},
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kivora::platform::mapProgramName(c.name), c.file) << c.name;
    EXPECT_EQ(kivora::platform::moduleFileName("KVTP_Vexal64_D.dll"), "KVTP_Vexal64_D.so");
    EXPECT_EQ(kivora::platform::moduleFileName("x.so"), "x.so");
}

TEST(ServerLaunch, ResolutionOfTheServerProgram)
{
    kvtest::TempDir folder;
    {
        kvtest::ScopedEnv directory("KIVORA_VEXAL_SERVER_DIRECTORY", folder.path());
        // The folder is empty, so a set variable decides the path without a look at whether the
        // file exists.
        EXPECT_EQ(resolveServerProgram("KVTrackingServer.exe"), folder.path() + "/KVTrackingServer.exe");
        EXPECT_EQ(resolveServerProgram("KVTrackingServer_D.exe"), folder.path() + "/KVTrackingServer_D.exe");
        // A name with a path is used unchanged.
        EXPECT_EQ(resolveServerProgram("/opt/KVTrackingServer.exe"), "/opt/KVTrackingServer.exe");
        // A drive prefix counts as a path, even without a slash.
        EXPECT_EQ(resolveServerProgram("c:KVTrackingServer.exe"), "c:KVTrackingServer.exe");
    }
    // With the variable removed, resolution falls through to the search beside this program and
    // then on PATH.
    kvtest::ScopedEnv directory("KIVORA_VEXAL_SERVER_DIRECTORY", std::nullopt);
    kvtest::ScopedEnv path("PATH", folder.path() + ":/usr/bin:/bin");
    EXPECT_EQ(resolveServerProgram("KVTrackingServer.exe"), "KVTrackingServer.exe");
    // The build's own debug server beside this program is found first.
    const std::string beside = kivora::platform::findFileIgnoringCase(kvtest::binDir(), "KvTrackingServer64_D");
    // A debug program found nowhere: the release name.
    EXPECT_EQ(resolveServerProgram("KVTrackingServer_D.exe"), beside.empty() ? "KVTrackingServer.exe" : beside);
    // Found on PATH (any case): its absolute path.
    writeProgram(folder.file("kvtrackingserver64_d"), "exit 0");
    // The file was written in lower case to show that case is ignored. A debug server beside this
    // program still wins over the one on PATH, so the expected value depends on what the build
    // holds.
    EXPECT_EQ(resolveServerProgram("KVTrackingServer_D.exe"), beside.empty() ? folder.file("kvtrackingserver64_d") : beside);
}

TEST(ServerLaunch, ProgramIsFoundByAbsolutePathNeverInTheCurrentFolder)
{
    kvtest::TempDir current;
    kvtest::TempDir onPath;
    writeProgram(current.file("KvTrackingServer64"), "touch planted-ran");
    // Declared after the temporary folder, so it is destroyed first and the process has left that
    // folder before it goes.
    ScopedCurrentFolder cd(current.path());
    // Relative and empty PATH entries name the current folder: skipped.
    kvtest::ScopedEnv path("PATH", ".::bin:/usr/bin:/bin");
    EXPECT_EQ(findServerProgramFile("KVTrackingServer.exe"), "");
    EXPECT_EQ(findServerProgramFile("./KVTrackingServer.exe"), "");
    // The exact file name of the planted program is not found either, so the empty results above
    // do not come from the name mapping.
    EXPECT_EQ(findServerProgramFile("KvTrackingServer64"), "");

    writeProgram(onPath.file("KvTrackingServer64"), "exit 0");
    // The current folder still holds a program of the same name and stands first on PATH. The
    // result must nevertheless be the file in the absolute folder behind it.
    kvtest::ScopedEnv path2("PATH", ".:" + onPath.path() + ":/bin");
    EXPECT_EQ(findServerProgramFile("KVTrackingServer.exe"), onPath.file("KvTrackingServer64"));
    // A name with a folder is mapped and matched in any case inside that folder.
    EXPECT_EQ(findServerProgramFile(onPath.path() + "/KVTRACKINGSERVER.exe"), onPath.file("KvTrackingServer64"));
    EXPECT_EQ(findServerProgramFile(onPath.path() + "/missing.exe"), "");
}

TEST(ServerLaunch, DetachedLaunchRunsTheProgramWithItsArguments)
{
    kvtest::TempDir folder;
    const std::string program = folder.file("server");
    // The first argument is the path "run", so the script writes "run.tmp" and renames it to
    // "run.out". The rename makes the full text appear at once; writing "run.out" directly could
    // let the wait below see a partly written file.
    writeProgram(program, "echo \"$@\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1.out\"");
    ASSERT_TRUE(launchDetached(program, {folder.file("run"), "-LOGDIR=/tmp/my logs"}));
    ASSERT_TRUE(kvtest::waitFor([&] { return !kvtest::readFile(folder.file("run.out")).empty(); }));
    EXPECT_EQ(kvtest::readFile(folder.file("run.out")), folder.file("run") + " -LOGDIR=/tmp/my logs\n");

    // Cleared so that ENOENT can only come from the call that follows. Although the program is
    // detached, a failure to start it is reported to the caller.
    errno = 0;
    EXPECT_FALSE(launchDetached(folder.file("missing"), {}));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(launchDetached("relative/server", {}));
}

}  // namespace
