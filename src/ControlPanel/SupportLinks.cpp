/*
 * Keeps the keyword lists of the help links in three tables and turns an index into a URL. The
 * three public lookups pass their table to urlOf, which hands the chosen list, or an empty one, to
 * buildSupportSearchUrl.
 */
#include "ControlPanel/SupportLinks.h"

#ifndef KV_SUPPORT_SITE
// Used only when the build does not define the site. The value needs no slash at its end, as the
// search path appended to it begins with one.
#define KV_SUPPORT_SITE "https://support.kivora.example"
#endif

namespace kivora::controlpanel {

namespace {

using Keywords = std::vector<std::string>;

// The position in a table is the index callers pass, so new lists belong at the end; inserting one
// would shift the links after it.
const std::vector<Keywords>& screenLists()
{
    static const std::vector<Keywords> lists = {
        {"control", "panel", "main", "menu"},
        {"control", "panel", "stereo", "imaging", "test"},
        {"control", "panel", "tracking", "diagnostics"},
    };
    return lists;
}

const std::vector<Keywords>& readinessLists()
{
    static const std::vector<Keywords> lists = {
        {"control", "panel", "server", "connection", "failure"},
        {"control", "panel", "display", "connection", "failure"},
        {"control", "panel", "stylus", "readiness", "failure"},
        {"control", "panel", "tracking", "readiness", "failure"},
        {"control", "panel", "tracking", "diagnostics", "failure"},
    };
    return lists;
}

const std::vector<Keywords>& operationLists()
{
    static const std::vector<Keywords> lists = {
        {"control", "panel", "system", "information", "export", "failure"},
        {"control", "panel", "firmware", "update", "failure"},
        {"control", "panel", "system", "restart", "failure"},
        {"control", "panel", "head", "tracking", "test", "incomplete"},
        {"control", "panel", "stylus", "tracking", "test", "incomplete"},
    };
    return lists;
}

std::string urlOf(const std::vector<Keywords>& lists, int index)
{
    // The negative test comes before the cast to an unsigned type. For the screens, -1 and 3 both
    // give the home page.
    if (index < 0 || static_cast<size_t>(index) >= lists.size())
        return buildSupportSearchUrl({});
    return buildSupportSearchUrl(lists[static_cast<size_t>(index)]);
}

} // namespace

const std::string& supportHomePage()
{
    static const std::string home = KV_SUPPORT_SITE;
    return home;
}

const std::string& supportSearchPrefix()
{
    // Built at the first call and kept, so the returned reference stays valid between calls.
    static const std::string prefix = std::string(KV_SUPPORT_SITE) + "/hc/en-us/search?query=";
    return prefix;
}

std::string buildSupportSearchUrl(const std::vector<std::string>& keywords)
{
    if (keywords.empty())
        return supportHomePage();
    std::string url = supportSearchPrefix();
    for (size_t i = 0; i < keywords.size(); ++i) {
        // The plus goes only between words: "control" and "panel" add "control+panel" to the
        // prefix.
        if (i > 0)
            url += '+';
        url += keywords[i];
    }
    return url;
}

std::string screenHelpUrl(int index)
{
    return urlOf(screenLists(), index);
}

std::string readinessFailureHelpUrl(int index)
{
    return urlOf(readinessLists(), index);
}

std::string operationFailureHelpUrl(int index)
{
    return urlOf(operationLists(), index);
}

} // namespace kivora::controlpanel
