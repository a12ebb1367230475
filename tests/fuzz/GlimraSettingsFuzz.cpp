// "glimra_settings.xml" of any content, read into the camera record.
#include "FuzzSupport.h"
#include "KvVexalBase/XmlSettings/GlimraSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kvfuzz::InputFile file("glimra_settings.xml");
    const std::string& path = file.write(data, size);
    mvr::settings::Glimra settings;
    settings.load(path);
    return 0;
}
