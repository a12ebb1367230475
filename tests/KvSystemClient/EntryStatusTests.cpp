// The flat entry's checks over every command: record size, null record and
// handle (null, -1, destroyed, foreign), in that order, and the status each
// command gives on a client that is not connected.
#include "KvSystemClient/SystemClient.h"
#include "KvSystemClient/SystemClientEntry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Each row drives two tests: size feeds the refusal checks, and disconnected is the status
// expected from a live client that never connected. A new command needs a row here, or the
// coverage test fails.
struct CommandInfo {
    unsigned command;
    size_t size;       // 0: not checked
    bool handle;
    int disconnected;  // status on a live client that is not connected (-1: not run)
};

// Commands 2 to 4 connect and 1 destroys: they have their own tests.
std::vector<CommandInfo> allCommands()
{
    std::vector<CommandInfo> commands;
    // Both ends of the range are included, so add(7, 8, 24, ...) makes one row for 7 and one for
    // 8. Ranges must not overlap, since a command may appear once.
    auto add = [&](unsigned from, unsigned to, size_t size, bool handle, int disconnected) {
        for (unsigned c = from; c <= to; ++c)
            commands.push_back({c, size, handle, disconnected});
    };
    add(0, 0, 0, false, -1);
    add(1, 1, 8, true, -1);
    add(2, 4, 40, true, -1);
    add(5, 5, 8, true, SCTW_OK);
    add(6, 6, 16, true, SCTW_OK);
    add(7, 8, 24, true, SCTW_OK);
    add(9, 9, 0, false, -1);
    add(10, 10, 16, true, SCTW_OK);
    add(11, 12, 32, true, SCTW_ERROR_CALL_FAILED);
    add(13, 24, 16, true, SCTW_ERROR_CALL_FAILED);
    add(25, 25, 8, true, SCTW_ERROR_CALL_FAILED);
    add(26, 26, 32, true, SCTW_ERROR_CALL_FAILED);
    add(27, 27, 24, true, SCTW_ERROR_CALL_FAILED);
    add(28, 28, 32, true, SCTW_ERROR_CALL_FAILED);
    add(29, 29, 24, true, SCTW_ERROR_CALL_FAILED);
    add(30, 30, 16, true, SCTW_ERROR_CALL_FAILED);
    // 48 bytes is the largest record in the table, six 8-byte slots. The disconnected test sizes
    // its record array by it, so a larger row needs a larger array there.
    add(31, 31, 48, true, SCTW_ERROR_CALL_FAILED);
    add(32, 33, 24, true, SCTW_ERROR_CALL_FAILED);
    add(34, 34, 16, true, SCTW_ERROR_CALL_FAILED);
    add(35, 37, 24, true, SCTW_ERROR_CALL_FAILED);
    add(38, 38, 40, true, SCTW_ERROR_CALL_FAILED);
    add(39, 39, 16, true, SCTW_ERROR_CALL_FAILED);
    add(40, 41, 24, true, SCTW_ERROR_CALL_FAILED);
    add(42, 43, 16, true, SCTW_ERROR_CALL_FAILED);
    add(44, 44, 32, true, SCTW_ERROR_CALL_FAILED);
    add(45, 46, 0, false, -1);
    add(47, 47, 16, true, SCTW_ERROR_NOT_FOUND);
    add(48, 51, 16, true, SCTW_ERROR_CALL_FAILED);
    add(52, 52, 32, true, SCTW_ERROR_CALL_FAILED);
    add(53, 56, 16, true, SCTW_ERROR_CALL_FAILED);
    add(57, 64, 24, true, SCTW_ERROR_CALL_FAILED);
    add(65, 96, 16, true, SCTW_ERROR_CALL_FAILED);
    add(97, 98, 0, false, -1);
    add(99, 101, 16, true, SCTW_ERROR_CALL_FAILED);
    return commands;
}

// Calls go through here with the first argument fixed at 1, so the tests vary just the command,
// the record and the size.
int entry(unsigned command, void* record, size_t size)
{
    return scTidewellEntry(1, command, record, size);
}

// Slot 0 is the output for the handle and slot 1 holds the address of the name. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
uint64_t createClient(const char* name = "EntryTest")
{
    uint64_t record[2] = {0, reinterpret_cast<uint64_t>(name)};
    EXPECT_EQ(entry(SCTW_CMD_CREATE_SYSTEM_CLIENT, record, sizeof record), SCTW_OK);
    return record[0];
}

// The entry nulls the slot of this local record, not the caller's variable. That is how a test
// still holds the old value afterwards and can pass it in as a destroyed handle.
void destroyClient(uint64_t handle)
{
    uint64_t record[1] = {handle};
    EXPECT_EQ(entry(SCTW_CMD_DESTROY_SYSTEM_CLIENT, record, 8), SCTW_OK);
    EXPECT_EQ(record[0], 0u);
}

TEST(EntryStatus, TableCoversEveryCommandOnce)
{
    std::set<unsigned> seen;
    for (const CommandInfo& c : allCommands())
        EXPECT_TRUE(seen.insert(c.command).second) << c.command;
    // 102 distinct unsigned numbers with 101 as the largest can only be 0 to 101, so the two
    // checks together rule out a gap.
    EXPECT_EQ(seen.size(), 102u);
    EXPECT_EQ(*seen.rbegin(), 101u);
}

TEST(EntryStatus, SizeThenNullRecordThenHandleForEveryCheckedCommand)
{
    const uint64_t live = createClient();
    const uint64_t stale = createClient("Stale");
    destroyClient(stale);
    int foreignObject = 0;
    // No client is created after the stale one is destroyed, so its address cannot have become
    // that of a new client.
    const uint64_t handles[] = {0, UINT64_MAX, stale, reinterpret_cast<uint64_t>(&foreignObject)};

    for (const CommandInfo& c : allCommands()) {
        SCOPED_TRACE(c.command);
        // The rows skipped here are 0, 9, 45, 46, 97 and 98, which the next test covers.
        if (c.size == 0)
            continue;
        // The size is checked first, even before the null record.
        EXPECT_EQ(entry(c.command, nullptr, 0), SCTW_ERROR_RECORD_SIZE);
        // A record that is too large is refused as well: the size must match exactly.
        EXPECT_EQ(entry(c.command, nullptr, c.size + 8), SCTW_ERROR_RECORD_SIZE);
        // One slot more than the command needs, for example four for 24 bytes, so the later
        // comparison also notices a write just past the record.
        std::vector<uint64_t> record(c.size / 8 + 1, 0x5A5A5A5A5A5A5A5Aull);
        record[0] = live;
        // The handle is a live one here, so only the size, one byte short, can be the reason for
        // the refusal.
        EXPECT_EQ(entry(c.command, record.data(), c.size - 1), SCTW_ERROR_RECORD_SIZE);
        EXPECT_EQ(entry(c.command, nullptr, c.size), SCTW_ERROR_NULL_RECORD);
        for (uint64_t handle : handles) {
            record.assign(record.size(), 0x5A5A5A5A5A5A5A5Aull);
            record[0] = handle;
            const std::vector<uint64_t> before = record;
            EXPECT_EQ(entry(c.command, record.data(), c.size), SCTW_ERROR_INVALID_HANDLE) << std::hex << handle;
            // A refused command writes nothing.
            EXPECT_EQ(record, before);
        }
    }
    // This expects success, so it also shows that no refused call above, command 1 included,
    // destroyed the client.
    destroyClient(live);
}

TEST(EntryStatus, CommandsWithoutAClientCheckOnlyTheNullRecord)
{
    for (unsigned command : {0u, 9u, 45u, 46u, 97u, 98u})
        EXPECT_EQ(entry(command, nullptr, 12345), SCTW_ERROR_NULL_RECORD) << command;
    // 102 is the first number past the table. The null record is passed here too, so the unknown
    // command is reported ahead of it.
    for (unsigned command : {102u, 103u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(entry(command, nullptr, 0), SCTW_ERROR_UNKNOWN_COMMAND) << command;

    uint64_t count = 0;
    uint64_t countRecord[1] = {reinterpret_cast<uint64_t>(&count)};
    // The size of 3 is wrong for an 8-byte record and is accepted, as these commands do not check
    // it.
    EXPECT_EQ(entry(SCTW_CMD_GET_NUM_KIVORA_EDID_STRINGS, countRecord, 3), SCTW_OK);
    EXPECT_EQ(count, 7u);

    struct EdidCase {
        uint64_t index;
        uint64_t size;
        const char* text;
    };
    // With seven strings the valid indexes are 0 to 6, so 7 and 99 give an empty text. A 4-byte
    // buffer holds three characters of the 7-character string and the terminator.
    const EdidCase edids[] = {{0, 64, kivora::system::SystemClient::getKivoraEdidStringByIndex(0)},
                              {6, 64, kivora::system::SystemClient::getKivoraEdidStringByIndex(6)},
                              {0, 4, "KVR"},
                              {7, 64, ""},
                              {99, 64, ""}};
    for (const EdidCase& e : edids) {
        char buffer[64];
        // The fill has no terminator, so the comparison holds only if the entry wrote one, even
        // for an empty text.
        std::memset(buffer, 'x', sizeof buffer);
        uint64_t record[3] = {e.index, reinterpret_cast<uint64_t>(buffer), e.size};
        EXPECT_EQ(entry(SCTW_CMD_GET_KIVORA_EDID_STRING_BY_INDEX, record, 0), SCTW_OK);
        EXPECT_STREQ(buffer, e.text) << e.index;
    }
    EXPECT_EQ(std::strlen(kivora::system::SystemClient::getKivoraEdidStringByIndex(0)), 7u);
    // The record is present but its buffer slot is null, which gives the same status as a null
    // record.
    uint64_t nullBuffer[3] = {0, 0, 64};
    EXPECT_EQ(entry(SCTW_CMD_GET_KIVORA_EDID_STRING_BY_INDEX, nullBuffer, 24), SCTW_ERROR_NULL_RECORD);

    int v[5] = {};
    uint64_t version[5];
    for (int i = 0; i < 5; ++i)
        version[i] = reinterpret_cast<uint64_t>(&v[i]);
    EXPECT_EQ(entry(SCTW_CMD_GET_SYSTEM_CLIENT_VERSION, version, 40), SCTW_OK);
    EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{4, 3, 0, 38822, 28}));

    char path[4096] = {};
    uint64_t pathRecord[2] = {reinterpret_cast<uint64_t>(path), sizeof path};
    EXPECT_EQ(entry(SCTW_CMD_GET_SYSTEM_CLIENT_PATH, pathRecord, 16), SCTW_OK);
    EXPECT_EQ(std::string(path), std::string(kvtest::binDir()));
    // A capacity of zero leaves no room even for the terminator, so the call fails.
    uint64_t emptyPath[2] = {reinterpret_cast<uint64_t>(path), 0};
    EXPECT_EQ(entry(SCTW_CMD_GET_SYSTEM_CLIENT_PATH, emptyPath, 16), SCTW_ERROR_CALL_FAILED);
}

TEST(EntryStatus, ADisconnectedClientAnswersEachCommandWithItsFailureStatus)
{
    const uint64_t handle = createClient();
    // One zeroed buffer for each slot after the handle, so each of those slots holds a valid
    // address.
    std::vector<uint8_t> scratch[5];
    for (auto& s : scratch)
        s.assign(16384, 0);
    for (const CommandInfo& c : allCommands()) {
        if (c.disconnected < 0)
            continue;
        SCOPED_TRACE(c.command);
        for (auto& s : scratch)
            std::fill(s.begin(), s.end(), 0);
        uint64_t record[6] = {handle};
        for (int slot = 1; slot < 6; ++slot)
            record[slot] = reinterpret_cast<uint64_t>(scratch[slot - 1].data());
        // Only the first c.size bytes count as the record: with 16 that is the handle and one
        // buffer address.
        EXPECT_EQ(entry(c.command, record, c.size), c.disconnected);
    }
    // Command 47 writes the serial it did not find.
    uint32_t serial = 77;
    uint64_t record[2] = {handle, reinterpret_cast<uint64_t>(&serial)};
    EXPECT_EQ(entry(SCTW_CMD_GET_FIRST_KIVORA_SERIAL_NUMBER, record, 16), SCTW_ERROR_NOT_FOUND);
    EXPECT_EQ(serial, 0u);
    destroyClient(handle);
}

TEST(EntryStatus, CreateAndDestroy)
{
    uint64_t unnamed[2] = {0, 0};
    ASSERT_EQ(entry(SCTW_CMD_CREATE_SYSTEM_CLIENT, unnamed, 16), SCTW_OK);
    // The handle is the address of the client object itself, so the test can look at it directly.
    auto* client = reinterpret_cast<kivora::system::SystemClient*>(unnamed[0]);
    char expected[32];
    // The default name ends in the low 16 bits of the process id in hex: 70000 is 0x11170, which
    // gives SystemClient_D1170.
    std::snprintf(expected, sizeof expected, "SystemClient_D%04X", static_cast<unsigned>(getpid()) & 0xFFFFu);
    EXPECT_EQ(client->getName(), expected);
    EXPECT_FALSE(client->isConnected());

    uint64_t destroy[1] = {unnamed[0]};
    EXPECT_EQ(entry(SCTW_CMD_DESTROY_SYSTEM_CLIENT, destroy, 8), SCTW_OK);
    EXPECT_EQ(destroy[0], 0u);
    // The slot is null now, and the old value is no longer a client.
    EXPECT_EQ(entry(SCTW_CMD_DESTROY_SYSTEM_CLIENT, destroy, 8), SCTW_ERROR_INVALID_HANDLE);
    destroy[0] = unnamed[0];
    EXPECT_EQ(entry(SCTW_CMD_DESTROY_SYSTEM_CLIENT, destroy, 8), SCTW_ERROR_INVALID_HANDLE);
    // A refused destroy leaves the slot as it was, while a successful one sets it to zero.
    EXPECT_EQ(destroy[0], unnamed[0]);
}

TEST(EntryStatus, AFailedConnectReportsTheTruncatedErrorText)
{
    kvtest::TempDir empty;
    // The server directory points at an empty folder, so the connect finds no server there to
    // start.
    kvtest::ScopedEnv serverDir("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    const uint64_t handle = createClient();
    char text[10];
    std::memset(text, 'x', sizeof text);
    // The capacity in slot 2 comes before the text buffer in slot 3. Ten bytes hold the nine
    // characters of "Failed to" and the terminator.
    uint64_t record[5] = {handle, reinterpret_cast<uint64_t>(""), sizeof text, reinterpret_cast<uint64_t>(text), 0};
    EXPECT_EQ(entry(SCTW_CMD_CONNECT_WITH_ERROR, record, 40), SCTW_ERROR_CONNECT_FAILED);
    EXPECT_STREQ(text, "Failed to");
    // Starts as true, so a false afterwards must have been written by the command.
    bool connected = true;
    uint64_t isConnected[2] = {handle, reinterpret_cast<uint64_t>(&connected)};
    EXPECT_EQ(entry(SCTW_CMD_IS_CONNECTED, isConnected, 16), SCTW_OK);
    EXPECT_FALSE(connected);
    destroyClient(handle);
}

}  // namespace
