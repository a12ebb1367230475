#include "Platform/Input/Pointer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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
    if (!m_readable || !x || !y)
        return false;
    *x = m_x;
    *y = m_y;
    return true;
}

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
        static constexpr int kButtons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
        std::lock_guard<std::mutex> lock(m_mutex);
        bool ok = true;
        if (input.move) {
            ok = emit(EV_ABS, ABS_X, input.x) && ok;
            ok = emit(EV_ABS, ABS_Y, input.y) && ok;
        }
        const int button = static_cast<int>(input.button);
        if (button >= 0 && button < 3)
            ok = emit(EV_KEY, kButtons[button], input.buttonDown ? 1 : 0) && ok;
        return emit(EV_SYN, SYN_REPORT, 0) && ok;
    }
    bool getCursorPosition(int*, int*) override { return false; }
    bool setCursorPosition(int, int) override { return false; }

private:
    bool emit(int type, int code, int value)
    {
        input_event e{};
        e.type = static_cast<__u16>(type);
        e.code = static_cast<__u16>(code);
        e.value = value;
        return write(m_fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e);
    }

    std::mutex m_mutex;
    int m_fd;
};

// The few Xlib and XTest calls the pointer needs, resolved at run time so
// that the library does not depend on X being installed.
struct XApi {
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using Sync = int (*)(void*, int);
    using DefaultScreen = int (*)(void*);
    using DisplaySize = int (*)(void*, int);
    using DefaultRootWindow = unsigned long (*)(void*);
    using QueryPointer = int (*)(void*, unsigned long, unsigned long*, unsigned long*, int*, int*, int*, int*,
                                 unsigned int*);
    using FakeMotion = int (*)(void*, int, int, int, unsigned long);
    using FakeButton = int (*)(void*, unsigned int, int, unsigned long);

    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    Sync sync = nullptr;
    DefaultScreen defaultScreen = nullptr;
    DisplaySize displayWidth = nullptr;
    DisplaySize displayHeight = nullptr;
    DefaultRootWindow defaultRootWindow = nullptr;
    QueryPointer queryPointer = nullptr;
    FakeMotion fakeMotion = nullptr;
    FakeButton fakeButton = nullptr;

    bool resolve(void* x11, void* xtst)
    {
        openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
        sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
        defaultScreen = reinterpret_cast<DefaultScreen>(dlsym(x11, "XDefaultScreen"));
        displayWidth = reinterpret_cast<DisplaySize>(dlsym(x11, "XDisplayWidth"));
        displayHeight = reinterpret_cast<DisplaySize>(dlsym(x11, "XDisplayHeight"));
        defaultRootWindow = reinterpret_cast<DefaultRootWindow>(dlsym(x11, "XDefaultRootWindow"));
        queryPointer = reinterpret_cast<QueryPointer>(dlsym(x11, "XQueryPointer"));
        fakeMotion = reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent"));
        fakeButton = reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent"));
        return openDisplay && closeDisplay && sync && defaultScreen && displayWidth && displayHeight &&
               defaultRootWindow && queryPointer && fakeMotion && fakeButton;
    }
};

class XTestPointer : public PointerInjector {
public:
    XTestPointer(void* x11, void* xtst, void* display, const XApi& api)
        : m_x11(x11), m_xtst(xtst), m_display(display), m_x(api)
    {
    }
    ~XTestPointer() override
    {
        m_x.closeDisplay(m_display);
        dlclose(m_xtst);
        dlclose(m_x11);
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
            const int px = int(clampNormalised(input.x) * width / (kNormalisedMax + 1));
            const int py = int(clampNormalised(input.y) * height / (kNormalisedMax + 1));
            ok = m_x.fakeMotion(m_display, screen, px, py, 0) != 0 && ok;
        }
        const int button = static_cast<int>(input.button);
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
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool ok =
            m_x.fakeMotion(m_display, m_x.defaultScreen(m_display), clamp16(x), clamp16(y), 0) != 0;
        m_x.sync(m_display, 0);
        return ok;
    }

private:
    static int64_t clampNormalised(int v) { return v < 0 ? 0 : (v > kNormalisedMax ? kNormalisedMax : v); }

    std::mutex m_mutex;
    void* m_x11;
    void* m_xtst;
    void* m_display;
    XApi m_x;
};

} // namespace

std::unique_ptr<PointerInjector> openUinputPointer()
{
    const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) == 0 &&
              ioctl(fd, UI_SET_KEYBIT, BTN_RIGHT) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_MIDDLE) == 0 &&
              ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 && ioctl(fd, UI_SET_ABSBIT, ABS_X) == 0 &&
              ioctl(fd, UI_SET_ABSBIT, ABS_Y) == 0 && ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_POINTER) == 0;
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
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11)
        return nullptr;
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xtst) {
        dlclose(x11);
        return nullptr;
    }
    XApi api;
    void* display = api.resolve(x11, xtst) ? api.openDisplay(name) : nullptr;
    if (!display) {
        dlclose(xtst);
        dlclose(x11);
        return nullptr;
    }
    return std::make_unique<XTestPointer>(x11, xtst, display, api);
}

std::unique_ptr<PointerInjector> createPointerInjector()
{
    if (auto x = openXTestPointer())
        return x;
    if (auto u = openUinputPointer())
        return u;
    return std::make_unique<PointerRecorder>();
}

} // namespace kivora::platform
