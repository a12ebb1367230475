// Messages per second of the process logger next to spdlog's basic file
// sink flushed after every message, in the same run: a developer message
// (binary log only, one write per message) and a public one (binary and text
// log), from one thread and from eight.
#include "Internal/Reporting/Logger.h"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string benchFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvlogbench-" +
                           std::to_string(getpid());
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

kivora::Logger& logger()
{
    static kivora::Logger* instance = [] {
        auto* l = new kivora::Logger();
        l->setLogDirectory(nullptr, nullptr, (benchFolder() + "/kv").c_str());
        return l;
    }();
    return *instance;
}

spdlog::logger& spdlogFile()
{
    static std::shared_ptr<spdlog::logger> instance = [] {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(benchFolder() +
                                                                        "/spdlog/bench.txt");
        auto l = std::make_shared<spdlog::logger>("bench", sink);
        l->flush_on(spdlog::level::trace);
        return l;
    }();
    return *instance;
}

// A developer message reaches the binary log only; a public one both logs.
void KvMessage(benchmark::State& state, int developer)
{
    kivora::Logger& log = logger();
    int i = 0;
    for (auto _ : state) {
        KV_LOG_TO(&log, developer, kivora::LOG_STATUS, "Frame %d took %.3f ms on %s", ++i, 1.25,
                  "camera 2");
    }
    state.SetItemsProcessed(state.iterations());
}

void SpdlogBasicFileFlushEach(benchmark::State& state)
{
    spdlog::logger& log = spdlogFile();
    int i = 0;
    for (auto _ : state) {
        log.info("Frame {} took {:.3f} ms on {}", ++i, 1.25, "camera 2");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(KvMessage, developer, kivora::LOG_DEVELOPER)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(KvMessage, public, kivora::LOG_PUBLIC)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(SpdlogBasicFileFlushEach)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(benchFolder());
    return 0;
}
