// The recorded-input text reader: items read one after another until the
// stream fails, each written back and read again to the same item.
#include "KvServerBase/RecordedDataItem.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    for (int items = 0; items < 10000; ++items) {
        mvr::RecordedDataItem item{};
        if (!(in >> item))
            break;
        std::ostringstream text;
        text << item;
        std::istringstream again(text.str());
        mvr::RecordedDataItem back{};
        if (!(again >> back) || std::memcmp(&back, &item, sizeof item) != 0)
            std::abort();
    }
    return 0;
}
