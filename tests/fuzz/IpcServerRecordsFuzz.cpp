// The server's handling of every client-to-server message id and the
// records they carry (registration texts included), for a connection the
// server cannot answer on: one message per input (header, then payload).
#include "FuzzMessages.h"
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvVexalBase/IpcRecords.h"

namespace {

constexpr size_t kRegistrationSize = mvr::kIpcHeaderSize + sizeof(mvr::RegisterRequestRecord);

mvr::IpcMsgHandlerServer& handler()
{
    static kvfuzz::NullEventSink sink;
    static mvr::IpcMsgHandlerServer* server = [] {
        mvr::IpcMsgHandlerServer::Options options;
        options.computerName = "fuzz";
        options.consoleSession = [] { return 1u; };
        options.runMonitorThread = false;
        return new mvr::IpcMsgHandlerServer(sink, nullptr, nullptr, nullptr, nullptr, "fuzz-images", nullptr,
                                            options);
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < mvr::kIpcHeaderSize)
        return 0;
    auto message = kvfuzz::messageFrom(data, size);
    // Client ids are small; fold most inputs into them.
    if (message->messageId & 0x40000000u)
        message->messageId &= 0x7F;
    // A registration reads the server's own version record from its file,
    // which takes seconds in this build: only inputs of a registration's
    // exact length register, the rest are taken as unregistrations.
    if (message->messageId == mvr::C2S_REGISTER && size != kRegistrationSize)
        message->messageId = mvr::C2S_UNREGISTER;
    handler().processMessage(*message, mvr::ClientConnection{-1, 0});
    return 0;
}
