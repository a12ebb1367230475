// Calibration of the cameras from views of marker grids: the intrinsic
// model of each camera, the relative poses of the cameras (extrinsic) and the
// cameras in the display frame (world, from the fixture on the display).
#include "Platform/ImageProcessing/CalibrationState.h"

#include "Internal/Reporting/Logger.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace Trevane {

namespace scene = kivora::platform::scene;

namespace {

constexpr double kStablePx = 1.0;   // a grid this still between frames is taken
constexpr int kCoverageColumns = 5; // coverage grid of an image
constexpr int kCoverageRows = 4;
constexpr int kLightingFrames = 10; // frames per lighting step while cycling
// Caps both the views kept for one camera and the image sets of the extrinsic step; at the cap no
// further frame is captured.
constexpr int kMaxViews = 200;

// Exposure and illumination the world search steps through.
constexpr int kLighting[][2] = {{50, 15}, {40, 8}, {60, 12}, {30, 6}, {70, 15}};

// The grid of `size` points among the blobs, row by row; the first point is
// the one toward the image's top left.
bool findGrid(const std::vector<BlobResult>& blobs, cv::Size size, std::vector<cv::Point2f>& out)
{
    out.clear();
    // Extra blobs are allowed, as the search below picks the grid out of them; too few can never
    // fill it.
    if (size.width < 2 || size.height < 2 || int(blobs.size()) < size.area())
        return false;
    std::vector<cv::Point2f> points;
    points.reserve(blobs.size());
    for (const BlobResult& b : blobs)
        points.emplace_back(b.x, b.y);
    bool found = false;
    try {
        // With a null blob detector OpenCV takes the input as ready-made points instead of an
        // image. The plain search goes first and the clustering variant is the second try.
        found = cv::findCirclesGrid(points, size, out, cv::CALIB_CB_SYMMETRIC_GRID, nullptr);
        if (!found)
            found = cv::findCirclesGrid(points, size, out,
                                        cv::CALIB_CB_SYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING, nullptr);
    } catch (const cv::Exception&) {
        // A throw from OpenCV counts as a grid not found, so one odd set of blobs does not end the
        // frame.
        found = false;
    }
    if (!found || int(out.size()) != size.area()) {
        out.clear();
        return false;
    }
    // OpenCV may start at either end of the board. Reversing the whole list is a half turn that
    // keeps the points row by row: with a first point (300, 200) and a last point (100, 100), 200
    // < 500, so the list is reversed and starts at (100, 100). Without this the same corner would
    // have a different index from view to view.
    const cv::Point2f first = out.front(), last = out.back();
    if (last.x + last.y < first.x + first.y)
        std::reverse(out.begin(), out.end());
    // Rows must run along the image's x: a grid seen turned by a quarter is
    // not this board.
    const cv::Point2f row = out[size_t(size.width - 1)] - out.front();
    // A first row running by (5, 100) is steeper than it is wide and is refused; one running by
    // (100, 5) passes.
    if (std::abs(row.x) < std::abs(row.y)) {
        out.clear();
        return false;
    }
    return true;
}

// Mean pixel distance between points of equal index, so both lists must be in the order findGrid
// gives. Empty lists or lists of different length yield 1e9, which makes a missing grid fail every
// stillness test.
double meanDistance(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += cv::norm(a[i] - b[i]);
    return sum / double(a.size());
}

// Flat board in its own frame, z = 0, in the same row by row order as findGrid, since the solvers
// pair object and image points by index. For a board 3 wide with pitch 0.5, index 4 is row 1,
// column 1: (0.5, 0.5, 0).
std::vector<cv::Point3f> boardPoints(cv::Size size, double pitch)
{
    std::vector<cv::Point3f> out;
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c)
            out.emplace_back(float(c * pitch), float(r * pitch), 0.f);
    return out;
}

// Coverage cells of an image with the cells that any of the views reached.
std::vector<GridRoi> coverageGrid(int width, int height, const std::vector<std::vector<cv::Point2f>>& views)
{
    std::vector<GridRoi> cells;
    const float w = float(width) / kCoverageColumns, h = float(height) / kCoverageRows;
    for (int r = 0; r < kCoverageRows; ++r)
        for (int c = 0; c < kCoverageColumns; ++c) {
            GridRoi cell;
            cell.box = cv::RotatedRect(cv::Point2f((c + 0.5f) * w, (r + 0.5f) * h), cv::Size2f(w, h), 0.f);
            cells.push_back(cell);
        }
    for (const auto& view : views)
        for (const cv::Point2f& p : view) {
            // In a 640 x 480 image a cell is 128 x 120, so the point (300, 130) falls in column 2,
            // row 1 and marks cell 1 * 5 + 2 = 7. The clamp keeps a point on the far edge, such as
            // x = 640, in the last column. The index relies on the cells having been pushed row by
            // row above.
            const int c = std::clamp(int(p.x / w), 0, kCoverageColumns - 1);
            const int r = std::clamp(int(p.y / h), 0, kCoverageRows - 1);
            cells[size_t(r * kCoverageColumns + c)].covered = true;
        }
    return cells;
}

// Nearest rotation to m, from its singular value decomposition with the scale dropped. Averaging
// turns of +10 and -10 degrees about z gives diag(0.985, 0.985, 1), which is no rotation; this
// returns the identity for it.
cv::Matx33d orthonormal(const cv::Matx33d& m)
{
    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(m), w, u, vt);
    cv::Matx33d R = cv::Matx33d(u) * cv::Matx33d(vt);
    // A determinant of -1 is a mirror image. Flipping the last column of U, the one with the
    // smallest singular value, gives the closest proper rotation.
    if (cv::determinant(R) < 0) {
        cv::Matx33d U(u);
        for (int i = 0; i < 3; ++i)
            U(i, 2) = -U(i, 2);
        R = U * cv::Matx33d(vt);
    }
    return R;
}

// The grid in every camera that has a processor; true when all of them see it.
bool findGrids(const std::array<std::unique_ptr<ImageProcessing>, 4>& processors,
               const std::array<std::vector<BlobResult>, 4>& blobs, int cameras, cv::Size board,
               std::vector<std::vector<cv::Point2f>>& grids, std::vector<scene::CameraModel>& models)
{
    // Four entries whatever the camera count, because the callers copy all four slots into their
    // published points; unused slots stay empty.
    grids.assign(4, {});
    // The max keeps a negative count from turning into a huge size_t.
    models.assign(size_t(std::max(cameras, 0)), {});
    bool all = cameras >= 1;
    for (int j = 0; j < cameras; ++j) {
        const ImageProcessing* ip = processors[size_t(j)].get();
        if (!ip) {
            all = false;
            continue;
        }
        models[size_t(j)] = ip->Model();
        // The call stands left of && so that it runs for every camera even after one has failed;
        // the others' grids are still needed for display and for the stillness test.
        all = findGrid(blobs[size_t(j)], board, grids[size_t(j)]) && all;
    }
    return all;
}

// Whether every camera's grid stayed where the last frame had it; keeps
// this frame's grids for the next.
template <typename State>
bool settled(State& c, const std::vector<std::vector<cv::Point2f>>& grids, int cameras)
{
    bool still = true;
    // There is no early exit: every camera's previous grid must be replaced, or the next frame
    // would be compared with an older one. A camera without a grid gets 1e9 from meanDistance and
    // so counts as moving.
    for (int j = 0; j < cameras; ++j) {
        if (meanDistance(grids[size_t(j)], c.previous[size_t(j)]) >= kStablePx)
            still = false;
        c.previous[size_t(j)] = grids[size_t(j)];
    }
    return still;
}

// The rig's order need not match the processors' order, so a camera is looked up by serial.
// Returns -1 when the rig does not have it; callers must check before indexing.
int rigIndexOfSerial(const scene::Rig& rig, int serial)
{
    for (size_t i = 0; i < rig.cameras.size(); ++i)
        if (rig.cameras[i].serial == serial)
            return int(i);
    return -1;
}

} // namespace

// ---- ImageProcessing -----------------------------------------------------------
bool ImageProcessing::GetIntrinsicSolved() const
{
    std::lock_guard<std::mutex> l(m_dataMutex);
    return m_intrinsicSolved;
}
bool ImageProcessing::GetIntrinsicPointsAdded() const
{
    std::lock_guard<std::mutex> l(m_dataMutex);
    return m_pointsAdded;
}
cv::Rect ImageProcessing::GetIntrinsicCoverageRoi() const
{
    std::lock_guard<std::mutex> l(m_dataMutex);
    return m_coverage;
}
double ImageProcessing::GetIntrinsicCoveragePercentage() const
{
    std::lock_guard<std::mutex> l(m_dataMutex);
    // Before the first coverage update there are no cells, and the division below would be by
    // zero. With 7 of 20 cells covered the result is 35.
    if (m_gridRois.empty())
        return 0.0;
    const auto covered =
        std::count_if(m_gridRois.begin(), m_gridRois.end(), [](const GridRoi& g) { return g.covered; });
    return 100.0 * double(covered) / double(m_gridRois.size());
}
std::vector<GridRoi> ImageProcessing::GridRois() const
{
    std::lock_guard<std::mutex> l(m_dataMutex);
    return m_gridRois;
}

// ---- SceneProcessing: state and control ---------------------------------------------
std::string SceneProcessing::FormFileName(int mode) const
{
    // The empty name for other modes makes writeStepFile skip the write and report success.
    switch (mode) {
    case ActiveModeExtrinsic:
        return "extrinsicCalibration.xml";
    case ActiveModeWorld:
        return "worldCalibration.xml";
    default:
        return {};
    }
}

// Turning manual mode off also drops a pending request, so that it cannot trigger a capture when
// manual mode is turned on again later.
void SceneProcessing::SetManualCalibrationEnabled(bool on)
{
    m_manual.store(on);
    if (!on)
        m_manualRequest.store(false);
}
void SceneProcessing::RequestManualCalibration()
{
    m_manualRequest.store(true);
}
void SceneProcessing::SetWorldCycleLightingEnabled(bool on)
{
    m_cycleLighting.store(on);
}

// Checks the steps in the order they build on each other and returns the first one still to do. It
// takes m_paramsMutex, which is not recursive, so callers must have released it.
int SceneProcessing::firstUnsolvedMode() const
{
    std::lock_guard<std::mutex> l(m_paramsMutex);
    const int n = m_cameraCount.load();
    for (int j = 0; j < n; ++j) {
        const ImageProcessing* ip = m_cameras[size_t(j)].get();
        if (!ip)
            continue;
        const int k = rigIndexOfSerial(m_params.Rig(), ip->Model().serial);
        // A negative rms marks an unsolved camera. One that the rig or the rms list does not have
        // counts as unsolved too.
        if (k < 0 || size_t(k) >= m_params.IntrinsicRms().size() || m_params.IntrinsicRms()[size_t(k)] < 0)
            return ActiveModeIntrinsic;
    }
    if (!m_params.ExtrinsicSolved())
        return ActiveModeExtrinsic;
    if (!m_params.World().Solved())
        return ActiveModeWorld;
    return ActiveModeRunning;
}

// Forgets the captured views and the solved state of all three steps and starts again at the
// first. The camera models themselves are not reset here; solving overwrites them.
void SceneProcessing::ClearAllCalibration()
{
    {
        // Taking all the step locks in one scoped_lock avoids a deadlock over their order, and no
        // step can be halfway through an update while the data is cleared.
        std::scoped_lock l(m_calibrationLocks[0], m_calibrationLocks[1], m_calibrationLocks[2],
                           m_calibration->mutex);
        m_calibration->intrinsicViews.clear();
        m_calibration->extrinsicSets.clear();
        m_calibration->intrinsicDirty = m_calibration->extrinsicDirty = false;
        for (auto& r : m_calibration->extrinsicRois)
            r.clear();
        for (auto& p : m_extrinsicPoints)
            p.clear();
        for (auto& p : m_worldPoints)
            p.clear();
        for (int j = 0; j < 4; ++j)
            if (ImageProcessing* ip = m_cameras[size_t(j)].get()) {
                std::lock_guard<std::mutex> d(ip->m_dataMutex);
                ip->m_intrinsicSolved = false;
                ip->m_pointsAdded = false;
                ip->m_patternPoints.clear();
                ip->m_gridRois.clear();
                ip->m_coverage = {};
            }
    }
    {
        std::lock_guard<std::mutex> l(m_paramsMutex);
        for (double& rms : m_params.IntrinsicRms())
            rms = -1.0;
        // The loop has marked the existing entries; growing the list marks cameras that had none,
        // so that it runs parallel to the rig's cameras.
        m_params.IntrinsicRms().resize(m_params.Rig().cameras.size(), -1.0);
        m_params.ExtrinsicSolved() = false;
        m_params.World().Solved() = false;
    }
    ChangeMode(ActiveModeIntrinsic);
}

// Drops the views and the solved state of one camera, leaving the other cameras' results in place,
// so intrinsicFrame only has to collect for this one.
void SceneProcessing::ResetIndividualIntrinsicCalibration(int camera)
{
    ImageProcessing* ip = GetImageProcessing(camera);
    if (!ip)
        return;
    const int serial = ip->Model().serial;
    {
        std::scoped_lock l(m_calibrationLocks[0], m_calibration->mutex);
        m_calibration->intrinsicViews.erase(serial);
        std::lock_guard<std::mutex> d(ip->m_dataMutex);
        ip->m_intrinsicSolved = false;
        ip->m_pointsAdded = false;
        ip->m_gridRois.clear();
        ip->m_coverage = {};
    }
    {
        std::lock_guard<std::mutex> l(m_paramsMutex);
        const int k = rigIndexOfSerial(m_params.Rig(), serial);
        if (k >= 0 && size_t(k) < m_params.IntrinsicRms().size())
            m_params.IntrinsicRms()[size_t(k)] = -1.0;
    }
    if (Mode() != ActiveModeIntrinsic)
        ChangeMode(ActiveModeIntrinsic);
}

// The world pose is composed from the relative camera poses, so it loses its solved state together
// with them.
void SceneProcessing::ResetExtrinsicCalibration()
{
    {
        std::scoped_lock l(m_calibrationLocks[1], m_calibration->mutex);
        m_calibration->extrinsicSets.clear();
        m_calibration->extrinsicDirty = false;
        for (auto& r : m_calibration->extrinsicRois)
            r.clear();
    }
    {
        std::lock_guard<std::mutex> l(m_paramsMutex);
        m_params.ExtrinsicSolved() = false;
        m_params.World().Solved() = false;
    }
    // Relies on the mode values rising in step order. Only a mode past this step goes back;
    // firstUnsolvedMode may go back further still if a camera lacks its intrinsics.
    if (Mode() > ActiveModeExtrinsic)
        ChangeMode(firstUnsolvedMode());
}

void SceneProcessing::ResetWorldCalibration()
{
    {
        std::lock_guard<std::mutex> l(m_paramsMutex);
        m_params.World().Solved() = false;
    }
    if (Mode() > ActiveModeWorld)
        ChangeMode(firstUnsolvedMode());
}

std::vector<int> SceneProcessing::IntrinsicImagesUsed() const
{
    std::vector<int> out(4, 0);
    std::lock_guard<std::mutex> l(m_calibration->mutex);
    for (int j = 0; j < m_cameraCount.load(); ++j)
        if (const ImageProcessing* ip = m_cameras[size_t(j)].get()) {
            const auto it = m_calibration->intrinsicViews.find(ip->Model().serial);
            if (it != m_calibration->intrinsicViews.end())
                out[size_t(j)] = int(it->second.size());
        }
    return out;
}

std::vector<int> SceneProcessing::IntrinsicMinNumImagesRequired() const
{
    return std::vector<int>(4, kMinIntrinsicImages);
}

// An unsolved camera's stored -1 comes out as 0, the same as a slot with no camera, so 0 here does
// not mean a perfect fit.
std::vector<double> SceneProcessing::IntrinsicRmsError() const
{
    std::vector<double> out(4, 0.0);
    std::lock_guard<std::mutex> l(m_paramsMutex);
    for (int j = 0; j < m_cameraCount.load(); ++j)
        if (const ImageProcessing* ip = m_cameras[size_t(j)].get()) {
            const int k = rigIndexOfSerial(m_params.Rig(), ip->Model().serial);
            if (k >= 0 && size_t(k) < m_params.IntrinsicRms().size())
                out[size_t(j)] = std::max(0.0, m_params.IntrinsicRms()[size_t(k)]);
        }
    return out;
}

bool SceneProcessing::ExtrinsicImageSetAdded() const
{
    std::lock_guard<std::mutex> l(m_calibration->mutex);
    return m_calibration->extrinsicAdded;
}
std::vector<std::vector<GridRoi>> SceneProcessing::ExtrinsicGridRois() const
{
    std::lock_guard<std::mutex> l(m_calibration->mutex);
    return {m_calibration->extrinsicRois.begin(), m_calibration->extrinsicRois.end()};
}
bool SceneProcessing::GetExtrinsicSolved() const
{
    std::lock_guard<std::mutex> l(m_paramsMutex);
    return m_params.ExtrinsicSolved();
}
double SceneProcessing::ExtrinsicRmsError() const
{
    std::lock_guard<std::mutex> l(m_paramsMutex);
    return m_params.ExtrinsicRms();
}
int SceneProcessing::ExtrinsicImageSetsUsed() const
{
    std::lock_guard<std::mutex> l(m_calibration->mutex);
    return int(m_calibration->extrinsicSets.size());
}
bool SceneProcessing::GetWorldSolved() const
{
    std::lock_guard<std::mutex> l(m_paramsMutex);
    return m_params.World().Solved();
}
double SceneProcessing::WorldRmsError() const
{
    std::lock_guard<std::mutex> l(m_paramsMutex);
    return m_params.World().RmsError();
}
cv::Vec3d SceneProcessing::GetWorldDisplayOffsetMeters() const
{
    std::lock_guard<std::mutex> l(m_paramsMutex);
    return m_params.Startup().WorldDisplayOffsetMeters();
}
void SceneProcessing::SetWorldDisplayOffsetMeters(const cv::Vec3d& offset)
{
    std::lock_guard<std::mutex> l(m_paramsMutex);
    m_params.Startup().WorldDisplayOffsetMeters() = offset;
}
cv::Vec3d SceneProcessing::GetWorldDisplayOffsetRpyDegrees() const
{
    std::lock_guard<std::mutex> l(m_paramsMutex);
    return m_params.Startup().WorldDisplayOffsetRpyDegrees();
}
void SceneProcessing::SetWorldDisplayOffsetRpyDegrees(const cv::Vec3d& rpy)
{
    std::lock_guard<std::mutex> l(m_paramsMutex);
    m_params.Startup().WorldDisplayOffsetRpyDegrees() = rpy;
}

// Position and angles are in the frame the models currently refer to: camera 0's after the
// extrinsic step, the display's after the world step. Nothing is written when the camera does not
// exist.
bool SceneProcessing::GetCameraPose(int index, cv::Point3d& position, cv::Point3d& rotationDegrees) const
{
    ImageProcessing* ip = GetImageProcessing(index);
    if (!ip)
        return false;
    const scene::CameraModel m = ip->Model();
    const cv::Matx33d R = m.R.t(); // camera to world = Rz * Ry * Rx
    // For Rz * Ry * Rx the element (2, 0) is -sin(ry), so -R(2, 0) = 0.5 gives 30 degrees. The
    // clamp stops rounding just past 1 from making asin return NaN. Near 90 degrees the arguments
    // of both atan2 calls go towards zero, and rx and rz can no longer be told apart.
    const double ry = std::asin(std::clamp(-R(2, 0), -1.0, 1.0));
    const double rx = std::atan2(R(2, 1), R(2, 2));
    const double rz = std::atan2(R(1, 0), R(0, 0));
    position = cv::Point3d(m.center());
    rotationDegrees = cv::Point3d(rx, ry, rz) * (180.0 / CV_PI);
    return true;
}

// An empty folder or name means no file is wanted and is not an error. Callers pass a copy of the
// parameters, so the disk is written without m_paramsMutex held.
bool SceneProcessing::writeStepFile(const std::string& folder, const std::string& name,
                                    const CompleteRuntimeParams& p) const
{
    if (folder.empty() || name.empty())
        return true;
    std::error_code ec;
    // This overload reports through ec instead of throwing; the outcome is judged by whether Save
    // succeeds.
    std::filesystem::create_directories(folder, ec);
    const std::string path = (std::filesystem::path(folder) / name).string();
    if (p.Save(path))
        return true;
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Cannot write the calibration file %s",
              path.c_str());
    return false;
}

// Counts down to the earliest next capture. In the intrinsic step the clock runs from the latest
// capture of any camera.
void SceneProcessing::reportTimeRemaining(int mode, double frameMs)
{
    double last = -1e300;
    {
        std::lock_guard<std::mutex> l(m_calibration->mutex);
        if (mode == ActiveModeIntrinsic) {
            for (int j = 0; j < m_cameraCount.load(); ++j)
                last = std::max(last, m_calibration->lastCaptureMs[size_t(j)]);
        } else {
            last = m_calibration->lastSetMs;
        }
    }
    // With an interval of 2000 ms, a last capture at 10000 and a frame at 10500, 1.5 seconds
    // remain. Once the interval has passed the value would be negative and is held at 0.
    const double seconds = std::max(0.0, (m_timing.captureIntervalMs - (frameMs - last)) / 1000.0);
    // The calibration mutex is already released here, so the callback may use getters that take
    // it. The callback mutex is recursive and may be taken again on this thread.
    std::lock_guard<std::recursive_mutex> l(m_callbackMutex);
    if (m_timeRemaining)
        m_timeRemaining->TimeRemaining(mode, float(seconds));
}

// ---- Per frame ---------------------------------------------------------------------
void SceneProcessing::calibrationFrame(int mode, const std::array<std::vector<BlobResult>, 4>& blobs,
                                       int cameras, double frameMs)
{
    if (mode == ActiveModeIntrinsic)
        intrinsicFrame(blobs, cameras, frameMs);
    else if (mode == ActiveModeExtrinsic)
        extrinsicFrame(blobs, cameras, frameMs);
    else if (mode == ActiveModeWorld)
        worldFrame(blobs, cameras, frameMs);
    // A step that has just been solved may have changed the mode; the countdown of a finished step
    // is then not reported.
    if (mode == Mode())
        reportTimeRemaining(mode, frameMs);
}

// Each camera is handled on its own: find the grid, keep it if it is a still and new view, refresh
// the coverage, and solve once there are enough views. Views are copied out under the locks so
// that the slow solve runs without them. The mode moves on when every camera present is solved.
void SceneProcessing::intrinsicFrame(const std::array<std::vector<BlobResult>, 4>& blobs, int cameras,
                                     double frameMs)
{
    const StartupParams startup = GetCompleteRuntimeParams().Startup();
    const cv::Size board = startup.IntrinsicBoard();
    const std::vector<cv::Point3f> object = boardPoints(board, startup.IntrinsicPitch());
    const bool manual = m_manual.load();
    bool requestUsed = false;
    bool allSolved = cameras > 0;
    for (int j = 0; j < cameras; ++j) {
        ImageProcessing* ip = m_cameras[size_t(j)].get();
        if (!ip)
            continue;
        const scene::CameraModel model = ip->Model();
        std::vector<cv::Point2f> grid;
        const bool found = findGrid(blobs[size_t(j)], board, grid);
        std::vector<std::vector<cv::Point2f>> views;
        bool added = false, solve = false;
        bool solved;
        {
            std::lock_guard<std::mutex> d(ip->m_dataMutex);
            solved = ip->m_intrinsicSolved;
        }
        {
            std::scoped_lock l(m_calibrationLocks[0], m_calibration->mutex);
            Calibration& c = *m_calibration;
            auto& list = c.intrinsicViews[model.serial];
            // Must be worked out before the next line overwrites the previous grid, otherwise
            // every grid would be compared with itself and look still.
            const bool stable = found && meanDistance(grid, c.previous[size_t(j)]) < kStablePx;
            c.previous[size_t(j)] = grid;
            // A view is kept only from a still grid of an unsolved camera, after the capture
            // interval and, in manual mode, on request. The loop below adds the last condition: it
            // must differ enough from every view already kept, as near copies add nothing to the
            // solve.
            bool fresh = stable && !solved && int(list.size()) < kMaxViews &&
                         frameMs - c.lastCaptureMs[size_t(j)] >= m_timing.captureIntervalMs &&
                         (!manual || m_manualRequest.load());
            for (const auto& v : list)
                if (fresh && meanDistance(grid, v) < m_timing.minViewChangePx)
                    fresh = false;
            if (fresh) {
                list.push_back(grid);
                c.lastCaptureMs[size_t(j)] = frameMs;
                added = true;
                requestUsed = true;
            }
            // Without a new view the solve would give the same result on every frame, so it needs
            // one, or the dirty flag.
            solve = !solved && int(list.size()) >= kMinIntrinsicImages && (added || c.intrinsicDirty);
            views = list;
            // m_dataMutex is taken inside the calibration locks here, as in ClearAllCalibration.
            // Code holding m_dataMutex must not wait for the calibration locks, or the two could
            // deadlock.
            std::lock_guard<std::mutex> d(ip->m_dataMutex);
            ip->m_patternPoints = grid;
            ip->m_pointsAdded = added;
            ip->m_gridRois = coverageGrid(model.width, model.height, views);
            // The first view sets the box; an empty Rect lies at (0, 0) and must not stretch it to
            // the image corner.
            cv::Rect box;
            for (const auto& v : views) {
                const cv::Rect r = cv::boundingRect(v);
                box = box.area() > 0 ? (box | r) : r;
            }
            ip->m_coverage = box;
        }
        if (solve) {
            // OpenCV wants object points for every view, so the one board is repeated once per
            // view.
            std::vector<std::vector<cv::Point3f>> objects(views.size(), object);
            cv::Mat K, D;
            std::vector<cv::Mat> rvecs, tvecs;
            // If calibrateCamera throws, this value stays and fails the limit below, so the old
            // model is kept and the camera stays unsolved.
            double rms = 1e9;
            try {
                // K3 is held at its starting value of 0. D still has five coefficients, k1, k2,
                // p1, p2 and k3, which is what the copy loop below reads.
                rms = cv::calibrateCamera(objects, views, cv::Size(model.width, model.height), K, D, rvecs,
                                          tvecs, cv::CALIB_FIX_K3);
            } catch (const cv::Exception& e) {
                KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_WARN,
                          "Intrinsic calibration failed: %s", e.what());
            }
            if (rms < kMaxSolvedRmsPx) {
                // Starts from the current model so that the serial, image size and pose survive;
                // only K and the distortion are replaced.
                scene::CameraModel m = model;
                m.K = cv::Matx33d(K.ptr<double>());
                for (int i = 0; i < 5; ++i)
                    m.dist[i] = D.ptr<double>()[i];
                ip->setModel(m);
                {
                    std::lock_guard<std::mutex> d(ip->m_dataMutex);
                    ip->m_intrinsicSolved = true;
                }
                CompleteRuntimeParams p;
                {
                    std::lock_guard<std::mutex> l(m_paramsMutex);
                    const int k = rigIndexOfSerial(m_params.Rig(), m.serial);
                    if (k >= 0) {
                        m_params.Rig().cameras[size_t(k)].K = m.K;
                        m_params.Rig().cameras[size_t(k)].dist = m.dist;
                        m_params.IntrinsicRms().resize(m_params.Rig().cameras.size(), -1.0);
                        m_params.IntrinsicRms()[size_t(k)] = rms;
                    }
                    // Copied under the lock so that the file below is written from one consistent
                    // state.
                    p = m_params;
                }
                // The camera's own file: the calibration with this camera only.
                CompleteRuntimeParams own = p;
                // The rms list must stay parallel to the camera list, so both are cut down to one
                // entry. The later steps are marked unsolved because they say nothing about a
                // single camera.
                own.Rig().cameras = {m};
                own.IntrinsicRms() = {rms};
                own.ExtrinsicSolved() = false;
                own.World().Solved() = false;
                writeStepFile(startup.IntrinsicCalibrationDirectory(), ip->IntrinsicFileName(), own);
                KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
                          "Camera %d intrinsic calibration solved: %zu images, rms %.3f px", m.serial,
                          views.size(), rms);
                solved = true;
            }
        }
        // Slots with no processor were skipped by continue and do not hold the step back; with a
        // camera count of 0, allSolved started as false.
        allSolved = allSolved && solved;
    }
    {
        // Cleared only after the loop, so that every camera has seen the flag.
        std::lock_guard<std::mutex> l(m_calibration->mutex);
        m_calibration->intrinsicDirty = false;
    }
    // Also cleared after the loop: one request may take a view from each camera that is ready in
    // this frame.
    if (requestUsed)
        m_manualRequest.store(false);
    // The next mode is looked up instead of fixed, because later steps may still be solved from
    // before.
    if (allSolved)
        ChangeMode(firstUnsolvedMode());
}

// Collects image sets in which all cameras see the still board at once, then solves each camera's
// pose against camera 0. Results stay in local variables until every camera has passed, so a
// failed solve leaves the models and parameters as they were.
void SceneProcessing::extrinsicFrame(const std::array<std::vector<BlobResult>, 4>& blobs, int cameras,
                                     double frameMs)
{
    const StartupParams startup = GetCompleteRuntimeParams().Startup();
    const cv::Size board = startup.ExtrinsicBoard();
    const std::vector<cv::Point3f> object = boardPoints(board, startup.ExtrinsicPitch());
    std::vector<std::vector<cv::Point2f>> grids;
    std::vector<scene::CameraModel> models;
    // A relative pose needs two cameras; with one, no set is ever captured.
    const bool all = findGrids(m_cameras, blobs, cameras, board, grids, models) && cameras >= 2;
    std::vector<Calibration::ImageSet> sets;
    bool solve = false;
    {
        std::scoped_lock l(m_calibrationLocks[1], m_calibration->mutex);
        Calibration& c = *m_calibration;
        // settled comes first so that it stores this frame's grids even when a camera misses the
        // board.
        const bool stable = settled(c, grids, cameras) && all;
        // GetExtrinsicSolved takes m_paramsMutex while the calibration mutex is held. The reverse
        // nesting elsewhere could deadlock.
        bool fresh = stable && !GetExtrinsicSolved() && int(c.extrinsicSets.size()) < kMaxViews &&
                     frameMs - c.lastSetMs >= m_timing.captureIntervalMs &&
                     (!m_manual.load() || m_manualRequest.load());
        for (const auto& set : c.extrinsicSets) {
            if (!fresh)
                break;
            // The change is averaged over the cameras. With two cameras moving 3 and 9 px it is 6,
            // so a threshold of 5 px accepts the set although one camera saw little change.
            double change = 0;
            for (int j = 0; j < cameras && j < int(set.points.size()); ++j)
                change += meanDistance(grids[size_t(j)], set.points[size_t(j)]);
            if (change / cameras < m_timing.minViewChangePx)
                fresh = false;
        }
        c.extrinsicAdded = fresh;
        if (fresh) {
            Calibration::ImageSet set;
            for (int j = 0; j < cameras; ++j) {
                set.serials.push_back(models[size_t(j)].serial);
                set.points.push_back(grids[size_t(j)]);
            }
            c.extrinsicSets.push_back(set);
            c.lastSetMs = frameMs;
            // Unlike in the intrinsic step the request ends at once, as one set already covers all
            // the cameras.
            m_manualRequest.store(false);
        }
        for (int j = 0; j < cameras; ++j) {
            std::vector<std::vector<cv::Point2f>> views;
            for (const auto& set : c.extrinsicSets)
                if (j < int(set.points.size()))
                    views.push_back(set.points[size_t(j)]);
            c.extrinsicRois[size_t(j)] =
                coverageGrid(models[size_t(j)].width, models[size_t(j)].height, views);
        }
        for (int j = 0; j < 4; ++j)
            m_extrinsicPoints[size_t(j)] = grids[size_t(j)];
        // The flag is used up under the same lock that copies the sets, so a change made during
        // the solve raises it anew for the next frame.
        solve = int(c.extrinsicSets.size()) >= kMinExtrinsicSets && (fresh || c.extrinsicDirty);
        c.extrinsicDirty = false;
        if (solve)
            sets = c.extrinsicSets;
    }
    if (!solve)
        return;

    // Each camera against camera 0: X_j = R_j * X_0 + t_j.
    std::vector<cv::Matx33d> R(static_cast<size_t>(cameras), cv::Matx33d::eye());
    // Camera 0 keeps the identity and a zero translation, being the reference; the loop below
    // therefore starts at 1.
    std::vector<cv::Vec3d> t(static_cast<size_t>(cameras), cv::Vec3d(0, 0, 0));
    double worst = 0;
    for (int j = 1; j < cameras; ++j) {
        std::vector<std::vector<cv::Point3f>> objects;
        std::vector<std::vector<cv::Point2f>> first, other;
        for (const auto& set : sets) {
            // Sets taken with another selection or order of cameras do not fit the current models
            // and are left out. The size test comes first and guards the indexing after it.
            if (int(set.serials.size()) != cameras || set.serials[0] != models[0].serial ||
                set.serials[size_t(j)] != models[size_t(j)].serial)
                continue;
            objects.push_back(object);
            first.push_back(set.points[0]);
            other.push_back(set.points[size_t(j)]);
        }
        if (int(objects.size()) < kMinExtrinsicSets)
            return;
        // The intrinsics are fixed by the flag below; only the rotation and translation between
        // the two cameras are estimated.
        cv::Mat K0(models[0].K), D0(models[0].dist), Kj(models[size_t(j)].K), Dj(models[size_t(j)].dist);
        cv::Mat Rj, Tj, E, F;
        double rms = 1e9;
        try {
            rms = cv::stereoCalibrate(objects, first, other, K0, D0, Kj, Dj,
                                      cv::Size(models[0].width, models[0].height), Rj, Tj, E, F,
                                      cv::CALIB_FIX_INTRINSIC);
        } catch (const cv::Exception& e) {
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_WARN, "Extrinsic calibration failed: %s",
                      e.what());
        }
        // The step reports its weakest pair: rms values of 0.3 and 0.5 give 0.5.
        worst = std::max(worst, rms);
        if (rms >= kMaxSolvedRmsPx)
            return;
        R[size_t(j)] = cv::Matx33d(Rj.ptr<double>());
        t[size_t(j)] = cv::Vec3d(Tj.ptr<double>());
    }
    CompleteRuntimeParams p;
    for (int j = 0; j < cameras; ++j) {
        scene::CameraModel m = models[size_t(j)];
        m.R = R[size_t(j)];
        m.t = t[size_t(j)];
        m_cameras[size_t(j)]->setModel(m);
    }
    {
        std::lock_guard<std::mutex> l(m_paramsMutex);
        for (int j = 0; j < cameras; ++j) {
            const int k = rigIndexOfSerial(m_params.Rig(), models[size_t(j)].serial);
            if (k < 0)
                continue;
            m_params.Rig().cameras[size_t(k)].R = R[size_t(j)];
            m_params.Rig().cameras[size_t(k)].t = t[size_t(j)];
        }
        m_params.ExtrinsicSolved() = true;
        m_params.ExtrinsicRms() = worst;
        // The poses now refer to camera 0 instead of the display, so an earlier world result no
        // longer applies.
        m_params.World().Solved() = false;
        p = m_params;
    }
    writeStepFile(startup.ExtrinsicCalibrationDirectory(), FormFileName(ActiveModeExtrinsic), p);
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
              "Extrinsic calibration solved: %zu image sets, rms %.3f px", sets.size(), worst);
    ChangeMode(firstUnsolvedMode());
}

// Measures the fixture from every camera, averages its pose in the cameras' shared frame, and
// re-expresses all the camera poses relative to the display. The result is accepted only if the
// fixture's known points project back close to the points seen.
void SceneProcessing::worldFrame(const std::array<std::vector<BlobResult>, 4>& blobs, int cameras,
                                 double frameMs)
{
    (void)frameMs;
    const StartupParams startup = GetCompleteRuntimeParams().Startup();
    const cv::Size board = startup.ExtrinsicBoard();
    const std::vector<cv::Point3f> local = boardPoints(board, startup.ExtrinsicPitch());
    // The same board points as local, but in the display frame. Both lists must run in grid order,
    // since the reprojection check pairs them with the image points by index.
    const std::vector<cv::Point3f> world = WorldFixturePoints(startup);
    std::vector<std::vector<cv::Point2f>> grids;
    std::vector<scene::CameraModel> models;
    const bool all = findGrids(m_cameras, blobs, cameras, board, grids, models);
    bool stable = false;
    {
        std::scoped_lock l(m_calibrationLocks[2], m_calibration->mutex);
        Calibration& c = *m_calibration;
        stable = settled(c, grids, cameras) && all;
        for (int j = 0; j < 4; ++j)
            m_worldPoints[size_t(j)] = grids[size_t(j)];
        m_worldPoints3d = world;
        c.framesWithoutFixture = all ? 0 : c.framesWithoutFixture + 1;
    }
    // Tested after the points are published, so the seen grid stays up to date even when there is
    // nothing to solve. Without relative poses the cameras' measurements could not be combined.
    if (!GetExtrinsicSolved() || GetWorldSolved())
        return;

    // Looking for the fixture: try the next lighting now and then.
    if (!all && m_cycleLighting.load()) {
        int step = -1;
        {
            // After 10 frames in a row in which some camera lacked the grid, the next step is due;
            // the modulo goes from step 4 back to 0. The lock covers only the counters, not the
            // camera calls and the callback below.
            std::lock_guard<std::mutex> l(m_calibration->mutex);
            if (m_calibration->framesWithoutFixture >= kLightingFrames) {
                m_calibration->framesWithoutFixture = 0;
                m_calibration->lightingStep = (m_calibration->lightingStep + 1) % int(std::size(kLighting));
                step = m_calibration->lightingStep;
            }
        }
        // Loaded once, so that the test and the calls use the same pointer.
        ImageAcquisition* acq = m_acquisition.load();
        if (step >= 0 && acq) {
            for (int j = 0; j < cameras; ++j) {
                acq->SetExposure(j, kLighting[step][0]);
                acq->SetIllumination(j, kLighting[step][1]);
            }
            std::lock_guard<std::recursive_mutex> l(m_callbackMutex);
            if (m_modeChanged)
                m_modeChanged->LightingChanged(kLighting[step][0], kLighting[step][1]);
        }
        return;
    }
    if (!stable || (m_manual.load() && !m_manualRequest.load()))
        return;
    // The request is used up here whether or not the solve that follows succeeds.
    m_manualRequest.store(false);

    // The fixture in camera 0's frame, from every camera: X_0 = R_b0 * L + t_b0.
    cv::Matx33d sumR = cv::Matx33d::zeros();
    cv::Vec3d sumT(0, 0, 0);
    for (int j = 0; j < cameras; ++j) {
        const scene::CameraModel& m = models[size_t(j)];
        cv::Mat rvec, tvec;
        try {
            if (!cv::solvePnP(local, grids[size_t(j)], cv::Mat(m.K), cv::Mat(m.dist), rvec, tvec))
                return;
        } catch (const cv::Exception&) {
            return;
        }
        cv::Mat Rm;
        cv::Rodrigues(rvec, Rm);
        const cv::Matx33d Rb(Rm.ptr<double>());
        const cv::Vec3d tb(tvec.ptr<double>());
        // From X_j = Rb * L + tb and X_j = R_j * X_0 + t_j follows X_0 = R_j^T * (Rb * L + tb -
        // t_j). The rotation and translation parts are summed separately; R_j^T is the inverse of
        // the rotation.
        sumR += m.R.t() * Rb;
        sumT += m.R.t() * (tb - m.t);
    }
    // A mean of rotation matrices is in general no rotation, so it is brought back to one before
    // use.
    const cv::Matx33d Rb0 = orthonormal(sumR * (1.0 / cameras));
    const cv::Vec3d tb0 = sumT * (1.0 / cameras);
    cv::Matx33d Rf;
    cv::Vec3d tf;
    WorldFixturePose(startup, Rf, tf);
    // Display to camera 0, then to every camera.
    const cv::Matx33d Rw0 = Rb0 * Rf.t();
    // The fixture pose gives W = Rf * L + tf, so L = Rf^T * (W - tf). Put into X_0 = Rb0 * L + tb0
    // this yields the rotation Rw0 and the translation tb0 - Rw0 * tf.
    const cv::Vec3d tw0 = tb0 - Rw0 * tf;
    double sum = 0;
    size_t count = 0;
    for (int j = 0; j < cameras; ++j) {
        scene::CameraModel& m = models[size_t(j)];
        // Held in a local because the next line still needs the old m.R; assigning it first would
        // give a wrong translation. For an old pose of identity and (0.1, 0, 0) with tw0 = (0, 0,
        // 1), the new translation is (0.1, 0, 1).
        const cv::Matx33d R = m.R * Rw0;
        m.t = m.R * tw0 + m.t;
        m.R = R;
        for (size_t k = 0; k < world.size(); ++k) {
            cv::Point2d px;
            if (!m.project(cv::Vec3d(world[k].x, world[k].y, world[k].z), px))
                continue;
            const cv::Point2d d = px - cv::Point2d(grids[size_t(j)][k]);
            sum += d.dot(d);
            ++count;
        }
    }
    // Root mean square over the points that project: errors of 3 and 4 px give sqrt(25 / 2) =
    // 3.54. If none project, 1e9 makes sure the result is rejected.
    const double rms = count ? std::sqrt(sum / double(count)) : 1e9;
    // The limit is twice that of the other steps. Up to here only the local copies in models were
    // changed, so returning leaves the cameras as they were and a later frame can try again.
    if (rms >= 2 * kMaxSolvedRmsPx) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_WARN,
                  "World calibration rejected: rms %.3f px", rms);
        return;
    }
    for (int j = 0; j < cameras; ++j)
        m_cameras[size_t(j)]->setModel(models[size_t(j)]);
    CompleteRuntimeParams p;
    {
        std::lock_guard<std::mutex> l(m_paramsMutex);
        for (int j = 0; j < cameras; ++j) {
            const int k = rigIndexOfSerial(m_params.Rig(), models[size_t(j)].serial);
            if (k < 0)
                continue;
            m_params.Rig().cameras[size_t(k)].R = models[size_t(j)].R;
            m_params.Rig().cameras[size_t(k)].t = models[size_t(j)].t;
        }
        WorldParamSet& w = m_params.World();
        w.Solved() = true;
        w.RmsError() = rms;
        w.Time() = CalibrationTime::now();
        // Stored from the same startup copy that the fixture pose was computed with, so the saved
        // offsets match the saved poses even if the settings changed meanwhile.
        w.DisplayOffsetMeters() = startup.WorldDisplayOffsetMeters();
        w.DisplayOffsetRpyDegrees() = startup.WorldDisplayOffsetRpyDegrees();
        p = m_params;
    }
    // Ends the search so that the lighting under which the fixture was found stays set; a later
    // search has to enable cycling again.
    m_cycleLighting.store(false);
    writeStepFile(startup.WorldCalibrationDirectory(), FormFileName(ActiveModeWorld), p);
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "World calibration solved: rms %.3f px",
              rms);
    ChangeMode(ActiveModeRunning);
}

} // namespace Trevane
