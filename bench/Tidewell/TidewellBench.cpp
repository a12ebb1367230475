// The SDK core's per-frame work beside plain baselines in the same run:
//   BM_FrustumFrame:     one head pose set and the view and projection
//                        matrices of the three eyes read back (one
//                        recomputation), on a 1920 x 1080 display;
//   BM_GlmFrustumFrame:  the same matrices built directly with glm
//                        (translate, frustum) from the same eye positions.
//   BM_QueueLatency/<threads>: post-to-handler latency of the core's message
//                        queue (its own delivery thread) with 1 or 8 posting
//                        threads, each posting a time stamp every 50 us;
//   BM_DequeLatency/<threads>: the same through a std::deque guarded by a
//                        mutex and a condition variable, read by one thread
//                        that handles each batch outside the lock.
// The latency figures are counters p50_us and p99_us over all messages of
// five rounds; "dropped" counts the posts a full ring refused.
#include "Internal/Message/MessageQueue.h"
#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/Stereo/StereoFrustum.h"
#include "Tidewell/Stereo/StereoViewport.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<kivora::platform::DisplayAdapter> oneDisplay()
{
    kivora::platform::DisplayMonitor monitor;
    monitor.name = "screen";
    monitor.deviceId = "MONITOR\\UNKNOWN\\screen";
    monitor.width = 1920;
    monitor.height = 1080;
    monitor.refreshHz = 60;
    monitor.widthMm = 521;
    monitor.heightMm = 293;
    kivora::platform::DisplayAdapter adapter;
    adapter.name = "CRTC0";
    adapter.monitors.push_back(monitor);
    return {adapter};
}

// A head swaying a little from frame to frame.
glm::mat4 headAt(int frame)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(0.001f * float(frame % 100), 0.02f, 0.6f));
}

void BM_FrustumFrame(benchmark::State& state)
{
    kivora::DisplayManager displays(nullptr, oneDisplay);
    kivora::StereoViewport viewport(displays);
    viewport.setSize(1920, 1080);
    kivora::StereoFrustum& frustum = *viewport.getFrustum();
    float out[16];
    int frame = 0;
    for (auto _ : state) {
        const glm::mat4 head = headAt(frame++);
        frustum.setHeadPose(glm::value_ptr(head));
        for (int eye = 0; eye < KVTW_NUM_EYES; ++eye) {
            frustum.getViewMatrix(eye, out);
            benchmark::DoNotOptimize(out);
            frustum.getProjectionMatrix(eye, out);
            benchmark::DoNotOptimize(out);
        }
    }
}
BENCHMARK(BM_FrustumFrame);

void BM_GlmFrustumFrame(benchmark::State& state)
{
    const float halfWidth = 0.2605f, halfHeight = 0.1465f, nearClip = 0.1f, farClip = 1000.0f;
    float out[16];
    int frame = 0;
    for (auto _ : state) {
        const glm::mat4 head = headAt(frame++);
        const glm::vec3 position(head[3]);
        const glm::vec3 x(head[0]), z(head[2]);
        const glm::vec3 eyes[3] = {position - x * 0.03f + z * 0.01f, position + x * 0.03f + z * 0.01f,
                                   position + z * 0.01f};
        for (const glm::vec3& p : eyes) {
            const glm::mat4 view = glm::translate(glm::mat4(1.0f), -p);
            std::copy_n(glm::value_ptr(view), 16, out);
            benchmark::DoNotOptimize(out);
            const float k = nearClip / p.z;
            const glm::mat4 projection =
                glm::frustum((-halfWidth - p.x) * k, (halfWidth - p.x) * k, (-halfHeight - p.y) * k,
                             (halfHeight - p.y) * k, nearClip, farClip);
            std::copy_n(glm::value_ptr(projection), 16, out);
            benchmark::DoNotOptimize(out);
        }
    }
}
BENCHMARK(BM_GlmFrustumFrame);

constexpr int kMessagesPerThread = 4000;
// Rounds of each figure; the percentiles are over all their messages, so
// that one round's bad moment on a loaded machine weighs less.
constexpr int kRounds = 5;
constexpr auto kPostInterval = std::chrono::microseconds(50);

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void reportPercentiles(benchmark::State& state, std::vector<int64_t>& latencies)
{
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0 : double(latencies[size_t(q * double(latencies.size() - 1))]) / 1000.0;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["messages"] = double(latencies.size());
}

// Posting threads each posting kMessagesPerThread stamps, paced.
template <class Post> void runPosters(int threads, Post post)
{
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&post] {
            auto next = Clock::now();
            for (int i = 0; i < kMessagesPerThread; ++i) {
                next += kPostInterval;
                std::this_thread::sleep_until(next);
                post(nowNs());
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
}

struct LatencySink {
    std::mutex mutex;
    std::vector<int64_t> latencies;
    std::atomic<size_t> received{0};
    void onMessage(kivora::MessageQueue::Source, const void* payload, void*)
    {
        int64_t stamp = 0;
        std::memcpy(&stamp, payload, sizeof stamp);
        const int64_t latency = nowNs() - stamp;
        std::lock_guard lock(mutex);
        latencies.push_back(latency);
        ++received;
    }
};

void BM_QueueLatency(benchmark::State& state)
{
    const int threads = int(state.range(0));
    std::vector<int64_t> all;
    double dropsInAll = 0;
    for (auto _ : state) {
        LatencySink sink;
        sink.latencies.reserve(size_t(threads) * kMessagesPerThread);
        kivora::MessageQueue queue;
        queue.setCapacity(1023, 16);
        queue.addListener(kivora::MessageQueue::Listener::from<&LatencySink::onMessage>(&sink),
                          kivora::MessageQueue::kAnySource, kivora::MessageQueue::kAnyType, nullptr);
        queue.startAutoDelivery(true);
        std::atomic<size_t> dropped{0};
        runPosters(threads, [&](int64_t stamp) {
            if (!queue.post(1, 1, &stamp, sizeof stamp))
                ++dropped;
        });
        const size_t expected = size_t(threads) * kMessagesPerThread - dropped;
        while (sink.received < expected)
            std::this_thread::yield();
        queue.stopAutoDelivery();
        all.insert(all.end(), sink.latencies.begin(), sink.latencies.end());
        dropsInAll += double(dropped);
    }
    reportPercentiles(state, all);
    state.counters["dropped"] = dropsInAll;
}
BENCHMARK(BM_QueueLatency)->Arg(1)->Arg(8)->Iterations(kRounds)->UseRealTime();

void BM_DequeLatency(benchmark::State& state)
{
    const int threads = int(state.range(0));
    std::vector<int64_t> all;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<int64_t> queue;
        bool done = false;
        std::vector<int64_t> latencies;
        latencies.reserve(size_t(threads) * kMessagesPerThread);
        // The reader takes what is queued and handles it outside the lock, as
        // the core's queue calls its listeners without holding the posters
        // back: a reader held up while handling stalls no poster.
        std::thread reader([&] {
            std::deque<int64_t> taken;
            for (;;) {
                bool last = false;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [&] { return done || !queue.empty(); });
                    taken.swap(queue);
                    last = done;
                }
                for (const int64_t stamp : taken)
                    latencies.push_back(nowNs() - stamp);
                taken.clear();
                if (last)
                    return;
            }
        });
        runPosters(threads, [&](int64_t stamp) {
            {
                std::lock_guard lock(mutex);
                queue.push_back(stamp);
            }
            ready.notify_one();
        });
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ready.notify_one();
        reader.join();
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    reportPercentiles(state, all);
}
BENCHMARK(BM_DequeLatency)->Arg(1)->Arg(8)->Iterations(kRounds)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
