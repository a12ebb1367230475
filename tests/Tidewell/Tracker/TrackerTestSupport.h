// A tracker manager over the test tracker plug-in, made from a
// configuration file written by the test, and the plug-in's controls.
#pragma once

#include "TestSupport.h"
#include "TestTrackerControl.h"

#include "Tidewell/Tracker/TrackerManager.h"

#include <memory>
#include <string>
#include <vector>

namespace kvtest {

// A configuration naming the test plug-in for every build.
std::string deviceEntry(const std::string& type, const std::string& plugin = KV_TEST_TRACKER_FILE ".dll");
std::string targetEntry(const std::string& name, const std::string& device, const std::string& type);
std::string trackerConfig(const std::vector<std::string>& devices, const std::vector<std::string>& targets);

class TrackerFixture {
public:
    TrackerFixture();
    ~TrackerFixture();

    // Writes the configuration and makes a manager that reads only it and
    // loads plug-ins from the build's folder.
    kivora::TrackerManager& make(const std::string& configText);
    // Destroys the manager; the fixture keeps the plug-in library open, so
    // its controls stay usable (liveObjects) until the fixture goes.
    void destroy();
    kivora::TrackerManager& manager() { return *m_manager; }

    std::vector<std::string> journal() const;
    bool journalHas(const std::string& line) const;

    // The controls of the test plug-in (null until a manager loaded it).
    KvTestTrackerSetPose setPose = nullptr;
    KvTestTrackerPost post = nullptr;
    KvTestTrackerCaptures captures = nullptr;
    KvTestTrackerLiveObjects liveObjects = nullptr;

    TempDir dir;

private:
    ScopedEnv m_journalEnv;
    std::unique_ptr<kivora::TrackerManager> m_manager;
    void* m_library = nullptr;
};

} // namespace kvtest
