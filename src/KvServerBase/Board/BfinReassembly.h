// Reassembly of whole board packets from the bytes of the board link: the
// 12-byte header first (signature and payload length checked once it is
// complete), then exactly the payload it announces. The reader writes at most
// missing() bytes at writePosition() and reports them with advance().
#pragma once

#include "KvServerBase/Board/BfinPacket.h"

#include <cstddef>
#include <cstdint>

namespace mvr {

class BfinReassembly {
public:
    enum class Step {
        More,         // bytes still missing
        Packet,       // packet() is complete; restart() before the next one
        BadSignature, // the header's signature is wrong
        BadLength,    // the header announces more than the host accepts
    };

    BfinReassembly() { restart(); }

    BfinPacketBuffer& packet() { return m_buffer; }
    uint8_t* writePosition() { return m_readPos; }
    size_t missing() const { return m_missing; }

    // Accounts for n bytes (1 .. missing()) written at the write position.
    // After BadSignature or BadLength the link is to be closed.
    Step advance(size_t n);

    // Expects a new header.
    void restart();

private:
    BfinPacketBuffer m_buffer{};
    bool m_expectingHeader = true;
    uint8_t* m_readPos = nullptr;
    size_t m_missing = 0;
};

}  // namespace mvr
