// "kvtracker_settings.xml" of any content, read into the server's record.
#include "FuzzSupport.h"
#include "KvServerBase/VexalServerSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kvfuzz::InputFile file("kvtracker_settings.xml");
    const std::string& path = file.write(data, size);
    mvr::settings::Vexal settings;
    settings.load(path);
    (void)mvr::settings::Vexal::GetSettingsFrom(path);
    return 0;
}
