// Detection of the display station's USB network adapter (remote NDIS) and a
// switch that turns it off and on again to reset the board link. Each request
// runs on a short-lived worker thread of its own and waits for it at most
// 30 seconds; a worker that takes longer finishes on its own later.
//
// Adapters are read from /sys/class/net (the folder can be moved for tests).
// An adapter of the station is driven by "rndis_host", is up with a carrier,
// and names one of the station's product names. The switch acts only on
// systems below Windows 6.2, as the OS version record gives it; on Linux the
// record never reads below that, so the switch detects and reports but does
// not turn the adapter off, as on current Windows.
#pragma once

#include "Platform/Network/Network.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mvr {

// The worker's argument record, one per request. The cells it names live in
// a block shared by requester and worker (kept alive by `cells`), since the
// requester may stop waiting while the worker still writes them.
struct HardwareConnectionThreadArgs {
    int* status = nullptr;  // given by Detected
    int* pause = nullptr;   // given by ToggleRndis
    std::shared_ptr<void> cells;
    HardwareConnectionThreadArgs() = default;
};

class VexalHardwareConnection {
public:
    virtual ~VexalHardwareConnection() = default;

    // True when a connected adapter of the station was found. *failed is set
    // true first and becomes false only when the worker finished in time with
    // an answer.
    static bool Detected(bool* failed);
    // True when the worker finished in time, whether or not it switched.
    static bool ToggleRndis(int pauseMs);

    // What the requests use; tests replace parts of it.
    using AdapterLister = std::vector<kivora::platform::NetworkAdapter> (*)(const std::string& root);
    struct Options {
        std::string sysfsRoot = "/sys/class/net";
        int workerWaitMs = 30000;
        uint32_t osVersion = kOsVersionNotBelowSwitchLimit;  // major * 65536 + minor
        AdapterLister lister = nullptr;                     // null: listNetworkAdapters
    };
    // The version the OS record gives on Linux: never below the switch limit.
    static constexpr uint32_t kOsVersionNotBelowSwitchLimit = 0x00060002;
    static void setOptions(const Options& options);
    static Options options();
    // Workers that have not ended yet.
    static int runningWorkers();
};

// The adapter query for one product name, as it is logged.
std::string adapterQuery(const std::string& productName);
// The station's product names, in the order they are tried.
const std::vector<std::string>& stationProductNames();

// Steps of the worker (results: 0 success, else an error code).
int32_t initializeCom();
struct AdapterSource {
    std::string root;
};
int32_t connectToWbem(AdapterSource* locator);
// Looks for the station's adapter under each product name until one is found,
// switching it off and on when a pause is given and the system allows it.
int32_t actions(const AdapterSource& locator, int* foundCount, int* pauseMs);
int hardwareConnectionThreadProc(HardwareConnectionThreadArgs* args);

}  // namespace mvr
