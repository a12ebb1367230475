// Reading the camera list file that names the cameras of a station in the
// order the acquisition runs them.
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <tinyxml2.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

namespace Trevane {

namespace {

// Digits only (no sign, no blanks), at most INT_MAX.
bool decimal(const char* text, long& value)
{
    if (!text || !*text)
        return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value <= INT_MAX;
}

} // namespace

bool ReadCameraListFile(const std::string& path, std::vector<int>& serials)
{
    tinyxml2::XMLDocument doc;
    if (path.empty() || doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS)
        return false;
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root || std::strcmp(root->Name(), "CAMERA_LIST") != 0)
        return false;
    std::map<long, int> byIndex;
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        long index = 0;
        long serial = 0;
        const char* name = e->Name();
        if (std::strncmp(name, "IDX_", 4) != 0)
            continue; // other elements are not entries
        if (!decimal(name + 4, index) || !decimal(e->GetText(), serial) || serial < 1 || byIndex.count(index))
            return false;
        byIndex[index] = int(serial);
    }
    std::vector<int> out;
    for (const auto& [index, serial] : byIndex) {
        if (index != long(out.size()))
            return false; // a gap
        out.push_back(serial);
    }
    serials = std::move(out);
    return true;
}

} // namespace Trevane
