// The stylus configuration screen against the fake server: the LED and
// vibration tests' records on the clock, the pictures that follow the
// buttons and the tests, the toggles, Save and Back.
#include "ControlPanel/StylusConfigurationDialog.h"

#include "ScreenTestSupport.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/tglbtn.h>
#include <wx/xrc/xmlres.h>

#include <array>
#include <memory>

using namespace screentest;
using kvtest::Rgb;

namespace {

using Values = std::array<uint32_t, 4>;

// Unpacks four consecutive 32-bit words, bytes 8 to 23 of the request, so that a whole record can
// be compared at once. In the tests below the first word is 1 while a test runs and 0 when it is
// switched off; the other three carry the colour or the vibration pattern.
Values valuesOf(const clienttest::FakeServer::Request& request)
{
    return {field<uint32_t>(request, 8), field<uint32_t>(request, 12), field<uint32_t>(request, 16),
            field<uint32_t>(request, 20)};
}

// The colour that tells a stylus picture apart (each file has its own).
Rgb pictureColour(const std::string& file)
{
    // The picture is read straight from the dialog's own picture folder, so the expected colour
    // follows the file and no colour has to be written into the tests.
    const wxImage image(wxString::FromUTF8(StylusConfigurationDialog::kPictureFolder + file),
                        wxBITMAP_TYPE_PNG);
    return kvtest::pixelAt(image, 2, 2);
}

// Reads the same pixel, (2, 2), that pictureColour reads from the file, so equal results mean the
// control shows that picture.
Rgb shownColour(wxWindow* dialog, const char* control)
{
    auto* bitmap = dynamic_cast<wxStaticBitmap*>(dialog->FindWindow(XRCID(control)));
    // A missing control, one of another type or one without a bitmap gives -1 in the three
    // channels. No real colour has that value, so the comparison fails with a message instead of
    // the test crashing on a null pointer.
    if (!bitmap || !bitmap->GetBitmap().IsOk())
        return {-1, -1, -1};
    return kvtest::pixelAt(bitmap->GetBitmap().ConvertToImage(), 2, 2);
}

// Opens the dialog and drives its timer by hand. runTest and sent belong together: runTest notes
// the time of the press, and sent reports the server's log relative to it. The inherited
// constructors let a derived fixture pass a button map to ScreenTest.
class StylusConfigurationScreen : public ScreenTest {
protected:
    using ScreenTest::ScreenTest;

    // The screen, ready and shown (not modally).
    StylusConfigurationDialog* open()
    {
        // The frame is the parent and so owns the dialog; the tests keep a plain pointer and do
        // not delete it.
        auto* dialog = new StylusConfigurationDialog(frame);
        EXPECT_TRUE(dialog->isReady());
        if (!dialog->IsShown())
            dialog->Show();
        // Showing takes effect through the event loop, so events are pumped until the window and
        // its parents are really visible.
        EXPECT_TRUE(kvtest::pumpUntil([dialog] { return dialog->IsShownOnScreen(); }));
        return dialog;
    }

    // Gives null when no child has that name in the layout, so callers that need a certain control
    // check the result or the cast.
    wxWindow* control(wxWindow* dialog, const char* name) { return dialog->FindWindow(XRCID(name)); }

    // Presses a test button, then ticks every 20 ms from 10 ms after the
    // press up to 6010 ms; after each tick that should send a record the
    // server has it before the clock moves on, so its log time is the
    // tick's.
    void runTest(StylusConfigurationDialog* dialog, const char* button, uint32_t request,
                 const std::function<void(int64_t)>& eachTick = {})
    {
        // Earlier records of the same id stay in the server's log, so the expected count is built
        // on what is already there.
        const size_t before = requests(request).size();
        // Taken before the click. The clock moves only by hand, so the record sent by the press
        // itself gets time 0.
        m_pressMs = manualClock().nowMs();
        ASSERT_TRUE(kvtest::click(control(dialog, button)));
        // The press sends the first record at once, without waiting for a tick.
        size_t expected = before + 1;
        ASSERT_TRUE(waitForRequests(request, expected));
        // The 10 ms offset keeps the ticks off the whole seconds: they fall at 990 and then 1010,
        // so a change due after 1000 ms is seen at 1010 and no check depends on what happens at
        // exactly 1000.
        int64_t at = 10;
        kvtest::tick(manualClock(), *dialog, dialog->timer(), 10);
        while (true) {
            // True at 1010, 2010 and so on up to 6010, which makes six more records after the
            // first. The first half of the condition leaves out the tick at 10, whose remainder is
            // also 10.
            if (at > 1000 && at % 1000 == 10) {
                ++expected;
                ASSERT_TRUE(waitForRequests(request, expected)) << "at " << at;
            }
            // Called after the wait, so the callback sees the dialog with that tick's record
            // already at the server.
            if (eachTick)
                eachTick(at);
            // The exit comes after the callback, so the last tick, at 6010, is handled like the
            // others before the loop ends.
            if (at >= 6010)
                break;
            kvtest::tick(manualClock(), *dialog, dialog->timer(), 20);
            at += 20;
        }
    }

    // The records of the id since the press: (time after the press, values).
    std::vector<std::pair<int64_t, Values>> sent(uint32_t request)
    {
        std::vector<std::pair<int64_t, Values>> out;
        for (const auto& r : requests(request)) {
            // Drops what was logged before the press and shifts the rest, so a record logged at
            // press time + 1010 is reported as 1010 whatever the clock stood at.
            if (r.timeMs >= m_pressMs)
                out.emplace_back(r.timeMs - m_pressMs, valuesOf(r));
        }
        return out;
    }

    // Clock time of the last press made through runTest. It stays 0 until then, and sent() would
    // not filter out earlier records.
    int64_t m_pressMs = 0;
};

TEST_F(StylusConfigurationScreen, TheLedTestShowsRedGreenBlueTwiceOneSecondEachThenSwitchesOff)
{
    StylusConfigurationDialog* dialog = open();
    std::vector<int> bottoms;
    runTest(dialog, "StylusConfigurationLEDTestButton", mvr::C2S_SET_STYLUS_LED, [&](int64_t at) {
        // Samples the middle of each second, at 510, 1510 and so on to 5510, well away from the
        // changes at 1010, 2010 and later. That gives six pictures, one per colour shown.
        if (at % 1000 == 510)
            bottoms.push_back(dialog->lastBottomImage());
    });
    // The colour changes on the first tick after each full second, and the seventh record, all
    // zeros, switches the LED off at 6010.
    const std::vector<std::pair<int64_t, Values>> expected = {
        {0, {1, 255, 0, 0}},    {1010, {1, 0, 255, 0}}, {2010, {1, 0, 0, 255}}, {3010, {1, 255, 0, 0}},
        {4010, {1, 0, 255, 0}}, {5010, {1, 0, 0, 255}}, {6010, {0, 0, 0, 0}}};
    EXPECT_EQ(sent(mvr::C2S_SET_STYLUS_LED), expected);
    // The LED test must leave the motor alone.
    EXPECT_TRUE(sent(mvr::C2S_SET_STYLUS_MOTOR).empty());
    EXPECT_EQ(bottoms, (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(shownColour(dialog, "StylusConfigurationStylusBottomImage"),
              pictureColour("Stylus-Bottom-Normal.png"));
}

TEST_F(StylusConfigurationScreen, TheHapticsTestAlternatesItsPatternsEachSecondWhileThePicturesVibrate)
{
    StylusConfigurationDialog* dialog = open();
    // Index 0 is the top picture and index 1 the bottom one, the order in which the callback
    // compares them.
    const Rgb left[2] = {pictureColour("Stylus-Top-Vibrate-Left.png"),
                         pictureColour("Stylus-Bottom-Vibrate-Left.png")};
    const Rgb right[2] = {pictureColour("Stylus-Top-Vibrate-Right.png"),
                          pictureColour("Stylus-Bottom-Vibrate-Right.png")};
    int checked = 0;
    runTest(dialog, "StylusConfigurationHapticsTestButton", mvr::C2S_SET_STYLUS_MOTOR, [&](int64_t at) {
        if (at % 1000 != 510)
            return;
        // Whole seconds since the press choose the side: 510 / 1000 is 0, even, so left; 1510 /
        // 1000 is 1, odd, so right.
        const Rgb* side = (at / 1000) % 2 == 0 ? left : right;
        EXPECT_EQ(shownColour(dialog, "StylusConfigurationStylusTopImage"), side[0]) << "at " << at;
        EXPECT_EQ(shownColour(dialog, "StylusConfigurationStylusBottomImage"), side[1]) << "at " << at;
        ++checked;
    });
    // A fatal assertion inside runTest leaves only runTest, and a callback that never got to its
    // checks would pass unnoticed. The count proves that the six samples, 510 to 5510, were
    // compared.
    EXPECT_EQ(checked, 6);
    // The stronger pattern (30, 15) goes with the even seconds and the left pictures, the weaker
    // one (10, 5) with the odd seconds and the right pictures.
    const std::vector<std::pair<int64_t, Values>> expected = {
        {0, {1, 90, 30, 15}},    {1010, {1, 90, 10, 5}}, {2010, {1, 90, 30, 15}}, {3010, {1, 90, 10, 5}},
        {4010, {1, 90, 30, 15}}, {5010, {1, 90, 10, 5}}, {6010, {0, 0, 0, 0}}};
    EXPECT_EQ(sent(mvr::C2S_SET_STYLUS_MOTOR), expected);
    EXPECT_EQ(shownColour(dialog, "StylusConfigurationStylusTopImage"),
              pictureColour("Stylus-Top-Normal.png"));
}

TEST_F(StylusConfigurationScreen, ClosingInTheMiddleOfBothTestsSwitchesTheLedAndTheMotorOff)
{
    StylusConfigurationDialog* dialog = open();
    ASSERT_TRUE(kvtest::click(control(dialog, "StylusConfigurationLEDTestButton")));
    ASSERT_TRUE(kvtest::click(control(dialog, "StylusConfigurationHapticsTestButton")));
    // 60 ticks of 20 ms make 1200 ms: past the first change but far from the end at about six
    // seconds. Each test has then sent two records, one at the press and one after the first
    // second.
    for (int i = 0; i < 60; ++i)
        kvtest::tick(manualClock(), *dialog, dialog->timer(), 20);
    ASSERT_TRUE(waitForRequests(mvr::C2S_SET_STYLUS_LED, 2));
    ASSERT_TRUE(waitForRequests(mvr::C2S_SET_STYLUS_MOTOR, 2));
    dialog->Close();
    // The third record of each id can come only from closing, since the clock has not moved since
    // the last tick.
    ASSERT_TRUE(waitForRequests(mvr::C2S_SET_STYLUS_LED, 3));
    ASSERT_TRUE(waitForRequests(mvr::C2S_SET_STYLUS_MOTOR, 3));
    EXPECT_EQ(valuesOf(requests(mvr::C2S_SET_STYLUS_LED).back()), (Values{0, 0, 0, 0}));
    EXPECT_EQ(valuesOf(requests(mvr::C2S_SET_STYLUS_MOTOR).back()), (Values{0, 0, 0, 0}));
    // The dialog can still be read here because closing a dialog that is not modal hides it and
    // does not delete it at once.
    EXPECT_FALSE(dialog->IsShown());
    // Nothing else is sent once the tests ended.
    kvtest::tick(manualClock(), *dialog, dialog->timer(), 20);
    EXPECT_EQ(requests(mvr::C2S_SET_STYLUS_LED).size(), 3u);
}

TEST_F(StylusConfigurationScreen,
       ATogglePutsItsSettingInTheModelAndEnablesSaveWhichWritesAndRefreshesTheServer)
{
    StylusConfigurationDialog* dialog = open();
    auto* save = control(dialog, "StylusConfigurationSaveButton");
    auto* led = dynamic_cast<wxBitmapToggleButton*>(control(dialog, "StylusConfigurationLEDToggleButton"));
    auto* haptics =
        dynamic_cast<wxBitmapToggleButton*>(control(dialog, "StylusConfigurationHapticsToggleButton"));
    auto* handedness =
        dynamic_cast<wxBitmapToggleButton*>(control(dialog, "StylusConfigurationHandednessToggleButton"));
    // The casts give null for a missing control or one of another type; stopping here keeps the
    // lines below from using a null pointer.
    ASSERT_TRUE(led && haptics && handedness);
    EXPECT_TRUE(led->GetValue());
    EXPECT_TRUE(haptics->GetValue());
    EXPECT_TRUE(handedness->GetValue());
    // Save is disabled while nothing has changed and becomes enabled with the first toggle.
    EXPECT_FALSE(save->IsEnabled());

    ASSERT_TRUE(kvtest::click(led));
    // The toggle reaches the model at once, before Save, which is why Back has something to undo
    // in the next test.
    EXPECT_FALSE(model().getStylusLedEnabled());
    EXPECT_TRUE(save->IsEnabled());
    ASSERT_TRUE(kvtest::click(handedness));
    EXPECT_EQ(model().getHandedness(), 1);

    ASSERT_TRUE(kvtest::click(save));
    EXPECT_FALSE(save->IsEnabled());
    // After Save the two settings are read again with the argument true, the form the button
    // picture test uses for the saved handedness, and must show the new values.
    EXPECT_FALSE(model().getStylusLedEnabled(true));
    EXPECT_EQ(model().getHandedness(true), 1);
    const std::string file = kvtest::readFile(cptest::settingsPath());
    // Looks into the settings file itself, so a model that merely remembers the value would not
    // pass.
    EXPECT_NE(file.find("stylus_led_enabled=\"false\""), std::string::npos) << file;
    EXPECT_TRUE(waitForRequests(mvr::C2S_REFRESH_XML_SETTINGS, 1));
}

TEST_F(StylusConfigurationScreen, BackDropsWhatWasNotSavedAndClosesTheScreen)
{
    StylusConfigurationDialog* dialog = open();
    ASSERT_TRUE(kvtest::click(control(dialog, "StylusConfigurationHapticsToggleButton")));
    EXPECT_FALSE(model().getStylusHapticsEnabled());
    ASSERT_TRUE(kvtest::click(control(dialog, "StylusConfigurationBackButton")));
    EXPECT_TRUE(kvtest::pumpUntil([dialog] { return !dialog->IsShown(); }));
    // Back returns the setting to its earlier value in the model, and no refresh request goes out
    // because nothing was written.
    EXPECT_TRUE(model().getStylusHapticsEnabled());
    EXPECT_FALSE(model().hasUnsavedSettings());
    EXPECT_TRUE(requests(mvr::C2S_REFRESH_XML_SETTINGS).empty());
}

// The top picture of the one button the server reports pressed (bit 1),
// by the saved button map.
struct HandednessCase {
    // Attributes of the button map that the fixture's constructor hands to ScreenTest.
    const char* map;
    // The number the model must derive from that map; checked before the screen is opened.
    int handedness;
    const char* picture;
};

class StylusButtonPictures : public StylusConfigurationScreen,
                             public ::testing::WithParamInterface<HandednessCase> {
protected:
    // The map has to be passed on at construction, before SetUp runs; the test parameter is
    // already available at that point.
    StylusButtonPictures() : StylusConfigurationScreen(GetParam().map) {}
};

TEST_P(StylusButtonPictures, TheTopPictureShowsTheButtonBySavedHandednessAndAnUnsavedToggleChangesNothing)
{
    // Set before the dialog opens, so the server reports this one button from the start.
    answers.buttonBits = 2;
    ASSERT_EQ(model().getHandedness(true), GetParam().handedness);
    StylusConfigurationDialog* dialog = open();
    const Rgb expected = pictureColour(GetParam().picture);
    // Guards the test itself: if the expected picture had the same colour as the one with all
    // buttons lit, the later comparisons would prove nothing.
    ASSERT_NE(expected, pictureColour("Stylus-Top-Buttons-111.png"));
    // The tick sits inside the condition because the manual clock does not move by itself: each
    // round ticks the dialog and then looks whether the server's answer has arrived.
    EXPECT_TRUE(kvtest::pumpUntil([&] {
        kvtest::tick(manualClock(), *dialog, dialog->timer(), 20);
        return dialog->readiness().stylusState.buttonBits == 2;
    }));
    // One more tick after the bits arrived, so the picture has been chosen from them.
    kvtest::tick(manualClock(), *dialog, dialog->timer(), 20);
    EXPECT_EQ(shownColour(dialog, "StylusConfigurationStylusTopImage"), expected);

    ASSERT_TRUE(kvtest::click(control(dialog, "StylusConfigurationHandednessToggleButton")));
    // Three ticks give the picture the chance to change if it wrongly followed the unsaved toggle.
    for (int i = 0; i < 3; ++i)
        kvtest::tick(manualClock(), *dialog, dialog->timer(), 20);
    EXPECT_EQ(shownColour(dialog, "StylusConfigurationStylusTopImage"), expected);
    kvtest::picture(dialog,
                    std::string("StylusConfiguration-handedness-") + std::to_string(GetParam().handedness));
}

// The reported bits are 2 in each case. Handedness 0 turns them into 4, picture 001; handedness 1
// keeps 2, picture 010; handedness 2 shows no button, so the normal picture.
INSTANTIATE_TEST_SUITE_P(
    Maps, StylusButtonPictures,
    ::testing::Values(HandednessCase{"first=\"0\" second=\"1\" third=\"2\"", 0, "Stylus-Top-Buttons-001.png"},
                      HandednessCase{"first=\"0\" second=\"2\" third=\"1\"", 1, "Stylus-Top-Buttons-010.png"},
                      HandednessCase{"first=\"1\" second=\"0\" third=\"2\"", 2, "Stylus-Top-Normal.png"}),
    [](const auto& info) { return "Handedness" + std::to_string(info.param.handedness); });

TEST(StylusConfigurationTables, ButtonBitsByHandedness)
{
    struct Case {
        uint32_t reported;
        int handedness;
        uint32_t shown;
    };
    // Handedness 0 swaps bits 2 and 4 and keeps bit 1: 2 becomes 4, 4 becomes 2, 6 stays 6.
    // Handedness 1 keeps the bits, and 2 or 3 gives 0. Bits above the lowest three are dropped:
    // 0xFA ends in binary 010, which is 2, and so gives 4.
    const Case cases[] = {{0, 0, 0},    {1, 0, 1}, {2, 0, 4}, {4, 0, 2},    {6, 0, 6}, {7, 0, 7},
                          {0xFA, 0, 4}, {2, 1, 2}, {4, 1, 4}, {0xFF, 1, 7}, {7, 2, 0}, {2, 3, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(StylusConfigurationDialog::buttonBitsForHandedness(c.reported, c.handedness), c.shown)
            << c.reported << " handedness " << c.handedness;
    // The digits in the name run from the lowest bit: 4 sets only the third bit, hence 001.
    EXPECT_EQ(StylusConfigurationDialog::topPictureFile(4), "Stylus-Top-Buttons-001.png");
    // A number without a picture gives an empty name, not a default picture.
    EXPECT_EQ(StylusConfigurationDialog::topPictureFile(10), "");
    EXPECT_EQ(StylusConfigurationDialog::bottomPictureFile(5), "Stylus-Bottom-Vibrate-Right.png");
    EXPECT_EQ(StylusConfigurationDialog::ledColour(4), (std::array<uint32_t, 3>{0, 0, 0}));
}

} // namespace
