// The console on the simulated station: the server program with its
// simulated cameras delivering images, the board simulator, and the
// console's window under Xvfb with its real client. Each camera view shows
// its own camera's image: bright at the projection of every glasses marker
// from the scene's truth and dark 20 pixels away; the window's picture
// shows four lit views and a scene view with something in it.
#include "GuiTestKit.h"
#include "KvSorvine/SorvineDlg.h"
#include "SimulatedStation.h"
#include "TestSupport.h"
#include "ViewerGuiSupport.h"
#include "ViewerServer.h"

#include "KvClientBase/ServerServiceControl.h"
#include "Platform/Camera/Scene.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>
#include <wx/weakref.h>

#include <array>
#include <deque>
#include <mutex>
#include <set>

using namespace kivora;
using namespace kivora::sorvine;
using namespace std::chrono_literals;
namespace scene = kivora::platform::scene;

namespace {

// The scene time of a steady-clock time in seconds (the image packets'
// stamps), from the epoch the station's processes share.
double sceneTimeOf(double steadySeconds)
{
    const char* epoch = std::getenv("KIVORA_SCENE_EPOCH_NS");
    return epoch ? steadySeconds - double(std::strtoll(epoch, nullptr, 10)) * 1e-9 : steadySeconds;
}

// The stamps of the last images of each camera: enough of them to cover
// the view's lag behind the images on a busy machine, when images arrive
// several a second.
struct ImageStamps {
    std::mutex mutex;
    std::array<std::deque<double>, 4> stamps;
    void onImage(const SystemClientEvents::AcquiredImageEventArgs& image)
    {
        if (image.cameraIndex < 0 || image.cameraIndex > 3)
            return;
        std::lock_guard lock(mutex);
        auto& list = stamps[size_t(image.cameraIndex)];
        list.push_back(image.timestamp);
        if (list.size() > 64)
            list.pop_front();
    }
};

const scene::CameraModel* cameraOfPositionCode(const scene::Rig& rig, int code)
{
    for (int j = 0; j < 4; ++j) {
        if (scene::Rig::kAcquisitionPositionCode[j] == code)
            return rig.byAcquisitionIndex(j);
    }
    return nullptr;
}

bool bright(const kvtest::Rgb& c)
{
    return c.r + c.g + c.b > 3 * 120;
}
bool dark(const kvtest::Rgb& c)
{
    return c.r + c.g + c.b < 3 * 60;
}

} // namespace

TEST(EndToEnd, ImagesFromTheSimulatedStation)
{
    // The cameras deliver images (the flag the camera diagnostics sets).
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES", "1");
    kvstation::Station station;
    std::string failure;
    // Tracking that does not start fails the test.
    ASSERT_TRUE(station.start(failure)) << failure;
    {
        // The console arrives once the server runs camera tracking: the
        // tracking module takes the image senders of the clients there are
        // when it starts.
        auto tracking = [] {
            mvr::VexalClient client("probe", "", "", "", "", "KVTrackingServer.exe", "VexalIpc", false,
                                    viewertest::fastClientTiming(), std::make_shared<mvr::NoServerService>());
            mvr::VersionEntry server{}, own{};
            std::string error;
            uint32_t ready = 0;
            return client.Start(server, own, error) && client.getServerReady(ready) &&
                   (ready & 0x00FF0000u) != 0;
        };
        ASSERT_TRUE(kvtest::waitFor(tracking, 120s)) << "tracking did not start";
    }
    // The server runs tracking meanwhile: its answer to the registration
    // may take a while on a busy machine.
    mvr::VexalClientTiming timing = viewertest::fastClientTiming();
    timing.startupEventWaitMs = 30000;
    viewertest::ClientFactoryScope clients(timing);
    kvtest::ModalRecorder recorder;
    // The server answers a registration within the client's second only
    // when it is not busy: a console whose start failed closes, and the
    // next one tries again.
    wxWeakRef<SorvineDlg> dialog;
    ASSERT_TRUE(kvtest::waitFor(
        [&] {
            if (dialog && dialog->client())
                return true;
            if (dialog) {
                dialog->Close(true);
                kvtest::pumpUntil([&] { return !dialog; });
            }
            recorder.clear();
            dialog = new SorvineDlg();
            viewertest::showDialog(*dialog);
            return dialog && dialog->client() != nullptr;
        },
        120s))
        << (recorder.shown().empty() ? std::string("no message") : recorder.shown()[0].message);

    // Ready and ticking; then the images asked for, as the "Images" box
    // does (no client had asked for them, so the server delivered none).
    ASSERT_TRUE(kvtest::pumpUntil([&] { return dialog->tickCount() > 0; }, 60s));
    EXPECT_FALSE(dialog->imageHandlerAdded());
    dialog->setImagesOption(true);
    ASSERT_TRUE(dialog->imageHandlerAdded());
    ImageStamps stamps;
    const auto handler = SystemClientEvents::AcquiredImageEventHandler::from<&ImageStamps::onImage>(&stamps);
    ASSERT_TRUE(dialog->client()->addAcquiredImageHandler(handler));
    ASSERT_TRUE(kvtest::pumpUntil(
        [&] {
            std::lock_guard lock(stamps.mutex);
            for (int c = 0; c < 4; ++c) {
                if (stamps.stamps[size_t(c)].size() < 2 || !viewertest::viewOnScreen(dialog->cameraView(c)))
                    return false;
            }
            return true;
        },
        60s))
        << [&] {
               std::lock_guard lock(stamps.mutex);
               std::string counts = "images per camera:";
               for (int c = 0; c < 4; ++c)
                   counts += " " + std::to_string(stamps.stamps[size_t(c)].size()) +
                             (viewertest::viewOnScreen(dialog->cameraView(c)) ? "" : " (view not shown)");
               return counts;
           }();

    const scene::Scene truth = scene::Scene::writingStation();
    int markersChecked = 0;
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE("camera " + std::to_string(c));
        const scene::CameraModel* model = cameraOfPositionCode(truth.rig, c);
        ASSERT_NE(model, nullptr);
        graphics::OpenGlCtrl& view = dialog->cameraView(c);
        // The view's image as drawn now, and the stamps of the images it
        // may show: the last or one of those before it.
        wxImage shot;
        std::deque<double> candidates;
        {
            std::lock_guard lock(dialog->viewLock());
            view.DrawToScreen();
            shot = kvtest::grab(view);
            std::lock_guard stampLock(stamps.mutex);
            candidates = stamps.stamps[size_t(c)];
        }
        ASSERT_TRUE(shot.IsOk());
        // The frame was taken a little before it was sent: search the scene
        // times shortly before the stamps for the moment the image shows,
        // and a little after the last (the view may already show an image
        // whose stamp this test's handler has not yet recorded).
        bool matched = false;
        size_t projected = 0;
        for (double stamp : candidates) {
            for (double back = stamp == candidates.back() ? -0.2 : 0.0; back <= 0.4 && !matched; back += 0.005) {
                std::vector<scene::MarkerPoint> glasses;
                for (const scene::MarkerPoint& m : truth.markersAt(sceneTimeOf(stamp) - back)) {
                    if (m.target == scene::Scene::kGlassesTarget)
                        glasses.push_back(m);
                }
                const auto points = scene::projectMarkers(*model, glasses);
                projected = std::max(projected, points.size());
                bool all = !points.empty();
                for (const scene::ProjectedMarker& p : points) {
                    const wxPoint at = viewertest::windowPoint(view, p.pixel.x, p.pixel.y);
                    if (!kvtest::anyNear(shot, at.x, at.y, 1, bright)) {
                        all = false;
                        break;
                    }
                    for (const cv::Point2d d :
                         {cv::Point2d(20, 0), cv::Point2d(-20, 0), cv::Point2d(0, 20), cv::Point2d(0, -20)}) {
                        const cv::Point2d away = p.pixel + d;
                        if (!model->inImage(away))
                            continue;
                        const wxPoint a = viewertest::windowPoint(view, away.x, away.y);
                        if (!dark(kvtest::pixelAt(shot, a.x, a.y)))
                            all = false;
                    }
                    if (!all)
                        break;
                }
                if (all) {
                    matched = true;
                    markersChecked += int(points.size());
                }
            }
        }
        // A camera that sees no glasses marker has nothing to match.
        if (projected > 0) {
            EXPECT_TRUE(matched) << kvtest::savePicture(shot, "sorvine-camera-" + std::to_string(c));
        }
    }
    // The glasses cameras see the glasses.
    EXPECT_GE(markersChecked, 2);

    const wxImage picture = kvtest::picture(dialog, "sorvine-end-to-end");
    auto region = [&](wxWindow* window) {
        const wxRect r(window->GetScreenPosition() - dialog->GetScreenPosition(), window->GetSize());
        return picture.GetSubImage(r.Intersect(wxRect(wxPoint(0, 0), picture.GetSize())));
    };
    for (int c = 0; c < 4; ++c) {
        const wxImage part = region(dialog->cameraView(c).GetWindow());
        EXPECT_GT(kvtest::countPixels(part, [](const kvtest::Rgb& p) { return !kvtest::isDark(p); }), 0) << c;
    }
    ASSERT_NE(dialog->sceneView(), nullptr);
    const wxImage scenePart = region(dialog->sceneView()->GetWindow());
    std::set<std::tuple<int, int, int>> colours;
    for (int y = 0; y < scenePart.GetHeight(); y += 2) {
        for (int x = 0; x < scenePart.GetWidth(); x += 2) {
            const kvtest::Rgb p = kvtest::pixelAt(scenePart, x, y);
            colours.insert({p.r, p.g, p.b});
        }
    }
    EXPECT_GT(colours.size(), 1u);

    dialog->client()->removeAcquiredImageHandler(handler);
    dialog->Close(true);
    ASSERT_TRUE(kvtest::pumpUntil([&] { return !dialog; }));
    station.stop();
}
