// Every wrapper of the stub but scCreateSystemClient as one table: how to
// call it, and the record the entry must receive (command, size and each
// 8-byte slot after the handle).
#pragma once

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace stubtest {

// One 8-byte slot of a record: an exact value, or any non-null pointer (the
// wrapper's own copy of a value, whose address the test cannot know).
struct Slot {
    uint64_t value = 0;
    bool anyPointer = false;
};

struct WrapperCase {
    const char* name;
    unsigned command;
    size_t size;
    // Whether slot 0 holds the handle; the static commands fill it otherwise.
    bool takesHandle;
    std::function<int(SystemClientHandle)> call;
    // Slots after the handle (from slot 1), or from slot 0 for static commands.
    std::vector<Slot> slots;
    // What the pointer in slot 1 pointed at during the call (wrappers that
    // pass their own copy of a flag or value): its bytes, little-endian.
    std::optional<uint64_t> pointee = std::nullopt;
    size_t pointeeSize = 0;
};

const std::vector<WrapperCase>& wrapperCases();

} // namespace stubtest
