/*
 * Turns stylus touch strip scrolling into desktop wheel input through one of three injectors: a
 * virtual uinput device, X test button clicks, or a recorder that only stores amounts. The factory
 * at the end tries the real backends in turn, and the caller then works through the base
 * interface. Both real backends hold back amounts smaller than a notch until they add up, so an
 * injector has to be kept between calls. A mutex in each injector serialises its calls.
 */
#include "Platform/Input/Input.h"

#include "Platform/Input/XTestLibrary.h"

#include <cstdlib>
#include <cstring>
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
    // Division truncates toward zero, so the remainder keeps the direction of the scroll: 50 gives
    // 0 notches and leaves 50, then 100 makes 150, which gives 1 and leaves 30. With -50 and -100
    // the results are 0 and -1, leaving -30. A change of direction first cancels what is left
    // over.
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

// Owns the descriptor, so destroying the injector also removes the virtual device.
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
        // The high-resolution event carries the full amount each time, while the plain wheel event
        // follows only when a notch completes. An amount of 60 sent twice gives two
        // high-resolution events and one notch.
        bool ok = emit(EV_REL, REL_WHEEL_HI_RES, amount);
        if (const int notches = m_notches.take(amount))
            ok = emit(EV_REL, REL_WHEEL, notches) && ok;
        // SYN_REPORT closes the group of events; readers treat what came before it as one input.
        // It is sent even after a failed write.
        return emit(EV_SYN, SYN_REPORT, 0) && ok;
    }

private:
    bool emit(int type, int code, int value) { return writeUinputEvent(m_fd, type, code, value); }

    std::mutex m_mutex;
    int m_fd;
    NotchAccumulator m_notches;
};

class XTestInjector : public InputInjector {
public:
    explicit XTestInjector(std::unique_ptr<XTestConnection> x) : m_x(std::move(x)) {}
    const char* kind() const override { return "xtest"; }

    bool injectMouseWheel(int amount) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const XTestApi& api = m_x->api();
        const int notches = m_notches.take(amount);
        const unsigned int button = notches > 0 ? 4 : 5;  // wheel up, wheel down
        bool ok = true;
        // X has no wheel amount, so a notch is one press and release of the button. With zero
        // notches the loop does not run and the choice of button 5 has no effect.
        for (int i = 0; i < std::abs(notches); ++i) {
            ok = api.fakeButton(m_x->display(), button, 1, 0) != 0 && ok;
            ok = api.fakeButton(m_x->display(), button, 0, 0) != 0 && ok;
        }
        api.sync(m_x->display(), 0);
        return ok;
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<XTestConnection> m_x;
    NotchAccumulator m_notches;
};

}  // namespace

std::unique_ptr<InputInjector> openUinputInjector()
{
    const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Event types and codes have to be declared before UI_DEV_CREATE, as the kernel drops events a
    // device did not declare. The chain stops at the first failure.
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
    // From here the injector closes the descriptor; the failure path above has to do so itself.
    return std::make_unique<UinputInjector>(fd);
}

std::unique_ptr<InputInjector> openXTestInjector()
{
    auto x = XTestConnection::open();
    return x ? std::make_unique<XTestInjector>(std::move(x)) : nullptr;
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
