// A bare TCP client on loopback that sends and reads raw bytes, for tests
// that check the board side's bytes without any host code in between.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

using RawBytes = std::vector<uint8_t>;

// Hex text ("2D 56 4D 2D ...", spaces optional) to bytes.
RawBytes hex(const std::string& text);

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    // Connects to 127.0.0.1:port; false with errno kept on failure.
    bool connect(uint16_t port);
    bool send(const RawBytes& bytes);
    // Reads exactly n bytes, or fewer when the peer closes or `limit` passes.
    RawBytes read(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // Reads one whole packet (header and announced payload).
    RawBytes readPacket(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // True when the peer closed the connection within `limit` (after reading what it sent).
    bool waitClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    int receiveCalls() const { return m_receiveCalls; }
    void close();

private:
    int m_fd = -1;
    int m_receiveCalls = 0;
};

}  // namespace kvtest
