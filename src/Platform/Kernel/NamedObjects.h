// Named mutexes, events, semaphores and shared memory shared by processes.
//
// - Existence follows the holders: an object lives while some process holds
//   it open; once every holder has closed it or died, its name can be
//   created anew (fresh state) and can no longer be opened.
// - A mutex is owned by a thread and re-entrant for it (release as often as
//   acquired). A mutex whose owning thread or process died is reported as
//   Abandoned to the next acquirer, which then owns it.
// - Waits take a time-out and an optional quit event; a signalled quit event
//   ends the wait with Quit (an automatic-reset quit event is consumed).
//
// Each name maps to one file "kivora.<escaped name>" in the folder
// $KIVORA_OBJECT_ROOT, else /dev/shm. Files are readable and writable by the
// owner and the "kivora" group only (when that group exists). An empty name
// makes an object private to the process.
//
// Failures return null or Failed and leave errno set: ENOENT when an object
// to open has no holder, EINVAL when the name belongs to an object of
// another kind (or a smaller shared memory), other values from the system.
#pragma once

#include "Platform/Kernel/Wait.h"

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

namespace kivora::platform {

class Event;
class NamedObjectFile;

struct ObjectPermissions {
    mode_t mode = 0660;
    bool kivoraGroup = true; // give the file to the "kivora" group when it exists
};

enum class WaitStatus {
    Signalled, // mutex acquired, event or semaphore taken
    Abandoned, // mutex acquired; its previous owner died holding it
    Timeout,
    Quit, // the quit event was signalled first
    Failed,
};

// Folder that holds the named objects, and the file of one name.
std::string namedObjectFolder();
std::string namedObjectPath(const std::string& name);

class Mutex {
public:
    // Creates the mutex or opens the existing one (*existed tells which; an
    // existing mutex ignores initialOwner). perms null: the defaults.
    static std::unique_ptr<Mutex> create(const std::string& name, bool initialOwner = false,
                                         const ObjectPermissions* perms = nullptr, bool* existed = nullptr);
    static std::unique_ptr<Mutex> open(const std::string& name);
    // Levels the calling thread still holds are released. Destroy a Mutex
    // only while no other thread of this process holds it through it.
    ~Mutex();

    WaitStatus acquire(int timeoutMs, const Event* quit = nullptr);
    // False when the calling thread does not own the mutex.
    bool release();

private:
    explicit Mutex(std::unique_ptr<NamedObjectFile> file);
    std::unique_ptr<NamedObjectFile> m_file;
};

class NamedEvent {
public:
    static std::unique_ptr<NamedEvent> create(const std::string& name, bool manualReset,
                                              bool initiallySignalled = false,
                                              const ObjectPermissions* perms = nullptr,
                                              bool* existed = nullptr);
    static std::unique_ptr<NamedEvent> open(const std::string& name);
    ~NamedEvent();

    bool set();
    bool reset();
    bool isSignalled() const;
    // Signalled: the event was signalled (an automatic-reset one is reset).
    WaitStatus wait(int timeoutMs, const Event* quit = nullptr);

private:
    explicit NamedEvent(std::unique_ptr<NamedObjectFile> file);
    std::unique_ptr<NamedObjectFile> m_file;
};

class Semaphore {
public:
    static std::unique_ptr<Semaphore> create(const std::string& name, int initialCount, int maximumCount,
                                             const ObjectPermissions* perms = nullptr,
                                             bool* existed = nullptr);
    static std::unique_ptr<Semaphore> open(const std::string& name);
    ~Semaphore();

    // Signalled: one count was taken.
    WaitStatus acquire(int timeoutMs, const Event* quit = nullptr);
    // Adds count (> 0); false, changing nothing, when the maximum would be
    // passed. previous receives the count before the call.
    bool release(int count = 1, int* previous = nullptr);
    int count() const;

private:
    explicit Semaphore(std::unique_ptr<NamedObjectFile> file);
    std::unique_ptr<NamedObjectFile> m_file;
};

class SharedMemory {
public:
    // A new block is zero-filled. Opening an existing block through create
    // fails when it is smaller than size.
    static std::unique_ptr<SharedMemory> create(const std::string& name, size_t size,
                                                const ObjectPermissions* perms = nullptr,
                                                bool* existed = nullptr);
    static std::unique_ptr<SharedMemory> open(const std::string& name);
    ~SharedMemory();

    void* data() const;
    size_t size() const;

private:
    explicit SharedMemory(std::unique_ptr<NamedObjectFile> file);
    std::unique_ptr<NamedObjectFile> m_file;
};

} // namespace kivora::platform
