#include "Platform/Input/XTestLibrary.h"
#include "Platform/Environment/Environment.h"

#include <cstdlib>
#include <dlfcn.h>
#include <linux/uinput.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

template <class F> void resolve(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
}

bool resolveAll(void* x11, void* xtst, XTestApi& api)
{
    resolve(x11, "XOpenDisplay", api.openDisplay);
    resolve(x11, "XCloseDisplay", api.closeDisplay);
    resolve(x11, "XSync", api.sync);
    resolve(x11, "XDefaultScreen", api.defaultScreen);
    resolve(x11, "XDisplayWidth", api.displayWidth);
    resolve(x11, "XDisplayHeight", api.displayHeight);
    resolve(x11, "XDefaultRootWindow", api.defaultRootWindow);
    resolve(x11, "XQueryPointer", api.queryPointer);
    resolve(xtst, "XTestFakeMotionEvent", api.fakeMotion);
    resolve(xtst, "XTestFakeButtonEvent", api.fakeButton);
    return api.openDisplay && api.closeDisplay && api.sync && api.defaultScreen && api.displayWidth &&
           api.displayHeight && api.defaultRootWindow && api.queryPointer && api.fakeMotion && api.fakeButton;
}

}  // namespace

std::unique_ptr<XTestConnection> XTestConnection::open()
{
    const std::string name = getEnvOr("DISPLAY", "");
    if (name.empty())
        return nullptr;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11)
        return nullptr;
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xtst) {
        dlclose(x11);
        return nullptr;
    }
    XTestApi api;
    void* display = resolveAll(x11, xtst, api) ? api.openDisplay(name.c_str()) : nullptr;
    if (!display) {
        dlclose(xtst);
        dlclose(x11);
        return nullptr;
    }
    return std::unique_ptr<XTestConnection>(new XTestConnection(x11, xtst, display, api));
}

XTestConnection::XTestConnection(void* x11, void* xtst, void* display, const XTestApi& api)
    : m_x11(x11), m_xtst(xtst), m_display(display), m_api(api)
{
}

XTestConnection::~XTestConnection()
{
    m_api.closeDisplay(m_display);
    dlclose(m_xtst);
    dlclose(m_x11);
}

bool writeUinputEvent(int fd, int type, int code, int value)
{
    input_event e{};
    e.type = static_cast<__u16>(type);
    e.code = static_cast<__u16>(code);
    e.value = value;
    return write(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e);
}

}  // namespace kivora::platform
