// The stationary-blob map for one camera frame: 50 blobs looked up among
// about 1,000 remembered places, then the end-of-frame upkeep; beside it the
// same lookups as a scan of every place per blob.
#include <benchmark/benchmark.h>

#include <vector>

#include "KvTrackingMarlix/StationaryBlobMap.h"

namespace {

using mvr::marlix::StationaryBlobMap;

constexpr int kColumns = 40, kRows = 25; // 1,000 places, 16 x 19 pixels apart
constexpr int kBlobsPerFrame = 50;

struct Place {
    float x, y;
};

std::vector<Place> places()
{
    std::vector<Place> out;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            out.push_back({8.0f + 16.0f * static_cast<float>(c), 6.0f + 19.0f * static_cast<float>(r)});
    return out;
}

// The blobs of frame i: 50 of the places in turn, a little off each, so
// that every place is seen every 20 frames and stays remembered.
void frameBlobs(const std::vector<Place>& all, long frame, std::vector<Place>& blobs)
{
    blobs.clear();
    const float jitter = 0.1f * static_cast<float>(frame % 7) - 0.3f;
    for (int b = 0; b < kBlobsPerFrame; ++b) {
        const Place& p = all[static_cast<size_t>((frame * kBlobsPerFrame + b) % static_cast<long>(all.size()))];
        blobs.push_back({p.x + jitter, p.y - jitter});
    }
}

void BM_StationaryMapFrame(benchmark::State& state)
{
    const std::vector<Place> all = places();
    StationaryBlobMap map(0, 0, 640, 480);
    for (const Place& p : all)
        map.checkBlob(p.x, p.y);
    map.endFrame();
    std::vector<Place> blobs;
    long frame = 0;
    for (auto _ : state) {
        frameBlobs(all, frame++, blobs);
        for (const Place& b : blobs)
            benchmark::DoNotOptimize(map.checkBlob(b.x, b.y));
        map.endFrame();
    }
    state.counters["cells"] = static_cast<double>(map.cells().size());
}
BENCHMARK(BM_StationaryMapFrame);

// The same lookups without buckets: every place is tested for every blob.
void BM_StationaryScanFrame(benchmark::State& state)
{
    const std::vector<Place> all = places();
    std::vector<Place> blobs;
    long frame = 0;
    for (auto _ : state) {
        frameBlobs(all, frame++, blobs);
        for (const Place& b : blobs) {
            int best = -1;
            float bestDistance = StationaryBlobMap::kMatchRadiusSquared;
            for (size_t i = 0; i < all.size(); ++i) {
                const float dx = b.x - all[i].x, dy = b.y - all[i].y;
                const float d = dx * dx + dy * dy;
                if (d < bestDistance) {
                    bestDistance = d;
                    best = static_cast<int>(i);
                }
            }
            benchmark::DoNotOptimize(best);
        }
    }
}
BENCHMARK(BM_StationaryScanFrame);

} // namespace

BENCHMARK_MAIN();
