// The SDK core library as applications use it: loaded by its file name from
// the build's folder and driven only through kvtwEntry. The fixture's work
// folder is the runtime folder (where the core reads TrackerConfig.yml) and
// holds a folder of EDID files for monitors.
#pragma once

#include "EdidBlocks.h"
#include "TestSupport.h"
#include "TestTrackerControl.h"

#include "Platform/Registry/Registry.h"
#include "Tidewell/Core/KVTidewell.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kivoratest {

inline std::string libraryPath()
{
    return std::string(kvtest::binDir()) + "/" KV_KIVORA_FILE;
}

class KivoraLibrary : public testing::Test {
protected:
    KivoraLibrary()
    {
        // The work folder is the runtime folder, where the core reads
        // TrackerConfig.yml (the current folder is never read).
        EXPECT_TRUE(kivora::platform::registrySetString(kivora::platform::RegistryHive::CurrentUser,
                                                        "Software\\Kivora\\Runtime", "Path64", work.path()));
        std::filesystem::create_directory(work.file("edid"));
        writeMonitor("1-left", tidewelltest::EdidSpec{"DEL", 0x4001});
        writeMonitor("2-right", tidewelltest::EdidSpec{"SAM", 0x0200, 0, 600, 340, 0xA5, 2560, 1440});
        m_library = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) {
            ADD_FAILURE() << dlerror();
        } else {
            m_entry = reinterpret_cast<KVTWEntryFunc>(dlsym(m_library, KVTW_ENTRY_NAME));
        }
    }
    ~KivoraLibrary() override
    {
        if (m_entry && initialised()) {
            KVTWHandleRecord r{nullptr};
            m_entry(1, KVTW_SHUTDOWN, &r);
        }
        // The core stays loaded: its system-client stub keeps the system
        // client library for the life of the process, as it should.
        if (m_tracker)
            dlclose(m_tracker);
    }

    void SetUp() override { ASSERT_NE(m_entry, nullptr) << "the library exports no " KVTW_ENTRY_NAME; }

    void writeMonitor(const std::string& name, const tidewelltest::EdidSpec& spec)
    {
        kvtest::writeFile(work.file("edid/" + name), tidewelltest::edidText(spec));
    }

    int call(uint32_t opcode, void* record) { return m_entry(1, opcode, record); }
    template <class Record> int call(uint32_t opcode, Record& record) { return m_entry(1, opcode, &record); }

    bool initialised()
    {
        bool enabled = false;
        KVTWBoolOutRecord r{nullptr, &enabled};
        return m_entry(1, KVTW_IS_TRACKING_ENABLED, &r) != KVTW_ERROR_NOT_INITIALIZED;
    }

    KVTWContext* initialise()
    {
        KVTWContext* context = nullptr;
        KVTWInitializeRecord r{&context};
        EXPECT_EQ(call(KVTW_INITIALIZE, r), KVTW_OK);
        EXPECT_NE(context, nullptr);
        m_context = context;
        return context;
    }
    void shutdown()
    {
        KVTWHandleRecord r{m_context};
        EXPECT_EQ(call(KVTW_SHUTDOWN, r), KVTW_OK);
    }

    // Handles made by the opcodes that make them.
    KVTWObject* display(int index)
    {
        KVTWObject* out = nullptr;
        KVTWFindByIndexRecord r{m_context, index, &out};
        EXPECT_EQ(call(KVTW_FIND_DISPLAY_BY_INDEX, r), KVTW_OK);
        return out;
    }
    KVTWObject* stereoBuffer(int api = KVTW_GRAPHICS_API_OPENGL)
    {
        KVTWObject* out = nullptr;
        KVTWCreateStereoBufferRecord r{m_context, api, nullptr, &out};
        EXPECT_EQ(call(KVTW_CREATE_STEREO_BUFFER, r), KVTW_OK);
        return out;
    }
    KVTWObject* viewport()
    {
        KVTWObject* out = nullptr;
        KVTWObjectOutRecord r{m_context, &out};
        EXPECT_EQ(call(KVTW_CREATE_VIEWPORT, r), KVTW_OK);
        return out;
    }
    KVTWObject* frustum(KVTWObject* ofViewport)
    {
        KVTWObject* out = nullptr;
        KVTWObjectOutRecord r{ofViewport, &out};
        EXPECT_EQ(call(KVTW_GET_FRUSTUM, r), KVTW_OK);
        return out;
    }
    KVTWObject* device(const char* name)
    {
        KVTWObject* out = nullptr;
        KVTWFindByNameRecord r{m_context, name, &out};
        EXPECT_EQ(call(KVTW_FIND_TRACKER_DEVICE_BY_NAME, r), KVTW_OK) << name;
        return out;
    }
    KVTWObject* target(KVTWObject* ofDevice, const char* name)
    {
        KVTWObject* out = nullptr;
        KVTWFindByNameRecord r{ofDevice, name, &out};
        EXPECT_EQ(call(KVTW_FIND_TARGET_BY_NAME, r), KVTW_OK) << name;
        return out;
    }
    void update(int expected = KVTW_OK)
    {
        KVTWHandleRecord r{m_context};
        EXPECT_EQ(call(KVTW_UPDATE, r), expected);
    }

    // ---- the test tracker plug-in ----

    static std::string deviceEntry(const std::string& type)
    {
        const std::string plugin = KV_TEST_TRACKER_FILE ".dll";
        return "  - name: " + type + "\n    type: " + type +
               "\n    plugins:\n      win64:\n        debug: " + plugin + "\n        release: " + plugin +
               "\n";
    }
    static std::string targetEntry(const std::string& name, const std::string& device,
                                   const std::string& type)
    {
        return "  - { name: " + name + ", deviceName: " + device + ", type: " + type + " }\n";
    }
    void writeTrackerConfig(const std::vector<std::string>& devices, const std::vector<std::string>& targets)
    {
        std::string text = "devices:\n";
        for (const auto& d : devices)
            text += d;
        text += "targets:\n";
        for (const auto& t : targets)
            text += t;
        kvtest::writeFile(work.file("TrackerConfig.yml"), text);
    }
    // The standard configuration: the test device with its glasses as the
    // head, its stylus as the primary and its wand as the secondary target.
    // The second device entry names the same plug-in file, which is loaded
    // once: the entry is skipped.
    void writeStandardTrackerConfig()
    {
        writeTrackerConfig(
            {deviceEntry("KVTestDeviceType"), deviceEntry("KVTestOtherDeviceType")},
            {targetEntry("Glasses", "KVTest", "HEAD"), targetEntry("Stylus", "KVTest", "PRIMARY"),
             targetEntry("Wand", "KVTest", "SECONDARY"), targetEntry("Glasses", "KVTestOther", "HEAD"),
             targetEntry("Stylus", "KVTest", "HEAD")});
    }
    // The plug-in's controls, once the core loaded it.
    template <class F> F trackerControl(const char* name)
    {
        if (!m_tracker) {
            const std::string path = std::string(kvtest::binDir()) + "/" KV_TEST_TRACKER_FILE ".so";
            m_tracker = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        }
        return m_tracker ? reinterpret_cast<F>(dlsym(m_tracker, name)) : nullptr;
    }
    std::vector<std::string> trackerJournal() const
    {
        std::vector<std::string> lines;
        std::istringstream in(kvtest::readFile(work.file("tracker-journal")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool trackerJournalHas(const std::string& line) const
    {
        const auto lines = trackerJournal();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    kvtest::TempDir work;
    kvtest::ScopedEnv edidEnv{"KIVORA_EDID_DIRECTORY", work.file("edid")};
    kvtest::ScopedEnv journalEnv{KV_TEST_TRACKER_JOURNAL_VARIABLE, work.file("tracker-journal")};
    // The system client finds no server here and none to start.
    kvtest::ScopedEnv serverEnv{"KIVORA_VEXAL_SERVER_DIRECTORY", work.path()};
    KVTWContext* m_context = nullptr;

private:
    void* m_library = nullptr;
    void* m_tracker = nullptr;
    KVTWEntryFunc m_entry = nullptr;
};

// A record whose first slot is the given value and whose other slots all
// point into scratch memory, so that every required pointer is set: the
// record a handle check sees first.
struct AnyRecord {
    explicit AnyRecord(void* first)
    {
        slots[0] = first;
        for (int i = 1; i < 8; ++i)
            slots[i] = scratch;
    }
    void* slots[8];
    alignas(16) unsigned char scratch[4096] = {};
};

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

} // namespace kivoratest
