// The calibration window walks the four steps on the grid rig: the
// intrinsic views of each camera, the extrinsic views, the world fixture
// solved by the window's Calibrate button, and the running mode with the
// upload question. The real scene processing runs on the simulated cameras,
// taking a view on every frame so that the stepped cameras need few frames.
#include "CalibrationWindowFixture.h"
#include "GridRig.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>


using calwindow::CameraSimulator;
using calwindow::Dlg;

namespace {

class CalibrationWalk : public calwindow::CalibrationWindow {
protected:
    kvtest::GridRig rig;
    // A view on every frame; views need only differ by the rig's spread.
    static constexpr Trevane::SceneProcessing::CalibrationTiming kEveryFrame{0.0, 8.0};

    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }
    // The mode change as the window has taken it from its queue.
    bool reaches(int mode)
    {
        return kvtest::pumpUntil([&] { return sp().Mode() == mode; }, std::chrono::seconds(120));
    }
};

TEST_F(CalibrationWalk, TheWindowWalksTheFourStepsToTheRunningMode)
{
    // Images while calibrating, as the program's start sets them.
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES", std::string("1"));
    ASSERT_TRUE(sim.configure(rig.station));
    sim.setClock(CameraSimulator::Clock::Stepped);
    start(false, kEveryFrame);
    ASSERT_EQ(sp().Mode(), Trevane::ActiveModeIntrinsic);
    // The acquisition changes to images as the cameras deliver.
    framesUntilImages();
    modals.setAnswer([](wxDialog&, const kvtest::ModalRecorder::Shown&) { return wxID_NO; });

    // Intrinsic: every camera's panel ends solved.
    rig.showIntrinsicViews([&](int n) { frames(n); });
    ASSERT_TRUE(reaches(Trevane::ActiveModeExtrinsic));
    status();
    for (int i = 0; i < 4; ++i) {
        const wxString line = text(kivora::calibration::DisplayElements::IDC_STATUS, dlg->panels()[size_t(i)]);
        EXPECT_TRUE(line.StartsWith("SOLVED")) << i << ": " << line;
    }

    // Extrinsic: the window ticks the manual box and offers Calibrate when
    // the world step begins, and gives the cameras 50 and 15.
    rig.showExtrinsicViews(sp(), [&](int n) { frames(n); });
    ASSERT_TRUE(reaches(Trevane::ActiveModeWorld));
    ASSERT_TRUE(kvtest::pumpUntil([&] {
        return check(Dlg::IDC_MANUAL)->GetValue() && dlg->FindWindow(Dlg::IDC_CALIBRATE)->IsEnabled();
    }));
    ASSERT_TRUE(kvtest::pumpUntil([&] {
        for (int i = 0; i < 4; ++i)
            if (acquisition().GetExposure(i) != 50 || acquisition().GetIllumination(i, nullptr) != 15)
                return false;
        return true;
    }));
    EXPECT_FALSE(sp().GetWorldSolved());

    // World: the fixture on the display, solved by the button.
    rig.fixture.set(rig.fixturePose(sp().GetCompleteRuntimeParams().Startup()));
    frames(3);
    ASSERT_TRUE(kvtest::click(dlg, Dlg::IDC_CALIBRATE));
    frames(1);
    ASSERT_TRUE(reaches(Trevane::ActiveModeRunning));
    // The window asks to upload the new calibration (answered No).
    ASSERT_TRUE(kvtest::pumpUntil([&] {
        for (const auto& shown : modals.shown())
            if (shown.message == "Upload new calibration to Velmora?")
                return true;
        return false;
    }));
    EXPECT_EQ(modals.shown().back().caption, "Calibration Succeeded!");
    EXPECT_TRUE(sp().GetWorldSolved());
    EXPECT_TRUE(dlg->FindWindow(Dlg::IDC_SAVE)->IsEnabled());

    status();
    EXPECT_EQ(dlg->GetTitle(), runningTitle());
    EXPECT_TRUE(calwindow::exists(scratch + "/" + sp().FormFileName(2)));
}

} // namespace
