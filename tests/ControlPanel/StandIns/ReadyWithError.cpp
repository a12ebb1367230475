// A stand-in of the system client library whose ready query fails with a
// non-zero status while it sets the ready flag; everything else it needs
// (create, destroy, connection) answers as a connected client would.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The command numbers of the flat entry.
enum : unsigned {
    kCreate = 0,
    kDestroy = 1,
    kConnectWithErrorAndFlag = 4,
    kIsConnected = 6,
    kIsServerReady = 7,
};

int g_client = 0;

uint64_t slot(const void* record, size_t index)
{
    uint64_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + 8 * index, sizeof value);
    return value;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int scTidewellEntry(int, unsigned command, void* record,
                                                                      size_t size)
{
    if (!record || size < 8)
        return 4;
    switch (command) {
    case kCreate: {
        const uint64_t handle = reinterpret_cast<uintptr_t>(&g_client);
        std::memcpy(record, &handle, sizeof handle);
        return 0;
    }
    case kDestroy: {
        const uint64_t none = 0;
        std::memcpy(record, &none, sizeof none);
        return 0;
    }
    case kConnectWithErrorAndFlag:
        return 0;
    case kIsConnected:
        if (size >= 16)
            *reinterpret_cast<bool*>(static_cast<uintptr_t>(slot(record, 1))) = true;
        return 0;
    case kIsServerReady:
        // The flag says ready, the status says the request failed.
        if (size >= 24)
            *reinterpret_cast<bool*>(static_cast<uintptr_t>(slot(record, 2))) = true;
        return 11;
    default:
        return 1;
    }
}
