// Pose store and move-event monitor: posted poses against the thresholds,
// with a stylus-state double under id 0 and a tracking double that reports
// itself ready; events are read by a real client over loopback.
#include "ClientTestSupport.h"
#include "TestSupport.h"

#include "KvServerBase/Clients/PoseMath.h"
#include "KvVexalBase/VexalEvents.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace clients;
using mvr::IpcMessage;

namespace {

using Pose = std::array<float, 16>;

// A row-major 4x4 matrix without rotation, with the translation at indices 3, 7 and 11. The
// nonzero y and z defaults matter: with all three at 0 it would be the identity, which the store
// refuses.
Pose basePose(float x = 0.0f, float y = 0.25f, float z = 0.5f)
{
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

// The base pose turned about x by the angle.
Pose rotatedX(float degrees)
{
    // Only the rotation block changes, so the translation distance to basePose() stays 0 and just
    // the angle can trigger an event.
    Pose p = basePose();
    const float t = degrees * static_cast<float>(M_PI) / 180.0f;
    p[5] = std::cos(t);
    p[6] = -std::sin(t);
    p[9] = std::sin(t);
    p[10] = std::cos(t);
    return p;
}

// The key goes into subIndex; the glasses store refuses a record whose key is 1. The library
// values differ from one another so that a lost or swapped one shows up in the event.
mvr::PoseRecord poseRecord(const Pose& pose, float confidence = 1.0f, double time = 1.0, int32_t key = 0)
{
    mvr::PoseRecord record{};
    record.subIndex = key;
    std::memcpy(record.pose, pose.data(), sizeof record.pose);
    record.libraryValues[0] = 11;
    record.libraryValues[1] = 12;
    record.libraryValues[2] = 13;
    record.confidence = confidence;
    record.time = time;
    return record;
}

// Hands the record straight to the handler on the test's thread, without the socket, and returns
// the store's verdict. The size is not checked here, so the caller must keep it within the
// message's payload.
bool postRecord(Harness& server, int recordId, const void* payload, size_t size)
{
    std::unique_ptr<IpcMessage> message(newMessage(static_cast<uint32_t>(recordId)));
    std::memcpy(message->payload, payload, size);
    return server.handler().storeTrackingDataItemChecked(*message);
}

bool postPose(Harness& server, int storeTarget, const mvr::PoseRecord& record)
{
    return postRecord(server, mvr::trackingPoseRecordId(storeTarget), &record, sizeof record);
}

// The stylus pose that the monitor judges comes from the stylus-state double, not from the pose
// store, so these tests set it here instead of calling postPose(). The fixed time 2.0 is what the
// slider event is expected to carry.
void setStylus(Harness& server, const Pose& pose, float slider, float confidence = 1.0f, int32_t pressed = 0)
{
    mvr::StylusPoseRecord record{};
    std::memcpy(record.pose, pose.data(), sizeof record.pose);
    record.tracked = confidence;
    record.time = 2.0;
    record.sliderPosition = slider;
    record.sliderPressed = pressed;
    server.stylus.setPose(record);
}

// A fresh server with one registered client. The tests send as id 1, which holds because this
// client is the first to register. A failed registration leaves ack empty, so each test asserts it
// before going on.
struct Fixture {
    explicit Fixture(Harness::Config config = Harness::Config{}) : server(config)
    {
        ack = registerClient(client, "poses_S2CMailbox");
    }

    // Sets the three thresholds over the wire; the reply to the read that
    // follows shows they were handled.
    mvr::MoveEventThresholdRecord setThresholds(float distance, float angle, float time = 1000.0f)
    {
        const mvr::MoveEventThresholdRecord record{distance, angle, time};
        client.sendSimple(mvr::C2S_SET_MOVE_EVENT_THRESHOLD, 1, &record, sizeof record);
        // The read waits for the write before it on the same connection. Waiting by id drops
        // whatever else arrives before the reply, so events must be collected with round() first.
        // Without a reply the result is all zeros.
        client.sendSimple(mvr::C2S_GET_MOVE_EVENT_THRESHOLD, 1, nullptr, 0, 58);
        mvr::MoveEventThresholdRecord now{};
        if (auto reply = client.nextWithId(mvr::S2C_MOVE_EVENT_THRESHOLD))
            std::memcpy(&now, reply->payload, sizeof now);
        return now;
    }

    // One monitor round (repeated while the event thread holds the lock)
    // and every message it sent; a station motion event sent after the
    // round marks the end.
    std::vector<std::unique_ptr<IpcMessage>> round()
    {
        // A call to monitorRound() that finds the lock taken does not raise the counter, so
        // comparing with the earlier count tells a finished round from a skipped one.
        const int32_t before = server.handler().monitorRounds();
        EXPECT_TRUE(kvtest::waitFor([&] {
            server.handler().monitorRound();
            return server.handler().monitorRounds() > before;
        }));
        // The marker travels on the same connection after the round's own messages. An empty round
        // is thus recognised at once, without running into the five-second limit of next().
        server.handler().FireMarlixMotionEvent(mvr::FennaMoveEvent(true, 7));
        std::vector<std::unique_ptr<IpcMessage>> sent;
        while (auto message = client.next()) {
            if (message->messageId == mvr::S2C_VELMORA_MOTION_EVENT)
                break;
            sent.push_back(std::move(message));
        }
        return sent;
    }

    // Declaration order counts: the server must be listening before the client connects, and on
    // destruction the client goes first.
    Harness server;
    TestClient client;
    std::optional<mvr::RegisterAckRecord> ack;
};

// Keeps the order of arrival, so comparing with a list checks the number, kind and sequence of the
// messages together.
std::vector<uint32_t> ids(const std::vector<std::unique_ptr<IpcMessage>>& messages)
{
    std::vector<uint32_t> out;
    for (const auto& m : messages)
        out.push_back(m->messageId);
    return out;
}

// Each row is judged against the base pose as reference. Most rows put one threshold at 1000 to
// rule that criterion out, so the other alone decides. Both limits are inclusive: a move of
// exactly 0.5 against 0.5 sends an event, while the next smaller float does not.
TEST(MoveEvents, GlassesThresholdTable)
{
    // The angle is measured with the function from PoseMath.h, as rounding may keep it from being
    // exactly 3. The two rows using it then sit on the threshold and one float step above it.
    const float a3 = mvr::poseAngleDifference(rotatedX(3.0f).data(), basePose().data());
    const struct Case {
        const char* name;
        Pose moved;
        float distance;
        float angle;
        bool event;
    } cases[] = {
        {"distance at threshold", basePose(0.5f), 0.5f, 1000.0f, true},
        {"distance above", basePose(0.75f), 0.5f, 1000.0f, true},
        {"distance just below", basePose(std::nextafter(0.5f, 0.0f)), 0.5f, 1000.0f, false},
        {"distance half", basePose(0.25f), 0.5f, 1000.0f, false},
        {"turn 3 degrees, default angle", rotatedX(3.0f), 1000.0f, 2.5f, true},
        {"turn 2 degrees, default angle", rotatedX(2.0f), 1000.0f, 2.5f, false},
        {"angle at threshold", rotatedX(3.0f), 1000.0f, a3, true},
        {"angle just above the turn", rotatedX(3.0f), 1000.0f, std::nextafter(a3, 1000.0f), false},
        {"default distance 0.01", basePose(0.01f), 0.01f, 2.5f, true},
        {"below default distance", basePose(0.005f), 0.01f, 2.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so that no reference pose is left over from the row before.
        Fixture f;
        ASSERT_TRUE(f.ack);
        f.setThresholds(c.distance, c.angle);
        ASSERT_TRUE(postPose(f.server, mvr::kStoreGlasses, poseRecord(basePose())));
        // From the zero reference the base pose is a move.
        f.setThresholds(0.0f, 0.0f);
        // The base pose lies about 0.56 from the origin (the root of 0.25² + 0.5²), so a threshold
        // of 1000 would hide it. With zero thresholds it is reported and becomes the reference for
        // the second pose.
        ASSERT_EQ(ids(f.round()), std::vector<uint32_t>{mvr::S2C_GLASSES_MOVE_EVENT});
        // The row's own thresholds must be back in place before the second round judges the moved
        // pose.
        f.setThresholds(c.distance, c.angle);
        ASSERT_TRUE(postPose(f.server, mvr::kStoreGlasses, poseRecord(c.moved, 1.0f, 3.0)));
        const auto sent = f.round();
        if (!c.event) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(ids(sent), std::vector<uint32_t>{mvr::S2C_GLASSES_MOVE_EVENT});
        const auto& record = *reinterpret_cast<const mvr::PoseRecord*>(sent[0]->payload);
        EXPECT_EQ(record.subIndex, 0);
        // A byte comparison is possible because the station double's pitch is 0 here, so storing
        // leaves the pose as it was.
        EXPECT_EQ(std::memcmp(record.pose, c.moved.data(), sizeof record.pose), 0);
        EXPECT_EQ(record.libraryValues[2], 13u);
        EXPECT_EQ(record.confidence, 1.0f);
        // Time 3.0 belongs to the second post; the first one carried 1.0.
        EXPECT_EQ(record.time, 3.0);
        // An event answers no request, so both fields are 0, whereas a reply repeats the sequence
        // number of its request.
        EXPECT_EQ(sent[0]->sequenceNumber, 0u);
        EXPECT_EQ(sent[0]->senderId, 0u);
    }
}

// The slider limit is exclusive, unlike distance and angle: a move of exactly 0.05f sends nothing.
// The size of the move counts and not its direction, so -0.3 fires just like 0.3.
TEST(MoveEvents, StylusSliderTable)
{
    // The threshold is held as a double widened from the float 0.05f, which gives
    // 0.05000000074505806 and not 0.05. Comparing with the double literal 0.05 would fail.
    const double threshold = static_cast<double>(0.05f);
    const struct Case {
        const char* name;
        float slider;
        bool event;
    } cases[] = {
        {"equal to the threshold", 0.05f, false},
        {"just above", std::nextafter(0.05f, 1.0f), true},
        {"below", 0.04f, false},
        {"far", 0.3f, true},
        {"far down", -0.3f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.ack);
        // Limits this large keep the pose from being reported, so only the slider can send
        // something.
        f.setThresholds(1000.0f, 1000.0f);
        f.client.sendSimple(mvr::C2S_GET_SLIDER_MOVE_THRESHOLD, 1, nullptr, 0, 60);
        auto reply = f.client.nextWithId(mvr::S2C_MOVE_EVENT_THRESHOLD);
        ASSERT_TRUE(reply);
        double slider = 0.0;
        // The reply has the same message id as the one for the three move thresholds, but its
        // payload is a single double. Only the request tells which of the two layouts to read.
        std::memcpy(&slider, reply->payload, sizeof slider);
        EXPECT_EQ(slider, threshold);
        EXPECT_EQ(slider, 0.05000000074505806);

        setStylus(f.server, basePose(), 0.0f);
        // Slider position 0 is within the limit of the starting reference, so the row's value is
        // then measured from 0.
        EXPECT_TRUE(f.round().empty());
        setStylus(f.server, basePose(), c.slider, 1.0f, 1);
        const auto sent = f.round();
        if (!c.event) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // A slider move alone sends no move event.
        ASSERT_EQ(ids(sent), std::vector<uint32_t>{mvr::S2C_STYLUS_SLIDER_EVENT});
        const auto& record = *reinterpret_cast<const mvr::StylusSliderEventRecord*>(sent[0]->payload);
        EXPECT_EQ(record.position, c.slider);
        EXPECT_EQ(record.pressed, 1);
        EXPECT_EQ(record.kind, 0);
        EXPECT_EQ(record.time, 2.0);
        // The slider event carries the stylus pose as well; index 7 is the y of the base pose.
        EXPECT_EQ(record.pose[7], 0.25f);
        // The slider position became the reference.
        EXPECT_TRUE(f.round().empty());
    }
}

// Runs on the default thresholds. The first pose is about 0.56 from the zero reference, far over
// 0.01. The second moves x by 0.5 and the slider by 0.2, so both events are due, the slider event
// first.
TEST(MoveEvents, StylusMovesWithItsOwnId)
{
    Fixture f;
    ASSERT_TRUE(f.ack);
    setStylus(f.server, basePose(), 0.0f);
    EXPECT_EQ(ids(f.round()), std::vector<uint32_t>{mvr::S2C_STYLUS_MOVE_EVENT});
    setStylus(f.server, basePose(0.5f), 0.2f);
    EXPECT_EQ(ids(f.round()),
              (std::vector<uint32_t>{mvr::S2C_STYLUS_SLIDER_EVENT, mvr::S2C_STYLUS_MOVE_EVENT}));
    // Not tracked: nothing, however far it goes.
    setStylus(f.server, basePose(5.0f), 0.9f, 0.0f);
    EXPECT_TRUE(f.round().empty());
}

TEST(MoveEvents, SecondaryDeviceAndUntrackedTargets)
{
    Fixture f;
    ASSERT_TRUE(f.ack);
    ASSERT_TRUE(postPose(f.server, mvr::kStoreSecondary, poseRecord(basePose())));
    EXPECT_EQ(ids(f.round()), std::vector<uint32_t>{mvr::S2C_SECONDARY_MOVE_EVENT});
    // Confidence 0 does not stop the pose from being stored, only from being reported.
    ASSERT_TRUE(postPose(f.server, mvr::kStoreGlasses, poseRecord(basePose(), 0.0f)));
    EXPECT_TRUE(f.round().empty());
}

TEST(MoveEvents, NothingWithoutReadyTrackingOrStylusState)
{
    {
        Fixture f;
        ASSERT_TRUE(f.ack);
        f.server.tracking.ready = false;
        // The round still runs and counts while tracking is not ready, but it leaves the reference
        // alone. The same stored pose is therefore reported as soon as tracking is ready, without
        // a new post.
        ASSERT_TRUE(postPose(f.server, mvr::kStoreGlasses, poseRecord(basePose())));
        EXPECT_TRUE(f.round().empty());
        f.server.tracking.ready = true;
        EXPECT_EQ(ids(f.round()), std::vector<uint32_t>{mvr::S2C_GLASSES_MOVE_EVENT});
    }
    {
        Harness::Config config;
        // Without a stylus state the round sends nothing at all, not even for the glasses.
        config.stylus = false;
        Fixture f(config);
        ASSERT_TRUE(f.ack);
        ASSERT_TRUE(postPose(f.server, mvr::kStoreGlasses, poseRecord(basePose())));
        EXPECT_TRUE(f.round().empty());
    }
}

TEST(PoseStore, PoseIsTurnedByThePitch)
{
    Fixture f;
    ASSERT_TRUE(f.ack);
    // The pitch must be set before the post, because the turn is applied when the pose is stored
    // and not when it is read.
    f.server.fenna.pitch = 90.0;
    ASSERT_TRUE(postPose(f.server, mvr::kStoreGlasses, poseRecord(basePose(0.125f))));
    const mvr::PoseRecord stored = f.server.handler().storedPose(mvr::kStoreGlasses);
    // (y, z) = (0.25, 0.5) turned by 90 degrees is (-0.5, 0.25); x stays.
    EXPECT_EQ(stored.pose[3], 0.125f);
    // The sine and cosine of 90 degrees are rounded, so the turned cells are compared with a
    // tolerance. The x translation is untouched by a turn about x and can be compared exactly.
    EXPECT_NEAR(stored.pose[7], -0.5f, 1e-6);
    EXPECT_NEAR(stored.pose[11], 0.25f, 1e-6);
    EXPECT_NEAR(stored.pose[5], 0.0f, 1e-6);  // m[1][1]
    EXPECT_NEAR(stored.pose[9], 1.0f, 1e-6);  // m[2][1]
    EXPECT_NEAR(stored.pose[6], -1.0f, 1e-6); // m[1][2]
    EXPECT_EQ(stored.pose[15], 1.0f);
    const auto sent = f.round();
    ASSERT_EQ(ids(sent), std::vector<uint32_t>{mvr::S2C_GLASSES_MOVE_EVENT});
    // The event repeats the stored pose byte for byte; it is not turned a second time.
    const auto& event = *reinterpret_cast<const mvr::PoseRecord*>(sent[0]->payload);
    EXPECT_EQ(std::memcmp(event.pose, stored.pose, sizeof event.pose), 0);
}

TEST(PoseStore, IdentityIllegalAndForeignKeyPosesAreNotStored)
{
    LogCapture log;
    Fixture f;
    ASSERT_TRUE(f.ack);
    ASSERT_TRUE(postPose(f.server, mvr::kStoreGlasses, poseRecord(basePose(), 1.0f, 1.0)));
    // This round makes the base pose the reference, so a later event would mean that a refused
    // pose got through.
    ASSERT_EQ(f.round().size(), 1u);

    const Pose identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_FALSE(postPose(f.server, mvr::kStoreGlasses, poseRecord(identity, 1.0f, 9.0)));
    mvr::PoseRecord stored = f.server.handler().storedPose(mvr::kStoreGlasses);
    EXPECT_EQ(stored.pose[7], 0.25f);
    EXPECT_EQ(stored.time, 9.0);    // the time stamp is taken over
    EXPECT_TRUE(f.round().empty()); // judged against the old pose

    Pose bad = basePose(0.75f);
    // The bad cell is index 5, the number the log message must name. The x of 0.75 would show in
    // pose[3] if any part of the record had been copied.
    bad[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(postPose(f.server, mvr::kStoreGlasses, poseRecord(bad, 1.0f, 10.0)));
    EXPECT_TRUE(log.contains("Pose[5] contains an illegal value. Not updating."));
    EXPECT_EQ(f.server.handler().storedPose(mvr::kStoreGlasses).pose[3], 0.0f);

    // The pose itself is valid here; key 1 alone makes the store refuse it.
    EXPECT_FALSE(postPose(f.server, mvr::kStoreGlasses, poseRecord(basePose(0.75f), 1.0f, 11.0, 1)));
    EXPECT_EQ(f.server.handler().storedPose(mvr::kStoreGlasses).pose[3], 0.0f);

    // The stylus target takes no time stamp from a refused pose.
    ASSERT_TRUE(postPose(f.server, mvr::kStoreStylus, poseRecord(basePose(), 1.0f, 4.0)));
    EXPECT_FALSE(postPose(f.server, mvr::kStoreStylus, poseRecord(identity, 1.0f, 12.0)));
    EXPECT_EQ(f.server.handler().storedPose(mvr::kStoreStylus).time, 4.0);
}

TEST(PoseStore, MarkerCountsAreClampedToTheRecord)
{
    Fixture f;
    ASSERT_TRUE(f.ack);
    f.server.fenna.pitch = 90.0;
    f.server.stylus.prediction.valid = 1;
    // This vector is turned by 90 - pitch, which is 0 degrees at pitch 90, so it has to come out
    // unchanged.
    f.server.stylus.prediction.first[1] = 1.0f;
    auto markers = std::make_unique<mvr::TrackableRecord>();
    std::memset(markers.get(), 0, sizeof *markers);
    // Both counts exceed their arrays on purpose. The store has to stop at the array ends, yet
    // still turn each entry that exists.
    markers->entriesWritten = 1000; // far beyond the 30 entries
    for (auto& entry : markers->entries) {
        entry.position[1] = 1.0f;
        entry.cameraCount = 1000; // far beyond the 4 pairs
        for (auto& pair : entry.points)
            pair[1] = pair[4] = 1.0f;
    }
    ASSERT_TRUE(postRecord(f.server, mvr::trackingMarkersRecordId(mvr::kStoreStylus), markers.get(),
                           sizeof *markers));
    const mvr::TrackableRecord stored = f.server.handler().storedTrackable(mvr::kStoreStylus);
    EXPECT_EQ(stored.entriesWritten, 1000); // carried unchanged
    for (const auto& entry : stored.entries) {
        // At pitch 90 a point (0, 1, 0) becomes (0, 0, 1). Each pair holds two such points, so the
        // ones set at indices 1 and 4 turn up at 2 and 5.
        EXPECT_NEAR(entry.position[2], 1.0f, 1e-6);
        for (const auto& pair : entry.points) {
            EXPECT_NEAR(pair[2], 1.0f, 1e-6);
            EXPECT_NEAR(pair[5], 1.0f, 1e-6);
        }
    }
    // The stylus sample ran and its prediction went out turned by 90 - pitch.
    EXPECT_EQ(f.server.stylus.samples.load(), 1);
    ASSERT_EQ(f.server.tracking.predictions.size(), 1u);
    EXPECT_EQ(f.server.tracking.predictions[0].first[1], 1.0f);

    markers->entriesWritten = 2;
    // Entry 1 lies within the count of 2, so its infinity is found and the whole record refused.
    markers->entries[1].position[0] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(postRecord(f.server, mvr::TRACKING_RECORD_FRAME_MARKERS, markers.get(), sizeof *markers));
    // The infinity is still in entry 1, but a negative count means that no entry is looked at, so
    // the same record is accepted.
    markers->entriesWritten = -5;
    EXPECT_TRUE(postRecord(f.server, mvr::TRACKING_RECORD_FRAME_MARKERS, markers.get(), sizeof *markers));
}

TEST(PoseStore, CameraRecordsByRecordNumber)
{
    Fixture f;
    ASSERT_TRUE(f.ack);
    mvr::CameraLocationRecord location{};
    const Pose pose = basePose(1.5f);
    std::memcpy(location.pose, pose.data(), sizeof location.pose);
    // The record id is built from the camera's record number, 3, which is not its client index:
    // the camera at client index 0 has record number 3.
    ASSERT_TRUE(postRecord(f.server, mvr::cameraRecordId(3, mvr::TRACKING_RECORD_CAMERA_LOCATION), &location,
                           sizeof location));
    const int number = mvr::cameraByClientIndex(0)->recordNumber;
    EXPECT_EQ(number, 3);
    EXPECT_EQ(f.server.handler().storedCameraLocation(number).pose[3], 1.5f);
    EXPECT_FALSE(postRecord(f.server, 9999, &location, sizeof location));
}

// The rows run in order on one server, and a refused row must leave the state of the last accepted
// one. The period is the time in milliseconds, at least 1: 0.25 s gives 250, while 0.0005 s would
// be half a millisecond and gives 1.
TEST(MoveThresholds, RequestsAndTheMonitorPeriod)
{
    LogCapture log;
    Fixture f;
    ASSERT_TRUE(f.ack);
    EXPECT_EQ(f.server.handler().monitorPeriodMs(), 100);
    const struct Case {
        float distance, angle, time;
        bool taken;
        int periodMs;
    } cases[] = {
        {0.02f, 5.0f, 0.25f, true, 250},
        {0.02f, 5.0f, 0.0005f, true, 1}, // never 0 ms
        {0.02f, 5.0f, 0.0f, true, 1},
        {0.03f, 6.0f, -0.1f, false, 1},
        {-1.0f, 6.0f, 0.5f, false, 1},
        {0.03f, std::numeric_limits<float>::quiet_NaN(), 0.5f, false, 1},
        {0.03f, 6.0f, std::numeric_limits<float>::infinity(), false, 1},
        {0.01f, 2.5f, 0.1f, true, 100},
    };
    mvr::MoveEventThresholdRecord expected{0.01f, 2.5f, 0.1f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const mvr::MoveEventThresholdRecord now = f.setThresholds(c.distance, c.angle, c.time);
        if (c.taken)
            expected = {c.distance, c.angle, c.time};
        // A request is taken or refused as a whole. With {0.03, 6, -0.1} only the time is bad, yet
        // distance and angle keep their old values too.
        EXPECT_EQ(now.distance, expected.distance);
        EXPECT_EQ(now.angleDegrees, expected.angleDegrees);
        EXPECT_EQ(now.timeSeconds, expected.timeSeconds);
        EXPECT_EQ(f.server.handler().monitorPeriodMs(), c.periodMs);
    }
    EXPECT_EQ(log.count("Refused move-event thresholds"), 4u);

    // The slider threshold travels as a double, so 0.2 comes back exactly.
    const double slider = 0.2;
    f.client.sendSimple(mvr::C2S_SET_SLIDER_MOVE_THRESHOLD, 1, &slider, sizeof slider);
    f.client.sendSimple(mvr::C2S_GET_SLIDER_MOVE_THRESHOLD, 1, nullptr, 0, 61);
    auto reply = f.client.nextWithId(mvr::S2C_MOVE_EVENT_THRESHOLD);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sequenceNumber, 61u);
    double value = 0.0;
    std::memcpy(&value, reply->payload, sizeof value);
    EXPECT_EQ(value, 0.2);

    // An unknown sender changes nothing.
    const mvr::MoveEventThresholdRecord other{5.0f, 5.0f, 5.0f};
    f.client.sendSimple(mvr::C2S_SET_MOVE_EVENT_THRESHOLD, 77, &other, sizeof other);
    EXPECT_EQ(f.setThresholds(0.01f, 2.5f, 0.1f).distance, 0.01f);
    // setThresholds() has waited for a reply to a request sent after the one from 77, so that one
    // has been handled and its log line is there.
    EXPECT_TRUE(log.contains("Illegal senderId=77."));

    f.server.handler().setDefaults();
    EXPECT_EQ(f.server.handler().sliderThreshold(), static_cast<double>(0.05f));
    EXPECT_GE(f.server.stylus.defaults.load(), 2);
}

TEST(MoveThresholds, MonitorThreadRunsAtThePeriod)
{
    Harness::Config config;
    config.monitorThread = true;
    Fixture f(config);
    ASSERT_TRUE(f.ack);
    // 0.001 s makes the period 1 ms.
    f.setThresholds(0.01f, 2.5f, 0.001f);
    const int32_t before = f.server.handler().monitorRounds();
    ASSERT_TRUE(postPose(f.server, mvr::kStoreGlasses, poseRecord(basePose())));
    EXPECT_TRUE(f.client.nextWithId(mvr::S2C_GLASSES_MOVE_EVENT));
    // No round is run by hand here, so the counter rises through the monitor thread alone. Only a
    // minimum is asked for, since scheduling decides how many rounds really fit in.
    EXPECT_TRUE(kvtest::waitFor([&] { return f.server.handler().monitorRounds() > before + 5; }));
}

} // namespace
