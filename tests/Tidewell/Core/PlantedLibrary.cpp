// A library that must never be loaded: loading it writes the file that the
// variable KV_PLANTED_MARK names, so a test sees whether anyone opened it.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMark()
{
    const char* path = std::getenv("KV_PLANTED_MARK");
    if (!path || !*path)
        return;
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fputs("loaded\n", file);
        std::fclose(file);
    }
}

} // namespace
