/*
 * Binds the SDK core at run time and turns typed calls into an opcode plus an argument record for
 * its single entry function. Each opcode method builds its record on the stack and hands it to
 * call, which answers with an error while nothing is bound; only initialize binds. The mutex
 * guards the module and entry pointers, not the core itself, so concurrent calls reach the core
 * unserialized. The free functions at the end forward to one shared instance, apart from the two
 * that look up the runtime folder or load some other library.
 */
#include "ControlPanel/SdkCoreLoader.h"

#include "ControlPanel/RuntimeLibrary.h"

#include "Platform/Module/Module.h"

namespace kivora::controlpanel {

SdkCoreLibrary::SdkCoreLibrary(std::string plainFolder, std::string libraryName)
    : m_plainFolder(std::move(plainFolder)), m_libraryName(std::move(libraryName))
{
}

// Defaulted here because the header only forward-declares Module, and unique_ptr needs the
// complete type to delete it.
SdkCoreLibrary::~SdkCoreLibrary() = default;

bool SdkCoreLibrary::isBound() const
{
    std::lock_guard lock(m_mutex);
    return m_entry != nullptr;
}

std::string SdkCoreLibrary::libraryPath() const
{
    std::lock_guard lock(m_mutex);
    // A module that loaded without the entry counts as unbound, so its path is not reported.
    return m_module && m_entry ? m_module->path() : std::string();
}

int SdkCoreLibrary::call(uint32_t opcode, void* record)
{
    KvtwEntryFunction entry;
    {
        std::lock_guard lock(m_mutex);
        // The pointer is copied under the lock and called outside it, so a slow core call does not
        // block other threads. The copy stays valid because a loaded module is kept until this
        // object is destroyed.
        entry = m_entry;
    }
    return entry ? entry(1, opcode, record) : KVTW_ERROR_NOT_INITIALIZED;
}

int SdkCoreLibrary::initialize(KVTWContext** context)
{
    {
        std::lock_guard lock(m_mutex);
        // Each half of the binding is tested on its own. A failed load leaves m_module null, so
        // the next call searches the folders again; a missing entry keeps the module, so the next
        // call repeats only the lookup.
        if (!m_module) {
            m_module = loadRuntimeLibrary(m_libraryName.c_str(), m_plainFolder);
            if (!m_module)
                return KVTW_ERROR_LIBRARY_NOT_FOUND;
        }
        if (!m_entry) {
            m_entry = m_module->function<KvtwEntryFunction>(kSdkCoreEntryName);
            if (!m_entry)
                return KVTW_ERROR_ENTRY_NOT_FOUND;
        }
    }
    // The lock must be released by now: call takes the same non-recursive mutex and would
    // deadlock.
    SdkContextOutRecord record{context};
    return call(KVTW_INITIALIZE, &record);
}

// Leaves the module and entry bound, so a later initialize goes straight to the opcode.
int SdkCoreLibrary::shutdown(KVTWContext* context)
{
    SdkHandleRecord record{context};
    return call(KVTW_SHUTDOWN, &record);
}

int SdkCoreLibrary::setTrackingEnabled(KVTWContext* context, bool enabled)
{
    SdkBoolRecord record{context, enabled ? 1 : 0};
    return call(KVTW_SET_TRACKING_ENABLED, &record);
}

int SdkCoreLibrary::refreshDisplays(KVTWContext* context)
{
    SdkHandleRecord record{context};
    return call(KVTW_REFRESH_DISPLAYS, &record);
}

int SdkCoreLibrary::getNumDisplaysByType(KVTWContext* context, int type, int* count)
{
    SdkCountByTypeRecord record{context, type, count};
    return call(KVTW_GET_NUM_DISPLAYS_BY_TYPE, &record);
}

int SdkCoreLibrary::findDisplayByType(KVTWContext* context, int type, int index, KVTWObject** display)
{
    // Records are filled by position, so the values must follow the struct's field order; swapping
    // type and index would still compile.
    SdkFindByTypeRecord record{context, type, index, display};
    return call(KVTW_FIND_DISPLAY_BY_TYPE, &record);
}

int SdkCoreLibrary::getDisplayAttributeString(KVTWObject* display, int attribute, char* buffer, int size)
{
    SdkAttributeStringRecord record{display, attribute, buffer, size};
    return call(KVTW_GET_DISPLAY_ATTRIBUTE_STRING, &record);
}

int SdkCoreLibrary::getDisplayPosition(KVTWObject* display, int* x, int* y)
{
    // Position and resolution share this record, as x and y or width and height; only the opcode
    // tells the core which pair is meant.
    SdkIntPairRecord record{display, x, y};
    return call(KVTW_GET_DISPLAY_POSITION, &record);
}

int SdkCoreLibrary::getDisplayResolution(KVTWObject* display, int* width, int* height)
{
    SdkIntPairRecord record{display, width, height};
    return call(KVTW_GET_DISPLAY_RESOLUTION, &record);
}

int SdkCoreLibrary::getDisplayRefreshRate(KVTWObject* display, float* rate)
{
    SdkFloatRecord record{display, rate};
    return call(KVTW_GET_DISPLAY_REFRESH_RATE, &record);
}

int SdkCoreLibrary::createStereoBuffer(KVTWContext* context, int graphicsApi, void* device,
                                       KVTWObject** buffer)
{
    // With natural alignment on a 64-bit build the fields lie at offsets 0, 8, 16 and 24; four
    // bytes of padding follow graphicsApi.
    SdkCreateStereoBufferRecord record{context, graphicsApi, device, buffer};
    return call(KVTW_CREATE_STEREO_BUFFER, &record);
}

int SdkCoreLibrary::destroyStereoBuffer(KVTWObject* buffer)
{
    SdkHandleRecord record{buffer};
    return call(KVTW_DESTROY_STEREO_BUFFER, &record);
}

int SdkCoreLibrary::updateStereoBuffer(KVTWObject* buffer)
{
    SdkHandleRecord record{buffer};
    return call(KVTW_UPDATE_STEREO_BUFFER, &record);
}

SdkCoreLibrary& sdkCore()
{
    // The local static makes the first use thread-safe, and the object is never deleted so that
    // calls made during static destruction at exit still find it.
    static SdkCoreLibrary* loader = new SdkCoreLibrary; // never unloaded
    return *loader;
}

int sdkGetRuntimePath(char* buffer, int size)
{
    return copyRuntimeFolder(buffer, size);
}

std::unique_ptr<kivora::platform::Module> sdkLoadLibrary(const char* name)
{
    // Independent of sdkCore: the caller owns the returned module, and destroying it does not
    // affect the shared binding.
    return loadRuntimeLibrary(name);
}

int sdkInitialize(KVTWContext** context)
{
    return sdkCore().initialize(context);
}
int sdkShutdown(KVTWContext* context)
{
    return sdkCore().shutdown(context);
}
int sdkSetTrackingEnabled(KVTWContext* context, bool enabled)
{
    return sdkCore().setTrackingEnabled(context, enabled);
}
int sdkRefreshDisplays(KVTWContext* context)
{
    return sdkCore().refreshDisplays(context);
}
int sdkGetNumDisplaysByType(KVTWContext* context, int type, int* count)
{
    return sdkCore().getNumDisplaysByType(context, type, count);
}
int sdkFindDisplayByType(KVTWContext* context, int type, int index, KVTWObject** display)
{
    return sdkCore().findDisplayByType(context, type, index, display);
}
int sdkGetDisplayAttributeString(KVTWObject* display, int attribute, char* buffer, int size)
{
    return sdkCore().getDisplayAttributeString(display, attribute, buffer, size);
}
int sdkGetDisplayPosition(KVTWObject* display, int* x, int* y)
{
    return sdkCore().getDisplayPosition(display, x, y);
}
int sdkGetDisplayResolution(KVTWObject* display, int* width, int* height)
{
    return sdkCore().getDisplayResolution(display, width, height);
}
int sdkGetDisplayRefreshRate(KVTWObject* display, float* rate)
{
    return sdkCore().getDisplayRefreshRate(display, rate);
}
int sdkCreateStereoBuffer(KVTWContext* context, int graphicsApi, void* device, KVTWObject** buffer)
{
    return sdkCore().createStereoBuffer(context, graphicsApi, device, buffer);
}
int sdkDestroyStereoBuffer(KVTWObject* buffer)
{
    return sdkCore().destroyStereoBuffer(buffer);
}
int sdkUpdateStereoBuffer(KVTWObject* buffer)
{
    return sdkCore().updateStereoBuffer(buffer);
}

} // namespace kivora::controlpanel
