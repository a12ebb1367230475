// The records the wrappers hand to the entry, byte for byte, and the
// statuses they return, against the recording stand-in of the library.
#include "StubTestSupport.h"
#include "WrapperCases.h"

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

using kivora::platform::RegistryHive;
using namespace stubtest;

// Each test calls wrappers against the recording library and then reads back what its entry
// received. The fixture installs that library in a fresh runtime folder and names the folder in
// the current user's registry value, so the wrappers and the RecordingControl have to reach the
// same loaded copy for the recorded calls to be visible. A test first configures the answers,
// which also empties the list of recorded calls, then calls a wrapper and inspects the latest call
// slot by slot, a slot being eight bytes of the record.
const SystemClientHandle kHandle = reinterpret_cast<SystemClientHandle>(0x5eed0001);

class Records : public ::testing::Test {
protected:
    // The library has to be in place and the registry value set before a wrapper is called.
    // Clearing the machine value leaves the user's value as the one source of a runtime folder.
    void SetUp() override
    {
        clearRuntimeFolder(RegistryHive::LocalMachine);
        const std::string folder = m_dir.file("runtime");
        const std::string path = installLibrary(recordingLibraryFile(), folder, firstFileName());
        setRuntimeFolder(RegistryHive::CurrentUser, folder);
        m_recording = std::make_unique<RecordingControl>(path);
        ASSERT_TRUE(m_recording->valid());
        m_recording->configure(defaultBehaviour());
    }

    RecordingControl& recording() { return *m_recording; }
    // Changes the status alone and keeps the other default answers. Configuring drops the recorded
    // calls, so the count starts again from zero.
    void configure(int status)
    {
        RecordingBehaviour behaviour = defaultBehaviour();
        behaviour.status = status;
        recording().configure(behaviour);
    }

    // Declared before the control, so it is destroyed after it and the folder outlives the
    // control's use of the library file.
    kvtest::TempDir m_dir;
    std::unique_ptr<RecordingControl> m_recording;
};

TEST_F(Records, EveryWrapperPassesItsRecordAndReturnsTheEntrysStatus)
{
    // Error statuses are run as well as success, because a wrapper that replaced the entry's
    // answer with its own would still pass with SCTW_OK alone.
    for (const int status :
         {SCTW_OK, SCTW_ERROR_CALL_FAILED, SCTW_ERROR_INVALID_HANDLE, SCTW_ERROR_NOT_FOUND}) {
        configure(status);
        int expectedCalls = 0;
        for (const WrapperCase& c : wrapperCases()) {
            SCOPED_TRACE(std::string(c.name) + " with status " + std::to_string(status));
            EXPECT_EQ(c.call(kHandle), status);
            // Fatal on a mismatch, since last() would otherwise return the call of an earlier
            // wrapper and the checks below would compare the wrong record.
            ASSERT_EQ(recording().count(), ++expectedCalls) << "one entry call per wrapper call";
            const std::optional<RecordedCall> call = recording().last();
            ASSERT_TRUE(call);
            EXPECT_EQ(call->apiVersion, 1);
            EXPECT_EQ(call->command, c.command);
            EXPECT_EQ(call->size, c.size);
            ASSERT_EQ(call->size % 8, 0u);
            // A handle occupies slot 0 and is checked separately, so the described slots start at
            // 1. A 24-byte record with a handle has 3 slots, and the case must then describe
            // exactly 2.
            const size_t first = c.takesHandle ? 1 : 0;
            if (c.takesHandle) {
                EXPECT_EQ(slot(*call, 0), reinterpret_cast<uint64_t>(kHandle));
            }
            ASSERT_EQ(first + c.slots.size(), call->size / 8) << "every slot is described";
            for (size_t i = 0; i < c.slots.size(); ++i) {
                SCOPED_TRACE("slot " + std::to_string(first + i));
                // Here the address cannot be known in advance, so the test settles for non-null;
                // what lies behind it is compared through the pointee below.
                if (c.slots[i].anyPointer) {
                    EXPECT_NE(slot(*call, first + i), 0u);
                } else {
                    EXPECT_EQ(slot(*call, first + i), c.slots[i].value);
                }
            }
            if (c.pointee) {
                // Starts at zero because pointeeSize may be below eight: a one-byte true then
                // leaves the remaining bytes zero and compares equal to 1 on a little-endian
                // machine. The bytes were copied during the call, when the pointer was still
                // valid.
                uint64_t seen = 0;
                std::memcpy(&seen, call->pointee, c.pointeeSize);
                EXPECT_EQ(seen, *c.pointee) << "the value the entry saw through the pointer";
            }
        }
    }
}

TEST_F(Records, TheCommandsCoverTheWholeEntry)
{
    // One counter per command number. A command without a wrapper case ends at 0 and one listed
    // twice ends at 2, so requiring exactly 1 catches both.
    std::vector<int> seen(SCTW_CMD_COUNT, 0);
    seen[SCTW_CMD_CREATE_SYSTEM_CLIENT] = 1; // tested on its own
    for (const WrapperCase& c : wrapperCases()) {
        // Must stop the test before the increment below, which would otherwise index past the end
        // of the vector.
        ASSERT_LT(c.command, static_cast<unsigned>(SCTW_CMD_COUNT)) << c.name;
        ++seen[c.command];
    }
    for (int command = 0; command < SCTW_CMD_COUNT; ++command)
        EXPECT_EQ(seen[command], 1) << "command " << command;
}

TEST_F(Records, TheFlagWrappersHandTheEntryTheirOwnCopyOfTheFlag)
{
    const struct Case {
        unsigned command;
        int (*call)(SystemClientHandle, bool);
    } cases[] = {
        {SCTW_CMD_RESET_DISPLAY, scResetDisplay},
        {SCTW_CMD_RESET_TRACKING, scResetTracking},
        {SCTW_CMD_RESTART_SERVICE, scRestartService},
        {SCTW_CMD_RESET_DISPLAY_AND_SERVICE, scResetDisplayAndService},
    };
    for (const Case& c : cases) {
        // Going from false to true and back shows that the value is taken anew for each call: a
        // flag left over from the previous call would fail the second or third round.
        for (const bool flag : {false, true, false}) {
            SCOPED_TRACE(std::to_string(c.command) + (flag ? " true" : " false"));
            EXPECT_EQ(c.call(kHandle, flag), SCTW_OK);
            const std::optional<RecordedCall> call = recording().last();
            ASSERT_TRUE(call);
            EXPECT_EQ(call->command, c.command);
            EXPECT_EQ(call->pointee[0], flag ? 1 : 0);
        }
    }
}

TEST_F(Records, CreateReturnsTheHandleTheEntryWrote)
{
    // Both the status and the handle decide the result. 0x7000 with SCTW_OK is returned, the same
    // 0x7000 with a failure status gives null, and an all-ones handle gives null even with
    // SCTW_OK.
    const struct Case {
        const char* what;
        uint64_t handle;
        int status;
        SystemClientHandle expected;
    } cases[] = {
        {"created", 0x7000, SCTW_OK, reinterpret_cast<SystemClientHandle>(0x7000)},
        {"creation failed", 0, SCTW_ERROR_CREATE_FAILED, nullptr},
        {"failed with a handle left in the record", 0x7000, SCTW_ERROR_CREATE_FAILED, nullptr},
        {"all-ones handle", UINT64_MAX, SCTW_OK, nullptr},
        {"null handle", 0, SCTW_OK, nullptr},
    };
    static const char kName[] = "KivoraSdk";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBehaviour behaviour = defaultBehaviour();
        behaviour.createdHandle = c.handle;
        behaviour.createStatus = c.status;
        recording().configure(behaviour);
        EXPECT_EQ(scCreateSystemClient(kName), c.expected);
        const std::optional<RecordedCall> call = recording().last();
        ASSERT_TRUE(call);
        EXPECT_EQ(call->command, static_cast<unsigned>(SCTW_CMD_CREATE_SYSTEM_CLIENT));
        // Two slots: the handle to be filled in and the name pointer. The pointer is compared by
        // address, so the caller's own string has to reach the entry, not a copy.
        EXPECT_EQ(call->size, 16u);
        EXPECT_EQ(slot(*call, 0), 0u) << "the handle slot goes in null";
        EXPECT_EQ(slot(*call, 1), reinterpret_cast<uint64_t>(kName));
    }
}

TEST_F(Records, TheSliderThresholdComesBackInItsArgumentOnlyOnSuccess)
{
    // The recording entry stores 0.0625 in the record whatever the status, so an argument still at
    // 0.5 after a failure proves that the wrapper held the value back. Both numbers are exact in
    // binary, which makes plain equality sound.
    const struct Case {
        int status;
        double expected;
    } cases[] = {
        {SCTW_OK, 0.0625},
        {SCTW_ERROR_CALL_FAILED, 0.5},
        {SCTW_ERROR_INVALID_HANDLE, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        RecordingBehaviour behaviour = defaultBehaviour();
        behaviour.status = c.status;
        behaviour.sliderThreshold = 0.0625;
        recording().configure(behaviour);
        double threshold = 0.5;
        EXPECT_EQ(scGetStylusSliderMoveEventDistanceThreshold(kHandle, &threshold), c.status);
        EXPECT_EQ(threshold, c.expected);
        const std::optional<RecordedCall> call = recording().last();
        ASSERT_TRUE(call);
        // Still 0.5 after a successful call, because the recorder copies the record before it
        // stores its answer there.
        EXPECT_EQ(slot(*call, 1), std::bit_cast<uint64_t>(0.5)) << "the argument goes in";
    }
    // A null argument is not written through.
    EXPECT_EQ(scGetStylusSliderMoveEventDistanceThreshold(kHandle, nullptr), SCTW_ERROR_INVALID_HANDLE);
}

} // namespace
