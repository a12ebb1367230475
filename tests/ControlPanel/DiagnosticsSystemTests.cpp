// The tracking diagnostics screen on the simulated display station: the
// board simulator, the server program with its simulated cameras, and the
// control panel's model over the real system client. Each canvas draws its
// own camera's image of the scene (bright markers on dark) and the labels
// show the station's and the stylus's serial numbers.
#include "ControlPanel/TrackingDiagnosticsDialog.h"

#include "ScreenTestSupport.h"
#include "SimulatedStation.h"

#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

using namespace screentest;
using namespace std::chrono_literals;
using kvtest::Rgb;

namespace {

class DiagnosticsScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));
        std::string error;
        ASSERT_TRUE(m_station.start(error)) << error;
        frame = new wxFrame(nullptr, wxID_ANY, "Kivora Control Panel", wxDefaultPosition, wxSize(400, 300));
        frame->Show();
    }
    void TearDown() override
    {
        for (wxWindow* window : wxTopLevelWindows)
            window->Destroy();
        kvtest::pumpUntil([] { return wxTopLevelWindows.empty(); });
        m_station.stop();
    }

    ControlPanelModel& model() { return ControlPanelModel::getInstance(); }

    kvstation::Station m_station;
    wxFrame* frame = nullptr;
};

TEST_F(DiagnosticsScreen, EndToEndEachCanvasDrawsItsOwnCamerasImageAndTheLabelsShowTheSerials)
{
    // The model connects to the server once it is ready for the screen
    // (stylus and tracking); this program's model waits on the system
    // clock, as in use.
    ControlPanelModel::SystemClientHandle handle = nullptr;
    ASSERT_TRUE(kvtest::waitFor(
        [&] {
            bool ready = false;
            return model().getSystemClient(handle) &&
                   model().systemClient().isServerReady(handle, 6, &ready) == SCTW_OK && ready;
        },
        120s));
    // A handler of the test's once the client's image channel is open; it
    // stays until the screen has its own, so the images are switched on
    // once and never off meanwhile.
    SystemClientEvents::AcquiredImageEventHandler probe(this, [](void*, const auto&) {});
    ASSERT_TRUE(kvtest::waitFor(
        [&] { return model().systemClient().addAcquiredImageHandler(handle, &probe) == 0; }, 60s));

    // The screen reads the serial numbers once, when it opens. The
    // stylus's may change meanwhile: the server takes it from the stylus's
    // extended memory record once the board has sent it, forgets it when
    // stylus tracking restarts and takes it again when the board sends the
    // record anew. So a label shows what the server answered just before or
    // just after the opening, unless such a restart fell into the opening
    // itself; then the screen is opened again. A request may also go
    // unanswered within the client's wait on a loaded machine: the test's
    // own reads ask again.
    const auto serials = [&] {
        std::array<std::string, 2> read;
        for (int kind = 0; kind < 2; ++kind) {
            char text[100] = {};
            EXPECT_TRUE(kvtest::waitFor(
                [&] { return model().systemClient().getSerialNumber(handle, kind, text, sizeof text) == SCTW_OK; },
                60s));
            read[size_t(kind)] = text;
        }
        return read;
    };
    auto label = [](wxWindow* window, const char* name) {
        auto* text = dynamic_cast<wxStaticText*>(window->FindWindow(XRCID(name)));
        return text ? text->GetLabel().utf8_string() : std::string("(none)");
    };
    const char* const names[2] = {"TrackingDiagnosticsVelmoraSerialText", "TrackingDiagnosticsStylusSerialText"};
    TrackingDiagnosticsDialog* dialog = nullptr;
    std::string mismatch;
    for (int attempt = 0; attempt < 5 && !dialog; ++attempt) {
        const std::array<std::string, 2> before = serials();
        auto* opened = new TrackingDiagnosticsDialog(frame);
        const std::array<std::string, 2> after = serials();
        ASSERT_TRUE(opened->isReady()) << "readiness error " << opened->readiness().error << ", handler "
                                       << (opened->registered() ? "registered" : "not registered");
        mismatch.clear();
        for (size_t kind = 0; kind < 2; ++kind) {
            const std::string shown = label(opened, names[kind]);
            if (shown != before[kind] && shown != after[kind])
                mismatch += std::string(names[kind]) + " shows \"" + shown + "\"; the server answered \"" +
                            before[kind] + "\" before and \"" + after[kind] + "\" after the opening. ";
        }
        if (mismatch.empty()) {
            dialog = opened;
        } else {
            opened->Destroy();
            ASSERT_TRUE(kvtest::pumpUntil([&] {
                return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), opened) ==
                       wxTopLevelWindows.end();
            }));
        }
    }
    ASSERT_NE(dialog, nullptr) << mismatch;
    model().systemClient().removeAcquiredImageHandler(handle, &probe);
    dialog->Show();
    ASSERT_TRUE(kvtest::pumpUntil([&] { return dialog->IsShownOnScreen() && dialog->streaming(); }));

    // Images of every camera arrive; without them the test fails.
    ASSERT_TRUE(kvtest::pumpUntil(
        [&] {
            for (int camera = 0; camera < 4; ++camera) {
                if (dialog->canvas(camera)->image().size == 0)
                    return false;
            }
            return true;
        },
        90s))
        << "no camera images";

    std::vector<wxImage> drawn;
    for (int camera = 0; camera < 4; ++camera) {
        TrackingDiagnosticsGLCanvas& canvas = *dialog->canvas(camera);
        const CameraImageBuffer& image = canvas.image();
        // The brightest pixel of the camera's own image, where its canvas
        // draws it (the canvas may have a newer image by then: blobs move
        // little between frames, so the spot stays bright).
        const wxImage picture = rendered(canvas);
        ASSERT_TRUE(picture.IsOk());
        int bright = 0, dark = 0;
        for (int y = 0; y < picture.GetHeight(); ++y) {
            for (int x = 0; x < picture.GetWidth(); ++x) {
                const Rgb c = kvtest::pixelAt(picture, x, y);
                bright += c.r > 150 ? 1 : 0;
                dark += c.r < 60 ? 1 : 0;
            }
        }
        EXPECT_GT(bright, 0) << "camera " << camera << " (" << image.width << "x" << image.height << ")";
        EXPECT_GT(dark, picture.GetWidth() * picture.GetHeight() / 2) << "camera " << camera;
        drawn.push_back(picture);
        kvtest::savePicture(picture, "Diagnostics-camera-" + std::to_string(camera));
    }
    // Four cameras, four views.
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            EXPECT_NE(std::memcmp(drawn[a].GetData(), drawn[b].GetData(), size_t(320) * 240 * 3), 0)
                << "cameras " << a << " and " << b;
        }
    }

    kvtest::picture(dialog, "TrackingDiagnostics-station");
}

} // namespace
