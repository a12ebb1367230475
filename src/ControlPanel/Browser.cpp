/*
 * Keeps one process-wide opener in a function-local static; while it is empty, links go to
 * wxWidgets' own launcher.
 */
#include "ControlPanel/Browser.h"

#include <wx/utils.h>

namespace {

UrlOpener& opener()
{
    static UrlOpener o;
    return o;
}

} // namespace

void openInDefaultBrowser(const std::string& url)
{
    if (opener()) {
        opener()(url);
        return;
    }
    wxLaunchDefaultBrowser(wxString::FromUTF8(url), wxBROWSER_NEW_WINDOW);
}

void setUrlOpener(UrlOpener o)
{
    opener() = std::move(o);
}
