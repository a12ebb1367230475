/*
 * Runs a child program that faults or walks its own stack, then reads the log the child left
 * behind and checks the records. The child must have ended before its log is read, so each test
 * waits for it first. The fault test depends on the order of the records, the other test only on
 * how many there are.
 */
#include "Internal/Reporting/Logger.h"
#include "LogRecords.h"
#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string kChild = std::string(kvtest::binDir()) + "/KvVexalTestChild";

std::vector<kivora::LogLine> readChildLog()
{
    return kvtest::logRecords(std::string(std::getenv("KIVORA_LOG_DIRECTORY")) +
                              "/KvVexalTestChild.kvl");
}

bool contains(const kivora::LogLine& line, const char* text)
{
    return std::string(line.message).find(text) != std::string::npos;
}

}  // namespace

TEST(StackWalker, AFaultIsLoggedWithItsStackAndEndsTheProcess)
{
    kvtest::Child child(kChild, {"segv"});
    // A death by signal is reported as 128 plus the signal number, 139 for SIGSEGV.
    EXPECT_EQ(child.wait(), 128 + SIGSEGV) << child.output();
    const auto recs = readChildLog();
    // Guards the fixed indexes 0 to 2 used below.
    ASSERT_GE(recs.size(), 4u);
    EXPECT_STREQ(recs[0].message, "before the fault");
    ASSERT_TRUE(contains(recs[1], "Fault signal 11")) << recs[1].message;
    EXPECT_EQ(recs[1].level, kivora::LOG_ERROR);
    EXPECT_EQ(recs[1].developer, 0);

    // Every further line is a developer STATUS record of the walk: set-up,
    // modules, then the frames, the faulting function first.
    std::size_t firstFrame = 0, modules = 0;
    for (std::size_t i = 2; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].developer, 1) << recs[i].message;
        EXPECT_EQ(recs[i].level, kivora::LOG_STATUS) << recs[i].message;
        EXPECT_STREQ(recs[i].function, "mvr::VexalStackWalker::OnOutput");
        modules += contains(recs[i], "Module: ");
        if (!firstFrame && std::string(recs[i].message).rfind("#0 ", 0) == 0) {
            firstFrame = i;
        }
    }
    EXPECT_TRUE(contains(recs[2], "Stack walker"));
    EXPECT_GE(modules, 2u);
    ASSERT_NE(firstFrame, 0u);
    EXPECT_TRUE(contains(recs[firstFrame], "kvTestFaultHere")) << recs[firstFrame].message;
    bool sawMain = false;
    // The walk has to reach as far up as main, and the child must not have carried on past the
    // faulting call.
    for (std::size_t i = firstFrame; i < recs.size(); ++i) {
        sawMain = sawMain || contains(recs[i], "(main+");
        EXPECT_FALSE(contains(recs[i], "after the fault"));
    }
    EXPECT_TRUE(sawMain);
}

TEST(StackWalker, TheProcessIsDescribedOnlyAtTheFirstWalk)
{
    kvtest::Child child(kChild, {"walk"});
    ASSERT_EQ(child.wait(), 0) << child.output();
    const auto recs = readChildLog();
    int setups = 0, walks = 0;
    for (const auto& line : recs) {
        // Each match adds 1. Two walks with a single set-up line show that the process description
        // is not repeated.
        setups += contains(line, "Stack walker");
        walks += contains(line, "kvTestWalkHere()");
    }
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(walks, 2);
}
