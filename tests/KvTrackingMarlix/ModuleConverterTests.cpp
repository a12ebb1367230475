// The trackable file converter program against a server that hands its
// requests to the loaded marker-group module: an XML trackable becomes a kit
// file and back, and the module tracks on.
#include <chrono>

#include "ConverterServer.h"
#include "MarlixModuleHost.h"

namespace {

using namespace marlixmodule;

class ModuleConverter : public MarlixModule {
protected:
    int convert(const std::string& file)
    {
        kvtest::Child child(std::string(kvtest::binDir()) + "/KvTrackableFileConverter64", {file});
        return child.wait(std::chrono::seconds(60));
    }
};

TEST_F(ModuleConverter, XmlBecomesAKitFileThatConvertsBackToEqualXml)
{
    start();
    // No server program to start: the converter must meet this one.
    kvtest::TempDir empty;
    kvtest::ScopedEnv noServer("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    convertertest::ConverterServer server;
    server.setForward([&](const mvr::TrackableConversionRecord& r) {
        if (r.direction == 1)
            tracking->ConvertTrackable_XmlToMarlix(r);
        else
            tracking->ConvertTrackable_MarlixToXml(r);
    });
    ASSERT_TRUE(server.start());

    const std::string xml = saveWand();
    const mvr::Trackable wand{std::filesystem::path(xml)};
    EXPECT_EQ(convert(xml), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return server.forwarded() == 1; }));
    ASSERT_TRUE(std::filesystem::exists(dir.file("wand.tra")));

    std::filesystem::remove(xml);
    EXPECT_EQ(convert(dir.file("wand.tra")), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return server.forwarded() == 2; }));
    const mvr::Trackable back{std::filesystem::path(xml)};
    EXPECT_EQ(back.name(), "Wand");
    EXPECT_EQ(back.MinimumMarkerCount, 4);
    ASSERT_EQ(back.markers().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(back.markers()[i].X, wand.markers()[i].X, 1e-7) << i;
        EXPECT_NEAR(back.markers()[i].Z, wand.markers()[i].Z, 1e-7) << i;
    }
    EXPECT_EQ(server.requests().size(), 2u);

    sink.clear();
    step();
    const auto ids = dataIds();
    EXPECT_EQ(ids.size(), 13u) << "a full batch after the conversions";
}

} // namespace
