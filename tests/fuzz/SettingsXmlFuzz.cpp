// "Settings.xml" of any content: the document and every section read from it.
#include "FuzzSupport.h"
#include "Internal/Settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kvfuzz::InputFile file("Settings.xml");
    const std::string& path = file.write(data, size);
    kivora::Settings settings(path.c_str());
    if (settings.loadXmlDocument(path.c_str())) {
        for (int type = 0; type < kivora::kSettingsTypeCount; ++type)
            settings.getSettings(type);
    }
    return 0;
}
