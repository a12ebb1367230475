// The marker-group module loaded by name and created through its factory,
// as the server does, on the stepped station with the glasses, the stylus
// and a secondary target listed in "secondary.xml".
#pragma once

#include <cstdint>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/XmlSettings/GlimraSettings.h"
#include "KvVexalBase/XmlSettings/GlimraTrackable.h"
#include "LogCapture.h"
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/Camera/Scene.h"
#include "Platform/MarkerKit/Kit.h"
#include "Platform/MarkerKit/Trackables.h"
#include "TestSupport.h"
#include "TrackingTestSink.h"

namespace marlixmodule {

namespace kit = kivora::platform::MarkerKit;
namespace sc = kivora::platform::scene;
using kivora::platform::CameraSimulator;

class MarlixModule : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::LogCapture log;
    kvtest::TempDir dir;
    kvtest::TestSink sink;
    sc::Scene scene;
    void* handle = nullptr;
    mvr::CreateKvTrackingFunction create = nullptr;
    mvr::DestroyKvTrackingFunction destroy = nullptr;
    mvr::ITracking* tracking = nullptr;
    std::unique_ptr<kvtest::ScopedEnv> listVariable;
    std::string calibration;

    void SetUp() override
    {
        kit::simulation::resetKit();
        sim.reset();
        scene = sc::Scene::markerGroupStation(0.1468, true);
        scene.targets.back().visible = false; // the clutter
        // Listed in "secondary.xml" but out of sight: its markers among the
        // glasses candidates of the full first windows keep the pattern
        // finder from the glasses.
        scene.targets[sc::Scene::kSecondaryTarget].visible = false;
        ASSERT_TRUE(sim.configure(scene));
        sim.setClock(CameraSimulator::Clock::Stepped);
        const std::string path = std::string(kvtest::binDir()) + "/KvTrackingMarlix.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        create = reinterpret_cast<mvr::CreateKvTrackingFunction>(dlsym(handle, "Create_KvTracking"));
        destroy = reinterpret_cast<mvr::DestroyKvTrackingFunction>(dlsym(handle, "Destroy_KvTracking"));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
    }
    void TearDown() override
    {
        if (tracking)
            tracking->quit();
        if (destroy)
            destroy(&tracking);
        EXPECT_EQ(tracking, nullptr);
        kit::simulation::resetKit();
        sim.reset();
    }

    // The secondary target in "secondary.xml", the calibration, the module.
    void start()
    {
        ASSERT_NO_FATAL_FAILURE(prepare());
        ASSERT_NO_FATAL_FAILURE(createModule());
        // The start-up's last record: the imager record of camera 4.
        ASSERT_TRUE(kvtest::waitFor([&] { return sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, 403) == 1; }));
        EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_RECOVERED), 1);
    }
    // "device.xml" listed in "secondary.xml" (the list the module reads) and
    // the rig's calibration in "cameras.yml".
    void prepare()
    {
        mvr::Trackable device("device");
        for (const cv::Vec3d& m : scene.targets[sc::Scene::kSecondaryTarget].markers)
            device.markers().emplace_back(m[0], m[1], m[2]);
        device.MinimumMarkerCount = 4;
        device.MaxMarkerDeflection = 0.002f;
        ASSERT_TRUE(device.Save(dir.file("device.xml")));
        writeList({dir.file("device.xml")});
        listVariable.reset(); // restores the variable before it is set again
        listVariable = std::make_unique<kvtest::ScopedEnv>("MARLIX_SECONDARY_TARGETLIST_FILENAME",
                                                           dir.file("secondary.xml"));
        calibration = dir.file("cameras.yml");
        ASSERT_TRUE(sc::writeCalibration(calibration, scene.rig));
    }
    void writeList(const std::vector<std::string>& files)
    {
        std::ofstream list(dir.file("secondary.xml"));
        list << "<?xml version=\"1.0\"?>\n<TrackableList><Filenames>";
        for (const std::string& f : files)
            list << "<Filename>" << f << "</Filename>";
        list << "</Filenames></TrackableList>\n";
    }
    // The module through its factory, as the server creates it.
    void createModule(float stylusLength = 0.1468f)
    {
        mvr::settings::Glimra settings;
        settings.setCalFile(calibration);
        tracking =
            create(kivora::Logger::getInstance(), &sink, nullptr, nullptr, false, &settings, stylusLength, 1);
        ASSERT_NE(tracking, nullptr);
    }
    // A four-marker trackable "wand.xml" to convert.
    std::string saveWand()
    {
        mvr::Trackable wand("Wand");
        wand.markers() = {{0, 0, 0}, {0.05, 0, 0}, {0, 0.03, 0}, {0.01, 0.01, 0.02}};
        wand.MinimumMarkerCount = 4;
        const std::string xml = dir.file("wand.xml");
        EXPECT_TRUE(wand.Save(xml));
        return xml;
    }
    std::vector<uint32_t> dataIds()
    {
        std::vector<uint32_t> ids;
        for (const auto& p : sink.events())
            if (p.code == mvr::GLIMRA_EVENT_TRACKING_DATA)
                ids.push_back(p.id);
        return ids;
    }
    // One frame group and the batch it makes. The tracker drops a frame's
    // signal while its time-out handler holds the event lock (the kit's
    // callback never waits); that handler's own kit update then takes the
    // frame up and no cycle runs for it, so the group is made again.
    void step()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int before = sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, 1000);
            const std::int64_t takenByUpdate = kit::simulation::framesTakenUpByUpdate();
            sim.step();
            ASSERT_TRUE(kvtest::waitFor([&] {
                return sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, 1000) > before ||
                       kit::simulation::framesTakenUpByUpdate() > takenByUpdate;
            }));
            if (sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, 1000) > before)
                return;
        }
        FAIL() << "20 frame groups in a row were taken up without a cycle";
    }
};

} // namespace marlixmodule
