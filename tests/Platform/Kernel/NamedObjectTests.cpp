// Named mutexes, events, semaphores and shared memory, within one process
// and across processes (the test program doubles as the child process).
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/NamedObjects.h"

#include "TestSupport.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kivora::platform;

namespace {

// Exercises named kernel-style objects through several handles, threads and processes. For the
// cross-process cases the test starts its own executable with a role and an object name; main
// sends such a call to runChild, which either does one action and exits or announces that it holds
// the object and sleeps until killed. The tests share one idea: an object lives as long as
// somebody holds it, and its name disappears with the last holder. Results come back as a
// WaitStatus, or as a null handle with the reason in errno.
std::string selfPath()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink does not terminate the text, so the string is built from the returned length. A
    // failure gives an empty path.
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Child roles: take a mutex and hang, or create an event and hang.
int runChild(const std::string& role, const std::string& name)
{
    // Declared outside the branches so that the object is still held while the child sleeps at the
    // end.
    std::unique_ptr<Mutex> m;
    std::unique_ptr<NamedEvent> e;
    if (role == "hold-mutex") {
        m = Mutex::open(name);
        if (!m || m->acquire(kInfinite) != WaitStatus::Signalled)
            return 2;
        // endl flushes the pipe. Without it the word could stay in the buffer while the child
        // sleeps, and the parent would wait in vain.
        std::cout << "held" << std::endl;
    } else if (role == "create-event") {
        e = NamedEvent::create(name, true);
        if (!e)
            return 2;
        std::cout << "created" << std::endl;
    } else if (role == "set-event") {
        auto other = NamedEvent::open(name);
        return other && other->set() ? 0 : 2;
    } else if (role == "release-semaphore") {
        auto other = Semaphore::open(name);
        return other && other->release() ? 0 : 2;
    } else {
        // Its own code for an unknown role, so that it can be told from an operation that failed
        // (2).
        return 3;
    }
    for (;;)
        ::pause(); // until killed
}

// Waits until the child has printed the word, which it does only after it has the object. The
// parent may rely on that state from then on.
bool childSaid(kvtest::Child& child, const std::string& word)
{
    return kvtest::waitFor([&] { return child.output().find(word) != std::string::npos; });
}

} // namespace

TEST(NamedMutex, AbandonedByKilledChildIsReportedAndOwned)
{
    const std::string name = "Global\\{02FA9CFE-1C7E-4cd7-954E-E72108F43B88}";
    auto m = Mutex::create(name);
    ASSERT_TRUE(m) << std::strerror(errno);
    {
        kvtest::Child child(selfPath(), {"--child", "hold-mutex", name});
        ASSERT_TRUE(childSaid(child, "held")) << child.output();
        EXPECT_EQ(m->acquire(0), WaitStatus::Timeout);
        child.kill(SIGKILL);
        // 128 plus the signal number, 137 for SIGKILL, shows that the child was killed and did not
        // exit by itself with the mutex released.
        EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    EXPECT_EQ(m->acquire(5000), WaitStatus::Abandoned);
    // Now owned by this thread, which may take it again and releases it as often.
    EXPECT_EQ(m->acquire(0), WaitStatus::Signalled);
    // Two acquisitions succeeded, the abandoned one included, so the first release leaves the
    // mutex held once and only the second frees it.
    EXPECT_TRUE(m->release());
    bool otherGot = true;
    // Tried from another thread because the owner would simply take it again. The join comes
    // before the result is read.
    std::thread([&] { otherGot = m->acquire(0) != WaitStatus::Timeout; }).join();
    EXPECT_FALSE(otherGot); // still held once
    EXPECT_TRUE(m->release());
    EXPECT_FALSE(m->release()); // not owned any more
    // This thread releases what it takes; ending while it held the mutex would leave it abandoned.
    std::thread([&] { otherGot = m->acquire(0) == WaitStatus::Signalled && m->release(); }).join();
    EXPECT_TRUE(otherGot);
}

TEST(NamedEvent, CannotBeOpenedOnceItsCreatorDied)
{
    const std::string name = "Global\\VexalIpcCreateEvent";
    {
        kvtest::Child child(selfPath(), {"--child", "create-event", name});
        ASSERT_TRUE(childSaid(child, "created")) << child.output();
        {
            // The inner scope closes this handle before the child is killed. Left open, it would
            // keep the object alive and the name could still be opened.
            auto seen = NamedEvent::open(name);
            ASSERT_TRUE(seen) << std::strerror(errno);
            EXPECT_TRUE(seen->set());
        }
        child.kill(SIGKILL);
        EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    errno = 0;
    EXPECT_FALSE(NamedEvent::open(name));
    EXPECT_EQ(errno, ENOENT);
    // The name can be created anew, with fresh state.
    bool existed = true;
    auto fresh = NamedEvent::create(name, true, false, nullptr, &existed);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(existed);
    // The old event had been set, so an unsignalled one shows that no state was carried over.
    EXPECT_FALSE(fresh->isSignalled());
}

TEST(NamedObjects, EventAndSemaphoreWakeWaitersInOtherProcesses)
{
    auto e = NamedEvent::create("Global\\cross-event", false);
    auto s = Semaphore::create("Global\\cross-sem", 0, 1);
    ASSERT_TRUE(e && s);
    Event quit(true);
    {
        kvtest::Child child(selfPath(), {"--child", "set-event", "Global\\cross-event"});
        // No start signal is needed: the event exists before the child runs, and a set that comes
        // early stays until the wait takes it. The quit event is never set here.
        EXPECT_EQ(e->wait(30000, &quit), WaitStatus::Signalled);
        EXPECT_EQ(child.wait(), 0) << child.output();
    }
    {
        kvtest::Child child(selfPath(), {"--child", "release-semaphore", "Global\\cross-sem"});
        EXPECT_EQ(s->acquire(30000), WaitStatus::Signalled);
        EXPECT_EQ(child.wait(), 0) << child.output();
    }
    // Each wait used up its signal: the event reset itself and the semaphore is back at zero.
    EXPECT_EQ(e->wait(0), WaitStatus::Timeout);
    EXPECT_EQ(s->count(), 0);
}

TEST(NamedObjects, ConcurrentCreateAndCloseNeverSplitsAName)
{
    // While a thread holds the name, every open reaches the same object,
    // however the other threads create and close it around it.
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    auto worker = [&](int index) {
        for (int i = 0; i < 150; ++i) {
            auto mine = SharedMemory::create("Global\\busy", 64);
            if (!mine) {
                // Threads count failures in an atomic, and the main thread judges the total once
                // all have ended.
                ++failures;
                continue;
            }
            auto* slots = static_cast<std::atomic<int>*>(mine->data());
            // Each thread writes only its own slot, and four ints fit easily in the 64 bytes. The
            // value starts at 1, so it differs from the zero of fresh memory: had the name been
            // split, the second handle would not show it.
            slots[index] = i + 1;
            auto again = SharedMemory::open("Global\\busy");
            if (!again || static_cast<std::atomic<int>*>(again->data())[index] != i + 1)
                ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, t);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // All handles closed with their loop passes, so the name must be gone.
    EXPECT_FALSE(SharedMemory::open("Global\\busy"));
}

TEST(NamedMutex, ExistenceFollowsHoldersInProcess)
{
    bool existed = true;
    auto first = Mutex::create("Global\\single", false, nullptr, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    auto second = Mutex::create("Global\\single", false, nullptr, &existed);
    ASSERT_TRUE(second);
    EXPECT_TRUE(existed);
    first.reset();
    // The temporary handle closes at the end of the statement, so it does not keep the name alive
    // for the check after second.reset().
    EXPECT_TRUE(Mutex::open("Global\\single"));
    second.reset();
    EXPECT_FALSE(Mutex::open("Global\\single"));
    EXPECT_EQ(errno, ENOENT);
    // The backing file must go as well, not just the ability to open it.
    EXPECT_FALSE(::access(namedObjectPath("Global\\single").c_str(), F_OK) == 0);
}

TEST(NamedMutex, WaitsTimeOutAndEndOnQuit)
{
    // Created already owned by this thread, so both waits in the other thread find it taken.
    auto m = Mutex::create("m-quit", true);
    ASSERT_TRUE(m);
    Event quit(true);
    WaitStatus timed = WaitStatus::Failed, quitted = WaitStatus::Failed;
    std::thread other([&] {
        timed = m->acquire(30);
        quitted = m->acquire(kInfinite, &quit);
    });
    ASSERT_TRUE(kvtest::waitFor([&] { return timed != WaitStatus::Failed; }));
    // Set only after the first wait has timed out, so the two results come from separate causes.
    quit.set();
    other.join();
    EXPECT_EQ(timed, WaitStatus::Timeout);
    EXPECT_EQ(quitted, WaitStatus::Quit);
    EXPECT_TRUE(m->release());
}

TEST(NamedMutex, ThreadThatDiesHoldingItAbandonsIt)
{
    for (const std::string name : {"", "Local\\per-thread"}) {
        auto m = Mutex::create(name);
        ASSERT_TRUE(m);
        // The thread ends without a release, and the join makes sure that it is gone before the
        // mutex is asked for again.
        std::thread([&] { EXPECT_EQ(m->acquire(kInfinite), WaitStatus::Signalled); }).join();
        Event quit(true);
        EXPECT_EQ(m->acquire(5000, &quit), WaitStatus::Abandoned) << "name '" << name << "'";
        EXPECT_TRUE(m->release());
    }
}

TEST(NamedObjects, KindsDoNotMix)
{
    auto m = Mutex::create("shared-name");
    ASSERT_TRUE(m);
    errno = 0;
    EXPECT_FALSE(NamedEvent::open("shared-name"));
    // EINVAL tells a name used by another kind of object from a name that does not exist, which
    // gives ENOENT.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(NamedEvent::create("shared-name", true));
    EXPECT_FALSE(Semaphore::open("shared-name"));
    EXPECT_FALSE(SharedMemory::open("shared-name"));
}

TEST(NamedObjects, NamesMapToSafeFilesOwnerAndGroupOnly)
{
    struct Case {
        const char* a;
        const char* b;
    };
    // Each pair would collide under a careless mapping. If a slash is written as _2f, the code of
    // that character, then "a/" turns into "a_2f" unless the underscore of the literal name is
    // escaped too. The last pair differs only in case.
    const Case cases[] = {
        {"Global\\x", "Global/x"},
        {"a_2f", "a/"},
        {"..", "._2e"},
        {"Local\\y", "Local\\Y"},
    };
    for (const auto& c : cases) {
        const std::string pa = namedObjectPath(c.a), pb = namedObjectPath(c.b);
        EXPECT_NE(pa, pb) << c.a << " / " << c.b;
        for (const auto& p : {pa, pb}) {
            EXPECT_EQ(p.rfind(namedObjectFolder() + "/kivora.", 0), 0u) << p;
            // The search starts behind the separator that follows the folder, so any slash found
            // would mean that a name reached into another directory.
            EXPECT_EQ(p.find('/', namedObjectFolder().size() + 1), std::string::npos) << p;
        }
    }
    const std::string longName(1000, 'n');
    // A file name on Linux may have at most 255 bytes, so a name of 1000 has to be shortened. The
    // next check adds one letter at the very end, which a plain cut would lose.
    EXPECT_LT(namedObjectPath(longName).size() - namedObjectFolder().size(), 255u);
    EXPECT_NE(namedObjectPath(longName), namedObjectPath(longName + "m"));

    ::umask(0);
    // The umask is cleared above, so the mode seen below is the one set by the code and not one
    // narrowed by the environment.
    auto e = NamedEvent::create("Global\\perm", false);
    ASSERT_TRUE(e);
    struct stat st {};
    ASSERT_EQ(::stat(namedObjectPath("Global\\perm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // The group is checked only on machines where it exists.
    if (const group* g = ::getgrnam("kivora")) {
        EXPECT_EQ(st.st_gid, g->gr_gid);
    }
    ::umask(022);
}

TEST(NamedEvent, ManualAndAutomaticResetAcrossHandles)
{
    auto a = NamedEvent::create("ev-auto", false);
    auto b = NamedEvent::open("ev-auto");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->wait(0), WaitStatus::Timeout);
    a->set();
    EXPECT_TRUE(b->isSignalled());
    EXPECT_EQ(b->wait(0), WaitStatus::Signalled);
    EXPECT_EQ(a->wait(0), WaitStatus::Timeout); // the wait reset it

    auto m = NamedEvent::create("ev-manual", true, true);
    ASSERT_TRUE(m);
    // A manual-reset event stays set through waits, so the second one succeeds as well, until
    // reset() is called.
    EXPECT_EQ(m->wait(0), WaitStatus::Signalled);
    EXPECT_EQ(m->wait(0), WaitStatus::Signalled);
    m->reset();
    EXPECT_EQ(m->wait(10), WaitStatus::Timeout);

    std::atomic<int> got{-1};
    Event quit(false);
    std::thread waiter([&] { got = int(b->wait(kInfinite, &quit)); });
    // This may run before the waiter has started to wait; the event then stays set until the
    // waiter takes it, so the order does not matter.
    a->set();
    waiter.join();
    EXPECT_EQ(got, int(WaitStatus::Signalled));
    std::thread quitter([&] { got = int(b->wait(kInfinite, &quit)); });
    quit.set();
    quitter.join();
    EXPECT_EQ(got, int(WaitStatus::Quit));
    EXPECT_FALSE(quit.isSignalled()); // an automatic-reset quit event is consumed
}

TEST(NamedSemaphore, CountsUpToItsMaximum)
{
    auto s = Semaphore::create("Global\\sem", 1, 2);
    ASSERT_TRUE(s);
    // An initial count above the maximum is refused.
    EXPECT_FALSE(Semaphore::create("bad", 3, 2));
    EXPECT_EQ(s->acquire(0), WaitStatus::Signalled);
    EXPECT_EQ(s->acquire(0), WaitStatus::Timeout);
    int previous = -1;
    EXPECT_TRUE(s->release(2, &previous));
    // The count before the release is reported: 0 here, and 2 afterwards.
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(s->release(1)); // would pass the maximum
    // A refused release adds nothing: 2 + 1 would exceed 2, so the count stays at 2 and is not
    // clipped or partly raised.
    EXPECT_EQ(s->count(), 2);
    auto other = Semaphore::open("Global\\sem");
    ASSERT_TRUE(other);
    // Both units are taken through the other handle, which brings the count to 0 so that the
    // waiter below depends on the new release.
    EXPECT_EQ(other->acquire(0), WaitStatus::Signalled);
    EXPECT_EQ(other->acquire(0), WaitStatus::Signalled);
    std::atomic<bool> done{false};
    std::thread waiter([&] { done = other->acquire(kInfinite) == WaitStatus::Signalled; });
    EXPECT_TRUE(s->release());
    waiter.join();
    EXPECT_TRUE(done);
}

TEST(NamedSharedMemory, SharedBetweenHandlesAndFreshOnceUnheld)
{
    bool existed = true;
    auto a = SharedMemory::create("Global\\mailbox", 10000, nullptr, &existed);
    ASSERT_TRUE(a);
    EXPECT_FALSE(existed);
    // The size is the one asked for, not rounded up to whole pages.
    EXPECT_EQ(a->size(), 10000u);
    auto* bytes = static_cast<unsigned char*>(a->data());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[9999], 0);
    std::memcpy(bytes, "hello", 5);
    auto b = SharedMemory::open("Global\\mailbox");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), 10000u);
    EXPECT_EQ(std::memcmp(b->data(), "hello", 5), 0);
    EXPECT_FALSE(SharedMemory::create("Global\\mailbox", 20000)); // smaller than asked
    auto c = SharedMemory::create("Global\\mailbox", 100, nullptr, &existed);
    // A smaller request joins the existing object, whereas the larger one above fails.
    ASSERT_TRUE(c);
    EXPECT_TRUE(existed);
    // All three handles have to go. Any one left would keep the old contents, and the first byte
    // below would be the h of hello instead of 0.
    a.reset();
    b.reset();
    c.reset();
    auto d = SharedMemory::create("Global\\mailbox", 10000);
    ASSERT_TRUE(d);
    EXPECT_EQ(static_cast<unsigned char*>(d->data())[0], 0);
    EXPECT_FALSE(SharedMemory::create("zero", 0));
}

TEST(NamedObjects, DamagedObjectFileIsRefusedNotMapped)
{
    auto held = SharedMemory::create("Global\\damaged", 10000);
    ASSERT_TRUE(held);
    const std::string path = namedObjectPath("Global\\damaged");
    // Cuts the file to 4106 bytes, too few for the 10000 it was made for. Touching mapped pages
    // beyond the end of a file raises SIGBUS, so open has to notice this before it maps.
    ASSERT_EQ(::truncate(path.c_str(), 4096 + 10), 0);
    errno = 0;
    EXPECT_FALSE(SharedMemory::open("Global\\damaged"));
    EXPECT_EQ(errno, EINVAL);
    {
        // Mode r+ overwrites the first four bytes and keeps the rest, so now the start of the file
        // is damaged as well as its length.
        FILE* f = std::fopen(path.c_str(), "r+");
        ASSERT_TRUE(f);
        std::fputs("junk", f);
        std::fclose(f);
    }
    EXPECT_FALSE(SharedMemory::open("Global\\damaged"));
    EXPECT_EQ(errno, EINVAL);
}

int main(int argc, char** argv)
{
    // Decided before GoogleTest starts, so a child runs only its role and no tests. The four
    // arguments are the program, the flag, the role and the object name.
    if (argc == 4 && std::string(argv[1]) == "--child")
        return runChild(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
