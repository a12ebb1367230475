// A program for the multi-process tests of the stack walker.
//   KvVexalTestChild segv     installs the fault handler and writes through a null pointer
//   KvVexalTestChild walk     logs its own stack twice
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VexalStackWalker.h"

#include <string>
#include <sys/mman.h>

// Writes into a page that allows no access: a real SIGSEGV.
extern "C" __attribute__((noinline)) void kvTestFaultHere(int* target)
{
    *static_cast<volatile int*>(target) = 42;
}

__attribute__((noinline)) void kvTestWalkHere()
{
    mvr::VexalStackWalker::instance().walkStack();
}

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "segv") {
        if (!mvr::installFaultStackDump()) {
            return 3;
        }
        KV_STATUS("before the fault");
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        kvTestFaultHere(static_cast<int*>(page));
        KV_STATUS("after the fault");
        return 0;
    }
    if (mode == "walk") {
        kvTestWalkHere();
        kvTestWalkHere();
        return 0;
    }
    return 2;
}
