// The tracking-board console as the firmware update finds and runs it: by
// absolute path in one folder, under the program table's name, only when
// nobody but its owner could have put it there; run without a shell, its
// arguments passed as they are and its exit code returned.
#include "ControlPanel/ConsoleProgram.h"

#include "Platform/Module/ProgramNames.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace kivora::controlpanel;

// Goes through the same name table as the search, so the stub keeps the right file name if the
// table changes.
std::string consoleFileName()
{
    return kivora::platform::mapProgramName(kConsoleProgramName);
}

// A console that writes its arguments, one a line, beside itself and exits
// with `code`.
std::string writeStub(const std::string& folder, int code)
{
    const std::string path = folder + "/" + consoleFileName();
    // The quoted "$@" keeps each argument whole, so one with a blank still takes one line. The
    // output path comes from $0, which makes it independent of the current folder.
    kvtest::writeFile(path,
                      "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args\"\nexit " +
                          std::to_string(code) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ConsoleProgram, IsFoundOnlyWhereNobodyButItsOwnerCouldHavePutIt)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string& folder)> prepare; // gives the folder to search
        bool found;
    };
    // The refused cases that write a stub start from one that would be accepted, with mode 0755,
    // and then change one thing: the folder name given, the mode of the file or the mode of the
    // folder.
    const Case cases[] = {
        {"an executable of the table's name",
         [](const std::string& f) {
             writeStub(f, 0);
             return f;
         },
         true},
        {"the folder with a trailing slash",
         [](const std::string& f) {
             // The expected path is the same as without the slash, so the separator must not be
             // doubled in the answer.
             writeStub(f, 0);
             return f + "/";
         },
         true},
        {"no such file", [](const std::string& f) { return f; }, false},
        {"a relative folder",
         [](const std::string& f) {
             writeStub(f, 0);
             return std::string(".");
         },
         false},
        {"an empty folder name",
         [](const std::string& f) {
             writeStub(f, 0);
             return std::string();
         },
         false},
        {"not executable",
         [](const std::string& f) {
             ::chmod(writeStub(f, 0).c_str(), 0644);
             return f;
         },
         false},
        {"writable by its group",
         [](const std::string& f) {
             ::chmod(writeStub(f, 0).c_str(), 0775);
             return f;
         },
         false},
        {"in a folder everybody may write",
         [](const std::string& f) {
             // The file itself keeps its good mode. The folder is the problem, since anyone who
             // may write there could replace the file.
             writeStub(f, 0);
             ::chmod(f.c_str(), 0777);
             return f;
         },
         false},
        {"a folder of that name",
         [](const std::string& f) {
             // Folders normally carry execute bits too, so a check of the permissions alone would
             // accept this one.
             std::filesystem::create_directory(f + "/" + consoleFileName());
             return f;
         },
         false},
    };
    for (const Case& c : cases) {
        kvtest::TempDir dir;
        // The folder to search can differ from the one the stub was written to, as with the
        // relative and the empty name.
        const std::string folder = c.prepare(dir.path());
        std::string why;
        const std::string path = consoleProgramPath(folder, &why);
        if (c.found) {
            EXPECT_EQ(path, dir.file(consoleFileName())) << c.name;
        } else {
            EXPECT_EQ(path, "") << c.name;
            // A refusal has to give a reason as well as an empty path.
            EXPECT_FALSE(why.empty()) << c.name;
        }
        ::chmod(dir.path().c_str(), 0700);
    }
}

TEST(ConsoleProgram, RunsWithItsArgumentsAsGivenAndAnswersItsExitCode)
{
    struct Case {
        int code;
        std::vector<std::string> args;
        std::string seen;
    };
    // 255 is the highest exit status a process can return, and it must come back as 255, not as
    // the -1 that stands for failure.
    const Case cases[] = {
        {0, {kFirmwareUpdateCommand}, "u\n"},
        {3, {"u"}, "u\n"},
        {255, {"u"}, "u\n"},
        // Nothing is read by a shell: blanks, quotes and $ stay as they are.
        {0, {"a b", "$HOME", "'; exit 7"}, "a b\n$HOME\n'; exit 7\n"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so an args file left by an earlier run cannot pass for this
        // one's.
        kvtest::TempDir dir;
        const std::string path = writeStub(dir.path(), c.code);
        EXPECT_EQ(runProgramAndWait(path, c.args), c.code) << c.code;
        // Read straight after the call: the file is complete only if the call waited for the
        // program to end.
        EXPECT_EQ(kvtest::readFile(dir.file("args")), c.seen) << c.code;
    }
}

TEST(ConsoleProgram, AProgramThatCannotBeStartedOrIsKilledFails)
{
    kvtest::TempDir dir;
    // $$ is the shell's own process id, so the script kills itself and ends without an exit code.
    kvtest::writeFile(dir.file("killed"), "#!/bin/sh\nkill -9 $$\n");
    ::chmod(dir.file("killed").c_str(), 0755);
    // Executable but with neither a #! line nor a binary format, so the system refuses to start
    // it. Falling back to a shell would give that shell's exit code instead of -1.
    kvtest::writeFile(dir.file("garbage"), "not a program");
    ::chmod(dir.file("garbage").c_str(), 0755);
    struct Case {
        const char* name;
        std::string path;
    };
    // Failing to start and dying by a signal give the same answer, -1, which lies outside the 0 to
    // 255 of real exit codes.
    const Case cases[] = {
        {"missing", dir.file("missing")},           {"relative", "KvTrackingConsole"},          {"empty", ""},
        {"no program format", dir.file("garbage")}, {"killed by a signal", dir.file("killed")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runProgramAndWait(c.path, {"u"}), -1) << c.name;
}

} // namespace
