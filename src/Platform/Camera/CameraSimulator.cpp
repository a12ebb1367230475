// The simulated camera system: cameras, synchronisers, frame groups, the
// clock that makes them, faults and records. Every library object calls into
// one core under one lock; listeners are called with the lock released.
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/Environment/Environment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <random>
#include <thread>

namespace kivora::platform::CameraLibrary {

namespace sc = kivora::platform::scene;
using Sim = kivora::platform::CameraSimulator;

// Turns a scene into camera frames and hands them out in groups. A clock thread or a caller's step
// runs tick, which gives each synchroniser a group built by makeGroup and makeFrame and queues it;
// deliver then tells the listeners, and clients take the groups with GetFrameGroup. Queued groups
// belong to the core until taken. Frames are reference counted, so one can outlive its group.
// Apart from deliver's callbacks, the methods here expect the caller to hold the mutex.
class CameraSimulatorCore {
public:
    static CameraSimulatorCore& get() {
        static CameraSimulatorCore core;
        return core;
    }

    // One camera with its settings and its test script. The Camera sits behind a pointer, so its
    // address holds when the vector grows and moves this struct; clients and synchronisers keep
    // that address.
    struct CamState {
        std::unique_ptr<Camera> camera;
        sc::CameraModel model;
        int exposure = 27, threshold = 200, intensity = 15, frameRate = 100, videoType = 4,
            shutterDelay = 0, precisionCap = 250;
        bool started = false;
        bool present = true;
        bool openable = true;  // false: listed, but GetCamera finds nothing
        Sim::CameraScript script;
        // Counts CameraIDValid calls, up to script.idValidAfterPolls, and so decides when CameraID
        // starts to report a number.
        int idPolls = 0;
        std::vector<cCameraModule*> modules;

        // Takes the setter's full name, such as "SetExposure", because the setter macro passes its
        // own name as text.
        bool refuses(const char* setting) const {
            const auto& r = script.refusedSettings;
            return std::find(r.begin(), r.end(), setting) != r.end();
        }
    };

    // What one cModuleSyncBase owns in the core, found by its id. The cameras and listeners are
    // borrowed pointers; the groups in the queue are owned and have to go through dropGroup.
    struct SyncState {
        std::vector<Camera*> cameras;
        std::vector<cModuleSyncListener*> listeners;
        std::deque<FrameGroup*> queue;
        bool allowIncomplete = false;
        int optimization = 0;
        // Says that someone wants a group. Set by Start, setClock and a GetFrameGroup that finds
        // nothing, cleared when a group is queued; the on-demand clock reads it to choose a
        // synchroniser.
        bool demand = true;
    };

    using Lock = std::unique_lock<std::recursive_mutex>;
    // Recursive, but an unlock or a wait gives up one level only. Code that calls deliver or
    // waitIdle must therefore hold it exactly once, or other threads stay shut out during the
    // callback or the wait.
    mutable std::recursive_mutex mutex;
    // The "any" kind is needed because the plain condition variable works only with std::mutex. It
    // signals several things at once (quit, a new clock, demand, a finished callback), so waiters
    // have to check their own condition again.
    std::condition_variable_any changed;

    sc::Scene scene;
    std::vector<CamState> cams;  // rig cameras, then the foreign camera last
    // A map keeps references to one entry valid while others are added or erased.
    std::map<int, SyncState> syncs;
    // Starts at 1 because 0 means "no synchroniser" in tick's argument and in run's choice.
    int nextSyncId = 1;
    std::vector<CameraManagerListener*> managerListeners;
    // Which thread is inside, or about to enter, a callback of which listener or module. It is a
    // multimap because one listener can be called by several threads, or be told twice in one
    // round by two synchronisers.
    std::multimap<const void*, std::thread::id> delivering;

    bool initialized = true;
    bool shutdown = false;
    bool initFails = false;
    bool isSuspended = false;
    bool syncModeRefused = false;
    sSyncSettings syncSettings;
    int applyCount = 0;

    Sim::Clock clock = Sim::Clock::FreeRunning;
    double speed = 1.0;
    // The number the next tick will use. It goes up on each tick, also when no group comes of it.
    std::int64_t frameNumber = 0;
    double sceneTime = 0;
    double lastTime = 0;
    std::int64_t made = 0;
    std::vector<Sim::Fault> faults;
    std::vector<Sim::SetterCall> calls;
    // Counts references given to clients, not frames: the same frame fetched twice counts 2 until
    // both are released.
    int clientFrames = 0;
    int clientGroups = 0;
    int extra = 0;
    // Not set back when a scene is loaded, so the cameras of a new scene never share a uid with
    // those of an earlier one.
    std::uint64_t nextUid = 1;

    bool quit = false;
    std::thread clockThread;

    // Limit for each synchroniser's queue. A client that stops reading costs at most this many
    // groups, and finds the newest ones when it returns.
    static constexpr size_t kMaxQueued = 32;
    static constexpr size_t kMaxPooledImages = 16;
    std::vector<std::vector<unsigned char>> pixelPool;  // image buffers of freed frames

    CameraSimulatorCore() {
        loadStandardScene();
        // Started in the body, after the scene is loaded and all members exist; run uses members
        // declared after clockThread, so starting it from an initialiser would be too early.
        clockThread = std::thread([this] { run(); });
    }

    // The order matters: quit is set under the lock so that run cannot miss it between its check
    // and its wait, the lock is given up before join because run needs it to leave the wait, and
    // the queues are freed once the clock can add nothing more.
    ~CameraSimulatorCore() {
        {
            Lock l(mutex);
            quit = true;
        }
        changed.notify_all();
        if (clockThread.joinable()) clockThread.join();
        Lock l(mutex);
        for (auto& [id, s] : syncs) dropQueue(s);
    }

    // Replaces all cameras. The old Camera objects are destroyed here, so no synchroniser may
    // still hold one; configure and reset call this only while there are no synchronisers.
    void loadScene(const sc::Scene& s) {
        scene = s;
        cams.clear();
        auto add = [this](const sc::CameraModel& model) {
            CamState st;
            st.camera.reset(new Camera());
            st.camera->m_uid = {nextUid++};
            // Taken before the push, so it equals the position in cams. state() depends on that,
            // and cams must not be reordered or shortened afterwards.
            st.camera->m_index = int(cams.size());
            st.camera->m_name = "Prime " + std::to_string(model.serial);
            st.camera->m_path = "sim://camera/" + std::to_string(model.serial);
            st.camera->m_windowWidth = std::uint16_t(model.width);
            st.camera->m_windowHeight = std::uint16_t(model.height);
            st.model = model;
            cams.push_back(std::move(st));
        };
        for (const auto& m : scene.rig.cameras) add(m);
        // The foreign camera borrows the first rig camera's optics, so it renders believable
        // frames of the same scene; with an empty rig it gets a default model.
        sc::CameraModel foreign = scene.rig.cameras.empty() ? sc::CameraModel{} : scene.rig.cameras[0];
        foreign.serial = Sim::kForeignSerial;
        foreign.cameraNumber = 9;
        add(foreign);
        // Not present, so lists and lookups pass it by. Its frames reach a group only through a
        // Foreign fault.
        cams.back().present = false;
    }

    // The default scene, with only the cameras that KIVORA_CAMERA_NUMBERS
    // names present when it is set: camera numbers (CameraID, 1..4)
    // separated by commas, empty for none. "n=m" makes camera n report the
    // CameraID m; "n!" lists camera n but leaves it unopenable. Other
    // processes (a program under test) are given a rig with cameras missing,
    // renumbered or broken that way.
    void loadStandardScene() {
        loadScene(sc::Scene::standard());
        const std::optional<std::string> variable = getEnv("KIVORA_CAMERA_NUMBERS");
        // Unset and empty differ: unset leaves the whole rig present, while an empty value gives
        // an empty wanted list and so removes all rig cameras.
        if (!variable)
            return;
        const char* numbers = variable->c_str();
        struct Wanted {
            int number;
            int id;
            bool openable;
        };
        std::vector<Wanted> wanted;
        // Reads numbers and skips any character strtol cannot use, commas included. For "1,2=7,3!"
        // the list becomes {1,1,true}, {2,7,true}, {3,3,false}, so camera 4 is missing, camera 2
        // reports 7 and camera 3 is listed but cannot be opened.
        for (const char* p = numbers; *p;) {
            char* end = nullptr;
            const long n = std::strtol(p, &end, 10);
            if (end == p) {
                ++p;
                continue;
            }
            Wanted w{int(n), int(n), true};
            p = end;
            if (*p == '=') {
                const long id = std::strtol(p + 1, &end, 10);
                // With no digits after the "=", the camera keeps its own number and reading goes
                // on behind the sign.
                if (end != p + 1) w.id = int(id);
                p = end;
            } else if (*p == '!') {
                w.openable = false;
                ++p;
            }
            wanted.push_back(w);
        }
        for (auto& st : cams) {
            if (st.model.serial == Sim::kForeignSerial) continue;
            // The first entry for a number wins, so "1,1=3" leaves camera 1 reporting 1.
            const auto it = std::find_if(wanted.begin(), wanted.end(),
                                         [&](const Wanted& w) { return w.number == st.model.cameraNumber; });
            st.present = it != wanted.end();
            if (!st.present) continue;
            st.openable = it->openable;
            // Changed after this camera has been matched, and each camera is matched once, so
            // "1=2,2=1" swaps the two numbers.
            st.model.cameraNumber = it->id;
        }
    }

    // Relies on m_index. An index outside cams throws std::out_of_range instead of reading past
    // the end.
    CamState& state(const Camera* c) { return cams.at(size_t(c->m_index)); }

    // Logs calls in the order they arrive. Calls on the manager, which belong to no camera, are
    // logged with serial 0.
    void record(int serial, const char* op, int value) { calls.push_back({serial, op, value}); }

    // ---- frames --------------------------------------------------------
    const Sim::Fault* fault(Sim::Fault::Kind kind, int serial, std::int64_t n) const {
        // The first matching fault in the order added wins, and both ends of the frame range
        // count. A fault with serial -1 fits any camera; a caller that passes -1, as for Empty,
        // asks only for such faults.
        for (const auto& f : faults)
            if (f.kind == kind && (f.serial == -1 || f.serial == serial) && n >= f.first && n <= f.last)
                return &f;
        return nullptr;
    }

    // Builds a frame for moment t without setting a reference count; the caller has to set m_refs
    // to 1. The mode is read from st.videoType now, so a changed video type shows from the next
    // frame.
    Frame* makeFrame(CamState& st, std::int64_t n, double t, bool invalid) {
        Frame* f = new Frame();
        f->m_camera = st.camera.get();
        f->m_frameId = n;
        f->m_time = t;
        f->m_invalid = invalid;
        f->m_videoType = st.videoType;
        f->m_width = st.model.width;
        f->m_height = st.model.height;
        const auto markers = scene.markersAt(t);
        // These three video types give a list of objects; the others give a grey image. A frame
        // carries one or the other, and Rasterize tells them apart by whether m_pixels is empty.
        const bool objects = st.videoType == 0 || st.videoType == 2 || st.videoType == 4;
        if (objects) {
            // Seeded from the scene, the frame number and the serial, so a frame gets the same
            // noise however many were made before it, while two cameras differ within one group.
            std::mt19937 noise(scene.noiseSeed ^ std::uint32_t(n * 2654435761u) ^ std::uint32_t(st.model.serial));
            std::normal_distribution<double> gauss(0.0, std::max(0.0, scene.centroidNoisePx));
            for (const auto& b : sc::renderBlobs(st.model, markers, st.threshold)) {
                cObject o;
                o.setBounds(b.left, b.right, b.top, b.bottom);
                // The bounds include both ends, hence the 1: left 10 and right 14 make a width of
                // 5.
                const int w = b.right - b.left + 1, h = b.bottom - b.top + 1;
                const float radius = 0.5f * float(std::max(w, h));
                // Share of the enclosing circle that the blob fills. A blob 10 wide and 5 high
                // with area 40 has radius 5 and circle area 78.5, so about 0.51. Small round blobs
                // can exceed their circle because pixels are square, so the value is capped at 1.
                const float round =
                    std::min(1.0f, float(b.area) / float(CV_PI * radius * radius));
                o.setShape(float(b.area), radius, float(w) / float(h), round);
                cv::Point2d c(b.x, b.y);
                // Replaces the rendered centroid by the marker's projected centre, for tests that
                // want exact input. A blob merged from several markers has no single centre and
                // keeps the rendered one.
                if (scene.centroidsAtCentres && b.sources.size() == 1)
                    for (const auto& m : markers)
                        if (m.target == b.sources[0].first && m.marker == b.sources[0].second)
                            st.model.project(m.world, c);
                // Added last, so it also applies to centroids placed at the marker centres.
                if (scene.centroidNoisePx > 0) c += cv::Point2d(gauss(noise), gauss(noise));
                o.setCentroid(float(c.x), float(c.y));
                std::vector<Segment> segs;
                for (const auto& r : b.runs) segs.emplace_back(r.x0, r.y, r.x1);
                o.setSegments(std::move(segs));
                o.setSceneSources(b.sources);
                f->m_objects.push_back(std::move(o));
            }
        } else {
            // Rendered straight into a recycled buffer: a fresh image per
            // frame and camera is a large allocation (and, under the address
            // sanitizer, a fresh mapping of zeroed pages).
            if (!pixelPool.empty()) {
                f->m_pixels = std::move(pixelPool.back());
                pixelPool.pop_back();
            }
            // Zeroes only bytes it adds: a recycled buffer still holds an older image until the
            // renderer writes over it.
            f->m_pixels.resize(size_t(st.model.width) * size_t(st.model.height));
            // Wraps the frame's own buffer without copying, so what is rendered into g lands in
            // m_pixels.
            cv::Mat g(st.model.height, st.model.width, CV_8UC1, f->m_pixels.data());
            sc::renderGrayInto(st.model, markers, g);
        }
        // Makes the frame report another size than its camera. A grey image is really scaled,
        // since its rows must match m_width; objects keep the coordinates of the original size.
        if (const Sim::Fault* r = fault(Sim::Fault::Resize, st.model.serial, n)) {
            if (!objects) {
                cv::Mat g(f->m_height, f->m_width, CV_8UC1, f->m_pixels.data());
                cv::Mat s;
                cv::resize(g, s, cv::Size(r->width, r->height));
                // Scaled into a separate image first because g still points into m_pixels. The new
                // image has no gaps between rows, so it can be copied as one block.
                f->m_pixels.assign(s.datastart, s.dataend);
            }
            f->m_width = r->width;
            f->m_height = r->height;
        }
        return f;
    }

    // Drops one reference; frees the frame when none is left, keeping its
    // image buffer for a later frame.
    void unref(Frame* f) {
        // The caller must not touch the frame afterwards. The buffer is moved out before the
        // delete, and buffers beyond kMaxPooledImages are simply freed.
        if (--f->m_refs != 0) return;
        if (f->m_pixels.capacity() > 0 && pixelPool.size() < kMaxPooledImages)
            pixelPool.push_back(std::move(f->m_pixels));
        delete f;
    }

    // Gives back the group's own reference to each frame. A frame that a client still holds
    // through GetFrame lives on until its Release.
    void dropGroup(FrameGroup* g) {
        for (Frame* f : g->m_frames) unref(f);
        delete g;
    }

    // Leaves clientGroups alone, because queued groups have not been handed out.
    void dropQueue(SyncState& s) {
        for (FrameGroup* g : s.queue) dropGroup(g);
        s.queue.clear();
    }

    // The first positive frame rate found, by synchroniser id and then camera order, sets the pace
    // for all synchronisers. The result is above zero, so callers can divide by it.
    double tickRate() const {
        for (const auto& [id, s] : syncs)
            for (Camera* c : s.cameras) {
                const CamState& st = cams.at(size_t(c->m_index));
                if (st.frameRate > 0) return st.frameRate;
            }
        return 100.0;
    }

    bool anyStarted(const SyncState& s) const {
        for (Camera* c : s.cameras)
            if (cams.at(size_t(c->m_index)).started) return true;
        return false;
    }

    // Makes one frame group in sync `s`; returns whether one was queued.
    bool makeGroup(SyncState& s, std::int64_t n, double t) {
        // With no camera started, or while suspended or shut down, nothing is made and the queue
        // stays as it is.
        if (!anyStarted(s) || isSuspended || shutdown) return false;
        auto* g = new FrameGroup();
        // An Empty fault still queues a group, one with no frames, whatever allowIncomplete says.
        if (!fault(Sim::Fault::Empty, -1, n)) {
            bool missing = false;
            for (Camera* c : s.cameras) {
                CamState& st = state(c);
                // A stopped, removed or dropped camera makes the group incomplete. The loop goes
                // on all the same, because with allowIncomplete the other frames are still
                // delivered.
                if (!st.started || !st.present || fault(Sim::Fault::Drop, st.model.serial, n)) {
                    missing = true;
                    continue;
                }
                Frame* f = makeFrame(st, n, t, fault(Sim::Fault::Invalid, st.model.serial, n) != nullptr);
                f->m_refs = 1;
                g->m_frames.push_back(f);
            }
            // The extra frame goes behind the rig's frames and does not count towards
            // completeness, so a group can have more frames than the synchroniser has cameras.
            if (fault(Sim::Fault::Foreign, -1, n) || fault(Sim::Fault::Foreign, Sim::kForeignSerial, n)) {
                Frame* f = makeFrame(cams.back(), n, t, false);
                f->m_refs = 1;
                g->m_frames.push_back(f);
            }
            // Frames already made for this group are released through dropGroup, which returns
            // their image buffers to the pool.
            if (missing && !s.allowIncomplete) {
                dropGroup(g);
                return false;
            }
        }
        s.queue.push_back(g);
        // The oldest groups go first. They stay counted in made, which says how many were queued,
        // not how many were read.
        while (s.queue.size() > kMaxQueued) {
            dropGroup(s.queue.front());
            s.queue.pop_front();
        }
        ++made;
        return true;
    }

    // One tick: a frame group in every synchroniser (or only in `only`).
    // Returns the listeners to tell.
    std::vector<cModuleSyncListener*> tick(int only = 0) {
        const double rate = tickRate();
        // Taken once for all synchronisers, so their groups for one moment share a number. A group
        // that fails leaves a gap in the numbers the client sees.
        const std::int64_t n = frameNumber++;
        // A free-running clock follows the shared scene time when one is set,
        // so another process (the board simulator) can show the same moment.
        const std::optional<double> shared =
            clock == Sim::Clock::FreeRunning ? scene::sharedSceneTime() : std::nullopt;
        // The max keeps time from running backwards when the shared clock is set back; it then
        // stands still until the shared time catches up. Without a shared time each tick adds one
        // frame period, 0.01 s at 100 frames a second, whatever the speed factor.
        sceneTime = shared ? std::max(*shared, sceneTime) : sceneTime + 1.0 / rate;
        lastTime = sceneTime;
        std::vector<cModuleSyncListener*> tell;
        for (auto& [id, s] : syncs) {
            if (only && id != only) continue;
            if (makeGroup(s, n, sceneTime)) {
                // Cleared only when a group was queued, so a failed attempt leaves the request
                // standing.
                s.demand = false;
                tell.insert(tell.end(), s.listeners.begin(), s.listeners.end());
            }
        }
        return tell;
    }

    // Calls the listeners in order, without the lock, so they may call back into the library. The
    // list is a copy, since listeners can be attached or removed meanwhile.
    void deliver(Lock& l, const std::vector<cModuleSyncListener*>& tell) {
        const auto me = std::this_thread::get_id();
        std::vector<decltype(delivering)::iterator> marks;
        // All marks are set before the lock is given up. Otherwise RemoveListener on another
        // thread could see a listener as idle and return while its call was still to come.
        for (auto* li : tell) marks.push_back(delivering.emplace(li, me));
        l.unlock();
        for (auto* li : tell) li->FrameGroupAvailable();
        l.lock();
        // Erased by iterator, so marks set by other threads for the same listener stay.
        for (auto it : marks) delivering.erase(it);
        changed.notify_all();
    }

    // Waits until no other thread is inside a callback of `listener`.
    void waitIdle(Lock& l, const void* listener) {
        // Marks of the calling thread do not count: a listener that removes itself from its own
        // callback would otherwise wait for itself forever. The lock is released while waiting, so
        // callers must look up iterators and entries again.
        const auto me = std::this_thread::get_id();
        changed.wait(l, [&] {
            auto [a, b] = delivering.equal_range(listener);
            for (auto it = a; it != b; ++it)
                if (it->second != me) return false;
            return true;
        });
    }

    // The clock thread's loop. It holds the lock except while it waits or delivers, and looks at
    // the clock mode afresh on each round, so setClock takes effect without restarting the thread.
    void run() {
        Lock l(mutex);
        auto next = std::chrono::steady_clock::now();
        while (!quit) {
            if (clock == Sim::Clock::FreeRunning) {
                const auto period = std::chrono::duration<double>(1.0 / (tickRate() * speed));
                // Counted on from the last due time and not from now, so small delays do not add
                // up. At 100 frames a second and speed 2 the period is 5 ms.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                const auto now = std::chrono::steady_clock::now();
                if (next < now - std::chrono::milliseconds(200)) next = now;  // do not catch up after a stall
                // The condition lets the wait ignore signals meant for others, such as demand or a
                // finished callback, which would otherwise bring the tick early.
                changed.wait_until(l, next, [&] { return quit || clock != Sim::Clock::FreeRunning; });
                if (quit || clock != Sim::Clock::FreeRunning) continue;
                deliver(l, tick());
            } else if (clock == Sim::Clock::OnDemand) {
                int want = 0;
                // The highest id that wants a group is served first. Its demand is cleared when
                // the group is queued, so the others get their turn in later rounds.
                for (auto& [id, s] : syncs)
                    if (s.demand && s.queue.empty() && anyStarted(s)) want = id;
                if (!want) {
                    // Has no condition: any signal, or 20 ms, leads to another look at all
                    // synchronisers.
                    changed.wait_for(l, std::chrono::milliseconds(20));
                    continue;
                }
                deliver(l, tick(want));
            } else {
                // Under the remaining clock mode this thread makes nothing and step does the work.
                // The due time is moved to now, so the pause does not cause a burst when the clock
                // runs free again.
                changed.wait(l);
                next = std::chrono::steady_clock::now();
            }
        }
    }
};

using Core = CameraSimulatorCore;

// ---- cObject ---------------------------------------------------------------
cObject::cObject(const cObject& o)
    : m_left(o.m_left), m_right(o.m_right), m_top(o.m_top), m_bottom(o.m_bottom), m_area(o.m_area),
      m_radius(o.m_radius), m_aspect(o.m_aspect), m_roundness(o.m_roundness), m_x(o.m_x), m_y(o.m_y),
      m_segments(o.m_segments), m_sources(o.m_sources) {
    // The copied segments still point into the other object's vector; they must be chained again,
    // or they would dangle once that object is gone.
    link();
}

cObject& cObject::operator=(const cObject& o) {
    if (this != &o) {
        m_left = o.m_left, m_right = o.m_right, m_top = o.m_top, m_bottom = o.m_bottom;
        m_area = o.m_area, m_radius = o.m_radius, m_aspect = o.m_aspect, m_roundness = o.m_roundness;
        m_x = o.m_x, m_y = o.m_y;
        m_segments = o.m_segments;
        m_sources = o.m_sources;
        // Needed for the same reason as in the copy constructor. Erasing from a vector of objects
        // assigns them, so Frame::RemoveObject depends on it too.
        link();
    }
    return *this;
}

void cObject::setBounds(int left, int right, int top, int bottom) {
    m_left = left, m_right = right, m_top = top, m_bottom = bottom;
}
void cObject::setShape(float area, float radius, float aspect, float roundness) {
    m_area = area, m_radius = radius, m_aspect = aspect, m_roundness = roundness;
}
void cObject::setCentroid(float x, float y) { m_x = x, m_y = y; }
void cObject::setSegments(std::vector<Segment> segments) {
    m_segments = std::move(segments);
    link();
}
// Chains the segments through pointers into this vector, the last one to null. It has to run after
// each change to m_segments, because a reallocation moves the elements.
void cObject::link() {
    for (size_t i = 0; i < m_segments.size(); ++i)
        m_segments[i].m_next = i + 1 < m_segments.size() ? &m_segments[i + 1] : nullptr;
}

// ---- Bitmap ----------------------------------------------------------------
Bitmap::Bitmap(int w, int h, int span, int depth, const unsigned char* bits)
    : m_width(std::max(0, w)), m_height(std::max(0, h)),
      m_span(span > 0 ? span : std::max(0, w) * std::max(8, depth) / 8), m_depth(depth),
      m_bits(size_t(m_span) * size_t(m_height), 0) {
    // Reads span times height bytes, so the source must use the same row length as this bitmap.
    // With no span given, that is the width times the bytes per pixel: 640 for 640 pixels at 8
    // bits.
    if (bits) std::memcpy(m_bits.data(), bits, m_bits.size());
}
Bitmap::~Bitmap() = default;

// ---- Camera ----------------------------------------------------------------
#define KV_CAM_GET(name, field)                 \
    int Camera::name() const {                  \
        auto& core = Core::get();               \
        Core::Lock l(core.mutex);               \
        return core.state(this).field;          \
    }
// The getters return what is stored, so after a refused setter they still show the old value.
KV_CAM_GET(Exposure, exposure)
KV_CAM_GET(Threshold, threshold)
KV_CAM_GET(Intensity, intensity)
KV_CAM_GET(FrameRate, frameRate)
KV_CAM_GET(VideoType, videoType)
KV_CAM_GET(ShutterDelay, shutterDelay)
KV_CAM_GET(Serial, model.serial)
KV_CAM_GET(PrecisionCap, precisionCap)
#undef KV_CAM_GET

int Camera::CameraID() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    const auto& st = core.state(this);
    // Reports 0 until CameraIDValid has been called often enough; calling this method does not
    // move the count. A negative setting means the number never becomes valid.
    const int polls = st.script.idValidAfterPolls;
    if (polls < 0 || st.idPolls < polls) return 0;
    // A scripted number from 0 up replaces the camera's own, so a script can also make a valid
    // camera report 0.
    return st.script.cameraId >= 0 ? st.script.cameraId : st.model.cameraNumber;
}

bool Camera::CameraIDValid() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& st = core.state(this);
    if (st.script.idValidAfterPolls < 0) return false;
    // Each call counts as one poll. With idValidAfterPolls at 3, the first two calls return false
    // and the third, and later ones, true; with 0 the first call already succeeds.
    if (st.idPolls < st.script.idValidAfterPolls) ++st.idPolls;
    return st.idPolls >= st.script.idValidAfterPolls;
}

double Camera::DataRate() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    const auto& st = core.state(this);
    // A scripted rate of 0 counts as set, so a started camera can be made to look as if it sends
    // nothing.
    if (st.script.dataRate >= 0) return st.script.dataRate;
    return st.started && st.present && !core.shutdown && !core.isSuspended ? double(st.frameRate) : 0.0;
}

int Camera::ActualFrameRate() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    const auto& st = core.state(this);
    return st.script.actualFrameRate >= 0 ? st.script.actualFrameRate : st.frameRate;
}

int Camera::MaximumFrameRateValue() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return core.state(this).script.maximumFrameRate;
}

void Camera::GetDistortionModel(sDistortionModel& out) const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    const auto& m = core.state(this).model;
    out.LensCenterX = m.K(0, 2);
    out.LensCenterY = m.K(1, 2);
    out.HorizontalFocalLength = m.K(0, 0);
    out.VerticalFocalLength = m.K(1, 1);
    out.KC1 = m.dist[0];
    out.KC2 = m.dist[1];
    // Index 4, not 2, because the coefficients are in OpenCV's order: k1, k2, p1, p2, k3. The two
    // tangential terms sit in between.
    out.KC3 = m.dist[4];
    out.Tangential0 = m.dist[2];
    out.Tangential1 = m.dist[3];
}

#define KV_CAM_SET(name, field)                         \
    void Camera::name(int value) {                      \
        auto& core = Core::get();                       \
        Core::Lock l(core.mutex);                       \
        auto& st = core.state(this);                    \
        if (!st.refuses(#name)) st.field = value;       \
        core.record(st.model.serial, #name, value);     \
    }
// Each setter logs the requested value even when the script refuses it, so a test can tell "never
// asked" from "asked in vain". Values are stored without a range check.
KV_CAM_SET(SetVideoType, videoType)
KV_CAM_SET(SetExposure, exposure)
KV_CAM_SET(SetThreshold, threshold)
KV_CAM_SET(SetIntensity, intensity)
KV_CAM_SET(SetFrameRate, frameRate)
KV_CAM_SET(SetShutterDelay, shutterDelay)
KV_CAM_SET(SetPrecisionCap, precisionCap)
#undef KV_CAM_SET

void Camera::AttachModule(cCameraModule* module) {
    if (!module) return;
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& ms = core.state(this).modules;
    if (std::find(ms.begin(), ms.end(), module) != ms.end()) return;
    ms.push_back(module);
    // The callback runs unlocked, as for listeners, so the module may call the camera from it. A
    // module already attached is not told again.
    l.unlock();
    module->AttachedToCamera(this);
}

void Camera::RemoveModule(cCameraModule* module) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& ms = core.state(this).modules;
    const auto it = std::find(ms.begin(), ms.end(), module);
    if (it == ms.end()) return;
    // Erased first so that no new round picks the module up, then waits for calls running on other
    // threads, and only then tells the module. When called from the module's own callback it does
    // not wait for that call.
    ms.erase(it);
    core.waitIdle(l, module);
    l.unlock();
    module->RemovedFromCamera(this);
}

int Camera::ModuleCount() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return int(core.state(this).modules.size());
}

// Runs the camera's modules on the calling thread, in the order they were attached. The lock is
// open during each callback, so the caller must hold a reference to the frame until this returns.
void runCameraModules(Frame* frame) {
    if (!frame || !frame->m_camera) return;
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    Camera* camera = frame->m_camera;
    // A copy, because callbacks may attach or remove modules. One attached during this round first
    // runs with the next frame.
    const auto modules = core.state(camera).modules;
    const auto me = std::this_thread::get_id();
    for (cCameraModule* m : modules) {
        // A module removed by an earlier one's callback is not run.
        const auto& now = core.state(camera).modules;
        if (std::find(now.begin(), now.end(), m) == now.end()) continue;
        const auto mark = core.delivering.emplace(m, me);
        l.unlock();
        m->PrePostFrame(camera, frame);
        if (frame->m_videoType == MJPEGMode)
            m->PostMJPEGData(camera, frame);
        else
            m->PostFrame(camera, frame);
        l.lock();
        core.delivering.erase(mark);
        core.changed.notify_all();
    }
}

const char* Camera::Name() const { return m_name.c_str(); }
const char* Camera::DevicePath() const { return m_path.c_str(); }

double Camera::FocalLength() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    const auto& m = core.state(this).model;
    // Scales the focal length from pixels to the unit of ImagerWidth: 640 pixels on an image 1280
    // wide gives half the imager width. The max avoids a division by zero for a model without a
    // size.
    return m.K(0, 0) * ImagerWidth() / std::max(1, m.width);
}

void Camera::Start() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& st = core.state(this);
    st.started = true;
    core.record(st.model.serial, "Start", 1);
    // The on-demand clock passes over synchronisers without a started camera, so the request is
    // renewed and the clock woken now that there may be one.
    for (auto& [id, s] : core.syncs) s.demand = true;
    core.changed.notify_all();
}

void Camera::Stop(bool) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& st = core.state(this);
    // Groups already queued stay and can still be read.
    st.started = false;
    core.record(st.model.serial, "Stop", 0);
}

bool Camera::IsStarted() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return core.state(this).started;
}

Frame* Camera::GetLatestFrame() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& st = core.state(this);
    if (!st.started) return nullptr;
    // Made on the spot for the current scene time, under the number the next tick will also use,
    // since frameNumber is not advanced. Drop and Invalid faults are not applied here, but a
    // Resize fault is. The caller has to Release the frame.
    Frame* f = core.makeFrame(st, core.frameNumber, core.sceneTime, false);
    f->m_refs = 1;
    ++core.clientFrames;
    return f;
}

// ---- Frame -----------------------------------------------------------------
cObject* Frame::Object(int index) {
    if (index < 0 || index >= int(m_objects.size())) return nullptr;
    return &m_objects[size_t(index)];
}

void Frame::RemoveObject(int index) {
    if (index < 0 || index >= int(m_objects.size())) return;
    // Later objects move down one place, so pointers from Object to this one or those behind it no
    // longer fit. Remove several from the highest index down.
    m_objects.erase(m_objects.begin() + index);
}

void Frame::Rasterize(Bitmap* bitmap) const {
    // Does nothing for a bitmap that is not 8 bits deep. Otherwise only the area common to frame
    // and bitmap is drawn.
    if (!bitmap || bitmap->GetBitsPerPixel() != 8) return;
    unsigned char* bits = bitmap->GetBits();
    const int span = bitmap->ByteSpan();
    const int w = std::min(m_width, bitmap->PixelWidth());
    const int h = std::min(m_height, bitmap->PixelHeight());
    if (!m_pixels.empty()) {
        // Copied row by row because the bitmap's rows may be longer than the frame's. Bitmap parts
        // outside the frame keep what they held.
        for (int y = 0; y < h; ++y)
            std::memcpy(bits + size_t(y) * size_t(span), m_pixels.data() + size_t(y) * size_t(m_width),
                        size_t(w));
        return;
    }
    // Objects cover only part of the picture, so old content has to go first.
    bitmap->ClearBits();
    for (const auto& o : m_objects) {
        for (const Segment* s = const_cast<cObject&>(o).Segments(); s; s = s->Next()) {
            if (s->StartY() < 0 || s->StartY() >= h) continue;
            // StopX belongs to the segment. One from -3 to 4 is cut to 0 to 4 and sets 5 bytes;
            // one wholly outside ends with x1 below x0 and is skipped.
            const int x0 = std::max(0, s->StartX()), x1 = std::min(w - 1, s->StopX());
            if (x1 >= x0) std::memset(bits + size_t(s->StartY()) * size_t(span) + size_t(x0), 255, size_t(x1 - x0 + 1));
        }
    }
}

// Gives back one reference from GetFrame or GetLatestFrame; each of those calls needs its own
// Release. The frame may be deleted here.
void Frame::Release() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    if (m_refs <= 0) {
        ++core.extra;
        return;
    }
    --core.clientFrames;
    core.unref(this);
}

// ---- FrameGroup --------------------------------------------------------------
Frame* FrameGroup::GetFrame(int index) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    if (index < 0 || index >= int(m_frames.size())) return nullptr;
    Frame* f = m_frames[size_t(index)];
    // The extra reference lets the client keep the frame after releasing the group.
    ++f->m_refs;
    ++core.clientFrames;
    return f;
}

// Ends a group taken with GetFrameGroup. The group itself is deleted, so its pointer must not be
// used again.
void FrameGroup::Release() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    --core.clientGroups;
    core.dropGroup(this);
}

// ---- synchroniser ------------------------------------------------------------
cModuleSyncBase::cModuleSyncBase() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    m_id = core.nextSyncId++;
    // The lookup itself creates the default entry. From now until the destructor, configure
    // refuses to replace the scene.
    core.syncs[m_id];
}

cModuleSyncBase::~cModuleSyncBase() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto it = core.syncs.find(m_id);
    if (it == core.syncs.end()) return;
    // Copied because waitIdle opens the lock and the list may change meanwhile. Callbacks on other
    // threads have to finish before the entry they belong to is erased.
    const auto listeners = it->second.listeners;
    for (auto* li : listeners) core.waitIdle(l, li);
    // Looked up again, since the lock was open during the waits.
    it = core.syncs.find(m_id);
    core.dropQueue(it->second);
    core.syncs.erase(it);
}

void cModuleSyncBase::SetOptimization(int optimization) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    core.syncs[m_id].optimization = optimization;
}

void cModuleSyncBase::SetAllowIncompleteGroups(bool allow) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    core.syncs[m_id].allowIncomplete = allow;
}

FrameGroup* cModuleSyncBase::GetFrameGroup() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& s = core.syncs[m_id];
    // Returns the oldest group, which the caller must Release, or null. Null also asks for a
    // group: under the on-demand clock the thread makes one and calls FrameGroupAvailable, and the
    // next call here finds it.
    if (s.queue.empty()) {
        s.demand = true;
        core.changed.notify_all();
        return nullptr;
    }
    FrameGroup* g = s.queue.front();
    s.queue.pop_front();
    ++core.clientGroups;
    return g;
}

void cModuleSyncBase::AddCamera(Camera* camera, int) {
    if (!camera) return;
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& cams = core.syncs[m_id].cameras;
    // A camera is added once. The order of adding is the order of the frames in a group.
    if (std::find(cams.begin(), cams.end(), camera) == cams.end()) cams.push_back(camera);
}

int cModuleSyncBase::CameraCount() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return int(core.syncs[m_id].cameras.size());
}

Camera* cModuleSyncBase::GetCamera(int index) const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    const auto& cams = core.syncs[m_id].cameras;
    return index >= 0 && index < int(cams.size()) ? cams[size_t(index)] : nullptr;
}

void cModuleSyncBase::RemoveAllCameras() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& s = core.syncs[m_id];
    s.cameras.clear();
    // Queued groups still hold frames of the removed cameras, so they go as well.
    core.dropQueue(s);
}

void cModuleSyncBase::AttachListener(cModuleSyncListener* listener) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& ls = core.syncs[m_id].listeners;
    if (listener && std::find(ls.begin(), ls.end(), listener) == ls.end()) ls.push_back(listener);
}

void cModuleSyncBase::RemoveListener(cModuleSyncListener* listener) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& ls = core.syncs[m_id].listeners;
    // Removed before the wait, so no new call can begin. After this returns, the listener may be
    // destroyed, unless this was called from its own callback.
    ls.erase(std::remove(ls.begin(), ls.end(), listener), ls.end());
    core.waitIdle(l, listener);
}

cModuleSync* cModuleSync::Create() { return new cModuleSync(); }
void cModuleSync::Destroy(cModuleSync* sync) { delete sync; }

// ---- manager ---------------------------------------------------------------
CameraManager& Singleton<CameraManager>::X() {
    static CameraManager manager;
    return manager;
}

bool CameraManager::WaitForInitialization() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    // Does not block: the outcome is decided at once by initFails. It also undoes a Shutdown, but
    // the cameras stay stopped until they are started again.
    if (core.shutdown || !core.initialized) {
        core.shutdown = false;
        core.initialized = !core.initFails;
    }
    return core.initialized;
}

void CameraManager::ScanForCameras() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    core.record(0, "ScanForCameras", 0);
    if (!core.shutdown) return;
    // Found again, to be initialised (WaitForInitialization).
    core.shutdown = false;
    core.initialized = false;
}

bool CameraManager::AreCamerasInitialized() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return core.initialized && !core.shutdown;
}

bool CameraManager::AreCamerasShutdown() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return core.shutdown;
}

// Finds only cameras that are present and openable, while CameraList also lists those that cannot
// be opened. The core keeps ownership of the returned camera.
Camera* CameraManager::GetCamera(const cUID& uid) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    for (auto& st : core.cams)
        if (st.present && st.openable && st.camera->m_uid == uid) return st.camera.get();
    return nullptr;
}

Camera* CameraManager::GetCameraBySerial(int serial) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    for (auto& st : core.cams)
        if (st.present && st.openable && st.model.serial == serial) return st.camera.get();
    return nullptr;
}

sSyncSettings CameraManager::GetSyncSettings() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return core.syncSettings;
}

void CameraManager::ApplySyncSettings(const sSyncSettings& settings) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    // Remembered so that a refused mode change leaves the old mode while the other settings are
    // taken over. The call is counted and logged either way.
    const int mode = core.syncSettings.Mode;
    core.syncSettings = settings;
    if (core.syncModeRefused) core.syncSettings.Mode = mode;
    ++core.applyCount;
    core.record(0, "ApplySyncSettings", int(settings.InternalSyncFrequency));
}

void CameraManager::RegisterListener(CameraManagerListener* listener) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& ls = core.managerListeners;
    if (listener && std::find(ls.begin(), ls.end(), listener) == ls.end()) ls.push_back(listener);
}

void CameraManager::UnregisterListener(CameraManagerListener* listener) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    auto& ls = core.managerListeners;
    ls.erase(std::remove(ls.begin(), ls.end(), listener), ls.end());
    core.waitIdle(l, listener);
}

void CameraManager::PrepareForSuspend() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    // Only stops new groups. The cameras keep their started flag, so groups come again after
    // resuming without another Start.
    core.isSuspended = true;
    core.record(0, "PrepareForSuspend", 0);
}

void CameraManager::ResumeFromSuspend() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    core.isSuspended = false;
    core.record(0, "ResumeFromSuspend", 0);
}

void CameraManager::Shutdown() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    // Cameras are stopped, but synchronisers, their queues and the listeners remain.
    for (auto& st : core.cams) st.started = false;
    core.shutdown = true;
    core.initialized = false;
    core.record(0, "Shutdown", 0);
}

// A snapshot: cameras removed or restored later do not change it. It is empty before
// initialisation and after a shutdown.
CameraList::CameraList() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    if (!core.initialized || core.shutdown) return;
    // The library enumerates by serial number, not by camera number.
    std::vector<const Core::CamState*> present;
    for (const auto& st : core.cams)
        if (st.present) present.push_back(&st);
    std::sort(present.begin(), present.end(),
              [](auto* a, auto* b) { return a->model.serial < b->model.serial; });
    for (auto* st : present) {
        CameraEntry e;
        e.m_uid = st->camera->m_uid;
        e.m_serial = st->model.serial;
        m_entries.push_back(e);
    }
}

CameraEntry CameraList::operator[](int index) const {
    if (index < 0 || index >= int(m_entries.size())) return CameraEntry();
    return m_entries[size_t(index)];
}

}  // namespace kivora::platform::CameraLibrary

// ---- simulator control ---------------------------------------------------------
namespace kivora::platform {

using CameraLibrary::CameraSimulatorCore;
using Core = CameraSimulatorCore;

namespace {
// Runs `read` on the core under its lock.
template <class F> auto locked(F read) {
    // The result is returned by value, so it is copied while the lock is held and the caller can
    // use it without one.
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return read(core);
}
}  // namespace

CameraSimulator& CameraSimulator::instance() {
    static CameraSimulator sim;
    // Creates the core, and with it the clock thread, on first use of the simulator.
    Core::get();
    return sim;
}

void CameraSimulator::reset() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    // Synchronisers hold pointers to the cameras, so the scene is reloaded only when there are
    // none. Otherwise cameras and their settings stay, and the loop below clears just their
    // scripts. Frame number and scene time run on in both cases.
    if (core.syncs.empty()) core.loadStandardScene();
    core.clock = Clock::FreeRunning;
    core.speed = 1.0;
    core.faults.clear();
    core.calls.clear();
    core.clientFrames = core.clientGroups = core.extra = 0;
    core.initialized = true;
    core.shutdown = false;
    core.initFails = false;
    core.isSuspended = false;
    core.syncSettings = {};
    core.syncModeRefused = false;
    core.applyCount = 0;
    core.made = 0;
    for (auto& st : core.cams) {
        st.script = {};
        st.idPolls = 0;
    }
    core.changed.notify_all();
}

bool CameraSimulator::configure(const scene::Scene& s) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    if (!core.syncs.empty()) return false;
    core.loadScene(s);
    return true;
}

scene::Scene CameraSimulator::currentScene() const {
    return locked([](Core& core) { return core.scene; });
}

void CameraSimulator::setClock(Clock clock, double speed) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    core.clock = clock;
    // Zero or a negative speed would make the clock's period infinite or negative, so it counts as
    // 1.
    core.speed = speed > 0 ? speed : 1.0;
    for (auto& [id, s] : core.syncs) s.demand = true;
    core.changed.notify_all();
}

// Ticks on the caller's thread. Without notify the groups are queued silently, and notifyListeners
// can announce them later; step(40, false) leaves at most 32 in each queue. With notify the lock
// is open during callbacks, so other threads may act between groups.
void CameraSimulator::step(int groups, bool notify) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    for (int i = 0; i < groups; ++i) {
        auto tell = core.tick();
        if (notify) core.deliver(l, tell);
    }
}

void CameraSimulator::notifyListeners() {
    auto& core = Core::get();
    // Makes no group, so a listener may be told and still find its queue empty.
    Core::Lock l(core.mutex);
    std::vector<CameraLibrary::cModuleSyncListener*> tell;
    for (auto& [id, s] : core.syncs) tell.insert(tell.end(), s.listeners.begin(), s.listeners.end());
    core.deliver(l, tell);
}

std::int64_t CameraSimulator::nextFrameNumber() const {
    return locked([](Core& core) { return core.frameNumber; });
}

double CameraSimulator::lastFrameTime() const {
    return locked([](Core& core) { return core.lastTime; });
}

std::int64_t CameraSimulator::groupsMade() const {
    return locked([](Core& core) { return core.made; });
}

int CameraSimulator::groupsWaiting() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    int n = 0;
    for (auto& [id, s] : core.syncs) n += int(s.queue.size());
    return n;
}

void CameraSimulator::addFault(const Fault& fault) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    // Affects frames made from now on, not queued ones. If nextFrameNumber is 50, a fault from 50
    // to 51 hits the next two ticks.
    core.faults.push_back(fault);
}

void CameraSimulator::clearFaults() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    core.faults.clear();
}

void CameraSimulator::setInitializationFails(bool fails) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    core.initFails = fails;
    // Switching the failure off does not initialise anything; the next WaitForInitialization does.
    if (fails) core.initialized = false;
}

namespace {
// Does for the manager's listeners what deliver does for those of synchronisers, with the same
// marks, so UnregisterListener can wait for a running call. The caller must hold the lock once.
template <class F> void tellManagerListeners(Core& core, Core::Lock& l, F call) {
    const auto listeners = core.managerListeners;
    const auto me = std::this_thread::get_id();
    std::vector<std::multimap<const void*, std::thread::id>::iterator> marks;
    for (auto* li : listeners) marks.push_back(core.delivering.emplace(li, me));
    l.unlock();
    for (auto* li : listeners) call(li);
    l.lock();
    for (auto it : marks) core.delivering.erase(it);
    core.changed.notify_all();
}
}  // namespace

void CameraSimulator::removeCamera(int serial) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    for (auto& st : core.cams) {
        if (st.model.serial != serial || !st.present) continue;
        // Changed before the listeners are told, so they already find the camera gone.
        // Synchronisers keep it in their list, and their groups count as incomplete from here on.
        st.present = false;
        st.started = false;
        tellManagerListeners(core, l, [](auto* li) { li->CameraRemoved(); });
        // Leaves the loop at once: the lock was open during the callbacks, so cams may have
        // changed under it.
        return;
    }
}

void CameraSimulator::restoreCamera(int serial) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    for (auto& st : core.cams) {
        if (st.model.serial != serial || st.present || serial == kForeignSerial) continue;
        // The camera comes back stopped and needs a Start before it gives frames. The foreign
        // camera is left out above, so it cannot become present this way.
        st.present = true;
        tellManagerListeners(core, l, [](auto* li) {
            li->CameraConnected();
            li->CameraInitialized();
        });
        return;
    }
}

void CameraSimulator::scriptCamera(int serial, const CameraScript& script) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    for (auto& st : core.cams)
        if (st.model.serial == serial) {
            st.script = script;
            // Polls made under the old script must not count towards the new one.
            st.idPolls = 0;
        }
}

void CameraSimulator::setSyncModeRefused(bool refused) {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    core.syncModeRefused = refused;
}

std::vector<CameraSimulator::SetterCall> CameraSimulator::setterCalls() const {
    return locked([](Core& core) { return core.calls; });
}

void CameraSimulator::clearSetterCalls() {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    core.calls.clear();
}

int CameraSimulator::unreleasedFrames() const {
    return locked([](Core& core) { return core.clientFrames; });
}

int CameraSimulator::unreleasedGroups() const {
    return locked([](Core& core) { return core.clientGroups; });
}

int CameraSimulator::extraReleases() const {
    return locked([](Core& core) { return core.extra; });
}

CameraLibrary::sSyncSettings CameraSimulator::appliedSyncSettings() const {
    return locked([](Core& core) { return core.syncSettings; });
}

int CameraSimulator::applySyncSettingsCount() const {
    return locked([](Core& core) { return core.applyCount; });
}

bool CameraSimulator::suspended() const {
    return locked([](Core& core) { return core.isSuspended; });
}

int CameraSimulator::managerListenerCount() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return int(core.managerListeners.size());
}

int CameraSimulator::syncCount() const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    return int(core.syncs.size());
}

// Finds a camera even when it is removed or cannot be opened, unlike GetCameraBySerial, but not
// the foreign one.
CameraLibrary::Camera* CameraSimulator::cameraObject(int serial) const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    for (const auto& st : core.cams)
        if (st.model.serial == serial && serial != kForeignSerial) return st.camera.get();
    return nullptr;
}

// A copy of the settings as stored at this moment. An unknown serial gives a default CameraState,
// so the caller cannot tell it from a camera by an error.
CameraSimulator::CameraState CameraSimulator::cameraState(int serial) const {
    auto& core = Core::get();
    Core::Lock l(core.mutex);
    for (const auto& st : core.cams)
        if (st.model.serial == serial)
            return {st.exposure, st.threshold, st.intensity, st.frameRate, st.videoType,
                    st.shutterDelay, st.precisionCap, st.started, st.present};
    return {};
}

}  // namespace kivora::platform
