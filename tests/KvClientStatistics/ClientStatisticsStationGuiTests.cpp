// The statistics viewer's station page against the scripted fake server:
// the station record the server answers with (values no zeroed record
// has) shows in the fields and the alive indicators, read back from the
// views; when the station-state request goes unanswered the fields stay
// empty and both indicators are black.
#include "FakeServer.h"
#include "GuiTestKit.h"
#include "DialogBase/DialogControls.h"
#include "KvClientStatistics/KvClientStatisticsDlg.h"
#include "TestSupport.h"
#include "ViewerGuiSupport.h"
#include "ViewerServer.h"

#include <gtest/gtest.h>

#include <wx/weakref.h>

#include <cstring>
#include <map>

using namespace kivora;
using namespace kivora::viewers;
using namespace std::chrono_literals;

namespace {

// A station record of the station page's layout: pitch at 8, seven
// temperatures from 24, the board's and the stylus's alive bytes at 80 and
// 81, the accelerometer from 96 and its angles from 120.
std::vector<uint8_t> stationRecord()
{
    std::vector<uint8_t> r(mvr::kStationStateRecordSize, 0);
    const auto f64 = [&](size_t offset, double v) { std::memcpy(r.data() + offset, &v, 8); };
    f64(8, 12.345);
    for (int i = 0; i < 7; ++i)
        f64(24 + 8 * size_t(i), 31.25 + i);
    r[80] = 1;  // the board is alive, the stylus is not
    r[81] = 0;
    f64(96, 0.5123);
    f64(104, -0.25);
    f64(112, 0.9876);
    f64(120, 1.5);
    f64(128, -2.75);
    f64(136, 3.125);
    return r;
}

std::vector<uint8_t> serialRecord(const std::string& text, uint32_t model)
{
    std::vector<uint8_t> r(mvr::kSerialNumberRecordSize, 0);
    std::memcpy(r.data(), text.data(), text.size());
    std::memcpy(r.data() + 68, &model, 4);
    return r;
}

std::string text(wxWindow* page, int id)
{
    wxWindow* control = page ? page->FindWindow(id) : nullptr;
    return control ? kivora::shownText(control).utf8_string() : std::string("<no control>");
}

TEST(ClientStatisticsStation, TheStationRecordShowsAndAFailedRequestLeavesBothIndicatorsBlack)
{
    struct Case {
        const char* what;
        bool answered;
    };
    const Case cases[] = {{"answered", true}, {"unanswered", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clienttest::FakeServer server;
        const std::vector<uint8_t> station = stationRecord();
        server.setScript([&](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
            static const std::map<uint32_t, std::vector<uint8_t>> kSerials = {
                {mvr::C2S_GET_SYSTEM_SERIAL, serialRecord("SYS-7311", 0)},
                {mvr::C2S_GET_LCD_SERIAL, serialRecord("LCD-2718", 0)},
                {mvr::C2S_GET_STYLUS_SERIAL, serialRecord("STY-1414", 0x51234)},
            };
            if (m.messageId == mvr::C2S_GET_SERVER_READY) {
                const mvr::ReadyFlags ready{1, 1, 1, 1};
                s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
                return true;
            }
            if (const auto serial = kSerials.find(m.messageId); serial != kSerials.end()) {
                s.reply(socket, m, mvr::S2C_SERIAL_NUMBER, serial->second.data(), serial->second.size());
                return true;
            }
            if (m.messageId == mvr::C2S_GET_VELMORA_STATE) {
                if (c.answered)
                    s.reply(socket, m, mvr::S2C_VELMORA_STATE, station.data(), station.size());
                return true;  // else dropped: the request fails
            }
            return false;
        });
        ASSERT_TRUE(server.start());
        kvtest::ModalRecorder recorder;
        viewertest::ClientFactoryScope clients(viewertest::quietClientTiming(300));
        wxWeakRef<wxDialog> alive = new KvClientStatisticsDlg(nullptr);
        auto* dialog = static_cast<KvClientStatisticsDlg*>(alive.get());
        viewertest::showDialog(*dialog);
        ASSERT_NE(dialog->client(), nullptr);
        FennaStats* stats = dialog->statsPage();
        ASSERT_NE(stats, nullptr);
        // The cycles from now on are the test's: an unanswered station
        // request holds each one up for its wait, longer than the timer's
        // period.
        ASSERT_TRUE(kvtest::pumpUntil([&] { return dialog->cycleRunning(); }, 20s));
        dialog->cycleTimer().Stop();
        kvtest::ManualClock clock;
        for (int n = 0; n < 3; ++n)
            kvtest::tick(clock, *dialog, dialog->cycleTimer(), KvClientStatisticsDlg::kCyclePeriodMs);
        EXPECT_EQ(dialog->cycleCount(), 3);
        EXPECT_EQ(text(stats, FennaStats::IDC_SYS_SN), "SYS-7311");
        EXPECT_EQ(text(stats, FennaStats::IDC_LCD_SN), "LCD-2718");
        EXPECT_EQ(text(stats, FennaStats::IDC_STYLUS_SN), "STY-1414");
        EXPECT_EQ(text(stats, FennaStats::IDC_STYLUS_MODEL), "0x1234");

        struct Field {
            int id;
            const char* shown;
        };
        const Field fields[] = {
            {FennaStats::IDC_PITCH, "12.345"},         {FennaStats::kTemperatureIds[0], "31.250"},
            {FennaStats::kTemperatureIds[6], "37.250"}, {FennaStats::IDC_ACCEL_X, " 0.5123"},
            {FennaStats::IDC_ACCEL_Y, "-0.2500"},      {FennaStats::IDC_ACCEL_Z, " 0.9876"},
            {FennaStats::IDC_ACCEL_ROLL, " 1.500"},    {FennaStats::IDC_ACCEL_PITCH, "-2.750"},
            {FennaStats::IDC_ACCEL_YAW, " 3.125"},
        };
        for (const Field& f : fields)
            EXPECT_EQ(text(stats, f.id), c.answered ? f.shown : "") << f.id;

        // The indicators, as drawn: board green and stylus red by the
        // record's alive bytes; both black without a record.
        const kivora::graphics::COLORREF expected[2] = {c.answered ? FennaStats::kAlive : FennaStats::kUnknown,
                                                c.answered ? FennaStats::kDead : FennaStats::kUnknown};
        const kvtest::Rgb drawn[2] = {c.answered ? kvtest::Rgb{0, 255, 0} : kvtest::Rgb{0, 0, 0},
                                      c.answered ? kvtest::Rgb{255, 0, 0} : kvtest::Rgb{0, 0, 0}};
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(which);
            EXPECT_EQ(stats->aliveColour(which), expected[which]);
            ASSERT_TRUE(kvtest::pumpUntil([&] { return viewertest::viewOnScreen(stats->aliveView(which)); }));
            const wxImage image = kvtest::grab(stats->aliveView(which));
            const kvtest::Rgb centre = kvtest::pixelAt(image, image.GetWidth() / 2, image.GetHeight() / 2);
            EXPECT_TRUE(kvtest::near(centre, drawn[which], 40)) << kvtest::describe(centre);
        }
        EXPECT_TRUE(recorder.shown().empty());
        dialog->Close(true);
        ASSERT_TRUE(kvtest::pumpUntil([&] { return !alive; }));
    }
}

}  // namespace
