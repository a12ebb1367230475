// The camera calibration window started in the Scratch folder over the
// simulated cameras, with its timers driven by hand and its boxes and file
// choosers recorded.
#pragma once

#include "Calibration/TrevaneCalibrationDlg.h"
#include "DialogBase/ChooserRunners.h"
#include "Internal/Common/Helpers.h"
#include "Platform/Camera/CameraSimulator.h"

#include "GuiTestKit.h"
#include "PreparedCalibration.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace calwindow {

using Dlg = kivora::calibration::TrevaneCalibrationDlg;
using kivora::platform::CameraSimulator;

inline bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The window started in the Scratch folder, its timers driven by hand.
class CalibrationWindow : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    std::string scratch = kivora::getKivoraScratchFolder(true);
    kvtest::ManualClock clock;
    kvtest::ModalRecorder modals;
    kvtest::ChooserRecorder choosers;
    kivora::FileChooserRunner savedChooser = kivora::fileChooserRunner();
    Dlg* dlg = nullptr;

    void SetUp() override
    {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
        Dlg::exitFunction() = [](int code) { ADD_FAILURE() << "the program would end with " << code; };
        kivora::fileChooserRunner() = choosers.fileRunner();
    }
    void TearDown() override
    {
        if (dlg) {
            dlg->Destroy();
            kvtest::pumpOnce();
        }
        kivora::fileChooserRunner() = savedChooser;
        std::filesystem::remove_all(scratch);
        sim.reset();
    }

    // Starts the window; a complete calibration in Scratch puts it in
    // running mode.
    void start(bool calibrated = true, const Trevane::SceneProcessing::CalibrationTiming& timing = {})
    {
        if (calibrated) {
            ASSERT_TRUE(kvtest::writeStationCalibration(scratch + "/completeParams.xml"));
        }
        dlg = new Dlg(timing);
        dlg->Show();
        ASSERT_TRUE(dlg->OnInitDialog());
        ASSERT_NE(dlg->sceneProcessing(), nullptr);
        // Time moves by hand from here on.
        dlg->refreshTimer().Stop();
        dlg->statusTimer().Stop();
        ASSERT_TRUE(kvtest::pumpUntil([&] { return dlg->IsShownOnScreen(); }));
    }
    Trevane::SceneProcessing& sp() { return *dlg->sceneProcessing(); }
    // The status title of running mode with the library's values.
    wxString runningTitle()
    {
        char title[256];
        std::snprintf(
            title, sizeof title,
            "KvTrevane Test Application: Extrinsics Calibrated  : RMS(%6.2f) Image Sets Used(%2d) : "
            "World Fixtured  : RMS(%6.2f)",
            sp().ExtrinsicRmsError(), sp().ExtrinsicImageSetsUsed(), sp().WorldRmsError());
        return title;
    }
    Trevane::ImageAcquisition& acquisition() { return *sp().GetImageAcquisition(); }
    void status() { kvtest::tick(clock, *dlg, dlg->statusTimer(), Dlg::kStatusPeriodMs); }
    void refresh() { kvtest::tick(clock, *dlg, dlg->refreshTimer(), Dlg::kRefreshPeriodMs); }
    // One frame group, taken by the processing.
    void frame() { kvtest::stepOneFrame(sp()); }
    void framesUntilImages() { kvtest::stepUntilImages(sp()); }
    wxString text(int id, wxWindow* in = nullptr)
    {
        wxWindow* w = (in ? in : dlg)->FindWindow(id);
        if (auto* edit = dynamic_cast<wxTextCtrl*>(w))
            return edit->GetValue();
        return w ? w->GetLabel() : wxString("<missing>");
    }
    wxTextCtrl* edit(int id) { return static_cast<wxTextCtrl*>(dlg->FindWindow(id)); }
    wxCheckBox* check(int id) { return static_cast<wxCheckBox*>(dlg->FindWindow(id)); }
    // The library posts a mode change; the window takes it from its queue.
    void changeMode(int mode)
    {
        sp().ChangeMode(mode);
        kvtest::pumpFor(std::chrono::milliseconds(50));
    }
};

} // namespace calwindow
