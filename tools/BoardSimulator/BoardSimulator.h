// A simulated tracking board: listens for the tracking server on TCP,
// answers every board request, keeps a board clock, streams sensor samples
// and injects faults on request. Tests drive it through this class; the
// KvBoardSimulator program runs one on its own.
//
// All public operations are thread-safe. Socket work happens on one internal
// thread, so bytes queued by different calls never interleave on the wire.
#pragma once

#include "BoardSimulator/SimWire.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvsim {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One request as it arrived from the host.
struct Request {
    uint32_t id = 0;
    Bytes payload;
    Clock::time_point arrival;  // when its last byte reached the board's socket
    uint64_t tick = 0;          // board tick at arrival
    int connection = 0;         // 1 for the first accepted connection, 2 for the next, ...

    uint32_t u32(size_t offset) const;  // little-endian field of the payload (0 beyond its end)
    int32_t i32(size_t offset) const { return int32_t(u32(offset)); }
    double f64(size_t offset) const;
};

// How to answer a request id instead of (or on top of) the default answer.
struct AnswerRule {
    bool drop = false;                       // send no answer (silence, e.g. to pings)
    milliseconds delay{0};                   // answer this much later
    std::optional<uint32_t> messageId;       // answer under this id (a wrong kind of answer)
    std::optional<Bytes> payload;            // replace the answer's payload
    std::function<void(const Request&, Bytes&)> edit;  // adjust the default payload in place
    std::optional<int32_t> xferResult;       // transfer answers: result field
    std::optional<int32_t> xferKind;         // transfer answers: file kind field
    std::optional<int32_t> xferAction;       // transfer answers: action field
    std::optional<uint32_t> xferCrc;         // transfer answers: CRC field
    std::optional<uint32_t> xferLength;      // transfer answers: length field
    int times = -1;                          // apply to this many requests, then lapse (-1 = always)
};

// Board state that answers are built from. Every field may be changed at
// any time through BoardSimulator::configure.
struct BoardState {
    std::array<std::string, 6> versionTexts = {
        "Fenna SIM-0001",
        "U-Boot 2010.06-KivoraTracking-1.4.2-svn5001",
        "Linux 2.6.34-KivoraTracking-2.6.34-svn5002",
        "Ombrix-KivoraTracking-2.11.5-svn1234",
        "MSTAR TSUMV59 -KivoraTracking-1.0.7-svn77",
        "1a.03-KivoraTracking-3.0.1-svn9",
    };
    int32_t stylusType = 8;
    uint32_t eepromPresent = 1;
    Bytes eepromData = Bytes(48, 0x5A);  // 48 bytes of stylus EEPROM data
    Bytes eepromExData;                  // 456-byte extended record; empty = default (format 2, two sensors)
    uint32_t capabilities = 1;           // bit 0: station accelerometer calibration present
    int32_t powerButtonState = 1;        // answer to the power-button request
    int32_t rebootResult = 0;
    std::array<int32_t, 2> lrDetAnswer = {1, 0};
    // The scripted left/right detector. With a script every streamed packet
    // carries the detector's sample (id 14). ReqIdLrDet 1 arms it, 0 disarms
    // it; armed for lrDetectAfter it finds the eye order once: its flip and
    // seen counts go up by one, with l_blk and r_wht giving lrDetectSide
    // (1: r_wht >= l_blk). Never leaves the counts as they are.
    enum class LrDetectScript { None, Never, After };
    LrDetectScript lrDetectScript = LrDetectScript::None;
    milliseconds lrDetectAfter{0};
    int32_t lrDetectSide = 1;
    uint32_t accelAccepted = 1;
    uint8_t modelCode = 69;              // board model code in transfer answers
    std::string fileRoot;                // folder of the board's files (the file server's root)
    std::map<int32_t, std::string> xferNames;  // board-side file name per kind; default "kind<k>.bin"
    bool rebootClosesConnection = false;
    // State the host's requests change.
    uint32_t motorOn = 0;
    int32_t motorDuration = 0, motorPeriod = 0, motorOnTime = 0;
    int32_t usbTrackEn = 1;
    bool lrDetectArmed = false;
    uint32_t accelRangeCode = 2, accelLowPassCode = 6;
};

// Source of a sensor stream: called once per period with the packet index;
// returns the packet to send, or nothing to end the stream.
using SensorSource = std::function<std::optional<SensorPacket>(uint64_t index)>;

// Plays the given packets in order, once or over and over.
SensorSource scriptedSource(std::vector<SensorPacket> packets, bool loop);
// A stylus at rest on the desk: accelerometer and gyroscope (id 3) with a
// little noise, the touch strip and the station accelerometer of a display
// at rest at 30 degrees pitch.
SensorSource restingStylusSource();
// A stylus stream (the resting stylus unless given) with a scripted hand on
// it, over and over every 300 packets (3 s at 100 Hz): a click of the first
// button at packet 40 (held 10 packets), a knock on the tip at 120 (one
// packet's accelerometer spike) and a slide along the touch strip from its
// first sensor to its second over packets 200 to 240.
SensorSource demoStylusSource(SensorSource base = restingStylusSource());

class BoardSimulator {
public:
    struct Options {
        std::string address = "127.0.0.1";
        uint16_t port = 7772;          // 0 picks a free port
        int receiveBuffer = 0;         // SO_RCVBUF of accepted connections (0 = system default)
        milliseconds byteGap{1};       // pause between bytes in byte-at-a-time mode
    };

    BoardSimulator();
    explicit BoardSimulator(Options options);
    ~BoardSimulator();
    BoardSimulator(const BoardSimulator&) = delete;
    BoardSimulator& operator=(const BoardSimulator&) = delete;

    bool start();  // binds, listens and starts the thread; false (with lastError) when it cannot
    void stop();
    uint16_t port() const;
    std::string lastError() const;

    // Connections.
    bool connected() const;
    int connectionCount() const;  // connections accepted so far
    bool waitForConnection(int count = 1, milliseconds limit = milliseconds(10000)) const;
    bool waitForDisconnect(milliseconds limit = milliseconds(10000)) const;
    void closeConnection();           // close the current connection (the board drops the link)
    // Stop listening, so connects are refused; false listens again. Both
    // return once the listener is in the asked state.
    void setRefuseConnections(bool refuse);
    // Leave connects unanswered (a full accept queue drops their SYNs), so a
    // host's connect neither succeeds nor fails; false accepts again.
    void setStallConnects(bool stall);

    // Requests received.
    std::vector<Request> requests() const;
    std::vector<Request> requests(uint32_t id) const;
    std::vector<uint32_t> requestIds() const;
    size_t requestCount(uint32_t id) const;
    bool waitForRequest(uint32_t id, size_t count = 1, milliseconds limit = milliseconds(10000)) const;
    bool waitFor(const std::function<bool(const std::vector<Request>&)>& done,
                 milliseconds limit = milliseconds(10000)) const;
    void clearRequests();
    int protocolErrors() const;  // bad headers from the host (each closed the connection)

    // Answers.
    void setAnswer(uint32_t requestId, AnswerRule rule);
    void clearAnswer(uint32_t requestId);
    void configure(const std::function<void(BoardState&)>& change);
    BoardState state() const;

    // Board clock: u64 ticks of 2 ns.
    uint64_t boardTick() const;
    uint64_t tickAt(Clock::time_point t) const;
    void setClockBase(uint64_t tickNow);  // the clock reads tickNow at this moment and runs on

    // Messages the board sends on its own; false when no host is connected.
    bool sendMessage(uint32_t id, const Bytes& payload = {});
    bool sendSensorPacket(const SensorPacket& packet);
    bool sendRaw(const Bytes& bytes);

    // Sensor stream, sent while a host is connected.
    void startStream(SensorSource source, std::chrono::microseconds period);
    void stopStream();
    uint64_t streamedPackets() const;

    // Faults.
    void setByteAtATime(bool on);  // every later byte goes out in its own send, byteGap apart
    void setReading(bool on);      // false: stop reading the host's bytes (its sends back up)
    bool sendBadSignature(uint32_t signature = 0x12345678);  // a header with a wrong signature
    bool sendOversizedHeader(uint32_t length = 1796);        // a header announcing too long a payload
    bool sendZeroLength(uint32_t id = msg::Ping);            // a header without payload
    bool sendTruncatedSample();                              // sensor packet whose last sample is cut short

private:
    struct Chunk {
        Bytes bytes;
        size_t offset = 0;
        bool byteAtATime = false;
    };
    struct Stream {
        SensorSource source;
        std::chrono::microseconds period{0};
        Clock::time_point next;
        uint64_t index = 0;
    };

    void run();
    bool openListener(int backlog = 4);
    bool openStalledListener();
    void waitListenerAppliedLocked(std::unique_lock<std::mutex>& lock);
    void closeListener();
    void closeClientLocked();
    void acceptClient();
    void readClient();
    void writeClient(Clock::time_point now);
    void handleRequest(Request r);
    std::optional<std::pair<uint32_t, Bytes>> defaultAnswer(const Request& r, Clock::time_point sendAt);
    Bytes eepromExRecord() const;
    void addLrDetectorSample(SensorPacket& p, Clock::time_point now);
    void enqueueLocked(Bytes bytes, Clock::time_point due);
    void wake() const;
    void pumpDue(Clock::time_point now);

    Options m_options;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    int m_wakeFd = -1;
    int m_listenFd = -1;
    int m_clientFd = -1;
    uint16_t m_port = 0;
    std::string m_lastError;
    bool m_refuse = false;
    bool m_stall = false;
    bool m_stalled = false;
    int m_stallFd = -1;  // the connection that fills the accept queue
    bool m_reading = true;
    bool m_byteAtATime = false;
    bool m_closeRequested = false;
    int m_connections = 0;
    int m_protocolErrors = 0;
    Bytes m_rx;
    Clock::time_point m_rxStamp;      // receive time of the last bytes in m_rx
    Clock::time_point m_lastArrival;  // of the last request
    std::vector<Request> m_requests;
    std::map<uint32_t, AnswerRule> m_rules;
    BoardState m_state;
    std::multimap<Clock::time_point, Bytes> m_pending;  // timed answers, in due order
    std::deque<Chunk> m_wire;                            // bytes ready for the socket, in order
    std::optional<Stream> m_stream;
    uint64_t m_streamed = 0;
    Clock::time_point m_started;
    Clock::time_point m_tickEpoch;
    uint64_t m_tickBase = 0;
    bool m_closeAfterWrite = false;
    // The scripted left/right detector: when it was armed, whether it has
    // found the order since, and the counts its sample reports.
    Clock::time_point m_lrArmedAt;
    bool m_lrFound = false;
    uint16_t m_lrFlips = 0;
    uint16_t m_lrSeen = 0;
};

}  // namespace kvsim
