// The kit's trackable list: creation and its refusals, queries inside and
// outside the list, settings blocks, removal, faults on request and
// concurrent use.
#include "Platform/MarkerKit/Trackables.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mk = kivora::platform::MarkerKit;
using mk::simulation::TrackableOperation;

namespace {

// The list and the requested faults outlive a single test, so both are reset on the way in and on
// the way out. The destructor also runs after a failed ASSERT, so a fault cannot leak into the
// next test.
class KitTrackables : public ::testing::Test {
protected:
    KitTrackables() { mk::simulation::resetTrackables(); }
    ~KitTrackables() override { mk::simulation::resetTrackables(); }
};

// Three markers packed as x, y, z: (0, 0, 0), (0.1, 0, 0) and (0, 0.1, 0). A marker count of n
// reads the first 3 * n floats.
const float kTriangle[] = {0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f};

} // namespace

TEST_F(KitTrackables, CreatedTrackablesAreAppendedWithTheKitDefaults)
{
    // IDs 1 and 0 are given in the opposite order to the indices 0 and 1, so mixing up ID and
    // index shows at once. The return value is a result code, not an index.
    ASSERT_EQ(mk::TT_CreateTrackable("Glasses", 1, 3, kTriangle), mk::KIT_SUCCESS);
    // Starts at the triangle's second marker. Marker 1 of this trackable is therefore the
    // triangle's third, (0, 0.1, 0), which is what the query below expects.
    ASSERT_EQ(mk::TT_CreateTrackable("Stylus", 0, 2, kTriangle + 3), mk::KIT_SUCCESS);
    ASSERT_EQ(mk::TT_TrackableCount(), 2);
    EXPECT_EQ(mk::TT_TrackableID(0), 1);
    EXPECT_EQ(mk::TT_TrackableID(1), 0);
    EXPECT_STREQ(mk::TT_TrackableName(1), "Stylus");
    EXPECT_EQ(mk::TT_TrackableMarkerCount(0), 3);
    EXPECT_EQ(mk::TT_TrackableMarkerCount(1), 2);
    float x, y, z;
    mk::TT_TrackableMarker(1, 1, x, y, z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.1f);
    EXPECT_EQ(z, 0.0f);
    EXPECT_TRUE(mk::TT_TrackableEnabled(0));

    mk::cTrackableSettings s;
    ASSERT_EQ(mk::TT_TrackableSettings(0, s), mk::KIT_SUCCESS);
    EXPECT_STREQ(s.mName, "Glasses");
    EXPECT_STREQ(s.mModelName, "Glasses");
    // A newly constructed block carries the kit's defaults, so the test need not repeat their
    // numbers.
    const mk::cTrackableSettings defaults;
    EXPECT_EQ(s.MinimumHitCount, defaults.MinimumHitCount);
    EXPECT_EQ(s.MaxFrameRotation, defaults.MaxFrameRotation);
    EXPECT_EQ(s.MaxCalculationTime, defaults.MaxCalculationTime);

    // A name longer than the buffer is cut; an empty one is kept.
    const std::string longName(300, 'n');
    // A null marker pointer is accepted when the count is 0; with a positive count it is refused.
    ASSERT_EQ(mk::TT_CreateTrackable(longName.c_str(), 2, 0, nullptr), mk::KIT_SUCCESS);
    // The 300 characters are cut to 31 here and to 255 in the model name, each leaving one place
    // for the terminator.
    EXPECT_EQ(std::string(mk::TT_TrackableName(2)), std::string(31, 'n'));
    ASSERT_EQ(mk::TT_TrackableSettings(2, s), 0);
    EXPECT_EQ(std::string(s.mModelName), std::string(255, 'n'));
    ASSERT_EQ(mk::TT_CreateTrackable("", 3, 0, nullptr), mk::KIT_SUCCESS);
    EXPECT_STREQ(mk::TT_TrackableName(3), "");
}

// Each call has one thing wrong with it, and the count after it shows that nothing was appended.
TEST_F(KitTrackables, CreationRefusalsLeaveTheListAlone)
{
    ASSERT_EQ(mk::TT_CreateTrackable("First", 4, 3, kTriangle), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The bad value sits in the second marker, so checking only the first would miss it.
    const float withNan[] = {0, 0, 0, nan, 0, 0};
    const float withInf[] = {0, 0, inf};
    // Room for one marker more than allowed, all zeros. The same array serves the refused count in
    // the table and the largest accepted count at the end.
    std::vector<float> many(3 * (mk::kMaxTrackableMarkers + 1), 0.0f);
    struct Case {
        const char* what;
        const char* name;
        int id;
        int count;
        const float* xyz;
        int result;
    };
    const Case cases[] = {
        {"null name", nullptr, 5, 3, kTriangle, mk::KIT_INVALID_ARGUMENT},
        {"negative count", "T", 5, -1, kTriangle, mk::KIT_INVALID_ARGUMENT},
        {"too many markers", "T", 5, mk::kMaxTrackableMarkers + 1, many.data(), mk::KIT_INVALID_ARGUMENT},
        {"null markers", "T", 5, 3, nullptr, mk::KIT_INVALID_ARGUMENT},
        {"NaN coordinate", "T", 5, 2, withNan, mk::KIT_INVALID_ARGUMENT},
        {"infinite coordinate", "T", 5, 1, withInf, mk::KIT_INVALID_ARGUMENT},
        {"ID in use", "T", 4, 3, kTriangle, mk::KIT_ID_IN_USE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mk::TT_CreateTrackable(c.name, c.id, c.count, c.xyz), c.result);
        EXPECT_EQ(mk::TT_TrackableCount(), 1);
    }
    // Exactly the maximum is still accepted, which together with the refused case fixes the limit
    // on both sides.
    EXPECT_EQ(mk::TT_CreateTrackable("Most", 6, mk::kMaxTrackableMarkers, many.data()), 0);
}

TEST_F(KitTrackables, QueriesOutsideTheListAnswerNeutralValues)
{
    ASSERT_EQ(mk::TT_CreateTrackable("Only", 1, 3, kTriangle), 0);
    // With one trackable, 1 is the first index past the end. The smallest int is included because
    // it has no positive counterpart and breaks careless arithmetic on indices.
    for (int index : {-1, 1, 1000, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(mk::TT_TrackableID(index), -1);
        EXPECT_STREQ(mk::TT_TrackableName(index), "");
        EXPECT_EQ(mk::TT_TrackableMarkerCount(index), 0);
        // Set to 5 so that the zeros afterwards prove the outputs were written and not just left
        // alone.
        float x = 5, y = 5, z = 5;
        mk::TT_TrackableMarker(index, 0, x, y, z);
        EXPECT_TRUE(x == 0 && y == 0 && z == 0);
        EXPECT_FALSE(mk::TT_TrackableEnabled(index));
        // Returns no result, so outside the list the call must simply do nothing.
        mk::TT_SetTrackableEnabled(index, true);
        mk::cTrackableSettings s;
        // Unlike the marker query, a refused settings query must not write to the caller's block;
        // the text shows whether it did.
        std::strcpy(s.mName, "untouched");
        EXPECT_EQ(mk::TT_TrackableSettings(index, s), mk::KIT_INVALID_INDEX);
        EXPECT_STREQ(s.mName, "untouched");
        EXPECT_EQ(mk::TT_SetTrackableSettings(index, s), mk::KIT_INVALID_INDEX);
        EXPECT_EQ(mk::TT_RemoveTrackable(index), mk::KIT_INVALID_INDEX);
    }
    float x = 5, y = 5, z = 5;
    // The index of the trackable is valid here and only the marker index is not: with three
    // markers, 3 is the first one past the end.
    for (int marker : {-1, 3, 100}) {
        mk::TT_TrackableMarker(0, marker, x, y, z);
        EXPECT_TRUE(x == 0 && y == 0 && z == 0);
    }
    EXPECT_EQ(mk::TT_TrackableCount(), 1);
}

TEST_F(KitTrackables, SettingsBlocksAreReplacedWholeWithTerminatedTexts)
{
    ASSERT_EQ(mk::TT_CreateTrackable("Wand", 1, 3, kTriangle), 0);
    mk::cTrackableSettings s;
    // Setting replaces the whole block, so a caller who wants to change a few fields first fetches
    // the current one and edits that.
    ASSERT_EQ(mk::TT_TrackableSettings(0, s), 0);
    s.MinimumHitCount = 11;
    s.PreciseOrientation = false;
    s.MaxCalculationTime = 0.25;
    // Fills the buffer to its last byte. The kit has to put a terminator there itself, so 31 of
    // the 32 characters and 255 of the 256 come back.
    std::memset(s.mName, 'x', sizeof s.mName); // no terminator
    std::memset(s.mModelName, 'y', sizeof s.mModelName);
    ASSERT_EQ(mk::TT_SetTrackableSettings(0, s), 0);
    mk::cTrackableSettings back;
    ASSERT_EQ(mk::TT_TrackableSettings(0, back), 0);
    EXPECT_EQ(back.MinimumHitCount, 11);
    EXPECT_FALSE(back.PreciseOrientation);
    EXPECT_EQ(back.MaxCalculationTime, 0.25);
    EXPECT_EQ(std::string(back.mName), std::string(31, 'x'));
    EXPECT_EQ(std::string(back.mModelName), std::string(255, 'y'));
    // The name query answers from the replaced settings, so setting a block also renames the
    // trackable.
    EXPECT_EQ(std::string(mk::TT_TrackableName(0)), std::string(31, 'x'));

    mk::TT_SetTrackableEnabled(0, false);
    EXPECT_FALSE(mk::TT_TrackableEnabled(0));
}

TEST_F(KitTrackables, RemovalAndClearingRenumber)
{
    // IDs equal indices at first, which makes the shift after the removal easy to see.
    for (int id = 0; id < 4; ++id)
        ASSERT_EQ(mk::TT_CreateTrackable(("T" + std::to_string(id)).c_str(), id, 3, kTriangle), 0);
    // Takes an index, not an ID. The IDs 0, 1, 2, 3 become 0, 2, 3, so index 1 now answers 2 and
    // indices kept from before the removal are out of date.
    ASSERT_EQ(mk::TT_RemoveTrackable(1), 0);
    ASSERT_EQ(mk::TT_TrackableCount(), 3);
    EXPECT_EQ(mk::TT_TrackableID(1), 2);
    // The ID of a removed trackable is free again.
    EXPECT_EQ(mk::TT_CreateTrackable("again", 1, 3, kTriangle), 0);
    // The freed ID goes to the end of the list, at index 3, and not into the old gap.
    EXPECT_EQ(mk::TT_TrackableID(3), 1);
    mk::TT_ClearTrackableList();
    EXPECT_EQ(mk::TT_TrackableCount(), 0);
}

TEST_F(KitTrackables, FaultsOnRequestAnswerTheirResultUntilCleared)
{
    ASSERT_EQ(mk::TT_CreateTrackable("Wand", 1, 3, kTriangle), 0);
    mk::cTrackableSettings s;
    // The call is stored as a function because each operation runs three times: twice with the
    // fault set and once after it is cleared.
    struct Case {
        TrackableOperation operation;
        std::function<int()> call;
    };
    const Case cases[] = {
        {TrackableOperation::Create, [] { return mk::TT_CreateTrackable("T", 9, 3, kTriangle); }},
        {TrackableOperation::GetSettings, [&] { return mk::TT_TrackableSettings(0, s); }},
        {TrackableOperation::SetSettings, [&] { return mk::TT_SetTrackableSettings(0, s); }},
        {TrackableOperation::Add, [] { return mk::TT_AddTrackables("/nonexistent/file.tra"); }},
        {TrackableOperation::Save, [] { return mk::TT_SaveTrackables("/nonexistent/file.tra"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.operation));
        // The requested number is handed back as it is, even though 42 is not one of the named
        // results tested below.
        mk::simulation::failTrackableOperation(c.operation, 42);
        EXPECT_EQ(c.call(), 42);
        // The second call shows that a fault is not used up by the first one.
        EXPECT_EQ(c.call(), 42);
        // A result of 0 clears the fault for this operation.
        mk::simulation::failTrackableOperation(c.operation, 0);
        // Only asks for something other than 42, because Add and Save still fail on their
        // nonexistent paths, with results of their own.
        EXPECT_NE(c.call(), 42);
    }
    // A fault leaves the list as it was.
    mk::simulation::failTrackableOperation(TrackableOperation::Create, mk::KIT_FAILED);
    EXPECT_EQ(mk::TT_CreateTrackable("T", 10, 3, kTriangle), mk::KIT_FAILED);
    // The two are "Wand" and the trackable with ID 9, which the Create case added once its fault
    // was cleared.
    EXPECT_EQ(mk::TT_TrackableCount(), 2);
    // The Create fault is still set at this point. The successful call below shows that the reset
    // drops faults as well as the list.
    mk::simulation::resetTrackables();
    EXPECT_EQ(mk::TT_TrackableCount(), 0);
    EXPECT_EQ(mk::TT_CreateTrackable("T", 10, 3, kTriangle), 0);
}

TEST_F(KitTrackables, ConcurrentUseKeepsEveryTrackable)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                // Gives each thread its own block of IDs: thread 2 at step 5 uses 2 * 50 + 5 =
                // 105. Together they cover 0 to 399 without overlap, so no creation may be refused
                // as a duplicate.
                const int id = t * kEach + i;
                EXPECT_EQ(mk::TT_CreateTrackable(("T" + std::to_string(id)).c_str(), id, 3, kTriangle), 0);
                // May be out of date as soon as it returns, but the threads only append, so count
                // - 1 stays a valid index. The two queries that follow run against the other
                // threads' creations, and their results do not matter.
                const int count = mk::TT_TrackableCount();
                (void)mk::TT_TrackableName(count - 1);
                mk::cTrackableSettings s;
                (void)mk::TT_TrackableSettings(count - 1, s);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Must stop on a wrong count: an index outside the list answers -1, which would be a wild
    // position in the vector below.
    ASSERT_EQ(mk::TT_TrackableCount(), kThreads * kEach);
    // The order in the list depends on how the threads interleaved, so the IDs are ticked off
    // instead of compared in sequence. With 400 entries and all 400 IDs seen, none is lost or
    // doubled.
    std::vector<bool> seen(kThreads * kEach, false);
    for (int i = 0; i < kThreads * kEach; ++i)
        seen[static_cast<size_t>(mk::TT_TrackableID(i))] = true;
    for (bool s : seen)
        EXPECT_TRUE(s);
}

// Needs no fixture, since looking up a text does not involve the list.
TEST(KitResults, EveryCodeHasItsText)
{
    struct Case {
        int code;
        const char* text;
    };
    // The last two codes have no name of their own. They must get a general text and not a null
    // pointer, so that callers can print any result directly.
    const Case cases[] = {
        {mk::KIT_SUCCESS, "Success"},
        {mk::KIT_FILE_NOT_FOUND, "File not found"},
        {mk::KIT_LOAD_FAILED, "Load failed"},
        {mk::KIT_FAILED, "Failed"},
        {mk::KIT_INVALID_FILE, "Invalid file"},
        {mk::KIT_INVALID_ARGUMENT, "Invalid argument"},
        {mk::KIT_INVALID_INDEX, "Invalid trackable index"},
        {mk::KIT_ID_IN_USE, "Trackable ID already in use"},
        {mk::KIT_SAVE_FAILED, "Save failed"},
        {mk::KIT_NOT_INITIALIZED, "Not initialized"},
        {mk::KIT_INVALID_CAMERA, "Invalid camera index"},
        {mk::KIT_INVALID_CALIBRATION, "Invalid calibration file"},
        {mk::KIT_CAMERA_NOT_FOUND, "Calibrated camera not found"},
        {mk::KIT_UPDATE_FAILED, "Update failed"},
        {mk::KIT_NO_FRAME_AVAILABLE, "No frame available"},
        {-1, "Unknown result code"},
        {15, "Unknown result code"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(mk::TT_GetResultString(c.code), c.text) << c.code;
}
