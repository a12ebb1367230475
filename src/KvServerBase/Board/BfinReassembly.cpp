/*
 * Counts received bytes down in two phases, header then payload, both written into one packet
 * buffer; the phase flag tells a finished header, which still needs checking, from a finished
 * payload.
 */
#include "KvServerBase/Board/BfinReassembly.h"

namespace mvr {

void BfinReassembly::restart()
{
    m_expectingHeader = true;
    m_readPos = reinterpret_cast<uint8_t*>(&m_buffer);
    m_missing = BfinPacketHeaderSize;
}

BfinReassembly::Step BfinReassembly::advance(size_t n)
{
    m_readPos += n;
    m_missing -= n;
    if (m_missing > 0)
        return Step::More;
    if (!m_expectingHeader)
        return Step::Packet;

    switch (checkBfinHeader(m_buffer.header)) {
    case BfinHeaderCheck::BadSignature:
        return Step::BadSignature;
    case BfinHeaderCheck::BadLength:
        return Step::BadLength;
    case BfinHeaderCheck::Ok:
        break;
    }
    // A header without payload is already a whole packet; entering the payload phase would leave
    // the reader with 0 bytes to write.
    if (m_buffer.header.payloadLength == 0)
        return Step::Packet;
    m_expectingHeader = false;
    m_readPos = m_buffer.payload;
    m_missing = m_buffer.header.payloadLength;
    return Step::More;
}

}  // namespace mvr
