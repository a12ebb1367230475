// kvStorageTrial FILE CPU_SECONDS: parses FILE once with OpenCV's file
// storage, with at most CPU_SECONDS of processor time, and exits 0 when the
// parse came to an end (whatever it found). scene::storageFileReadable runs
// it before a settings or calibration file is read, as OpenCV's text parser
// loops for ever on some damaged texts. It is a program of its own, so that
// the trial never runs in a copy of a process whose other threads held
// locks (the allocator's) at the moment of a fork.
#include <opencv2/core.hpp>

#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const long cpuSeconds = std::strtol(argv[2], nullptr, 10);
    if (cpuSeconds <= 0)
        return 2;
    const rlimit noCore{0, 0};
    const rlimit cpu{rlim_t(cpuSeconds), rlim_t(cpuSeconds + 1)};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setrlimit(RLIMIT_CPU, &cpu);
    try {
        cv::FileStorage fs(argv[1], cv::FileStorage::READ);
    } catch (...) {
    }
    // Without the exit handlers: only the parse's end counts.
    ::_exit(0);
}
