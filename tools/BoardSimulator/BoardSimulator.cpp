/*
 * Plays a board at the other end of a TCP link, so host code can be tested without the hardware.
 * While it runs, run() does the socket work on a thread of its own; callers change fields under
 * m_mutex and wake that thread through m_wakeFd, and m_cv tells waiting callers what happened.
 * Bytes read are cut into requests, recorded, and answered from m_state, which a rule in m_rules
 * can override. Answers wait in m_pending until due and leave through m_wire, where stream packets
 * join them. Methods ending in Locked expect the caller to hold m_mutex.
 */
#include "BoardSimulator/BoardSimulator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvsim {

// A field that would run past the end reads as 0, so short payloads can still be answered. With 8
// bytes, u32(4) reads the last four and u32(5) gives 0.
uint32_t Request::u32(size_t offset) const
{
    if (offset + 4 > payload.size())
        return 0;
    return getLe32(&payload[offset]);
}

double Request::f64(size_t offset) const
{
    if (offset + 8 > payload.size())
        return 0;
    return getLeF64(&payload[offset]);
}

// Plays a fixed list by index. With 3 packets, index 5 gives packets[2] when looping and nullopt
// otherwise, which makes pumpDue() end the stream. The empty check comes first because the modulo
// would divide by zero.
SensorSource scriptedSource(std::vector<SensorPacket> packets, bool loop)
{
    return [packets = std::move(packets), loop](uint64_t index) -> std::optional<SensorPacket> {
        if (packets.empty())
            return std::nullopt;
        if (index >= packets.size() && !loop)
            return std::nullopt;
        return packets[index % packets.size()];
    };
}

SensorSource restingStylusSource()
{
    return [](uint64_t index) -> std::optional<SensorPacket> {
        // Small varying values, so a health check never sees a stuck axis.
        auto noise = [index](int phase) { return int16_t(std::lround(3.0 * std::sin(0.37 * double(index) + phase))); };
        SensorPacket p;
        p.samples.push_back(sample::accelGyro(noise(0), noise(1), int16_t(4096 + noise(2)), noise(3), noise(4),
                                              noise(5)));
        if (index % 2 == 0)
            p.samples.push_back(sample::touchStrip(1000, 1100, 0, 0));
        // The station at rest on a display pitched 30 degrees (the server's
        // pitch after reset), 4096 counts per g: the server reads the pitch as
        // atan2(x, -z), so x = sin 30 g and z = -cos 30 g.
        if (index % 10 == 0)
            p.samples.push_back(sample::stationAccel(int16_t(2048 + noise(6)), noise(7), int16_t(-3547 + noise(8))));
        return p;
    };
}

// Lays a 300-packet cycle of gestures over the packets of `base`: a button press, a knock and a
// slide. Index 640 is step 40 of the third cycle, so the button goes down there.
SensorSource demoStylusSource(SensorSource base)
{
    return [resting = std::move(base)](uint64_t index) -> std::optional<SensorPacket> {
        constexpr uint64_t kCycle = 300, kButtonDown = 40, kButtonUp = 50, kKnock = 120, kSlideFirst = 200,
                           kSlideLast = 240;
        const uint64_t step = index % kCycle;
        std::optional<SensorPacket> p = resting(index);
        if (step >= kButtonDown && step < kButtonUp)
            p->buttonWord = 6;  // raw bit 0 pressed (the word is inverted)
        if (step == kKnock) {
            // A jolt of about 1 g along the stylus's x axis on top of what it
            // feels already (accelerometer x, big-endian at the start).
            for (SensorSample& s : p->samples)
                if (s.id == 3 && s.data.size() >= 2) {
                    const int x = int16_t(uint16_t(s.data[0]) << 8 | s.data[1]) + 4000;
                    // Clamped before narrowing, or a large reading would wrap to the other sign:
                    // 30000 + 4000 becomes 32767. A resting 3 becomes 4003, 0x0FA3, stored as 0x0F
                    // then 0xA3.
                    const auto v = uint16_t(int16_t(std::clamp(x, -32768, 32767)));
                    s.data[0] = uint8_t(v >> 8);
                    s.data[1] = uint8_t(v);
                }
        }
        if (step >= kSlideFirst && step <= kSlideLast) {
            // Against the default strip baselines (sensor 0 at 950, sensor 1 at
            // 900): a finger lowers the reading under it, here from over the
            // first sensor to over the second.
            const double f = double(step - kSlideFirst) / double(kSlideLast - kSlideFirst);
            const auto a = uint16_t(std::lround(900.0 - 100.0 * f));
            const auto b = uint16_t(std::lround(850.0 + 100.0 * f));
            std::erase_if(p->samples, [](const SensorSample& s) { return s.id == 28; });
            p->samples.push_back(sample::touchStrip(a, b, 0, 0));
        }
        return p;
    };
}

BoardSimulator::BoardSimulator() : BoardSimulator(Options{}) {}

BoardSimulator::BoardSimulator(Options options) : m_options(std::move(options))
{
    m_started = Clock::now();
    m_tickEpoch = m_started;
}

BoardSimulator::~BoardSimulator() { stop(); }

// Opens the listener before the thread exists, so a failure reaches the caller and port() is known
// on return. A call while running changes nothing.
bool BoardSimulator::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable())
        return true;
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        m_lastError = std::string("eventfd: ") + strerror(errno);
        return false;
    }
    if (!openListener()) {
        close(m_wakeFd);
        m_wakeFd = -1;
        return false;
    }
    m_quit = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

// Joins without holding m_mutex, since run() needs it to finish its pass; the wake saves waiting
// out a poll of up to 200 ms. The sockets are closed after the join, when the thread no longer
// uses them.
void BoardSimulator::stop()
{
    if (!m_thread.joinable())
        return;
    m_quit = true;
    wake();
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    closeClientLocked();
    closeListener();
    close(m_wakeFd);
    m_wakeFd = -1;
    m_cv.notify_all();
}

uint16_t BoardSimulator::port() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

std::string BoardSimulator::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

bool BoardSimulator::openListener(int backlog)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lastError = std::string("socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    // Lets a reopened listener bind its port while earlier connections on it still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted connections inherit the receive time stamps (see readClient).
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    if (m_options.receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBuffer, sizeof m_options.receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the system choose, and getsockname() below reads the choice. Once m_port is
    // known it wins over the option, so a host finds the board on the same port after a refusal, a
    // stall or a restart.
    a.sin_port = htons(m_port ? m_port : m_options.port);
    if (inet_pton(AF_INET, m_options.address.c_str(), &a.sin_addr) != 1) {
        m_lastError = "bad listen address " + m_options.address;
        close(fd);
        return false;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        m_lastError = std::string("bind/listen: ") + strerror(errno);
        close(fd);
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_listenFd = fd;
    return true;
}

void BoardSimulator::closeListener()
{
    if (m_listenFd >= 0)
        close(m_listenFd);
    m_listenFd = -1;
    if (m_stallFd >= 0)
        close(m_stallFd);
    m_stallFd = -1;
    m_stalled = false;
}

// Listens with room for one queued connection and fills that room itself.
bool BoardSimulator::openStalledListener()
{
    // The kernel completes the simulator's own connect without an accept, and run() does not
    // accept while m_stalled is set. The queue stays full, so a host's connect hangs instead of
    // being refused.
    if (!openListener(0))
        return false;
    m_stallFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_port);
    inet_pton(AF_INET, m_options.address.c_str(), &a.sin_addr);
    if (m_stallFd < 0 || connect(m_stallFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        m_lastError = std::string("stall connect: ") + strerror(errno);
        closeListener();
        return false;
    }
    m_stalled = true;
    return true;
}

void BoardSimulator::setStallConnects(bool stall)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stall = stall;
    waitListenerAppliedLocked(lock);
}

// Waits until the thread has opened or closed the listener as asked.
void BoardSimulator::waitListenerAppliedLocked(std::unique_lock<std::mutex>& lock)
{
    if (!m_thread.joinable())
        return;
    wake();
    // Waiting releases m_mutex, which run() needs to make the change. Refusing wins over stalling:
    // with both set, only a closed listener ends the wait. After 5 seconds it returns either way.
    m_cv.wait_for(lock, milliseconds(5000), [&] {
        return m_refuse ? m_listenFd < 0 : (m_listenFd >= 0 && m_stalled == m_stall);
    });
}

// Drops the link with what belongs to it: a half-read request must not be joined to the next
// host's first bytes, nor an old answer reach a new host. Recorded requests and the stream stay.
// It also runs with no client, as on the first accept.
void BoardSimulator::closeClientLocked()
{
    if (m_clientFd >= 0) {
        shutdown(m_clientFd, SHUT_RDWR);
        close(m_clientFd);
    }
    m_clientFd = -1;
    m_rx.clear();
    m_pending.clear();
    m_wire.clear();
    m_closeAfterWrite = false;
    m_cv.notify_all();
}

// The write raises the eventfd's counter, which ends the poll in run(). Several wakes before the
// thread reads it merge into one, which is enough because a pass looks at the whole state again.
void BoardSimulator::wake() const
{
    if (m_wakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    }
}

bool BoardSimulator::connected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientFd >= 0;
}

int BoardSimulator::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool BoardSimulator::waitForConnection(int count, milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_connections >= count && m_clientFd >= 0; });
}

bool BoardSimulator::waitForDisconnect(milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_clientFd < 0; });
}

// Only asks: the thread closes the link on its next pass. A test that needs it gone follows with
// waitForDisconnect().
void BoardSimulator::closeConnection()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closeRequested = true;
    }
    wake();
}

void BoardSimulator::setRefuseConnections(bool refuse)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_refuse = refuse;
    waitListenerAppliedLocked(lock);
}

std::vector<Request> BoardSimulator::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<Request> BoardSimulator::requests(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Request> out;
    for (const auto& r : m_requests)
        if (r.id == id)
            out.push_back(r);
    return out;
}

std::vector<uint32_t> BoardSimulator::requestIds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> out;
    for (const auto& r : m_requests)
        out.push_back(r.id);
    return out;
}

size_t BoardSimulator::requestCount(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& r : m_requests)
        n += r.id == id;
    return n;
}

bool BoardSimulator::waitForRequest(uint32_t id, size_t count, milliseconds limit) const
{
    return waitFor(
        [&](const std::vector<Request>& rs) {
            size_t n = 0;
            for (const auto& r : rs)
                n += r.id == id;
            return n >= count;
        },
        limit);
}

// Tests `done` at once and again when m_cv is notified, so requests recorded earlier count. It
// runs with m_mutex held: it must work from the list it is given, as calling requestCount() or
// another locking method there would deadlock.
bool BoardSimulator::waitFor(const std::function<bool(const std::vector<Request>&)>& done,
                             milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return done(m_requests); });
}

void BoardSimulator::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

int BoardSimulator::protocolErrors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_protocolErrors;
}

void BoardSimulator::setAnswer(uint32_t requestId, AnswerRule rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules[requestId] = std::move(rule);
}

void BoardSimulator::clearAnswer(uint32_t requestId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.erase(requestId);
}

void BoardSimulator::configure(const std::function<void(BoardState&)>& change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_state);
}

BoardState BoardSimulator::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// One tick is 2 ns, so 3 ms add 1,500,000. A time before the epoch, such as the arrival of a
// request just before setClockBase(), falls below the base: 10 ns earlier gives m_tickBase - 5.
uint64_t BoardSimulator::tickAt(Clock::time_point t) const
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - m_tickEpoch).count();
    return m_tickBase + uint64_t(ns / 2);  // unsigned: wraps like the board's counter
}

uint64_t BoardSimulator::boardTick() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return tickAt(Clock::now());
}

// Moves epoch and base together, so the counter reads `tickNow` at this moment. A base of 2^64 -
// 500000 brings the wrap to 0 one millisecond later.
void BoardSimulator::setClockBase(uint64_t tickNow)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tickEpoch = Clock::now();
    m_tickBase = tickNow;
}

void BoardSimulator::enqueueLocked(Bytes bytes, Clock::time_point due)
{
    m_pending.emplace(due, std::move(bytes));
}

// Queues the bytes as they are, without checking them; true means a client was there, not that the
// bytes were sent. The wake makes the thread poll again with the new due time instead of sleeping
// out its old timeout.
bool BoardSimulator::sendRaw(const Bytes& bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_clientFd < 0)
            return false;
        enqueueLocked(bytes, Clock::now());
    }
    wake();
    return true;
}

bool BoardSimulator::sendMessage(uint32_t id, const Bytes& payload) { return sendRaw(packet(id, payload)); }

bool BoardSimulator::sendSensorPacket(const SensorPacket& p)
{
    uint64_t tick = boardTick();
    return sendMessage(msg::BoardData, encodeSensorPayload(p, tick));
}

bool BoardSimulator::sendBadSignature(uint32_t signature) { return sendRaw(header(msg::Ping, 0, signature)); }

bool BoardSimulator::sendOversizedHeader(uint32_t length)
{
    // The header alone: a host that accepted it would wait for the payload.
    return sendRaw(header(msg::BoardData, length));
}

bool BoardSimulator::sendZeroLength(uint32_t id) { return sendRaw(header(id, 0)); }

bool BoardSimulator::sendTruncatedSample()
{
    SensorPacket p;
    p.samples.push_back(sample::gyro(10, 20, 30));
    p.samples.push_back(sample::accel(1, 2, 3));
    p.truncateBy = 5;
    return sendSensorPacket(p);
}

// Replaces a running stream and begins at index 0 with a packet due now. Without a client the
// stream stands still: no index is used up until one connects.
void BoardSimulator::startStream(SensorSource source, std::chrono::microseconds period)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stream = Stream{std::move(source), period, Clock::now(), 0};
    }
    wake();
}

void BoardSimulator::stopStream()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream.reset();
}

uint64_t BoardSimulator::streamedPackets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streamed;
}

void BoardSimulator::setByteAtATime(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_byteAtATime = on;
}

// With reading off, what the host sends stays in the socket's buffers until they fill and its
// sends stall. The wake makes poll() watch for input again when reading resumes.
void BoardSimulator::setReading(bool on)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reading = on;
    }
    wake();
}

// Adds a detector sample to the streamed packet while a script is set. With After and a delay of
// 500 ms, packets sooner than that after the arming carry the old counts; the first later one
// raises both by 1, and they stay there until a new arming.
void BoardSimulator::addLrDetectorSample(SensorPacket& p, Clock::time_point now)
{
    const BoardState& s = m_state;
    if (s.lrDetectScript == BoardState::LrDetectScript::None)
        return;
    if (s.lrDetectScript == BoardState::LrDetectScript::After && s.lrDetectArmed && !m_lrFound &&
        now - m_lrArmedAt >= s.lrDetectAfter) {
        m_lrFound = true;
        ++m_lrFlips;
        ++m_lrSeen;
    }
    const bool rightWhite = s.lrDetectSide == 1;
    p.samples.push_back(sample::lrDetector(rightWhite ? 100 : 900, rightWhite ? 900 : 100, m_lrFlips, m_lrSeen));
}

// Moves answers that are due, and the stream's packets, onto the wire.
void BoardSimulator::pumpDue(Clock::time_point now)
{
    while (!m_pending.empty() && m_pending.begin()->first <= now) {
        m_wire.push_back(Chunk{std::move(m_pending.begin()->second), 0, m_byteAtATime});
        m_pending.erase(m_pending.begin());
    }
    if (m_stream && m_clientFd >= 0) {
        while (m_stream && m_stream->next <= now) {
            // The source runs under m_mutex, so it must not call this object's locking methods.
            auto p = m_stream->source(m_stream->index++);
            if (!p) {
                m_stream.reset();
                break;
            }
            addLrDetectorSample(*p, now);
            m_wire.push_back(Chunk{packet(msg::BoardData, encodeSensorPayload(*p, tickAt(now))), 0, m_byteAtATime});
            ++m_streamed;
            m_stream->next += m_stream->period;
            // A short lag is caught up: 50 ms behind at a 1 ms period sends 51 packets in this
            // pass, with the same tick. At 500 ms behind only two go, the late one and one for
            // now, and the period runs on from there.
            if (m_stream->next < now - std::chrono::milliseconds(100))
                m_stream->next = now;  // do not burst after a stall
        }
    }
}

void BoardSimulator::run()
{
    while (!m_quit) {
        pollfd fds[3];
        int n = 0;
        int listenIndex = -1, clientIndex = -1;
        Clock::time_point now = Clock::now();
        int timeoutMs = 200;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closeRequested) {
                m_closeRequested = false;
                closeClientLocked();
            }
            if (m_listenFd >= 0 && (m_refuse || m_stall != m_stalled))
                closeListener();
            if (!m_refuse && m_listenFd < 0 && !(m_stall ? openStalledListener() : openListener()))
                m_lastError += " (listening again)";
            m_cv.notify_all();
            pumpDue(now);
            fds[n] = {m_wakeFd, POLLIN, 0};
            ++n;
            if (m_listenFd >= 0 && !m_stalled) {
                listenIndex = n;
                fds[n++] = {m_listenFd, POLLIN, 0};
            }
            if (m_clientFd >= 0) {
                short ev = 0;
                if (m_reading)
                    ev |= POLLIN;
                // A writable socket would end poll() at once, so a partly sent trickle packet does
                // not ask for POLLOUT; the timeout paces it, and writeClient() runs after the poll
                // whatever the events.
                bool wireReady = !m_wire.empty();
                if (wireReady && m_wire.front().byteAtATime && m_wire.front().offset > 0)
                    wireReady = false;  // the next byte of a trickled packet waits for its gap
                if (wireReady)
                    ev |= POLLOUT;
                clientIndex = n;
                // Not reading and nothing to write: leave the socket alone, so
                // a hang-up does not wake the loop until reading resumes.
                fds[n++] = {ev ? m_clientFd : -1, ev, 0};
            }
            auto nextDue = Clock::time_point::max();
            if (!m_pending.empty())
                nextDue = m_pending.begin()->first;
            if (m_stream && m_clientFd >= 0)
                nextDue = std::min(nextDue, m_stream->next);
            if (!m_wire.empty() && m_wire.front().byteAtATime && m_wire.front().offset > 0)
                nextDue = std::min(nextDue, now + m_options.byteGap);
            if (nextDue != Clock::time_point::max()) {
                // Rounds down, so poll() wakes early rather than late: 3.7 ms gives 3, and the
                // last fraction is polled with 0. Overdue work gives 0 as well.
                auto ms = std::chrono::duration_cast<milliseconds>(nextDue - now).count();
                timeoutMs = int(std::clamp<long long>(ms, 0, 200));
            }
        }
        int r = poll(fds, nfds_t(n), timeoutMs);
        if (r < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t k = read(m_wakeFd, &v, sizeof v);
        }
        if (listenIndex >= 0 && (fds[listenIndex].revents & POLLIN))
            acceptClient();
        if (clientIndex >= 0) {
            short re = fds[clientIndex].revents;
            if (re & (POLLIN | POLLHUP | POLLERR))
                readClient();
            writeClient(Clock::now());
        }
    }
}

void BoardSimulator::acceptClient()
{
    // m_listenFd needs no lock here: while the thread runs, only the thread changes it. The
    // listener does not block, so a host that gave up between poll and accept cannot hang the
    // loop.
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    int one = 1;
    // Sends small packets and single trickled bytes at once, where Nagle's algorithm could hold
    // and merge them.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    std::lock_guard<std::mutex> lock(m_mutex);
    closeClientLocked();  // the board serves one host; a new connection replaces the old
    m_clientFd = fd;
    ++m_connections;
    // The time without a host is not made up: the next packet is due now, and the index goes on
    // where it stopped.
    if (m_stream)
        m_stream->next = Clock::now();
    m_cv.notify_all();
}

namespace {

// One read of at most `size` bytes; `stamp` becomes the kernel's receive time
// of the bytes read (the host's send time on loopback), or now without one.
ssize_t receiveStamped(int fd, uint8_t* data, size_t size, Clock::time_point& stamp)
{
    iovec io{data, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t got = recvmsg(fd, &m, 0);
    const Clock::time_point now = Clock::now();
    stamp = now;
    if (got <= 0)
        return got;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec received;
        std::memcpy(&received, CMSG_DATA(c), sizeof received);
        timespec real;
        clock_gettime(CLOCK_REALTIME, &real);
        // The kernel stamps with the real-time clock, so the age is taken there and subtracted
        // from `now` on Clock. The signed nanoseconds cover a change of second: 10 s 100 ns less 9
        // s 999999900 ns gives 1 s - 999999800 ns = 200 ns.
        const auto age = std::chrono::seconds(real.tv_sec - received.tv_sec) +
                         std::chrono::nanoseconds(real.tv_nsec - received.tv_nsec);
        if (received.tv_sec != 0 && age.count() >= 0)
            stamp = now - std::chrono::duration_cast<Clock::duration>(age);
    }
    return got;
}

}  // namespace

// Reads a request at a time, never past its end, so each request is stamped
// with the time its last bytes reached the socket rather than the time this
// thread came round to read them: a busy machine delays the reader, and
// gaps between requests would look shorter than the host made them.
void BoardSimulator::readClient()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_clientFd < 0 || !m_reading)
        return;
    std::vector<Request> complete;
    size_t readNow = 0;
    // Stops after about 4096 bytes so a busy host does not keep answers and callers waiting;
    // poll() reports what is left at once.
    while (m_clientFd >= 0 && readNow < 4096) {
        // Aims at the header first, then at header and payload together. With an 8-byte payload of
        // which 3 bytes have come, `want` is 5. With length 0 it is 0 once the header is checked,
        // and the request is complete without another read.
        size_t want = kHeaderSize - std::min(m_rx.size(), kHeaderSize);
        if (want == 0) {
            uint32_t signature = getLe32(&m_rx[0]);
            uint32_t length = getLe32(&m_rx[8]);
            if (signature != kSignature || length > kMaxPayload) {
                // The board does not resynchronise inside a stream: it drops the link.
                ++m_protocolErrors;
                closeClientLocked();
                break;
            }
            want = kHeaderSize + length - m_rx.size();
        }
        if (want > 0) {
            uint8_t buf[kHeaderSize + kMaxPayload];
            Clock::time_point stamp;
            ssize_t got = receiveStamped(m_clientFd, buf, want, stamp);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closeClientLocked();
                break;
            }
            if (got < 0)
                break;
            readNow += size_t(got);
            m_rx.insert(m_rx.end(), buf, buf + got);
            m_rxStamp = stamp;
            if (size_t(got) < want)
                continue;
            if (m_rx.size() == kHeaderSize)
                continue;  // the header is checked, and its payload read, next round
        }
        Request r;
        r.id = getLe32(&m_rx[4]);
        r.payload.assign(m_rx.begin() + long(kHeaderSize), m_rx.end());
        // Converting the kernel's clock jitters by some nanoseconds; keep
        // the stamps in arrival order.
        r.arrival = std::max(m_rxStamp, m_lastArrival);
        m_lastArrival = r.arrival;
        r.tick = tickAt(r.arrival);
        r.connection = m_connections;
        complete.push_back(std::move(r));
        m_rx.clear();
    }
    // handleRequest() takes m_mutex itself, so it is released first. Requests completed before the
    // link broke are still recorded, but their answers are not queued.
    lock.unlock();
    for (auto& r : complete)
        handleRequest(std::move(r));
}

void BoardSimulator::writeClient(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pumpDue(now);
    while (m_clientFd >= 0 && !m_wire.empty()) {
        Chunk& c = m_wire.front();
        size_t want = c.byteAtATime ? 1 : c.bytes.size() - c.offset;
        // Without MSG_NOSIGNAL a host that has hung up would cost the process a SIGPIPE. A short
        // send only moves the offset, and the rest goes next time round.
        ssize_t sent = send(m_clientFd, c.bytes.data() + c.offset, want, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            closeClientLocked();
            return;
        }
        c.offset += size_t(sent);
        bool trickle = c.byteAtATime;
        if (c.offset >= c.bytes.size()) {
            m_wire.pop_front();
            if (trickle)
                return;  // the next chunk starts after a gap too
            continue;
        }
        if (trickle)
            return;  // one byte per gap
    }
    // After a reboot the link closes only when both queues are empty, since the answer may still
    // be waiting in m_pending for its delay.
    if (m_clientFd >= 0 && m_wire.empty() && m_pending.empty() && m_closeAfterWrite)
        closeClientLocked();
}

Bytes BoardSimulator::eepromExRecord() const
{
    if (!m_state.eepromExData.empty()) {
        Bytes b = m_state.eepromExData;
        b.resize(456, 0);
        return b;
    }
    Bytes b(456, 0);
    setLe32(b, 0, 1);                      // present
    b[8] = 2;                              // format version 2 (u16)
    setLe32(b, 56, 2);                     // two strip sensors
    for (int k = 0; k < 8; ++k) {          // baselines
        // 900, 950 and so on to 1250, low byte first: 900 is 0x0384, stored as 0x84 at 60 and 0x03
        // at 61.
        uint16_t v = uint16_t(900 + 50 * k);
        b[60 + 2 * size_t(k)] = uint8_t(v);
        b[61 + 2 * size_t(k)] = uint8_t(v >> 8);
    }
    return b;
}

static std::optional<Bytes> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Carries out the request on m_state and returns the answer's id and payload, or nullopt for no
// answer. The caller holds m_mutex. `sendAt` is when the answer is due, so times in it match a
// delayed sending.
std::optional<std::pair<uint32_t, Bytes>> BoardSimulator::defaultAnswer(const Request& r, Clock::time_point sendAt)
{
    BoardState& s = m_state;
    Bytes p;
    auto le32 = [&p](uint32_t v) { putLe32(p, v); };
    switch (r.id) {
    case req::Ping:
        return std::make_pair(msg::Ping, p);
    case req::StartupQueryB:
        le32(uint32_t(s.stylusType));
        return std::make_pair(msg::StylusType, p);
    case req::StartupQueryC: {
        le32(s.eepromPresent);
        Bytes e = s.eepromData;
        e.resize(48, 0);
        p.insert(p.end(), e.begin(), e.end());
        return std::make_pair(msg::EepromData, p);
    }
    case req::SetMotorState: {
        uint32_t on = r.u32(0) ? 1 : 0;
        bool changed = on != s.motorOn;
        s.motorOn = on;
        s.motorDuration = r.i32(4);
        s.motorPeriod = r.i32(8);
        s.motorOnTime = r.i32(12);
        // A repeated state stores the new times without a message: from a motor at rest, the
        // requests on, on, off answer the first and the third.
        if (!changed)
            return std::nullopt;
        le32(on);  // the board reports a motor switch on its own
        return std::make_pair(msg::MotorStatus, p);
    }
    case req::Version:
        return std::make_pair(msg::Version, encodeVersion(s.versionTexts));
    case req::Xfer: {
        auto in = decodeXfer(r.payload);
        if (!in)
            return std::nullopt;
        Xfer out = *in;
        out.result = 1;
        out.model = s.modelCode;
        auto name = s.xferNames.find(in->kind);
        out.name = name != s.xferNames.end() ? name->second : "kind" + std::to_string(in->kind) + ".bin";
        // A file's checksum and size are looked up for action 0, and for action 1 in direction 1.
        // Actions 2 and 3 get back the checksum and length they sent, and their name unless it is
        // empty. Other cases answer with zeros.
        bool fileMatters = in->action == 0 || (in->action == 1 && in->direction == 1);
        if (in->action == 2 || in->action == 3) {
            out.name = in->name.empty() ? out.name : in->name;
            out.crc = in->crc;
            out.length = in->length;
        } else if (fileMatters) {
            out.crc = 0;
            out.length = 0;
            if (!s.fileRoot.empty()) {
                if (auto data = readWholeFile(s.fileRoot + "/" + out.name)) {
                    out.crc = fileCrc(data->data(), data->size());
                    out.length = uint32_t(data->size());
                } else if (in->action == 1) {
                    out.result = 0;  // nothing to download
                }
            }
        } else {
            out.crc = 0;
            out.length = 0;
        }
        return std::make_pair(msg::Xfer, encodeXfer(out));
    }
    case req::SetRtc:
        for (int i = 0; i < 6; ++i)
            le32(r.u32(size_t(4 * i)));
        return std::make_pair(msg::Rtc, p);
    case req::PwrBtn:
        le32(uint32_t(s.powerButtonState));
        return std::make_pair(msg::PwrBtn, p);
    case req::Reboot:
        le32(uint32_t(s.rebootResult));
        if (s.rebootClosesConnection)
            m_closeAfterWrite = true;
        return std::make_pair(msg::Reboot, p);
    case req::UsbTrackEn:
        s.usbTrackEn = r.u32(0) ? 1 : 0;
        le32(uint32_t(s.usbTrackEn));
        return std::make_pair(msg::UsbTrackEn, p);
    case req::StartupQueryA:
        le32(uint32_t(std::chrono::duration_cast<std::chrono::seconds>(sendAt - m_started).count()));
        return std::make_pair(msg::UpTime, p);
    case req::LrDet:
        // Each arming may find the order once more.
        s.lrDetectArmed = r.u32(0) != 0;
        if (s.lrDetectArmed) {
            // Counted from arrival, not from handling, so a slow machine does not lengthen the
            // delay in addLrDetectorSample().
            m_lrArmedAt = r.arrival;
            m_lrFound = false;
        }
        le32(uint32_t(s.lrDetAnswer[0]));
        le32(uint32_t(s.lrDetAnswer[1]));
        return std::make_pair(msg::LrDet, p);
    case req::GetMotorState:
        le32(s.motorOn);
        le32(uint32_t(s.motorDuration));
        le32(uint32_t(s.motorPeriod));
        le32(uint32_t(s.motorOnTime));
        return std::make_pair(msg::MotorState, p);
    case req::SetStylusAccel:
        if (s.accelAccepted) {
            s.accelRangeCode = r.u32(0);
            s.accelLowPassCode = r.u32(4);
        }
        le32(s.accelAccepted);
        le32(r.u32(0));
        le32(r.u32(4));
        return std::make_pair(msg::SetStylusAccel, p);
    case req::TimeSync: {
        TimeSync t;
        t.hostSendMs = r.f64(0);
        // The receive tick comes from the arrival stamp and the send tick from the due time. With
        // a rule's delay of 10 ms they lie 5,000,000 ticks apart, as for a board that is slow to
        // answer.
        t.boardReceiveTick = r.tick;
        t.boardSendTick = tickAt(sendAt);
        t.hostReceiveMs = 0;
        return std::make_pair(msg::TimeSync, encodeTimeSync(t));
    }
    case req::StartupQueryD:
        return std::make_pair(msg::EepromExData, eepromExRecord());
    case req::GetCapabilities:
        le32(s.capabilities);
        return std::make_pair(msg::Capabilities, p);
    default:
        return std::nullopt;  // no answer: LEDs, power, boolean 11, RTC-less setters, unknown ids
    }
}

// Records the request, lets a rule alter the default answer, and queues the result. Waiters
// notified here get the mutex only after the block ends, so they find the answer queued already.
void BoardSimulator::handleRequest(Request r)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        AnswerRule rule;
        bool haveRule = false;
        auto it = m_rules.find(r.id);
        // A positive count is used up one request at a time: 2 serves two requests, and the rule
        // is erased on the second. A negative count does not run out, and 0 does not apply. The
        // rule is copied first because of the erase.
        if (it != m_rules.end() && it->second.times != 0) {
            rule = it->second;
            haveRule = true;
            if (it->second.times > 0 && --it->second.times == 0)
                m_rules.erase(it);
        }
        m_requests.push_back(r);
        m_cv.notify_all();
        Clock::time_point sendAt = r.arrival + (haveRule ? rule.delay : milliseconds(0));
        // Runs even for a dropped answer, so the request still changes the state; a dropped reboot
        // answer can still close the link.
        auto answer = defaultAnswer(r, sendAt);
        if (haveRule && !rule.drop) {
            // A request without an answer gets one if the rule names an id or a payload. Without
            // an id it takes the request's with the top bit set, so 5 is answered as 0x80000005.
            if (!answer && (rule.messageId || rule.payload))
                answer = std::make_pair(rule.messageId.value_or(r.id | 0x80000000u), Bytes{});
            if (answer) {
                if (rule.messageId)
                    answer->first = *rule.messageId;
                if (rule.payload)
                    answer->second = *rule.payload;
                Bytes& b = answer->second;
                if (r.id == req::Xfer && b.size() >= kXferSize) {
                    if (rule.xferAction)
                        setLe32(b, 0, uint32_t(*rule.xferAction));
                    if (rule.xferKind)
                        setLe32(b, 8, uint32_t(*rule.xferKind));
                    if (rule.xferResult)
                        setLe32(b, 12, uint32_t(*rule.xferResult));
                    if (rule.xferCrc)
                        setLe32(b, 280, *rule.xferCrc);
                    if (rule.xferLength)
                        setLe32(b, 284, *rule.xferLength);
                }
                // Comes last, so it sees the payload with the other changes made. It runs under
                // m_mutex and must not call this object's locking methods.
                if (rule.edit)
                    rule.edit(r, b);
            }
        }
        if (answer && !(haveRule && rule.drop) && m_clientFd >= 0)
            enqueueLocked(packet(answer->first, answer->second), sendAt);
    }
    wake();
}

}  // namespace kvsim
