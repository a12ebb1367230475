// The control panel's system-client loader: the loader's statuses when the
// library is missing or has no entry, and every wrapper's record accepted
// by the real library (its record-size check comes before its handle check,
// so a wrapper with an invalid handle that gets 6 passed the right size).
#include "ControlPanelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kivora::controlpanel;

// SystemClientLibrary takes a folder and adds the file name itself, so the last part of the full
// path is cut off: "/a/b/lib.so" gives "/a/b".
std::string realLibraryFolder()
{
    const std::string file = KV_CP_REAL_SYSTEM_CLIENT;
    return file.substr(0, file.find_last_of('/'));
}

// One call of every wrapper with the given handle; the outputs are the
// test's own and are never written on failure.
struct Outputs {
    // Starts as false, and the numbers below as 0, so a wrapper that wrote its output despite
    // failing could be noticed.
    bool flag = false;
    char error[64] = {};
    SCGlassesState glasses{};
    SCStylusState stylus{};
    SCStylusMotorState motor{};
    SCStylusLedState led{};
    SCVersionCollectionState versions{};
    int32_t first = 0, second = 0;
    SCDebuggingCriteria criteria{};
    double a = 0, b = 0, c = 0;
    char serial[260] = {};
    // Its address is what the add and remove wrappers receive, so it has to live as long as the
    // calls.
    SystemClientEvents::AcquiredImageEventHandler handler;
};

// Builds the calls without making them. The handle is copied into each one because the parameter
// is gone once this function returns; the library and the outputs are held by reference and must
// outlive the list. Creating and destroying a client are left to the tests, which check the handle
// as well as the status.
std::vector<std::pair<const char*, std::function<int()>>> everyWrapper(SystemClientLibrary& library,
                                                                       SystemClientHandle handle, Outputs& o)
{
    return {
        {"connectWithErrorAndFlag",
         [&, handle] {
             return library.connectWithErrorAndFlag(handle, nullptr, sizeof o.error, o.error, true);
         }},
        {"isConnected", [&, handle] { return library.isConnected(handle, &o.flag); }},
        {"isServerReady", [&, handle] { return library.isServerReady(handle, 9, &o.flag); }},
        {"resetDisplayAndService", [&, handle] { return library.resetDisplayAndService(handle, true); }},
        {"refreshXmlSettings", [&, handle] { return library.refreshXmlSettings(handle); }},
        {"getGlassesState", [&, handle] { return library.getGlassesState(handle, &o.glasses, 0); }},
        {"getStylusState", [&, handle] { return library.getStylusState(handle, &o.stylus, 0); }},
        {"getStylusMotorState", [&, handle] { return library.getStylusMotorState(handle, &o.motor, 0); }},
        {"setStylusMotorState", [&, handle] { return library.setStylusMotorState(handle, &o.motor, 0); }},
        {"getStylusLedState", [&, handle] { return library.getStylusLedState(handle, &o.led, 0); }},
        {"setStylusLedState", [&, handle] { return library.setStylusLedState(handle, &o.led, 0); }},
        {"getVersionCollectionState",
         [&, handle] { return library.getVersionCollectionState(handle, &o.versions); }},
        {"getSerialNumberGlassesSensors",
         [&, handle] { return library.getSerialNumberGlassesSensors(handle, &o.first, &o.second); }},
        {"getSerialNumberStylusSensors",
         [&, handle] { return library.getSerialNumberStylusSensors(handle, &o.first, &o.second); }},
        {"saveDebugData", [&, handle] { return library.saveDebugData(handle, &o.criteria); }},
        {"getDisplayAngles", [&, handle] { return library.getDisplayAngles(handle, &o.a, &o.b, &o.c); }},
        {"getSerialNumber",
         [&, handle] { return library.getSerialNumber(handle, 0, o.serial, sizeof o.serial); }},
        {"addAcquiredImageHandler",
         [&, handle] { return library.addAcquiredImageHandler(handle, &o.handler); }},
        {"removeAcquiredImageHandler",
         [&, handle] { return library.removeAcquiredImageHandler(handle, &o.handler); }},
        {"refreshXmlSettings", [&, handle] { return library.refreshXmlSettings(handle); }},
    };
}

// One way in which loading can fail, together with the status that the wrappers must then return.
struct MissingCase {
    const char* name;
    // Puts into the empty folder whatever the case needs; it runs before the library object is
    // made.
    std::function<void(const std::string& folder)> install;
    int status;
};

TEST(SystemClientLoader, AMissingLibraryOrEntryGivesTheLoadersStatusFromEveryWrapper)
{
    const MissingCase cases[] = {
        {"nothing", [](const std::string&) {}, SCTW_ERROR_CREATE_FAILED},
        {"a text file under the name",
         [](const std::string& f) {
             // A file with the right name that is no library counts as a failed load, with the
             // same status as no file at all.
             kvtest::writeFile(f + "/" + cptest::fileNameOf(kSystemClientLibraryName), "x");
         },
         SCTW_ERROR_CREATE_FAILED},
        {"a library without scTidewellEntry",
         [](const std::string& f) { cptest::install(KV_CP_NO_ENTRY, f, kSystemClientLibraryName); },
         SCTW_ERROR_ENTRY_NOT_FOUND},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a file installed by one cannot be found by the next.
        kvtest::TempDir folder;
        c.install(folder.path());
        SystemClientLibrary library(folder.path());
        // Creation returns a handle and no status, so null is the only sign of failure here.
        EXPECT_EQ(library.createSystemClient("KivoraControlPanel"), nullptr);
        Outputs outputs;
        // 0x1000 is an invented handle that is not null. No client library is bound to judge it,
        // so what comes back must be the loader's own status and not an invalid handle error.
        for (const auto& [name, call] :
             everyWrapper(library, reinterpret_cast<SystemClientHandle>(0x1000), outputs))
            EXPECT_EQ(call(), c.status) << name;
        SystemClientHandle handle = reinterpret_cast<SystemClientHandle>(0x1000);
        // A failed destroy must not clear the caller's handle; compare the successful destroy
        // further down, which sets it to null.
        EXPECT_EQ(library.destroySystemClient(&handle), c.status);
        EXPECT_EQ(handle, reinterpret_cast<SystemClientHandle>(0x1000)) << "left alone";
        EXPECT_FALSE(library.isBound());
        // Samples of the outputs: after the whole round of failed calls they still have their
        // starting values.
        EXPECT_FALSE(outputs.flag);
        EXPECT_EQ(outputs.first, 0);
    }
}

// A failed load must not be remembered as final: the same object succeeds once the library has
// appeared in its folder.
TEST(SystemClientLoader, AFailedLoadIsTriedAgainByTheNextCall)
{
    kvtest::TempDir folder;
    SystemClientLibrary library(folder.path());
    EXPECT_EQ(library.load(), SCTW_ERROR_CREATE_FAILED);
    cptest::install(KV_CP_REAL_SYSTEM_CLIENT, folder.path(), kSystemClientLibraryName);
    // No explicit second load: creating the client is the call that tries again.
    SystemClientHandle handle = library.createSystemClient("KivoraControlPanel");
    EXPECT_TRUE(isUsableHandle(handle));
    EXPECT_TRUE(library.isBound());
    EXPECT_EQ(library.destroySystemClient(&handle), SCTW_OK);
}

TEST(SystemClientLoader, EveryWrappersRecordIsAcceptedAndInvalidHandlesAreRefused)
{
    SystemClientLibrary library(realLibraryFolder());
    ASSERT_EQ(library.load(), SCTW_OK);
    // Three kinds of bad handle: null, the address with all bits set, and an ordinary looking
    // address that was never handed out. The cast on nullptr gives the list a single element type.
    for (SystemClientHandle invalid :
         {static_cast<SystemClientHandle>(nullptr), reinterpret_cast<SystemClientHandle>(UINTPTR_MAX),
          reinterpret_cast<SystemClientHandle>(0x1000)}) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(invalid));
        Outputs outputs;
        // With the library loaded the status now comes from the library itself. A wrapper whose
        // record had the wrong size would be stopped by the earlier size check and return
        // something else.
        for (const auto& [name, call] : everyWrapper(library, invalid, outputs))
            EXPECT_EQ(call(), SCTW_ERROR_INVALID_HANDLE) << name;
    }
    // Destroying nothing: the entry's 6, and the loader stays bound.
    SystemClientHandle none = nullptr;
    // Both forms of nothing are covered: a pointer to a null handle, and no pointer at all.
    EXPECT_EQ(library.destroySystemClient(&none), SCTW_ERROR_INVALID_HANDLE);
    EXPECT_EQ(library.destroySystemClient(nullptr), SCTW_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(library.isBound());
}

TEST(SystemClientLoader, ACreatedClientIsUnconnectedAndItsCallsFailUntilItConnects)
{
    SystemClientLibrary library(realLibraryFolder());
    SystemClientHandle handle = library.createSystemClient("KivoraControlPanel");
    ASSERT_TRUE(isUsableHandle(handle));
    // Starts as true so that the false checked below must have been written by the call; ready is
    // prepared in the same way.
    bool connected = true;
    // Asking about the state works without a connection and answers false. The three calls after
    // these two queries need a connection and fail with the call's own error, although the handle
    // is valid.
    EXPECT_EQ(library.isConnected(handle, &connected), SCTW_OK);
    EXPECT_FALSE(connected);
    bool ready = true;
    EXPECT_EQ(library.isServerReady(handle, 9, &ready), SCTW_OK);
    EXPECT_FALSE(ready);
    SCVersionCollectionState versions{};
    EXPECT_EQ(library.getVersionCollectionState(handle, &versions), SCTW_ERROR_CALL_FAILED);
    char serial[260] = {};
    EXPECT_EQ(library.getSerialNumber(handle, 0, serial, sizeof serial), SCTW_ERROR_CALL_FAILED);
    EXPECT_EQ(library.refreshXmlSettings(handle), SCTW_ERROR_CALL_FAILED);

    EXPECT_EQ(library.destroySystemClient(&handle), SCTW_OK);
    EXPECT_EQ(handle, nullptr) << "the entry clears the handle";
    // The handle is null after the destroy, so a late call with the same variable is refused.
    EXPECT_EQ(library.isConnected(handle, &connected), SCTW_ERROR_INVALID_HANDLE);
}

// The sc functions take no library object: they share the one behind systemClientLibrary(), whose
// path is compared at the end.
TEST(SystemClientLoader, TheProcessWideWrappersUseTheLibraryBesideTheProgram)
{
    // This test program lives beside the system client library.
    SystemClientHandle handle = scCreateSystemClient("KivoraControlPanel");
    ASSERT_TRUE(isUsableHandle(handle));
    // Creating the client has already loaded the library, and asking for the load again still
    // reports success.
    EXPECT_EQ(scLoadSystemClient(), SCTW_OK);
    bool connected = true;
    EXPECT_EQ(scIsConnected(handle, &connected), SCTW_OK);
    EXPECT_FALSE(connected);
    EXPECT_EQ(scDestroySystemClient(&handle), SCTW_OK);
    // The expected path is made canonical, with links resolved, so that the comparison is between
    // two plain texts of the same file name.
    EXPECT_EQ(systemClientLibrary().libraryPath(),
              std::filesystem::canonical(KV_CP_REAL_SYSTEM_CLIENT).string());
}

} // namespace
