// Links to the maker's support site that the Help buttons open: a search
// on the site for a fixed list of keywords, or its home page.
#pragma once

#include <string>
#include <vector>

namespace kivora::controlpanel {

// The home page (the site's address, a build setting) and the search prefix.
const std::string& supportHomePage();
const std::string& supportSearchPrefix();

// The home page for no keywords, else the search prefix and the keywords
// joined with "+" (no escaping).
std::string buildSupportSearchUrl(const std::vector<std::string>& keywords);

// The links by index: screens (0 main menu, 1 stereo imaging test, 2
// tracking diagnostics), readiness failures (the alert kinds 0 to 4) and
// failed operations (0 export, 1 firmware update, 2 restart, 3 and 4 the
// tracking tests left early). An index without a list: the home page.
std::string screenHelpUrl(int index);
std::string readinessFailureHelpUrl(int index);
std::string operationFailureHelpUrl(int index);

} // namespace kivora::controlpanel
