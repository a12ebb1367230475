/*
 * Builds small YAML configurations and runs a tracker manager on them, so a test can steer the
 * plug-in and see what it did. The text builders produce a file that make writes into the
 * fixture's folder and gives to a new manager. If that manager loaded the plug-in, make looks up
 * the control functions in the same library. The plug-in reports back through a journal file,
 * whose path is set in the environment before any manager exists.
 */
#include "TrackerTestSupport.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace kvtest {

std::string deviceEntry(const std::string& type, const std::string& plugin)
{
    // The indentation is part of the format: these lines nest under the "devices:" key written by
    // trackerConfig.
    return "  - name: " + type + "\n    type: " + type +
           "\n    plugins:\n      win32:\n        debug: " + plugin + "\n        release: " + plugin +
           "\n      win64:\n        debug: " + plugin + "\n        release: " + plugin + "\n";
}

std::string targetEntry(const std::string& name, const std::string& device, const std::string& type)
{
    return "  - name: " + name + "\n    deviceName: " + device + "\n    type: " + type + "\n";
}

std::string trackerConfig(const std::vector<std::string>& devices, const std::vector<std::string>& targets)
{
    std::string text = "devices:\n";
    for (const auto& d : devices)
        text += d;
    text += "targets:\n";
    for (const auto& t : targets)
        text += t;
    return text;
}

TrackerFixture::TrackerFixture() : m_journalEnv(KV_TEST_TRACKER_JOURNAL_VARIABLE, dir.file("journal.txt")) {}

TrackerFixture::~TrackerFixture()
{
    // The manager goes first, while the library its objects come from is still open.
    destroy();
    if (m_library)
        ::dlclose(m_library);
}

kivora::TrackerManager& TrackerFixture::make(const std::string& configText)
{
    destroy();
    writeFile(dir.file("TrackerConfig.yml"), configText);
    kivora::TrackerManager::Options options;
    options.configFiles = {dir.file("TrackerConfig.yml")};
    options.pluginFolders = {binDir()};
    m_manager = std::make_unique<kivora::TrackerManager>(options);
    const std::string path = std::string(binDir()) + "/" KV_TEST_TRACKER_FILE ".so";
    if (!m_library)
        m_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (m_library) {
        setPose = reinterpret_cast<KvTestTrackerSetPose>(::dlsym(m_library, "kvTestTrackerSetPose"));
        post = reinterpret_cast<KvTestTrackerPost>(::dlsym(m_library, "kvTestTrackerPost"));
        captures = reinterpret_cast<KvTestTrackerCaptures>(::dlsym(m_library, "kvTestTrackerCaptures"));
        liveObjects =
            reinterpret_cast<KvTestTrackerLiveObjects>(::dlsym(m_library, "kvTestTrackerLiveObjects"));
    }
    return *m_manager;
}

void TrackerFixture::destroy()
{
    m_manager.reset();
}

std::vector<std::string> TrackerFixture::journal() const
{
    std::vector<std::string> lines;
    // No file yet means that nothing has been logged, which counts as an empty journal.
    if (!std::filesystem::exists(dir.file("journal.txt")))
        return lines;
    std::istringstream in(readFile(dir.file("journal.txt")));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool TrackerFixture::journalHas(const std::string& line) const
{
    const auto lines = journal();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace kvtest
