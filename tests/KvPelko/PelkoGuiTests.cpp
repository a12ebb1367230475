// The tracking viewer under Xvfb against the tracking server in this
// process: the overlays of the three targets on empty views (read back
// with glReadPixels), the station and stylus fields, the version table; the
// server's button, tap and touch-strip events reaching the check boxes
// through the private messages, and not while a view is maximised; the
// service commands reaching the server and the board; the support-data
// group with its folder, its list and its messages, the real server's
// answer and a server that does not answer within the wait.
#include "BoardFileServers.h"
#include "Internal/Reporting/Logger.h"
#include "KvPelko/PelkoRules.h"
#include "DialogBase/ChooserRunners.h"
#include "KvPelko/kivoraPelkoDlg.h"
#include "KvVexalBase/VexalEvents.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "ViewerGuiSupport.h"
#include "ViewerServer.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/glcanvas.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <filesystem>
#include <regex>

using namespace kivora;
using namespace kivora::viewers;
using namespace kvtest;
using namespace viewertest;
using namespace std::chrono_literals;
using D = kivoraPelkoDlg;

namespace {

std::string text(wxWindow* dialog, int id)
{
    wxWindow* control = dialog->FindWindow(id);
    return control ? shownText(control).utf8_string() : std::string("<no control>");
}

bool checked(wxWindow* dialog, int id)
{
    auto* box = dynamic_cast<wxCheckBox*>(dialog->FindWindow(id));
    return box && box->GetValue();
}

class PelkoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << server.error();
        server.setSerials("SYS-0077", "LCD-0123");
    }
    void TearDown() override
    {
        if (m_dialog) {
            m_dialog->Close(true);
            pumpUntil([&] { return !m_dialog; }, 10s);
        }
        kivora::folderChooserRunner() = m_folderRunner;
        kivora::fileChooserRunner() = m_filesRunner;
    }
    kivoraPelkoDlg* open(int longRequestWaitMs = 90000)
    {
        m_factory = std::make_unique<ClientFactoryScope>(longRequestWaitMs);
        auto* dialog = new kivoraPelkoDlg("-STACKWALK=FALSE");
        m_dialog = dialog;
        showDialog(*dialog);
        return dialog;
    }
    // Open and wait until the tick has shown the station's serial.
    kivoraPelkoDlg* openRunning(int longRequestWaitMs = 90000)
    {
        kivoraPelkoDlg* dialog = open(longRequestWaitMs);
        EXPECT_TRUE(m_dialog);
        EXPECT_TRUE(pumpUntil([&] { return dialog->tickRunning() && text(dialog, 1116) == "SYS-0077"; }, 30s));
        return dialog;
    }
    void fireButton(int kind, int bits)
    {
        server.handler().FireStylusButtonEvent(mvr::StylusButtonEvent(kind, bits, mvr::Pose{}, 0.0f, 1.0));
    }
    void fireTap(int kind) { server.handler().FireStylusTapEvent(mvr::StylusTapEvent(kind, mvr::Pose{}, 0.0f, 1.0)); }
    void fireSlider(int kind)
    {
        server.handler().FireStylusSliderEvent(mvr::StylusSliderEvent(kind, 0.5f, kind == 3, mvr::Pose{}, 1.0));
    }
    // Waits until the dialog has handled every message posted so far: a
    // marker event fired last toggles 1129, whose state it then waits for.
    void settle(kivoraPelkoDlg* dialog)
    {
        const bool before = checked(dialog, D::IDC_TAP_DOUBLE);
        fireTap(1);
        ASSERT_TRUE(pumpUntil([&] { return checked(dialog, D::IDC_TAP_DOUBLE) != before; }));
    }

    ViewerServer server;
    ModalRecorder recorder;
    std::unique_ptr<ClientFactoryScope> m_factory;
    wxWeakRef<wxDialog> m_dialog;
    kivora::FolderChooserRunner m_folderRunner = kivora::folderChooserRunner();
    kivora::FileChooserRunner m_filesRunner = kivora::fileChooserRunner();
};

TEST_F(PelkoTest, OverlaysOnEmptyViewsWithTheStationStylusAndVersionFields)
{
    Bytes block = trackingBlock();
    setRegionQuad(block, 2, {50, 60, 590, 60, 590, 420, 50, 420});
    for (int c : {0, 1, 3})
        setRegionRect(block, c, 64, 48, 512, 384);
    ASSERT_TRUE(server.storeTrackingData(block));
    Bytes stylus = trackables(), glasses = trackables(), secondary = trackables();
    setMarker(stylus, 3, 2, 300, 200);
    setMarker(glasses, 0, 0, 200, 150);
    setMarker(secondary, 1, 3, 440, 330);
    ASSERT_TRUE(server.storePose(mvr::kStoreGlasses, poseRecord(0.125f, -0.25f, 0.5f, 10, 20, -30)));
    ASSERT_TRUE(server.storePose(mvr::kStoreSecondary, poseRecord(1.0f, 2.0f, 3.0f, 4, 5, 6)));
    ASSERT_TRUE(server.storeTrackables(mvr::kStoreStylus, stylus));
    ASSERT_TRUE(server.storeTrackables(mvr::kStoreGlasses, glasses));
    ASSERT_TRUE(server.storeTrackables(mvr::kStoreSecondary, secondary));

    kivoraPelkoDlg* dialog = openRunning();
    ASSERT_TRUE(m_dialog);
    EXPECT_EQ(dialog->GetTitle(), "Kivora Pelko Viewer svn-38822-build-28");
    EXPECT_EQ(m_factory->specs().at(0).name, "Pelko");
    EXPECT_TRUE(m_factory->specs().at(0).imageChannel);
    ASSERT_EQ(dialog->targetSlots().size(), 3u);

    // The station.
    EXPECT_TRUE(pumpUntil([&] { return text(dialog, D::IDC_LCD_SN) == "LCD-0123"; }));
    const uint32_t edid = dialog->client()->getFirstDisplaySerialNumber();
    EXPECT_EQ(text(dialog, D::IDC_LCD_EDID), std::to_string(edid));
    EXPECT_EQ(text(dialog, D::IDC_EDID_DIGITS), edidLastDigits(edid));
    EXPECT_TRUE(pumpUntil([&] {
        double temperature = 0;
        std::memcpy(&temperature, dialog->stationRecord() + 24, 8);
        return text(dialog, D::IDC_TEMPERATURE) == formatText("%6.3f", temperature);
    }));
    // The stylus: model, serial, location and touch strip as the server has them.
    EXPECT_TRUE(std::regex_match(text(dialog, D::IDC_STYLUS_MODEL), std::regex("0x[0-9A-F]{4}")))
        << text(dialog, D::IDC_STYLUS_MODEL);
    EXPECT_FALSE(text(dialog, D::IDC_STYLUS_SN).empty());
    const std::regex twoDecimals(" *-?[0-9]+\\.[0-9]{2}");
    for (int id : {D::IDC_STYLUS_X, D::IDC_STYLUS_Y, D::IDC_STYLUS_Z, D::IDC_SLIDER})
        EXPECT_TRUE(std::regex_match(text(dialog, id), twoDecimals)) << id << ": " << text(dialog, id);
    EXPECT_TRUE(dialog->FindWindow(D::IDC_STYLUS_X)->IsShown());
    // The glasses and the secondary device in their hidden fields.
    const struct {
        int id;
        const char* shown;
    } hidden[] = {{D::IDC_GLASSES_X, " 0.12"},   {D::IDC_GLASSES_Y, "-0.25"},  {D::IDC_GLASSES_Z, " 0.50"},
                  {D::IDC_GLASSES_ROLL, "10.00"}, {D::IDC_GLASSES_YAW, "-30.00"}, {D::IDC_SECONDARY_X, " 1.00"},
                  {D::IDC_SECONDARY_Z, " 3.00"}, {D::IDC_SECONDARY_PITCH, " 5.00"}};
    for (const auto& h : hidden) {
        EXPECT_EQ(text(dialog, h.id), h.shown) << h.id;
        EXPECT_FALSE(dialog->FindWindow(h.id)->IsShown()) << h.id;
    }
    // The version table from the server's collection.
    mvr::VersionCollection versions{};
    ASSERT_TRUE(dialog->client()->getVersionCollection(versions));
    ASSERT_TRUE(pumpUntil([&] { return !text(dialog, 1143).empty(); }));
    for (const VersionRow& row : versionRows()) {
        const mvr::VersionEntryTexts t = mvr::formatVersionEntry(versions.entries[row.entry]);
        EXPECT_EQ(text(dialog, row.versionId), t.version) << row.caption;
        EXPECT_EQ(text(dialog, row.dateId), t.date) << row.caption;
        EXPECT_EQ(text(dialog, row.descriptionId), t.description) << row.caption;
    }

    // The overlays, without camera images.
    ASSERT_TRUE(pumpUntil([&] { return viewsOnScreen(*dialog); }));
    const long ticks = dialog->tickCount();
    ASSERT_TRUE(pumpUntil([&] { return dialog->tickCount() > ticks + 2; }));
    struct Spot {
        const char* what;
        int camera;
        double x, y;
        std::function<bool(const Rgb&)> test;
    };
    const Spot spots[] = {
        {"stylus marker", 2, 300, 200, isGreen},
        {"quad bottom edge", 2, 320, 420, isWhite},
        {"glasses marker", 0, 200, 150, isBlue},
        {"rectangle left edge", 0, 64, 240, isWhite},
        {"secondary marker", 3, 440, 330, isOrange},
        {"no image: black", 1, 320, 240, [](const Rgb& c) { return c.r < 20 && c.g < 20 && c.b < 20; }},
    };
    {
        std::lock_guard lock(dialog->viewLock());
        for (const Spot& s : spots) {
            const wxImage image = grab(dialog->view(s.camera));
            const wxPoint p = windowPoint(dialog->view(s.camera), s.x, s.y);
            EXPECT_TRUE(anyNear(image, p.x, p.y, 2, s.test))
                << s.what << " at " << p.x << "," << p.y << ": " << describe(pixelAt(image, p.x, p.y));
        }
    }
    // What the picture shows: the overlays as presented on screen.
    expectPictureShows(*dialog, "KvPelko.png",
                       {{"stylus marker", 2, 300, 200, isGreen},
                        {"glasses marker", 0, 200, 150, isBlue},
                        {"secondary marker", 3, 440, 330, isOrange},
                        {"quad bottom edge", 2, 320, 420, isWhite}});
    EXPECT_TRUE(recorder.shown().empty());
}

TEST_F(PelkoTest, TheServersStylusEventsSetTheChecksAndAreIgnoredWhileAViewIsMaximised)
{
    kivoraPelkoDlg* dialog = openRunning();
    ASSERT_TRUE(m_dialog);
    // Buttons: bits 0 and 2 check 1123 and 1125 and leave 1124.
    fireButton(0, 0b101);
    ASSERT_TRUE(pumpUntil([&] { return checked(dialog, D::IDC_BUTTON0) && checked(dialog, D::IDC_BUTTON2); }));
    EXPECT_FALSE(checked(dialog, D::IDC_BUTTON1));
    fireButton(1, 0b001);
    ASSERT_TRUE(pumpUntil([&] { return !checked(dialog, D::IDC_BUTTON0); }));
    EXPECT_TRUE(checked(dialog, D::IDC_BUTTON2));

    // Taps: each single tap toggles 1128, so two leave it as it was.
    fireTap(0);
    ASSERT_TRUE(pumpUntil([&] { return checked(dialog, D::IDC_TAP_SINGLE); }));
    fireTap(0);
    fireTap(0);
    settle(dialog);
    EXPECT_TRUE(checked(dialog, D::IDC_TAP_SINGLE));
    // Press, hold, release clears both, a later hold sets H again.
    fireTap(2);
    fireTap(4);
    ASSERT_TRUE(pumpUntil([&] { return checked(dialog, D::IDC_TAP_PRESS) && checked(dialog, D::IDC_TAP_HOLD); }));
    fireTap(3);
    ASSERT_TRUE(pumpUntil([&] { return !checked(dialog, D::IDC_TAP_PRESS) && !checked(dialog, D::IDC_TAP_HOLD); }));
    fireTap(4);
    ASSERT_TRUE(pumpUntil([&] { return checked(dialog, D::IDC_TAP_HOLD); }));
    EXPECT_FALSE(checked(dialog, D::IDC_TAP_PRESS));

    // The touch strip: press, hold, release; taps counted in the labels.
    fireSlider(3);
    fireSlider(5);
    ASSERT_TRUE(pumpUntil([&] { return checked(dialog, D::IDC_SLIDER_PRESS) && checked(dialog, D::IDC_SLIDER_HOLD); }));
    fireSlider(4);
    ASSERT_TRUE(
        pumpUntil([&] { return !checked(dialog, D::IDC_SLIDER_PRESS) && !checked(dialog, D::IDC_SLIDER_HOLD); }));
    EXPECT_EQ(text(dialog, D::IDC_SLIDER_SINGLE), "1");
    EXPECT_EQ(text(dialog, D::IDC_SLIDER_DOUBLE), "2");
    for (int i = 0; i < 3; ++i)
        fireSlider(1);
    fireSlider(2);
    fireSlider(0);  // a move changes nothing
    ASSERT_TRUE(pumpUntil([&] { return text(dialog, D::IDC_SLIDER_SINGLE) == "3"; }));
    ASSERT_TRUE(pumpUntil([&] { return text(dialog, D::IDC_SLIDER_DOUBLE) == "1"; }));
    EXPECT_EQ(dialog->sliderSingleTaps(), 3);

    // Maximised: nothing is counted or set, and the fields stay.
    ASSERT_TRUE(pumpUntil([&] { return viewsOnScreen(*dialog); }));
    doubleClick(dialog->view(2));
    ASSERT_TRUE(dialog->isMaximised());
    EXPECT_EQ(dialog->view(2).GetWindow()->GetRect(), wxRect(wxPoint(0, 0), dialog->GetClientSize()));
    fireSlider(1);
    fireButton(0, 0b010);
    fireTap(2);
    server.setSerials("SYS-0078", "LCD-0123");
    const long ticks = dialog->tickCount();
    ASSERT_TRUE(pumpUntil([&] { return dialog->tickCount() > ticks + 10; }));
    EXPECT_EQ(dialog->sliderSingleTaps(), 3);
    EXPECT_EQ(text(dialog, D::IDC_SLIDER_SINGLE), "3");
    EXPECT_FALSE(checked(dialog, D::IDC_BUTTON1));
    EXPECT_FALSE(checked(dialog, D::IDC_TAP_PRESS));
    EXPECT_EQ(text(dialog, 1116), "SYS-0077");
    // Put back: the fields and the counts go on.
    doubleClick(dialog->view(2));
    ASSERT_FALSE(dialog->isMaximised());
    EXPECT_EQ(dialog->view(2).GetWindow()->GetRect(), wxRect(10, 298, 320, 240));
    ASSERT_TRUE(pumpUntil([&] { return text(dialog, 1116) == "SYS-0078"; }));
    fireSlider(1);
    ASSERT_TRUE(pumpUntil([&] { return text(dialog, D::IDC_SLIDER_SINGLE) == "4"; }));
}

TEST_F(PelkoTest, TheServiceCommandsReachTheServerAndTheBoard)
{
    kivoraPelkoDlg* dialog = openRunning();
    ASSERT_TRUE(m_dialog);
    const size_t reloads = server.tracking().count("ApplySettings(0)");
    click(dialog, D::IDC_REFRESH_XML);
    EXPECT_TRUE(kvtest::waitFor([&] { return server.tracking().count("ApplySettings(0)") > reloads; }));
    click(dialog, D::IDC_RESET_TRACKING);
    EXPECT_TRUE(kvtest::waitFor([&] { return server.tracking().count("SetTrackingReady(0)") > 0; }));
    // The restart goes through the service, which does not exist here: the
    // dialog shows nothing and goes on.
    click(dialog, D::IDC_RESTART_SERVICE);
    const long ticks = dialog->tickCount();
    ASSERT_TRUE(pumpUntil([&] { return dialog->tickCount() > ticks + 2; }));
    server.board().clearRequests();
    click(dialog, D::IDC_RESET_DISPLAY);
    EXPECT_TRUE(server.board().waitForRequest(kvsim::req::Reboot));
    EXPECT_TRUE(recorder.shown().empty());
}

TEST_F(PelkoTest, SupportDataFolderListMessagesAndTheServersAnswer)
{
    kvtest::LogCapture log;
    kvtest::TempDir dir;
    kivoraPelkoDlg* dialog = openRunning(2000);
    ASSERT_TRUE(m_dialog);
    // The defaults: "Segmented", the log folder.
    auto* type = dynamic_cast<wxChoice*>(dialog->FindWindow(D::IDC_SUPPORT_IMAGE_TYPE));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetSelection(), 0);
    EXPECT_EQ(type->GetString(0), "Segmented");
    EXPECT_EQ(type->GetString(1), "Greyscale");
    EXPECT_EQ(text(dialog, D::IDC_SUPPORT_DIRECTORY), kivora::Logger::getInstance()->getLogDirectory());

    // Browse: the browser starts at the field's folder; cancelling keeps it.
    std::vector<std::string> starts;
    std::string answer;
    kivora::folderChooserRunner() = [&](kivora::FolderChooser& d) {
        starts.push_back(d.startFolder().utf8_string() + "|" + d.GetMessage().utf8_string());
        return wxString::FromUTF8(answer);
    };
    click(dialog, D::IDC_SUPPORT_BROWSE);
    EXPECT_EQ(text(dialog, D::IDC_SUPPORT_DIRECTORY), kivora::Logger::getInstance()->getLogDirectory());
    answer = dir.path();
    click(dialog, D::IDC_SUPPORT_BROWSE);
    EXPECT_EQ(text(dialog, D::IDC_SUPPORT_DIRECTORY), dir.path());
    EXPECT_TRUE(dialog->FindWindow(D::IDC_SUPPORT_SAVE)->IsEnabled());
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], kivora::Logger::getInstance()->getLogDirectory() + "|Save Debug Images Directory");
    // An empty field: the browser starts at the variable's folder, quotes removed.
    {
        kvtest::ScopedEnv variable("KIVORA_VEXAL_LOG_DIRECTORY", "\"" + dir.path() + "\"");
        dynamic_cast<wxTextCtrl*>(dialog->FindWindow(D::IDC_SUPPORT_DIRECTORY))->ChangeValue("");
        answer.clear();
        click(dialog, D::IDC_SUPPORT_BROWSE);
        EXPECT_EQ(starts.back(), dir.path() + "|Save Debug Images Directory");
        EXPECT_EQ(text(dialog, D::IDC_SUPPORT_DIRECTORY), "");
    }

    // Add: a file twice (any case) stays one entry; no more than 25; the
    // dialog shows hidden files.
    std::vector<wxArrayString> chosen;
    std::vector<std::string> titles;
    kivora::fileChooserRunner() = [&](wxFileDialog& d) {
        titles.push_back(d.GetMessage().utf8_string() + "|" + d.GetWildcard().utf8_string());
        // Many files, hidden ones too, each of which must exist.
        EXPECT_TRUE(d.HasFdFlag(wxFD_OPEN) && d.HasFdFlag(wxFD_MULTIPLE) && d.HasFdFlag(wxFD_FILE_MUST_EXIST) &&
                    d.HasFdFlag(wxFD_SHOW_HIDDEN));
        wxArrayString next = chosen.front();
        chosen.erase(chosen.begin());
        return next;
    };
    const std::string first = dir.file("Notes.txt");
    kvtest::writeFile(first, "notes");
    wxArrayString twice;
    twice.Add(wxString::FromUTF8(first));
    twice.Add(wxString::FromUTF8(dir.file("NOTES.TXT")));
    chosen.push_back(twice);
    click(dialog, D::IDC_SUPPORT_ADD);
    EXPECT_EQ(dialog->additionalFiles(), std::vector<std::string>{first});
    EXPECT_EQ(titles.at(0), "Add files to Save Data archive|All Files (*.*)|*.*");
    wxArrayString many;
    for (int i = 0; i < 26; ++i)
        many.Add(wxString::FromUTF8(dir.file("f" + std::to_string(i))));
    chosen.push_back(many);
    click(dialog, D::IDC_SUPPORT_ADD);
    EXPECT_EQ(dialog->additionalFiles().size(), 25u);
    ASSERT_EQ(recorder.shown().size(), 1u);
    EXPECT_EQ(recorder.shown()[0].caption, "Add files to Save Data archive");
    EXPECT_NE(recorder.shown()[0].message.find(dir.file("f24")), std::string::npos);
    click(dialog, D::IDC_SUPPORT_CLEAR);
    EXPECT_TRUE(dialog->additionalFiles().empty());
    chosen.push_back(twice);
    click(dialog, D::IDC_SUPPORT_ADD);
    recorder.clear();

    auto* directory = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(D::IDC_SUPPORT_DIRECTORY));
    // An empty folder: nothing happens, the tick goes on.
    directory->ChangeValue("");
    EXPECT_FALSE(dialog->OnBnClickedBtnSaveDebugData());
    EXPECT_TRUE(recorder.shown().empty());
    EXPECT_TRUE(dialog->tickRunning());
    // 261 characters are refused before anything is sent.
    const std::string tooLong = "/" + std::string(260, 'd');
    directory->ChangeValue(tooLong);
    click(dialog, D::IDC_SUPPORT_SAVE);
    ASSERT_EQ(recorder.shown().size(), 1u);
    EXPECT_EQ(recorder.shown()[0].caption, "Download Error");
    EXPECT_EQ(recorder.shown()[0].message, "Path to the folder,\"" + tooLong + "\", is longer than 260 characters.");
    EXPECT_TRUE(log.contains("DEV ERROR Path to the folder,")) << log.text();
    EXPECT_TRUE(dialog->tickRunning());

    // 260 characters are sent; the server, which cannot fetch the board's
    // logs here, answers with an empty record: the failure shows, the list
    // stays and the output stays empty.
    recorder.clear();
    directory->ChangeValue(std::string(tooLong, 0, 260));
    EXPECT_FALSE(dialog->OnBnClickedBtnSaveDebugData());
    ASSERT_EQ(recorder.shown().size(), 1u);
    EXPECT_EQ(recorder.shown()[0].caption, "Download Error");
    EXPECT_EQ(recorder.shown()[0].message, "Failed to download the file: ");
    EXPECT_TRUE(log.contains("DEV ERROR Failed to download the file: ")) << log.text();
    EXPECT_EQ(dialog->additionalFiles(), std::vector<std::string>{first});
    EXPECT_EQ(text(dialog, D::IDC_SUPPORT_OUTPUT), "");
    EXPECT_TRUE(dialog->tickRunning());

    // No answer within the wait (the server held): the same failure, and the
    // tick runs again afterwards.
    recorder.clear();
    directory->ChangeValue(wxString::FromUTF8(dir.path()));
    type->SetSelection(1);
    {
        std::lock_guard hold(server.handler().lock());
        EXPECT_FALSE(dialog->OnBnClickedBtnSaveDebugData());
    }
    ASSERT_EQ(recorder.shown().size(), 1u);
    EXPECT_EQ(recorder.shown()[0].message, "Failed to download the file: ");
    EXPECT_EQ(dialog->additionalFiles().size(), 1u);
    EXPECT_TRUE(dialog->tickRunning());
    const long ticks = dialog->tickCount();
    EXPECT_TRUE(pumpUntil([&] { return dialog->tickCount() > ticks + 2; }));
}

// The whole road with the real server's bundle: the board's logs come
// from the board's FTP server, the server gathers them with its own logs,
// the debug images and the listed file into an archive in the chosen
// folder, and the viewer shows its path and empties the list.
TEST(PelkoBundle, TheServersArchiveIsShownAndTheListEmptied)
{
    mvrtest::BoardFileServers files;
    ASSERT_TRUE(files.startFtp()) << files.error();
    kvtest::TempDir board;
    kvtest::writeFile(board.file("fenna.log"), "board log line\n");
    kvtest::Child tar("/usr/bin/tar", {"-cf", files.ftpRoot() + "/kind7.bin", "-C", board.path(), "fenna.log"});
    ASSERT_EQ(tar.wait(), 0) << tar.output();
    ViewerServer::Options options;
    options.boardFtp = files.ftpLogin();
    options.boardFileRoot = files.ftpRoot();
    ViewerServer server(options);
    ASSERT_TRUE(server.ok()) << server.error();
    server.setSerials("SYS-0077", "LCD-0123");

    kvtest::LogCapture log;
    ModalRecorder recorder;
    ClientFactoryScope factory;
    wxWeakRef<wxDialog> alive;
    auto* dialog = new kivoraPelkoDlg(nullptr);
    alive = dialog;
    showDialog(*dialog);
    ASSERT_TRUE(pumpUntil([&] { return dialog->tickRunning() && text(dialog, 1116) == "SYS-0077"; }, 30s));

    kvtest::TempDir out;
    const std::string extra = out.file("notes.txt");
    kvtest::writeFile(extra, "what the user saw");
    const kivora::FileChooserRunner previous = kivora::fileChooserRunner();
    kivora::fileChooserRunner() = [&](wxFileDialog&) {
        wxArrayString paths;
        paths.Add(wxString::FromUTF8(extra));
        return paths;
    };
    click(dialog, D::IDC_SUPPORT_ADD);
    kivora::fileChooserRunner() = previous;
    ASSERT_EQ(dialog->additionalFiles().size(), 1u);
    dynamic_cast<wxTextCtrl*>(dialog->FindWindow(D::IDC_SUPPORT_DIRECTORY))->ChangeValue(wxString::FromUTF8(out.path()));
    dynamic_cast<wxChoice*>(dialog->FindWindow(D::IDC_SUPPORT_IMAGE_TYPE))->SetSelection(1);

    EXPECT_TRUE(dialog->OnBnClickedBtnSaveDebugData()) << (recorder.shown().empty() ? "" : recorder.shown()[0].message);
    EXPECT_TRUE(recorder.shown().empty());
    const std::string archive = text(dialog, D::IDC_SUPPORT_OUTPUT);
    EXPECT_EQ(archive.rfind(out.path() + "/", 0), 0u) << archive;
    ASSERT_TRUE(std::filesystem::is_regular_file(archive)) << archive;
    EXPECT_EQ(kvtest::readFile(archive).substr(0, 2), "PK");
    EXPECT_TRUE(dialog->additionalFiles().empty());
    EXPECT_TRUE(log.contains("DEV STATUS The downloaded file, \"" + archive + "\" was successfully transferred."))
        << log.text();
    EXPECT_TRUE(dialog->tickRunning());
    dialog->Close(true);
    ASSERT_TRUE(pumpUntil([&] { return !alive; }));
}

}  // namespace
