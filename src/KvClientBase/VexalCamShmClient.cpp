/*
 * Takes in camera images over a listener of its own and hands the decoded pixels to the registered
 * handlers. The accept thread asks acceptPeer about each peer and takes a connection slot for an
 * admitted one; the message that a connection closed gives the slot back. Image messages reach
 * onEvent through the object's event thread, are checked and decoded there, and go to the handlers
 * under the handler lock. The counters and the expecting flag are atomic because several threads
 * use them.
 */
#include "KvClientBase/VexalCamShmClient.h"

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/CameraNumbering.h"
#include "KvVexalBase/PeerUser.h"
#include "KvVexalBase/VexalEvents.h"

#include <arpa/inet.h>
#include <cstring>
#include <thread>
#include <typeinfo>

namespace mvr {

namespace {

// Copied with memcpy because a run entry need not lie at an address aligned for a 32-bit read.
uint32_t loadU32(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

VexalCamShmClient::VexalCamShmClient(bool listen, const std::string& name, const std::string& channelWord,
                                     const Options& options)
    : VexalThread(options.thread),
      m_options(options),
      m_handlerLock(std::make_unique<kivora::platform::CriticalSection>())
{
    // Called from the body, when the members are built: the accept thread may call acceptPeer
    // while connect() still waits for the port.
    m_listening = connect(listen, name, channelWord);
}

VexalCamShmClient::~VexalCamShmClient()
{
    // The listener holds this object as its event handler and in its accept filter, so it must end
    // before the thread and the handler list do.
    if (m_listener) {
        m_listener->quit();
        m_listener.reset();
    }
    VexalThread::quit();
    clearHandlers();
}

bool VexalCamShmClient::connect(bool listen, const std::string& name, const std::string& channelWord)
{
    if (m_listener) {
        m_listener->quit();
        m_listener.reset();
    }
    VexalThread::quit();
    m_quitEvent.reset();

    // The word "marlixCam" and the name "A" give "marlixCam_A", which names both the thread and
    // the listener.
    const std::string channel = channelWord + "_" + name;
    create(channel.c_str());
    try {
        // Set before the listener exists, since acceptPeer calls this filter as soon as a peer
        // arrives.
        m_servedUser = servedUserFilter(channel.c_str());
        IpcListener::Options listenerOptions;
        listenerOptions.acceptFilter = [this](int socket, const sockaddr_in& peer) { return acceptPeer(socket, peer); };
        m_listener = std::make_unique<IpcListener>(channel, static_cast<VexalEventHandler*>(this), listen ? 1 : 0,
                                                   listenerOptions);
    } catch (...) {
        // An exception from the filter or the listener is not passed on; the empty pointer makes
        // the next check report it and return false.
        m_listener.reset();
    }
    if (!m_listener) {
        KV_DEV_ERROR("VexalCamShmClient failed to connect the listener to %s", channel.c_str());
        return false;
    }
    // Without a listening socket no port ever comes: the wait is bounded.
    const double start = kivora::getPerformanceTimeMs();
    int port = m_listener->getListenPortNum();
    // Polls every 5 ms until the port is at least 1 or portWaitMs has passed (5000 by default).
    // With listen off the first look decides. A failure here leaves the listener and the thread in
    // place until the destructor or another connect() stops them.
    while (port < 1) {
        if (!listen || kivora::getPerformanceTimeMs() - start > m_options.portWaitMs) {
            KV_DEV_ERROR("VexalCamShmClient failed to connect the listener to %s", channel.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        port = m_listener->getListenPortNum();
    }
    KV_DEV_STATUS("VexalCamShmClient : listening on port %d", port);
    return true;
}

// Runs on the accept thread. Only loopback peers of a served user, only
// while the server was asked to send images, and no more connections at a
// time than the server makes (one image sender per camera): any other
// local process that finds the port is turned away before a byte is read.
bool VexalCamShmClient::acceptPeer(int socket, const sockaddr_in& peer)
{
    if ((ntohl(peer.sin_addr.s_addr) >> 24) != 127) {
        KV_DEV_ERROR("VexalCamShmClient refused a connection from a non-local peer");
        return false;
    }
    if (!m_expecting.load()) {
        KV_DEV_ERROR("VexalCamShmClient refused a connection that was not asked for (port %d)",
                     static_cast<int>(ntohs(peer.sin_port)));
        return false;
    }
    if (!m_servedUser(socket, peer))
        return false;
    // The slot is taken last, so a peer refused by an earlier check uses none up. A failed
    // exchange loads the current count into live and the limit is tested again: of two accepts
    // that both read kCameraCount - 1, one gets the slot and the other then sees the full count
    // and is refused.
    int live = m_liveConnections.load();
    do {
        if (live >= kCameraCount) {
            KV_DEV_ERROR("VexalCamShmClient refused an image connection beyond one per camera (port %d)",
                         static_cast<int>(ntohs(peer.sin_port)));
            return false;
        }
    } while (!m_liveConnections.compare_exchange_weak(live, live + 1));
    return true;
}

void VexalCamShmClient::expectConnection(bool on)
{
    // Affects later accepts; connections already made are not closed here.
    m_expecting.store(on);
}

int VexalCamShmClient::getIpcListenerId()
{
    if (!m_listener) {
        KV_DEV_ERROR("CamShmClient -- no IPC ID, since no listener created yet");
        return -1;
    }
    return m_listener->getListenPortNum();
}

std::optional<kivora::platform::WaitItem> VexalCamShmClient::threadSetup(uint64_t)
{
    // The thread sleeps on the event signal and wakes to run threadWorker when an event is queued.
    return getEventSignal().waitItem();
}

int VexalCamShmClient::threadWorker()
{
    processEvents();
    return 0;
}

int VexalCamShmClient::threadExit()
{
    KV_DEV_STATUS("%s has terminated.", "Kivora Tracking Server");
    return 0;
}

// The checks go from cheap to costly, and nothing is copied or expanded before the sizes agree.
// The pixels are emptied first, so a refused packet leaves no bytes of an earlier image behind.
bool VexalCamShmClient::decodeImagePacket(uint32_t messageId, const uint8_t* packet, size_t packetBytes,
                                          std::vector<uint8_t>& pixels, std::string& error)
{
    pixels.clear();
    if (packetBytes < kImagePacketHeaderSize) {
        error = "image packet shorter than its header";
        return false;
    }
    const ImagePacketHeader header = readImagePacketHeader(packet);
    const uint64_t pixelCount = uint64_t{header.width} * header.height;
    const uint64_t pixelBytes = pixelCount * header.bytesPerPixel;
    // A zero width, height or bytes per pixel makes the product zero and ends here.
    if (pixelBytes == 0) {
        error = "image without pixels";
        return false;
    }
    if (pixelBytes > kMaxCameraImagePixelBytes) {
        error = "image larger than any camera image";
        return false;
    }
    if (messageId == S2C_CAMERA_IMAGE_RAW) {
        // The count in the header and the real length must both fit: a 640 x 480 image of one byte
        // per pixel needs a count of 307200 and that many bytes after the header. The copy below
        // relies on it.
        if (header.count != pixelBytes || imagePacketSize(packet) != packetBytes) {
            error = "raw image count does not match its size or its bytes";
            return false;
        }
        pixels.assign(packet + kImagePacketHeaderSize, packet + kImagePacketHeaderSize + pixelBytes);
        return true;
    }
    if (header.bytesPerPixel != 1) {
        error = "run-length image with more than one byte per pixel";
        return false;
    }
    // The count is in 32-bit words, two to a run, so it must be even: a count of 6 means 3 runs in
    // 24 bytes.
    if (header.count % 2 != 0 || rleImagePacketSize(packet) != packetBytes) {
        error = "run-length entry count does not match the bytes received";
        return false;
    }
    // The first word of each 8-byte entry is the run's length. The runs are summed before anything
    // is expanded, so the output cannot exceed the size accepted above: a 4 x 2 image passes with
    // runs of 5 and 3, but not with 5 and 4. The 64-bit sum keeps large run lengths from wrapping
    // round to a matching total.
    uint64_t covered = 0;
    const uint8_t* entry = packet + kImagePacketHeaderSize;
    for (uint32_t pair = 0; pair < header.count / 2; ++pair, entry += 8)
        covered += loadU32(entry);
    if (covered != pixelCount) {
        error = "run-length runs do not cover the image exactly";
        return false;
    }
    std::optional<std::vector<uint8_t>> raw = decompressImagePacket(packet, packetBytes, &error);
    if (!raw)
        return false;
    // The expanded packet still begins with its header, which is cut off so that both codings give
    // bare pixels.
    raw->erase(raw->begin(), raw->begin() + kImagePacketHeaderSize);
    pixels = std::move(*raw);
    return true;
}

void VexalCamShmClient::onEvent(const VexalEvent& event)
{
    const auto* received = dynamic_cast<const IpcListenerEvent*>(&event);
    if (!received) {
        KV_DEV_ERROR("Unknown event %s received.", typeid(event).name());
        return;
    }
    const IpcMessage& message = received->getMessage();
    if (message.messageId == IPC_CONNECTION_CLOSED) {
        // Gives back the slot taken in acceptPeer; the test keeps the count from going below zero.
        if (m_liveConnections.load() > 0)
            m_liveConnections.fetch_sub(1);
        return;
    }
    if (message.messageId != S2C_CAMERA_IMAGE_RAW && message.messageId != S2C_CAMERA_IMAGE_RLE) {
        KV_DEV_ERROR("VexalCamShmClient illegal message id received: 0x%08X", message.messageId);
        return;
    }
    // The length a message claims is capped by the bytes that arrived. The comparison comes before
    // the subtraction because an unsigned difference would wrap to a huge number for a message
    // shorter than its header.
    const size_t available = received->getMessageLength() > kIpcHeaderSize
                                 ? received->getMessageLength() - kIpcHeaderSize
                                 : 0;
    const size_t packetBytes = std::min<size_t>(message.payloadSize, available);
    std::vector<uint8_t> pixels;
    std::string error;
    if (!decodeImagePacket(message.messageId, message.payload, packetBytes, pixels, error)) {
        m_rejected.fetch_add(1);
        KV_DEV_ERROR("VexalCamShmClient received NULL image data.");
        KV_DEV_ERROR("VexalCamShmClient refused image packet: %s", error.c_str());
        return;
    }
    const ImagePacketHeader header = readImagePacketHeader(message.payload);
    m_images.fetch_add(1);

    // Held during the calls, so a removeHandler on another thread returns after the running
    // delivery has ended. The handlers share one pixel buffer, which is gone when onEvent returns.
    kivora::RaiiCriticalSection lock(m_handlerLock.get());
    for (const auto& handler : m_handlers) {
        if (!handler.isBound())
            continue;
        SystemClientEvents::AcquiredImageEventArgs args{};
        args.pixels = pixels.data();
        args.width = header.width;
        args.height = header.height;
        args.bytesPerPixel = header.bytesPerPixel;
        args.cameraIndex = header.cameraIndex;
        args.timestamp = header.timestamp;
        // A handler that throws is logged, and the handlers after it still get the image.
        try {
            handler(args);
        } catch (...) {
            KV_DEV_ERROR("Error trying to invoke AcquiredImageEvent callback");
        }
    }
}

bool VexalCamShmClient::addHandler(const SystemClientEvents::AcquiredImageEventHandler& handler)
{
    kivora::RaiiCriticalSection lock(m_handlerLock.get());
    // Equal handlers are kept once; a second add returns false and changes nothing.
    for (const auto& existing : m_handlers) {
        if (existing == handler)
            return false;
    }
    m_handlers.push_back(handler);
    return true;
}

bool VexalCamShmClient::removeHandler(const SystemClientEvents::AcquiredImageEventHandler& handler)
{
    kivora::RaiiCriticalSection lock(m_handlerLock.get());
    // Stopping at the first match is enough because addHandler lets in no duplicates, and erase
    // makes the iterator unusable anyway.
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
        if (*it == handler) {
            m_handlers.erase(it);
            return true;
        }
    }
    return false;
}

bool VexalCamShmClient::hasHandlers()
{
    kivora::RaiiCriticalSection lock(m_handlerLock.get());
    return !m_handlers.empty();
}

void VexalCamShmClient::clearHandlers()
{
    kivora::RaiiCriticalSection lock(m_handlerLock.get());
    m_handlers.clear();
}

}  // namespace mvr
