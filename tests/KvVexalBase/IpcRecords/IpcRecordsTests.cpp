// The payload records agree with the transport's size table for their ids.
#include "KvVexalBase/IpcRecords.h"

#include <gtest/gtest.h>

namespace {

using namespace mvr;

// Compares the table's size with the sizeof of the record, so a field added to a record without a
// matching change in the table fails here.
TEST(IpcRecords, RecordSizesMatchTheTransportTable)
{
    struct Case {
        uint32_t id;
        size_t size;
    };
    // A size of 0 is an entry of its own: the id is known and carries no payload. Request and
    // reply may share a record, as C2S_GET_SERVER_INFO and S2C_SERVER_INFO do.
    const Case cases[] = {
        {C2S_REGISTER, sizeof(RegisterRequestRecord)},
        {S2C_REGISTER_ACK, sizeof(RegisterAckRecord)},
        {C2S_GET_SERVER_STATUS, sizeof(ServerStatusRecord)},
        {S2C_SERVER_STATUS, sizeof(ServerStatusRecord)},
        {S2C_SERVER_READY, sizeof(ReadyFlags)},
        {S2C_TRACKING_READY_CHANGED, sizeof(ReadyChangedRecord)},
        {S2C_HARDWARE_INSERTION_DETECTED, sizeof(HardwareInsertionRecord)},
        {S2C_HARDWARE_REMOVAL_DETECTED, sizeof(HardwareInsertionRecord)},
        {S2C_LEFT_RIGHT_DETECT_DONE, sizeof(LeftRightDoneRecord)},
        {C2S_GET_SERVER_INFO, sizeof(ServerInfoRecord)},
        {S2C_SERVER_INFO, sizeof(ServerInfoRecord)},
        {C2S_GET_VERSION_COLLECTION, sizeof(VersionCollection)},
        {S2C_VERSION_COLLECTION, sizeof(VersionCollection)},
        {S2C_VELMORA_STATE, kStationStateRecordSize},
        {S2C_VELMORA_STATE_UPDATE, kStationStateRecordSize},
        {C2S_UNREGISTER, 0},
        {C2S_PING_REPLY, 0},
        {S2C_PING, 0},
        {C2S_GET_PING_ENABLE, 4},
        {S2C_PING_ENABLE_STATE, 4},
        {S2C_PREVENT_SLEEP, 4},
        {C2S_SET_LEFT_RIGHT_LISTENER, 4},
        {S2C_VERIFICATION_DATA, 35592},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<uint32_t> size = ipcTablePayloadSize(c.id);
        // Has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(*size, c.size);
    }
    // Ids without an entry give an empty optional and not 0, which would read as a known id
    // without payload. S2C_LAST_ID + 1 probes just past the upper end.
    EXPECT_FALSE(ipcTablePayloadSize(50).has_value());
    EXPECT_FALSE(ipcTablePayloadSize(S2C_LAST_ID + 1).has_value());
}

}  // namespace
