// The simulated display station with the calibration grids: the intrinsic
// grid, the extrinsic grid and the world fixture, each moved by hand, and
// the views that take the scene processing through its calibration steps.
#pragma once

#include "Platform/Camera/CameraSimulator.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kvtest {

namespace gridscene = kivora::platform::scene;

// One frame group of the stepped cameras, taken by the processing. The
// round of a frame that completes a calibration step runs the step's solver,
// which on a loaded machine takes many seconds: the limit only bounds a
// failure. A test that stepped on before the round would race the
// processing, which then drops frame groups the test counted on.
inline void stepOneFrame(Trevane::SceneProcessing& sp)
{
    const auto before = sp.GetWorkerRounds();
    kivora::platform::CameraSimulator::instance().step();
    ASSERT_TRUE(waitFor([&] { return sp.GetWorkerRounds() > before; }, std::chrono::seconds(300)));
}

// Frame groups, one at a time, until the acquisition delivers images (it
// reads the images flag every 250 passes). Every round the processing makes
// is then one of these steps: no frame group of a free-running clock is
// still on its way when a test steps the cameras alone.
inline void stepUntilImages(Trevane::SceneProcessing& sp)
{
    for (int i = 0; i < 5000 && sp.GetImageAcquisition()->GetBlobProvider(); ++i)
        stepOneFrame(sp);
    ASSERT_EQ(sp.GetImageAcquisition()->GetBlobProvider(), nullptr);
}

// A pose the test moves by hand.
struct Handle {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<gridscene::Pose> pose = std::make_shared<gridscene::Pose>(away());
    static gridscene::Pose away() { return {cv::Matx33d::eye(), {0, 0, -10}}; } // behind every camera
    gridscene::PosePath path() const
    {
        return [m = mutex, p = pose](double) {
            std::lock_guard<std::mutex> l(*m);
            return *p;
        };
    }
    void set(const gridscene::Pose& p) const
    {
        std::lock_guard<std::mutex> l(*mutex);
        *pose = p;
    }
};

// Every marker of `grid` placed by `pose` projects inside the camera's image
// with a margin.
inline bool visible(const gridscene::CameraModel& cam, const gridscene::Target& grid,
                    const gridscene::Pose& pose, double margin)
{
    for (const cv::Vec3d& m : grid.markers) {
        cv::Point2d px;
        if (!cam.project(pose.apply(m), px))
            return false;
        if (px.x < margin || px.y < margin || px.x > cam.width - 1 - margin || px.y > cam.height - 1 - margin)
            return false;
    }
    return true;
}

// Grid pose from its centre and turn in a camera's frame.
inline gridscene::Pose inFrontOf(const gridscene::CameraModel& cam, const gridscene::Target& grid,
                                 cv::Vec3d centre, cv::Vec3d turn)
{
    cv::Vec3d middle(0, 0, 0);
    for (const auto& m : grid.markers)
        middle += m;
    middle *= 1.0 / double(grid.markers.size());
    const cv::Matx33d Rbc = gridscene::rotationXYZ(turn[0], turn[1], turn[2]);
    const cv::Vec3d tbc = centre - Rbc * middle;
    return {cam.R.t() * Rbc, cam.R.t() * (tbc - cam.t)};
}

// The station: the display station's rig with the three grids (targets 0,
// 1 and 2), all out of sight until shown. `frames(n)` plays n frame groups
// and returns once the scene processing has taken them.
class GridRig {
public:
    using Frames = std::function<void(int)>;

    Handle intrinsic, extrinsic, fixture;
    gridscene::Scene station;

    explicit GridRig(const Trevane::StartupParams& startup = {})
    {
        station.rig = gridscene::Rig::displayStation();
        station.targets.push_back(gridscene::calibrationGrid(startup.IntrinsicBoard().width,
                                                             startup.IntrinsicBoard().height,
                                                             startup.IntrinsicPitch(), intrinsic.path()));
        station.targets.push_back(gridscene::calibrationGrid(startup.ExtrinsicBoard().width,
                                                             startup.ExtrinsicBoard().height,
                                                             startup.ExtrinsicPitch(), extrinsic.path()));
        station.targets.push_back(gridscene::calibrationGrid(startup.ExtrinsicBoard().width,
                                                             startup.ExtrinsicBoard().height,
                                                             startup.ExtrinsicPitch(), fixture.path()));
    }

    // Views of the intrinsic grid for each camera in turn.
    void showIntrinsicViews(const Frames& frames)
    {
        for (int j = 0; j < 4; ++j)
            showIntrinsicViewsOf(j, frames);
    }

    // Views of the intrinsic grid held in front of one camera (by
    // acquisition index); the grid is put away afterwards.
    void showIntrinsicViewsOf(int camera, const Frames& frames)
    {
        const cv::Vec3d centres[][2] = {
            {{0, 0, 0.40}, {0, 0, 0}},
            {{-0.08, -0.06, 0.42}, {0.3, 0, 0}},
            {{0.08, -0.06, 0.42}, {-0.3, 0.2, 0}},
            {{-0.08, 0.06, 0.42}, {0, 0.35, 0.1}},
            {{0.08, 0.06, 0.42}, {0.2, -0.35, -0.1}},
            {{0, 0, 0.34}, {0.4, 0, 0}},
            {{0, 0, 0.34}, {-0.4, 0, 0}},
            {{0, 0, 0.36}, {0, 0.45, 0}},
            {{0, 0, 0.36}, {0, -0.45, 0}},
            {{-0.05, 0.02, 0.5}, {0.25, 0.25, 0.15}},
            {{0.05, -0.02, 0.5}, {-0.25, -0.25, -0.15}},
            {{0.02, 0.05, 0.38}, {0.3, -0.3, 0.2}},
            {{-0.02, -0.05, 0.38}, {-0.3, 0.3, -0.2}},
            {{0, 0, 0.55}, {0, 0, 0.25}},
            {{0.06, 0, 0.45}, {0, 0.3, 0}},
            {{-0.06, 0, 0.45}, {0, -0.3, 0}},
        };
        const gridscene::Target& grid = station.targets[0];
        const gridscene::CameraModel& cam = *station.rig.byAcquisitionIndex(camera);
        int shown = 0;
        for (const auto& c : centres) {
            const gridscene::Pose pose = inFrontOf(cam, grid, c[0], c[1]);
            if (!visible(cam, grid, pose, 8))
                continue;
            intrinsic.set(pose);
            frames(3);
            ++shown;
        }
        ASSERT_GE(shown, Trevane::SceneProcessing::kMinIntrinsicImages) << camera;
        intrinsic.set(Handle::away());
    }

    // Poses of the extrinsic grid that every camera sees whole.
    std::vector<gridscene::Pose> commonPoses() const
    {
        const gridscene::Target& grid = station.targets[1];
        std::vector<gridscene::Pose> out;
        // The four cameras share a band below the outer pair's view, some
        // 0.6 to 0.9 m out: the grid faces up toward them.
        for (double x : {-0.03, 0.0, 0.03})
            for (double y = -0.10; y < 0.05; y += 0.015)
                for (double z : {0.6, 0.7, 0.8, 0.9})
                    for (const cv::Vec2d& turn :
                         {cv::Vec2d(-0.8, 0), cv::Vec2d(-0.65, 0.15), cv::Vec2d(-0.5, -0.15),
                          cv::Vec2d(-0.7, 0.25), cv::Vec2d(-0.6, -0.25)}) {
                        const cv::Matx33d R = gridscene::rotationXYZ(turn[0], turn[1], 0) *
                                              cv::Matx33d(-1, 0, 0, 0, -1, 0, 0, 0, 1);
                        cv::Vec3d middle(0, 0, 0);
                        for (const auto& m : grid.markers)
                            middle += m;
                        middle *= 1.0 / double(grid.markers.size());
                        const gridscene::Pose pose{R, cv::Vec3d(x, y, z) - R * middle};
                        bool all = true;
                        for (const auto& cam : station.rig.cameras)
                            all = all && visible(cam, grid, pose, 8);
                        if (all)
                            out.push_back(pose);
                    }
        // Those that look different enough to camera 0 from the ones taken.
        const gridscene::CameraModel& cam = *station.rig.byAcquisitionIndex(0);
        auto image = [&](const gridscene::Pose& pose) {
            std::vector<cv::Point2d> px;
            for (const auto& m : grid.markers) {
                cv::Point2d p;
                cam.project(pose.apply(m), p);
                px.push_back(p);
            }
            return px;
        };
        std::vector<gridscene::Pose> spread;
        std::vector<std::vector<cv::Point2d>> seen;
        for (const gridscene::Pose& pose : out) {
            const auto px = image(pose);
            bool differs = true;
            for (const auto& other : seen) {
                double sum = 0;
                for (size_t k = 0; k < px.size(); ++k)
                    sum += cv::norm(px[k] - other[k]);
                differs = differs && sum / double(px.size()) > 10.0;
            }
            if (!differs)
                continue;
            seen.push_back(px);
            spread.push_back(pose);
        }
        return spread;
    }

    // The extrinsic views, frame by frame, until the step is solved (so that
    // nothing more is seen after it); the grid is then put away.
    void showExtrinsicViews(Trevane::SceneProcessing& sp, const Frames& frames)
    {
        const std::vector<gridscene::Pose> common = commonPoses();
        ASSERT_GE(int(common.size()), Trevane::SceneProcessing::kMinExtrinsicSets);
        for (size_t i = 0; i < common.size() && !sp.GetExtrinsicSolved(); ++i) {
            extrinsic.set(common[i]);
            for (int f = 0; f < 3 && !sp.GetExtrinsicSolved(); ++f)
                frames(1);
        }
        extrinsic.set(Handle::away());
    }

    // The world fixture laid on the display, where the world step expects it.
    gridscene::Pose fixturePose(const Trevane::StartupParams& startup) const
    {
        cv::Matx33d Rf;
        cv::Vec3d tf;
        Trevane::WorldFixturePose(startup, Rf, tf);
        return {Rf, tf};
    }
};

} // namespace kvtest
