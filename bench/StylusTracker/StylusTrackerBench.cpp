// Cost of one stylus tracker cycle (prediction plus a 13-row update: both
// inertial means and both markers), next to its parts and to plain 45x45
// matrix work measured in the same run. The sample period at 400 Hz is
// 2.5 ms; the "period" counter gives one cycle as a fraction of it.
#include "KvServerBase/Stylus/StylusTracker.h"
#include "StylusSimulator/SyntheticStylus.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <vector>

namespace {

constexpr double kSamplePeriod = 0.0025;

struct Scene {
    Scene()
    {
        motion.center = {0.05, 0.02, 0.35};
        motion.base = kivora::sim::axisAngle({0, 0, 1}, 0.785);
        motion.first.axis = {1, 0, 0};
        motion.first.wobble = {0.2, 0.3, 0.0};
        motion.translation[1] = {0.02, 0.4, 0.0};
        kivora::sim::SyntheticStylusConfig cfg;
        cfg.markerNoise = 0.0005;
        cfg.gyroNoiseCounts = cfg.accelNoiseCounts = 1.0;
        cfg.shuffleMarkers = false;
        kivora::sim::SyntheticStylus stylus(motion, cfg);
        cycles = kivora::sim::formCycles(stylus.generate(4.0), cfg.accelRangeG);
    }
    kivora::sim::SmoothMotion motion;
    std::vector<kivora::sim::StylusCycle> cycles;
};

const Scene& scene()
{
    static const Scene s;
    return s;
}

void feed(mvr::StylusTracker& t, const kivora::sim::StylusCycle& c, const cv::Mat& cov)
{
    t.updatePhysics(c.dt);
    t.updateMeasurements(c.hasAccel ? c.accelMean : nullptr, c.accelCount,
                         c.hasGyro ? c.gyroMean : nullptr, c.gyroCount,
                         c.pointCount > 0 ? c.points[0] : nullptr, &cov,
                         c.pointCount > 1 ? c.points[1] : nullptr, &cov);
}

// A tracker in state 3 after two seconds of the scene.
struct Tracking {
    Tracking()
    {
        const auto& cycles = scene().cycles;
        for (size_t i = 0; i < cycles.size() && cycles[i].time < 2.0; ++i) {
            feed(tracker, cycles[i], cov);
            next = i + 1;
        }
    }
    // The next camera cycle with both points and both means.
    const kivora::sim::StylusCycle& nextFull()
    {
        const auto& cycles = scene().cycles;
        while (true) {
            if (next >= cycles.size()) {
                next = cycles.size() / 2;
            }
            const auto& c = cycles[next++];
            if (c.pointCount == 2 && c.hasAccel && c.hasGyro) {
                return c;
            }
        }
    }
    mvr::StylusTracker tracker;
    const cv::Mat cov = cv::Mat::eye(3, 3, CV_64F) * 1e-6;
    size_t next = 0;
};

// Counters: microseconds per iteration, and per cent of the 2.5 ms period.
void report(benchmark::State& state)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["us"] = benchmark::Counter(n * 1e-6, benchmark::Counter::kIsRate |
                                                            benchmark::Counter::kInvert);
    state.counters["pct_of_2.5ms"] = benchmark::Counter(
        n * kSamplePeriod * 0.01, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TrackerCycle(benchmark::State& state)
{
    Tracking t;
    for (auto _ : state) {
        const auto& c = t.nextFull();
        t.tracker.updatePhysics(0.01);
        t.tracker.updateMeasurements(c.accelMean, c.accelCount, c.gyroMean, c.gyroCount,
                                     c.points[0], &t.cov, c.points[1], &t.cov);
        benchmark::DoNotOptimize(t.tracker.lastNis());
    }
    if (t.tracker.trackingState() != mvr::STYLUS_TRACKER_STATE_TRACKING ||
        t.tracker.lastMeasurementRows() != 13) {
        state.SkipWithError("the tracker left the 13-row tracking cycle");
    }
    state.SetLabel("prediction + 13-row update; dominated by the structured F P F^T passes and "
                   "the 45x13x45 product, allocation is minor (see the baselines)");
    report(state);
}
BENCHMARK(BM_TrackerCycle);

void BM_TrackerPredictionOnly(benchmark::State& state)
{
    Tracking t;
    for (auto _ : state) {
        t.tracker.updatePhysics(0.01);
        benchmark::DoNotOptimize(t.tracker.predictedPoseCovariance().data);
    }
    state.SetLabel("F P F^T as two structured 45x45 passes + noise");
    report(state);
}
BENCHMARK(BM_TrackerPredictionOnly);

// Baselines: the dense work one cycle would cost without structure, and
// the allocation of one 45x45 matrix.
void BM_Baseline_Gemm45(benchmark::State& state)
{
    cv::Mat a(45, 45, CV_64F), b(45, 45, CV_64F), c(45, 45, CV_64F);
    cv::randu(a, -1, 1);
    cv::randu(b, -1, 1);
    for (auto _ : state) {
        cv::gemm(a, b, 1.0, cv::noArray(), 0.0, c);
        benchmark::DoNotOptimize(c.data);
    }
    state.SetLabel("dense 45x45x45 product (cv::gemm)");
    report(state);
}
BENCHMARK(BM_Baseline_Gemm45);

void BM_Baseline_Gemm45x13(benchmark::State& state)
{
    cv::Mat k(45, 13, CV_64F), hp(13, 45, CV_64F), p(45, 45, CV_64F), out;
    cv::randu(k, -1, 1);
    cv::randu(hp, -1, 1);
    cv::randu(p, -1, 1);
    for (auto _ : state) {
        cv::gemm(k, hp, -1.0, p, 1.0, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetLabel("P - K HP, 45x13x45 (the update's largest product)");
    report(state);
}
BENCHMARK(BM_Baseline_Gemm45x13);

void BM_Baseline_Alloc45(benchmark::State& state)
{
    for (auto _ : state) {
        cv::Mat m(45, 45, CV_64F);
        benchmark::DoNotOptimize(m.data);
    }
    state.SetLabel("allocating one 45x45 matrix");
    report(state);
}
BENCHMARK(BM_Baseline_Alloc45);

}  // namespace

BENCHMARK_MAIN();
