/*
 * Drives the logger through its public calls and checks what comes out: the binary log read back
 * record by record, the text log as plain text, and the calls that hooks receive. Fixture tests
 * use a logger that writes into a folder of its own, so file contents can be compared exactly,
 * while the LoggerInstance tests work on the process-wide logger. Hooks are plain functions
 * without a context argument, so they report through globals of this file, and a test that counts
 * g_calls has to clear it first.
 */
#include "Internal/Reporting/LogFolder.h"
#include "Internal/Reporting/Logger.h"
#include "LogReading.h"
#include "TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <regex>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using kivora::Logger;

namespace {

using LoggerTest = kvtest::PrivateLoggerTest;

// The strings are copies, so a call can be checked after the logger has returned, whatever became
// of the pointers the hook was given.
struct HookCall {
    std::string file, function, message;
    int line, developer, level;
    bool noHooks;
};
// There is no lock here: the tests that install recordHook log from the test's own thread only.
std::vector<HookCall> g_calls;
void recordHook(const char* file, int line, const char* function, int developer, int level,
                bool noHooks, const char* message)
{
    // The initializer follows the member order of HookCall, not the parameter order. Line,
    // developer and level are all int, so swapping them would still compile.
    g_calls.push_back({file, function, message, line, developer, level, noHooks});
}

// Has 4 + 2 + 2 + 8 = 16 bytes without padding between the members.
struct Guid16 {
    std::uint32_t a;
    std::uint16_t b, c;
    std::uint8_t d[8];
};

Logger::LogMsgCallback hook(std::uint8_t idByte)
{
    Logger::LogMsgCallback cb;
    // Only the last byte varies, so hook(1) and hook(2) are told apart only if the comparison of
    // ids reaches the end of the id.
    const Guid16 guid{0x12345678, 1, 2, {0, 0, 0, 0, 0, 0, 0, idByte}};
    cb.id = kivora::logHookId(guid);
    cb.function = recordHook;
    return cb;
}

}  // namespace

TEST(LoggerNames, LevelNamesAndLogName)
{
    EXPECT_STREQ(Logger::levelName(0), "STATUS");
    EXPECT_STREQ(Logger::levelName(1), "WARN");
    EXPECT_STREQ(Logger::levelName(2), "ERROR");
    EXPECT_STREQ(Logger::levelName(3), "UNKNWN");
    EXPECT_STREQ(Logger::levelName(-1), "UNKNWN");
    Logger logger;
    // Nothing was set on this logger, so this is its default name. RollOverTests.cpp spells out
    // the same name in its file names, so both must change together.
    EXPECT_EQ(logger.getLogName(), "ReportingTests");
}

TEST(LoggerNames, QualifiedFunctionNames)
{
    using kivora::detail::qualifiedFunctionName;
    struct Case {
        const char* decorated;
        const char* name;
    };
    // The std::function case shows why cutting at a parenthesis is not enough: the first one would
    // leave "std::function<void", the last one would keep part of the parameter list. The other
    // cases cover a leading "static", a trailing const, a template note in brackets, a lambda
    // suffix and a destructor.
    const Case cases[] = {
        {"int main(int, char**)", "main"},
        {"static kivora::Logger* kivora::Logger::getInstance()", "kivora::Logger::getInstance"},
        {"void mvr::VexalThread::run() const", "mvr::VexalThread::run"},
        {"void a::B::h(T) [with T = int]", "a::B::h"},
        {"a::B::g() const::<lambda(int)>", "a::B::g"},
        {"std::function<void(int)> a::f(int (*)(int))", "a::f"},
        {"a::B::~B()", "a::B::~B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qualifiedFunctionName(c.decorated), c.name) << c.decorated;
    }
}

TEST_F(LoggerTest, PublicMessagesReachBothFilesDeveloperMessagesOnlyTheBinaryLog)
{
    // The statement after this call takes __LINE__ - 1 as the call's line, so nothing, not even a
    // comment, may come between the two.
    KV_LOG_TO(&logger, kivora::LOG_PUBLIC, kivora::LOG_WARN, "public %d", 1);
    const int publicLine = __LINE__ - 1;
    KV_LOG_TO(&logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "developer %s", "two");

    const std::string text = kvtest::readFile(textPath());
    // The level is padded on the left to six characters, the width of "STATUS". regex_match has to
    // cover the whole text, so a developer message in this file would fail the test.
    const std::regex lineForm(
        "Kivora Log File\n[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
        "\\[  WARN\\] public 1\n");
    EXPECT_TRUE(std::regex_match(text, lineForm)) << text;

    const auto log = kvtest::readLog(binaryPath());
    ASSERT_TRUE(log.ok);
    // One version marker and two messages. The assertion must stop the test here because the
    // indices below rely on it.
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_TRUE(log.lines[0].isVersionMarker());
    EXPECT_EQ(log.lines[0].markerVersion(), 2u);
    const auto& first = log.lines[1];
    EXPECT_STREQ(first.message, "public 1");
    // The stored length counts the terminating zero: 8 characters give 9.
    EXPECT_EQ(first.messageLength, std::strlen("public 1") + 1);
    EXPECT_EQ(first.developer, 0);
    EXPECT_EQ(first.level, 1);
    EXPECT_EQ(first.line, publicLine);
    EXPECT_EQ(first.processId, static_cast<std::uint64_t>(getpid()));
    EXPECT_NE(first.threadId, 0u);
    EXPECT_NE(std::string(first.sourceFile).find("LoggerTests.cpp"), std::string::npos);
    // TEST_F builds the class name from its two arguments and "_Test", so renaming the test means
    // changing this string. The test stands outside the unnamed namespace, hence no prefix.
    EXPECT_STREQ(first.function,
                 "LoggerTest_PublicMessagesReachBothFilesDeveloperMessagesOnlyTheBinaryLog_Test::"
                 "TestBody");
    EXPECT_GE(first.time.year, 2024);
    EXPECT_STREQ(log.lines[2].message, "developer two");
    EXPECT_EQ(log.lines[2].developer, 1);
    EXPECT_EQ(log.lines[2].level, 2);
}

// A shared library carries its own logger: in one process both write the
// program's files (another process stays shut out, see LogProcesses).
TEST_F(LoggerTest, TwoLoggersOfOneProcessBothWriteItsFiles)
{
    kivora::Logger module;
    module.setLogDirectory(nullptr, nullptr, dir.path().c_str());
    // If the paths differed, the two loggers would not meet in one file and the rest would prove
    // nothing.
    ASSERT_EQ(module.getLogFilePath(), binaryPath());
    KV_LOG_TO(&logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "from the program");
    KV_LOG_TO(&module, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "from a module");
    // Writing through the first logger again matters: if it kept a write position of its own, it
    // would now overwrite the module's record.
    KV_LOG_TO(&logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "the program again");
    std::vector<std::string> messages;
    for (const auto& r : kvtest::records(kvtest::readLog(binaryPath())))
        messages.emplace_back(r.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"from the program", "from a module", "the program again"}));
    const std::string text = kvtest::readFile(textPath());
    EXPECT_NE(text.find("from a module"), std::string::npos) << text;
    EXPECT_NE(text.find("the program again"), std::string::npos) << text;
}

TEST_F(LoggerTest, LongMessagesAreCutToWhatEachOutputHolds)
{
    g_calls.clear();
    logger.addCallback(hook(1));
    // 3000 characters exceed both limits: 2047 for hooks and the text log, 511 for the binary
    // record.
    const std::string longText(3000, 'x');
    logger.logMessage("file.cpp", 7, "f", 0, 0, false, "%s", longText.c_str());

    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].message.size(), 2047u);
    const std::string text = kvtest::readFile(textPath());
    EXPECT_NE(text.find(std::string(2047, 'x') + "\n"), std::string::npos);
    // Together with the search above this fixes the length at exactly 2047: that many are found
    // before the line end, and one more is not.
    EXPECT_EQ(text.find(std::string(2048, 'x')), std::string::npos);

    // The binary record keeps 511 characters and stays readable.
    const std::string longName(700, 'n');
    // Source name and function name are cut at 511 as well. Reading this record back also shows
    // that the reader finds its way past the cut one before it.
    logger.logMessage(longName.c_str(), 8, longName.c_str(), 0, 0, true, "after");
    const auto recs = kvtest::records(kvtest::readLog(binaryPath()));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(std::string(recs[0].message), std::string(511, 'x'));
    // 511 characters and the terminating zero.
    EXPECT_EQ(recs[0].messageLength, 512u);
    EXPECT_EQ(std::string(recs[1].sourceFile), std::string(511, 'n'));
    EXPECT_EQ(std::string(recs[1].function), std::string(511, 'n'));
    EXPECT_STREQ(recs[1].message, "after");
}

TEST_F(LoggerTest, HooksAreCalledOncePerIdAndSkippedOnRequest)
{
    g_calls.clear();
    logger.addCallback(hook(1));
    logger.addCallback(hook(1));
    logger.addCallback(hook(2));
    logger.logMessage("a.cpp", 3, "ns::f", 1, 2, false, "m%d", 1);
    // Three additions but two distinct ids, so one message makes two calls.
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].file, "a.cpp");
    EXPECT_EQ(g_calls[0].line, 3);
    EXPECT_EQ(g_calls[0].function, "ns::f");
    EXPECT_EQ(g_calls[0].developer, 1);
    EXPECT_EQ(g_calls[0].level, 2);
    EXPECT_FALSE(g_calls[0].noHooks);
    EXPECT_EQ(g_calls[0].message, "m1");

    // The noHooks argument is true, so the count stays at 2.
    logger.logMessage("a.cpp", 4, "ns::f", 0, 0, true, "quiet");
    EXPECT_EQ(g_calls.size(), 2u);

    Logger::LogMsgCallback other = hook(1);
    other.function = nullptr;  // same id, another record
    logger.removeCallback(other);
    logger.logMessage("a.cpp", 5, "ns::f", 0, 0, false, "m2");
    // Removal goes by id alone, so the record with the null function took out hook(1). Only
    // hook(2) is left, which raises the count from 2 to 3 and not to 4.
    EXPECT_EQ(g_calls.size(), 3u);
    logger.clearCallbacks();
    logger.logMessage("a.cpp", 6, "ns::f", 0, 0, false, "m3");
    EXPECT_EQ(g_calls.size(), 3u);
}

TEST(LoggerInstance, DefaultLoggerIsInstalledUntilReplaced)
{
    Logger* first = Logger::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Logger::getInstance(), first);
    {
        // The inner scope ends this logger while it is still installed. Without the reinstating,
        // getInstance would hand out a pointer to a destroyed object.
        Logger mine;
        Logger::setInstance(&mine);
        EXPECT_EQ(Logger::getInstance(), &mine);
    }
    // Destroying the installed logger reinstates the default one.
    EXPECT_EQ(Logger::getInstance(), first);
    // Null means the default logger, not no logger.
    Logger::setInstance(nullptr);
    EXPECT_EQ(Logger::getInstance(), first);
}

TEST(LoggerInstance, MacrosWriteThroughTheProcessLogger)
{
    KV_STATUS("status %d", 1);
    KV_WARN("warn");
    KV_ERROR("error");
    KV_DEV_STATUS("dev status");
    KV_DEV_WARN("dev warn");
    KV_DEV_ERROR("dev error");
    Logger* logger = Logger::getInstance();
    // The test wrapper points the process logger at a private folder.
    EXPECT_EQ(logger->getLogDirectory(), std::string(std::getenv("KIVORA_LOG_DIRECTORY")) + "/");
    const auto recs = kvtest::records(kvtest::readLog(logger->getLogFilePath()));
    // The count is exact, so nothing else may have logged to this file before, neither an earlier
    // run nor another test through the process logger.
    ASSERT_EQ(recs.size(), 6u);
    const struct {
        const char* message;
        int developer, level;
    } expected[] = {{"status 1", 0, 0},   {"warn", 0, 1},     {"error", 0, 2},
                    {"dev status", 1, 0}, {"dev warn", 1, 1}, {"dev error", 1, 2}};
    for (std::size_t i = 0; i < recs.size(); ++i) {
        EXPECT_STREQ(recs[i].message, expected[i].message);
        EXPECT_EQ(recs[i].developer, expected[i].developer);
        EXPECT_EQ(recs[i].level, expected[i].level);
        EXPECT_STREQ(recs[i].function, "LoggerInstance_MacrosWriteThroughTheProcessLogger_Test::TestBody");
    }
}

namespace {
Logger* g_reentered = nullptr;
int g_reentries = 0;
void reenteringHook(const char*, int, const char*, int, int, bool, const char* message)
{
    // The inner message is logged with hooks allowed and may come back here. Its text differs from
    // "outer", which ends the recursion after one level.
    if (std::string(message) == "outer" && g_reentered) {
        ++g_reentries;
        g_reentered->logMessage("hook.cpp", 1, "hook", 1, 0, false, "from the hook");
    }
}
}  // namespace

TEST_F(LoggerTest, AHookMayLogAgainOnItsThread)
{
    g_reentered = &logger;
    Logger::LogMsgCallback cb;
    cb.id.fill(9);
    cb.function = reenteringHook;
    logger.addCallback(cb);
    // A logger that held a non-recursive lock while calling its hooks would hang in this call.
    logger.logMessage("f.cpp", 1, "f", 0, 0, false, "outer");
    g_reentered = nullptr;
    EXPECT_EQ(g_reentries, 1);
    const auto recs = kvtest::records(kvtest::readLog(binaryPath()));
    ASSERT_EQ(recs.size(), 2u);
    // The outer record comes first, so it has to be written before the hooks run.
    EXPECT_STREQ(recs[0].message, "outer");
    EXPECT_STREQ(recs[1].message, "from the hook");
}

TEST_F(LoggerTest, ThreadsLoggingAtOnceLeaveEveryRecordWhole)
{
    constexpr int kThreads = 8, kMessages = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kMessages; ++i) {
                // Odd i are developer messages, which makes 150 public ones for each thread. Hooks
                // are skipped, so only the files are shared between the threads.
                logger.logMessage("t.cpp", i, "worker", i % 2, 0, true, "thread %d message %d", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto recs = kvtest::records(kvtest::readLog(binaryPath()));
    ASSERT_EQ(recs.size(), static_cast<std::size_t>(kThreads * kMessages));
    // The next message number expected from each thread. Records of different threads may
    // interleave freely, but a lost, doubled or reordered one breaks its thread's count.
    std::vector<int> next(kThreads, 0);
    for (const auto& rec : recs) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(rec.message, "thread %d message %d", &t, &i), 2) << rec.message;
        // Must be an assertion, since t indexes next below.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]++);  // each thread's messages in its own order
        EXPECT_EQ(rec.line, i);
    }
    // The text log holds the public half, one whole line each.
    const std::string text = kvtest::readFile(textPath());
    // One header line and 8 * 300 / 2 = 1200 public messages make 1201 line ends.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + kThreads * kMessages / 2);
}
