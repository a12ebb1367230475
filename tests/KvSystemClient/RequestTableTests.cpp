// Every request of the client core against the scripted fake server: the
// message id, where the payload fields sit, which time-out applies, and
// what the caller's output holds after a reply and after none.
#include "SystemClientTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace {

using namespace mvr;
using sctest::RequestLog;

// The three times must stay in this order, 150 < 800 < 5000. A late reply then comes 650 ms after
// a short request has given up, and 4200 ms before a long one would.
constexpr int kShortWaitMs = 150;
constexpr int kLongWaitMs = 5000;
constexpr int kLateReplyMs = 800;  // after the short wait, well before the long one
// Outputs are filled with this before a call. It is not zero, so an output the client zeroed can
// be told from one it left alone.
constexpr uint8_t kFill = 0xCC;

// Neighbouring bytes differ, so a copy that starts at the wrong offset shows up: index 0 gives 7,
// 1 gives 20, and 20 gives 267 & 0xFF = 11. The sequence repeats after 256 bytes, so a shift by
// exactly that much would not be seen.
uint8_t patternByte(size_t i)
{
    return static_cast<uint8_t>((i * 13 + 7) & 0xFF);
}

// The bytes are in the host's own order, ready to be compared with a payload by memcmp.
std::vector<uint8_t> i32(int32_t v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

std::vector<uint8_t> f64(double v)
{
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// Pattern answers at once, Late answers after kLateReplyMs, and None records the request but does
// not answer it.
enum class Reply { Pattern, Late, None };

// The reply id of each waiting request; the transport sizes a reply by it.
uint32_t replyIdFor(uint32_t requestId)
{
    // The key has to be the request id because several requests share one reply id: the three
    // serial number requests, the three trackable requests, both blob criteria and the two move
    // thresholds.
    static const std::map<uint32_t, uint32_t> ids = {
        {C2S_GET_SERVER_READY, S2C_SERVER_READY},
        {C2S_GET_SERVER_STATUS, S2C_SERVER_STATUS},
        {C2S_GET_STYLUS_POSE, S2C_STYLUS_POSE},
        {C2S_GET_GLASSES_POSE, S2C_GLASSES_POSE},
        {C2S_GET_SECONDARY_POSE, S2C_SECONDARY_POSE},
        {C2S_GET_STYLUS_TRACKABLE, S2C_CAMERA_TRACKABLES},
        {C2S_GET_GLASSES_TRACKABLE, S2C_CAMERA_TRACKABLES},
        {C2S_GET_SECONDARY_TRACKABLE, S2C_CAMERA_TRACKABLES},
        {C2S_GET_STYLUS_MOTOR, S2C_STYLUS_MOTOR},
        {C2S_GET_STYLUS_ALGORITHM, S2C_STYLUS_ALGORITHM},
        {C2S_GET_STYLUS_LED, S2C_STYLUS_LED},
        {C2S_GET_TRACKING_DATA, S2C_TRACKING_DATA},
        {C2S_GET_CAMERA_LOCATION, S2C_CAMERA_LOCATION},
        {C2S_GET_CAMERA_INFO, S2C_CAMERA_INFO},
        {C2S_GET_CAMERA_IMAGER, S2C_CAMERA_IMAGER},
        {C2S_GET_LEFT_RIGHT_DETECT_STATE, S2C_LEFT_RIGHT_DETECT_STATE},
        {C2S_SET_LEFT_RIGHT_DETECT, S2C_LEFT_RIGHT_DETECT_STATE},
        {C2S_GET_TRACKING_STATISTICS, S2C_TRACKING_STATISTICS},
        {C2S_GET_TRACKING_FLAGS, S2C_TRACKING_FLAGS},
        {C2S_GET_SERVER_INFO, S2C_SERVER_INFO},
        {C2S_GET_SYSTEM_SERIAL, S2C_SERIAL_NUMBER},
        {C2S_GET_STYLUS_SERIAL, S2C_SERIAL_NUMBER},
        {C2S_GET_LCD_SERIAL, S2C_SERIAL_NUMBER},
        {C2S_GET_STYLUS_BLOB_CRITERIA, S2C_GLASSES_BLOB_CRITERIA},
        {C2S_GET_GLASSES_BLOB_CRITERIA, S2C_GLASSES_BLOB_CRITERIA},
        {C2S_GET_MAX_DELTA_POSITION, S2C_MAX_DELTA_POSITION},
        {C2S_GET_TAP_HOLD_THRESHOLD, S2C_TAP_HOLD_THRESHOLD},
        {C2S_GET_MOVE_EVENT_THRESHOLD, S2C_MOVE_EVENT_THRESHOLD},
        {C2S_GET_SLIDER_MOVE_THRESHOLD, S2C_MOVE_EVENT_THRESHOLD},
        {C2S_GET_BLOB_GUTTER, S2C_BLOB_GUTTER},
        {C2S_GET_RECORD_DATA, S2C_RECORD_DATA},
        {C2S_GET_CLIENT_COUNT, S2C_CLIENT_COUNT},
        {C2S_GET_USING_SECONDARY_INPUT, S2C_USING_SECONDARY_INPUT},
        {C2S_GET_VERIFICATION_MODE, S2C_VERIFICATION_MODE},
        {C2S_GET_VERIFICATION_DATA, S2C_VERIFICATION_DATA},
        {C2S_GET_STYLUS_DIMENSIONS, S2C_STYLUS_DIMENSIONS},
        {C2S_FILE_TRANSFER, S2C_FILE_TRANSFER_RESULT},
        {C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES, S2C_SAVE_LOGFILES_RESULT},
        {C2S_REFRESH_XML_SETTINGS, S2C_REFRESH_XML_SETTINGS_ACK},
        {C2S_CONVERT_TRACKABLE_FILE, S2C_TRACKABLE_FILE_CONVERTED},
        {C2S_GET_PING_ENABLE, S2C_PING_ENABLE_STATE},
    };
    const auto found = ids.find(requestId);
    // 0 stands for a request that gets no reply; the fixture's script then only records it.
    return found == ids.end() ? 0 : found->second;
}

// Runs a real client against the fake server. A request goes from the client to the script below,
// which puts it in m_log and answers as m_reply says; the test then compares the logged payload
// and the caller's output with what it expects. A test that needs particular reply contents puts
// its own script in place after connecting.
class RequestTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Messages that belong to the connection itself are neither logged nor answered here;
        // returning false leaves them to the fake server. Start() in connect() depends on that for
        // the registration.
        m_server.setScript([this](clienttest::FakeServer& server, const IpcMessage& request, int socket) {
            if (request.messageId == C2S_REGISTER || request.messageId == C2S_GET_PING_ENABLE || request.messageId == C2S_UNREGISTER ||
                request.messageId == C2S_PING_REPLY || request.messageId == IPC_CONNECTION_CLOSED)
                return false;
            // Recording comes before the choice of reply, so requests that time out or expect no
            // answer can be examined too.
            m_log.record(request);
            // Read on the server's thread while the test changes it on its own, hence the atomic.
            const Reply mode = m_reply.load();
            if (mode == Reply::None || replyIdFor(request.messageId) == 0)
                return true;
            std::vector<uint8_t> payload(kIpcMaxPayloadSize);
            for (size_t i = 0; i < payload.size(); ++i)
                payload[i] = patternByte(i);
            // setLeftRightDetect() succeeds only when the first field of the reply equals the one
            // it sent, so the pattern is replaced there by the request's own four bytes.
            if (request.messageId == C2S_SET_LEFT_RIGHT_DETECT)
                std::memcpy(payload.data(), request.payload, 4);
            server.reply(socket, request, replyIdFor(request.messageId), payload.data(), payload.size(),
                         mode == Reply::Late ? kLateReplyMs : 0);
            return true;
        });
        ASSERT_TRUE(m_server.start());
    }

    // The server's thread runs the script, which uses the members below;
    // it ends before they are destroyed.
    void TearDown() override { m_server.stop(); }

    // Returns a started client whose short wait is kShortWaitMs. The argument sets both longer
    // waits: the default outlasts a late reply, while a test that gets no reply at all passes a
    // smaller value so as not to sit out 5 seconds per request.
    std::unique_ptr<VexalClient> connect(int longWaitMs = kLongWaitMs)
    {
        VexalClientTiming timing = sctest::fastTiming();
        timing.requestWaitMs = kShortWaitMs;
        timing.leftRightDetectWaitMs = longWaitMs;
        timing.longRequestWaitMs = longWaitMs;
        auto client = std::make_unique<VexalClient>("RequestTable", "", "/tmp/c.kvl", "c", "", "KVTrackingServer.exe",
                                                    "VexalIpc", false, timing, std::make_shared<sctest::NoService>());
        VersionEntry server{}, version{};
        std::string text;
        // An ASSERT cannot be used in a function that returns a value, so after a failed start the
        // client is still returned and the test carries on with the failure noted.
        EXPECT_TRUE(client->Start(server, version, text)) << text;
        return client;
    }

    clienttest::FakeServer m_server;
    RequestLog m_log;
    std::atomic<Reply> m_reply{Reply::Pattern};
};

// Views the raw buffer as a record of N bytes without copying, so the client writes straight into
// the test's buffer. The buffer must have at least N bytes.
template <size_t N> ByteRecord<N>& as(uint8_t* out)
{
    return *reinterpret_cast<ByteRecord<N>*>(out);
}

// Lets a getter with a typed output take part in the bytewise checks. The variable starts with the
// bytes already in the buffer, and whatever the call leaves in it is written back. With a filled
// buffer a uint32_t starts as 0xCCCCCCCC: it comes back the same if the getter kept it, or as four
// zero bytes if it was zeroed.
template <typename T> bool scalar(uint8_t* out, const std::function<bool(T&)>& call)
{
    T value;
    std::memcpy(&value, out, sizeof value);
    const bool ok = call(value);
    std::memcpy(out, &value, sizeof value);
    return ok;
}

// Which time-out governs the request: the short request wait or the long one.
enum class Wait { Short, Long };
// What the caller's output holds when the wait ends without a reply: all zeros, or the bytes it
// had before the call.
enum class NoReply { Zeroed, Kept };

// Bytes expected at one place in the request payload.
struct Field {
    // An index is mostly at 0, but getCameraLocation has it at 104 and getCameraInfo at 80.
    size_t offset;
    std::vector<uint8_t> bytes;
};

// One row of the table of waiting requests. Two tests run through the same rows, one with prompt
// and one with late replies, so a row has to be right for both.
struct Case {
    const char* name;
    uint32_t id;
    // Gets the output as plain bytes, so rows with quite different record types can share one
    // loop.
    std::function<bool(VexalClient&, uint8_t* out)> call;
    // Empty when only the message id is checked. For requestFileTransfer and
    // saveLogfilesAndDebugImages the caller's record is both input and output, so the fill bytes
    // themselves are expected in the request.
    std::vector<Field> request;
    Wait wait;
    // Mostly 0. The tap-hold threshold has its double at 8, so its first output byte must be
    // patternByte(8) = 111.
    size_t replyOffset;  // where in the reply the output starts
    // Can be less than the record the caller passes: the glasses pose fills 104 of 352 bytes, and
    // the byte after them must still hold the fill.
    size_t outBytes;
    NoReply noReply;
};

// Built once and returned by reference. The order of the rows is the order in which requests are
// sent over one connection.
const std::vector<Case>& waitingCases()
{
    static const std::vector<Case> cases = {
        {"getServerReady", C2S_GET_SERVER_READY,
         [](VexalClient& c, uint8_t* o) { return scalar<uint32_t>(o, [&](uint32_t& v) { return c.getServerReady(v); }); },
         {}, Wait::Short, 0, 4, NoReply::Zeroed},
        {"getServerStatus", C2S_GET_SERVER_STATUS,
         [](VexalClient& c, uint8_t* o) { return c.getServerStatus(*reinterpret_cast<ServerStatusRecord*>(o)); }, {},
         Wait::Short, 0, 104, NoReply::Zeroed},
        {"getPoseState stylus", C2S_GET_STYLUS_POSE,
         [](VexalClient& c, uint8_t* o) { return c.getPoseState(0, as<352>(o), 7); }, {{0, i32(7)}}, Wait::Short, 0,
         352, NoReply::Kept},
        {"getPoseState glasses", C2S_GET_GLASSES_POSE,
         [](VexalClient& c, uint8_t* o) { return c.getPoseState(1, as<352>(o), 1); }, {{0, i32(1)}}, Wait::Short, 0,
         104, NoReply::Kept},
        {"getPoseState secondary", C2S_GET_SECONDARY_POSE,
         [](VexalClient& c, uint8_t* o) { return c.getSecondaryState(as<352>(o), 2); }, {{0, i32(2)}}, Wait::Short, 0,
         104, NoReply::Kept},
        {"getCameraTrackables stylus", C2S_GET_STYLUS_TRACKABLE,
         [](VexalClient& c, uint8_t* o) { return c.getCameraTrackables(0, as<10608>(o), 4); }, {{0, i32(4)}},
         Wait::Short, 0, 10608, NoReply::Kept},
        {"getCameraTrackables glasses", C2S_GET_GLASSES_TRACKABLE,
         [](VexalClient& c, uint8_t* o) { return c.getGlassesTrackable(as<10608>(o), 1); }, {{0, i32(1)}},
         Wait::Short, 0, 10608, NoReply::Kept},
        {"getCameraTrackables secondary", C2S_GET_SECONDARY_TRACKABLE,
         [](VexalClient& c, uint8_t* o) { return c.getCameraTrackables(2, as<10608>(o), 2); }, {{0, i32(2)}},
         Wait::Short, 0, 10608, NoReply::Kept},
        {"getStylusMotorState", C2S_GET_STYLUS_MOTOR,
         [](VexalClient& c, uint8_t* o) { return c.getStylusMotorState(as<24>(o), 5); }, {{0, i32(5)}}, Wait::Short,
         0, 24, NoReply::Zeroed},
        {"getStylusAlgorithm", C2S_GET_STYLUS_ALGORITHM,
         [](VexalClient& c, uint8_t* o) { return c.getStylusAlgorithm(as<8>(o), 6); }, {{0, i32(6)}}, Wait::Short, 0,
         8, NoReply::Zeroed},
        {"getStylusLedState", C2S_GET_STYLUS_LED,
         [](VexalClient& c, uint8_t* o) { return c.getStylusLedState(as<24>(o), 3); }, {{0, i32(3)}}, Wait::Short, 0,
         24, NoReply::Zeroed},
        {"getTrackingData", C2S_GET_TRACKING_DATA,
         [](VexalClient& c, uint8_t* o) { return c.getTrackingData(as<34372>(o)); }, {}, Wait::Short, 0, 34372,
         NoReply::Kept},
        {"getCameraLocation", C2S_GET_CAMERA_LOCATION,
         [](VexalClient& c, uint8_t* o) { return c.getCameraLocation(as<112>(o), 3); }, {{104, i32(3)}}, Wait::Short,
         0, 112, NoReply::Kept},
        {"getCameraInfo", C2S_GET_CAMERA_INFO,
         [](VexalClient& c, uint8_t* o) { return c.getCameraInfo(as<208>(o), 2); }, {{80, i32(2)}}, Wait::Short, 0,
         208, NoReply::Kept},
        {"getCameraImager", C2S_GET_CAMERA_IMAGER,
         [](VexalClient& c, uint8_t* o) { return c.getCameraImager(as<56>(o), 1); }, {{0, i32(1)}}, Wait::Short, 0,
         56, NoReply::Kept},
        {"getLeftRightDetectState", C2S_GET_LEFT_RIGHT_DETECT_STATE,
         [](VexalClient& c, uint8_t* o) { return c.getLeftRightDetectState(as<24>(o)); }, {}, Wait::Short, 0, 24,
         NoReply::Kept},
        {"getTrackingStatistics", C2S_GET_TRACKING_STATISTICS,
         [](VexalClient& c, uint8_t* o) { return c.getTrackingStatistics(as<400>(o)); }, {}, Wait::Short, 0, 400,
         NoReply::Kept},
        {"getTrackingFlags", C2S_GET_TRACKING_FLAGS,
         [](VexalClient& c, uint8_t* o) { return c.getTrackingFlags(as<16>(o)); }, {}, Wait::Short, 0, 16,
         NoReply::Kept},
        {"getServerInfo", C2S_GET_SERVER_INFO,
         [](VexalClient& c, uint8_t* o) { return c.getServerInfo(*reinterpret_cast<ServerInfoRecord*>(o)); }, {},
         Wait::Short, 0, 2724, NoReply::Kept},
        {"getSystemSerialNumber", C2S_GET_SYSTEM_SERIAL,
         [](VexalClient& c, uint8_t* o) { return c.getSystemSerialNumber(as<80>(o)); }, {}, Wait::Short, 0, 80,
         NoReply::Zeroed},
        {"getStylusSerialNumber", C2S_GET_STYLUS_SERIAL,
         [](VexalClient& c, uint8_t* o) { return c.getStylusSerialNumber(as<80>(o)); }, {}, Wait::Short, 0, 80,
         NoReply::Zeroed},
        {"get2dBlobCriteria stylus", C2S_GET_STYLUS_BLOB_CRITERIA,
         [](VexalClient& c, uint8_t* o) { return c.getStylusBlobCriteria(as<12>(o)); }, {}, Wait::Short, 0, 12,
         NoReply::Zeroed},
        {"get2dBlobCriteria glasses", C2S_GET_GLASSES_BLOB_CRITERIA,
         [](VexalClient& c, uint8_t* o) { return c.get2dBlobCriteria(1, as<12>(o)); }, {}, Wait::Short, 0, 12,
         NoReply::Zeroed},
        {"getMaxDeltaPosition", C2S_GET_MAX_DELTA_POSITION,
         [](VexalClient& c, uint8_t* o) { return c.getMaxDeltaPosition(as<12>(o)); }, {}, Wait::Short, 0, 12,
         NoReply::Zeroed},
        {"getStylusTapHoldThreshold", C2S_GET_TAP_HOLD_THRESHOLD,
         [](VexalClient& c, uint8_t* o) {
             // The getter takes a double, so it goes through scalar() to be compared as bytes.
             return scalar<double>(o, [&](double& v) { return c.getStylusTapHoldThreshold(v); });
         },
         {}, Wait::Short, 8, 8, NoReply::Zeroed},
        {"getMoveEventThreshold", C2S_GET_MOVE_EVENT_THRESHOLD,
         [](VexalClient& c, uint8_t* o) { return c.getMoveEventThreshold(as<12>(o)); }, {}, Wait::Short, 0, 12,
         NoReply::Zeroed},
        {"getSliderMoveEventDistanceThreshold", C2S_GET_SLIDER_MOVE_THRESHOLD,
         [](VexalClient& c, uint8_t* o) {
             // Unlike the tap-hold threshold, this double sits at the very start of the reply.
             return scalar<double>(o, [&](double& v) { return c.getSliderMoveEventDistanceThreshold(v); });
         },
         {}, Wait::Short, 0, 8, NoReply::Zeroed},
        {"getBlobGutter", C2S_GET_BLOB_GUTTER, [](VexalClient& c, uint8_t* o) { return c.getBlobGutter(2, as<20>(o)); },
         {{0, i32(2)}}, Wait::Short, 0, 20, NoReply::Zeroed},
        {"getRecordData", C2S_GET_RECORD_DATA, [](VexalClient& c, uint8_t* o) { return c.getRecordData(as<268>(o)); },
         {}, Wait::Short, 0, 268, NoReply::Zeroed},
        {"getReservedValue", C2S_GET_CLIENT_COUNT,
         [](VexalClient& c, uint8_t* o) {
             // The one scalar in the table that keeps its value when no reply comes; the others
             // are zeroed.
             return scalar<uint32_t>(o, [&](uint32_t& v) { return c.getReservedValue(v); });
         },
         {}, Wait::Short, 0, 4, NoReply::Kept},
        {"getVerificationData", C2S_GET_VERIFICATION_DATA,
         [](VexalClient& c, uint8_t* o) { return c.getVerificationData(as<35592>(o)); }, {}, Wait::Short, 0, 35592,
         NoReply::Kept},
        {"requestFileTransfer", C2S_FILE_TRANSFER,
         [](VexalClient& c, uint8_t* o) { return c.requestFileTransfer(as<312>(o)); },
         {{0, std::vector<uint8_t>(312, kFill)}}, Wait::Long, 0, 312, NoReply::Zeroed},
        {"saveLogfilesAndDebugImages", C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES,
         [](VexalClient& c, uint8_t* o) { return c.saveLogfilesAndDebugImages(as<6808>(o)); },
         {{0, std::vector<uint8_t>(6808, kFill)}}, Wait::Long, 0, 6808, NoReply::Zeroed},
    };
    return cases;
}

// Checks the last logged request with the row's id. Only the listed fields are compared, so other
// payload bytes may hold anything. The ASSERT leaves just this helper, and the calling loop goes
// on to its own checks.
void expectRequestFields(RequestLog& log, const Case& c)
{
    // A request that timed out may return before the server has looked at
    // it: wait for the server's record of it.
    kvtest::waitFor([&] { return log.last(c.id) != nullptr; });
    // Fetched again after the wait, which may have run out; the assertion then names the request
    // that never arrived.
    auto request = log.last(c.id);
    ASSERT_TRUE(request) << c.name << ": no message " << c.id;
    for (const Field& field : c.request)
        EXPECT_EQ(0, std::memcmp(request->payload + field.offset, field.bytes.data(), field.bytes.size()))
            << c.name << ": payload at +" << field.offset;
}

// Runs each row with a prompt reply and compares the whole output with the pattern, beginning at
// the row's reply offset.
TEST_F(RequestTable, EveryWaitingRequestSendsItsIdAndFieldsAndCopiesTheReply)
{
    auto client = connect();
    // The 64 extra bytes leave room for a check just behind an output, even one as large as a full
    // payload.
    std::vector<uint8_t> out(kIpcMaxPayloadSize + 64);
    for (const Case& c : waitingCases()) {
        SCOPED_TRACE(c.name);
        // The buffer is shared by all rows. Without a new fill, bytes from the row before could
        // pass for this row's output.
        std::fill(out.begin(), out.end(), kFill);
        ASSERT_TRUE(c.call(*client, out.data()));
        expectRequestFields(m_log, c);
        for (size_t i = 0; i < c.outBytes; ++i)
            ASSERT_EQ(out[i], patternByte(c.replyOffset + i)) << "output byte " << i;
        // Nothing beyond the output is written.
        EXPECT_EQ(out[c.outBytes], kFill);
    }
}

// A reply that comes after the short wait: requests with the short wait
// give up (zeroing or keeping their output); the long ones still get it.
TEST_F(RequestTable, ALateReplyTimesOutOnlyTheShortRequestsAndTheOutputIsZeroedOrKept)
{
    auto client = connect();
    // Set after connecting, though registration would not be delayed anyway: the script passes it
    // on before it looks at the mode.
    m_reply = Reply::Late;
    std::vector<uint8_t> out(kIpcMaxPayloadSize + 64);
    for (const Case& c : waitingCases()) {
        SCOPED_TRACE(c.name);
        std::fill(out.begin(), out.end(), kFill);
        // Replies to earlier rows may still arrive while this one waits. They must neither end its
        // wait nor reach its output.
        const bool ok = c.call(*client, out.data());
        expectRequestFields(m_log, c);
        // The reply at 800 ms is inside the 5000 ms wait. One byte is enough here, since 7 differs
        // from the fill and the full copy is compared in the test with prompt replies.
        if (c.wait == Wait::Long) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(out[0], patternByte(c.replyOffset));
            continue;
        }
        EXPECT_FALSE(ok);
        // A short request must fail, and the row tells which of the two allowed results its output
        // shows.
        const uint8_t expected = c.noReply == NoReply::Zeroed ? 0 : kFill;
        for (size_t i = 0; i < c.outBytes; ++i)
            ASSERT_EQ(out[i], expected) << "output byte " << i;
    }
}

// The late-reply test never lets a long request time out, so this one does. Both calls use the
// caller's record for input and output, and after a failure the input is gone as well: a caller
// that wants to try again must fill the record anew.
TEST_F(RequestTable, LongRequestsWithoutAReplyZeroTheCallersRecord)
{
    // Both long waits are cut to 300 ms, because each call here has to wait its full time.
    auto client = connect(300);
    m_reply = Reply::None;
    uint8_t transfer[312];
    std::memset(transfer, kFill, sizeof transfer);
    EXPECT_FALSE(client->requestFileTransfer(transfer));
    EXPECT_EQ(std::vector<uint8_t>(transfer, transfer + 312), std::vector<uint8_t>(312, 0));
    auto bundle = std::make_unique<uint8_t[]>(6808);
    std::memset(bundle.get(), kFill, 6808);
    // A heap pointer carries no size, so it has to be cast to the record type; the local array of
    // 312 bytes fits the parameter as it is.
    EXPECT_FALSE(client->saveLogfilesAndDebugImages(*reinterpret_cast<ByteRecord<6808>*>(bundle.get())));
    EXPECT_EQ(std::vector<uint8_t>(bundle.get(), bundle.get() + 6808), std::vector<uint8_t>(6808, 0));
}

// Needs neither server nor fixture. The other tests replace these values with shorter ones and
// would not notice a changed default: 1 second, 2.5 seconds and 90 seconds.
TEST(RequestTimeouts, DefaultsAreTheProductsWaits)
{
    const VexalClientTiming timing;
    EXPECT_EQ(timing.requestWaitMs, 1000);
    EXPECT_EQ(timing.leftRightDetectWaitMs, 2500);
    EXPECT_EQ(timing.longRequestWaitMs, 90000);
}

// Takes three flag getters through the same steps: a reply of 1, a reply of 2, then silence.
TEST_F(RequestTable, FlagRepliesAreTrueOnlyForOneAndKeptWithoutAReply)
{
    auto client = connect();
    struct Flag {
        uint32_t id;
        std::function<bool(VexalClient&, bool&)> call;
    };
    const Flag flags[] = {
        {C2S_GET_PING_ENABLE, [](VexalClient& c, bool& v) { return c.getPingEnable(v); }},
        {C2S_GET_USING_SECONDARY_INPUT, [](VexalClient& c, bool& v) { return c.getUsingSecondaryInputDevice(v); }},
        {C2S_GET_VERIFICATION_MODE, [](VexalClient& c, bool& v) { return c.getVerificationMode(v); }},
    };
    // Both are changed by the test while the script reads them on the server's thread.
    std::atomic<int32_t> answer{1};
    std::atomic<bool> silent{false};
    // Takes the place of the fixture's script, so m_reply has no effect here and nothing goes into
    // m_log.
    m_server.setScript([&](clienttest::FakeServer& server, const IpcMessage& request, int socket) {
        for (const Flag& flag : flags) {
            if (request.messageId != flag.id)
                continue;
            if (!silent.load()) {
                const int32_t value = answer.load();
                server.reply(socket, request, replyIdFor(request.messageId), &value, sizeof value);
            }
            // Claims the request even when silent, so nobody else answers it and the client runs
            // into its time-out.
            return true;
        }
        return false;
    });
    for (const Flag& flag : flags) {
        SCOPED_TRACE(flag.id);
        // Starts as false, so the true after the first call must have come from the reply.
        bool value = false;
        answer = 1;
        silent = false;
        EXPECT_TRUE(flag.call(*client, value));
        EXPECT_TRUE(value);
        // 2 is not zero, yet the flag must read false: the client compares with 1. The call itself
        // still succeeds, since a reply came.
        answer = 2;
        EXPECT_TRUE(flag.call(*client, value));
        EXPECT_FALSE(value);
        silent = true;
        // The reply of 2 left the flag false. Setting it to true first makes a getter that clears
        // its output on a time-out visible.
        value = true;
        EXPECT_FALSE(flag.call(*client, value));
        EXPECT_TRUE(value);
    }
}

// Both halves share one script that builds its replies by hand, because the fixture's pattern
// would give neither meaningful floats nor a chosen first field.
TEST_F(RequestTable, StylusDimensionsWidenTheTwoLengthsAndLeftRightDetectNeedsTheEchoedField)
{
    auto client = connect();
    // Below zero the script sends back the request's own first field; 0 or more is sent in its
    // place.
    std::atomic<int32_t> echo{-1};
    m_server.setScript([&](clienttest::FakeServer& server, const IpcMessage& request, int socket) {
        if (request.messageId == C2S_GET_STYLUS_DIMENSIONS) {
            m_log.record(request);
            // The first four bytes stay zero, and the two lengths follow as floats at 4 and 8.
            uint8_t reply[12] = {};
            const float a = 0.143f, b = -0.09626f;
            std::memcpy(reply + 4, &a, 4);
            std::memcpy(reply + 8, &b, 4);
            server.reply(socket, request, S2C_STYLUS_DIMENSIONS, reply, sizeof reply);
            return true;
        }
        if (request.messageId == C2S_SET_LEFT_RIGHT_DETECT) {
            m_log.record(request);
            uint8_t reply[24] = {};
            int32_t first;
            std::memcpy(&first, request.payload, 4);
            // Replaces the field only when the test has asked for a particular answer, so the
            // first setLeftRightDetect() call gets a true echo.
            if (echo.load() >= 0)
                first = echo.load();
            std::memcpy(reply, &first, 4);
            server.reply(socket, request, S2C_LEFT_RIGHT_DETECT_STATE, reply, sizeof reply);
            return true;
        }
        return false;
    });
    double first = 0, second = 0;
    ASSERT_TRUE(client->getStylusDimensions(first, second, 0));
    // The float nearest to 0.143, widened to double, is not the double 0.143. The expected value
    // therefore goes through float as well, or the comparison would fail.
    EXPECT_DOUBLE_EQ(first, static_cast<double>(0.143f));
    EXPECT_DOUBLE_EQ(second, static_cast<double>(-0.09626f));
    // The index passed as the last argument must turn up at the start of the payload.
    EXPECT_EQ(m_log.last(C2S_GET_STYLUS_DIMENSIONS)->payload[0], 0);

    // Only the first byte is set, so the leading 32-bit field reads as 1 and the echo of it is
    // accepted.
    uint8_t begin[24] = {1};
    EXPECT_TRUE(client->setLeftRightDetect(begin));
    echo = 0;  // the server answers "end" to a "begin"
    // A reply does arrive, but its first field is 0 where 1 was sent, so the call must fail
    // without any time-out being involved.
    EXPECT_FALSE(client->setLeftRightDetect(begin));
}

// An index outside the range must be refused by the client itself: 3 and -1 for poses, 3 for
// trackables, 2 for blob criteria. A false result alone could also mean a time-out, so the log is
// checked as well.
TEST_F(RequestTable, IndexSelectedRequestsOutsideTheirRangeSendNothing)
{
    auto client = connect();
    uint8_t pose[352] = {};
    uint8_t trackables[10608];
    uint8_t criteria[12] = {};
    EXPECT_FALSE(client->getPoseState(3, pose, 0));
    EXPECT_FALSE(client->getPoseState(-1, pose, 0));
    EXPECT_FALSE(client->getCameraTrackables(3, trackables, 0));
    EXPECT_FALSE(client->get2dBlobCriteria(2, criteria));
    EXPECT_FALSE(client->set2dBlobCriteria(2, criteria));
    // A request that is sent afterwards is the first the server sees.
    uint32_t flags = 0;
    // Its reply shows that the server has worked through everything sent before it, so a count of
    // 0 below is final and not merely early.
    EXPECT_TRUE(client->getServerReady(flags));
    for (uint32_t id : {C2S_GET_STYLUS_POSE, C2S_GET_GLASSES_POSE, C2S_GET_SECONDARY_POSE, C2S_GET_STYLUS_TRACKABLE,
                        C2S_GET_STYLUS_BLOB_CRITERIA, C2S_GET_GLASSES_BLOB_CRITERIA, C2S_SET_STYLUS_BLOB_CRITERIA,
                        C2S_SET_GLASSES_BLOB_CRITERIA})
        EXPECT_EQ(m_log.count(id), 0) << id;
}

// The client fills in this serial itself from its first display. The call still returns false when
// the server is silent, but the record is usable for that one field.
TEST_F(RequestTable, LcdSerialCarriesTheLocalDisplaySerialWithOrWithoutAReply)
{
    auto client = connect();
    m_reply = Reply::None;
    uint8_t record[80];
    std::memset(record, kFill, sizeof record);
    EXPECT_FALSE(client->getLcdSerialNumber(record));
    uint32_t serial;
    // The serial takes bytes 64 to 67 of the 80.
    std::memcpy(&serial, record + 64, 4);
    EXPECT_EQ(serial, client->getFirstDisplaySerialNumber());
    for (size_t i = 0; i < 80; ++i) {
        // The 64 bytes before the serial and the 12 after it must be zero, so none of the caller's
        // old contents may remain.
        if (i < 64 || i >= 68) {
            ASSERT_EQ(record[i], 0) << i;
        }
    }
}

// The answer is worked out by the client from a stylus pose reply, so the script builds such a
// pose with a valid flag, a button count and the button bits.
TEST_F(RequestTable, StylusButtonTestNeedsAValidStateAndAButtonBelowCountAndThree)
{
    auto client = connect();
    std::atomic<int32_t> valid{1};
    m_server.setScript([&](clienttest::FakeServer& server, const IpcMessage& request, int socket) {
        if (request.messageId != C2S_GET_STYLUS_POSE)
            return false;
        uint8_t state[352] = {};
        const int32_t v = valid.load();
        // The valid flag is a 32-bit field at 108; clearing it later makes the whole state
        // unusable.
        std::memcpy(state + 108, &v, 4);
        state[328] = 5;  // more buttons than the three the bits name
        // Binary 101: buttons 0 and 2 are pressed, button 1 is not.
        const uint32_t bits = 0x5;
        std::memcpy(state + 332, &bits, 4);
        server.reply(socket, request, S2C_STYLUS_POSE, state, sizeof state);
        return true;
    });
    // Hides the table's Case inside this test. The result says whether the question could be
    // answered, and pressed holds the answer.
    struct Case {
        uint32_t button;
        bool result;
        bool pressed;
    };
    // Button 3 is below the reported count of 5 but is still refused, because only three buttons
    // have a bit.
    const Case cases[] = {{0, true, true}, {1, true, false}, {2, true, true}, {3, false, false}};
    for (const Case& c : cases) {
        bool pressed = false;
        uint32_t count = 0, bits = 0;
        EXPECT_EQ(client->isStylusButtonPressed(pressed, c.button, &count, &bits, 0), c.result) << c.button;
        EXPECT_EQ(pressed, c.pressed) << c.button;
        // The count is filled in for the refused button too.
        EXPECT_EQ(count, 5u);
    }
    // Button 0 is down in the bits, yet the call must fail once the state is not valid. This call
    // also shows that the count and bits pointers may be null.
    valid = 0;
    bool pressed = false;
    EXPECT_FALSE(client->isStylusButtonPressed(pressed, 0, nullptr, nullptr, 0));
}

// A row for a request that is sent without waiting: there is no output, time-out or reply to
// describe, only the payload.
struct PostCase {
    const char* name;
    uint32_t id;
    std::function<bool(VexalClient&)> call;
    std::vector<Field> payload;
};

// Goes through the setters and commands that return as soon as the request is sent. The payload is
// the only thing to check, so each row lists the bytes the server must see.
TEST_F(RequestTable, PostedRequestsCarryTheirFieldsAndDoNotWait)
{
    auto client = connect();
    m_reply = Reply::None;  // a posted request needs no answer
    // The records are static so that the lambdas can use them without a capture. Where a record
    // begins with an index, its first four bytes are 9s that the client has to replace; if it sent
    // the record unchanged, the 9s would show.
    static const uint8_t r24[24] = {9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    static const uint8_t r8[8] = {9, 9, 9, 9, 1, 0, 0, 0};
    static uint8_t r56[56];
    static uint8_t r12[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    static uint8_t r20[20] = {9, 9, 9, 9, 5};
    static uint8_t r536[536];
    std::memset(r56, 0x11, sizeof r56);
    std::memset(r536, 0x22, sizeof r536);
    // Builds the expected payload: the caller's record with the index written over its first four
    // bytes. For r24 and index 1 that is 1, 0, 0, 0 and then 1, 2, 3 and so on from the record.
    // The record itself is not changed.
    auto withFirst = [](const uint8_t* record, size_t bytes, int32_t first) {
        std::vector<uint8_t> b(record, record + bytes);
        std::memcpy(b.data(), &first, 4);
        return b;
    };
    // Records without an index, such as r12 and r536, are expected byte for byte. The tap-hold
    // threshold has two fields, a zero at 0 and the double at 8, with the four bytes between them
    // left unchecked. Each id appears in one row only, which the count of 1 in the loop relies on.
    const std::vector<PostCase> cases = {
        {"setStylusMotorState", C2S_SET_STYLUS_MOTOR, [](VexalClient& c) { return c.setStylusMotorState(r24, 1); },
         {{0, withFirst(r24, 24, 1)}}},
        {"startStylusHapticEffect", C2S_SET_HAPTIC_EFFECT,
         [](VexalClient& c) { return c.startStylusHapticEffect(r24, 2); }, {{0, withFirst(r24, 24, 2)}}},
        {"setStylusAlgorithm", C2S_SET_STYLUS_ALGORITHM, [](VexalClient& c) { return c.setStylusAlgorithm(r8, 0); },
         {{0, withFirst(r8, 8, 0)}}},
        {"setStylusLedState", C2S_SET_STYLUS_LED, [](VexalClient& c) { return c.setStylusLedState(r24, 0); },
         {{0, withFirst(r24, 24, 0)}}},
        {"setCameraImager", C2S_SET_CAMERA_IMAGER, [](VexalClient& c) { return c.setCameraImager(r56, 3); },
         {{0, withFirst(r56, 56, 3)}}},
        {"setPingEnable", C2S_SET_PING_ENABLE, [](VexalClient& c) { return c.setPingEnable(false); }, {{0, i32(0)}}},
        {"saveDebugImages", C2S_SAVE_DEBUG_IMAGES, [](VexalClient& c) { return c.saveDebugImages(r536); },
         {{0, std::vector<uint8_t>(r536, r536 + 536)}}},
        {"setStylusBlobCriteria", C2S_SET_STYLUS_BLOB_CRITERIA,
         [](VexalClient& c) { return c.set2dBlobCriteria(0, r12); }, {{0, std::vector<uint8_t>(r12, r12 + 12)}}},
        {"setGlassesBlobCriteria", C2S_SET_GLASSES_BLOB_CRITERIA,
         [](VexalClient& c) { return c.setGlassesBlobCriteria(r12); }, {{0, std::vector<uint8_t>(r12, r12 + 12)}}},
        {"setMaxDeltaPosition", C2S_SET_MAX_DELTA_POSITION, [](VexalClient& c) { return c.setMaxDeltaPosition(r12); },
         {{0, std::vector<uint8_t>(r12, r12 + 12)}}},
        {"setStylusTapHoldThreshold", C2S_SET_TAP_HOLD_THRESHOLD,
         [](VexalClient& c) { return c.setStylusTapHoldThreshold(2.5); }, {{0, i32(0)}, {8, f64(2.5)}}},
        {"setMoveEventThreshold", C2S_SET_MOVE_EVENT_THRESHOLD,
         [](VexalClient& c) { return c.setMoveEventThreshold(r12); }, {{0, std::vector<uint8_t>(r12, r12 + 12)}}},
        {"setSliderMoveEventDistanceThreshold", C2S_SET_SLIDER_MOVE_THRESHOLD,
         [](VexalClient& c) { return c.setSliderMoveEventDistanceThreshold(0.25); }, {{0, f64(0.25)}}},
        {"setBlobGutter", C2S_SET_BLOB_GUTTER, [](VexalClient& c) { return c.setBlobGutter(2, r20); },
         {{0, withFirst(r20, 20, 2)}}},
        {"setRecordData", C2S_SET_RECORD_DATA, [](VexalClient& c) { return c.setRecordData(true); }, {{0, i32(1)}}},
        {"setVerificationMode", C2S_SET_VERIFICATION_MODE, [](VexalClient& c) { return c.setVerificationMode(true); },
         {{0, i32(1)}}},
        {"resetDisplay", C2S_REBOOT_VELMORA, [](VexalClient& c) { return c.resetDisplay(1); }, {{0, i32(1)}}},
        {"resetTracking", C2S_RESET_TRACKING, [](VexalClient& c) { return c.resetTracking(0); }, {{0, i32(0)}}},
        {"setDisplayGamma", C2S_SET_DISPLAY_GAMMA, [](VexalClient& c) { return c.setDisplayGamma(3); }, {{0, i32(3)}}},
        {"setDisplayOverdrive", C2S_SET_DISPLAY_OVERDRIVE, [](VexalClient& c) { return c.setDisplayOverdrive(2); },
         {{0, i32(2)}}},
        {"setStylusAccelRange", C2S_SET_STYLUS_ACCEL_RANGE, [](VexalClient& c) { return c.setStylusAccelRange(8); },
         {{0, i32(8)}}},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        // True means that the request was sent; with m_reply at None it cannot mean that it was
        // answered.
        ASSERT_TRUE(c.call(*client));
        // The call may return before the server's thread has seen the message, so the log is
        // polled before the payload is read.
        ASSERT_TRUE(kvtest::waitFor([&] { return m_log.count(c.id) == 1; }));
        auto request = m_log.last(c.id);
        for (const Field& field : c.payload)
            EXPECT_EQ(0, std::memcmp(request->payload + field.offset, field.bytes.data(), field.bytes.size()))
                << "payload at +" << field.offset;
    }
}

// The refusal has to come from the client: it returns false, logs the reason and leaves the
// server's log without the request.
TEST_F(RequestTable, ImageStreamRequestBeforeTheChannelExistsLogsAndSendsNothing)
{
    // Created before the client, so it is in place for whatever the client logs from its start.
    clienttest::LogCapture log;
    auto client = connect();
    EXPECT_FALSE(client->setMarlixDisplayImagesInternal(true));
    // The text is matched literally, so rewording the log message in the client means changing it
    // here too.
    EXPECT_TRUE(log.contains("Can't change display images state since no CamShmClient exists yet"));
    EXPECT_EQ(m_log.count(C2S_SET_CAMERA_IMAGE_STREAM), 0);
}

// Neither call hands any reply data to the caller: that a reply came is the whole result. The same
// calls are then made without a reply and must return false.
TEST_F(RequestTable, RefreshAndConvertEndTheirWaitOnAnEmptyReply)
{
    auto client = connect();
    EXPECT_TRUE(client->refreshXmlSettings("/tmp/x/Settings.xml"));
    // No polling is needed here, because the script records a request before it answers and the
    // call has already had its answer.
    auto request = m_log.last(C2S_REFRESH_XML_SETTINGS);
    ASSERT_TRUE(request);
    EXPECT_STREQ(reinterpret_cast<const char*>(request->payload), "/tmp/x/Settings.xml");
    // A 32-bit 1 followed by the text "/a", with the rest zero. The 269 bytes must reach the
    // server exactly as they are.
    uint8_t convert[269] = {1, 0, 0, 0, '/', 'a'};
    EXPECT_TRUE(client->convertTrackableFile(convert));
    EXPECT_EQ(0, std::memcmp(m_log.last(C2S_CONVERT_TRACKABLE_FILE)->payload, convert, sizeof convert));
    m_reply = Reply::None;
    // A null path must be tolerated; without a reply the result is false in any case.
    EXPECT_FALSE(client->refreshXmlSettings(nullptr));
    EXPECT_FALSE(client->convertTrackableFile(convert));
}

}  // namespace

namespace {

// A service control that touches no real service. restart() notes what it was given and returns a
// result chosen by the test, while exists() and version() report that there is nothing installed.
class RecordingService : public mvr::ServerServiceControl {
public:
    bool exists(const char*) override { return false; }
    void version(mvr::VersionEntry& entry, const char*) override { entry = mvr::VersionEntry{}; }
    int restart(int toggle, const std::vector<std::string>& arguments, const char*) override
    {
        // The test reads both lists under the same mutex, since a restart need not come from the
        // test's own thread.
        std::lock_guard lock(mutex);
        toggles.push_back(toggle);
        lastArguments = arguments;
        return result;
    }
    // Guards toggles and lastArguments.
    std::mutex mutex;
    // Gathers every call, whereas lastArguments is overwritten by each one, so this is where an
    // extra restart would show.
    std::vector<int> toggles;
    std::vector<std::string> lastArguments;
    // Returned by restart(); a test sets it to -1 to make the restart fail.
    int result = 0;
};

// The server's own start-up arguments go to the service restart; a count
// beyond the record's 25 texts is cut to 25.
TEST(RestartService, PassesTheServersArgumentsAndReconnects)
{
    clienttest::FakeServer server;
    // The number of arguments the server claims to have, changed by the test between restarts and
    // read on the server's thread.
    std::atomic<int32_t> count{2};
    server.setScript([&](clienttest::FakeServer& s, const mvr::IpcMessage& request, int socket) {
        if (request.messageId != mvr::C2S_GET_SERVER_PROCESS_INFO)
            return false;
        // Starts as zeros. The count goes at 0, and text i at 4 + 261 * i, so text 1 begins at 265
        // and the 25th ends at 6529.
        std::vector<uint8_t> record(mvr::kServerProcessInfoRecordSize, 0);
        const int32_t n = count.load();
        std::memcpy(record.data(), &n, 4);
        // All 25 texts are written whatever the count says. With a count of 2, "-ARG2=2" is in the
        // record but must not be passed on, so the count alone decides.
        for (int i = 0; i < 25; ++i)
            std::snprintf(reinterpret_cast<char*>(record.data() + 4 + 261 * i), 261, "-ARG%d=%d", i, i);
        s.reply(socket, request, mvr::S2C_SERVER_PROCESS_INFO, record.data(), record.size());
        return true;
    });
    ASSERT_TRUE(server.start());
    // Shared with the client, so the test can look into it while the client is using it.
    auto service = std::make_shared<RecordingService>();
    mvr::VexalClient client("Restart", "", "/tmp/c.kvl", "c", "", "KVTrackingServer.exe", "VexalIpc", false,
                            sctest::fastTiming(), service);
    mvr::VersionEntry serverVersion{}, version{};
    std::string text;
    ASSERT_TRUE(client.Start(serverVersion, version, text));
    ASSERT_TRUE(client.restartService());
    {
        std::lock_guard lock(service->mutex);
        // A list with a single entry also proves that the service was restarted just once.
        EXPECT_EQ(service->toggles, std::vector<int>{2500});
        EXPECT_EQ(service->lastArguments, (std::vector<std::string>{"-ARG0=0", "-ARG1=1"}));
    }
    // The reset manager registers again.
    ASSERT_TRUE(kvtest::waitFor([&] { return !client.isResetting() && server.count(mvr::C2S_REGISTER) == 2; }))
        << client.isResetting() << " " << server.count(mvr::C2S_REGISTER);

    // Far more than the record can hold. Taking the count as it is would make the client read past
    // the last text.
    count = 1000;
    ASSERT_TRUE(client.restartService());
    {
        std::lock_guard lock(service->mutex);
        EXPECT_EQ(service->lastArguments.size(), 25u);
    }
    // The reconnect from this restart must be over before the next one is asked for, or the two
    // would overlap.
    ASSERT_TRUE(kvtest::waitFor([&] { return !client.isResetting(); }));
    // A failure reported by the service control must come back to the caller as false.
    service->result = -1;
    EXPECT_FALSE(client.restartService());
}

}  // namespace
