/*
 * Turns a text file of sections and key = value lines into driver settings. current reads the file
 * named by an environment variable on every call and hands its text to parse, which cleans each
 * line, tracks the section and lets applyValue store the value. A file that cannot be opened or
 * has one bad line gives the defaults as a whole, never a partly applied mix. The reason is kept
 * in one text shared by the whole process, guarded by a mutex, and each later call of current
 * replaces or clears it.
 */
#include "Platform/Graphics/DriverSettings.h"
#include "Platform/Environment/Environment.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kivora::platform::graphics {

namespace {

// The mutex and the text are function-local statics, built on first use, so settings can be read
// even while other files' globals are being initialized.
std::mutex& errorLock()
{
    static std::mutex lock;
    return lock;
}

std::string& lastErrorText()
{
    static std::string text;
    return text;
}

void setLastError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(errorLock());
    lastErrorText() = text;
}

// Carriage returns are trimmed because the file is opened in binary mode, where Windows line ends
// keep them. Text of nothing but blanks becomes empty.
std::string trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Spelling is exact and lower case, so "Yes" is refused. On failure the output keeps its earlier
// value.
bool parseBool(const std::string& value, bool* out)
{
    if (value == "yes" || value == "true" || value == "1") {
        *out = true;
        return true;
    }
    if (value == "no" || value == "false" || value == "0") {
        *out = false;
        return true;
    }
    return false;
}

bool parseOutcome(const std::string& value, bool* ok)
{
    if (value == "ok") {
        *ok = true;
        return true;
    }
    if (value == "fail") {
        *ok = false;
        return true;
    }
    return false;
}

bool parseUnsigned(const std::string& value, uint32_t* out)
{
    // Nine digits reach at most 999999999, which fits in 32 bits, so stoul cannot throw and the
    // cast loses nothing. Signs and inner blanks are refused.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = static_cast<uint32_t>(std::stoul(value));
    return true;
}

std::vector<std::string> splitList(const std::string& value)
{
    std::vector<std::string> items;
    std::stringstream stream(value);
    // Blank items are dropped: "a, ,b" gives a and b, and an empty value gives an empty list.
    for (std::string item; std::getline(stream, item, ',');) {
        item = trim(item);
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

// "1920x1080@120/1:87"
bool parseMode(const std::string& text, ModeDesc* mode)
{
    const size_t x = text.find('x');
    const size_t at = text.find('@');
    const size_t slash = text.find('/');
    const size_t colon = text.find(':');
    // The four marks must come in this order. In the example above they sit at 4, 9, 13 and 15,
    // which cuts out 1920, 1080, 120, 1 and 87. A repeated mark or a blank ends up inside a number
    // and fails there. A failure may leave the mode half filled, so callers must drop it.
    if (x == std::string::npos || at == std::string::npos || slash == std::string::npos ||
        colon == std::string::npos || !(x < at && at < slash && slash < colon))
        return false;
    return parseUnsigned(text.substr(0, x), &mode->width) &&
           parseUnsigned(text.substr(x + 1, at - x - 1), &mode->height) &&
           parseUnsigned(text.substr(at + 1, slash - at - 1), &mode->refreshRate.numerator) &&
           parseUnsigned(text.substr(slash + 1, colon - slash - 1), &mode->refreshRate.denominator) &&
           parseUnsigned(text.substr(colon + 1), &mode->format);
}

bool applyValue(DriverSettings& s, const std::string& section, const std::string& key, const std::string& value,
                std::string* problem)
{
    // The three helpers report success by the problem text being empty, so the caller must pass in
    // an empty string for each line.
    auto flag = [&](bool* out) {
        if (!parseBool(value, out))
            *problem = "expected yes or no";
        return problem->empty();
    };
    auto outcome = [&](bool* out) {
        if (!parseOutcome(value, out))
            *problem = "expected ok or fail";
        return problem->empty();
    };
    auto number = [&](uint32_t* out) {
        if (!parseUnsigned(value, out))
            *problem = "expected a whole number";
        return problem->empty();
    };
    if (section == "nvapi") {
        if (key == "present")
            return flag(&s.nvapiPresent);
        if (key == "stereo-activated")
            return flag(&s.nvStereoActivated);
        if (key == "create-handle")
            return outcome(&s.nvCreateHandleOk);
        if (key == "activation-query")
            return outcome(&s.nvActivationQueryOk);
        if (key == "set-eye")
            return outcome(&s.nvSetEyeOk);
    } else if (section == "amd") {
        if (key == "extension-loaded")
            return flag(&s.amdExtensionLoaded);
        if (key == "entries") {
            // The whole list is replaced, so a repeated key keeps only its last line.
            s.amdEntries = splitList(value);
            return true;
        }
        if (key == "create")
            return outcome(&s.amdCreateOk);
        if (key == "quad-buffer-interface")
            return flag(&s.amdQuadBufferInterface);
        if (key == "enable")
            return outcome(&s.amdEnableOk);
        if (key == "stereo-modes") {
            // Cleared first, so an empty value means no stereo modes at all.
            s.amdStereoModes.clear();
            for (const std::string& item : splitList(value)) {
                ModeDesc mode;
                if (!parseMode(item, &mode)) {
                    *problem = "bad stereo mode \"" + item + "\" (expected WxH@N/D:FORMAT)";
                    return false;
                }
                s.amdStereoModes.push_back(mode);
            }
            return true;
        }
        if (key == "line-offset")
            return number(&s.amdLineOffset);
    } else if (section == "amd-d3d9") {
        if (key == "present")
            return flag(&s.amd9Present);
        if (key == "enable")
            return outcome(&s.amd9EnableOk);
        if (key == "line-offset")
            return number(&s.amd9LineOffset);
    } else if (section == "dxgi") {
        if (key == "windowed-stereo")
            return flag(&s.windowedStereo);
    } else if (section == "opengl") {
        if (key == "stereo")
            return flag(&s.glStereo);
    }
    *problem = "unknown key \"" + key + "\" in section [" + section + "]";
    return false;
}

}  // namespace

bool DriverSettings::parse(const std::string& text, DriverSettings* settings, std::string* error)
{
    // Values gather in a local copy that is handed over only after the last line passes, so on
    // failure the caller's settings stay untouched.
    DriverSettings parsed;
    std::string section;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // A # starts a comment anywhere in a line, so values cannot contain one. Blank and comment
        // lines still count towards the line number in errors.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        line = trim(line);
        if (line.empty())
            continue;
        std::string problem;
        if (line.front() == '[') {
            // The shortest header is three characters, such as [x]. The name is not checked here;
            // an unknown section is reported at its first key.
            if (line.back() != ']' || line.size() < 3)
                problem = "bad section header";
            else
                section = trim(line.substr(1, line.size() - 2));
        } else {
            // The first equals sign splits the line, so a value may contain more of them.
            const size_t equals = line.find('=');
            if (equals == std::string::npos)
                problem = "expected key = value";
            else if (section.empty())
                problem = "key outside a section";
            else
                applyValue(parsed, section, trim(line.substr(0, equals)), trim(line.substr(equals + 1)), &problem);
        }
        if (!problem.empty()) {
            if (error)
                *error = "driver settings line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    *settings = parsed;
    return true;
}

DriverSettings DriverSettings::current()
{
    DriverSettings settings;
    const std::string path = getEnvOr(kFileVariable, "");
    // An unset and an empty variable both mean the defaults, and neither is an error, so an older
    // error text is cleared.
    if (path.empty()) {
        setLastError({});
        return settings;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        setLastError(std::string("cannot read driver settings ") + path + ": " + std::strerror(errno));
        return settings;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string error;
    if (!parse(text.str(), &settings, &error)) {
        setLastError(path + ": " + error);
        return DriverSettings{};
    }
    setLastError({});
    return settings;
}

std::string DriverSettings::lastError()
{
    // The text is copied while the lock is held, so another thread's call of current cannot change
    // it midway.
    std::lock_guard<std::mutex> lock(errorLock());
    return lastErrorText();
}

}  // namespace kivora::platform::graphics
