// Desktop pointer injection: absolute pointer moves and mouse button
// presses, and the cursor position, for the stylus mouse emulation.
// Positions of injected moves are normalised to 0-65535 over the virtual
// desktop; cursor positions are virtual-desktop pixels.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace kivora::platform {

enum class PointerButton { None = -1, Left = 0, Right = 1, Middle = 2 };

// One pointer input: an optional absolute move, then an optional button
// change, delivered together.
struct PointerInput {
    bool move = false;
    int x = 0; // 0-65535 over the virtual desktop
    int y = 0;
    PointerButton button = PointerButton::None;
    bool buttonDown = false;

    bool operator==(const PointerInput&) const = default;
};

class PointerInjector {
public:
    virtual ~PointerInjector() = default;
    // False when the desktop did not take the input.
    virtual bool injectPointer(const PointerInput& input) = 0;
    // The cursor in virtual-desktop pixels; false when the desktop cannot
    // tell (a kernel input device never can).
    virtual bool getCursorPosition(int* x, int* y) = 0;
    virtual bool setCursorPosition(int x, int y) = 0;
    // "uinput", "xtest" or "recorder".
    virtual const char* kind() const = 0;
};

// Keeps every input instead of injecting it, and a cursor that only
// setCursorPosition moves (tests, machines without a desktop input device).
class PointerRecorder : public PointerInjector {
public:
    bool injectPointer(const PointerInput& input) override;
    bool getCursorPosition(int* x, int* y) override;
    bool setCursorPosition(int x, int y) override;
    const char* kind() const override { return "recorder"; }

    std::vector<PointerInput> inputs() const;
    // Cursor positions set, in order.
    std::vector<std::pair<int, int>> cursorMoves() const;
    void clear();
    // When false, getCursorPosition fails (a desktop that cannot tell).
    void setCursorReadable(bool readable);

private:
    mutable std::mutex m_mutex;
    std::vector<PointerInput> m_inputs;
    std::vector<std::pair<int, int>> m_cursorMoves;
    int m_x = 0, m_y = 0;
    bool m_readable = true;
};

// An absolute pointer with three buttons on /dev/uinput; null when the
// device cannot be made. It cannot read or place the cursor.
std::unique_ptr<PointerInjector> openUinputPointer();
// The pointer of $DISPLAY through the X test extension; null without a
// display or the X libraries.
std::unique_ptr<PointerInjector> openXTestPointer();
// XTest (it can read the cursor), else uinput, else a recorder.
std::unique_ptr<PointerInjector> createPointerInjector();

} // namespace kivora::platform
