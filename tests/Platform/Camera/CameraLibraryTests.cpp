// The camera library stand-in: manager and lists, synchroniser and frame
// groups, frames and their objects, faults, clocks and records.
#include "Platform/Camera/CameraLibrary.h"
#include "Platform/Camera/CameraSimulator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

using kivora::platform::CameraSimulator;
namespace scene = kivora::platform::scene;

namespace {

// Counts notifications. The counter is atomic because a running clock calls the listener from
// another thread while the test reads it.
struct CountingListener : CameraLibrary::cModuleSyncListener {
    std::atomic<int> calls{0};
    void FrameGroupAvailable() override { ++calls; }
};

// Keeps the manager's events in the order they came, so a test can compare the whole sequence and
// not just how often each one happened.
struct ManagerRecorder : CameraLibrary::CameraManagerListener {
    std::vector<std::string> seen;
    void CameraConnected() override { seen.push_back("connected"); }
    void CameraRemoved() override { seen.push_back("removed"); }
    void CameraInitialized() override { seen.push_back("initialized"); }
};

// The simulator and the manager are shared by the whole process, so each test resets them before
// and after. The synchroniser belongs to the fixture: it is null until attachAll() makes one, and
// TearDown() destroys whatever is still there.
class CameraLibraryTest : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    CameraLibrary::CameraManager& manager = CameraLibrary::Singleton<CameraLibrary::CameraManager>::X();
    CameraLibrary::cModuleSync* sync = nullptr;
    CountingListener listener;

    // The reset comes first, so that a state left by an earlier test, such as a shut down manager,
    // cannot spoil the initialisation. The clock is stepped before any camera starts, so no frame
    // comes unasked.
    void SetUp() override {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
        ASSERT_TRUE(manager.WaitForInitialization());
    }
    void TearDown() override {
        if (sync) {
            // The listener is a member of the fixture and has to be taken off before the
            // synchroniser goes. The leak counts are read after the destruction, so groups still
            // waiting in the queue are not taken for leaks.
            sync->RemoveListener(&listener);
            sync->RemoveAllCameras();
            CameraLibrary::cModuleSync::Destroy(sync);
        }
        EXPECT_EQ(sim.unreleasedFrames(), 0);
        EXPECT_EQ(sim.unreleasedGroups(), 0);
        sim.reset();
    }
    // A synchroniser over all four cameras in acquisition order, started.
    void attachAll(bool allowIncomplete = true, int videoType = 4) {
        sync = CameraLibrary::cModuleSync::Create();
        sync->SetAllowIncompleteGroups(allowIncomplete);
        for (int serial : sim.currentScene().rig.acquisitionSerials()) {
            CameraLibrary::Camera* cam = manager.GetCameraBySerial(serial);
            ASSERT_NE(cam, nullptr);
            cam->SetVideoType(videoType);
            cam->SetThreshold(128);
            sync->AddCamera(cam, 0);
            cam->Start();
        }
        sync->AttachListener(&listener);
    }
    // GetFrame() hands out a reference that the caller must give back, so the loop leaves each
    // frame's count as it found it. The last call then drops the group, and with it the frames
    // nobody else holds.
    static void releaseAll(CameraLibrary::FrameGroup* g) {
        for (int i = 0; i < g->Count(); ++i) g->GetFrame(i)->Release();
        g->Release();
    }
};

}  // namespace

TEST_F(CameraLibraryTest, ListsCamerasBySerialWithTheirNumbers) {
    CameraLibrary::CameraList list;
    ASSERT_EQ(list.Count(), 4);
    const scene::Rig rig = sim.currentScene().rig;
    int lastSerial = -1;
    for (int i = 0; i < list.Count(); ++i) {
        // Serials must rise strictly, which also rules out duplicates. Starting from -1 lets the
        // first camera pass.
        EXPECT_GT(list[i].Serial(), lastSerial);
        lastSerial = list[i].Serial();
        CameraLibrary::Camera* cam = manager.GetCamera(list[i].UID());
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->Serial(), list[i].Serial());
        EXPECT_EQ(cam->CameraID(), rig.bySerial(cam->Serial())->cameraNumber);
        EXPECT_EQ(cam->Width(), 640);
        EXPECT_EQ(cam->Height(), 480);
        EXPECT_NE(std::string(cam->Name()), "");
    }
    // The foreign serial is one the simulator can put into a group by a fault, yet the manager
    // does not know it. It is treated like any unknown serial.
    EXPECT_EQ(manager.GetCameraBySerial(CameraSimulator::kForeignSerial), nullptr);
    EXPECT_EQ(manager.GetCameraBySerial(12345), nullptr);
    // An index beyond the end gives an entry with serial 0 instead of failing.
    EXPECT_EQ(list[7].Serial(), 0);
}

TEST_F(CameraLibraryTest, FrameGroupsComeOldestFirstThenNull) {
    attachAll();
    // The false holds back the notification, so three groups queue up while the listener stays at
    // 0. Groups can be taken without having been announced.
    sim.step(3, false);
    EXPECT_EQ(listener.calls, 0);
    int lastId = -1;
    for (int g = 0; g < 3; ++g) {
        CameraLibrary::FrameGroup* group = sync->GetFrameGroup();
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(group->Count(), 4);
        CameraLibrary::Frame* first = group->GetFrame(0);
        const int id = first->FrameID();
        // The frame was fetched only for its number. Its reference goes back here, apart from the
        // one that releaseAll() takes and returns itself.
        first->Release();
        EXPECT_GT(id, lastId);
        lastId = id;
        releaseAll(group);
    }
    EXPECT_EQ(sync->GetFrameGroup(), nullptr);
    sim.notifyListeners();
    // One call to notifyListeners() is one notification, though three groups had been queued and
    // none is left. The step that follows notifies by default and brings the count to 2.
    EXPECT_EQ(listener.calls, 1);
    sim.step(1);
    EXPECT_EQ(listener.calls, 2);
}

TEST_F(CameraLibraryTest, FrameObjectsAreTheProjectedBlobs) {
    attachAll();
    sim.step(1);
    CameraLibrary::FrameGroup* group = sync->GetFrameGroup();
    ASSERT_NE(group, nullptr);
    const scene::Scene sc = sim.currentScene();
    // The markers are placed at the time of the frame just made. Any other time could move them
    // and shift every expected blob.
    const auto markers = sc.markersAt(sim.lastFrameTime());
    for (int i = 0; i < group->Count(); ++i) {
        CameraLibrary::Frame* f = group->GetFrame(i);
        ASSERT_FALSE(f->IsInvalid());
        const scene::CameraModel& model = *sc.rig.bySerial(f->GetCamera()->Serial());
        EXPECT_EQ(model.serial, sc.rig.acquisitionSerials()[size_t(i)]);
        // The threshold has to be the 128 that attachAll() sets on the cameras, because it decides
        // which pixels belong to a blob and so moves the centres and the runs.
        const auto blobs = scene::renderBlobs(model, markers, 128);
        ASSERT_EQ(f->ObjectCount(), int(blobs.size()));
        ASSERT_GT(f->ObjectCount(), 2);
        for (int o = 0; o < f->ObjectCount(); ++o) {
            CameraLibrary::cObject* obj = f->Object(o);
            // The centres are compared with a small tolerance, while the edges are whole pixels
            // and must match exactly.
            EXPECT_NEAR(obj->X(), blobs[size_t(o)].x, 1e-4);
            EXPECT_NEAR(obj->Y(), blobs[size_t(o)].y, 1e-4);
            EXPECT_EQ(obj->Left(), blobs[size_t(o)].left);
            EXPECT_EQ(obj->Bottom(), blobs[size_t(o)].bottom);
            int runs = 0, area = 0;
            for (CameraLibrary::Segment* s = obj->Segments(); s; s = s->Next()) {
                // Both ends of a segment belong to it, hence the added one: a run from 10 to 12
                // covers 3 pixels. The sum of the runs must then equal the object's area.
                EXPECT_EQ(s->Length(), s->StopX() - s->StartX() + 1);
                area += s->Length();
                ++runs;
            }
            EXPECT_EQ(runs, int(blobs[size_t(o)].runs.size()));
            EXPECT_EQ(float(area), obj->Area());
        }
        // The index one past the last object gives null, so a loop may also stop at the first
        // null.
        EXPECT_EQ(f->Object(f->ObjectCount()), nullptr);
        // Drawn objects: run pixels 255, the rest 0.
        CameraLibrary::Bitmap bmp(640, 480, 0, 8);
        f->Rasterize(&bmp);
        const auto& r = blobs[0].runs[0];
        // Rows are found by the byte span and not by the width, as a row may be padded. With a
        // span of 640, row 2 and column 5 lie at byte 1285.
        EXPECT_EQ(bmp.GetBits()[r.y * bmp.ByteSpan() + r.x0], 255);
        EXPECT_EQ(bmp.GetBits()[0], 0);
        f->Release();
    }
    releaseAll(group);
}

TEST_F(CameraLibraryTest, ImageFramesCarryTheGrayImage) {
    // The second argument switches the cameras to gray images. The object count is therefore 0
    // even though markers are in view.
    attachAll(true, 1);
    sim.step(1);
    CameraLibrary::FrameGroup* group = sync->GetFrameGroup();
    ASSERT_NE(group, nullptr);
    CameraLibrary::Frame* f = group->GetFrame(2);
    EXPECT_TRUE(f->IsGrayscale());
    EXPECT_EQ(f->ObjectCount(), 0);
    CameraLibrary::Bitmap bmp(640, 480, 0, 8);
    f->Rasterize(&bmp);
    const scene::Scene sc = sim.currentScene();
    const cv::Mat expect =
        scene::renderGray(*sc.rig.bySerial(f->GetCamera()->Serial()), sc.markersAt(sim.lastFrameTime()));
    // This matrix uses the bitmap's memory without copying it, so the bitmap must live as long as
    // the matrix, and the byte span has to be given as the row step.
    const cv::Mat got(480, 640, CV_8UC1, bmp.GetBits(), size_t(bmp.ByteSpan()));
    // The norm is the largest difference of any single pixel, so 0 means that the two images are
    // equal throughout.
    EXPECT_EQ(cv::norm(got, expect, cv::NORM_INF), 0.0);
    f->Release();
    releaseAll(group);
}

TEST_F(CameraLibraryTest, ScriptedFaultsShapeTheGroups) {
    attachAll();
    const int s1 = sim.currentScene().rig.acquisitionSerials()[1];
    // Faults are tied to frame numbers. Each case gets a number of its own from n to n + 4, and
    // each turn of the loop makes one frame, so the cases meet their faults in order and do not
    // mix.
    const std::int64_t n = sim.nextFrameNumber();
    struct Case {
        CameraSimulator::Fault fault;
        int frames;
        bool invalidAt1;
        bool foreignLast;
        int width;
    };
    // A dropped frame leaves 3 in the group, a foreign one is added to make 5, and an empty group
    // still arrives, with 0 frames. Invalid and resized frames keep the count at 4 and show only
    // in the frame itself.
    const Case cases[] = {
        {{CameraSimulator::Fault::Drop, s1, n, n}, 3, false, false, 640},
        {{CameraSimulator::Fault::Invalid, s1, n + 1, n + 1}, 4, true, false, 640},
        {{CameraSimulator::Fault::Foreign, -1, n + 2, n + 2}, 5, false, true, 640},
        {{CameraSimulator::Fault::Empty, -1, n + 3, n + 3}, 0, false, false, 0},
        {{CameraSimulator::Fault::Resize, s1, n + 4, n + 4, 320, 240}, 4, false, false, 320},
    };
    for (const auto& c : cases) sim.addFault(c.fault);
    for (const auto& c : cases) {
        sim.step(1);
        CameraLibrary::FrameGroup* g = sync->GetFrameGroup();
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->Count(), c.frames);
        // Only a group of four still has the faulty camera at index 1. With a dropped frame that
        // place belongs to the next camera, so the validity and width columns are not read for the
        // other cases.
        if (c.frames == 4) {
            CameraLibrary::Frame* f = g->GetFrame(1);
            EXPECT_EQ(f->IsInvalid(), c.invalidAt1);
            EXPECT_EQ(f->Width(), c.width);
            f->Release();
        }
        if (c.foreignLast) {
            // The foreign frame comes after the four regular ones, so the regular indices stay as
            // they were.
            CameraLibrary::Frame* f = g->GetFrame(4);
            EXPECT_EQ(f->GetCamera()->Serial(), CameraSimulator::kForeignSerial);
            f->Release();
        }
        releaseAll(g);
    }
}

TEST_F(CameraLibraryTest, IncompleteGroupsOnlyWhenAllowed) {
    attachAll(false);
    const int s0 = sim.currentScene().rig.acquisitionSerials()[0];
    // The first and last frame of the fault are the same number, so one frame is lost and the next
    // group is whole again.
    sim.addFault({CameraSimulator::Fault::Drop, s0, sim.nextFrameNumber(), sim.nextFrameNumber()});
    sim.step(1);
    // The incomplete group is dropped without a trace: it is not queued and the listener is not
    // told. Only the following full group can be fetched.
    EXPECT_EQ(sync->GetFrameGroup(), nullptr);
    EXPECT_EQ(listener.calls, 0);
    sim.step(1);
    CameraLibrary::FrameGroup* g = sync->GetFrameGroup();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Count(), 4);
    releaseAll(g);
}

TEST_F(CameraLibraryTest, RecordsSettersAndUnreleasedFrames) {
    attachAll();
    // attachAll() has already called setters on every camera. Clearing the record makes index 0
    // the first call of this test.
    sim.clearSetterCalls();
    CameraLibrary::Camera* cam = sync->GetCamera(0);
    cam->SetExposure(55);
    cam->SetIntensity(3);
    cam->SetFrameRate(20);
    const auto calls = sim.setterCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].serial, cam->Serial());
    EXPECT_EQ(calls[0].operation, "SetExposure");
    EXPECT_EQ(calls[2].value, 20);
    EXPECT_EQ(cam->Exposure(), 55);
    EXPECT_EQ(sim.cameraState(cam->Serial()).intensity, 3);

    sim.step(1);
    CameraLibrary::FrameGroup* g = sync->GetFrameGroup();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(sim.unreleasedGroups(), 1);
    CameraLibrary::Frame* f = g->GetFrame(0);
    // The group goes first while one of its frames is still held. That frame must outlive it with
    // its objects intact, and the other frames must not be counted as left over.
    g->Release();
    EXPECT_EQ(sim.unreleasedGroups(), 0);
    EXPECT_EQ(sim.unreleasedFrames(), 1);
    EXPECT_GT(f->ObjectCount(), 0);  // still alive while referenced
    f->Release();
    EXPECT_EQ(sim.unreleasedFrames(), 0);
    // The camera keeps its latest frame even after the group is gone, and handing it out adds a
    // reference that the caller has to release.
    CameraLibrary::Frame* latest = cam->GetLatestFrame();
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(sim.unreleasedFrames(), 1);
    latest->Release();
    // Releasing too often is counted separately, because the unreleased count alone could hide it.
    EXPECT_EQ(sim.extraReleases(), 0);
}

TEST_F(CameraLibraryTest, FreeRunningAndOnDemandClocks) {
    attachAll();
    sim.setClock(CameraSimulator::Clock::FreeRunning, 4.0);
    // The frames now come by themselves, so the test waits for at least five notifications. An
    // exact number would depend on timing.
    ASSERT_TRUE(kvtest::waitFor([&] { return listener.calls >= 5; }));
    sim.setClock(CameraSimulator::Clock::Stepped);
    while (auto* g = sync->GetFrameGroup()) releaseAll(g);
    // On demand: a drained synchroniser gets exactly its next group.
    listener.calls = 0;
    sim.setClock(CameraSimulator::Clock::OnDemand);
    // Each turn waits for one group, takes it and finds nothing behind it. Five turns therefore
    // use five groups, the number of calls awaited at the end.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(kvtest::waitFor([&] { return sim.groupsWaiting() == 1; }));
        CameraLibrary::FrameGroup* g = sync->GetFrameGroup();
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(sim.groupsWaiting(), 0);
        releaseAll(g);
        EXPECT_EQ(sync->GetFrameGroup(), nullptr);
    }
    sim.setClock(CameraSimulator::Clock::Stepped);
    // A group is waiting before its listeners are told: the last calls may
    // still be on their way.
    EXPECT_TRUE(kvtest::waitFor([&] { return listener.calls >= 5; }));
}

TEST_F(CameraLibraryTest, ManagerStateListenersAndSync) {
    ManagerRecorder rec;
    manager.RegisterListener(&rec);
    const int serial = sim.currentScene().rig.cameras[0].serial;
    sim.removeCamera(serial);
    EXPECT_EQ(CameraLibrary::CameraList().Count(), 3);
    EXPECT_EQ(manager.GetCameraBySerial(serial), nullptr);
    sim.restoreCamera(serial);
    EXPECT_EQ(CameraLibrary::CameraList().Count(), 4);
    // Removing gives one event and restoring gives two, connected before initialized. The listener
    // is taken off afterwards because it is a local of this test.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"removed", "connected", "initialized"}));
    manager.UnregisterListener(&rec);
    EXPECT_EQ(sim.managerListenerCount(), 0);

    // The settings are read, changed in one field and applied as a whole, so the other fields keep
    // their values.
    CameraLibrary::sSyncSettings s = manager.GetSyncSettings();
    s.InternalSyncFrequency = 100.0f;
    manager.ApplySyncSettings(s);
    EXPECT_EQ(sim.appliedSyncSettings().InternalSyncFrequency, 100.0f);

    manager.Shutdown();
    EXPECT_TRUE(manager.AreCamerasShutdown());
    EXPECT_FALSE(manager.AreCamerasInitialized());
    EXPECT_EQ(CameraLibrary::CameraList().Count(), 0);
    // Waiting for the initialisation also brings a shut down manager back to life, so no separate
    // start is needed.
    EXPECT_TRUE(manager.WaitForInitialization());
    EXPECT_TRUE(manager.AreCamerasInitialized());
    // A failing initialisation also ends the initialised state that the manager had a moment
    // before. The reset in TearDown() comes before the next test, whose set-up needs it to
    // succeed.
    sim.setInitializationFails(true);
    EXPECT_FALSE(manager.WaitForInitialization());
    EXPECT_FALSE(manager.AreCamerasInitialized());
}

// Two cameras are left, and attachAll() follows the serials of the current scene, so it needs no
// change for the smaller rig. Once its synchroniser exists, a further scene is refused and
// configure() returns false.
TEST_F(CameraLibraryTest, SceneReplacedOnlyWithoutSynchroniser) {
    scene::Scene two = scene::Scene::stillStation();
    two.rig.cameras.resize(2);
    EXPECT_TRUE(sim.configure(two));
    EXPECT_EQ(CameraLibrary::CameraList().Count(), 2);
    attachAll();
    EXPECT_FALSE(sim.configure(scene::Scene::displayStation()));
}

TEST_F(CameraLibraryTest, ScanAfterShutdownFindsTheCamerasForInitialisation) {
    manager.Shutdown();
    ASSERT_TRUE(manager.AreCamerasShutdown());
    manager.ScanForCameras();
    // After the scan the manager is in a state between the two: no longer shut down, but not yet
    // initialised. The list stays empty until the initialisation is done.
    EXPECT_FALSE(manager.AreCamerasShutdown());
    EXPECT_FALSE(manager.AreCamerasInitialized());
    EXPECT_EQ(CameraLibrary::CameraList().Count(), 0);
    ASSERT_TRUE(manager.WaitForInitialization());
    EXPECT_EQ(CameraLibrary::CameraList().Count(), 4);
    // A scan of running cameras changes nothing.
    manager.ScanForCameras();
    EXPECT_TRUE(manager.AreCamerasInitialized());
    EXPECT_EQ(CameraLibrary::CameraList().Count(), 4);
}

TEST_F(CameraLibraryTest, TheCameraNumbersVariableLeavesOnlyThoseCamerasPresent) {
    const scene::Rig rig = sim.currentScene().rig;
    struct Case {
        const char* numbers;
        std::vector<int> present;  // camera numbers
    };
    // Commas and spaces both separate, and the order does not matter: "4,1" leaves cameras 1 and
    // 4. In "7,x,3" the unknown number and the letter are skipped and 3 remains. An empty value
    // leaves no camera, unlike a variable that is not set.
    const Case cases[] = {
        {"1,2,3,4", {1, 2, 3, 4}}, {"4,1", {1, 4}}, {"2 3", {2, 3}}, {"", {}}, {"7,x,3", {3}},
    };
    for (const Case& c : cases) {
        {
            // The variable is read during the reset, so it only has to live for this block. The
            // cameras stay filtered after it is gone, until the next reset.
            kvtest::ScopedEnv numbers("KIVORA_CAMERA_NUMBERS", std::string(c.numbers));
            sim.reset();
        }
        CameraLibrary::CameraList list;
        std::vector<int> seen;
        for (int i = 0; i < list.Count(); ++i) seen.push_back(manager.GetCamera(list[i].UID())->CameraID());
        // The list is ordered by serial and the expectation by camera number, so the numbers are
        // sorted before they are compared.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.present) << c.numbers;
        for (const auto& model : rig.cameras) {
            const bool wanted = std::count(c.present.begin(), c.present.end(), model.cameraNumber) > 0;
            EXPECT_EQ(manager.GetCameraBySerial(model.serial) != nullptr, wanted) << c.numbers;
        }
    }
    sim.reset();  // without the variable: every camera
    EXPECT_EQ(CameraLibrary::CameraList().Count(), 4);
}

namespace {

// Removes the first object of every frame and records the hooks it saw.
struct DroppingModule : CameraLibrary::cCameraModule {
    std::vector<std::string> seen;
    // Starts at -1, a count no frame can have, so a hook that never ran would be noticed.
    int objectsBefore = -1;
    void PrePostFrame(CameraLibrary::Camera*, CameraLibrary::Frame* frame) override {
        seen.push_back("PrePostFrame");
        objectsBefore = frame->ObjectCount();
        frame->RemoveObject(0);
        // The count is asked for again after the first removal, which makes it the index just past
        // the end. This call and the one with -1 must leave the frame alone.
        frame->RemoveObject(frame->ObjectCount());  // outside: nothing
        frame->RemoveObject(-1);
    }
    bool PostFrame(CameraLibrary::Camera*, CameraLibrary::Frame*) override {
        seen.push_back("PostFrame");
        return false;
    }
};

struct NamingModule : CameraLibrary::cCameraModule {
    // Points to a list owned by the test and shared by several modules, so their entries show the
    // order in which the modules ran. The list must outlive them.
    std::vector<std::string>* order;
    std::string name;
    NamingModule(std::vector<std::string>* o, std::string n) : order(o), name(std::move(n)) {}
    void PrePostFrame(CameraLibrary::Camera*, CameraLibrary::Frame*) override { order->push_back(name); }
};

}  // namespace

TEST_F(CameraLibraryTest, ModulesRunInAttachOrderAndRemoveObjects) {
    attachAll();
    CameraLibrary::Camera* cam = manager.GetCameraBySerial(sim.currentScene().rig.cameras[0].serial);
    std::vector<std::string> order;
    DroppingModule dropper;
    NamingModule a(&order, "a"), b(&order, "b");
    cam->AttachModule(&a);
    cam->AttachModule(&dropper);
    cam->AttachModule(&b);
    // Attaching a module again neither adds it nor moves it: the count stays 3, and "a" still runs
    // once, before "b".
    cam->AttachModule(&a);  // twice: once
    EXPECT_EQ(cam->ModuleCount(), 3);

    sim.step();
    CameraLibrary::FrameGroup* group = sync->GetFrameGroup();
    ASSERT_NE(group, nullptr);
    for (int i = 0; i < group->Count(); ++i) {
        CameraLibrary::Frame* f = group->GetFrame(i);
        if (f->GetCamera() == cam) {
            ASSERT_GT(f->ObjectCount(), 1);
            // Read before the modules run, because the object at index 1 has to be found at index
            // 0 afterwards.
            const float secondX = f->Object(1)->X();
            CameraLibrary::runCameraModules(f);
            // Exactly one object may be gone, 5 left of 6 for instance. This also shows that the
            // two removals outside the range did nothing.
            EXPECT_EQ(f->ObjectCount(), dropper.objectsBefore - 1);
            EXPECT_EQ(f->Object(0)->X(), secondX);  // the later objects moved up
        }
        f->Release();
    }
    group->Release();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dropper.seen, (std::vector<std::string>{"PrePostFrame", "PostFrame"}));

    // The modules are locals of this test while the camera lives on in the manager, so they have
    // to be detached before they go out of scope.
    cam->RemoveModule(&a);
    cam->RemoveModule(&dropper);
    cam->RemoveModule(&b);
    EXPECT_EQ(cam->ModuleCount(), 0);
}

TEST_F(CameraLibraryTest, CameraQueriesFollowTheScript) {
    const scene::CameraModel model = sim.currentScene().rig.cameras[1];
    CameraLibrary::Camera* cam = manager.GetCameraBySerial(model.serial);
    ASSERT_NE(cam, nullptr);

    // Defaults: the id at once, the data rate only while delivering.
    EXPECT_TRUE(cam->CameraIDValid());
    EXPECT_EQ(cam->CameraID(), model.cameraNumber);
    // Before Start() the camera delivers nothing and its rate is 0. The same holds while it is
    // removed, and the pointer to it may still be asked then.
    EXPECT_EQ(cam->DataRate(), 0.0);
    cam->Start();
    EXPECT_EQ(cam->DataRate(), double(cam->FrameRate()));
    EXPECT_EQ(cam->ActualFrameRate(), cam->FrameRate());
    EXPECT_EQ(cam->MaximumFrameRateValue(), 120);
    sim.removeCamera(model.serial);
    EXPECT_EQ(cam->DataRate(), 0.0);
    sim.restoreCamera(model.serial);

    CameraLibrary::sDistortionModel d;
    cam->GetDistortionModel(d);
    // The centre comes first, then the focal lengths, then the distortion. OpenCV keeps the third
    // radial term at index 4, behind the two tangential ones, so dist[4] is moved ahead of dist[2]
    // and dist[3].
    const double expected[9] = {model.K(0, 2), model.K(1, 2), model.K(0, 0), model.K(1, 1), model.dist[0],
                                model.dist[1], model.dist[4], model.dist[2], model.dist[3]};
    const double* got = &d.LensCenterX;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], expected[i]) << i;

    // A camera id of -1 in the script leaves the model's own number in place. The third column is
    // the poll that first reports a valid id, with 0 for never, and an id that never becomes valid
    // reads as 0.
    const struct IdCase {
        int afterPolls, cameraId, validOnPoll, id;
    } ids[] = {
        {3, -1, 3, model.cameraNumber},  // valid after three polls
        {-1, -1, 0, 0},                  // never valid
        {0, 1, 1, 1},                    // duplicates camera number 1
    };
    for (const IdCase& c : ids) {
        CameraSimulator::CameraScript script;
        script.idValidAfterPolls = c.afterPolls;
        script.cameraId = c.cameraId;
        sim.scriptCamera(model.serial, script);
        int validOn = 0;
        // Stops at the first valid answer. Five polls are enough to see the case that needs three,
        // and to take the remaining silence as never.
        for (int poll = 1; poll <= 5 && !validOn; ++poll)
            if (cam->CameraIDValid()) validOn = poll;
        EXPECT_EQ(validOn, c.validOnPoll) << c.afterPolls;
        EXPECT_EQ(cam->CameraID(), c.id) << c.afterPolls;
    }

    CameraSimulator::CameraScript script;
    script.dataRate = 3.5;
    script.actualFrameRate = 97;
    script.maximumFrameRate = 250;
    // Refused setters are given by the names under which the simulator records its calls, so the
    // texts have to match those names.
    script.refusedSettings = {"SetPrecisionCap", "SetIntensity"};
    sim.scriptCamera(model.serial, script);
    EXPECT_EQ(cam->DataRate(), 3.5);
    EXPECT_EQ(cam->ActualFrameRate(), 97);
    EXPECT_EQ(cam->MaximumFrameRateValue(), 250);
    // The old values are kept, and the new ones differ from them by 10 and by 1, so a setter that
    // worked after all would show. The exposure is not on the list and has to go through.
    const int cap = cam->PrecisionCap(), intensity = cam->Intensity();
    cam->SetPrecisionCap(cap + 10);
    cam->SetIntensity(intensity - 1);
    cam->SetExposure(123);
    EXPECT_EQ(cam->PrecisionCap(), cap);
    EXPECT_EQ(cam->Intensity(), intensity);
    EXPECT_EQ(cam->Exposure(), 123);
    EXPECT_EQ(sim.cameraState(model.serial).precisionCap, cap);
    // Refused calls are still recorded.
    const auto calls = sim.setterCalls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const auto& c) { return c.operation == "SetPrecisionCap"; }));
    cam->Stop();
}

// Only the mode is refused. The frequency passed in the same call is applied, so a caller has to
// read the settings back to see what was taken. The same settings go through once the refusal is
// lifted.
TEST_F(CameraLibraryTest, ARefusedSyncModeStays) {
    CameraLibrary::sSyncSettings s = manager.GetSyncSettings();
    const int mode = s.Mode;
    sim.setSyncModeRefused(true);
    s.Mode = mode + 1;
    s.InternalSyncFrequency = 90.0f;
    manager.ApplySyncSettings(s);
    EXPECT_EQ(manager.GetSyncSettings().Mode, mode);
    EXPECT_EQ(manager.GetSyncSettings().InternalSyncFrequency, 90.0f);
    sim.setSyncModeRefused(false);
    manager.ApplySyncSettings(s);
    EXPECT_EQ(manager.GetSyncSettings().Mode, mode + 1);
}

TEST_F(CameraLibraryTest, MarkerGroupStationCentroidsAndTheirNoise) {
    // Noise-free, a single marker's blob has its projected centre; with
    // noise the centroids scatter about it by about the set deviation.
    for (double sigma : {0.0, 0.5}) {
        SCOPED_TRACE(sigma);
        scene::Scene s = scene::Scene::markerGroupStation(0.1468, true);
        s.centroidNoisePx = sigma;
        // A fixed seed gives the same noise in each run, so the limits below cannot fail by chance
        // from one run to the next.
        s.noiseSeed = 11;
        // This is accepted only because no synchroniser exists yet: the end of each turn destroys
        // the one it used.
        ASSERT_TRUE(sim.configure(s));
        attachAll();
        sim.step();
        CameraLibrary::FrameGroup* group = sync->GetFrameGroup();
        ASSERT_NE(group, nullptr);
        const auto markers = s.markersAt(sim.lastFrameTime());
        double sum = 0, largest = 0;
        int n = 0;
        for (int i = 0; i < group->Count(); ++i) {
            CameraLibrary::Frame* f = group->GetFrame(i);
            const scene::CameraModel& model = *s.rig.bySerial(f->GetCamera()->Serial());
            for (int o = 0; o < f->ObjectCount(); ++o) {
                const auto& sources = f->Object(o)->SceneSources();
                // A single source means that the blob comes from one marker. Where several markers
                // had merged, there would be no one centre to compare with.
                ASSERT_EQ(sources.size(), 1u);
                for (const auto& m : markers)
                    if (m.target == sources[0].first && m.marker == sources[0].second) {
                        cv::Point2d p;
                        ASSERT_TRUE(model.project(m.world, p));
                        const double d = std::hypot(f->Object(o)->X() - p.x, f->Object(o)->Y() - p.y);
                        sum += d;
                        largest = std::max(largest, d);
                        ++n;
                    }
            }
            f->Release();
        }
        group->Release();
        // Makes sure the mean rests on enough objects, and that the checks do not pass on an empty
        // sum.
        ASSERT_GT(n, 30);
        // Without noise the worst single object counts. With noise only the mean is bounded, as
        // single distances may be large: for a sigma of 0.5 about 0.63 is expected, and 0.3 to 1.0
        // is allowed.
        if (sigma == 0.0) {
            EXPECT_LT(largest, 1e-3);
        } else {
            // The mean distance of a 2-D Gaussian is 1.25 sigma.
            EXPECT_GT(sum / n, 0.6 * sigma);
            EXPECT_LT(sum / n, 2.0 * sigma);
        }
        sync->RemoveListener(&listener);
        sync->RemoveAllCameras();
        CameraLibrary::cModuleSync::Destroy(sync);
        // Set to null so that TearDown() does not destroy the synchroniser a second time after the
        // last turn.
        sync = nullptr;
    }
}
