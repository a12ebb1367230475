// Opens a link in the default browser, in a new window. The opener can be
// replaced (tests record the links instead).
#pragma once

#include <functional>
#include <string>

using UrlOpener = std::function<void(const std::string& url)>;

// The browser's result is not looked at.
void openInDefaultBrowser(const std::string& url);
// Null: the default browser again.
void setUrlOpener(UrlOpener opener);
