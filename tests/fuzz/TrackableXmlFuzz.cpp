// A trackable XML file and a trackable list file of any content, read by
// the trackable code (a file that cannot be read throws its runtime_error).
#include "FuzzSupport.h"
#include "KvVexalBase/XmlSettings/GlimraTrackable.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kvfuzz::InputFile file("trackable.xml");
    static const bool quiet = [] {
        kvfuzz::useScratchLogFolder();
        mvr::setTrackableAlertHandler([](const std::string&, const std::string&) {});
        return true;
    }();
    (void)quiet;
    const std::string& path = file.write(data, size);
    try {
        mvr::Trackable trackable{std::filesystem::path(path)};
        (void)trackable.name();
        (void)trackable.markers().size();
    } catch (const std::runtime_error&) {
    }
    try {
        mvr::TrackableList list(path);
        for (size_t i = 0; i < list.Count(); ++i)
            (void)list.FileName(i);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
