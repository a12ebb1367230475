// The stereo imaging test screen over the fake SDK core: its stereo buffer
// (made once, updated once per shown tick, destroyed once), the two
// canvases (the shared spin, the stereo canvas's eye buffers, the flat
// scene's sphere and cube), the alerts when no buffer can be had, Help.
#include "ControlPanel/Browser.h"
#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/StereoGLCanvas.h"
#include "ControlPanel/StereoImagingTestDialog.h"
#include "ControlPanel/SupportLinks.h"

#include "Platform/Graphics/Window.h"

#include "ScreenTestSupport.h"

#include <wx/xrc/xmlres.h>

#include <GL/gl.h>

#include <cstring>
#include <vector>

using namespace screentest;
using kivora::controlpanel::KVTW_CREATE_STEREO_BUFFER;
using kivora::controlpanel::KVTW_DESTROY_STEREO_BUFFER;
using kivora::controlpanel::KVTW_UPDATE_STEREO_BUFFER;
using kvtest::Rgb;

namespace {

// A display of another maker only.
constexpr const char* kOtherDisplay = "0|\\\\.\\DISPLAY1|Mesa|ACM|Office Monitor|A-1|HDMI|0|0|1920|1080|60";

class StereoImagingScreen : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        ASSERT_TRUE(fakeSdk().module && fakeSdk().refuseStereoBuffers);
        m_created = fakeSdk().calls(KVTW_CREATE_STEREO_BUFFER);
    }

    int created() { return fakeSdk().calls(KVTW_CREATE_STEREO_BUFFER) - m_created; }
    int destroyed() { return fakeSdk().calls(KVTW_DESTROY_STEREO_BUFFER); }

    // The screen, ready and shown; its own timer is stopped so that only
    // the test's ticks reach it.
    StereoImagingTestDialog* open()
    {
        auto* dialog = new StereoImagingTestDialog(frame);
        EXPECT_TRUE(dialog->isReady());
        dialog->Show();
        EXPECT_TRUE(kvtest::pumpUntil([&] {
            return dialog->IsShownOnScreen() && kvtest::hasNativeSize(dialog->canvas2D()) &&
                   kvtest::hasNativeSize(dialog->canvas3D());
        }));
        dialog->timer().Stop();
        return dialog;
    }

    // Ticks once and waits until both canvases painted (the shared spin
    // moved on by 3). A paint the window system asks for on its own (a late
    // expose of the newly shown screen) also turns the spin, so more is not
    // a fault of the tick; the buffer's updates are counted on their own.
    void tickAndPaint(StereoImagingTestDialog* dialog)
    {
        const double before = StereoGLSphereCubeCanvas::spinAngle();
        kvtest::tick(manualClock(), *dialog, dialog->timer(), StereoImagingTestDialog::kTimerPeriodMs);
        EXPECT_TRUE(kvtest::pumpUntil([&] { return StereoGLSphereCubeCanvas::spinAngle() >= before + 3; }));
    }

    // The alert the main frame would fill for a screen that is not ready.
    std::string alertLink(StereoImagingTestDialog& dialog)
    {
        CommonAlertDialog alert(frame);
        dialog.reportNotReady(alert);
        EXPECT_TRUE(alert.isFilled());
        return alert.helpUrl();
    }

    int m_created = 0;
};

TEST_F(StereoImagingScreen, OneBufferIsMadeUpdatedOncePerShownTickNotWhileHiddenAndDestroyedOnce)
{
    StereoImagingTestDialog* dialog = open();
    EXPECT_EQ(created(), 1);
    EXPECT_NE(dialog->stereoBuffer(), nullptr);
    const int updates = fakeSdk().stereoUpdates();
    for (int i = 0; i < 3; ++i)
        tickAndPaint(dialog);
    EXPECT_EQ(fakeSdk().stereoUpdates(), updates + 3);

    dialog->Hide();
    EXPECT_FALSE(dialog->timer().IsRunning());
    kvtest::tick(manualClock(), *dialog, dialog->timer(), 20);
    EXPECT_EQ(fakeSdk().stereoUpdates(), updates + 3);

    dialog->Show();
    EXPECT_TRUE(dialog->timer().IsRunning());
    dialog->timer().Stop();
    EXPECT_TRUE(kvtest::pumpUntil([&] { return dialog->IsShownOnScreen(); }));
    tickAndPaint(dialog);
    EXPECT_EQ(fakeSdk().stereoUpdates(), updates + 4);

    EXPECT_EQ(destroyed(), 0);
    delete dialog;
    EXPECT_EQ(destroyed(), 1);
    EXPECT_EQ(created(), 1);
}

TEST_F(StereoImagingScreen, TheStereoCanvasDrawsLeftThenRightAndTheFlatOneTheBlueSphereAndTheRedCube)
{
    StereoImagingTestDialog* dialog = open();
    EXPECT_FALSE(dialog->canvas2D()->isStereo());
    EXPECT_TRUE(dialog->canvas3D()->isStereo());
    {
        kivora::platform::graphics::GlCallLog log;
        tickAndPaint(dialog);
        std::vector<unsigned> buffers;
        for (const auto& call : log.calls()) {
            if (call.kind == kivora::platform::graphics::GlCall::Kind::SelectDrawBuffer)
                buffers.push_back(call.value);
        }
        EXPECT_EQ(buffers, (std::vector<unsigned>{GL_BACK_LEFT, GL_BACK_RIGHT}));
    }

    // The flat scene as drawn, read back from its buffer: the sphere's
    // projected centre and the cube's.
    StereoGLSphereCubeCanvas* flat = dialog->canvas2D();
    flat->renderNow(false);
    const wxImage drawn = readBackBuffer(flat->GetClientSize());
    auto at = [&](int x, int y) { return kvtest::pixelAt(drawn, x, y); };
    // Eye at 0.42 looking down -z, frustum +-0.08 at 0.1: sphere (0.05, 0.05,
    // 0.1) lands at (299, 201), the cube's centre (-0.15, -0.15, -0.3) at (185, 315).
    // The sphere's (24, 166, 255), lit: blue strongest, far above red.
    const Rgb sphere = at(299, 201);
    EXPECT_TRUE(sphere.b > sphere.g && sphere.b > sphere.r + 100) << kvtest::describe(sphere);
    EXPECT_EQ(kvtest::dominantChannel(at(185, 315)), 0) << kvtest::describe(at(185, 315));
    kvtest::picture(dialog, "StereoImagingTest");
}

TEST_F(StereoImagingScreen, WithoutTheMakersDisplayTheDisplayAlertShowsAndNoBufferIsMade)
{
    fakeSdk().setDisplays(kOtherDisplay);
    auto dialog = std::make_unique<StereoImagingTestDialog>(frame);
    EXPECT_FALSE(dialog->isReady());
    EXPECT_EQ(dialog->readiness().error, 2);
    EXPECT_EQ(alertLink(*dialog), kivora::controlpanel::readinessFailureHelpUrl(DisplayConnectionFailure));
    dialog.reset();
    EXPECT_EQ(created(), 0);
    EXPECT_EQ(destroyed(), 0);
}

TEST_F(StereoImagingScreen, ARefusedBufferShowsTheDisplayAlertWithoutAReadinessError)
{
    fakeSdk().refuseStereoBuffers(1);
    auto dialog = std::make_unique<StereoImagingTestDialog>(frame);
    EXPECT_FALSE(dialog->isReady());
    EXPECT_EQ(dialog->readiness().error, 0);
    EXPECT_EQ(dialog->stereoBuffer(), nullptr);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(alertLink(*dialog), kivora::controlpanel::readinessFailureHelpUrl(DisplayConnectionFailure));
    dialog.reset();
    fakeSdk().refuseStereoBuffers(0);
    EXPECT_EQ(created(), 1);
    EXPECT_EQ(destroyed(), 0);
}

TEST_F(StereoImagingScreen, HelpOpensTheScreensSupportSearchAndBackCloses)
{
    std::vector<std::string> urls;
    setUrlOpener([&](const std::string& url) { urls.push_back(url); });
    StereoImagingTestDialog* dialog = open();
    EXPECT_TRUE(kvtest::click(dialog->FindWindow(XRCID("StereoImagingTestHelpButton"))));
    setUrlOpener(nullptr);
    EXPECT_EQ(urls, std::vector<std::string>{kivora::controlpanel::screenHelpUrl(1)});
    EXPECT_TRUE(kvtest::click(dialog->FindWindow(XRCID("StereoImagingTestBackButton"))));
    EXPECT_TRUE(kvtest::pumpUntil([&] { return !dialog->IsShown(); }));
}

} // namespace
