// Where a pose's pointing ray (its -Z axis) meets a display: pixel, the
// pixel scaled over the virtual screen, and the signed distance.
#include "EdidBlocks.h"
#include "FakeDisplaySystemClient.h"
#include "Tidewell/Displays/DisplayManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kivora::DisplayManager;
using tidewelltest::EdidSpec;
using tidewelltest::FakeDisplaySystemClient;
using tidewelltest::makeAdapter;
using tidewelltest::makeMonitor;

struct Pose {
    float m[16];
};

// Column-major pose from its X, Y, Z axes and position.
Pose pose(const float (&x)[3], const float (&y)[3], const float (&z)[3], const float (&p)[3])
{
    return {{x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, z[0], z[1], z[2], 0, p[0], p[1], p[2], 1}};
}

Pose lookingAtTheScreen(float x, float y, float z)
{
    return pose({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, y, z});
}

// One upright 1920 x 1080 monitor of 0.5 x 0.25 m at the desktop origin.
DisplayManager::Enumerator oneMonitor()
{
    return [] { return std::vector{makeAdapter("a", {makeMonitor("m", EdidSpec{"DEL", 0x1}, 0, 0)})}; };
}

constexpr float kNoHit = std::numeric_limits<float>::quiet_NaN();

TEST(DisplayIntersection, RaysAgainstAnUprightMonitor)
{
    DisplayManager displays(nullptr, oneMonitor());
    const struct {
        const char* name;
        Pose pose;
        float distance;  // NaN: no hit
        int x, y, normalizedX, normalizedY;
    } cases[] = {
        {"centre", lookingAtTheScreen(0, 0, 0.6f), 0.6f, 959, 539, 32733, 32706},
        {"right edge", lookingAtTheScreen(0.25f, 0, 0.6f), 0.6f, 1919, 539, 65500, 32706},
        {"left edge", lookingAtTheScreen(-0.25f, 0, 0.6f), 0.6f, 0, 539, 0, 32706},
        {"top edge", lookingAtTheScreen(0, 0.125f, 0.6f), 0.6f, 959, 0, 32733, 0},
        {"bottom edge", lookingAtTheScreen(0, -0.125f, 0.6f), 0.6f, 959, 1079, 32733, 65474},
        {"lower right", lookingAtTheScreen(0.1f, -0.05f, 0.3f), 0.3f, 1343, 755, 45840, 45813},
        {"past the right edge", lookingAtTheScreen(0.2501f, 0, 0.6f), kNoHit, 0, 0, 0, 0},
        {"above the top", lookingAtTheScreen(0, 0.13f, 0.6f), kNoHit, 0, 0, 0, 0},
        // Ray along the display plane.
        {"parallel", pose({0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0.6f}), kNoHit, 0, 0, 0, 0},
        // Turned away: the plane lies behind the pose, at a negative distance.
        {"turned away", pose({-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 0.6f}), -0.6f, 959, 539, 32733, 32706},
        // Turned 45 degrees to the right about Y from (-0.2, 0, 0.2): meets the centre.
        {"oblique",
         pose({0.70710678f, 0, 0.70710678f}, {0, 1, 0}, {-0.70710678f, 0, 0.70710678f}, {-0.2f, 0, 0.2f}),
         0.28284271f, 959, 539, 32733, 32706},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVDisplayIntersectionInfo info;
        displays.intersect(c.pose.m, &info);
        if (std::isnan(c.distance)) {
            EXPECT_FALSE(info.hit);
            EXPECT_EQ(info.x, 0);
            EXPECT_EQ(info.y, 0);
            EXPECT_EQ(info.normalizedX, 0);
            EXPECT_EQ(info.normalizedY, 0);
            EXPECT_FLOAT_EQ(info.distance, -1.0f);
            continue;
        }
        EXPECT_TRUE(info.hit);
        EXPECT_NEAR(info.distance, c.distance, 1e-5f);
        EXPECT_EQ(info.x, c.x);
        EXPECT_EQ(info.y, c.y);
        EXPECT_EQ(info.normalizedX, c.normalizedX);
        EXPECT_EQ(info.normalizedY, c.normalizedY);
    }
}

TEST(DisplayIntersection, MissLeavesTheResultAsItWas)
{
    DisplayManager displays(nullptr, oneMonitor());
    KVDisplayIntersectionInfo info;
    info.x = 17;
    info.normalizedY = 23;
    info.distance = 4.5f;
    const Pose away = lookingAtTheScreen(1.0f, 0, 0.6f);
    displays.intersect(away.m, &info);
    EXPECT_FALSE(info.hit);
    EXPECT_EQ(info.x, 17);
    EXPECT_EQ(info.normalizedY, 23);
    EXPECT_FLOAT_EQ(info.distance, 4.5f);
    displays.intersect(nullptr, &info);
    displays.intersect(away.m, nullptr);
    EXPECT_EQ(info.x, 17);
}

TEST(DisplayIntersection, BrokenPosesAndSizelessDisplaysNeverHit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    DisplayManager displays(nullptr, oneMonitor());
    for (const Pose& p : {lookingAtTheScreen(nan, 0, 0.6f), lookingAtTheScreen(0, 0, inf),
                          pose({1, 0, 0}, {0, 1, 0}, {nan, nan, nan}, {0, 0, 0.6f})}) {
        KVDisplayIntersectionInfo info;
        displays.intersect(p.m, &info);
        EXPECT_FALSE(info.hit);
    }
    // No EDID accepted: the size the desktop reports stands, and without
    // one the display has no size to hit.
    auto monitor = makeMonitor("m", EdidSpec{}, 0, 0);
    monitor.edid.resize(20);
    DisplayManager desktopSized(nullptr, [monitor] { return std::vector{makeAdapter("a", {monitor})}; });
    float size[2] = {};
    desktopSized.findDisplayByIndex(0)->getSize(size);
    EXPECT_FLOAT_EQ(size[0], 0.5f);
    EXPECT_FLOAT_EQ(size[1], 0.25f);
    KVDisplayIntersectionInfo info;
    const Pose centre = lookingAtTheScreen(0, 0, 0.6f);
    desktopSized.intersect(centre.m, &info);
    EXPECT_TRUE(info.hit);
    monitor.widthMm = monitor.heightMm = 0;
    DisplayManager sizeless(nullptr, [monitor] { return std::vector{makeAdapter("a", {monitor})}; });
    info = KVDisplayIntersectionInfo();
    sizeless.intersect(centre.m, &info);
    EXPECT_FALSE(info.hit);
}

// The maker's display stands at 30 degrees: its surface is turned back by 60
// degrees from upright about the horizontal axis.
TEST(DisplayIntersection, TiltedDisplayFollowsItsAngle)
{
    FakeDisplaySystemClient client;
    client.ids = {"KVR0200"};
    client.pitch = 30.0;
    DisplayManager displays(&client, [] {
        return std::vector{makeAdapter("a", {makeMonitor("m", EdidSpec{"KVR", 0x0200}, 0, 0)})};
    });
    ASSERT_EQ(displays.findDisplayByIndex(0)->getType(), KVTW_DISPLAY_TYPE_KIVORA);
    const float s = 0.8660254f, c = 0.5f;  // sin and cos of 60 degrees
    // 0.6 m along the surface normal, looking back along it.
    const Pose facing = pose({1, 0, 0}, {0, c, -s}, {0, s, c}, {0, 0.6f * s, 0.6f * c});
    KVDisplayIntersectionInfo info;
    displays.intersect(facing.m, &info);
    EXPECT_TRUE(info.hit);
    EXPECT_NEAR(info.distance, 0.6f, 1e-5f);
    EXPECT_EQ(info.x, 959);
    EXPECT_EQ(info.y, 539);
    // From the same point looking horizontally the ray passes above the display.
    KVDisplayIntersectionInfo level;
    const Pose horizontal = lookingAtTheScreen(0, 0.6f * s, 0.6f * c);
    displays.intersect(horizontal.m, &level);
    EXPECT_FALSE(level.hit);
    // Upright, that pose would have hit.
    DisplayManager upright(nullptr, oneMonitor());
    const Pose low = lookingAtTheScreen(0, 0.1f, 0.3f);
    KVDisplayIntersectionInfo uprightInfo, tiltedInfo;
    upright.intersect(low.m, &uprightInfo);
    displays.intersect(low.m, &tiltedInfo);
    EXPECT_TRUE(uprightInfo.hit);
    EXPECT_FALSE(tiltedInfo.hit);
}

// Every display's surface is centred on the tracker: the first display in
// list order (or of the type asked for) that the ray meets answers.
TEST(DisplayIntersection, FirstHitInListOrderOverTheVirtualScreen)
{
    FakeDisplaySystemClient client;
    client.ids = {"KVR0200"};
    client.pitch = 90.0;  // upright, like the generic one
    DisplayManager displays(&client, [] {
        return std::vector{makeAdapter(
            "a", {makeMonitor("generic", EdidSpec{"DEL", 0x1}, 0, 0),
                  makeMonitor("maker", EdidSpec{"KVR", 0x0200, 0, 400, 320, 0xA5, 1280, 1024}, 1920, 0)})};
    });
    const Pose centre = lookingAtTheScreen(0, 0, 0.5f);
    KVDisplayIntersectionInfo all;
    displays.intersect(centre.m, &all);
    EXPECT_TRUE(all.hit);
    EXPECT_EQ(all.x, 959);
    EXPECT_EQ(all.normalizedX, 19640);  // 959 * 65535 / 3200, truncated

    KVDisplayIntersectionInfo maker;
    displays.intersectByType(centre.m, KVTW_DISPLAY_TYPE_KIVORA, &maker);
    EXPECT_TRUE(maker.hit);
    EXPECT_EQ(maker.x, 2559);  // 1920 + 0.5 * 1279
    EXPECT_EQ(maker.y, 511);
    EXPECT_EQ(maker.normalizedX, 52407);
    EXPECT_EQ(maker.normalizedY, 31007);  // 511 * 65535 / 1080

    // A ray that misses the generic monitor but meets the larger one.
    const Pose high = lookingAtTheScreen(0, 0.14f, 0.5f);
    KVDisplayIntersectionInfo second;
    displays.intersect(high.m, &second);
    EXPECT_TRUE(second.hit);
    EXPECT_EQ(second.x, 1920 + int(0.5f * 1279.0f));
    EXPECT_EQ(second.y, int(1023.0f * (0.5f - 0.14f / 0.32f)));

    KVDisplayIntersectionInfo unknown;
    displays.intersectByType(centre.m, 2, &unknown);
    EXPECT_FALSE(unknown.hit);
}

}  // namespace
