// The shell's logic without a window: options and the log pane's line
// format, filter and limit.
#include <gtest/gtest.h>
#include <regex>

#include "KvTrackingServer/ServerShell.h"
#include "TestSupport.h"

using namespace kivora::shell;

namespace {

TEST(ShellOptionsTest, LogDirOptionSetsTheLogFolderInAnyCase)
{
    struct Case {
        std::vector<std::string> args;
        // Holds nothing when the variable must stay unset, which differs from an empty string:
        // "-LOGDIR=" sets the variable to an empty value, while "LOGDIR=/x" without the dash and
        // "-LOGDIRX" do not touch it.
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {{"prog", "-LOGDIR=/tmp/a"}, "/tmp/a"},
        {{"prog", "-logdir=/tmp/b", "-VISIBLE=0"}, "/tmp/b"},
        {{"prog", "-LOGDIR="}, ""},
        {{"prog", "-VISIBLE=1", "-VISIBLE="}, std::nullopt},
        {{"prog", "LOGDIR=/x", "-LOGDIRX"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Unsets the variable for each case, so a folder left by the case before cannot pass for
        // this one's result.
        kvtest::ScopedEnv env("KIVORA_LOG_DIRECTORY", std::nullopt);
        std::vector<char*> argv;
        std::vector<std::string> copy = c.args;
        // The pointers lead into the strings of copy, which is complete by now and is not resized
        // while argv is in use.
        for (auto& a : copy)
            argv.push_back(a.data());
        // Ends the array as main receives it: the null follows the last argument and is not part
        // of the count.
        argv.push_back(nullptr);
        applyCommandLineOptions(static_cast<int>(copy.size()), argv.data());
        const char* value = std::getenv("KIVORA_LOG_DIRECTORY");
        EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.folder) << c.args[1];
    }
}

TEST(LogPaneTest, LinesCarryTheTimeAndLevelLetterAndFollowTheDisplayLevel)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct Case {
        int developer;
        int level;
        bool noHooks;
        int displayLevel;
        const char* letter;  // null: not shown
    };
    // Levels 0, 1 and 2 give S, W and E. A developer line needs display level 1, and a line marked
    // noHooks stays out even then.
    const Case cases[] = {
        {0, 0, false, 0, "S"}, {0, 1, false, 0, "W"}, {0, 2, false, 0, "E"}, {1, 0, false, 0, nullptr},
        {1, 2, false, 1, "E"}, {0, 0, true, 1, nullptr},
    };
    for (const Case& c : cases) {
        const auto line = formatPaneLine(c.developer, c.level, c.noHooks, "hello", c.displayLevel, now);
        if (!c.letter) {
            EXPECT_FALSE(line);
            continue;
        }
        ASSERT_TRUE(line);
        // The time is checked by its form, not its value, and the line must end in a carriage
        // return and a newline.
        EXPECT_TRUE(std::regex_match(*line, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[)" +
                                                       std::string(c.letter) + R"(\] hello\r\n)")))
            << *line;
    }
    // A text of 2044 characters is the longest accepted. One more and there is no line at all, not
    // a shortened one, and a null text gives none either.
    EXPECT_TRUE(formatPaneLine(0, 0, false, std::string(2044, 'x').c_str(), 0, now));
    EXPECT_FALSE(formatPaneLine(0, 0, false, std::string(2045, 'x').c_str(), 0, now));
    EXPECT_FALSE(formatPaneLine(0, 0, false, nullptr, 0, now));
}

TEST(LogPaneTest, DisplayLevelValues)
{
    struct Case {
        const char* value;
        int level;
    };
    // Letter case does not matter, and an unset, empty or unknown value falls back to 0.
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"PUBLIC", 0}, {"public", 0}, {"DEV", 1}, {"dEv", 1}, {"STATUS", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(displayLevelFrom(c.value), c.level) << (c.value ? c.value : "(unset)");
}

TEST(LogPaneTest, AtTheLimitTheOldestTextIsCutWithTenToSpare)
{
    struct Case {
        size_t limit, current, length, cut;
    };
    // Text that just fits is left alone, as 50 + 50 at a limit of 100. Otherwise the cut is the
    // excess plus ten: 60 + 50 is 10 over, so 20 go. It cannot exceed what the pane holds: 5 + 200
    // would ask for 115 but cuts 5.
    const Case cases[] = {
        {100, 50, 50, 0}, {100, 60, 50, 20}, {100, 100, 1, 11}, {100, 5, 200, 5}, {0xA00000, 0xA00000 - 5, 10, 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paneCutLength(c.limit, c.current, c.length), c.cut) << c.current << "+" << c.length;
}

}  // namespace
