// The wizard's driver over the real start-up on the simulated cameras: the
// pages' end codes walk it through one unit and back to page 0, where the
// last unit's Scratch files, calibration and serial are gone but the
// start-up files stay; cancelling a page ends it and deletes the scene
// processing.
#include "WizardFixture.h"

#include "GridRig.h"

#include <gtest/gtest.h>

namespace {

using namespace wizard;

class WizardDriver : public WizardPage {
protected:
    std::vector<int> pages;
    std::vector<Trevane::SceneProcessing*> processings;
    cal::WizardOptions options;

    void SetUp() override
    {
        WizardPage::SetUp();
        options.arguments = &noArguments;
        options.clock = &clock;
        options.onPage = [this](cal::PageBase& page) {
            pages.push_back(page.pageIndex());
            processings.push_back(page.sceneProcessing());
        };
    }
    static cal::PageBase& pageOf(wxDialog& dialog) { return dynamic_cast<cal::PageBase&>(dialog); }
};

TEST_F(WizardDriver, EndCodesWalkOneUnitAndBackToPageZeroWithScratchCleared)
{
    // The start-up files the next unit starts from.
    ASSERT_TRUE(kvtest::writeStationCalibration(scratch + "/completeParams.xml"));
    ASSERT_TRUE(Trevane::StartupParams().Save(scratch + "/params.xml"));
    kvtest::writeFile(scratch + "/rawCalibrationData.dat", "not raw data\n");
    // Each wait of the readiness poll sees the cameras deliver a frame group.
    clock.onSleep([&](int64_t) {
        sim.step();
        kvtest::waitFor([&] { return sim.groupsWaiting() == 0 && sim.unreleasedFrames() == 0; });
    });

    std::vector<std::string> unitFiles;
    bool checked = false;
    modals.setAnswer([&](wxDialog& dialog, const kvtest::ModalRecorder::Shown&) {
        cal::PageBase& page = pageOf(dialog);
        Trevane::SceneProcessing& sp = *page.sceneProcessing();
        if (page.pageIndex() == 0 && pages.size() == 1) {
            sp.SetVelmoraSerialNumber("AB12");
            unitFiles = {"VelmoraSN.xml", sp.GetImageProcessing(0)->IntrinsicFileName(),
                         sp.FormFileName(Trevane::ActiveModeExtrinsic),
                         sp.FormFileName(Trevane::ActiveModeWorld)};
            for (const std::string& name : unitFiles)
                kvtest::writeFile(scratch + "/" + name, "<opencv_storage/>\n");
        }
        if (page.pageIndex() == 0 && pages.size() > 1) {
            checked = true;
            for (const char* kept : {"params.xml", "completeParams.xml", "rawCalibrationData.dat"})
                EXPECT_TRUE(exists(scratch + "/" + kept)) << kept;
            for (const std::string& name : unitFiles)
                EXPECT_FALSE(exists(scratch + "/" + name)) << name;
            EXPECT_EQ(sp.GetVelmoraSerialNumber(), "");
            return int(wxID_CANCEL);
        }
        const int codes[] = {0x10001, 0x20001, 0x30001, 0x40001, 0x50001, 0x60001, 0x70001, 1};
        return codes[page.pageIndex()];
    });
    EXPECT_EQ(cal::runCalibrationWizard(options), 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(pages, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
    ASSERT_EQ(processings.size(), 9u);
    // The same cameras keep the scene processing.
    for (Trevane::SceneProcessing* p : processings)
        EXPECT_EQ(p, processings[0]);
}

TEST_F(WizardDriver, EscapeOnAPageEndsTheWizardAndDeletesTheSceneProcessing)
{
    ASSERT_TRUE(kvtest::writeStationCalibration(scratch + "/completeParams.xml"));
    modals.setAnswer([&](wxDialog& dialog, const kvtest::ModalRecorder::Shown&) {
        cal::PageBase& page = pageOf(dialog);
        if (page.pageIndex() < 3)
            return cal::pageEndCode(page.pageIndex() + 1);
        return modals.letThrough(dialog, [](wxDialog& d) { kvtest::key(&d, WXK_ESCAPE); });
    });
    EXPECT_EQ(cal::runCalibrationWizard(options), 0);
    EXPECT_EQ(pages, (std::vector<int>{0, 1, 2, 3}));
    // Stepped cameras never report ready: page 0 polled twenty times.
    EXPECT_EQ(clock.sleeps(), std::vector<int64_t>(20, 100));
    // The scene processing and its cameras are gone: the simulator takes a
    // new scene only while no synchroniser exists.
    EXPECT_TRUE(sim.configure(kivora::platform::scene::Scene::displayStation()));
}

// The wizard on the grid rig, one unit from the serial number to the next
// unit's page, uploading to the board's SSH server.
TEST_F(WizardDriver, OneUnitOnTheGridRigEndsOnTheBoard)
{
    kvtest::ScopedEnv images("KIVORA_ACQUISITION_IMAGES", std::string("1"));
    BoardServer board;
    ASSERT_TRUE(board.start()) << board.servers.error();
    kvtest::GridRig rig;
    ASSERT_TRUE(sim.configure(rig.station));
    sim.setClock(CameraSimulator::Clock::Stepped);
    options.timing = {0.0, 8.0}; // a view on every frame
    Trevane::SceneProcessing* sp = nullptr;
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i)
            kvtest::stepOneFrame(*sp);
    };
    auto goOn = [&](wxDialog& d) {
        ASSERT_TRUE(kvtest::pumpUntilInSlices([&] { return d.FindWindow(cal::IDC_NEXT)->IsEnabled(); },
                                      std::chrono::seconds(60)));
        ASSERT_TRUE(kvtest::click(&d, cal::IDC_NEXT));
    };
    bool reached = false;
    const auto limit = std::chrono::seconds(600);
    modals.setAnswer([&](wxDialog& dialog, const kvtest::ModalRecorder::Shown& shown) -> int {
        auto* page = dynamic_cast<cal::PageBase*>(&dialog);
        if (!page)
            return shown.message == "Upload new calibration to Velmora?" ? wxID_YES : wxID_OK;
        sp = page->sceneProcessing();
        switch (page->pageIndex()) {
        case 0:
            return modals.letThrough(
                dialog,
                [&](wxDialog& d) {
                    // Images once the acquisition reads the flag again.
                    kvtest::stepUntilImages(*sp);
                    ASSERT_TRUE(kvtest::type(&d, cal::IDC_SERIAL_EDIT, "vm-e2e"));
                    ASSERT_TRUE(kvtest::click(&d, cal::IDC_NEXT));
                },
                limit);
        case 1:
        case 2:
        case 3:
        case 4:
            return modals.letThrough(
                dialog,
                [&, camera = cal::cameraOfPage(page->pageIndex())](wxDialog& d) {
                    rig.showIntrinsicViewsOf(camera, frames);
                    goOn(d);
                },
                limit);
        case 5:
            return modals.letThrough(
                dialog,
                [&](wxDialog& d) {
                    rig.showExtrinsicViews(*sp, frames);
                    goOn(d);
                },
                limit);
        case 6:
            return modals.letThrough(
                dialog,
                [&](wxDialog& d) {
                    ASSERT_TRUE(kvtest::pumpUntilInSlices([&] { return sp->Mode() == Trevane::ActiveModeWorld; }));
                    rig.fixture.set(rig.fixturePose(sp->GetCompleteRuntimeParams().Startup()));
                    frames(3);
                    ASSERT_TRUE(kvtest::pumpUntilInSlices([&] { return d.FindWindow(cal::IDC_NEXT)->IsEnabled(); }));
                    ASSERT_TRUE(kvtest::click(&d, cal::IDC_NEXT));
                    frames(1);
                    // The completion saves, asks, uploads and ends the page.
                    kvtest::pumpUntilInSlices([&] { return !d.IsModal(); }, std::chrono::seconds(120));
                },
                limit);
        default:
            reached = true;
            return int(wxID_CANCEL);
        }
    });
    EXPECT_EQ(cal::runCalibrationWizard(options), 0);
    EXPECT_TRUE(reached);
    EXPECT_EQ(pages, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    const std::vector<std::string> titles = modals.titles();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Calibration Upload"), titles.end());
    ASSERT_TRUE(exists(board.board("trevane.cal")));
    ASSERT_TRUE(exists(board.board("trevane.dat")));
    // The saved calibration is the uploaded one.
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(calibrated))
        saved.push_back(entry.path().string());
    ASSERT_EQ(saved.size(), 2u);
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(kvtest::readFile(board.board("trevane.dat")), kvtest::readFile(saved[0]));
    EXPECT_EQ(kvtest::readFile(board.board("trevane.cal")), kvtest::readFile(saved[1]));
    EXPECT_EQ(std::filesystem::path(saved[1]).filename().string().rfind("VM-E2E_", 0), 0u) << saved[1];
}

} // namespace
