// The camera list XML file (-CAMLIST=) of any content.
#include "FuzzSupport.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kvfuzz::InputFile file("cameras.xml");
    std::vector<int> serials;
    Trevane::ReadCameraListFile(file.write(data, size), serials);
    return 0;
}
