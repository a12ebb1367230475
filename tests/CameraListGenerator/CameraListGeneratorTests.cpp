// The camera list generator in process over the simulated cameras: its
// options, the order of the list, the file byte for byte, and the safe
// write of the file.
#include "CameraListGenerator/CameraListGenerator.h"

#include "Platform/Camera/CameraLibrary.h"
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace cl = kivora::cameralist;
using kivora::platform::CameraSimulator;

namespace {

// Expected lists are read from the source tree, so a change to the list's text has to be made in
// the golden files too.
std::string golden(const char* name)
{
    return kvtest::readFile(std::string(kvtest::sourceDir()) + "/tests/CameraListGenerator/golden/" + name);
}

// Everything written to a temporary stream.
std::string contents(std::FILE* f)
{
    // The stream was last written to, and C allows reading from it only after a flush or a
    // reposition. The rewind also makes the read start at the first byte.
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buffer[512];
    // A short read is appended with exactly the n bytes it returned, so zero bytes are kept. The
    // loop ends at the first read that returns nothing.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        out.append(buffer, n);
    return out;
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // directory_iterator returns entries in no fixed order, so they are sorted to compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CameraListOptions, TwoCamerasOnlyForTrueOrOneAndTheLastOutputFileCounts)
{
    struct Case {
        std::vector<std::string> arguments;
        bool two;
        std::string file;
    };
    // The value of -2CAM must match in full, in either case: "true1" and "yes" leave four cameras.
    // A later option replaces an earlier one, so TRUE followed by no ends as false. "-OUTFILE="
    // sets an empty name rather than keeping the default, while arguments lacking the dash or the
    // equals sign change nothing.
    const Case cases[] = {
        {{}, false, "list_pelorin.xml"},
        {{"-2CAM=TRUE"}, true, "list_pelorin.xml"},
        {{"-2cam=true"}, true, "list_pelorin.xml"},
        {{"-2CAM=1"}, true, "list_pelorin.xml"},
        {{"-2CAM=yes"}, false, "list_pelorin.xml"},
        {{"-2CAM=0"}, false, "list_pelorin.xml"},
        {{"-2CAM="}, false, "list_pelorin.xml"},
        {{"-2CAM=TRUE", "-2CAM=no"}, false, "list_pelorin.xml"},
        {{"-2CAM=true1"}, false, "list_pelorin.xml"},
        {{"-OUTFILE=/tmp/x.xml"}, false, "/tmp/x.xml"},
        {{"-outfile=a.xml", "-OutFile=b.xml"}, false, "b.xml"},
        {{"-OUTFILE="}, false, ""},
        {{"-OUTFILE", "OUTFILE=c.xml", "-2CAM", "other"}, false, "list_pelorin.xml"},
    };
    for (const Case& c : cases) {
        const cl::GeneratorOptions o = cl::parseGeneratorOptions(c.arguments);
        std::string name;
        for (const auto& a : c.arguments)
            name += "[" + a + "]";
        EXPECT_EQ(o.twoCameras, c.two) << name;
        EXPECT_EQ(o.outputFile, c.file) << name;
    }
}

TEST(CameraListOrder, FourCamerasByIdOneFourThreeTwoAndTwoCamerasFourThree)
{
    // The input holds the serial of ID n at position n - 1, whereas the list starts at ID 1 and
    // then runs downwards: IDs 1, 4, 3, 2 give 11, 44, 33, 22. The two-camera list takes only IDs
    // 4 and 3, hence 44, 33. Three serials give an empty list, not a shorter one.
    const std::vector<int> byPosition = {11, 22, 33, 44}; // IDs 1, 2, 3, 4
    EXPECT_EQ(cl::orderCameraList(byPosition, false), (std::vector<int>{11, 44, 33, 22}));
    EXPECT_EQ(cl::orderCameraList(byPosition, true), (std::vector<int>{44, 33}));
    EXPECT_TRUE(cl::orderCameraList({1, 2, 3}, false).empty());
}

TEST(CameraListFile, TheTextMatchesTheGoldenFilesByteForByte)
{
    // cameraListXml writes the serials in the order given, so they are passed here already in list
    // order: 40512 is ID 1, 40101 ID 4, 40968 ID 3 and 40377 ID 2.
    EXPECT_EQ(cl::cameraListXml({40512, 40101, 40968, 40377}), golden("four_cameras.xml"));
    EXPECT_EQ(cl::cameraListXml({40101, 40968}), golden("two_cameras.xml"));
    // The calibration library reads it back in the same order.
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("l.xml"), golden("four_cameras.xml"));
    std::vector<int> serials;
    ASSERT_TRUE(Trevane::ReadCameraListFile(dir.file("l.xml"), serials));
    EXPECT_EQ(serials, (std::vector<int>{40512, 40101, 40968, 40377}));
}

TEST(CameraListFile, TheWriteReplacesTheFileWholeOrLeavesItAlone)
{
    kvtest::TempDir dir;
    std::string error;
    const std::string path = dir.file("list.xml");
    ASSERT_TRUE(cl::writeCameraListFile(path, "first", error)) << error;
    EXPECT_EQ(kvtest::readFile(path), "first");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0044 is the read bit for group and others. A staging file made with owner-only rights would
    // fail here if it were renamed into place unchanged. The check needs a umask that leaves these
    // bits, such as 022, where 0666 becomes 0644.
    EXPECT_EQ(st.st_mode & 0044, 0044u); // readable like any new file
    ASSERT_TRUE(cl::writeCameraListFile(path, "second", error)) << error;
    EXPECT_EQ(kvtest::readFile(path), "second");

    std::filesystem::create_directories(dir.file("folder"));
    struct Case {
        const char* name;
        std::string path;
        const char* error;
    };
    // Each of these paths must be refused with its own message and without creating anything,
    // including the missing parent folders of the first.
    const Case cases[] = {
        {"missing folder", dir.file("no/such/list.xml"), "No such file or directory"},
        {"a folder", dir.file("folder"), "not a regular file"},
        {"empty", "", "no output file named"},
    };
    for (const Case& c : cases) {
        // Cleared so that a message left from the case before cannot satisfy the comparison.
        error.clear();
        EXPECT_FALSE(cl::writeCameraListFile(c.path, "text", error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // This lists only the direct children of the folder, so the inside of "folder" is checked
    // separately below.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"folder", "list.xml"})); // no staging files left
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
}

// The simulator and the camera manager are shared by the whole process. The simulator is therefore
// reset both before and after each test, so that removed cameras or a forced failure don't reach
// the next one.
class GeneratorRun : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    CameraLibrary::CameraManager& manager = CameraLibrary::Singleton<CameraLibrary::CameraManager>::X();
    kvtest::TempDir dir;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();

    void SetUp() override
    {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
    }
    void TearDown() override
    {
        std::fclose(out);
        std::fclose(err);
        sim.reset();
    }
    int run(std::vector<std::string> arguments)
    {
        // Added last, so by the rule that the last output file counts it wins over any other and
        // the list stays in the temporary folder.
        arguments.push_back("-OUTFILE=" + dir.file("list.xml"));
        return cl::runCameraListGenerator(arguments, out, err);
    }
};

// The IDs printed are zero-based: "ID:  3" is the camera the rig numbers 4. A list ordered by ID
// therefore cannot be read off these lines from top to bottom.
const char* const kFourCameraLines = "Cameras:\n"
                                     "Camera #0: ID:  3 SN:    40101\n"
                                     "Camera #1: ID:  1 SN:    40377\n"
                                     "Camera #2: ID:  0 SN:    40512\n"
                                     "Camera #3: ID:  2 SN:    40968\n";

TEST_F(GeneratorRun, FourCamerasGiveTheListAndTheLibraryIsShutDown)
{
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(contents(out), kFourCameraLines);
    EXPECT_EQ(contents(err), "");
    EXPECT_EQ(kvtest::readFile(dir.file("list.xml")), golden("four_cameras.xml"));
    EXPECT_TRUE(manager.AreCamerasShutdown());
    // The rig's numbering: the serial of ID n at position n - 1.
    const auto rig = sim.currentScene().rig;
    EXPECT_EQ(rig.byNumber(1)->serial, 40512);
    EXPECT_EQ(rig.byNumber(4)->serial, 40101);
}

TEST_F(GeneratorRun, AShutDownLibraryIsScannedAndInitialisedFirst)
{
    // With the library down beforehand, the generator has to scan for itself. The recorded calls
    // are cleared afterwards so that this Shutdown is not counted as the generator's.
    manager.Shutdown();
    sim.clearSetterCalls();
    EXPECT_EQ(run({"-2CAM=TRUE"}), 0);
    EXPECT_EQ(kvtest::readFile(dir.file("list.xml")), golden("two_cameras.xml"));
    std::vector<std::string> operations;
    // Serial 0 marks calls that belong to no single camera, since the rig's serials are not zero.
    // What remains is the order of the library-wide steps.
    for (const auto& call : sim.setterCalls())
        if (call.serial == 0)
            operations.push_back(call.operation);
    EXPECT_EQ(operations, (std::vector<std::string>{"ScanForCameras", "Shutdown"}));
}

TEST_F(GeneratorRun, WithoutFourCamerasNoFileIsWritten)
{
    struct Case {
        const char* name;
        std::vector<int> removedNumbers;
        bool initialisationFails;
        const char* lines;
        const char* error;
    };
    // The count and the printed lines can differ. Without number 2 the zero-based IDs left are 0,
    // 2 and 3, and the lines stop at ID 2, so two cameras are printed although three are counted.
    const Case cases[] = {
        {"three cameras",
         {4},
         false,
         "Cameras:\nCamera #0: ID:  1 SN:    40377\nCamera #1: ID:  0 SN:    40512\nCamera #2: ID:  2 SN:    "
         "40968\n",
         "Found 3 cameras, 4 are needed: no camera list written.\n"},
        // The camera with ID 3 lies outside a list of three.
        {"ID beyond the list",
         {2},
         false,
         "Cameras:\nCamera #1: ID:  0 SN:    40512\nCamera #2: ID:  2 SN:    40968\n",
         "Found 3 cameras, 4 are needed: no camera list written.\n"},
        {"no cameras",
         {1, 2, 3, 4},
         false,
         "Cameras:\n",
         "Found 0 cameras, 4 are needed: no camera list written.\n"},
        {"initialisation fails",
         {},
         true,
         "Cameras:\n",
         "Found 0 cameras, 4 are needed: no camera list written.\n"},
    };
    for (const Case& c : cases) {
        // Brings back the cameras that the previous case removed and ends a forced initialisation
        // failure.
        sim.reset();
        for (int number : c.removedNumbers)
            sim.removeCamera(sim.currentScene().rig.byNumber(number)->serial);
        if (c.initialisationFails) {
            // The failure only shows if the generator has to initialise the library itself, so the
            // library is shut down first.
            manager.Shutdown();
            sim.setInitializationFails(true);
        }
        // Fresh streams for each case, because the text is compared whole and would otherwise pile
        // up.
        std::FILE* o = std::tmpfile();
        std::FILE* e = std::tmpfile();
        EXPECT_EQ(cl::runCameraListGenerator({"-OUTFILE=" + dir.file("list.xml")}, o, e), -1) << c.name;
        EXPECT_EQ(contents(o), c.lines) << c.name;
        EXPECT_EQ(contents(e), c.error) << c.name;
        std::fclose(o);
        std::fclose(e);
        EXPECT_FALSE(std::filesystem::exists(dir.file("list.xml"))) << c.name;
    }
}

} // namespace
