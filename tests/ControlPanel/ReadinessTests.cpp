// The staged readiness check and the snapshot of the screens, over the
// model with the stand-in SDK core, the real system client library, a
// scripted tracking server and a hand-moved clock; the model's ready query
// with a failing status; the help links the alerts and screens open.
#include "ControlPanel/SupportLinks.h"
#include "ControlPanel/SystemReadiness.h"

#include "ControlPanelTestSupport.h"
#include "ManualClock.h"
#include "TrackingServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace kivora::controlpanel;

// Takes SystemReadiness through its stages with the server missing, half ready or ready, and with
// or without the maker's display. check() climbs from the server connection to the display, the
// stylus and tracking, and leaves the stage reached, the error and what it found in the object, so
// a later check can build on them. refreshSnapshot() needs the client that check() stored there.
// Polls sleep on the fixture's clock, which records them, so the tests can count the waits as well
// as the calls and requests.
constexpr const char* kMakerDisplay = "1|Kivora 24|Mesa|KVR|2401|S-1|DisplayPort|0|0|1280|720|120";
// Not accepted as the maker's display: alone it makes the display stage fail, and listed first it
// shows that the search goes past it.
constexpr const char* kGenericDisplay = "0|Office|Mesa|DEL|1111|G-1|HDMI|1280|0|1920|1080|60";

// Holds what a model depends on. Tests keep their models in local variables, which are gone before
// these members are destroyed.
class Readiness : public ::testing::Test {
protected:
    Readiness()
        // A client that finds no server would start one from this folder:
        // there is none in it.
        : m_noServerProgram("KIVORA_VEXAL_SERVER_DIRECTORY", m_emptyDir.path())
    {
        // Written here so that the file exists before makeModel() constructs a model that reads
        // it.
        cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));
    }

    // The model with the product's poll counts and periods, on the clock.
    std::unique_ptr<ControlPanelModel> makeModel(const char* displays = kMakerDisplay)
    {
        ControlPanelModel::Options options = m_loaders.options();
        options.readyPolls = 100;
        options.readyPollPeriodMs = 100;
        options.rebuildPauseMs = 1000;
        // The model gets a plain pointer to the fixture's clock, so it must not outlive the
        // fixture.
        options.clock = &m_clock;
        auto model = std::make_unique<ControlPanelModel>(options);
        m_sdk = std::make_unique<cptest::FakeSdkControls>(m_loaders.sdk->libraryPath());
        EXPECT_TRUE(m_sdk->ok());
        // EXPECT_TRUE above does not stop the function, so the controls are tested again before
        // use. The displays must be set before a check runs, because the check refreshes them.
        if (m_sdk->ok())
            m_sdk->setDisplays(displays);
        return model;
    }

    // The clock's sleeps since the given count.
    std::vector<int64_t> sleepsSince(size_t count) const
    {
        // The start is limited to the size of the list, so a count beyond the end gives an empty
        // result and not an invalid iterator.
        const std::vector<int64_t> all = m_clock.sleeps();
        return std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())),
                                    all.end());
    }

    // Must stay above m_noServerProgram: members are built in the order of declaration, and that
    // one's initializer reads this path.
    kvtest::TempDir m_emptyDir;
    kvtest::ScopedEnv m_noServerProgram;
    cptest::Loaders m_loaders{true, true};
    kvtest::ManualClock m_clock;
    // Empty until makeModel() has run; a test must call that before it uses the controls.
    std::unique_ptr<cptest::FakeSdkControls> m_sdk;
};

TEST_F(Readiness, WithoutAServerLevelOneFailsAtTheConnectionAndTheDisplayIsNeverAsked)
{
    auto model = makeModel();
    SystemReadiness readiness;
    EXPECT_FALSE(readiness.check(1, *model));
    EXPECT_EQ(readiness.error, kReadinessErrorServerConnection);
    EXPECT_EQ(readiness.reachedStage, kStageNone);
    EXPECT_EQ(readiness.requestedLevel, 1);
    EXPECT_EQ(readiness.systemClient, nullptr);
    // The three counts show that the check stopped at the failed connection and did not go on to
    // look for a display.
    EXPECT_EQ(m_sdk->calls(KVTW_REFRESH_DISPLAYS), 0);
    EXPECT_EQ(m_sdk->calls(KVTW_FIND_DISPLAY_BY_TYPE), 0);
    EXPECT_EQ(m_sdk->calls(KVTW_GET_DISPLAY_POSITION), 0);
}

TEST_F(Readiness, AStylusNeverReadyPassesLevelOneAtStageTwoAndFailsLevelFourAfterTheSameHundredPolls)
{
    cptest::TrackingServer server({1, 0, 0, 1});
    ASSERT_TRUE(server.start());
    auto model = makeModel();
    // One sleep for each poll, the last included, all of the same length.
    const std::vector<int64_t> hundredPolls(SystemReadiness::kReadyPolls,
                                            SystemReadiness::kReadyPollPeriodMs);

    // The clock's list keeps growing, so its length now marks where this check's sleeps begin.
    size_t before = m_clock.sleeps().size();
    SystemReadiness first;
    // The check goes on to poll the stylus even for level 1, and the level decides just the
    // result: stage 2 was reached, 1 was asked, so it passes without an error.
    EXPECT_TRUE(first.check(1, *model));
    EXPECT_EQ(first.reachedStage, kStageDisplayFound);
    EXPECT_EQ(first.error, kReadinessErrorNone);
    EXPECT_EQ(sleepsSince(before), hundredPolls);
    EXPECT_NE(first.systemClient, nullptr);
    EXPECT_EQ(first.systemClient, model->systemClientHandle()) << "the whole pointer is kept";

    before = m_clock.sleeps().size();
    // Drops the first check's requests, so the count at the end covers the second check alone.
    server.server.clearRequests();
    // A new object starts from no stage at all; the first one would carry over what it had already
    // reached.
    SystemReadiness fresh;
    EXPECT_FALSE(fresh.check(4, *model));
    EXPECT_EQ(fresh.error, kReadinessErrorStylusReadiness);
    EXPECT_EQ(fresh.reachedStage, kStageDisplayFound);
    EXPECT_EQ(sleepsSince(before), hundredPolls);
    // The model's query once (ready at once), then the hundred stylus polls.
    EXPECT_EQ(server.server.requests(mvr::C2S_GET_SERVER_READY).size(), 1u + SystemReadiness::kReadyPolls);
}

TEST_F(Readiness, AllReadyReachesLevelFourWithTheDisplaysPlaceAndASecondCheckAsksNothing)
{
    cptest::TrackingServer server;
    ASSERT_TRUE(server.start());
    // The generic display comes first, so taking simply the first entry would give x 1280 and not
    // the 0 expected below. The joined string is a temporary that lives until makeModel() returns.
    auto model = makeModel((std::string(kGenericDisplay) + ";" + kMakerDisplay).c_str());
    SystemReadiness readiness;
    ASSERT_TRUE(readiness.check(4, *model));
    EXPECT_EQ(readiness.reachedStage, kStageTrackingReady);
    EXPECT_EQ(readiness.error, kReadinessErrorNone);
    EXPECT_EQ(readiness.requestedLevel, 4);
    EXPECT_NE(readiness.display, nullptr);
    EXPECT_EQ(readiness.displayX, 0);
    EXPECT_EQ(readiness.displayY, 0);
    EXPECT_EQ(readiness.displayWidth, 1280);
    EXPECT_EQ(readiness.displayHeight, 720);

    // The readiness asks the server through its ready query alone; the
    // client's own start-up poll (status, then the server's information)
    // may still be asking meanwhile, so only the ready queries are counted.
    const size_t sleeps = m_clock.sleeps().size();
    // The counts are taken before the second check and must be the same after it.
    const size_t requests = server.server.requests(mvr::C2S_GET_SERVER_READY).size();
    const int refreshes = m_sdk->calls(KVTW_REFRESH_DISPLAYS);
    // Level 2 lies below the stage 4 already reached, so the answer comes from the object itself,
    // and requestedLevel is what changes.
    EXPECT_TRUE(readiness.check(2, *model));
    EXPECT_EQ(m_clock.sleeps().size(), sleeps);
    EXPECT_EQ(server.server.requests(mvr::C2S_GET_SERVER_READY).size(), requests);
    EXPECT_EQ(m_sdk->calls(KVTW_REFRESH_DISPLAYS), refreshes);
    EXPECT_EQ(readiness.requestedLevel, 2);
}

TEST_F(Readiness, WithoutTheMakersDisplayLevelTwoFailsAtTheDisplay)
{
    cptest::TrackingServer server;
    ASSERT_TRUE(server.start());
    auto model = makeModel(kGenericDisplay);
    SystemReadiness readiness;
    EXPECT_FALSE(readiness.check(2, *model));
    EXPECT_EQ(readiness.error, kReadinessErrorDisplayConnection);
    EXPECT_EQ(readiness.reachedStage, kStageServerConnected);
    EXPECT_EQ(readiness.display, nullptr);
    EXPECT_EQ(readiness.displayWidth, 0);
    // With no display found there is nothing to ask a position for, and the width stays 0.
    EXPECT_EQ(m_sdk->calls(KVTW_GET_DISPLAY_POSITION), 0);
    // Level 1 was reached all the same.
    EXPECT_TRUE(readiness.check(1, *model));
}

TEST_F(Readiness, TheSnapshotReadsTheFiveStatesAndKeepsWhatAFailedRequestLeft)
{
    cptest::TrackingServer server;
    ASSERT_TRUE(server.start());
    auto model = makeModel();
    SystemReadiness readiness;
    // Before the first check the object has no client, and the call must return without touching
    // the states.
    readiness.refreshSnapshot(*model);
    EXPECT_EQ(readiness.displayAngle, 0.0) << "no client yet: nothing is asked";
    ASSERT_TRUE(readiness.check(4, *model));

    cptest::TrackingServer::Pose glasses;
    glasses.matrix[3] = 0.125f;
    glasses.tracked = 0.75f;
    server.setGlasses(glasses);
    cptest::TrackingServer::Pose stylus;
    stylus.matrix[7] = -0.25f;
    stylus.tracked = 1.0f;
    server.setStylus(stylus);
    server.setMotor({1, 90, 30, 15});
    server.setLed({1, 255, 0, 0});

    // The station's state reaches the client as an event: each angle is
    // waited for through the snapshot.
    struct Case {
        double reported;
        double stored;
    };
    // A reported 120 is stored as 30, which is 90 less, while 119.5 and 0 are kept as they are.
    // Neighbouring values differ, so a wait cannot succeed on the angle of the row before. The
    // last row leaves 30 for the final check.
    const Case angles[] = {{120.0, 30.0}, {119.5, 119.5}, {0.0, 0.0}, {120.0, 30.0}};
    for (const Case& c : angles) {
        // The middle angle is the one expected; 7 and 9 match no row, so reading a wrong one would
        // make the wait fail.
        server.setDisplayAngles(7.0, c.reported, 9.0);
        EXPECT_TRUE(kvtest::waitFor([&] {
            readiness.refreshSnapshot(*model);
            return readiness.displayAngle == c.stored;
        })) << c.reported
            << " gave " << readiness.displayAngle;
    }
    // The test values are exact in binary, so they can be compared for equality after the trip
    // through the server.
    EXPECT_EQ(readiness.glassesState.pose[3], 0.125f);
    EXPECT_EQ(readiness.glassesState.value, 0.75f);
    EXPECT_EQ(readiness.stylusState.pose.pose[7], -0.25f);
    EXPECT_EQ(readiness.stylusState.pose.value, 1.0f);
    EXPECT_EQ(readiness.motorState.values[1], 90u);
    EXPECT_EQ(readiness.ledState.values[1], 255u);

    // Unanswered glasses requests keep the last pose; the others still move on.
    server.setUnanswered(mvr::C2S_GET_GLASSES_POSE);
    cptest::TrackingServer::Pose moved;
    moved.matrix[3] = 0.5f;
    moved.tracked = 1.0f;
    server.setGlasses(moved);
    // Glasses and stylus get the same new pose, so the difference seen below comes from the
    // unanswered request alone.
    server.setStylus(moved);
    readiness.refreshSnapshot(*model);
    EXPECT_EQ(readiness.glassesState.pose[3], 0.125f);
    EXPECT_EQ(readiness.glassesState.value, 0.75f);
    EXPECT_EQ(readiness.stylusState.pose.pose[3], 0.5f);
    // Read in the same refresh as the failed request, which must not disturb the angle.
    EXPECT_EQ(readiness.displayAngle, 30.0);
}

TEST_F(Readiness, AReadyQueryThatFailsIsNotReadyWhateverItsFlagSays)
{
    // Declared before the client that loads its library from here, so the folder is removed after
    // the client is gone.
    kvtest::TempDir folder;
    cptest::install(KV_CP_READY_WITH_ERROR, folder.path(), kSystemClientLibraryName);
    SystemClientLibrary client(folder.path());
    ControlPanelModel::Options options = m_loaders.options();
    options.clock = &m_clock;
    // Puts the library that reports a failure together with a set flag in place of the usual
    // client.
    options.systemClient = &client;
    ControlPanelModel model(options);
    ASSERT_TRUE(isUsableHandle(model.systemClientHandle()));
    bool ready = false;
    EXPECT_NE(client.isServerReady(model.systemClientHandle(), ControlPanelModel::kReadyMask, &ready),
              SCTW_OK);
    EXPECT_TRUE(ready) << "the stand-in sets the flag";
    // The status has to be tested along with the flag: the flag is true here, and trusting it
    // alone would report a ready server.
    EXPECT_FALSE(model.isSystemClientReadyInternal());
    SystemReadiness readiness;
    EXPECT_FALSE(readiness.check(1, model));
    // The failed query shows up in the staged check as a connection failure, the same error as
    // with no server at all.
    EXPECT_EQ(readiness.error, kReadinessErrorServerConnection);
}

TEST(SupportLinksOfTheScreens, ScreensFailuresAndAlertKindsLinkTheirSearchOrTheHomePage)
{
    const std::string prefix = supportSearchPrefix();
    struct Case {
        std::string url;
        std::string expected;
    };
    // Numbers without a search of their own, such as 5, 7 and -1, give the home page, so a caller
    // gets a usable link for them too.
    const Case cases[] = {
        {screenHelpUrl(1), prefix + "control+panel+stereo+imaging+test"},
        {readinessFailureHelpUrl(0), prefix + "control+panel+server+connection+failure"},
        {operationFailureHelpUrl(3), prefix + "control+panel+head+tracking+test+incomplete"},
        {operationFailureHelpUrl(4), prefix + "control+panel+stylus+tracking+test+incomplete"},
        {readinessFailureHelpUrl(5), supportHomePage()},
        {operationFailureHelpUrl(7), supportHomePage()},
        {readinessFailureHelpUrl(-1), supportHomePage()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.url, c.expected);
    // The alert kinds past the readiness failures have no search of their own.
    for (int kind = 5; kind <= 7; ++kind)
        EXPECT_EQ(readinessFailureHelpUrl(kind), supportHomePage()) << kind;
    // rfind with position 0 can match just at the start, so this tests the prefix and not an
    // occurrence further on.
    EXPECT_EQ(supportHomePage().rfind("https://", 0), 0u);
}

} // namespace
