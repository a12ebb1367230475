// Two server processes on one machine: the second logs the another-instance
// line and ends its start-up; the first keeps running and stops cleanly.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

std::string hostPath() { return std::string(kvtest::binDir()) + "/KvServerTestHost"; }

}  // namespace

TEST(VexalServerProcess, SecondInstanceLogsAndExitsWhileFirstRuns)
{
    kvtest::Child first(hostPath(), {});
    ASSERT_TRUE(kvtest::waitFor([&] { return first.output().find("ready") != std::string::npos; }))
        << first.output();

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
