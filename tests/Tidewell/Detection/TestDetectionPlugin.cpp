// A stereo detection plug-in for the tests of the core's left/right
// detection. It registers a pattern window type for every graphics
// interface ("StereoPatternWindowGL", "...D3D9", "...D3D10", "...D3D11",
// "...D3D11_1") and appends one line per call to the file named by
// KV_TEST_DETECT_JOURNAL:
//   "plugin init", "create GL", "initialize GL 0 0 1920 1080 10DE null",
//   "show GL 200", "shutdown GL", "destroy GL", "plugin shutdown".
// KV_TEST_DETECT_INITIALIZE=fail makes initialize answer false;
// KV_TEST_DETECT_REGISTER=none makes the plug-in register nothing.
#include "Tidewell/Detection/StereoPatternWindow.h"
#include "Tidewell/Plugins/KVPlugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

void journal(const std::string& line)
{
    const char* path = std::getenv("KV_TEST_DETECT_JOURNAL");
    if (!path)
        return;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool envIs(const char* name, const char* value)
{
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

class PatternWindow : public kivora::IStereoPatternWindow {
public:
    explicit PatternWindow(const char* api) : m_api(api) { journal("create " + m_api); }
    ~PatternWindow() override { journal("destroy " + m_api); }

    bool initialize(int x, int y, int width, int height, const char* vendorId, void* device) override
    {
        char line[256];
        std::snprintf(line, sizeof line, "initialize %s %d %d %d %d %s %s", m_api.c_str(), x, y, width,
                      height, vendorId ? vendorId : "(null)", device ? "device" : "null");
        journal(line);
        return !envIs("KV_TEST_DETECT_INITIALIZE", "fail");
    }
    bool showPattern(int durationMs) override
    {
        journal("show " + m_api + " " + std::to_string(durationMs));
        return true;
    }
    bool shutdown() override
    {
        journal("shutdown " + m_api);
        return true;
    }

private:
    std::string m_api;
};

template <const char* Api> void* create()
{
    return static_cast<kivora::IStereoPatternWindow*>(new PatternWindow(Api));
}

void destroy(void* object)
{
    delete static_cast<kivora::IStereoPatternWindow*>(object);
}

constexpr char kGL[] = "GL";
constexpr char kD3D9[] = "D3D9";
constexpr char kD3D10[] = "D3D10";
constexpr char kD3D11[] = "D3D11";
constexpr char kD3D11_1[] = "D3D11_1";

} // namespace

extern "C" KV_PLUGIN_EXPORT int kvPluginInitialize(const KVPluginServices* services)
{
    journal("plugin init");
    if (envIs("KV_TEST_DETECT_REGISTER", "none"))
        return 0;
    const struct {
        const char* type;
        KVPluginCreateFunc create;
    } types[] = {
        {"StereoPatternWindowGL", &create<kGL>},           {"StereoPatternWindowD3D9", &create<kD3D9>},
        {"StereoPatternWindowD3D10", &create<kD3D10>},     {"StereoPatternWindowD3D11", &create<kD3D11>},
        {"StereoPatternWindowD3D11_1", &create<kD3D11_1>},
    };
    int result = 0;
    for (const auto& t : types) {
        const KVPluginRegistrationParams params{1, 0, 1, t.create, &destroy};
        result |= services->registerObject(t.type, services->registrationSource, &params);
    }
    return result;
}

extern "C" KV_PLUGIN_EXPORT int kvPluginShutdown()
{
    journal("plugin shutdown");
    return 0;
}
