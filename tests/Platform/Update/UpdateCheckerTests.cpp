// The update checker: one check against a feed file that is there, missing
// or malformed; its settings under the registry path; the installer start.
#include "Platform/Update/UpdateChecker.h"

#include "Platform/Registry/Registry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace kivora::platform::update;
using kivora::platform::RegistryHive;

// The tests use this path both for the checker and for their own registry calls, so they look at
// the very values the checker reads and writes.
constexpr const char* kRegistryPath = "SOFTWARE\\Kivora\\Control Panel\\";

// Builds a feed of one item whose version also appears in its title and notes. The default
// enclosure need not exist, because a check reports an update without opening the installer.
std::string feedWith(const std::string& version, const std::string& enclosure = "file:///none.run")
{
    return "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
           "<title>Kivora " +
           version + "</title><description>Notes of " + version +
           "</description>"
           "<enclosure url=\"" +
           enclosure + "\" sparkle:version=\"" + version + "\"/></item></channel></rss>";
}

TEST(UpdateChecker, AChecksOutcomeFollowsTheFeed)
{
    struct Case {
        const char* name;
        std::optional<std::string> feed; // nullopt: no file
        CheckOutcome outcome;
        const char* newVersion;
        const char* reason;
    };
    const Case cases[] = {
        {"a newer version", feedWith("4.3.1.40"), CheckOutcome::UpdateAvailable, "4.3.1.40", ""},
        {"the same version", feedWith("4.3.0.28"), CheckOutcome::UpToDate, "", ""},
        {"an older version", feedWith("4.2.9.1"), CheckOutcome::UpToDate, "", ""},
        {"no items", std::string("<rss><channel/></rss>"), CheckOutcome::UpToDate, "", ""},
        {"no feed file", std::nullopt, CheckOutcome::Error, "", "cannot be found"},
        {"not XML", std::string("<rss><channel><item>"), CheckOutcome::Error, "", "not well-formed"},
        {"not an appcast", std::string("<html><body/></html>"), CheckOutcome::Error, "", "no <rss> root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir dir;
        if (c.feed)
            kvtest::writeFile(dir.file("cast.xml"), *c.feed);
        UpdateChecker checker;
        checker.setAppcastUrl("file://" + dir.file("cast.xml"));
        checker.setRegistryPath(kRegistryPath);
        checker.setAppBuildVersion("4.3.0.28");
        const std::time_t before = checker.lastCheckTime();
        // The time is passed in, so the stored time can be compared exactly. The first argument is
        // false for a check that the user asked for.
        const CheckResult result = checker.check(false, 1700000000);
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_EQ(result.currentVersion, "4.3.0.28");
        EXPECT_EQ(result.outcome == CheckOutcome::UpdateAvailable ? result.item.version : "", c.newVersion);
        // An empty reason is found in any text, so this line tests the error only in the cases
        // that expect one.
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        // Only a check that read the feed counts as one.
        EXPECT_EQ(checker.lastCheckTime(), c.outcome == CheckOutcome::Error ? before : 1700000000);
        // The registry outlives the checker of each round. If the time stayed, a later failing
        // case would begin with 1700000000 already stored and could no longer show that a failed
        // check leaves it alone.
        kivora::platform::registryDeleteValue(RegistryHive::CurrentUser, kRegistryPath, "LastCheckTime");
    }
}

TEST(UpdateChecker, WithoutAFeedUrlTheCheckFails)
{
    UpdateChecker checker;
    const CheckResult result = checker.check(false);
    EXPECT_EQ(result.outcome, CheckOutcome::Error);
    EXPECT_EQ(result.error, "no update feed was set");
}

TEST(UpdateChecker, AWebFeedIsNeverFetched)
{
    UpdateChecker checker;
    checker.setAppcastUrl("https://updates.kivora.example/appcast/system/systemcast.xml");
    // The refusal comes from the kind of address alone, so the test needs no network and no such
    // host.
    const CheckResult result = checker.check(false);
    EXPECT_EQ(result.outcome, CheckOutcome::Error);
    EXPECT_NE(result.error.find("only local feeds"), std::string::npos) << result.error;
}

TEST(UpdateChecker, ASkippedVersionCountsAsUpToDateForAutomaticChecksOnly)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("cast.xml"), feedWith("4.4.0.1"));
    UpdateChecker checker;
    checker.setAppcastUrl("file://" + dir.file("cast.xml"));
    checker.setRegistryPath(kRegistryPath);
    checker.setAppDetails("Kivora", "Kivora Control Panel", "4.3.0.28");
    EXPECT_EQ(checker.appName(), "Kivora Control Panel");
    // The skipped version goes into the registry and not only into this object, as the direct read
    // below confirms.
    checker.skipVersion("4.4.0.1");
    EXPECT_EQ(
        kivora::platform::registryGetString(RegistryHive::CurrentUser, kRegistryPath, "SkipThisVersion"),
        "4.4.0.1");
    EXPECT_EQ(checker.check(true).outcome, CheckOutcome::UpToDate);
    EXPECT_EQ(checker.check(false).outcome, CheckOutcome::UpdateAvailable);
    kvtest::writeFile(dir.file("cast.xml"), feedWith("4.4.0.2"));
    EXPECT_EQ(checker.check(true).outcome, CheckOutcome::UpdateAvailable) << "a newer one than the skipped";
}

TEST(UpdateChecker, SettingsLiveUnderTheRegistryPath)
{
    UpdateChecker checker;
    checker.setRegistryPath(kRegistryPath);
    EXPECT_FALSE(checker.automaticChecks());
    EXPECT_EQ(checker.checkIntervalSeconds(), UpdateChecker::kDefaultIntervalSeconds);
    // The value -1 stands for never checked, and malformed stored times give it as well.
    EXPECT_EQ(checker.lastCheckTime(), -1);
    checker.setAutomaticChecks(true);
    // Asks for one minute and gets the minimum of 3600 seconds. The raised value is also the one
    // stored, so every reader of the registry sees the same interval.
    checker.setCheckIntervalSeconds(60);
    EXPECT_EQ(checker.checkIntervalSeconds(), UpdateChecker::kMinIntervalSeconds) << "at least an hour";
    EXPECT_EQ(kivora::platform::registryGetDword(RegistryHive::CurrentUser, kRegistryPath, "CheckForUpdates"),
              1u);
    EXPECT_EQ(kivora::platform::registryGetDword(RegistryHive::CurrentUser, kRegistryPath, "UpdateInterval"),
              3600u);

    // Another checker of the same path sees them.
    UpdateChecker again;
    again.setRegistryPath(kRegistryPath);
    EXPECT_TRUE(again.automaticChecks());
    EXPECT_TRUE(again.automaticCheckDue(1700000000)) << "never checked";
    // With a last check at 1700000000 and an interval of 3600, the next one is due from 1700003600
    // on, that second included, and not one second earlier.
    kivora::platform::registrySetString(RegistryHive::CurrentUser, kRegistryPath, "LastCheckTime",
                                        "1700000000");
    EXPECT_FALSE(again.automaticCheckDue(1700000000 + 3599));
    EXPECT_TRUE(again.automaticCheckDue(1700000000 + 3600));
    // A last check that lies in the future must not hold back checks until the clock has caught up
    // with it.
    EXPECT_TRUE(again.automaticCheckDue(1600000000)) << "a clock set back";
    // Stored times that are words, negative or followed by other characters count as never
    // checked. In particular, 12x is not read as 12.
    for (const char* bad : {"soon", "-5", "12x"}) {
        kivora::platform::registrySetString(RegistryHive::CurrentUser, kRegistryPath, "LastCheckTime", bad);
        EXPECT_EQ(again.lastCheckTime(), -1) << bad;
    }
    // Switched off through one object and seen by the other, so the setting is read from the
    // registry again. The last check time is unreadable at this point and a check would be due, so
    // only the switch can hold it back.
    again.setAutomaticChecks(false);
    EXPECT_FALSE(checker.automaticCheckDue(1700000000));
}

TEST(UpdateChecker, TheInstallerStartsOnlyFromASafeLocalFile)
{
    kvtest::TempDir dir;
    // The installer script writes this file, which proves that it really ran and not just that the
    // launch reported success.
    const std::string marker = dir.file("installed");
    const std::string installer = dir.file("install.sh");
    kvtest::writeFile(installer, "#!/bin/sh\necho done > '" + marker + "'\n");
    ::chmod(installer.c_str(), 0700);
    std::string error;
    ASSERT_TRUE(launchInstaller("file://" + installer, error)) << error;
    // Polls for the full content, since the script runs in its own process and may finish after
    // the launch has returned.
    EXPECT_TRUE(kvtest::waitFor([&] { return kvtest::readFile(marker) == "done\n"; }));

    const std::string plain = dir.file("notes.txt");
    kvtest::writeFile(plain, "text");
    ::chmod(plain.c_str(), 0600);
    const std::string shared = dir.file("shared.sh");
    kvtest::writeFile(shared, "#!/bin/sh\n");
    ::chmod(shared.c_str(), 0777);
    struct Case {
        std::string url;
        const char* reason;
    };
    // The directory has execute bits too, so a look at the permissions alone would let it pass.
    // The shared script is executable, but its mode 0777 lets others change what would be run, and
    // that is reason enough to refuse it.
    const Case cases[] = {
        {"https://updates.kivora.example/setup.run", "only local installers"},
        {"file://" + dir.file("missing.run"), "cannot be found"},
        {"file://" + plain, "not an executable file"},
        {"file://" + dir.path(), "not an executable file"},
        {"file://" + shared, "written by other users"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a reason left by the one before cannot satisfy the check.
        error.clear();
        EXPECT_FALSE(launchInstaller(c.url, error)) << c.url;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.url << ": " << error;
    }
}

} // namespace
