// The converter program as a user runs it: a table of command lines, each
// with its exit code (the low eight bits of the result), its message and
// the request the server received, if any.
#include "ConverterServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using convertertest::ConverterServer;
using convertertest::requestPath;

std::string converter()
{
    return std::string(kvtest::binDir()) + "/KvTrackableFileConverter64";
}

const char* const kUsage = "Usage: kvTrackableToXmlApp <source-file> <trackable-index: default=0>\n"
                           "If the file has the .tra extension, the file will be converted to Kivora xml\n"
                           "    and given the .xml extension.\n"
                           "If the file has the .xml extension, the file will be converted to a Marlix\n"
                           "    Trackable and given the .tra extension.\n"
                           "If the optional index is specified with a .tra extension, that individual\n"
                           "    trackable will be converted.\n"
                           "\n";

struct ProgramRun {
    int exit;
    std::string output;
};

// Runs a program in the folder `cwd` and waits for it.
ProgramRun run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
{
    std::vector<std::string> shell = {"-c", "cd \"$0\" || exit 99; exec \"$@\"", cwd, program};
    shell.insert(shell.end(), args.begin(), args.end());
    kvtest::Child child("/bin/sh", shell);
    const int exit = child.wait(std::chrono::seconds(60));
    return {exit, child.output()};
}

class ConverterProgram : public ::testing::Test {
protected:
    ConverterProgram()
        // A client that finds no server would start one from this folder:
        // there is none in it.
        : m_noServerProgram("KIVORA_VEXAL_SERVER_DIRECTORY", m_emptyDir.path())
    {
        kvtest::writeFile(m_dir.file("wand.tra"), "kit file");
        kvtest::writeFile(m_dir.file("wand.xml"), "<Trackable/>");
        kvtest::writeFile(m_dir.file("upper.TRA"), "kit file");
        kvtest::writeFile(m_dir.file("mixed.Xml"), "<Trackable/>");
        kvtest::writeFile(m_dir.file("notes.txt"), "text");
        kvtest::writeFile(m_dir.file("plain"), "text");
        kvtest::writeFile(m_dir.file("local.tra"), "kit file");
    }

    kvtest::TempDir m_dir;
    kvtest::TempDir m_emptyDir;
    kvtest::ScopedEnv m_noServerProgram;
};

} // namespace

TEST_F(ConverterProgram, CommandLinesGiveTheirExitCodesAndRequests)
{
    ConverterServer server;
    ASSERT_TRUE(server.start());
    struct Expected {
        int direction;
        std::string path;
        int index;
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
        std::string output; // the output holds this text
        std::optional<Expected> request;
        bool answer = true;
    };
    // The path the server is sent is absolute, with every link resolved.
    const std::string d = fs::canonical(m_dir.path()).string();
    const std::vector<Case> cases = {
        {"no arguments", {}, 255, kUsage, std::nullopt},
        {"three arguments", {"wand.tra", "1", "2"}, 255, kUsage, std::nullopt},
        {"empty name", {""}, 254, "Invalid source-file name!\n", std::nullopt},
        {"missing file", {"nothing.tra"}, 253, "Cannot find source-file: nothing.tra\n", std::nullopt},
        {"negative index", {d + "/wand.tra", "-1"}, 252, "Invalid trackable-index: -1\n", std::nullopt},
        {"kit file", {d + "/wand.tra"}, 0, "", Expected{0, d + "/wand.tra", 0}},
        {"kit file with index", {d + "/wand.tra", "7"}, 0, "", Expected{0, d + "/wand.tra", 7}},
        {"XML file with index", {d + "/wand.xml", "3"}, 0, "", Expected{1, d + "/wand.xml", 3}},
        {"upper-case extension", {d + "/upper.TRA"}, 0, "", Expected{0, d + "/upper.TRA", 0}},
        {"mixed-case extension", {d + "/mixed.Xml"}, 0, "", Expected{1, d + "/mixed.Xml", 0}},
        {"index not a number", {d + "/wand.tra", "two"}, 0, "", Expected{0, d + "/wand.tra", 0}},
        {"index with trailing text", {d + "/wand.tra", "12abc"}, 0, "", Expected{0, d + "/wand.tra", 12}},
        // The server resolves names against its own folder: it gets the
        // absolute path of the file checked here.
        {"relative name in the current folder", {"local.tra"}, 0, "", Expected{0, d + "/local.tra", 0}},
        {"relative path", {"./local.tra"}, 0, "", Expected{0, d + "/local.tra", 0}},
        {"other extension",
         {d + "/notes.txt"},
         248,
         "Invalid file extension: .txt. Only \".tra\" and \".xml\" are allowed.\n",
         std::nullopt},
        {"no extension",
         {d + "/plain"},
         248,
         "Invalid file extension: . Only \".tra\" and \".xml\" are allowed.\n",
         std::nullopt},
        {"no answer", {d + "/wand.xml"}, 247, "", Expected{1, d + "/wand.xml", 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clear();
        server.setAnswer(c.answer);
        const ProgramRun r = run(converter(), c.args, d);
        EXPECT_EQ(r.exit, c.exit) << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
        const auto requests = server.requests();
        if (!c.request) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        // Packed fields are copied out before they are compared.
        const int32_t direction = requests[0].direction;
        const int32_t index = requests[0].value;
        EXPECT_EQ(direction, c.request->direction);
        EXPECT_EQ(requestPath(requests[0]), c.request->path);
        EXPECT_EQ(index, c.request->index);
        // The path is NUL-filled to the end of its field.
        const std::string field(requests[0].path, sizeof requests[0].path);
        EXPECT_EQ(field.find_first_not_of('\0', c.request->path.size()), std::string::npos);
    }
    // The usage text is exactly the eight lines.
    const ProgramRun usage = run(converter(), {}, d);
    EXPECT_EQ(usage.output, kUsage);
}

TEST_F(ConverterProgram, WithoutAServerTheClientDoesNotStart)
{
    // Checks that need no server come first; then the client fails.
    EXPECT_EQ(run(converter(), {m_dir.file("none.tra")}, m_dir.path()).exit, 253);
    for (const std::string& file : {m_dir.file("wand.tra"), m_dir.file("notes.txt")}) {
        SCOPED_TRACE(file);
        const ProgramRun r = run(converter(), {file}, m_dir.path());
        EXPECT_EQ(r.exit, 251) << r.output;
        EXPECT_NE(r.output.find("Failed to start the core Tracker Client: "), std::string::npos) << r.output;
    }
}

TEST_F(ConverterProgram, BareNameBesideTheProgramIsSentAsAFullPath)
{
    // A copy of the program in a folder of its own, with a file beside it.
    kvtest::TempDir programDir;
    const std::string program = programDir.file("KvTrackableFileConverter64");
    std::error_code ec;
    fs::create_hard_link(converter(), program, ec);
    if (ec)
        fs::copy_file(converter(), program);
    kvtest::writeFile(programDir.file("shared.tra"), "kit file");
    kvtest::writeFile(programDir.file("beside.xml"), "<Trackable/>");
    kvtest::writeFile(m_dir.file("shared.tra"), "kit file");

    ConverterServer server;
    ASSERT_TRUE(server.start());
    struct Case {
        const char* what;
        std::string name;
        int exit;
        std::string sent;
    };
    const Case cases[] = {
        {"in both folders: the copy beside the program", "shared.tra", 0,
         fs::canonical(programDir.path()).string() + "/shared.tra"},
        {"only in the current folder: as an absolute path", "local.tra", 0,
         fs::canonical(m_dir.path()).string() + "/local.tra"},
        // The name must exist as given before the folder is looked at.
        {"only beside the program", "beside.xml", 253, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clear();
        const ProgramRun r = run(program, {c.name}, m_dir.path());
        EXPECT_EQ(r.exit, c.exit) << r.output;
        const auto requests = server.requests();
        if (c.sent.empty()) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requestPath(requests[0]), c.sent);
    }
}

TEST_F(ConverterProgram, PathsLongerThanTheRequestFieldAreRefused)
{
    ConverterServer server;
    ASSERT_TRUE(server.start());
    // 260 characters fit the field with its terminator; 261 do not. The
    // limit holds for the absolute path, however short the name given.
    std::string folder = fs::canonical(m_dir.path()).string();
    while (folder.size() < 200)
        folder += "/abcdefghijklmnopqrstuvwxyz";
    fs::create_directories(folder);
    const auto fileOfLength = [&](size_t length) {
        const std::string stem = folder + "/";
        std::string path = stem + std::string(length - stem.size() - 4, 'f') + ".tra";
        kvtest::writeFile(path, "kit file");
        return path;
    };
    const std::string fits = fileOfLength(260);
    const std::string tooLong = fileOfLength(261);
    struct Case {
        const char* what;
        std::string name;
        std::string cwd;
        int exit;
        std::string sent;  // empty: nothing is sent
    };
    const Case cases[] = {
        {"260 characters", fits, m_dir.path(), 0, fits},
        {"260 characters from a relative name", fs::path(fits).filename().string(), folder, 0, fits},
        {"261 characters", tooLong, m_dir.path(), 254, ""},
        {"261 characters from a relative name", fs::path(tooLong).filename().string(), folder, 254, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clear();
        const ProgramRun r = run(converter(), {c.name}, c.cwd);
        EXPECT_EQ(r.exit, c.exit) << r.output;
        const auto requests = server.requests();
        if (c.sent.empty()) {
            EXPECT_NE(r.output.find("Invalid source-file name!\n"), std::string::npos) << r.output;
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requestPath(requests[0]), c.sent);
    }
}
