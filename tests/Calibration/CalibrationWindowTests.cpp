// The camera calibration window on real windows under Xvfb, with the real
// scene processing on the simulated cameras: the status tick and the edits
// in running and verification mode, the mode transitions as the library
// posts them, the file and board commands, and the views with their
// overlays, enlargement and wheel.
#include "Calibration/CalibrationTransfer.h"
#include "Calibration/CalibrationViewMath.h"

#include "BoardFileServers.h"
#include "CalibrationWindowFixture.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/glcanvas.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <cstring>
#include <filesystem>

namespace cal = kivora::calibration;
namespace gfx = kivora::graphics;
using calwindow::CalibrationWindow;
using calwindow::CameraSimulator;
using calwindow::Dlg;
using calwindow::exists;

namespace {

// Follows one window through running mode and into verification. The world offset is read at the
// start and compared after the ticks and again after an edit in verification mode, since neither
// may change it.
TEST_F(CalibrationWindow, RunningModeShowsTheLibrarysStateAndSendsNothingBack)
{
    start();
    EXPECT_EQ(sp().Mode(), Trevane::ActiveModeRunning);
    // start() stops both timers, so this first title stands until status() runs the tick that
    // replaces it.
    EXPECT_EQ(dlg->GetTitle(), "Trevane Calibration Application");
    const cv::Vec3d offset = sp().GetWorldDisplayOffsetMeters();
    const cv::Vec3d rpy = sp().GetWorldDisplayOffsetRpyDegrees();

    status();
    EXPECT_EQ(dlg->GetTitle(), runningTitle());
    EXPECT_EQ(text(Dlg::IDC_OFFSET_GROUP), "Ground Plane Offset");
    EXPECT_EQ(text(Dlg::IDC_PITCH), "30.0");
    EXPECT_TRUE(dlg->FindWindow(Dlg::IDC_VERIFICATION)->IsEnabled());
    EXPECT_FALSE(edit(Dlg::IDC_OFFSET_X)->IsEditable()); // the world is solved

    // The window's own fills never reach the library.
    for (int i = 0; i < 20; ++i) {
        status();
        refresh();
    }
    const cv::Vec3d offsetAfter = sp().GetWorldDisplayOffsetMeters();
    const cv::Vec3d rpyAfter = sp().GetWorldDisplayOffsetRpyDegrees();
    // Compared bit by bit, because the fields hold rounded text such as "30.0": a value that went
    // through them and back could differ by very little and still be wrong.
    EXPECT_EQ(std::memcmp(&offset, &offsetAfter, sizeof offset), 0);
    EXPECT_EQ(std::memcmp(&rpy, &rpyAfter, sizeof rpy), 0);

    // Above the spin control's range: every camera gets camera 0's maximum.
    ASSERT_TRUE(kvtest::type(dlg, Dlg::IDC_EXPOSURE, "999"));
    const int cameras = acquisition().GetNumConnectedCameras();
    // Also makes sure that the loop below has cameras to check.
    ASSERT_EQ(cameras, 4);
    for (int i = 0; i < cameras; ++i)
        EXPECT_EQ(acquisition().GetExposure(i), acquisition().GetExposureMax(0)) << i;

    // Verification: the group shows the second triple of lengths in mm, and
    // a change of the fields sets no offset.
    ASSERT_TRUE(kvtest::click(dlg, Dlg::IDC_VERIFICATION));
    // The mode is polled while events are handled, and the frames come after it so that they are
    // taken in verification mode. The tick follows last, to show what they gave.
    ASSERT_TRUE(kvtest::pumpUntil([&] { return sp().Mode() == Trevane::ActiveModeVerification; }));
    for (int i = 0; i < 3; ++i)
        frame();
    status();
    // Verification reuses the offset fields and their labels, so the same control ids now stand
    // for lengths.
    EXPECT_EQ(text(Dlg::IDC_OFFSET_GROUP), "Verification");
    EXPECT_EQ(text(Dlg::IDC_OFFSET_LABEL_X), "AB:");
    EXPECT_EQ(text(Dlg::IDC_OFFSET_LABEL_Z), "AC:");
    std::vector<double> first, second;
    sp().GetVerificationLengthsMeters(first, second);
    ASSERT_EQ(second.size(), 3u);
    const int fields[3] = {Dlg::IDC_OFFSET_X, Dlg::IDC_OFFSET_Y, Dlg::IDC_OFFSET_Z};
    // The conversion to int cuts the fraction off and does not round: 0.1239 m is shown as 123.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(text(fields[i]), wxString::Format("%d", int(second[size_t(i)] * 1000.0))) << i;
    // SetValue sends a text event where ChangeValue would not, so the window's edit handler gets
    // the 5 and has to ignore it in this mode.
    edit(Dlg::IDC_OFFSET_X)->SetValue("5"); // as a change of the field arrives
    const cv::Vec3d offsetVerified = sp().GetWorldDisplayOffsetMeters();
    EXPECT_EQ(std::memcmp(&offset, &offsetVerified, sizeof offset), 0);
}

// Compares the text in each panel with the library's value for the camera of the same index, so
// swapped panels would fail.
TEST_F(CalibrationWindow, TheCameraPanelsShowTheirCamerasValues)
{
    start();
    ASSERT_EQ(dlg->panels().size(), 4u);
    status();
    for (int i = 0; i < 4; ++i) {
        cal::DisplayElements* panel = dlg->panels()[size_t(i)];
        // Camera 0 rightmost, camera 3 leftmost.
        EXPECT_EQ(panel->GetPosition(), dlg->FindWindow(Dlg::kCameraFrames[i])->GetPosition()) << i;
        EXPECT_EQ(text(cal::DisplayElements::IDC_VALUE_GROUP, panel),
                  wxString::Format("Camera %d: %s", i, acquisition().GetCameraName(i)));
        Trevane::ImageProcessing* ip = sp().GetImageProcessing(i);
        // The expected line comes from the same function the window can use, so this checks only
        // the values; the wording is pinned by the literal lines at the end of the test.
        EXPECT_EQ(text(cal::DisplayElements::IDC_STATUS, panel),
                  cal::panelStatusLine(true, sp().IntrinsicImagesUsed()[size_t(i)],
                                       sp().IntrinsicMinNumImagesRequired()[size_t(i)],
                                       sp().IntrinsicRmsError()[size_t(i)]));
        EXPECT_EQ(text(cal::DisplayElements::IDC_FOCAL_X, panel), wxString::Format("%.3f", ip->CameraMatrix()(0, 0)));
        float m[16];
        ASSERT_TRUE(sp().GetCameraPose(i, m));
        // The pose is a 4x4 matrix stored by rows, so element 7 is the second row's translation,
        // here turned from metres to millimetres: 1.2345 becomes "1234.5". Element 5 below is the
        // middle one of the rotation's diagonal.
        EXPECT_EQ(text(cal::DisplayElements::IDC_LOCATION_Y, panel), wxString::Format("%.1f", m[7] * 1000.0));
        EXPECT_EQ(text(1106, panel), wxString::Format("%0.3f", m[5]));
    }
    EXPECT_EQ(cal::panelStatusLine(false, 3, 12, 0.5), "CALCULATING Img(3/12) Rms(0.50)");
    // SOLVED is padded to the width of CALCULATING with its blank, 12 characters, so the image
    // counts start in the same column in both states.
    EXPECT_EQ(cal::panelStatusLine(true, 12, 12, 0.25), "SOLVED      Img(12/12) Rms(0.25)");
}

// Looks at the state right after start(), before any tick or edit, and then at the window's
// handling of power events.
TEST_F(CalibrationWindow, TheStartGivesEveryCameraCameraZerosLightingAndThreshold180)
{
    start();
    // Camera 0 supplies the expected values, so its own turn in the loop is trivial and the check
    // lies in the other three. The threshold has a fixed expected value.
    const int exposure = acquisition().GetExposure(0);
    const int illumination = acquisition().GetIllumination(0, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(acquisition().GetExposure(i), exposure) << i;
        EXPECT_EQ(acquisition().GetIllumination(i, nullptr), illumination) << i;
        EXPECT_EQ(acquisition().GetThreshold(i), 180) << i;
    }
    EXPECT_EQ(text(Dlg::IDC_THRESHOLD), "180");
    EXPECT_FALSE(check(Dlg::IDC_UNDISTORTED)->GetValue());
    EXPECT_TRUE(check(Dlg::IDC_FLIP)->GetValue());
    EXPECT_FALSE(dlg->FindWindow(Dlg::IDC_CALIBRATE)->IsEnabled());

    // Power events reach the cameras.
    dlg->onPowerBroadcast(4);
    EXPECT_TRUE(sim.suspended());
    // Event 4 suspends the cameras and both 18 and 6 resume them. The second 4 is there so that 6
    // has a suspension to end.
    dlg->onPowerBroadcast(18);
    EXPECT_FALSE(sim.suspended());
    dlg->onPowerBroadcast(4);
    dlg->onPowerBroadcast(6);
    EXPECT_FALSE(sim.suspended());
}

// Jumps straight to the world step from running mode, without the steps before it, as the window
// acts on the mode it is told.
TEST_F(CalibrationWindow, TheWorldStepGivesEveryCameraFiftyAndFifteen)
{
    start();
    changeMode(Trevane::ActiveModeWorld);
    // All four cameras must hold both values at the same moment; the events are handled between
    // polls because the window sets them on taking the mode change from its queue.
    ASSERT_TRUE(kvtest::pumpUntil([&] {
        for (int i = 0; i < 4; ++i)
            if (acquisition().GetExposure(i) != 50 || acquisition().GetIllumination(i, nullptr) != 15)
                return false;
        return true;
    }));
    EXPECT_FALSE(dlg->FindWindow(Dlg::IDC_SAVE)->IsEnabled());
}

// The window with the board's SSH server.
class CalibrationWindowBoard : public CalibrationWindow {
protected:
    mvrtest::BoardFileServers servers;
    kvtest::TempDir tmp;
    // Empty until a test sets it, so the server has already started when TMPDIR changes. Declared
    // after tmp, it is destroyed first and restores the variable before the folder goes.
    std::unique_ptr<kvtest::ScopedEnv> tmpEnv;

    void SetUp() override
    {
        // The base goes first here and last in TearDown, so the window is closed after the board
        // settings are reset.
        CalibrationWindow::SetUp();
        ASSERT_TRUE(servers.startSsh()) << servers.error();
        cal::CalibrationBoardSettings s;
        s.host = "127.0.0.1";
        s.password = mvrtest::BoardFileServers::kPassword;
        s.login = servers.scpLogin();
        cal::setCalibrationBoardSettings(s);
    }
    void TearDown() override
    {
        cal::resetCalibrationBoardSettings();
        CalibrationWindow::TearDown();
    }
    std::string board(const char* name) const { return servers.calibrationFolder() + "/" + name; }
    std::vector<std::string> staged() const
    {
        std::vector<std::string> names;
        // Lists only names that begin with "CameraCal", the prefix of the staging folders, so
        // other temporary files do not count.
        for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
            if (e.path().filename().string().rfind("CameraCal", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }
};

// The change from the world step to running mode is what brings the question. Here the mode is
// changed by hand, so what is sent is the calibration that start() loaded from the scratch folder.
TEST_F(CalibrationWindowBoard, TheFinishedWorldStepAsksToUploadAndYesSendsTheCalibration)
{
    tmpEnv = std::make_unique<kvtest::ScopedEnv>("TMPDIR", tmp.path());
    start();
    changeMode(Trevane::ActiveModeWorld);
    // Set before the mode change, since the box opens while changeMode() handles events. Yes goes
    // to the upload question only; any other box, such as the transfer's result, gets OK.
    modals.setAnswer([](wxDialog&, const kvtest::ModalRecorder::Shown& shown) {
        return shown.message == "Upload new calibration to Velmora?" ? wxID_YES : wxID_OK;
    });
    changeMode(Trevane::ActiveModeRunning);
    ASSERT_TRUE(kvtest::pumpUntil([&] { return exists(board("trevane.cal")); }));
    ASSERT_GE(modals.shown().size(), 1u);
    EXPECT_EQ(modals.shown()[0].caption, "Calibration Succeeded!");
    EXPECT_EQ(modals.shown()[0].message, "Upload new calibration to Velmora?");
    // At least two boxes are expected: the question is the first and the transfer's result the
    // last.
    EXPECT_EQ(modals.titles().back(), "File Transfer");
    kvtest::TempDir local;
    // The processing writes the expected file itself, so the board's copy is compared with the
    // same calibration in the same format.
    ASSERT_TRUE(sp().SaveCompleteCameraParams(local.file("expected.xml")));
    EXPECT_EQ(kvtest::readFile(board("trevane.cal")), kvtest::readFile(local.file("expected.xml")));
    EXPECT_EQ(staged(), std::vector<std::string>{});
}

// Makes the same change from world to running mode that brings the upload question in the test
// above, but through a download. The calibration has just come from the board, so sending it back
// must not be offered.
TEST_F(CalibrationWindowBoard, ModeChangesDuringTheDownloadAskNothing)
{
    tmpEnv = std::make_unique<kvtest::ScopedEnv>("TMPDIR", tmp.path());
    ASSERT_TRUE(kvtest::writeStationCalibration(board("trevane.cal"), "VM-4711"));
    start();
    changeMode(Trevane::ActiveModeWorld);
    // The board's calibration ends the world step (2 -> 3) while the
    // download runs; the success box's loop takes the message.
    modals.setAnswer([&](wxDialog&, const kvtest::ModalRecorder::Shown&) {
        EXPECT_TRUE(dlg->downloading());
        // Handles events inside the box's answer, so the queued mode change reaches the window
        // while downloading() is still true. Handled later, it would not test the case.
        kvtest::pumpFor(std::chrono::milliseconds(50));
        return wxID_OK;
    });
    ASSERT_TRUE(kvtest::click(dlg, Dlg::IDC_DOWNLOAD));
    EXPECT_EQ(sp().Mode(), Trevane::ActiveModeRunning);
    // Gives a late message the chance to open a box before the list is checked.
    kvtest::pumpFor(std::chrono::milliseconds(50));
    for (const auto& shown : modals.shown())
        EXPECT_NE(shown.message, "Upload new calibration to Velmora?");
    EXPECT_EQ(modals.titles().back(), "Calibration read from Velmora");
    EXPECT_EQ(text(Dlg::IDC_SERIAL), "VM-4711");
    EXPECT_FALSE(dlg->downloading());
    // start() stopped both timers, so finding them running shows that the command restarted them.
    EXPECT_TRUE(dlg->refreshTimer().IsRunning());
    EXPECT_TRUE(dlg->statusTimer().IsRunning());
    EXPECT_EQ(staged(), std::vector<std::string>{});
}

// Saves twice in one window, first to a folder that exists and then to one that does not, so the
// failure follows a good save.
TEST_F(CalibrationWindow, SaveWritesTheFileAndItsDataAndShowsAFailure)
{
    // Has to be in the scratch folder before start(), which is when the window reads it; the check
    // below confirms that it was loaded.
    ASSERT_TRUE(kvtest::writeRawCalibrationData(scratch + "/rawCalibrationData.dat", scratch));
    sim.setClock(CameraSimulator::Clock::Stepped);
    start();
    ASSERT_FALSE(sp().GetRawCameraCalibrationEmpty());
    kvtest::TempDir out;
    // One answer for each click, used in order. The second names a folder that is never created,
    // so writing there fails.
    choosers.answers = {{out.file("x.dat")}, {out.file("missing/y.xml")}};
    ASSERT_TRUE(kvtest::click(dlg, Dlg::IDC_SAVE));
    ASSERT_EQ(choosers.asked.size(), 1u);
    EXPECT_EQ(choosers.asked[0].message, "Save Complete Calbration Params File");
    EXPECT_EQ(choosers.asked[0].wildcard,
              "Complete Calbration Files File (*.xml)|*.xml|All Files (*.*)|*.*");
    EXPECT_TRUE(exists(out.file("x.dat")));
    // The chosen name x.dat gives two files, x.dat and x.dat1, so the raw data does not overwrite
    // the calibration.
    EXPECT_TRUE(exists(out.file("x.dat1")));
    EXPECT_TRUE(modals.shown().empty());
    EXPECT_TRUE(sp().GetEnabled());

    ASSERT_TRUE(kvtest::click(dlg, Dlg::IDC_SAVE));
    // One box in total: the first save added none, so this one belongs to the second.
    ASSERT_EQ(modals.shown().size(), 1u);
    EXPECT_EQ(modals.shown()[0].caption, "Complete Calbration File could not be saved");
    EXPECT_EQ(modals.shown()[0].message, "Failure!");
}

// Loads a file with an unclosed element and checks that the window carries on: one box, both
// timers running, the processing enabled and the serial field untouched.
TEST_F(CalibrationWindow, AnUnparsableLoadShowsTheFailureAndRestartsBothTimers)
{
    start();
    // ChangeValue sends no text event, so the number stands in the control alone. Finding it again
    // at the end shows that the failed load did not refill the field.
    edit(Dlg::IDC_SERIAL)->ChangeValue("VM-0815");
    kvtest::TempDir in;
    kvtest::writeFile(in.file("bad.xml"), "<calibration><unclosed>");
    choosers.answers = {{in.file("bad.xml")}};
    ASSERT_TRUE(kvtest::click(dlg, Dlg::IDC_LOAD));
    ASSERT_EQ(choosers.asked.size(), 1u);
    EXPECT_EQ(choosers.asked[0].message, "Load Complete Calbration Params File");
    ASSERT_EQ(modals.shown().size(), 1u);
    EXPECT_EQ(modals.shown()[0].caption, "Xml Calibration File could not be parsed");
    EXPECT_EQ(modals.shown()[0].message, "Failure!");
    EXPECT_TRUE(dlg->refreshTimer().IsRunning());
    EXPECT_TRUE(dlg->statusTimer().IsRunning());
    EXPECT_EQ(text(Dlg::IDC_SERIAL), "VM-0815");
    EXPECT_TRUE(sp().GetEnabled());
}

// Clicks the middle of the caption button and looks into the box while it is open.
TEST_F(CalibrationWindow, TheCaptionButtonOpensTheAboutBoxAndIsReleased)
{
    start();
    auto* button = dlg->captionButton();
    ASSERT_NE(button, nullptr);
    const CaptionRect r = button->logic()->rect();
    std::vector<std::string> texts;
    // The labels are read in the answer callback, because the box's controls may be gone once it
    // has closed. A control that is not found is noted as "<missing>", which keeps the count at
    // five and fails below.
    modals.setAnswer([&](wxDialog& d, const kvtest::ModalRecorder::Shown&) {
        for (int id : {cal::CAboutDlg::IDC_DESCRIPTION, cal::CAboutDlg::IDC_VERSION, cal::CAboutDlg::IDC_COMPANY,
                       cal::CAboutDlg::IDC_LEGAL, cal::CAboutDlg::IDC_FILE_DATE})
            texts.push_back(d.FindWindow(id) ? d.FindWindow(id)->GetLabel().utf8_string() : "<missing>");
        return wxID_OK;
    });
    EXPECT_TRUE(button->clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_EQ(modals.titles(), std::vector<std::string>{"About Trevane Calibration"});
    ASSERT_EQ(texts.size(), 5u);
    for (const std::string& t : texts)
        EXPECT_NE(t, "<missing>");
    // The click opens a modal box before it returns, so the button must not stay drawn as pressed
    // afterwards.
    EXPECT_FALSE(button->logic()->isPressed());
}

// ---- views ----

TEST_F(CalibrationWindow, WithABlobProviderTheImagesAreBlackButForTheCrosses)
{
    // With the variable unset, the acquisition supplies blobs and no pictures, as the provider
    // check below confirms.
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES", std::nullopt);
    start();
    ASSERT_NE(acquisition().GetBlobProvider(), nullptr);
    for (int i = 0; i < 3; ++i)
        frame();
    refresh();
    int crosses = 0;
    // Counts the crosses in the drawing list first: with none there, a picture without marks would
    // say nothing about the drawing.
    for (const auto* d : dlg->panels()[2]->view()->GetDrawableObjects2D())
        crosses += dynamic_cast<const gfx::Cross*>(d) != nullptr;
    ASSERT_GT(crosses, 0);
    const wxImage picture = kvtest::grab(*dlg->panels()[2]->view());
    ASSERT_TRUE(picture.IsOk());
    int black = 0, marked = 0, other = 0;
    for (int y = 0; y < picture.GetHeight(); ++y)
        for (int x = 0; x < picture.GetWidth(); ++x) {
            // Sorts each pixel into one of three groups: nearly black with all channels below 16,
            // dominated by channel 0 or 1 as the crosses are, or anything else. A single pixel of
            // the last group, such as grey picture content, fails the test.
            const kvtest::Rgb c = kvtest::pixelAt(picture, x, y);
            if (c.r < 16 && c.g < 16 && c.b < 16)
                ++black;
            else if (kvtest::dominated(c, 0) || kvtest::dominated(c, 1))
                ++marked;
            else
                ++other;
        }
    EXPECT_GT(marked, 0);
    EXPECT_EQ(other, 0);
    EXPECT_GT(black, marked);
}

// Draws the same grid points twice, with the flip box ticked and then cleared, and compares both
// drawings with the point the library found.
TEST_F(CalibrationWindow, FlipMirrorsTheDotsOfTheCalibrationStepsOnly)
{
    kvtest::GridRig rig;
    // The rig is configured before the window starts, so that the window opens on its cameras.
    // Without a calibration in the scratch folder it begins with the intrinsic step.
    ASSERT_TRUE(sim.configure(rig.station));
    sim.setClock(CameraSimulator::Clock::Stepped);
    start(false);
    ASSERT_EQ(sp().Mode(), Trevane::ActiveModeIntrinsic);
    const auto& grid = rig.station.targets[0];
    const auto& cam = *rig.station.rig.byAcquisitionIndex(0);
    rig.intrinsic.set(kvtest::inFrontOf(cam, grid, {0, 0, 0.40}, {0, 0, 0}));
    frame();
    cal::DisplayElements* panel = dlg->panels()[0];
    // Returns the first dot in the drawing list, which is compared with entry 0 of the point
    // buffer; the two orders have to agree.
    auto firstDot = [&]() -> const gfx::Dot* {
        for (const auto* d : panel->view()->GetDrawableObjects2D())
            if (auto* dot = dynamic_cast<const gfx::Dot*>(d))
                return dot;
        return nullptr;
    };
    ASSERT_TRUE(check(Dlg::IDC_FLIP)->GetValue());
    refresh();
    const gfx::Dot* mirrored = firstDot();
    ASSERT_NE(mirrored, nullptr);
    // The number is copied now, because the next refresh may replace the drawn objects and leave
    // the pointer dangling.
    const double mirroredX = mirrored->GetLocation().first;
    EXPECT_EQ(mirrored->GetPointSize(), 5.0);
    ASSERT_TRUE(kvtest::click(dlg, Dlg::IDC_FLIP));
    // No frame is taken between the two refreshes, so the points are the same and only the flip
    // differs.
    refresh();
    const gfx::Dot* plain = firstDot();
    ASSERT_NE(plain, nullptr);
    float x;
    {
        // Holds camera 0's lock while its point buffer is read. x is declared outside so that it
        // outlives the lock.
        Trevane::SceneProcessing::AutoLock lock(sp(), 0);
        ASSERT_FALSE(sp().GetImageProcessing(0)->IntrinsicPatternPointBuf().empty());
        x = sp().GetImageProcessing(0)->IntrinsicPatternPointBuf()[0].x;
    }
    EXPECT_DOUBLE_EQ(plain->GetLocation().first, x);
    // Mirroring subtracts from the image width: in a picture 640 wide, a point at 100 is drawn at
    // 540.
    EXPECT_DOUBLE_EQ(mirroredX, panel->imageWidth() - x);
}

// The flip box is ticked here as well, yet in running mode the cross must lie at the blob's own x.
TEST_F(CalibrationWindow, RunningCrossesAreNotMirroredAndTheTrailKeeps81Points)
{
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES", std::nullopt);
    start();
    ASSERT_TRUE(check(Dlg::IDC_FLIP)->GetValue());
    frame();
    refresh();
    const cal::DisplayElements* panel = dlg->panels()[2];
    const std::vector<Trevane::BlobResult> blobs = sp().GetImageProcessing(2)->GetBlobResults();
    ASSERT_FALSE(blobs.empty());
    const gfx::Cross* cross = nullptr;
    // Keeps the first cross only, to match the first blob in the result list.
    for (const auto* d : panel->view()->GetDrawableObjects2D())
        if (!cross)
            cross = dynamic_cast<const gfx::Cross*>(d);
    ASSERT_NE(cross, nullptr);
    EXPECT_DOUBLE_EQ(cross->GetLocation().first, blobs[0].x);

    // Runs well past the trail's length, 200 frames against 81 points, so the oldest ones have to
    // be dropped.
    for (int i = 0; i < 200; ++i) {
        frame();
        refresh();
    }
    EXPECT_EQ(dlg->trail().size(), cal::kTrailPoints);
    int trail = 0;
    // The scene may hold other spheres, so those of the trail are told apart by their radius of
    // 0.002. This checks that what is drawn agrees with the stored trail.
    for (const auto* d : dlg->sceneView().GetDrawableObjects3D())
        if (auto* s = dynamic_cast<const gfx::Sphere*>(d); s && s->GetRadius() == 0.002)
            ++trail;
    EXPECT_EQ(trail, 81);
}

// Calls the views' double-click handlers directly and checks the layout for the two kinds of view:
// the scene view and a camera view inside its panel.
TEST_F(CalibrationWindow, ADoubleClickEnlargesTheSceneViewAndASecondRestoresIt)
{
    start();
    wxWindow* scene = dlg->sceneView().GetWindow();
    const wxRect home = scene->GetRect();
    dlg->sceneView().OnLButtonDblClk(gfx::MK_LBUTTON, {10, 10});
    EXPECT_TRUE(dlg->viewEnlarged());
    // The enlarged scene view takes the strip where the camera panels are, so these have to be
    // hidden meanwhile.
    EXPECT_EQ(scene->GetRect(), dlg->cameraStrip());
    for (auto* panel : dlg->panels())
        EXPECT_FALSE(panel->IsShown());
    dlg->sceneView().OnLButtonDblClk(gfx::MK_LBUTTON, {10, 10});
    EXPECT_FALSE(dlg->viewEnlarged());
    EXPECT_EQ(scene->GetRect(), home);
    for (auto* panel : dlg->panels())
        EXPECT_TRUE(panel->IsShown());

    // A camera view covers the strip, its view the panel's width.
    gfx::OpenGlCtrl* view = dlg->panels()[1]->view();
    view->OnLButtonDblClk(gfx::MK_LBUTTON, {10, 10});
    // For a camera the whole panel grows, not just the view in it, and the other panels give way.
    EXPECT_EQ(dlg->panels()[1]->GetRect(), dlg->cameraStrip());
    EXPECT_EQ(view->GetWindow()->GetSize().GetWidth(), dlg->cameraStrip().width);
    EXPECT_FALSE(dlg->panels()[0]->IsShown());
    view->OnLButtonDblClk(gfx::MK_LBUTTON, {10, 10});
    // The panel goes back to its placeholder frame, which keeps the home position while the panel
    // is enlarged.
    EXPECT_EQ(dlg->panels()[1]->GetRect(), dlg->FindWindow(Dlg::kCameraFrames[1])->GetRect());
    EXPECT_TRUE(dlg->panels()[0]->IsShown());
}

// The routing returns the view that took the wheel, or null if none did, and the view's offset
// shows whether it zoomed.
TEST_F(CalibrationWindow, TheWheelZoomsTheSceneViewOnlyStrictlyInside)
{
    start();
    wxWindow* scene = dlg->sceneView().GetWindow();
    const wxRect r = scene->GetScreenRect();
    const auto before = dlg->sceneView().GetViewOffset();
    // The leftmost column at half height lies on the border and so does not count as inside. With
    // the left side at 100, x = 100 is refused and x = 101 zooms.
    const wxPoint edge(r.GetLeft(), r.GetTop() + r.GetHeight() / 2);
    EXPECT_EQ(dlg->routeMouseWheel(edge, 120), nullptr);
    EXPECT_EQ(dlg->sceneView().GetViewOffset(), before);
    EXPECT_EQ(dlg->routeMouseWheel(edge + wxPoint(1, 0), 120), &dlg->sceneView());
    EXPECT_NE(dlg->sceneView().GetViewOffset(), before);
}

} // namespace
