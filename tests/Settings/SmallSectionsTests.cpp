// The user, control-panel and calibration sections: their defaults, the
// values a file may hold and what a save and a reload make of them.
#include <string>

#include <gtest/gtest.h>

#include "Internal/Settings/CalibrationSettings.h"
#include "Internal/Settings/ControlPanelSettings.h"
#include "Internal/Settings/Settings.h"
#include "Internal/Settings/UserSettings.h"
#include "SettingsTestSupport.h"

using namespace kivora;

namespace {

// Runs the sections through real files: open optionally writes the user file, loads it into a new
// Settings object and hands out one section. A test changes the section, saves it, and opens it
// again to see what reached the disk. Log messages gather in the inherited m_log over the whole
// test.
class Sections : public settingstest::SettingsFixture {
protected:
    // The cast is unchecked, so T has to be the class that belongs to type. The three helpers
    // below keep each pair together, and tests should go through them.
    template <typename T>
    T* open(int type, const std::string& xml = {})
    {
        // With no XML given, the file stays as the last save left it; this is what turns a second
        // call into a reload.
        if (!xml.empty())
            write(userFile(), xml);
        // Each call replaces the previous Settings object, so do not use a section pointer from an
        // earlier call after this.
        m_settings = std::make_unique<Settings>(userFile().c_str());
        m_settings->load();
        return static_cast<T*>(m_settings->getSettings(type));
    }
    UserSettings* user(const std::string& xml = {}) { return open<UserSettings>(kUserSettings, xml); }
    ControlPanelSettings* panel(const std::string& xml = {})
    {
        return open<ControlPanelSettings>(kControlPanelSettings, xml);
    }
    CalibrationSettings* calibration(const std::string& xml = {})
    {
        return open<CalibrationSettings>(kCalibrationSettings, xml);
    }
    // Kept as a member so that the section returned by open stays usable during the test, and so
    // that a test can call loadSettings for a section again.
    std::unique_ptr<Settings> m_settings;
};

// --- user ---

TEST_F(Sections, UserDefaultsAndRoundTrip)
{
    // The file is valid XML but has no User element. Loading the section logs a failure, yet the
    // object remains usable with its defaults.
    UserSettings* settings = user("<Settings/>");
    EXPECT_TRUE(m_log.contains("Failed to load UserSettings."));
    EXPECT_FLOAT_EQ(settings->getIpd(), 0.06f);
    EXPECT_FLOAT_EQ(settings->getScale(), 1.0f);
    EXPECT_EQ(settings->getHand(), UserSettings::kHandRight);
    EXPECT_FALSE(settings->getSawTlc());
    EXPECT_TRUE(settings->getStylusLedEnabled());
    EXPECT_TRUE(settings->getStylusMotorEnabled());
    int map[3];
    settings->getButtonMap(map);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], 1);
    EXPECT_EQ(map[2], 2);
    EXPECT_STREQ(settings->getOutputDevice(), "");
    EXPECT_EQ(settings->getListening(), UserSettings::kListeningNone);

    // 0.0625 and 1.5 are exact in binary and short in decimal, so they survive the trip through
    // text without rounding.
    settings->setIpd(0.0625f);
    settings->setScale(1.5f);
    settings->setHand(UserSettings::kHandLeft);
    settings->setSawTlc(true);
    settings->setStylusLedEnabled(false);
    // This order moves each of the three buttons away from its default place, so no entry can pass
    // by still holding the default.
    const int newMap[3] = {2, 0, 1};
    settings->setButtonMap(newMap);
    settings->setOutputDevice("Speakers (USB Audio)");
    settings->setListening(UserSettings::kListeningSpeakers);
    ASSERT_TRUE(settings->save());

    // Read from the saved file into a new object, so the values cannot be left over in memory. The
    // motor switch was not touched, and it has to be written as well, since a User element without
    // it reads as off.
    UserSettings* back = user();
    EXPECT_FLOAT_EQ(back->getIpd(), 0.0625f);
    EXPECT_FLOAT_EQ(back->getScale(), 1.5f);
    EXPECT_EQ(back->getHand(), UserSettings::kHandLeft);
    EXPECT_TRUE(back->getSawTlc());
    EXPECT_FALSE(back->getStylusLedEnabled());
    EXPECT_TRUE(back->getStylusMotorEnabled());
    back->getButtonMap(map);
    EXPECT_EQ(map[0], 2);
    EXPECT_EQ(map[2], 1);
    EXPECT_STREQ(back->getOutputDevice(), "Speakers (USB Audio)");
    EXPECT_EQ(back->getListening(), UserSettings::kListeningSpeakers);
}

TEST_F(Sections, UserElementWithoutStylusSwitchesReadsThemOff)
{
    // Both switches default to on, but a missing boolean attribute reads false. An existing User
    // element without them therefore turns them off, while a file with no User element at all
    // leaves them on. Missing numbers behave differently and keep their default.
    UserSettings* settings = user(R"(<Settings><User ipd="0.07"/></Settings>)");
    EXPECT_FALSE(settings->getStylusLedEnabled());
    EXPECT_FALSE(settings->getStylusMotorEnabled());
    EXPECT_FLOAT_EQ(settings->getScale(), 1.0f) << "an absent number is left";
    // Saving fills in what the file lacked: the switches now stand as explicit texts, and hand and
    // the Audio child appear with their current values.
    ASSERT_TRUE(settings->save());
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(userFile().c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* element = doc.FirstChildElement("Settings")->FirstChildElement("User");
    EXPECT_STREQ(element->Attribute("stylus_led_enabled"), "false");
    EXPECT_STREQ(element->Attribute("hand"), "right");
    EXPECT_STREQ(element->Attribute("ipd"), "0.07");
    EXPECT_STREQ(element->FirstChildElement("Audio")->Attribute("listening"), "none");
}

TEST_F(Sections, HandAndListeningTexts)
{
    struct Case {
        const char* attributes;
        const char* children;
        int hand;
        int listening;
    };
    // This text has 204 characters. Cut to 127 it is still "left" followed by blanks, and since
    // blanks are not trimmed it does not match, which leaves the right hand.
    const std::string longLeft = "left" + std::string(200, ' ');
    // Hand and listening texts are matched as whole words without regard to case. "Left-handed" is
    // therefore not left, and an unknown or missing text gives the right hand or no listening
    // mode.
    const Case cases[] = {
        {R"(hand="LEFT")", "", UserSettings::kHandLeft, UserSettings::kListeningNone},
        {R"(hand="left")", "", UserSettings::kHandLeft, UserSettings::kListeningNone},
        {R"(hand="Left-handed")", "", UserSettings::kHandRight, UserSettings::kListeningNone},
        {R"(hand="")", "", UserSettings::kHandRight, UserSettings::kListeningNone},
        {R"(hand="left")", R"(<Audio listening="Speakers"/>)", UserSettings::kHandLeft,
         UserSettings::kListeningSpeakers},
        {"", R"(<Audio listening="HEADPHONES"/>)", UserSettings::kHandRight, UserSettings::kListeningHeadphones},
        {"", R"(<Audio listening="loud"/>)", UserSettings::kHandRight, UserSettings::kListeningNone},
        {"", R"(<Audio output_device="x"/>)", UserSettings::kHandRight, UserSettings::kListeningNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + c.children);
        // Each case loads into a new object, so a left hand from one case cannot leak into the
        // next.
        UserSettings* settings =
            user(std::string("<Settings><User ") + c.attributes + ">" + c.children + "</User></Settings>");
        EXPECT_EQ(settings->getHand(), c.hand);
        EXPECT_EQ(settings->getListening(), c.listening);
    }
    UserSettings* padded = user("<Settings><User hand=\"" + longLeft + "\"/></Settings>");
    EXPECT_EQ(padded->getHand(), UserSettings::kHandRight);
}

TEST_F(Sections, UserWithoutAudioKeepsListening)
{
    UserSettings* settings = user(R"(<Settings><User/></Settings>)");
    // The value exists only in memory. loadSettings then rereads the file into the same object,
    // and because the User element has no Audio child, listening is not reset. An Audio child
    // without the attribute is the case above that gives none.
    settings->setListening(UserSettings::kListeningHeadphones);
    ASSERT_FALSE(settings->getListening() == UserSettings::kListeningNone);
    ASSERT_TRUE(m_settings->loadSettings(kUserSettings));
    EXPECT_EQ(settings->getListening(), UserSettings::kListeningHeadphones);
}

TEST_F(Sections, UserChangeFlags)
{
    // The attributes match what the setters below pass, with "on" read as true, and the missing
    // Audio child leaves listening at none. Those three setters compare before marking a change.
    UserSettings* settings = user(R"(<Settings><User saw_tlc="false" stylus_led_enabled="on"/></Settings>)");
    EXPECT_FALSE(settings->isDirty());
    settings->setSawTlc(false);
    settings->setStylusLedEnabled(true);
    settings->setListening(UserSettings::kListeningNone);
    EXPECT_FALSE(settings->isDirty()) << "unchanged values leave the object clean";
    // Even the value just read back counts as a change here, so a caller cannot rely on isDirty to
    // tell whether the ipd differs.
    settings->setIpd(settings->getIpd());
    EXPECT_TRUE(settings->isDirty()) << "the ipd setter always marks the object changed";
}

// --- control panel ---

TEST_F(Sections, ControlPanelRoundTrip)
{
    ControlPanelSettings* settings = panel("<Settings/>");
    EXPECT_TRUE(m_log.contains("Failed to load ControlPanelSettings."));
    EXPECT_EQ(settings->getLocationMode(), ControlPanelSettings::kLocationCenter);
    settings->setSize({800, 600});
    // The negative coordinate checks that the sign survives saving and loading.
    settings->setLocation({-20, 40});
    settings->setLocationMode(ControlPanelSettings::kLocationPoint);
    settings->setLanguageCode("de-DE");
    EXPECT_TRUE(settings->isDirty());
    ASSERT_TRUE(settings->save());

    ControlPanelSettings* back = panel();
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(back->getSize(), (ControlPanelSettings::Point{800, 600}));
    EXPECT_EQ(back->getLocation(), (ControlPanelSettings::Point{-20, 40}));
    EXPECT_EQ(back->getLocationMode(), ControlPanelSettings::kLocationPoint);
    EXPECT_EQ(back->getLanguageCode(), "de-DE");
}

TEST_F(Sections, LocationModeTexts)
{
    struct Case {
        const char* location;
        int mode;
        const char* saved;
    };
    // Unlike the hand text, the mode is case-sensitive: "Center" and "POINT" read as unknown, and
    // so does a Location without a mode. Unknown is kept in memory but written as "center", so it
    // does not survive a save and reload.
    const Case cases[] = {
        {R"(<Location mode="center"/>)", ControlPanelSettings::kLocationCenter, "center"},
        {R"(<Location mode="point"/>)", ControlPanelSettings::kLocationPoint, "point"},
        {R"(<Location mode="Center"/>)", ControlPanelSettings::kLocationUnknown, "center"},
        {R"(<Location mode="POINT"/>)", ControlPanelSettings::kLocationUnknown, "center"},
        {R"(<Location x="3"/>)", ControlPanelSettings::kLocationUnknown, "center"},
        {R"(<Size x="1"/>)", ControlPanelSettings::kLocationCenter, "center"},  // no Location: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        ControlPanelSettings* settings =
            panel(std::string("<Settings><Software><ControlPanel>") + c.location + "</ControlPanel></Software></Settings>");
        EXPECT_EQ(settings->getLocationMode(), c.mode);
        // Nothing was set before this save, yet the last case gains a Location element that its
        // file did not have. Saving therefore writes the section even when no setter was called.
        ASSERT_TRUE(settings->save());
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.LoadFile(userFile().c_str()), tinyxml2::XML_SUCCESS);
        EXPECT_STREQ(doc.FirstChildElement("Settings")
                         ->FirstChildElement("Software")
                         ->FirstChildElement("ControlPanel")
                         ->FirstChildElement("Location")
                         ->Attribute("mode"),
                     c.saved);
    }
}

TEST_F(Sections, ControlPanelLanguageAndChangeFlags)
{
    const std::string longCode(200, 'c');
    ControlPanelSettings* settings = panel(R"(<Settings><Software><ControlPanel><Size x="5" y="6"/>
        <Language code=")" + longCode + R"("/></ControlPanel></Software></Settings>)");
    // The 200-character code is cut on load. Passing the cut text of 127 characters to the setter
    // below therefore counts as unchanged.
    EXPECT_EQ(settings->getLanguageCode(), std::string(127, 'c'));
    EXPECT_EQ(settings->getSize(), (ControlPanelSettings::Point{5, 6}));
    settings->setSize({5, 6});
    settings->setLanguageCode(std::string(127, 'c'));
    settings->setLocationMode(ControlPanelSettings::kLocationCenter);
    EXPECT_FALSE(settings->isDirty());
    // A difference in y alone is enough to mark the object changed.
    settings->setSize({5, 7});
    EXPECT_TRUE(settings->isDirty());

    // This opens a second file and replaces the first object, so only kept is used from here on.
    // As "fr" is never saved, the reload meets a Language element without a code and must leave
    // the value in memory alone.
    ControlPanelSettings* kept = panel(R"(<Settings><Software><ControlPanel><Language/></ControlPanel></Software></Settings>)");
    kept->setLanguageCode("fr");
    ASSERT_TRUE(m_settings->loadSettings(kControlPanelSettings));
    EXPECT_EQ(kept->getLanguageCode(), "fr") << "a Language element without code leaves the value";
}

// --- calibration ---

TEST_F(Sections, CalibrationDefaultsAreAsymmetric)
{
    CalibrationSettings* settings = calibration("<Settings/>");
    EXPECT_TRUE(m_log.contains("Failed to load CalibrationSettings."));
    EXPECT_EQ(settings->getRate(), -2);
    EXPECT_STREQ(settings->getAlgorithm(), "KALMAN");
    EXPECT_FALSE(settings->getAutoRecalibrate());
    EXPECT_FALSE(settings->getClientPinging());
    // A default CameraParams holds 25, 50 and 100, which matches neither camera's full set, so the
    // getters have to overwrite it. Stylus and glasses have defaults of their own: 7, 0, 200
    // against 25, 15, 200.
    CalibrationSettings::CameraParams params;
    EXPECT_EQ(params.exposure, 25);
    EXPECT_EQ(params.illumination, 50);
    EXPECT_EQ(params.threshold, 100);
    settings->getStylusCameraParams(params);
    EXPECT_EQ(params.exposure, 7);
    EXPECT_EQ(params.illumination, 0);
    EXPECT_EQ(params.threshold, 200);
    settings->getGlassesCameraParams(params);
    EXPECT_EQ(params.exposure, 25);
    EXPECT_EQ(params.illumination, 15);
    EXPECT_EQ(params.threshold, 200);
}

TEST_F(Sections, CalibrationRoundTripAndUncheckedLoad)
{
    // The file mixes given and missing values. Client pinging is absent and reads false, and the
    // stylus gives only an exposure, so its threshold keeps the default of 200.
    CalibrationSettings* settings = calibration(R"(<Settings><Hardware><Calibration auto_recalibrate="Y">
        <Rate milli_seconds="250"/>
        <Stylus algorithm="MyFilter" exposure="9"/>
        <Glasses exposure="1000" illumination="99" threshold="1"/>
      </Calibration></Hardware></Settings>)");
    EXPECT_TRUE(settings->getAutoRecalibrate());
    EXPECT_FALSE(settings->getClientPinging());
    EXPECT_EQ(settings->getRate(), 250);
    // Loading skips the name check that setAlgorithm makes, so a name the setter would ignore is
    // accepted from a file.
    EXPECT_STREQ(settings->getAlgorithm(), "MyFilter") << "the algorithm is taken as it stands";
    CalibrationSettings::CameraParams params;
    settings->getStylusCameraParams(params);
    EXPECT_EQ(params.exposure, 9);
    EXPECT_EQ(params.threshold, 200);
    settings->getGlassesCameraParams(params);
    // The setters accept an exposure up to 480, an illumination up to 15 and a threshold from 3;
    // the loaded 1000, 99 and 1 lie outside all three limits and are still kept.
    EXPECT_EQ(params.exposure, 1000) << "no range check on load";
    EXPECT_EQ(params.illumination, 99);
    EXPECT_EQ(params.threshold, 1);

    // Only these two values change. The save must also carry the unusual algorithm name and the
    // out-of-range exposure through unchanged, as the reload shows.
    settings->setClientPinging(true);
    settings->setRate(125);
    ASSERT_TRUE(settings->save());
    CalibrationSettings* back = calibration();
    EXPECT_TRUE(back->getClientPinging());
    EXPECT_EQ(back->getRate(), 125);
    EXPECT_STREQ(back->getAlgorithm(), "MyFilter");
    back->getGlassesCameraParams(params);
    EXPECT_EQ(params.exposure, 1000);
}

TEST_F(Sections, AlgorithmNames)
{
    CalibrationSettings* settings = calibration(R"(<Settings><Hardware><Calibration/></Hardware></Settings>)");
    ASSERT_FALSE(settings->isDirty());
    // The setter matches without regard to case but stores the upper-case name.
    settings->setAlgorithm("heuristic");
    EXPECT_STREQ(settings->getAlgorithm(), "HEURISTIC");
    EXPECT_TRUE(settings->isDirty());
    // A successful save clears the change flag. Each save in this test gives the next setter a
    // clean start, without which the following isDirty check would prove nothing.
    ASSERT_TRUE(settings->save());
    settings->setAlgorithm("Heuristic");
    EXPECT_FALSE(settings->isDirty()) << "the same heuristic changes nothing";

    settings->setAlgorithm("KALMAN");
    EXPECT_STREQ(settings->getAlgorithm(), "KALMAN");
    EXPECT_TRUE(settings->isDirty());
    ASSERT_TRUE(settings->save());
    settings->setAlgorithm("kalman");
    EXPECT_TRUE(settings->isDirty()) << "KALMAN marks the object changed every time";
    ASSERT_TRUE(settings->save());

    // An unknown name, a null pointer and an overlong text are ignored: neither the stored name
    // nor the change flag moves. The last one is 139 characters long, so cutting it to 127 would
    // still leave trailing blanks that prevent a match.
    settings->setAlgorithm("FILTER");
    settings->setAlgorithm(nullptr);
    settings->setAlgorithm(("HEURISTIC" + std::string(130, ' ')).c_str());
    EXPECT_STREQ(settings->getAlgorithm(), "KALMAN");
    EXPECT_FALSE(settings->isDirty());
}

TEST_F(Sections, CameraParameterRanges)
{
    struct Case {
        int exposure, illumination, threshold;
        bool accepted;
    };
    // The limits are inclusive: exposure 1 to 480, illumination 0 to 15, threshold 3 to 250. The
    // two accepted cases sit on these limits, and each rejected case breaks exactly one of them.
    const Case cases[] = {
        {480, 15, 3, true}, {1, 0, 250, true},  {0, 5, 100, false},  {481, 5, 100, false},
        {10, 16, 100, false}, {10, -1, 100, false}, {10, 5, 251, false}, {10, 5, 2, false},
    };
    // Built with a null pointer instead of coming from a Settings object, so it has nothing to
    // save through; the setters and getters work all the same.
    CalibrationSettings settings(nullptr);
    for (const Case& c : cases) {
        // Both cameras return to a known valid set before each case, so a rejected call can be
        // compared with it and not with the result of the previous case.
        const CalibrationSettings::CameraParams before{7, 0, 200};
        ASSERT_TRUE(settings.setStylusCameraParams(before));
        ASSERT_TRUE(settings.setGlassesCameraParams(before));
        const CalibrationSettings::CameraParams params{c.exposure, c.illumination, c.threshold};
        EXPECT_EQ(settings.setStylusCameraParams(params), c.accepted);
        EXPECT_EQ(settings.setGlassesCameraParams(params), c.accepted);
        CalibrationSettings::CameraParams stylus, glasses;
        settings.getStylusCameraParams(stylus);
        settings.getGlassesCameraParams(glasses);
        // A rejected set is dropped as a whole. With {10, 16, 100} only the illumination is out of
        // range, yet the exposure stays at 7 and the threshold at 200.
        const CalibrationSettings::CameraParams& expected = c.accepted ? params : before;
        EXPECT_EQ(stylus.exposure, expected.exposure);
        EXPECT_EQ(glasses.threshold, expected.threshold);
        // Accepted parameters do not mark this object as changed, unlike the algorithm setter in
        // the test above.
        EXPECT_FALSE(settings.isDirty());
    }
    // Without a Settings object behind it, save reports failure through both its return value and
    // the log.
    EXPECT_FALSE(settings.save());
    EXPECT_TRUE(m_log.contains("Failed to save CalibrationSettings."));
}

}  // namespace
