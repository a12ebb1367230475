// The simulated board checked byte for byte against hand-written packets,
// through a raw socket, so that host tests built on it stand on known ground.
#include "BoardSimulator/BoardSimulator.h"
#include "RawClient.h"
#include "TestSupport.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

using kvtest::hex;
using kvtest::RawBytes;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh simulator with one raw client already connected, so connection numbers,
// request counts and protocol errors start from the same point every time.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion here keeps the test body from running, so no test goes on without a
        // listening simulator and a link.
        ASSERT_TRUE(sim.start()) << sim.lastError();
        ASSERT_TRUE(client.connect(sim.port()));
        // A TCP connect can complete before the simulator has taken up the connection. Tests that
        // let the board speak first need it registered, hence the wait.
        ASSERT_TRUE(sim.waitForConnection());
    }
    // Returns the next packet on the link without matching it to the request. An unexpected packet
    // sent earlier is therefore returned in place of the answer and fails the caller's comparison.
    RawBytes exchange(const std::string& request)
    {
        EXPECT_TRUE(client.send(hex(request)));
        return client.readPacket();
    }
    // Port 0 lets the system pick a free port, which is why SetUp asks sim.port() only after
    // start().
    kvsim::BoardSimulator sim{kvsim::BoardSimulator::Options{"127.0.0.1", 0, 0, std::chrono::milliseconds(1)}};
    kvtest::RawClient client;
};

TEST(SimulatorChecksum, WordWiseCrcVectors)
{
    struct Case {
        std::string text;
        uint32_t crc;
    };
    // The vectors pin how length matters. Three bytes leave the start value 0xFFFFFFFF, as the
    // empty text does; "abcd" gives its own little-endian word 0x64636261, and a ninth byte after
    // "abcdefgh" changes the result. The last vector returns in the file transfer test.
    const Case cases[] = {
        {"", 0xFFFFFFFF},         {"abc", 0xFFFFFFFF},      {"abcd", 0x64636261},
        {"abcdefgh", 0x64636261}, {"abcdefghi", 0x61EC4D50}, {"123456789", 0x043D25B6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvsim::fileCrc(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.crc) << c.text;
}

TEST_F(SimulatorTest, AnswersEveryQueryWithTheBoardsLayout)
{
    sim.setClockBase(0);
    struct Case {
        const char* what;
        std::string request;
        std::string answer;
    };
    // Requests and answers share a 12-byte header: signature, id and payload length, the last two
    // little-endian. Answer ids have the top bit set, so 04000080 is 0x80000004. The order of the
    // rows matters: "motor state" expects the four words that "motor on" stored just before it.
    // The clock answer returns six of the seven words sent, so 0x1C bytes go out and 0x18 come
    // back.
    const Case cases[] = {
        {"ping", "2D564D2D 00000000 00000000", "2D564D2D 00000080 00000000"},
        {"stylus type", "2D564D2D 08000000 00000000", "2D564D2D 04000080 04000000 08000000"},
        {"eeprom", "2D564D2D 09000000 00000000",
         "2D564D2D 05000080 34000000 01000000 5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A"
         "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A"},
        {"power button", "2D564D2D 12000000 04000000 01000000", "2D564D2D 09000080 04000000 01000000"},
        {"usb track off", "2D564D2D 14000000 04000000 00000000", "2D564D2D 0B000080 04000000 00000000"},
        {"lr detect", "2D564D2D 18000000 04000000 01000000", "2D564D2D 0F000080 08000000 01000000 00000000"},
        {"accel 8g 400Hz", "2D564D2D 1A000000 08000000 02000000 06000000",
         "2D564D2D 11000080 0C000000 01000000 02000000 06000000"},
        {"capabilities", "2D564D2D 1F000000 00000000", "2D564D2D 16000080 04000000 01000000"},
        {"reboot", "2D564D2D 13000000 04000000 00000000", "2D564D2D 0A000080 04000000 00000000"},
        {"rtc", "2D564D2D 10000000 1C000000 EA070000 0C000000 13000000 01000000 02000000 03000000 C8010000",
         "2D564D2D 08000080 18000000 EA070000 0C000000 13000000 01000000 02000000 03000000"},
        {"motor on", "2D564D2D 0C000000 10000000 01000000 64000000 C8000000 32000000",
         "2D564D2D 12000080 04000000 01000000"},
        {"motor state", "2D564D2D 19000000 00000000",
         "2D564D2D 10000080 10000000 01000000 64000000 C8000000 32000000"},
    };
    // All rows run over one connection, so the rows after "reboot" also show that this request
    // leaves the link up.
    for (const auto& c : cases)
        EXPECT_EQ(exchange(c.request), hex(c.answer)) << c.what;
}

TEST_F(SimulatorTest, VersionAndExtendedEepromRecords)
{
    RawBytes v = exchange("2D564D2D 0D000000 00000000");
    // The payload is 0x300 = 768 bytes, six text fields of 128 bytes each.
    ASSERT_EQ(v.size(), 12u + 768u);
    EXPECT_EQ(RawBytes(v.begin(), v.begin() + 12), hex("2D564D2D 06000080 00030000"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[12])), "Fenna SIM-0001");
    // Field 5 starts at 12 + 5 * 128 = 652. Only its first six characters are compared, so the
    // rest of the text may change without breaking the test.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[12 + 5 * 128])).substr(0, 6), "1a.03-");
    // The last byte of the first field must be zero, so that a reader taking the field as a C
    // string stops inside it.
    EXPECT_EQ(v[12 + 128 - 1], 0);

    RawBytes e = exchange("2D564D2D 1E000000 00000000");
    ASSERT_EQ(e.size(), 12u + 456u);
    EXPECT_EQ(RawBytes(e.begin(), e.begin() + 16), hex("2D564D2D 15000080 C8010000 01000000"));
    EXPECT_EQ(RawBytes(e.begin() + 12 + 8, e.begin() + 12 + 10), hex("0200"));
    // Offsets count from the payload, after the 12 header bytes. The two 16-bit values are
    // little-endian: 8403 is 0x0384 = 900 and B603 is 0x03B6 = 950.
    EXPECT_EQ(RawBytes(e.begin() + 12 + 56, e.begin() + 12 + 64), hex("02000000 8403 B603"));
}

TEST_F(SimulatorTest, TimeSyncEchoesHostTimeAndStampsBoardTicks)
{
    sim.setClockBase(0xFFFFFFFFFFFFFF00ull);  // close to the wrap of the counter
    // The payload is 32 bytes: eight bytes of host time and 24 zero bytes, written as 48 hex
    // digits. The answer has the same length and repeats the host time, with the board's two tick
    // values in the next 16 bytes.
    RawBytes a = exchange("2D564D2D 1B000000 20000000 0000000000 4A9340" + std::string(48, '0'));
    ASSERT_EQ(a.size(), 44u);
    EXPECT_EQ(RawBytes(a.begin(), a.begin() + 20), hex("2D564D2D 13000080 20000000 0000000000 4A9340"));
    uint64_t rx = 0, tx = 0;
    // Builds both little-endian tick values from their highest byte down: receive time at offset
    // 20, send time at 28.
    for (int i = 7; i >= 0; --i) {
        rx = rx << 8 | a[20 + size_t(i)];
        tx = tx << 8 | a[28 + size_t(i)];
    }
    EXPECT_GE(rx - 0xFFFFFFFFFFFFFF00ull, 0u);
    // The unsigned difference stays right across the wrap. The base lies 256 ticks below it, so a
    // reading of 0x10 gives 0x110 = 272 ticks elapsed. At 2 ns a tick, 5,000,000,000 ticks are 10
    // s.
    EXPECT_LT(rx - 0xFFFFFFFFFFFFFF00ull, 5'000'000'000ull);  // within 10 s of the base
    EXPECT_EQ(tx - rx, 0u) << "no delay configured";
    EXPECT_EQ(RawBytes(a.begin() + 36, a.end()), RawBytes(8, 0));
}

TEST_F(SimulatorTest, SettersWithoutAnswerAreRecordedAndSilent)
{
    const std::string silent[] = {
        "2D564D2D 07000000 08000000 06000000 71020000",  // stylus LEDs 6, 625
        "2D564D2D 0B000000 04000000 01000000",           // boolean 11
        "2D564D2D 0E000000 04000000 01000000",           // stylus power
        "2D564D2D 11000000 10000000 01000000 FF000000 00000000 00000000",
        "2D564D2D 16000000 04000000 03000000",  // overdrive
        "2D564D2D 17000000 04000000 02000000",  // gamma
        "2D564D2D 1C000000 0C000000 01000000 05000000 09000000",
    };
    for (const auto& s : silent)
        ASSERT_TRUE(client.send(hex(s)));
    // The ping closes the sequence. The link keeps its order, so if one of the setters had been
    // answered, that answer would be read here instead of the ping's.
    EXPECT_EQ(exchange("2D564D2D 00000000 00000000"), hex("2D564D2D 00000080 00000000"));
    auto ids = sim.requestIds();
    // The ids are the setters' second words in decimal (0B is 11, 1C is 28), in the order sent,
    // with the ping's 0 last.
    EXPECT_EQ(ids, (std::vector<uint32_t>{7, 11, 14, 17, 22, 23, 28, 0}));
    auto leds = sim.requests(kvsim::req::StylusLeds);
    ASSERT_EQ(leds.size(), 1u);
    // u32 takes a byte offset into the payload: 06000000 at 0 is 6, and 71020000 at 4 is 0x0271 =
    // 625.
    EXPECT_EQ(leds[0].u32(0), 6u);
    EXPECT_EQ(leds[0].u32(4), 625u);
    EXPECT_EQ(leds[0].connection, 1);
    EXPECT_LE(leds[0].arrival, sim.requests(0)[0].arrival);
}

TEST_F(SimulatorTest, RulesDropDelayAndChangeAnswers)
{
    // Three kinds of rule: one swallows a single ping, one replaces both the id and the payload of
    // an answer, and one only holds the answer back.
    kvsim::AnswerRule silence;
    silence.drop = true;
    silence.times = 1;
    sim.setAnswer(kvsim::req::Ping, silence);
    kvsim::AnswerRule wrongKind;
    wrongKind.messageId = kvsim::msg::UpTime;
    wrongKind.payload = kvsim::Bytes{9, 0, 0, 0};
    sim.setAnswer(kvsim::req::GetCapabilities, wrongKind);
    kvsim::AnswerRule late;
    late.delay = 300ms;
    sim.setAnswer(kvsim::req::StartupQueryB, late);

    ASSERT_TRUE(client.send(hex("2D564D2D 00000000 00000000")));  // dropped once
    // The first packet to arrive is the capabilities answer, which shows that the ping before it
    // got none. It carries the rule's UpTime id and the value 9.
    EXPECT_EQ(exchange("2D564D2D 1F000000 00000000"), hex("2D564D2D 0C000080 04000000 09000000"));
    EXPECT_EQ(exchange("2D564D2D 00000000 00000000"), hex("2D564D2D 00000080 00000000"));  // rule lapsed
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange("2D564D2D 08000000 00000000"), hex("2D564D2D 04000080 04000000 08000000"));
    // The limit lies 50 ms under the configured delay of 300 ms, so the check does not hang on
    // exact timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    // A dropped request is still recorded: one ping was swallowed and one answered.
    EXPECT_EQ(sim.requestCount(kvsim::req::Ping), 2u);
}

TEST_F(SimulatorTest, FileTransferAnswersCarryTheBoardFileChecksum)
{
    kvtest::TempDir files;
    kvtest::writeFile(files.file("logs.tar"), "123456789");
    // The simulator finds a transfer's file by its kind: entry 7 of the names, looked up under the
    // file root. The request below therefore has to use kind 7.
    sim.configure([&](kvsim::BoardState& s) {
        s.fileRoot = files.path();
        s.xferNames[7] = "logs.tar";
    });
    kvsim::Xfer begin;
    begin.action = 1;
    begin.direction = 1;
    begin.kind = 7;
    // 0x120 = 288 is the length of an encoded transfer record. The lambda turns its bytes into hex
    // digits, because exchange() takes text; t holds two digits and the closing zero.
    RawBytes a = exchange("2D564D2D 0F000000 20010000" + [&] {
        std::string h;
        for (uint8_t b : kvsim::encodeXfer(begin)) {
            char t[3];
            snprintf(t, sizeof t, "%02X", b);
            h += t;
        }
        return h;
    }());
    ASSERT_EQ(a.size(), 12u + 288u);
    EXPECT_EQ(RawBytes(a.begin(), a.begin() + 28),
              hex("2D564D2D 07000080 20010000 01000000 01000000 07000000 01000000"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[12 + 16])), "logs.tar");
    EXPECT_EQ(a[12 + 277], 69);
    // The record ends with the checksum and the file size. B6253D04 is 0x043D25B6 in little-endian
    // order, the vector for "123456789" in the checksum test, and the size is 9.
    EXPECT_EQ(RawBytes(a.begin() + 12 + 280, a.end()), hex("B6253D04 09000000"));

    kvsim::AnswerRule refuse;
    refuse.xferResult = 0;
    refuse.xferKind = 3;
    sim.setAnswer(kvsim::req::Xfer, refuse);
    ASSERT_TRUE(client.send(kvtest::RawBytes(kvsim::packet(kvsim::req::Xfer, kvsim::encodeXfer(begin)))));
    RawBytes r = client.readPacket();
    ASSERT_EQ(r.size(), 300u);
    // Action and direction come back as sent, while the third word shows the rule's kind 3 instead
    // of 7 and the fourth its result 0 instead of 1.
    EXPECT_EQ(RawBytes(r.begin() + 12, r.begin() + 28), hex("01000000 01000000 03000000 00000000"));
}

TEST_F(SimulatorTest, SensorPacketsUseThePerIdByteOrders)
{
    kvsim::SensorPacket p;
    p.buttonWord = 6;
    p.samples.push_back(kvsim::sample::gyro(0x0102, -2, 3));
    // Eight different bytes make a wrong byte order in the tick visible; it has to arrive as 88 77
    // down to 11.
    p.samples.back().tick = 0x1122334455667788ull;
    p.samples.push_back(kvsim::sample::accel(0x0102, -2, 3));
    p.samples.back().tick = 1;
    p.samples.push_back(kvsim::sample::accelGyro(1, 2, 3, 4, 5, 6, 30));
    p.samples.back().tick = 2;
    p.samples.push_back(kvsim::sample::stationStatus(2, -1));
    p.samples.back().tick = 3;
    p.samples.push_back(kvsim::sample::touchStrip(1, 2, 3, 0x0405));
    p.samples.back().tick = 4;
    ASSERT_TRUE(sim.sendSensorPacket(p));
    // The length 0x70 is 112: four bytes of button word, then samples of 20, 24, 28, 16 and 20
    // bytes, each with a 4-byte id and an 8-byte tick in front. Ids and ticks are little-endian,
    // but data order depends on the id: 0x0102 travels as 0102 in the gyro sample and as 0201 in
    // the accelerometer sample.
    RawBytes expected = hex("2D564D2D 03000080 70000000 06000000"
                            "01000000 8877665544332211 0000 0102 FFFE 0003"
                            "02000000 0100000000000000 0000 0000 0000 0201 FEFF 0300"
                            "1E000000 0200000000000000 0001 0002 0003 0000 0004 0005 0006 0000"
                            "0A000000 0300000000000000 FF000000"
                            "1C000000 0400000000000000 0100 0200 0300 0504");
    EXPECT_EQ(client.readPacket(), expected);

    ASSERT_TRUE(sim.sendTruncatedSample());
    RawBytes cut = client.readPacket();
    ASSERT_GE(cut.size(), 12u);
    // Header, button word, a 20-byte sample and a 24-byte one lacking its last five bytes: 55
    // bytes in all.
    EXPECT_EQ(cut.size(), 12u + 4 + 20 + 24 - 5);
}

TEST_F(SimulatorTest, StreamsFromAScriptedSourceWhileConnected)
{
    kvsim::SensorPacket a;
    a.samples.push_back(kvsim::sample::filler(25));
    kvsim::SensorPacket b;
    b.samples.push_back(kvsim::sample::lrDetector(1, 2, 3, 4));
    // With false the source plays its two packets once and does not start over, so the count of
    // streamed packets can settle at 2.
    sim.startStream(kvsim::scriptedSource({a, b}, false), std::chrono::milliseconds(5));
    RawBytes first = client.readPacket();
    RawBytes second = client.readPacket();
    ASSERT_EQ(first.size(), 12u + 4 + 12 + 8);
    EXPECT_EQ(RawBytes(first.begin() + 16, first.begin() + 20), hex("19000000"));
    ASSERT_EQ(second.size(), 12u + 4 + 12 + 8);
    EXPECT_EQ(RawBytes(second.begin() + 28, second.end()), hex("0100 0200 0300 0400"));
    EXPECT_TRUE(kvtest::waitFor([&] { return sim.streamedPackets() == 2; }));
}

// The left/right detector's sample in a board data packet.
struct LrReading {
    uint64_t tick = 0;
    uint16_t lBlk = 0, rWht = 0, flips = 0, seen = 0;
};

// The next board data packet's detector sample; other messages (answers)
// are passed over. Nothing when no such packet comes.
std::optional<LrReading> nextLrReading(kvtest::RawClient& client)
{
    // Gives up after 50 packets, so that a link carrying only answers cannot hold the test
    // forever.
    for (int tries = 0; tries < 50; ++tries) {
        const RawBytes p = client.readPacket();
        // 16 bytes are the header and the button word; a shorter packet, including an empty read,
        // ends the search.
        if (p.size() < 16)
            return std::nullopt;
        if (kvsim::getLe32(&p[4]) != kvsim::msg::BoardData)
            continue;
        for (size_t at = 16; at + 12 <= p.size();) {
            const uint32_t id = kvsim::getLe32(&p[at]);
            const int length = kvsim::sampleDataLength(id);
            // Checked before the data is touched: an id without a known length gives no way to
            // find the next sample, and a sample running past the packet must not be read.
            if (length <= 0 || at + 12 + size_t(length) > p.size())
                return std::nullopt;
            if (id == 14) {
                const uint8_t* d = &p[at + 12];
                return LrReading{kvsim::getLe64(&p[at + 4]), kvsim::getLe16(d), kvsim::getLe16(d + 2),
                                 kvsim::getLe16(d + 4), kvsim::getLe16(d + 6)};
            }
            at += 12 + size_t(length);
        }
        // The search ends at the first board data packet even when it has no detector sample; it
        // does not go on to a later one.
        return std::nullopt;  // a board data packet without the detector
    }
    return std::nullopt;
}

// Reads readings until one has `seen`; that one, or nothing.
std::optional<LrReading> readingWithSeen(kvtest::RawClient& client, uint16_t seen)
{
    // With a packet every 2 ms, 2000 readings are about 4 s. Readings still on their way with an
    // older count are passed over; a lost link returns at once as nothing.
    for (int n = 0; n < 2000; ++n) {
        std::optional<LrReading> r = nextLrReading(client);
        if (!r || r->seen == seen)
            return r;
    }
    return std::nullopt;
}

const std::string kArm = "2D564D2D 18000000 04000000 01000000";
const std::string kDisarm = "2D564D2D 18000000 04000000 00000000";

TEST_F(SimulatorTest, ScriptedLeftRightDetectorFindsTheOrderOnceArmedForItsTime)
{
    sim.configure([](kvsim::BoardState& s) {
        s.lrDetectScript = kvsim::BoardState::LrDetectScript::After;
        s.lrDetectAfter = 60ms;
    });
    // The scripted packet is empty and repeats. The simulator adds the detector's sample itself,
    // so every reading comes from the script set above.
    sim.startStream(kvsim::scriptedSource({kvsim::SensorPacket{}}, true), 2ms);
    std::optional<LrReading> r = nextLrReading(client);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seen, 0);
    EXPECT_EQ(r->flips, 0);

    ASSERT_TRUE(client.send(hex(kArm)));
    // send() returns before the simulator has read the request. Without this wait the list of
    // requests could be empty, and back() on it would be undefined.
    ASSERT_TRUE(sim.waitForRequest(kvsim::req::LrDet));
    const uint64_t armedTick = sim.requests(kvsim::req::LrDet).back().tick;
    r = readingWithSeen(client, 1);
    ASSERT_TRUE(r);
    // 60 ms at 2 ns a tick are 60 * 500,000 = 30,000,000 ticks, counted from the tick recorded
    // with the arming request.
    EXPECT_GE(r->tick, armedTick + 60 * 500000ull);  // 2 ns ticks
    EXPECT_EQ(r->flips, 1);
    EXPECT_GE(r->rWht, r->lBlk);  // side 1
    for (int n = 0; n < 20; ++n) {
        r = nextLrReading(client);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->seen, 1);  // once only
    }

    // Disarmed and armed again, with the other side scripted: once more.
    sim.configure([](kvsim::BoardState& s) { s.lrDetectSide = 0; });
    ASSERT_TRUE(client.send(hex(kDisarm)));
    ASSERT_TRUE(client.send(hex(kArm)));
    // Packets sent before the second finding still say 1; the helper skips them until the count
    // reaches 2.
    r = readingWithSeen(client, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->flips, 2);
    EXPECT_LT(r->rWht, r->lBlk);
    // Arm, disarm and arm again make three requests under the same id.
    EXPECT_EQ(sim.requestCount(kvsim::req::LrDet), 3u);
    EXPECT_TRUE(sim.state().lrDetectArmed);
}

TEST_F(SimulatorTest, LeftRightDetectorThatNeverFindsAndOneThatIsNotScripted)
{
    sim.configure([](kvsim::BoardState& s) { s.lrDetectScript = kvsim::BoardState::LrDetectScript::Never; });
    sim.startStream(kvsim::scriptedSource({kvsim::SensorPacket{}}, true), 2ms);
    ASSERT_TRUE(client.send(hex(kArm)));
    ASSERT_TRUE(sim.waitForRequest(kvsim::req::LrDet));
    for (int n = 0; n < 40; ++n) {
        std::optional<LrReading> r = nextLrReading(client);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->seen, 0);
    }
    EXPECT_TRUE(sim.state().lrDetectArmed);
    ASSERT_TRUE(client.send(hex(kDisarm)));
    // The count covers the whole test, so 2 means the arming and the disarming. Only then is the
    // armed flag certain to reflect the second.
    ASSERT_TRUE(sim.waitForRequest(kvsim::req::LrDet, 2));
    EXPECT_FALSE(sim.state().lrDetectArmed);

    // Without a script the packets carry no detector sample.
    sim.configure([](kvsim::BoardState& s) { s.lrDetectScript = kvsim::BoardState::LrDetectScript::None; });
    sim.stopStream();
    sim.startStream(kvsim::scriptedSource({kvsim::SensorPacket{}}, false), 2ms);
    // Packets of the earlier stream may still be on their way.
    bool bare = false;
    // nextLrReading cannot serve here, since it returns nothing both for a packet without the
    // sample and for a lost link. The packet size tells them apart.
    for (int n = 0; n < 1000 && !bare; ++n) {
        const RawBytes p = client.readPacket();
        ASSERT_GE(p.size(), 16u);
        bare = p.size() == 16;  // header and button word only
    }
    EXPECT_TRUE(bare);
}

TEST_F(SimulatorTest, FaultsOnTheWire)
{
    EXPECT_TRUE(sim.sendBadSignature());
    // Reads exactly the 12 header bytes. The next fault announces 0x0704 = 1796 payload bytes, and
    // a read by packet would wait for them.
    EXPECT_EQ(client.read(12), hex("78563412 00000080 00000000"));
    EXPECT_TRUE(sim.sendOversizedHeader());
    EXPECT_EQ(client.read(12), hex("2D564D2D 03000080 04070000"));
    // The power button answer normally has four payload bytes; here its header announces none.
    EXPECT_TRUE(sim.sendZeroLength(kvsim::msg::PwrBtn));
    EXPECT_EQ(client.read(12), hex("2D564D2D 09000080 00000000"));

    sim.setByteAtATime(true);
    EXPECT_TRUE(sim.sendMessage(kvsim::msg::Capabilities, {1, 0, 0, 0}));
    int before = client.receiveCalls();
    RawBytes trickled;
    // Collects the 12 header bytes and four payload bytes one at a time; an empty read fails the
    // test instead of looping on.
    while (trickled.size() < 16) {
        RawBytes one = client.read(1);
        ASSERT_EQ(one.size(), 1u);
        trickled.insert(trickled.end(), one.begin(), one.end());
    }
    EXPECT_EQ(trickled, hex("2D564D2D 16000080 04000000 01000000"));
    EXPECT_EQ(client.receiveCalls() - before, 16);
    sim.setByteAtATime(false);

    sim.closeConnection();
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(sim.waitForDisconnect());
}

TEST_F(SimulatorTest, BadRequestHeaderDropsTheLink)
{
    // Only a header is sent, announcing 1796 bytes, so the link must drop on the length alone,
    // without waiting for a payload.
    ASSERT_TRUE(client.send(hex("2D564D2D 00000000 04070000")));
    EXPECT_TRUE(client.waitClosed());
    // The client may see the link close before the counter is raised, so the count is polled. It
    // carries on over the reconnect, and the bad signature below makes it 2.
    EXPECT_TRUE(kvtest::waitFor([&] { return sim.protocolErrors() == 1; }));
    ASSERT_TRUE(client.connect(sim.port()));
    ASSERT_TRUE(sim.waitForConnection(2));
    ASSERT_TRUE(client.send(hex("11111111 00000000 00000000")));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(kvtest::waitFor([&] { return sim.protocolErrors() == 2; }));
}

TEST_F(SimulatorTest, RefusesConnectsOnRequestAndAcceptsAgain)
{
    sim.setRefuseConnections(true);
    kvtest::RawClient other;
    EXPECT_FALSE(other.connect(sim.port()));
    EXPECT_EQ(errno, ECONNREFUSED);
    sim.setRefuseConnections(false);
    EXPECT_TRUE(other.connect(sim.port()));
    // Counts accepted connections: the fixture's client was the first, the refused attempt does
    // not count, and this one is the second.
    EXPECT_TRUE(sim.waitForConnection(2));
    EXPECT_TRUE(client.waitClosed()) << "a new host connection replaces the old one";
}

TEST(SimulatorProgram, ListensOnItsCommandLinePortAndRejectsBadArguments)
{
    std::string program = std::string(kvtest::binDir()) + "/KvBoardSimulator";
    // 70000 is above 65535, the highest port number.
    kvtest::Child bad(program, {"--port=70000"});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(bad.output().find("bad port"), std::string::npos);

    // The port may also be given as a bare argument. A stream rate of 0 keeps sensor packets off
    // the link, so the first packet read is the ping's answer.
    kvtest::Child sim(program, {"7790", "--stream-hz=0"});
    ASSERT_TRUE(kvtest::waitFor([&] { return sim.output().find("listening on 127.0.0.1:7790") != std::string::npos; }));
    kvtest::RawClient client;
    ASSERT_TRUE(client.connect(7790));
    ASSERT_TRUE(client.send(hex("2D564D2D 00000000 00000000")));
    EXPECT_EQ(client.readPacket(), hex("2D564D2D 00000080 00000000"));
    sim.kill(SIGTERM);
    // SIGTERM has to end the program in an orderly way with exit code 0, not as a death by signal.
    EXPECT_EQ(sim.wait(), 0);
}

TEST(SimulatorProgram, ScriptsItsLeftRightDetectorFromTheCommandLine)
{
    const std::string program = std::string(kvtest::binDir()) + "/KvBoardSimulator";
    // Three malformed times: none at all, a negative one, and a number with a letter behind it.
    for (const char* bad : {"--lr-detect=after:", "--lr-detect=after:-5", "--lr-detect=after:12x"}) {
        kvtest::Child child(program, {"--port=7792", bad});
        EXPECT_EQ(child.wait(), 2) << bad;
        EXPECT_NE(child.output().find("bad left/right detection time"), std::string::npos) << child.output();
    }
    kvtest::Child unknown(program, {"--port=7792", "--lr-detect=sometimes"});
    EXPECT_EQ(unknown.wait(), 2);
    EXPECT_NE(unknown.output().find("unknown option"), std::string::npos);

    // With a time of 0 the finding is due as soon as the detector is armed, yet the count must
    // stay 0 until then.
    kvtest::Child sim(program, {"--port=7792", "--stream-hz=200", "--lr-detect=after:0"});
    ASSERT_TRUE(kvtest::waitFor([&] { return sim.output().find("listening") != std::string::npos; }));
    kvtest::RawClient client;
    ASSERT_TRUE(client.connect(7792));
    std::optional<LrReading> r = nextLrReading(client);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seen, 0);
    ASSERT_TRUE(client.send(hex(kArm)));
    r = readingWithSeen(client, 1);
    ASSERT_TRUE(r);
    sim.kill(SIGTERM);
    EXPECT_EQ(sim.wait(), 0);
}

TEST(SimulatorProgram, StreamsWellFormedSensorPackets)
{
    kvtest::Child sim(std::string(kvtest::binDir()) + "/KvBoardSimulator", {"--port=7791", "--stream-hz=200"});
    ASSERT_TRUE(kvtest::waitFor([&] { return sim.output().find("listening") != std::string::npos; }));
    kvtest::RawClient client;
    ASSERT_TRUE(client.connect(7791));
    std::set<uint32_t> seen;
    // Twenty packets at 200 per second are about 100 ms of stream, within which each of the ids
    // checked at the end must turn up.
    for (int n = 0; n < 20; ++n) {
        RawBytes p = client.readPacket();
        ASSERT_GE(p.size(), 16u);
        ASSERT_EQ(RawBytes(p.begin(), p.begin() + 8), hex("2D564D2D 03000080"));
        size_t at = 16;
        while (at < p.size()) {
            ASSERT_LE(at + 12, p.size());
            uint32_t id = kvsim::getLe32(&p[at]);
            int length = kvsim::sampleDataLength(id);
            // A length of zero or less would leave the walk without a valid next position, so it
            // has to stop the test.
            ASSERT_GT(length, 0) << "illegal id " << id;
            seen.insert(id);
            at += 12 + size_t(length);
        }
        EXPECT_EQ(at, p.size()) << "samples fill the payload exactly";
    }
    EXPECT_TRUE(seen.count(3) && seen.count(28) && seen.count(7));
}

}  // namespace
