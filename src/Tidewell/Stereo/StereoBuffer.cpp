/*
 * Decides when the detector runs: the first update detects, later ones only poll for a request,
 * and sync() detects at once.
 */
#include "Tidewell/Stereo/StereoBuffer.h"

namespace kivora {

StereoBuffer::StereoBuffer(int graphicsApi, void* device, const DetectorFactory& makeDetector)
    : m_graphicsApi(graphicsApi), m_device(device)
{
    if (makeDetector)
        m_detector = makeDetector(graphicsApi, device);
}

StereoBuffer::~StereoBuffer() = default;

void StereoBuffer::setDeviceShared(bool shared)
{
    m_deviceShared = shared;
    if (m_detector)
        m_detector->setDeviceShared(shared);
}

void StereoBuffer::update()
{
    if (m_firstUpdatePending) {
        // Cleared before detecting, so a failed first detection is not repeated on the next frame;
        // sync() leaves this flag alone.
        m_firstUpdatePending = false;
        if (m_detector)
            m_detector->detect(kPatternDurationMs, kMaxPatternPasses);
        return;
    }
    if (m_detector)
        m_detector->checkPendingRequest();
}

bool StereoBuffer::sync()
{
    return m_detector && m_detector->detect(kPatternDurationMs, kMaxPatternPasses);
}

}  // namespace kivora
