/*
 * Checks which folder a Logger writes to and whether it gets created: one from the environment,
 * from the settings, given by the caller, or the fallback when creation fails. The environment,
 * the working folder and the settings reader belong to the whole process, so each test has to put
 * back what it changes. The settings reader here is a free function that talks to the tests
 * through two globals, one for its answer and one for the path it was asked about.
 */
#include "Internal/Reporting/LogFolder.h"
#include "Internal/Reporting/Logger.h"
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using kivora::Logger;

namespace {

std::string g_settingsFolder;
std::string g_askedSettingsPath;
std::string settingsReader(const std::string& settingsPath)
{
    g_askedSettingsPath = settingsPath;
    return g_settingsFolder;
}

// Restores the settings reader and the working folder after each case.
class LogFolderTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a test that stops early does not leave its folder or
    // reader to the next one.
    void TearDown() override
    {
        Logger::setSettingsLogFolderReader(nullptr);
        chdir(m_cwd.c_str());
    }
    // Taken when the fixture is built, before the test body can change the working folder.
    std::string m_cwd = fs::current_path().string();
};

}  // namespace

TEST(LogFolderText, Normalising)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A ".." that would climb above the root is dropped, but one at the start of a relative path
    // is kept, because what it refers to is not known from the text. Each result ends in one
    // slash.
    const Case cases[] = {
        {"c:\\kivora\\logs", "c:/kivora/logs/"},
        {"/var//log///kivora/", "/var/log/kivora/"},
        {"\\\\server\\share", "/server/share/"},
        {"/a/./b/../c", "/a/c/"},
        {"/../a", "/a/"},
        {"rel/dir", "rel/dir/"},
        {"../up/x/..", "../up/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kivora::logfolder::normalise(c.in), c.out) << c.in;
    }
}

TEST_F(LogFolderTest, EnvironmentFolderLosesQuotesGetsASeparatorAndNoSubfolder)
{
    kvtest::TempDir dir;
    kvtest::ScopedEnv env("KIVORA_LOG_DIRECTORY", "\"" + dir.path() + "\"");
    Logger logger;
    EXPECT_EQ(logger.getLogDirectory(), dir.path() + "/");
    logger.setLogSubdirectory("MVVexal");
    // The folder from the environment is final: the subfolder is ignored here, while the settings
    // folder in the next test gets it appended.
    EXPECT_EQ(logger.getLogDirectory(), dir.path() + "/");
    EXPECT_EQ(logger.getLogFilePath(), dir.path() + "/ReportingTests.kvl");
}

TEST_F(LogFolderTest, SettingsFolderWithSubfolderThenDefault)
{
    kvtest::ScopedEnv env("KIVORA_LOG_DIRECTORY", std::nullopt);
    kvtest::TempDir dir;
    // Backslashes, so the test also shows that the settings folder is normalised before it is
    // created.
    g_settingsFolder = dir.path() + "\\from\\settings";
    Logger::setSettingsLogFolderReader(settingsReader);
    Logger logger;
    EXPECT_EQ(logger.getLogDirectory(), dir.path() + "/from/settings/");
    EXPECT_TRUE(fs::is_directory(dir.path() + "/from/settings"));
    logger.setLogSubdirectory("MVVexal");
    EXPECT_EQ(logger.getLogDirectory(), dir.path() + "/from/settings/MVVexal/");

    // A settings file of its own is asked for its folder.
    logger.setLogDirectory(nullptr, "/some/Settings.xml", nullptr);
    EXPECT_EQ(g_askedSettingsPath, "/some/Settings.xml");

    // No folder in the settings: the platform's default folder.
    g_settingsFolder.clear();
    Logger plain;
    EXPECT_EQ(plain.getLogDirectory(), kivora::logfolder::defaultFolder());
    const std::string home = std::getenv("HOME");
    // Either folder passes, so the test does not depend on which of them this machine gives.
    EXPECT_TRUE(plain.getLogDirectory() == "/var/log/kivora/" ||
                plain.getLogDirectory() == home + "/.local/state/kivora/logs/");
}

TEST_F(LogFolderTest, RelativeFoldersAreCreatedBelowTheCurrentFolder)
{
    kvtest::TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Asked from the system and not taken from dir, since the two texts can differ when the
    // temporary path runs through a symbolic link.
    const std::string cwd = fs::current_path().string();
    Logger logger;
    logger.setLogDirectory(nullptr, nullptr, "new/logs");
    EXPECT_EQ(logger.getLogDirectory(), cwd + "/new/logs/");
    EXPECT_TRUE(fs::is_directory(cwd + "/new/logs"));

    fs::create_directories(cwd + "/existing");
    logger.setLogDirectory(nullptr, nullptr, "existing");
    // A relative folder that already exists is kept as given, while one that had to be created is
    // reported with its full path.
    EXPECT_EQ(logger.getLogDirectory(), "existing/");
    logger.logMessage("f", 1, "g", 0, 0, true, "here");
    EXPECT_TRUE(fs::exists(cwd + "/existing/ReportingTests.kvl"));
}

TEST_F(LogFolderTest, FolderThatCannotBeCreatedFallsBackToTheCurrentFolder)
{
    kvtest::TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // A plain file where a parent folder is needed makes creation fail whatever rights the test
    // runs with.
    kvtest::writeFile(dir.file("plainfile"), "x");
    Logger logger;
    logger.setLogDirectory(nullptr, nullptr, (dir.path() + "/plainfile/sub").c_str());
    // With an empty folder the file names stand alone, so both logs land in the working folder.
    EXPECT_EQ(logger.getLogDirectory(), "");
    logger.logMessage("f", 1, "g", 0, 0, true, "here");
    EXPECT_TRUE(fs::exists(dir.file("ReportingTests.kvl")));
    EXPECT_TRUE(fs::exists(dir.file("ReportingTests.txt")));
}
