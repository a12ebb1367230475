/*
 * Injects absolute pointer moves and button changes through the X test extension or a virtual
 * uinput device, or stores them in a recorder when neither opens. Moves arrive normalised: uinput
 * passes them on against a declared axis range, while XTest scales them to screen pixels itself.
 * Reading and placing the cursor works with XTest and the recorder; the uinput backend refuses
 * both. The backend is picked once, at creation, and a later failed call does not switch to
 * another.
 */
#include "Platform/Input/Pointer.h"

#include "Platform/Input/XTestLibrary.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kivora::platform {

bool PointerRecorder::injectPointer(const PointerInput& input)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs.push_back(input);
    return true;
}

bool PointerRecorder::getCursorPosition(int* x, int* y)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // On failure the outputs are left as they were.
    if (!m_readable || !x || !y)
        return false;
    *x = m_x;
    *y = m_y;
    return true;
}

// Moves the simulated cursor and logs the position. Inputs given to injectPointer do not change
// this cursor, even when they contain a move.
bool PointerRecorder::setCursorPosition(int x, int y)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_x = x;
    m_y = y;
    m_cursorMoves.emplace_back(x, y);
    return true;
}

std::vector<PointerInput> PointerRecorder::inputs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inputs;
}

std::vector<std::pair<int, int>> PointerRecorder::cursorMoves() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cursorMoves;
}

// Empties both logs but keeps the cursor position and the readable setting.
void PointerRecorder::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs.clear();
    m_cursorMoves.clear();
}

void PointerRecorder::setCursorReadable(bool readable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readable = readable;
}

namespace {

// Top of the normalised range, shared by the uinput axis setup and the XTest scaling, so both
// backends read a position the same way.
constexpr int kNormalisedMax = 65535;

class UinputPointer : public PointerInjector {
public:
    explicit UinputPointer(int fd) : m_fd(fd) {}
    ~UinputPointer() override
    {
        ioctl(m_fd, UI_DEV_DESTROY);
        close(m_fd);
    }
    const char* kind() const override { return "uinput"; }

    bool injectPointer(const PointerInput& input) override
    {
        // Indexed by PointerButton, so the order has to follow the enum: left, right, middle.
        static constexpr int kButtons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
        std::lock_guard<std::mutex> lock(m_mutex);
        bool ok = true;
        if (input.move) {
            ok = emit(EV_ABS, ABS_X, input.x) && ok;
            ok = emit(EV_ABS, ABS_Y, input.y) && ok;
        }
        const int button = static_cast<int>(input.button);
        // PointerButton::None is -1 and fails the range check, which leaves a pure move. The check
        // also keeps the array index within its three entries.
        if (button >= 0 && button < 3)
            ok = emit(EV_KEY, kButtons[button], input.buttonDown ? 1 : 0) && ok;
        // Ends the group, so that the move and the button change reach readers as one input.
        return emit(EV_SYN, SYN_REPORT, 0) && ok;
    }
    bool getCursorPosition(int*, int*) override { return false; }
    bool setCursorPosition(int, int) override { return false; }

private:
    bool emit(int type, int code, int value) { return writeUinputEvent(m_fd, type, code, value); }

    std::mutex m_mutex;
    int m_fd;
};

class XTestPointer : public PointerInjector {
public:
    explicit XTestPointer(std::unique_ptr<XTestConnection> x)
        : m_connection(std::move(x)), m_display(m_connection->display()), m_x(m_connection->api())
    {
    }
    const char* kind() const override { return "xtest"; }

    bool injectPointer(const PointerInput& input) override
    {
        // X buttons: 1 left, 2 middle, 3 right.
        static constexpr unsigned int kButtons[] = {1, 3, 2};
        std::lock_guard<std::mutex> lock(m_mutex);
        bool ok = true;
        if (input.move) {
            const int screen = m_x.defaultScreen(m_display);
            const int64_t width = m_x.displayWidth(m_display, screen);
            const int64_t height = m_x.displayHeight(m_display, screen);
            // Dividing by 65536 rather than 65535 keeps the result below the screen size: at a
            // width of 1920, input 65535 gives 1919 and 32768 gives 960. The product is computed
            // in 64 bits, since 65535 times a width above 32768 would overflow an int.
            const int px = int(clampNormalised(input.x) * width / (kNormalisedMax + 1));
            const int py = int(clampNormalised(input.y) * height / (kNormalisedMax + 1));
            ok = m_x.fakeMotion(m_display, screen, px, py, 0) != 0 && ok;
        }
        const int button = static_cast<int>(input.button);
        // Sent after the motion, so the button acts at the new position.
        if (button >= 0 && button < 3)
            ok = m_x.fakeButton(m_display, kButtons[button], input.buttonDown ? 1 : 0, 0) != 0 && ok;
        m_x.sync(m_display, 0);
        return ok;
    }

    bool getCursorPosition(int* x, int* y) override
    {
        if (!x || !y)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        unsigned long root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        // XQueryPointer reports false when the pointer is on another screen than the given root
        // window; x and y are then not written.
        if (!m_x.queryPointer(m_display, m_x.defaultRootWindow(m_display), &root, &child, &rootX, &rootY,
                              &winX, &winY, &mask))
            return false;
        *x = rootX;
        *y = rootY;
        return true;
    }

    bool setCursorPosition(int x, int y) override
    {
        // X coordinates are 16-bit; the server keeps the cursor on the screen.
        const auto clamp16 = [](int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); };
        // Out-of-range values are limited rather than wrapped: 40000 becomes 32767.
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool ok =
            m_x.fakeMotion(m_display, m_x.defaultScreen(m_display), clamp16(x), clamp16(y), 0) != 0;
        m_x.sync(m_display, 0);
        return ok;
    }

private:
    // Returns int64_t so that the multiplication by the screen size is done in 64 bits.
    static int64_t clampNormalised(int v) { return v < 0 ? 0 : (v > kNormalisedMax ? kNormalisedMax : v); }

    std::mutex m_mutex;
    // Has to stay declared before m_display and m_x: members are initialised in declaration order,
    // and those two are taken from the connection once it has been moved in here. Both are
    // borrowed from it.
    std::unique_ptr<XTestConnection> m_connection;
    void* m_display;
    const XTestApi& m_x;
};

} // namespace

std::unique_ptr<PointerInjector> openUinputPointer()
{
    const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The three buttons declared here are the ones UinputPointer can send; a new button needs an
    // entry in both places.
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) == 0 &&
              ioctl(fd, UI_SET_KEYBIT, BTN_RIGHT) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_MIDDLE) == 0 &&
              ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 && ioctl(fd, UI_SET_ABSBIT, ABS_X) == 0 &&
              ioctl(fd, UI_SET_ABSBIT, ABS_Y) == 0 && ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_POINTER) == 0;
    // The axis ranges have to be set before UI_DEV_CREATE. They tell readers that 0 to 65535 spans
    // the whole axis. After an earlier failure, ok short-circuits the ioctl.
    for (int axis : {ABS_X, ABS_Y}) {
        uinput_abs_setup abs{};
        abs.code = static_cast<__u16>(axis);
        abs.absinfo.minimum = 0;
        abs.absinfo.maximum = kNormalisedMax;
        ok = ok && ioctl(fd, UI_ABS_SETUP, &abs) == 0;
    }
    if (ok) {
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        // The zeroed struct and the size less one keep the name null-terminated.
        std::strncpy(setup.name, "Kivora stylus pointer", sizeof setup.name - 1);
        ok = ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    }
    if (!ok) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<UinputPointer>(fd);
}

std::unique_ptr<PointerInjector> openXTestPointer()
{
    auto x = XTestConnection::open();
    return x ? std::make_unique<XTestPointer>(std::move(x)) : nullptr;
}

// Tries the backends in the opposite order to the wheel's createInputInjector, so the two can end
// up on different ones. The recorder is the last resort and accepts input without moving the
// desktop pointer; kind() tells which backend was chosen.
std::unique_ptr<PointerInjector> createPointerInjector()
{
    if (auto x = openXTestPointer())
        return x;
    if (auto u = openUinputPointer())
        return u;
    return std::make_unique<PointerRecorder>();
}

} // namespace kivora::platform
