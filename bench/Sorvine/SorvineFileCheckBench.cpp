// The console's download check on a 32 MiB file: the file read whole and
// its word-wise CRC (readFileSum, as the Download page runs it), beside
// zlib's crc32 over the same bytes read the same way; and the two CRCs
// alone over the bytes in memory.
#include "KvSorvine/Pages/FileTransfer.h"
#include "KvVexalBase/Crc32.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// 32 << 20 is 33,554,432 bytes, which fits the int and uInt lengths the CRC calls below cast it
// to.
constexpr size_t kFileSize = size_t(32) << 20;

// Holds the same bytes on disk and in memory, so the file runs and the memory runs checksum
// identical data.
struct BenchFile {
    std::string folder;
    std::string path;
    std::vector<uint8_t> bytes;

    BenchFile()
    {
        char pattern[] = "/tmp/SorvineFileCheckBench.XXXXXX";
        // mkdtemp writes the chosen name over the X's in pattern, so pattern must be a writable
        // array.
        folder = ::mkdtemp(pattern) ? pattern : "/tmp";
        path = folder + "/download.bin";
        bytes.resize(kFileSize);
        // The fixed seed gives the same bytes in every run.
        std::mt19937 random(7);
        for (auto& b : bytes)
            b = uint8_t(random());
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
    ~BenchFile()
    {
        // The file goes first, since rmdir removes only an empty directory.
        std::remove(path.c_str());
        ::rmdir(folder.c_str());
    }
};

BenchFile& benchFile()
{
    // Built on the first call and shared by the benchmarks, then removed at process exit.
    static BenchFile file;
    return file;
}

// The file read whole the way the page reads it, then zlib's CRC.
bool zlibFileSum(const std::string& path, uLong& crc)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<uint8_t> bytes(kFileSize);
    size_t done = 0;
    while (done < bytes.size()) {
        // One read may return less than asked, so each call continues at done, until the buffer is
        // full.
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // End of file (0) and an error (negative) both stop here; the size comparison at the end
        // then returns false.
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    // The inner call yields zlib's starting value. After a short read crc covers only the done
    // bytes, so it counts only when the result is true.
    crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), uInt(done));
    return done == bytes.size();
}

void BM_DownloadCheck32MiB(benchmark::State& state)
{
    // Fetched before the loop, so that making the file is not timed.
    const BenchFile& file = benchFile();
    for (auto _ : state) {
        const auto sum = kivora::sorvine::readFileSum(file.path);
        if (!sum) {
            state.SkipWithError("the file did not read");
            return;
        }
        benchmark::DoNotOptimize(sum->crc);
    }
    // The product is taken in 64 bits: 64 iterations already make 2^31 bytes, one more than a
    // 32-bit int holds.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
// Wall-clock time, so that waiting in the file reads counts too.
BENCHMARK(BM_DownloadCheck32MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZlibFileCrc32MiB(benchmark::State& state)
{
    const BenchFile& file = benchFile();
    for (auto _ : state) {
        uLong crc = 0;
        if (!zlibFileSum(file.path, crc)) {
            state.SkipWithError("the file did not read");
            return;
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_ZlibFileCrc32MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Crc32Words32MiB(benchmark::State& state)
{
    const BenchFile& file = benchFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32Words(file.bytes.data(), int(file.bytes.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_Crc32Words32MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32_32MiB(benchmark::State& state)
{
    const BenchFile& file = benchFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(crc32(0L, Z_NULL, 0), file.bytes.data(), uInt(file.bytes.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_ZlibCrc32_32MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
