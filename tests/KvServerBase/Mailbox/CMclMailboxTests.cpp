// The task mailbox: capacity, order, index wrap, shared names and shape
// checks, and a post that cannot take the guard giving its slot back.
#include "KvServerBase/Mailbox/CMclMailbox.h"
#include "TestSupport.h"

#include <array>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using Slot = std::array<uint8_t, 112>;

// Builds a full 112-byte message with the number in its first four bytes and a check byte derived
// from it in the last. For 100 the check byte is 700 modulo 256, which is 188.
Slot slot(uint32_t n)
{
    Slot s{};
    std::memcpy(s.data(), &n, sizeof n);
    s[111] = uint8_t(n * 7);
    return s;
}

// Reads the number back and checks the last byte against it, so a message that was cut short or
// mixed with another fails in whichever test reads it.
uint32_t number(const Slot& s)
{
    uint32_t n;
    std::memcpy(&n, s.data(), sizeof n);
    EXPECT_EQ(s[111], uint8_t(n * 7));
    return n;
}

TEST(CMclMailbox, HundredSlotsThenTheNextPostTimesOut)
{
    CMclMailbox box(100, 112, "BfinMessengerMailbox");
    EXPECT_TRUE(box.IsCreator());
    EXPECT_EQ(box.Status(), 0u);
    // A timeout of 0 means that each post must find a free slot at once, so the loop proves the
    // capacity without hiding a wait.
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_TRUE(box.Post(slot(i).data(), 0)) << i;
    EXPECT_FALSE(box.Post(slot(100).data(), 20)) << "no free slot while the reader is stopped";
    Slot out{};
    ASSERT_TRUE(box.Peek(out.data(), 0));
    EXPECT_EQ(number(out), 0u);
    ASSERT_TRUE(box.Pop());
    EXPECT_TRUE(box.Post(slot(100).data(), 0)) << "a pop frees one slot";
    // The pop freed exactly one slot and the post before this one took it, so the box is full
    // again.
    EXPECT_FALSE(box.Post(slot(101).data(), 0));
}

TEST(CMclMailbox, PeekThenPopTakesMessagesInOrderAndIndexesWrap)
{
    CMclMailbox box(100, 112, nullptr);
    Slot out{};
    EXPECT_FALSE(box.Peek(out.data(), 0)) << "empty";
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_TRUE(box.Post(slot(i).data(), 0));
    // After 100 posts into 100 slots the write index is back at 0, the same as in an empty box.
    // Equal indexes therefore do not tell full from empty.
    EXPECT_EQ(box.writeIndex(), 0u);
    for (uint32_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(box.Peek(out.data(), 0));
        ASSERT_TRUE(box.Peek(out.data(), 0)) << "peek leaves the message";
        EXPECT_EQ(number(out), i);
        ASSERT_TRUE(box.Pop());
    }
    EXPECT_EQ(box.readIndex(), 0u);
    EXPECT_EQ(box.writeIndex(), 0u);
    // Each message is taken before the next is posted, so both indexes move together: 250 steps
    // over 100 slots wrap twice and end at 50.
    for (uint32_t i = 0; i < 250; ++i) {
        ASSERT_TRUE(box.Post(slot(1000 + i).data(), 0));
        ASSERT_TRUE(box.Peek(out.data(), 0));
        EXPECT_EQ(number(out), 1000 + i);
        ASSERT_TRUE(box.Pop());
    }
    EXPECT_EQ(box.readIndex(), 50u);
    EXPECT_EQ(box.writeIndex(), 50u);
}

TEST(CMclMailbox, PostThatCannotTakeTheGuardGivesItsSlotBack)
{
    CMclMailbox box(100, 112, nullptr);
    {
        // Held until the block ends, so the posts and the peek inside it run into their 10 ms
        // limits.
        auto hold = box.holdGuard();
        std::atomic<int> failed{0};
        // The posts come from a second thread, so they compete for the guard with the thread that
        // holds it.
        std::thread poster([&] {
            for (int i = 0; i < 3; ++i)
                failed += !box.Post(slot(9).data(), 10);
        });
        poster.join();
        EXPECT_EQ(failed, 3);
        Slot out{};
        std::thread peeker([&] { EXPECT_FALSE(box.Peek(out.data(), 10)) << "nothing was stored"; });
        peeker.join();
    }
    // Had the three failed posts kept their slots, only 97 of these would succeed. A message
    // stored by one of them would come out first in place of number 0.
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_TRUE(box.Post(slot(i).data(), 0)) << "capacity is intact after failed posts: " << i;
    Slot out{};
    ASSERT_TRUE(box.Peek(out.data(), 0));
    EXPECT_EQ(number(out), 0u);
}

// The counterpart for the reader: a peek that found a message but could not get the guard must not
// use it up. Otherwise the later peek with timeout 0 would find the box empty.
TEST(CMclMailbox, PeekThatCannotTakeTheGuardKeepsTheMessagePending)
{
    CMclMailbox box(4, 112, nullptr);
    ASSERT_TRUE(box.Post(slot(5).data(), 0));
    {
        auto hold = box.holdGuard();
        Slot out{};
        std::thread peeker([&] { EXPECT_FALSE(box.Peek(out.data(), 10)); });
        peeker.join();
    }
    Slot out{};
    ASSERT_TRUE(box.Peek(out.data(), 0));
    EXPECT_EQ(number(out), 5u);
}

TEST(CMclMailbox, SameNameSharesTheQueueAndAnotherShapeGives87)
{
    CMclMailbox first(100, 112, "SharedBox");
    CMclMailbox second(100, 112, "SharedBox");
    EXPECT_TRUE(first.IsCreator());
    EXPECT_FALSE(second.IsCreator());
    EXPECT_EQ(second.Status(), kMclAlreadyExists);
    // Posted through one object and read through the other, which shows that the name stands for
    // one common queue.
    ASSERT_TRUE(first.Post(slot(42).data(), 0));
    Slot out{};
    ASSERT_TRUE(second.Peek(out.data(), 0));
    EXPECT_EQ(number(out), 42u);

    struct Case {
        unsigned slots, size;
    };
    // One byte less, one byte more and one slot less, each with the other value unchanged, so both
    // values must be compared and for equality.
    const Case mismatches[] = {{100, 111}, {100, 113}, {99, 112}};
    for (const auto& c : mismatches) {
        // The constructor throws a bare unsigned long, so the handler has to name exactly that
        // type; one for std::exception would not catch it.
        try {
            CMclMailbox other(c.slots, c.size, "SharedBox");
            ADD_FAILURE() << "shape " << c.slots << "x" << c.size << " accepted";
        } catch (unsigned long code) {
            EXPECT_EQ(code, 87u);
        }
    }
    // No box holds this name, so the refusal comes from the slot count alone: 0 is too few and 101
    // too many, while 100 is accepted above.
    EXPECT_THROW(CMclMailbox(0, 112, "Other"), unsigned long);
    EXPECT_THROW(CMclMailbox(101, 112, "Other"), unsigned long);
}

TEST(CMclMailbox, NameIsFreeAgainWhenTheLastHolderIsGone)
{
    { CMclMailbox box(10, 16, "Transient"); }
    // The new box has another shape on purpose: if the name were still held, the constructor would
    // throw for the mismatch.
    CMclMailbox again(20, 8, "Transient");
    EXPECT_TRUE(again.IsCreator());
}

// Four threads push 8000 messages through 100 slots, so the posters keep running into a full box.
// Only the order within each poster is fixed, not how the posters mix.
TEST(CMclMailbox, ManyPostersOneReaderKeepsEachPostersOrder)
{
    CMclMailbox box(100, 112, nullptr);
    constexpr int kPosters = 4, kEach = 2000;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            // The poster's number goes into the top byte and the sequence into the lower 24 bits:
            // poster 3 with message 5 sends 0x03000005.
            for (uint32_t i = 0; i < kEach; ++i)
                ASSERT_TRUE(box.Post(slot(uint32_t(p) << 24 | i).data(), 10000));
        });
    std::array<uint32_t, kPosters> next{};
    Slot out{};
    for (int n = 0; n < kPosters * kEach; ++n) {
        ASSERT_TRUE(box.Peek(out.data(), 10000));
        uint32_t v = number(out);
        // Each poster has its own expected number, so a lost, doubled or swapped message shows up
        // at once.
        ASSERT_EQ(v & 0xFFFFFF, next[v >> 24]++);
        ASSERT_TRUE(box.Pop());
    }
    for (auto& t : posters)
        t.join();
    // As many messages were taken as were posted, so anything found here would be a duplicate.
    EXPECT_FALSE(box.Peek(out.data(), 0));
}

}  // namespace
