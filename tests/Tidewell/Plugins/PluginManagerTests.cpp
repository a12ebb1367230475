// The plug-in manager with real plug-in libraries: loading from the
// program's folder and the runtime folder, the load failures, type
// registration, objects and their destruction through their plug-in, and
// shutdown.
#include "Tidewell/Plugins/PluginManager.h"

#include "LogCapture.h"
#include "Platform/Registry/Registry.h"
#include "TestPluginObject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kivora::PluginManager;

// The test plug-ins write what happens to them to a journal file, whose path they get through an
// environment variable. The tests drive a manager and then read the journal, which shows calls
// inside the libraries that the manager's own interface cannot: initialize, registrations with
// their results, destroyed objects and shutdown. Each test has its own folder, so its journal
// starts empty.
class PluginManagerTest : public ::testing::Test {
protected:
    PluginManagerTest() : m_journalEnv(KV_TEST_PLUGIN_JOURNAL_VARIABLE, m_dir.file("journal.txt")) {}

    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        // Until a plug-in has written something there is no file; this counts as an empty journal,
        // so a test can expect a count of 0.
        if (!std::filesystem::exists(m_dir.file("journal.txt")))
            return lines;
        std::istringstream in(kvtest::readFile(m_dir.file("journal.txt")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    size_t countInJournal(const std::string& line) const
    {
        // Whole lines are compared, so the text has to match in full, including the number or
        // result at its end.
        const auto lines = journal();
        return size_t(std::count(lines.begin(), lines.end(), line));
    }
    // A manager that looks in the build's folder first and in `runtime`.
    PluginManager manager(const std::string& runtime = "") const
    {
        // The list in braces is searched before the runtime folder. An empty runtime leaves the
        // build's folder as the only place with plug-ins.
        return PluginManager(runtime, {kvtest::binDir()});
    }
    // Plug-ins are asked for by a .dll name although the files on disk end in .so, as built()
    // shows; the manager has to translate the ending.
    static std::string plugin(const std::string& variant) { return "KVTP_Test" + variant + "64.dll"; }
    static std::string built(const std::string& variant)
    {
        return std::string(kvtest::binDir()) + "/KVTP_Test" + variant + "64.so";
    }

    // Has to stay before m_journalEnv, whose initializer uses the folder's path.
    kvtest::TempDir m_dir;
    kvtest::ScopedEnv m_journalEnv;
};

const KvTestPluginObject* asObject(void* p)
{
    // Only valid for objects made by the test plug-ins, since the cast from void* checks nothing.
    return static_cast<const KvTestPluginObject*>(p);
}

TEST_F(PluginManagerTest, APluginLoadsOnceAndRegistersItsTypesUnderBothNames)
{
    PluginManager m = manager();
    EXPECT_EQ(m.load(plugin("Alpha").c_str()), 0);
    // The second load is refused and does not run initialize again, as the journal's single line
    // shows.
    EXPECT_EQ(m.load(plugin("Alpha").c_str()), -1);
    EXPECT_EQ(countInJournal("Alpha init"), 1u);
    EXPECT_TRUE(m.isLoaded(plugin("Alpha")));
    for (const char* type :
         {"Widget", "Gadget", "KVTP_TestAlpha64.dll::Widget", "KVTP_TestAlpha64.dll::Gadget"})
        EXPECT_TRUE(m.hasType(type)) << type;
    // The figure after the arrow is the result the plug-in got from registering the type, 0 for
    // success.
    EXPECT_EQ(countInJournal("Alpha register Widget -> 0"), 1u);
}

TEST_F(PluginManagerTest, LoadFailuresReturnMinusOne)
{
    PluginManager m = manager();
    ASSERT_EQ(m.load(plugin("Alpha").c_str()), 0);
    // Written with the ending .so but asked for below as .dll, so that the name leads to a file
    // that exists and the failure comes from its content.
    kvtest::writeFile(m_dir.file("KVTP_NotAPlugin64.so"), "this is not a shared object");
    struct Case {
        const char* what;
        std::string name;
    };
    // Alpha is already loaded here, so the rows with another case and with the full path also make
    // sure that it does not get in a second time.
    const Case cases[] = {
        {"empty name", ""},
        {"no such file", "KVTP_Missing64.dll"},
        {"no kvPluginInitialize", plugin("NoInit")},
        {"not a shared object", m_dir.file("KVTP_NotAPlugin64.dll")},
        {"the loaded plug-in under another case", "kvtp_testalpha64.DLL"},
        {"the loaded plug-in by its path", built("Alpha")},
        {"a folder", std::string(kvtest::binDir())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m.load(c.name.c_str()), -1);
        // Holds for the two rows that mean Alpha as well: a loaded plug-in is known only by the
        // name it was loaded under.
        EXPECT_FALSE(m.isLoaded(c.name));
    }
    // Kept out of the table, because a std::string must not be built from a null pointer.
    EXPECT_EQ(m.load(nullptr), -1);
    // Alpha was initialised once; the plug-in without kvPluginInitialize was
    // freed without any call.
    EXPECT_EQ(countInJournal("Alpha init"), 1u);
    EXPECT_EQ(countInJournal("NoInit shutdown"), 0u);
}

TEST_F(PluginManagerTest, APluginOnlyInTheRuntimeFolderIsKeptUnderThePlainName)
{
    kvtest::TempDir runtime;
    // The copy gets a name that the build's folder does not have, so only the runtime folder can
    // supply it.
    std::filesystem::copy_file(built("Alpha"), runtime.file("KVTP_RuntimeOnly64.so"));
    PluginManager m = manager(runtime.path());
    EXPECT_EQ(m.load("KVTP_RuntimeOnly64.dll"), 0);
    // The name is the one passed to load(), without the folder it was found in, and the qualified
    // type name starts with it too.
    EXPECT_TRUE(m.isLoaded("KVTP_RuntimeOnly64.dll"));
    EXPECT_TRUE(m.hasType("KVTP_RuntimeOnly64.dll::Widget"));
    // Not in either place.
    PluginManager other = manager();
    EXPECT_EQ(other.load("KVTP_RuntimeOnly64.dll"), -1);
}

// A copy that any user may rewrite, in the folder searched first, is refused
// and logged; the next folder's copy loads. Unusable runtime folders load
// nothing.
TEST_F(PluginManagerTest, AWritableCopyInTheFirstFolderGivesWayToTheNext)
{
    namespace fs = std::filesystem;
    kvtest::TempDir first, second;
    fs::copy_file(built("Alpha"), first.file("KVTP_Shared64.so"));
    // Added after the copy, so the two files differ only in folder and permission, and the
    // permission alone decides which one loads.
    fs::permissions(first.file("KVTP_Shared64.so"), fs::perms::others_write, fs::perm_options::add);
    fs::copy_file(built("Alpha"), second.file("KVTP_Shared64.so"));
    // Has to exist before the load, whose message it counts.
    kvtest::LogCapture log;
    PluginManager m("", {first.path(), second.path()});
    EXPECT_EQ(m.load("KVTP_Shared64.dll"), 0);
    EXPECT_EQ(log.countOf(first.file("KVTP_Shared64.so") + " not loaded: the file may be written by others than its owner"), 1)
        << log.text();
    // With no second folder to fall back on, the refused copy makes the whole load fail.
    PluginManager inFirst("", {first.path()});
    EXPECT_EQ(inFirst.load("KVTP_Shared64.dll"), -1);
    // The base folder's copy is checked by the same rules.
    PluginManager inBase(first.path(), {});
    EXPECT_EQ(inBase.load("KVTP_Shared64.dll"), -1);
}

TEST_F(PluginManagerTest, AnUnusableRuntimeFolderValueLoadsNothing)
{
    kvtest::TempDir runtime;
    std::filesystem::copy_file(built("Beta"), runtime.file("KVTP_FromRegistry64.so"));
    const std::string name = std::filesystem::path(runtime.path()).filename().string();
    std::string padded = runtime.path();
    // Each "/." names the same folder again, so the path grows longer without leading elsewhere.
    // Two characters are added at a time, which can overshoot by one; resize() then cuts it to
    // exactly 4096.
    while (padded.size() < 4096)
        padded += "/.";
    padded.resize(4096);
    for (const std::string& value : {name, std::string("./") + name, padded}) {
        SCOPED_TRACE(value.substr(0, 40));
        ASSERT_TRUE(kivora::platform::registrySetString(kivora::platform::RegistryHive::CurrentUser,
                                                        "Software\\Kivora\\Runtime", "Path64", value));
        // From the parent folder both relative values lead to the real folder with the plug-in in
        // it. The load would therefore succeed if the value were used, and the failure shows that
        // it was turned down.
        std::filesystem::current_path(std::filesystem::path(runtime.path()).parent_path());
        PluginManager m;
        // A value that cannot be used leaves the base path empty; it is not kept and tried later.
        EXPECT_EQ(m.basePath(), "");
        EXPECT_EQ(m.load("KVTP_FromRegistry64.dll"), -1);
    }
}

TEST_F(PluginManagerTest, TheDefaultRuntimeFolderComesFromTheRegistry)
{
    kvtest::TempDir runtime;
    std::filesystem::copy_file(built("Beta"), runtime.file("KVTP_FromRegistry64.so"));
    // The value must be in place before the manager is built, as the default constructor takes its
    // base path from there.
    ASSERT_TRUE(kivora::platform::registrySetString(kivora::platform::RegistryHive::CurrentUser,
                                                    "Software\\Kivora\\Runtime", "Path64", runtime.path()));
    PluginManager m;
    EXPECT_EQ(m.basePath(), runtime.path());
    EXPECT_EQ(m.load("KVTP_FromRegistry64.dll"), 0);
    // The program's folder is searched first: the test plug-ins sit there.
    EXPECT_EQ(m.load(plugin("Alpha").c_str()), 0);
}

TEST_F(PluginManagerTest, NamesWithFoldersAreResolvedBelowEachPlace)
{
    kvtest::TempDir runtime;
    std::filesystem::create_directories(runtime.file("Plugins/Tracker"));
    std::filesystem::copy_file(built("Alpha"), runtime.file("Plugins/Tracker/KVTP_Nested64.so"));
    // This folder is not among the manager's search places, so the copy can only be reached by its
    // absolute path.
    std::filesystem::copy_file(built("Beta"), m_dir.file("KVTP_Absolute64.so"));
    PluginManager m = manager(runtime.path());
    // Backslashes in the name count as folder separators here too.
    EXPECT_EQ(m.load("Plugins\\Tracker\\KVTP_Nested64.dll"), 0);
    EXPECT_EQ(m.load(m_dir.file("KVTP_Absolute64.dll").c_str()), 0);
    // The file lies one folder deeper, in Tracker; subfolders are not searched.
    EXPECT_EQ(m.load("Plugins/KVTP_Nested64.dll"), -1);
}

TEST_F(PluginManagerTest, APlainTypeNameBelongsToTheFirstPluginThatRegisteredIt)
{
    PluginManager m = manager();
    ASSERT_EQ(m.load(plugin("Alpha").c_str()), 0);
    // The order of the two loads is what the test is about: both register Widget, and Alpha, being
    // first, keeps the plain name. Beta's type stays reachable through the call that names the
    // plug-in.
    ASSERT_EQ(m.load(plugin("Beta").c_str()), 0);
    void* plain = m.createObject("Widget");
    void* beta = m.createObject(plugin("Beta").c_str(), "Widget");
    void* alpha = m.createObject(plugin("Alpha").c_str(), "Widget");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(beta, nullptr);
    ASSERT_NE(alpha, nullptr);
    EXPECT_STREQ(asObject(plain)->plugin, "Alpha");
    EXPECT_STREQ(asObject(beta)->plugin, "Beta");
    EXPECT_STREQ(asObject(alpha)->plugin, "Alpha");
    // Only Alpha has a Gadget. A call that names a plug-in does not fall back on the types of
    // another.
    EXPECT_EQ(m.createObject(plugin("Beta").c_str(), "Gadget"), nullptr);
    EXPECT_EQ(m.createObject("Unknown"), nullptr);
    EXPECT_EQ(m.createObject(nullptr), nullptr);
    EXPECT_EQ(m.createObject(nullptr, "Widget"), nullptr);
    EXPECT_EQ(m.createObject(plugin("Beta").c_str(), nullptr), nullptr);
    // Just the three successful calls count; the failed ones leave nothing behind.
    EXPECT_EQ(m.numLiveObjects(), 3u);
}

TEST_F(PluginManagerTest, RegistrationsWithoutCreateOrDestroyAreRefused)
{
    PluginManager m = manager();
    // The load itself succeeds: a refused registration is reported to the plug-in, which writes
    // the -1 to its journal, and does not undo the load.
    ASSERT_EQ(m.load(plugin("NullDestroy").c_str()), 0);
    EXPECT_EQ(countInJournal("NullDestroy register Broken -> -1"), 1u);
    EXPECT_EQ(countInJournal("NullDestroy register NoCreate -> -1"), 1u);
    EXPECT_FALSE(m.hasType("Broken"));
    EXPECT_EQ(m.createObject("Broken"), nullptr);
    EXPECT_EQ(m.createObject("NoCreate"), nullptr);
}

TEST_F(PluginManagerTest, RegisterObjectRefusesWhatIsNotALiveRegistration)
{
    // Both functions are set, so in the first call below nothing but the source can be the cause
    // of the refusal.
    const KVPluginRegistrationParams params{1, 0, 1, [] { return static_cast<void*>(nullptr); },
                                            [](void*) {}};
    int notASource = 0;
    // The address belongs to a plain int, so the source has to be turned down without reading it
    // as a registration source.
    const auto* bogus = reinterpret_cast<const KVPluginRegistrationSource*>(&notASource);
    EXPECT_EQ(PluginManager::registerObject("Type", bogus, &params), -1);
    EXPECT_EQ(PluginManager::registerObject(nullptr, bogus, &params), -1);
    EXPECT_EQ(PluginManager::registerObject("Type", nullptr, &params), -1);
    EXPECT_EQ(PluginManager::registerObject("Type", bogus, nullptr), -1);
}

TEST_F(PluginManagerTest, ShutdownDestroysLiveObjectsOnceBeforeAnyPluginShutdown)
{
    {
        PluginManager m = manager();
        ASSERT_EQ(m.load(plugin("Alpha").c_str()), 0);
        ASSERT_EQ(m.load(plugin("Beta").c_str()), 0);
        // The number at the end of a destroy line counts the objects of one plug-in: this is
        // Alpha's 1, the Gadget its 2, and Beta starts at 1 again.
        void* a = m.createObject("Widget");
        void* b = m.createObject("Gadget");
        void* c = m.createObject(plugin("Beta").c_str(), "Widget");
        ASSERT_TRUE(a && b && c);
        // Destroyed early, so that the journal can show that shutdown does not destroy it a second
        // time.
        m.destroyObject(b);
        EXPECT_EQ(m.numLiveObjects(), 2u);
        m.shutdown();
        EXPECT_EQ(m.numLiveObjects(), 0u);
        EXPECT_FALSE(m.isLoaded(plugin("Alpha")));
        EXPECT_FALSE(m.hasType("Widget"));
        m.shutdown(); // nothing left to do
    }
    // Read after the block has ended, so it also covers the manager's destructor, the third chance
    // for a repeated shutdown.
    const auto lines = journal();
    const auto firstShutdown = std::find_if(lines.begin(), lines.end(),
                                            [](const std::string& l) { return l.ends_with(" shutdown"); });
    // Without any shutdown line the comparisons of order below would mean nothing, so the test
    // stops here.
    ASSERT_NE(firstShutdown, lines.end());
    for (const char* destroyed :
         {"Alpha destroy Widget 1", "Alpha destroy Gadget 2", "Beta destroy Widget 1"}) {
        SCOPED_TRACE(destroyed);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), destroyed), 1);
        // A missing line fails here as well, because std::find then returns the end, which does
        // not lie before the first shutdown.
        EXPECT_LT(std::find(lines.begin(), lines.end(), destroyed), firstShutdown);
    }
    // Libraries are shut down in name order, each once; a registration with
    // the source kept from initialize is refused.
    EXPECT_EQ(countInJournal("Alpha shutdown"), 1u);
    EXPECT_EQ(countInJournal("Beta shutdown"), 1u);
    EXPECT_LT(std::find(lines.begin(), lines.end(), "Alpha shutdown"),
              std::find(lines.begin(), lines.end(), "Beta shutdown"));
    EXPECT_EQ(countInJournal("Alpha register Late -> -1"), 1u);
}

TEST_F(PluginManagerTest, DestroyObjectIgnoresWhatItDidNotMake)
{
    PluginManager m = manager();
    ASSERT_EQ(m.load(plugin("Alpha").c_str()), 0);
    void* a = m.createObject("Widget");
    // A local object that no plug-in made; handing it to some plug-in's destroy function would be
    // wrong, so the manager has to know its own objects by address.
    KvTestPluginObject foreign{};
    m.destroyObject(&foreign);
    m.destroyObject(nullptr);
    m.destroyObject(a);
    // The pointer dangles by now, so it may only be looked up and not followed.
    m.destroyObject(a); // already gone
    EXPECT_EQ(countInJournal("Alpha destroy Widget 1"), 1u);
    EXPECT_EQ(m.numLiveObjects(), 0u);
}

TEST_F(PluginManagerTest, APluginWhoseInitializeFailsStaysLoadedUntilShutdown)
{
    PluginManager m = manager();
    // A failure reported by initialize does not fail the load. The plug-in stays in the list, so a
    // second load is refused, and it still gets its shutdown call, unlike one whose initialize
    // throws.
    EXPECT_EQ(m.load(plugin("FailInit").c_str()), 0);
    EXPECT_TRUE(m.isLoaded(plugin("FailInit")));
    EXPECT_EQ(m.load(plugin("FailInit").c_str()), -1);
    m.shutdown();
    EXPECT_EQ(countInJournal("FailInit init"), 1u);
    EXPECT_EQ(countInJournal("FailInit shutdown"), 1u);
}

TEST_F(PluginManagerTest, APluginWithoutShutdownIsFreedAllTheSame)
{
    PluginManager m = manager();
    ASSERT_EQ(m.load(plugin("NoShutdown").c_str()), 0);
    // Left alive on purpose: shutdown() has to destroy it through the plug-in even though the
    // library has no shutdown function to call.
    void* w = m.createObject("Widget");
    ASSERT_NE(w, nullptr);
    m.shutdown();
    EXPECT_EQ(countInJournal("NoShutdown destroy Widget 1"), 1u);
    EXPECT_FALSE(m.isLoaded(plugin("NoShutdown")));
}

TEST_F(PluginManagerTest, APluginWhoseInitializeThrowsIsNotKept)
{
    PluginManager m = manager();
    EXPECT_EQ(m.load(plugin("Throwing").c_str()), -1);
    // The plug-in registered its type before it threw, so the manager has to take back a
    // registration that had already succeeded.
    EXPECT_EQ(countInJournal("Throwing register Widget -> 0"), 1u);
    // Its registration must not outlive the library.
    EXPECT_FALSE(m.hasType("Widget"));
    EXPECT_EQ(m.createObject("Widget"), nullptr);
    EXPECT_FALSE(m.isLoaded(plugin("Throwing")));
}

TEST_F(PluginManagerTest, AfterShutdownTheManagerLoadsAgainAndItsDestructorShutsDown)
{
    {
        PluginManager m = manager();
        ASSERT_EQ(m.load(plugin("Alpha").c_str()), 0);
        // Forgets the plug-in completely, so the next load of the same name is accepted and runs
        // initialize again.
        m.shutdown();
        ASSERT_EQ(m.load(plugin("Alpha").c_str()), 0);
        // Not destroyed by the test; the manager's destructor at the end of the block has to do
        // it, and then shut the plug-in down.
        EXPECT_NE(m.createObject("Gadget"), nullptr);
    }
    EXPECT_EQ(countInJournal("Alpha init"), 2u);
    EXPECT_EQ(countInJournal("Alpha shutdown"), 2u);
    // The object is number 1, the first one made by this plug-in, since the earlier load created
    // none.
    EXPECT_EQ(countInJournal("Alpha destroy Gadget 1"), 1u);
}

} // namespace
