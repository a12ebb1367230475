// An update feed of any content: parsed, then its newest item for this
// system chosen, as the update check does.
#include "FuzzSupport.h"
#include "Platform/Update/UpdateFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kivora::platform::update;
    const FeedParse feed = parseFeed(std::string(reinterpret_cast<const char*>(data), size));
    if (!feed.ok)
        return 0;
    (void)newestItemForThisSystem(feed.items);
    for (size_t i = 1; i < feed.items.size(); ++i)
        (void)compareVersions(feed.items[i - 1].version, feed.items[i].version);
    for (const FeedItem& item : feed.items)
        (void)localPathOfUrl(item.enclosureUrl);
    return 0;
}
