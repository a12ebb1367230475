// Events of the board connection: one whole received packet, and the
// coming up of a connection.
#pragma once

#include "KvServerBase/Board/BfinPacket.h"
#include "KvVexalBase/VexalEvent.h"

namespace mvr {

// A copy of the whole receive buffer: header and payload of one packet (the
// bytes after the payload are whatever the buffer held before).
class BfinEvent : public VexalEvent {
public:
    BfinEvent(double time, const BfinPacketBuffer& packet) : VexalEvent(time), m_packet(packet) {}
    MVR_VEXAL_EVENT_CLONE(BfinEvent)

    const BfinPacketBuffer& getPacket() const { return m_packet; }
    uint32_t getMessageId() const { return m_packet.header.messageId; }
    uint32_t getPayloadLength() const { return m_packet.header.payloadLength; }

private:
    BfinPacketBuffer m_packet;
};

class BfinConnectEvent : public VexalEvent {
public:
    explicit BfinConnectEvent(double time) : VexalEvent(time) {}
    MVR_VEXAL_EVENT_CLONE(BfinConnectEvent)
};

}  // namespace mvr
