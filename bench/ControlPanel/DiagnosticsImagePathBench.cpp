// What a camera image costs on its way to a diagnostics canvas: the copy
// the image callback makes into the camera's buffer under the lock, and
// the copy of the hand-over into the canvas's own image, for four 640 x 480
// grey images a round, per image beside a memcpy of the same 307,200 bytes.
// Goal: within 3x memcpy (the path makes two copies; the buffers are not
// reallocated while the size stays).
#include "ControlPanel/TrackingDiagnosticsDialog.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kW = 640, kH = 480, kCameras = 4;

std::vector<uint8_t> cameraImage(int camera)
{
    std::vector<uint8_t> image(size_t(kW) * kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            image[size_t(y) * kW + x] = uint8_t((x * 7 + y * 13 + camera * 31) & 0xFF);
    return image;
}

void BM_DiagnosticsImagePath(benchmark::State& state)
{
    std::array<std::vector<uint8_t>, kCameras> images;
    for (uint32_t c = 0; c < kCameras; ++c)
        images[c] = cameraImage(int(c));
    std::mutex lock;
    std::array<CameraImageBuffer, kCameras> buffers;  // the dialog's
    std::array<CameraImageBuffer, kCameras> canvases; // each canvas's own image
    for (auto _ : state) {
        for (uint32_t c = 0; c < kCameras; ++c) {
            std::lock_guard guard(lock);
            buffers[c].assign(images[c].data(), kW, kH, 1);
        }
        {
            std::lock_guard guard(lock);
            for (uint32_t c = 0; c < kCameras; ++c)
                canvases[c].assign(buffers[c]);
        }
        benchmark::DoNotOptimize(canvases[kCameras - 1].data.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCameras);
    state.SetBytesProcessed(state.iterations() * kCameras * int64_t(kW) * kH);
}
BENCHMARK(BM_DiagnosticsImagePath);

void BM_MemcpyPerImage(benchmark::State& state)
{
    const std::vector<uint8_t> image = cameraImage(0);
    std::vector<uint8_t> copy(image.size());
    for (auto _ : state) {
        for (uint32_t c = 0; c < kCameras; ++c) {
            std::memcpy(copy.data(), image.data(), image.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kCameras);
    state.SetBytesProcessed(state.iterations() * kCameras * int64_t(kW) * kH);
}
BENCHMARK(BM_MemcpyPerImage);

} // namespace

BENCHMARK_MAIN();
