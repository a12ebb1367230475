// The tracking diagnostics screen: images handed to its callback from a
// thread of the test as the system client's image thread would, drawn by
// the four canvases (read back from the screen), the images it drops, the
// serial labels, Back and Help.
#include "ControlPanel/Browser.h"
#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/SupportLinks.h"
#include "ControlPanel/TrackingDiagnosticsDialog.h"

#include "ScreenTestSupport.h"

#include <GL/gl.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace screentest;
using kvtest::Rgb;

namespace {

struct Image {
    uint32_t width = 0, height = 0, bytesPerPixel = 1;
    std::vector<uint8_t> pixels;
};

// An image whose pixel (x, y) is colour(x, y) (grey uses the red value).
Image makeImage(uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                const std::function<Rgb(int, int)>& colour)
{
    Image image{width, height, bytesPerPixel, std::vector<uint8_t>(size_t(width) * height * bytesPerPixel)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const Rgb c = colour(int(x), int(y));
            uint8_t* p = image.pixels.data() + (size_t(y) * width + x) * bytesPerPixel;
            const int values[3] = {c.r, c.g, c.b};
            for (uint32_t i = 0; i < bytesPerPixel; ++i)
                p[i] = static_cast<uint8_t>(values[i < 3 ? i : 0]);
        }
    }
    return image;
}

// Four quadrants: top-left, top-right, bottom-left, bottom-right.
Image quadrants(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const std::array<Rgb, 4>& colours)
{
    return makeImage(width, height, bytesPerPixel, [&](int x, int y) {
        return colours[(y >= int(height) / 2 ? 2 : 0) + (x >= int(width) / 2 ? 1 : 0)];
    });
}

class DiagnosticsScreen : public ScreenTest {
protected:
    TrackingDiagnosticsDialog* open()
    {
        waitForImageChannel();
        auto* dialog = new TrackingDiagnosticsDialog(frame);
        EXPECT_TRUE(dialog->isReady());
        dialog->Bind(
            wxEVT_THREAD,
            [this](wxThreadEvent& event) {
                ++m_imageEvents;
                event.Skip();
            },
            TrackingDiagnosticsDialog::kCameraImagesReady);
        dialog->Show();
        EXPECT_TRUE(kvtest::pumpUntil([dialog] { return dialog->IsShownOnScreen() && dialog->streaming(); }));
        for (int camera = 0; camera < TrackingDiagnosticsDialog::kCameraCount; ++camera)
            EXPECT_TRUE(kvtest::pumpUntil([&] { return kvtest::hasNativeSize(dialog->canvas(camera)); }));
        return dialog;
    }

    // Hands the images to the callback from one thread, one after the
    // other, as the client's image thread does.
    void deliver(TrackingDiagnosticsDialog* dialog, const std::vector<std::pair<int, const Image*>>& images)
    {
        std::thread thread([&] {
            for (const auto& [camera, image] : images) {
                SystemClientEvents::AcquiredImageEventArgs args{};
                args.pixels = image->pixels.data();
                args.width = image->width;
                args.height = image->height;
                args.bytesPerPixel = image->bytesPerPixel;
                args.cameraIndex = camera;
                dialog->onAcquiredImage(args);
            }
        });
        thread.join();
    }

    // Delivers an image and waits until the screen took it up.
    void show(TrackingDiagnosticsDialog* dialog, int camera, const Image& image)
    {
        deliver(dialog, {{camera, &image}});
        EXPECT_TRUE(kvtest::pumpUntil([&] { return !dialog->pending(camera); }));
    }

    // What the canvas draws once `shows` holds (or the last read).
    wxImage drawn(
        TrackingDiagnosticsDialog* dialog, int camera,
        const std::function<bool(const wxImage&)>& shows = [](const wxImage&) { return true; })
    {
        TrackingDiagnosticsGLCanvas* canvas = dialog->canvas(camera);
        wxImage image;
        kvtest::pumpUntil([&] {
            image = rendered(*canvas);
            return image.IsOk() && shows(image);
        });
        return image;
    }
    wxImage drawnQuadrants(TrackingDiagnosticsDialog* dialog, int camera, const std::array<Rgb, 4>& colours);

    int m_imageEvents = 0;
};

// The colour drawn at the centre of each quadrant of a 320 x 240 canvas.
std::array<Rgb, 4> quadrantCentres(const wxImage& image)
{
    return {kvtest::pixelAt(image, 80, 60), kvtest::pixelAt(image, 240, 60), kvtest::pixelAt(image, 80, 180),
            kvtest::pixelAt(image, 240, 180)};
}

wxImage DiagnosticsScreen::drawnQuadrants(TrackingDiagnosticsDialog* dialog, int camera,
                                          const std::array<Rgb, 4>& colours)
{
    return drawn(dialog, camera, [&](const wxImage& image) { return quadrantCentres(image) == colours; });
}

TEST_F(DiagnosticsScreen, CallbacksGreyAndColourImagesAreDrawnUprightAndOthersAreDroppedOrKeepTheLastImage)
{
    TrackingDiagnosticsDialog* dialog = open();
    ASSERT_EQ(dialog->canvas(0)->GetClientSize(), wxSize(320, 240));

    // One byte per pixel: grey levels, the first row at the top.
    const std::array<Rgb, 4> greys = {Rgb{40, 40, 40}, Rgb{90, 90, 90}, Rgb{160, 160, 160},
                                      Rgb{220, 220, 220}};
    show(dialog, 0, quadrants(640, 480, 1, greys));
    EXPECT_EQ(quadrantCentres(drawnQuadrants(dialog, 0, greys)), greys);

    // Three bytes per pixel: RGB.
    const std::array<Rgb, 4> colours = {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 0}};
    show(dialog, 1, quadrants(320, 240, 3, colours));
    EXPECT_EQ(quadrantCentres(drawnQuadrants(dialog, 1, colours)), colours);

    // Rows whose width is no multiple of 4 are not sheared: 22 bars of 29
    // pixels each, drawn at half size, stay vertical.
    const Image bars = makeImage(638, 480, 1, [](int x, int) {
        const int v = (x / 29) % 2 ? 230 : 20;
        return Rgb{v, v, v};
    });
    show(dialog, 2, bars);
    const wxImage barsDrawn = drawn(dialog, 2, [](const wxImage& image) {
        return kvtest::pixelAt(image, 160, 120) != Rgb{0, 0, 0};
    });
    kvtest::savePicture(barsDrawn, "Diagnostics-bars");
    for (int bar = 0; bar < 22; ++bar) {
        const int x = int((bar * 29 + 14.5) * 320 / 638.0);
        const int v = bar % 2 ? 230 : 20;
        for (int y : {5, 120, 235})
            EXPECT_TRUE(kvtest::near(kvtest::pixelAt(barsDrawn, x, y), Rgb{v, v, v}, 40))
                << "bar " << bar << " at y " << y << ": "
                << kvtest::describe(kvtest::pixelAt(barsDrawn, x, y));
    }

    // Two bytes per pixel: buffered, never drawn; the canvas keeps its image.
    const int eventsBefore = m_imageEvents;
    show(dialog, 0, quadrants(64, 48, 2, {Rgb{250, 0, 0}, Rgb{250, 0, 0}, Rgb{250, 0, 0}, Rgb{250, 0, 0}}));
    EXPECT_EQ(m_imageEvents, eventsBefore + 1);
    EXPECT_EQ(dialog->canvas(0)->image().bytesPerPixel, 1);
    EXPECT_EQ(quadrantCentres(drawnQuadrants(dialog, 0, greys)), greys);

    // Cameras outside 0 to 3: ignored, nothing is posted.
    const Image white = quadrants(
        32, 24, 1, {Rgb{255, 255, 255}, Rgb{255, 255, 255}, Rgb{255, 255, 255}, Rgb{255, 255, 255}});
    deliver(dialog, {{4, &white}, {-1, &white}});
    kvtest::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_imageEvents, eventsBefore + 1);
    for (int camera = 0; camera < 4; ++camera)
        EXPECT_FALSE(dialog->pending(camera));

    // A second image while the first waits is dropped: one event, the
    // first image drawn.
    const std::array<Rgb, 4> first = {Rgb{0, 0, 255}, Rgb{0, 0, 255}, Rgb{255, 0, 255}, Rgb{255, 0, 255}};
    const Image firstImage = quadrants(320, 240, 3, first);
    deliver(dialog, {{3, &firstImage}, {3, &white}});
    EXPECT_TRUE(dialog->pending(3));
    EXPECT_TRUE(kvtest::pumpUntil([&] { return !dialog->pending(3); }));
    EXPECT_EQ(m_imageEvents, eventsBefore + 2);
    EXPECT_EQ(quadrantCentres(drawnQuadrants(dialog, 3, first)), first);
}

TEST_F(DiagnosticsScreen, TheSerialLabelsShowTheStationsAndTheStylussSerials)
{
    TrackingDiagnosticsDialog* dialog = open();
    auto text = [&](const char* name) {
        auto* label = dynamic_cast<wxStaticText*>(dialog->FindWindow(XRCID(name)));
        return label ? label->GetLabel().utf8_string() : std::string("(none)");
    };
    EXPECT_EQ(text("TrackingDiagnosticsVelmoraSerialText"), answers.systemSerial);
    EXPECT_EQ(text("TrackingDiagnosticsStylusSerialText"), answers.stylusSerial);
}

TEST_F(DiagnosticsScreen, BackPressedTwiceRemovesTheHandlerOnceAndClosesOnceWithTheOtherWindowsDisabled)
{
    TrackingDiagnosticsDialog* dialog = open();
    auto imagesOff = [&] {
        int n = 0;
        for (const auto& r : requests(mvr::C2S_SET_CAMERA_IMAGE_STREAM))
            n += r.payload.size() > 28 && r.payload[28] == 0 ? 1 : 0;
        return n;
    };
    ASSERT_EQ(imagesOff(), 0);
    wxWindow* back = dialog->FindWindow(XRCID("TrackingDiagnosticsBackButton"));
    ASSERT_TRUE(kvtest::click(back));
    // The second press comes before anything was handled (the window is
    // disabled by now, so it is sent as the button would send it).
    wxCommandEvent press(wxEVT_BUTTON, back->GetId());
    press.SetEventObject(back);
    back->GetEventHandler()->ProcessEvent(press);
    EXPECT_FALSE(dialog->streaming());
    EXPECT_FALSE(frame->IsEnabled());

    EXPECT_TRUE(kvtest::pumpUntil([&] { return dialog->closeRequests() == 1 && !dialog->IsShown(); }));
    kvtest::pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(dialog->closeRequests(), 1);
    EXPECT_TRUE(waitForRequests(mvr::C2S_SET_CAMERA_IMAGE_STREAM, 2));
    EXPECT_EQ(imagesOff(), 1);
    EXPECT_FALSE(frame->IsEnabled());

    // Images after Back are dropped.
    const Image image = quadrants(32, 24, 1, {Rgb{9, 9, 9}, Rgb{9, 9, 9}, Rgb{9, 9, 9}, Rgb{9, 9, 9}});
    deliver(dialog, {{0, &image}});
    EXPECT_FALSE(dialog->pending(0));

    dialog->Destroy();
    EXPECT_TRUE(kvtest::pumpUntil([&] { return frame->IsEnabled(); }));
    EXPECT_EQ(imagesOff(), 1);
}

TEST_F(DiagnosticsScreen, AHiddenScreenTakesNoImageAndTakesThemAgainOnceShown)
{
    TrackingDiagnosticsDialog* dialog = open();
    const Image image =
        quadrants(32, 24, 1, {Rgb{99, 99, 99}, Rgb{99, 99, 99}, Rgb{99, 99, 99}, Rgb{99, 99, 99}});
    // An image taken just before the screen hides is still waiting when
    // its event comes: it is dropped, and its camera is not left blocked.
    deliver(dialog, {{1, &image}});
    EXPECT_TRUE(dialog->pending(1));
    dialog->Hide();
    EXPECT_FALSE(dialog->streaming());
    EXPECT_TRUE(kvtest::pumpUntil([&] { return !dialog->pending(1); }));
    EXPECT_EQ(dialog->canvas(1)->image().size, 0);

    deliver(dialog, {{1, &image}});
    EXPECT_FALSE(dialog->pending(1)) << "nothing is taken while hidden";
    dialog->Show();
    EXPECT_TRUE(kvtest::pumpUntil([&] { return dialog->streaming(); }));
    show(dialog, 1, image);
    EXPECT_EQ(dialog->canvas(1)->image().width, 32);
}

TEST_F(DiagnosticsScreen, AHandlerThatCannotBeAddedIsTried100Times100MsApartThenTheDiagnosticsAlertShows)
{
    answers.serverInfo = false;
    auto dialog = std::make_unique<TrackingDiagnosticsDialog>(frame);
    const size_t sleepsBefore = manualClock().sleeps().size();
    EXPECT_FALSE(dialog->isReady());
    EXPECT_EQ(dialog->readiness().error, 0);
    EXPECT_FALSE(dialog->registered());
    const std::vector<int64_t> sleeps = manualClock().sleeps();
    EXPECT_EQ(std::vector<int64_t>(sleeps.begin() + long(sleepsBefore), sleeps.end()),
              std::vector<int64_t>(100, 100));
    EXPECT_EQ(dialog->canvas(0), nullptr) << "the screen is not built";
    CommonAlertDialog alert(frame);
    dialog->reportNotReady(alert);
    EXPECT_TRUE(alert.isFilled());
    EXPECT_EQ(alert.helpUrl(), kivora::controlpanel::readinessFailureHelpUrl(DiagnosticsReadinessFailure));
    EXPECT_TRUE(requests(mvr::C2S_SET_CAMERA_IMAGE_STREAM).empty());
}

TEST_F(DiagnosticsScreen, HelpOpensTheScreensSupportSearch)
{
    std::vector<std::string> urls;
    setUrlOpener([&](const std::string& url) { urls.push_back(url); });
    TrackingDiagnosticsDialog* dialog = open();
    EXPECT_TRUE(kvtest::click(dialog->FindWindow(XRCID("TrackingDiagnosticsHelpButton"))));
    setUrlOpener(nullptr);
    EXPECT_EQ(urls, std::vector<std::string>{kivora::controlpanel::screenHelpUrl(2)});
}

} // namespace
