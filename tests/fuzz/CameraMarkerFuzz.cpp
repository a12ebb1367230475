// The camera-marker text that recorded blob data is replayed from, of any
// content: every marker that parses is written out again, and that text must
// parse and write back to the same text.
#include "FuzzSupport.h"
#include "KvTrackingMarlix/CameraMarker.h"

#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using mvr::marlix::CameraMarker;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    CameraMarker marker;
    for (int parsed = 0; parsed < 1000 && in >> marker; ++parsed) {
        std::ostringstream once;
        once << marker;
        std::istringstream again(once.str());
        CameraMarker reread;
        if (!(again >> reread))
            std::abort();
        std::ostringstream twice;
        twice << reread;
        if (twice.str() != once.str())
            std::abort();
    }
    return 0;
}
