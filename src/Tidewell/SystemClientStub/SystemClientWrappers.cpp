// One wrapper per command of scTidewellEntry: the record is built on the
// stack (64-bit layout, unused bytes zero) and handed to the entry with its
// exact size, which the entry checks.
#include "Tidewell/SystemClientStub/SystemClientLoader.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <cstring>
#include <type_traits>

namespace {

using namespace SystemClientEvents;
using kivora::system::LeftRightAutoDetectionListener;
using kivora::system::SystemTrackingReadyChanged;
using kivora::system::SystemVelmoraConnected;
using kivora::system::SystemVelmoraMoveDetection;

// Record::call passes this as the first argument of the entry call, ahead of the command number,
// so the wrappers built on Record share one version value.
constexpr int kApiVersion = 1;
// The move-handler commands 59 to 64 carry a target slot that the entry
// does not read.
constexpr int32_t kUnusedTarget = -1;

// Size is the exact byte count reported to the entry, so it must cover the last field plus its
// tail padding up to a multiple of 8. Fields ending at byte 20, for example, need Record<24>.
// Offsets are template arguments, which lets a field that would run past the end fail at compile
// time. Overlapping or misaligned offsets are not caught, so check a new layout by hand.
template <size_t Size> class Record {
public:
    // The width of the field comes from the type of the argument, not from the offset. An int32_t
    // fills 4 bytes and a pointer 8, so changing a wrapper's parameter type changes its record. In
    // Record<16>, put<12> with an int32_t ends at 12 + 4 = 16 and compiles, while an 8-byte value
    // there would end at 20 and be rejected. Returning the record itself is what allows the
    // chained calls.
    template <size_t Offset, typename T> Record& put(T value)
    {
        static_assert(Offset + sizeof(T) <= Size, "field outside the record");
        static_assert(std::is_trivially_copyable_v<T>);
        // Copying bytes avoids writing through a cast pointer into a char array, which the
        // aliasing rules would not allow.
        std::memcpy(m_bytes + Offset, &value, sizeof value);
        return *this;
    }
    // The parameter type matters for handle(nullptr): the null is converted to SystemClientHandle
    // before put deduces T, so the slot gets a real null handle rather than a nullptr_t.
    Record& handle(SystemClientHandle handle) { return put<0>(handle); }

    // T can't be deduced here and has to be named by the caller. Before call() this returns what
    // put stored, or zero; after it, whatever the entry left in the slot. T should match the type
    // that was put at the same offset.
    template <size_t Offset, typename T> T get() const
    {
        static_assert(Offset + sizeof(T) <= Size, "field outside the record");
        T value;
        std::memcpy(&value, m_bytes + Offset, sizeof value);
        return value;
    }

    // The entry is looked up on each call, so no wrapper needs a separate loading step. Without an
    // entry the record is never handed over and the caller gets the status that loadedEntry left
    // behind. That status starts as SCTW_OK, so loadedEntry has to set an error whenever it
    // returns null, or the failure would read as success.
    int call(unsigned command)
    {
        int status = SCTW_OK;
        const scTidewellEntryFunction entry = kivora::systemclientstub::loadedEntry(status);
        if (!entry)
            return status;
        // The entry gets the address of this object's own bytes, not a copy, so a result it writes
        // into the record can be read with get afterwards. The record dies with the wrapper, so
        // its address is good for the duration of the call and no longer.
        return entry(kApiVersion, command, m_bytes, Size);
    }

private:
    // The initializer zeroes the gaps that put never touches. With an int32_t at 8 and a pointer
    // at 16, bytes 12 to 15 stay 0 instead of carrying stack garbage. The alignment lets 8-byte
    // fields at multiples of 8 be read in place.
    alignas(8) unsigned char m_bytes[Size] = {};
};

// {handle}
int handleOnly(unsigned command, SystemClientHandle handle)
{
    // The temporary record lives until the end of the full expression, so the reference returned
    // by handle() is still valid when call() runs. The other one-line chains depend on this too.
    return Record<8>().handle(handle).call(command);
}

// {handle; pointer}
template <typename T> int handleAndPointer(unsigned command, SystemClientHandle handle, T* pointer)
{
    // T may be const, so getters and setters share this helper; the constness is gone once the
    // address is in the record. The pointer is neither checked nor dereferenced here, and a null
    // one travels on to the entry.
    Record<16> record;
    record.handle(handle).put<8>(pointer);
    return record.call(command);
}

// {handle; pointer; i32 passed on}
template <typename T>
int pointerAndLast(unsigned command, SystemClientHandle handle, T* pointer, int32_t last)
{
    // The fields end at 16 + 4 = 20, and the size is rounded up to 24. Bytes 20 to 23 stay zero.
    Record<24> record;
    record.handle(handle).put<8>(pointer);
    record.put<16>(last);
    return record.call(command);
}

// {handle; pointer to the wrapper's copy of the flag}
int flagCommand(unsigned command, SystemClientHandle handle, bool flag)
{
    // The record carries the address of this local, not the flag itself. The local outlives the
    // nested call, which is as long as the pointer may be used.
    const bool copy = flag;
    return handleAndPointer(command, handle, &copy);
}

// {handle; i32 -1; delegate*}
int moveHandlerCommand(unsigned command, SystemClientHandle handle, const MoveEventHandler* handler)
{
    // This is the same layout that scAddMoveHandler builds, with the target slot filled by the
    // constant. Leaving the slot out would shift the handler from 16 to 8 and change the record
    // size.
    return Record<24>().handle(handle).put<8>(kUnusedTarget).put<16>(handler).call(command);
}

// {handle; u32 effect; i32 passed on}, packed.
int effectCommand(unsigned command, SystemClientHandle handle, uint32_t effect, int32_t last)
{
    // Two 4-byte fields sit side by side at 8 and 12, filling the 16 bytes without a gap. Widening
    // either one would break the layout: an 8-byte effect would overlap the field at 12.
    return Record<16>().handle(handle).put<8>(effect).put<12>(last).call(command);
}

// {handle; bool*; u32*; double*}
int leftRightCommand(unsigned command, SystemClientHandle handle, bool* found, uint32_t* side,
                     double* seconds)
{
    // The three pointers follow the handle at 8-byte steps: 8, 16 and 24, ending at 32. Results
    // come back through them, while the return value is a status.
    return Record<32>().handle(handle).put<8>(found).put<16>(side).put<24>(seconds).call(command);
}

// {handle; const char* options; u32 error size; char* error text; bool flag}
int connectCommand(unsigned command, SystemClientHandle handle, const char* options, uint32_t errorSize,
                   char* errorText, bool flag)
{
    // The three connect commands share this 40-byte shape. The error size takes bytes 16 to 19,
    // and the text pointer starts at the next multiple of 8, which is 24. The flag is a single
    // byte at 32, so 33 to 39 stay zero. Unlike in flagCommand, the flag is stored in the record
    // itself.
    return Record<40>()
        .handle(handle)
        .put<8>(options)
        .put<16>(errorSize)
        .put<24>(errorText)
        .put<32>(flag)
        .call(command);
}

} // namespace

// The new handle comes back inside the record instead of through a pointer argument. A missing
// entry, a failing command and an invalid handle all end as nullptr, so the caller can't tell them
// apart and gets no status.
SystemClientHandle scCreateSystemClient(const char* name)
{
    Record<16> record;
    record.handle(nullptr).put<8>(name);
    if (record.call(SCTW_CMD_CREATE_SYSTEM_CLIENT) != SCTW_OK)
        return nullptr;
    // Offset 0 went in as a null handle, and on success the entry's result is read from the same
    // slot.
    const auto handle = record.get<0, SystemClientHandle>();
    // A success status alone is not enough; the returned handle must also pass the validity check
    // before a caller sees it.
    return scIsValidHandle(handle) ? handle : nullptr;
}

// The handle goes in by value, so the caller's variable keeps its old value whatever the status;
// clearing it is up to the caller.
int scDestroySystemClient(SystemClientHandle handle)
{
    return handleOnly(SCTW_CMD_DESTROY_SYSTEM_CLIENT, handle);
}

// No error text is requested: the size is 0 and the buffer null, but both slots remain so that the
// record keeps its 40 bytes.
int scConnect(SystemClientHandle handle, const char* options)
{
    return connectCommand(SCTW_CMD_CONNECT, handle, options, 0, nullptr, false);
}

int scConnectWithError(SystemClientHandle handle, const char* options, uint32_t errorSize, char* errorText)
{
    return connectCommand(SCTW_CMD_CONNECT_WITH_ERROR, handle, options, errorSize, errorText, false);
}

// This is the one connect wrapper that forwards the caller's flag; the other two send false in
// that slot.
int scConnectWithErrorAndFlag(SystemClientHandle handle, const char* options, uint32_t errorSize,
                              char* errorText, bool flag)
{
    return connectCommand(SCTW_CMD_CONNECT_WITH_ERROR_AND_FLAG, handle, options, errorSize, errorText, flag);
}

int scDisconnect(SystemClientHandle handle)
{
    return handleOnly(SCTW_CMD_DISCONNECT, handle);
}

// The answer arrives through the pointer and the return value is a status, so test the status
// against SCTW_OK before using the bool.
int scIsConnected(SystemClientHandle handle, bool* connected)
{
    return handleAndPointer(SCTW_CMD_IS_CONNECTED, handle, connected);
}

// The flags are stored by value in bytes 8 to 11. The gap up to 16 keeps the result pointer
// aligned.
int scIsServerReady(SystemClientHandle handle, uint32_t flags, bool* ready)
{
    return Record<24>().handle(handle).put<8>(flags).put<16>(ready).call(SCTW_CMD_IS_SERVER_READY);
}

int scIsHardwarePresent(SystemClientHandle handle, bool* present, bool* detectionIncomplete)
{
    return Record<24>()
        .handle(handle)
        .put<8>(present)
        .put<16>(detectionIncomplete)
        .call(SCTW_CMD_IS_HARDWARE_PRESENT);
}

// There is no client here, yet the handle slot is kept and filled with null. The record therefore
// has the same layout as in scIsHardwarePresent.
int scIsLocalHardwarePresent(bool* present, bool* detectionIncomplete)
{
    return Record<24>()
        .handle(nullptr)
        .put<8>(present)
        .put<16>(detectionIncomplete)
        .call(SCTW_CMD_IS_LOCAL_HARDWARE_PRESENT);
}

int scBeginLeftRightDetection(SystemClientHandle handle, bool* sent)
{
    return handleAndPointer(SCTW_CMD_BEGIN_LEFT_RIGHT_DETECTION, handle, sent);
}

int scEndLeftRightDetection(SystemClientHandle handle, bool* found, uint32_t* side, double* seconds)
{
    return leftRightCommand(SCTW_CMD_END_LEFT_RIGHT_DETECTION, handle, found, side, seconds);
}

// The record is identical to the one in scEndLeftRightDetection, and the command number alone
// tells the two requests apart.
int scGetLeftRightDetectionState(SystemClientHandle handle, bool* found, uint32_t* side, double* seconds)
{
    return leftRightCommand(SCTW_CMD_GET_LEFT_RIGHT_DETECTION_STATE, handle, found, side, seconds);
}

// The stub keeps no list of listeners and takes no ownership. It passes the address on, so the
// caller manages the object's lifetime.
int scAddLeftRightAutoDetectionListener(SystemClientHandle handle, LeftRightAutoDetectionListener* listener)
{
    return handleAndPointer(SCTW_CMD_ADD_LEFT_RIGHT_AUTO_DETECTION_LISTENER, handle, listener);
}

int scRemoveLeftRightAutoDetectionListener(SystemClientHandle handle,
                                           LeftRightAutoDetectionListener* listener)
{
    return handleAndPointer(SCTW_CMD_REMOVE_LEFT_RIGHT_AUTO_DETECTION_LISTENER, handle, listener);
}

int scAddVelmoraMoveHandler(SystemClientHandle handle, SystemVelmoraMoveDetection* handler)
{
    return handleAndPointer(SCTW_CMD_ADD_VELMORA_MOVE_HANDLER, handle, handler);
}

int scRemoveVelmoraMoveHandler(SystemClientHandle handle, SystemVelmoraMoveDetection* handler)
{
    return handleAndPointer(SCTW_CMD_REMOVE_VELMORA_MOVE_HANDLER, handle, handler);
}

int scAddVelmoraConnectedHandler(SystemClientHandle handle, SystemVelmoraConnected* handler)
{
    return handleAndPointer(SCTW_CMD_ADD_VELMORA_CONNECTED_HANDLER, handle, handler);
}

int scRemoveVelmoraConnectedHandler(SystemClientHandle handle, SystemVelmoraConnected* handler)
{
    return handleAndPointer(SCTW_CMD_REMOVE_VELMORA_CONNECTED_HANDLER, handle, handler);
}

int scAddTrackingReadyHandler(SystemClientHandle handle, SystemTrackingReadyChanged* handler)
{
    return handleAndPointer(SCTW_CMD_ADD_TRACKING_READY_HANDLER, handle, handler);
}

int scRemoveTrackingReadyHandler(SystemClientHandle handle, SystemTrackingReadyChanged* handler)
{
    return handleAndPointer(SCTW_CMD_REMOVE_TRACKING_READY_HANDLER, handle, handler);
}

// The flag travels by address through flagCommand, as in the three reset and restart wrappers
// below.
int scResetDisplay(SystemClientHandle handle, bool wait)
{
    return flagCommand(SCTW_CMD_RESET_DISPLAY, handle, wait);
}

int scResetTracking(SystemClientHandle handle, bool wait)
{
    return flagCommand(SCTW_CMD_RESET_TRACKING, handle, wait);
}

int scRestartService(SystemClientHandle handle, bool wait)
{
    return flagCommand(SCTW_CMD_RESTART_SERVICE, handle, wait);
}

int scResetDisplayAndService(SystemClientHandle handle, bool wait)
{
    return flagCommand(SCTW_CMD_RESET_DISPLAY_AND_SERVICE, handle, wait);
}

int scRefreshXmlSettings(SystemClientHandle handle)
{
    return handleOnly(SCTW_CMD_REFRESH_XML_SETTINGS, handle);
}

// The target at 8 takes 4 bytes and the state pointer starts at 16. The last field ends at 28, so
// the record is rounded up to 32.
int scGetPoseState(SystemClientHandle handle, int32_t target, SCStylusState* state, int32_t reserved)
{
    return Record<32>().handle(handle).put<8>(target).put<16>(state).put<24>(reserved).call(
        SCTW_CMD_GET_POSE_STATE);
}

int scGetGlassesState(SystemClientHandle handle, SCGlassesState* state, int32_t reserved)
{
    return pointerAndLast(SCTW_CMD_GET_GLASSES_STATE, handle, state, reserved);
}

// This uses the 32-byte layout of scGetPoseState with 0 in the target slot, so pointerAndLast,
// which has no such slot, would not fit. Writing int32_t{0} fixes the field width at 4 bytes.
int scGetStylusState(SystemClientHandle handle, SCStylusState* state, int32_t reserved)
{
    return Record<32>()
        .handle(handle)
        .put<8>(int32_t{0})
        .put<16>(state)
        .put<24>(reserved)
        .call(SCTW_CMD_GET_STYLUS_STATE);
}

int scGetSecondaryState(SystemClientHandle handle, SCGlassesState* state, int32_t reserved)
{
    return pointerAndLast(SCTW_CMD_GET_SECONDARY_STATE, handle, state, reserved);
}

int scGetUsingSecondaryInputDevice(SystemClientHandle handle, bool* usingSecondary)
{
    return handleAndPointer(SCTW_CMD_GET_USING_SECONDARY_INPUT_DEVICE, handle, usingSecondary);
}

// The button index is an input stored by value between the output pointers. It takes bytes 16 to
// 19, and the last field ends at 44, giving a 48-byte record.
int scIsStylusButtonPressed(SystemClientHandle handle, bool* pressed, uint32_t buttonId,
                            uint32_t* buttonCount, uint32_t* buttonBits, int32_t reserved)
{
    return Record<48>()
        .handle(handle)
        .put<8>(pressed)
        .put<16>(buttonId)
        .put<24>(buttonCount)
        .put<32>(buttonBits)
        .put<40>(reserved)
        .call(SCTW_CMD_IS_STYLUS_BUTTON_PRESSED);
}

int scGetStylusMotorState(SystemClientHandle handle, SCStylusMotorState* state, int32_t reserved)
{
    return pointerAndLast(SCTW_CMD_GET_STYLUS_MOTOR_STATE, handle, state, reserved);
}

// The record is the same as for the getter. The const in the signature is a promise to C++ callers
// and is not visible in the bytes handed over.
int scSetStylusMotorState(SystemClientHandle handle, const SCStylusMotorState* state, int32_t reserved)
{
    return pointerAndLast(SCTW_CMD_SET_STYLUS_MOTOR_STATE, handle, state, reserved);
}

int scStartStylusMotorEffect(SystemClientHandle handle, uint32_t effect, int32_t reserved)
{
    return effectCommand(SCTW_CMD_START_STYLUS_MOTOR_EFFECT, handle, effect, reserved);
}

int scGetStylusLedState(SystemClientHandle handle, SCStylusLedState* state, int32_t reserved)
{
    return pointerAndLast(SCTW_CMD_GET_STYLUS_LED_STATE, handle, state, reserved);
}

int scSetStylusLedState(SystemClientHandle handle, const SCStylusLedState* state, int32_t reserved)
{
    return pointerAndLast(SCTW_CMD_SET_STYLUS_LED_STATE, handle, state, reserved);
}

int scGetStylusTapState(SystemClientHandle handle, bool* pressed, int32_t reserved)
{
    return pointerAndLast(SCTW_CMD_GET_STYLUS_TAP_STATE, handle, pressed, reserved);
}

// The position, pressed and timestamp pointers sit at 8, 16 and 24. The trailing integer ends at
// 36, which rounds up to 40.
int scGetStylusSliderState(SystemClientHandle handle, double* position, bool* pressed, double* timestamp,
                           int32_t reserved)
{
    return Record<40>()
        .handle(handle)
        .put<8>(position)
        .put<16>(pressed)
        .put<24>(timestamp)
        .put<32>(reserved)
        .call(SCTW_CMD_GET_STYLUS_SLIDER_STATE);
}

int scGetVersionCollectionState(SystemClientHandle handle, SCVersionCollectionState* state)
{
    return handleAndPointer(SCTW_CMD_GET_VERSION_COLLECTION_STATE, handle, state);
}

int scGetSerialNumberGlassesSensors(SystemClientHandle handle, int32_t* left, int32_t* right)
{
    return Record<24>().handle(handle).put<8>(left).put<16>(right).call(
        SCTW_CMD_GET_SERIAL_NUMBER_GLASSES_SENSORS);
}

int scGetSerialNumberStylusSensors(SystemClientHandle handle, int32_t* left, int32_t* right)
{
    return Record<24>().handle(handle).put<8>(left).put<16>(right).call(
        SCTW_CMD_GET_SERIAL_NUMBER_STYLUS_SENSORS);
}

int scGetStylusVersion(SystemClientHandle handle, SCStylusHardwareVersionState* version)
{
    return handleAndPointer(SCTW_CMD_GET_STYLUS_VERSION, handle, version);
}

int scSaveDebugData(SystemClientHandle handle, SCDebuggingCriteria* criteria)
{
    return handleAndPointer(SCTW_CMD_SAVE_DEBUG_DATA, handle, criteria);
}

int scGetDisplayAngles(SystemClientHandle handle, double* roll, double* pitch, double* yaw)
{
    return Record<32>().handle(handle).put<8>(roll).put<16>(pitch).put<24>(yaw).call(
        SCTW_CMD_GET_DISPLAY_ANGLES);
}

// This command has no handle, so the result pointer itself occupies offset 0 and the record is 8
// bytes long.
int scGetNumKivoraEdidStrings(size_t* count)
{
    return Record<8>().put<0>(count).call(SCTW_CMD_GET_NUM_KIVORA_EDID_STRINGS);
}

// Without a handle, the index takes the first slot. Both size_t values fill 8 bytes in the 64-bit
// layout, so the three fields make exactly 24.
int scGetKivoraEdidStringByIndex(size_t index, char* buffer, size_t bufferSize)
{
    return Record<24>()
        .put<0>(index)
        .put<8>(buffer)
        .put<16>(bufferSize)
        .call(SCTW_CMD_GET_KIVORA_EDID_STRING_BY_INDEX);
}

int scGetFirstKivoraSerialNumber(SystemClientHandle handle, uint32_t* serialNumber)
{
    return handleAndPointer(SCTW_CMD_GET_FIRST_KIVORA_SERIAL_NUMBER, handle, serialNumber);
}

int scGetGlassesSensorExposure(SystemClientHandle handle, int32_t* exposure)
{
    return handleAndPointer(SCTW_CMD_GET_GLASSES_SENSOR_EXPOSURE, handle, exposure);
}

// The setter takes a pointer like the getter, so the caller's variable must stay valid until the
// call returns.
int scSetGlassesSensorExposure(SystemClientHandle handle, const int32_t* exposure)
{
    return handleAndPointer(SCTW_CMD_SET_GLASSES_SENSOR_EXPOSURE, handle, exposure);
}

int scGetStylusSensorExposure(SystemClientHandle handle, int32_t* exposure)
{
    return handleAndPointer(SCTW_CMD_GET_STYLUS_SENSOR_EXPOSURE, handle, exposure);
}

int scSetStylusSensorExposure(SystemClientHandle handle, const int32_t* exposure)
{
    return handleAndPointer(SCTW_CMD_SET_STYLUS_SENSOR_EXPOSURE, handle, exposure);
}

// The cast pins the type field to 4 bytes whatever the enum's underlying type is. The buffer size
// is a uint32_t here, so it fills 24 to 27 and leaves zeros up to 32, unlike the size_t in
// scGetKivoraEdidStringByIndex.
int scGetSerialNumber(SystemClientHandle handle, SCSerialNumberType type, char* buffer, uint32_t bufferSize)
{
    return Record<32>()
        .handle(handle)
        .put<8>(static_cast<int32_t>(type))
        .put<16>(buffer)
        .put<24>(bufferSize)
        .call(SCTW_CMD_GET_SERIAL_NUMBER);
}

int scGetStylusTapHoldThreshold(SystemClientHandle handle, double* threshold)
{
    return handleAndPointer(SCTW_CMD_GET_STYLUS_TAP_HOLD_THRESHOLD, handle, threshold);
}

int scSetStylusTapHoldThreshold(SystemClientHandle handle, double threshold)
{
    // Callers pass the threshold by value but the record holds a pointer, so a local supplies an
    // address that lasts through the call.
    const double copy = threshold;
    return handleAndPointer(SCTW_CMD_SET_STYLUS_TAP_HOLD_THRESHOLD, handle, &copy);
}

int scGetMoveEventThreshold(SystemClientHandle handle, SCMoveEventThresholdState* thresholds)
{
    return handleAndPointer(SCTW_CMD_GET_MOVE_EVENT_THRESHOLD, handle, thresholds);
}

int scSetMoveEventThreshold(SystemClientHandle handle, const SCMoveEventThresholdState* thresholds)
{
    return handleAndPointer(SCTW_CMD_SET_MOVE_EVENT_THRESHOLD, handle, thresholds);
}

// The caller's target goes into the slot that moveHandlerCommand fills with -1. Otherwise the
// 24-byte record is the same.
int scAddMoveHandler(SystemClientHandle handle, int32_t target, const MoveEventHandler* handler)
{
    return Record<24>().handle(handle).put<8>(target).put<16>(handler).call(SCTW_CMD_ADD_MOVE_HANDLER);
}

int scRemoveMoveHandler(SystemClientHandle handle, int32_t target, const MoveEventHandler* handler)
{
    return Record<24>().handle(handle).put<8>(target).put<16>(handler).call(SCTW_CMD_REMOVE_MOVE_HANDLER);
}

int scAddGlassesMoveHandler(SystemClientHandle handle, const MoveEventHandler* handler)
{
    return moveHandlerCommand(SCTW_CMD_ADD_GLASSES_MOVE_HANDLER, handle, handler);
}

int scRemoveGlassesMoveHandler(SystemClientHandle handle, const MoveEventHandler* handler)
{
    return moveHandlerCommand(SCTW_CMD_REMOVE_GLASSES_MOVE_HANDLER, handle, handler);
}

int scAddStylusMoveHandler(SystemClientHandle handle, const MoveEventHandler* handler)
{
    return moveHandlerCommand(SCTW_CMD_ADD_STYLUS_MOVE_HANDLER, handle, handler);
}

int scRemoveStylusMoveHandler(SystemClientHandle handle, const MoveEventHandler* handler)
{
    return moveHandlerCommand(SCTW_CMD_REMOVE_STYLUS_MOVE_HANDLER, handle, handler);
}

int scAddSecondaryMoveHandler(SystemClientHandle handle, const MoveEventHandler* handler)
{
    return moveHandlerCommand(SCTW_CMD_ADD_SECONDARY_MOVE_HANDLER, handle, handler);
}

int scRemoveSecondaryMoveHandler(SystemClientHandle handle, const MoveEventHandler* handler)
{
    return moveHandlerCommand(SCTW_CMD_REMOVE_SECONDARY_MOVE_HANDLER, handle, handler);
}

// The button, tap, slider and image handler pairs: {handle; delegate*}.
#define KV_STUB_HANDLER_WRAPPER(Name, Command, Delegate)                                                     \
    int Name(SystemClientHandle handle, const Delegate* handler)                                             \
    {                                                                                                        \
        return handleAndPointer(Command, handle, handler);                                                   \
    }

// Each line defines one exported function. The delegate type affects the signature only, since the
// record is a handle and an address in each case. The command is a plain number to the compiler,
// so a name paired with the wrong command, or an add paired with a remove, would still build;
// check both when adding a line.
KV_STUB_HANDLER_WRAPPER(scAddButtonPressHandler, SCTW_CMD_ADD_BUTTON_PRESS_HANDLER, ButtonEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveButtonPressHandler, SCTW_CMD_REMOVE_BUTTON_PRESS_HANDLER, ButtonEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddButtonReleaseHandler, SCTW_CMD_ADD_BUTTON_RELEASE_HANDLER, ButtonEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveButtonReleaseHandler, SCTW_CMD_REMOVE_BUTTON_RELEASE_HANDLER,
                        ButtonEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddButtonClickHandler, SCTW_CMD_ADD_BUTTON_CLICK_HANDLER, ButtonEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveButtonClickHandler, SCTW_CMD_REMOVE_BUTTON_CLICK_HANDLER, ButtonEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddButtonDoubleClickHandler, SCTW_CMD_ADD_BUTTON_DOUBLE_CLICK_HANDLER,
                        ButtonEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveButtonDoubleClickHandler, SCTW_CMD_REMOVE_BUTTON_DOUBLE_CLICK_HANDLER,
                        ButtonEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusPressHandler, SCTW_CMD_ADD_STYLUS_PRESS_HANDLER, TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusPressHandler, SCTW_CMD_REMOVE_STYLUS_PRESS_HANDLER, TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusReleaseHandler, SCTW_CMD_ADD_STYLUS_RELEASE_HANDLER, TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusReleaseHandler, SCTW_CMD_REMOVE_STYLUS_RELEASE_HANDLER, TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusHoldHandler, SCTW_CMD_ADD_STYLUS_HOLD_HANDLER, TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusHoldHandler, SCTW_CMD_REMOVE_STYLUS_HOLD_HANDLER, TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusSingleTapHandler, SCTW_CMD_ADD_STYLUS_SINGLE_TAP_HANDLER, TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusSingleTapHandler, SCTW_CMD_REMOVE_STYLUS_SINGLE_TAP_HANDLER,
                        TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusDoubleTapHandler, SCTW_CMD_ADD_STYLUS_DOUBLE_TAP_HANDLER, TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusDoubleTapHandler, SCTW_CMD_REMOVE_STYLUS_DOUBLE_TAP_HANDLER,
                        TapEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusSliderPressHandler, SCTW_CMD_ADD_STYLUS_SLIDER_PRESS_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusSliderPressHandler, SCTW_CMD_REMOVE_STYLUS_SLIDER_PRESS_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusSliderReleaseHandler, SCTW_CMD_ADD_STYLUS_SLIDER_RELEASE_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusSliderReleaseHandler, SCTW_CMD_REMOVE_STYLUS_SLIDER_RELEASE_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusSliderHoldHandler, SCTW_CMD_ADD_STYLUS_SLIDER_HOLD_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusSliderHoldHandler, SCTW_CMD_REMOVE_STYLUS_SLIDER_HOLD_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusSliderSingleTapHandler, SCTW_CMD_ADD_STYLUS_SLIDER_SINGLE_TAP_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusSliderSingleTapHandler,
                        SCTW_CMD_REMOVE_STYLUS_SLIDER_SINGLE_TAP_HANDLER, SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusSliderDoubleTapHandler, SCTW_CMD_ADD_STYLUS_SLIDER_DOUBLE_TAP_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusSliderDoubleTapHandler,
                        SCTW_CMD_REMOVE_STYLUS_SLIDER_DOUBLE_TAP_HANDLER, SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddStylusSliderMoveHandler, SCTW_CMD_ADD_STYLUS_SLIDER_MOVE_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveStylusSliderMoveHandler, SCTW_CMD_REMOVE_STYLUS_SLIDER_MOVE_HANDLER,
                        SliderEventHandler)
KV_STUB_HANDLER_WRAPPER(scAddAcquiredImageHandler, SCTW_CMD_ADD_ACQUIRED_IMAGE_HANDLER,
                        AcquiredImageEventHandler)
KV_STUB_HANDLER_WRAPPER(scRemoveAcquiredImageHandler, SCTW_CMD_REMOVE_ACQUIRED_IMAGE_HANDLER,
                        AcquiredImageEventHandler)

#undef KV_STUB_HANDLER_WRAPPER

int scSetStylusSliderMoveEventDistanceThreshold(SystemClientHandle handle, double threshold)
{
    // Here the double itself is stored in the record at 8 to 15, whereas
    // scSetStylusTapHoldThreshold stores the address of one.
    return Record<16>().handle(handle).put<8>(threshold).call(
        SCTW_CMD_SET_STYLUS_SLIDER_MOVE_EVENT_DISTANCE_THRESHOLD);
}

// The value slot works in both directions: it is filled before the call and read back after it.
// With a null threshold the command still runs and its status is returned, but the value is
// dropped.
int scGetStylusSliderMoveEventDistanceThreshold(SystemClientHandle handle, double* threshold)
{
    Record<16> record;
    // The caller's current value is read and sent in, so the variable must be initialized before
    // the call. A null pointer sends 0.0 instead.
    record.handle(handle).put<8>(threshold ? *threshold : 0.0);
    const int status = record.call(SCTW_CMD_GET_STYLUS_SLIDER_MOVE_EVENT_DISTANCE_THRESHOLD);
    // The result is copied out on success only, so after a failure the caller's variable still
    // holds what it held before.
    if (status == SCTW_OK && threshold)
        *threshold = record.get<8, double>();
    return status;
}

// No handle is sent, so the five pointers start at offset 0 and fill 5 * 8 = 40 bytes. Their order
// in the record follows the parameter list.
int scGetSystemClientVersion(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision,
                             int32_t* buildNumber)
{
    return Record<40>()
        .put<0>(major)
        .put<8>(minor)
        .put<16>(build)
        .put<24>(revision)
        .put<32>(buildNumber)
        .call(SCTW_CMD_GET_SYSTEM_CLIENT_VERSION);
}

// The buffer address takes the slot where most records carry the handle, and its size as a size_t
// fills bytes 8 to 15.
int scGetSystemClientPath(char* buffer, size_t bufferSize)
{
    return Record<16>().put<0>(buffer).put<8>(bufferSize).call(SCTW_CMD_GET_SYSTEM_CLIENT_PATH);
}

// The record matches scStartStylusMotorEffect byte for byte, so the command number is what selects
// the raw variant.
int scStartStylusMotorRawEffect(SystemClientHandle handle, uint32_t effect, int32_t reserved)
{
    return effectCommand(SCTW_CMD_START_STYLUS_MOTOR_RAW_EFFECT, handle, effect, reserved);
}
