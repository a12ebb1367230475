// The Xlib and XTest calls that input injection needs, resolved at run time
// so that the library does not depend on X being installed, with one
// connection to $DISPLAY. Shared by the wheel and the pointer injectors.
#pragma once

#include <memory>

namespace kivora::platform {

struct XTestApi {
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
};

// libX11 and libXtst loaded, every call resolved, and $DISPLAY open; closed
// and unloaded on destruction.
class XTestConnection {
public:
    // Null without $DISPLAY, without either library or a call, or when the
    // display does not open.
    static std::unique_ptr<XTestConnection> open();
    ~XTestConnection();
    XTestConnection(const XTestConnection&) = delete;
    XTestConnection& operator=(const XTestConnection&) = delete;

    const XTestApi& api() const { return m_api; }
    void* display() const { return m_display; }

private:
    XTestConnection(void* x11, void* xtst, void* display, const XTestApi& api);

    void* m_x11;
    void* m_xtst;
    void* m_display;
    XTestApi m_api;
};

// One input_event written to a uinput device; false when the write failed.
bool writeUinputEvent(int fd, int type, int code, int value);

}  // namespace kivora::platform
