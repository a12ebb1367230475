// FileTransfer through the board messenger: the control protocol against the
// simulated board with vsftpd behind it, and the SCP kinds against sshd.
#include "BoardFileServers.h"
#include "KvServerBase/Board/BfinFileTransfer.h"
#include "KvVexalBase/Crc32.h"
#include "KvVexalBase/VexalEvents.h"
#include "MessengerFixture.h"

#include <cstring>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using mvrtest::BoardFileServers;
namespace req = kvsim::req;

// Any failure of stat counts as absent, including a folder that cannot be searched, so the checks
// for a missing file rely on the test itself being able to reach the folder.
bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Makes repeatable binary content without a stored fixture: byte i is the low eight bits of i * 31
// + seed, so seed 5 begins 5, 36, 67. Because 31 is odd, the sequence takes every byte value once
// in each 256 bytes, zero bytes included, which would expose a transfer that treats the file as
// text.
std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 31 + seed) & 0xFF);
    return s;
}

// The table is set up on each call, so a test can use this before anything else has touched the
// CRC code. The size handed over is in bytes, and several tests pass lengths that are not a
// multiple of four, such as 5003.
uint32_t crcOf(const std::string& data)
{
    initCrcTable();
    return crc32Words(data.data(), int(data.size()));
}

class FileTransferTest : public mvrtest::MessengerTest {
protected:
    // The FTP server has to be up before its login goes into the messenger's options. Pointing the
    // simulated board at the FTP login's folder makes both see the same files: what the messenger
    // uploads over FTP is what the board measures for its CRC and length.
    void SetUp() override
    {
        MessengerTest::SetUp();
        ASSERT_TRUE(servers.startFtp()) << servers.error();
        sim.configure([&](kvsim::BoardState& s) { s.fileRoot = servers.ftpRoot(); });
    }
    // Tests that need other waits take this object, change it and pass it to settle(), because the
    // messenger is opened with these options. Both board passwords are set to the one the SSH test
    // account accepts.
    mvr::BfinMessenger::Options options()
    {
        auto o = mvrtest::fastOptions();
        o.fileTransfer.ftp = servers.ftpLogin();
        o.fileTransfer.scp = servers.scpLogin();
        o.fileTransfer.boardPassword = BoardFileServers::kPassword;
        o.fileTransfer.legacyPassword = BoardFileServers::kPassword;
        return o;
    }
    void settle(const mvr::BfinMessenger::Options& o) { ASSERT_NO_FATAL_FAILURE(openAndSettle(true, o)); }
    void settle() { settle(options()); }

    // The record is zeroed first, so result, crc and length start at 0. Tests depend on that: a
    // result of 0 after a failure and a CRC filled in by a download are both measured against this
    // start. A path too long for the field is cut and still terminated.
    mvr::BfinFileTransferRecord record(int32_t direction, int32_t kind, const std::string& path)
    {
        mvr::BfinFileTransferRecord r;
        std::memset(&r, 0, sizeof r);
        r.direction = direction;
        r.kind = kind;
        std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
        return r;
    }
    // Each call rewrites the same up.bin, so a record from an earlier call in the same test then
    // names the newer content. The CRC and length describe the PC's side; the messenger compares
    // them with what the board reports before it commits.
    mvr::BfinFileTransferRecord uploadRecord(int32_t kind, const std::string& data)
    {
        kvtest::writeFile(pc.file("up.bin"), data);
        auto r = record(0, kind, pc.file("up.bin"));
        r.crc = crcOf(data);
        r.length = uint32_t(data.size());
        return r;
    }
    // The actions of the transfer requests the board received.
    std::vector<int32_t> actions()
    {
        // The action is the first 32-bit field of a request: 1 begins a transfer, 0 ends it, 2
        // commits and 3 post-commits. A plain upload therefore reads 1, 0, 2, and a download stops
        // at 1, 0. The list grows over the whole test unless the requests are cleared.
        std::vector<int32_t> out;
        for (const auto& r : sim.requests(req::Xfer))
            out.push_back(r.i32(0));
        return out;
    }

    BoardFileServers servers;
    kvtest::TempDir pc;
};

TEST_F(FileTransferTest, FirmwareUploadRunsAllFourPhasesAndTheBoardHoldsTheFile)
{
    settle();
    // The board chooses the name under which an upload is stored, by kind. Without an entry here
    // the tests find the file as kind<number>.bin.
    sim.configure([](kvsim::BoardState& s) { s.xferNames[2] = "ombrix.bin"; });
    // 70001 bytes is more than 64 KiB and not a multiple of four, so the content has to cross
    // several reads and leaves an odd tail for the CRC.
    std::string data = pattern(70001, 5);
    auto r = uploadRecord(2, data);
    r.crc = crcOf(data);
    ASSERT_TRUE(messenger->FileTransfer(r));
    EXPECT_EQ(actions(), (std::vector<int32_t>{1, 0, 2, 3}));
    auto xfers = sim.requests(req::Xfer);
    for (const auto& x : xfers) {
        EXPECT_EQ(x.i32(4), 0); // direction
        EXPECT_EQ(x.i32(8), 2); // kind
    }
    // Index 2 is the third request, the commit in the order 1, 0, 2, 3 checked above. Offsets 280
    // and 284 hold the CRC and the length in the request.
    EXPECT_EQ(xfers[2].u32(280), crcOf(data)); // commit carries the board's values
    EXPECT_EQ(xfers[2].u32(284), uint32_t(data.size()));
    std::string board = kvtest::readFile(servers.ftpRoot() + "/ombrix.bin");
    EXPECT_EQ(board.size(), data.size());
    EXPECT_EQ(crcOf(board), crcOf(data));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.crc, crcOf(data));
    EXPECT_EQ(r.length, uint32_t(data.size()));
    EXPECT_TRUE(mvrtest::logContains("Velmora successfully committed the transferred file..."));
}

// Kind 0 takes the shorter path: the sequence stops after the commit, where the firmware upload of
// kind 2 goes on to action 3.
TEST_F(FileTransferTest, OtherUploadsCommitWithoutPostCommit)
{
    settle();
    auto r = uploadRecord(0, pattern(4096, 1));
    ASSERT_TRUE(messenger->FileTransfer(r));
    EXPECT_EQ(actions(), (std::vector<int32_t>{1, 0, 2}));
    EXPECT_EQ(kvtest::readFile(servers.ftpRoot() + "/kind0.bin"), pattern(4096, 1));
}

TEST_F(FileTransferTest, UploadWhoseBoardCrcDiffersIsNotCommitted)
{
    settle();
    auto r = uploadRecord(4, pattern(1000, 2));
    // Flipping the lowest bit guarantees a different value whatever the CRC is. The file itself
    // arrives intact, so the comparison alone has to stop the commit.
    r.crc ^= 1; // the PC's value differs from what the board computes
    ASSERT_FALSE(messenger->FileTransfer(r));
    // The end request still goes out before the failure is reported, so the board is not left in
    // transfer mode; only the commit is missing.
    EXPECT_EQ(actions(), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(mvrtest::logContains("Transfered file failed checksum calculation: PC="));
    EXPECT_EQ(r.result, 0);
}

TEST_F(FileTransferTest, DownloadArrivesWithTheBoardsCrc)
{
    settle();
    std::string data = pattern(5003, 9);
    // The file goes into the board's folder before the transfer starts, since the board's answer
    // to the begin request already depends on it.
    kvtest::writeFile(servers.ftpRoot() + "/kind7.bin", data);
    auto r = record(1, 7, pc.file("logs.tgz"));
    ASSERT_TRUE(messenger->FileTransfer(r));
    EXPECT_EQ(actions(), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(kvtest::readFile(pc.file("logs.tgz")), data);
    EXPECT_EQ(r.result, 1);
    // Both fields were 0 in the record passed in, so these values can only have come from the
    // transfer.
    EXPECT_EQ(r.crc, crcOf(data));
    EXPECT_EQ(r.length, uint32_t(data.size()));
    EXPECT_TRUE(mvrtest::logContains("PC successfully received the transferred file..."));
}

TEST_F(FileTransferTest, DownloadWhoseCrcDiffersFailsAfterEndAndLeavesNoFile)
{
    settle();
    kvtest::writeFile(servers.ftpRoot() + "/kind8.bin", pattern(3000, 4));
    // An older local file stands at the target. It must survive a failed download, so the new
    // bytes may not replace it until the CRC has been accepted.
    kvtest::writeFile(pc.file("mfg.bin"), "previous");
    kvsim::AnswerRule rule;
    // Only the CRC in the answer is falsified; the 3000 bytes sent over FTP are correct. The PC's
    // own calculation therefore disagrees with 0x12345678, the board value the log is expected to
    // show.
    rule.xferCrc = 0x12345678;
    rule.times = 1; // the begin answer
    sim.setAnswer(req::Xfer, rule);
    auto r = record(1, 8, pc.file("mfg.bin"));
    ASSERT_FALSE(messenger->FileTransfer(r));
    EXPECT_EQ(actions(), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(mvrtest::logContains("Transfered file failed checksum calculation: PC="));
    EXPECT_TRUE(mvrtest::logContains("Fenna=0x12345678"));
    EXPECT_EQ(kvtest::readFile(pc.file("mfg.bin")), "previous");
    EXPECT_EQ(r.result, 0);
}

TEST_F(FileTransferTest, EmptyOrMissingDownloadsLeaveNoFile)
{
    settle();
    // The board accepts an empty file, so begin and end both run normally. The messenger still
    // reports failure, and it must not leave an empty file at the target.
    kvtest::writeFile(servers.ftpRoot() + "/kind6.bin", "");
    auto r = record(1, 6, pc.file("temp.bin"));
    EXPECT_FALSE(messenger->FileTransfer(r));
    EXPECT_EQ(actions(), (std::vector<int32_t>{1, 0}));
    EXPECT_FALSE(exists(pc.file("temp.bin")));

    // A file the board does not have: it refuses to begin, and is still
    // told to leave transfer mode.
    sim.clearRequests();
    mvrtest::clearLog();
    r = record(1, 3, pc.file("mstar.bin"));
    EXPECT_FALSE(messenger->FileTransfer(r));
    EXPECT_EQ(actions(), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(mvrtest::logContains("Velmora reports that it failed to switch into xfer mode."));
    EXPECT_TRUE(mvrtest::logContains("wait[2] returns 0x00000000"));
    EXPECT_FALSE(exists(pc.file("mstar.bin")));
    // rmdir succeeds only on an empty folder, which makes it a check for leftover temporary files
    // under any name. It works here because this test never calls uploadRecord(), which would put
    // up.bin there. The folder is made again afterwards for its owner to clean up.
    EXPECT_EQ(::rmdir(pc.path().c_str()), 0); // nothing half-written beside it
    ::mkdir(pc.path().c_str(), 0700);
}

TEST_F(FileTransferTest, RefusedAndMismatchedAnswersFailTheUpload)
{
    // One row per step of the sequence that can go wrong. The expected actions show how far the
    // messenger went: a bad begin or end prevents the commit, and a refused commit prevents the
    // post-commit.
    struct Case {
        const char* what;
        int32_t kind;
        int skip; // answers passed through before the rule applies
        kvsim::AnswerRule rule;
        std::vector<int32_t> actions;
        const char* log;
    };
    kvsim::AnswerRule wrongKind;
    wrongKind.xferKind = 5;
    kvsim::AnswerRule refused;
    refused.xferResult = 0;
    kvsim::AnswerRule silent;
    silent.drop = true;
    // The skip value picks the answer to spoil by its place in the order begin, end, commit,
    // post-commit, so 0 is the begin and 3 the post-commit. The last row needs kind 2, because the
    // kind 0 sequence has no fourth step.
    const Case cases[] = {
        {"begin of another kind",
         0,
         0,
         wrongKind,
         {1, 0},
         "Velmora reported a different object type than expected."},
        {"end refused",
         0,
         1,
         refused,
         {1, 0},
         "Velmora reports that it failed to switch out from xfer mode."},
        {"commit refused",
         0,
         2,
         refused,
         {1, 0, 2},
         "Fenna reports that it failed to commit the file bm.b.fileTransfer.xfer->"},
        {"no commit answer",
         0,
         2,
         silent,
         {1, 0, 2},
         "Failed to receive the file xfer commit acknowledgeent in a timely manner."},
        {"post-commit refused",
         2,
         3,
         refused,
         {1, 0, 2, 3},
         "Velmora reports that it failed to post-commit the file bm.b.fileTransfer.xfer->"},
    };
    auto o = options();
    // Ends the case without a commit answer; the others get theirs well
    // within it even on a busy machine.
    o.fileTransfer.commitWaitMs = 1500;
    settle(o);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests, answer rule and log are all cleared for each row; otherwise the action list
        // would include the row before, and an earlier message could satisfy the log check.
        sim.clearRequests();
        sim.clearAnswer(req::Xfer);
        mvrtest::clearLog();
        kvsim::AnswerRule rule = c.rule;
        int skip = c.skip;
        // The counter lives on the heap because the rule is copied into the simulator. All copies
        // of the lambda then advance the same number, and the counter outlives this pass of the
        // loop.
        auto seen = std::make_shared<int>(0);
        kvsim::AnswerRule gated;
        // With skip 2 the begin answer finds the counter at 0 and the end answer finds it at 1,
        // and both pass unchanged. The commit answer finds 2 and is edited; later answers are past
        // the number and pass again.
        gated.edit = [seen, skip, rule](const kvsim::Request&, kvsim::Bytes& b) {
            if ((*seen)++ != skip)
                return;
            // Writes a 32-bit value in little-endian order, as the message carries it: kind 5
            // becomes the bytes 05 00 00 00.
            auto put = [&b](size_t at, uint32_t v) {
                for (int i = 0; i < 4; ++i)
                    b[at + i] = uint8_t(v >> (8 * i));
            };
            if (rule.xferKind)
                put(8, uint32_t(*rule.xferKind));
            // The test is whether a result was set, not whether it is nonzero: a refusal is the
            // value 0 and has to be written too.
            if (rule.xferResult)
                put(12, uint32_t(*rule.xferResult));
            // An emptied answer counts as none, so the messenger runs into its wait limit. This
            // comes last because the writes above need the bytes still to be there.
            if (rule.drop)
                b.clear();
        };
        sim.setAnswer(req::Xfer, gated);
        auto r = uploadRecord(c.kind, pattern(600, 3));
        EXPECT_FALSE(messenger->FileTransfer(r));
        EXPECT_EQ(actions(), c.actions);
        EXPECT_TRUE(mvrtest::logContains(c.log));
        EXPECT_EQ(r.result, 0);
    }
}

TEST_F(FileTransferTest, BoardFileNamesWithControlCharactersAreRefused)
{
    settle();
    // FTP commands end at a carriage return and line feed, so this name, sent as it is, would
    // become a second command that deletes a file. The messenger has to reject the name before
    // using it, yet still send the end request.
    sim.configure([](kvsim::BoardState& s) { s.xferNames[1] = "kernel\r\nDELE x"; });
    auto r = uploadRecord(1, pattern(100, 1));
    EXPECT_FALSE(messenger->FileTransfer(r));
    EXPECT_EQ(actions(), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(mvrtest::logContains("Refusing the board file name"));
    EXPECT_TRUE(mvrtest::logContains("Failed TFTP file bm.b.fileTransfer.xfer->"));
}

TEST_F(FileTransferTest, ACallerThatGivesUpGetsFailureAndTheTaskLeavesItsRecordAlone)
{
    auto o = options();
    // Long enough for the whole second transfer (a real FTP session) on a
    // busy machine; the first caller gives up after it.
    o.fileTransfer.taskWaitMs = 2000;
    o.fileTransfer.beginWaitMs = 60000; // cut short by the caller giving up
    settle(o);
    kvsim::AnswerRule silent;
    silent.drop = true;
    // Only the first begin goes unanswered. The later end request and the whole second transfer
    // get normal answers.
    silent.times = 1;
    sim.setAnswer(req::Xfer, silent);
    auto r = uploadRecord(0, pattern(500, 1));
    // A copy of the caller's record, taken before the call. Once the caller has given up, its
    // record may be gone or in use again, so the task still running behind it must not write
    // there.
    auto before = r;
    double start = kivora::getPerformanceTimeMs();
    EXPECT_FALSE(messenger->FileTransfer(r));
    // The bound lies far above the caller's 2 seconds and at half the 60 seconds the begin would
    // wait, so it shows which of the two limits ended the call.
    EXPECT_LT(kivora::getPerformanceTimeMs() - start, 30000.0);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    // The abandoned begin still tells the board to leave transfer mode, and
    // the next transfer runs normally.
    ASSERT_TRUE(kvtest::waitFor([&] { return actions().size() >= 2; }));
    ASSERT_TRUE(messenger->FileTransfer(r));
    EXPECT_EQ(r.result, 1);
}

TEST_F(FileTransferTest, ASecondTransferWaitsForTheFirstAndThenRuns)
{
    settle();
    kvsim::AnswerRule slow;
    // Each answer takes 300 ms, so the first transfer needs about 900 ms for its three steps and
    // is still running when the second one is started.
    slow.delay = std::chrono::milliseconds(300);
    sim.setAnswer(req::Xfer, slow);
    auto first = uploadRecord(0, pattern(300, 1));
    auto second = first;
    auto a = std::async(std::launch::async, [&] { return messenger->FileTransfer(first); });
    // Seeing the first request proves that the first transfer is under way before the second
    // caller starts; without this wait either could go first.
    ASSERT_TRUE(sim.waitForRequest(req::Xfer));
    auto b = std::async(std::launch::async, [&] { return messenger->FileTransfer(second); });
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    // Two complete sequences in a row. Any overlap would show as a mixed order, such as a second 1
    // before the first 2.
    EXPECT_EQ(actions(), (std::vector<int32_t>{1, 0, 2, 1, 0, 2}));
}

TEST_F(FileTransferTest, TransfersRunOneAtATimeAndALockWaitCanRunOut)
{
    auto o = options();
    o.fileTransfer.lockWaitMs = 200;
    settle(o);
    kvsim::AnswerRule slow;
    // The first answer is held for 1500 ms, far longer than the 200 ms lock wait, so the second
    // caller runs out of time while the first still holds the lock. Only one answer is slow, so
    // the remaining steps finish quickly.
    slow.delay = std::chrono::milliseconds(1500);
    slow.times = 1;
    sim.setAnswer(req::Xfer, slow);
    auto first = uploadRecord(0, pattern(300, 1));
    auto second = first;
    auto running = std::async(std::launch::async, [&] { return messenger->FileTransfer(first); });
    ASSERT_TRUE(sim.waitForRequest(req::Xfer));
    EXPECT_FALSE(messenger->FileTransfer(second));
    EXPECT_TRUE(mvrtest::logContains("!!! FileTransfer failed to acquire mutex."));
    EXPECT_TRUE(running.get());
    // The first transfer has been waited for by now, so the lock is free and the same record that
    // just failed goes through.
    EXPECT_TRUE(messenger->FileTransfer(second));
}

// Lets a user without rights on the test's private folders reach `path`.
void openAncestorsForTraversal(const std::string& path)
{
    // Starting the search at 1 skips the root, and the last part of the path is left alone: for
    // /tmp/a/client the folders visited are /tmp and /tmp/a.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        struct stat st {};
        // Changes only folders that the test's own user owns and that others cannot yet pass
        // through. The added bit lets others go through a folder without listing it, and the
        // remaining mode bits are kept.
        if (stat(dir.c_str(), &st) == 0 && st.st_uid == geteuid() && !(st.st_mode & S_IXOTH))
            chmod(dir.c_str(), (st.st_mode & 07777) | S_IXOTH);
    }
}

TEST_F(FileTransferTest, AClientsTransferUsesTheClientsFileRights)
{
    settle();
    // A user and group id different from the test's own. Handing files to it with chown needs root
    // rights, so the test stops at those asserts without them.
    const mvr::LocalIdentity client{4242, 4242};
    // Files the client may not read or create in.
    auto r = uploadRecord(0, pattern(200, 1));
    // Readable by its owner alone, so the upload has to fail when the file is opened with the
    // client's rights, even though the server process could read it.
    chmod(r.path, 0600);
    EXPECT_FALSE(messenger->FileTransfer(r, client));
    EXPECT_TRUE(mvrtest::logContains("Couldn't open '" + std::string(r.path) + "'"));
    EXPECT_FALSE(exists(servers.ftpRoot() + "/kind0.bin"));
    kvtest::writeFile(servers.ftpRoot() + "/kind7.bin", pattern(300, 2));
    auto down = record(1, 7, pc.file("logs.bin"));
    EXPECT_FALSE(messenger->FileTransfer(down, client));
    EXPECT_FALSE(exists(pc.file("logs.bin")));

    // The client's own folder.
    std::string own = pc.file("client");
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chown(own.c_str(), client.uid, client.gid), 0);
    // The temporary folder above is private to the test's user. The client would otherwise be
    // stopped on the way to its own folder, and the transfer would fail for the wrong reason.
    openAncestorsForTraversal(own);
    kvtest::writeFile(own + "/fw.bin", pattern(400, 3));
    ASSERT_EQ(chown((own + "/fw.bin").c_str(), client.uid, client.gid), 0);
    chmod((own + "/fw.bin").c_str(), 0600);
    auto mine = record(0, 0, own + "/fw.bin");
    mine.crc = crcOf(pattern(400, 3));
    mine.length = 400;
    EXPECT_TRUE(messenger->FileTransfer(mine, client));
    EXPECT_EQ(kvtest::readFile(servers.ftpRoot() + "/kind0.bin"), pattern(400, 3));
    down = record(1, 7, own + "/logs.bin");
    ASSERT_TRUE(messenger->FileTransfer(down, client));
    struct stat st {};
    ASSERT_EQ(stat((own + "/logs.bin").c_str(), &st), 0);
    // The owner shows that the download was created with the client's identity and not by the
    // server process on its behalf.
    EXPECT_EQ(st.st_uid, client.uid);
    EXPECT_EQ(kvtest::readFile(own + "/logs.bin"), pattern(300, 2));
}

class ScpFileTransferTest : public FileTransferTest {
protected:
    void SetUp() override
    {
        FileTransferTest::SetUp();
        ASSERT_TRUE(servers.startSsh()) << servers.error();
    }
    // Counts over the whole test, so expected values add up from one transfer to the next. Events
    // arrive some time after FileTransfer() returns, which is why callers wait for the number.
    size_t calibrationEvents()
    {
        auto codes = server.glimraCodes();
        return size_t(
            std::count(codes.begin(), codes.end(), int32_t(mvr::GLIMRA_EVENT_CALIBRATION_FILE_UPDATED)));
    }
};

TEST_F(ScpFileTransferTest, CalibrationUploadPostsTheUpdateEventAndTheDataFileDoesNot)
{
    settle();
    auto r = uploadRecord(11, "trevane calibration");
    ASSERT_TRUE(messenger->FileTransfer(r));
    EXPECT_EQ(kvtest::readFile(servers.calibrationFolder() + "/trevane.cal"), "trevane calibration");
    ASSERT_TRUE(kvtest::waitFor([&] { return calibrationEvents() == 1; }));
    // SCP kinds bypass the control protocol: no begin, end or commit request reaches the board,
    // and the file goes straight to its fixed path.
    EXPECT_TRUE(sim.requests(req::Xfer).empty());
    EXPECT_GE(r.totalSeconds, 0.0);
    EXPECT_EQ(r.result, 0); // not written for SCP kinds
    EXPECT_TRUE(mvrtest::logContains("Successfully transferred file between PC and Velmora."));

    r = uploadRecord(12, "trevane data");
    ASSERT_TRUE(messenger->FileTransfer(r));
    EXPECT_EQ(kvtest::readFile(servers.calibrationFolder() + "/trevane.dat"), "trevane data");
    r = uploadRecord(5, "marlix calibration");
    ASSERT_TRUE(messenger->FileTransfer(r));
    EXPECT_EQ(kvtest::readFile(servers.calibrationFolder() + "/marlix.cal"), "marlix calibration");
    ASSERT_TRUE(kvtest::waitFor([&] { return calibrationEvents() == 2; }));
    EXPECT_EQ(calibrationEvents(), 2u); // kinds 11 and 5, not 12

    auto down = record(1, 11, pc.file("camera.cal"));
    ASSERT_TRUE(messenger->FileTransfer(down));
    EXPECT_EQ(kvtest::readFile(pc.file("camera.cal")), "trevane calibration");
    for (const auto& line : mvrtest::logLines())
        EXPECT_EQ(line.find(BoardFileServers::kPassword), std::string::npos) << line;
}

TEST_F(ScpFileTransferTest, AChangedHostKeyFailsTheTransfer)
{
    settle();
    auto r = uploadRecord(11, "first");
    ASSERT_TRUE(messenger->FileTransfer(r));
    // The new key is taken only when sshd starts, so the order is stop, change, start. The first
    // transfer had to come before it, because that contact is what records the old key.
    servers.stopSsh();
    ASSERT_TRUE(servers.changeHostKey());
    ASSERT_TRUE(servers.startSsh()) << servers.error();
    r = uploadRecord(11, "second");
    EXPECT_FALSE(messenger->FileTransfer(r));
    EXPECT_TRUE(mvrtest::logContains("has changed: refusing the connection."));
    EXPECT_TRUE(mvrtest::logContains("Failed to transfer the file between PC and Velmora."));
    // The refusal comes before any byte is written: the board keeps the earlier content, and no
    // second update event is posted.
    EXPECT_EQ(kvtest::readFile(servers.calibrationFolder() + "/trevane.cal"), "first");
    EXPECT_EQ(calibrationEvents(), 1u);
}

} // namespace
