// The XRandR source against a real X server (Xvfb, 1920 x 1080): the screen's
// output on its CRTC, then on no CRTC once the CRTC is switched off.
#include "Platform/Display/Display.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// After gtest, whose names the X headers' macros (None) would hit.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using kivora::platform::DisplayAdapter;

struct XDisplayCloser {
    void operator()(::Display* display) const { XCloseDisplay(display); }
};

// The server's CRTCs and outputs as XRandR tells them, for checking the
// source against.
struct Layout {
    std::vector<RRCrtc> crtcs;
    std::vector<std::string> idleOutputs; // names of outputs on no CRTC
};

Layout layoutOf(::Display* display)
{
    Layout layout;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources)
        return layout;
    layout.crtcs.assign(resources->crtcs, resources->crtcs + resources->ncrtc);
    for (int o = 0; o < resources->noutput; ++o) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[o]);
        if (info && info->crtc == None)
            layout.idleOutputs.emplace_back(info->name, size_t(info->nameLen));
        if (info)
            XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return layout;
}

TEST(XRandRScreen, AnOutputOnNoCrtcIsCountedUnattached)
{
    std::unique_ptr<::Display, XDisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        KV_SKIP_ABSENT("an X server ($DISPLAY)");
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase))
        KV_SKIP_ABSENT("XRandR on the X server");
    ::Display* x = display.get();

    // As started: the screen's output drives the desktop from (0, 0).
    std::vector<DisplayAdapter> adapters;
    ASSERT_TRUE(kivora::platform::enumerateDisplaysFromXRandR(nullptr, adapters));
    ASSERT_FALSE(adapters.empty());
    ASSERT_TRUE(adapters[0].attached);
    ASSERT_EQ(adapters[0].monitors.size(), 1u);
    const std::string outputName = adapters[0].monitors[0].name;
    EXPECT_TRUE(adapters[0].monitors[0].attached);
    EXPECT_EQ(adapters[0].monitors[0].x, 0);
    EXPECT_EQ(adapters[0].monitors[0].width, 1920);
    EXPECT_EQ(adapters[0].monitors[0].height, 1080);
    const Layout before = layoutOf(x);
    ASSERT_EQ(adapters.size(), before.crtcs.size() + before.idleOutputs.size());

    // Switch the first CRTC off: its output is then on no CRTC.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    ASSERT_NE(resources, nullptr);
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(x, resources, resources->crtcs[0]);
    ASSERT_NE(crtc, nullptr);
    const Status off =
        XRRSetCrtcConfig(x, resources, resources->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    if (off != RRSetConfigSuccess) {
        XRRFreeCrtcInfo(crtc);
        XRRFreeScreenResources(resources);
        KV_SKIP_ABSENT("an X server that switches CRTCs off");
    }
    const Layout after = layoutOf(x);
    ASSERT_TRUE(kivora::platform::enumerateDisplaysFromXRandR(nullptr, adapters));
    ASSERT_EQ(adapters.size(), after.crtcs.size() + after.idleOutputs.size());
    EXPECT_FALSE(adapters[0].attached);
    EXPECT_TRUE(adapters[0].monitors.empty());
    bool found = false;
    for (size_t a = after.crtcs.size(); a < adapters.size(); ++a) {
        SCOPED_TRACE(adapters[a].name);
        EXPECT_FALSE(adapters[a].attached);
        ASSERT_EQ(adapters[a].monitors.size(), 1u);
        EXPECT_FALSE(adapters[a].monitors[0].attached);
        EXPECT_EQ(adapters[a].deviceId.rfind("XRANDR\\OUTPUT_", 0), 0u);
        found = found || adapters[a].monitors[0].name == outputName;
    }
    EXPECT_TRUE(found) << outputName << " is not listed";

    // Back as it was.
    EXPECT_EQ(XRRSetCrtcConfig(x, resources, resources->crtcs[0], CurrentTime, crtc->x, crtc->y, crtc->mode,
                               crtc->rotation, crtc->outputs, crtc->noutput),
              RRSetConfigSuccess);
    XRRFreeCrtcInfo(crtc);
    XRRFreeScreenResources(resources);
    ASSERT_TRUE(kivora::platform::enumerateDisplaysFromXRandR(nullptr, adapters));
    ASSERT_FALSE(adapters.empty());
    EXPECT_TRUE(adapters[0].attached);
}

} // namespace
