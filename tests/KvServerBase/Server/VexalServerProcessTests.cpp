// Two server processes on one machine: the second logs the another-instance
// line and ends its start-up; the first keeps running and stops cleanly.
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

std::string hostPath() { return std::string(kvtest::binDir()) + "/KvServerTestHost"; }

// True when a TCP connection to the client port on loopback is accepted.
bool clientPortAccepts()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(50010);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST(VexalServerProcess, SecondInstanceLogsAndExitsWhileFirstRuns)
{
    kvtest::Child first(hostPath(), {});
    ASSERT_TRUE(kvtest::waitFor([&] { return first.output().find("ready") != std::string::npos; }))
        << first.output();
    // The first one serves clients on its listener.
    EXPECT_TRUE(kvtest::waitFor(clientPortAccepts));

    kvtest::Child second(hostPath(), {});
    EXPECT_EQ(second.wait(), 3);
    const std::string out = second.output();
    EXPECT_NE(out.find("Another instance of the Kivora Tracking Server detected. This instance will now exit.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Caught exception: \"Another instance of the %s detected. This instance will now exit.\" in: "
                       "InitVexal"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("ready"), std::string::npos);

    EXPECT_TRUE(first.running());
    EXPECT_TRUE(clientPortAccepts());
    first.kill(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.output();
}

TEST(VexalServerProcess, NameIsFreeAgainAfterTheFirstEnds)
{
    {
        kvtest::Child first(hostPath(), {});
        ASSERT_TRUE(kvtest::waitFor([&] { return first.output().find("ready") != std::string::npos; }));
        first.kill(SIGTERM);
        ASSERT_EQ(first.wait(), 0);
    }
    kvtest::Child again(hostPath(), {});
    ASSERT_TRUE(kvtest::waitFor([&] { return again.output().find("ready") != std::string::npos; }))
        << again.output();
    again.kill(SIGTERM);
    EXPECT_EQ(again.wait(), 0);
}
