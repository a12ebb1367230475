// KvSdkClient: an SDK application on the station. It loads the core
// (Kivora64) from the runtime folder the registry names, as every SDK
// application does, and prints the glasses pose (KVTW_GET_TARGET_POSE) and
// the stylus's button and tap events (from an event handler on the stylus
// target) and its slider where the tracker offers one, with a summary at
// the end.
//   KvSdkClient [--seconds=N] [--runtime=FOLDER] [--pose-interval-ms=N]
// --seconds=0 (the default) runs until Ctrl-C; --runtime replaces the
// registry's folder. Exit code: 0 when the core started and found the
// tracker, 1 when it did not, 2 for a bad command line.
#include "Platform/Module/Module.h"
#include "Tidewell/Core/KVTidewell.h"
#include "ToolArguments.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using kivora::platform::Module;

// The core stays loaded to the end of the process: the system client it
// loads lives that long.
Module* g_core = nullptr;
KVTWEntryFunc g_entry = nullptr;

using kvtool::parseNumber;

int usage(const char* why)
{
    std::fprintf(stderr,
                 "KvSdkClient: %s\n"
                 "usage: KvSdkClient [--seconds=N] [--runtime=FOLDER] [--pose-interval-ms=N]\n",
                 why);
    return 2;
}

bool isFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

template <class Record> int call(uint32_t opcode, Record& record) { return g_entry(1, opcode, &record); }

const char* eventName(uint32_t type)
{
    switch (type) {
    case KV_TRACKER_EVENT_BUTTON_PRESS: return "button press";
    case KV_TRACKER_EVENT_BUTTON_RELEASE: return "button release";
    case KV_TRACKER_EVENT_TAP_PRESS: return "tap press";
    case KV_TRACKER_EVENT_TAP_RELEASE: return "tap release";
    case KV_TRACKER_EVENT_TAP_HOLD: return "tap hold";
    case KV_TRACKER_EVENT_TAP_SINGLE: return "tap single";
    case KV_TRACKER_EVENT_TAP_DOUBLE: return "tap double";
    default: return nullptr;
    }
}

struct Counts {
    long glasses = 0;
    long buttons = 0;
    long taps = 0;
    long slider = 0;
};

// The stylus's events, called by KVTW_UPDATE on this thread. Moves are many
// and the poses print on their own, so only buttons and taps are printed.
void onStylusEvent(KVTWObject*, const KVTrackerEventData* data, void* user)
{
    auto* counts = static_cast<Counts*>(user);
    const char* name = eventName(data->eventType);
    if (!name)
        return;
    (data->eventType >> 8 == 2 ? counts->buttons : counts->taps)++;
    const float* m = data->pose; // column-major, metres
    if (data->eventType >> 8 == 2)
        std::printf("stylus %s %u t=%.3f\n", name, data->buttonId, data->timestamp);
    else
        std::printf("stylus %s t=%.3f tip=(%.1f, %.1f, %.1f) mm\n", name, data->timestamp, m[12] * 1000.0,
                    m[13] * 1000.0, m[14] * 1000.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    long seconds = 0;
    long intervalMs = 200;
    std::string runtime;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--seconds=", 10) == 0) {
            if (!parseNumber(a + 10, 0, 86400, seconds))
                return usage("--seconds takes a whole number from 0 to 86400");
        } else if (std::strncmp(a, "--pose-interval-ms=", 19) == 0) {
            if (!parseNumber(a + 19, 0, 60000, intervalMs))
                return usage("--pose-interval-ms takes a whole number from 0 to 60000");
        } else if (std::strncmp(a, "--runtime=", 10) == 0) {
            runtime = a + 10;
            if (runtime.empty() || runtime[0] != '/')
                return usage("--runtime takes an absolute folder");
        } else {
            return usage((std::string("unknown option ") + a).c_str());
        }
    }
    kvtool::watchStopSignals();

    if (runtime.empty())
        runtime = kivora::platform::runtimeFolderFromRegistry();
    if (runtime.empty()) {
        std::fprintf(stderr, "KvSdkClient: no runtime folder is registered (scripts/install-runtime.sh)\n");
        return 1;
    }
    const std::string name = isFile(runtime + "/Kivora64_D.so") && !isFile(runtime + "/Kivora64.so")
                                 ? "Kivora64_D.so"
                                 : "Kivora64.so";
    g_core = Module::load(runtime, name).release();
    if (!g_core) {
        std::fprintf(stderr, "KvSdkClient: cannot load %s from %s: %s\n", name.c_str(), runtime.c_str(),
                     Module::error().c_str());
        return 1;
    }
    g_entry = g_core->function<KVTWEntryFunc>(KVTW_ENTRY_NAME);
    if (!g_entry) {
        std::fprintf(stderr, "KvSdkClient: %s has no %s\n", g_core->path().c_str(), KVTW_ENTRY_NAME);
        return 1;
    }
    KVTWContext* context = nullptr;
    KVTWInitializeRecord init{&context};
    if (const int status = call(KVTW_INITIALIZE, init); status != KVTW_OK) {
        std::fprintf(stderr, "KvSdkClient: the core did not initialize (status %d)\n", status);
        return 1;
    }
    KVTWObject* device = nullptr;
    KVTWObject* glasses = nullptr;
    KVTWObject* stylus = nullptr;
    KVTWFindByNameRecord findDevice{context, "KVVexal", &device};
    if (call(KVTW_FIND_TRACKER_DEVICE_BY_NAME, findDevice) != KVTW_OK || !device) {
        std::fprintf(stderr, "KvSdkClient: the core has no tracker device \"KVVexal\" (its plug-in did not load)\n");
        KVTWHandleRecord shutdown{context};
        call(KVTW_SHUTDOWN, shutdown);
        return 1;
    }
    KVTWFindByNameRecord findGlasses{device, "Glasses", &glasses};
    KVTWFindByNameRecord findStylus{device, "Stylus", &stylus};
    call(KVTW_FIND_TARGET_BY_NAME, findGlasses);
    call(KVTW_FIND_TARGET_BY_NAME, findStylus);
    std::printf("core loaded from %s\n", g_core->path().c_str());
    std::fflush(stdout);

    Counts counts;
    if (stylus) {
        KVTWEventHandlerRecord add{stylus, KV_TRACKER_EVENT_ALL, &onStylusEvent, &counts};
        call(KVTW_ADD_EVENT_HANDLER, add);
    }
    const auto start = Clock::now();
    auto nextPose = start;
    double lastPoseTime = -1.0;
    bool sliderPressed = false, sliderAbsentSaid = false;
    float sliderFirst = -1.0f, sliderSecond = -1.0f;
    while (!kvtool::stopRequested.load() && (seconds == 0 || Clock::now() - start < std::chrono::seconds(seconds))) {
        KVTWHandleRecord update{context};
        call(KVTW_UPDATE, update);
        bool visible = false;
        KVTrackerPose pose{};
        KVTWBoolOutRecord isVisible{glasses, &visible};
        KVTWPoseRecord getPose{glasses, &pose};
        if (glasses && call(KVTW_IS_TARGET_VISIBLE, isVisible) == KVTW_OK && visible &&
            call(KVTW_GET_TARGET_POSE, getPose) == KVTW_OK && pose.timestamp != lastPoseTime) {
            lastPoseTime = pose.timestamp;
            ++counts.glasses;
            if (Clock::now() >= nextPose) {
                nextPose = Clock::now() + std::chrono::milliseconds(intervalMs);
                // Column-major, translation in elements 12 to 14, in metres.
                std::printf("glasses t=%.3f pos=(%.1f, %.1f, %.1f) mm\n", pose.timestamp, pose.matrix[12] * 1000.0,
                            pose.matrix[13] * 1000.0, pose.matrix[14] * 1000.0);
                std::fflush(stdout);
            }
        }
        // The slider is a capability only some tracker plug-ins offer (the
        // marker-group one does, the board's does not): said once.
        bool pressed = false;
        float first = 0.0f, second = 0.0f;
        KVTWBoolOutRecord isPressed{stylus, &pressed};
        KVTWSliderPositionRecord getPosition{stylus, &first, &second};
        const bool answered = stylus && call(KVTW_IS_TARGET_SLIDER_PRESSED, isPressed) == KVTW_OK &&
                              call(KVTW_GET_TARGET_SLIDER_POSITION, getPosition) == KVTW_OK;
        if (!answered && stylus && !sliderAbsentSaid) {
            sliderAbsentSaid = true;
            std::printf("stylus has no slider capability\n");
            std::fflush(stdout);
        }
        if (answered && (pressed != sliderPressed || (pressed && (first != sliderFirst || second != sliderSecond)))) {
            sliderPressed = pressed;
            sliderFirst = first;
            sliderSecond = second;
            ++counts.slider;
            std::printf("stylus slider position=(%.3f, %.3f) %s\n", first, second, pressed ? "pressed" : "released");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double ran = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("summary seconds=%.1f glasses=%ld buttons=%ld taps=%ld slider=%ld\n", ran, counts.glasses,
                counts.buttons, counts.taps, counts.slider);
    std::fflush(stdout);
    KVTWHandleRecord shutdown{context};
    call(KVTW_SHUTDOWN, shutdown);
    return 0;
}
