// One camera's image sender: connects to a viewer's image listener on the
// local machine and sends each image the tracking module hands it as a
// run-length coded packet.
#pragma once

#include <memory>
#include <string>

#include "KvVexalBase/VexalCamShmServer.h"

namespace mvr {

class IpcClient;

class CameraImageSender : public VexalCamShmServer {
public:
    // Connects under the name "<listener>_<camera>"; a failed connection
    // leaves a sender whose sendImage returns false.
    CameraImageSender(const std::string& listenerName, const std::string& cameraName, int port);
    ~CameraImageSender() override;
    bool sendImage(const uint8_t* pixels, int width, int height, int bytesPerPixel, int camera, double timeSeconds,
                   int unused = 0) override;
    int getPortNumber() const override { return m_port; }

private:
    std::unique_ptr<IpcClient> m_client;
    int m_port;
};

}  // namespace mvr
