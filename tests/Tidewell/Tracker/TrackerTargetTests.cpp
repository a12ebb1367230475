// The target wrapper: its current pose and its ring of recent poses, over
// a target source written here.
#include "Tidewell/Tracker/TrackerInterfaces.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kivora::ITrackerCapability;
using kivora::ITrackerTargetSource;
using kivora::TrackerTarget;

// A target that reports the pose the test gives it.
class ScriptedTarget : public ITrackerTargetSource {
public:
    int getName(char* buffer, int size) override
    {
        // Fills the whole buffer without a terminator: the wrapper must cope.
        std::memset(buffer, 'n', size_t(size));
        return 0;
    }
    // Counts the call before anything can fail, so a test can tell whether the wrapper asked at
    // all. An invalid pose is reported by the return value, with the outputs left untouched.
    int getPose(float (*matrix)[16], double* timestamp, bool* valid) override
    {
        ++poseCalls;
        if (!valid_)
            return -1;
        // The pointer is to an array of 16 floats, so sizeof covers the whole matrix. The result
        // is the identity with x in element 12.
        std::memset(*matrix, 0, sizeof *matrix);
        (*matrix)[0] = (*matrix)[5] = (*matrix)[10] = (*matrix)[15] = 1.0f;
        (*matrix)[12] = x;
        *timestamp = time;
        *valid = true;
        return 0;
    }
    int setEnabled(bool v) override { return enabled = v, 0; }
    // On failure the output is not written, so the false that callers see has to come from the
    // wrapper.
    int isEnabled(bool* out) override
    {
        if (failCalls)
            return -1;
        return *out = enabled, 0;
    }
    int isVisible(bool* out) override
    {
        if (failCalls)
            return -1;
        return *out = valid_, 0;
    }
    int getCapability(int, int, ITrackerCapability**) override { return -1; }
    int getNumCapabilities(int, int* out) override { return *out = 0, 0; }
    int setMoveEventThresholds(float t, float d, float a) override
    {
        thresholds[0] = t, thresholds[1] = d, thresholds[2] = a;
        return 0;
    }
    int getMoveEventThresholds(float* t, float* d, float* a) override
    {
        if (failCalls)
            return -1;
        *t = thresholds[0], *d = thresholds[1], *a = thresholds[2];
        return 0;
    }

    // Only sets what the source will answer; nothing reaches the wrapper until its update is
    // called.
    void report(double t, float px = 0.0f, bool v = true)
    {
        time = t;
        x = px;
        valid_ = v;
    }

    bool enabled = true;
    bool failCalls = false;
    bool valid_ = false;
    double time = 0.0;
    float x = 0.0f;
    // Nonzero defaults, so zeros read after a failed call cannot have come from here.
    float thresholds[3] = {1, 2, 3};
    int poseCalls = 0;
};

// The four spare entries keep the buffer non-empty for a count of zero or below: a count of -3
// still passes a valid pointer, so the count alone decides the result.
std::vector<double> timestamps(const TrackerTarget& target, int maxCount, float minAge, float maxAge)
{
    std::vector<KVTrackerPose> poses(size_t(std::max(maxCount, 0)) + 4);
    const int n = target.getPoseBuffer(poses.data(), maxCount, minAge, maxAge);
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
        out.push_back(poses[size_t(i)].timestamp);
    return out;
}

// Ring slots never written carry timestamp 0.0 and are returned like poses once the ring has been
// used, so expected lists are padded with zeros.
std::vector<double> withZeros(std::vector<double> head, size_t zeros)
{
    head.insert(head.end(), zeros, 0.0);
    return head;
}

TEST(TrackerTarget, StartsWithTheDefaultPoseAndATerminatedName)
{
    ScriptedTarget source;
    TrackerTarget target(nullptr, &source);
    // The source leaves no terminator, so a length of 255 shows that the wrapper ends the name
    // itself.
    EXPECT_EQ(std::strlen(target.getName()), 255u);
    KVTrackerPose pose{};
    target.getPose(&pose);
    const KVTrackerPose expected = TrackerTarget::defaultPose();
    EXPECT_EQ(pose.timestamp, 0.0);
    EXPECT_EQ(std::memcmp(pose.matrix, expected.matrix, sizeof pose.matrix), 0);
    EXPECT_EQ(pose.matrix[0], 1.0f);
    EXPECT_EQ(pose.matrix[15], 1.0f);
    EXPECT_EQ(pose.matrix[12], 0.0f);
    EXPECT_FALSE(target.isPoseBufferingEnabled());
    EXPECT_EQ(target.getPoseBufferCapacity(), 200);
}

TEST(TrackerTarget, KeepsTheLastValidPose)
{
    ScriptedTarget source;
    TrackerTarget target(nullptr, &source);
    source.report(1.0, 0.5f);
    target.update();
    // Invalid, and disabled: the pose stays.
    source.report(2.0, 0.7f, false);
    target.update();
    source.report(3.0, 0.9f);
    target.setEnabled(false);
    target.update();
    KVTrackerPose pose{};
    target.getPose(&pose);
    EXPECT_EQ(pose.timestamp, 1.0);
    EXPECT_EQ(pose.matrix[12], 0.5f);
    EXPECT_FALSE(target.isEnabled());
    target.setEnabled(true);
    // The source still reports 3.0, so the first update after enabling picks up what the disabled
    // one passed by.
    target.update();
    target.getPose(&pose);
    EXPECT_EQ(pose.timestamp, 3.0);
}

TEST(TrackerTarget, FailingPluginCallsReadAsFalseOrZero)
{
    ScriptedTarget source;
    // A valid pose is ready, so the unanswered isEnabled is the only thing that can hold the
    // update back.
    source.report(1.0);
    TrackerTarget target(nullptr, &source);
    source.failCalls = true;
    EXPECT_FALSE(target.isEnabled());
    EXPECT_FALSE(target.isVisible());
    // Starting from -1 shows that the wrapper writes the zeros and does not just leave the
    // variables alone.
    float t = -1, d = -1, a = -1;
    target.getMoveEventThresholds(&t, &d, &a);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(a, 0.0f);
    target.getMoveEventThresholds(nullptr, nullptr, nullptr);
    EXPECT_EQ(target.getCapability(0, 0), nullptr);
    // A target that does not answer isEnabled is not updated.
    const int calls = source.poseCalls;
    target.update();
    EXPECT_EQ(source.poseCalls, calls);
}

class PoseBufferTest : public ::testing::Test {
protected:
    // The target keeps working through the address of source, so source must stay declared first:
    // it is then built before the target and destroyed after it.
    PoseBufferTest() : target(nullptr, &source) { target.setPoseBufferingEnabled(true); }
    void feed(std::initializer_list<double> times)
    {
        for (double t : times) {
            source.report(t);
            target.update();
        }
    }
    ScriptedTarget source;
    TrackerTarget target;
};

TEST_F(PoseBufferTest, WalksNewestFirstWithinTheAgeLimits)
{
    feed({1.0, 1.1, 1.2});
    struct Case {
        const char* what;
        int maxCount;
        float minAge;
        float maxAge;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"no age limits", 10, 0.0f, 0.0f, withZeros({1.2, 1.1, 1.0}, 7)},
        {"max age 0.15", 10, 0.0f, 0.15f, {1.2}},
        {"min age 0.15", 10, 0.15f, 0.0f, withZeros({1.1, 1.0}, 8)},
        {"max age not above min age means no upper limit", 5, 0.15f, 0.1f, withZeros({1.1, 1.0}, 3)},
        {"count bounds the walk", 2, 0.0f, 0.0f, {1.2, 1.1}},
        {"count of one", 1, 0.0f, 0.0f, {1.2}},
        {"count of zero", 0, 0.0f, 0.0f, {}},
        {"negative count", -3, 0.0f, 0.0f, {}},
        // The walk ends at the oldest slot, whose older neighbour is the newest.
        {"more than the ring holds", 500, 0.0f, 0.0f, withZeros({1.2, 1.1, 1.0}, 196)},
    };
    // The last case asks for 500 from a ring of 200 and gets 199: three poses and 196 unused
    // slots, the final slot being left out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(timestamps(target, c.maxCount, c.minAge, c.maxAge), c.expected);
    }
    EXPECT_EQ(target.getPoseBuffer(nullptr, 10, 0.0f, 0.0f), 0);
}

TEST_F(PoseBufferTest, StopsWhenTheWalkComesRoundToNewerPoses)
{
    ASSERT_TRUE(target.resizePoseBuffer(4));
    feed({1.0, 2.0, 3.0, 4.0, 5.0, 6.0}); // slots: 5, 6, 3, 4
    // From 6.0 the walk goes to 5.0 and 4.0. The older neighbour of 3.0 is the slot holding 6.0,
    // which is newer, so 3.0 is not returned.
    EXPECT_EQ(timestamps(target, 10, 0.0f, 0.0f), (std::vector<double>{6.0, 5.0, 4.0}));
}

// Equal timestamps never look newer, so the stop used in the test above does not apply. With a
// minimum age of 0.5 every age is 0 and nothing qualifies, so the walk must end by itself after
// the eight slots; without a limit all eight are returned.
TEST_F(PoseBufferTest, EqualTimestampsWithAMinimumAgeEndAfterOneTurn)
{
    ASSERT_TRUE(target.resizePoseBuffer(8));
    feed({2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0});
    EXPECT_TRUE(timestamps(target, 8, 0.5f, 0.0f).empty());
    EXPECT_EQ(timestamps(target, 8, 0.0f, 0.0f).size(), 8u);
}

TEST_F(PoseBufferTest, ResizingEmptiesTheRing)
{
    feed({1.0, 1.1});
    ASSERT_TRUE(target.resizePoseBuffer(50));
    EXPECT_EQ(target.getPoseBufferCapacity(), 50);
    // A ring with no pose since the resize returns nothing, whereas after a single pose its unused
    // slots are returned as zeros.
    EXPECT_TRUE(timestamps(target, 10, 0.0f, 0.0f).empty());
    EXPECT_TRUE(target.isPoseBufferingEnabled());
    feed({2.0});
    EXPECT_EQ(timestamps(target, 3, 0.0f, 0.0f), (std::vector<double>{2.0, 0.0, 0.0}));

    // Capacities the ring cannot have are refused and change nothing.
    for (int capacity : {0, -1, TrackerTarget::kMaxPoseBufferCapacity + 1, INT32_MAX}) {
        SCOPED_TRACE(capacity);
        EXPECT_FALSE(target.resizePoseBuffer(capacity));
        EXPECT_EQ(target.getPoseBufferCapacity(), 50);
        // Finding 2.0 still there shows that a refused resize keeps the contents as well as the
        // capacity.
        EXPECT_EQ(timestamps(target, 1, 0.0f, 0.0f), (std::vector<double>{2.0}));
    }
}

// Switching buffering off does not clear the ring. The pose at 1.5 is skipped, so 2.0 lands
// directly after 1.0.
TEST_F(PoseBufferTest, BufferingOffLeavesTheRingAsItWas)
{
    feed({1.0});
    target.setPoseBufferingEnabled(false);
    feed({1.5});
    target.setPoseBufferingEnabled(true);
    feed({2.0});
    EXPECT_EQ(timestamps(target, 3, 0.0f, 0.0f), (std::vector<double>{2.0, 1.0, 0.0}));
    KVTrackerPose pose{};
    target.getPose(&pose);
    EXPECT_EQ(pose.timestamp, 2.0);
}

TEST_F(PoseBufferTest, InvalidPosesAreNotBuffered)
{
    feed({1.0});
    // Set by hand because feed reports valid poses only. The failed update uses no slot, so 1.0
    // stays the newest.
    source.report(1.5, 0.0f, false);
    target.update();
    EXPECT_EQ(timestamps(target, 2, 0.0f, 0.0f), (std::vector<double>{1.0, 0.0}));
}

} // namespace
