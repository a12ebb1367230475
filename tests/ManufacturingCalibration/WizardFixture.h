// The wizard's pages over the real scene processing on the simulated
// cameras, started in the Scratch folder; a page is shown without a modal
// loop, its timers driven by hand and its boxes recorded.
#pragma once

#include "Calibration/CalibrationStartup.h"
#include "Calibration/CalibrationTransfer.h"
#include "Internal/Common/Helpers.h"
#include "ManufacturingCalibration/CalibrationWizard.h"
#include "ManufacturingCalibration/WizardPages.h"
#include "Platform/Camera/CameraSimulator.h"

#include "BoardFileServers.h"
#include "GuiTestKit.h"
#include "PreparedCalibration.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <memory>
#include <string>

namespace wizard {

namespace cal = kivora::calibration;
using kivora::platform::CameraSimulator;

inline bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The time of the prepared world calibration.
inline const Trevane::CalibrationTime kWorldTime{2026, 3, 4, 5, 6, 7, 89};

class WizardPage : public ::testing::Test {
protected:
    CameraSimulator& sim = CameraSimulator::instance();
    std::string scratch = kivora::getKivoraScratchFolder(true);
    std::string calibrated = kivora::getKivoraCalibratedFolder(true);
    kvtest::ManualClock clock;
    kvtest::ModalRecorder modals;
    const std::vector<std::string> noArguments;
    Trevane::SceneProcessing* processing = nullptr;
    cal::PageBase* page = nullptr;

    void SetUp() override
    {
        sim.reset();
        sim.setClock(CameraSimulator::Clock::Stepped);
    }
    void TearDown() override
    {
        closePage();
        delete processing;
        processing = nullptr;
        std::filesystem::remove_all(scratch);
        std::filesystem::remove_all(calibrated);
        sim.reset();
    }

    // The scene processing in Scratch: with the station's calibration (world
    // solved at kWorldTime) in running mode, else in intrinsic mode.
    void startProcessing(bool calibrated = true, const std::string& serial = "VM-0815",
                         const Trevane::SceneProcessing::CalibrationTiming& timing = {})
    {
        if (calibrated) {
            Trevane::CompleteRuntimeParams params;
            params.Rig() = kivora::platform::scene::Rig::displayStation();
            params.VelmoraSerialNumber() = serial;
            params.World().Time() = kWorldTime;
            ASSERT_TRUE(params.Save(scratch + "/completeParams.xml"));
        }
        ASSERT_TRUE(cal::startCalibrationProcessing(processing, {}, scratch.c_str(), nullptr, nullptr,
                                                    &noArguments, timing));
    }
    Trevane::SceneProcessing& sp() { return *processing; }
    Trevane::ImageAcquisition& acquisition() { return *sp().GetImageAcquisition(); }

    // The page, initialised and shown; time moves by hand from here on.
    template <class Page, class... Args> Page* show(Args&&... args)
    {
        auto* p = new Page(processing, std::forward<Args>(args)...);
        page = p;
        p->Show();
        p->OnInitDialog();
        p->fastTimer().Stop();
        p->slowTimer().Stop();
        EXPECT_TRUE(kvtest::pumpUntil([&] { return p->IsShownOnScreen(); }));
        return p;
    }
    void closePage()
    {
        if (page)
            page->destroyPage();
        page = nullptr;
        kvtest::pumpOnce();
    }
    void fast() { kvtest::tick(clock, *page, page->fastTimer(), cal::PageBase::kFastPeriodMs); }
    void slow() { kvtest::tick(clock, *page, page->slowTimer(), cal::PageBase::kSlowPeriodMs); }
    // One frame group, taken by the processing.
    void frame() { kvtest::stepOneFrame(sp()); }
    void framesUntilImages() { kvtest::stepUntilImages(sp()); }
    wxString text(int id)
    {
        wxWindow* w = page->FindWindow(id);
        if (auto* edit = dynamic_cast<wxTextCtrl*>(w))
            return edit->GetValue();
        return w ? w->GetLabel() : wxString("<missing>");
    }
    bool enabled(int id) { return page->FindWindow(id)->IsEnabled(); }
    // A lighting mode chosen as the operator chooses it.
    void chooseLighting(int mode)
    {
        auto* choice = static_cast<wxChoice*>(page->FindWindow(cal::IDC_LIGHTING));
        choice->SetSelection(mode);
        wxCommandEvent event(wxEVT_CHOICE, cal::IDC_LIGHTING);
        event.SetEventObject(choice);
        event.SetInt(mode);
        choice->GetEventHandler()->ProcessEvent(event);
    }
    // The library changes its mode; the page takes it from its queue.
    void changeMode(int mode)
    {
        sp().ChangeMode(mode);
        kvtest::pumpFor(std::chrono::milliseconds(50));
    }
    bool shownCaption(const std::string& caption) const
    {
        for (const auto& shown : modals.shown())
            if (shown.caption == caption)
                return true;
        return false;
    }
    int count(const std::string& message) const
    {
        int n = 0;
        for (const auto& shown : modals.shown())
            n += shown.message == message;
        return n;
    }
};

// The board's SSH server as the board the wizard uploads to.
class BoardServer {
public:
    mvrtest::BoardFileServers servers;

    bool start()
    {
        if (!servers.startSsh())
            return false;
        cal::CalibrationBoardSettings s;
        s.host = "127.0.0.1";
        s.password = mvrtest::BoardFileServers::kPassword;
        s.login = servers.scpLogin();
        cal::setCalibrationBoardSettings(s);
        return true;
    }
    ~BoardServer() { cal::resetCalibrationBoardSettings(); }
    std::string board(const char* name) const { return servers.calibrationFolder() + "/" + name; }
};

} // namespace wizard
