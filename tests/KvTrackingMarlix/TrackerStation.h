// The engine over the simulated marker-group station: the kit initialised
// and calibrated on a stepped rig, a stylus trackable, and an engine whose
// start-up attaches its callbacks the way the module's start-up does, with
// a recording hammer and event sink.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvTrackingMarlix/MarlixListener.h"
#include "KvTrackingMarlix/Tracker.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalEvents.h"
#include "ManualClock.h"
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/Camera/Scene.h"
#include "Platform/MarkerKit/Kit.h"
#include "Platform/MarkerKit/Trackables.h"
#include "TestSupport.h"

namespace marlixstation {

namespace kit = kivora::platform::MarkerKit;
namespace sc = kivora::platform::scene;
using kivora::platform::CameraSimulator;

// Stands in for the board control and only notes what the engine asks of it. Counters are atomic
// and the list has a lock, so a test can read them while the engine calls from another thread.
class RecordingHammer : public mvr::IHammer {
public:
    std::atomic<int> little{0}, reboots{0}, recovered{0};
    std::mutex lock;
    std::vector<bool> activity;
    void HammerLittle() override { ++little; }
    void RebootBoard() override { ++reboots; }
    void TrackingRecovered() override { ++recovered; }
    void SetTrackingActive(bool active) override
    {
        std::lock_guard<std::mutex> hold(lock);
        activity.push_back(active);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding anything.
    std::vector<bool> calls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return activity;
    }
};

// An event arrives by reference, so a clone is kept, with its full type for later casts. The list
// has no lock: run processEvents and read the list on the same thread.
class RecordingSink : public mvr::VexalEventHandler {
public:
    std::vector<std::unique_ptr<mvr::VexalEvent>> events;
    void onEvent(const mvr::VexalEvent& event) override { events.push_back(event.clone()); }
};

// The engine with the start-up of the module reduced to what the frame path
// needs: callbacks off, data event, camera identities, callbacks on.
class StationTracker : public mvr::Tracker {
public:
    using Tracker::Tracker;
    // Counts every start-up, including those that fail.
    std::atomic<int> setups{0};
    // Makes ThreadSetup fail at its very end, with the callbacks already attached but the engine
    // not ready.
    bool failSetup = false;

    kivora::Event* ThreadSetup() override
    {
        std::lock_guard<std::recursive_mutex> setup(m_setupLock);
        ++setups;
        // Lowered before anything is taken apart, so the engine does not pass as ready during the
        // rebuild.
        m_ready = false;
        // Stops here if the callbacks cannot be removed, since the storage below must not be
        // rebuilt while a frame may be using it.
        if (!DetachCallbacks())
            return nullptr;
        kivora::Event* event = ensureDataEvent();
        const int n = kit::TT_CameraCount();
        {
            std::lock_guard<std::recursive_mutex> param(m_paramLock);
            m_cameraParams.cameraCount = n;
        }
        // Storage comes before the callbacks: a frame can arrive as soon as they are attached and
        // needs its containers.
        SetupStorageContainers(n);
        AttachCallbacks(n);
        if (failSetup)
            return nullptr;
        m_ready = true;
        return event;
    }

    // Sets what the reduced start-up leaves out: the stylus's kit index and the expected markers,
    // 2 for the stylus and 5 for the glasses. ThreadSetup does not touch these, so they can be set
    // before it.
    void setStylusKitIndex(int index)
    {
        std::lock_guard<std::recursive_mutex> param(m_paramLock);
        m_kitTrackableIndex[mvr::marlix::kTrackableStylus] = index;
        m_trackables[mvr::marlix::kTrackableStylus][0].expectedMarkers = 2;
        m_trackables[mvr::marlix::kTrackableGlasses][0].expectedMarkers = 5;
    }
    void setSecondaryKitIndex(int key, int index)
    {
        std::lock_guard<std::recursive_mutex> param(m_paramLock);
        m_kitTrackableIndex[key] = index;
    }
    // Puts a blank pose in place of any earlier one. It takes no lock, so call it between steps.
    void addSolution(int id, int solution)
    {
        auto& f = m_trackables[id][solution];
        f.pose = std::make_unique<mvr::marlix::PoseRecordBlock>();
        *f.pose = mvr::marlix::PoseRecordBlock{};
    }
    // Call it after the start-up, which overwrites the count with the kit's own.
    void setExpectedCount(int n)
    {
        std::lock_guard<std::recursive_mutex> param(m_paramLock);
        m_cameraParams.cameraCount = n;
    }
    // A slot out of range, negative ones included, throws instead of giving a bad pointer. The
    // module stays the engine's.
    mvr::MarlixCameraModule* module(int slot) const { return m_cameraModules.at(static_cast<size_t>(slot)); }
    mvr::marlix::MarkersRecord& frameMarkers() { return *m_frameMarkers; }
    // A null record passes a null request on with the same count. Otherwise the record is copied
    // into a request without an identity.
    void transfer(const mvr::DebugImagesRecord* record, int count, double frameTime = 1.0)
    {
        if (!record) {
            TransferImages(nullptr, count, frameTime);
            return;
        }
        ImageRequest r;
        r.record = *record;
        r.identity = std::nullopt;
        TransferImages(&r, count, frameTime);
    }
    size_t queuedImageRequests() const
    {
        std::lock_guard<std::recursive_mutex> hold(m_imageLock);
        return m_imageQueue.size();
    }
    void setFrameCounter(int64_t n) { m_frameCounter = n; }
};

// The kit over the marker-group station on a stepped rig.
class Station : public ::testing::Test {
protected:
    // One simulator serves the whole process, so its state would leak into the next test without
    // the resets in startKit and TearDown.
    CameraSimulator& sim = CameraSimulator::instance();
    kvtest::TempDir dir;
    sc::Scene scene;
    kvtest::ManualClock clock;
    RecordingHammer hammer;
    RecordingSink sink;
    // Declared last and so destroyed first, while the sink and hammer it points to still exist.
    std::unique_ptr<StationTracker> tracker;

    // Starts the kit; with `stylus` the stylus trackable is kit trackable 0.
    void startKit(const sc::Scene& s, bool stylus = true)
    {
        scene = s;
        kit::simulation::resetKit();
        sim.reset();
        // A failed assertion leaves only this helper; the calling test runs on.
        ASSERT_TRUE(sim.configure(scene));
        // Stepped, so frames come only when a test calls step.
        sim.setClock(CameraSimulator::Clock::Stepped);
        ASSERT_EQ(kit::TT_Initialize(), 0);
        const std::string path = dir.file("cameras.yml");
        ASSERT_TRUE(sc::writeCalibration(path, scene.rig));
        ASSERT_EQ(kit::TT_LoadCalibration(path.c_str()), 0);
        if (stylus) {
            // Two markers as x, y, z triples on the z axis, at -0.0734 and 0.0734 m.
            const float half = 0.1468f / 2;
            const float markers[6] = {0, 0, -half, 0, 0, half};
            ASSERT_EQ(kit::TT_CreateTrackable("Stylus", 0, 2, markers), 0);
            kit::cTrackableSettings settings;
            ASSERT_EQ(kit::TT_TrackableSettings(0, settings), 0);
            settings.MinimumMarkerCount = 1;
            settings.MinimumHitCount = 1;
            settings.MaxMarkerDeflection = 0.002f;
            ASSERT_EQ(kit::TT_SetTrackableSettings(0, settings), 0);
        }
    }

    // A started engine: its start-up ran and attached the callbacks.
    void startTracker(bool preventSleep = false, int motherboardType = 1, bool stylus = true)
    {
        tracker = std::make_unique<StationTracker>(&sink, &hammer, nullptr, mvr::CameraImageServers{},
                                                   preventSleep, 0.1468f, motherboardType, clock);
        // Done before the start-up, so the first frame already finds the index.
        if (stylus)
            tracker->setStylusKitIndex(0);
        ASSERT_NE(tracker->ThreadSetup(), nullptr);
    }

    void TearDown() override
    {
        // Callbacks are detached first, so neither the kit's reset nor the engine's end can meet a
        // frame still being delivered.
        if (tracker)
            tracker->DetachCallbacks();
        kit::simulation::resetKit();
        tracker.reset();
        sim.reset();
    }

    // One frame group through the modules into the kit's queue.
    void step(int groups = 1) { sim.step(groups); }
};

} // namespace marlixstation
