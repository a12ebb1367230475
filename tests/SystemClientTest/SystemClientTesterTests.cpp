// The system client tester under Xvfb against the scripted fake server,
// through the real system client library beside this program: the title
// and panes, nothing sent while the window fills itself, pushed button
// events, the LED, exposure and motor commands with the result indicator,
// the support bundle, pose fields and the version dialog.
#include "TesterGuiSupport.h"
#include "TesterServer.h"

#include "DialogBase/ChooserRunners.h"
#include "SystemClientTest/VersionDialog.h"

#include "KvVexalBase/VersionCollection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace testertest;
using kivora::testers::VersionDialog;

namespace {

// The LED record's values (on, red, green, blue) follow its valid flag.
constexpr size_t kLedValues = 8;

// Builds the 24-byte record that answers both the LED and the motor read. Bytes 0 to 3 stay zero,
// the valid flag sits at offset 4 and four 32-bit values fill offsets 8 to 23. For the LED they
// are on, red, green and blue. For the motor the third is the period and the fourth the duty, so
// deviceRecord(0, 100, 200, 50) shows as period 200 and duty 50.
Bytes deviceRecord(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    Bytes record(24, 0);
    const int32_t valid = 1;
    const uint32_t values[4] = {a, b, c, d};
    std::memcpy(record.data() + 4, &valid, 4);
    std::memcpy(record.data() + 8, values, sizeof values);
    return record;
}

// Builds a valid stylus pose with no rotation. The matrix is stored row by row, so x, y and z are
// the last entries of the first three rows (indices 3, 7 and 11). Bit n of bits means button n is
// down: 1 | 4 holds buttons 0 and 2 of the default three.
Bytes stylusRecord(float x, float y, float z, uint8_t buttons = 3, uint32_t bits = 0)
{
    Bytes record(mvr::kStylusStateRecordSize, 0);
    float pose[16] = {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
    std::memcpy(record.data() + 4, pose, sizeof pose);
    const int32_t valid = 1;
    std::memcpy(record.data() + mvr::kStylusStateValidOffset, &valid, 4);
    record[mvr::kStylusButtonCountOffset] = buttons;
    std::memcpy(record.data() + mvr::kStylusButtonBitsOffset, &bits, 4);
    return record;
}

// Pushes one event that may name several buttons at once, since bits is a mask like the one in the
// pose record. In these tests kind 2 counts a click and kind 1 is the release.
void pushButton(TesterServer& server, int32_t bits, int32_t kind)
{
    mvr::StylusButtonEventRecord event{};
    event.button = bits;
    event.kind = kind;
    server.fake().broadcast(mvr::S2C_STYLUS_BUTTON_EVENT, &event, sizeof event);
}

// A control that is absent or is no check box reads as false, the same as a cleared box.
bool isChecked(SystemClient_TestDlg& dialog, int id)
{
    auto* box = dynamic_cast<wxCheckBox*>(dialog.FindWindow(id));
    return box && box->GetValue();
}

class SystemClientTester : public ::testing::Test {
protected:
    // The answers go in before the server starts, so a client's first read already meets them. A
    // failed start ends the set-up fatally, and gtest then skips the test body.
    void SetUp() override
    {
        m_server.setValue<int32_t>(mvr::C2S_GET_USING_SECONDARY_INPUT, 0);
        m_server.set(mvr::C2S_GET_STYLUS_LED, deviceRecord(1, 10, 20, 30));
        m_server.set(mvr::C2S_GET_STYLUS_MOTOR, deviceRecord(0, 100, 200, 50));
        // The exposure is a double at offset 16 of the imager record. The full record size is
        // passed so that the zeros after the value reach the record's end.
        m_server.setValue<double>(mvr::C2S_GET_CAMERA_IMAGER, 120.0, 16, mvr::kCameraImagerRecordSize);
        ASSERT_TRUE(m_server.start());
    }
    int writes() { return m_server.writes(); }

    // Lives in the fixture, so a tester opened inside a test body is closed before the server it
    // talks to stops.
    TesterServer m_server;
};

TEST_F(SystemClientTester, TitleCarriesTheLibrarysVersionAndFolderAndNoSecondaryGivesTwoPanes)
{
    OpenTester tester;
    ASSERT_NE(tester->client(), nullptr);
    char folder[PATH_MAX] = {};
    // The expected folder is asked of the loaded library itself, so the title check holds wherever
    // the build puts that library.
    ASSERT_EQ(scGetSystemClientPath(folder, sizeof folder), SCTW_OK);
    EXPECT_EQ(tester->GetTitle().utf8_string(),
              std::string("System Client Tester (4.3.0.38822 SVN-28) DLL location: ") + folder);
    ASSERT_EQ(tester->panes().size(), 2u);
    EXPECT_EQ(tester->panes().at(0)->name(), "Stylus Tracking");
    EXPECT_EQ(tester->panes().at(1)->name(), "Glasses Tracking");
    // No tick is driven by hand before these reads. The imager's 120.0 must show both as the
    // running value and in the exposure field, without decimals.
    EXPECT_EQ(tester.text(SystemClient_TestDlg::IDC_RT_IN), "120");
    EXPECT_EQ(tester.text(SystemClient_TestDlg::IDC_EXPOSURE_OUT), "120");
    EXPECT_EQ(tester.text(SystemClient_TestDlg::IDC_MOTOR_PERIOD), "200");
    EXPECT_EQ(tester.text(SystemClient_TestDlg::IDC_LED_GREEN), "20");
    kvtest::picture(&*tester, "SystemClientTester");
}

TEST_F(SystemClientTester, StartAndAHundredTicksSendNothing)
{
    OpenTester tester;
    ASSERT_NE(tester->client(), nullptr);
    // Filling a text control from code can raise the same event as typing does, so a tester that
    // took its own filling for input would send set commands here. The hundred ticks also cover
    // the repeated reads.
    tester.ticks(100);
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(isChecked(*tester, SystemClient_TestDlg::IDC_LED_ON)) << "filled from the LED read";
    EXPECT_EQ(tester.text(SystemClient_TestDlg::IDC_RT_BLUE), "30");
    EXPECT_EQ(tester.text(SystemClient_TestDlg::IDC_RT_DUTY), "50");
}

TEST_F(SystemClientTester, PushedButtonEventsCountEachButtonOnceAndAReleaseClearsTheChecks)
{
    // Three buttons with mask 5, so buttons 0 and 2 are down and button 1 is up. One tick reads
    // this pose and sets the check boxes from it.
    m_server.set(mvr::C2S_GET_STYLUS_POSE, stylusRecord(0, 0, 0, 3, 1 | 4));
    OpenTester tester;
    tester.ticks(1);
    EXPECT_TRUE(isChecked(*tester, SystemClient_TestDlg::IDC_BUTTON0));
    EXPECT_FALSE(isChecked(*tester, SystemClient_TestDlg::IDC_BUTTON1));
    EXPECT_TRUE(isChecked(*tester, SystemClient_TestDlg::IDC_BUTTON2));

    // One event with mask 5 must count one click for button 0 and one for button 2. Button 1 was
    // never clicked, and its counter stays empty instead of showing 0.
    pushButton(m_server, 1 | 4, 2);
    ASSERT_TRUE(kvtest::pumpUntil([&] { return tester.text(SystemClient_TestDlg::IDC_CLICK2) == "1"; }));
    EXPECT_EQ(tester.text(SystemClient_TestDlg::IDC_CLICK0), "1");
    EXPECT_EQ(tester.text(SystemClient_TestDlg::IDC_CLICK1), "");
    EXPECT_EQ(tester->clickCount(0), 1);
    EXPECT_EQ(tester->clickCount(2), 1);

    // The pose answer loses its bits before the release is pushed. A later tick that still read
    // mask 5 would tick the boxes again and the wait below could miss the cleared state.
    m_server.set(mvr::C2S_GET_STYLUS_POSE, stylusRecord(0, 0, 0, 3, 0));
    pushButton(m_server, 1 | 4, 1);
    ASSERT_TRUE(kvtest::pumpUntil([&] {
        return !isChecked(*tester, SystemClient_TestDlg::IDC_BUTTON0) &&
               !isChecked(*tester, SystemClient_TestDlg::IDC_BUTTON2);
    }));
}

TEST_F(SystemClientTester, PushedTapSliderAndStationEventsReachTheirControls)
{
    // Each step pushes one event; the tester shows it once the window has
    // applied the message its handler posted.
    auto event = [](std::initializer_list<std::pair<size_t, int32_t>> fields,
                    std::optional<float> position = {}) {
        // Starts from zeros, so a field that a step doesn't name is sent as 0.
        Bytes payload(128, 0);
        for (const auto& [offset, value] : fields)
            std::memcpy(payload.data() + offset, &value, sizeof value);
        // The position is a float at offset 0, written after the integer fields. The slider move
        // therefore carries 0.25 at offset 0 and its kind 0 at offset 24.
        if (position)
            std::memcpy(payload.data(), &*position, sizeof *position);
        return payload;
    };
    // Byte offsets of the integer fields within the three event payloads. The motion event's axes
    // and starting flag are neighbours, at 8 and 12.
    const int32_t kTapKind = 8, kSliderKind = 24, kAxes = 8, kStarting = 12;
    using D = SystemClient_TestDlg;
    struct Step {
        const char* name;
        uint32_t id;
        Bytes payload;
        // Takes the tester as an argument because the table of steps is built before the window is
        // opened.
        std::function<bool(OpenTester&)> shown;
    };
    // The order matters, since all steps run against one window and its state carries over. Each
    // release step follows its press and hold. Placed before them it would find both boxes clear
    // already and prove nothing.
    const Step steps[] = {
        {"tap", mvr::S2C_STYLUS_TAP_EVENT, event({{kTapKind, 0}}),
         [](OpenTester& t) { return t.text(D::IDC_TAP_SINGLE) == "1"; }},
        {"double tap", mvr::S2C_STYLUS_TAP_EVENT, event({{kTapKind, 1}}),
         [](OpenTester& t) { return t.text(D::IDC_TAP_DOUBLE) == "1"; }},
        {"tap press", mvr::S2C_STYLUS_TAP_EVENT, event({{kTapKind, 2}}),
         [](OpenTester& t) { return isChecked(*t, D::IDC_TAP_PRESS); }},
        {"tap hold", mvr::S2C_STYLUS_TAP_EVENT, event({{kTapKind, 4}}),
         [](OpenTester& t) { return isChecked(*t, D::IDC_TAP_HOLD); }},
        {"tap release", mvr::S2C_STYLUS_TAP_EVENT, event({{kTapKind, 3}}),
         [](OpenTester& t) { return !isChecked(*t, D::IDC_TAP_PRESS) && !isChecked(*t, D::IDC_TAP_HOLD); }},
        {"slider move", mvr::S2C_STYLUS_SLIDER_EVENT, event({{kSliderKind, 0}}, 0.25f),
         [](OpenTester& t) { return t.text(D::IDC_SLIDER_POS) == "0.25"; }},
        {"slider tap", mvr::S2C_STYLUS_SLIDER_EVENT, event({{kSliderKind, 1}}),
         [](OpenTester& t) { return t.text(D::IDC_SLIDER_SINGLE) == "1"; }},
        {"slider double tap", mvr::S2C_STYLUS_SLIDER_EVENT, event({{kSliderKind, 2}}),
         [](OpenTester& t) { return t.text(D::IDC_SLIDER_DOUBLE) == "1"; }},
        {"slider press", mvr::S2C_STYLUS_SLIDER_EVENT, event({{kSliderKind, 3}}),
         [](OpenTester& t) { return isChecked(*t, D::IDC_SLIDER_PRESS); }},
        {"slider hold", mvr::S2C_STYLUS_SLIDER_EVENT, event({{kSliderKind, 5}}),
         [](OpenTester& t) { return isChecked(*t, D::IDC_SLIDER_HOLD); }},
        {"slider release", mvr::S2C_STYLUS_SLIDER_EVENT, event({{kSliderKind, 4}}),
         [](OpenTester& t) {
             return !isChecked(*t, D::IDC_SLIDER_PRESS) && !isChecked(*t, D::IDC_SLIDER_HOLD);
         }},
        {"station moving along x and z", mvr::S2C_VELMORA_MOTION_EVENT,
         event({{kAxes, 1 | 4}, {kStarting, 1}}),
         [](OpenTester& t) {
             // Mask 5 stands for x (1) and z (4). The y box must stay clear, which shows that the
             // bits are read one by one.
             return isChecked(*t, D::IDC_MOVING_X) && !isChecked(*t, D::IDC_MOVING_Y) &&
                    isChecked(*t, D::IDC_MOVING_Z);
         }},
    };
    OpenTester tester;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        m_server.fake().broadcast(step.id, step.payload.data(), step.payload.size());
        EXPECT_TRUE(kvtest::pumpUntil([&] { return step.shown(tester); }));
    }
}

TEST_F(SystemClientTester, TypingRedSetsTheLedPaintsTheRequestedPatchAndTurnsTheIndicatorGreen)
{
    OpenTester tester;
    // Opening the tester has already read the LED, so the check below compares with this count and
    // not with zero.
    const int before = m_server.count(mvr::C2S_GET_STYLUS_LED);
    ASSERT_TRUE(kvtest::type(&*tester, SystemClient_TestDlg::IDC_LED_RED, "200"));
    EXPECT_GT(m_server.count(mvr::C2S_GET_STYLUS_LED), before) << "read first";
    // The server's script sends no answer to a set command, so the end of typing doesn't show that
    // the server has received it yet.
    ASSERT_TRUE(kvtest::waitFor([&] { return m_server.count(mvr::C2S_SET_STYLUS_LED) == 1; }));
    const auto set = m_server.fake().requests(mvr::C2S_SET_STYLUS_LED).back().payload;
    // The record read was 1, 10, 20, 30 and the one written must be 1, 200, 20, 30. Only red
    // changes; the on flag, green and blue are carried over from the read.
    uint32_t values[4];
    std::memcpy(values, set.data() + kLedValues, sizeof values);
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[1], 200u);
    EXPECT_EQ(values[2], 20u);
    EXPECT_EQ(values[3], 30u);
    EXPECT_EQ(middleOf(tester->requestedView()), (kvtest::Rgb{200, 20, 30}));
    EXPECT_EQ(tester->lastResult(), SystemClient_TestDlg::RESULT_OK);
    EXPECT_EQ(middleOf(tester->resultView()), (kvtest::Rgb{0, 255, 0}));
}

TEST_F(SystemClientTester, RefusedOrUnreadCommandsTurnTheIndicatorRed)
{
    struct Case {
        const char* name;
        std::function<void(OpenTester&)> act;
        // The set command that must not reach the server when the action fails.
        uint32_t neverSent;
    };
    const Case cases[] = {
        {"exposure 0", [](OpenTester& t) { kvtest::type(&*t, SystemClient_TestDlg::IDC_EXPOSURE_IN, "0"); },
         mvr::C2S_SET_CAMERA_IMAGER},
        {"motor read dropped",
         [this](OpenTester& t) {
             // Dropped only once the window is open, so the motor read at start-up still got its
             // answer. The read made by the click gets none, and without the current record no set
             // command may follow.
             m_server.drop(mvr::C2S_GET_STYLUS_MOTOR);
             kvtest::click(&*t, SystemClient_TestDlg::IDC_MOTOR_START);
         },
         mvr::C2S_SET_STYLUS_MOTOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so a red indicator can't be left over from the case before.
        OpenTester tester;
        c.act(tester);
        EXPECT_EQ(tester->lastResult(), SystemClient_TestDlg::RESULT_FAILED);
        EXPECT_EQ(middleOf(tester->resultView()), (kvtest::Rgb{255, 0, 0}));
        EXPECT_EQ(m_server.count(c.neverSent), 0);
        // Lifted before the tester closes at the end of this pass. For the exposure case nothing
        // was dropped and the call changes nothing.
        m_server.drop(mvr::C2S_GET_STYLUS_MOTOR, false);
    }
}

TEST_F(SystemClientTester, SaveSendsTheFirstTwentyFiveFilesAndShowsTheReturnedPath)
{
    kvtest::TempDir dir;
    std::vector<std::string> files;
    // One file more than the 25 a request carries, so the last one shows where the list is cut.
    for (int i = 0; i < 26; ++i) {
        files.push_back(dir.file("extra" + std::to_string(i) + ".txt"));
        kvtest::writeFile(files.back(), "x");
    }
    const std::string bundle = dir.file("bundle.zip");
    kvtest::writeFile(bundle, "zip");
    Bytes answer(mvr::kSaveLogfilesRecordSize, 0);
    // The returned path starts at offset 12. The copy leaves out the terminating null, which the
    // zeroed record supplies.
    std::memcpy(answer.data() + 12, bundle.c_str(), bundle.size());
    m_server.set(mvr::C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES, answer);

    // The chooser is answered without asking its file name, which GTK
    // refuses for a chooser of several files.
    std::string asked;
    // The runner is shared by the whole process and the replacement refers to this test's locals,
    // so the former one is kept to be put back after the choosing is done.
    const kivora::FileChooserRunner saved = kivora::fileChooserRunner();
    kivora::fileChooserRunner() = [&](wxFileDialog& dialog) {
        asked = dialog.GetMessage().utf8_string();
        EXPECT_TRUE(dialog.HasFlag(wxFD_MULTIPLE));
        wxArrayString chosen;
        for (const std::string& f : files)
            chosen.push_back(wxString::FromUTF8(f));
        // The chooser returns 27 paths, but the repeated first one must not be listed twice, which
        // leaves 26.
        chosen.push_back(wxString::FromUTF8(files[0])); // already listed
        return chosen;
    };
    OpenTester tester;
    ASSERT_TRUE(kvtest::type(&*tester, SystemClient_TestDlg::IDC_DIRECTORY, dir.path()));
    ASSERT_TRUE(kvtest::click(&*tester, SystemClient_TestDlg::IDC_ADD));
    auto* list = dynamic_cast<wxListBox*>(tester->FindWindow(SystemClient_TestDlg::IDC_FILES));
    EXPECT_EQ(asked, "Add files to Save Data archive");
    ASSERT_EQ(list->GetCount(), 26u);
    ASSERT_TRUE(kvtest::click(&*tester, SystemClient_TestDlg::IDC_SAVE));
    kivora::fileChooserRunner() = saved;

    const auto sent = m_server.fake().requests(mvr::C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES);
    ASSERT_EQ(sent.size(), 1u);
    uint32_t count = 0;
    int32_t kind = 0;
    // In the request the kind is at offset 8, the file count at 276 and the paths from 280 on, in
    // slots of 261 bytes. Slot 24 starts at 280 + 261 * 24 = 6544 and holds the 25th and last file
    // sent.
    std::memcpy(&count, sent[0].payload.data() + 276, sizeof count);
    std::memcpy(&kind, sent[0].payload.data() + 8, sizeof kind);
    EXPECT_EQ(count, 25u);
    EXPECT_EQ(kind, 4) << "PrecisionMode";
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].payload.data() + 280 + 261 * 24), files[24].c_str());
    EXPECT_EQ(tester.text(SystemClient_TestDlg::IDC_OUTPUT), bundle);
    // The list is emptied after a successful save, including the 26th file that was not sent.
    EXPECT_EQ(list->GetCount(), 0u);
    EXPECT_EQ(tester->lastResult(), SystemClient_TestDlg::RESULT_OK);
    EXPECT_TRUE(tester->timer().IsRunning());
}

TEST_F(SystemClientTester, APoseShowsItsLocationInMillimetres)
{
    // The record holds metres: 0.1 shows as 100.0 and -0.2 as -200.0. Rotation cells are not
    // scaled, so a diagonal cell shows 1.0000.
    m_server.set(mvr::C2S_GET_STYLUS_POSE, stylusRecord(0.1f, -0.2f, 0.3f));
    OpenTester tester;
    tester.ticks(1);
    using kivora::testers::TrackableData;
    EXPECT_EQ(tester.paneText(0, TrackableData::IDC_LOCATION_X), "100.0");
    EXPECT_EQ(tester.paneText(0, TrackableData::IDC_LOCATION_Y), "-200.0");
    EXPECT_EQ(tester.paneText(0, TrackableData::IDC_LOCATION_Z), "300.0");
    EXPECT_EQ(tester.paneText(0, TrackableData::rotationId(1, 1)), "1.0000");
    EXPECT_EQ(tester.paneText(1, TrackableData::IDC_LOCATION_X), "0.0") << "the glasses' zero pose";
}

TEST_F(SystemClientTester, TheVersionDialogShowsFileDatesAndTheHiddenRow)
{
    mvr::VersionCollection collection{};
    collection.entries[0].major = 4;
    collection.entries[0].minor = 3;
    // Counted in units of 100 ns since 1601. Divided by 10,000,000 and less 11,644,473,600 seconds
    // it gives Unix time 1457161689, which is the expected time in UTC.
    collection.entries[0].fileTime = 131016352890000000ull; // 2016-03-05 07:08:09
    std::strcpy(collection.entries[0].description, "Tracking server");
    collection.entries[10].major = 7;
    collection.entries[10].build = 2;
    std::strcpy(collection.entries[10].description, "Display tables");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&collection);
    m_server.set(mvr::C2S_GET_VERSION_COLLECTION, Bytes(bytes, bytes + sizeof collection));

    OpenTester tester;
    std::map<int, std::string> shown;
    // Must exist before the click, which would otherwise wait in the modal dialog. The texts are
    // copied while the dialog's controls are there and checked after it has been answered.
    kvtest::ModalRecorder recorder([&](wxDialog& dialog, const kvtest::ModalRecorder::Shown&) {
        for (const auto& row : kivora::testers::versionDialogRows())
            for (int id : {row.version, row.date, row.description})
                shown[id] = kivora::shownText(dialog.FindWindow(id)).utf8_string();
        return wxID_OK;
    });
    ASSERT_TRUE(kvtest::click(&*tester, SystemClient_TestDlg::IDC_VERSION_INFO));
    ASSERT_EQ(recorder.titles(), std::vector<std::string>{VersionDialog::kTitle});
    EXPECT_EQ(shown[1143], "4.3.0.0");
    EXPECT_EQ(shown[1174], "3/5/2016 07:08:09");
    EXPECT_EQ(shown[1196], "Tracking server");
    EXPECT_EQ(shown[1163], "") << "FILETIME 0";
    EXPECT_EQ(shown[1153], "7.0.2.0");
    EXPECT_EQ(shown[1195], "Display tables");
}

TEST(SystemClientTesterIndicator, ColoursByResult)
{
    // The colours are written blue, green, red from the high byte down: 0x0000FF is red and
    // 0x007FFF is red 255 with green 127, an orange. Results 3 and -1 share the grey.
    const struct {
        int result;
        kivora::graphics::COLORREF colour;
    } cases[] = {{0, 0x0000FF}, {1, 0x007FFF}, {2, 0x00FF00}, {3, 0x808080}, {-1, 0x808080}};
    for (const auto& c : cases)
        EXPECT_EQ(SystemClient_TestDlg::resultColour(c.result), c.colour) << c.result;
}

} // namespace
