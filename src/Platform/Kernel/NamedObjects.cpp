#include "Platform/Kernel/NamedObjects.h"

#include "Platform/Environment/Environment.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/Futex.h"
#include "Platform/Kernel/Wait.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

constexpr uint32_t kMagic = 0x4B564F42; // "KVOB"
// The objects' futex words live in memory shared by processes.
constexpr bool kSharedWord = true;
constexpr size_t kHeaderSize = 4096;    // the payload starts on its own page
constexpr int kQuitPollMs = 10;         // how often a wait with a quit event looks at it

enum Kind : uint32_t { KindMutex = 1, KindEvent = 2, KindSemaphore = 3, KindMemory = 4 };

struct FileHeader {
    uint32_t magic;
    uint32_t kind;
    uint64_t payloadSize;
};

// Byte 0 of every object file carries a shared lock of each holder; byte 1
// is an exclusive gate held while a process attaches or detaches. Open file
// description locks are released by the kernel when a holder dies.
constexpr off_t kHolderByte = 0;
constexpr off_t kGateByte = 1;

bool lockByte(int fd, short type, off_t byte, bool wait)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

timespec absoluteIn(int ms)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += long(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

bool quitSignalled(const Event* quit)
{
    return quit && waitForAny({WaitItem::of(*quit)}, 0) == 0;
}

// Waits until tryTake succeeds, watching the sequence word that every state
// change bumps, the time-out and the quit event.
WaitStatus waitForState(const std::function<bool()>& tryTake, std::atomic<uint32_t>* seq, int timeoutMs,
                        const Event* quit)
{
    const int64_t deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
    for (;;) {
        if (quitSignalled(quit))
            return WaitStatus::Quit;
        const uint32_t seen = seq->load();
        if (tryTake())
            return WaitStatus::Signalled;
        int slice = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - monotonicMs();
            if (left <= 0)
                return WaitStatus::Timeout;
            slice = int(left);
        }
        if (quit && (slice < 0 || slice > kQuitPollMs))
            slice = kQuitPollMs;
        futexWait(*seq, seen, slice, kSharedWord);
    }
}

std::string escapeName(const std::string& name)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '{' || c == '}') {
            out += char(c);
        } else {
            out += '_';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() > 200) {
        // Keep file names short; the hash of the whole name keeps them apart.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : name)
            h = (h ^ c) * 1099511628211ull;
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
        out = out.substr(0, 180) + tail;
    }
    return out;
}

} // namespace

std::string namedObjectFolder()
{
    return getEnvOr("KIVORA_OBJECT_ROOT", "/dev/shm");
}

std::string namedObjectPath(const std::string& name)
{
    return namedObjectFolder() + "/kivora." + escapeName(name);
}

// One attachment of this process to a named object: the open file with its
// holder lock and the mapping. Objects without a name live in private memory.
class NamedObjectFile {
public:
    using Init = std::function<void(void*)>;

    static std::unique_ptr<NamedObjectFile> attach(const std::string& name, uint32_t kind, size_t payloadSize,
                                                   bool create, const ObjectPermissions* perms,
                                                   const Init& init, bool* existed);
    ~NamedObjectFile();

    void* payload() const { return static_cast<char*>(m_map) + m_offset; }
    size_t payloadSize() const { return m_payloadSize; }

private:
    NamedObjectFile() = default;
    bool attachFile(const std::string& name, uint32_t kind, size_t payloadSize, bool create,
                    const ObjectPermissions* perms, const Init& init, bool* existed);

    std::string m_path;
    int m_fd = -1;
    void* m_map = nullptr;
    size_t m_mapSize = 0;
    size_t m_offset = 0;
    size_t m_payloadSize = 0;
};

std::unique_ptr<NamedObjectFile> NamedObjectFile::attach(const std::string& name, uint32_t kind,
                                                         size_t payloadSize, bool create,
                                                         const ObjectPermissions* perms, const Init& init,
                                                         bool* existed)
{
    if (existed)
        *existed = false;
    std::unique_ptr<NamedObjectFile> file(new NamedObjectFile);
    if (name.empty()) {
        if (!create || payloadSize == 0) {
            errno = EINVAL;
            return nullptr;
        }
        void* p = ::mmap(nullptr, payloadSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        file->m_map = p;
        file->m_mapSize = payloadSize;
        file->m_payloadSize = payloadSize;
        init(p);
        return file;
    }
    if (!file->attachFile(name, kind, payloadSize, create, perms, init, existed)) {
        const int error = errno;
        file.reset();
        errno = error;
        return nullptr;
    }
    return file;
}

bool NamedObjectFile::attachFile(const std::string& name, uint32_t kind, size_t payloadSize, bool create,
                                 const ObjectPermissions* perms, const Init& init, bool* existed)
{
    const ObjectPermissions defaults;
    if (!perms)
        perms = &defaults;
    m_path = namedObjectPath(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Open without O_CREAT first: in a sticky shared folder the kernel
        // refuses O_CREAT on a file of another user even when it exists.
        int fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT && create) {
            fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, perms->mode);
            if (fd < 0 && errno == EEXIST)
                continue;
        }
        if (fd < 0)
            return false;
        if (!lockByte(fd, F_WRLCK, kGateByte, true)) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        // A last holder may have removed the file between our open and the
        // gate: then start again on whatever the name holds now.
        struct stat mine {
        }, now{};
        if (::fstat(fd, &mine) != 0 || ::stat(m_path.c_str(), &now) != 0 || mine.st_ino != now.st_ino ||
            mine.st_dev != now.st_dev) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        const bool noHolders = lockByte(fd, F_WRLCK, kHolderByte, false);
        bool ok;
        if (noHolders && !create) {
            ::unlink(m_path.c_str()); // left behind by holders that died
            errno = ENOENT;
            ok = false;
        } else if (noHolders) {
            m_payloadSize = payloadSize;
            m_offset = kHeaderSize;
            m_mapSize = kHeaderSize + payloadSize;
            ok = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, off_t(m_mapSize)) == 0;
            if (ok) {
                ::fchmod(fd, perms->mode);
                if (perms->kivoraGroup) {
                    if (const group* g = ::getgrnam("kivora"))
                        (void)!::fchown(fd, uid_t(-1), g->gr_gid);
                }
                m_map = ::mmap(nullptr, m_mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                ok = m_map != MAP_FAILED;
                if (!ok)
                    m_map = nullptr;
            }
            if (ok) {
                init(payload());
                auto* header = static_cast<FileHeader*>(m_map);
                header->kind = kind;
                header->payloadSize = payloadSize;
                header->magic = kMagic;
                ok = lockByte(fd, F_RDLCK, kHolderByte, false);
            }
        } else {
            ok = lockByte(fd, F_RDLCK, kHolderByte, false);
            FileHeader header{};
            if (ok && ::pread(fd, &header, sizeof header, 0) != sizeof header) {
                errno = EINVAL;
                ok = false;
            }
            if (ok && (header.magic != kMagic || header.kind != kind ||
                       (create && header.payloadSize < payloadSize))) {
                errno = EINVAL;
                ok = false;
            }
            struct stat st {};
            if (ok && (::fstat(fd, &st) != 0 || header.payloadSize > uint64_t(st.st_size) ||
                       uint64_t(st.st_size) - header.payloadSize < kHeaderSize)) {
                errno = EINVAL; // shorter than its header says: never map past its end
                ok = false;
            }
            if (ok) {
                m_payloadSize = header.payloadSize;
                m_offset = kHeaderSize;
                m_mapSize = kHeaderSize + m_payloadSize;
                m_map = ::mmap(nullptr, m_mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                ok = m_map != MAP_FAILED;
                if (!ok)
                    m_map = nullptr;
            }
            if (ok && existed)
                *existed = true;
        }
        const int error = errno;
        lockByte(fd, F_UNLCK, kGateByte, false);
        if (!ok) {
            ::close(fd);
            m_fd = -1;
            if (m_map)
                ::munmap(m_map, m_mapSize);
            m_map = nullptr;
            errno = error;
        }
        return ok;
    }
    errno = EAGAIN;
    return false;
}

NamedObjectFile::~NamedObjectFile()
{
    if (m_fd >= 0) {
        // The last holder removes the file, so the name cannot be opened.
        if (lockByte(m_fd, F_WRLCK, kGateByte, true) && lockByte(m_fd, F_WRLCK, kHolderByte, false)) {
            struct stat mine {
            }, now{};
            if (::fstat(m_fd, &mine) == 0 && ::stat(m_path.c_str(), &now) == 0 && mine.st_ino == now.st_ino &&
                mine.st_dev == now.st_dev)
                ::unlink(m_path.c_str());
        }
    }
    if (m_map)
        ::munmap(m_map, m_mapSize);
    if (m_fd >= 0)
        ::close(m_fd);
}

// ---- Mutex ----

namespace {

pthread_mutex_t* mutexOf(const std::unique_ptr<NamedObjectFile>& file)
{
    return static_cast<pthread_mutex_t*>(file->payload());
}

void initMutex(void* p)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(static_cast<pthread_mutex_t*>(p), &attr);
    pthread_mutexattr_destroy(&attr);
}

WaitStatus lockResult(int rc, pthread_mutex_t* m)
{
    if (rc == 0)
        return WaitStatus::Signalled;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(m);
        return WaitStatus::Abandoned;
    }
    if (rc == ETIMEDOUT)
        return WaitStatus::Timeout;
    errno = rc;
    return WaitStatus::Failed;
}

} // namespace

Mutex::Mutex(std::unique_ptr<NamedObjectFile> file) : m_file(std::move(file)) {}

std::unique_ptr<Mutex> Mutex::create(const std::string& name, bool initialOwner,
                                     const ObjectPermissions* perms, bool* existed)
{
    bool found = false;
    auto file =
        NamedObjectFile::attach(name, KindMutex, sizeof(pthread_mutex_t), true, perms, initMutex, &found);
    if (!file)
        return nullptr;
    if (existed)
        *existed = found;
    std::unique_ptr<Mutex> mutex(new Mutex(std::move(file)));
    if (initialOwner && !found)
        mutex->acquire(kInfinite);
    return mutex;
}

std::unique_ptr<Mutex> Mutex::open(const std::string& name)
{
    auto file = NamedObjectFile::attach(name, KindMutex, 0, false, nullptr, initMutex, nullptr);
    return file ? std::unique_ptr<Mutex>(new Mutex(std::move(file))) : nullptr;
}

Mutex::~Mutex()
{
    // A held robust mutex must not stay on this thread's list of robust
    // locks once its memory is unmapped.
    while (pthread_mutex_unlock(mutexOf(m_file)) == 0) {
    }
}

WaitStatus Mutex::acquire(int timeoutMs, const Event* quit)
{
    pthread_mutex_t* m = mutexOf(m_file);
    if (!quit) {
        if (timeoutMs < 0)
            return lockResult(pthread_mutex_lock(m), m);
        const timespec deadline = absoluteIn(timeoutMs);
        return lockResult(pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline), m);
    }
    const int64_t deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
    for (;;) {
        if (quitSignalled(quit))
            return WaitStatus::Quit;
        int slice = kQuitPollMs;
        if (deadline >= 0) {
            const int64_t left = deadline - monotonicMs();
            slice = int(left < 0 ? 0 : left < slice ? left : slice);
        }
        const timespec until = absoluteIn(slice);
        const int rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
        if (rc == ETIMEDOUT && (deadline < 0 || monotonicMs() < deadline))
            continue;
        return lockResult(rc, m);
    }
}

bool Mutex::release()
{
    return pthread_mutex_unlock(mutexOf(m_file)) == 0;
}

// ---- NamedEvent ----

namespace {

struct EventState {
    std::atomic<uint32_t> signalled;
    std::atomic<uint32_t> seq;
    uint32_t manual;
};

EventState* eventOf(const std::unique_ptr<NamedObjectFile>& file)
{
    return static_cast<EventState*>(file->payload());
}

} // namespace

NamedEvent::NamedEvent(std::unique_ptr<NamedObjectFile> file) : m_file(std::move(file)) {}
NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::create(const std::string& name, bool manualReset,
                                               bool initiallySignalled, const ObjectPermissions* perms,
                                               bool* existed)
{
    auto init = [&](void* p) {
        auto* s = new (p) EventState;
        s->signalled = initiallySignalled ? 1 : 0;
        s->seq = 0;
        s->manual = manualReset ? 1 : 0;
    };
    auto file = NamedObjectFile::attach(name, KindEvent, sizeof(EventState), true, perms, init, existed);
    return file ? std::unique_ptr<NamedEvent>(new NamedEvent(std::move(file))) : nullptr;
}

std::unique_ptr<NamedEvent> NamedEvent::open(const std::string& name)
{
    auto file = NamedObjectFile::attach(
        name, KindEvent, 0, false, nullptr, [](void*) {}, nullptr);
    return file ? std::unique_ptr<NamedEvent>(new NamedEvent(std::move(file))) : nullptr;
}

bool NamedEvent::set()
{
    EventState* s = eventOf(m_file);
    s->signalled = 1;
    ++s->seq;
    futexWake(s->seq, INT_MAX, kSharedWord);
    return true;
}

bool NamedEvent::reset()
{
    EventState* s = eventOf(m_file);
    s->signalled = 0;
    ++s->seq;
    return true;
}

bool NamedEvent::isSignalled() const
{
    return eventOf(m_file)->signalled.load() != 0;
}

WaitStatus NamedEvent::wait(int timeoutMs, const Event* quit)
{
    EventState* s = eventOf(m_file);
    auto take = [s] {
        if (s->manual)
            return s->signalled.load() != 0;
        uint32_t expected = 1;
        return s->signalled.compare_exchange_strong(expected, 0);
    };
    return waitForState(take, &s->seq, timeoutMs, quit);
}

// ---- Semaphore ----

namespace {

struct SemaphoreState {
    std::atomic<int32_t> count;
    int32_t maximum;
    std::atomic<uint32_t> seq;
};

SemaphoreState* semaphoreOf(const std::unique_ptr<NamedObjectFile>& file)
{
    return static_cast<SemaphoreState*>(file->payload());
}

} // namespace

Semaphore::Semaphore(std::unique_ptr<NamedObjectFile> file) : m_file(std::move(file)) {}
Semaphore::~Semaphore() = default;

std::unique_ptr<Semaphore> Semaphore::create(const std::string& name, int initialCount, int maximumCount,
                                             const ObjectPermissions* perms, bool* existed)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        errno = EINVAL;
        return nullptr;
    }
    auto init = [&](void* p) {
        auto* s = new (p) SemaphoreState;
        s->count = initialCount;
        s->maximum = maximumCount;
        s->seq = 0;
    };
    auto file =
        NamedObjectFile::attach(name, KindSemaphore, sizeof(SemaphoreState), true, perms, init, existed);
    return file ? std::unique_ptr<Semaphore>(new Semaphore(std::move(file))) : nullptr;
}

std::unique_ptr<Semaphore> Semaphore::open(const std::string& name)
{
    auto file = NamedObjectFile::attach(
        name, KindSemaphore, 0, false, nullptr, [](void*) {}, nullptr);
    return file ? std::unique_ptr<Semaphore>(new Semaphore(std::move(file))) : nullptr;
}

WaitStatus Semaphore::acquire(int timeoutMs, const Event* quit)
{
    SemaphoreState* s = semaphoreOf(m_file);
    auto take = [s] {
        int32_t c = s->count.load();
        while (c > 0) {
            if (s->count.compare_exchange_weak(c, c - 1))
                return true;
        }
        return false;
    };
    return waitForState(take, &s->seq, timeoutMs, quit);
}

bool Semaphore::release(int count, int* previous)
{
    SemaphoreState* s = semaphoreOf(m_file);
    if (count <= 0) {
        errno = EINVAL;
        return false;
    }
    int32_t c = s->count.load();
    do {
        if (int64_t(c) + count > s->maximum) {
            errno = EOVERFLOW;
            return false;
        }
    } while (!s->count.compare_exchange_weak(c, c + count));
    if (previous)
        *previous = c;
    ++s->seq;
    futexWake(s->seq, INT_MAX, kSharedWord);
    return true;
}

int Semaphore::count() const
{
    return semaphoreOf(m_file)->count.load();
}

// ---- SharedMemory ----

SharedMemory::SharedMemory(std::unique_ptr<NamedObjectFile> file) : m_file(std::move(file)) {}
SharedMemory::~SharedMemory() = default;

std::unique_ptr<SharedMemory> SharedMemory::create(const std::string& name, size_t size,
                                                   const ObjectPermissions* perms, bool* existed)
{
    if (size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto file = NamedObjectFile::attach(
        name, KindMemory, size, true, perms, [](void*) {}, existed);
    return file ? std::unique_ptr<SharedMemory>(new SharedMemory(std::move(file))) : nullptr;
}

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& name)
{
    auto file = NamedObjectFile::attach(
        name, KindMemory, 0, false, nullptr, [](void*) {}, nullptr);
    return file ? std::unique_ptr<SharedMemory>(new SharedMemory(std::move(file))) : nullptr;
}

void* SharedMemory::data() const
{
    return m_file->payload();
}
size_t SharedMemory::size() const
{
    return m_file->payloadSize();
}

} // namespace kivora::platform
