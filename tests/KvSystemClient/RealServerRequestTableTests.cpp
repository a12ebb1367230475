// Every waiting request of the client core against the product server (its
// default parts, no board and no tracking module) on loopback: each is
// answered within its wait and its output holds what the server has in its
// own state, put there the way the tracking module or a client would; a
// request the server does not answer in this set-up fails as on a time-out.
// With the server's event thread held, every request times out and its
// output is zeroed or kept. Posted requests reach the server: a later get
// shows their effect.
#include "SystemClientTestSupport.h"
#include "TestSupport.h"

#include "ProductServer.h"
#include "ServerStylusAccess.h"

#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvVexalBase/Crc32.h"
#include "KvVexalBase/TrackingRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using namespace mvr;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFill = 0xCC;

// The request waits of the product: 1,000 ms, 2,500 ms for left/right
// detection, 90,000 ms for file transfers and log bundles.
enum class Wait { Short, LeftRight, Long };
enum class NoReply { Zeroed, Kept };

template <typename T> void put(Bytes& b, size_t offset, const T& v)
{
    std::memcpy(b.data() + offset, &v, sizeof v);
}

template <typename T> Bytes bytesOf(const T& v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + seed) & 0xFF);
    return b;
}

// A pose matrix that is finite and not the identity, different per seed.
void putMatrix(Bytes& b, size_t offset, float seed)
{
    for (int i = 0; i < 16; ++i)
        put<float>(b, offset + 4 * size_t(i), seed + 0.125f * static_cast<float>(i));
}

// A pose record as the tracking module posts it (key 0).
Bytes poseRecord(float seed)
{
    Bytes b(104, 0);
    putMatrix(b, 4, seed);
    put<uint32_t>(b, 68, 11u);
    put<uint32_t>(b, 72, 22u);
    put<uint32_t>(b, 76, 33u);
    put<float>(b, 80, 0.5f);
    put<double>(b, 88, static_cast<double>(seed) * 10.0);
    return b;
}

// A markers record of one marker (key 0, no point pairs).
Bytes markersRecord(float seed)
{
    Bytes b(kCameraTrackablesRecordSize, 0);
    put<int32_t>(b, 4 + 4, 7);
    put<float>(b, 4 + 12, seed);
    put<float>(b, 4 + 16, seed + 1.0f);
    put<float>(b, 4 + 20, seed + 2.0f);
    put<int32_t>(b, 10564, 1);
    return b;
}

// A camera location record with a valid pose matrix.
Bytes cameraLocationRecord(int cameraNumber)
{
    Bytes b = pattern(kCameraLocationRecordSize, static_cast<uint8_t>(cameraNumber));
    put<int32_t>(b, 0, 0);
    putMatrix(b, 4, static_cast<float>(cameraNumber) * 2.0f);
    return b;
}

// The record camera number of each client camera index (the camera
// numbering of the requests: 0, 1 glasses, 2, 3 stylus cameras).
constexpr int kCameraNumberOfClientIndex[4] = {3, 4, 1, 2};

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RealServerTable : public ::testing::Test {
public:
    void SetUp() override
    {
        m_server = std::make_unique<sctest::ProductServer>(m_dir);
        m_handler = dynamic_cast<IpcMsgHandlerServer*>(m_server->getMessageHandler());
        ASSERT_NE(m_handler, nullptr);
        m_stylus = sctest::ServerStylus::of(m_handler->stylusState(0));
        ASSERT_NE(m_stylus, nullptr);
        ASSERT_EQ(m_handler->tracking(), nullptr) << "these cases are for a server without tracking module";
    }

    void TearDown() override
    {
        m_client.reset();
        m_server.reset();
    }

    // A client with the product's request waits unless the test shortens
    // the long one.
    void connect(int longWaitMs = VexalClientTiming{}.longRequestWaitMs)
    {
        VexalClientTiming timing = sctest::fastTiming();
        timing.pingSilenceMs = 10 * 60 * 1000;
        timing.longRequestWaitMs = longWaitMs;
        m_client = std::make_unique<VexalClient>("RealServerTable", "", m_dir.file("client.kvl"), "c", "",
                                                 "KVTrackingServer.exe", "VexalIpc", false, timing,
                                                 std::make_shared<sctest::NoService>());
        VersionEntry server{}, version{};
        std::string text;
        ASSERT_TRUE(m_client->Start(server, version, text)) << text;
        // One round trip: the settings reload that the registration queued
        // on the server has run once this is answered.
        uint32_t flags = 0;
        ASSERT_TRUE(m_client->getServerReady(flags));
    }

    // Files a record the way the tracking module's results reach the server.
    void store(int recordId, const Bytes& payload)
    {
        // The server turns stored records by the display pitch: none here.
        m_handler->setPitchDegrees(0.0);
        auto message = std::make_unique<IpcMessage>();
        message->clear();
        message->messageId = static_cast<uint32_t>(recordId);
        std::memcpy(message->payload, payload.data(), payload.size());
        ASSERT_TRUE(m_handler->storeTrackingDataItemChecked(*message)) << "record " << recordId;
    }

    bool pingEnabledOnServer()
    {
        bool enabled = false;
        const auto ids = m_handler->clientIds();
        EXPECT_EQ(ids.size(), 1u);
        if (!ids.empty())
            m_handler->withClient(static_cast<uint32_t>(ids[0]), [&](ClientRecord& r) { enabled = r.pingEnabled; });
        return enabled;
    }

    kvtest::TempDir m_dir;
    std::unique_ptr<sctest::ProductServer> m_server;
    IpcMsgHandlerServer* m_handler = nullptr;
    std::unique_ptr<sctest::ServerStylus> m_stylus;
    std::unique_ptr<VexalClient> m_client;
};

using Fixture = RealServerTable;

template <size_t N> ByteRecord<N>& as(uint8_t* out)
{
    return *reinterpret_cast<ByteRecord<N>*>(out);
}

// Scalar outputs are kept in the first bytes of the output buffer.
template <typename T> std::function<bool(Fixture&, uint8_t*)> scalar(std::function<bool(VexalClient&, T&)> get)
{
    return [get](Fixture& f, uint8_t* out) {
        T value;
        std::memcpy(&value, out, sizeof value);
        const bool ok = get(*f.m_client, value);
        std::memcpy(out, &value, sizeof value);
        return ok;
    };
}

// A bool output as one byte 0 or 1; the caller's value before the call is
// the fill byte read as true, so a kept value reads back as 1.
std::function<bool(Fixture&, uint8_t*)> flag(std::function<bool(VexalClient&, bool&)> get)
{
    return [get](Fixture& f, uint8_t* out) {
        bool value = out[0] != 0;
        const bool ok = get(*f.m_client, value);
        out[0] = value ? 1 : 0;
        return ok;
    };
}

struct Case {
    const char* name;
    uint32_t id;
    Wait wait;
    size_t outBytes;
    NoReply noReply;
    // Puts the server into a known state (may be empty).
    std::function<void(Fixture&)> prepare;
    std::function<bool(Fixture&, uint8_t* out)> call;
    // What the output holds after the server's answer, from the server's
    // own state; nothing: the server does not answer in this set-up.
    std::function<std::optional<Bytes>(Fixture&)> answer;
    // Byte ranges [first, last) of the answer that change on the server by
    // themselves (running averages).
    std::vector<std::pair<size_t, size_t>> moving = {};
    bool isFlag = false;
    // Fields the call writes whether or not an answer came.
    std::function<void(Fixture&, Bytes&)> alwaysWritten = {};
};

// What the output holds when no answer came: zeros, or the caller's bytes.
Bytes noReplyOutput(Fixture& f, const Case& c)
{
    Bytes out(c.outBytes, c.noReply == NoReply::Zeroed ? 0 : (c.isFlag ? 1 : kFill));
    if (c.alwaysWritten)
        c.alwaysWritten(f, out);
    return out;
}

std::optional<Bytes> noAnswer(Fixture&)
{
    return std::nullopt;
}

std::vector<Case> waitingCases()
{
    std::vector<Case> cases = {
        {"getServerReady", C2S_GET_SERVER_READY, Wait::Short, 4, NoReply::Zeroed, {},
         scalar<uint32_t>([](VexalClient& c, uint32_t& v) { return c.getServerReady(v); }),
         [](Fixture& f) -> std::optional<Bytes> { return bytesOf(f.m_handler->serverStatus().ready); }},
        {"getServerStatus", C2S_GET_SERVER_STATUS, Wait::Short, 104, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getServerStatus(*reinterpret_cast<ServerStatusRecord*>(o)); },
         [](Fixture& f) -> std::optional<Bytes> { return bytesOf(f.m_handler->serverStatus()); },
         {{24, 64}, {80, 104}}},
        {"getPoseState stylus", C2S_GET_STYLUS_POSE, Wait::Short, 352, NoReply::Kept, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getStylusState(as<352>(o), 0); },
         [](Fixture& f) -> std::optional<Bytes> { return f.m_stylus->poseRecord(); }},
        {"getPoseState glasses", C2S_GET_GLASSES_POSE, Wait::Short, 104, NoReply::Kept,
         [](Fixture& f) { f.store(trackingPoseRecordId(kStoreGlasses), poseRecord(1.5f)); },
         [](Fixture& f, uint8_t* o) { return f.m_client->getGlassesState(as<352>(o), 0); },
         [](Fixture&) -> std::optional<Bytes> { return poseRecord(1.5f); }},
        {"getPoseState secondary", C2S_GET_SECONDARY_POSE, Wait::Short, 104, NoReply::Kept,
         [](Fixture& f) { f.store(trackingPoseRecordId(kStoreSecondary), poseRecord(-2.25f)); },
         [](Fixture& f, uint8_t* o) { return f.m_client->getSecondaryState(as<352>(o), 0); },
         [](Fixture&) -> std::optional<Bytes> { return poseRecord(-2.25f); }},
        {"getCameraTrackables stylus", C2S_GET_STYLUS_TRACKABLE, Wait::Short, kCameraTrackablesRecordSize,
         NoReply::Kept, [](Fixture& f) { f.store(trackingMarkersRecordId(kStoreStylus), markersRecord(0.25f)); },
         [](Fixture& f, uint8_t* o) { return f.m_client->getStylusTrackable(as<10608>(o), 0); },
         [](Fixture&) -> std::optional<Bytes> { return markersRecord(0.25f); }},
        {"getCameraTrackables glasses", C2S_GET_GLASSES_TRACKABLE, Wait::Short, kCameraTrackablesRecordSize,
         NoReply::Kept, [](Fixture& f) { f.store(trackingMarkersRecordId(kStoreGlasses), markersRecord(0.5f)); },
         [](Fixture& f, uint8_t* o) { return f.m_client->getGlassesTrackable(as<10608>(o), 0); },
         [](Fixture&) -> std::optional<Bytes> { return markersRecord(0.5f); }},
        {"getCameraTrackables secondary", C2S_GET_SECONDARY_TRACKABLE, Wait::Short, kCameraTrackablesRecordSize,
         NoReply::Kept, [](Fixture& f) { f.store(trackingMarkersRecordId(kStoreSecondary), markersRecord(0.75f)); },
         [](Fixture& f, uint8_t* o) { return f.m_client->getSecondaryTrackable(as<10608>(o), 0); },
         [](Fixture&) -> std::optional<Bytes> { return markersRecord(0.75f); }},
        {"getStylusMotorState", C2S_GET_STYLUS_MOTOR, Wait::Short, 24, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getStylusMotorState(as<24>(o), 0); },
         [](Fixture& f) -> std::optional<Bytes> { return f.m_stylus->motorRecord(); }},
        {"getStylusAlgorithm", C2S_GET_STYLUS_ALGORITHM, Wait::Short, 8, NoReply::Zeroed,
         [](Fixture& f) { f.m_stylus->setAlgorithmIndex(0); },
         [](Fixture& f, uint8_t* o) { return f.m_client->getStylusAlgorithm(as<8>(o), 0); },
         [](Fixture&) -> std::optional<Bytes> { return bytesOf(StylusAlgorithmRecord{0, 0}); }},
        {"getStylusLedState", C2S_GET_STYLUS_LED, Wait::Short, 24, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getStylusLedState(as<24>(o), 0); },
         [](Fixture& f) -> std::optional<Bytes> { return f.m_stylus->ledRecord(); }},
        {"getTrackingData", C2S_GET_TRACKING_DATA, Wait::Short, kTrackingDataRecordSize, NoReply::Kept,
         [](Fixture& f) { f.store(TRACKING_RECORD_BLOBS, pattern(kTrackingDataRecordSize, 3)); },
         [](Fixture& f, uint8_t* o) { return f.m_client->getTrackingData(as<34372>(o)); },
         [](Fixture&) -> std::optional<Bytes> { return pattern(kTrackingDataRecordSize, 3); }},
        {"getLeftRightDetectState", C2S_GET_LEFT_RIGHT_DETECT_STATE, Wait::Short, 24, NoReply::Kept, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getLeftRightDetectState(as<24>(o)); },
         // Without a board the detector's state is all zeros.
         [](Fixture&) -> std::optional<Bytes> { return Bytes(24, 0); }},
        {"getTrackingStatistics", C2S_GET_TRACKING_STATISTICS, Wait::Short, 400, NoReply::Kept,
         [](Fixture& f) { f.store(TRACKING_RECORD_STATISTICS, pattern(400, 5)); },
         [](Fixture& f, uint8_t* o) { return f.m_client->getTrackingStatistics(as<400>(o)); },
         [](Fixture&) -> std::optional<Bytes> { return pattern(400, 5); }},
        {"getTrackingFlags", C2S_GET_TRACKING_FLAGS, Wait::Short, 16, NoReply::Kept, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getTrackingFlags(as<16>(o)); },
         // No module: no tracker, no secondary device; one stylus state.
         [](Fixture&) -> std::optional<Bytes> { return bytesOf(TrackingFlagsRecord{0, 1, 0, 0}); }},
        {"getServerInfo", C2S_GET_SERVER_INFO, Wait::Short, sizeof(ServerInfoRecord), NoReply::Kept, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getServerInfo(*reinterpret_cast<ServerInfoRecord*>(o)); },
         [](Fixture& f) -> std::optional<Bytes> { return bytesOf(f.m_handler->serverInfo()); }},
        {"getPingEnable", C2S_GET_PING_ENABLE, Wait::Short, 1, NoReply::Kept, {},
         flag([](VexalClient& c, bool& v) { return c.getPingEnable(v); }),
         [](Fixture& f) -> std::optional<Bytes> { return Bytes{uint8_t(f.pingEnabledOnServer() ? 1 : 0)}; }, {},
         true},
        {"getSystemSerialNumber", C2S_GET_SYSTEM_SERIAL, Wait::Short, 80, NoReply::Zeroed,
         [](Fixture& f) {
             SerialNumberRecord system{}, lcd{}, stylus{};
             std::snprintf(system.text, sizeof system.text, "SYS-0042");
             std::snprintf(lcd.text, sizeof lcd.text, "LCD-0077");
             f.m_handler->setSerialNumbers(system, lcd, stylus);
         },
         [](Fixture& f, uint8_t* o) { return f.m_client->getSystemSerialNumber(as<80>(o)); },
         [](Fixture&) -> std::optional<Bytes> {
             SerialNumberRecord record{};
             std::snprintf(record.text, sizeof record.text, "SYS-0042");
             return bytesOf(record);
         }},
        {"getStylusSerialNumber", C2S_GET_STYLUS_SERIAL, Wait::Short, 80, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getStylusSerialNumber(as<80>(o)); },
         // Without a board the stylus memory is empty: model and serial 0.
         [](Fixture& f) -> std::optional<Bytes> {
             SerialNumberRecord record{};
             std::snprintf(record.text, sizeof record.text, "%s", formatStylusSerialText(0, 0).c_str());
             record.stylusType = f.m_stylus->stylusType();
             return bytesOf(record);
         }},
        {"getLcdSerialNumber", C2S_GET_LCD_SERIAL, Wait::Short, 80, NoReply::Zeroed,
         [](Fixture& f) {
             SerialNumberRecord system{}, lcd{}, stylus{};
             std::snprintf(lcd.text, sizeof lcd.text, "LCD-0077");
             f.m_handler->setSerialNumbers(system, lcd, stylus);
         },
         [](Fixture& f, uint8_t* o) { return f.m_client->getLcdSerialNumber(as<80>(o)); },
         // The display serial of this computer replaces the u32 at 64.
         [](Fixture& f) -> std::optional<Bytes> {
             SerialNumberRecord record{};
             std::snprintf(record.text, sizeof record.text, "LCD-0077");
             record.stylusSerial = f.m_client->getFirstDisplaySerialNumber();
             return bytesOf(record);
         },
         {}, false, [](Fixture& f, Bytes& out) { put<uint32_t>(out, 64, f.m_client->getFirstDisplaySerialNumber()); }},
        // Without a module the blob criteria and the position delta are zeros.
        {"get2dBlobCriteria stylus", C2S_GET_STYLUS_BLOB_CRITERIA, Wait::Short, 12, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getStylusBlobCriteria(as<12>(o)); },
         [](Fixture&) -> std::optional<Bytes> { return Bytes(12, 0); }},
        {"get2dBlobCriteria glasses", C2S_GET_GLASSES_BLOB_CRITERIA, Wait::Short, 12, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getGlassesBlobCriteria(as<12>(o)); },
         [](Fixture&) -> std::optional<Bytes> { return Bytes(12, 0); }},
        {"getMaxDeltaPosition", C2S_GET_MAX_DELTA_POSITION, Wait::Short, 12, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getMaxDeltaPosition(as<12>(o)); },
         [](Fixture&) -> std::optional<Bytes> { return Bytes(12, 0); }},
        {"getStylusTapHoldThreshold", C2S_GET_TAP_HOLD_THRESHOLD, Wait::Short, 8, NoReply::Zeroed,
         [](Fixture& f) { f.m_stylus->setTapHoldThresholdMs(750.0); },
         scalar<double>([](VexalClient& c, double& v) { return c.getStylusTapHoldThreshold(v); }),
         [](Fixture&) -> std::optional<Bytes> { return bytesOf(0.75); }},
        {"getMoveEventThreshold", C2S_GET_MOVE_EVENT_THRESHOLD, Wait::Short, 12, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getMoveEventThreshold(as<12>(o)); },
         [](Fixture& f) -> std::optional<Bytes> { return bytesOf(f.m_handler->moveEventThresholds()); }},
        {"getSliderMoveEventDistanceThreshold", C2S_GET_SLIDER_MOVE_THRESHOLD, Wait::Short, 8, NoReply::Zeroed, {},
         scalar<double>([](VexalClient& c, double& v) { return c.getSliderMoveEventDistanceThreshold(v); }),
         [](Fixture& f) -> std::optional<Bytes> { return bytesOf(f.m_handler->sliderThreshold()); }},
        // The gutter comes from the module alone: no answer without one.
        {"getBlobGutter", C2S_GET_BLOB_GUTTER, Wait::Short, 20, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getBlobGutter(1, as<20>(o)); }, noAnswer},
        {"getRecordData", C2S_GET_RECORD_DATA, Wait::Short, 268, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) { return f.m_client->getRecordData(as<268>(o)); },
         [](Fixture& f) -> std::optional<Bytes> {
             RecordDataRecord record{};
             record.recording = f.m_handler->isRecording() ? 1 : 0;
             std::snprintf(record.path, sizeof record.path, "%s", f.m_handler->recordDataFileName().c_str());
             return bytesOf(record);
         }},
        {"getReservedValue", C2S_GET_CLIENT_COUNT, Wait::Short, 4, NoReply::Kept, {},
         scalar<uint32_t>([](VexalClient& c, uint32_t& v) { return c.getReservedValue(v); }),
         [](Fixture& f) -> std::optional<Bytes> { return bytesOf(static_cast<uint32_t>(f.m_handler->clientCount())); }},
        {"getUsingSecondaryInputDevice", C2S_GET_USING_SECONDARY_INPUT, Wait::Short, 1, NoReply::Kept, {},
         flag([](VexalClient& c, bool& v) { return c.getUsingSecondaryInputDevice(v); }),
         [](Fixture&) -> std::optional<Bytes> { return Bytes{0}; }, {}, true},
        {"getVerificationMode", C2S_GET_VERIFICATION_MODE, Wait::Short, 1, NoReply::Kept, {},
         flag([](VexalClient& c, bool& v) { return c.getVerificationMode(v); }),
         [](Fixture&) -> std::optional<Bytes> { return Bytes{0}; }, {}, true},
        // Verification data come from the module alone.
        {"getVerificationData", C2S_GET_VERIFICATION_DATA, Wait::Short, kVerificationDataRecordSize, NoReply::Kept,
         {}, [](Fixture& f, uint8_t* o) { return f.m_client->getVerificationData(as<35592>(o)); }, noAnswer},
        {"getStylusDimensions", C2S_GET_STYLUS_DIMENSIONS, Wait::Short, 16, NoReply::Kept,
         [](Fixture& f) { f.m_stylus->setDimensions(0.1625f, 0.0375f); },
         [](Fixture& f, uint8_t* o) {
             double v[2];
             std::memcpy(v, o, sizeof v);
             const bool ok = f.m_client->getStylusDimensions(v[0], v[1], 0);
             std::memcpy(o, v, sizeof v);
             return ok;
         },
         [](Fixture& f) -> std::optional<Bytes> {
             const auto [first, second] = f.m_stylus->dimensions();
             Bytes b(16);
             put<double>(b, 0, first);
             put<double>(b, 8, second);
             return b;
         }},
        // Without a board the server answers an "end" with zeros, which
        // echoes the request's first field.
        {"setLeftRightDetect end", C2S_SET_LEFT_RIGHT_DETECT, Wait::LeftRight, 0, NoReply::Kept, {},
         [](Fixture& f, uint8_t*) {
             const uint8_t end[kLeftRightStateRecordSize] = {};
             return f.m_client->setLeftRightDetect(end);
         },
         [](Fixture&) -> std::optional<Bytes> { return Bytes{}; }},
        // The server's own settings exported to a file: the answer is the
        // request with the result, the file's length and its checksum.
        {"requestFileTransfer", C2S_FILE_TRANSFER, Wait::Long, sizeof(BfinFileTransferRecord), NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) {
             BfinFileTransferRecord request{};
             request.direction = 1;
             request.kind = 9;
             std::snprintf(request.path, sizeof request.path, "%s", f.m_dir.file("exported.xml").c_str());
             std::memcpy(o, &request, sizeof request);
             return f.m_client->requestFileTransfer(as<312>(o));
         },
         [](Fixture& f) -> std::optional<Bytes> {
             BfinFileTransferRecord answer{};
             answer.direction = 1;
             answer.kind = 9;
             std::snprintf(answer.path, sizeof answer.path, "%s", f.m_dir.file("exported.xml").c_str());
             const std::string text = fileText(f.m_dir.file("exported.xml"));
             EXPECT_FALSE(text.empty());
             answer.result = 1;
             answer.length = static_cast<uint32_t>(text.size());
             initCrcTable();
             answer.crc = crc32Words(text.data(), static_cast<int>(text.size()));
             return bytesOf(answer);
         }},
        // Without a board and a module the bundle fails at once: an empty
        // result record replaces the request.
        {"saveLogfilesAndDebugImages", C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES, Wait::Long, 6808, NoReply::Zeroed, {},
         [](Fixture& f, uint8_t* o) {
             std::memset(o, 0, 6808);
             std::snprintf(reinterpret_cast<char*>(o) + 12, 261, "%s", f.m_dir.path().c_str());
             return f.m_client->saveLogfilesAndDebugImages(as<6808>(o));
         },
         [](Fixture&) -> std::optional<Bytes> { return Bytes(6808, 0); }},
        {"convertTrackableFile", C2S_CONVERT_TRACKABLE_FILE, Wait::Short, 0, NoReply::Kept, {},
         [](Fixture& f, uint8_t*) {
             uint8_t request[kTrackableConvertRecordSize] = {1};
             return f.m_client->convertTrackableFile(request);
         },
         noAnswer},
        // Last: the server reloads its settings from the file it is given.
        {"refreshXmlSettings", C2S_REFRESH_XML_SETTINGS, Wait::Short, 0, NoReply::Kept, {},
         [](Fixture& f, uint8_t*) {
             return f.m_client->refreshXmlSettings(f.m_dir.file("kvtracker_settings.xml").c_str());
         },
         [](Fixture&) -> std::optional<Bytes> { return Bytes{}; }},
    };

    // The camera requests, one case per client camera: the index goes at
    // its own offset, and the answer is the record of that camera.
    static const char* const kLocation[4] = {"getCameraLocation 0", "getCameraLocation 1", "getCameraLocation 2",
                                             "getCameraLocation 3"};
    static const char* const kInfo[4] = {"getCameraInfo 0", "getCameraInfo 1", "getCameraInfo 2", "getCameraInfo 3"};
    static const char* const kImager[4] = {"getCameraImager 0", "getCameraImager 1", "getCameraImager 2",
                                           "getCameraImager 3"};
    auto storeCameras = [](Fixture& f) {
        for (int n = 1; n <= 4; ++n) {
            f.store(100 * n + TRACKING_RECORD_CAMERA_LOCATION, cameraLocationRecord(n));
            f.store(100 * n + TRACKING_RECORD_CAMERA_INFO, pattern(kCameraInfoRecordSize, uint8_t(10 * n)));
            f.store(100 * n + TRACKING_RECORD_CAMERA_IMAGER, pattern(kCameraImagerRecordSize, uint8_t(20 * n)));
        }
    };
    for (int32_t c = 0; c < 4; ++c) {
        const int n = kCameraNumberOfClientIndex[c];
        cases.push_back({kLocation[c], C2S_GET_CAMERA_LOCATION, Wait::Short, kCameraLocationRecordSize,
                         NoReply::Kept, storeCameras,
                         [c](Fixture& f, uint8_t* o) { return f.m_client->getCameraLocation(as<112>(o), c); },
                         [n](Fixture&) -> std::optional<Bytes> { return cameraLocationRecord(n); }});
        cases.push_back({kInfo[c], C2S_GET_CAMERA_INFO, Wait::Short, kCameraInfoRecordSize, NoReply::Kept,
                         storeCameras,
                         [c](Fixture& f, uint8_t* o) { return f.m_client->getCameraInfo(as<208>(o), c); },
                         [n](Fixture&) -> std::optional<Bytes> {
                             return pattern(kCameraInfoRecordSize, uint8_t(10 * n));
                         }});
        cases.push_back({kImager[c], C2S_GET_CAMERA_IMAGER, Wait::Short, kCameraImagerRecordSize, NoReply::Kept,
                         storeCameras,
                         [c](Fixture& f, uint8_t* o) { return f.m_client->getCameraImager(as<56>(o), c); },
                         [n](Fixture&) -> std::optional<Bytes> {
                             return pattern(kCameraImagerRecordSize, uint8_t(20 * n));
                         }});
    }
    return cases;
}

// The output against what it should hold; the moving bytes of an answer
// are not compared.
void expectOutput(const Case& c, const uint8_t* out, const Bytes& expected, bool answered = false)
{
    ASSERT_EQ(expected.size(), c.outBytes);
    for (size_t i = 0; i < c.outBytes; ++i) {
        bool moving = false;
        for (const auto& [first, last] : c.moving)
            moving = moving || (answered && i >= first && i < last);
        if (!moving) {
            ASSERT_EQ(out[i], expected[i]) << "output byte " << i;
        }
    }
}

TEST_F(RealServerTable, EveryWaitingRequestIsAnsweredWithTheServersStateInItsOutput)
{
    connect();
    std::vector<uint8_t> out(kIpcMaxPayloadSize + 64);
    for (const Case& c : waitingCases()) {
        SCOPED_TRACE(c.name);
        if (c.prepare)
            c.prepare(*this);
        std::fill(out.begin(), out.end(), kFill);
        const bool ok = c.call(*this, out.data());
        const std::optional<Bytes> answer = c.answer(*this);
        if (!answer) {
            // Not answered here: the call fails as on a time-out.
            EXPECT_FALSE(ok);
            expectOutput(c, out.data(), noReplyOutput(*this, c));
            continue;
        }
        ASSERT_TRUE(ok);
        expectOutput(c, out.data(), *answer, true);
        // Nothing beyond the output is written.
        EXPECT_EQ(out[c.outBytes], kFill);
    }
    // Still the one registered client.
    EXPECT_EQ(m_handler->clientCount(), 1);
}

// The server's event thread held (it handles every request under the
// handler's lock): each request gives up after its wait and leaves its
// output zeroed or kept. The long wait is shortened here; the product's
// waits are the defaults checked with the fake server.
TEST_F(RealServerTable, WithTheServerHeldEveryRequestTimesOutAndItsOutputIsZeroedOrKept)
{
    connect(2000);
    std::vector<uint8_t> out(kIpcMaxPayloadSize + 64);
    for (const Case& c : waitingCases()) {
        SCOPED_TRACE(c.name);
        if (c.prepare)
            c.prepare(*this);
        std::fill(out.begin(), out.end(), kFill);
        bool ok = true;
        {
            std::lock_guard hold(m_handler->lock());
            ok = c.call(*this, out.data());
        }
        EXPECT_FALSE(ok);
        expectOutput(c, out.data(), noReplyOutput(*this, c));
    }
    // Released, the server answers again.
    uint32_t flags = 0;
    EXPECT_TRUE(m_client->getServerReady(flags));
    EXPECT_EQ(m_handler->clientCount(), 1);
}

// Without a board the server answers a detection "begin" at once with
// zeros: the echo differs from the request, so the call fails, and the
// server keeps the detection for later.
TEST_F(RealServerTable, ALeftRightBeginWithoutABoardIsAnsweredWithZerosAndKeptForLater)
{
    connect();
    ASSERT_FALSE(m_server->isLrDetectNeeded());
    const uint8_t begin[kLeftRightStateRecordSize] = {1};
    EXPECT_FALSE(m_client->setLeftRightDetect(begin));
    EXPECT_TRUE(kvtest::waitFor([&] { return m_server->isLrDetectNeeded(); }));
}

struct PostCase {
    const char* name;
    std::function<bool(VexalClient&)> post;
    // True once a later get shows the effect on the server.
    std::function<bool(Fixture&)> effect;
};

TEST_F(RealServerTable, PostedRequestsReachTheServerAndALaterGetShowsTheirEffect)
{
    connect();
    m_handler->setRecordFolder(m_dir.path());
    const std::vector<PostCase> cases = {
        {"setStylusAlgorithm",
         [](VexalClient& c) {
             const uint8_t record[8] = {9, 9, 9, 9, 1, 0, 0, 0};  // Kalman
             return c.setStylusAlgorithm(record, 0);
         },
         [](Fixture& f) {
             uint8_t record[8] = {};
             int32_t algorithm = -1;
             const bool ok = f.m_client->getStylusAlgorithm(record, 0);
             std::memcpy(&algorithm, record + 4, 4);
             return ok && algorithm == 1 && f.m_stylus->algorithmIndex() == 1;
         }},
        {"setStylusTapHoldThreshold", [](VexalClient& c) { return c.setStylusTapHoldThreshold(0.625); },
         [](Fixture& f) {
             double seconds = 0;
             return f.m_client->getStylusTapHoldThreshold(seconds) && seconds == 0.625 &&
                    f.m_stylus->tapHoldThresholdMs() == 625.0;
         }},
        {"setMoveEventThreshold",
         [](VexalClient& c) {
             const MoveEventThresholdRecord record{0.02f, 5.0f, 0.25f};
             return c.setMoveEventThreshold(*reinterpret_cast<const ByteRecord<12>*>(&record));
         },
         [](Fixture& f) {
             MoveEventThresholdRecord back{};
             return f.m_client->getMoveEventThreshold(*reinterpret_cast<ByteRecord<12>*>(&back)) &&
                    back.distance == 0.02f && back.angleDegrees == 5.0f && back.timeSeconds == 0.25f &&
                    f.m_handler->monitorPeriodMs() == 250;
         }},
        {"setSliderMoveEventDistanceThreshold", [](VexalClient& c) { return c.setSliderMoveEventDistanceThreshold(0.125); },
         [](Fixture& f) {
             double distance = 0;
             return f.m_client->getSliderMoveEventDistanceThreshold(distance) && distance == 0.125;
         }},
        {"setRecordData", [](VexalClient& c) { return c.setRecordData(true); },
         [](Fixture& f) {
             RecordDataRecord record{};
             if (!f.m_client->getRecordData(*reinterpret_cast<ByteRecord<268>*>(&record)))
                 return false;
             const std::string path = record.path;
             return record.recording == 1 && path.rfind(f.m_dir.path(), 0) == 0 &&
                    path.size() > 4 && path.substr(path.size() - 4) == ".tid";
         }},
        {"setPingEnable off", [](VexalClient& c) { return c.setPingEnable(false); },
         [](Fixture& f) {
             bool enabled = true;
             return f.m_client->getPingEnable(enabled) && !enabled && !f.pingEnabledOnServer();
         }},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.post(*m_client));
        EXPECT_TRUE(kvtest::waitFor([&] { return c.effect(*this); }));
    }
    EXPECT_TRUE(m_client->setRecordData(false));
    EXPECT_TRUE(kvtest::waitFor([&] { return !m_handler->isRecording(); }));
}

}  // namespace
