// The control panel's loader of the system client library: loaded on first
// use and never freed, reached only through its flat entry scTidewellEntry,
// one wrapper per command the control panel uses. The records are those of
// the 64-bit library: one 8-byte slot per field, the client handle first.
//
// Loader statuses besides the entry's: SCTW_ERROR_CREATE_FAILED (7) when the
// library cannot be loaded, SCTW_ERROR_ENTRY_NOT_FOUND (2) when it has no
// entry. A failed load is tried again by the next wrapper call.
#pragma once

#include "KvClientBase/SystemClientEvents.h"
#include "KvSystemClient/SystemClientEntry.h"
#include "KvSystemClient/SystemClientRecords.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kivora::platform {
class Module;
}

namespace kivora::controlpanel {

// A client as command 0 returns it; 0 and all bits set mean none.
using SystemClientHandle = void*;

inline bool isUsableHandle(SystemClientHandle handle)
{
    return handle != nullptr && reinterpret_cast<uintptr_t>(handle) != UINTPTR_MAX;
}

#ifdef KV_CONTROL_PANEL_DEBUG_NAMES
constexpr const char* kSystemClientLibraryName = "KVSystemClient_Win32_D.dll";
#else
constexpr const char* kSystemClientLibraryName = "KVSystemClient_Win32.dll";
#endif
constexpr const char* kSystemClientEntryName = "scTidewellEntry";

class SystemClientLibrary {
public:
    // plainFolder: where the plain name is looked for (empty: the program's
    // folder); libraryName: the library's Windows name.
    explicit SystemClientLibrary(std::string plainFolder = {},
                                 std::string libraryName = kSystemClientLibraryName);
    ~SystemClientLibrary();
    SystemClientLibrary(const SystemClientLibrary&) = delete;
    SystemClientLibrary& operator=(const SystemClientLibrary&) = delete;

    // Binds library and entry unless done: 0, 7 or 2.
    int load();
    bool isBound() const;
    std::string libraryPath() const;

    // The entry with a record of `size` bytes, after binding (the loader's
    // status when that fails).
    int call(unsigned command, void* record, size_t size);

    SystemClientHandle createSystemClient(const char* name);
    // Writes the record's handle back (0 once destroyed).
    int destroySystemClient(SystemClientHandle* handle);
    int connectWithErrorAndFlag(SystemClientHandle handle, const char* host, uint32_t errorSize,
                                char* errorText, bool flag);
    int isConnected(SystemClientHandle handle, bool* connected);
    int isServerReady(SystemClientHandle handle, uint32_t mask, bool* ready);
    int resetDisplayAndService(SystemClientHandle handle, bool wait);
    int refreshXmlSettings(SystemClientHandle handle);
    int getGlassesState(SystemClientHandle handle, SCGlassesState* state, int32_t value);
    int getStylusState(SystemClientHandle handle, SCStylusState* state, int32_t value);
    int getStylusMotorState(SystemClientHandle handle, SCStylusMotorState* state, int32_t value);
    int setStylusMotorState(SystemClientHandle handle, const SCStylusMotorState* state, int32_t value);
    int getStylusLedState(SystemClientHandle handle, SCStylusLedState* state, int32_t value);
    int setStylusLedState(SystemClientHandle handle, const SCStylusLedState* state, int32_t value);
    int getVersionCollectionState(SystemClientHandle handle, SCVersionCollectionState* state);
    int getSerialNumberGlassesSensors(SystemClientHandle handle, int32_t* first, int32_t* second);
    int getSerialNumberStylusSensors(SystemClientHandle handle, int32_t* first, int32_t* second);
    int saveDebugData(SystemClientHandle handle, SCDebuggingCriteria* criteria);
    int getDisplayAngles(SystemClientHandle handle, double* first, double* second, double* third);
    int getSerialNumber(SystemClientHandle handle, int32_t type, char* buffer, uint32_t size);
    int addAcquiredImageHandler(SystemClientHandle handle,
                                const SystemClientEvents::AcquiredImageEventHandler* h);
    int removeAcquiredImageHandler(SystemClientHandle handle,
                                   const SystemClientEvents::AcquiredImageEventHandler* h);

private:
    std::string m_plainFolder;
    std::string m_libraryName;
    mutable std::mutex m_mutex;
    std::unique_ptr<kivora::platform::Module> m_module;
    scTidewellEntryFunction m_entry = nullptr;
};

// The process-wide loader.
SystemClientLibrary& systemClientLibrary();

// The runtime folder ("Software\Kivora\Runtime", see RuntimeLibrary.h): 0,
// or -1 when absent.
int scGetRuntimePath(char* buffer, int size);
int scLoadSystemClient();

// The wrappers over the process-wide loader.
SystemClientHandle scCreateSystemClient(const char* name);
int scDestroySystemClient(SystemClientHandle* handle);
int scConnectWithErrorAndFlag(SystemClientHandle handle, const char* host, uint32_t errorSize,
                              char* errorText, bool flag);
int scIsConnected(SystemClientHandle handle, bool* connected);
int scIsServerReady(SystemClientHandle handle, uint32_t mask, bool* ready);
int scResetDisplayAndService(SystemClientHandle handle, bool wait);
int scRefreshXmlSettings(SystemClientHandle handle);
int scGetGlassesState(SystemClientHandle handle, SCGlassesState* state, int32_t value = 0);
int scGetStylusState(SystemClientHandle handle, SCStylusState* state, int32_t value = 0);
int scGetStylusMotorState(SystemClientHandle handle, SCStylusMotorState* state, int32_t value = 0);
int scSetStylusMotorState(SystemClientHandle handle, const SCStylusMotorState* state, int32_t value = 0);
int scGetStylusLedState(SystemClientHandle handle, SCStylusLedState* state, int32_t value = 0);
int scSetStylusLedState(SystemClientHandle handle, const SCStylusLedState* state, int32_t value = 0);
int scGetVersionCollectionState(SystemClientHandle handle, SCVersionCollectionState* state);
int scGetSerialNumberGlassesSensors(SystemClientHandle handle, int32_t* first, int32_t* second);
int scGetSerialNumberStylusSensors(SystemClientHandle handle, int32_t* first, int32_t* second);
int scSaveDebugData(SystemClientHandle handle, SCDebuggingCriteria* criteria);
int scGetDisplayAngles(SystemClientHandle handle, double* first, double* second, double* third);
int scGetSerialNumber(SystemClientHandle handle, int32_t type, char* buffer, uint32_t size);
int scAddAcquiredImageHandler(SystemClientHandle handle,
                              const SystemClientEvents::AcquiredImageEventHandler* h);
int scRemoveAcquiredImageHandler(SystemClientHandle handle,
                                 const SystemClientEvents::AcquiredImageEventHandler* h);

} // namespace kivora::controlpanel
