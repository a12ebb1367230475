// The client end of the camera-image channel: a listener of its own on the
// first free port from 60050, to which the server's image sender connects
// once the client asked for images with that port. Received packets, raw or
// run-length coded, are checked, decoded and handed to the image handlers on
// this object's own thread.
#pragma once

#include "KvClientBase/SystemClientEvents.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalThread.h"
#include "Platform/Kernel/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mvr {

class VexalCamShmClient : public VexalEventHandler, public VexalThread {
public:
    static constexpr const char* kChannelWord = "marlixCam";

    struct Options {
        // How long the constructor waits for the listener's port.
        int portWaitMs = 5000;
        VexalThread::Timing thread;
    };

    // Opens the listener (listen set) under the name "<word>_<name>" and
    // starts the thread; isListening tells whether a port was bound.
    VexalCamShmClient(bool listen, const std::string& name, const std::string& channelWord = kChannelWord)
        : VexalCamShmClient(listen, name, channelWord, Options{})
    {
    }
    VexalCamShmClient(bool listen, const std::string& name, const std::string& channelWord, const Options& options);
    ~VexalCamShmClient() override;

    bool isListening() const { return m_listening; }
    // The listener's port, or -1 (and an error line) without one.
    int getIpcListenerId();

    // The server was asked to connect (on) or to stop (off). Only while a
    // connection is expected are peers accepted, and no more at a time than
    // the server's image senders, one per camera.
    void expectConnection(bool on);

    void onEvent(const VexalEvent& event) override;

    bool addHandler(const SystemClientEvents::AcquiredImageEventHandler& handler);
    bool removeHandler(const SystemClientEvents::AcquiredImageEventHandler& handler);
    bool hasHandlers();
    void clearHandlers();

    // Counters for diagnostics: images handed on, packets refused.
    uint64_t getImageCount() const { return m_images.load(); }
    uint64_t getRejectedCount() const { return m_rejected.load(); }

    // Checks one image packet of packetBytes bytes (the message payload) and
    // gives the raw pixel bytes: a raw packet whose count is width x height x
    // bytes per pixel, or a run-length packet of one byte per pixel whose
    // runs cover exactly width x height pixels; both no larger than the
    // largest camera image. False (and the reason) otherwise.
    static bool decodeImagePacket(uint32_t messageId, const uint8_t* packet, size_t packetBytes,
                                  std::vector<uint8_t>& pixels, std::string& error);

protected:
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override;

private:
    bool connect(bool listen, const std::string& name, const std::string& channelWord);
    bool acceptPeer(int socket, const sockaddr_in& peer);

    Options m_options;
    IpcListener::AcceptFilter m_servedUser;
    std::unique_ptr<IpcListener> m_listener;
    bool m_listening = false;
    std::vector<SystemClientEvents::AcquiredImageEventHandler> m_handlers;
    std::unique_ptr<kivora::platform::CriticalSection> m_handlerLock;
    std::atomic<bool> m_expecting{false};
    std::atomic<int> m_liveConnections{0};
    std::atomic<uint64_t> m_images{0};
    std::atomic<uint64_t> m_rejected{0};
};

}  // namespace mvr
