/*
 * Splits a program's arguments into environment variables and one option text of limited length,
 * then puts the result into effect. Parsing only fills a ViewerCommandLine and changes nothing
 * outside it; applyViewerCommandLine afterwards sets the variables and logs what was dropped. An
 * argument enters the text whole or not at all, and a shorter one that follows a dropped one can
 * still go in.
 */
#include "KvCameraViewCore/ViewerCommandLine.h"

#include "Internal/Reporting/Logger.h"
#include "Platform/Environment/Environment.h"

#include <strings.h>

#include <cstdlib>

namespace kivora::viewers {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix, std::size_t length)
{
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

constexpr char kLogDir[] = "-LOGDIR=";
constexpr char kDisplayLog[] = "-DISPLAYLOG=";

}  // namespace

std::string optionArgument(const std::string& argument)
{
    const std::size_t equals = argument.find('=');
    // Without "=" or with nothing behind it there is no value to quote.
    if (equals == std::string::npos || equals + 1 >= argument.size())
        return argument;
    const std::string value = argument.substr(equals + 1);
    const std::size_t blank = value.find(' ');
    // Only the first blank in the value decides: -NAME=a b becomes -NAME="a b", while a value
    // whose first blank is its last character stays as it is.
    if (blank == std::string::npos || blank + 1 >= value.size())
        return argument;
    return argument.substr(0, equals + 1) + "\"" + value + "\"";
}

ViewerCommandLine parseViewerCommandLine(const std::vector<std::string>& arguments, std::size_t limit)
{
    return parseViewerCommandLine(arguments, ViewerCommandLineRules{limit});
}

ViewerCommandLine parseViewerCommandLine(const std::vector<std::string>& arguments,
                                         const ViewerCommandLineRules& rules)
{
    const std::size_t limit = rules.limit;
    ViewerCommandLine result;
    bool blankAdded = false;      // the text ends in the blank after an argument
    bool blankTakenBack = false;  // that blank was removed for a dropped argument
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // sizeof counts the terminator, hence the - 1: 9 bytes for the 8 characters of "-LOGDIR=".
        if (startsWithNoCase(argument, kLogDir, sizeof kLogDir - 1)) {
            result.environment.emplace_back(rules.logDirectoryVariable, argument.substr(sizeof kLogDir - 1));
            continue;
        }
        if (rules.displayLogArgument && startsWithNoCase(argument, kDisplayLog, sizeof kDisplayLog - 1)) {
            const std::string value = argument.substr(sizeof kDisplayLog - 1);
            // The listed spelling is stored, not the typed one, so "warn" sets WARN. An unlisted
            // value sets nothing, yet the argument is still consumed.
            for (const char* word : {"STATUS", "WARN", "DEV"}) {
                if (strcasecmp(value.c_str(), word) == 0)
                    result.environment.emplace_back("KIVORA_VEXAL_DISPLAY_LOG", word);
            }
            continue;
        }
        const std::string text = optionArgument(argument);
        // The blank after an argument that is followed by a dropped one is
        // taken back, and set again before the next argument that goes in,
        // so the text never ends in a separator of its own.
        const std::string separator = blankTakenBack ? " " : "";
        // With limit 10 and the arguments abcd, efghijk, xyz, the text is "abcd " when the second
        // needs 5 + 7 = 12, so it is dropped and the blank removed; the third then needs 4 + 1 + 3
        // = 8 and gives "abcd xyz".
        if (result.options.size() + separator.size() + text.size() > limit) {
            result.dropped.push_back(argument);
            if (!blankTakenBack && blankAdded) {
                result.options.pop_back();
                blankTakenBack = true;
            }
            blankAdded = false;
            continue;
        }
        result.options += separator + text;
        blankTakenBack = false;
        // The blank counts against the limit too, so it is added only while there is room and
        // another argument follows.
        blankAdded = i + 1 < arguments.size() && result.options.size() < limit;
        if (blankAdded)
            result.options += ' ';
    }
    return result;
}

void applyViewerCommandLine(const ViewerCommandLine& commandLine)
{
    for (const auto& [name, value] : commandLine.environment)
        kivora::platform::setEnv(name.c_str(), value);
    for (const std::string& argument : commandLine.dropped)
        KV_WARN("The argument \"%s\" does not fit into the client's %zu-character option text and is left out.",
                 argument.c_str(), kOptionTextLimit);
}

}  // namespace kivora::viewers
