// The calibration file (OpenCV file storage) of any content, read into the
// complete runtime parameters as the calibration programs read it.
#include "FuzzSupport.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The file storage chooses its format by the name's extension.
    static const std::string path = [] {
        kvfuzz::useScratchLogFolder();
        return kvfuzz::makeScratchFolder("kvfuzz-calibration") + "/CameraCal.yml";
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    Trevane::CompleteRuntimeParams params;
    params.Load(path);
    return 0;
}
