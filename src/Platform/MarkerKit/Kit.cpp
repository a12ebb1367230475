// The kit's cameras, frame step and results over the simulated cameras.
// One kit per process. Its state is guarded by one mutex that is never held
// while a hook, a camera module or the camera library's synchroniser runs.
#include "Platform/MarkerKit/Kit.h"

#include "Platform/Camera/CameraSimulator.h"
#include "Platform/Camera/Scene.h"
#include "Platform/MarkerKit/KitInternal.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivora::platform::MarkerKit {

namespace {

namespace sc = kivora::platform::scene;
namespace CL = kivora::platform::CameraLibrary;
using simulation::TrackableOperation;

constexpr double kRayLength = 10.0;
constexpr size_t kMaxQueuedFrames = 32;
constexpr int kGroups = 4;

// The camera pointer is not owned and may outlive its object. Users compare it with the camera now
// known under `serial` before they call through it. Group -1 means that none has been assigned.
struct KitCamera {
    CL::Camera* camera = nullptr;
    int serial = 0;
    sc::CameraModel model; // the calibrated model
    bool calibrated = false;
    int group = -1;
};

// A trackable's fit in one frame.
struct Fit {
    bool fitted = false;  // enough markers matched within the deflection
    bool tracked = false; // fitted, enabled and accepted by its solution test
    cv::Matx33d R = cv::Matx33d::eye();
    cv::Vec3d t{0, 0, 0};
    std::vector<int> match; // frame marker of each model marker, -1 when none
    std::vector<cv::Vec3d> model;
};

// The three lists hang together: centroids has one entry for each marker, and Fit::match holds
// indices into markers. Entries must not be removed or reordered in one list alone.
struct FrameResult {
    std::vector<Marker> markers;
    // centroids[j][k]: undistorted centroid of marker j in kit camera k.
    std::vector<std::vector<std::optional<cv::Point2f>>> centroids;
    std::vector<Fit> fits; // by trackable index
};

struct GroupState {
    int shutterDelay = 0;
    bool reconstruction = true;
    cCameraGroupFilterSettings filter;
};

// The last pose in which a trackable was tracked. It keeps its own copy of the model points, so
// markers can still be placed from it after the trackable is lost.
struct Pose {
    cv::Matx33d R = cv::Matx33d::eye();
    cv::Vec3d t{0, 0, 0};
    std::vector<cv::Vec3d> model;
    bool known = false;
};

class FrameListener;
class CameraWatcher;

// Everything here is read and written under `mutex`. sync, syncListener and watcher are owned:
// TT_Initialize creates them and stopSync takes them out and destroys them. Listeners, solution
// tests and modules belong to the caller and are never deleted here.
struct KitState {
    std::mutex mutex;
    std::condition_variable idle;
    bool initialized = false;
    std::vector<KitCamera> cameras;
    CL::cModuleSync* sync = nullptr;
    FrameListener* syncListener = nullptr;
    CameraWatcher* watcher = nullptr;
    std::deque<FrameResult> queue;
    FrameResult current;
    std::map<int, Pose> lastPose; // by trackable index
    std::vector<cTTAPIListener*> listeners;
    std::map<int, cTrackableSolutionTest*> tests;
    struct AttachedModule {
        CL::Camera* camera;
        int serial;
        CL::cCameraModule* module;
        bool operator==(const AttachedModule&) const = default;
    };
    std::vector<AttachedModule> modules; // attached through the kit
    std::array<GroupState, kGroups> groups;
    // Objects whose callbacks run now, and the threads running them.
    std::multimap<const void*, std::thread::id> running;
    // Frames TT_Update has taken up (TT_UpdateSingleFrame's not counted).
    std::int64_t framesTakenUpByUpdate = 0;
};

KitState& state()
{
    static KitState* instance = new KitState; // never destroyed: static destructors may still call
    return *instance;
}

// Zero means that nothing is injected, which is why callers write `if (const int r =
// injected(op))`. Functions that return a result code pass the value on; those that return
// something else treat a non-zero value as their failure case.
int injected(TrackableOperation op)
{
    return detail::injectedResult(op);
}

// Runs `call` unless `object` is no longer attached (`stillAttached`, asked
// under the lock); while it runs the object counts as running.
template <class Attached, class Call>
void runHook(KitState& k, const void* object, Attached stillAttached, Call call)
{
    std::multimap<const void*, std::thread::id>::iterator mark;
    {
        std::lock_guard lock(k.mutex);
        if (!stillAttached())
            return;
        // A multimap, because one listener can run on two threads at once: TTAPIFrameAvailable on
        // the synchroniser's and InitialPointCloud on the updating one. Its iterators survive
        // other insertions and erasures, so `mark` later removes exactly this call's entry.
        mark = k.running.emplace(object, std::this_thread::get_id());
    }
    try {
        call();
    } catch (...) {
        // A hook's exception must not end the kit's frame processing.
    }
    // Reached after an exception too. If the entry stayed behind, a thread in waitIdle for this
    // object would wait for ever.
    std::lock_guard lock(k.mutex);
    k.running.erase(mark);
    k.idle.notify_all();
}

// Waits until no other thread runs a callback of `object`.
void waitIdle(KitState& k, std::unique_lock<std::mutex>& lock, const void* object)
{
    // Calls made by the waiting thread itself are left out, so a hook can detach its own object
    // from inside its callback without deadlock. The wait gives up the mutex while it sleeps, so
    // state read before it may have changed afterwards.
    const auto me = std::this_thread::get_id();
    k.idle.wait(lock, [&] {
        const auto [a, b] = k.running.equal_range(object);
        for (auto it = a; it != b; ++it)
            if (it->second != me)
                return false;
        return true;
    });
}

// The caller must hold the mutex, and the pointer is good only while it does, since it points into
// k.cameras. Null covers both an index out of range and a camera without calibration.
const KitCamera* calibratedCamera(const KitState& k, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= k.cameras.size())
        return nullptr;
    const KitCamera& c = k.cameras[static_cast<size_t>(index)];
    return c.calibrated ? &c : nullptr;
}

// Takes an undistorted pixel and returns a unit vector in world axes. With a focal length of 800
// and a centre at x = 320, the pixel x = 1120 on the centre row gives (1, 0, 1) before the turn
// into the world: 45 degrees off the optical axis.
cv::Vec3d rayDirection(const sc::CameraModel& m, double x, double y)
{
    const cv::Vec3d n((x - m.K(0, 2)) / m.K(0, 0), (y - m.K(1, 2)) / m.K(1, 1), 1.0);
    return cv::normalize(m.R.t() * n);
}

// Works in three steps: pixel to normalised coordinates, lens distortion there, then back to
// pixels with the same focal lengths and centre. The distortion model is defined on normalised
// coordinates, so it can't be applied to pixels directly.
cv::Point2d distortIdealPixel(const sc::CameraModel& m, double x, double y)
{
    const cv::Point2d n((x - m.K(0, 2)) / m.K(0, 0), (y - m.K(1, 2)) / m.K(1, 1));
    const cv::Point2d d = m.distortNormalized(n);
    return {d.x * m.K(0, 0) + m.K(0, 2), d.y * m.K(1, 1) + m.K(1, 2)};
}

// ---- fitting ----------------------------------------------------------------

cv::Matx33d smallestRotation(cv::Vec3d from, cv::Vec3d to)
{
    from = cv::normalize(from);
    to = cv::normalize(to);
    cv::Vec3d axis = from.cross(to);
    const double s = cv::norm(axis), c = from.dot(to);
    // Parallel vectors give no usable cross product. Pointing the same way needs no turn; pointing
    // opposite ways needs a half turn, for which an axis must be chosen.
    if (s < 1e-12) {
        if (c > 0)
            return cv::Matx33d::eye();
        // Half a turn about any axis across `from`.
        axis = std::fabs(from[0]) < 0.9 ? from.cross(cv::Vec3d(1, 0, 0)) : from.cross(cv::Vec3d(0, 1, 0));
        axis = cv::normalize(axis);
        return 2.0 * axis * axis.t() - cv::Matx33d::eye();
    }
    axis /= s;
    // Rodrigues' formula, where K is the cross-product matrix of the unit axis and s and c are the
    // sine and cosine of the angle. That is why the axis is divided by s first.
    const cv::Matx33d K(0, -axis[2], axis[1], axis[2], 0, -axis[0], -axis[1], axis[0], 0);
    return cv::Matx33d::eye() + s * K + (1.0 - c) * (K * K);
}

double rotationAngle(const cv::Matx33d& R)
{
    // The trace of a rotation is 1 + 2 cos(angle), so a trace of 1 means 90 degrees. Rounding can
    // push the cosine just past 1, where acos would return NaN; hence the clamp.
    return std::acos(std::clamp((cv::trace(R) - 1.0) / 2.0, -1.0, 1.0));
}

// Pose taking the model points onto the frame points (world = R m + t).
void fitPose(const std::vector<cv::Vec3d>& m, const std::vector<cv::Vec3d>& p, cv::Matx33d& R, cv::Vec3d& t)
{
    // A least-squares fit: both point sets are centred on their means, the singular value
    // decomposition of H gives the rotation, and the translation then carries one mean onto the
    // other. The lists must be equally long and hold at least two pairs; the search in
    // fitTrackable sees to both.
    cv::Vec3d cm(0, 0, 0), cp(0, 0, 0);
    for (size_t i = 0; i < m.size(); ++i) {
        cm += m[i];
        cp += p[i];
    }
    cm /= static_cast<double>(m.size());
    cp /= static_cast<double>(m.size());
    cv::Matx33d H = cv::Matx33d::zeros(), M = cv::Matx33d::zeros();
    for (size_t i = 0; i < m.size(); ++i) {
        H += (m[i] - cm) * (p[i] - cp).t();
        M += (m[i] - cm) * (m[i] - cm).t();
    }
    cv::Matx31d w;
    cv::Matx33d u, vt;
    cv::SVD::compute(M, w, u, vt);
    // M describes the spread of the model points. When they lie on one line its second singular
    // value vanishes, and the turn about that line is undetermined, so the decomposition of H
    // would yield an arbitrary twist. Two points always take this branch.
    if (m.size() < 3 || w(1) < 1e-10 * std::max(w(0), 1e-30)) {
        // On one line: the axis through the farthest pair, no turn about it.
        size_t a = 0, b = 1;
        double far = -1;
        for (size_t i = 0; i < m.size(); ++i)
            for (size_t j = i + 1; j < m.size(); ++j)
                if (cv::norm(m[j] - m[i]) > far) {
                    far = cv::norm(m[j] - m[i]);
                    a = i;
                    b = j;
                }
        R = smallestRotation(m[b] - m[a], p[b] - p[a]);
    } else {
        cv::Matx31d s;
        cv::Matx33d U, Vt;
        cv::SVD::compute(H, s, U, Vt);
        cv::Matx33d V = Vt.t();
        // A negative determinant means a mirror image rather than a rotation, which can come up
        // with flat marker sets. Turning the sign of the column with the smallest singular value
        // gives the best proper rotation.
        if (cv::determinant(V * U.t()) < 0)
            for (int r = 0; r < 3; ++r)
                V(r, 2) = -V(r, 2);
        R = V * U.t();
    }
    t = cp - R * cm;
}

// Matches the model's markers to frame markers and fits the pose.
Fit fitTrackable(const KitTrackable& trackable, const std::vector<cv::Vec3d>& frame)
{
    // A depth-first search gives each model marker a free frame marker or none, and the best
    // complete assignment is fitted. A trackable that can't be fitted still returns its model and
    // a match list full of -1, so the result stays usable by index.
    Fit fit;
    for (const auto& m : trackable.markers)
        fit.model.emplace_back(m[0], m[1], m[2]);
    const size_t n = fit.model.size();
    fit.match.assign(n, -1);
    // Two markers are the least that fix a direction, so a smaller setting is raised to 2.
    const int need = std::max(2, trackable.settings.MinimumMarkerCount);
    const double tol = trackable.settings.MaxMarkerDeflection;
    // Written as !(tol >= 0) so that a NaN tolerance is refused as well as a negative one.
    if (!trackable.enabled || static_cast<int>(n) < need || static_cast<int>(frame.size()) < need || !(tol >= 0))
        return fit;

    std::vector<int> assign(n, -1);
    std::vector<bool> taken(frame.size(), false);
    int bestCount = 0;
    double bestAngle = 0, bestResidual = 0;
    long budget = 200000; // bounds the search for crowded frames

    auto evaluate = [&](int count) {
        std::vector<cv::Vec3d> mm, pp;
        for (size_t i = 0; i < n; ++i)
            if (assign[i] >= 0) {
                mm.push_back(fit.model[i]);
                pp.push_back(frame[static_cast<size_t>(assign[i])]);
            }
        cv::Matx33d R;
        cv::Vec3d t;
        fitPose(mm, pp, R, t);
        // The worst single marker decides, not the mean: with a tolerance of 0.002, errors of
        // 0.0005, 0.0005 and 0.003 reject the assignment although they average less than the
        // limit.
        double residual = 0;
        for (size_t i = 0; i < mm.size(); ++i)
            residual = std::max(residual, cv::norm(R * mm[i] + t - pp[i]));
        if (!(residual <= tol))
            return;
        const double angle = rotationAngle(R);
        // More matched markers win first. On equal counts the smaller rotation away from the
        // model's own orientation wins, which settles symmetric marker layouts; only when the
        // angles agree to 1e-9 does the smaller residual decide.
        const bool better = !fit.fitted || count > bestCount ||
                            (count == bestCount && (angle < bestAngle - 1e-9 ||
                                                    (std::fabs(angle - bestAngle) <= 1e-9 && residual < bestResidual)));
        if (!better)
            return;
        fit.fitted = true;
        bestCount = count;
        bestAngle = angle;
        bestResidual = residual;
        fit.R = R;
        fit.t = t;
        fit.match = assign;
    };

    auto search = [&](auto&& self, size_t i, int count) -> void {
        // Each call costs one unit. When the budget is spent the search unwinds and the best fit
        // found so far stands, so a crowded frame may give a good fit that isn't the best one.
        if (--budget < 0)
            return;
        // Gives up a branch that can't reach the required or the best count even if every
        // remaining marker matches. With n = 5, need = 3, i = 3 and count = 0, only 2 are
        // possible. Equal counts go on, because angle and residual may still improve the fit.
        if (count + static_cast<int>(n - i) < std::max(need, bestCount))
            return;
        if (i == n) {
            evaluate(count);
            return;
        }
        for (size_t j = 0; j < frame.size(); ++j) {
            if (taken[j])
                continue;
            // If two markers are each off by at most tol, their distance is off by at most 2 *
            // tol, so this test drops no pair that could pass the final check. With tol = 0.002, a
            // model distance of 0.100 accepts 0.103 and rejects 0.105.
            bool consistent = true;
            for (size_t a = 0; a < i && consistent; ++a)
                if (assign[a] >= 0)
                    consistent = std::fabs(cv::norm(fit.model[a] - fit.model[i]) -
                                           cv::norm(frame[static_cast<size_t>(assign[a])] - frame[j])) <= 2 * tol;
            if (!consistent)
                continue;
            assign[i] = static_cast<int>(j);
            taken[j] = true;
            self(self, i + 1, count + 1);
            taken[j] = false;
            assign[i] = -1;
        }
        // Also tries leaving marker i unmatched, so hidden markers don't spoil the fit. This comes
        // after the matching attempts, so fuller assignments tend to be found early and prune more
        // of the search.
        self(self, i + 1, count);
    };
    search(search, 0, 0);
    return fit;
}

// ---- frame step -------------------------------------------------------------

void processGroup(CL::FrameGroup* group);

// Joins the synchroniser to the kit: it takes groups until none is left and releases each one
// after its frame step. It holds a plain pointer to the synchroniser, so it must be removed from
// it before that is destroyed.
class FrameListener : public CL::cModuleSyncListener {
public:
    explicit FrameListener(CL::cModuleSync* sync) : m_sync(sync) {}
    void FrameGroupAvailable() override
    {
        while (CL::FrameGroup* g = m_sync->GetFrameGroup()) {
            processGroup(g);
            g->Release();
        }
    }

private:
    CL::cModuleSync* m_sync;
};

// Starts a kit camera again when it comes back.
class CameraWatcher : public CL::CameraManagerListener {
public:
    void CameraInitialized() override
    {
        KitState& k = state();
        // The cameras are copied under the lock and started after it is released, since Start
        // calls into the camera library, which must not run under the kit's mutex.
        std::vector<std::pair<CL::Camera*, int>> cameras;
        {
            std::lock_guard lock(k.mutex);
            if (!k.initialized)
                return;
            for (const KitCamera& c : k.cameras)
                cameras.emplace_back(c.camera, c.serial);
        }
        // The pointer is compared with the serial's present camera before it is used, so an object
        // that has since been replaced is never called.
        auto& manager = CL::Singleton<CL::CameraManager>::X();
        for (auto& [camera, serial] : cameras)
            if (manager.GetCameraBySerial(serial) == camera && !camera->IsStarted())
                camera->Start();
    }
};

// The frame step, from camera images to a queued result: it runs the camera modules, gathers one
// ray per camera for each scene marker, intersects the rays, fits every trackable to the points
// and tells the listeners. Nothing becomes the current frame here; that waits for an update call,
// which takes the result through takeUp.
void processGroup(CL::FrameGroup* group)
{
    KitState& k = state();
    // The group's frames by kit camera.
    std::vector<std::pair<int, CL::Frame*>> frames;
    {
        std::lock_guard lock(k.mutex);
        for (int i = 0; i < group->Count(); ++i) {
            CL::Frame* f = group->GetFrame(i);
            if (!f)
                continue;
            int index = -1;
            for (size_t c = 0; c < k.cameras.size(); ++c)
                if (k.cameras[c].camera == f->GetCamera())
                    index = static_cast<int>(c);
            // Frames from cameras the kit doesn't know are released here, as they never reach the
            // list that is released at the end.
            if (index < 0) {
                f->Release();
                continue;
            }
            frames.emplace_back(index, f);
        }
    }
    // Sorting by kit index makes the order in which modules run, and the order of rays within a
    // marker, independent of the order of frames in the group.
    std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Modules run before the objects are read, so what they do to a frame counts in the
    // reconstruction. The mutex is free meanwhile, so a module may call the kit.
    for (auto& [index, f] : frames)
        CL::runCameraModules(f);

    const std::vector<KitTrackable> trackables = detail::trackableSnapshot();
    std::vector<cTTAPIListener*> listeners;
    {
        std::lock_guard lock(k.mutex);
        // Rays of every surviving single-marker blob, by scene marker.
        struct Seen {
            int camera;
            cv::Point2f centroid;
            cv::Vec3d origin, direction;
        };
        // The key is the identity of the simulated marker, so blobs of different cameras are
        // paired by it and not by geometry. The map is ordered, so markers enter the frame in key
        // order.
        std::map<std::pair<int, int>, std::vector<Seen>> seen;
        for (auto& [index, f] : frames) {
            // The lock was released in between, so the index is checked again. From here to the
            // end of the block the lock is held, which keeps every Seen::camera within k.cameras.
            const KitCamera* cam = calibratedCamera(k, index);
            if (!cam || f->IsInvalid())
                continue;
            for (int o = 0; o < f->ObjectCount(); ++o) {
                const CL::cObject* obj = f->Object(o);
                // A blob in which several markers have merged has a centroid that belongs to none
                // of them, so it gives no ray.
                if (obj->SceneSources().size() != 1)
                    continue;
                auto& list = seen[obj->SceneSources().front()];
                const int camera = index;
                // At most one ray per camera: a second blob of the same marker in one camera is
                // ignored. Otherwise two rays from the same centre would pass for two views.
                if (std::any_of(list.begin(), list.end(), [&](const Seen& s) { return s.camera == camera; }))
                    continue;
                // Blob positions are raw image pixels. The ray formula and the centroids handed
                // out later both need the lens distortion removed.
                const cv::Point2d u = cam->model.undistortPixel({obj->X(), obj->Y()});
                list.push_back({index, cv::Point2f(u), cam->model.center(), rayDirection(cam->model, u.x, u.y)});
            }
        }
        FrameResult result;
        std::vector<cv::Vec3d> points;
        for (const auto& [key, list] : seen) {
            // One ray gives a direction but no depth, so a marker seen by a single camera is left
            // out.
            if (list.size() < 2)
                continue;
            // Finds the point with the smallest sum of squared distances to all rays. A ray along
            // x through the origin and one along y through (1, 0, 0.002) give S = diag(1, 1, 2)
            // and C = (1, 0, 0.002), so p = (1, 0, 0.001).
            cv::Matx33d S = cv::Matx33d::zeros();
            cv::Vec3d C(0, 0, 0);
            for (const Seen& s : list) {
                const cv::Matx33d A = cv::Matx33d::eye() - s.direction * s.direction.t();
                S += A;
                C += A * s.origin;
            }
            cv::Vec3d p;
            if (!cv::solve(S, C, p, cv::DECOMP_SVD))
                continue;
            double residual = 0;
            // The residual is the mean distance of the point from its rays. In the example above
            // both rays pass 0.001 away, so the marker reports 0.001.
            for (const Seen& s : list)
                residual += cv::norm((cv::Matx33d::eye() - s.direction * s.direction.t()) * (p - s.origin));
            Marker m;
            m.X = static_cast<float>(p[0]);
            m.Y = static_cast<float>(p[1]);
            m.Z = static_cast<float>(p[2]);
            m.Residual = static_cast<float>(residual / static_cast<double>(list.size()));
            result.markers.push_back(m);
            points.push_back(p);
            // Sized by all kit cameras, not by those that saw the marker, so
            // TT_FrameCameraCentroid can index it directly by camera; cameras without a view keep
            // an empty entry.
            std::vector<std::optional<cv::Point2f>> centroids(k.cameras.size());
            for (const Seen& s : list)
                centroids[static_cast<size_t>(s.camera)] = s.centroid;
            result.centroids.push_back(std::move(centroids));
        }
        // Every trackable gets an entry, also when disabled or not found, so the position in fits
        // stays the trackable's index.
        for (const KitTrackable& t : trackables)
            result.fits.push_back(fitTrackable(t, points));
        k.queue.push_back(std::move(result));
        // When nobody takes frames up, the oldest go first: the 33rd frame pushes out the first,
        // and the queue holds the newest 32.
        while (k.queue.size() > kMaxQueuedFrames)
            k.queue.pop_front();
        listeners = k.listeners;
    }
    for (auto& [index, f] : frames)
        f->Release();
    // The result is queued before the listeners hear of it, and the mutex is free, so a listener
    // can call an update from its callback. runHook asks again whether it is still attached,
    // because the list is a copy.
    for (cTTAPIListener* l : listeners)
        runHook(
            k, l, [&] { return std::find(k.listeners.begin(), k.listeners.end(), l) != k.listeners.end(); },
            [&] { l->TTAPIFrameAvailable(); });
}

// Takes up one queued frame: the point-cloud hook, then the solution tests.
// While they run, the frame markers and centroids are already this frame's.
void takeUp(KitState& k, FrameResult frame)
{
    // Hooks run from copies of the lists, outside the lock, so they may attach, detach or read
    // results. runHook checks each one against the live state just before the call.
    std::vector<cTTAPIListener*> listeners;
    std::map<int, cTrackableSolutionTest*> tests;
    {
        std::lock_guard lock(k.mutex);
        listeners = k.listeners;
        tests = k.tests;
        // The hooks read the markers and centroids of the frame they are
        // called for; the trackable results stay the previous frame's until
        // its tests have run.
        k.current.markers = frame.markers;
        k.current.centroids = frame.centroids;
    }
    for (cTTAPIListener* l : listeners) {
        // Each listener gets its own copy of the markers, so whatever it writes there reaches
        // neither the next listener nor the stored frame.
        std::vector<Marker> markers = frame.markers;
        int count = static_cast<int>(markers.size());
        runHook(
            k, l, [&] { return std::find(k.listeners.begin(), k.listeners.end(), l) != k.listeners.end(); },
            [&] { l->InitialPointCloud(markers.data(), count, static_cast<int>(markers.size())); });
    }
    for (size_t i = 0; i < frame.fits.size(); ++i) {
        Fit& fit = frame.fits[i];
        // Without a solution test a fit counts as tracked at once; a test can only turn down a
        // fit, never supply one.
        fit.tracked = fit.fitted;
        const auto it = tests.find(static_cast<int>(i));
        if (!fit.fitted || it == tests.end())
            continue;
        cTrackableSolutionTest* test = it->second;
        // The test also works on a copy. `used` has one flag per frame marker, set for those this
        // trackable matched: a match of {2, -1, 0} among four markers gives true, false, true,
        // false.
        std::vector<Marker> markers = frame.markers;
        std::unique_ptr<bool[]> used(new bool[std::max<size_t>(1, markers.size())]());
        for (int j : fit.match)
            if (j >= 0)
                used[static_cast<size_t>(j)] = true;
        // Starts as true, so a test that was detached in the meantime, or that throws before
        // returning, leaves the fit accepted.
        bool accepted = true;
        runHook(
            k, test,
            [&] {
                const auto now = k.tests.find(static_cast<int>(i));
                return now != k.tests.end() && now->second == test;
            },
            [&] { accepted = test->TrackableSolutionTest(static_cast<int>(markers.size()), markers.data(), used.get()); });
        fit.tracked = accepted;
    }
    // Poses and frame are published under one lock, so readers never see the new pose beside the
    // old fits. Only tracked fits replace a pose, so a lost trackable keeps its last one.
    std::lock_guard lock(k.mutex);
    for (size_t i = 0; i < frame.fits.size(); ++i)
        if (frame.fits[i].tracked)
            k.lastPose[static_cast<int>(i)] = {frame.fits[i].R, frame.fits[i].t, frame.fits[i].model, true};
    k.current = std::move(frame);
}

std::optional<FrameResult> popFrame(KitState& k)
{
    std::lock_guard lock(k.mutex);
    if (k.queue.empty())
        return std::nullopt;
    FrameResult f = std::move(k.queue.front());
    k.queue.pop_front();
    return f;
}

// Safe to call repeatedly: std::exchange hands the objects to a single caller, and later calls
// find null. The camera list, calibration and queue stay as they are.
void stopSync(KitState& k)
{
    CL::cModuleSync* sync = nullptr;
    FrameListener* listener = nullptr;
    CameraWatcher* watcher = nullptr;
    std::vector<std::pair<CL::Camera*, int>> cameras;
    {
        // The lock must be released before the removals below. They wait for running callbacks,
        // and those callbacks take this same mutex.
        std::lock_guard lock(k.mutex);
        sync = std::exchange(k.sync, nullptr);
        listener = std::exchange(k.syncListener, nullptr);
        watcher = std::exchange(k.watcher, nullptr);
        for (const KitCamera& c : k.cameras)
            cameras.emplace_back(c.camera, c.serial);
        k.initialized = false;
    }
    // The watcher goes first, so it can't start again a camera that is stopped further down.
    if (watcher) {
        CL::Singleton<CL::CameraManager>::X().UnregisterListener(watcher); // waits for a running call
        delete watcher;
    }
    // The listener is taken off before the synchroniser is destroyed and deleted after it, because
    // a running frame step uses both.
    if (sync) {
        sync->RemoveListener(listener); // waits for a running frame step
        CL::cModuleSync::Destroy(sync);
    }
    delete listener;
    // A camera object of an earlier scene is gone: only the serial's
    // current camera is touched.
    auto& sim = CameraSimulator::instance();
    for (auto& [c, serial] : cameras)
        if (c && sim.cameraObject(serial) == c)
            c->Stop();
}

// Needs the mutex held. Null also covers a trackable created after the current frame was
// processed, which has no entry in it yet.
const Fit* currentFit(const KitState& k, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= k.current.fits.size())
        return nullptr;
    return &k.current.fits[static_cast<size_t>(index)];
}

// Guards the geometry behind it: focal lengths are divided by and so must be positive, and the
// transposed R is used as its inverse, which holds only for a rotation. A mirrored matrix passes
// the orthonormal test, hence the determinant.
bool validModel(const sc::CameraModel& m)
{
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(m.K.val[i]) || !std::isfinite(m.R.val[i]))
            return false;
    for (int i = 0; i < 5; ++i)
        if (!std::isfinite(m.dist[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(m.t[i]))
            return false;
    if (!(m.K(0, 0) > 0) || !(m.K(1, 1) > 0) || m.width > 100000 || m.height > 100000)
        return false;
    // A rotation: orthonormal and right-handed.
    return cv::norm(m.R * m.R.t() - cv::Matx33d::eye()) < 1e-6 && cv::determinant(m.R) > 0;
}

} // namespace

// ---- lifetime -------------------------------------------------------------------

int TT_Initialize()
{
    if (const int r = injected(TrackableOperation::Initialize))
        return r;
    KitState& k = state();
    {
        // A repeated call succeeds without building a second synchroniser or restarting cameras.
        std::lock_guard lock(k.mutex);
        if (k.initialized)
            return KIT_SUCCESS;
    }
    auto& manager = CL::Singleton<CL::CameraManager>::X();
    if (!manager.WaitForInitialization())
        return KIT_FAILED;
    const sc::Scene scene = CameraSimulator::instance().currentScene();
    std::vector<KitCamera> cameras;
    // Kit indices follow the order of the scene's rig. Cameras the manager doesn't offer are
    // skipped, so the indices have no gaps: with the second of three missing, the third becomes
    // index 1.
    for (const sc::CameraModel& m : scene.rig.cameras) {
        CL::Camera* c = manager.GetCameraBySerial(m.serial);
        if (!c)
            continue;
        KitCamera kc;
        kc.camera = c;
        kc.serial = m.serial;
        cameras.push_back(kc);
    }
    auto* sync = CL::cModuleSync::Create();
    // The frame step copes with groups that lack a camera's frame, since two rays are enough for a
    // marker.
    sync->SetAllowIncompleteGroups(true);
    for (const KitCamera& c : cameras)
        sync->AddCamera(c.camera);
    auto* listener = new FrameListener(sync);
    auto* watcher = new CameraWatcher;
    {
        // TT_Shutdown leaves the old list in place, so calibration and group carry over to the
        // next start by serial number. TT_FinalCleanup clears the list, and a new calibration must
        // then be loaded.
        std::lock_guard lock(k.mutex);
        // A camera known before keeps its calibration.
        for (KitCamera& c : cameras)
            for (const KitCamera& old : k.cameras)
                if (old.serial == c.serial) {
                    c.model = old.model;
                    c.calibrated = old.calibrated;
                    c.group = old.group;
                }
        k.cameras = std::move(cameras);
        k.sync = sync;
        k.syncListener = listener;
        k.watcher = watcher;
        k.initialized = true;
    }
    // Registered only once the state is filled in: the watcher does nothing while `initialized` is
    // false, and the frame step discards frames of cameras it doesn't find in k.cameras.
    manager.RegisterListener(watcher);
    sync->AttachListener(listener);
    for (const KitCamera& c : k.cameras)
        c.camera->Start();
    return KIT_SUCCESS;
}

// Stops frame delivery only. Queued frames, results, hooks, calibration and groups stay until
// TT_FinalCleanup.
int TT_Shutdown()
{
    if (const int r = injected(TrackableOperation::Shutdown))
        return r;
    stopSync(state());
    return KIT_SUCCESS;
}

int TT_FinalCleanup()
{
    if (const int r = injected(TrackableOperation::FinalCleanup))
        return r;
    // Frame delivery stops first, so no frame step is left to refill the queue that is cleared
    // below.
    KitState& k = state();
    stopSync(k);
    std::vector<KitState::AttachedModule> modules;
    {
        std::lock_guard lock(k.mutex);
        modules = std::exchange(k.modules, {});
    }
    auto& sim = CameraSimulator::instance();
    // Modules are removed with the mutex free, and only from cameras that still exist under their
    // serial.
    for (const auto& m : modules)
        if (sim.cameraObject(m.serial) == m.camera)
            m.camera->RemoveModule(m.module);
    // The hooks leave the live lists before the wait, so none can start anew while waitIdle gives
    // up the mutex. After the return no other thread is inside one, and their owners may destroy
    // them.
    std::unique_lock lock(k.mutex);
    const auto listeners = std::exchange(k.listeners, {});
    const auto tests = std::exchange(k.tests, {});
    for (auto* l : listeners)
        waitIdle(k, lock, l);
    for (auto& [i, t] : tests)
        waitIdle(k, lock, t);
    k.cameras.clear();
    k.queue.clear();
    k.current = {};
    k.lastPose.clear();
    k.groups = {};
    return KIT_SUCCESS;
}

// What both updates answer before taking up a frame: an injected result,
// else whether the kit is initialised (0 when it may go on).
int updateRefusal(KitState& k)
{
    if (const int r = injected(TrackableOperation::Update))
        return r;
    std::lock_guard lock(k.mutex);
    return k.initialized ? 0 : KIT_NOT_INITIALIZED;
}

int TT_Update()
{
    KitState& k = state();
    if (const int r = injected(TrackableOperation::UpdateAll))
        return r;
    if (const int r = updateRefusal(k))
        return r;
    // Runs until the queue is empty, including frames that arrive meanwhile. Hooks run for each
    // frame, but only the last one's results remain to be read.
    while (auto f = popFrame(k)) {
        {
            // Counted before the frame is taken up, so a hook that reads the counter finds its own
            // frame included.
            std::lock_guard lock(k.mutex);
            ++k.framesTakenUpByUpdate;
        }
        takeUp(k, std::move(*f));
    }
    return KIT_SUCCESS;
}

int TT_UpdateSingleFrame()
{
    KitState& k = state();
    if (const int r = updateRefusal(k))
        return r;
    auto f = popFrame(k);
    if (!f)
        return KIT_NO_FRAME_AVAILABLE;
    takeUp(k, std::move(*f));
    return KIT_SUCCESS;
}

int TT_LoadCalibration(const char* path)
{
    if (const int r = injected(TrackableOperation::LoadCalibration))
        return r;
    if (!path || !*path)
        return KIT_FILE_NOT_FOUND;
    std::error_code ec;
    // The error-code form doesn't throw. A path that can't be examined counts as not found, while
    // a directory exists but can't be loaded.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return KIT_FILE_NOT_FOUND;
    if (!std::filesystem::is_regular_file(status))
        return KIT_LOAD_FAILED;
    const std::optional<sc::Rig> rig = sc::readCalibration(path);
    if (!rig)
        return KIT_LOAD_FAILED;
    for (const sc::CameraModel& m : rig->cameras)
        if (!validModel(m))
            return KIT_INVALID_CALIBRATION;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    // All or nothing: every camera of the file is looked up before any is changed, so one unknown
    // serial leaves the old calibration untouched. Kit cameras the file doesn't mention keep what
    // they had. The pointers lead into `rig`, which lives until the return.
    std::vector<std::pair<size_t, const sc::CameraModel*>> found;
    for (const sc::CameraModel& m : rig->cameras) {
        size_t index = k.cameras.size();
        for (size_t c = 0; c < k.cameras.size(); ++c)
            if (k.cameras[c].serial == m.serial)
                index = c;
        if (index == k.cameras.size())
            return KIT_CAMERA_NOT_FOUND;
        found.emplace_back(index, &m);
    }
    for (auto& [index, m] : found) {
        k.cameras[index].model = *m;
        k.cameras[index].calibrated = true;
    }
    return KIT_SUCCESS;
}

// ---- cameras --------------------------------------------------------------------

int TT_CameraCount()
{
    if (const int r = injected(TrackableOperation::CameraCount))
        return r;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    auto& manager = CL::Singleton<CL::CameraManager>::X();
    int n = 0;
    // Counts the cameras now present, while indices cover all known ones. If camera 0 of three is
    // taken away, the count is 2, yet index 2 stays valid and index 0 yields null.
    for (const KitCamera& c : k.cameras)
        if (manager.GetCameraBySerial(c.serial) == c.camera)
            ++n;
    return n;
}

CL::Camera* TT_GetCamera(int index)
{
    if (injected(TrackableOperation::GetCamera))
        return nullptr;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    if (index < 0 || static_cast<size_t>(index) >= k.cameras.size())
        return nullptr;
    const KitCamera& c = k.cameras[static_cast<size_t>(index)];
    return CL::Singleton<CL::CameraManager>::X().GetCameraBySerial(c.serial) == c.camera ? c.camera : nullptr;
}

double TT_CameraOrientationMatrix(int index, int element)
{
    if (element < 0 || element > 8)
        return 0.0;
    KitState& k = state();
    const bool identity = injected(TrackableOperation::OrientationMatrix) != 0;
    std::lock_guard lock(k.mutex);
    if (index < 0 || static_cast<size_t>(index) >= k.cameras.size())
        return 0.0;
    const KitCamera& c = k.cameras[static_cast<size_t>(index)];
    // Elements 0, 4 and 8 are the diagonal, so this yields the identity.
    if (identity || !c.calibrated)
        return element % 4 == 0 ? 1.0 : 0.0;
    // Elements run row by row through the transposed matrix: element 1 is its row 0, column 1,
    // read here as R(1, 0).
    return c.model.R(element % 3, element / 3); // camera to world = R transposed
}

namespace {
double locationOf(int index, int axis)
{
    if (injected(TrackableOperation::CameraLocation))
        return 0.0;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    const KitCamera* c = calibratedCamera(k, index);
    return c ? c->model.center()[axis] : 0.0;
}
} // namespace

double TT_CameraXLocation(int index)
{
    return locationOf(index, 0);
}
double TT_CameraYLocation(int index)
{
    return locationOf(index, 1);
}
double TT_CameraZLocation(int index)
{
    return locationOf(index, 2);
}

void TT_CameraUndistort2DPoint(int index, float& x, float& y)
{
    if (injected(TrackableOperation::UndistortPoint))
        return;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    const KitCamera* c = calibratedCamera(k, index);
    // On any refusal x and y keep the caller's values, so the caller can't tell from them that
    // nothing was done.
    if (!c || !std::isfinite(x) || !std::isfinite(y))
        return;
    const cv::Point2d u = c->model.undistortPixel({x, y});
    x = static_cast<float>(u.x);
    y = static_cast<float>(u.y);
}

void TT_CameraDistort2DPoint(int index, float& x, float& y)
{
    if (injected(TrackableOperation::DistortPoint))
        return;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    const KitCamera* c = calibratedCamera(k, index);
    if (!c || !std::isfinite(x) || !std::isfinite(y))
        return;
    const cv::Point2d d = distortIdealPixel(c->model, x, y);
    x = static_cast<float>(d.x);
    y = static_cast<float>(d.y);
}

bool TT_CameraRay(int index, float x, float y, float& x0, float& y0, float& z0, float& x1, float& y1, float& z1)
{
    if (injected(TrackableOperation::CameraRay))
        return false;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    const KitCamera* c = calibratedCamera(k, index);
    if (!c || !std::isfinite(x) || !std::isfinite(y))
        return false;
    // x and y must already be undistorted. The ray starts at the camera centre and ends kRayLength
    // further on, in the units of the calibration; the outputs are written only on success.
    const cv::Vec3d o = c->model.center();
    const cv::Vec3d e = o + kRayLength * rayDirection(c->model, x, y);
    x0 = static_cast<float>(o[0]);
    y0 = static_cast<float>(o[1]);
    z0 = static_cast<float>(o[2]);
    x1 = static_cast<float>(e[0]);
    y1 = static_cast<float>(e[1]);
    z1 = static_cast<float>(e[2]);
    return true;
}

bool TT_CameraFrameBuffer(int index, int width, int height, int bytesPerRow, int bitsPerPixel, unsigned char* buffer)
{
    if (injected(TrackableOperation::FrameBuffer) || !buffer)
        return false;
    // TT_GetCamera takes the mutex itself, so it must be called before any lock is held here.
    CL::Camera* camera = TT_GetCamera(index);
    if (!camera || bitsPerPixel != 8 || width != camera->Width() || height != camera->Height() ||
        bytesPerRow < width)
        return false;
    auto& sim = CameraSimulator::instance();
    const sc::Scene scene = sim.currentScene();
    const sc::CameraModel* model = scene.rig.bySerial(camera->Serial());
    if (!model)
        return false;
    // The picture is rendered afresh for the time of the last frame, with the scene's own camera
    // model and not the calibration loaded into the kit.
    const cv::Mat image = sc::renderGray(*model, scene.markersAt(sim.lastFrameTime()));
    // Copied row by row because the caller's rows may be longer than the image; the padding bytes
    // stay untouched.
    for (int r = 0; r < height; ++r)
        std::memcpy(buffer + static_cast<size_t>(r) * static_cast<size_t>(bytesPerRow), image.ptr(r),
                    static_cast<size_t>(width));
    return true;
}

// ---- camera groups ------------------------------------------------------------------

int TT_SetCameraGroup(int cameraIndex, int group)
{
    if (const int r = injected(TrackableOperation::SetCameraGroup))
        return r;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    if (cameraIndex < 0 || static_cast<size_t>(cameraIndex) >= k.cameras.size())
        return KIT_INVALID_CAMERA;
    if (group < 0 || group >= kGroups)
        return KIT_INVALID_ARGUMENT;
    k.cameras[static_cast<size_t>(cameraIndex)].group = group;
    return KIT_SUCCESS;
}

int TT_CameraGroup(int cameraIndex)
{
    if (const int r = injected(TrackableOperation::CameraGroup))
        return r;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    if (cameraIndex < 0 || static_cast<size_t>(cameraIndex) >= k.cameras.size())
        return -1;
    // -1 also stands for a known camera that was never put in a group, just as for an index out of
    // range.
    return k.cameras[static_cast<size_t>(cameraIndex)].group;
}

namespace {
template <class F> int withGroup(TrackableOperation op, int group, F change)
{
    if (const int r = injected(op))
        return r;
    // The range check comes before `change`, so a refused call alters neither the group nor the
    // caller's variables. `change` runs under the mutex and must not call back into the kit.
    if (group < 0 || group >= kGroups)
        return KIT_INVALID_ARGUMENT;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    change(k.groups[static_cast<size_t>(group)]);
    return KIT_SUCCESS;
}
} // namespace

int TT_SetGroupShutterDelay(int group, int microseconds)
{
    return withGroup(TrackableOperation::SetGroupShutterDelay, group,
                     [&](GroupState& g) { g.shutterDelay = microseconds; });
}

int TT_SetCameraGroupReconstruction(int group, bool enable)
{
    return withGroup(TrackableOperation::SetCameraGroupReconstruction, group,
                     [&](GroupState& g) { g.reconstruction = enable; });
}

int TT_CameraGroupFilterSettings(int group, cCameraGroupFilterSettings& settings)
{
    return withGroup(TrackableOperation::CameraGroupFilterSettings, group,
                     [&](GroupState& g) { settings = g.filter; });
}

int TT_SetCameraGroupFilterSettings(int group, const cCameraGroupFilterSettings& settings)
{
    return withGroup(TrackableOperation::SetCameraGroupFilterSettings, group,
                     [&](GroupState& g) { g.filter = settings; });
}

CL::CameraManager* TT_GetCameraManager()
{
    if (injected(TrackableOperation::CameraManager))
        return nullptr;
    return &CL::Singleton<CL::CameraManager>::X();
}

// ---- hooks ------------------------------------------------------------------------

namespace {
// The detach calls return nothing, so an injected result can only show itself as an exception. It
// is thrown before anything is detached.
void throwIfInjected(TrackableOperation op, const char* call)
{
    if (const int r = injected(op))
        throw std::runtime_error(std::string(call) + ": " + TT_GetResultString(r));
}
} // namespace

int TT_AttachListener(cTTAPIListener* listener)
{
    if (const int r = injected(TrackableOperation::AttachListener))
        return r;
    if (!listener)
        return KIT_INVALID_ARGUMENT;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    // A listener attached twice is kept once, so it is called once per frame and a single detach
    // removes it.
    if (std::find(k.listeners.begin(), k.listeners.end(), listener) == k.listeners.end())
        k.listeners.push_back(listener);
    return KIT_SUCCESS;
}

void TT_DetachListener(cTTAPIListener* listener)
{
    throwIfInjected(TrackableOperation::DetachListener, "TT_DetachListener");
    KitState& k = state();
    std::unique_lock lock(k.mutex);
    // Removal comes before the wait, so no new call can begin. Once this returns, no other thread
    // is inside the listener and it may be destroyed.
    k.listeners.erase(std::remove(k.listeners.begin(), k.listeners.end(), listener), k.listeners.end());
    waitIdle(k, lock, listener);
}

int TT_AttachCameraModule(int cameraIndex, CL::cCameraModule* module)
{
    if (const int r = injected(TrackableOperation::AttachCameraModule))
        return r;
    if (!module)
        return KIT_INVALID_ARGUMENT;
    // The lookup and AttachModule both run before the kit's mutex is taken: the first locks it
    // itself, the second calls into the camera library. The entry recorded afterwards lets
    // TT_FinalCleanup find the module.
    CL::Camera* camera = TT_GetCamera(cameraIndex);
    if (!camera)
        return KIT_INVALID_CAMERA;
    camera->AttachModule(module);
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    k.modules.push_back({camera, camera->Serial(), module});
    return KIT_SUCCESS;
}

void TT_DetachCameraModule(int cameraIndex, CL::cCameraModule* module)
{
    throwIfInjected(TrackableOperation::DetachCameraModule, "TT_DetachCameraModule");
    // A camera taken away keeps its modules: they are detached all the same.
    CL::Camera* camera = nullptr;
    {
        KitState& k = state();
        std::lock_guard lock(k.mutex);
        if (cameraIndex < 0 || static_cast<size_t>(cameraIndex) >= k.cameras.size())
            return;
        const KitCamera& c = k.cameras[static_cast<size_t>(cameraIndex)];
        // Asks the simulator rather than the camera manager, so a camera that is merely taken away
        // still passes; one replaced by a new object does not.
        if (CameraSimulator::instance().cameraObject(c.serial) != c.camera)
            return;
        camera = c.camera;
        k.modules.erase(std::remove_if(k.modules.begin(), k.modules.end(),
                                       [&](const auto& m) { return m.camera == camera && m.module == module; }),
                        k.modules.end());
    }
    camera->RemoveModule(module); // waits for a running callback of the module
}

int TT_AttachTrackableSolutionTest(int trackableIndex, cTrackableSolutionTest* test)
{
    if (const int r = injected(TrackableOperation::AttachSolutionTest))
        return r;
    if (!test)
        return KIT_INVALID_ARGUMENT;
    if (trackableIndex < 0 || trackableIndex >= TT_TrackableCount())
        return KIT_INVALID_INDEX;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    // One test per trackable: a second one replaces the first.
    k.tests[trackableIndex] = test;
    return KIT_SUCCESS;
}

void TT_DetachTrackableSolutionTest(int trackableIndex, cTrackableSolutionTest* test)
{
    throwIfInjected(TrackableOperation::DetachSolutionTest, "TT_DetachTrackableSolutionTest");
    KitState& k = state();
    std::unique_lock lock(k.mutex);
    const auto it = k.tests.find(trackableIndex);
    // A test that has since been replaced leaves its successor in place, but the wait below still
    // covers its own running call.
    if (it != k.tests.end() && it->second == test)
        k.tests.erase(it);
    waitIdle(k, lock, test);
}

// ---- results --------------------------------------------------------------------------

bool TT_IsTrackableTracked(int index)
{
    if (injected(TrackableOperation::IsTrackableTracked))
        return false;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    const Fit* fit = currentFit(k, index);
    return fit && fit->tracked;
}

void TT_TrackableLocation(int index, float* x, float* y, float* z, float* qx, float* qy, float* qz, float* qw,
                          float* yaw, float* pitch, float* roll)
{
    cv::Matx33d R = cv::Matx33d::eye();
    cv::Vec3d t(0, 0, 0);
    // A trackable that was never tracked, or an injected failure, yields the identity at the
    // origin. A lost one yields its last tracked pose, so callers need TT_IsTrackableTracked to
    // tell whether it is current.
    if (!injected(TrackableOperation::TrackableLocation)) {
        KitState& k = state();
        std::lock_guard lock(k.mutex);
        const auto it = k.lastPose.find(index);
        if (it != k.lastPose.end()) {
            R = it->second.R;
            t = it->second.t;
        }
    }
    // Quaternion of M = R transposed (see the header).
    const cv::Matx33d M = R.t();
    double w, qxv, qyv, qzv;
    const double tr = cv::trace(M);
    // The four branches compute the largest component first and divide by s, four times that
    // component, so the divisor stays well away from zero. No rotation gives a trace of 3, s = 4
    // and w = 1; a half turn about z gives -1, ends in the last branch and yields z = 1, w = 0.
    if (tr > 0) {
        const double s = 2.0 * std::sqrt(tr + 1.0);
        w = 0.25 * s;
        qxv = (M(2, 1) - M(1, 2)) / s;
        qyv = (M(0, 2) - M(2, 0)) / s;
        qzv = (M(1, 0) - M(0, 1)) / s;
    } else if (M(0, 0) > M(1, 1) && M(0, 0) > M(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + M(0, 0) - M(1, 1) - M(2, 2));
        w = (M(2, 1) - M(1, 2)) / s;
        qxv = 0.25 * s;
        qyv = (M(0, 1) + M(1, 0)) / s;
        qzv = (M(0, 2) + M(2, 0)) / s;
    } else if (M(1, 1) > M(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + M(1, 1) - M(0, 0) - M(2, 2));
        w = (M(0, 2) - M(2, 0)) / s;
        qxv = (M(0, 1) + M(1, 0)) / s;
        qyv = 0.25 * s;
        qzv = (M(1, 2) + M(2, 1)) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + M(2, 2) - M(0, 0) - M(1, 1));
        w = (M(1, 0) - M(0, 1)) / s;
        qxv = (M(0, 2) + M(2, 0)) / s;
        qyv = (M(1, 2) + M(2, 1)) / s;
        qzv = 0.25 * s;
    }
    const double toDegrees = 180.0 / CV_PI;
    auto put = [](float* out, double v) {
        if (out)
            *out = static_cast<float>(v);
    };
    put(x, t[0]);
    put(y, t[1]);
    put(z, t[2]);
    put(qx, qxv);
    put(qy, qyv);
    put(qz, qzv);
    put(qw, w);
    // The angles come from R itself, read as yaw about z, then pitch about y, then roll about x,
    // while the quaternion comes from its transpose. A turn of 30 degrees about z therefore gives
    // yaw 30 but qz = -0.259.
    put(roll, std::atan2(R(2, 1), R(2, 2)) * toDegrees);
    put(pitch, std::asin(std::clamp(-R(2, 0), -1.0, 1.0)) * toDegrees);
    put(yaw, std::atan2(R(1, 0), R(0, 0)) * toDegrees);
}

void TT_TrackablePointCloudMarker(int index, int markerIndex, bool& tracked, float& x, float& y, float& z)
{
    tracked = false;
    x = y = z = 0;
    if (injected(TrackableOperation::TrackablePointCloudMarker))
        return;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    const Fit* fit = currentFit(k, index);
    if (fit && fit->tracked && markerIndex >= 0 && static_cast<size_t>(markerIndex) < fit->match.size() &&
        fit->match[static_cast<size_t>(markerIndex)] >= 0) {
        const Marker& m = k.current.markers[static_cast<size_t>(fit->match[static_cast<size_t>(markerIndex)])];
        tracked = true;
        x = m.X;
        y = m.Y;
        z = m.Z;
        return;
    }
    // Without a measured marker the position is computed from the last tracked pose and the model
    // stored with it, and `tracked` stays false. Before any tracked pose the answer stays at zero.
    const auto it = k.lastPose.find(index);
    if (it == k.lastPose.end() || markerIndex < 0 || static_cast<size_t>(markerIndex) >= it->second.model.size())
        return;
    const cv::Vec3d p = it->second.R * it->second.model[static_cast<size_t>(markerIndex)] + it->second.t;
    x = static_cast<float>(p[0]);
    y = static_cast<float>(p[1]);
    z = static_cast<float>(p[2]);
}

int TT_FrameMarkerCount()
{
    if (const int r = injected(TrackableOperation::FrameMarkerCount))
        return r;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    return static_cast<int>(k.current.markers.size());
}

namespace {
// The member pointer picks the coordinate, so the three calls below share one check. An index out
// of range gives 0, which a real marker can have too; callers must check against
// TT_FrameMarkerCount.
float frameMarkerCoordinate(int index, float Marker::*field)
{
    if (injected(TrackableOperation::FrameMarkerPosition))
        return 0.0f;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    if (index < 0 || static_cast<size_t>(index) >= k.current.markers.size())
        return 0.0f;
    return k.current.markers[static_cast<size_t>(index)].*field;
}
} // namespace

float TT_FrameMarkerX(int index)
{
    return frameMarkerCoordinate(index, &Marker::X);
}
float TT_FrameMarkerY(int index)
{
    return frameMarkerCoordinate(index, &Marker::Y);
}
float TT_FrameMarkerZ(int index)
{
    return frameMarkerCoordinate(index, &Marker::Z);
}

bool TT_FrameCameraCentroid(int markerIndex, int cameraIndex, float& x, float& y)
{
    if (injected(TrackableOperation::FrameCameraCentroid))
        return false;
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    // Returns true only if this camera contributed a ray to the marker. Otherwise x and y are left
    // as they were. The values are undistorted pixels.
    if (markerIndex < 0 || static_cast<size_t>(markerIndex) >= k.current.centroids.size())
        return false;
    const auto& perCamera = k.current.centroids[static_cast<size_t>(markerIndex)];
    if (cameraIndex < 0 || static_cast<size_t>(cameraIndex) >= perCamera.size() ||
        !perCamera[static_cast<size_t>(cameraIndex)])
        return false;
    x = perCamera[static_cast<size_t>(cameraIndex)]->x;
    y = perCamera[static_cast<size_t>(cameraIndex)]->y;
    return true;
}

namespace simulation {

void resetKit()
{
    resetTrackables();
    TT_FinalCleanup();
}

int framesQueued()
{
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    return static_cast<int>(k.queue.size());
}

std::int64_t framesTakenUpByUpdate()
{
    KitState& k = state();
    std::lock_guard lock(k.mutex);
    // TT_FinalCleanup doesn't reset this counter, so compare two readings instead of expecting it
    // to start at zero.
    return k.framesTakenUpByUpdate;
}

} // namespace simulation

} // namespace kivora::platform::MarkerKit
