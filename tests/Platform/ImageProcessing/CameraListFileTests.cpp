// The camera list file: what is read from good and damaged lists, and the
// scene processing running the listed cameras in the listed order.
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using kivora::platform::CameraSimulator;

namespace {

// The entries go between the root tags unescaped and unchecked, so a case can pass broken elements
// and still get a sound XML header and root.
std::string list(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CAMERA_LIST "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" type_id=\"std-vector-int\">\n" +
           entries + "</CAMERA_LIST>\n";
}

TEST(CameraListFile, ReadsTheEntriesInIndexOrderAndRefusesDamagedLists)
{
    kvtest::TempDir dir;
    struct Case {
        const char* name;
        std::string text; // empty: no file
        bool ok;
        // Compared only when `ok` is true; a refused case is checked against the sentinel instead.
        std::vector<int> serials;
    };
    // An empty list is valid and differs from a missing file. Indexes decide the order, not
    // position: IDX_1=2 followed by IDX_0=1 gives {1, 2}. They must run from 0 without gaps or
    // repeats, so 0 and 2 alone are refused. Serials must be positive and fit an int, which
    // 99999999999 exceeds. The 120-character cut falls inside the root tag's second namespace
    // attribute, before any entry.
    const Case cases[] = {
        {"four",
         list("<IDX_0>40512</IDX_0><IDX_1>40101</IDX_1><IDX_2>40968</IDX_2><IDX_3>40377</IDX_3>"),
         true,
         {40512, 40101, 40968, 40377}},
        {"out of order", list("<IDX_1>2</IDX_1><IDX_0>1</IDX_0>"), true, {1, 2}},
        {"empty list", list(""), true, {}},
        {"other elements ignored", list("<NOTE>x</NOTE><IDX_0>7</IDX_0>"), true, {7}},
        {"missing file", "", false, {}},
        {"not xml", "camera 1\n", false, {}},
        {"other root", "<LIST><IDX_0>1</IDX_0></LIST>", false, {}},
        {"gap", list("<IDX_0>1</IDX_0><IDX_2>3</IDX_2>"), false, {}},
        {"repeated index", list("<IDX_0>1</IDX_0><IDX_0>2</IDX_0>"), false, {}},
        {"bad index", list("<IDX_x>1</IDX_x>"), false, {}},
        {"negative serial", list("<IDX_0>-4</IDX_0>"), false, {}},
        {"zero serial", list("<IDX_0>0</IDX_0>"), false, {}},
        {"text serial", list("<IDX_0>4a</IDX_0>"), false, {}},
        {"empty serial", list("<IDX_0></IDX_0>"), false, {}},
        {"huge serial", list("<IDX_0>99999999999</IDX_0>"), false, {}},
        {"truncated", list("<IDX_0>1</IDX_0>").substr(0, 120), false, {}},
    };
    for (const Case& c : cases) {
        // The case name is also the file name, so names must be unique: a repeated one could leave
        // a file behind for a case that expects none.
        const std::string path = dir.file(std::string(c.name) + ".xml");
        if (!c.text.empty())
            kvtest::writeFile(path, c.text);
        // The sentinel shows two things: a failed read leaves the caller's vector untouched, and a
        // successful one replaces its contents instead of appending, even for the empty list.
        std::vector<int> serials = {99};
        EXPECT_EQ(Trevane::ReadCameraListFile(path, serials), c.ok) << c.name;
        EXPECT_EQ(serials, c.ok ? c.serials : std::vector<int>{99}) << c.name;
    }
    std::vector<int> serials;
    // Neither an empty path nor a directory counts as a list.
    EXPECT_FALSE(Trevane::ReadCameraListFile("", serials));
    EXPECT_FALSE(Trevane::ReadCameraListFile(dir.path(), serials));
}

class CameraListRun : public ::testing::Test {
protected:
    // The simulator is one instance shared by the whole process, so it is reset both before and
    // after each test to keep state from leaking between them.
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::TempDir dir;
    void SetUp() override
    {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
    }
    void TearDown() override { sim.reset(); }
};

TEST_F(CameraListRun, TheAcquisitionRunsTheListedCamerasInTheirOrder)
{
    const std::vector<int> acquisitionOrder = sim.currentScene().rig.acquisitionSerials();
    ASSERT_EQ(acquisitionOrder.size(), 4u);
    // Reversing the order ensures that a start which ignored the list would fail the comparison
    // below.
    const std::vector<int> reversed(acquisitionOrder.rbegin(), acquisitionOrder.rend());
    std::string entries;
    for (size_t i = 0; i < reversed.size(); ++i)
        entries += "<IDX_" + std::to_string(i) + ">" + std::to_string(reversed[i]) + "</IDX_" +
                   std::to_string(i) + ">";
    kvtest::writeFile(dir.file("cams.xml"), list(entries));

    Trevane::SceneProcessing sp(nullptr);
    Trevane::CompleteRuntimeParams p;
    p.Startup().CameraListFile() = dir.file("cams.xml");
    ASSERT_TRUE(sp.Initialize(p, nullptr));
    Trevane::ImageAcquisition* acq = sp.GetImageAcquisition();
    ASSERT_NE(acq, nullptr);
    ASSERT_EQ(acq->GetNumConnectedCameras(), 4);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(acq->GetCameraSerialNumber(j), reversed[size_t(j)]) << j;

    // Without the list: every camera in the acquisition's own order.
    Trevane::SceneProcessing plain(nullptr);
    // Default parameters name no list file. This instance starts while `sp` is still alive.
    ASSERT_TRUE(plain.Initialize(Trevane::CompleteRuntimeParams{}, nullptr));
    EXPECT_EQ(plain.GetImageAcquisition()->AvailableCameras(), acquisitionOrder);
}

TEST_F(CameraListRun, AListThatCannotBeReadStopsTheStart)
{
    // Well-formed XML whose serial is not a number; `missing.xml` is never written, so the loop
    // covers both a damaged and an absent list.
    kvtest::writeFile(dir.file("bad.xml"), "<CAMERA_LIST><IDX_0>x</IDX_0></CAMERA_LIST>");
    for (const std::string& path : {dir.file("bad.xml"), dir.file("missing.xml")}) {
        Trevane::SceneProcessing sp(nullptr);
        Trevane::CompleteRuntimeParams p;
        p.Startup().CameraListFile() = path;
        EXPECT_FALSE(sp.Initialize(p, nullptr)) << path;
        // A refused start must also leave no worker running.
        EXPECT_FALSE(sp.WorkerRunning()) << path;
    }
}

// The acquisition factory loads its module from the folder of the program
// that links it. The test runs a hard link of itself from a folder of its
// own, beside a copy of the module: a copy that any user may rewrite is
// refused and logged, a sound one loads.
TEST(AcquisitionFactory, AModuleAnyUserMayRewriteIsRefusedAndLogged)
{
    namespace fs = std::filesystem;
    // The variable is set only for the child process, which takes this branch and returns. Without
    // the return the child would go on to launch children of its own.
    if (const char* out = std::getenv("KV_ACQUISITION_PROBE_OUT")) {
        // Capture has to begin before Initialize, or the refusal message would be missed.
        kvtest::LogCapture log;
        Trevane::SceneProcessing sp(nullptr);
        const bool started = sp.Initialize(Trevane::CompleteRuntimeParams{}, nullptr);
        // The outcome goes on the first line and the log after it, so the parent can test the
        // prefix and then search the rest.
        kvtest::writeFile(out, std::string(started ? "started\n" : "not started\n") + log.text());
        return;
    }
    kvtest::TempDir dir;
    const std::string program = dir.file("probe");
    // A hard link makes the running program's path resolve to the temporary folder, where a
    // symbolic link would resolve back to the original. It requires both folders to be on one file
    // system.
    fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program);
    const std::string module = dir.file("KvImageAcquisitionMarlix64.so");
    // A real copy, because a hard link would share its permissions with the built module and the
    // change below would alter that too.
    fs::copy_file(std::string(kvtest::binDir()) + "/KvImageAcquisitionMarlix64.so", module);
    const auto probe = [&] {
        kvtest::Child child(program, {"--gtest_filter=AcquisitionFactory.*"},
                            {{"KV_ACQUISITION_PROBE_OUT", dir.file("out.txt")}});
        // Exit code 0 is expected from both probes: the child reports a refused start in its
        // output file, not as a test failure.
        EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
        return kvtest::readFile(dir.file("out.txt"));
    };
    fs::permissions(module, fs::perms::others_write, fs::perm_options::add);
    const std::string refused = probe();
    EXPECT_EQ(refused.rfind("not started\n", 0), 0u) << refused;
    // The message carries the full path, which confirms that the copy beside the link was the one
    // examined.
    EXPECT_NE(refused.find(module + " not loaded: the file may be written by others than its owner"),
              std::string::npos)
        << refused;
    // Only this permission bit differs between the two probes, so the changed outcome can be put
    // down to it.
    fs::permissions(module, fs::perms::others_write, fs::perm_options::remove);
    const std::string loaded = probe();
    EXPECT_EQ(loaded.rfind("started\n", 0), 0u) << loaded;
    EXPECT_EQ(loaded.find("not loaded"), std::string::npos) << loaded;
}

} // namespace
