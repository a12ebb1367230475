// The ring, posting limits, listener filtering and removal, and delivery
// called by hand.
#include "Internal/Message/MessageQueue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kivora::MessageQueue;

// One call as the listener saw it. The text is copied because a slot may be reused once its
// listeners have returned. nullPayload is needed since a null pointer and an empty text both leave
// payload empty.
struct Received {
    MessageQueue::Source source;
    std::string payload; // empty for a null payload
    bool nullPayload;
    void* userData;
};

// A listener that records what it receives.
struct Recorder {
    std::vector<Received> got;
    // Reads the payload up to its zero byte, so any message that is not empty must carry one when
    // it goes to a Recorder. postText sees to that.
    void onMessage(MessageQueue::Source source, const void* payload, void* userData)
    {
        got.push_back({source, payload ? std::string(static_cast<const char*>(payload)) : std::string(),
                       payload == nullptr, userData});
    }
    // The listener holds this object's address, so the Recorder must stay where it is while it is
    // registered. Two calls on one object give listeners that compare as the same, which is what
    // lets the tests remove one without having kept it.
    MessageQueue::Listener listener() { return MessageQueue::Listener::from<&Recorder::onMessage>(this); }
};

bool postText(MessageQueue& q, MessageQueue::Source source, int type, const std::string& text)
{
    // The length includes the zero byte, so "kept" takes 5 bytes and a ring with 16-byte messages
    // takes texts of up to 15 characters.
    return q.post(source, type, text.c_str(), int(text.size() + 1));
}

TEST(MessageQueue, SetCapacityChecksItsArguments)
{
    struct Case {
        int count;
        int maxSize;
        bool ok;
    };
    // Zero is allowed for either argument and a negative value for neither. The three INT_MAX
    // cases have a product beyond the range of int, so they must be refused and not turned into a
    // wrapped, too small ring.
    const Case cases[] = {
        {511, 1024, true}, {0, 0, true},        {1, 0, true},        {-1, 10, false},
        {10, -1, false},   {INT_MAX, 8, false}, {8, INT_MAX, false}, {INT_MAX, INT_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.maxSize));
        MessageQueue q;
        // A working ring comes first, so that a refusal can be seen to leave 4 and 16 in place.
        ASSERT_TRUE(q.setCapacity(4, 16));
        EXPECT_EQ(q.setCapacity(c.count, c.maxSize), c.ok);
        // A refused set-up keeps the ring it had.
        EXPECT_EQ(q.capacity(), c.ok ? c.count : 4);
        EXPECT_EQ(q.maxMessageSize(), c.ok ? c.maxSize : 16);
    }
}

TEST(MessageQueue, ANewQueueHasNoRingAndTakesNothing)
{
    MessageQueue q;
    EXPECT_EQ(q.capacity(), 0);
    const char byte = 1;
    // Even a message of length 0 is refused, which shows that the missing ring is the cause and
    // not the size of the payload.
    EXPECT_FALSE(q.post(1, 1, &byte, 0));
    EXPECT_FALSE(q.post(1, 1, &byte, 1));
    EXPECT_EQ(q.deliver(10), 0);
}

TEST(MessageQueue, AFullRingRefusesTheNextPostUntilADelivery)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(511, 1024));
    const int value = 7;
    // All 511 slots can be filled: the ring keeps no spare slot to tell full from empty. The 512th
    // post is the first to fail.
    for (int i = 0; i < 511; ++i)
        ASSERT_TRUE(q.post(1, 1, &value, sizeof value)) << i;
    EXPECT_EQ(q.queuedMessages(), 511);
    EXPECT_FALSE(q.post(1, 1, &value, sizeof value));
    EXPECT_EQ(q.deliver(1), 511);
    EXPECT_EQ(q.queuedMessages(), 0);
    EXPECT_TRUE(q.post(1, 1, &value, sizeof value));
}

// A delivered message's slot is free again as soon as its listeners have
// returned, while the round goes on; what a listener posts waits for the
// next round, and the ring's own slot stays taken until its call ends.
TEST(MessageQueue, ADeliveredSlotIsFreeWhileTheRoundGoesOn)
{
    // Notes the text before it posts, so got holds the order of delivery and reposted holds the
    // result of each attempt. Without the length test "b+" would post "b++" and every round would
    // leave new messages behind.
    struct Reposter {
        MessageQueue* q = nullptr;
        std::vector<std::string> got;
        std::vector<bool> reposted;
        void onMessage(MessageQueue::Source, const void* payload, void*)
        {
            const std::string text = static_cast<const char*>(payload);
            got.push_back(text);
            if (text.size() == 1) // only the first generation posts again
                reposted.push_back(postText(*q, 1, 1, text + "+"));
        }
    } r;
    MessageQueue q;
    r.q = &q;
    ASSERT_TRUE(q.setCapacity(3, 16));
    q.addListener(MessageQueue::Listener::from<&Reposter::onMessage>(&r), MessageQueue::kAnySource,
                  MessageQueue::kAnyType, nullptr);
    for (const char* text : {"a", "b", "c"})
        ASSERT_TRUE(postText(q, 1, 1, text));
    ASSERT_FALSE(postText(q, 1, 1, "d")); // full
    // During "a" the ring is still full; during "b" and "c" the slots of
    // the messages before are free.
    EXPECT_EQ(q.deliver(100), 3);
    EXPECT_EQ(r.got, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(r.reposted, (std::vector<bool>{false, true, true}));
    // "a+" was refused, "b+" went into the slot of "a" and "c+" into that of "b". Both are still
    // queued because the round took only the three messages it started with.
    EXPECT_EQ(q.queuedMessages(), 2);
    EXPECT_EQ(q.deliver(100), 2);
    EXPECT_EQ(r.got, (std::vector<std::string>{"a", "b", "c", "b+", "c+"}));
    EXPECT_EQ(q.queuedMessages(), 0);
}

TEST(MessageQueue, TheRingWrapsAroundInOrder)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(3, 16));
    Recorder r;
    q.addListener(r.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    int next = 0;
    // Two messages a round do not divide a ring of three. With the slots used in turn, the second
    // round takes the third slot and then the first, so the wrap falls inside a round as well as
    // between rounds.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(postText(q, 1, 1, std::to_string(next++)));
        EXPECT_EQ(q.deliver(1), 2);
    }
    ASSERT_EQ(r.got.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(r.got[size_t(i)].payload, std::to_string(i));
}

TEST(MessageQueue, PostChecksTheLength)
{
    struct Case {
        const char* what;
        int length;
        bool nullData;
        bool ok;
    };
    // The limit itself, 64, is accepted and 65 is not. Null data is fine only when there is
    // nothing to copy, so it passes with length 0 and fails with length 4.
    const Case cases[] = {
        {"largest payload", 64, false, true},  {"one byte too many", 65, false, false},
        {"negative length", -1, false, false}, {"empty message", 0, false, true},
        {"empty, null data", 0, true, true},   {"null data with a length", 4, true, false},
    };
    // Longer than any length in the table, so the case of 65 bytes is refused for its length alone
    // and not because the source buffer ends.
    std::vector<char> data(100, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new queue for each case makes the count below, 1 or 0, the result of this one post.
        MessageQueue q;
        ASSERT_TRUE(q.setCapacity(4, 64));
        EXPECT_EQ(q.post(1, 2, c.nullData ? nullptr : data.data(), c.length), c.ok);
        EXPECT_EQ(q.queuedMessages(), c.ok ? 1 : 0);
    }
}

TEST(MessageQueue, SetCapacityWhileAMessageIsQueuedKeepsTheOldRing)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(2, 16));
    Recorder r;
    q.addListener(r.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    ASSERT_TRUE(postText(q, 1, 1, "kept"));
    // Both new sizes are valid, so the queued message is the only reason for the refusal. The same
    // call succeeds at the end of the test, once the message has been delivered.
    EXPECT_FALSE(q.setCapacity(10, 100));
    EXPECT_EQ(q.capacity(), 2);
    EXPECT_EQ(q.maxMessageSize(), 16);
    EXPECT_EQ(q.deliver(1), 1);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].payload, "kept");
    EXPECT_TRUE(q.setCapacity(10, 100));
}

TEST(MessageQueue, DeliverWithoutARoomCountsButLeavesTheMessages)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(8, 16));
    Recorder r;
    q.addListener(r.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(postText(q, 1, 1, "m"));
    // A count of zero or less is a question and not a delivery: it returns the 3 queued messages,
    // and does so again because nothing was taken.
    EXPECT_EQ(q.deliver(0), 3);
    EXPECT_EQ(q.deliver(-5), 3);
    EXPECT_TRUE(r.got.empty());
    // Any positive count delivers every queued message.
    EXPECT_EQ(q.deliver(1), 3);
    EXPECT_EQ(r.got.size(), 3u);
    EXPECT_EQ(q.deliver(1), 0);
}

TEST(MessageQueue, ListenersReceiveWhatTheirSourceAndTypeAccept)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(16, 16));
    struct Case {
        const char* what;
        MessageQueue::Source source;
        int type;
        std::vector<std::string> expected;
    };
    // Messages: text "<source><type>".
    const std::pair<MessageQueue::Source, int> posts[] = {{1, 10}, {1, 20}, {2, 10}, {2, 20}, {3, 30}};
    const Case cases[] = {
        {"everything", MessageQueue::kAnySource, MessageQueue::kAnyType, {"110", "120", "210", "220", "330"}},
        {"source 1, type 10", 1, 10, {"110"}},
        {"source 2, any type", 2, MessageQueue::kAnyType, {"210", "220"}},
        {"any source, type 20", MessageQueue::kAnySource, 20, {"120", "220"}},
        {"no such source", 4, MessageQueue::kAnyType, {}},
    };
    // Made at full size before the first listener is taken. Each listener holds the address of its
    // Recorder, and a vector that grew later would move them.
    std::vector<Recorder> recorders(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        q.addListener(recorders[i].listener(), cases[i].source, cases[i].type, nullptr);
    for (const auto& [source, type] : posts)
        ASSERT_TRUE(postText(q, source, type, std::to_string(source) + std::to_string(type)));
    // The result counts messages and not calls. The listeners get 5, 1, 2, 2 and 0 messages, ten
    // calls in all, yet deliver returns 5.
    EXPECT_EQ(q.deliver(1), 5);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The texts are compared as a whole list, so a message that is extra, missing or out of
        // order fails the case. The listener for source 4 must end with an empty list.
        SCOPED_TRACE(cases[i].what);
        std::vector<std::string> got;
        for (const Received& m : recorders[i].got)
            got.push_back(m.payload);
        EXPECT_EQ(got, cases[i].expected);
    }
}

TEST(MessageQueue, ListenersOfOneMessageAreCalledInTheOrderTheyWereAdded)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(4, 16));
    std::vector<int> calls;
    struct Tagged {
        std::vector<int>* calls;
        int tag;
        void on(MessageQueue::Source, const void*, void*) { calls->push_back(tag); }
    };
    Tagged a{&calls, 1}, b{&calls, 2}, c{&calls, 3};
    // Added as b, c, a so that the order of adding differs from the order of the tags. Each
    // message must give 2, 3, 1, and the second starts only when the first has gone to all three.
    q.addListener(MessageQueue::Listener::from<&Tagged::on>(&b), MessageQueue::kAnySource, -1, nullptr);
    q.addListener(MessageQueue::Listener::from<&Tagged::on>(&c), MessageQueue::kAnySource, -1, nullptr);
    q.addListener(MessageQueue::Listener::from<&Tagged::on>(&a), MessageQueue::kAnySource, -1, nullptr);
    ASSERT_TRUE(postText(q, 1, 1, "x"));
    ASSERT_TRUE(postText(q, 1, 1, "y"));
    q.deliver(1);
    EXPECT_EQ(calls, (std::vector<int>{2, 3, 1, 2, 3, 1}));
}

TEST(MessageQueue, AnEmptyMessageArrivesWithANullPayload)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(4, 16));
    Recorder r;
    // Only the address of tag matters: it must reach the listener unchanged as userData.
    int tag = 0;
    q.addListener(r.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, &tag);
    // Source 42 and the user data must still arrive when there is no payload, since a listener has
    // nothing else to go by.
    ASSERT_TRUE(q.post(42, 5, nullptr, 0));
    q.deliver(1);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_TRUE(r.got[0].nullPayload);
    EXPECT_EQ(r.got[0].source, 42u);
    EXPECT_EQ(r.got[0].userData, &tag);
}

TEST(MessageQueue, PayloadsAreAlignedForTheRecordsListenersRead)
{
    // Records with doubles are read in place; every slot's payload must be
    // aligned for them, whatever the largest payload is.
    for (int maxSize : {0, 1, 7, 88, 1023, 1024}) {
        SCOPED_TRACE(maxSize);
        MessageQueue q;
        ASSERT_TRUE(q.setCapacity(5, maxSize));
        // A stride that is a multiple of 8 carries the alignment of the first payload on to all
        // the others. The next check makes sure that rounding never cuts into the room for the
        // header and the largest payload.
        EXPECT_EQ(q.slotStride() % 8, 0);
        EXPECT_GE(q.slotStride(), maxSize + MessageQueue::kSlotHeaderBytes);
        std::vector<uintptr_t> addresses;
        // Notes only the address. A Recorder would not do here, because the data posted below has
        // no zero byte to end it.
        struct Sink {
            std::vector<uintptr_t>* out;
            void on(MessageQueue::Source, const void* p, void*)
            {
                out->push_back(reinterpret_cast<uintptr_t>(p));
            }
        } sink{&addresses};
        q.addListener(MessageQueue::Listener::from<&Sink::on>(&sink), MessageQueue::kAnySource, -1, nullptr);
        const std::vector<char> data(size_t(maxSize), 'a');
        // Five posts a round fill every slot of the ring. A maximum size of 0 is left out, since
        // its messages would arrive with a null payload and have no address to check.
        for (int round = 0; round < 3 && maxSize > 0; ++round) {
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE(q.post(1, 1, data.data(), maxSize));
            q.deliver(1);
        }
        for (uintptr_t a : addresses)
            EXPECT_EQ(a % alignof(double), 0u);
    }
}

TEST(MessageQueue, RemoveListenerTakesTheMostRecentMatch)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(8, 16));
    Recorder r;
    int first = 1, second = 2;
    q.addListener(r.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, &first);
    q.addListener(r.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, &second);
    // The same listener is registered twice, and one call removes one registration. The message
    // that follows must arrive once, with the user data of the older one.
    EXPECT_TRUE(q.removeListener(r.listener()));
    ASSERT_TRUE(postText(q, 1, 1, "a"));
    q.deliver(1);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].userData, &first);

    // With userData, only a listener with that userData goes.
    EXPECT_FALSE(q.removeListener(r.listener(), &second));
    EXPECT_TRUE(q.removeListener(r.listener(), &first));
    EXPECT_FALSE(q.removeListener(r.listener()));
}

TEST(MessageQueue, RemoveListenerTellsFunctionsAndObjectsApart)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(8, 16));
    Recorder a, b;
    // Its function has the same signature as Recorder's, so only the function and the object can
    // tell the two listeners apart.
    struct Other {
        int calls = 0;
        void on(MessageQueue::Source, const void*, void*) { ++calls; }
    } other;
    q.addListener(a.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    q.addListener(b.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    q.addListener(MessageQueue::Listener::from<&Other::on>(&other), MessageQueue::kAnySource, -1, nullptr);
    // Removing a's listener leaves b's (same function, other object) and
    // the other function's alone.
    EXPECT_TRUE(q.removeListener(a.listener()));
    EXPECT_FALSE(q.removeListener(a.listener()));
    ASSERT_TRUE(postText(q, 1, 1, "x"));
    q.deliver(1);
    EXPECT_TRUE(a.got.empty());
    EXPECT_EQ(b.got.size(), 1u);
    EXPECT_EQ(other.calls, 1);
}

// A listener that changes the listener list of the queue calling it.
struct Meddler {
    MessageQueue* queue = nullptr;
    Recorder* victim = nullptr;
    Recorder* newcomer = nullptr;
    int calls = 0;
    void on(MessageQueue::Source, const void*, void*)
    {
        // Only the first call meddles. Had the removal of itself not worked, "second" would raise
        // calls to 2 and the test would see it.
        if (++calls == 1) {
            // The victim was added after this listener, so it has not yet had the current message.
            // Removing it now must keep even that message from it.
            queue->removeListener(victim->listener());
            queue->removeListener(MessageQueue::Listener::from<&Meddler::on>(this));
            queue->addListener(newcomer->listener(), MessageQueue::kAnySource, MessageQueue::kAnyType,
                               nullptr);
            // Delivering again from inside a delivery delivers nothing.
            EXPECT_EQ(queue->deliver(1), 2);
        }
    }
};

TEST(MessageQueue, AListenerMayChangeTheListenersDuringADelivery)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(8, 16));
    Recorder before, victim, newcomer;
    Meddler meddler{&q, &victim, &newcomer};
    // The order matters: one listener ahead of the meddler has already been called when the list
    // changes, and the victim behind it has not.
    q.addListener(before.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    q.addListener(MessageQueue::Listener::from<&Meddler::on>(&meddler), MessageQueue::kAnySource, -1,
                  nullptr);
    q.addListener(victim.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    ASSERT_TRUE(postText(q, 1, 1, "first"));
    ASSERT_TRUE(postText(q, 1, 1, "second"));
    EXPECT_EQ(q.deliver(1), 2);
    EXPECT_EQ(before.got.size(), 2u);
    EXPECT_EQ(meddler.calls, 1); // removed itself
    EXPECT_TRUE(victim.got.empty());
    // The newcomer joined from the next message on.
    ASSERT_EQ(newcomer.got.size(), 1u);
    EXPECT_EQ(newcomer.got[0].payload, "second");

    // The marked records are gone for good.
    ASSERT_TRUE(postText(q, 1, 1, "third"));
    // A further round must find the removals still in force. The newcomer gets its second message,
    // "second" and now "third".
    q.deliver(1);
    EXPECT_EQ(meddler.calls, 1);
    EXPECT_TRUE(victim.got.empty());
    EXPECT_EQ(newcomer.got.size(), 2u);
}

TEST(MessageQueue, AThrowingListenerDoesNotStopTheOthers)
{
    MessageQueue q;
    ASSERT_TRUE(q.setCapacity(8, 16));
    struct Thrower {
        void on(MessageQueue::Source, const void*, void*) { throw std::runtime_error("listener failed"); }
    } thrower;
    Recorder r;
    // The thrower goes first, so each message reaches the Recorder only if the exception was
    // caught between the two calls.
    q.addListener(MessageQueue::Listener::from<&Thrower::on>(&thrower), MessageQueue::kAnySource, -1,
                  nullptr);
    q.addListener(r.listener(), MessageQueue::kAnySource, MessageQueue::kAnyType, nullptr);
    ASSERT_TRUE(postText(q, 1, 1, "a"));
    ASSERT_TRUE(postText(q, 1, 1, "b"));
    // The exception does not leave deliver. Both messages count as delivered and both slots are
    // free afterwards, so a failing listener cannot block the ring.
    EXPECT_EQ(q.deliver(1), 2);
    EXPECT_EQ(r.got.size(), 2u);
    EXPECT_EQ(q.queuedMessages(), 0);
}

} // namespace
