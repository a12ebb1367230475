// The update feed of the update checker: an appcast (RSS 2.0 with the
// "sparkle:" attributes) read from a local file, and the version order the
// checker compares with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora::platform::update {

// One <item> of the feed.
struct FeedItem {
    std::string title;
    std::string version;      // sparkle:version (attribute of the enclosure or element of the item)
    std::string shortVersion; // sparkle:shortVersionString; the version when absent
    std::string os;           // sparkle:os; empty: any system
    std::string releaseNotesUrl;
    std::string description;
    std::string enclosureUrl;
    std::uint64_t enclosureLength = 0;
};

struct FeedParse {
    bool ok = false;
    std::string error; // why the feed was refused, when not ok
    std::vector<FeedItem> items;
};

// Feeds above this size are refused unread.
constexpr std::size_t kMaxFeedBytes = 4 * 1024 * 1024;

// Parses the text of a feed. Refused (not ok): text that is not XML, no
// <rss> root, no <channel>. Items without a version are left out.
FeedParse parseFeed(const std::string& text);

// Orders two version texts: numbers compare as numbers, other runs of
// characters as text, a number ranks above text in the same place, and a
// version that is a prefix of the other is the older. <0, 0 or >0.
int compareVersions(const std::string& a, const std::string& b);

// The newest item meant for this system (no "sparkle:os", or "linux"), if any.
std::optional<FeedItem> newestItemForThisSystem(const std::vector<FeedItem>& items);

// The local path a URL names: "file:///path", "file://localhost/path" (with
// %XX escapes decoded) or an absolute path. nullopt for every other URL: the
// checker reads no network.
std::optional<std::string> localPathOfUrl(const std::string& url);

// Reads the feed file a URL names: nullopt with `error` set when the URL is
// not local, the file is missing, unreadable or larger than kMaxFeedBytes.
std::optional<std::string> readFeedText(const std::string& url, std::string& error);

} // namespace kivora::platform::update
