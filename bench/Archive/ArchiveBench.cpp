// Zip writing speed of a set of log files (200 MB by default, set
// KV_BENCH_ZIP_MB to change it): our writer (deflate level 8 through 16 KiB
// buffers) next to Info-ZIP's `zip -8` on the same files, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KvServerBase/Archive/ZipWriter.h"

namespace {

namespace fs = std::filesystem;

// The log files that the benchmarks share as input. bytes is the exact sum of what went into
// files, so it serves both for the throughput and as the uncompressed side of the ratio.
struct LogSet {
    fs::path folder;
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;

    LogSet()
    {
        const char* mb = std::getenv("KV_BENCH_ZIP_MB");
        // strtoull gives 0 for text that is not a number; total is then 0 and the loop below makes
        // no file.
        const std::uint64_t total = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 200) * 1024 * 1024;
        folder = fs::temp_directory_path() / ("kv-zip-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder / "logs");
        static const char* const kLevels[] = {"STATUS", "STATUS", "STATUS", "WARN", "ERROR"};
        static const char* const kWords[] = {"tracking", "frame",  "camera", "stylus", "button",  "board",
                                             "packet",   "client", "pose",   "marker", "timeout", "queue"};
        // The fixed seed repeats the same text from run to run, which keeps speeds and ratios
        // comparable.
        std::mt19937 random(42);
        const std::uint64_t fileSize = 8 * 1024 * 1024;
        for (int n = 0; bytes < total; ++n) {
            const fs::path path = folder / "logs" / ("KvTrackingServer64_" + std::to_string(n) + ".log");
            std::ofstream out(path, std::ios::binary);
            std::uint64_t written = 0;
            std::uint64_t stamp = 1700000000000ull + std::uint64_t(n) * 3600000ull;
            std::string line;
            // Both limits are checked before a line is added, so a file or the whole set can pass
            // its limit by less than one line. At 200 MB this gives 25 files of about 8 MiB, the
            // last one slightly shorter.
            while (written < fileSize && bytes + written < total) {
                stamp += random() % 40;
                line = std::to_string(stamp) + " " + kLevels[random() % 5] +
                       " VexalServer.cpp:" + std::to_string(100 + random() % 900) +
                       " mvr::VexalServer::onEvent";
                for (int w = 0, words = 3 + int(random() % 8); w < words; ++w) {
                    line += ' ';
                    line += kWords[random() % 12];
                    if (random() % 3 == 0)
                        line += "=" + std::to_string(random() % 100000);
                }
                line += '\n';
                out << line;
                written += line.size();
            }
            bytes += written;
            files.push_back(path);
        }
    }
    // The benchmarks write their archives into this folder too, so they go with the logs.
    ~LogSet() { fs::remove_all(folder); }
};

LogSet& logSet()
{
    // Built on the first call, which each benchmark makes ahead of its timed loop, so generating
    // the logs is not measured. The destructor runs at program exit.
    static LogSet set;
    return set;
}

void BM_ZipWriterLevel8(benchmark::State& state)
{
    LogSet& set = logSet();
    const std::string zipPath = (set.folder / "ours.zip").string();
    for (auto _ : state) {
        ZipHandle* zip = zipWriterCreate(zipPath.c_str(), 0, ZipKindFileName, nullptr);
        for (const fs::path& file : set.files) {
            // The logs/ prefix gives entries the same names that zip -r stores for the folder.
            const std::string name = "logs/" + file.filename().string();
            // SkipWithError does not leave this loop: the remaining files are still tried and the
            // handle is still closed.
            if (zipWriterAddFile(zip, name.c_str(), file.c_str()) != ArchiveOk)
                state.SkipWithError("add failed");
        }
        if (zipHandleClose(zip) != ArchiveOk)
            state.SkipWithError("close failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * set.bytes));
    // Input bytes over archive bytes, so 200 MB packed into 20 MB reads as 10. The file measured
    // is the one the last iteration left.
    state.counters["ratio"] = double(set.bytes) / double(fs::file_size(zipPath));
}

void BM_ZipWriterLevel8Encrypted(benchmark::State& state)
{
    LogSet& set = logSet();
    const std::string zipPath = (set.folder / "ours-encrypted.zip").string();
    for (auto _ : state) {
        ZipHandle* zip = zipWriterCreateFile(zipPath.c_str());
        for (const fs::path& file : set.files) {
            const std::string name = "logs/" + file.filename().string();
            if (zipWriterAddFile(zip, name.c_str(), file.c_str()) != ArchiveOk)
                state.SkipWithError("add failed");
        }
        zipHandleClose(zip);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * set.bytes));
}

// Baseline: Info-ZIP on the same files (a child process; real time).
void BM_InfoZipLevel8(benchmark::State& state)
{
    LogSet& set = logSet();
    const std::string zipPath = (set.folder / "infozip.zip").string();
    // zip updates an archive that already exists, so without the rm the second iteration would do
    // different work from the first.
    const std::string command =
        "cd '" + set.folder.string() + "' && rm -f infozip.zip && zip -8 -q -r infozip.zip logs";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("zip failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * set.bytes));
    state.counters["ratio"] = double(set.bytes) / double(fs::file_size(zipPath));
}

} // namespace

// Real time is needed for a fair comparison, because the CPU time of the zip child process is not
// counted in this process.
BENCHMARK(BM_ZipWriterLevel8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZipWriterLevel8Encrypted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_InfoZipLevel8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
