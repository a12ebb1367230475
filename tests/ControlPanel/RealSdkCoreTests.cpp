// The control panel's loader and system-information tree over the real SDK
// core beside the program, with the machine's monitors given as a folder of
// EDID files: the maker's display and an office monitor.
#include "ControlPanelTestSupport.h"

#include "EdidBlocks.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

namespace {

using namespace kivora::controlpanel;

// The failure marker differs from the missing marker of valueAt, so comparing the two cannot pass
// when the core gives no text and the tree has no node.
std::string attributeOf(SdkCoreLibrary& sdk, KVTWObject* display, int attribute)
{
    char text[256] = {};
    return sdk.getDisplayAttributeString(display, attribute, text, sizeof text) == KVTW_OK ? text
                                                                                           : "<failed>";
}

// Takes null, so a lookup whose last step finds no element ends in a failed expectation with the
// missing marker, not in a crash.
std::string valueAt(const tinyxml2::XMLElement* e)
{
    std::string name, value = "<missing>";
    if (e)
        ControlPanelModel::getSystemInfoNodeAttributes(e, name, value);
    return value;
}

TEST(RealSdkCore, TheTreeListsTheDisplaysTheCoreFinds)
{
    kvtest::TempDir edids;
    kvtest::writeFile(edids.file("1-stereo.bin"),
                      tidewelltest::edidText(
                          tidewelltest::EdidSpec{"KVR", 0x0100, 0x0000ABCD, 521, 293, 0xA5, 1920, 1080}));
    kvtest::writeFile(edids.file("2-office.bin"), tidewelltest::edidText(tidewelltest::EdidSpec{
                                                      "DEL", 0x4057, 0x5, 597, 336, 0xA2, 1280, 1024}));
    // Set before the model brings the core up, so that the core finds these two files as its
    // monitors.
    kvtest::ScopedEnv monitors("KIVORA_EDID_DIRECTORY", edids.path());
    // An empty folder: a client that looks for a server program to start finds none here.
    kvtest::TempDir noServerProgram;
    kvtest::ScopedEnv noServer("KIVORA_VEXAL_SERVER_DIRECTORY", noServerProgram.path());
    cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));

    // The process-wide loader: the core beside this program.
    SdkCoreLibrary& sdk = sdkCore();
    cptest::Loaders loaders(false, false);
    ControlPanelModel::Options options = loaders.options();
    // With no loader in its options the model uses the process-wide one. That is why sdk can be
    // asked about the model's context, and why its library path is known once the context exists.
    options.sdk = nullptr;
    ControlPanelModel model(options);
    ASSERT_NE(model.getSdkContext(), nullptr) << "the core beside the program initialised";
    EXPECT_EQ(
        sdk.libraryPath(),
        std::filesystem::canonical(std::string(kvtest::binDir()) + "/" + cptest::sdkFileName()).string());

    // Starting at -1, a count that the call left unwritten could not pass for a real one.
    int generic = -1, makers = -1;
    ASSERT_EQ(sdk.getNumDisplaysByType(model.getSdkContext(), KVTW_DISPLAY_TYPE_GENERIC, &generic), KVTW_OK);
    ASSERT_EQ(sdk.getNumDisplaysByType(model.getSdkContext(), KVTW_DISPLAY_TYPE_KIVORA, &makers), KVTW_OK);
    EXPECT_EQ(generic, 1) << "the maker's display is not among the generic ones";
    EXPECT_EQ(makers, 1);

    // The tree's readiness checks find no server and rebuild the connection
    // with a new core context: the display handle is found after the build.
    const tinyxml2::XMLDocument& doc = model.buildSystemInfo();
    KVTWObject* stereo = nullptr;
    // Asks the model for its context again, since the one used for the counts above may have been
    // replaced by the build. Index 0 is the first display of that type.
    ASSERT_EQ(sdk.findDisplayByType(model.getSdkContext(), KVTW_DISPLAY_TYPE_KIVORA, 0, &stereo), KVTW_OK);
    const tinyxml2::XMLElement* pc = doc.FirstChildElement("root")->FirstChildElement("PC");
    const tinyxml2::XMLElement* velmora = pc->FirstChildElement("Velmora");
    ASSERT_NE(velmora, nullptr);
    EXPECT_EQ(valueAt(velmora->FirstChildElement("Resolution")), "1920 x 1080");
    // The expected text comes from the core itself, so this checks that the tree hands on what the
    // core reports, whereas the resolution above is checked against a fixed text.
    EXPECT_EQ(valueAt(velmora->FirstChildElement("ManufacturerCode")),
              attributeOf(sdk, stereo, KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME));
    EXPECT_EQ(valueAt(velmora->FirstChildElement("ProductCode")),
              attributeOf(sdk, stereo, KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE));
    const std::string serialText = attributeOf(sdk, stereo, KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER);
    // The core gives the serial number as hexadecimal text and the tree shows it in decimal: ABCD
    // would have to appear as 43981.
    EXPECT_EQ(valueAt(velmora->FirstChildElement("SerialNumber")),
              std::to_string(static_cast<uint32_t>(std::strtoul(serialText.c_str(), nullptr, 16))))
        << serialText;
    EXPECT_EQ(valueAt(velmora->FirstChildElement("ConnectionType")),
              attributeOf(sdk, stereo, KVTW_DISPLAY_ATTRIBUTE_VIDEO_INTERFACE));
    EXPECT_EQ(velmora->FirstChildElement("DisplayAngle"), nullptr) << "no server";

    const tinyxml2::XMLElement* office = pc->FirstChildElement("Monitor0");
    ASSERT_NE(office, nullptr);
    // The maker's display has its own node and takes no monitor number, so the one generic display
    // is Monitor0 and there is no second.
    EXPECT_EQ(pc->FirstChildElement("Monitor1"), nullptr);
    EXPECT_EQ(valueAt(office->FirstChildElement("Resolution")), "1280 x 1024");
    // The office monitor starts where the 1920 pixels of the other display's width end.
    EXPECT_EQ(valueAt(office->FirstChildElement("VirtualDesktopPosition")), "1920, 0");
    EXPECT_EQ(valueAt(office->FirstChildElement("ManufacturerCode")), "DEL");
}

} // namespace
