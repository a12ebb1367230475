// The client statistics viewer under Xvfb against the tracking server in
// this process: the version page filled once the server is ready; the
// station page's serials, angle, temperatures and accelerometer from the
// station state, its alive indicators read back with glReadPixels, its
// actions at the server and the board; the timing page's formats; only the
// selected page updates.
#include "KvClientStatistics/KvClientStatisticsDlg.h"
#include "DialogBase/DialogControls.h"
#include "TestSupport.h"
#include "ViewerGuiSupport.h"
#include "ViewerServer.h"

#include <gtest/gtest.h>

#include <wx/glcanvas.h>
#include <wx/weakref.h>

#include <regex>

using namespace kivora;
using namespace kivora::viewers;
using namespace kvtest;
using namespace viewertest;
using namespace std::chrono_literals;

namespace {

// Gives the text a control shows as UTF-8. An absent page or control gives a marker instead of an
// empty string, so a comparison with "" also fails when the field does not exist.
std::string text(wxWindow* page, int id)
{
    wxWindow* control = page ? page->FindWindow(id) : nullptr;
    return control ? shownText(control).utf8_string() : std::string("<no control>");
}

// Copies the eight bytes out, because the record is a plain byte pointer with no promise of
// alignment for a double. The caller keeps offset + 8 within the record.
double f64At(const uint8_t* record, size_t offset)
{
    double v;
    std::memcpy(&v, record + offset, 8);
    return v;
}

class ClientStatisticsTest : public ::testing::Test {
protected:
    // Matters when an ASSERT leaves the test early with the dialog open. Close only schedules the
    // deletion, so events are pumped until the weak reference turns null; after a normal run it is
    // null already and nothing happens.
    void TearDown() override
    {
        if (m_dialog) {
            m_dialog->Close(true);
            pumpUntil([&] { return !m_dialog; }, 10s);
        }
    }
    // The returned plain pointer is valid only while m_dialog is set: the dialog deletes itself on
    // closing, and the weak reference is how the tests notice.
    KvClientStatisticsDlg* open(const char* options = nullptr)
    {
        auto* dialog = new KvClientStatisticsDlg(options);
        m_dialog = dialog;
        showDialog(*dialog);
        return dialog;
    }
    ModalRecorder recorder;
    wxWeakRef<wxDialog> m_dialog;
};

TEST_F(ClientStatisticsTest, StationVersionsAndTimingOnTheirTabsWithOnlyTheSelectedOneUpdating)
{
    ViewerServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // Set before the dialog opens, so that the first serials it reads are these; the later change
    // to SYS-0043 then tells an old reading from a new one.
    server.setSerials("SYS-0042", "LCD-0009");
    ClientFactoryScope factory;
    KvClientStatisticsDlg* dialog = open("-STACKWALK=FALSE");
    ASSERT_TRUE(m_dialog);
    EXPECT_EQ(dialog->GetTitle(), "Client Statistics svn-38822-build-28");
    // Opening the dialog makes exactly one client, without an image channel, and hands the option
    // string on unchanged.
    ASSERT_EQ(factory.specs().size(), 1u);
    EXPECT_EQ(factory.specs()[0].name, "Sorvine");
    EXPECT_FALSE(factory.specs()[0].imageChannel);
    EXPECT_EQ(factory.specs()[0].options, "-STACKWALK=FALSE");
    ASSERT_EQ(dialog->tabs()->GetPageCount(), 3u);
    EXPECT_EQ(dialog->tabs()->GetPageText(0), "Fenna Stats");
    EXPECT_EQ(dialog->tabs()->GetPageText(1), "Version");
    EXPECT_EQ(dialog->tabs()->GetPageText(2), "Timing");
    EXPECT_EQ(dialog->tabs()->GetSelection(), 0);

    // Ready: the version page is filled before it is ever selected.
    ASSERT_TRUE(pumpUntil([&] { return dialog->cycleRunning(); }, 30s));
    VersionData* versions = dialog->versionPage();
    mvr::VersionCollection collection{};
    // The expected texts come from a second query through the dialog's own client, so the check
    // follows whatever versions the server reports.
    ASSERT_TRUE(dialog->client()->getVersionCollection(collection));
    for (size_t i = 0; i < VersionData::rows().size(); ++i) {
        // Row i of the page belongs to entry i of the collection, so the two orders must stay the
        // same.
        const auto& row = VersionData::rows()[i];
        const mvr::VersionEntryTexts t = mvr::formatVersionEntry(collection.entries[i]);
        SCOPED_TRACE(row.caption);
        EXPECT_EQ(text(versions, row.version), t.version);
        EXPECT_EQ(text(versions, row.crc), t.checksum);
        EXPECT_EQ(text(versions, row.date), t.date);
        EXPECT_EQ(text(versions, row.length), t.length);
        EXPECT_EQ(text(versions, row.description), t.description);
    }
    EXPECT_EQ(text(versions, VersionData::IDC_ROW8_LABEL), "Tracking Tools:");

    // The station page.
    FennaStats* stats = dialog->statsPage();
    // The serial and the pitch are waited for separately, because the serials and the station
    // record are answers to different requests.
    ASSERT_TRUE(pumpUntil([&] { return text(stats, FennaStats::IDC_SYS_SN) == "SYS-0042"; }));
    ASSERT_TRUE(pumpUntil([&] { return !text(stats, FennaStats::IDC_PITCH).empty(); }));
    EXPECT_EQ(text(stats, FennaStats::IDC_LCD_SN), "LCD-0009");
    const uint32_t edid = dialog->client()->getFirstDisplaySerialNumber();
    EXPECT_EQ(text(stats, FennaStats::IDC_LCD_EDID), std::to_string(edid));
    // The digits field shows the low 16 bits in decimal: a serial of 74565 (0x12345) gives 0x2345,
    // shown as 9029.
    EXPECT_EQ(text(stats, FennaStats::IDC_EDID_DIGITS), std::to_string(edid & 0xFFFF));
    EXPECT_TRUE(std::regex_match(text(stats, FennaStats::IDC_STYLUS_MODEL), std::regex("0x[0-9A-F]{4}")));
    EXPECT_FALSE(text(stats, FennaStats::IDC_STYLUS_SN).empty());
    // No events are pumped from here to the yaw check, so no timer tick can bring a newer record
    // between a field's text and its expected value.
    const uint8_t* station = dialog->stationRecord();
    EXPECT_EQ(text(stats, FennaStats::IDC_PITCH), formatText("%6.3f", f64At(station, 8)));
    // The seven doubles lie at 24, 32 and so on to 72; the last one ends at 80, where the alive
    // bytes begin.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(text(stats, FennaStats::kTemperatureIds[i]), formatText("%6.3f", f64At(station, 24 + 8 * size_t(i))))
            << i;
    EXPECT_EQ(text(stats, FennaStats::IDC_ACCEL_X), formatText("%7.4f", f64At(station, 96)));
    EXPECT_EQ(text(stats, FennaStats::IDC_ACCEL_YAW), formatText("%6.3f", f64At(station, 136)));
    // Of the station's own angles only the pitch is shown; roll and yaw stay empty although the
    // accelerometer's yaw is filled.
    EXPECT_EQ(text(stats, FennaStats::IDC_ROLL), "");
    EXPECT_EQ(text(stats, FennaStats::IDC_YAW), "");
    // The alive indicators by the station's alive bytes, as drawn.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        // Byte 80 belongs to indicator 0 and byte 81 to indicator 1; a value other than zero means
        // alive.
        const bool alive = station[80 + size_t(which)] != 0;
        EXPECT_EQ(stats->aliveColour(which), alive ? FennaStats::kAlive : FennaStats::kDead);
        ASSERT_TRUE(pumpUntil([&] { return viewOnScreen(stats->aliveView(which)); }));
        // Lets at least two more cycles finish once the view is on screen, so that the pixels read
        // are freshly drawn: from a count of 10 it waits for 12.
        const long cycles = dialog->cycleCount();
        ASSERT_TRUE(pumpUntil([&] { return dialog->cycleCount() > cycles + 1; }));
        const wxImage image = grab(stats->aliveView(which));
        const Rgb centre = pixelAt(image, image.GetWidth() / 2, image.GetHeight() / 2);
        EXPECT_TRUE(alive ? isGreen(centre) : (centre.r > 200 && centre.g < 60 && centre.b < 60)) << describe(centre);
    }
    // What the picture shows: both alive indicators in their colours.
    auto aliveShown = [&](const wxImage& shot, int which) {
        wxWindow* view = stats->aliveView(which).GetWindow();
        // The view's centre relative to the dialog's corner, where the picture starts. A view at
        // (300, 200) in a dialog at (100, 50), with a client area of 20 by 20, is sampled at (210,
        // 160).
        const wxPoint centre = view->GetScreenPosition() - dialog->GetScreenPosition() +
                               wxPoint(view->GetClientSize().GetWidth() / 2, view->GetClientSize().GetHeight() / 2);
        const Rgb c = pixelAt(shot, centre.x, centre.y);
        return station[80 + size_t(which)] != 0 ? isGreen(c) : (c.r > 200 && c.g < 60 && c.b < 60);
    };
    wxImage shot;
    // Takes a new picture on each try, so the one saved below is the one in which both colours
    // were found.
    EXPECT_TRUE(pumpUntil([&] {
        shot = screenPicture(dialog);
        return aliveShown(shot, 0) && aliveShown(shot, 1);
    })) << "the alive indicators do not show in the picture";
    EXPECT_TRUE(savePicture(shot, "KvClientStatistics.png"));

    // The timing page once selected; the station page then stands still.
    dialog->tabs()->SetSelection(2);
    TimingData* timing = dialog->timingPage();
    // This field starts empty, so any text in it shows that the selected page has been updated.
    ASSERT_TRUE(pumpUntil([&] { return !text(timing, TimingData::IDC_VEXAL_CYCLE).empty(); }));
    EXPECT_EQ(text(timing, TimingData::IDC_BLACKFIN_CYCLE), "0.000");
    EXPECT_EQ(text(timing, TimingData::IDC_BLACKFIN_WORKER), "0.000");
    EXPECT_EQ(text(timing, TimingData::IDC_GLIMRA_FPS), " 0.000");
    EXPECT_EQ(text(timing, TimingData::IDC_SORVINE_UPDATE), "0");
    // These are measured times, so only their form is checked: " 1.250" and "-0.004" match, "1.25"
    // does not.
    const std::regex threeDecimals(" *-?[0-9]+\\.[0-9]{3}");
    for (int id : {int(TimingData::IDC_MARLIX_CYCLE), int(TimingData::IDC_MARLIX_WORKER),
                   int(TimingData::IDC_SERVER_WRITER), int(TimingData::IDC_VEXAL_CYCLE),
                   int(TimingData::IDC_VEXAL_WORKER), int(TimingData::IDC_CLIENT_WRITER), int(TimingData::IDC_C2S_SEND),
                   int(TimingData::IDC_S2C_RECEIVE), int(TimingData::IDC_ROUND_TRIP)})
        EXPECT_TRUE(std::regex_match(text(timing, id), threeDecimals)) << id << ": " << text(timing, id);
    // Changed while the timing page is selected: after at least four further cycles the station
    // page must still show the old serial, and selecting it again must bring the new one.
    server.setSerials("SYS-0043", "LCD-0009");
    const long cycles = dialog->cycleCount();
    ASSERT_TRUE(pumpUntil([&] { return dialog->cycleCount() > cycles + 3; }));
    EXPECT_EQ(text(stats, FennaStats::IDC_SYS_SN), "SYS-0042");
    dialog->tabs()->SetSelection(0);
    ASSERT_TRUE(pumpUntil([&] { return text(stats, FennaStats::IDC_SYS_SN) == "SYS-0043"; }));

    // The station actions.
    const size_t reloads = server.tracking().count("ApplySettings(0)");
    click(stats, FennaStats::IDC_REFRESH_XML);
    EXPECT_TRUE(kvtest::waitFor([&] { return server.tracking().count("ApplySettings(0)") > reloads; }));
    click(stats, FennaStats::IDC_LITTLE_HAMMER);
    EXPECT_TRUE(kvtest::waitFor([&] { return server.tracking().count("SetTrackingReady(0)") > 0; }));
    click(stats, FennaStats::IDC_RESTART_SERVICE);
    // Drops earlier requests, so that the reboot found below comes from the click that follows.
    server.board().clearRequests();
    click(stats, FennaStats::IDC_REBOOT);
    EXPECT_TRUE(server.board().waitForRequest(kvsim::req::Reboot));
    EXPECT_TRUE(recorder.shown().empty());

    click(dialog, wxID_OK);
    ASSERT_TRUE(pumpUntil([&] { return !m_dialog; }));
    // The server sees the disconnect some time after the dialog has gone, hence the wait.
    EXPECT_TRUE(kvtest::waitFor([&] { return server.handler().clientCount() == 0; }));
}

}  // namespace
