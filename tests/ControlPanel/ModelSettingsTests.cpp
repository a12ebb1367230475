// The model's resident settings: what a settings file reads as, the changed
// flags, and what a save writes back, with no tracking server (so the user
// settings are written but the server is not told).
#include "ControlPanelTestSupport.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

namespace {

// Checks the model against settings files written by the tests themselves. A file has to be
// written before the model is built, because the constructor reads it; setters then change the
// resident values, a push writes them out and a pull brings the stored ones back. Two flags, one
// for the user settings and one for the control panel settings, tell what is still unsaved. What a
// save left in the file is read back through tinyxml2 into this struct, independently of the
// model.
struct Stored {
    std::string map; // "first,second,third"
    std::string code;
    bool led = false;
    bool motor = false;
};

// A file that is missing or does not parse gives a default Stored, with empty strings and false
// flags. A missing section leaves just its own fields at those defaults.
Stored readStored()
{
    tinyxml2::XMLDocument doc;
    Stored s;
    if (doc.LoadFile(cptest::settingsPath().c_str()) != tinyxml2::XML_SUCCESS)
        return s;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Settings");
    const tinyxml2::XMLElement* user = root ? root->FirstChildElement("User") : nullptr;
    if (user) {
        // BoolAttribute gives false when the attribute is absent, so false alone does not prove
        // that it was written.
        s.led = user->BoolAttribute("stylus_led_enabled");
        s.motor = user->BoolAttribute("stylus_motor_enabled");
        // Joined in attribute order, so the swapped buttons first=0, second=2, third=1 read as
        // "0,2,1".
        if (const tinyxml2::XMLElement* map = user->FirstChildElement("ButtonMap"))
            s.map = std::to_string(map->IntAttribute("first")) + "," +
                    std::to_string(map->IntAttribute("second")) + "," +
                    std::to_string(map->IntAttribute("third"));
    }
    const tinyxml2::XMLElement* software = root ? root->FirstChildElement("Software") : nullptr;
    const tinyxml2::XMLElement* panel = software ? software->FirstChildElement("ControlPanel") : nullptr;
    const tinyxml2::XMLElement* language = panel ? panel->FirstChildElement("Language") : nullptr;
    // Attribute() returns null when there is no code, and a std::string must not be assigned from
    // null.
    if (language && language->Attribute("code"))
        s.code = language->Attribute("code");
    return s;
}

// One row of the table: the file's contents, what the model makes of them, and what the file holds
// after a save.
struct FileCase {
    const char* name;
    bool led, motor;
    const char* map;
    const char* code; // null: no ControlPanel section
    // What the model reads.
    int handedness;
    // The index of the language, from 0 for "en" to 4 for "ja".
    int language;
    // Expected straight after loading. They are true where the file held something the model had
    // to replace by a default, since resident and stored values then differ.
    bool userChanged, panelChanged;
    // What a save leaves in the file.
    const char* savedMap;
    // Never null, unlike `code`: the save creates the control panel section if the file had none.
    const char* savedCode;
};

TEST(ModelSettings, AFileReadsAsItsResidentValuesAndASaveWritesKnownOnes)
{
    // In the fourth row the map 2,1,0 is neither of the two known orders and "fr" is no known
    // code. The model falls back to handedness 0 and language 0, starts with both flags set, and a
    // save writes "0,1,2" and "en".
    const FileCase cases[] = {
        {"default order, English", false, true, "first=\"0\" second=\"1\" third=\"2\"", "en", 0, 0, false,
         false, "0,1,2", "en"},
        {"swapped buttons, Spanish", true, false, "first=\"0\" second=\"2\" third=\"1\"", "es", 1, 1, false,
         false, "0,2,1", "es"},
        {"Arabic, Chinese and Japanese codes", true, true, "first=\"0\" second=\"1\" third=\"2\"", "ja", 0, 4,
         false, false, "0,1,2", "ja"},
        {"an unknown map and code", true, true, "first=\"2\" second=\"1\" third=\"0\"", "fr", 0, 0, true,
         true, "0,1,2", "en"},
        {"no control panel section", true, true, "first=\"1\" second=\"0\" third=\"2\"", nullptr, 0, 0, true,
         true, "0,1,2", "en"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the model below is constructed, or it would read the previous row's
        // file.
        cptest::writeSettings(cptest::settingsXml(c.led, c.motor, c.map, c.code));
        cptest::Loaders loaders(false, false);
        kvtest::LogCapture log;
        ControlPanelModel model(loaders.options());
        EXPECT_EQ(model.getStylusLedEnabled(), c.led);
        EXPECT_EQ(model.getStylusHapticsEnabled(), c.motor);
        EXPECT_EQ(model.getHandedness(), c.handedness);
        EXPECT_EQ(model.getLanguage(), c.language);
        EXPECT_EQ(model.userSettingsChanged(), c.userChanged);
        EXPECT_EQ(model.controlPanelSettingsChanged(), c.panelChanged);
        EXPECT_EQ(model.hasUnsavedSettings(), c.userChanged || c.panelChanged);

        // A save with a change pending: the user file is written, but with no
        // server to tell the user flag stays set.
        model.setStylusLedEnabled(!c.led);
        model.setLanguage(c.language); // unchanged: no flag of its own
        model.pushResidentSettingsToPersistentSettings();
        EXPECT_TRUE(model.userSettingsChanged());
        // The control panel section concerns this program alone, so its flag clears once the file
        // is written, server or not.
        EXPECT_FALSE(model.controlPanelSettingsChanged());
        EXPECT_TRUE(log.contains("SystemClient nor ready to refresh XML settings."));
        const Stored stored = readStored();
        // Just the LED was flipped; the motor value must come through the save as it was.
        EXPECT_EQ(stored.led, !c.led);
        EXPECT_EQ(stored.motor, c.motor);
        EXPECT_EQ(stored.map, c.savedMap);
        EXPECT_EQ(stored.code, c.savedCode);
    }
}

TEST(ModelSettings, SettersFlagOnlyRealChangesAndAPullDropsThem)
{
    cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));
    cptest::Loaders loaders(false, false);
    ControlPanelModel model(loaders.options());
    ASSERT_FALSE(model.hasUnsavedSettings());

    struct Step {
        const char* name;
        std::function<void()> set;
        bool user, panel;
    };
    // The steps share one model and add up. The last row expects the panel flag too, because the
    // language change of the row before is still pending.
    const Step steps[] = {
        {"LED as it is", [&] { model.setStylusLedEnabled(true); }, false, false},
        {"haptics as they are", [&] { model.setStylusHapticsEnabled(true); }, false, false},
        {"handedness as it is", [&] { model.setHandedness(0); }, false, false},
        {"language as it is", [&] { model.setLanguage(0); }, false, false},
        {"language changed", [&] { model.setLanguage(3); }, false, true},
        {"handedness changed", [&] { model.setHandedness(1); }, true, true},
    };
    for (const Step& s : steps) {
        s.set();
        EXPECT_EQ(model.userSettingsChanged(), s.user) << s.name;
        EXPECT_EQ(model.controlPanelSettingsChanged(), s.panel) << s.name;
    }
    EXPECT_EQ(model.getLanguage(), 3);
    // With true the getter reads the stored value, which a setter leaves alone until a save.
    EXPECT_EQ(model.getLanguage(true), 0) << "the persistent value";
    EXPECT_EQ(model.getHandedness(true), 0);

    // Overwrites the resident values with the stored ones, so language goes from 3 to 0,
    // handedness from 1 to 0, and both flags clear.
    model.pullPersistentSettingsToResident();
    EXPECT_FALSE(model.hasUnsavedSettings());
    EXPECT_EQ(model.getLanguage(), 0);
    EXPECT_EQ(model.getHandedness(), 0);
}

TEST(ModelSettings, LanguageCodesAndIndexes)
{
    const std::pair<int, const char*> table[] = {{0, "en"}, {1, "es"}, {2, "ar"}, {3, "zh"}, {4, "ja"}};
    for (const auto& [index, code] : table) {
        EXPECT_STREQ(ControlPanelModel::languageCode(index), code);
        EXPECT_EQ(ControlPanelModel::languageIndex(code), index);
    }
    // The match is exact and case-sensitive: "EN" and "english" are as unknown as "fr".
    for (const char* other : {"fr", "EN", "", "english"})
        EXPECT_EQ(ControlPanelModel::languageIndex(other), ControlPanelModel::kLanguageUnknown) << other;
    EXPECT_EQ(ControlPanelModel::languageIndex(nullptr), ControlPanelModel::kLanguageUnknown);
    // 5 and -1 lie just outside the table. They must give an empty string and not null, which
    // EXPECT_STREQ tells apart.
    EXPECT_STREQ(ControlPanelModel::languageCode(5), "");
    EXPECT_STREQ(ControlPanelModel::languageCode(-1), "");
}

TEST(ModelSettings, WithoutASettingsFileTheModelReportsItAndRunsOnDefaults)
{
    std::vector<std::string> shown;
    // The presenter gets the finished text, and its return value becomes the result of
    // reportError(), hence the 4 expected further down.
    ControlPanelModel::setErrorPresenter([&](const char* text) {
        shown.push_back(text);
        return 4;
    });
    cptest::Loaders loaders(false, false);
    kvtest::LogCapture log(true);
    {
        ControlPanelModel model(loaders.options());
        // Fatal, because the next check indexes shown[0].
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0],
                  "Error loading Settings.xml.  Please ensure the file exists and is valid.  Re-installing "
                  "Kivora System software may resolve problem.");
        EXPECT_TRUE(log.contains("ERROR ControlPanelModel::reportError: Error loading Settings.xml."))
            << log.text();
        EXPECT_FALSE(model.hasPersistentSettings());
        EXPECT_TRUE(model.getStylusLedEnabled());
        EXPECT_TRUE(model.getStylusHapticsEnabled());
        EXPECT_EQ(model.getHandedness(), 0);
        EXPECT_EQ(model.getLanguage(), 0);
        // With no stored values to match, the defaults count as unsaved from the start.
        EXPECT_TRUE(model.userSettingsChanged());
        EXPECT_TRUE(model.controlPanelSettingsChanged());
        // Saving fails quietly and keeps both flags.
        EXPECT_FALSE(model.pushResidentKivoraSettingsToPersistentSettings());
        EXPECT_FALSE(model.pushResidentControlPanelSettingsToPersistentSettings());
        model.pushResidentSettingsToPersistentSettings();
        EXPECT_TRUE(model.userSettingsChanged());
        EXPECT_TRUE(model.controlPanelSettingsChanged());
        // A failed save must not leave a new file behind.
        EXPECT_FALSE(std::filesystem::exists(cptest::settingsPath()));
    }
    // Without a text the result is 0 and not the presenter's 4.
    EXPECT_EQ(ControlPanelModel::reportError(nullptr), 0);
    // The arguments are filled in printf style before the presenter is called, giving "Failed
    // twice 2."
    EXPECT_EQ(ControlPanelModel::reportError("Failed %s %d.", "twice", 2), 4);
    EXPECT_EQ(shown.back(), "Failed twice 2.");
    // The presenter is static and holds a reference to the local `shown`, so it must be removed
    // before this test returns.
    ControlPanelModel::setErrorPresenter(nullptr);
}

} // namespace
