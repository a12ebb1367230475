// The update checker's feed: appcast items, the version order and the local
// URLs it reads.
#include "Platform/Update/UpdateFeed.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace kivora::platform::update;

TEST(UpdateFeed, VersionsCompareByTheirParts)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Parts compare as numbers, so 4.10 is above 4.9 and leading zeros do not matter. A further
    // number makes a version newer (4.3.0 over 4.3), while a further letter part makes it older
    // (1.0b1 under 1.0). The number of twenty nines does not fit into 64 bits and must still rank
    // above 1.
    const Case cases[] = {
        {"4.3.0.28", "4.3.0.28", 0},
        {"4.3.0.29", "4.3.0.28", 1},
        {"4.3.0.28", "4.3.1", -1},
        {"4.10", "4.9", 1},
        {"4.3", "4.3.0.1", -1},
        {"4.3.0", "4.3", 1},
        {"1.0", "1.0b1", 1},
        {"1.0b2", "1.0b1", 1},
        {"1.0rc1", "1.0b1", 1},
        {"0004.3", "4.3", 0},
        {"4-3-1", "4.3.1", 0},
        {"99999999999999999999.1", "1.1", 1},
        {"", "1", -1},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // The swapped call must give the exact opposite. An order without this symmetry would make
        // the newest item depend on the order of the feed.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(UpdateFeed, ItemsCarryTheirVersionsAndEnclosures)
{
    // The items cover a version given as an attribute, a version given as an element, an item for
    // another system and an item with no version at all.
    const char* feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Kivora System Software</title>
    <item>
      <title>Version 4.3.1</title>
      <description>Faster tracking.</description>
      <sparkle:releaseNotesLink>file:///notes/4.3.1.html</sparkle:releaseNotesLink>
      <enclosure url="file:///updates/kivora-4.3.1.run" sparkle:version="4.3.1.40"
                 sparkle:shortVersionString="4.3.1" sparkle:os="linux" length="1234"/>
    </item>
    <item>
      <title>Windows only</title>
      <enclosure url="https://example.invalid/setup.exe" sparkle:version="9.0.0.0" sparkle:os="windows"/>
    </item>
    <item>
      <title>Older, version as an element</title>
      <sparkle:version>4.2.0.10</sparkle:version>
      <enclosure url="file:///updates/old.run"/>
    </item>
    <item><title>No version at all</title></item>
  </channel>
</rss>)";
    const FeedParse parsed = parseFeed(feed);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // The Windows item is among the three: parsing keeps items of all systems, and the choice by
    // system is made later, in newestItemForThisSystem.
    ASSERT_EQ(parsed.items.size(), 3u) << "the item without a version is left out";
    EXPECT_EQ(parsed.items[0].version, "4.3.1.40");
    EXPECT_EQ(parsed.items[0].shortVersion, "4.3.1");
    EXPECT_EQ(parsed.items[0].description, "Faster tracking.");
    EXPECT_EQ(parsed.items[0].releaseNotesUrl, "file:///notes/4.3.1.html");
    EXPECT_EQ(parsed.items[0].enclosureUrl, "file:///updates/kivora-4.3.1.run");
    EXPECT_EQ(parsed.items[0].enclosureLength, 1234u);
    EXPECT_EQ(parsed.items[2].shortVersion, "4.2.0.10") << "the version stands in for a missing short one";
    const std::optional<FeedItem> newest = newestItemForThisSystem(parsed.items);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, "4.3.1.40") << "the Windows item is for another system";
}

TEST(UpdateFeed, MalformedFeedsAreRefusedWithAReason)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    // The reasons follow the depth at which a feed goes wrong: first the XML itself, then the root
    // element, then the channel. In the last case an item stands directly under the root, which
    // does not make up for the missing channel.
    const Case cases[] = {
        {"", "not well-formed"},
        {"<rss><channel><item>", "not well-formed"},
        {"not xml at all", "not well-formed"},
        {"<feed><entry/></feed>", "no <rss> root"},
        {"<rss version=\"2.0\"><item/></rss>", "no <channel>"},
    };
    for (const Case& c : cases) {
        const FeedParse parsed = parseFeed(c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << c.text << ": " << parsed.error;
    }
    // A channel without items parses well and yields no newest item, so callers have to handle the
    // empty result apart from an error.
    const FeedParse empty = parseFeed("<rss><channel/></rss>");
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(newestItemForThisSystem(empty.items));
}

TEST(UpdateFeed, OnlyLocalUrlsNameAFile)
{
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    // The scheme is matched in any case, localhost counts as this machine, %20 becomes a blank and
    // the query is dropped. An escape that is cut short or not hexadecimal refuses the whole URL.
    // So does %00, since a zero byte would end the path early in system calls.
    const Case cases[] = {
        {"file:///var/feeds/cast.xml", "/var/feeds/cast.xml"},
        {"FILE:///var/feeds/cast.xml", "/var/feeds/cast.xml"},
        {"file://localhost/var/feeds/cast.xml", "/var/feeds/cast.xml"},
        {"file:///var/my%20feeds/cast.xml?x=1", "/var/my feeds/cast.xml"},
        {"/var/feeds/cast.xml", "/var/feeds/cast.xml"},
        {"file://otherhost/var/cast.xml", std::nullopt},
        {"https://updates.kivora.example/appcast/system/systemcast.xml", std::nullopt},
        {"relative/cast.xml", std::nullopt},
        {"file:///bad%2", std::nullopt},
        {"file:///bad%zz", std::nullopt},
        {"file:///nul%00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localPathOfUrl(c.url), c.path) << c.url;
}

TEST(UpdateFeed, FeedFilesAreReadWholeOrNotAtAll)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("cast.xml"), "<rss><channel/></rss>");
    std::string error;
    EXPECT_EQ(readFeedText("file://" + dir.file("cast.xml"), error), "<rss><channel/></rss>");
    struct Case {
        std::string url;
        const char* reason;
    };
    // One byte above the limit is the smallest file that has to be refused. It is refused as a
    // whole, not cut down to the limit.
    kvtest::writeFile(dir.file("huge.xml"), std::string(kMaxFeedBytes + 1, ' '));
    // The directory exists and the huge file is readable, so opening alone does not decide: the
    // kind and the size of the file are checked too, each with a reason of its own.
    const Case cases[] = {
        {"file://" + dir.file("missing.xml"), "cannot be found"},
        {"file://" + dir.path(), "is not a file"},
        {"file://" + dir.file("huge.xml"), "too large"},
        {"https://updates.kivora.example/cast.xml", "only local feeds"},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(readFeedText(c.url, error)) << c.url;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.url << ": " << error;
    }
}

} // namespace
