// The converter's run in process: the wait for tracking with its dots and
// time-out, exceptions while connecting, and the audience and function name
// of each message in the log.
#include "KvTrackableFileConverter/TrackableFileConverter.h"

#include "ConverterServer.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using convertertest::ConverterServer;
using kivora::tools::runTrackableFileConverter;
using kivora::tools::TrackableFileConverterOptions;

// Handed to the client that options() builds. The retry pause, event wait and poll period are cut
// to between 10 and 200 ms, so that a run spends little time waiting.
mvr::VexalClientTiming fastTiming()
{
    mvr::VexalClientTiming timing;
    timing.startupMutexWaitMs = 2000;
    timing.startupRetryPauseMs = 10;
    timing.startupEventWaitMs = 200;
    timing.pollPeriodMs = 20;
    return timing;
}

// readyWaitMs is how long the run may wait for tracking: 60000 where it must outlast the not-ready
// answers, 200 where it has to run out.
TrackableFileConverterOptions options(int readyWaitMs)
{
    TrackableFileConverterOptions o;
    o.readyWaitMs = readyWaitMs;
    o.readyPollMs = 20;
    // The run itself calls this factory, so a test can swap in one that throws and see how the run
    // reports it.
    o.makeClient = [] {
        return std::make_unique<mvr::VexalClient>("ConvertTrackableFile", "", "", "converter", "",
                                                  "KVTrackingServer.exe", "VexalIpc", false, fastTiming(),
                                                  std::make_shared<mvr::NoServerService>());
    };
    return o;
}

// Member order matters: m_emptyDir is declared before m_noServerProgram, whose initializer reads
// its path, and so also outlives it.
class ConverterRun : public ::testing::Test {
protected:
    ConverterRun() : m_noServerProgram("KIVORA_VEXAL_SERVER_DIRECTORY", m_emptyDir.path())
    {
        kvtest::writeFile(m_dir.file("wand.tra"), "kit file");
    }
    kvtest::TempDir m_dir;
    kvtest::TempDir m_emptyDir;
    kvtest::ScopedEnv m_noServerProgram;
};

} // namespace

TEST_F(ConverterRun, WaitsUntilTrackingRunsThenSends)
{
    ConverterServer server;
    // The server counts a question before comparing it with this number, so questions 1 to 3 get
    // "not ready" and question 4 gets the ready flags.
    server.setNotReadyAnswers(3);
    ASSERT_TRUE(server.start());
    testing::internal::CaptureStdout();
    const int result = runTrackableFileConverter({m_dir.file("wand.tra"), "2"}, options(60000));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(server.readyQuestions(), 4);
    // One dot for each of the three not-ready answers, then a newline that ends the row once
    // tracking runs.
    EXPECT_EQ(out, "...\n");
    ASSERT_EQ(server.requests().size(), 1u);
    const int32_t index = server.requests()[0].value; // a packed field
    EXPECT_EQ(index, 2);
}

TEST_F(ConverterRun, TrackingThatNeverRunsEndsTheWait)
{
    ConverterServer server;
    // The same flags that setNotReadyAnswers() gives, but for every question, so only the time-out
    // can end the wait.
    server.setReady(mvr::ReadyFlags{1, 1, 0, 1});
    ASSERT_TRUE(server.start());
    kvtest::LogCapture log(true);
    EXPECT_EQ(runTrackableFileConverter({m_dir.file("wand.tra")}, options(200)),
              kivora::tools::kConverterServerNotReady);
    // The wait is 200 ms, so the logged seconds start with "0."; the digits after that vary from
    // run to run and are left unchecked.
    EXPECT_TRUE(
        log.contains("DEV ERROR main: Kivora Tracking Server failed to get into ready state after 0."))
        << log.text();
    EXPECT_TRUE(log.contains(" sec.\n"));
    EXPECT_GE(server.readyQuestions(), 2);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConverterRun, ExceptionsWhileConnectingAreReported)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<mvr::VexalClient>()> make;
        const char* log;
    };
    // The lambdas only throw, so their return type is spelled out: it would otherwise be deduced
    // as void and not fit the std::function. The thrown int has no what() text, hence "Unknown".
    const Case cases[] = {
        {"standard exception",
         []() -> std::unique_ptr<mvr::VexalClient> { throw std::runtime_error("no sockets"); },
         "DEV ERROR main: Exception trying to connect to Kivora Tracking Server: no sockets."},
        {"other exception", []() -> std::unique_ptr<mvr::VexalClient> { throw 42; },
         "DEV ERROR main: Exception trying to connect to Kivora Tracking Server: Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::LogCapture log(true);
        TrackableFileConverterOptions o = options(1000);
        o.makeClient = c.make;
        EXPECT_EQ(runTrackableFileConverter({m_dir.file("wand.tra")}, o),
                  kivora::tools::kConverterConnectException);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
}

TEST_F(ConverterRun, MessagesGoToTheLogWithTheirAudienceAndFunction)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int result;
        std::string log;
    };
    // No ConverterServer runs here, so the last case passes the argument checks and fails at
    // client start. The results are the full values behind the program's exit codes: -1 is seen as
    // 255, -5 as 251.
    const Case cases[] = {
        {"usage",
         {},
         -1,
         "STATUS PrintArgs: Usage: kvTrackableToXmlApp <source-file> <trackable-index: default=0>\n"
         "STATUS PrintArgs: If the file has the .tra extension"},
        {"empty name", {""}, -2, "ERROR main: Invalid source-file name!\n"},
        {"missing",
         {m_dir.file("x.tra")},
         -3,
         "ERROR main: Cannot find source-file: " + m_dir.file("x.tra") + "\n"},
        {"index", {m_dir.file("wand.tra"), "-5"}, -4, "ERROR main: Invalid trackable-index: -5\n"},
        {"no server",
         {m_dir.file("wand.tra")},
         -5,
         "DEV ERROR main: Failed to start the core Tracker Client: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so that a message from an earlier case cannot satisfy this
        // one.
        kvtest::LogCapture log(true);
        testing::internal::CaptureStdout();
        const int result = runTrackableFileConverter(c.args, options(1000));
        // The text is dropped, but the call is needed: GoogleTest allows one stdout capture at a
        // time, and the next case starts another.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        // contains() would also find "ERROR main: ..." inside "DEV ERROR main: ...", so a message
        // expected without the prefix is checked again with it.
        if (c.log.rfind("DEV", 0) != 0) {
            EXPECT_FALSE(log.contains("DEV " + c.log)) << "a public message";
        }
    }
}
