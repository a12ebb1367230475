// The camera list generator as a child process over the simulated rig: the
// cameras present come from KIVORA_CAMERA_NUMBERS, the list file from the
// command line or the default name in the working folder.
#include "TestSupport.h"
#include "ToolChild.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string program()
{
    // KV_GENERATOR_PROGRAM has to be a string literal, since it is joined to the "/" at compile
    // time.
    return std::string(kvtest::binDir()) + "/" KV_GENERATOR_PROGRAM;
}

std::string golden(const char* name)
{
    return kvtest::readFile(std::string(kvtest::sourceDir()) + "/tests/CameraListGenerator/golden/" + name);
}

bool exists(const std::string& path)
{
    // With the error code, a path that cannot be examined counts as absent instead of throwing and
    // ending the test.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The same rig seen through the process: printed IDs are zero-based, so the camera listed with ID
// 3 is number 4 in KIVORA_CAMERA_NUMBERS.
const char* const kFourCameraLines = "Cameras:\n"
                                     "Camera #0: ID:  3 SN:    40101\n"
                                     "Camera #1: ID:  1 SN:    40377\n"
                                     "Camera #2: ID:  0 SN:    40512\n"
                                     "Camera #3: ID:  2 SN:    40968\n";

TEST(GeneratorProcess, TheRigDecidesTheListAndTheExitCode)
{
    kvtest::TempDir dir;
    // The child runs in "work", one level below the temporary folder. Files that a case places
    // beside it are reached with "../", and "work" itself can be checked for leftovers at the end.
    std::filesystem::create_directories(dir.file("work"));
    struct Case {
        const char* name;
        // An unset value and an empty one differ: nullopt adds no variable and gives the full rig,
        // while an empty string names no cameras at all.
        std::optional<std::string> cameras; // KIVORA_CAMERA_NUMBERS; nullopt: the whole rig
        std::vector<std::string> arguments;
        int exitCode;
        std::string file;       // relative to the working folder
        const char* goldenFile; // null: no file
        std::string output;     // a part of what it prints
    };
    // In the camera list, "4=3" gives camera 4 the ID 3 and "2!" makes camera 2 fail to open. The
    // exit code 255 is the generator's -1 cut to the eight bits a process can return. Where the
    // output path is a folder or empty there is no file name to look for, so those cases name a
    // path that no case writes.
    const Case cases[] = {
        {"four cameras, default name",
         std::nullopt,
         {},
         0,
         "list_pelorin.xml",
         "four_cameras.xml",
         kFourCameraLines},
        {"four listed explicitly",
         std::string("4,3,2,1"),
         {"-OUTFILE=" + dir.file("four.xml")},
         0,
         "../four.xml",
         "four_cameras.xml",
         kFourCameraLines},
        {"two-camera list",
         std::nullopt,
         {"-2cam=true", "-OUTFILE=two.xml"},
         0,
         "two.xml",
         "two_cameras.xml",
         kFourCameraLines},
        {"yes keeps four",
         std::nullopt,
         {"-2CAM=yes", "-OUTFILE=yes.xml"},
         0,
         "yes.xml",
         "four_cameras.xml",
         "Cameras:\n"},
        {"three cameras",
         std::string("1,2,3"),
         {"-OUTFILE=three.xml"},
         255,
         "three.xml",
         nullptr,
         "Found 3 cameras, 4 are needed: no camera list written."},
        // Four cameras listed are not enough: each must open, with its own ID.
        {"IDs 1, 2, 3, 3",
         std::string("1,2,3,4=3"),
         {"-OUTFILE=repeated.xml"},
         255,
         "repeated.xml",
         nullptr,
         "Camera ID 3 was given to more than one camera: no camera list written."},
        {"an unopenable camera",
         std::string("1,2!,3,4"),
         {"-OUTFILE=unopened.xml"},
         255,
         "unopened.xml",
         nullptr,
         "could not be opened: no camera list written."},
        {"an ID beyond 4",
         std::string("1,2,3,4=5"),
         {"-OUTFILE=beyond.xml"},
         255,
         "beyond.xml",
         nullptr,
         "Camera ID 5 lies outside 1 to 4: no camera list written."},
        {"no cameras",
         std::string(""),
         {"-OUTFILE=none.xml"},
         255,
         "none.xml",
         nullptr,
         "Cameras:\nFound 0 cameras, 4 are needed: no camera list written."},
        {"unwritable path",
         std::nullopt,
         {"-OUTFILE=" + dir.file("missing/list.xml")},
         255,
         "../missing/list.xml",
         nullptr,
         "Cannot write the camera list '" + dir.file("missing/list.xml") + "': No such file or directory."},
        {"a folder as the path",
         std::nullopt,
         {"-OUTFILE=" + dir.path()},
         255,
         "../nothing.xml",
         nullptr,
         "Cannot write the camera list '" + dir.path() + "': not a regular file."},
        {"empty path",
         std::nullopt,
         {"-OUTFILE="},
         255,
         "list.xml",
         nullptr,
         "Cannot write the camera list '': no output file named."},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> env;
        // The variable is passed only to this child, so the test's own environment stays unchanged
        // between cases.
        if (c.cameras)
            env.emplace_back("KIVORA_CAMERA_NUMBERS", *c.cameras);
        // Reading from /dev/null gives the child an immediate end of input, so it cannot wait for
        // the keyboard.
        auto child = kvtest::childWithInput(program(), c.arguments, "/dev/null", dir.file("work"), env);
        // Waiting comes first, so that the output searched afterwards is that of a finished
        // process. It is printed with a failure, since the exit code alone does not tell the cases
        // of 255 apart.
        EXPECT_EQ(child->wait(), c.exitCode) << c.name << "\n" << child->output();
        // Only a part has to match, because the failing cases print the camera lines ahead of
        // their message.
        EXPECT_NE(child->output().find(c.output), std::string::npos) << c.name << "\n" << child->output();
        const std::string path = dir.file("work/" + c.file);
        if (c.goldenFile) {
            EXPECT_EQ(kvtest::readFile(path), golden(c.goldenFile)) << c.name;
            // Removed once compared, so that the next case cannot pass on an old file and the
            // final check finds only unexpected ones. This also clears "../four.xml", which that
            // check would not see.
            std::filesystem::remove(path);
        } else {
            EXPECT_FALSE(exists(path)) << c.name;
        }
    }
    // Nothing else was left in the working folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("work")));
}

} // namespace
