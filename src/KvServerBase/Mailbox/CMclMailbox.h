// Task mailbox: a ring of fixed-size message slots guarded by a mutex and
// counted by a free-slot and a pending-message semaphore. Any thread may
// post; one reader peeks and pops in order.
//
// The mailbox lives inside the process. Its slots carry pointers (events,
// records, clients), so a section that another process could open and write
// would let that process steer them. Mailboxes created with the same name
// in one process share one queue, as named sections would; a second creator
// with another shape is refused with 87.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Status and exception codes, as the system's error numbers.
constexpr unsigned long kMclInvalidHandle = 6;
constexpr unsigned long kMclNotEnoughMemory = 14;
constexpr unsigned long kMclInvalidParameter = 87;
constexpr unsigned long kMclAlreadyExists = 183;
constexpr unsigned kMclSemaphoreMaximum = 100;

class CMclMailbox {
public:
    // Creates the mailbox or joins the one of that name. Throws an unsigned
    // long error code: 87 when the shape differs from the existing mailbox's
    // or is not one the semaphores can count, 14 when memory runs out.
    CMclMailbox(unsigned slotCount, unsigned slotSize, const char* name);
    ~CMclMailbox();
    CMclMailbox(const CMclMailbox&) = delete;
    CMclMailbox& operator=(const CMclMailbox&) = delete;

    // Copies one slot-size message in; false when no slot frees up or the
    // guard cannot be taken within the time-out (the slot is then given back).
    bool Post(const void* message, unsigned long timeoutMs);
    // Copies the oldest message out and leaves it in the mailbox.
    bool Peek(void* message, unsigned long timeoutMs);
    // Removes the oldest message, waiting for one without time-out.
    bool Pop();

    unsigned long Status() const { return m_status; }
    bool IsCreator() const { return m_createdNew; }
    unsigned slotCount() const { return m_slotCount; }
    unsigned slotSize() const { return m_slotSize; }

    // The ring's header fields, read under the guard.
    unsigned readIndex() const;
    unsigned writeIndex() const;
    // Holds the guard for the lifetime of the returned lock (diagnostics and
    // tests that need a busy mailbox).
    std::unique_lock<std::timed_mutex> holdGuard();

    struct Section;

private:
    std::shared_ptr<Section> m_section;
    unsigned m_slotCount = 0;
    unsigned m_slotSize = 0;
    unsigned long m_status = kMclInvalidHandle;
    bool m_createdNew = false;
};
