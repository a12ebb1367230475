// The FTP and SCP functions against real vsftpd and sshd servers.
#include "BoardFileServers.h"
#include "KvVexalBase/TFtp.h"
#include "MessengerFakes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using mvrtest::BoardFileServers;

// Follows symbolic links and treats each stat failure as absent.
bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

TEST(BoardUrlPath, EscapesEachPartAndRefusesControlCharacters)
{
    struct Case {
        const char* name;
        bool ok;
        const char* path;
    };
    // A slash separates parts and is kept, while characters with a meaning in a URL are escaped: a
    // space becomes %20, # becomes %23, ? becomes %3F and % becomes %25. Control characters,
    // including 0x7F, and an empty name are refused instead of escaped.
    const Case cases[] = {
        {"kind2.bin", true, "kind2.bin"},
        {"/mnt/app/mv_sys/cal/trevane.cal", true, "/mnt/app/mv_sys/cal/trevane.cal"},
        {"fw image#1?.bin", true, "fw%20image%231%3F.bin"},
        {"a/b%c", true, "a/b%25c"},
        {"", false, ""},
        {"bad\nname", false, ""},
        {"tab\tname", false, ""},
        {"del\x7fname", false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        // The output string is new for each row, and a refused name must leave it empty, so a
        // caller cannot pick up half a path.
        EXPECT_EQ(mvr::boardUrlPath(c.name, out), c.ok) << c.name;
        EXPECT_EQ(out, c.path) << c.name;
    }
}

class TransferFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        mvrtest::startLogCapture();
        ASSERT_TRUE(servers.startFtp()) << servers.error();
        ASSERT_TRUE(servers.startSsh()) << servers.error();
    }
    void TearDown() override { mvrtest::stopLogCapture(); }

    BoardFileServers servers;
    kvtest::TempDir pc;
    // No real statistic is negative, so -1 marks a value the function never wrote. A later check
    // for 0 then proves that it was set even when nothing moved.
    double size = -1, time = -1, speed = -1;
};

TEST_F(TransferFunctions, FtpUploadAndDownloadMoveTheBytesAndReportStatistics)
{
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 3);
    kvtest::writeFile(pc.file("up.bin"), data);
    // The space in the board name travels escaped in the URL and must arrive as a plain space in
    // the file name on the server, which the next check reads back.
    ASSERT_TRUE(mvr::tftp_toFenna("127.0.0.1", pc.file("up.bin").c_str(), "fw image.bin", &size, &time,
                                  &speed, servers.ftpLogin()));
    EXPECT_EQ(kvtest::readFile(servers.ftpRoot() + "/fw image.bin"), data);
    EXPECT_EQ(size, double(data.size()));
    EXPECT_GE(time, 0.0);
    EXPECT_TRUE(mvrtest::logContains("Completed File Upload to Fenna."));

    ASSERT_TRUE(mvr::tftp_fromFenna("127.0.0.1", "fw image.bin", pc.file("down.bin").c_str(), &size, &time,
                                    &speed, servers.ftpLogin()));
    EXPECT_EQ(kvtest::readFile(pc.file("down.bin")), data);
    EXPECT_EQ(size, double(data.size()));
    EXPECT_TRUE(mvrtest::logContains("Completed File Download from Fenna."));
}

TEST_F(TransferFunctions, FtpDownloadOfAMissingOrEmptyFileCreatesNoLocalFile)
{
    EXPECT_FALSE(mvr::tftp_fromFenna("127.0.0.1", "missing.bin", pc.file("missing.bin").c_str(), &size, &time,
                                     &speed, servers.ftpLogin()));
    EXPECT_TRUE(mvrtest::logContains("File Download from Fenna failed with error: "));
    kvtest::writeFile(servers.ftpRoot() + "/empty.bin", "");
    // At this level an empty file is a success with size 0, unlike a missing one. No local file is
    // made in either case, so callers cannot take the return value alone as proof that a file
    // exists.
    EXPECT_TRUE(mvr::tftp_fromFenna("127.0.0.1", "empty.bin", pc.file("empty.bin").c_str(), &size, &time,
                                    &speed, servers.ftpLogin()));
    EXPECT_EQ(size, 0.0);
    EXPECT_FALSE(exists(pc.file("missing.bin")));
    EXPECT_FALSE(exists(pc.file("empty.bin")));
    // Nothing half-written is left beside the target either.
    EXPECT_EQ(::rmdir(pc.path().c_str()), 0);
    ::mkdir(pc.path().c_str(), 0700);
}

TEST_F(TransferFunctions, UploadOfAMissingLocalFileFailsBeforeConnecting)
{
    EXPECT_FALSE(mvr::tftp_toFenna("127.0.0.1", pc.file("nothing").c_str(), "x.bin", &size, &time, &speed,
                                   servers.ftpLogin()));
    EXPECT_TRUE(
        mvrtest::logContains("Couldn't open '" + pc.file("nothing") + "': No such file or directory"));
    // Size went from -1 to 0, so the statistics are reset even when the local file cannot be
    // opened.
    EXPECT_EQ(size, 0.0);
}

TEST_F(TransferFunctions, ScpCopiesToTheBoardPathsAndRecordsTheHostKeyOnFirstContact)
{
    kvtest::writeFile(pc.file("cal"), "calibration data");
    // The host key is recorded only on first contact, so the test is meaningful only if no
    // known-hosts file exists yet.
    ASSERT_FALSE(exists(servers.knownHostsPath()));
    ASSERT_TRUE(mvr::scp_to_Velmora("127.0.0.1", pc.file("cal").c_str(), "/mnt/app/mv_sys/cal/trevane.cal",
                                    BoardFileServers::kPassword, &size, &time, &speed, servers.scpLogin()));
    EXPECT_EQ(kvtest::readFile(servers.calibrationFolder() + "/trevane.cal"), "calibration data");
    // The text "calibration data" is 16 bytes: 11 letters, a space and 4 letters.
    EXPECT_EQ(size, 16.0);
    EXPECT_TRUE(mvrtest::logContains("First contact with 127.0.0.1:2222"));
    EXPECT_NE(kvtest::readFile(servers.knownHostsPath()).find("127.0.0.1 ssh-ed25519 "), std::string::npos);

    // Clearing the log here makes the later check speak for the download alone: the key is known
    // by then, so the first-contact message must not come again.
    mvrtest::clearLog();
    ASSERT_TRUE(mvr::scp_from_Velmora("127.0.0.1", "/mnt/app/mv_sys/cal/trevane.cal", pc.file("back").c_str(),
                                      BoardFileServers::kPassword, &size, &time, &speed, servers.scpLogin()));
    EXPECT_EQ(kvtest::readFile(pc.file("back")), "calibration data");
    EXPECT_FALSE(mvrtest::logContains("First contact"));
    // The password never reaches the log.
    for (const auto& line : mvrtest::logLines())
        EXPECT_EQ(line.find(BoardFileServers::kPassword), std::string::npos) << line;
}

TEST_F(TransferFunctions, ScpRefusesAChangedHostKeyAndAWrongPassword)
{
    kvtest::writeFile(pc.file("cal"), "calibration data");
    // Uses trevane.dat so that trevane.cal stays unwritten. Its absence at the end then proves
    // that the refused upload created nothing. This first copy also records the host key.
    ASSERT_TRUE(mvr::scp_to_Velmora("127.0.0.1", pc.file("cal").c_str(), "/mnt/app/mv_sys/cal/trevane.dat",
                                    BoardFileServers::kPassword, &size, &time, &speed, servers.scpLogin()));
    EXPECT_FALSE(mvr::scp_from_Velmora("127.0.0.1", "/mnt/app/mv_sys/cal/trevane.dat", pc.file("x").c_str(),
                                       "wrong", &size, &time, &speed, servers.scpLogin()));
    EXPECT_FALSE(exists(pc.file("x")));

    // Saved to show that a changed key is refused without being written down; if it replaced the
    // old entry, the next connection would be accepted.
    std::string known = kvtest::readFile(servers.knownHostsPath());
    servers.stopSsh();
    ASSERT_TRUE(servers.changeHostKey());
    ASSERT_TRUE(servers.startSsh()) << servers.error();
    EXPECT_FALSE(mvr::scp_to_Velmora("127.0.0.1", pc.file("cal").c_str(), "/mnt/app/mv_sys/cal/trevane.cal",
                                     BoardFileServers::kPassword, &size, &time, &speed, servers.scpLogin()));
    EXPECT_TRUE(mvrtest::logContains("The host key of 127.0.0.1:2222 has changed"));
    EXPECT_FALSE(exists(servers.calibrationFolder() + "/trevane.cal"));
    EXPECT_EQ(kvtest::readFile(servers.knownHostsPath()), known);
}

} // namespace
