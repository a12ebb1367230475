// The C application: it builds against the SDK header with a C compiler
// and passes its table of opcodes against the core library.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

TEST(KivoraCProgram, RunsItsTableOfOpcodes)
{
    const std::string bin = kvtest::binDir();
    kvtest::TempDir edid;  // no monitors
    kvtest::ScopedEnv noMonitors("KIVORA_EDID_DIRECTORY", edid.path());
    kvtest::Child child(bin + "/KivoraCProgram", {bin + "/" KV_KIVORA_FILE});
    const int code = child.wait(std::chrono::seconds(60));
    const std::string output = child.output();
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("failures: 0"), std::string::npos) << output;
    EXPECT_NE(output.find("eye 3 (0x6A): 4"), std::string::npos) << output;
    EXPECT_NE(output.find("displays 0, viewport 1920x1080"), std::string::npos) << output;
}

}  // namespace
