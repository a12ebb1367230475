// The board's sensor packet (RespIdBoardData) as the stylus state and the
// station state read it: the input is the packet's payload, its length the
// header's (which may claim more than the input holds, up to the buffer).
#include "FuzzMessages.h"
#include "KvServerBase/Board/BfinPacket.h"
#include "KvServerBase/Station/FennaState.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "Platform/Input/Input.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct States {
    kvfuzz::NullEventSink sink;
    double now = 0.0;
    mvr::StylusState stylus;
    mvr::FennaState station;

    States()
        : stylus(sink, options()), station(sink, [] { return uint64_t(0); })
    {
    }
    mvr::StylusStateOptions options()
    {
        mvr::StylusStateOptions o;
        o.hostClockMs = [this] { return now += 2.5; };
        o.input = std::make_shared<kivora::platform::InputRecorder>();
        o.userSettingsPath = "/nonexistent/kvfuzz/Settings.xml";
        o.timeSyncWaitMs = 0;
        return o;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static States* states = new States();
    auto packet = std::make_unique<mvr::BfinPacketBuffer>();
    std::memset(static_cast<void*>(packet.get()), 0, sizeof *packet);
    packet->header.signature = mvr::BfinPacketSignature;
    packet->header.messageId = mvr::RespIdBoardData;
    const size_t body = std::min(size - 2, sizeof packet->payload);
    std::memcpy(packet->payload, data + 2, body);
    // Usually the true length; now and then a header that claims more.
    const uint16_t claim = uint16_t(data[0] | (data[1] << 8));
    packet->header.payloadLength = (claim & 0x8000) ? (claim & 0x7FF) : uint32_t(body);
    if (states->stylus.updateWithBfinData(*packet))
        states->station.updateWithBfinData(*packet);
    return 0;
}
