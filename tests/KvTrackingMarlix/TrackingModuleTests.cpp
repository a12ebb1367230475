// The marker-group module loaded by name and created through its factory, as
// the server does, on the stepped station: the records of its start-up and
// of every frame, its board requests, and its slots.
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "ClientTestSupport.h"
#include "KvTrackingMarlix/MarlixRecords.h"
#include "MarlixModuleHost.h"
#include "MarlixTestScene.h"

namespace {

using namespace marlixmodule;
using namespace mvr::marlix;

TEST_F(MarlixModule, StartUpPostsTheCameraRecordsAndEveryFrameItsBatch)
{
    start();
    EXPECT_TRUE(log.contains("Glimra Ready..."));
    const std::vector<uint32_t> setup = dataIds();
    EXPECT_EQ(setup, (std::vector<uint32_t>{101, 102, 103, 201, 202, 203, 301, 302, 303, 401, 402, 403}));
    EXPECT_TRUE(tracking->HasTracker());
    EXPECT_TRUE(tracking->HasSecondaryInputDevice());
    EXPECT_EQ(tracking->GetCameraCount(), 4);
    EXPECT_FALSE(tracking->IsTrackingReady()) << "before the first cycle";

    sink.clear();
    step();
    EXPECT_EQ(dataIds(), (std::vector<uint32_t>{103, 203, 303, 403, 0, 10, 1, 11, 2, 12, 21, 1010, 1000}));
    EXPECT_TRUE(tracking->IsTrackingReady());

    // The glasses pose, within 1 mm and half a degree of the mirrored truth.
    for (int i = 0; i < 3; ++i)
        step();
    const auto events = sink.events();
    const auto pose = std::find_if(events.rbegin(), events.rend(), [](const kvtest::Posted& p) {
        return p.code == mvr::GLIMRA_EVENT_TRACKING_DATA && p.id == 1;
    });
    ASSERT_NE(pose, events.rend());
    const PoseRecord glasses = pose->as<PoseRecord>();
    const cv::Matx33d modelFrame(-1, 0, 0, 0, 1, 0, 0, 0, -1);
    const sc::Pose mount = sc::markerGroupGlassesMount();
    const sc::Pose p = scene.targets[sc::Scene::kGlassesTarget].path(sim.lastFrameTime());
    const auto truth = marlixtest::mirroredPose(p.R * mount.R * modelFrame, p.R * mount.t + p.t);
    for (int i : {3, 7, 11})
        EXPECT_NEAR(glasses.matrix[i], truth[static_cast<size_t>(i)], 1e-3) << i;
    cv::Matx33d R, T;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            R(r, c) = glasses.matrix[4 * r + c];
            T(r, c) = truth[static_cast<size_t>(4 * r + c)];
        }
    const cv::Matx33d d = R.t() * T;
    const double angle = std::acos(std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1.0) / 2.0, -1.0, 1.0));
    EXPECT_LT(angle * 180.0 / M_PI, 0.5);
}

// The server's store takes each record the module posts; the stylus, with a
// prediction that keeps its blobs, has its markers within 1 mm of the truth.
TEST_F(MarlixModule, TheServerStoreTakesEveryRecordAndTheStylusIsAtItsTruth)
{
    clients::Harness server;
    start();
    // The stylus held still would be blanked; its prediction, in the
    // server's frame (y the other way), keeps its blobs for the kit.
    tracking->SetStationaryBlankingEnabled(false);
    const sc::Target& pen = scene.targets[sc::Scene::kStylusTarget];
    const sc::Pose at = pen.path(0);
    mvr::StylusPrediction3DRecord prediction{};
    prediction.valid = 1;
    for (int k = 0; k < 2; ++k) {
        const cv::Vec3d m = at.apply(pen.markers[static_cast<size_t>(k)]);
        prediction.points[3 * k] = static_cast<float>(m[0]);
        prediction.points[3 * k + 1] = static_cast<float>(-m[1]);
        prediction.points[3 * k + 2] = static_cast<float>(m[2]);
    }
    tracking->SetStylusPrediction3D(prediction);
    for (int i = 0; i < 4; ++i)
        step();
    sink.clear();
    step();

    auto message = std::make_unique<mvr::IpcMessage>();
    std::set<uint32_t> ids;
    const auto events = sink.events();
    for (const kvtest::Posted& p : events) {
        if (p.code != mvr::GLIMRA_EVENT_TRACKING_DATA)
            continue;
        message->clear();
        message->messageId = p.id;
        std::memcpy(message->payload, p.payload.data(), p.payload.size());
        // The hidden secondary target's pose stays the identity, which the
        // store takes for no pose.
        EXPECT_EQ(server.handler().storeTrackingDataItemChecked(*message), p.id != 2) << "record " << p.id;
        ids.insert(p.id);
    }
    EXPECT_EQ(ids, (std::set<uint32_t>{0, 1, 2, 10, 11, 12, 21, 103, 203, 303, 403, 1000, 1010}));

    const auto markers = std::find_if(events.rbegin(), events.rend(), [](const kvtest::Posted& p) {
        return p.code == mvr::GLIMRA_EVENT_TRACKING_DATA && p.id == 10;
    });
    ASSERT_NE(markers, events.rend());
    const auto stylus =
        std::make_unique<mvr::TrackingMarkersRecord>(markers->as<mvr::TrackingMarkersRecord>());
    ASSERT_GE(stylus->entriesWritten, 2);
    bool matched[2] = {false, false};
    for (int j = 0; j < 2; ++j) {
        const mvr::MarkerEntry& entry = stylus->entries[j];
        const cv::Vec3d m(entry.position[0], -entry.position[1], entry.position[2]);
        for (int k = 0; k < 2; ++k)
            if (cv::norm(m - at.apply(pen.markers[static_cast<size_t>(k)])) < 1e-3)
                matched[k] = true;
    }
    EXPECT_TRUE(matched[0] && matched[1]);
}

TEST_F(MarlixModule, BoardRequestsAndSlotsWithTheirAnswers)
{
    start();
    EXPECT_EQ(tracking->GetTrackingProviderId(), 0);
    EXPECT_FLOAT_EQ(tracking->GetStylusLengthMeters(), 0.1468f);
    const int setups = log.countContaining("Glimra Ready...");
    tracking->SetStylusLengthMeters(0.1468f);
    EXPECT_EQ(log.countContaining("Glimra Ready..."), setups) << "the same length restarts nothing";

    // The prediction arrives in the server's frame, y the other way.
    mvr::StylusPrediction3DRecord prediction{};
    prediction.valid = 1;
    prediction.points[1] = 0.25f;
    prediction.points[4] = -0.5f;
    tracking->SetStylusPrediction3D(prediction);
    mvr::StylusPrediction3DRecord back{};
    tracking->GetStylusPrediction3D(back);
    EXPECT_EQ(back.points[1], -0.25f);
    EXPECT_EQ(back.points[4], 0.5f);

    mvr::BlobGutterRecord gutter{0, 10, 20, 110, 220};
    EXPECT_TRUE(tracking->SetBlobGutter(1, gutter));
    mvr::BlobGutterRecord read{};
    EXPECT_TRUE(tracking->GetBlobGutter(1, read));
    EXPECT_EQ(read.camera, 1);
    EXPECT_EQ(read.right, 110);
    EXPECT_FALSE(tracking->SetBlobGutter(7, gutter));

    // A failing start-up asks for a board reset; a recovery reports itself.
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::CameraCount, 3);
    tracking->AttemptRecovery();
    kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::CameraCount, 0);
    EXPECT_TRUE(kvtest::waitFor([&] { return sink.count(mvr::GLIMRA_EVENT_HAMMER_LITTLE) == 1; }));
    tracking->AttemptRecovery();
    EXPECT_TRUE(kvtest::waitFor([&] { return sink.count(mvr::GLIMRA_EVENT_TRACKING_RECOVERED) == 2; }));
    step();
}

TEST_F(MarlixModule, ConversionsDuringRecoveriesComplete)
{
    start();
    const std::string xml = saveWand();
    mvr::TrackableConversionRecord request{};
    request.direction = 1;
    std::snprintf(request.path, sizeof request.path, "%s", xml.c_str());
    sim.setClock(CameraSimulator::Clock::FreeRunning, 1.0);
    std::atomic<int> converted{0};
    std::thread converter([&] {
        for (int i = 0; i < 10; ++i)
            if (tracking->ConvertTrackable_XmlToMarlix(request) == 0)
                ++converted;
    });
    for (int i = 0; i < 10; ++i)
        tracking->AttemptRecovery();
    converter.join();
    EXPECT_EQ(converted, 10);
    sim.setClock(CameraSimulator::Clock::Stepped);
}

// Start-ups that fail, through the loaded module: each attempt asks for a
// board reset and names its step; the first one also names the cause.
TEST_F(MarlixModule, FailedStartUpsAskForABoardResetEveryAttempt)
{
    std::vector<cv::Vec3d> many;
    for (int i = 0; i < 31; ++i)
        many.emplace_back(0.01 * i, 0.002 * (i % 3), 0.0);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* firstError; // once, on the first attempt
        const char* stepError;  // on every attempt
    };
    const Case cases[] = {
        {"three cameras",
         [] { kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::CameraCount, 3); },
         "Marlix Error: Only 4 Marlix systems are supported. 3 found", "!! failed to verify camera count."},
        {"no camera",
         [] {
             kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::Initialize,
                                                     kit::KIT_FAILED);
             kit::simulation::failTrackableOperation(kit::simulation::TrackableOperation::CameraCount, -1);
         },
         "Marlix Error: No Marlixes found. Are they plugged in?", "!! failed to initialize core."},
        {"missing calibration", [this] { calibration = dir.file("none.yml"); },
         "Marlix Error: LoadCalibration() has failed.", "!! failed to calibrate."},
        {"a listed file is missing",
         [this] {
             writeList({dir.file("device.xml"), dir.file("missing.xml")});
         },
         nullptr, "Failed to find the Trackable XML file named: "},
        {"31 markers",
         [&] {
             mvr::Trackable big("many");
             for (const cv::Vec3d& m : many)
                 big.markers().emplace_back(m[0], m[1], m[2]);
             ASSERT_TRUE(big.Save(dir.file("many.xml")));
             writeList({dir.file("many.xml")});
         },
         nullptr, "many.xml has 31 markers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::simulation::resetKit();
        sim.reset();
        ASSERT_TRUE(sim.configure(scene));
        sim.setClock(CameraSimulator::Clock::Stepped);
        sink.clear();
        ASSERT_NO_FATAL_FAILURE(prepare());
        c.arrange();
        const int firstBefore = c.firstError ? log.countContaining(c.firstError) : 0;
        const int stepBefore = log.countContaining(c.stepError);
        ASSERT_NO_FATAL_FAILURE(createModule());
        ASSERT_TRUE(kvtest::waitFor([&] { return sink.count(mvr::GLIMRA_EVENT_HAMMER_LITTLE) >= 1; }));
        tracking->AttemptRecovery();
        tracking->AttemptRecovery();
        ASSERT_TRUE(kvtest::waitFor([&] { return sink.count(mvr::GLIMRA_EVENT_HAMMER_LITTLE) >= 3; }));
        tracking->quit();
        destroy(&tracking);
        const int attempts = sink.count(mvr::GLIMRA_EVENT_HAMMER_LITTLE);
        EXPECT_EQ(log.countContaining(c.stepError) - stepBefore, attempts) << "every attempt";
        if (c.firstError)
            EXPECT_LE(log.countContaining(c.firstError) - firstBefore, 1) << "the first attempt only";
        EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_RECOVERED), 0);
        EXPECT_EQ(sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, 403), 0);
    }
}

// A stylus length of 0 gives the module's default length.
TEST_F(MarlixModule, StylusLengthZeroTakesTheDefault)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(createModule(0.0f));
    ASSERT_TRUE(kvtest::waitFor([&] { return sink.count(mvr::GLIMRA_EVENT_TRACKING_DATA, 403) == 1; }));
    EXPECT_FLOAT_EQ(tracking->GetStylusLengthMeters(), 0.1468f);
    float x = 0, y = 0, z = 0;
    kit::TT_TrackableMarker(0, 0, x, y, z);
    EXPECT_FLOAT_EQ(z, -0.0734f);
    kit::TT_TrackableMarker(0, 1, x, y, z);
    EXPECT_FLOAT_EQ(z, 0.0734f);
}

} // namespace
