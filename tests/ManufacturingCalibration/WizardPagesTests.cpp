// The wizard's pages on real windows under Xvfb, with the real scene
// processing on the simulated cameras: the serial number, the lighting of
// the camera pages, the go-on buttons, the restart question, and the
// completion of the fixture page with the board's SSH server.
#include "WizardFixture.h"

#include "GridRig.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/glcanvas.h>

#include <thread>

namespace {

using namespace wizard;
using cal::PageBase;
namespace gfx = kivora::graphics;

// Adds nothing to the shared fixture. It gives these tests a suite of their own, apart from the
// completion tests, whose fixture also starts a board server.
class WizardPages : public WizardPage {};

TEST_F(WizardPages, TheSerialPageUpperCasesTheSerialAndWritesItToScratch)
{
    // The second argument is the serial found as stored. Lower case is used on purpose: it must
    // come through unchanged here, while typed text is upper-cased, so the two paths can be told
    // apart.
    startProcessing(true, "vm-stored");
    auto* p = show<cal::PageSerialNumber>(scratch);
    // A stored serial is shown as it is and not passed back.
    EXPECT_EQ(text(cal::IDC_SERIAL_EDIT), "vm-stored");
    EXPECT_EQ(sp().GetVelmoraSerialNumber(), "vm-stored");
    EXPECT_FALSE(p->fastTimer().IsRunning());

    ASSERT_TRUE(kvtest::type(p, cal::IDC_SERIAL_EDIT, "ab12"));
    EXPECT_EQ(sp().GetVelmoraSerialNumber(), "AB12");
    // The processing has the typed serial at once, but the file is looked for only after Next. It
    // is loaded back through the parameter class, so the test does not depend on the XML layout.
    ASSERT_TRUE(kvtest::click(p, cal::IDC_NEXT));
    EXPECT_EQ(p->endCode(), 0x10001);
    Trevane::SerialNumberParams written;
    ASSERT_TRUE(written.Load(scratch + "/VelmoraSN.xml"));
    EXPECT_EQ(written.SerialNumber(), "AB12");
}

TEST_F(WizardPages, TheCameraPagesMapToTheirCamerasAndNames)
{
    struct Case {
        int page;
        int camera;
        const char* name;
    };
    // Pages 1 to 4 count the cameras downwards, as camera = 4 - page: page 1 is camera 3 and page
    // 4 is camera 0. Pages outside that range give -1, and the name of camera -1 is an empty
    // string, not null.
    const Case cases[] = {
        {0, -1, ""},           {1, 3, "Outer Left"}, {2, 2, "Inner Left"}, {3, 1, "Inner Right"},
        {4, 0, "Outer Right"}, {5, -1, ""},          {8, -1, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(cal::cameraOfPage(c.page), c.camera) << c.page;
        EXPECT_STREQ(cal::wizardCameraName(c.camera), c.name) << c.page;
    }
}

TEST_F(WizardPages, AnIntrinsicPageLightsItsCameraOnlyAndItsLightingModes)
{
    startProcessing();
    // Page 2 belongs to camera 2 in the page table, so index 2 is the one expected to be lit in
    // the checks below.
    auto* p = show<cal::PageIntrinsic>(2, scratch);
    EXPECT_EQ(text(cal::PageIntrinsic::IDC_CAMERA_NAME), "Inner Left");
    EXPECT_EQ(text(cal::PageIntrinsic::IDC_CAMERA_SERIAL),
              wxString::Format("%d", acquisition().GetCameraSerialNumber(2)));
    for (int i = 0; i < 4; ++i) {
        bool on = false;
        acquisition().GetIllumination(i, &on);
        EXPECT_EQ(on, i == 2) << i;
    }
    EXPECT_EQ(acquisition().GetExposure(2), 50);
    EXPECT_EQ(acquisition().GetIllumination(2, nullptr), 13);
    // Read before the lighting mode changes, so that the later comparison shows the mode reached
    // camera 2 alone, whatever exposure camera 1 started with.
    const int otherExposure = acquisition().GetExposure(1);

    // On this page mode 4 keeps the exposure at 50 and raises the illumination from 13 to 15. The
    // four-camera page gives the same mode number other values, 40 and 8.
    chooseLighting(4);
    EXPECT_EQ(acquisition().GetExposure(2), 50);
    EXPECT_EQ(acquisition().GetIllumination(2, nullptr), 15);
    EXPECT_EQ(acquisition().GetExposure(1), otherExposure);
    EXPECT_EQ(p->FindWindow(cal::IDC_NEXT)->GetLabel(), "Next Camera >>");
}

TEST_F(WizardPages, TheLastIntrinsicPageLeadsToTheCommonCalibration)
{
    startProcessing();
    auto* p = show<cal::PageIntrinsic>(4, scratch);
    EXPECT_EQ(p->FindWindow(cal::IDC_NEXT)->GetLabel(), "4 Camera Common Calibration >>");
    // The page brings its Next button up to date in slow(), so the click needs this call first
    // even though the calibration is already solved.
    slow();
    ASSERT_TRUE(kvtest::click(p, cal::IDC_NEXT));
    EXPECT_EQ(p->endCode(), 0x50001);
}

TEST_F(WizardPages, NextCameraIsEnabledOnlyOnceTheCameraIsSolved)
{
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES", std::string("1"));
    kvtest::GridRig rig;
    // The simulator refuses a new scene while a synchroniser exists, so the grid station has to be
    // set before the processing starts.
    ASSERT_TRUE(sim.configure(rig.station));
    // On the stepped clock frames come only when the test asks for them, so the solved state
    // cannot be reached behind its back between two checks.
    sim.setClock(CameraSimulator::Clock::Stepped);
    startProcessing(false, "", {0.0, 8.0});
    // Started with false, the processing has no finished calibration to fall back on and begins at
    // the intrinsic step. The solved state checked further down must therefore come from the views
    // shown here.
    ASSERT_EQ(sp().Mode(), Trevane::ActiveModeIntrinsic);
    auto* p = show<cal::PageIntrinsic>(2, scratch);
    slow();
    EXPECT_FALSE(enabled(cal::IDC_NEXT));
    EXPECT_EQ(text(cal::IDC_STATUS_TEXT), "Calculating...");
    EXPECT_EQ(text(cal::IDC_IMAGES_USED), "0");
    EXPECT_EQ(text(cal::IDC_IMAGES_REQUIRED), "12");

    framesUntilImages();
    // The rig says how many frames it needs for a view and the callback plays them one at a time.
    // Without the callback the stepped clock would stand still and no view would be collected.
    rig.showIntrinsicViewsOf(2, [&](int n) {
        for (int i = 0; i < n; ++i)
            frame();
    });
    ASSERT_TRUE(sp().GetImageProcessing(2)->GetIntrinsicSolved());
    // Solving alone does not change the page. The button and the texts follow at the next slow()
    // call, which reads the state of the processing.
    slow();
    EXPECT_TRUE(enabled(cal::IDC_NEXT));
    EXPECT_EQ(text(cal::IDC_STATUS_TEXT), "Solved");
    // The expected texts are formatted from the live values, so the test fixes the format and not
    // the result: an error of 0.25 must read 0.2500, and a coverage of 87.4 must read 87%.
    EXPECT_EQ(text(cal::IDC_RMS), wxString::Format("%0.4f", sp().IntrinsicRmsError()[2]));
    EXPECT_EQ(text(cal::PageIntrinsic::IDC_COVERAGE),
              wxString::Format("%.0f%%", sp().GetImageProcessing(2)->GetIntrinsicCoveragePercentage()));
    // Over the image: the coverage in yellow, the points, and the grid's
    // cells, solid where views reached them and dashed where not.
    fast();
    ASSERT_EQ(p->views().size(), 1u);
    int coverage = 0, covered = 0, open = 0;
    for (const gfx::DrawableObject2D* d : p->views()[0]->GetDrawableObjects2D()) {
        // Colours carry red in the lowest byte, so 0x00FFFF is red plus green, the yellow named
        // above. The line weight is checked as well, to tell this rectangle from others that may
        // be drawn.
        if (dynamic_cast<const gfx::Rect*>(d) && d->GetColor() == 0x00FFFF && d->GetLineWeight() == 3.0)
            ++coverage;
        if (!dynamic_cast<const gfx::Line*>(d))
            continue;
        // Colour and stipple must agree for a line to count. A line with the colour of a reached
        // cell but a dashed pattern falls into neither sum and would upset the count of cells
        // below.
        covered += d->GetColor() == 0xFF007F && d->GetLineStipple() == 0;
        open += d->GetColor() == 0xCCCCFF && d->GetLineStipple() == 5;
    }
    EXPECT_EQ(coverage, 1);
    EXPECT_GT(covered, 0);
    // Every cell is drawn as four lines, so the total must divide by four and give the number of
    // grid regions: 80 lines would mean 20 cells. Covered and open cells are added because each
    // region is one or the other.
    EXPECT_EQ((covered + open) % 4, 0);
    EXPECT_EQ(size_t(covered + open) / 4, sp().GetImageProcessing(2)->GridRois().size());
    ASSERT_TRUE(kvtest::click(p, cal::IDC_NEXT));
    EXPECT_EQ(p->endCode(), 0x30001);
}

// The extrinsic and world results are built on the intrinsics of all cameras, so redoing one
// camera must drop both of them too. The intrinsics of the other cameras stay valid and are kept.
TEST_F(WizardPages, RedoCameraDeletesTheCamerasFilesAndStartsItsStepsAgain)
{
    startProcessing();
    auto* p = show<cal::PageIntrinsic>(2, scratch);
    const std::string own = sp().GetImageProcessing(2)->IntrinsicFileName();
    const std::string other = sp().GetImageProcessing(1)->IntrinsicFileName();
    const std::string extrinsic = sp().FormFileName(Trevane::ActiveModeExtrinsic);
    const std::string world = sp().FormFileName(Trevane::ActiveModeWorld);
    // The files only have to exist, since the checks below look at their presence and not at their
    // contents.
    for (const std::string& name : {own, other, extrinsic, world})
        kvtest::writeFile(scratch + "/" + name, "<opencv_storage/>\n");
    // Camera 0 is lit by hand first. Otherwise the lighting loop below would pass even if the redo
    // switched no other camera off.
    acquisition().SetIlluminationEnabled(0, true);

    ASSERT_TRUE(kvtest::click(p, cal::IDC_REDO));
    EXPECT_FALSE(exists(scratch + "/" + own));
    EXPECT_FALSE(exists(scratch + "/" + extrinsic));
    EXPECT_FALSE(exists(scratch + "/" + world));
    EXPECT_TRUE(exists(scratch + "/" + other));
    EXPECT_FALSE(sp().GetImageProcessing(2)->GetIntrinsicSolved());
    EXPECT_TRUE(sp().GetImageProcessing(1)->GetIntrinsicSolved());
    EXPECT_FALSE(sp().GetExtrinsicSolved());
    EXPECT_FALSE(sp().GetWorldSolved());
    for (int i = 0; i < 4; ++i) {
        bool on = false;
        acquisition().GetIllumination(i, &on);
        EXPECT_EQ(on, i == 2) << i;
    }
    slow();
    EXPECT_FALSE(enabled(cal::IDC_NEXT));
}

TEST_F(WizardPages, TheFixturePageShowsTheLightingAndTheWheelNeedsTheCursorInsideAView)
{
    startProcessing();
    auto* p = show<cal::PageWorld>(scratch, calibrated);
    // The library reports the lighting it cycles to, from its thread.
    std::thread library([&] { p->LightingChanged(40, 8); });
    library.join();
    // The call came from another thread, and the label changes only when this thread handles its
    // events, so the test has to pump. The illumination is then read without a second wait: both
    // labels must be up to date by that time.
    ASSERT_TRUE(kvtest::pumpUntil([&] { return text(cal::PageWorld::IDC_EXPOSURE_SHOWN) == "40"; }));
    EXPECT_EQ(text(cal::PageWorld::IDC_ILLUMINATION_SHOWN), "8");

    ASSERT_EQ(p->views().size(), 4u);
    gfx::OpenGlCtrl* view = p->views()[1];
    const wxRect r = view->GetWindow()->GetScreenRect();
    const double zoom = view->GetZoomAbsolute();
    // The top left pixel of the view does not count as inside: no view takes the wheel and the
    // zoom stays. One pixel further in both directions the view takes it and is returned.
    EXPECT_EQ(p->routeMouseWheel(r.GetTopLeft(), 120), nullptr); // on the edge
    EXPECT_EQ(view->GetZoomAbsolute(), zoom);
    EXPECT_EQ(p->routeMouseWheel(r.GetTopLeft() + wxPoint(1, 1), 120), view);
    EXPECT_NE(view->GetZoomAbsolute(), zoom);
}

TEST_F(WizardPages, ExtrinsicLightingModeFourGivesEveryCamera40And8)
{
    startProcessing();
    auto* p = show<cal::PageExtrinsic>(scratch);
    EXPECT_EQ(p->views().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        bool on = false;
        // Before a mode is chosen all four cameras are lit with illumination 4, unlike an
        // intrinsic page, which lights its own camera only.
        EXPECT_EQ(acquisition().GetIllumination(i, &on), 4) << i;
        EXPECT_TRUE(on) << i;
        EXPECT_EQ(text(cal::FourCameraPage::kSerialFields[i]),
                  wxString::Format("%d", acquisition().GetCameraSerialNumber(i)));
        EXPECT_EQ(text(cal::FourCameraPage::kNameFields[i]), cal::wizardCameraName(i));
    }
    chooseLighting(4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(acquisition().GetExposure(i), 40) << i;
        EXPECT_EQ(acquisition().GetIllumination(i, nullptr), 8) << i;
    }
    // The prepared calibration is solved: the page may go on.
    EXPECT_FALSE(enabled(cal::IDC_NEXT));
    slow();
    EXPECT_TRUE(enabled(cal::IDC_NEXT));
    ASSERT_TRUE(kvtest::click(p, cal::IDC_NEXT));
    EXPECT_EQ(p->endCode(), 0x60001);
}

TEST_F(WizardPages, RestartAnsweredNoKeepsThePageAndYesEndsItWithOk)
{
    startProcessing();
    auto* p = show<cal::PageWorld>(scratch, calibrated);
    // The callback stands in for the user and answers the dialog at once. Without it the click
    // would have nobody to close the question.
    modals.setAnswer([](wxDialog&, const kvtest::ModalRecorder::Shown&) { return wxID_NO; });
    ASSERT_TRUE(kvtest::click(p, PageBase::IDC_RESTART));
    ASSERT_EQ(modals.shown().size(), 1u);
    EXPECT_EQ(modals.shown()[0].caption, "Confirm Restart");
    EXPECT_EQ(modals.shown()[0].message,
              "Restarting calibration will erase all existing work.\nAre you sure?");
    EXPECT_TRUE(p->IsShown());
    EXPECT_EQ(p->endCode(), 0);

    modals.setAnswer([](wxDialog&, const kvtest::ModalRecorder::Shown&) { return wxID_YES; });
    ASSERT_TRUE(kvtest::click(p, PageBase::IDC_RESTART));
    // The end code is 1 and not the value of wxID_OK, so code that compares the page's result must
    // not use the wx constant.
    EXPECT_EQ(p->endCode(), 1);
}

TEST_F(WizardPages, TheCaptionButtonOpensTheAboutBoxAndPowerEventsReachTheCameras)
{
    startProcessing();
    auto* p = show<cal::PageExtrinsic>(scratch);
    auto* button = p->captionButton();
    ASSERT_NE(button, nullptr);
    const CaptionRect r = button->logic()->rect();
    std::vector<int> ids;
    std::string date;
    modals.setAnswer([&](wxDialog& d, const kvtest::ModalRecorder::Shown&) {
        // The dialog is looked at inside the answer, while it is open. Its id and the text of the
        // date field are copied out for the checks after the click.
        ids.push_back(d.GetId());
        wxWindow* field = d.FindWindow(PageBase::IDC_ABOUT_FILE_DATE);
        // A missing field gets a marker text, so the check below tells a field that is not there
        // from one whose label is merely empty.
        date = field ? field->GetLabel().utf8_string() : "<missing>";
        return wxID_OK;
    });
    EXPECT_TRUE(button->clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    EXPECT_EQ(ids, std::vector<int>{PageBase::IDD_ABOUT});
    EXPECT_NE(date, "<missing>");
    EXPECT_FALSE(button->logic()->isPressed());

    // Message 4 suspends the simulated cameras and message 18 wakes them again. The two are sent
    // in this order so that the second check sees a real change.
    p->onPowerBroadcast(4);
    EXPECT_TRUE(sim.suspended());
    p->onPowerBroadcast(18);
    EXPECT_FALSE(sim.suspended());
}

TEST_F(WizardPages, AModeChangeAfterThePageIsGoneIsDropped)
{
    startProcessing();
    show<cal::PageWorld>(scratch, calibrated);
    // The completion starts on the change from world to running. The world mode is therefore set
    // while the page still lives, so that only the missing page can keep the question away.
    changeMode(Trevane::ActiveModeWorld);
    closePage();
    changeMode(Trevane::ActiveModeRunning); // the completion would ask
    EXPECT_TRUE(modals.shown().empty());
}

// ---- the completion -----------------------------------------------------------

class WizardCompletion : public WizardPage {
protected:
    BoardServer board;
    void SetUp() override
    {
        // The base set-up runs first and the server starts after it. A failed start stops the test
        // here with the server's own error text.
        WizardPage::SetUp();
        ASSERT_TRUE(board.start()) << board.servers.error();
    }
    // Builds the time part of the saved file names from the fixture's fixed time, with leading
    // zeros and three digits of milliseconds. 5 March 2031, 07:08:09 and 12 ms would give
    // _2031-03-05_07-08-09-012.
    std::string stamp() const
    {
        return kivora::formatText("_%04d-%02d-%02d_%02d-%02d-%02d-%03d", kWorldTime.year, kWorldTime.month,
                                  kWorldTime.day, kWorldTime.hour, kWorldTime.minute, kWorldTime.second,
                                  kWorldTime.millisecond);
    }
    // The world step ends as the library posts it.
    void finishWorldStep()
    {
        changeMode(Trevane::ActiveModeWorld);
        sp().ChangeMode(Trevane::ActiveModeRunning);
    }
};

TEST_F(WizardCompletion, YesSavesAndUploadsBothFilesAndEndsForTheNextUnit)
{
    // The raw data has to be in scratch before the processing starts. The check after the start
    // makes sure it was taken in, since the .dat upload depends on it.
    ASSERT_TRUE(kvtest::writeRawCalibrationData(scratch + "/rawCalibrationData.dat", scratch));
    sim.setClock(CameraSimulator::Clock::Stepped);
    startProcessing(true, "VM-0815");
    ASSERT_FALSE(sp().GetRawCameraCalibrationEmpty());
    kvtest::writeFile(scratch + "/params.xml", "<opencv_storage/>\n");
    kvtest::writeFile(scratch + "/worldCalibration.xml", "<opencv_storage/>\n");
    auto* p = show<cal::PageWorld>(scratch, calibrated);
    // Only the upload question gets Yes. Any other box is closed with OK, so a notice on the way
    // cannot hold up the completion.
    modals.setAnswer([](wxDialog&, const kvtest::ModalRecorder::Shown& shown) {
        return shown.message == "Upload new calibration to Velmora?" ? wxID_YES : wxID_OK;
    });
    finishWorldStep();
    // A page that is still open has end code 0, so any other value means it has ended. The long
    // limit leaves time for a real transfer of both files.
    ASSERT_TRUE(kvtest::pumpUntil([&] { return p->endCode() != 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(p->endCode(), 0x70001);

    const std::string xml = calibrated + "/VM-0815" + stamp() + ".xml";
    const std::string dat = calibrated + "/VM-0815" + stamp() + ".dat";
    ASSERT_TRUE(exists(xml));
    ASSERT_TRUE(exists(dat));
    EXPECT_EQ(kvtest::readFile(board.board("trevane.cal")), kvtest::readFile(xml));
    EXPECT_EQ(kvtest::readFile(board.board("trevane.dat")), kvtest::readFile(dat));
    // Only the first and the last dialog are fixed. Others may appear between them during the
    // upload without breaking the test.
    ASSERT_GE(modals.shown().size(), 2u);
    EXPECT_EQ(modals.shown()[0].caption, "Successful Calibration Completed");
    EXPECT_EQ(modals.shown()[0].message, "Upload new calibration to Velmora?");
    EXPECT_EQ(modals.shown().back().caption, "Calibration Upload");
    EXPECT_EQ(modals.shown().back().message, "Upload Completed.\n\nReady to Calibrate Next Unit");
    // Scratch is ready for the next unit: its start-up files stay.
    EXPECT_TRUE(exists(scratch + "/params.xml"));
    EXPECT_TRUE(exists(scratch + "/completeParams.xml"));
    EXPECT_TRUE(exists(scratch + "/rawCalibrationData.dat"));
    EXPECT_FALSE(exists(scratch + "/worldCalibration.xml"));
    EXPECT_EQ(sp().GetVelmoraSerialNumber(), "");
}

TEST_F(WizardCompletion, TheFileNameComesFromTheSerialAndStaysInCalibrated)
{
    struct Case {
        const char* serial;
        const char* prefix;
    };
    // An empty serial falls back to CameraCal. In "../X" both dots and the slash each become an
    // underscore, which gives "___X" and leaves no path in the name.
    const Case cases[] = {{"VM-0815", "VM-0815"}, {"", "CameraCal"}, {"../X", "___X"}};
    startProcessing(true, "");
    auto* p = show<cal::PageWorld>(scratch, calibrated);
    modals.setAnswer([](wxDialog&, const kvtest::ModalRecorder::Shown&) { return wxID_NO; });
    for (const Case& c : cases) {
        sp().SetVelmoraSerialNumber(c.serial);
        // Cleared before each step, so the wait below sees the question of this case and not the
        // one left from the case before.
        modals.clear();
        finishWorldStep();
        const std::string xml = calibrated + "/" + c.prefix + stamp() + ".xml";
        ASSERT_TRUE(kvtest::pumpUntil([&] { return !modals.shown().empty(); })) << c.serial;
        // The file is checked once the question is up and is there although the answer is No:
        // saving does not depend on uploading. The serial is kept too, unlike after a completed
        // upload.
        EXPECT_TRUE(exists(xml)) << c.serial;
        EXPECT_EQ(sp().GetVelmoraSerialNumber(), c.serial);
        // No: the page stays.
        EXPECT_EQ(p->endCode(), 0) << c.serial;
        EXPECT_TRUE(p->IsShown()) << c.serial;
    }
    // The serial "../X" did not lead out of Calibrated.
    EXPECT_FALSE(exists(calibrated + "/../X" + stamp() + ".xml"));
}

TEST_F(WizardCompletion, ARefusedDataFileKeepsThePageAndCalibrateAsksAgain)
{
    ASSERT_TRUE(kvtest::writeRawCalibrationData(scratch + "/rawCalibrationData.dat", scratch));
    sim.setClock(CameraSimulator::Clock::Stepped);
    startProcessing(true, "VM-0815");
    // The board cannot take the data file: its place leads nowhere.
    std::filesystem::create_symlink("/nonexistent-board-folder/trevane.dat", board.board("trevane.dat"));
    auto* p = show<cal::PageWorld>(scratch, calibrated);
    modals.setAnswer([](wxDialog&, const kvtest::ModalRecorder::Shown& shown) {
        return shown.message == "Upload new calibration to Velmora?" ? wxID_YES : wxID_OK;
    });
    finishWorldStep();
    // Two things are waited for at once: the failure is reported, and it is reported a single
    // time. If the wait runs out, the titles of the dialogs seen are printed.
    ASSERT_TRUE(
        kvtest::pumpUntil([&] { return count("Failure!\n\nCalibration Data not sent to Velmora") == 1; },
                          std::chrono::seconds(60)))
        << ::testing::PrintToString(modals.titles());
    // Gives late events time to arrive. Without it the checks that follow could pass just before a
    // wrongly posted success box or page end.
    kvtest::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(p->endCode(), 0);
    EXPECT_TRUE(p->IsShown());
    EXPECT_FALSE(shownCaption("Calibration Upload"));
    EXPECT_EQ(sp().GetVelmoraSerialNumber(), "VM-0815");

    // "Calibrate" in running mode asks again; No keeps the page.
    modals.clear();
    modals.setAnswer([](wxDialog&, const kvtest::ModalRecorder::Shown&) { return wxID_NO; });
    // Brings the button up to date before the click. The question then comes back without another
    // world step, so the user can retry the upload with the calibration at hand.
    slow();
    ASSERT_TRUE(kvtest::click(p, cal::IDC_NEXT));
    ASSERT_TRUE(kvtest::pumpUntil([&] { return count("Upload new calibration to Velmora?") == 1; }));
    EXPECT_EQ(p->endCode(), 0);
    EXPECT_TRUE(p->IsShown());
}

} // namespace
