// The control panel's loader of the SDK core: the core library is loaded at
// run time and its one export, kvtwEntry, is called through one wrapper per
// opcode the control panel uses. The records are those of the 64-bit core:
// plain structures with natural alignment, the context or handle first.
//
// The process-wide loader binds once and never unloads; the wrappers below
// use it. SdkCoreLibrary objects of their own serve tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kivora::platform {
class Module;
}

namespace kivora::controlpanel {

// Opaque objects of the core: the control panel only passes them back.
struct KVTWContext;
struct KVTWObject;

enum : int {
    KVTW_OK = 0,
    KVTW_ERROR_NOT_INITIALIZED = 2,
    KVTW_ERROR_ALREADY_INITIALIZED = 3,
    KVTW_ERROR_INVALID_PARAMETER = 4,
    KVTW_ERROR_INVALID_HANDLE = 6,
    KVTW_ERROR_LIBRARY_NOT_FOUND = 8, // the loader's: no core library
    KVTW_ERROR_ENTRY_NOT_FOUND = 9,   // the loader's: the library has no kvtwEntry
    KVTW_ERROR_DISPLAY_NOT_FOUND = 10,
};

enum : uint32_t {
    KVTW_INITIALIZE = 0x00,
    KVTW_SHUTDOWN = 0x02,
    KVTW_SET_TRACKING_ENABLED = 0x03,
    KVTW_REFRESH_DISPLAYS = 0x10,
    KVTW_GET_NUM_DISPLAYS_BY_TYPE = 0x12,
    KVTW_FIND_DISPLAY_BY_TYPE = 0x15,
    KVTW_GET_DISPLAY_ATTRIBUTE_STRING = 0x1A,
    KVTW_GET_DISPLAY_POSITION = 0x1C,
    KVTW_GET_DISPLAY_RESOLUTION = 0x1D,
    KVTW_GET_DISPLAY_REFRESH_RATE = 0x1F,
    KVTW_CREATE_STEREO_BUFFER = 0x30,
    KVTW_DESTROY_STEREO_BUFFER = 0x31,
    KVTW_UPDATE_STEREO_BUFFER = 0x34,
};

enum : int {
    KVTW_DISPLAY_TYPE_GENERIC = 0,
    KVTW_DISPLAY_TYPE_KIVORA = 1,
};

enum : int {
    KVTW_DISPLAY_ATTRIBUTE_ADAPTER_STRING = 1,
    KVTW_DISPLAY_ATTRIBUTE_MONITOR_STRING = 7,
    KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME = 12,
    KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE = 13,
    KVTW_DISPLAY_ATTRIBUTE_SERIAL_NUMBER = 14,
    KVTW_DISPLAY_ATTRIBUTE_VIDEO_INTERFACE = 15,
};

enum : int { KVTW_GRAPHICS_API_OPENGL = 0 };

using KvtwEntryFunction = int (*)(int reserved, uint32_t opcode, void* record);

// The core's Windows name; the program-name table maps it to our build.
#ifdef KV_CONTROL_PANEL_DEBUG_NAMES
constexpr const char* kSdkCoreLibraryName = "Kivora_D.dll";
#else
constexpr const char* kSdkCoreLibraryName = "Kivora.dll";
#endif
constexpr const char* kSdkCoreEntryName = "kvtwEntry";

// The argument records, in the core's field order.
struct SdkContextOutRecord {
    KVTWContext** context;
};
struct SdkHandleRecord {
    void* handle;
};
struct SdkBoolRecord {
    void* handle;
    int32_t value; // 0 or 1; the core reads its low byte as a bool
};
struct SdkCountByTypeRecord {
    void* context;
    int32_t type;
    int32_t* count;
};
struct SdkFindByTypeRecord {
    void* context;
    int32_t type;
    int32_t index;
    KVTWObject** display;
};
struct SdkAttributeStringRecord {
    KVTWObject* display;
    int32_t attribute;
    char* buffer;
    int32_t size;
};
struct SdkIntPairRecord {
    KVTWObject* display;
    int32_t* first;
    int32_t* second;
};
struct SdkFloatRecord {
    KVTWObject* display;
    float* value;
};
struct SdkCreateStereoBufferRecord {
    void* context;
    int32_t graphicsApi;
    void* device;
    KVTWObject** buffer;
};

class SdkCoreLibrary {
public:
    // plainFolder: where the plain name is looked for (empty: the program's
    // folder); libraryName: the Windows name of the core.
    explicit SdkCoreLibrary(std::string plainFolder = {}, std::string libraryName = kSdkCoreLibraryName);
    ~SdkCoreLibrary();
    SdkCoreLibrary(const SdkCoreLibrary&) = delete;
    SdkCoreLibrary& operator=(const SdkCoreLibrary&) = delete;

    // Binds the library and the entry when not bound yet (8: no library, 9:
    // no entry), then KVTW_INITIALIZE. The library stays for the object's
    // life (the process's for the process-wide loader).
    int initialize(KVTWContext** context);
    // The other opcodes: 2 while the entry is not bound.
    int shutdown(KVTWContext* context);
    int setTrackingEnabled(KVTWContext* context, bool enabled);
    int refreshDisplays(KVTWContext* context);
    int getNumDisplaysByType(KVTWContext* context, int type, int* count);
    int findDisplayByType(KVTWContext* context, int type, int index, KVTWObject** display);
    int getDisplayAttributeString(KVTWObject* display, int attribute, char* buffer, int size);
    int getDisplayPosition(KVTWObject* display, int* x, int* y);
    int getDisplayResolution(KVTWObject* display, int* width, int* height);
    int getDisplayRefreshRate(KVTWObject* display, float* rate);
    int createStereoBuffer(KVTWContext* context, int graphicsApi, void* device, KVTWObject** buffer);
    int destroyStereoBuffer(KVTWObject* buffer);
    int updateStereoBuffer(KVTWObject* buffer);

    bool isBound() const;
    // The file the library was loaded from; empty while unbound.
    std::string libraryPath() const;

private:
    int call(uint32_t opcode, void* record);

    std::string m_plainFolder;
    std::string m_libraryName;
    mutable std::mutex m_mutex;
    std::unique_ptr<kivora::platform::Module> m_module;
    KvtwEntryFunction m_entry = nullptr;
};

// The process-wide loader.
SdkCoreLibrary& sdkCore();

// The runtime folder ("Software\Kivora\Runtime", see RuntimeLibrary.h): 0,
// or -1 when absent.
int sdkGetRuntimePath(char* buffer, int size);
// Loads a library by plain name, else from the runtime folder; null when
// neither holds it.
std::unique_ptr<kivora::platform::Module> sdkLoadLibrary(const char* name);

// The wrappers over the process-wide loader, one per opcode.
int sdkInitialize(KVTWContext** context);
int sdkShutdown(KVTWContext* context);
int sdkSetTrackingEnabled(KVTWContext* context, bool enabled);
int sdkRefreshDisplays(KVTWContext* context);
int sdkGetNumDisplaysByType(KVTWContext* context, int type, int* count);
int sdkFindDisplayByType(KVTWContext* context, int type, int index, KVTWObject** display);
int sdkGetDisplayAttributeString(KVTWObject* display, int attribute, char* buffer, int size);
int sdkGetDisplayPosition(KVTWObject* display, int* x, int* y);
int sdkGetDisplayResolution(KVTWObject* display, int* width, int* height);
int sdkGetDisplayRefreshRate(KVTWObject* display, float* rate);
int sdkCreateStereoBuffer(KVTWContext* context, int graphicsApi, void* device, KVTWObject** buffer);
int sdkDestroyStereoBuffer(KVTWObject* buffer);
int sdkUpdateStereoBuffer(KVTWObject* buffer);

} // namespace kivora::controlpanel
