// The client testers' command line: "-LOGDIR=" (any case) becomes the
// library log folder variable and is skipped, "-DISPLAYLOG=" is an ordinary
// option, values with blanks are quoted and the option text keeps to 259
// characters, leaving out whole arguments that do not fit.
#include "KvCameraViewCore/ViewerCommandLine.h"

#include <gtest/gtest.h>

using namespace kivora::viewers;

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

TEST(TesterCommandLine, LogFolderAndOptionsByTheTestersRules)
{
    const std::string a250(250, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string options;
        Environment environment;
        std::vector<std::string> dropped;
    };
    const Case cases[] = {
        {"nothing", {}, "", {}, {}},
        {"log folder", {"-LOGDIR=/var/tmp/logs"}, "", {{"KIVORA_VEXAL_LOG_DIRECTORY", "/var/tmp/logs"}}, {}},
        {"log folder in any case",
         {"-logDir=/l", "-SERVER=host"},
         "-SERVER=host",
         {{"KIVORA_VEXAL_LOG_DIRECTORY", "/l"}},
         {}},
        {"display log is an option", {"-DISPLAYLOG=dev"}, "-DISPLAYLOG=dev", {}, {}},
        {"a value with a blank is quoted",
         {"-SERVER=my host", "-STACKWALK=1"},
         "-SERVER=\"my host\" -STACKWALK=1",
         {},
         {}},
        {"a trailing blank is not", {"-SERVER=host "}, "-SERVER=host ", {}, {}},
        {"an argument beyond the limit is left out whole",
         {a250, "-SERVER=remote"},
         a250,
         {},
         {"-SERVER=remote"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewerCommandLine line = parseViewerCommandLine(c.arguments, kTesterCommandLine);
        EXPECT_EQ(line.options, c.options);
        EXPECT_EQ(line.environment, c.environment);
        EXPECT_EQ(line.dropped, c.dropped);
        EXPECT_LE(line.options.size(), kOptionTextLimit);
    }
}

TEST(TesterCommandLine, TheViewersKeepTheirOwnLogVariables)
{
    const ViewerCommandLine line = parseViewerCommandLine({"-LOGDIR=/l", "-DISPLAYLOG=warn"});
    EXPECT_EQ(line.options, "");
    EXPECT_EQ(line.environment,
              (Environment{{"KIVORA_LOG_DIRECTORY", "/l"}, {"KIVORA_VEXAL_DISPLAY_LOG", "WARN"}}));
}

} // namespace
