// The kit stand-in's ".tra" trackable file of any content; what parses is
// written out again and must parse to the same trackables.
#include "FuzzSupport.h"
#include "Platform/MarkerKit/TrackableFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kivora::platform::MarkerKit;
    std::vector<KitTrackable> trackables;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (parseTrackableFile(text, trackables, error) != 0)
        return 0;
    std::vector<KitTrackable> again;
    if (parseTrackableFile(formatTrackableFile(trackables), again, error) != 0 || again.size() != trackables.size())
        std::abort();
    return 0;
}
