/*
 * Copies names into caller buffers within a bound and transposes poses, keeping no state.
 */
#include "VexalNames.h"

#include <cstring>

namespace vexalplugin {

int copyName(char* buffer, int size, const char* name)
{
    if (!buffer || size < 1)
        return kNameTruncated;
    const size_t length = std::strlen(name);
    const size_t room = static_cast<size_t>(size) - 1;
    // One byte is kept for the terminator: size 4 and "Stylus" give room 3, so "Sty" is copied and
    // kNameTruncated returned.
    const size_t n = length < room ? length : room;
    std::memcpy(buffer, name, n);
    buffer[n] = '\0';
    return n == length ? 0 : kNameTruncated;
}

void transposePose(const float (&in)[16], float (&out)[16])
{
    // in and out must be different arrays, or elements would be overwritten before they are read.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = in[4 * j + i];
}

} // namespace vexalplugin
