// The control panel's binding of the auto-update library: the table bound
// by name (library missing, one function missing, the real library), the
// forwarders, the feed host override and, through the real library, a check
// of a local feed as the control panel arms it.
#include "ControlPanel/QcAutoUpdate.h"
#include "ControlPanel/RuntimeLibrary.h"

#include "ControlPanelTestSupport.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Update/WinSparkle.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace kivora::controlpanel;
using kivora::platform::RegistryHive;

constexpr const char* kRegistryPath = "SOFTWARE\\Kivora\\Control Panel\\";
constexpr const char* kDefaultFeed = "https://updates.kivora.example/appcast/system/systemcast.xml";

std::string folderOf(const std::string& file)
{
    // "/a/b/lib.so" gives "/a/b". A name without a slash comes back whole, because substr then
    // gets npos as its length.
    return file.substr(0, file.find_last_of('/'));
}

// A table that loads from one folder and keeps its debug lines.
struct Table {
    // Both callbacks below write to these members through this, so they are declared before the
    // table: they exist before it is built and outlive it.
    std::vector<std::string> debug;
    int loads = 0;
    WinSparkleTable table;

    // The callbacks capture the address of this object, so a Table must stay where it was built; a
    // copy would go on counting and logging in the original. The folder is captured by value and
    // may be a temporary.
    explicit Table(const std::string& folder)
        : table(
              [this, folder](const char* name) {
                  // Counted before the load, so failed attempts are included.
                  ++loads;
                  return loadRuntimeLibrary(name, folder);
              },
              [this](const char* text) { debug.push_back(text); })
    {
    }
};

TEST(AutoUpdateBinding, AMissingLibraryLeavesEveryForwarderANoOp)
{
    kvtest::TempDir empty;
    Table t(empty.path());
    t.table.initialize();
    t.table.initialize();
    // A failed load is not remembered: two calls make two attempts, each with its own debug line.
    EXPECT_EQ(t.loads, 2) << "a library that failed to load is tried again";
    EXPECT_FALSE(t.table.isLoaded());
    ASSERT_EQ(t.debug.size(), 2u);
    EXPECT_EQ(t.debug[0], "QcAutoUpdate::Initialize:kvLoadRuntime: failed!");
    for (int f = 0; f < kWinSparkleFunctionCount; ++f)
        EXPECT_EQ(t.table.function(static_cast<WinSparkleFunction>(f)), nullptr);
    // The library is missing and the pointers are null, so each forwarder must test its pointer
    // before calling. The test passes by getting through these calls without a crash.
    t.table.setAppcastUrl(kDefaultFeed);
    t.table.setRegistryPath(kRegistryPath);
    t.table.disableAutoCheckAtStart();
    t.table.setParentWindow(&t);
    t.table.setDialogModal(true);
    t.table.init();
    t.table.checkUpdateWithUi();
    t.table.cleanup();
}

TEST(AutoUpdateBinding, ALibraryWithoutOneFunctionBindsTheOthersAndForwardsToThem)
{
    kvtest::TempDir folder;
    // Installed under the name that the table asks for, so the normal lookup finds this library in
    // the folder.
    cptest::install(KV_CP_PARTIAL_SPARKLE, folder.path(), kWinSparkleLibraryName);
    Table t(folder.path());
    t.table.initialize();
    t.table.initialize();
    EXPECT_EQ(t.loads, 1) << "bound once";
    ASSERT_TRUE(t.table.isLoaded());
    // Compares two truth values: a pointer must be null exactly for the UI hook and set for each
    // of the others. One missing function must not stop the binding of those after it.
    for (int f = 0; f < kWinSparkleFunctionCount; ++f)
        EXPECT_EQ(t.table.function(static_cast<WinSparkleFunction>(f)) == nullptr, f == kWinSparkleSetUiHook)
            << kWinSparkleFunctionNames[f];
    ASSERT_EQ(t.debug.size(), 1u);
    // The number in brackets is not fixed, so the text before and after it is checked separately.
    EXPECT_NE(t.debug[0].find("LoadFunctionPointers[0x"), std::string::npos) << t.debug[0];
    EXPECT_NE(t.debug[0].find("]: win_sparkle_set_ui_hook failed\n"), std::string::npos) << t.debug[0];

    // The control panel's call order at start, one update check and the exit.
    int window = 0;
    // The order matters here, because the library records each call and the record is compared as
    // one text at the end.
    t.table.disableAutoCheckAtStart();
    t.table.setParentWindow(&window);
    t.table.setDialogModal(true);
    t.table.setAppcastUrl(kDefaultFeed);
    t.table.setRegistryPath(kRegistryPath);
    t.table.init();
    t.table.checkUpdateWithUi();
    t.table.setDialogModal(false);
    t.table.cleanup();
    // Loading the file again is expected to give the module that the table already holds, with the
    // calls it recorded. A separate instance would have an empty record.
    auto module = kivora::platform::Module::loadFile(folder.file(cptest::fileNameOf(kWinSparkleLibraryName)));
    ASSERT_TRUE(module);
    const auto recorded = module->function<const char* (*)()>("partialSparkleCalls");
    ASSERT_TRUE(recorded);
    char pointer[32];
    // The window serves only as a recognisable address. It is formatted here with %p and has to
    // match what the library recorded for it.
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&window));
    EXPECT_EQ(std::string(recorded()), std::string("disable_auto_check_at_start\n") + "set_parent_window " +
                                           pointer + "\nset_dialog_modal 1\nset_appcast_url " + kDefaultFeed +
                                           "\nset_registry_path " + kRegistryPath +
                                           "\ninit\ncheck_update_with_ui\nset_dialog_modal 0\ncleanup\n");
}

TEST(AutoUpdateBinding, TheAlternateHostReplacesSchemeAndHostOfTheFeed)
{
    // As many characters as the buffer has bytes, which leaves no room for the terminating zero.
    // This is the shortest value that does not fit.
    const std::string tooLong(kAlternateHostBufferSize, 'h');
    struct Case {
        const char* name;
        std::optional<std::string> value;
        const char* url;
        std::string result;
    };
    const Case cases[] = {
        {"unset", std::nullopt, kDefaultFeed, kDefaultFeed},
        {"empty", std::string(), kDefaultFeed, kDefaultFeed},
        {"a value ending in a slash", std::string("file:///srv/feeds/"), kDefaultFeed,
         "file:///srv/feeds/appcast/system/systemcast.xml"},
        {"another web host", std::string("https://staging.example/"), kDefaultFeed,
         "https://staging.example/appcast/system/systemcast.xml"},
        {"a value without the slash", std::string("https://staging.example"), kDefaultFeed,
         "https://staging.exampleappcast/system/systemcast.xml"},
        {"a URL without //", std::string("file:///srv/"), "updates/systemcast.xml", "updates/systemcast.xml"},
        {"a URL with a single slash", std::string("file:///srv/"), "https:/host/cast.xml",
         "https:/host/cast.xml"},
        {"nothing after the host", std::string("file:///srv/"), "https://host", "https://host"},
        {"a value that does not fit", tooLong, kDefaultFeed, kDefaultFeed},
    };
    std::vector<std::string> debug;
    QcAutoUpdate::setDebugOutput([&](const char* text) { debug.push_back(text); });
    for (const Case& c : cases) {
        kvtest::ScopedEnv env(kAlternateHostVariable, c.value);
        // Emptied for each case, so the count below refers to one call.
        debug.clear();
        const char* result = QcAutoUpdate::CheckForAlternateHost(c.url);
        EXPECT_EQ(std::string(result), c.result) << c.name;
        // Compares text, not pointers. The debug line is required only where the URL was really
        // replaced.
        if (c.result != c.url) {
            ASSERT_EQ(debug.size(), 1u) << c.name;
            EXPECT_EQ(debug[0], "QcAutoUpdate::CheckForAlternateHost() using URL: " + c.result + "\n");
        }
    }
    EXPECT_EQ(QcAutoUpdate::CheckForAlternateHost(nullptr), nullptr);
    // The callback refers to the local debug list, so it has to be taken out before this function
    // returns.
    QcAutoUpdate::setDebugOutput(nullptr);
}

TEST(AutoUpdateBinding, AProgramWithoutAVersionRecordHasNoProductVersion)
{
    // The test program carries no version record, so the query reports failure and the model falls
    // back to its fixed version text.
    int major = -1, minor = -1, build = -1, revision = -1;
    EXPECT_FALSE(QcAutoUpdate::GetProductVersion(major, minor, build, revision));
    EXPECT_EQ(ControlPanelModel::getSoftwareVersion(), "4.3.0");
}

// The real auto-update library, armed as the control panel arms it, with a
// UI hook in place of its dialogs (this test has no windows).
class RealLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_table.table.initialize();
        ASSERT_TRUE(m_table.table.isLoaded());
        // Unlike the partial library, the real one must supply every function; the tests below
        // call some of these pointers directly.
        for (int f = 0; f < kWinSparkleFunctionCount; ++f)
            ASSERT_NE(m_table.table.function(static_cast<WinSparkleFunction>(f)), nullptr)
                << kWinSparkleFunctionNames[f];
        // Set before the hook is installed, because the hook reaches the fixture only through this
        // pointer.
        s_self = this;
        // The table keeps its functions under one general pointer type. Each has to be cast back
        // to its exact signature, since calling through a wrong one is undefined.
        reinterpret_cast<void (*)(win_sparkle_ui_hook_t)>(m_table.table.function(kWinSparkleSetUiHook))(
            &hook);
        reinterpret_cast<void (*)(const char*)>(m_table.table.function(kWinSparkleSetAppBuildVersion))(
            "4.3.0.28");
        std::filesystem::create_directories(m_feedRoot.path() + "/appcast/system");
    }
    void TearDown() override
    {
        // Cleanup waits for a running background check. Clearing the pointer first would let a
        // late hook call go through null.
        m_table.table.cleanup();
        s_self = nullptr;
    }

    void writeFeed(const std::string& version, const std::string& enclosure)
    {
        // Replaces the previous feed. The version also goes into the notes, so a report shows
        // which feed it came from.
        kvtest::writeFile(
            m_feedRoot.path() + "/appcast/system/systemcast.xml",
            "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
            "<description>Release " +
                version + "</description><enclosure url=\"" + enclosure + "\" sparkle:version=\"" + version +
                "\" sparkle:shortVersionString=\"" + version + "\"/></item></channel></rss>");
    }

    // Arms the library as the control panel's start-up does.
    void arm(bool disableAutoCheck)
    {
        // Has to come before init, which is where an automatic check starts.
        if (disableAutoCheck)
            m_table.table.disableAutoCheckAtStart();
        m_table.table.setDialogModal(true);
        const char* url = kDefaultFeed;
        {
            kvtest::ScopedEnv host(kAlternateHostVariable, "file://" + m_feedRoot.path() + "/");
            url = QcAutoUpdate::CheckForAlternateHost(kDefaultFeed);
            m_table.table.setAppcastUrl(url);
        }
        m_table.table.setRegistryPath(kRegistryPath);
        m_table.table.init();
    }

    struct Seen {
        int outcome;
        std::string version, notes, error;
    };
    static int hook(const win_sparkle_report* report)
    {
        // A background check can call this while the test thread reads the list, hence the lock.
        // The texts are copied into strings, so nothing points into the report after the return.
        std::lock_guard lock(s_self->m_mutex);
        s_self->m_seen.push_back(
            {report->outcome, report->new_version, report->release_notes, report->error});
        return s_self->m_choice;
    }
    std::vector<Seen> seen()
    {
        // Returns a copy made under the lock, so callers can examine it while a check is still
        // adding reports.
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    // The hook is a plain function without a context argument, so the current fixture is found
    // through a static. This works because only one test of this class runs at a time.
    static inline RealLibrary* s_self = nullptr;
    Table m_table{folderOf(KV_CP_REAL_SPARKLE)};
    kvtest::TempDir m_feedRoot;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    // The default choice neither skips nor installs, so a check only leaves its report.
    int m_choice = WIN_SPARKLE_CHOICE_LATER;
};

TEST_F(RealLibrary, TheUpdaterButtonReportsEveryOutcomeOfTheLocalFeed)
{
    arm(true);
    auto checkWithUi = [&] { m_table.table.checkUpdateWithUi(); };
    // A check with UI is expected to be finished when it returns: the feed is rewritten straight
    // after each one and the reports are read without waiting.
    checkWithUi(); // no feed file yet
    writeFeed("4.3.0.28", "file:///none.run");
    checkWithUi();
    writeFeed("4.3.2.50", "file:///none.run");
    checkWithUi();
    // Well-formed up to its end, but with open tags, so the parser fails rather than the file
    // access as in the first check.
    kvtest::writeFile(m_feedRoot.path() + "/appcast/system/systemcast.xml", "<rss><channel><item>");
    checkWithUi();
    const std::vector<Seen> s = seen();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].outcome, WIN_SPARKLE_CHECK_FAILED);
    EXPECT_NE(s[0].error.find("cannot be found"), std::string::npos) << s[0].error;
    EXPECT_EQ(s[1].outcome, WIN_SPARKLE_UP_TO_DATE);
    EXPECT_EQ(s[2].outcome, WIN_SPARKLE_UPDATE_AVAILABLE);
    EXPECT_EQ(s[2].version, "4.3.2.50");
    EXPECT_EQ(s[2].notes, "Release 4.3.2.50");
    EXPECT_EQ(s[3].outcome, WIN_SPARKLE_CHECK_FAILED);
    EXPECT_NE(s[3].error.find("not well-formed"), std::string::npos) << s[3].error;
    // The time is kept in two places, which must agree: the library's answer and the decimal text
    // under the registry path set by arm.
    const auto lastCheck =
        reinterpret_cast<time_t (*)()>(m_table.table.function(kWinSparkleGetLastCheckTime))();
    EXPECT_GT(lastCheck, 0);
    EXPECT_EQ(kivora::platform::registryGetString(RegistryHive::CurrentUser, kRegistryPath, "LastCheckTime"),
              std::to_string(lastCheck));
}

TEST_F(RealLibrary, ChoosingToSkipOrInstallActsOnTheUpdate)
{
    kvtest::TempDir installDir;
    const std::string marker = installDir.file("installed");
    const std::string installer = installDir.file("kivora-4.4.run");
    // The installer is a script whose only trace is the marker file, which shows that it was
    // really started. It needs the execute right set below.
    kvtest::writeFile(installer, "#!/bin/sh\necho 4.4 > '" + marker + "'\n");
    ::chmod(installer.c_str(), 0700);
    writeFeed("4.4.0.1", "file://" + installer);
    arm(true);

    m_choice = WIN_SPARKLE_CHOICE_SKIP;
    m_table.table.checkUpdateWithUi();
    EXPECT_EQ(
        kivora::platform::registryGetString(RegistryHive::CurrentUser, kRegistryPath, "SkipThisVersion"),
        "4.4.0.1");
    // A background check passes over the skipped version: nothing is shown.
    reinterpret_cast<void (*)()>(m_table.table.function(kWinSparkleCheckUpdateWithoutUi))();
    m_table.table.cleanup(); // waits for the background check
    EXPECT_EQ(seen().size(), 1u);

    // A check the user asks for still offers the skipped version, so the same feed can now be
    // installed.
    m_choice = WIN_SPARKLE_CHOICE_INSTALL;
    m_table.table.checkUpdateWithUi();
    // The installer runs as a process of its own, so its result is waited for. The full text is
    // compared because the shell creates the marker empty before echo fills it.
    EXPECT_TRUE(kvtest::waitFor([&] { return kvtest::readFile(marker) == "4.4\n"; }));
}

TEST_F(RealLibrary, AnAutomaticCheckAtStartRunsOnlyWhenOnDueAndNotDisabled)
{
    writeFeed("4.5.0.0", "file:///none.run");
    // Set before the switch below, so that the setting is stored under this path, where it is read
    // back at the end.
    m_table.table.setRegistryPath(kRegistryPath);
    reinterpret_cast<void (*)(int)>(m_table.table.function(kWinSparkleSetAutomaticCheckForUpdates))(1);
    EXPECT_EQ(reinterpret_cast<int (*)()>(m_table.table.function(kWinSparkleGetAutomaticCheckForUpdates))(),
              1);
    arm(true); // the control panel's way: no check at start
    // Waits for any check that init might have started, so the empty list is a result and not
    // merely an early look.
    m_table.table.cleanup();
    EXPECT_TRUE(seen().empty());
    // Disabling the check at start applies to this run only: the stored setting must still be on.
    EXPECT_EQ(kivora::platform::registryGetDword(RegistryHive::CurrentUser, kRegistryPath, "CheckForUpdates"),
              1u);
}

TEST_F(RealLibrary, WithoutTheDisableAnAutomaticCheckAtStartFindsTheUpdate)
{
    writeFeed("4.5.0.0", "file:///none.run");
    // Written directly to the registry before arming, as a setting kept from an earlier run would
    // be. Init finds it there and starts the check by itself.
    kivora::platform::registrySetDword(RegistryHive::CurrentUser, kRegistryPath, "CheckForUpdates", 1);
    arm(false);
    // The check runs on its own thread, so its report is awaited before the cleanup. The count is
    // tested again afterwards to show that no second report followed.
    EXPECT_TRUE(kvtest::waitFor([&] { return seen().size() == 1; }));
    m_table.table.cleanup();
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].outcome, WIN_SPARKLE_UPDATE_AVAILABLE);
    EXPECT_EQ(seen()[0].version, "4.5.0.0");
}

} // namespace
