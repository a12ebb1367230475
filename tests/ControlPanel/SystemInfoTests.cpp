// The system-information tree: the whole document against goldens (a PC of
// files of the test's own and the SDK core stand-in's displays), its shape
// without a server or without the maker's display, and the tracking rows
// from the product server with its board.
#include "ControlPanelTestSupport.h"
#include "StationServer.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <sstream>

namespace {

using namespace kivora::controlpanel;

// The tree as text, one element a line.
std::string printed(const tinyxml2::XMLDocument& doc)
{
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // The text belongs to the printer, so it is copied into the returned string before the printer
    // is destroyed.
    return printer.CStr();
}

// Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const std::string& text, const std::string& name)
{
    const std::string path = std::string(KV_CP_GOLDEN_DIR) + "/" + name;
    // Only the exact value 1 rewrites; unset, 0 or true all compare. A rewriting run returns
    // before the comparison, so it checks nothing about the text.
    if (const char* update = std::getenv("KV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        kvtest::writeFile(path, text);
        return;
    }
    EXPECT_EQ(text, kvtest::readFile(path)) << "golden " << path;
}

struct Built {
    cptest::Loaders loaders;
    // Holds the stand-in core loaded, so the displays set stay for the model.
    cptest::FakeSdkControls sdk;
    std::unique_ptr<ControlPanelModel> model;

    // The settings, the displays and the options are all in place before the model is made.
    // displays holds one record per display, split by semicolons, with its fields split by bars.
    Built(bool realClient, const char* displays)
        : loaders(true, realClient), sdk(loaders.sdkFolder.file(cptest::sdkFileName()))
    {
        cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));
        if (sdk.ok())
            sdk.setDisplays(displays);
        ControlPanelModel::Options options = loaders.options();
        // The PC rows come from fixed test data here; with the rows of the machine running the
        // test, the golden text would differ from one machine to the next.
        options.pcInformation = [] { return readPcInformation(cptest::testPc()); };
        model = std::make_unique<ControlPanelModel>(options);
    }
};

// Walks down from the root element, taking the first child of each name in turn. Null means that
// the root or some step of the path is missing; an empty path gives the root itself.
const tinyxml2::XMLElement* find(const tinyxml2::XMLDocument& doc, const std::vector<const char*>& path)
{
    const tinyxml2::XMLElement* e = doc.FirstChildElement("root");
    for (const char* name : path) {
        if (!e)
            return nullptr;
        // May become null: the check above catches that on the next step, and after the last step
        // the null is returned as it is.
        e = e->FirstChildElement(name);
    }
    return e;
}

// The element children in document order, so comparing with a list also checks the order. A null
// element gives an empty list, which makes a missing element look the same as one without
// children.
std::vector<std::string> childNames(const tinyxml2::XMLElement* e)
{
    std::vector<std::string> names;
    for (const tinyxml2::XMLElement* c = e ? e->FirstChildElement() : nullptr; c; c = c->NextSiblingElement())
        names.push_back(c->Name());
    return names;
}

TEST(SystemInfo, WithoutAServerTheTreeHoldsThePcAndItsDisplays)
{
    Built built(false, cptest::kTwoDisplays);
    const tinyxml2::XMLDocument& doc = built.model->buildSystemInfo();
    expectGolden(printed(doc), "SystemInfoWithoutServer.xml");
    // Built afresh on every call.
    EXPECT_EQ(printed(built.model->buildSystemInfo()), printed(doc));
}

TEST(SystemInfo, WithoutAServerTheKivoraBranchHoldsOnlyTheSoftwareVersionAndEmptyGroups)
{
    kvtest::TempDir noServerProgram;
    // Points the real client at an empty folder, so that it finds no server program to start. It
    // is set before Built makes the client and is restored only after Built is gone.
    kvtest::ScopedEnv folder("KIVORA_VEXAL_SERVER_DIRECTORY", noServerProgram.path());
    Built built(true, cptest::kTwoDisplays);
    const tinyxml2::XMLDocument& doc = built.model->buildSystemInfo();
    // The exact list also shows that the rows a server would fill, such as SerialNumber and
    // DisplayPanel, are left out rather than left blank.
    EXPECT_EQ(childNames(find(doc, {"Kivora"})),
              (std::vector<std::string>{"SoftwareVersion", "KivoraTracking"}));
    EXPECT_EQ(childNames(find(doc, {"Kivora", "KivoraTracking"})),
              (std::vector<std::string>{"Sensors", "Firmware"}));
    // An empty list alone could also mean a missing element; the comparison above has already
    // shown that both groups exist.
    EXPECT_TRUE(childNames(find(doc, {"Kivora", "KivoraTracking", "Sensors"})).empty());
    EXPECT_TRUE(childNames(find(doc, {"Kivora", "KivoraTracking", "Firmware"})).empty());
    EXPECT_EQ(childNames(find(doc, {"PC", "Velmora"})).size(), 8u) << "no display angle without a server";
}

TEST(SystemInfo, WithoutTheMakersDisplayTheVelmoraBranchIsMissing)
{
    // The sixth field is the serial in hexadecimal, and the eighth and ninth are the position on
    // the desktop. Both records describe displays of other makers, one with the largest 32-bit
    // serial and one with a serial that cannot be read.
    Built built(false, "0|Office Monitor|Adapter|DEL|A0B4|FFFFFFFF|HDMI|0|0|1280|1024|60;"
                       "0|Second Monitor|Adapter|ACR|0101|not hex|VGA|1280|0|1024|768|75");
    const tinyxml2::XMLDocument& doc = built.model->buildSystemInfo();
    EXPECT_EQ(find(doc, {"PC", "Velmora"}), nullptr);
    const std::vector<std::string> pc = childNames(find(doc, {"PC"}));
    // Other makers' displays follow the fixed PC rows and are numbered from 0 in the order of the
    // records.
    EXPECT_EQ(pc, (std::vector<std::string>{"OSName", "OSVersion", "OSManufacturer", "SystemManufacturer",
                                            "SystemModel", "Processor", "SystemType", "TotalPhysicalMemory",
                                            "Path", "Monitor0", "Monitor1"}));
    std::string name, value;
    EXPECT_FALSE(ControlPanelModel::getSystemInfoNodeAttributes(find(doc, {"PC", "Monitor0"}), name, value));
    EXPECT_EQ(name, "Office Monitor");
    ControlPanelModel::getSystemInfoNodeAttributes(find(doc, {"PC", "Monitor0", "SerialNumber"}), name,
                                                   value);
    // FFFFFFFF is 4294967295 when read as unsigned; a signed 32-bit reading would show -1.
    EXPECT_EQ(value, "4294967295");
    // value still holds the serial of Monitor0 here. An element without a Value attribute would
    // leave it so, and the expected 0 would not match.
    ControlPanelModel::getSystemInfoNodeAttributes(find(doc, {"PC", "Monitor1", "SerialNumber"}), name,
                                                   value);
    EXPECT_EQ(value, "0") << "a serial that is no hexadecimal number";
    ControlPanelModel::getSystemInfoNodeAttributes(find(doc, {"PC", "Monitor1", "VirtualDesktopPosition"}),
                                                   name, value);
    EXPECT_EQ(value, "1280, 0");
}

TEST(SystemInfo, WithoutTheSdkCoreNoDisplayIsListed)
{
    cptest::Loaders loaders(false, false);
    cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));
    ControlPanelModel::Options options = loaders.options();
    options.pcInformation = [] { return readPcInformation(cptest::testPc()); };
    ControlPanelModel model(options);
    const tinyxml2::XMLDocument& doc = model.buildSystemInfo();
    // Monitor rows come after Path in the test above, so Path as the last child means that none
    // was added.
    EXPECT_EQ(childNames(find(doc, {"PC"})).back(), "Path");
}

TEST(SystemInfo, NodeAttributesGiveNameValueAndHidden)
{
    tinyxml2::XMLDocument doc;
    doc.Parse("<root><A Name=\"Label\" Value=\"1.2\" Hidden=\"false\"/><B Hidden=\"true\" Name=\"Secret\"/>"
              "<C/><D Hidden=\"TRUE\" Value=\"v\"/></root>");
    struct Case {
        const char* element;
        bool hidden;
        const char* name;
        const char* value;
    };
    // An absent attribute leaves its output string alone, as B shows for the value and C for both.
    // Only the exact lower-case true hides a node: D with TRUE is not hidden. The order of the
    // attributes makes no difference.
    const Case cases[] = {
        {"A", false, "Label", "1.2"},
        {"B", true, "Secret", "untouched"},
        {"C", false, "untouched", "untouched"},
        {"D", false, "untouched", "v"},
    };
    for (const Case& c : cases) {
        // Set again for each case, so that a result cannot carry over from the case before.
        std::string name = "untouched", value = "untouched";
        EXPECT_EQ(ControlPanelModel::getSystemInfoNodeAttributes(
                      doc.RootElement()->FirstChildElement(c.element), name, value),
                  c.hidden)
            << c.element;
        EXPECT_EQ(name, c.name) << c.element;
        EXPECT_EQ(value, c.value) << c.element;
    }
}

// The four numbers joined by dots without padding: 1, 2, 3 and 4 give 1.2.3.4.
std::string versionOf(const SCVersionEntry& e)
{
    return std::to_string(e.major) + "." + std::to_string(e.minor) + "." + std::to_string(e.build) + "." +
           std::to_string(e.revision);
}

// A missing row and a row without a Value both give the marker text. An empty answer from the
// server therefore cannot pass as equal to a row that is not there.
std::string valueAt(const tinyxml2::XMLDocument& doc, const std::vector<const char*>& path)
{
    std::string name, value = "<missing>";
    if (const tinyxml2::XMLElement* e = find(doc, path))
        ControlPanelModel::getSystemInfoNodeAttributes(e, name, value);
    return value;
}

TEST(SystemInfo, AReadyServerFillsTheKivoraBranchWithWhatItAnswers)
{
    kvtest::TempDir serverDir;
    kvsim::BoardSimulator board;
    // The board runs before the server is started, and the server is ready before the model is
    // made, so the first build of the tree already finds its answers.
    ASSERT_TRUE(board.start()) << board.lastError();
    cptest::StationServer server(serverDir);
    ASSERT_TRUE(server.waitUntilReady());
    Built built(true, cptest::kTwoDisplays);
    ControlPanelModel& model = *built.model;
    const tinyxml2::XMLDocument& doc = model.buildSystemInfo();

    // What the server answers directly, through the same client.
    SystemClientLibrary& client = *built.loaders.client;
    // The model's own handle, so the expected values come from the same connection as the tree.
    const SystemClientHandle handle = model.systemClientHandle();
    auto versions = std::make_unique<SCVersionCollectionState>();
    ASSERT_EQ(client.getVersionCollectionState(handle, versions.get()), SCTW_OK);
    char serial[260] = {};
    ASSERT_EQ(client.getSerialNumber(handle, SC_SERIAL_SYSTEM, serial, sizeof serial), SCTW_OK);
    char stylus[260] = {};
    ASSERT_EQ(client.getSerialNumber(handle, SC_SERIAL_STYLUS, stylus, sizeof stylus), SCTW_OK);

    EXPECT_EQ(valueAt(doc, {"Kivora", "SerialNumber"}), serial);
    EXPECT_EQ(valueAt(doc, {"Kivora", "SoftwareVersion"}), ControlPanelModel::getSoftwareVersion());
    // The entries are addressed by fixed position. Entry 6 appears twice in the tree, here and as
    // DFPGA under Firmware.
    EXPECT_EQ(valueAt(doc, {"Kivora", "DisplayPanel"}), versionOf(versions->entries[6]));
    // The board row shows the entry's description, not its four numbers.
    EXPECT_EQ(valueAt(doc, {"Kivora", "SystemBoard"}), std::string(versions->entries[1].description));
    EXPECT_EQ(valueAt(doc, {"Kivora", "StylusSerialNumber"}), stylus);
    EXPECT_EQ(valueAt(doc, {"Kivora", "KivoraTracking", "TrackerVersion"}), versionOf(versions->entries[0]));
    // The tree order is not the entry order: kernel comes from entry 4 and uBoot from entry 3.
    EXPECT_EQ(childNames(find(doc, {"Kivora", "KivoraTracking", "Firmware"})),
              (std::vector<std::string>{"kernel", "uBoot", "uClinux", "OmbrixApplication", "DFPGA"}));
    EXPECT_EQ(valueAt(doc, {"Kivora", "KivoraTracking", "Firmware", "kernel"}),
              versionOf(versions->entries[4]));
    EXPECT_EQ(valueAt(doc, {"Kivora", "KivoraTracking", "Firmware", "uBoot"}),
              versionOf(versions->entries[3]));
    EXPECT_EQ(valueAt(doc, {"Kivora", "KivoraTracking", "Firmware", "OmbrixApplication"}),
              versionOf(versions->entries[5]));
    EXPECT_EQ(valueAt(doc, {"Kivora", "KivoraTracking", "Firmware", "DFPGA"}),
              versionOf(versions->entries[6]));
    // The comparison above would also hold if both sides were all zeros, so a real version is
    // asked for separately.
    EXPECT_NE(valueAt(doc, {"Kivora", "KivoraTracking", "Firmware", "uBoot"}), "0.0.0.0")
        << "the board's boot loader version reached the tree";

    // The sensors are the cameras' serials; a server without cameras has none.
    int32_t left = 0, right = 0;
    // Either outcome is accepted as long as the tree agrees: Left exists exactly when the client
    // call succeeds.
    const bool stylusSensors = client.getSerialNumberStylusSensors(handle, &left, &right) == SCTW_OK;
    EXPECT_EQ(find(doc, {"Kivora", "KivoraTracking", "Sensors", "Left"}) != nullptr, stylusSensors);

    // The display angle of the station state.
    double a = 0, b = 0, c = 0;
    ASSERT_EQ(client.getDisplayAngles(handle, &a, &b, &c), SCTW_OK);
    std::ostringstream angle;
    // The tree shows the second of the three angles, in the stream's default format: 12.5 prints
    // as 12.5, where std::to_string would give 12.500000.
    angle << b;
    EXPECT_EQ(valueAt(doc, {"PC", "Velmora", "DisplayAngle"}), angle.str());
    const tinyxml2::XMLElement* display = find(doc, {"PC", "Velmora", "DisplayAngle"});
    ASSERT_NE(display, nullptr);
    // The blank at the end is part of the expected label.
    EXPECT_STREQ(display->Attribute("Name"), "Display Angle ");
}

} // namespace
