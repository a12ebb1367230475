/*
 * Reaches the system client library through a single entry function, which takes a command number
 * and a record of 8-byte slots. Each method packs its arguments into such an array and hands it to
 * call, which loads the library on demand and passes on the entry's status. Results come back
 * through pointers stored in the slots, or in slot 0 for the handle calls. The free functions at
 * the end forward to one shared SystemClientLibrary; its mutex guards the module and the entry
 * pointer, not the calls into the library.
 */
#include "ControlPanel/SystemClientLoader.h"

#include "ControlPanel/RuntimeLibrary.h"

#include "Platform/Module/Module.h"

#include <cstring>

namespace kivora::controlpanel {

namespace {

// One 8-byte slot of a record.
uint64_t slot(const void* pointer)
{
    // The step through uintptr_t makes the widening unsigned, so a 32-bit address fills the slot
    // with a zero upper half.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint64_t slot(int32_t value)
{
    // The four bytes are copied to the start of a zeroed slot, without sign extension: on a
    // little-endian machine -1 gives 0x00000000FFFFFFFF, not all ones. A plain cast to uint64_t
    // would fill the upper half too.
    uint64_t s = 0;
    std::memcpy(&s, &value, sizeof value);
    return s;
}

uint64_t slot(uint32_t value)
{
    return value;
}

} // namespace

SystemClientLibrary::SystemClientLibrary(std::string plainFolder, std::string libraryName)
    : m_plainFolder(std::move(plainFolder)), m_libraryName(std::move(libraryName))
{
}

SystemClientLibrary::~SystemClientLibrary() = default;

// Loads in two stages, module and entry point, and remembers each one that succeeds. A failed
// stage stores nothing and is tried again at the next call; after a missing entry point only the
// lookup is repeated, on the module already loaded. Once both are there, it costs a lock and two
// tests.
int SystemClientLibrary::load()
{
    std::lock_guard lock(m_mutex);
    if (!m_module) {
        m_module = loadRuntimeLibrary(m_libraryName.c_str(), m_plainFolder);
        if (!m_module)
            return SCTW_ERROR_CREATE_FAILED;
    }
    if (!m_entry) {
        m_entry = m_module->function<scTidewellEntryFunction>(kSystemClientEntryName);
        if (!m_entry)
            return SCTW_ERROR_ENTRY_NOT_FOUND;
    }
    return SCTW_OK;
}

bool SystemClientLibrary::isBound() const
{
    std::lock_guard lock(m_mutex);
    return m_entry != nullptr;
}

std::string SystemClientLibrary::libraryPath() const
{
    std::lock_guard lock(m_mutex);
    // A module that loaded but has no entry point counts as not bound, so its path is not
    // reported.
    return m_module && m_entry ? m_module->path() : std::string();
}

// Every command passes through here. When the library cannot be loaded, the load status is
// returned and the record is left untouched, so output variables of the caller keep their old
// values.
int SystemClientLibrary::call(unsigned command, void* record, size_t size)
{
    // load takes the mutex itself, so it has to run before the lock below.
    const int status = load();
    if (status != SCTW_OK)
        return status;
    scTidewellEntryFunction entry;
    {
        // The lock covers only the copy of the pointer. The entry runs without it, so a slow
        // command does not hold up other threads that use this object.
        std::lock_guard lock(m_mutex);
        entry = m_entry;
    }
    return entry(1, command, record, size);
}

SystemClientHandle SystemClientLibrary::createSystemClient(const char* name)
{
    // Slot 0 is the output: it goes in as 0 and holds the new handle after a successful call.
    uint64_t record[] = {0, slot(name)};
    // Any failure, of loading or of the command, becomes a null handle; the status itself is not
    // passed on.
    if (call(SCTW_CMD_CREATE_SYSTEM_CLIENT, record, sizeof record) != SCTW_OK)
        return nullptr;
    return reinterpret_cast<SystemClientHandle>(static_cast<uintptr_t>(record[0]));
}

int SystemClientLibrary::destroySystemClient(SystemClientHandle* handle)
{
    // A null pointer and a pointer to a null handle both send 0 in the slot.
    uint64_t record[] = {slot(handle ? *handle : nullptr)};
    const int status = call(SCTW_CMD_DESTROY_SYSTEM_CLIENT, record, sizeof record);
    // On success the caller's handle takes the value the entry left in the slot; on failure it
    // keeps its old value, so the caller can still use it.
    if (handle && status == SCTW_OK)
        *handle = reinterpret_cast<SystemClientHandle>(static_cast<uintptr_t>(record[0]));
    return status;
}

int SystemClientLibrary::connectWithErrorAndFlag(SystemClientHandle handle, const char* host,
                                                 uint32_t errorSize, char* errorText, bool flag)
{
    // The size comes before the text buffer here, the reverse of getSerialNumber. The flag travels
    // as a value, 1 or 0, whereas resetDisplayAndService sends the address of its flag.
    uint64_t record[] = {slot(handle), slot(host), slot(errorSize), slot(errorText), flag ? 1u : 0u};
    return call(SCTW_CMD_CONNECT_WITH_ERROR_AND_FLAG, record, sizeof record);
}

int SystemClientLibrary::isConnected(SystemClientHandle handle, bool* connected)
{
    // The answer arrives through the pointer and the return value is only the status. Callers
    // should set the variable beforehand, as it is not written when the library fails to load.
    uint64_t record[] = {slot(handle), slot(connected)};
    return call(SCTW_CMD_IS_CONNECTED, record, sizeof record);
}

int SystemClientLibrary::isServerReady(SystemClientHandle handle, uint32_t mask, bool* ready)
{
    // The mask is a value and ready an address; the slots look alike, so only their order tells
    // them apart.
    uint64_t record[] = {slot(handle), slot(mask), slot(ready)};
    return call(SCTW_CMD_IS_SERVER_READY, record, sizeof record);
}

int SystemClientLibrary::resetDisplayAndService(SystemClientHandle handle, bool wait)
{
    // The flag travels by address; it lives until the entry returns.
    bool flag = wait;
    uint64_t record[] = {slot(handle), slot(&flag)};
    return call(SCTW_CMD_RESET_DISPLAY_AND_SERVICE, record, sizeof record);
}

int SystemClientLibrary::refreshXmlSettings(SystemClientHandle handle)
{
    uint64_t record[] = {slot(handle)};
    return call(SCTW_CMD_REFRESH_XML_SETTINGS, record, sizeof record);
}

int SystemClientLibrary::getGlassesState(SystemClientHandle handle, SCGlassesState* state, int32_t value)
{
    uint64_t record[] = {slot(handle), slot(state), slot(value)};
    return call(SCTW_CMD_GET_GLASSES_STATE, record, sizeof record);
}

int SystemClientLibrary::getStylusState(SystemClientHandle handle, SCStylusState* state, int32_t value)
{
    // The state sits in the third slot, after a fixed 0, unlike in getGlassesState. The record is
    // therefore four slots, 32 bytes; leaving the 0 out would shift both the state and the value.
    uint64_t record[] = {slot(handle), 0, slot(state), slot(value)};
    return call(SCTW_CMD_GET_STYLUS_STATE, record, sizeof record);
}

int SystemClientLibrary::getStylusMotorState(SystemClientHandle handle, SCStylusMotorState* state,
                                             int32_t value)
{
    // Reading and setting the motor state use the same record shape; the command alone decides the
    // direction.
    uint64_t record[] = {slot(handle), slot(state), slot(value)};
    return call(SCTW_CMD_GET_STYLUS_MOTOR_STATE, record, sizeof record);
}

int SystemClientLibrary::setStylusMotorState(SystemClientHandle handle, const SCStylusMotorState* state,
                                             int32_t value)
{
    // The slot holds a bare address, so the const of the state is a promise of this signature and
    // is not visible in the record.
    uint64_t record[] = {slot(handle), slot(state), slot(value)};
    return call(SCTW_CMD_SET_STYLUS_MOTOR_STATE, record, sizeof record);
}

int SystemClientLibrary::getStylusLedState(SystemClientHandle handle, SCStylusLedState* state, int32_t value)
{
    uint64_t record[] = {slot(handle), slot(state), slot(value)};
    return call(SCTW_CMD_GET_STYLUS_LED_STATE, record, sizeof record);
}

int SystemClientLibrary::setStylusLedState(SystemClientHandle handle, const SCStylusLedState* state,
                                           int32_t value)
{
    // The same three slots as for the motor state, under the LED command.
    uint64_t record[] = {slot(handle), slot(state), slot(value)};
    return call(SCTW_CMD_SET_STYLUS_LED_STATE, record, sizeof record);
}

int SystemClientLibrary::getVersionCollectionState(SystemClientHandle handle, SCVersionCollectionState* state)
{
    uint64_t record[] = {slot(handle), slot(state)};
    return call(SCTW_CMD_GET_VERSION_COLLECTION_STATE, record, sizeof record);
}

int SystemClientLibrary::getSerialNumberGlassesSensors(SystemClientHandle handle, int32_t* first,
                                                       int32_t* second)
{
    // Both numbers are outputs, written through the two addresses.
    uint64_t record[] = {slot(handle), slot(first), slot(second)};
    return call(SCTW_CMD_GET_SERIAL_NUMBER_GLASSES_SENSORS, record, sizeof record);
}

int SystemClientLibrary::getSerialNumberStylusSensors(SystemClientHandle handle, int32_t* first,
                                                      int32_t* second)
{
    uint64_t record[] = {slot(handle), slot(first), slot(second)};
    return call(SCTW_CMD_GET_SERIAL_NUMBER_STYLUS_SENSORS, record, sizeof record);
}

int SystemClientLibrary::saveDebugData(SystemClientHandle handle, SCDebuggingCriteria* criteria)
{
    uint64_t record[] = {slot(handle), slot(criteria)};
    return call(SCTW_CMD_SAVE_DEBUG_DATA, record, sizeof record);
}

int SystemClientLibrary::getDisplayAngles(SystemClientHandle handle, double* first, double* second,
                                          double* third)
{
    uint64_t record[] = {slot(handle), slot(first), slot(second), slot(third)};
    return call(SCTW_CMD_GET_DISPLAY_ANGLES, record, sizeof record);
}

int SystemClientLibrary::getSerialNumber(SystemClientHandle handle, int32_t type, char* buffer, uint32_t size)
{
    // Four slots of two kinds: type and size are values, the buffer is an address. The size has to
    // describe that buffer, as nothing here compares the two.
    uint64_t record[] = {slot(handle), slot(type), slot(buffer), slot(size)};
    return call(SCTW_CMD_GET_SERIAL_NUMBER, record, sizeof record);
}

int SystemClientLibrary::addAcquiredImageHandler(SystemClientHandle handle,
                                                 const SystemClientEvents::AcquiredImageEventHandler* h)
{
    // Only the address of the handler goes into the record; this method makes no copy of it.
    uint64_t record[] = {slot(handle), slot(h)};
    return call(SCTW_CMD_ADD_ACQUIRED_IMAGE_HANDLER, record, sizeof record);
}

int SystemClientLibrary::removeAcquiredImageHandler(SystemClientHandle handle,
                                                    const SystemClientEvents::AcquiredImageEventHandler* h)
{
    // The same record as for adding, so the handler is again named by its address alone.
    uint64_t record[] = {slot(handle), slot(h)};
    return call(SCTW_CMD_REMOVE_ACQUIRED_IMAGE_HANDLER, record, sizeof record);
}

SystemClientLibrary& systemClientLibrary()
{
    // The static is set up once, even when several threads arrive together. As the object is not
    // freed, its destructor does not run at exit, and calls made late in the shutdown still find
    // it.
    static SystemClientLibrary* loader = new SystemClientLibrary; // never freed
    return *loader;
}

int scGetRuntimePath(char* buffer, int size)
{
    // Asks for the folder directly, without going through the loader, so it neither loads the
    // library nor needs it.
    return copyRuntimeFolder(buffer, size);
}

int scLoadSystemClient()
{
    // Calling this first is optional, since each command loads on demand; it lets a caller see the
    // load status by itself, which scCreateSystemClient cannot report.
    return systemClientLibrary().load();
}

SystemClientHandle scCreateSystemClient(const char* name)
{
    return systemClientLibrary().createSystemClient(name);
}
int scDestroySystemClient(SystemClientHandle* handle)
{
    // Takes the address of the caller's handle, because the value in it is replaced on success.
    return systemClientLibrary().destroySystemClient(handle);
}
int scConnectWithErrorAndFlag(SystemClientHandle handle, const char* host, uint32_t errorSize,
                              char* errorText, bool flag)
{
    return systemClientLibrary().connectWithErrorAndFlag(handle, host, errorSize, errorText, flag);
}
int scIsConnected(SystemClientHandle handle, bool* connected)
{
    return systemClientLibrary().isConnected(handle, connected);
}
int scIsServerReady(SystemClientHandle handle, uint32_t mask, bool* ready)
{
    return systemClientLibrary().isServerReady(handle, mask, ready);
}
int scResetDisplayAndService(SystemClientHandle handle, bool wait)
{
    return systemClientLibrary().resetDisplayAndService(handle, wait);
}
int scRefreshXmlSettings(SystemClientHandle handle)
{
    return systemClientLibrary().refreshXmlSettings(handle);
}
int scGetGlassesState(SystemClientHandle handle, SCGlassesState* state, int32_t value)
{
    return systemClientLibrary().getGlassesState(handle, state, value);
}
int scGetStylusState(SystemClientHandle handle, SCStylusState* state, int32_t value)
{
    // The caller passes no argument for the fixed 0 slot; the method adds it.
    return systemClientLibrary().getStylusState(handle, state, value);
}
int scGetStylusMotorState(SystemClientHandle handle, SCStylusMotorState* state, int32_t value)
{
    return systemClientLibrary().getStylusMotorState(handle, state, value);
}
int scSetStylusMotorState(SystemClientHandle handle, const SCStylusMotorState* state, int32_t value)
{
    return systemClientLibrary().setStylusMotorState(handle, state, value);
}
int scGetStylusLedState(SystemClientHandle handle, SCStylusLedState* state, int32_t value)
{
    return systemClientLibrary().getStylusLedState(handle, state, value);
}
int scSetStylusLedState(SystemClientHandle handle, const SCStylusLedState* state, int32_t value)
{
    return systemClientLibrary().setStylusLedState(handle, state, value);
}
int scGetVersionCollectionState(SystemClientHandle handle, SCVersionCollectionState* state)
{
    return systemClientLibrary().getVersionCollectionState(handle, state);
}
int scGetSerialNumberGlassesSensors(SystemClientHandle handle, int32_t* first, int32_t* second)
{
    return systemClientLibrary().getSerialNumberGlassesSensors(handle, first, second);
}
int scGetSerialNumberStylusSensors(SystemClientHandle handle, int32_t* first, int32_t* second)
{
    return systemClientLibrary().getSerialNumberStylusSensors(handle, first, second);
}
int scSaveDebugData(SystemClientHandle handle, SCDebuggingCriteria* criteria)
{
    return systemClientLibrary().saveDebugData(handle, criteria);
}
int scGetDisplayAngles(SystemClientHandle handle, double* first, double* second, double* third)
{
    return systemClientLibrary().getDisplayAngles(handle, first, second, third);
}
int scGetSerialNumber(SystemClientHandle handle, int32_t type, char* buffer, uint32_t size)
{
    return systemClientLibrary().getSerialNumber(handle, type, buffer, size);
}
int scAddAcquiredImageHandler(SystemClientHandle handle,
                              const SystemClientEvents::AcquiredImageEventHandler* h)
{
    return systemClientLibrary().addAcquiredImageHandler(handle, h);
}
int scRemoveAcquiredImageHandler(SystemClientHandle handle,
                                 const SystemClientEvents::AcquiredImageEventHandler* h)
{
    return systemClientLibrary().removeAcquiredImageHandler(handle, h);
}

} // namespace kivora::controlpanel
