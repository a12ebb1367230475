// A camera-image sender of the server: one per viewer connection, keyed by
// camera position code in the map the server hands to the tracking module.
// The module only calls through this interface; the server owns the senders.
#pragma once

#include <cstdint>

namespace mvr {

class VexalCamShmServer {
public:
    virtual ~VexalCamShmServer() = default;
    // Sends one run-length coded image packet; false (nothing sent) when the
    // connection is gone. The last value is not used.
    virtual bool sendImage(const uint8_t* pixels, int width, int height, int bytesPerPixel, int camera,
                           double timeSeconds, int unused) = 0;
    virtual int getPortNumber() const = 0;
};

}  // namespace mvr
