// Types shared by the graphics device layer: result codes, formats,
// rectangles and the common base of every object that crosses a plug-in
// boundary as an untyped handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The layer is shared by the application and the plug-ins it loads: its
// types keep default visibility in modules built with hidden visibility.
#pragma GCC visibility push(default)

namespace kivora::platform::graphics {

// Results of device and driver operations: 0 success, negative failure,
// with the values the callers compare against.
using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kFail = static_cast<Result>(0x80004005u);
constexpr Result kInvalidArgument = static_cast<Result>(0x80070057u);
constexpr Result kNoInterface = static_cast<Result>(0x80004002u);
constexpr Result kNotAvailable = static_cast<Result>(0x887A0022u);
constexpr Result kInvalidCall = static_cast<Result>(0x8876086Cu);

inline bool succeeded(Result r) { return r >= 0; }

// Pixel formats of Direct3D 10 and later (the numbers the callers use).
enum Format : uint32_t {
    kFormatUnknown = 0,
    kFormatR32G32B32A32Float = 2,
    kFormatR32G32Float = 16,
    kFormatR8G8B8A8Unorm = 28,
    kFormatB8G8R8A8Unorm = 87,
    kFormatB8G8R8A8Typeless = 90,
    kFormatB8G8R8A8UnormSrgb = 91,
};

// Pixel formats of Direct3D 9.
enum Format9 : uint32_t {
    kFormat9Unknown = 0,
    kFormat9A8R8G8B8 = 21,
    kFormat9X8R8G8B8 = 22,
};

struct Rational {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
};

// A display mode or a swap chain's buffer description.
struct ModeDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    Rational refreshRate;
    uint32_t format = kFormatUnknown;
    uint32_t scanlineOrdering = 0;
    uint32_t scaling = 0;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Pixels read back from a window or a texture: RGBA, 8 bits a channel,
// rows from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    bool empty() const { return width <= 0 || height <= 0; }
};

// What one present sent to each eye, sampled at the centre of the
// window's left and right halves (where a stereo frame shows the left and
// the right eye). A mono frame fills both halves.
struct FrameRecord {
    bool stereo = false;
    uint8_t left[4] = {0, 0, 0, 0};
    uint8_t right[4] = {0, 0, 0, 0};
    // Swap chains of Direct3D 10 and later: the vertical blank the present
    // belongs to, counted on CLOCK_MONOTONIC at the chain's refresh rate
    // (the blank it waited for, or the latest one for sync interval 0).
    uint64_t blank = 0;
};

// Every object of this layer that an application hands to a plug-in as an
// untyped pointer derives from Object; the receiver turns the pointer back
// with fromHandle and learns the object's kind with dynamic_cast, so a
// handle of the wrong kind is refused instead of misused.
class Object {
public:
    virtual ~Object();
};

inline void* toHandle(Object* object) { return object; }

template <typename T>
T* fromHandle(void* handle)
{
    return handle ? dynamic_cast<T*>(static_cast<Object*>(handle)) : nullptr;
}

}  // namespace kivora::platform::graphics

#pragma GCC visibility pop
