// Finding and loading the system client library. This program is built in
// a folder that holds no system client library, so only the runtime folder
// can supply one; each test runs in a process of its own, with a private
// registry.
#include "StubTestSupport.h"
#include "WrapperCases.h"

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

using kivora::platform::RegistryHive;
using namespace stubtest;

// Drives the stub's load path from outside: a test installs a library in a temporary folder, names
// that folder in the registry, calls the sc functions, then checks the status and which files are
// loaded. A failed load is tried again by the next call, while a successful one is kept, so the
// order of installing, setting the folder and calling decides each result. kHandle is an arbitrary
// value that no create call returned, enough where a call ends in the loader or in the recording
// library.
const SystemClientHandle kHandle = reinterpret_cast<SystemClientHandle>(0x5eed0001);

class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both hives are cleared, since the tests set the folder in either one and a value left in
        // the other could supply a library.
        clearRuntimeFolder(RegistryHive::CurrentUser);
        clearRuntimeFolder(RegistryHive::LocalMachine);
    }
    kvtest::TempDir m_dir;
};

TEST_F(Loader, WithoutAnyLibraryEveryWrapperAnswersLibraryMissing)
{
    EXPECT_EQ(scLoadSystemClient(), SCTW_ERROR_CREATE_FAILED);
    EXPECT_EQ(scCreateSystemClient("KivoraSdk"), nullptr);
    for (const WrapperCase& c : wrapperCases()) {
        SCOPED_TRACE(c.name);
        // The status is the loader's, not one about the handle: with no library there is no entry
        // to judge kHandle.
        EXPECT_EQ(c.call(kHandle), SCTW_ERROR_CREATE_FAILED);
    }
}

TEST_F(Loader, ARuntimeFolderWithoutTheLibraryIsAClearFailure)
{
    const struct Case {
        const char* what;
        std::string folder;
    } cases[] = {
        {"empty folder", m_dir.path()},
        {"no such folder", m_dir.file("missing")},
        {"a file, not a folder", installLibrary(recordingLibraryFile(), m_dir.path(), "plain.so")},
        {"library under another name", m_dir.file("other")},
    };
    // The right kind of library in an existing folder, so only its file name can make the last
    // case fail.
    installLibrary(recordingLibraryFile(), m_dir.file("other"), "KvSystemClient_Win64_X.so");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRuntimeFolder(RegistryHive::CurrentUser, c.folder);
        // Each call has to look for the library again. The three forms of failure are a status, a
        // null handle and, for a wrapper, the loader's status passed on.
        EXPECT_EQ(scLoadSystemClient(), SCTW_ERROR_CREATE_FAILED);
        EXPECT_EQ(scCreateSystemClient("x"), nullptr);
        EXPECT_EQ(scDisconnect(kHandle), SCTW_ERROR_CREATE_FAILED);
    }
}

// A relative runtime folder would make the loaded library depend on the
// current folder of the host program: it is never used.
TEST_F(Loader, ARelativeRuntimeFolderIsNeverSearched)
{
    const std::string planted =
        installLibrary(recordingLibraryFile(), m_dir.file("runtime"), firstFileName());
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // From here "runtime" really leads to the planted library, so a loader that accepted a
    // relative folder would succeed and fail the checks below.
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    for (const char* folder : {"runtime", "./runtime", "runtime/"}) {
        SCOPED_TRACE(folder);
        setRuntimeFolder(RegistryHive::CurrentUser, folder);
        EXPECT_EQ(scLoadSystemClient(), SCTW_ERROR_CREATE_FAILED);
        EXPECT_EQ(scCreateSystemClient("x"), nullptr);
        EXPECT_EQ(scLoadRuntimeLibrary(firstFileName()), nullptr);
        // The same file given as a relative path by the caller, not by the registry, is refused as
        // well.
        EXPECT_EQ(scLoadRuntimeLibrary((std::string(folder) + "/" + firstFileName()).c_str()), nullptr);
    }
    // Checked apart from the statuses: a library that was loaded and then rejected would already
    // have run its initialisers.
    EXPECT_FALSE(isLoaded(planted));
    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(Loader, ALibraryAnyUserMayRewriteIsRefusedAndLogged)
{
    namespace fs = std::filesystem;
    const std::string folder = m_dir.file("runtime");
    const std::string path = installLibrary(recordingLibraryFile(), folder, firstFileName());
    setRuntimeFolder(RegistryHive::CurrentUser, folder);
    const struct Case {
        const char* what;
        std::string target;
        fs::perms bits;
        const char* rule;
    } cases[] = {
        {"any user may write the file", path, fs::perms::others_write,
         "the file may be written by others than its owner"},
        {"the group may write the file", path, fs::perms::group_write,
         "the file may be written by others than its owner"},
        {"any user may write the folder", folder, fs::perms::others_write,
         "its folder may be written by others than its owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One bit is added for each case and taken away at its end, so every refusal has a single
        // cause.
        fs::permissions(c.target, c.bits, fs::perm_options::add);
        kvtest::LogCapture log;
        EXPECT_EQ(scLoadSystemClient(), SCTW_ERROR_CREATE_FAILED);
        // The capture starts after the bit is set and is read after one load, so the count of 1
        // covers that call alone. The line must name both the full path and the rule broken.
        EXPECT_EQ(log.countOf(path + " not loaded: " + c.rule), 1) << log.text();
        // The runtime library loader must apply the same rule, whether it gets the absolute path
        // or finds the file by its bare name.
        EXPECT_EQ(scLoadRuntimeLibrary(path.c_str()), nullptr);
        EXPECT_EQ(scLoadRuntimeLibrary(firstFileName()), nullptr);
        EXPECT_FALSE(isLoaded(path));
        fs::permissions(c.target, c.bits, fs::perm_options::remove);
    }
    // With all the added bits gone the same file loads, which shows that the permissions alone
    // caused the refusals.
    EXPECT_EQ(scLoadSystemClient(), SCTW_OK);
}

// A Path64 of 4,096 bytes or more does not fit the read buffer: it names no
// folder, even when its first 4,095 bytes name the one holding the library.
TEST_F(Loader, AnOverlongRuntimeFolderIsNeverSearched)
{
    const std::string folder = m_dir.file("runtime");
    installLibrary(recordingLibraryFile(), folder, firstFileName());
    std::string value = folder + "/";
    // Each "./" lengthens the path without changing the folder it names. If folder has 20
    // characters, value starts at 21 and grows to 4,097, and the resize cuts it to 4,096; with 21
    // characters it stops at 4,096 exactly. In both cases the first 4,095 bytes still lead to the
    // library, so a reader that cut the value short would find it.
    while (value.size() < 4096)
        value += "./";
    value.resize(4096);
    setRuntimeFolder(RegistryHive::CurrentUser, value);
    EXPECT_EQ(scLoadSystemClient(), SCTW_ERROR_CREATE_FAILED);
    EXPECT_EQ(scLoadRuntimeLibrary(firstFileName()), nullptr);
    // The short form of the same folder works, so only the length stood in the way.
    setRuntimeFolder(RegistryHive::CurrentUser, folder);
    EXPECT_EQ(scLoadSystemClient(), SCTW_OK);
}

TEST_F(Loader, ALibraryWithoutTheEntryIsReportedAndNotKept)
{
    const std::string folder = m_dir.file("runtime");
    const std::string path = installLibrary(noEntryLibraryFile(), folder, firstFileName());
    setRuntimeFolder(RegistryHive::LocalMachine, folder);
    // A status of its own: the file was found and opened, but has no entry. The wrapper below
    // passes the same status on, so a caller can tell a missing library from a wrong one.
    EXPECT_EQ(scLoadSystemClient(), SCTW_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(scCreateSystemClient("x"), nullptr);
    EXPECT_EQ(scIsConnected(kHandle, nullptr), SCTW_ERROR_ENTRY_NOT_FOUND);
    EXPECT_FALSE(isLoaded(path)) << "a library without the entry stays loaded";

    // Repaired installation: the next call finds it.
    std::filesystem::remove(path);
    installLibrary(recordingLibraryFile(), folder, firstFileName());
    // The control is opened on the new file at the same path, and configured before the stub's
    // first call reaches the library.
    RecordingControl recording(path);
    ASSERT_TRUE(recording.valid());
    recording.configure(defaultBehaviour());
    // Starts as true and is not checked afterwards; the status and the count of one command show
    // that the call reached the new library.
    bool connected = true;
    EXPECT_EQ(scIsConnected(kHandle, &connected), SCTW_OK);
    EXPECT_EQ(recording.count(SCTW_CMD_IS_CONNECTED), 1);
}

TEST_F(Loader, ALibraryInstalledLaterIsFoundByALaterCall)
{
    const std::string folder = m_dir.file("runtime");
    setRuntimeFolder(RegistryHive::CurrentUser, folder);
    // The folder is set but nothing has been installed in it yet. This failure must not be
    // remembered, or the same call further down could not succeed.
    EXPECT_EQ(scDisconnect(kHandle), SCTW_ERROR_CREATE_FAILED);
    const std::string path = installLibrary(recordingLibraryFile(), folder, firstFileName());
    RecordingControl recording(path);
    ASSERT_TRUE(recording.valid());
    recording.configure(defaultBehaviour());
    EXPECT_EQ(scDisconnect(kHandle), SCTW_OK);
    // Only the second call is counted, as the first ended in the loader.
    EXPECT_EQ(recording.count(SCTW_CMD_DISCONNECT), 1);
}

TEST_F(Loader, TheLibraryIsLoadedOnceAndNeverFreed)
{
    const std::string first = installLibrary(recordingLibraryFile(), m_dir.file("first"), firstFileName());
    const std::string second = installLibrary(recordingLibraryFile(), m_dir.file("second"), firstFileName());
    setRuntimeFolder(RegistryHive::CurrentUser, m_dir.file("first"));
    RecordingControl recording(first);
    ASSERT_TRUE(recording.valid());
    recording.configure(defaultBehaviour());
    ASSERT_EQ(scLoadSystemClient(), SCTW_OK);
    // The test's own hold on the library has to go first; otherwise isLoaded would be true even if
    // the stub had freed it.
    recording.dropHandle();
    EXPECT_TRUE(isLoaded(first)) << "the stub gave its library back";

    // Neither a new runtime folder nor a removed file changes the library in use.
    setRuntimeFolder(RegistryHive::CurrentUser, m_dir.file("second"));
    // Removing the file does not unmap a loaded library, so the calls in the loop must keep
    // working without it.
    std::filesystem::remove(first);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scLoadSystemClient(), SCTW_OK);
        EXPECT_EQ(scRefreshXmlSettings(kHandle), SCTW_OK);
    }
    // The second folder holds a valid library, so it would be loaded here if the stub read the
    // registry again.
    EXPECT_FALSE(isLoaded(second));
    EXPECT_TRUE(isLoaded(first));
}

TEST_F(Loader, TheBuildsOwnLibraryNameComesFirst)
{
    const std::string folder = m_dir.file("runtime");
    const std::string debug = installLibrary(recordingLibraryFile(), folder, kDebugFileName);
    const std::string release = installLibrary(recordingLibraryFile(), folder, kReleaseFileName);
    setRuntimeFolder(RegistryHive::CurrentUser, folder);
    ASSERT_EQ(scLoadSystemClient(), SCTW_OK);
    // Both files are valid, so the order of names decides. A debug build must load the debug file
    // and not the release one, a release build the reverse; loading both fails either way.
    EXPECT_EQ(isLoaded(debug), kDebugBuild);
    EXPECT_EQ(isLoaded(release), !kDebugBuild);
}

// A debug build with only the release library installed loads and uses
// that one (the real library, found under another letter case).
TEST_F(Loader, AReleaseLibraryAloneIsLoadedAndUsed)
{
    const std::string folder = m_dir.file("runtime");
    const std::string release = installLibrary(realLibraryFile(), folder, "kvsystemclient_win64.so");
    setRuntimeFolder(RegistryHive::CurrentUser, folder);
    size_t count = 0;
    // No explicit load comes first: the wrapper itself has to load the library. A count above 0
    // then shows that the library answers.
    ASSERT_EQ(scGetNumKivoraEdidStrings(&count), SCTW_OK);
    EXPECT_GT(count, 0u);
    EXPECT_TRUE(isLoaded(release));
    char path[PATH_MAX] = {};
    ASSERT_EQ(scGetSystemClientPath(path, sizeof path), SCTW_OK);
    char resolved[PATH_MAX];
    // The stub reports the folder without the file name. The expected value is resolved too,
    // because the temporary folder may be reached through a symbolic link.
    ASSERT_NE(realpath(folder.c_str(), resolved), nullptr);
    EXPECT_STREQ(path, resolved);
}

TEST_F(Loader, ADebugLibraryWithoutTheEntryGivesWayToTheReleaseOne)
{
    if (!kDebugBuild)
        KV_SKIP_OTHER_BUILD("release builds try only the release name");
    const std::string folder = m_dir.file("runtime");
    const std::string debug = installLibrary(noEntryLibraryFile(), folder, kDebugFileName);
    const std::string release = installLibrary(recordingLibraryFile(), folder, kReleaseFileName);
    setRuntimeFolder(RegistryHive::CurrentUser, folder);
    EXPECT_EQ(scLoadSystemClient(), SCTW_OK);
    EXPECT_TRUE(isLoaded(release));
    // The debug file is tried first and lacks the entry; it must be released again once the
    // release file takes over.
    EXPECT_FALSE(isLoaded(debug));
}

// Every deliverable that links the stub keeps its own loaded library; none
// exports the stub's functions for another to bind to.
TEST_F(Loader, EachDeliverableLoadsItsOwnLibrary)
{
    const std::string first = installLibrary(recordingLibraryFile(), m_dir.file("first"), firstFileName());
    const std::string second = installLibrary(recordingLibraryFile(), m_dir.file("second"), firstFileName());
    std::unique_ptr<kivora::platform::Module> carrier =
        kivora::platform::Module::loadFile(KV_STUB_CARRIER_LIBRARY);
    ASSERT_TRUE(carrier) << kivora::platform::Module::error();
    const auto carrierLoad = carrier->function<int (*)()>("stubCarrierLoad");
    ASSERT_NE(carrierLoad, nullptr);
    // These are the C++ symbol names of scLoadSystemClient() and scCreateSystemClient(const
    // char*). If the carrier exported them, the dynamic linker could bind one deliverable's calls
    // to another's stub.
    EXPECT_EQ(carrier->symbol("_Z18scLoadSystemClientv"), nullptr);
    EXPECT_EQ(carrier->symbol("_Z20scCreateSystemClientPKc"), nullptr);

    setRuntimeFolder(RegistryHive::CurrentUser, m_dir.file("first"));
    ASSERT_EQ(carrierLoad(), SCTW_OK);
    // The folder changes between the two loads, so each stub's choice shows in the file it loaded.
    // A shared stub would still hold the first library and never load the second.
    setRuntimeFolder(RegistryHive::CurrentUser, m_dir.file("second"));
    ASSERT_EQ(scLoadSystemClient(), SCTW_OK);
    EXPECT_TRUE(isLoaded(first));
    EXPECT_TRUE(isLoaded(second)) << "this program's stub shared the other deliverable's library";
    // Unloading the carrier drops its code, but not the reference its stub took on the first
    // library.
    carrier.reset();
    EXPECT_TRUE(isLoaded(first)) << "the carrier's stub keeps its library";
}

TEST_F(Loader, RuntimeLibrariesAreLoadedByAbsolutePathOnly)
{
    const std::string folder = m_dir.file("runtime");
    const std::string path = installLibrary(noEntryLibraryFile(), folder, "KVSP_Sample64.so");
    // A name without a folder may omit its extension, carry .dll or differ in letter case. A name
    // with a folder must be absolute; a leading backslash counts as a slash, so "\tmp/a.so" means
    // "/tmp/a.so".
    const struct Case {
        const char* what;
        std::string name;
        bool loads;
    } cases[] = {
        {"bare name in the runtime folder", "KVSP_Sample64", true},
        {"Windows name", "KVSP_Sample64.dll", true},
        {"other letter case", "kvsp_sample64.DLL", true},
        {"absolute path", path, true},
        {"absolute path with backslashes", "\\" + path.substr(1), true},
        {"absolute path of a missing file", folder + "/KVSP_Other64.so", false},
        {"relative path", "runtime/KVSP_Sample64.so", false},
        {"dot path", "./KVSP_Sample64.so", false},
        {"folder only", folder + "/", false},
        {"empty name", "", false},
        {"unknown name", "KVSP_Unknown64", false},
    };
    setRuntimeFolder(RegistryHive::CurrentUser, folder);
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // Makes "runtime/KVSP_Sample64.so" a path that exists from the current folder, so its refusal
    // comes from the rule and not from a missing file.
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<kivora::platform::Module> module = scLoadRuntimeLibrary(c.name.c_str());
        EXPECT_EQ(module != nullptr, c.loads);
        if (module) {
            // The marker exists in the installed sample, so finding it shows that the returned
            // module is that file and not just some library.
            EXPECT_NE(module->symbol("noEntryLibraryMarker"), nullptr);
        }
    }
    EXPECT_EQ(scLoadRuntimeLibrary(nullptr), nullptr);
    ASSERT_EQ(chdir(previous), 0);
}

} // namespace
