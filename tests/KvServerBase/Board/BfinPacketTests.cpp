// The host's board packet codec against bytes written out by hand.
#include "KvServerBase/Board/BfinPacket.h"
#include "KvServerBase/Board/BfinReassembly.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the hex digits of the text and turns each pair into one byte, high digit first, so "2D 56"
// gives 0x2D, 0x56. Spaces may stand anywhere, even inside a pair, which lets the tables below
// group bytes by field. Any other character is dropped without an error.
Bytes hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    // The cast matters because isxdigit is undefined for negative values, which a signed char can
    // hold.
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    // Written as i + 1 < size so that an empty text gives no bytes without unsigned wrap-around,
    // and an odd last digit is left out.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies out the header plus as many payload bytes as the header itself declares. A builder that
// sets the wrong payloadLength therefore changes the size of the result and fails the comparison,
// even if its fields are right.
Bytes wire(const mvr::BfinPacketBuffer& p)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
    return Bytes(b, b + mvr::BfinPacketHeaderSize + p.header.payloadLength);
}

// Lays the bytes over the start of a packet buffer, as if they had just been read from the board.
// The text must not be longer than the buffer, as the copy has no bound of its own. A text may
// stop after the header; the payload then holds only the 0xEE fill.
mvr::BfinPacketBuffer received(const std::string& bytes)
{
    mvr::BfinPacketBuffer p;
    // Bytes that the text does not supply read as 0xEE rather than as a plausible zero.
    std::memset(&p, 0xEE, sizeof p);
    Bytes b = hex(bytes);
    std::memcpy(&p, b.data(), b.size());
    return p;
}

// Runs each builder and compares header and payload byte for byte. Integers are little-endian, so
// a period of 833 (0x341) appears as 41030000. The expected bytes are typed out rather than taken
// from the structs, so a moved or resized field shows up here.
TEST(BfinPacket, EveryRequestLayoutMatchesHandWrittenBytes)
{
    struct Case {
        const char* name;
        std::function<void(mvr::BfinPacketBuffer&)> build;
        std::string bytes;
    };
    // Value-initialised because the whole struct goes on the wire: the result field and the rest
    // of the name after "fw.bin" must be zero to match the expected bytes.
    mvr::BfinXferPayload xfer{};
    xfer.action = 2;
    xfer.direction = 0;
    xfer.kind = 2;
    std::strcpy(xfer.name, "fw.bin");
    xfer.boardModel = 69;
    xfer.crc = 0xA1B2C3D4;
    xfer.length = 0x1234;
    // The length 0x120 is 288 bytes: four 32-bit fields (16), a name of 261, the board model byte,
    // two zero bytes, then crc and length (8).
    std::string xferBytes = "2D564D2D 0F000000 20010000 02000000 00000000 02000000 00000000 66772E62696E";
    // "fw.bin" takes 6 of the name's 261 bytes, leaving 255 zeros at two digits each.
    xferBytes += std::string(2 * (261 - 6), '0') + " 45 0000 D4C3B2A1 34120000";
    // Arguments differ within a case where possible, so swapped fields are noticed. The clock case
    // sends year, month, day, hour, minute, second and millisecond as seven 32-bit values, 28
    // bytes or 0x1C. Time sync carries 1234.5 as a double, 00000000 004A9340, followed by 24 zero
    // bytes.
    const Case cases[] = {
        {"ping", [](auto& p) { mvr::buildBfinRequest(p, mvr::ReqIdPing); }, "2D564D2D 00000000 00000000"},
        {"stylus leds on", [](auto& p) { mvr::buildBfinStylusLeds(p, true, 833); },
         "2D564D2D 07000000 08000000 06000000 41030000"},
        {"stylus leds off", [](auto& p) { mvr::buildBfinStylusLeds(p, false, 625); },
         "2D564D2D 07000000 08000000 00000000 71020000"},
        {"query B", [](auto& p) { mvr::buildBfinRequest(p, mvr::ReqIdStartupQueryB); }, "2D564D2D 08000000 00000000"},
        {"query C", [](auto& p) { mvr::buildBfinRequest(p, mvr::ReqIdStartupQueryC); }, "2D564D2D 09000000 00000000"},
        {"boolean 11", [](auto& p) { mvr::buildBfinFlagRequest(p, mvr::ReqIdSetBoolean11, true); },
         "2D564D2D 0B000000 04000000 01000000"},
        {"motor", [](auto& p) { mvr::buildBfinMotorState(p, true, -1, 200, 50); },
         "2D564D2D 0C000000 10000000 01000000 FFFFFFFF C8000000 32000000"},
        {"version", [](auto& p) { mvr::buildBfinRequest(p, mvr::ReqIdVersion); }, "2D564D2D 0D000000 00000000"},
        {"stylus power off", [](auto& p) { mvr::buildBfinFlagRequest(p, mvr::ReqIdStylusPower, false); },
         "2D564D2D 0E000000 04000000 00000000"},
        {"xfer commit", [&](auto& p) { mvr::buildBfinXfer(p, xfer); }, xferBytes},
        {"rtc", [](auto& p) { mvr::buildBfinSetRtc(p, {2026, 12, 19, 0, 35, 59, 999}); },
         "2D564D2D 10000000 1C000000 EA070000 0C000000 13000000 00000000 23000000 3B000000 E7030000"},
        {"led state", [](auto& p) { mvr::buildBfinLedState(p, true, 255, 16, 0); },
         "2D564D2D 11000000 10000000 01000000 FF000000 10000000 00000000"},
        {"power button", [](auto& p) { mvr::buildBfinFlagRequest(p, mvr::ReqIdPwrBtn, true); },
         "2D564D2D 12000000 04000000 01000000"},
        {"reboot", [](auto& p) { mvr::buildBfinReboot(p); }, "2D564D2D 13000000 04000000 00000000"},
        {"usb track", [](auto& p) { mvr::buildBfinFlagRequest(p, mvr::ReqIdUsbTrackEn, true); },
         "2D564D2D 14000000 04000000 01000000"},
        {"query A", [](auto& p) { mvr::buildBfinRequest(p, mvr::ReqIdStartupQueryA); }, "2D564D2D 15000000 00000000"},
        {"overdrive", [](auto& p) { mvr::buildBfinI32Request(p, mvr::ReqIdSetOverdrive, -2); },
         "2D564D2D 16000000 04000000 FEFFFFFF"},
        {"gamma", [](auto& p) { mvr::buildBfinI32Request(p, mvr::ReqIdSetGamma, 3); },
         "2D564D2D 17000000 04000000 03000000"},
        {"lr detect", [](auto& p) { mvr::buildBfinFlagRequest(p, mvr::ReqIdLrDet, true); },
         "2D564D2D 18000000 04000000 01000000"},
        {"motor query", [](auto& p) { mvr::buildBfinRequest(p, mvr::ReqIdGetMotorState); },
         "2D564D2D 19000000 00000000"},
        {"accel", [](auto& p) { mvr::buildBfinStylusAccel(p, 2, 6); },
         "2D564D2D 1A000000 08000000 02000000 06000000"},
        {"time sync", [](auto& p) { mvr::buildBfinTimeSync(p, 1234.5); },
         "2D564D2D 1B000000 20000000 00000000 004A9340" + std::string(48, '0')},
        {"haptic", [](auto& p) { mvr::buildBfinHapticLra(p, true, 14, -7); },
         "2D564D2D 1C000000 0C000000 01000000 0E000000 F9FFFFFF"},
        {"query D", [](auto& p) { mvr::buildBfinRequest(p, mvr::ReqIdStartupQueryD); }, "2D564D2D 1E000000 00000000"},
        {"capabilities", [](auto& p) { mvr::buildBfinRequest(p, mvr::ReqIdGetCapabilities); },
         "2D564D2D 1F000000 00000000"},
    };
    for (const auto& c : cases) {
        mvr::BfinPacketBuffer p;
        // The fill makes a header or payload field that the builder forgets to write come out as
        // EE instead of passing as zero by luck.
        std::memset(&p, 0xEE, sizeof p);
        c.build(p);
        // Only the declared length is compared; what a builder leaves behind the payload does not
        // count.
        EXPECT_EQ(wire(p), hex(c.bytes)) << c.name;
    }
}

// The opposite direction: bytes as the board sends them, read into the structs. Message ids from
// the board have the top bit set, so 04000080 is 0x80000004.
TEST(BfinPacket, EveryMessageLayoutReadsFromHandWrittenBytes)
{
    // Uses EXPECT rather than ASSERT because ASSERT returns without a value, which a lambda
    // returning int32_t cannot do. After a failed read v is still 0, a value that none of the
    // calls below expects.
    auto i32 = [](const std::string& bytes) {
        int32_t v = 0;
        EXPECT_TRUE(mvr::readBfinI32(received(bytes), v)) << bytes;
        return v;
    };
    EXPECT_EQ(i32("2D564D2D 04000080 04000000 09000000"), 9);              // stylus type
    EXPECT_EQ(i32("2D564D2D 09000080 04000000 04000000"), 4);              // power button
    EXPECT_EQ(i32("2D564D2D 0A000080 04000000 FFFFFFFF"), -1);             // reboot result
    EXPECT_EQ(i32("2D564D2D 0B000080 04000000 01000000"), 1);              // usb track
    EXPECT_EQ(i32("2D564D2D 0C000080 04000000 10270000"), 10000);          // up time
    EXPECT_EQ(i32("2D564D2D 12000080 04000000 01000000"), 1);              // motor status
    EXPECT_EQ(i32("2D564D2D 16000080 04000000 01000000"), 1);              // capabilities

    // The length 0x34 is 52 bytes: the 32-bit present flag and 48 data bytes, of which 44 are
    // zeros here. Data bytes keep their wire order.
    mvr::BfinEepromDataResponse eeprom;
    ASSERT_TRUE(mvr::readBfinPayload(
        received("2D564D2D 05000080 34000000 01000000 A0A1A2A3" + std::string(88, '0')), eeprom));
    EXPECT_EQ(eeprom.present, 1u);
    EXPECT_EQ(eeprom.data[0], 0xA0);
    EXPECT_EQ(eeprom.data[3], 0xA3);

    // Six 32-bit fields, 24 bytes in all; unlike the request that sets the clock, the answer has
    // no milliseconds.
    mvr::BfinRtcResponse rtc;
    ASSERT_TRUE(mvr::readBfinPayload(
        received("2D564D2D 08000080 18000000 EA070000 0C000000 13000000 01000000 02000000 03000000"), rtc));
    EXPECT_EQ(rtc.year, 2026);
    EXPECT_EQ(rtc.month, 12);
    EXPECT_EQ(rtc.day, 19);
    EXPECT_EQ(rtc.hour, 1);
    EXPECT_EQ(rtc.minute, 2);
    EXPECT_EQ(rtc.second, 3);

    mvr::BfinLrDetResponse lr;
    ASSERT_TRUE(mvr::readBfinPayload(received("2D564D2D 0F000080 08000000 01000000 FEFFFFFF"), lr));
    EXPECT_EQ(lr.value0, 1);
    EXPECT_EQ(lr.value1, -2);

    mvr::BfinMotorStatePayload motor;
    ASSERT_TRUE(mvr::readBfinPayload(
        received("2D564D2D 10000080 10000000 01000000 64000000 C8000000 32000000"), motor));
    EXPECT_EQ(motor.on, 1u);
    EXPECT_EQ(motor.duration, 100);
    EXPECT_EQ(motor.period, 200);
    EXPECT_EQ(motor.onTime, 50);

    // The board answers with codes, not with units: range code 1 means 4 and low-pass code 4 means
    // 100.
    mvr::BfinStylusAccelResponse accel;
    ASSERT_TRUE(mvr::readBfinPayload(received("2D564D2D 11000080 0C000000 01000000 01000000 04000000"), accel));
    EXPECT_EQ(accel.accepted, 1u);
    EXPECT_EQ(mvr::bfinAccelRangeFromCode(accel.rangeCode), 4);
    EXPECT_EQ(mvr::bfinAccelLowPassFromCode(accel.lowPassCode), 100);

    // Both ticks have the top bit and a low bit set. A 64-bit value of that size would lose its
    // low bit if it passed through a double, so these numbers show that ticks stay integers. The
    // two times can be compared exactly because 1234.5 and 1.0 have exact binary forms.
    mvr::BfinTimeSyncPayload sync;
    ASSERT_TRUE(mvr::readBfinPayload(received("2D564D2D 13000080 20000000 00000000004A9340 "
                                              "0100000000000080 0200000000000080 000000000000F03F"),
                                     sync));
    EXPECT_EQ(sync.hostSendMs, 1234.5);
    EXPECT_EQ(sync.boardReceiveTick, 0x8000000000000001ull);
    EXPECT_EQ(sync.boardSendTick, 0x8000000000000002ull);
    EXPECT_EQ(sync.hostReceiveMs, 1.0);

    mvr::BfinXferPayload x;
    // Same 288-byte layout as the request, now with a result of 1. "logs.tar" fills 8 bytes of the
    // name and zeros the other 253, so bfinText has to stop at the first zero to return just the
    // text.
    std::string xferAnswer = "2D564D2D 07000080 20010000 01000000 01000000 07000000 01000000 6C6F67732E746172";
    xferAnswer += std::string(2 * (261 - 8), '0') + " 45 0000 B6253D04 09000000";
    ASSERT_TRUE(mvr::readBfinPayload(received(xferAnswer), x));
    EXPECT_EQ(x.action, 1);
    EXPECT_EQ(x.direction, 1);
    EXPECT_EQ(x.kind, 7);
    EXPECT_EQ(x.result, 1);
    EXPECT_EQ(mvr::bfinText(x.name, sizeof x.name), "logs.tar");
    EXPECT_EQ(x.boardModel, 69);
    EXPECT_EQ(x.crc, 0x043D25B6u);
    EXPECT_EQ(x.length, 9u);

    // The length 0x300 is 768 bytes, six text fields of 128 bytes each.
    std::string version = "2D564D2D 06000080 00030000";
    const char* texts[] = {"Fenna", "boot", "os", "fw", "MSTAR", "1a.03-"};
    for (const char* t : texts) {
        std::string h;
        // Pads each text with zeros to its full 128 bytes, so the next one starts at its fixed
        // offset. The cast through uint8_t keeps a negative char from printing as more than two
        // digits.
        for (size_t i = 0; i < 128; ++i) {
            char b[3];
            snprintf(b, sizeof b, "%02X", i < std::strlen(t) ? unsigned(uint8_t(t[i])) : 0u);
            h += b;
        }
        version += h;
    }
    std::array<std::string, 6> got;
    ASSERT_TRUE(mvr::readBfinVersionTexts(received(version), got));
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], texts[i]);
}

// The readers must go by the length in the header. The buffer behind a short payload is still
// large enough to read from, so nothing but that check keeps the 0xEE fill out of the result.
TEST(BfinPacket, ShortPayloadsAreRejectedNotOverread)
{
    // A marker value: a refused read must leave the caller's variable as it was.
    int32_t v = 77;
    EXPECT_FALSE(mvr::readBfinI32(received("2D564D2D 04000080 02000000 0900"), v));
    EXPECT_EQ(v, 77);
    mvr::BfinXferPayload x;
    EXPECT_FALSE(mvr::readBfinPayload(received("2D564D2D 07000080 1F010000"), x));  // 287 bytes
    std::array<std::string, 6> t;
    // The length 0x2FF is 767, one byte short of the six full texts.
    EXPECT_FALSE(mvr::readBfinVersionTexts(received("2D564D2D 06000080 FF020000"), t));
}

TEST(BfinPacket, UnterminatedBoardTextsAreCutAtTheirField)
{
    mvr::BfinPacketBuffer p = received("2D564D2D 06000080 00030000");
    // Fills all six fields, so a reader that searched for a zero would run from one text into the
    // next.
    std::memset(p.payload, 'A', 768);  // no terminator anywhere
    std::array<std::string, 6> texts;
    ASSERT_TRUE(mvr::readBfinVersionTexts(p, texts));
    for (const auto& t : texts)
        EXPECT_EQ(t, std::string(128, 'A'));
    // The smaller destination sets the limit here: 10 bytes hold 9 characters and the terminator.
    char small[10];
    mvr::copyBfinText(small, sizeof small, reinterpret_cast<const char*>(p.payload), 128);
    EXPECT_EQ(std::string(small), std::string(9, 'A'));
    // Now the source field sets the limit: 128 characters are copied although 200 would fit. The
    // 'x' fill makes a missing terminator visible, as the string would then run on into it.
    char exact[200];
    std::memset(exact, 'x', sizeof exact);
    mvr::copyBfinText(exact, sizeof exact, reinterpret_cast<const char*>(p.payload), 128);
    EXPECT_EQ(std::string(exact), std::string(128, 'A'));
}

TEST(BfinPacket, HeaderChecksAndTimeSyncStamp)
{
    struct Case {
        std::string header;
        mvr::BfinHeaderCheck result;
    };
    // 1795 (0x703) is the largest accepted payload and 1796 the first refused. Lengths with the
    // top bit set must be refused too; taken as signed they would be below any upper limit. The
    // last case swaps the two middle signature bytes.
    const Case cases[] = {
        {"2D564D2D 00000080 00000000", mvr::BfinHeaderCheck::Ok},
        {"2D564D2D 03000080 03070000", mvr::BfinHeaderCheck::Ok},          // 1795
        {"2D564D2D 03000080 04070000", mvr::BfinHeaderCheck::BadLength},   // 1796
        {"2D564D2D 03000080 FFFFFFFF", mvr::BfinHeaderCheck::BadLength},   // -1 as i32
        {"2D564D2D 03000080 00000080", mvr::BfinHeaderCheck::BadLength},   // most negative
        {"2D4D562D 00000080 00000000", mvr::BfinHeaderCheck::BadSignature},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mvr::checkBfinHeader(received(c.header).header), c.result) << c.header;

    // The payload starts as 32 bytes of FF, so any byte the stamp touches stands out. The arrival
    // time belongs in the last eight, offsets 24 to 31.
    mvr::BfinPacketBuffer p = received("2D564D2D 13000080 20000000" + std::string(64, 'F'));
    mvr::stampBfinTimeSyncArrival(p, 1.0);
    EXPECT_EQ(Bytes(p.payload + 24, p.payload + 32), hex("000000000000F03F"));
    // The board's send tick sits directly before the stamped field and must survive.
    EXPECT_EQ(Bytes(p.payload + 16, p.payload + 24), Bytes(8, 0xFF));
}

TEST(BfinPacket, MessageNamesAndAccelCodes)
{
    EXPECT_STREQ(mvr::bfinMessageName(0x80000013), "RespIdTimeSync");
    // Gaps in the board's id range, and 3, which lacks the top bit.
    for (uint32_t unknown : {0x80000001u, 0x80000002u, 0x8000000Du, 0x8000000Eu, 0x80000014u, 0x80000017u, 3u})
        EXPECT_FALSE(mvr::isKnownBfinMessage(unknown)) << std::hex << unknown;
    struct Case {
        int value;
        std::optional<uint32_t> code;
    };
    const Case ranges[] = {{2, 0}, {4, 1}, {8, 2}, {16, std::nullopt}};
    for (const auto& c : ranges)
        EXPECT_EQ(mvr::bfinAccelRangeCode(c.value), c.code) << c.value;
    // A setting without a code of its own gives nullopt instead of being rounded to a neighbour,
    // so 6 is refused here although code 0 decodes to 6 below.
    const Case lowPass[] = {{12, 1}, {25, 2}, {50, 3}, {100, 4}, {200, 5}, {400, 6}, {6, std::nullopt}};
    for (const auto& c : lowPass)
        EXPECT_EQ(mvr::bfinAccelLowPassCode(c.value), c.code) << c.value;
    EXPECT_EQ(mvr::bfinAccelRangeFromCode(0), 2);
    // Decoding always yields a number: an unknown range code falls back to 2, an unknown low-pass
    // code to 400.
    EXPECT_EQ(mvr::bfinAccelRangeFromCode(7), 2);
    EXPECT_EQ(mvr::bfinAccelLowPassFromCode(0), 6);
    EXPECT_EQ(mvr::bfinAccelLowPassFromCode(6), 400);
    EXPECT_EQ(mvr::bfinAccelLowPassFromCode(99), 400);
}

}  // namespace

// Reassembly of board packets from the link's bytes, in reads of any length.
TEST(BfinReassembly, EachHeaderLeadsToItsStep)
{
    using Step = mvr::BfinReassembly::Step;
    // The declared length and the number of payload bytes are separate, so a header can promise
    // more than follows. The header takes 12 bytes and the payload is filled with 0x5A.
    const auto packet = [](uint32_t signature, uint32_t length, size_t payloadBytes) {
        std::vector<uint8_t> bytes(12 + payloadBytes, 0x5A);
        const uint32_t header[3] = {signature, mvr::RespIdBoardData, length};
        std::memcpy(bytes.data(), header, sizeof header);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Step step;
    };
    // The refused headers come without any payload, so the verdict has to be reached from the 12
    // header bytes. 0xFFFFFFF0 would be -16 as a signed number.
    const Case cases[] = {
        {"header alone", packet(mvr::BfinPacketSignature, 0, 0), Step::Packet},
        {"header and payload", packet(mvr::BfinPacketSignature, 20, 20), Step::Packet},
        {"largest payload", packet(mvr::BfinPacketSignature, 1795, 1795), Step::Packet},
        {"payload past the limit", packet(mvr::BfinPacketSignature, 1796, 0), Step::BadLength},
        {"length that reads as negative", packet(mvr::BfinPacketSignature, 0xFFFFFFF0u, 0), Step::BadLength},
        {"wrong signature", packet(0x2D4D562C, 0, 0), Step::BadSignature},
        {"payload cut short", packet(mvr::BfinPacketSignature, 20, 19), Step::More},
    };
    for (const Case& c : cases) {
        // Single bytes, reads of 7 that straddle the end of the 12-byte header, and a size above
        // the largest packet here, 12 + 1795 bytes.
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", reads of " << chunk);
            mvr::BfinReassembly in;
            Step step = Step::More;
            for (size_t at = 0; at < c.bytes.size() && step == Step::More;) {
                // A read may not exceed what the reassembly still wants, nor what the case has
                // left. missing() must stay above zero while the step is More, because a read of 0
                // would not move the loop forward.
                const size_t n = std::min({chunk, in.missing(), c.bytes.size() - at});
                // The bytes have to be in place before advance() is told of them, and the write
                // position is fetched anew for every read.
                std::memcpy(in.writePosition(), c.bytes.data() + at, n);
                at += n;
                step = in.advance(n);
            }
            // For the payload cut short the loop ends because the bytes run out, with the step
            // still at More.
            EXPECT_EQ(step, c.step);
            // The packet is looked at only once it is complete. With no payload its first byte is
            // expected to be 0.
            if (step == Step::Packet)
                EXPECT_EQ(in.packet().payload[0], c.bytes.size() > 12 ? 0x5A : 0);
        }
    }
}
