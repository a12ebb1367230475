// KvBoardSimulator: a simulated tracking board for demonstrations and
// integration tests. Listens on 127.0.0.1 and streams a resting stylus, or
// with --stylus=demo one that clicks, taps and slides (demoStylusSource).
// With --scene the stylus's inertial samples follow the stylus of the
// simulated camera scene, at the scene time shared through
// KIVORA_SCENE_EPOCH_NS. --lr-detect scripts the left/right detector:
// "never" finds no eye order, "after:MS" finds it once it has been armed
// for MS milliseconds.
//   KvBoardSimulator [port] [--port=N] [--stream-hz=N] [--stylus=rest|demo] [--scene] [--files=DIR]
//                    [--lr-detect=never|after:MS]
#include "BoardSimulator/BoardSimulator.h"
#include "BoardSimulator/SceneStylus.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>

namespace {
bool parseNumber(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}

int usage(const char* why)
{
    std::fprintf(stderr, "KvBoardSimulator: %s\nusage: KvBoardSimulator [port] [--port=N] [--stream-hz=N] [--stylus=rest|demo] [--scene] [--files=DIR] [--lr-detect=never|after:MS]\n",
                 why);
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    kvsim::BoardSimulator::Options options;
    long streamHz = 100;
    std::string files;
    bool demoStylus = false;
    bool sceneStylus = false;
    auto lrScript = kvsim::BoardState::LrDetectScript::None;
    std::chrono::milliseconds lrAfter{0};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        long v = 0;
        if (a.rfind("--port=", 0) == 0 || (a[0] != '-' && !a.empty())) {
            const char* text = a[0] == '-' ? argv[i] + 7 : argv[i];
            if (!parseNumber(text, 1, 65535, v))
                return usage(("bad port: " + a).c_str());
            options.port = uint16_t(v);
        } else if (a.rfind("--stream-hz=", 0) == 0) {
            if (!parseNumber(argv[i] + 12, 0, 2000, v))
                return usage(("bad stream rate: " + a).c_str());
            streamHz = v;
        } else if (a == "--stylus=rest" || a == "--stylus=demo") {
            demoStylus = a == "--stylus=demo";
        } else if (a == "--scene") {
            sceneStylus = true;
        } else if (a.rfind("--files=", 0) == 0) {
            files = a.substr(8);
        } else if (a == "--lr-detect=never") {
            lrScript = kvsim::BoardState::LrDetectScript::Never;
        } else if (a.rfind("--lr-detect=after:", 0) == 0) {
            if (!parseNumber(argv[i] + 18, 0, 3600000, v))
                return usage(("bad left/right detection time: " + a).c_str());
            lrScript = kvsim::BoardState::LrDetectScript::After;
            lrAfter = std::chrono::milliseconds(v);
        } else if (a == "--help" || a == "-h") {
            usage("simulated tracking board");
            return 0;
        } else {
            return usage(("unknown option: " + a).c_str());
        }
    }
    // The simulator's thread inherits the blocked signals; main takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    kvsim::BoardSimulator sim(options);
    if (!files.empty())
        sim.configure([&](kvsim::BoardState& s) { s.fileRoot = files; });
    sim.configure([&](kvsim::BoardState& s) {
        s.lrDetectScript = lrScript;
        s.lrDetectAfter = lrAfter;
    });
    if (sceneStylus)
        sim.configure([](kvsim::BoardState& s) { s.stylusType = kvsim::kSceneStylusType; });
    if (!sim.start()) {
        std::fprintf(stderr, "KvBoardSimulator: cannot listen on %s:%u: %s\n", options.address.c_str(),
                     unsigned(options.port), sim.lastError().c_str());
        return 1;
    }
    if (streamHz > 0) {
        kvsim::SensorSource stylus = sceneStylus
                                         ? kvsim::sceneStylusSource(kivora::platform::scene::Scene::standard())
                                         : kvsim::restingStylusSource();
        if (demoStylus)
            stylus = kvsim::demoStylusSource(std::move(stylus));
        sim.startStream(std::move(stylus), std::chrono::microseconds(1000000 / streamHz));
    }
    std::printf("KvBoardSimulator listening on %s:%u\n", options.address.c_str(), unsigned(sim.port()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    sim.stop();
    return 0;
}
