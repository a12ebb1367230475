// One unit of the board messenger's task mailbox: 112 bytes copied by value
// into the mailbox. The pointers in it are only valid inside the server
// process (the mailbox never leaves it).
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvServerBase/Board/BfinTaskIds.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mvr {

// Completion signal of a task whose poster waits. Shared by the poster and
// the task thread: whichever lets go last frees it, so a poster that stops
// waiting early leaves the task thread a valid object to signal.
class BfinTaskDone {
public:
    static BfinTaskDone* create() { return new BfinTaskDone(); }
    void addRef() { m_refs.fetch_add(1); }
    void release()
    {
        if (m_refs.fetch_sub(1) == 1)
            delete this;
    }
    kivora::Event& event() { return m_event; }

private:
    BfinTaskDone() = default;
    std::atomic<int> m_refs{1};
    kivora::Event m_event{false};
};

struct BfinMessengerTask {
    int32_t taskId;             // 0
    int32_t reserved0;          // 4
    kivora::Event* answerEvent; // 8: the messenger's event the task waits on for the answer
    int32_t clientId;           // 16: requesting client (left/right detection), -1 none
    int32_t reserved1;          // 20
    int32_t sequence;           // 24: IPC sequence number of the client's request, -1 none
    int32_t reserved2;          // 28
    BfinTaskDone* done;         // 32: set when the poster waits
    uint8_t args[16];           // 40: first .. fourth argument (u8, i32 or pointer at 40 and 48)
    char hostName[48];          // 56: board host name (file transfer)
    bool* result;               // 104: where the file transfer writes its result

    static BfinMessengerTask make(BfinMessengerTaskId id)
    {
        BfinMessengerTask t;
        std::memset(static_cast<void*>(&t), 0, sizeof t);
        t.taskId = id;
        t.clientId = -1;
        t.sequence = -1;
        return t;
    }

    bool flag() const { return args[0] != 0; }
    void setFlag(bool on) { args[0] = on ? 1 : 0; }
    // i32 argument n (0 at offset 40 .. 3 at offset 52).
    int32_t i32(int n) const
    {
        int32_t v;
        std::memcpy(&v, args + 4 * n, sizeof v);
        return v;
    }
    void setI32(int n, int32_t v) { std::memcpy(args + 4 * n, &v, sizeof v); }
    // Pointer argument at offset 40 (n = 0) or 48 (n = 1).
    void* pointer(int n) const
    {
        void* p;
        std::memcpy(&p, args + 8 * n, sizeof p);
        return p;
    }
    void setPointer(int n, void* p) { std::memcpy(args + 8 * n, &p, sizeof p); }
};

static_assert(sizeof(BfinMessengerTask) == 112);
static_assert(offsetof(BfinMessengerTask, answerEvent) == 8 && offsetof(BfinMessengerTask, clientId) == 16 &&
              offsetof(BfinMessengerTask, sequence) == 24 && offsetof(BfinMessengerTask, done) == 32 &&
              offsetof(BfinMessengerTask, args) == 40 && offsetof(BfinMessengerTask, hostName) == 56 &&
              offsetof(BfinMessengerTask, result) == 104);

} // namespace mvr
