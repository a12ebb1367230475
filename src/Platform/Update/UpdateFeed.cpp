/*
 * Reads an appcast from a local file, turns it into items and picks the newest one for this
 * system. readFeedText resolves the URL with localPathOfUrl and returns the text, parseFeed turns
 * that into FeedItem values, and newestItemForThisSystem ranks them with compareVersions. Version
 * texts are split into number and letter tokens before they are compared. The functions share no
 * state, and failures come back as an empty optional or an error text.
 */
#include "Platform/Update/UpdateFeed.h"

#include <tinyxml2.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace kivora::platform::update {

namespace {

// Gives "" for a missing element as well as for one without text, so parseFeed can look up
// optional children without testing them. The pointer belongs to the XML document and must be
// copied before that goes away.
const char* text(const tinyxml2::XMLElement* element)
{
    const char* t = element ? element->GetText() : nullptr;
    return t ? t : "";
}

std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

struct Token {
    bool number;
    std::string text;
};

// Splits "1.0b2" into 1, 0, "b", 2. Other characters only separate, so "1.0-b2" yields the same
// tokens and compares as equal.
std::vector<Token> tokens(const std::string& version)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < version.size()) {
        const unsigned char c = static_cast<unsigned char>(version[i]);
        if (std::isdigit(c)) {
            size_t j = i;
            while (j < version.size() && std::isdigit(static_cast<unsigned char>(version[j])))
                ++j;
            std::string digits = version.substr(i, j - i);
            // Leading zeros are dropped, so "007" becomes "7" and "000" becomes "0".
            // compareNumbers relies on this.
            const size_t nonZero = digits.find_first_not_of('0');
            out.push_back({true, nonZero == std::string::npos ? "0" : digits.substr(nonZero)});
            i = j;
        } else if (std::isalpha(c)) {
            size_t j = i;
            while (j < version.size() && std::isalpha(static_cast<unsigned char>(version[j])))
                ++j;
            out.push_back({false, version.substr(i, j - i)});
            i = j;
        } else {
            ++i; // separators
        }
    }
    return out;
}

// Works on digit strings, so numbers of any length compare without overflow. Without leading zeros
// the longer one is the larger, as 10 is against 9; at equal length the text order is the numeric
// order.
int compareNumbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int fromHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

FeedParse parseFeed(const std::string& feedText)
{
    FeedParse result;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(feedText.data(), feedText.size()) != tinyxml2::XML_SUCCESS) {
        result.error = std::string("the feed is not well-formed XML (") + doc.ErrorStr() + ")";
        return result;
    }
    const tinyxml2::XMLElement* rss = doc.RootElement();
    if (!rss || std::strcmp(rss->Name(), "rss") != 0) {
        result.error = "the feed has no <rss> root element";
        return result;
    }
    const tinyxml2::XMLElement* channel = rss->FirstChildElement("channel");
    if (!channel) {
        result.error = "the feed has no <channel> element";
        return result;
    }
    // Names are matched with their prefix as written, "sparkle:" included; a feed that binds the
    // same namespace to another prefix would not match.
    for (const tinyxml2::XMLElement* e = channel->FirstChildElement("item"); e;
         e = e->NextSiblingElement("item")) {
        FeedItem item;
        item.title = trimmed(text(e->FirstChildElement("title")));
        item.releaseNotesUrl = trimmed(text(e->FirstChildElement("sparkle:releaseNotesLink")));
        item.description = trimmed(text(e->FirstChildElement("description")));
        item.version = trimmed(text(e->FirstChildElement("sparkle:version")));
        item.shortVersion = trimmed(text(e->FirstChildElement("sparkle:shortVersionString")));
        // Attributes of the enclosure are read after the child elements and replace their values
        // when both are present. Only the first enclosure of an item counts.
        if (const tinyxml2::XMLElement* enclosure = e->FirstChildElement("enclosure")) {
            if (const char* url = enclosure->Attribute("url"))
                item.enclosureUrl = trimmed(url);
            if (const char* v = enclosure->Attribute("sparkle:version"))
                item.version = trimmed(v);
            if (const char* v = enclosure->Attribute("sparkle:shortVersionString"))
                item.shortVersion = trimmed(v);
            if (const char* os = enclosure->Attribute("sparkle:os"))
                item.os = trimmed(os);
            item.enclosureLength = enclosure->Unsigned64Attribute("length", 0);
        }
        if (item.version.empty())
            continue;
        if (item.shortVersion.empty())
            item.shortVersion = item.version;
        result.items.push_back(std::move(item));
    }
    // A channel with no usable items is still a good feed; check then reports the program as up to
    // date.
    result.ok = true;
    return result;
}

int compareVersions(const std::string& a, const std::string& b)
{
    const std::vector<Token> x = tokens(a);
    const std::vector<Token> y = tokens(b);
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        if (x[i].number && y[i].number) {
            // The first differing token decides: "1.10" is newer than "1.9" because 10 is above 9,
            // whatever follows.
            if (const int c = compareNumbers(x[i].text, y[i].text))
                return c;
        } else if (x[i].number != y[i].number) {
            // A number ranks above letters in the same place, so "1.0.1" is newer than "1.0b1".
            return x[i].number ? 1 : -1;
        } else if (const int c = x[i].text.compare(y[i].text)) {
            // Letters compare by byte value, so "alpha" is older than "beta", and upper case sorts
            // before lower case.
            return c < 0 ? -1 : 1;
        }
    }
    if (x.size() == y.size())
        return 0;
    // "1.0" against "1.0b1": the letters mark a pre-release, which is older;
    // "1.0" against "1.0.1": the further number is newer.
    if (x.size() > y.size())
        return x[n].number ? 1 : -1;
    return y[n].number ? -1 : 1;
}

std::optional<FeedItem> newestItemForThisSystem(const std::vector<FeedItem>& items)
{
    std::optional<FeedItem> newest;
    for (const FeedItem& item : items) {
        if (!item.os.empty() && item.os != "linux")
            continue;
        // Only a strictly newer version replaces the one held, so of two equal versions the
        // earlier in the feed is kept.
        if (!newest || compareVersions(item.version, newest->version) > 0)
            newest = item;
    }
    return newest;
}

std::optional<std::string> localPathOfUrl(const std::string& url)
{
    std::string rest;
    if (!url.empty() && url.front() == '/') {
        rest = url;
    } else if (url.size() > 7 && strncasecmp(url.c_str(), "file://", 7) == 0) {
        rest = url.substr(7);
        if (rest.size() >= 9 && strncasecmp(rest.c_str(), "localhost", 9) == 0)
            rest = rest.substr(9);
        if (rest.empty() || rest.front() != '/')
            return std::nullopt; // a host other than this machine
    } else {
        return std::nullopt;
    }
    std::string path;
    // Decodes the escapes in one pass, for plain absolute paths too: "%20" becomes 2 * 16 + 0 =
    // 32, a space. A bare '?' or '#' ends the path, while an escaped "%3F" stays part of the name.
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // Both hex digits must lie inside the text, so a cut-off escape such as "%2" at the
            // end refuses the URL.
            if (i + 2 >= rest.size())
                return std::nullopt;
            const int hi = fromHex(rest[i + 1]);
            const int lo = fromHex(rest[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            const char c = static_cast<char>(hi * 16 + lo);
            // A decoded zero byte would cut the path short wherever it is passed on as a C string.
            if (c == '\0')
                return std::nullopt;
            path += c;
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            break;
        } else {
            path += rest[i];
        }
    }
    return path;
}

std::optional<std::string> readFeedText(const std::string& url, std::string& error)
{
    const std::optional<std::string> path = localPathOfUrl(url);
    if (!path) {
        error = "only local feeds (file: URLs) are read: " + url;
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) {
        error = "the feed " + *path + " cannot be found (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    // Tested before opening, since opening a named pipe could block until a writer appears.
    if (!S_ISREG(info.st_mode)) {
        error = "the feed " + *path + " is not a file";
        return std::nullopt;
    }
    // The size is checked before the buffer is allocated from it; a feed of exactly kMaxFeedBytes
    // is still read.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFeedBytes) {
        error = "the feed " + *path + " is too large";
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        error = "the feed " + *path + " cannot be read (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    std::string text;
    text.resize(static_cast<size_t>(info.st_size));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Catches a file that shrank after stat, which would otherwise leave zero bytes at the end of
    // the text. An empty file passes here and is refused by parseFeed.
    if (in.gcount() != static_cast<std::streamsize>(text.size())) {
        error = "the feed " + *path + " could not be read whole";
        return std::nullopt;
    }
    return text;
}

} // namespace kivora::platform::update
