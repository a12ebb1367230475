#include "Platform/Input/Input.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kivora::platform {

bool InputRecorder::injectMouseWheel(int amount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_amounts.push_back(amount);
    return true;
}

std::vector<int> InputRecorder::wheelAmounts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_amounts;
}

void InputRecorder::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_amounts.clear();
}

namespace {

constexpr int kNotch = 120;

// Splits wheel amounts into whole notches, keeping the remainder for later.
class NotchAccumulator {
public:
    int take(int amount)
    {
        m_rest += amount;
        const int notches = m_rest / kNotch;
        m_rest -= notches * kNotch;
        return notches;
    }

private:
    int m_rest = 0;
};

class UinputInjector : public InputInjector {
public:
    explicit UinputInjector(int fd) : m_fd(fd) {}
    ~UinputInjector() override
    {
        ioctl(m_fd, UI_DEV_DESTROY);
        close(m_fd);
    }
    const char* kind() const override { return "uinput"; }

    bool injectMouseWheel(int amount) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool ok = emit(EV_REL, REL_WHEEL_HI_RES, amount);
        if (const int notches = m_notches.take(amount))
            ok = emit(EV_REL, REL_WHEEL, notches) && ok;
        return emit(EV_SYN, SYN_REPORT, 0) && ok;
    }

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
    NotchAccumulator m_notches;
};

class XTestInjector : public InputInjector {
public:
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using Flush = int (*)(void*);
    using FakeButton = int (*)(void*, unsigned int, int, unsigned long);

    XTestInjector(void* x11, void* xtst, void* display, CloseDisplay closeDisplay, Flush flush, FakeButton fake)
        : m_x11(x11), m_xtst(xtst), m_display(display), m_close(closeDisplay), m_flush(flush), m_fake(fake)
    {
    }
    ~XTestInjector() override
    {
        m_close(m_display);
        dlclose(m_xtst);
        dlclose(m_x11);
    }
    const char* kind() const override { return "xtest"; }

    bool injectMouseWheel(int amount) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int notches = m_notches.take(amount);
        const unsigned int button = notches > 0 ? 4 : 5;  // wheel up, wheel down
        bool ok = true;
        for (int i = 0; i < std::abs(notches); ++i) {
            ok = m_fake(m_display, button, 1, 0) != 0 && ok;
            ok = m_fake(m_display, button, 0, 0) != 0 && ok;
        }
        m_flush(m_display);
        return ok;
    }

private:
    std::mutex m_mutex;
    void* m_x11;
    void* m_xtst;
    void* m_display;
    CloseDisplay m_close;
    Flush m_flush;
    FakeButton m_fake;
    NotchAccumulator m_notches;
};

}  // namespace

std::unique_ptr<InputInjector> openUinputInjector()
{
    const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) == 0 &&
              ioctl(fd, UI_SET_EVBIT, EV_REL) == 0 && ioctl(fd, UI_SET_RELBIT, REL_X) == 0 &&
              ioctl(fd, UI_SET_RELBIT, REL_Y) == 0 && ioctl(fd, UI_SET_RELBIT, REL_WHEEL) == 0 &&
              ioctl(fd, UI_SET_RELBIT, REL_WHEEL_HI_RES) == 0;
    if (ok) {
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        std::strncpy(setup.name, "Kivora stylus touch strip", sizeof setup.name - 1);
        ok = ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    }
    if (!ok) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<UinputInjector>(fd);
}

std::unique_ptr<InputInjector> openXTestInjector()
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
    auto openDisplay = reinterpret_cast<XTestInjector::OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<XTestInjector::CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto flush = reinterpret_cast<XTestInjector::Flush>(dlsym(x11, "XFlush"));
    auto fake = reinterpret_cast<XTestInjector::FakeButton>(dlsym(xtst, "XTestFakeButtonEvent"));
    void* display = openDisplay && closeDisplay && flush && fake ? openDisplay(name) : nullptr;
    if (!display) {
        dlclose(xtst);
        dlclose(x11);
        return nullptr;
    }
    return std::make_unique<XTestInjector>(x11, xtst, display, closeDisplay, flush, fake);
}

std::unique_ptr<InputInjector> createInputInjector()
{
    if (auto u = openUinputInjector())
        return u;
    if (auto x = openXTestInjector())
        return x;
    return std::make_unique<InputRecorder>();
}

}  // namespace kivora::platform
