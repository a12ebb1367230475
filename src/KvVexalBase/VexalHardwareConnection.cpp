/*
 * Looks for a connected network adapter of the display station, and can turn it off and on, with
 * one detached worker for each request. The requester creates a shared block of cells, gives the
 * worker a pointer to one of them and waits a limited time for the block's event. That pointer
 * decides the work: status asks for detection, pause asks for the switch. The worker passes
 * through initializeCom, connectToWbem and actions, then signals the event. Options are copied
 * under a mutex at each use, so a running request can pick up a change.
 */
#include "KvVexalBase/VexalHardwareConnection.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VexalThread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <mutex>
#include <system_error>
#include <thread>

namespace mvr {

namespace pf = kivora::platform;

namespace {

constexpr int32_t kFail = int32_t(0x80004005);  // the worker had no argument record

// The cells of one request, shared by requester and worker.
struct RequestCells {
    // How far the worker got: -3 not started, -2 started, -1 set up, 0 folder opened or nothing
    // found, 1 adapter found. Detected takes a negative value as no answer.
    int status = -3;
    int pause = 0;
    kivora::Event done{true};
};

std::mutex g_optionsMutex;
VexalHardwareConnection::Options g_options;
// Raised by the requester before the thread starts, so a worker that has not run yet is counted
// too.
std::atomic<int> g_runningWorkers{0};

bool isStationDriver(const std::string& driver) { return driver == "rndis_host"; }
// Connected: the link is up and has a carrier.
bool isConnected(const pf::NetworkAdapter& a) { return a.operState == "up" && a.carrier; }

bool folderReadable(const std::string& root, int* error)
{
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
        *error = errno;
        // errno was saved before anything else could change it; on success *error is left as it
        // was.
        return false;
    }
    ::closedir(dir);
    return true;
}

// Starts the worker for one request and waits for it. False when the thread
// could not be started or did not end in time.
bool runRequest(const std::shared_ptr<RequestCells>& cells, bool detect, const char* threadName)
{
    kivora::RaiiSecurityDescriptor security(0);
    // The worker owns this record once it runs and deletes it; only a failed start deletes it
    // here.
    auto* args = new HardwareConnectionThreadArgs;
    args->cells = cells;
    if (detect)
        args->status = &cells->status;
    else
        args->pause = &cells->pause;
    int waitMs = VexalHardwareConnection::options().workerWaitMs;
    ++g_runningWorkers;
    try {
        std::thread worker([args] { hardwareConnectionThreadProc(args); });
        setThreadName(worker.native_handle(), threadName);
        // Detached because the requester may stop waiting first. The worker's own reference to the
        // cells keeps its later writes valid.
        worker.detach();
    } catch (const std::system_error&) {
        // No worker will run to lower the count or free the record, so both are undone here.
        --g_runningWorkers;
        delete args;
        KV_ERROR("Could not create hardware connection detection thread.");
        return false;
    }
    return cells->done.wait(waitMs);
}

}  // namespace

const std::vector<std::string>& stationProductNames()
{
    static const std::vector<std::string> names = {"Kivora Remote NDIS connection",
                                                   "Velmora Remote NDIS connection"};
    return names;
}

// actions uses this text only in its error message; the matching itself is done there on the
// adapter's fields.
std::string adapterQuery(const std::string& productName)
{
    return std::string("SELECT * FROM ") + "Win32_NetworkAdapter" +
           " WHERE (ServiceName = 'usb_rndisx' OR ServiceName = 'usbrndis6') AND "
           "NetConnectionStatus = 2 AND ProductName = '" +
           productName + "'";
}

void VexalHardwareConnection::setOptions(const Options& options)
{
    std::lock_guard<std::mutex> lock(g_optionsMutex);
    g_options = options;
}

VexalHardwareConnection::Options VexalHardwareConnection::options()
{
    std::lock_guard<std::mutex> lock(g_optionsMutex);
    return g_options;
}

int VexalHardwareConnection::runningWorkers() { return g_runningWorkers.load(); }

// *failed starts as true so that each early return reports a failure. If the folder cannot be
// opened in connectToWbem, the status stays at -1 and the result is false with *failed true; a
// finished search without a match gives false with *failed false.
bool VexalHardwareConnection::Detected(bool* failed)
{
    if (failed)
        *failed = true;
    auto cells = std::make_shared<RequestCells>();
    if (!runRequest(cells, true, "threadAction"))
        return false;
    if (cells->status < 0)
        return false;
    if (failed)
        *failed = false;
    return cells->status >= 1;
}

bool VexalHardwareConnection::ToggleRndis(int pauseMs)
{
    auto cells = std::make_shared<RequestCells>();
    // Must be stored before the worker starts, which reads the pause through its pointer to this
    // cell.
    cells->pause = pauseMs;
    return runRequest(cells, false, "threadDetect");
}

int32_t initializeCom()
{
    // Nothing to set up per thread here; the adapter source is plain files.
    return 0;
}

int32_t connectToWbem(AdapterSource* locator)
{
    std::string root = VexalHardwareConnection::options().sysfsRoot;
    int error = 0;
    if (!folderReadable(root, &error)) {
        KV_DEV_ERROR("ConnectServer(\"ROOT\\CIMV2\") failed with error (0x%08X): %s",
                     unsigned(error), kivora::win32ErrorText(error).c_str());
        return error;
    }
    // Filled in only once the folder could be opened; a failed call returns the errno value and
    // leaves the locator unchanged.
    locator->root = root;
    return 0;
}

// Stops at the first match, so the count is 0 or 1. A null pauseMs means look only. A folder error
// moves on to the next product name, and the result is that of the last name tried.
int32_t actions(const AdapterSource& locator, int* foundCount, int* pauseMs)
{
    VexalHardwareConnection::Options o = VexalHardwareConnection::options();
    VexalHardwareConnection::AdapterLister list = o.lister ? o.lister : pf::listNetworkAdapters;
    int found = 0;
    int32_t result = 0;
    for (const auto& product : stationProductNames()) {
        if (found > 0)
            break;
        std::string query = adapterQuery(product);
        int error = 0;
        if (!folderReadable(locator.root, &error)) {
            KV_DEV_ERROR("ExecQuery(%s) failed with error (0x%08X): %s", query.c_str(),
                         unsigned(error), kivora::win32ErrorText(error).c_str());
            result = error;
            continue;
        }
        result = 0;
        for (const auto& adapter : list(locator.root)) {
            if (!isStationDriver(adapter.driver) || !isConnected(adapter) ||
                adapter.product != product)
                continue;
            ++found;
            // The limit is 6 * 65536 + 2. The default version equals it and so skips the switch;
            // 0x00060001 would pass.
            if (pauseMs && o.osVersion < 0x00060002) {
                // Disable, pause, enable, pause; the outcome of each is not used.
                int e = 0;
                pf::setInterfaceUp(adapter.name, false, &e);
                std::this_thread::sleep_for(std::chrono::milliseconds(*pauseMs));
                pf::setInterfaceUp(adapter.name, true, &e);
                // The pause is taken twice, so 5000 ms holds the worker for at least 10 seconds,
                // which counts against the requester's wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(*pauseMs));
            }
            break;  // one object is taken from each query
        }
    }
    if (foundCount)
        *foundCount = found;
    return result;
}

int hardwareConnectionThreadProc(HardwareConnectionThreadArgs* args)
{
    if (!args) {
        // Without a record there is no event to signal, so only the count is put right.
        --g_runningWorkers;
        return kFail;
    }
    // Keeps the cells alive until this worker is done with them.
    std::shared_ptr<RequestCells> cells = std::static_pointer_cast<RequestCells>(args->cells);
    int32_t result = 0;
    if (args->status)
        *args->status = -2;
    result = initializeCom();
    if (result == 0) {
        if (args->status)
            *args->status = -1;
        AdapterSource locator;
        result = connectToWbem(&locator);
        if (result == 0) {
            if (args->status)
                *args->status = 0;
            int found = 0;
            // runRequest sets just one of the two pointers, so a detection passes a null pause and
            // cannot switch the adapter.
            actions(locator, args->status ? &found : nullptr, args->pause);
            if (args->status)
                *args->status = found >= 1 ? 1 : 0;
            result = 0;
        }
    }
    delete args;
    // The local reference keeps the event alive during this call even if the requester has left.
    // The count drops last, so zero means that no worker still holds its cells.
    cells->done.set();
    cells.reset();
    --g_runningWorkers;
    return result;
}

}  // namespace mvr
