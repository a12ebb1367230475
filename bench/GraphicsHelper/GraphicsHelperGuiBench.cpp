// What a camera frame costs in a view: SetBackImage of a 640 x 480 grey
// frame (block copy, resampled from 320 x 240, mirrored) per pixel beside
// a memcpy of the same 307,200 bytes, and DrawToScreen of the four views of
// a camera dialog beside four bare GL canvases that each draw the frame
// with one glDrawPixels and swap. Runs on an X server (bench/run gives it
// Xvfb).
#include "GraphicsHelper/OpenGlCtrl.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/panel.h>

#include <GL/gl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using kivora::graphics::OpenGlCtrl;

namespace {

constexpr int kW = 640, kH = 480;

std::vector<unsigned char> cameraFrame(int w, int h)
{
    std::vector<unsigned char> f(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[size_t(y) * w + x] = (unsigned char)((x * 7 + y * 13) & 0xFF);
    return f;
}

void pumpFor(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

// The frame of the dialog: four views in a 2 x 2 grid, and four bare
// canvases of the same size beside them for the baseline.
struct Screen {
    wxFrame* frame = nullptr;
    OpenGlCtrl views[4];
    wxGLCanvas* bare[4] = {};
    std::unique_ptr<wxGLContext> bareContext;
    std::vector<unsigned char> image = cameraFrame(kW, kH);

    Screen()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(2 * kW, 2 * kH), wxBORDER_NONE);
        auto* panel = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(2 * kW, 2 * kH));
        for (int i = 0; i < 4; ++i) {
            const int x = (i % 2) * kW, y = (i / 2) * kH;
            views[i].Create({x, y, x + kW, y + kH}, panel);
            views[i].ChangeImageParams(kW, kH, true, OpenGlCtrl::Grey8);
            views[i].SetBackImage(image.data(), kW, kH, kW);
        }
        frame->Show();
        pumpFor(std::chrono::milliseconds(500));
    }
    // The baseline canvases take the views' places once the views are gone.
    void showBare()
    {
        auto* panel = frame->GetChildren().GetFirst()->GetData();
        for (int i = 0; i < 4; ++i)
            views[i].GetWindow()->Hide();
        for (int i = 0; i < 4; ++i) {
            bare[i] = new wxGLCanvas(panel, wxID_ANY, nullptr, wxPoint((i % 2) * kW, (i / 2) * kH), wxSize(kW, kH));
        }
        bareContext = std::make_unique<wxGLContext>(bare[0]);
        pumpFor(std::chrono::milliseconds(500));
    }
};

Screen* g_screen = nullptr;

void BM_Memcpy307200(benchmark::State& state)
{
    const std::vector<unsigned char> src = cameraFrame(kW, kH);
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy307200);

// range(0): source width (640: block copy, 320: resampled); range(1): mirror.
void BM_SetBackImage640x480(benchmark::State& state)
{
    const int w = int(state.range(0)), h = w * 3 / 4;
    const bool mirror = state.range(1) != 0;
    const std::vector<unsigned char> src = cameraFrame(w, h);
    OpenGlCtrl view;  // no window: the back image alone
    view.ChangeImageParams(kW, kH, true, OpenGlCtrl::Grey8);
    for (auto _ : state) {
        view.SetBackImage(const_cast<unsigned char*>(src.data()), w, h, w, mirror);
        benchmark::DoNotOptimize(view.GetBackImagePtr());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_SetBackImage640x480)->Args({640, 0})->Args({320, 0})->Args({640, 1});

void BM_DrawToScreenFourViews(benchmark::State& state)
{
    for (auto _ : state) {
        for (OpenGlCtrl& view : g_screen->views)
            view.DrawToScreen();
        glFinish();
    }
}
BENCHMARK(BM_DrawToScreenFourViews)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareGlFourCanvases(benchmark::State& state)
{
    if (!g_screen->bareContext)
        g_screen->showBare();
    for (auto _ : state) {
        for (wxGLCanvas* canvas : g_screen->bare) {
            canvas->SetCurrent(*g_screen->bareContext);
            glViewport(0, 0, kW, kH);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glOrtho(0, kW, kH, 0, -1, 1);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glRasterPos2i(0, 0);
            glPixelZoom(1.0f, -1.0f);
            glDrawPixels(kW, kH, GL_LUMINANCE, GL_UNSIGNED_BYTE, g_screen->image.data());
            canvas->SwapBuffers();
        }
        glFinish();
    }
}
BENCHMARK(BM_BareGlFourCanvases)->Unit(benchmark::kMillisecond)->UseRealTime();

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    {
        Screen screen;
        g_screen = &screen;
        benchmark::RunSpecifiedBenchmarks();
        g_screen = nullptr;
        screen.frame->Destroy();
        pumpFor(std::chrono::milliseconds(50));
    }
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
