// Trackables in the kit: creation with the applied settings, the kit index
// and ID map, the failures of each kit step, and the trackable built back
// from a kit trackable.
#include "KvVexalBase/XmlSettings/GlimraTrackable.h"
#include "KvVexalBase/XmlSettings/TrackableConversion.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "Platform/MarkerKit/Trackables.h"

namespace mk = kivora::platform::MarkerKit;
using mk::simulation::TrackableOperation;
using mvr::Marker;
using mvr::Trackable;

namespace {

// Each test begins and ends with an emptied simulated kit, because the kit's trackables are
// process-wide state that would otherwise shift the indices of the next test. Alerts raised during
// a test collect in m_alerts as "caption: text".
class TrackableInKit : public ::testing::Test {
protected:
    TrackableInKit()
    {
        mk::simulation::resetTrackables();
        // The handler captures this, so it must not outlive the fixture.
        mvr::setTrackableAlertHandler([this](const std::string& caption, const std::string& text) {
            m_alerts.push_back(caption + ": " + text);
        });
    }
    ~TrackableInKit() override
    {
        // Removed before m_alerts is destroyed; a later alert would otherwise write into a dead
        // fixture.
        mvr::setTrackableAlertHandler(nullptr);
        mk::simulation::resetTrackables();
    }

    // Every setting away from both the table's and the kit's defaults.
    static Trackable unusual()
    {
        // The arguments are positional. Neighbouring numbers differ (5, 6, 7, 8 and 1.5 to 7.5),
        // so a swapped pair shows up as a wrong value in the tests, for example ModelRoll, which
        // must be 3.5, or ModelScale, which must be 7.5. The bools give no such protection, so
        // keep their order with care.
        Trackable t("Wand", 0.1f, 0.2f, 0.3f, 0.004f, 5, 6, 7, 8, 9.5f, 0.75f, true, 0.25f, true, true, true,
                    true, true, -11.0f, 12.0f, -13.0f, 14.0f, -15.0f, 16.0f, false, false, false, true, true,
                    false, false, false, false, false, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, true, true,
                    17, 18, 19, 20, 21.5, true, false, 0);
        t.setModelName("wand.obj");
        // All coordinates differ and the signs are mixed, so a swapped axis, a lost sign or a
        // wrong marker order is noticed.
        t.markers() = {Marker(0.01, 0.02, 0.03), Marker(-0.04, 0.05, -0.06), Marker(0.07, -0.08, 0.09)};
        return t;
    }

    std::vector<std::string> m_alerts;
};

} // namespace

TEST_F(TrackableInKit, CreationAppliesTheAppliedSettingsAndRecordsTheIndex)
{
    std::map<int, int> idToIndex;
    // Starts at -1 so that the index 0 expected below can only have been written by the creation.
    int kitIndex = -1;
    const Trackable wand = unusual();
    ASSERT_EQ(wand.CreateMarlixTrackable(kitIndex, 42, idToIndex), 0);
    EXPECT_EQ(kitIndex, 0);
    EXPECT_EQ(idToIndex, (std::map<int, int>{{42, 0}}));
    ASSERT_EQ(mk::TT_TrackableCount(), 1);
    EXPECT_EQ(mk::TT_TrackableID(0), 42);
    EXPECT_STREQ(mk::TT_TrackableName(0), "Wand");
    // The kit's own enabled state is separate from Enabled in the settings block: this one is
    // expected on, while the block's flag, checked below, follows the trackable and is off.
    EXPECT_TRUE(mk::TT_TrackableEnabled(0));
    ASSERT_EQ(mk::TT_TrackableMarkerCount(0), 3);
    float x, y, z;
    // Marker 1 is the middle one, whose signs are mixed. Its coordinates are doubles in the
    // trackable and floats in the kit, hence the float comparison.
    mk::TT_TrackableMarker(0, 1, x, y, z);
    EXPECT_FLOAT_EQ(x, -0.04f);
    EXPECT_FLOAT_EQ(y, 0.05f);
    EXPECT_FLOAT_EQ(z, -0.06f);

    mk::cTrackableSettings s;
    ASSERT_EQ(mk::TT_TrackableSettings(0, s), 0);
    // A fresh block serves as the reference, so the test doesn't repeat the kit's default numbers.
    // As unusual() keeps away from those defaults, a field that equals this block was not taken
    // from the trackable.
    const mk::cTrackableSettings kit; // the kit's values for a new trackable
    EXPECT_STREQ(s.mModelName, "wand.obj");
    // Applied: the trackable's values.
    EXPECT_FLOAT_EQ(s.ColorR, 0.1f);
    EXPECT_FLOAT_EQ(s.ColorB, 0.3f);
    EXPECT_FLOAT_EQ(s.MaxMarkerDeflection, 0.004f);
    EXPECT_EQ(s.MinimumMarkerCount, 5);
    EXPECT_TRUE(s.ShareMarkers);
    EXPECT_FLOAT_EQ(s.Flexibility, 0.25f);
    EXPECT_FALSE(s.DisplayUntracked);
    EXPECT_TRUE(s.DisplayQuality);
    EXPECT_FALSE(s.Enabled);
    EXPECT_FALSE(s.DisplayLabel);
    EXPECT_FLOAT_EQ(s.ModelRoll, 3.5f);
    EXPECT_FLOAT_EQ(s.ModelScale, 7.5f);
    EXPECT_TRUE(s.DisplayOrientationHistory);
    EXPECT_EQ(s.DisplayHistoryLength, 17);
    EXPECT_EQ(s.DisplayOrientationSize, 19);
    EXPECT_DOUBLE_EQ(s.MaxCalculationTime, 21.5);
    // Not applied: the kit's own values.
    EXPECT_EQ(s.MinimumHitCount, kit.MinimumHitCount);
    EXPECT_EQ(s.DynamicOverride, kit.DynamicOverride);
    EXPECT_EQ(s.StaticOverride, kit.StaticOverride);
    EXPECT_FLOAT_EQ(s.MaxFrameRotation, kit.MaxFrameRotation);
    EXPECT_FLOAT_EQ(s.MaxFrameTranslation, kit.MaxFrameTranslation);
    EXPECT_EQ(s.DynamicRotationConstraint, kit.DynamicRotationConstraint);
    EXPECT_EQ(s.StaticRollRotationConstraint, kit.StaticRollRotationConstraint);
    EXPECT_FLOAT_EQ(s.YawGreaterThan, kit.YawGreaterThan);
    EXPECT_FLOAT_EQ(s.RollLessThan, kit.RollLessThan);
    EXPECT_EQ(s.AcquisitionFrames, kit.AcquisitionFrames);
    EXPECT_EQ(s.ForceExhaustive, kit.ForceExhaustive);
    EXPECT_EQ(s.PreciseOrientation, kit.PreciseOrientation);
    EXPECT_TRUE(m_alerts.empty());

    // The next trackable goes to the next index.
    Trackable second("Second", 1, 0, 0, 0.008f, 3, 2, 0, 0, 30, 0.1f, false, 0.5f, false, false, false, false,
                     false, -90, 90, -90, 90, -90, 90, true, true, true, false, false, true, true, false,
                     true, true, 0, 0, 0, 0, 0, 0, 1, false, false, 500, 10, 10, 5, 5.0, true, true, 2);
    // The same map is passed again: a creation adds its entry and must leave 42 at index 0.
    ASSERT_EQ(second.CreateMarlixTrackable(kitIndex, 7, idToIndex), 0);
    EXPECT_EQ(kitIndex, 1);
    EXPECT_EQ(idToIndex, (std::map<int, int>{{42, 0}, {7, 1}}));
    EXPECT_EQ(mvr::GetKitTrackableIndex(idToIndex, 7), 1);
    EXPECT_EQ(mvr::GetKitTrackableIndex(idToIndex, 42), 0);
    // An unknown ID gives -1, since 0 is a valid index.
    EXPECT_EQ(mvr::GetKitTrackableIndex(idToIndex, 3), -1);
}

// Creation runs in three kit steps: create, read the settings block, write it back. One step is
// made to fail per case, and the caller must get that step's result unchanged.
TEST_F(TrackableInKit, EachFailingKitStepAlertsLogsAndAnswersTheKitResult)
{
    struct Case {
        const char* what;
        TrackableOperation operation;
        int result;
        bool created; // the trackable stays in the kit, index and map recorded
        const char* alert;
        const char* log;
    };
    const Case cases[] = {
        {"create", TrackableOperation::Create, mk::KIT_FAILED, false,
         "Marlix Error: Failed to create Marlix trackable object",
         "DEV ERROR Marlix Error: Failed to create Marlix trackable object: Failed"},
        {"get settings", TrackableOperation::GetSettings, mk::KIT_INVALID_INDEX, true,
         "Marlix Error: Failed to get trackable setting",
         "DEV ERROR Marlix Error: Failed to get trackable setting(ID=5, Name=Wand): Invalid trackable index"},
        {"set settings", TrackableOperation::SetSettings, mk::KIT_INVALID_ARGUMENT, true,
         "Marlix Error: Failed to set trackable setting",
         "DEV ERROR Marlix Error: Failed to set trackable setting(ID=5, Name=Wand): Invalid argument"},
    };
    // Kit, alerts and log capture start afresh for each case, so a message left by an earlier case
    // cannot satisfy a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mk::simulation::resetTrackables();
        m_alerts.clear();
        kvtest::LogCapture log;
        mk::simulation::failTrackableOperation(c.operation, c.result);
        std::map<int, int> idToIndex;
        int kitIndex = -1;
        EXPECT_EQ(unusual().CreateMarlixTrackable(kitIndex, 5, idToIndex), c.result);
        // Exactly one alert is allowed: the creation stops at the failing step and doesn't also
        // report the ones after it.
        EXPECT_EQ(m_alerts, std::vector<std::string>{c.alert});
        // The log text says more than the alert: it adds the kit's wording of the result and, once
        // the trackable exists, its ID and name.
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        // Index and map are recorded right after the create step and are not rolled back. A
        // failure in the settings steps thus returns an error although the trackable exists at
        // index 0, while a failed create leaves kitIndex at the caller's -1.
        EXPECT_EQ(kitIndex, c.created ? 0 : -1);
        EXPECT_EQ(idToIndex.count(5), c.created ? 1u : 0u);
        EXPECT_EQ(mk::TT_TrackableCount(), c.created ? 1 : 0);
        // Back to 0, the success result, so that the next case fails at its own step only.
        mk::simulation::failTrackableOperation(c.operation, 0);
    }
}

// The cases share one kit and one map and depend on their order: the first needs the trackable
// created before the loop, and the index checked at the end depends on the two refusals.
TEST_F(TrackableInKit, KitRefusalsComeBackAsTheKitsResult)
{
    struct Case {
        const char* what;
        int markers;
        int id;
        int result;
    };
    std::map<int, int> idToIndex;
    int kitIndex = -1;
    // Takes ID 1 and index 0, which sets up the "ID in use" case.
    ASSERT_EQ(unusual().CreateMarlixTrackable(kitIndex, 1, idToIndex), 0);
    const Case cases[] = {
        {"ID in use", 3, 1, mk::KIT_ID_IN_USE},
        {"too many markers", mk::kMaxTrackableMarkers + 1, 2, mk::KIT_INVALID_ARGUMENT},
        {"no markers is accepted", 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Trackable t("T");
        // Only the number of markers matters here, so they stay default-constructed. The second
        // case has one more than the kit's maximum.
        t.markers().resize(static_cast<size_t>(c.markers));
        EXPECT_EQ(t.CreateMarlixTrackable(kitIndex, c.id, idToIndex), c.result);
    }
    // The refused trackables used up no index: after index 0 from the setup, the accepted one
    // without markers gets index 1.
    EXPECT_EQ(kitIndex, 1);
    EXPECT_EQ(mk::TT_TrackableMarkerCount(1), 0);
}

// The way back is wider than the way in: creation applies only part of the settings, but the
// trackable built from the kit takes over fields that creation leaves alone too.
TEST_F(TrackableInKit, TrackableBuiltFromTheKitCopiesTheWholeBlockAndTheMarkers)
{
    std::map<int, int> idToIndex;
    int kitIndex = -1;
    ASSERT_EQ(unusual().CreateMarlixTrackable(kitIndex, 9, idToIndex), 0);
    mk::cTrackableSettings block;
    ASSERT_EQ(mk::TT_TrackableSettings(0, block), 0);
    // Written straight into the kit, so 77 can reach the new trackable only through the kit's
    // block.
    block.MinimumHitCount = 77; // a value that creation does not apply
    // Inverted rather than set to a fixed value, so it is sure to differ from what the kit held
    // after creation.
    block.PreciseOrientation = !block.PreciseOrientation;
    ASSERT_EQ(mk::TT_SetTrackableSettings(0, block), 0);

    const auto t = mvr::TrackableFromKit(0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name(), "Wand");
    EXPECT_EQ(t->modelName(), "wand.obj");
    EXPECT_EQ(t->MinimumHitCount, 77);
    EXPECT_EQ(t->PreciseOrientation, block.PreciseOrientation);
    EXPECT_FLOAT_EQ(t->ColorG, 0.2f);
    ASSERT_EQ(t->markers().size(), 3u);
    // The coordinate went from double to float and back, so the expected value is the widened
    // float, about -0.0799999982, and not the double -0.08.
    EXPECT_DOUBLE_EQ(t->markers()[2].Y, static_cast<double>(-0.08f));

    // No markers, or no trackable at the index: nothing.
    Trackable empty("Empty");
    ASSERT_EQ(empty.CreateMarlixTrackable(kitIndex, 10, idToIndex), 0);
    // Index 1 holds the trackable just created, so it is the lack of markers that gives nothing
    // here. Index 2 is one past the last trackable and -1 is below the range.
    EXPECT_FALSE(mvr::TrackableFromKit(1));
    EXPECT_FALSE(mvr::TrackableFromKit(2));
    EXPECT_FALSE(mvr::TrackableFromKit(-1));
}
