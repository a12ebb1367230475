// The argument records handed to the event handlers of the client API and
// the delegate types of the handler lists. Each record is built afresh for
// every handler call and lives only during the call.
#pragma once

#include "delegate/Delegate.h"

#include <cstdint>

namespace SystemClientEvents {

struct MoveEventArgs {
    double time;  // seconds
    int32_t reserved;
    float pose[16];  // row-major, as the server sends it
};

struct ButtonEventArgs {
    double time;
    int32_t reserved;
    int32_t button;
    float pose[16];
};

struct TapEventArgs {
    double time;
    int32_t reserved;
    float pose[16];
};

struct SliderEventArgs {
    double time;
    int32_t reserved;
    double position;  // 0 to 1
    bool pressed;
    float pose[16];
};

// One camera image; pixels point into a buffer that lives only during the
// handler call.
struct AcquiredImageEventArgs {
    uint64_t reserved0;
    uint64_t reserved1;
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerPixel;
    int32_t cameraIndex;
    double timestamp;  // the packet's own time stamp
};

using MoveEventHandler = kivora::Delegate<void(const MoveEventArgs&)>;
using ButtonEventHandler = kivora::Delegate<void(const ButtonEventArgs&)>;
using TapEventHandler = kivora::Delegate<void(const TapEventArgs&)>;
using SliderEventHandler = kivora::Delegate<void(const SliderEventArgs&)>;
using AcquiredImageEventHandler = kivora::Delegate<void(const AcquiredImageEventArgs&)>;

}  // namespace SystemClientEvents
