// "TrackerConfig.yml" of any content, read the way the SDK core reads it.
#include "FuzzSupport.h"
#include "Tidewell/Tracker/TrackerConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kvfuzz::InputFile file("TrackerConfig.yml");
    const std::string& path = file.write(data, size);
    kivora::TrackerConfig config;
    config.load(path.c_str());
    for (int i = 0; i < config.getNumDevices(); ++i)
        (void)config.getDevice(i)->plugins[1][0].size();
    for (int i = 0; i < config.getNumTargets(); ++i)
        (void)config.getTarget(i)->type.size();
    return 0;
}
