// The stub against the real system client library, which this program
// finds beside itself: record sizes the entry accepts, the answers of a
// client without a connection, and the commands that need no client.
#include "StubTestSupport.h"
#include "WrapperCases.h"

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using kivora::platform::RegistryHive;
using namespace stubtest;

// Runs the wrappers against the real library and compares their statuses and outputs with fixed
// expectations. With both registry hives cleared, the library must come from the program's own
// folder, and the path it reports is compared with that folder after symbolic links are resolved.
// The later tests rely on the same search: they call a wrapper directly and let it load the
// library. Tests that need a client create and destroy their own.
TEST(RealLibrary, IsFoundBesideTheProgramWithoutARuntimeFolder)
{
    clearRuntimeFolder(RegistryHive::CurrentUser);
    clearRuntimeFolder(RegistryHive::LocalMachine);
    ASSERT_EQ(scLoadSystemClient(), SCTW_OK);
    char path[PATH_MAX] = {};
    ASSERT_EQ(scGetSystemClientPath(path, sizeof path), SCTW_OK);
    char bin[PATH_MAX];
    ASSERT_NE(realpath(kvtest::binDir(), bin), nullptr);
    EXPECT_STREQ(path, bin);
}

// The entry checks the record size before the handle: an invalid handle
// answered with SCTW_ERROR_INVALID_HANDLE shows that the size was right.
TEST(RealLibrary, EveryRecordHasTheSizeTheEntryChecks)
{
    // Created and destroyed at once, which leaves a handle that was valid before but no longer is.
    const SystemClientHandle gone = scCreateSystemClient("StubSizes");
    ASSERT_TRUE(scIsValidHandle(gone));
    ASSERT_EQ(scDestroySystemClient(gone), SCTW_OK);
    // Three kinds of invalid handle: null, all bits set, and one whose client has been destroyed.
    const SystemClientHandle invalid[] = {nullptr, reinterpret_cast<SystemClientHandle>(UINTPTR_MAX), gone};
    int checked = 0;
    for (const WrapperCase& c : wrapperCases()) {
        // Commands that take no handle cannot answer with an invalid handle status, so they say
        // nothing about the record size here.
        if (!c.takesHandle)
            continue;
        ++checked;
        for (SystemClientHandle handle : invalid) {
            SCOPED_TRACE(std::string(c.name) + " handle " +
                         std::to_string(reinterpret_cast<uintptr_t>(handle)));
            EXPECT_EQ(c.call(handle), SCTW_ERROR_INVALID_HANDLE);
        }
    }
    // Guards the table itself: without the exact count, a case that was dropped or marked as
    // taking no handle would go unnoticed. A new wrapper with a handle must raise this number.
    EXPECT_EQ(checked, 96);
}

TEST(RealLibrary, AClientWithoutConnectionAnswersAsTheEntrySays)
{
    const SystemClientHandle client = scCreateSystemClient("StubDisconnected");
    ASSERT_TRUE(scIsValidHandle(client));
    bool flag = true;
    SCGlassesState glasses{};
    SCStylusState stylus{};
    SCStylusMotorState motor{};
    // The angles and the serial number start at values no check below accepts, so an output left
    // untouched shows up.
    double angles[3] = {9, 9, 9};
    uint32_t serial = 99;
    double threshold = 0;
    SystemClientEvents::MoveEventHandler move;
    SystemClientEvents::ButtonEventHandler button;
    SystemClientEvents::SliderEventHandler slider;
    // Every call shares one client that never connects. Three outcomes repeat: a missing output or
    // delegate is a null record error, a call that needs the connection fails, and a plain
    // question succeeds with false. Cases that leave out answers do not have flag checked.
    const struct Case {
        const char* what;
        std::function<int()> call;
        int status;
        bool answers = false; // writes false into flag
    } cases[] = {
        {"isConnected", [&] { return scIsConnected(client, &flag); }, SCTW_OK, true},
        {"isConnected without out", [&] { return scIsConnected(client, nullptr); }, SCTW_ERROR_NULL_RECORD},
        {"disconnect", [&] { return scDisconnect(client); }, SCTW_OK},
        {"glasses state", [&] { return scGetGlassesState(client, &glasses); }, SCTW_ERROR_CALL_FAILED},
        {"glasses state without out", [&] { return scGetGlassesState(client, nullptr); },
         SCTW_ERROR_NULL_RECORD},
        {"stylus state", [&] { return scGetStylusState(client, &stylus); }, SCTW_ERROR_CALL_FAILED},
        {"secondary device", [&] { return scGetUsingSecondaryInputDevice(client, &flag); },
         SCTW_ERROR_CALL_FAILED},
        {"motor", [&] { return scSetStylusMotorState(client, &motor); }, SCTW_ERROR_CALL_FAILED},
        {"display angles", [&] { return scGetDisplayAngles(client, &angles[0], &angles[1], &angles[2]); },
         SCTW_ERROR_CALL_FAILED},
        {"first serial number", [&] { return scGetFirstKivoraSerialNumber(client, &serial); },
         SCTW_ERROR_NOT_FOUND},
        {"tap-hold threshold", [&] { return scGetStylusTapHoldThreshold(client, &threshold); },
         SCTW_ERROR_CALL_FAILED},
        {"glasses move handler", [&] { return scAddGlassesMoveHandler(client, &move); },
         SCTW_ERROR_CALL_FAILED},
        {"glasses move handler removed", [&] { return scRemoveGlassesMoveHandler(client, &move); },
         SCTW_ERROR_CALL_FAILED},
        {"button handler", [&] { return scAddButtonPressHandler(client, &button); }, SCTW_ERROR_CALL_FAILED},
        {"slider handler", [&] { return scAddStylusSliderMoveHandler(client, &slider); },
         SCTW_ERROR_CALL_FAILED},
        {"handler without delegate", [&] { return scAddStylusSliderMoveHandler(client, nullptr); },
         SCTW_ERROR_NULL_RECORD},
        {"server ready", [&] { return scIsServerReady(client, 0xF, &flag); }, SCTW_OK, true},
        {"left/right detection", [&] { return scBeginLeftRightDetection(client, &flag); }, SCTW_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, because an earlier one may have written false; only then does a
        // false afterwards prove that this call wrote it.
        flag = true;
        EXPECT_EQ(c.call(), c.status);
        if (c.answers) {
            EXPECT_FALSE(flag) << "the answer written into the record";
        }
    }
    // The calls failed, yet their outputs were cleared: the angles went from 9 to 0 and the serial
    // number from 99 to 0. A caller that ignores the status reads zeros, not old values.
    for (double angle : angles)
        EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(serial, 0u);

    EXPECT_EQ(scDestroySystemClient(client), SCTW_OK);
    // The same call succeeded in the first case above; now the handle alone makes it fail.
    EXPECT_EQ(scIsConnected(client, &flag), SCTW_ERROR_INVALID_HANDLE) << "the client is gone";
}

TEST(RealLibrary, TheStaticCommandsNeedNoClient)
{
    size_t count = 0;
    ASSERT_EQ(scGetNumKivoraEdidStrings(&count), SCTW_OK);
    ASSERT_GT(count, 0u);
    EXPECT_EQ(scGetNumKivoraEdidStrings(nullptr), SCTW_ERROR_NULL_RECORD);
    for (size_t index = 0; index < count; ++index) {
        char id[32];
        // Filled with x and no terminator, so a length of 7 proves that the call wrote the end of
        // the string itself.
        std::memset(id, 'x', sizeof id);
        ASSERT_EQ(scGetKivoraEdidStringByIndex(index, id, sizeof id), SCTW_OK);
        EXPECT_EQ(std::strlen(id), 7u) << index;
    }
    char id[32] = "stale";
    // An index equal to count is one past the last id. It is not an error: the status is OK and
    // the old text is replaced by an empty string, so callers must stop by the count and not by
    // the status.
    EXPECT_EQ(scGetKivoraEdidStringByIndex(count, id, sizeof id), SCTW_OK);
    EXPECT_STREQ(id, "") << "past the table";
    EXPECT_EQ(scGetKivoraEdidStringByIndex(0, nullptr, 8), SCTW_ERROR_NULL_RECORD);
    char small[4];
    ASSERT_EQ(scGetKivoraEdidStringByIndex(0, small, sizeof small), SCTW_OK);
    // A short buffer is no error either: of the 7 characters, 3 fit in 4 bytes beside the
    // terminator.
    EXPECT_EQ(std::strlen(small), 3u);

    int32_t version[5] = {};
    ASSERT_EQ(scGetSystemClientVersion(&version[0], &version[1], &version[2], &version[3], &version[4]),
              SCTW_OK);
    EXPECT_EQ(version[0], 4);
    EXPECT_EQ(version[1], 3);
    // One null among five outputs is enough to refuse the whole call.
    EXPECT_EQ(scGetSystemClientVersion(&version[0], nullptr, &version[2], &version[3], &version[4]),
              SCTW_ERROR_NULL_RECORD);

    bool present = true;
    bool incomplete = true;
    // Only the status is checked, since the answer depends on the hardware of the machine that
    // runs the test.
    EXPECT_EQ(scIsLocalHardwarePresent(&present, &incomplete), SCTW_OK);
    EXPECT_EQ(scIsLocalHardwarePresent(nullptr, &incomplete), SCTW_ERROR_NULL_RECORD);
}

} // namespace
