// The camera diagnostics dialog under Xvfb against the tracking server in
// this process: each camera's image, filed into the server's image sender,
// shows in its view under the tracking region and the markers of the three
// targets (read back from the views with glReadPixels); every camera runs
// at exposure 54.0 while the dialog is open and gets its own record back at
// close; a double-click maximises a view, which alone keeps changing, and
// freezes the fields; the screenshot lands in the log folder under the
// system serial. A server that never reports ready leaves the cameras
// alone; the acquisition-images flag goes back to its value at close.
#include "Internal/Common/FeatureFlags.h"
#include "Internal/Reporting/Logger.h"
#include "KvCameraDiagnostics/KvCameraDiagnosticsDlg.h"
#include "LogCapture.h"
#include "ProductServer.h"
#include "TestSupport.h"
#include "ViewerGuiSupport.h"
#include "ViewerServer.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>
#include <wx/weakref.h>

#include <algorithm>
#include <filesystem>
#include <regex>

using namespace kivora;
using namespace kivora::viewers;
using namespace kvtest;
using namespace viewertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int acquisitionImagesFlag()
{
    int value = -1;
    kivora::getMarlixAcquisitionImages(&value);
    return value;
}

// A uniform grey image with one brighter block in its top-left corner.
Bytes cameraImage(uint8_t grey)
{
    Bytes pixels(640 * 480, grey);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            pixels[size_t(y) * 640 + size_t(x)] = 250;
    return pixels;
}

class CameraDiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cameraDiagnosticsOptions().readySettle = [this] {
            ++m_settles;
            if (m_settle)
                m_settle();
        };
    }
    void TearDown() override
    {
        if (m_dialog) {
            m_dialog->Close(true);
            pumpUntil([&] { return !m_dialog; }, 10s);
        }
        cameraDiagnosticsOptions() = CameraDiagnosticsOptions{};
    }
    KvCameraDiagnosticsDlg* open(const char* options)
    {
        auto* dialog = new KvCameraDiagnosticsDlg(options);
        m_dialog = dialog;
        showDialog(*dialog);
        return dialog;
    }
    // The ready set-up waits, once the dialog has registered, for the server
    // to have reloaded its settings.
    void settleOn(ViewerServer& server)
    {
        const size_t reloads = server.tracking().count("ApplySettings(0)");
        m_settle = [&server, reloads] {
            ASSERT_TRUE(kvtest::waitFor([&] { return server.tracking().count("ApplySettings(0)") > reloads; }));
        };
    }
    // The dialog against the server on 127.0.0.1; null (and the reason
    // recorded) when it did not stay open.
    KvCameraDiagnosticsDlg* openOnLocalServer()
    {
        KvCameraDiagnosticsDlg* dialog = open("-STACKWALK=FALSE -SERVER=127.0.0.1");
        EXPECT_TRUE(m_dialog) << (m_recorder.shown().empty() ? "" : m_recorder.shown()[0].message);
        return m_dialog ? dialog : nullptr;
    }
    // The grey value the view shows at an image point, read back under the
    // view lock (the image thread writes the back image).
    Rgb shown(KvCameraDiagnosticsDlg& dialog, int camera, double x, double y)
    {
        std::lock_guard lock(dialog.viewLock());
        const wxImage image = grab(dialog.view(camera));
        const wxPoint p = windowPoint(dialog.view(camera), x, y);
        return pixelAt(image, p.x, p.y);
    }
    uint8_t backPixel(KvCameraDiagnosticsDlg& dialog, int camera, size_t index)
    {
        std::lock_guard lock(dialog.viewLock());
        return dialog.view(camera).GetBackImagePtr()[index];
    }

    int m_settles = 0;
    std::function<void()> m_settle;
    kvtest::ScopedEnv m_noFlagVariable{"KIVORA_ACQUISITION_IMAGES", std::nullopt};
    ModalRecorder m_recorder;
    wxWeakRef<wxDialog> m_dialog;
};

TEST_F(CameraDiagnosticsTest, LiveImagesUnderTheOverlaysAtRaisedExposureAndTheRecordsComeBackAtClose)
{
    ViewerServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    server.setSerials("SYS-0042", "LCD-7");
    Bytes block = trackingBlock();
    setRegionQuad(block, 0, {100, 100, 540, 100, 540, 380, 100, 380});
    for (int c = 1; c < 4; ++c)
        setRegionRect(block, c, 64, 48, 512, 384);
    ASSERT_TRUE(server.storeTrackingData(block));
    Bytes stylus = trackables(), glasses = trackables(), secondary = trackables();
    setMarker(stylus, 0, 0, 320, 240);
    setMarker(glasses, 0, 1, 200, 150);
    setMarker(secondary, 0, 2, 400, 300);
    ASSERT_TRUE(server.storePose(mvr::kStoreGlasses, poseRecord(0.1f, 0.2f, 0.3f, 1, 2, 3)));
    ASSERT_TRUE(server.storePose(mvr::kStoreSecondary, poseRecord(0.4f, 0.5f, 0.6f, 4, 5, 6)));
    ASSERT_TRUE(server.storeTrackables(mvr::kStoreStylus, stylus));
    ASSERT_TRUE(server.storeTrackables(mvr::kStoreGlasses, glasses));
    ASSERT_TRUE(server.storeTrackables(mvr::kStoreSecondary, secondary));

    // The ready set-up reads the cameras once the server has reloaded its
    // settings for the dialog's registration.
    const size_t reloads = server.tracking().count("ApplySettings(0)");
    m_settle = [&] {
        ASSERT_TRUE(kvtest::waitFor([&] { return server.tracking().count("ApplySettings(0)") > reloads; }));
    };
    kvtest::LogCapture debugLog(true);
    ClientFactoryScope factory;
    // An engineering session has the camera images on already.
    ASSERT_TRUE(kivora::setMarlixAcquisitionImages(1, false));
    KvCameraDiagnosticsDlg* dialog = open("-STACKWALK=FALSE -SERVER=127.0.0.1");
    ASSERT_TRUE(m_dialog) << (m_recorder.shown().empty() ? "" : m_recorder.shown()[0].message);
    ASSERT_TRUE(dialog->initialised());
    EXPECT_EQ(dialog->GetTitle(), "Kivora Camera Diagnostics Viewer svn-38822-build-28");
    const auto specs = factory.specs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(specs[0].name, "LightLeakage");
    EXPECT_EQ(specs[0].options, "-STACKWALK=FALSE -SERVER=127.0.0.1");
    EXPECT_EQ(specs[0].serverProgram, "KVTrackingServer.exe");
    EXPECT_EQ(specs[0].ipcName, "VexalIpc");
    EXPECT_TRUE(specs[0].imageChannel);
    EXPECT_EQ(specs[0].logFilePath, kivora::Logger::getInstance()->getLogFilePath());
    ASSERT_NE(dialog->client(), nullptr);
    EXPECT_EQ(acquisitionImagesFlag(), 1);

    // Ready: the tick runs, the handler is in, every camera whose record
    // was read runs at 54.0 with its other parameters as they were. A read
    // may time out while the server is busy setting up its image senders
    // for the handler just added: that camera keeps its parameters.
    ASSERT_TRUE(pumpUntil([&] { return dialog->tickRunning() && dialog->imageHandlerAdded(); }, 30s));
    ASSERT_EQ(dialog->targetSlots().size(), 3u);
    int saved = 0;
    for (int c = 0; c < 4; ++c)
        saved += dialog->imagerSaved(c) ? 1 : 0;
    ASSERT_GT(saved, 0);
    ASSERT_TRUE(pumpUntil([&] {
        for (int c = 0; c < 4; ++c) {
            if (dialog->imagerSaved(c) && server.tracking().imagerOfClientCamera(c).exposure != 54.0)
                return false;
        }
        return true;
    })) << [&] {
        std::string t;
        for (int c = 0; c < 4; ++c)
            t += std::to_string(c) + ": saved " + std::to_string(dialog->imagerSaved(c)) + " exposure " +
                 std::to_string(server.tracking().imagerOfClientCamera(c).exposure) + "; ";
        return t + " sets " + std::to_string(server.tracking().imagerSets()) + "\n" + debugLog.text();
    }();
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const mvr::CameraImagerRecord now = server.tracking().imagerOfClientCamera(c);
        if (!dialog->imagerSaved(c)) {
            EXPECT_EQ(now.exposure, 120.0 + now.positionCode);
            continue;
        }
        mvr::CameraImagerRecord read{};
        std::memcpy(&read, dialog->savedImager(c), sizeof read);
        EXPECT_EQ(now.threshold, read.threshold);
        EXPECT_EQ(now.illumination, read.illumination);
        EXPECT_EQ(now.shutterDelay, read.shutterDelay);
    }
    ASSERT_TRUE(pumpUntil([&] { return shownText(dialog->FindWindow(1116)) == "SYS-0042"; }));
    ASSERT_TRUE(pumpUntil([&] { return viewsOnScreen(*dialog); }));

    // Each camera's image arrives through the server's sender.
    const uint8_t greys[4] = {60, 100, 140, 180};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(pumpUntil([&] {
            server.sendImage(c, cameraImage(greys[c]), 640, 480);
            return pumpUntil([&] { return std::abs(shown(*dialog, c, 600, 20).r - greys[c]) <= 2; }, 300ms);
        }));
        EXPECT_GE(shown(*dialog, c, 10, 10).r, 245);  // the bright block
    }
    // The overlays over the images.
    {
        std::lock_guard lock(dialog->viewLock());
        struct Spot {
            const char* what;
            int camera;
            double x, y;
            std::function<bool(const Rgb&)> test;
        };
        const Spot spots[] = {
            {"stylus marker", 0, 320, 240, isGreen},
            {"quad top edge", 0, 320, 100, isWhite},
            {"quad left edge", 0, 100, 240, isWhite},
            {"glasses marker", 1, 200, 150, isBlue},
            {"rectangle top edge", 1, 320, 48, isWhite},
            {"secondary marker", 2, 400, 300, isOrange},
            {"rectangle right edge", 3, 576, 240, isWhite},
        };
        for (const Spot& s : spots) {
            const wxImage image = grab(dialog->view(s.camera));
            const wxPoint p = windowPoint(dialog->view(s.camera), s.x, s.y);
            EXPECT_TRUE(anyNear(image, p.x, p.y, 2, s.test))
                << s.what << " at " << p.x << "," << p.y << ": " << describe(pixelAt(image, p.x, p.y));
        }
        // No marker where none is.
        const wxImage image = grab(dialog->view(3));
        const wxPoint p = windowPoint(dialog->view(3), 320, 240);
        EXPECT_FALSE(anyNear(image, p.x, p.y, 3, [](const Rgb& c) { return isGreen(c) || isBlue(c) || isOrange(c); }));
    }
    // What the picture shows: the overlays as presented on screen.
    expectPictureShows(*dialog, "KvCameraDiagnostics.png",
                       {{"stylus marker", 0, 320, 240, isGreen},
                        {"glasses marker", 1, 200, 150, isBlue},
                        {"secondary marker", 2, 400, 300, isOrange},
                        {"rectangle right edge", 3, 576, 240, isWhite}});

    // The screenshot: the dialog's screen area in the log folder.
    click(dialog, KvCameraDiagnosticsDlg::IDC_SCREENSHOT);
    const std::string path = shownText(dialog->FindWindow(KvCameraDiagnosticsDlg::IDC_SCREENSHOT_PATH)).utf8_string();
    std::string folder = kivora::Logger::getInstance()->getLogDirectory();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    EXPECT_TRUE(std::regex_match(path, std::regex(folder + "CameraTest_SYS-0042_[0-9]{8}_[0-9]{6}\\.png"))) << path;
    wxImage written;
    ASSERT_TRUE(written.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << path;
    EXPECT_EQ(written.GetSize(), dialog->GetScreenRect().GetSize());
    // Each view's area of the file shows its camera's image: the grey and
    // the bright block in the corner.
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const wxPoint grey = picturePoint(dialog, dialog->view(c), 600, 20);
        const wxPoint block = picturePoint(dialog, dialog->view(c), 10, 10);
        EXPECT_TRUE(anyNear(written, grey.x, grey.y, 1, [&](const Rgb& p) { return std::abs(p.r - greys[c]) <= 3; }))
            << describe(pixelAt(written, grey.x, grey.y));
        EXPECT_TRUE(anyNear(written, block.x, block.y, 1, [](const Rgb& p) { return p.r >= 245; }))
            << describe(pixelAt(written, block.x, block.y));
    }

    // Maximised: the view fills the dialog; its camera alone keeps changing
    // and the fields stay as they are.
    doubleClick(dialog->view(1));
    ASSERT_TRUE(dialog->isMaximised());
    EXPECT_EQ(dialog->maximisedCamera(), 1);
    EXPECT_EQ(dialog->view(1).GetWindow()->GetRect(), wxRect(wxPoint(0, 0), dialog->GetClientSize()));
    server.setSerials("SYS-0043", "LCD-7");
    const long ticks = dialog->tickCount();
    ASSERT_TRUE(pumpUntil([&] { return dialog->tickCount() > ticks + 10; }));
    EXPECT_EQ(shownText(dialog->FindWindow(1116)), "SYS-0042");
    auto* images = dialog->client()->getCamShmClient().get();
    ASSERT_NE(images, nullptr);
    const uint64_t before = images->getImageCount();
    ASSERT_TRUE(server.sendImage(0, cameraImage(30), 640, 480));
    ASSERT_TRUE(pumpUntil([&] { return images->getImageCount() > before; }));
    EXPECT_EQ(backPixel(*dialog, 0, 640 * 200 + 600), greys[0]);
    ASSERT_TRUE(pumpUntil([&] {
        server.sendImage(1, cameraImage(220), 640, 480);
        return pumpUntil([&] { return backPixel(*dialog, 1, 640 * 200 + 600) == 220; }, 300ms);
    }));
    // Put back: at its placeholder again, the fields and all views update.
    doubleClick(dialog->view(1));
    EXPECT_FALSE(dialog->isMaximised());
    EXPECT_EQ(dialog->view(1).GetWindow()->GetRect(), wxRect(340, 28, 320, 240));
    ASSERT_TRUE(pumpUntil([&] { return shownText(dialog->FindWindow(1116)) == "SYS-0043"; }));
    ASSERT_TRUE(pumpUntil([&] {
        server.sendImage(0, cameraImage(30), 640, 480);
        return pumpUntil([&] { return backPixel(*dialog, 0, 640 * 200 + 600) == 30; }, 300ms);
    }));

    // EXIT: the cameras get their records back, the flag its value.
    uint8_t savedImagers[4][mvr::kCameraImagerRecordSize];
    bool wasSaved[4];
    for (int c = 0; c < 4; ++c) {
        std::memcpy(savedImagers[c], dialog->savedImager(c), mvr::kCameraImagerRecordSize);
        wasSaved[c] = dialog->imagerSaved(c);
    }
    click(dialog, KvCameraDiagnosticsDlg::IDC_EXIT);
    ASSERT_TRUE(pumpUntil([&] { return !m_dialog; }));
    ASSERT_TRUE(pumpUntil([&] {
        for (int c = 0; c < 4; ++c) {
            if (server.tracking().imagerOfClientCamera(c).exposure == 54.0)
                return false;
        }
        return true;
    }));
    // Each record goes back as it was read (the client puts the camera
    // index into its first field, the module keeps its own code there).
    for (int c = 0; c < 4; ++c) {
        mvr::CameraImagerRecord saved{};
        std::memcpy(&saved, savedImagers[c], sizeof saved);
        const mvr::CameraImagerRecord back = server.tracking().imagerOfClientCamera(c);
        if (!wasSaved[c]) {
            EXPECT_EQ(back.exposure, 120.0 + back.positionCode) << c;
            continue;
        }
        EXPECT_NE(saved.exposure, 54.0) << c;
        EXPECT_EQ(back.exposure, saved.exposure) << c;
        EXPECT_EQ(back.threshold, saved.threshold) << c;
        EXPECT_EQ(back.shutterDelay, saved.shutterDelay) << c;
    }
    EXPECT_EQ(acquisitionImagesFlag(), 1);
    EXPECT_TRUE(m_recorder.shown().empty());
    EXPECT_EQ(m_settles, 1);
}

// The dialog hands a wheel notch to the view under the pointer: the view's
// rectangle ends at x + width and y + height, so its last column and row
// zoom it; beyond them the notch goes to default handling.
class CameraViewCore : public CameraDiagnosticsTest {};

TEST_F(CameraViewCore, WheelRouting)
{
    ViewerServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    server.setSerials("SYS-0042", "LCD-7");
    ASSERT_TRUE(server.storeTrackingData(trackingBlock()));
    settleOn(server);
    ClientFactoryScope factory;
    KvCameraDiagnosticsDlg* dialog = openOnLocalServer();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(pumpUntil([&] { return viewsOnScreen(*dialog); }));

    for (int camera : {0, 3}) {
        SCOPED_TRACE(camera);
        kivora::graphics::OpenGlCtrl& view = dialog->view(camera);
        const wxPoint origin = dialog->ScreenToClient(view.GetWindow()->GetScreenPosition());
        const wxSize size = view.GetWindow()->GetSize();
        const struct {
            const char* what;
            int x, y;
            bool zooms;
        } cases[] = {
            {"the middle", size.GetWidth() / 2, size.GetHeight() / 2, true},
            {"the last column and row", size.GetWidth() - 1, size.GetHeight() - 1, true},
            {"x + width", size.GetWidth(), size.GetHeight() / 2, false},
            {"y + height", size.GetWidth() / 2, size.GetHeight(), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            double before = 0.0;
            {
                std::lock_guard lock(dialog->viewLock());
                before = view.GetZoomAbsolute();
            }
            wxMouseEvent notch(wxEVT_MOUSEWHEEL);
            notch.SetPosition(origin + wxPoint(c.x, c.y));
            notch.m_wheelRotation = 120;
            notch.m_wheelDelta = 120;
            notch.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
            notch.SetEventObject(dialog);
            // A skipped notch is not handled: it goes on to default handling.
            EXPECT_EQ(dialog->ProcessWindowEvent(notch), c.zooms);
            std::lock_guard lock(dialog->viewLock());
            EXPECT_EQ(view.GetZoomAbsolute() != before, c.zooms) << before << " -> " << view.GetZoomAbsolute();
        }
    }
}

// A system serial from the server that holds "../": the screenshot lands in
// the log folder under the sanitised name, and nothing is written outside.
TEST_F(CameraDiagnosticsTest, AHostileSerialNeverLeavesTheLogFolder)
{
    ViewerServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    server.setSerials("../../evil", "LCD-7");
    ASSERT_TRUE(server.storeTrackingData(trackingBlock()));
    settleOn(server);
    ClientFactoryScope factory;
    KvCameraDiagnosticsDlg* dialog = openOnLocalServer();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(pumpUntil([&] { return shownText(dialog->FindWindow(1116)) == "../../evil"; }, 30s));

    const fs::path logFolder = fs::canonical(kivora::Logger::getInstance()->getLogDirectory());
    click(dialog, KvCameraDiagnosticsDlg::IDC_SCREENSHOT);
    const std::string path = shownText(dialog->FindWindow(KvCameraDiagnosticsDlg::IDC_SCREENSHOT_PATH)).utf8_string();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), logFolder) << path;
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex("CameraTest_______evil_[0-9]{8}_[0-9]{6}\\.png")))
        << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    // Nothing else named after the serial anywhere in this test's own root
    // (the folder that holds the log folder and every other folder it uses).
    const fs::path root = logFolder.parent_path();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().find("evil") != std::string::npos) {
            EXPECT_EQ(it->path(), fs::path(path)) << "written outside the log folder or under another name";
        }
    }

    dialog->Close(true);
    ASSERT_TRUE(pumpUntil([&] { return !m_dialog; }));
}

// The product server without board and tracking never reports ready: the
// dialog reads and changes no camera and adds no image handler. A
// screenshot then has no serial in its name. (What the viewers send while
// they wait is the start-up table's.)
TEST_F(CameraDiagnosticsTest, AServerThatNeverGetsReadyLeavesTheCamerasAlone)
{
    kvtest::TempDir dir;
    sctest::ProductServer server(dir);
    ClientFactoryScope factory;
    KvCameraDiagnosticsDlg* dialog = open(nullptr);
    ASSERT_NE(dialog->client(), nullptr);
    EXPECT_EQ(factory.specs().at(0).options, "");
    ASSERT_TRUE(pumpUntil([&] { return viewsOnScreen(*dialog); }));
    pumpFor(1500ms);
    EXPECT_TRUE(dialog->readyPollRunning());
    for (int c = 0; c < 4; ++c)
        EXPECT_FALSE(dialog->imagerSaved(c)) << c;
    EXPECT_FALSE(dialog->imageHandlerAdded());
    EXPECT_EQ(m_settles, 0);

    click(dialog, KvCameraDiagnosticsDlg::IDC_SCREENSHOT);
    const std::string path = shownText(dialog->FindWindow(KvCameraDiagnosticsDlg::IDC_SCREENSHOT_PATH)).utf8_string();
    EXPECT_NE(fs::path(path).filename().string().find("CameraTest__"), std::string::npos) << path;
    EXPECT_TRUE(fs::exists(path)) << path;

    dialog->Close(true);
    ASSERT_TRUE(pumpUntil([&] { return !m_dialog; }));
}

// The acquisition-images flag is on while the dialog is open and goes back
// to the value it had, so a session that had the images on keeps them.
TEST_F(CameraDiagnosticsTest, TheAcquisitionImagesFlagGoesBackToItsValue)
{
    kvtest::TempDir dir;
    sctest::ProductServer server(dir);
    for (const int before : {0, 1}) {
        SCOPED_TRACE(before);
        ASSERT_TRUE(kivora::setMarlixAcquisitionImages(before, false));
        ClientFactoryScope factory;
        KvCameraDiagnosticsDlg* dialog = open(nullptr);
        ASSERT_NE(dialog->client(), nullptr);
        EXPECT_EQ(acquisitionImagesFlag(), 1);
        dialog->Close(true);
        ASSERT_TRUE(pumpUntil([&] { return !m_dialog; }));
        EXPECT_EQ(acquisitionImagesFlag(), before);
    }
}

}  // namespace
