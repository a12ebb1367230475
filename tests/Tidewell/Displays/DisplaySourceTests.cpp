// Display sources: the constant answers of ordinary monitors and the
// system client's answers for the maker's displays.
#include "FakeDisplaySystemClient.h"
#include "Tidewell/Displays/DisplaySource.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using kivora::DisplaySourceGeneric;
using kivora::DisplaySourceKivora;
using tidewelltest::FakeDisplaySystemClient;

// The -1 defaults are not angles the tests expect, so a component the source failed to write
// stands out from a real 0.
struct Angle {
    float x = -1, y = -1, z = -1;
};

Angle angleOf(kivora::IDisplaySource& source)
{
    float a[3] = {-1, -1, -1};
    source.getDisplayAngle(a);
    return {a[0], a[1], a[2]};
}

// An x of 90 degrees means upright. The closing call with null only has to return.
TEST(DisplaySource, GenericMonitorIsUprightWithoutHardware)
{
    DisplaySourceGeneric source;
    const Angle a = angleOf(source);
    EXPECT_EQ(a.x, 90.0f);
    EXPECT_EQ(a.y, 0.0f);
    EXPECT_EQ(a.z, 0.0f);
    EXPECT_FALSE(source.isHardwarePresent());
    source.getDisplayAngle(nullptr);
}

TEST(DisplaySource, MakersDisplayAngleFromTheSystemClient)
{
    // A pitch of 30 stands in whenever the server gives none. A null or all-ones session is
    // rejected before the query, hence 0 calls; a failing query has been made, hence 1.
    const struct {
        const char* name;
        bool withClient;
        void* session;
        int status;
        double pitch;
        float expectedX;
        int expectedCalls;
    } cases[] = {
        {"pitch from the server", true, FakeDisplaySystemClient::session(), 0, 42.5, 42.5f, 1},
        {"query fails", true, FakeDisplaySystemClient::session(), 11, 42.5, 30.0f, 1},
        {"no tracking server: null session", true, nullptr, 0, 42.5, 30.0f, 0},
        {"session of all ones", true, FakeDisplaySystemClient::allOnes(), 0, 42.5, 30.0f, 0},
        {"no system client library", false, nullptr, 0, 42.5, 30.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisplaySystemClient client;
        client.sessionToGive = c.session;
        client.anglesStatus = c.status;
        client.pitch = c.pitch;
        // The constructor acquires the session, so the fake must be set up first.
        DisplaySourceKivora source(c.withClient ? &client : nullptr);
        const Angle a = angleOf(source);
        EXPECT_EQ(a.x, c.expectedX);
        // Roll and yaw never reach the caller.
        EXPECT_EQ(a.y, 0.0f);
        EXPECT_EQ(a.z, 0.0f);
        EXPECT_EQ(client.angleCalls, c.expectedCalls);
        // One acquire is made even when the session turns out to be unusable.
        EXPECT_EQ(client.acquires, c.withClient ? 1 : 0);
    }
}

// The pitch is not cached: a change between two calls shows in the second. A null destination
// returns before the client is asked, so the count stays at 2.
TEST(DisplaySource, AngleIsAskedForEveryTime)
{
    FakeDisplaySystemClient client;
    DisplaySourceKivora source(&client);
    client.pitch = 20.0;
    EXPECT_EQ(angleOf(source).x, 20.0f);
    client.pitch = 35.0;
    EXPECT_EQ(angleOf(source).x, 35.0f);
    EXPECT_EQ(client.angleCalls, 2);
    source.getDisplayAngle(nullptr);
    EXPECT_EQ(client.angleCalls, 2);
}

TEST(DisplaySource, MakersDisplayHardwarePresence)
{
    // The status outranks the flag: a failed query means absent even though the fake reports the
    // hardware as present.
    const struct {
        const char* name;
        bool withClient;
        int status;
        bool present;
        bool expected;
    } cases[] = {
        {"found", true, 0, true, true},
        {"not found", true, 0, false, false},
        {"query fails", true, 4, true, false},
        {"no system client library", false, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisplaySystemClient client;
        client.presenceStatus = c.status;
        client.present = c.present;
        DisplaySourceKivora source(c.withClient ? &client : nullptr);
        EXPECT_EQ(source.isHardwarePresent(), c.expected);
        // The count shows that the answer came from the client and not from a default.
        EXPECT_EQ(client.presenceCalls, c.withClient ? 1 : 0);
    }
}

TEST(DisplaySource, SessionUseIsGivenBackOnceAtDestruction)
{
    FakeDisplaySystemClient client;
    auto source = std::make_unique<DisplaySourceKivora>(&client);
    EXPECT_EQ(client.acquires, 1);
    EXPECT_EQ(client.releases, 0);
    source.reset();
    EXPECT_EQ(client.releases, 1);
    // The session given back must be the very one that was handed out.
    EXPECT_EQ(client.lastReleased, FakeDisplaySystemClient::session());

    // A session that could not be had is not given back.
    FakeDisplaySystemClient offline;
    // Acquire is still called but yields null, so the destructor has nothing to release; releasing
    // anyway would unbalance the count of uses.
    offline.sessionToGive = nullptr;
    std::make_unique<DisplaySourceKivora>(&offline).reset();
    EXPECT_EQ(offline.acquires, 1);
    EXPECT_EQ(offline.releases, 0);
}

}  // namespace
