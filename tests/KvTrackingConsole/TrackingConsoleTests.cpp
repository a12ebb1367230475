// The tracking-board console: its firmware table, command letters, CRCs of
// local files and safety thresholds in process; and the program as a child
// process against the tracking server in this process, whose board link
// talks to the board simulator on 127.0.0.1:7772 and moves files through a
// real FTP server, as the board's own file service does.
#include "FakeServer.h"
#include "KvTrackingConsole/TrackingConsole.h"
#include "KvVexalBase/Crc32.h"
#include "StationFixture.h"
#include "TestSupport.h"
#include "ToolChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace con = mvr::console;
using namespace std::chrono_literals;

namespace {

// Besides being the default child program, this path is passed as an argument when a runner such
// as setpriv has to start the console itself.
const std::string kConsole = stationtest::program(KV_CONSOLE_PROGRAM);

// A process exit status keeps just the low eight bits, so a console result of -1 is seen by the
// parent as 255.
int status(int result) { return result & 0xFF; }

using stationtest::pattern;

// The expected CRCs come from the same library routine, so the tests check which bytes are covered
// and not the algorithm itself.
uint32_t crcOf(const std::string& data)
{
    // The table is set up on each call because the expected values are computed before any console
    // object exists in the test.
    initCrcTable();
    return crc32Words(data.data(), int(data.size()));
}

// ---- in process ----

TEST(TrackingConsoleTable, FirmwareFilesByBoardGenerationAndRevision)
{
    // A null name means that the table offers no file of that kind for the board.
    struct Case {
        uint32_t generation, revision;
        const char *fpga, *boot, *kernel, *application;
    };
    // Generation 0 beyond revision 3 keeps its three common files but has no display FPGA, and
    // revision 6 of generation 1 mixes its own FPGA with the revision 5 files. The last row is the
    // pair of -1 values, as unsigned numbers, that a board with an unknown id produces.
    const Case cases[] = {
        {0, 2, "fenna.dfpga", "fenna.ubo", "fenna.ker", "fenna.ombrix"},
        {0, 3, "fenna-v3.dfpga", "fenna.ubo", "fenna.ker", "fenna.ombrix"},
        {0, 4, nullptr, "fenna.ubo", "fenna.ker", "fenna.ombrix"},
        {0, 7, nullptr, "fenna.ubo", "fenna.ker", "fenna.ombrix"},
        {1, 4, "fenna-v4.dfpga", "fenna-v4.ubo", "fenna-v4.ker", "fenna-v4.ombrix"},
        {1, 5, "fenna-v5.dfpga", "fenna-v5.ubo", "fenna-v5.ker", "fenna-v5.ombrix"},
        {1, 6, "fenna-v6.dfpga", "fenna-v5.ubo", "fenna-v5.ker", "fenna-v5.ombrix"},
        {1, 7, "fenna-v7.dfpga", "fenna-v7.ubo", "fenna-v7.ker", "fenna-v7.ombrix"},
        {1, 8, "fenna-v8.dfpga", "fenna-v8.ubo", "fenna-v8.ker", "fenna-v8.ombrix"},
        {1, 3, nullptr, nullptr, nullptr, nullptr},
        {1, 9, nullptr, nullptr, nullptr, nullptr},
        {2, 4, nullptr, nullptr, nullptr, nullptr},
        {0xFFFFFFFF, 0xFFFFFFFF, nullptr, nullptr, nullptr, nullptr},
    };
    // strcmp must not see a null pointer, so two nulls count as equal and a null beside a name as
    // different, before any text is compared.
    auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); };
    for (const Case& c : cases) {
        const con::FirmwareFiles f = con::firmwareFilesFor(c.generation, c.revision);
        // Labels a failing row, for example "1/6" for generation 1, revision 6.
        const std::string name = std::to_string(c.generation) + "/" + std::to_string(c.revision);
        EXPECT_TRUE(same(f.displayFpga, c.fpga)) << name;
        EXPECT_TRUE(same(f.bootLoader, c.boot)) << name;
        EXPECT_TRUE(same(f.kernel, c.kernel)) << name;
        EXPECT_TRUE(same(f.application, c.application)) << name;
    }
}

TEST(TrackingConsoleTable, OnlyTheFirstCharacterOfTheFirstArgumentCounts)
{
    // No argument at all selects the interactive mode 'i', while an empty first argument is an
    // unknown command and gives '?'. Case matters: "u" updates and "U" does not.
    struct Case {
        std::vector<const char*> args;
        char command;
    };
    const Case cases[] = {
        {{}, 'i'},         {{"r"}, 'r'},      {{"readback"}, 'r'}, {{"u", "/x"}, 'u'}, {{"update"}, 'u'},
        {{"m"}, 'm'},      {{"n"}, 'n'},      {{"h"}, '?'},        {{"help"}, '?'},    {{"U"}, '?'},
        {{""}, '?'},       {{"?"}, '?'},      {{"-u"}, '?'},       {{"x", "y"}, '?'},
    };
    for (const Case& c : cases) {
        // The program name takes slot 0 as in a real argv, so a case without arguments is passed
        // with a count of 1.
        std::vector<char*> argv = {const_cast<char*>("KvTrackingConsole")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        // The label must not index args in the first case, where the vector is empty.
        EXPECT_EQ(con::commandOf(int(argv.size()), argv.data()), c.command) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST(TrackingConsoleTable, LocalFileCrcAndLengthWithAndWithoutALimit)
{
    kvtest::TempDir dir;
    const std::string eight = pattern(8, 1);
    // 70001 is not a multiple of four (4 * 17500 + 1), so the large file also ends in an
    // incomplete word.
    const std::string big = pattern(70001, 2);
    kvtest::writeFile(dir.file("two"), "ab");
    kvtest::writeFile(dir.file("eight"), eight);
    kvtest::writeFile(dir.file("big"), big);
    kvtest::writeFile(dir.file("empty"), "");
    // A limit of 0 means the whole file. The limit shortens the CRC alone: "eight" with limit 5
    // has the CRC of its first five bytes but still reports length 8.
    struct Case {
        const char* file;
        uint32_t limit;
        uint32_t crc, length;
    };
    // With fewer than four bytes to cover, no whole word exists and the CRC stays at 0xFFFFFFFF.
    // That happens through a short file ("two") as well as through a short limit ("eight" with
    // limit 3).
    const Case cases[] = {
        {"two", 0, 0xFFFFFFFFu, 2},  // fewer than four bytes
        {"empty", 0, 0xFFFFFFFFu, 0},
        {"eight", 0, crcOf(eight), 8},
        {"eight", 8, crcOf(eight), 8},
        {"eight", 5, crcOf(eight.substr(0, 5)), 8},
        {"eight", 9, crcOf(eight), 8},  // a limit beyond the file: the whole file
        {"eight", 3, 0xFFFFFFFFu, 8},
        {"big", 0, crcOf(big), 70001},
        {"big", 4096, crcOf(big.substr(0, 4096)), 70001},
    };
    con::TrackingConsole console;
    for (const Case& c : cases) {
        con::FileCrc out;
        // The call must succeed before out is looked at, since a failure would leave nothing
        // meaningful to compare.
        ASSERT_TRUE(console.GetLocalFileCrcLen(c.limit, dir.file(c.file), out)) << c.file;
        EXPECT_EQ(out.crc, c.crc) << c.file << " limit " << c.limit;
        EXPECT_EQ(out.length, c.length) << c.file << " limit " << c.limit;
    }
    con::FileCrc out;
    EXPECT_FALSE(console.GetLocalFileCrcLen(0, dir.file("missing"), out));
    // A folder exists but is no file to read, so it has to fail just as the missing path does.
    EXPECT_FALSE(console.GetLocalFileCrcLen(0, dir.path(), out));
}

TEST(TrackingConsoleTable, RebootAndDisplayFpgaThresholdsOnTheApplicationRevision)
{
    // Each threshold is tested on both sides: 6634 and 6635 for the display FPGA, 7655 and 7656
    // for the reboot. Between them, as at 7655, the FPGA may be updated but the reboot is left to
    // the user.
    struct Case {
        uint32_t revision;
        bool reboot, dfpga;
    };
    const Case cases[] = {
        {0, false, false},       {6634, false, false}, {6635, false, true},
        {7655, false, true},     {7656, true, true},   {0xFFFFFFFF, true, true},
    };
    con::TrackingConsole console;
    for (const Case& c : cases) {
        // All other entries stay zero, so the answers can depend on nothing but the application
        // revision set below.
        mvr::VersionCollection collection{};
        collection.entries[mvr::kVersionOmbrix].revision = c.revision;
        EXPECT_EQ(console.IsRebootSafe(collection), c.reboot) << c.revision;
        EXPECT_EQ(console.IsDfpgaUpdateSafe(collection), c.dfpga) << c.revision;
    }
}

// ---- the program ----

struct ToolRun {
    // The default differs from status(-1), which is 255, so a result that was never filled in
    // cannot pass for a failed run.
    int code = -1;
    std::string output;
};

// runner: a program that runs the console with `args` (setpriv, say).
ToolRun runConsole(const std::vector<std::string>& args, const std::string& input = "/dev/null",
                   const std::string& folder = "", std::vector<std::pair<std::string, std::string>> env = {},
                   const std::string& runner = "")
{
    // With a runner the console's own path is not added here; the caller has to include it in
    // args, after the runner's options.
    auto child = kvtest::childWithInput(runner.empty() ? kConsole : runner, args, input, folder, std::move(env));
    ToolRun run;
    // The output is taken after the wait, so that it holds what the child printed up to its end.
    // The limit is generous because an update includes transfers, a reboot and a wait for the
    // service.
    run.code = child->wait(180s);
    run.output = child->output();
    return run;
}

// The lines appear in the output in this order.
void expectLinesIn(const std::string& output, const std::vector<std::string>& lines)
{
    // The search resumes behind the previous match, so a text listed twice, such as the separator
    // rule, must really occur twice.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = output.find(line, at);
        // A missing line is reported without moving the position, so the lines after it are still
        // checked from the last match.
        EXPECT_NE(found, std::string::npos) << "lacks: " << line << "\n" << output;
        if (found != std::string::npos)
            at = found + line.size();
    }
}

// Compared byte for byte with the complete output, so a change to the console's help text, even in
// its blanks, has to be repeated here.
const char* const kUsage =
    "\nusage: KvTrackingConsole_D [<cmd>] [<arg0> ...]\n"
    "\nKivora tracking system console utility. Enter interactive update mode \nwhen no <cmd> is provided.\n"
    "\nAvailable commands <cmd>:\n"
    "  r          - read back the information from the tracking system\n"
    "  u [<dir>]  - update the tracking system firmware\n"
    "               <dir> is the path name of the of the firmware update file.\n"
    "               If <dir> is not provided, the default path will be used.\n"
    "  m [<dir>]  - update tracking system manufaturing data (MFG)\n"
    "               <dir> is the path name of the of the MFG update file.\n"
    "               If <dir> is not provided, the default path will be used.\n"
    "  n          - show the number of clients currently connected to an existing\n"
    "               Vexal service\n"
    "  h          - print this help message\n";

TEST(TrackingConsoleProgram, AnUnknownCommandPrintsTheUsage)
{
    // Each set holds at least one argument, because an empty one would start the interactive mode;
    // that also makes args[0] valid in the messages. In the last set the valid "r" comes second
    // and must not be picked up.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"h"}, {"help"}, {"x"}, {""}, {"U"}, {"-u"}, {"?", "r"}}) {
        const ToolRun run = runConsole(args);
        EXPECT_EQ(run.code, status(-1)) << args[0];
        EXPECT_EQ(run.output, kUsage) << args[0];
    }
}

TEST(TrackingConsoleProgram, WithoutAServerTheClientCountIsZeroAndOtherCommandsFail)
{
    // The exit code of "n" is the client count itself, so 0 here means no clients and not merely
    // success.
    ToolRun run = runConsole({"n"});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output, "");
    // No server program to start either.
    kvtest::TempDir empty;
    // The server folder points to an empty directory, so the console cannot start a server of its
    // own and has to report the failed connection.
    run = runConsole({"r"}, "/dev/null", "", {{"KIVORA_VEXAL_SERVER_DIRECTORY", empty.path()}});
    EXPECT_EQ(run.code, status(-1)) << run.output;
    EXPECT_NE(run.output.find("Failed to start the core Tracker Client: Couldn't connect to server"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("can't init vexal client\n"), std::string::npos) << run.output;
    // The console gives up at the connection and must not go on to wait for a service.
    EXPECT_EQ(run.output.find("Waiting for Tracking Service"), std::string::npos) << run.output;
}

using stationtest::BoardVersions;

// Joins the station (server, board simulator and file transfer) with a local firmware folder. A
// test starts the station itself, because some need other board versions, and then runs the
// console as a child against it.
class TrackingConsoleTest : public ::testing::Test, protected stationtest::Station {
protected:
    void TearDown() override
    {
        // The extra client is connected to the station's server, so it is released before the
        // server goes away.
        other.reset();
        stopStation();
    }

    // Firmware files for the board of generation 1, revision 4.
    void writeFirmware(const std::vector<std::string>& names)
    {
        // The seed changes both content and length (3000, 3017, 3034, 3051 bytes and so on), so a
        // file stored under the wrong kind shows up in the comparisons with the board.
        int seed = 0;
        for (const std::string& name : names) {
            kvtest::writeFile(firmware.file(name), pattern(3000 + size_t(seed) * 17, seed));
            ++seed;
        }
    }
    // Reads the file at the time of the call, so a comparison after a run uses what is in the
    // folder then.
    std::string local(const std::string& name) { return kvtest::readFile(firmware.file(name)); }
    // The board holds a display FPGA and a boot loader other than the local ones.
    void boardHasOtherFirmware()
    {
        // Kind 4 is the display FPGA and kind 0 the boot loader. These two are the kinds the
        // console compares before uploading; the kernel (1) and the application (2) go up without
        // a comparison.
        putBoardFile(4, pattern(4000, 77));
        putBoardFile(0, pattern(4000, 78));
    }
    // The firmware kinds the board sent copies of, for the comparison, in
    // order (the server reads the board's manufacturing data, kind 8, on
    // its own).
    std::vector<int> downloads()
    {
        // The kinds are kept in the order in which the board received the requests, so a test can
        // also check that the display FPGA is compared before the boot loader.
        std::vector<int> kinds;
        for (const kvsim::Request& r : sim.requests(kvsim::req::Xfer)) {
            const int kind = r.i32(8);
            // The word at offset 8 is the file kind. Without leaving out kind 8, the server's own
            // read would mix with those the console caused.
            if (r.i32(0) == 1 && r.i32(4) == 1 && kind != 8)
                kinds.push_back(kind);
        }
        return kinds;
    }
    // Another client of the server: a viewer, say.
    void connectOtherClient()
    {
        // Held in the fixture so that the connection outlives this helper and lasts through the
        // console runs that follow.
        other = startedClient("Viewer");
        ASSERT_TRUE(other);
    }

    static void expectLines(const ToolRun& run, const std::vector<std::string>& lines)
    {
        expectLinesIn(run.output, lines);
    }

    kvtest::TempDir firmware;
    std::unique_ptr<mvr::VexalClient> other;
    // The separator line the console prints around its update messages, here with its line end.
    const std::string rule = std::string(53, '=') + "\n";
    // Listed in the order in which the console handles them: display FPGA, boot loader, kernel,
    // application.
    const std::vector<std::string> v4 = {"fenna-v4.dfpga", "fenna-v4.ubo", "fenna-v4.ker", "fenna-v4.ombrix"};
};

TEST_F(TrackingConsoleTest, ReadBackPrintsTheBoardsComponentVersions)
{
    // A fatal assertion inside a helper ends just that helper, so the wrapper is needed to stop
    // the test when the station does not start.
    ASSERT_NO_FATAL_FAILURE(startStation());
    const ToolRun run = runConsole({"readback"});
    EXPECT_EQ(run.code, 0) << run.output;
    // The default station reports application revision 7656, the lowest that allows an automatic
    // reboot. The update tests that expect a reboot from the default station rely on it.
    expectLines(run, {"fenna = Fenna SIM-0001\n", "uboot = U-Boot 2010.06-KivoraTracking-1.4.2-svn5001\n",
                      "linux = Linux 2.6.34-KivoraTracking-2.6.34-svn5002\n",
                      "ombrix = Ombrix-KivoraTracking-2.11.5-svn7656\n", "dfpga = 1a.03-KivoraTracking-3.0.1-svn9\n",
                      "Waiting for Tracking Service to be ready, please wait :\n"});
    EXPECT_TRUE(uploads().empty());
}

TEST_F(TrackingConsoleTest, EveryCommandButTheCountRefusesToWorkBesideAnotherClient)
{
    ASSERT_NO_FATAL_FAILURE(startStation());
    // The console does not count itself: with no other client the exit code is 0, and with the
    // viewer below it is 1.
    ToolRun run = runConsole({"n"});
    EXPECT_EQ(run.code, 0) << run.output;

    ASSERT_NO_FATAL_FAILURE(connectOtherClient());
    run = runConsole({"n"});
    EXPECT_EQ(run.code, 1) << run.output;
    // The firmware is in place, so a refusal can come from the second client alone and not from
    // missing files.
    writeFirmware(v4);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"r"}, {"u", firmware.path()}, {"m", firmware.path()}}) {
        run = runConsole(args);
        EXPECT_EQ(run.code, status(-1)) << args[0] << ": " << run.output;
        // Unlike the exit code of "n", the number in this message includes the console, so one
        // viewer gives 2.
        expectLines(run, {"Found 2 clients connected to Kivora Tracking Server. Kivora Tracking Console must be the "
                          "only client.\n",
                          "can't init vexal client\n"});
    }
    // The refusal has to come before any work on the board, for the update commands as well.
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(reboots(), 0u);
}

TEST_F(TrackingConsoleTest, UpdateUploadsWhatDiffersThenKernelAndApplicationAndReboots)
{
    ASSERT_NO_FATAL_FAILURE(startStation());
    writeFirmware(v4);
    putBoardFile(4, local("fenna-v4.dfpga"));  // the board has this display FPGA already
    putBoardFile(0, pattern(5000, 99));         // and another boot loader
    const ToolRun run = runConsole({"update", firmware.path()});
    EXPECT_EQ(run.code, 0) << run.output;
    // The number in angle brackets is the file kind on the board. The display FPGA is equal and is
    // skipped, the boot loader differs and is sent, and the kernel and application follow in any
    // case.
    expectLines(run, {rule, "Updating from " + firmware.path() + "....\n", "fenna-v4.dfpga update is not needed.\n",
                      "fenna-v4.ubo update success <0>.\n", "fenna-v4.ker update success <1>.\n",
                      "fenna-v4.ombrix update success <2>.\n", "Update has finished.\n", rule,
                      "Velmora needs to be power cycled!\n", rule, "Waiting for Velmora to finish rebooting:\n",
                      "Waiting for Tracking Service to be ready, please wait :\n"});
    // Just the display FPGA and the boot loader are fetched for comparison, which is why kernel
    // and application never appear as "not needed".
    EXPECT_EQ(downloads(), (std::vector<int>{4, 0}));
    EXPECT_EQ(uploads(), (std::vector<int>{0, 1, 2}));
    // Compared inside EXPECT_TRUE so that a failure prints the file name and not thousands of
    // binary bytes.
    EXPECT_TRUE(boardFile(0) == local("fenna-v4.ubo")) << "fenna-v4.ubo";
    EXPECT_TRUE(boardFile(1) == local("fenna-v4.ker")) << "fenna-v4.ker";
    EXPECT_TRUE(boardFile(2) == local("fenna-v4.ombrix")) << "fenna-v4.ombrix";
    EXPECT_EQ(reboots(), 1u);
    EXPECT_EQ(run.output.find("Automatic reboot of Velmora failed"), std::string::npos) << run.output;
    // The temporary download files are gone.
    const char* temp = std::getenv("TMPDIR");
    // The folder is scanned through this variable, and a null pointer would not make a valid path
    // for the iterator.
    ASSERT_NE(temp, nullptr);
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        EXPECT_EQ(entry.path().filename().string().find("KivoraTracking_xfer"), std::string::npos) << entry.path();
}

TEST_F(TrackingConsoleTest, BoardCopiesThatStartWithTheLocalFilesNeedNoUpdate)
{
    ASSERT_NO_FATAL_FAILURE(startStation());
    writeFirmware(v4);
    // Longer on the board, the same in the local file's length.
    putBoardFile(4, local("fenna-v4.dfpga") + "padding");
    // The local boot loader has 3017 bytes and the board's copy 3117. A comparison over the full
    // lengths would differ, so the console has to stop at the local length.
    putBoardFile(0, local("fenna-v4.ubo") + std::string(100, '\0'));
    const ToolRun run = runConsole({"u", firmware.path()});
    EXPECT_EQ(run.code, 0) << run.output;
    // Skipping both compared files does not end the update: kernel and application are still sent.
    expectLines(run, {"fenna-v4.dfpga update is not needed.\n", "fenna-v4.ubo update is not needed.\n",
                      "fenna-v4.ker update success <1>.\n", "fenna-v4.ombrix update success <2>.\n",
                      "Update has finished.\n"});
    EXPECT_EQ(uploads(), (std::vector<int>{1, 2}));
}

TEST_F(TrackingConsoleTest, AFailedUpdateStopsAtTheFirstFailingFile)
{
    ASSERT_NO_FATAL_FAILURE(startStation());
    // The last entry of lines also tells whether the run should succeed, so a successful case has
    // to end with "Update has finished."
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;  // in the firmware folder
        std::vector<std::string> lines;
    };
    const std::string folder = firmware.path();
    // The second case names a file where a folder is expected. In the last one, 250 extra leading
    // slashes still name the same folder, so the length check must not be applied to the path as
    // typed.
    const Case cases[] = {
        {{"u", "/nonexistent/firmware"},
         {},
         {"Updating from /nonexistent/firmware....\n", "DoUpdate -- path not found : /nonexistent/firmware.\n",
          "Update was not successful.\n", rule}},
        {{"u", folder + "/fenna-v4.ubo"},
         {"fenna-v4.ubo"},
         {"DoUpdate -- path not found : " + folder + "/fenna-v4.ubo.\n", "Update was not successful.\n"}},
        // Nothing on the board to compare with, no kernel here: the boot
        // loader and display FPGA are skipped and the kernel fails.
        {{"u", folder},
         {"fenna-v4.ombrix"},
         {"IsUpdateNeeded -- download failed <4>.\n", "IsUpdateNeeded -- download failed <0>.\n",
          "DoUpdateFile -- file/path not found : " + folder + "/fenna-v4.ker.\n", "Update was not successful.\n"}},
        {{"u", std::string(250, '/') + folder},
         {"fenna-v4.ker", "fenna-v4.ombrix"},
         {"fenna-v4.ker update success <1>.\n", "fenna-v4.ombrix update success <2>.\n", "Update has finished.\n"}},
    };
    for (const Case& c : cases) {
        // Files of the previous case would otherwise remain. The station is kept across the cases,
        // which is why the uploads and reboots are checked as totals after the loop.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        writeFirmware(c.files);
        const ToolRun run = runConsole(c.args);
        // For the first case the last line is the rule, so this is false and exit status 255 is
        // expected.
        const bool succeeds = c.lines.back() == "Update has finished.\n";
        EXPECT_EQ(run.code, succeeds ? 0 : status(-1)) << c.args[1] << ": " << run.output;
        expectLines(run, c.lines);
    }
    // Only the last case uploaded anything; the failed ones did not reboot.
    EXPECT_EQ(uploads(), (std::vector<int>{1, 2}));
    EXPECT_EQ(reboots(), 1u);
}

TEST_F(TrackingConsoleTest, AFolderPathTooLongForTheTransferRecordIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(startStation());
    std::string deep = firmware.path();
    // Each step adds 11 characters, so a shorter start ends between 250 and 260. The single names
    // stay short, so the file system still accepts the path.
    while (deep.size() < 250)
        deep += "/abcdefghij";
    // The folder really exists, so the refusal is due to its length and not to a path that was not
    // found.
    std::filesystem::create_directories(deep);
    const ToolRun run = runConsole({"u", deep});
    EXPECT_EQ(run.code, status(-1)) << run.output;
    expectLines(run, {"DoUpdate -- path too long : " + deep + ".\n", "Update was not successful.\n"});
    EXPECT_TRUE(uploads().empty());
}

TEST_F(TrackingConsoleTest, InteractiveModeAsksBeforeUpdatingFromTheCurrentFolder)
{
    ASSERT_NO_FATAL_FAILURE(startStation());
    writeFirmware(v4);
    // The first line answers the upgrade question and the empty second one the final "Hit enter to
    // continue".
    kvtest::writeFile(dir.file("no.in"), "n\n\n");
    // No folder is passed as an argument; the console takes its working directory, which the third
    // parameter sets. Declining is a normal end with exit code 0.
    ToolRun run = runConsole({}, dir.file("no.in"), firmware.path());
    EXPECT_EQ(run.code, 0) << run.output;
    expectLines(run, {"Upgrade from " + firmware.path() + " ?\n", "The display may go black during this process.\n",
                      "Please don't interrupt the power during this process.\n", "Enter 'y' to continue :\n",
                      "Not performing upgrade...\n", "Waiting for Tracking Service to be ready, please wait :\n",
                      "Hit enter to continue :\n"});
    EXPECT_TRUE(uploads().empty());

    // With other firmware on the board both compared files need an update, so the accepted run
    // sends all four kinds.
    boardHasOtherFirmware();
    // An upper-case answer is accepted too, unlike an upper-case command letter.
    kvtest::writeFile(dir.file("yes.in"), "Y\n\n");
    run = runConsole({}, dir.file("yes.in"), firmware.path());
    EXPECT_EQ(run.code, 0) << run.output;
    expectLines(run, {"Enter 'y' to continue :\n", "Updating from " + firmware.path() + "....\n",
                      "Update has finished.\n", " Rebooting Velmora\n", "Waiting for Velmora to finish rebooting:\n",
                      "Hit enter to continue :\n"});
    EXPECT_EQ(uploads(), (std::vector<int>{4, 0, 1, 2}));
    EXPECT_EQ(reboots(), 1u);
}

TEST_F(TrackingConsoleTest, ApplicationRevisionBelowTheRebootThresholdLeavesTheRebootToTheUser)
{
    // 7655 is one below the reboot threshold but above the 6635 needed for the display FPGA, so
    // all four files are sent and just the reboot is withheld.
    ASSERT_NO_FATAL_FAILURE(startStation({"1a.03-KivoraTracking-3.0.1-svn9", "Ombrix-KivoraTracking-2.11.5-svn7655"}));
    writeFirmware(v4);
    boardHasOtherFirmware();
    ToolRun run = runConsole({"u", firmware.path()});
    // The withheld reboot is not a failure; the update itself is complete and the exit code stays
    // 0.
    EXPECT_EQ(run.code, 0) << run.output;
    expectLines(run, {"fenna-v4.dfpga update success <4>.\n", "Update has finished.\n",
                      "Current Ombrix version is not safe for automatic reboot : 2.11.5 7655.\n",
                      " Automatic reboot is not possible with existing firmware.\n"});
    EXPECT_EQ(uploads(), (std::vector<int>{4, 0, 1, 2}));
    EXPECT_EQ(reboots(), 0u);

    kvtest::writeFile(dir.file("yes.in"), "y\n\n");
    // The interactive run takes the same decision but additionally asks the user to reboot by hand
    // before going on.
    run = runConsole({}, dir.file("yes.in"), firmware.path());
    EXPECT_EQ(run.code, 0) << run.output;
    expectLines(run, {" Automatic reboot is not possible with existing firmware.\n",
                      " Please manually reboot Kivora before continuing.\n", "Hit enter to continue :\n"});
    EXPECT_EQ(reboots(), 0u);
}

TEST_F(TrackingConsoleTest, ApplicationRevisionBelowTheFpgaThresholdSkipsTheDisplayFpga)
{
    // 6634 is one below the display FPGA threshold and thus below the reboot threshold as well, so
    // both messages are expected.
    ASSERT_NO_FATAL_FAILURE(startStation({"1a.03-KivoraTracking-3.0.1-svn9", "Ombrix-KivoraTracking-2.11.5-svn6634"}));
    writeFirmware(v4);
    boardHasOtherFirmware();
    const ToolRun run = runConsole({"u", firmware.path()});
    EXPECT_EQ(run.code, 0) << run.output;
    expectLines(run, {"Current Ombrix version is not safe for DFPGA update : 2.11.5 6634.\n",
                      "fenna-v4.ubo update success <0>.\n", "fenna-v4.ombrix update success <2>.\n",
                      "Update has finished.\n", "Current Ombrix version is not safe for automatic reboot"});
    // Kind 4 is missing although the board's display FPGA differs from the local one; the other
    // three files are not held back by it.
    EXPECT_EQ(uploads(), (std::vector<int>{0, 1, 2}));
}

TEST_F(TrackingConsoleTest, BoardRevisionSixTakesItsOwnFpgaAndTheRevisionFiveFiles)
{
    // Board id 0x1c: generation 1, revision 6.
    ASSERT_NO_FATAL_FAILURE(startStation({"1c.03-KivoraTracking-3.0.1-svn9", "Ombrix-KivoraTracking-2.11.5-svn7700"}));
    // fenna-v6.ubo is a decoy: the table takes the boot loader for revision 6 from revision 5. Its
    // content differs, so choosing it by the revision number would fail the comparison below.
    writeFirmware({"fenna-v6.dfpga", "fenna-v5.ubo", "fenna-v5.ker", "fenna-v5.ombrix", "fenna-v6.ubo"});
    boardHasOtherFirmware();
    const ToolRun run = runConsole({"u", firmware.path()});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(uploads(), (std::vector<int>{4, 0, 1, 2}));
    EXPECT_TRUE(boardFile(4) == local("fenna-v6.dfpga")) << "fenna-v6.dfpga";
    EXPECT_TRUE(boardFile(0) == local("fenna-v5.ubo")) << "fenna-v5.ubo";
    EXPECT_TRUE(boardFile(1) == local("fenna-v5.ker")) << "fenna-v5.ker";
    EXPECT_TRUE(boardFile(2) == local("fenna-v5.ombrix")) << "fenna-v5.ombrix";
}

TEST_F(TrackingConsoleTest, ABoardOutsideTheTableFailsWithNothingUploaded)
{
    // A DFPGA text without a known board id: the server reports neither a
    // generation nor a revision.
    ASSERT_NO_FATAL_FAILURE(startStation({"2f.03-KivoraTracking-3.0.1-svn9", "Ombrix-KivoraTracking-2.11.5-svn7700"}));
    // Files for a known board are present, so the failure comes from the missing table row and not
    // from an empty folder.
    writeFirmware(v4);
    const ToolRun run = runConsole({"u", firmware.path()});
    EXPECT_EQ(run.code, status(-1)) << run.output;
    // The unknown generation and revision print as -1, the signed reading of 0xFFFFFFFF.
    expectLines(run, {"Updating from " + firmware.path() + "....\n", "No firmware update for board -1.-1.\n",
                      "Update was not successful.\n", rule});
    EXPECT_EQ(run.output.find("Update has finished."), std::string::npos) << run.output;
    // The table is consulted before anything is fetched, so not even a comparison copy is
    // requested.
    EXPECT_TRUE(downloads().empty());
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(reboots(), 0u);
}

// A file that reports more bytes than a read yields, as one that shrinks
// while it is read: a kernel attribute file (4096 bytes by its size, a few
// by its content).
std::string shortReadingFile()
{
    for (const char* path : {"/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
                             "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        std::error_code ec;
        // With the error code a path that this system lacks is passed over; the throwing form
        // would end the test at the first one.
        const auto size = std::filesystem::file_size(path, ec);
        // ec is tested first because on an error the returned size is the largest possible value
        // and would look like a match.
        if (!ec && size > kvtest::readFile(path).size())
            return path;
    }
    // An empty result means that no candidate qualifies; the caller has to check for it before
    // using the path as a link target.
    return {};
}

TEST_F(TrackingConsoleTest, AFirmwareFileThatCannotBeReadWholeIsNotUploaded)
{
    const std::string shrinking = shortReadingFile();
    // Without such a file the shrinking cases would link to an empty path, so the test stops here
    // with a clear message.
    ASSERT_FALSE(shrinking.empty()) << "no file that reads shorter than its size";
    ASSERT_NO_FATAL_FAILURE(startStation());
    // A local file that cannot be read is an error and ends the update, unlike a failed download
    // of the board's copy, which just skips that file.
    struct Case {
        const char* what;
        std::string file;
        bool unreadable;  // else it reads short
        std::vector<std::string> lines;
        std::vector<int> downloads;
    };
    const std::string folder = firmware.path();
    // The downloads show how far each run came. The board's copy is fetched before the local file
    // is read, so the unreadable display FPGA still gives {4}, and the failing boot loader gives
    // {4, 0}.
    const Case cases[] = {
        {"the kernel, unreadable",
         "fenna-v4.ker",
         true,
         {"GetLocalFileCrcLen -- can't access file : " + folder + "/fenna-v4.ker.\n",
          "DoUpdateFile -- upload failed <1>.\n"},
         {4, 0}},
        {"the kernel, shrinking",
         "fenna-v4.ker",
         false,
         {"GetLocalFileCrcLen -- read file error : " + folder + "/fenna-v4.ker.\n",
          "DoUpdateFile -- upload failed <1>.\n"},
         {4, 0}},
        {"the display FPGA, unreadable",
         "fenna-v4.dfpga",
         true,
         {"GetLocalFileCrcLen -- can't access file : " + folder + "/fenna-v4.dfpga.\n"},
         {4}},
        {"the boot loader, shrinking",
         "fenna-v4.ubo",
         false,
         {"GetLocalFileCrcLen -- read file error : " + folder + "/fenna-v4.ubo.\n"},
         {4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one simulator, so the requests of the previous run would otherwise be
        // counted in downloads() again.
        sim.clearRequests();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        writeFirmware(v4);
        // The board holds the local display FPGA and boot loader, so the
        // kernel is the first file to go up.
        putBoardFile(4, local("fenna-v4.dfpga"));
        putBoardFile(0, local("fenna-v4.ubo"));
        if (c.unreadable) {
            // Root may read a file whatever its mode. The run below therefore starts the console
            // through setpriv, which removes the two override capabilities from the bounding set
            // so that the console does not gain them.
            std::filesystem::permissions(firmware.file(c.file), std::filesystem::perms::none);
        } else {
            // A link cannot be created over an existing name, so the regular file has to go first.
            std::filesystem::remove(firmware.file(c.file));
            std::filesystem::create_symlink(shrinking, firmware.file(c.file));
        }
        // Without the right to override file permissions, as a user runs it.
        const ToolRun run =
            runConsole({"--bounding-set=-dac_override,-dac_read_search", "--", kConsole, "u", folder}, "/dev/null",
                       "", {}, "/usr/bin/setpriv");
        EXPECT_EQ(run.code, status(-1)) << run.output;
        // All cases end with the same two lines, which are added to a copy because the table is
        // constant.
        std::vector<std::string> lines = c.lines;
        lines.push_back("Update was not successful.\n");
        lines.push_back(rule);
        expectLines(run, lines);
        EXPECT_EQ(run.output.find("Update has finished."), std::string::npos) << run.output;
        EXPECT_EQ(downloads(), c.downloads);
        // In each case the failure comes before the first upload: the two compared files are equal
        // to the board's, and the kernel is checked before it is sent.
        EXPECT_TRUE(uploads().empty());
        EXPECT_EQ(reboots(), 0u);
    }
}

// The tracking service installed in a private service manager: after an
// update the console waits for the service with a fresh client, and the
// manufacturing variant restarts the service.
class TrackingConsoleServiceTest : public TrackingConsoleTest, protected stationtest::ServiceManagerFixture {
protected:
    // The manager has to run before the service can be installed in it. The station is left to the
    // test body, as in the base fixture.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startServiceManager());
        ASSERT_NO_FATAL_FAILURE(installTrackingService());
    }
    void TearDown() override
    {
        // The station is shut down first, while the manager still exists. The call must be
        // explicit, because this override replaces the base version.
        TrackingConsoleTest::TearDown();
        stopServiceManager();
    }
};

TEST_F(TrackingConsoleServiceTest, UpdateEndsWithAFreshClientThatSeesTheServiceReady)
{
    // The board holds no copies here, so both comparisons are skipped and the run goes on with the
    // kernel and the application.
    ASSERT_NO_FATAL_FAILURE(startStation());
    writeFirmware(v4);
    const ToolRun run = runConsole({"u", firmware.path()});
    EXPECT_EQ(run.code, 0) << run.output;
    expectLines(run, {"Update has finished.\n", "Waiting for Tracking Service to be ready, please wait :\n",
                      "Checking for the existence of the tracking service...\n"});
    EXPECT_EQ(run.output.find("Can't create final instance"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Request to RESTART"), std::string::npos) << run.output;
    // The plain update looks for the service but does not start it, so the state stays stopped.
    // This is the difference from the manufacturing variant.
    EXPECT_EQ(serviceState(), kivora::platform::kServiceStopped);
}

TEST_F(TrackingConsoleServiceTest, TheManufacturingVariantRestartsTheService)
{
    ASSERT_NO_FATAL_FAILURE(startStation());
    writeFirmware(v4);
    // "m" goes through the same update of the same folder and adds the restart at the end.
    const ToolRun run = runConsole({"m", firmware.path()});
    EXPECT_EQ(run.code, 0) << run.output;
    expectLines(run, {"Update has finished.\n", "Waiting for Tracking Service to be ready, please wait :\n",
                      "Request to RESTART service [1].\n", "Request to START service.\n"});
    // The restart request also has to bring up a service that was not running, hence the START
    // request that follows it in the output.
    EXPECT_EQ(serviceState(), kivora::platform::kServiceRunning);
}

// Board versions the station's server never reports but a board may carry
// (generation 0 beyond revision 3), from a scripted server: the console
// finds no firmware row, reports it and sends no transfer at all.
TEST(TrackingConsoleFakeStation, ABoardOfGenerationZeroBeyondRevisionThreeFails)
{
    struct Case {
        uint32_t generation, revision;
        const char* line;
    };
    // For 0.4 and 0.7 the table still names a boot loader, a kernel and an application; the
    // missing display FPGA alone makes the console refuse the board. 1.9 has no names at all.
    const Case cases[] = {
        {0, 4, "No firmware update for board 0.4.\n"},
        {0, 7, "No firmware update for board 0.7.\n"},
        {1, 9, "No firmware update for board 1.9.\n"},
    };
    kvtest::TempDir firmware;
    // The common generation 0 files exist, so an update that went ahead with the three known names
    // would find them. fenna-v4.dfpga would be the wrong choice for revision 4 of generation 0.
    for (const char* name : {"fenna.ubo", "fenna.ker", "fenna.ombrix", "fenna-v4.dfpga"})
        kvtest::writeFile(firmware.file(name), pattern(3000, 5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new server for each case starts the message counts at zero.
        clienttest::FakeServer server;
        // Capturing by reference is enough, since the server is destroyed at the end of the same
        // pass in which c is valid.
        server.setScript([&](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
            if (m.messageId == mvr::C2S_GET_SERVER_READY) {
                const mvr::ReadyFlags ready{1, 1, 1, 1};
                s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
                return true;
            }
            if (m.messageId == mvr::C2S_GET_CLIENT_COUNT) {
                // The count includes the console itself, so one means that it is alone; two would
                // make it refuse to work.
                const uint32_t one = 1;
                s.reply(socket, m, mvr::S2C_CLIENT_COUNT, &one, sizeof one);
                return true;
            }
            if (m.messageId == mvr::C2S_GET_VERSION_COLLECTION) {
                mvr::VersionCollection collection{};
                // The board entry carries the generation as its major and the revision as its
                // minor number, which the console prints as "0.4".
                collection.entries[mvr::kVersionFennaBoard].major = c.generation;
                collection.entries[mvr::kVersionFennaBoard].minor = c.revision;
                // 7700 lies above both thresholds, so neither the display FPGA nor the reboot is
                // held back because of the application revision.
                collection.entries[mvr::kVersionOmbrix].revision = 7700;
                s.reply(socket, m, mvr::S2C_VERSION_COLLECTION, &collection, sizeof collection);
                return true;
            }
            return false;
        });
        ASSERT_TRUE(server.start());
        const ToolRun run = runConsole({"u", firmware.path()});
        EXPECT_EQ(run.code, status(-1)) << run.output;
        expectLinesIn(run.output, {"Updating from " + firmware.path() + "....\n", c.line,
                                   "Update was not successful.\n"});
        EXPECT_EQ(run.output.find("Update has finished."), std::string::npos) << run.output;
        // Comparison downloads would be transfer requests too, so zero shows that the console
        // stopped before comparing anything.
        EXPECT_EQ(server.count(mvr::C2S_FILE_TRANSFER), 0);
        EXPECT_EQ(server.count(mvr::C2S_REBOOT_VELMORA), 0);
    }
}

}  // namespace
