/*
 * Holds the tracker's shared state and connects it to the kit: it maps kit cameras to slots,
 * creates and removes the kit callbacks, gives the solvers their inputs and returns copies of
 * records. SetupStorageContainers has to fill the camera map before AttachCallbacks runs, because
 * only slots found there get a camera module. The getters and setters work under m_paramLock,
 * which is recursive, so a method that holds it can call them. Where the frame, event and param
 * locks are held together, they are taken in that order.
 */
#include "KvTrackingMarlix/Tracker.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "Internal/Reporting/Logger.h"
#include "KvTrackingMarlix/MarlixListener.h"
#include "KvTrackingMarlix/RotationConversions.h"
#include "KvTrackingMarlix/TrackableSolution.h"
#include "KvVexalBase/CameraNumbering.h"

namespace mvr {

namespace kit = kivora::platform::MarkerKit;
using namespace mvr::marlix;

namespace {

constexpr float kDefaultStylusLength = 0.1468f;
constexpr float kDegreesToRadians = 0.017453292f;

// Creates the map entries when they are missing; for an existing solution the pose block is
// replaced by a new zeroed one.
void addZeroedSolution(TrackableMap& map, int id, int solution)
{
    SolutionFrame& frame = map[id][solution];
    frame.pose = std::make_unique<PoseRecordBlock>();
    std::memset(frame.pose.get(), 0, sizeof(PoseRecordBlock));
}

} // namespace

const char* CameraSlotName(int slot)
{
    switch (slot) {
    case 0:
        return "Inner Left";
    case 1:
        return "Inner Right";
    case 2:
        return "Outer Left";
    case 3:
        return "Outer Right";
    default:
        return "Unknown Marlix";
    }
}

// A stylus length that is zero, negative or NaN fails the comparison with 0 and is replaced by the
// default.
Tracker::Tracker(VexalEventHandler* sink, IHammer* hammer, void* window, const CameraImageServers& servers,
                 bool preventSleep, float stylusLengthMeters, int motherboardType, kivora::Clock& clock,
                 const Timing& timing)
    : m_clock(clock), m_timing(timing), m_sink(sink), m_hammer(hammer), m_window(window),
      m_imageServers(servers), m_preventSleep(preventSleep),
      m_stylusLength(stylusLengthMeters > 0.0f ? stylusLengthMeters : kDefaultStylusLength),
      m_frameMarkers(std::make_unique<marlix::MarkersRecord>()), m_stores(m_paramLock, m_trackables),
      m_image(640u * 480u, 0)
{
    SetMotherboardType(motherboardType);
    for (int slot = 0; slot < kCameraSlots; ++slot)
        m_gutters[slot] = GutterRect{};
    // GetPoseRecord throws when solution 0 or its pose block is missing. With these entries it
    // returns a zeroed pose for the stylus and the glasses even before the first frame.
    addZeroedSolution(m_trackables, kTrackableStylus, 0);
    addZeroedSolution(m_trackables, kTrackableGlasses, 0);
    std::memset(m_frameMarkers.get(), 0, sizeof(marlix::MarkersRecord));
    m_periods.setCapacity(kCountHistory);
    m_cameraModules.assign(kCameraSlots, nullptr);
}

Tracker::~Tracker()
{
    // Callbacks still attached would call into a destroyed engine.
    DetachCallbacks();
    deletePendingCalibration();
}

// Creates the event on first use and returns the same one afterwards. The tracker keeps ownership.
// After a failure the pointer is empty again, so the next call makes a new attempt.
kivora::Event* Tracker::ensureDataEvent()
{
    std::lock_guard<std::recursive_mutex> hold(m_eventLock);
    if (!m_dataEvent) {
        m_dataEvent = std::make_unique<kivora::Event>(false);
        if (!m_dataEvent->valid()) {
            m_dataEvent.reset();
            KV_DEV_ERROR("Failed to create \"%s\"", "New Marlix Tracking Data Event");
            return nullptr;
        }
    }
    return m_dataEvent.get();
}

// The objects made here stay owned by the tracker until DetachCallbacks deletes them. The members
// are overwritten, so earlier callbacks have to be detached before this is called again.
void Tracker::AttachCallbacks(int count)
{
    const int stylusKit = GetKitTrackableIndex(kTrackableStylus);
    // Without a stylus trackable no test object is made, and SetSolutionTestMarkers then returns
    // without doing anything.
    if (stylusKit >= 0) {
        m_solutionTest = new StylusTrackableSolution;
        kit::TT_AttachTrackableSolutionTest(stylusKit, m_solutionTest);
    }
    m_listener = new MarlixListener(this);
    kit::TT_AttachListener(m_listener);
    // The list is indexed by slot and always has room for the four slots;
    // only cameras the kit has get a module.
    (void)count;
    m_cameraModules.assign(kCameraSlots, nullptr);
    for (int i = 0; i < kCameraSlots; ++i) {
        // Cameras are attached in the order of their camera numbers, but each module is stored
        // under its slot.
        const int slot = slotOfCameraNumber(i);
        const int k = GetKitCameraIndex(slot);
        if (k < 0)
            continue;
        auto* module = new MarlixCameraModule(this, slot, k);
        // The parameters are in degrees, the module takes radians: 90 becomes about 1.5708.
        module->setRotation(m_cameraParams.rotationDegrees[slot] * kDegreesToRadians);
        // Stored before the attach call, so that DetachCallbacks can still find the module if that
        // call throws.
        m_cameraModules[static_cast<size_t>(slot)] = module;
        kit::TT_AttachCameraModule(k, module);
    }
}

namespace {

// Runs one kit detach; false (logged) when it throws.
template <class F> bool guardedDetach(F detach, const char* what, const char* slotName)
{
    // Turning an exception into false lets the remaining detaches run. It also matters for the
    // destructor, where an escaping exception would end the program.
    try {
        detach();
        return true;
    } catch (const std::exception& e) {
        if (slotName)
            KV_DEV_ERROR("Marlix Error: Failed to destroy %s(%s) with error: %s", what, slotName, e.what());
        else
            KV_DEV_ERROR("Marlix Error: Failed to destroy %s with error: %s", what, e.what());
    } catch (...) {
        if (slotName)
            KV_DEV_ERROR("Marlix Error: Failed to destroy %s(%s) with unknown exceotion: %s", what, slotName,
                         "unknown");
        else
            KV_DEV_ERROR("Marlix Error: Failed to destroy %s with unknown exceotion: %s", what, "unknown");
    }
    return false;
}

} // namespace

// Works in two steps: detach everything and clear the members under the frame lock, then delete
// the objects through deleteCallbacks. A second call finds no objects and returns true.
bool Tracker::DetachCallbacks()
{
    bool ok = true;
    std::vector<MarlixCameraModule*> modules;
    MarlixListener* listener = nullptr;
    StylusTrackableSolution* test = nullptr;
    {
        // Only the frame lock: a detach waits for the object's running
        // callbacks, which take the param and event locks.
        std::lock_guard<std::recursive_mutex> frame(m_frameLock);
        for (size_t slot = 0; slot < m_cameraModules.size(); ++slot) {
            MarlixCameraModule* module = m_cameraModules[slot];
            if (!module)
                continue;
            // The index comes from the module, not from the slot map, because
            // SetupStorageContainers may have rebuilt the map since the module was attached.
            const int k = module->kitCamera();
            // The operator &= does not short-circuit, so every detach is tried even after one has
            // failed.
            ok &= guardedDetach([&] { kit::TT_DetachCameraModule(k, module); }, "Marlix Camera Module",
                                CameraSlotName(static_cast<int>(slot)));
            modules.push_back(module);
        }
        m_cameraModules.assign(kCameraSlots, nullptr);
        if (m_listener) {
            MarlixListener* l = m_listener;
            ok &= guardedDetach([&] { kit::TT_DetachListener(l); }, "Marlix Listener", nullptr);
            listener = std::exchange(m_listener, nullptr);
        }
        if (m_solutionTest) {
            StylusTrackableSolution* s = m_solutionTest;
            // The lookup gives -1 when the stylus is no longer in the map; index 0 is then passed
            // instead. The param lock taken by the lookup is released again before the detach.
            const int index = std::max(GetKitTrackableIndex(kTrackableStylus), 0);
            ok &= guardedDetach([&] { kit::TT_DetachTrackableSolutionTest(index, s); },
                                "Stylus Trackable Solution", nullptr);
            test = std::exchange(m_solutionTest, nullptr);
        }
    }
    deleteCallbacks(modules, listener, test);
    return ok;
}

void Tracker::deleteCallbacks(std::vector<MarlixCameraModule*>& modules, MarlixListener* listener,
                              StylusTrackableSolution* test)
{
    // Holding all three locks keeps the deletion from overlapping with work that another thread
    // does under any of them. Null pointers for the listener and the test are fine, since delete
    // ignores them.
    std::lock_guard<std::recursive_mutex> frame(m_frameLock);
    std::lock_guard<std::recursive_mutex> event(m_eventLock);
    std::lock_guard<std::recursive_mutex> param(m_paramLock);
    for (MarlixCameraModule* m : modules)
        delete m;
    modules.clear();
    delete listener;
    delete test;
}

// Never waits for a start-up that another thread is running: it logs and leaves the recovery to
// that thread. Because the mutex is recursive, the start-up may lock it again on this thread.
void Tracker::AttemptRecovery()
{
    std::unique_lock<std::recursive_mutex> setup(m_setupLock, std::try_to_lock);
    if (!setup.owns_lock()) {
        KV_DEV_WARN("$$ skipping recovery since thread setup is busy");
        return;
    }
    // The lock got by the try stays held while the start-up runs, so that
    // nothing can take it between the try and the start-up.
    kivora::Event* event = ThreadSetup();
    // A null event means that the start-up failed; the hammer is optional.
    if (!event && m_hammer)
        m_hammer->HammerLittle();
}

// Runs in three steps: reset poses and camera records, assign each kit camera to a slot by its ID,
// then read location and lens data from the kit. The last step runs only when every one of the
// count cameras got its own slot.
void Tracker::SetupStorageContainers(int count)
{
    for (auto& [id, solutions] : m_trackables)
        for (auto& [n, frame] : solutions)
            if (marlix::PoseRecord* pose = frame.poseRecord()) {
                std::memset(pose->matrix, 0, sizeof pose->matrix);
                // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix, so each existing
                // pose becomes the identity.
                for (int i = 0; i < 4; ++i)
                    pose->matrix[5 * i] = 1.0f;
            }
    {
        std::lock_guard<std::recursive_mutex> hold(m_paramLock);
        for (int slot = 0; slot < kCameraSlots; ++slot) {
            CameraLocationRecord location{};
            location.positionCode = slot;
            m_locations[slot] = location;
            CameraInfoRecord info{};
            info.positionCode = slot;
            m_cameraInfo[slot] = info;
            CameraImagerRecord imager{};
            imager.positionCode = slot;
            m_imagers[slot] = imager;
        }
        // From here on GetKitCameraIndex returns -1 for a slot until its camera has been
        // identified again.
        m_kitCameraOfSlot.clear();
    }
    // One stopwatch serves all cameras, so the wait limit is for the whole loop. With a limit of
    // 5000 ms, a camera that takes 4000 leaves 1000 for the rest. Later cameras are still asked
    // once when the time is used up.
    const kivora::Stopwatch since(m_clock);
    for (int k = 0; k < count; ++k) {
        CameraLibrary::Camera* camera = kit::TT_GetCamera(k);
        if (!camera)
            continue;
        bool valid = camera->CameraIDValid();
        // The param lock is not held while sleeping, so other threads can use the getters. A quit
        // request also ends the wait, and the camera is then logged and skipped like one that
        // timed out.
        while (!valid && !since.hasElapsed(m_timing.cameraIdWaitMs) && !quitRequested()) {
            m_clock.sleepMs(m_timing.cameraIdPollMs);
            valid = camera->CameraIDValid();
        }
        if (!valid) {
            KV_DEV_ERROR("Marlix %s with Index=%d failed to produce a valid ID within %d seconds.",
                         camera->Name(), k, m_timing.cameraIdWaitMs / 1000);
            continue;
        }
        const auto numbering = cameraByCameraLibraryId(camera->CameraID());
        if (!numbering)
            continue;
        const int slot = numbering->positionCode;
        {
            std::lock_guard<std::recursive_mutex> hold(m_paramLock);
            // If two cameras map to the same slot, the later one replaces the earlier, and the map
            // ends up smaller than count.
            m_kitCameraOfSlot[slot] = k;
        }
        m_stores.SetSearchWindow(slot, SearchWindow{320.0f, 240.0f, 640.0f, 480.0f, 0.0f});
        m_stores.SetCandidates(slot, GlassesCandidates{});
    }
    // Any camera that was null, had no valid ID, was unknown or shared a slot makes the sizes
    // differ. With four cameras and one unknown the map holds 3 entries, and all slots keep their
    // reset records.
    if (count != static_cast<int>(m_kitCameraOfSlot.size()))
        return;
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    for (int i = 0; i < count && i < kCameraSlots; ++i) {
        const int slot = slotOfCameraNumber(i);
        const int k = GetKitCameraIndex(slot);
        CameraLibrary::Camera* camera = kit::TT_GetCamera(k);
        CameraLocationRecord& location = m_locations[slot];
        cv::Mat rotation(3, 3, CV_64F);
        // The kit numbers the elements row by row: e = 5 is row 1, column 2.
        for (int e = 0; e < 9; ++e)
            rotation.at<double>(e / 3, e % 3) = kit::TT_CameraOrientationMatrix(k, e);
        // The pose matrix and the Euler angles below both come from this one quaternion, so they
        // describe the same rotation.
        const Quaternion q = RotationMatrixToQuaternion(rotation);
        float matrix[16];
        QuaternionToPoseMatrix(q, matrix);
        std::memcpy(location.pose, matrix, sizeof matrix);
        // Elements 3, 7 and 11 are the last column of the row-major matrix, its translation. Y
        // changes sign here, as it does for marker positions in mirrorMarkers.
        location.pose[3] = static_cast<float>(kit::TT_CameraXLocation(k));
        location.pose[7] = -static_cast<float>(kit::TT_CameraYLocation(k));
        location.pose[11] = static_cast<float>(kit::TT_CameraZLocation(k));
        location.pose[15] = 1.0f;
        const EulerAngles euler = QuaternionToEuler(q);
        const double angles[3] = {euler.aboutX, euler.aboutY, euler.aboutZ};
        // Despite its name, point receives the angles about X, Y and Z in degrees: pi / 2 becomes
        // 90.
        for (int a = 0; a < 3; ++a)
            location.point[a] = static_cast<float>(angles[a] * 180.0 / 3.141592653589793);
        if (!camera)
            continue;
        CameraInfoRecord& info = m_cameraInfo[slot];
        // At most size - 1 characters are copied into a record that was zeroed above, so the name
        // stays terminated even when it is cut.
        std::strncpy(info.name, camera->Name(), sizeof info.name - 1);
        info.serialNumber = camera->Serial();
        info.model = camera->Model();
        info.subModel = camera->SubModel();
        info.revision = camera->Revision();
        info.acquisitionIndex = k;
        info.hardwareInterface = camera->HardwareInterface();
        info.imagerWidth = camera->ImagerWidth();
        info.imagerHeight = camera->ImagerHeight();
        info.focalLength = camera->FocalLength();
        info.frameRate = camera->MaximumFrameRateValue();
        info.pixelWidth = camera->PhysicalPixelWidth();
        info.pixelHeight = camera->PhysicalPixelHeight();
        CameraLibrary::sDistortionModel model;
        camera->GetDistortionModel(model);
        info.cx = model.LensCenterX;
        info.cy = model.LensCenterY;
        info.fx = model.HorizontalFocalLength;
        info.fy = model.VerticalFocalLength;
        // The three KC terms come first, then the two tangential ones. OpenCV expects k1, k2, p1,
        // p2, k3, so the array needs reordering before it is passed there.
        const double distortion[5] = {model.KC1, model.KC2, model.KC3, model.Tangential0, model.Tangential1};
        std::memcpy(info.distortion, distortion, sizeof distortion);
    }
}

// ---- solvers -------------------------------------------------------------

std::vector<int> Tracker::kitTrackables() const
{
    // Returns a copy in the order of the keys, so the caller can go through it without the lock.
    // Entries of -1, which have no kit trackable, are left out.
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    std::vector<int> out;
    for (const auto& [key, index] : m_kitTrackableIndex)
        if (index >= 0)
            out.push_back(index);
    return out;
}

// The result refers to m_geometry and to the given frame, so it must not outlive either. The
// camera indices, trackable indices and board type are copied under one lock and therefore belong
// to the same state.
SolverInputs Tracker::solverInputs(const KitFrame& frame, int cameraCount) const
{
    SolverInputs in{m_geometry, frame, {-1, -1, -1, -1}, {}, 0, -1};
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    for (int slot = 0; slot < kCameraSlots; ++slot)
        in.kitCameraOfSlot[static_cast<size_t>(slot)] = GetKitCameraIndex(slot);
    in.kitTrackableIndex = m_kitTrackableIndex;
    in.cameraCount = cameraCount;
    in.motherboardType = m_motherboardType;
    return in;
}

std::vector<bool> Tracker::SolveGlasses(double t, const SolverInputs& in)
{
    return m_glassesSolver.SolveGlasses(m_trackables, m_stores, in, t);
}

std::vector<bool> Tracker::SolveSecondaryTargets(double t, const SolverInputs& in)
{
    return m_kitSolvers.SolveSecondaryTargets(m_trackables, in, t);
}

std::vector<bool> Tracker::SolveStylus(double t, const SolverInputs& in)
{
    return m_kitSolvers.SolveStylus(m_trackables, in, t);
}

int Tracker::GetKitCameraIndex(int slot) const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    const auto it = m_kitCameraOfSlot.find(slot);
    return it == m_kitCameraOfSlot.end() ? -1 : it->second;
}

// A key that is missing and a key stored with -1 give the same answer, so callers need to check
// only for a negative index.
int Tracker::GetKitTrackableIndex(int key) const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    const auto it = m_kitTrackableIndex.find(key);
    return it == m_kitTrackableIndex.end() ? -1 : it->second;
}

// The markers must be the kit's current frame markers in the kit's own order, because position j
// is also the index used to ask for the centroids.
void Tracker::SetSolutionTestMarkers(const kit::Marker* markers, int count)
{
    if (!m_solutionTest || !markers || count <= 0) {
        // An empty list replaces the old one, so that positions of an earlier frame cannot confirm
        // a candidate.
        if (m_solutionTest) {
            std::vector<cv::Point3f> none;
            m_solutionTest->setMarkers(none);
        }
        return;
    }
    std::array<int, kCameraSlots> kitOfSlot{};
    for (int slot = 0; slot < kCameraSlots; ++slot)
        kitOfSlot[static_cast<size_t>(slot)] = GetKitCameraIndex(slot);
    // The centroids of this frame's markers in the four cameras.
    KitFrame frame;
    std::vector<cv::Point3f> points;
    for (int j = 0; j < count; ++j) {
        points.emplace_back(markers[j].X, markers[j].Y, markers[j].Z);
        // Indexed by kit camera, not by slot. With four slots there are five entries, so cameras 0
        // to 4 fit and a higher index is left out. An entry stays empty when the camera did not
        // see the marker.
        std::vector<std::optional<cv::Point2f>> perCamera(kCameraSlots + 1);
        for (int k : kitOfSlot) {
            float x = 0, y = 0;
            if (k >= 0 && k < static_cast<int>(perCamera.size()) && kit::TT_FrameCameraCentroid(j, k, x, y))
                perCamera[static_cast<size_t>(k)] = cv::Point2f(x, y);
        }
        frame.centroids.push_back(std::move(perCamera));
    }
    std::vector<cv::Point3f> confirmed = confirmedSolutionTestMarkers(points, frame, kitOfSlot);
    // After the swap this vector holds the previous list, which is freed on return, outside the
    // lock of the test.
    m_solutionTest->setMarkers(confirmed);
}

// ---- state ---------------------------------------------------------------

int Tracker::GetMotherboardType() const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    return m_motherboardType;
}

void Tracker::SetMotherboardTypeValue(int type)
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    m_motherboardType = type;
}

void Tracker::SetGlassesBlobCriteria(const float criteria[3])
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    // The size comes from the member, so the caller's array must hold at least that many floats.
    std::memcpy(m_glassesCriteria, criteria, sizeof m_glassesCriteria);
}

void Tracker::SetStylusBlobCriteria(const float criteria[3])
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    std::memcpy(m_stylusCriteria, criteria, sizeof m_stylusCriteria);
}

void Tracker::SetStylusPrediction(const StylusPrediction3DRecord& prediction)
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    m_prediction = prediction;
}

StylusPrediction3DRecord Tracker::GetStylusPrediction() const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    return m_prediction;
}

// Returns a copy; changing it has no effect until it is given to SetCameraParams.
MarlixCameraParams Tracker::GetCameraParams() const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    return m_cameraParams;
}

void Tracker::SetCameraParams(const MarlixCameraParams& params)
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    // Modules already attached are not touched here. They get their rotation in AttachCallbacks.
    m_cameraParams = params;
}

int Tracker::GetExpectedCameraCount() const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    return m_cameraParams.cameraCount;
}

MarlixStatisticsRecord Tracker::GetStatistics() const
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    return m_statistics;
}

// ---- records ---------------------------------------------------------------

namespace {

// Finds solution 0 of a trackable and throws std::invalid_argument when either level is missing.
// It returns a reference into the map, so the caller has to hold the param lock while using it.
const SolutionFrame& solutionOf(const TrackableMap& map, int target, const char* missingTrackable)
{
    const auto t = map.find(target);
    if (t == map.end())
        throw std::invalid_argument(missingTrackable);
    const auto s = t->second.find(0);
    if (s == t->second.end())
        throw std::invalid_argument("Trackable instance does not exist");
    return s->second;
}

void mirrorMarkers(marlix::MarkersRecord& record, int cameraCount)
{
    // Both counts are limited to the array sizes before they are used as loop bounds: a camera
    // count of 6 gives 4 rays, a negative one gives none. The count in the record itself is not
    // changed.
    const int k = std::clamp(record.markerCount, 0, kMaxMarkerEntries);
    const int rays = std::clamp(cameraCount, 0, kCameraSlots);
    for (int i = 0; i < k; ++i) {
        marlix::MarkerEntry& e = record.entries[i];
        e.position[1] = -e.position[1];
        for (int r = 0; r < rays; ++r) {
            // Elements 1 and 4 of a ray change sign together with the Y of the position, so that
            // rays and markers stay in the same mirrored frame.
            e.rays[r][1] = -e.rays[r][1];
            e.rays[r][4] = -e.rays[r][4];
        }
    }
}

} // namespace

// Throws std::invalid_argument for an unknown trackable and std::runtime_error when the solution
// has no pose block. The record is copied before the lock is released.
marlix::PoseRecord Tracker::GetPoseRecord(int target)
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    const SolutionFrame& frame = solutionOf(m_trackables, target, "Trackable index does not exist");
    if (!frame.pose)
        throw std::runtime_error("IpcMessageBodyStateGlasses is NULL");
    return frame.pose->pose;
}

marlix::MarkersRecord Tracker::GetMirroredMarkersRecord(int target)
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    // Mirroring works on a copy because it undoes itself: done on the stored record, every second
    // call would return the unmirrored positions.
    marlix::MarkersRecord copy = solutionOf(m_trackables, target, "Trackables index does not exist").markers;
    mirrorMarkers(copy, m_cameraParams.cameraCount);
    return copy;
}

marlix::MarkersRecord Tracker::GetMirroredFrameMarkers()
{
    std::lock_guard<std::recursive_mutex> hold(m_paramLock);
    marlix::MarkersRecord copy = *m_frameMarkers;
    mirrorMarkers(copy, m_cameraParams.cameraCount);
    return copy;
}

} // namespace mvr
