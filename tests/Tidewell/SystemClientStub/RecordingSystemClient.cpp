// The recording stand-in of the system client library (see the header).
#include "RecordingSystemClient.h"

#include "KvSystemClient/SystemClientEntry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

// Keeps a copy of each entry call and answers it from a configured behaviour, with a small
// connected flag that the connect, destroy and is-connected commands share. One mutex guards the
// behaviour, the calls and the flag, so wrappers may call from several threads while a test reads
// the results. The exported functions have C linkage and default visibility, so they can be looked
// up by plain name in the loaded library.
#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
RecordingBehaviour g_behaviour{SCTW_OK, 0x5eed0001, SCTW_OK, 0, 1, 0.0};
std::vector<RecordedCall> g_calls;
bool g_connected = false;

// Copies the bytes instead of casting the pointer, so neither the alignment nor the type of the
// caller's record matters.
uint64_t slot(const void* record, size_t offset)
{
    uint64_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

void storeSlot(void* record, size_t offset, const void* value, size_t size)
{
    std::memcpy(static_cast<uint8_t*>(record) + offset, value, size);
}

} // namespace

// Starts a fresh scenario: earlier calls and the connected state go together with the old answers.
// The behaviour is copied, so the caller's object may go away afterwards.
KV_EXPORT void recordingConfigure(const RecordingBehaviour* behaviour)
{
    std::lock_guard lock(g_lock);
    g_behaviour = *behaviour;
    g_calls.clear();
    g_connected = false;
}

KV_EXPORT int recordingCallCount(int command)
{
    std::lock_guard lock(g_lock);
    if (command < 0)
        return static_cast<int>(g_calls.size());
    return static_cast<int>(
        std::count_if(g_calls.begin(), g_calls.end(), [command](const RecordedCall& call) {
            return call.command == static_cast<unsigned>(command);
        }));
}

KV_EXPORT int recordingCall(int index, RecordedCall* call)
{
    std::lock_guard lock(g_lock);
    if (index < 0 || static_cast<size_t>(index) >= g_calls.size() || !call)
        return 0;
    *call = g_calls[static_cast<size_t>(index)];
    return 1;
}

// The incoming record is copied before the switch writes to it, so the recorded bytes are what the
// caller sent. Only the first 64 bytes are kept, while size holds the full length.
KV_EXPORT int scTidewellEntry(int apiVersion, unsigned command, void* record, size_t recordSize)
{
    std::lock_guard lock(g_lock);
    RecordedCall call{};
    call.apiVersion = apiVersion;
    call.command = command;
    call.size = recordSize;
    if (record)
        std::memcpy(call.record, record, std::min<size_t>(recordSize, RECORDED_RECORD_BYTES));
    const bool pointsAtValue =
        (command >= SCTW_CMD_RESET_DISPLAY && command <= SCTW_CMD_RESET_DISPLAY_AND_SERVICE) ||
        command == SCTW_CMD_SET_STYLUS_TAP_HOLD_THRESHOLD;
    // The pointer is followed now because its target may be gone after the call. A double takes 8
    // bytes and a flag 1; unused pointee bytes stay zero.
    if (record && recordSize >= 16 && pointsAtValue) {
        if (const auto* target = reinterpret_cast<const uint8_t*>(slot(record, 8)))
            std::memcpy(call.pointee, target, command == SCTW_CMD_SET_STYLUS_TAP_HOLD_THRESHOLD ? 8 : 1);
    }
    // Recorded before the null check, so a call without a record is counted too.
    g_calls.push_back(call);
    if (!record)
        return SCTW_ERROR_NULL_RECORD;

    switch (command) {
    case SCTW_CMD_CREATE_SYSTEM_CLIENT:
        storeSlot(record, 0, &g_behaviour.createdHandle, 8);
        return g_behaviour.createStatus;
    case SCTW_CMD_DESTROY_SYSTEM_CLIENT: {
        const uint64_t none = 0;
        storeSlot(record, 0, &none, 8);
        g_connected = false;
        return g_behaviour.status;
    }
    // The flag follows connectConnects alone, even when the configured status is an error.
    case SCTW_CMD_CONNECT_WITH_ERROR:
        g_connected = g_behaviour.connectConnects != 0;
        return g_behaviour.status;
    case SCTW_CMD_IS_CONNECTED:
        if (auto* out = reinterpret_cast<bool*>(slot(record, 8)))
            *out = g_connected || g_behaviour.connectedWhenCreated != 0;
        return g_behaviour.status;
    case SCTW_CMD_GET_STYLUS_SLIDER_MOVE_EVENT_DISTANCE_THRESHOLD:
        storeSlot(record, 8, &g_behaviour.sliderThreshold, 8);
        return g_behaviour.status;
    default:
        return g_behaviour.status;
    }
}
