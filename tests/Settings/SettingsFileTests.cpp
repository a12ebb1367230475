// The settings file: where it is looked for, the user's copy of the all-users
// file, the root attributes, section lookup, and files that cannot be read.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Internal/Settings/CalibrationSettings.h"
#include "Internal/Settings/ControlPanelSettings.h"
#include "Internal/Settings/DisplaySettings.h"
#include "Internal/Settings/HomeFolder.h"
#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/Settings.h"
#include "Internal/Settings/SettingsLogFolder.h"
#include "Internal/Settings/TrackerSettings.h"
#include "Internal/Settings/UserSettings.h"
#include "SettingsTestSupport.h"

using namespace kivora;
using settingstest::SettingsFixture;

namespace {

// Values differ from the defaults, such as an ipd of 0.07 against 0.06, so a test can tell a file
// that was read from one that was not. Some tests compare a file with this text byte for byte.
const char* const kFullFile = R"(<?xml version="1.0" encoding="utf-8"?>
<Settings version="4.3.1" log_dir="/tmp/logs/" calibration_file="/tmp/cal">
  <Hardware><Tracker tracking_server_hidden="yes"/></Hardware>
  <User ipd="0.07" scale="2" hand="left"/>
</Settings>
)";

// Gives null when getSettings does, that is before a load has made a document. Asking for the
// section can also load it, so its warnings may first be logged here.
UserSettings* userSection(Settings& settings)
{
    return static_cast<UserSettings*>(settings.getSettings(kUserSettings));
}

using SettingsFile = SettingsFixture;

TEST_F(SettingsFile, NoFileAnywhereKeepsDefaultsAndBindsToTheAllUsersFile)
{
    // With false the constructor does not load, so the test can check the result of load itself.
    Settings settings(false);
    EXPECT_FALSE(settings.load());
    EXPECT_STREQ(settings.getVersion(), "Unknown");
    EXPECT_STREQ(settings.getLogDir(), "c:\\Kivora\\logs\\");
    EXPECT_STREQ(settings.getCalibrationFile(), "c:\\Kivora\\calibration");
    EXPECT_TRUE(m_log.contains("WARN kivora::Settings::loadXmlDocument: Failed to load settings file: \"" +
                               userFile() + "\"\n"));
    EXPECT_TRUE(m_log.contains("Failed to load settings file: \"" + allUsersFile() + "\""));

    // Sections can be used even though no file was read; they then hold their defaults.
    UserSettings* user = userSection(settings);
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(m_log.contains("WARN kivora::UserSettings::load: Failed to load UserSettings."));
    EXPECT_FALSE(m_log.contains("DEV ")) << "settings messages are public";
    EXPECT_FLOAT_EQ(user->getIpd(), 0.06f);
    EXPECT_TRUE(user->getStylusLedEnabled());

    // The document stays bound to the last candidate tried.
    std::filesystem::create_directories(m_allUsers + "/Kivora");
    // The user's file was tried first and the all-users file last, so the save goes to the latter.
    // Its folder had to be created above.
    EXPECT_TRUE(user->save());
    EXPECT_TRUE(exists(allUsersFile()));
    EXPECT_FALSE(exists(userFile()));
}

TEST_F(SettingsFile, OnlyTheAllUsersFileIsCopiedToTheUserAndTheCopyIsUsed)
{
    write(allUsersFile(), kFullFile);
    // Proves that the copy makes its own folders instead of counting on them.
    std::filesystem::remove_all(m_user);  // the copy's folders are created

    Settings settings(false);
    ASSERT_TRUE(settings.load());
    EXPECT_TRUE(m_log.contains("STATUS kivora::Settings::loadXml: Writing new settings file to location: \"" +
                               userFile() + "\"\n"));
    // The text came from the all-users file, but the index points back at the user's copy, so
    // later saves go there.
    EXPECT_EQ(settings.getFileIndex(), 1);
    ASSERT_NE(settings.getFilePath(settings.getFileIndex()), nullptr);
    EXPECT_EQ(std::string(settings.getFilePath(settings.getFileIndex())), userFile());
    ASSERT_TRUE(exists(userFile()));
    EXPECT_STREQ(settings.getVersion(), "4.3.1");
    EXPECT_STREQ(settings.getLogDir(), "/tmp/logs/");

    UserSettings* user = userSection(settings);
    ASSERT_NE(user, nullptr);
    EXPECT_FLOAT_EQ(user->getIpd(), 0.07f);
    user->setIpd(0.065f);
    ASSERT_TRUE(user->save());

    EXPECT_EQ(kvtest::readFile(allUsersFile()), kFullFile) << "the all-users file is never written";
    // Opened by its path, so the edit is looked for in the user's copy itself. The version shows
    // that saving one section kept the root attributes.
    Settings reread(userFile().c_str());
    ASSERT_TRUE(reread.load());
    EXPECT_FLOAT_EQ(userSection(reread)->getIpd(), 0.065f);
    EXPECT_STREQ(reread.getVersion(), "4.3.1");

    // From now on the user's file is the one read, and nothing is copied.
    Settings again(false);
    ASSERT_TRUE(again.load());
    EXPECT_FLOAT_EQ(userSection(again)->getIpd(), 0.065f);
}

TEST_F(SettingsFile, DefaultConstructorLoadsAtOnce)
{
    write(userFile(), kFullFile);
    // The form without arguments reads the file in the constructor, so the version is there
    // without a call to load.
    Settings settings;
    EXPECT_STREQ(settings.getVersion(), "4.3.1");
    EXPECT_FALSE(settings.isDirty());
    // Reading the user's file as the first choice writes nothing back.
    EXPECT_FALSE(m_log.contains("Writing new settings file"));
}

TEST_F(SettingsFile, MissingPathFileFallsBackToTheUserFileAndRewritesIt)
{
    write(userFile(), kFullFile);
    // The path given by the caller is candidate 0 and the user's file is candidate 1. As the first
    // fails, the load moves on to the second.
    const std::string missing = m_dir.file("elsewhere/Settings.xml");
    Settings settings(missing.c_str());
    EXPECT_EQ(settings.getFileIndex(), 0);
    ASSERT_TRUE(settings.load());
    EXPECT_EQ(settings.getFileIndex(), 1);
    EXPECT_TRUE(m_log.contains("Failed to load settings file: \"" + missing + "\""));
    // The user's file is written again even though it is also the one just read, because an
    // earlier candidate had failed.
    EXPECT_TRUE(m_log.contains("Writing new settings file to location: \"" + userFile() + "\""));
    // The fallback does not create the file at the path that was asked for.
    EXPECT_FALSE(exists(missing));
    EXPECT_STREQ(settings.getVersion(), "4.3.1");
}

TEST_F(SettingsFile, PathFileIsUsedInPlace)
{
    const std::string path = m_dir.file("own.xml");
    write(path, kFullFile);
    Settings settings(path.c_str());
    ASSERT_TRUE(settings.load());
    // The index stays at 0 and no copy goes to the user's folder, so the save further down changes
    // the given file.
    EXPECT_EQ(settings.getFileIndex(), 0);
    EXPECT_EQ(std::string(settings.getFilePath(0)), path);
    EXPECT_FALSE(exists(userFile()));
    settings.setVersion("5");
    EXPECT_TRUE(settings.isDirty());
    ASSERT_TRUE(settings.save());
    EXPECT_FALSE(settings.isDirty());
    Settings reread(path.c_str());
    ASSERT_TRUE(reread.load());
    EXPECT_STREQ(reread.getVersion(), "5");

    // Backslashes in a given path are turned into slashes, so both spellings lead to the same
    // file.
    std::string windowsStyle = path;
    std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
    Settings backslashes(windowsStyle.c_str());
    EXPECT_EQ(std::string(backslashes.getFilePath(0)), path);
    ASSERT_TRUE(backslashes.load());
    EXPECT_EQ(backslashes.getFileIndex(), 0);
}

TEST_F(SettingsFile, RootAttributesRoundTripAndSaveCreatesTheFile)
{
    // Nothing is loaded before this save, so the test provides the folder itself.
    std::filesystem::create_directories(m_user + "/Kivora");
    Settings settings(false);
    EXPECT_TRUE(settings.setVersion("4.3.2"));
    settings.setLogDir("/var/log/kivora/");
    settings.setCalibrationFile("/var/lib/kivora/cal");
    ASSERT_TRUE(settings.save());
    const std::string text = kvtest::readFile(userFile());
    // A result of 0 means that the text starts with the XML declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << text;

    Settings reread(false);
    ASSERT_TRUE(reread.load());
    EXPECT_STREQ(reread.getVersion(), "4.3.2");
    EXPECT_STREQ(reread.getLogDir(), "/var/log/kivora/");
    EXPECT_STREQ(reread.getCalibrationFile(), "/var/lib/kivora/cal");
    // A save leaves no temporary file beside the settings file.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_user + "/Kivora")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(SettingsFile, AbsentRootAttributesKeepTheirValues)
{
    write(userFile(), R"(<Settings version="9"/>)");
    Settings settings(false);
    // Set before the load. The file has no log_dir, so this value must outlast the load, which
    // still clears the change flag.
    settings.setLogDir("/mine/");
    ASSERT_TRUE(settings.load());
    EXPECT_STREQ(settings.getVersion(), "9");
    EXPECT_STREQ(settings.getLogDir(), "/mine/");
    EXPECT_FALSE(settings.isDirty());
}

TEST_F(SettingsFile, FileWithoutSettingsElementLoadsButEverySectionFails)
{
    // Well-formed XML under another root name: the load succeeds, but the User element in it is
    // not taken for a section.
    write(userFile(), "<?xml version=\"1.0\"?>\n<Other><User ipd=\"1\"/></Other>\n");
    Settings settings(false);
    ASSERT_TRUE(settings.load());
    EXPECT_STREQ(settings.getVersion(), "Unknown");
    struct Case {
        int type;
        const char* warning;
    };
    const Case cases[] = {
        {kCalibrationSettings, "Failed to load CalibrationSettings."},
        {kControlPanelSettings, "Failed to load ControlPanelSettings."},
        {kDisplaySettings, "Failed to load DisplaySettings."},
        {kTrackerSettings, "Failed to load TrackerSettings."},
        {kUserSettings, "Failed to load UserSettings."},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(settings.loadSettings(c.type)) << c.type;
        EXPECT_TRUE(m_log.contains(c.warning)) << c.warning;
        // A section that failed to load still exists, so callers get an object with defaults.
        EXPECT_NE(settings.getSettings(c.type), nullptr);
    }
}

TEST_F(SettingsFile, IndicesAndTypesOutsideTheirRanges)
{
    Settings settings(false);
    // No path was given, so candidate 0 is empty and the search starts at 1.
    EXPECT_EQ(settings.getFileIndex(), 1);
    // Indices run from 0 to 3, and a refused one leaves the current index as it was.
    EXPECT_FALSE(settings.setFileIndex(4));
    EXPECT_FALSE(settings.setFileIndex(-1));
    EXPECT_EQ(settings.getFileIndex(), 1);
    EXPECT_TRUE(settings.setFileIndex(3));
    EXPECT_EQ(settings.getFileIndex(), 3);
    EXPECT_EQ(settings.getFilePath(0), nullptr) << "an empty candidate";
    EXPECT_EQ(settings.getFilePath(4), nullptr);
    // Candidates 2 and 3 both lead to the all-users file.
    EXPECT_EQ(std::string(settings.getFilePath(2)), allUsersFile());
    EXPECT_EQ(std::string(settings.getFilePath(3)), allUsersFile());

    EXPECT_EQ(settings.getSettings(kUserSettings), nullptr) << "no document before a load";
    EXPECT_FALSE(settings.loadSettings(kUserSettings));
    EXPECT_TRUE(m_log.contains("Failed to load settings of type 4. No Xml Document exists."));

    // No file exists, so the load fails, but it leaves an empty document behind, and that is
    // enough for the sections to be created.
    settings.load();
    // The dynamic casts tie each type number to its class. userSection and the other static casts
    // rely on this order, so renumbering the types would break them.
    EXPECT_NE(dynamic_cast<CalibrationSettings*>(settings.getSettings(0)), nullptr);
    EXPECT_NE(dynamic_cast<ControlPanelSettings*>(settings.getSettings(1)), nullptr);
    EXPECT_NE(dynamic_cast<DisplaySettings*>(settings.getSettings(2)), nullptr);
    EXPECT_NE(dynamic_cast<TrackerSettings*>(settings.getSettings(3)), nullptr);
    EXPECT_NE(dynamic_cast<UserSettings*>(settings.getSettings(4)), nullptr);
    EXPECT_EQ(settings.getSettings(5), nullptr);
    EXPECT_EQ(settings.getSettings(-1), nullptr);
    // With a document present, an unknown type gets a message of its own.
    EXPECT_FALSE(settings.loadSettings(5));
    EXPECT_TRUE(m_log.contains("Failed to load settings of type 5 for valid Xml Document."));
}

TEST_F(SettingsFile, SectionsSurviveAReloadOfTheFile)
{
    write(userFile(), kFullFile);
    Settings settings(false);
    ASSERT_TRUE(settings.load());
    UserSettings* user = userSection(settings);
    ASSERT_NE(user, nullptr);
    // Changes the file behind the loaded object, leaving out hand and scale.
    write(userFile(), R"(<Settings><User ipd="0.05"/></Settings>)");
    ASSERT_TRUE(settings.load());
    // The section takes over the new values here, after the load has replaced the document.
    ASSERT_TRUE(settings.loadSettings(kUserSettings));
    // The object is kept and filled again, so pointers held by callers stay good across a reload.
    EXPECT_EQ(userSection(settings), user);
    EXPECT_FLOAT_EQ(user->getIpd(), 0.05f);
    user->setScale(3);
    // Saving must work with the new document, not with the one that was replaced.
    EXPECT_TRUE(user->save());
}

TEST_F(SettingsFile, UnreadableFilesGiveWarningsAndDefaults)
{
    struct Case {
        const char* name;
        std::string content;
    };
    // The truncated text ends after 120 characters at "<Ha", just past the complete root tag, yet
    // its version must not be taken over. The binary text is given its length of 6 because it
    // starts with a zero byte, which would otherwise end it at once.
    const Case cases[] = {
        {"empty", ""},
        {"not xml", "this is not a settings file"},
        {"truncated", std::string(kFullFile).substr(0, 120)},
        {"truncated in a tag", "<Settings version=\"1\"><Hardware><Tra"},
        {"mismatched", "<Settings><User></Hardware></Settings>"},
        {"two roots broken", "<Settings/><"},
        {"binary", std::string("\0\xff\xfe<\x01\x02", 6)},
        {"deep", std::string(5000, '<')},
        {"nested", [] {
             std::string s;
             // Opens 2000 elements and closes none, so the reader has to cope with the depth as
             // well as with the missing ends.
             for (int i = 0; i < 2000; ++i)
                 s += "<a>";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(userFile(), c.content);
        // A capture for each case, so a warning from an earlier case cannot satisfy the checks.
        settingstest::LogCapture log;
        Settings settings(false);
        EXPECT_FALSE(settings.load());
        EXPECT_TRUE(log.contains("Failed to load settings file: \"" + userFile() + "\""));
        EXPECT_STREQ(settings.getVersion(), "Unknown");
        // Asking for each section in turn makes it try to load, which gives the warning checked
        // below.
        for (int type = 0; type < kSettingsTypeCount; ++type)
            EXPECT_NE(settings.getSettings(type), nullptr);
        EXPECT_TRUE(log.contains("Failed to load UserSettings."));
        EXPECT_FLOAT_EQ(userSection(settings)->getScale(), 1.0f);
        // Without an all-users file there is nothing to replace the broken file with, so its
        // content stays for the user to repair.
        EXPECT_EQ(kvtest::readFile(userFile()), c.content) << "a load never writes over the user's file";
    }
}

TEST_F(SettingsFile, UnreadableUserFileIsReplacedByTheAllUsersCopy)
{
    write(userFile(), "<Settings><User");
    write(allUsersFile(), kFullFile);
    Settings settings(false);
    ASSERT_TRUE(settings.load());
    EXPECT_TRUE(m_log.contains("Failed to load settings file: \"" + userFile() + "\""));
    EXPECT_STREQ(settings.getVersion(), "4.3.1");
    // Reads the file by its path to prove that the broken content on disk was replaced, not just
    // passed over in memory.
    Settings reread(userFile().c_str());
    ASSERT_TRUE(reread.load());
    EXPECT_STREQ(reread.getVersion(), "4.3.1");
}

TEST_F(SettingsFile, FolderInPlaceOfTheFileIsNotRead)
{
    // Opening a folder for reading can succeed on Linux, so this differs from a missing file and
    // needs its own case.
    std::filesystem::create_directories(userFile());
    Settings settings(false);
    EXPECT_FALSE(settings.load());
    EXPECT_TRUE(m_log.contains("Failed to load settings file: \"" + userFile() + "\""));
}

TEST_F(SettingsFile, FailedSaveSaysSoAndKeepsTheValues)
{
    // The all-users profile is a plain file, so nothing can be written below it.
    std::filesystem::remove_all(m_allUsers);
    write(m_allUsers, "not a folder");
    Settings settings(false);
    // The failed load leaves the document bound to the all-users file, which the save below then
    // cannot create.
    EXPECT_FALSE(settings.load());
    UserSettings* user = userSection(settings);
    ASSERT_NE(user, nullptr);
    user->setIpd(0.07f);
    EXPECT_FALSE(user->save());
    EXPECT_TRUE(m_log.contains("Failed to save UserSettings."));
    // The flag stays set after a failed save, so the change still counts as unsaved and can be
    // saved later.
    EXPECT_TRUE(user->isDirty());
    EXPECT_FLOAT_EQ(user->getIpd(), 0.07f);
    EXPECT_FALSE(settings.save());
}

TEST_F(SettingsFile, FailedUserCopyFailsTheLoad)
{
    write(allUsersFile(), kFullFile);
    std::filesystem::remove_all(m_user);
    write(m_user, "not a folder");
    Settings settings(false);
    // The all-users file was read, but the load still reports failure because the user's copy
    // could not be written.
    EXPECT_FALSE(settings.load());
    EXPECT_TRUE(m_log.contains("Writing new settings file to location: \"" + userFile() + "\""));
    EXPECT_EQ(kvtest::readFile(allUsersFile()), kFullFile);
    // The document read stays in use.
    ASSERT_NE(userSection(settings), nullptr);
    EXPECT_FLOAT_EQ(userSection(settings)->getIpd(), 0.07f);
}

TEST_F(SettingsFile, HomeFolders)
{
    // A marker value, to show that a failed call leaves the output string alone.
    std::string folder = "unchanged";
    // Kinds 4 and -1 lie just outside the valid range on either side.
    EXPECT_FALSE(getHomeFolder(4, folder));
    EXPECT_FALSE(getHomeFolder(-1, folder));
    EXPECT_EQ(folder, "unchanged");

    ASSERT_TRUE(getHomeFolder(kUserHome, folder));
    EXPECT_EQ(folder, m_user);
    ASSERT_TRUE(getHomeFolder(kAllUsersHome, folder));
    EXPECT_EQ(folder, m_allUsers);
    ASSERT_TRUE(getHomeSubfolder(kAllUsersHome2, "Kivora", folder));
    EXPECT_EQ(folder, m_allUsers + "/Kivora");

    {
        // std::nullopt removes the variable for this block, which is different from setting it to
        // an empty string as done further down. This folder has no fallback.
        kvtest::ScopedEnv unset("KIVORA_HOME", std::nullopt);
        folder = "unchanged";
        EXPECT_FALSE(getHomeFolder(kKivoraHome, folder));
        EXPECT_EQ(folder, "unchanged");
    }
    {
        kvtest::ScopedEnv set("KIVORA_HOME", m_dir.file("kh"));
        ASSERT_TRUE(getHomeFolder(kKivoraHome, folder));
        EXPECT_EQ(folder, m_dir.file("kh"));
    }
    {
        // With UserProfile gone the user's folder comes from HOME. Each block has its own scope so
        // that its changes to the environment end with it.
        kvtest::ScopedEnv unset("UserProfile", std::nullopt);
        kvtest::ScopedEnv home("HOME", m_dir.file("home"));
        ASSERT_TRUE(getHomeFolder(kUserHome, folder));
        EXPECT_EQ(folder, m_dir.file("home"));
    }
    {
        kvtest::ScopedEnv unset("AllUsersProfile", std::nullopt);
        ASSERT_TRUE(getHomeFolder(kAllUsersHome, folder));
        // The fixed folder used when the variable is not set.
        EXPECT_EQ(folder, "/var/lib/kivora");
    }
    {
        kvtest::ScopedEnv empty("UserProfile", "");
        folder = "unchanged";
        ASSERT_TRUE(getHomeFolder(kUserHome, folder)) << "an empty variable counts as set";
        EXPECT_EQ(folder, "");
    }
}

TEST_F(SettingsFile, SystemAccountUsesTheAllUsersFile)
{
    // The result depends on the machine, so the test is skipped where the system account has no
    // home folder.
    const std::string system = getSystemProfileFolder();
    if (system.empty())
        KV_SKIP_ABSENT("a home folder for the system account");
    // Written in capitals to show that the comparison of folders ignores letter case. The cast to
    // unsigned char is needed because std::toupper is undefined for negative values.
    std::string shouted = system;
    for (char& c : shouted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Set before the Settings object is made, since its candidate paths are already there without
    // a load.
    kvtest::ScopedEnv profile("UserProfile", shouted);
    Settings settings(false);
    // Candidate 1 is normally the user's own file; for the system account it becomes the all-users
    // file.
    EXPECT_EQ(std::string(settings.getFilePath(1)), allUsersFile());
    std::string folder;
    ASSERT_TRUE(getHomeFolder(kUserHome, folder));
    EXPECT_EQ(folder, m_allUsers);
}

TEST_F(SettingsFile, LogFolderForTheLogger)
{
    struct Case {
        const char* name;
        const char* content;  // null: no file
        std::string expected;
    };
    // A folder that starts with a drive letter gives an empty result, whichever slashes it uses,
    // while a relative one comes back as written. An unreadable or missing file gives an empty
    // result too.
    const Case cases[] = {
        {"named", R"(<Settings log_dir="/srv/logs/"/>)", "/srv/logs/"},
        {"no attribute", R"(<Settings version="1"/>)", ""},
        {"windows default", R"(<Settings log_dir="c:\Kivora\logs\"/>)", ""},
        {"other drive", R"(<Settings log_dir="D:/logs/"/>)", ""},
        {"relative", R"(<Settings log_dir="logs/"/>)", "logs/"},
        {"unreadable", "<Settings log_dir=", ""},
        {"missing", nullptr, ""},
    };
    const std::string path = m_dir.file("given.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the case before, so that the case with null content really finds
        // none.
        std::filesystem::remove(path);
        if (c.content)
            write(path, c.content);
        EXPECT_EQ(readSettingsLogFolder(path), c.expected);
    }
    EXPECT_TRUE(m_log.text().empty()) << "the reader logs nothing: " << m_log.text();

    // Without a path: the user's file, then the all-users file.
    EXPECT_EQ(readSettingsLogFolder(""), "");
    write(allUsersFile(), R"(<Settings log_dir="/all/"/>)");
    EXPECT_EQ(readSettingsLogFolder(""), "/all/");
    write(userFile(), R"(<Settings log_dir="/mine/"/>)");
    EXPECT_EQ(readSettingsLogFolder(""), "/mine/");
}

TEST_F(SettingsFile, LoggerTakesItsFolderFromTheSettingsFile)
{
    const std::string logs = m_dir.file("from-settings");
    const std::string path = m_dir.file("logger.xml");
    write(path, "<Settings log_dir=\"" + logs + "\"/>");
    // Removed so that a value from the surrounding environment cannot decide the folder in place
    // of the file.
    kvtest::ScopedEnv noOverride("KIVORA_LOG_DIRECTORY", std::nullopt);
    kivora::Logger logger;
    logger.setLogDirectory("", path.c_str(), nullptr);
    // The file names the folder without a closing slash and the logger adds one.
    EXPECT_EQ(logger.getLogDirectory(), logs + "/");
}

}  // namespace
