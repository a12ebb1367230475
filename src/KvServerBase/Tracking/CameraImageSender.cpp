/*
 * Holds one client connection, opened in the constructor, and posts each image over it as a
 * run-length packet. A send checks its arguments and then the socket first, so no packet is built
 * for a viewer seen to have left.
 */
#include "KvServerBase/Tracking/CameraImageSender.h"

#include <cerrno>
#include <sys/socket.h>

#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/IpcClient.h"

namespace mvr {

CameraImageSender::CameraImageSender(const std::string& listenerName, const std::string& cameraName, int port)
    : m_client(std::make_unique<IpcClient>()), m_port(port)
{
    m_client->ipcConnect(port, listenerName + "_" + cameraName, ".");
}

CameraImageSender::~CameraImageSender() = default;

bool CameraImageSender::sendImage(const uint8_t* pixels, int width, int height, int bytesPerPixel, int camera,
                                  double timeSeconds, int)
{
    // The upper limits match the 16-bit sizes and 8-bit pixel depth used for the packet, so the
    // casts below lose nothing.
    if (!m_client || !pixels || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
        bytesPerPixel <= 0 || bytesPerPixel > 0xFF)
        return false;
    const int socket = m_client->getSocket();
    if (socket < 0)
        return false;
    // A viewer that has gone shows as an orderly close or an error.
    char byte = 0;
    // Peeks without blocking or consuming data: 0 means closed, while EAGAIN means still connected
    // with nothing to read.
    const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        return false;
    IpcMessageBuffer packet = buildRunLengthImagePacket(pixels, static_cast<uint16_t>(width),
                                                        static_cast<uint16_t>(height),
                                                        static_cast<uint8_t>(bytesPerPixel), camera, timeSeconds);
    if (!packet)
        return false;
    return m_client->postMessage(std::move(packet));
}

}  // namespace mvr
