// The raw baseline of the loopback benchmarks: a connected TCP pair on
// 127.0.0.1 with Nagle off, a peer thread that echoes fixed-size messages,
// and one round trip from the near end.
#pragma once

#include "../../tests/KvVexalBase/LoopbackPeer.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchsupport {

struct RawPair {
    RawPair() : sockets(vexaltest::connectedPair()) {}
    ~RawPair()
    {
        ::shutdown(sockets.near, SHUT_RDWR);
        if (peer.joinable())
            peer.join();
        ::close(sockets.near);
        ::close(sockets.far);
    }
    // The peer sends every message of `bytes` back.
    void startEcho(size_t bytes)
    {
        peer = std::thread([this, bytes] {
            std::vector<uint8_t> buffer(bytes);
            while (vexaltest::recvAll(sockets.far, buffer.data(), bytes) &&
                   vexaltest::sendAll(sockets.far, buffer.data(), bytes)) {
            }
        });
    }
    // One message to the echoing peer and back.
    bool roundTrip(uint8_t* buffer, size_t bytes)
    {
        return vexaltest::sendAll(sockets.near, buffer, bytes) &&
               vexaltest::recvAll(sockets.near, buffer, bytes);
    }
    vexaltest::ConnectedPair sockets;
    std::thread peer;
};

} // namespace benchsupport
