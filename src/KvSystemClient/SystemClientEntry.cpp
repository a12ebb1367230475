// The flat entry of the system client library. Each command checks its
// record (size, then null record, then handle) and calls one method of the
// class API. Handles are checked against the set of clients this entry
// made and has not destroyed, so a stale or foreign handle gets
// SCTW_ERROR_INVALID_HANDLE instead of reaching freed memory.
#include "KvSystemClient/SystemClientEntry.h"

#include "KvClientBase/ByteFields.h"
#include "KvSystemClient/SystemClient.h"

#include <cstring>
#include <mutex>
#include <set>

using kivora::system::SystemClient;
using kivora::system::SystemClientFactory;

namespace {

// Guards the set of handles and nothing else. It is not held while a command runs, so a long call
// on one client does not hold up handle checks for another.
std::mutex g_handlesMutex;
// The set is a local static, so it is built on first use, whatever order the library's globals are
// initialised in. Callers must hold g_handlesMutex for as long as they use the returned reference.
std::set<SystemClient*>& liveHandles()
{
    static std::set<SystemClient*> handles;
    return handles;
}

// Compares the pointer's value and never follows it, so it can be asked about an address whose
// object is gone.
bool isLive(SystemClient* client)
{
    std::lock_guard lock(g_handlesMutex);
    return liveHandles().count(client) != 0;
}

// Offsets are in bytes from the start of the record, and T decides how many bytes are read. It
// must match the width of the slot.
template <typename T> T valueAt(const uint8_t* record, size_t offset)
{
    return mvr::loadField<T>(record, offset);
}

// T is normally deduced from the value, so the value's type sets how many bytes are written. Name
// T explicitly when passing a literal.
template <typename T> void storeAt(uint8_t* record, size_t offset, const T& value)
{
    mvr::storeField(record, offset, value);
}

// A pointer slot is read as an integer of pointer width and then converted. The offsets and sizes
// in the table assume 8-byte pointers: a handle at +0 and one pointer at +8 make the 16-byte
// record.
template <typename T> T* pointerAt(const uint8_t* record, size_t offset)
{
    return reinterpret_cast<T*>(valueAt<uintptr_t>(record, offset));
}

// A command whose result goes into the record: its status is 0 unless it
// has a failure status of its own.
int status(bool ok, int failure)
{
    // The failure code comes from the caller, so connecting can report SCTW_ERROR_CONNECT_FAILED
    // while the other commands report SCTW_ERROR_CALL_FAILED.
    return ok ? SCTW_OK : failure;
}

// Used where false is a valid answer and not a failed call, as with isConnected: the caller gets
// SCTW_OK and reads the bool from its own variable.
constexpr int kNone = SCTW_OK;  // the method's result only goes into the record

// One row of the dispatch table, found by command number. Rows with a size of 0 belong to commands
// that the entry answers before it looks at the table.
struct Command {
    size_t size;       // 0: not checked
    bool handle;       // slot +0 holds a client
    // A plain function pointer, so a lambda in the table must not capture anything. It stays null
    // for the commands that never run through the table.
    int (*run)(SystemClient* client, uint8_t* record);
};

// Pointer slots the command reads or writes must not be null.
#define NEED(p)                            \
    do {                                   \
        if (!(p))                          \
            return SCTW_ERROR_NULL_RECORD; \
    } while (0)

// Naming the delegate type first fixes the exact signature of the method that follows, so a table
// row that pairs a slider delegate with a tap method does not compile.
template <typename Delegate> using HandlerCall = bool (SystemClient::*)(const Delegate&);

// Handler commands: +8 (or +16) points to a delegate value.
template <typename Delegate, HandlerCall<Delegate> Method, size_t Offset>
int handlerCommand(SystemClient* client, uint8_t* record)
{
    // Offset is 8 for the 16-byte records. The glasses, stylus and secondary move rows use 16 with
    // 24-byte records, and for those the slot at +8 is not read.
    const Delegate* handler = pointerAt<const Delegate>(record, Offset);
    NEED(handler);
    return status((client->*Method)(*handler), SCTW_ERROR_CALL_FAILED);
}

// The listener is an object known by its address, so the pointer itself is the argument. There is
// no null check here, and a null listener reaches the method as it is.
template <typename Listener, bool (SystemClient::*Method)(Listener*)>
int listenerCommand(SystemClient* client, uint8_t* record)
{
    return status((client->*Method)(pointerAt<Listener>(record, 8)), SCTW_ERROR_CALL_FAILED);
}

// The flag is not stored in the record: +8 holds a pointer to a bool of the caller, which is why a
// null there is an error and not a false.
template <bool (SystemClient::*Method)(bool)> int waitCommand(SystemClient* client, uint8_t* record)
{
    const bool* wait = pointerAt<const bool>(record, 8);
    NEED(wait);
    return status((client->*Method)(*wait), SCTW_ERROR_CALL_FAILED);
}

// Serves both the end and the state query, which share one 32-byte record: the handle, then three
// result pointers at +8, +16 and +24.
template <bool (SystemClient::*Method)(bool&, uint32_t&, double&)>
int leftRightStateCommand(SystemClient* client, uint8_t* record)
{
    bool* found = pointerAt<bool>(record, 8);
    uint32_t* side = pointerAt<uint32_t>(record, 16);
    double* seconds = pointerAt<double>(record, 24);
    // All three pointers are tested before the call, so a record with one missing slot changes
    // nothing in the client or in the caller's variables.
    NEED(found && side && seconds);
    return status((client->*Method)(*found, *side, *seconds), SCTW_ERROR_CALL_FAILED);
}

// The 24-byte record is the handle, the state pointer at +8 and a 32-bit reserved value at +16.
// The last four bytes are padding and are not read.
template <typename State, bool (SystemClient::*Method)(State&, int)>
int stateCommand(SystemClient* client, uint8_t* record)
{
    State* state = pointerAt<State>(record, 8);
    NEED(state);
    return status((client->*Method)(*state, valueAt<int32_t>(record, 16)), SCTW_ERROR_CALL_FAILED);
}

// The same record as stateCommand, but the state is input. It is separate because a pointer to a
// method taking a const State& is a different template argument type.
template <typename State, bool (SystemClient::*Method)(const State&, int)>
int setStateCommand(SystemClient* client, uint8_t* record)
{
    const State* state = pointerAt<const State>(record, 8);
    NEED(state);
    return status((client->*Method)(*state, valueAt<int32_t>(record, 16)), SCTW_ERROR_CALL_FAILED);
}

// The left value goes through the pointer at +8 and the right one through +16. Both are required,
// even if the caller wants just one of them.
template <bool (SystemClient::*Method)(int&, int&)> int serialPairCommand(SystemClient* client, uint8_t* record)
{
    int* left = pointerAt<int>(record, 8);
    int* right = pointerAt<int>(record, 16);
    NEED(left && right);
    return status((client->*Method)(*left, *right), SCTW_ERROR_CALL_FAILED);
}

template <bool (SystemClient::*Method)(int&)> int exposureGetCommand(SystemClient* client, uint8_t* record)
{
    int* value = pointerAt<int>(record, 8);
    NEED(value);
    return status((client->*Method)(*value), SCTW_ERROR_CALL_FAILED);
}

// The new exposure is read through a pointer, as in the get command, so both directions use the
// same 16-byte record. No range is checked here; the number goes to the method unchanged.
template <bool (SystemClient::*Method)(const int&)> int exposureSetCommand(SystemClient* client, uint8_t* record)
{
    const int* value = pointerAt<const int>(record, 8);
    NEED(value);
    return status((client->*Method)(*value), SCTW_ERROR_CALL_FAILED);
}

// Both arguments lie in the record itself, packed as two 32-bit values at +8 and +12. That fills
// the 16 bytes with no pointer to test, so this helper has no null check.
template <bool (SystemClient::*Method)(uint32_t, int)> int effectCommand(SystemClient* client, uint8_t* record)
{
    return status((client->*Method)(valueAt<uint32_t>(record, 8), valueAt<int32_t>(record, 12)),
                  SCTW_ERROR_CALL_FAILED);
}

// Reads the same slots as stateCommand, with the state type fixed so that the table rows name only
// the method.
template <bool (SystemClient::*Method)(SCGlassesState&, int)> int glassesCommand(SystemClient* client, uint8_t* record)
{
    SCGlassesState* state = pointerAt<SCGlassesState>(record, 8);
    NEED(state);
    return status((client->*Method)(*state, valueAt<int32_t>(record, 16)), SCTW_ERROR_CALL_FAILED);
}

// The target number is a 32-bit value at +8. Bytes 12 to 15 are padding, which puts the delegate
// pointer at +16. The number is not checked here; the method gets it as it stands.
template <typename Delegate, bool (SystemClient::*Method)(int, const Delegate&)>
int targetedHandlerCommand(SystemClient* client, uint8_t* record)
{
    const Delegate* handler = pointerAt<const Delegate>(record, 16);
    NEED(handler);
    return status((client->*Method)(valueAt<int32_t>(record, 8), *handler), SCTW_ERROR_CALL_FAILED);
}

// The three connect commands share one 40-byte record, and form decides how much of it is used:
// form 0 reads just the options, form 1 adds the error size and buffer, form 2 also the image
// channel flag. The table demands the full 40 bytes in each case.
int connectCommand(SystemClient* client, uint8_t* record, int form)
{
    const char* options = pointerAt<const char>(record, 8);
    bool ok = false;
    // Slots that a form doesn't use are not read, so a caller of form 0 may leave them unset.
    if (form == 0)
        ok = client->connect(options);
    else if (form == 1)
        ok = client->connect(options, valueAt<uint32_t>(record, 16), pointerAt<char>(record, 24));
    else
        ok = client->connect(options, valueAt<uint32_t>(record, 16), pointerAt<char>(record, 24),
                             valueAt<uint8_t>(record, 32) != 0);
    // A failed connect has its own status, so a caller can tell it from an exception, which the
    // entry reports as SCTW_ERROR_CALL_FAILED.
    return status(ok, SCTW_ERROR_CONNECT_FAILED);
}

using SC = SystemClient;
using Move = SystemClientEvents::MoveEventHandler;
using Button = SystemClientEvents::ButtonEventHandler;
using Tap = SystemClientEvents::TapEventHandler;
using Slider = SystemClientEvents::SliderEventHandler;
using Image = SystemClientEvents::AcquiredImageEventHandler;

// Commands 0, 1, 9, 45, 46, 97 and 98 are handled before the table.
const Command kCommands[SCTW_CMD_COUNT] = {
    /* 0 */ {0, false, nullptr},
    /* 1 */ {8, true, nullptr},
    /* 2 */ {40, true, [](SC* c, uint8_t* r) -> int { return connectCommand(c, r, 0); }},
    /* 3 */ {40, true, [](SC* c, uint8_t* r) -> int { return connectCommand(c, r, 1); }},
    /* 4 */ {40, true, [](SC* c, uint8_t* r) -> int { return connectCommand(c, r, 2); }},
    /* 5 */ {8, true, [](SC* c, uint8_t*) -> int { c->disconnect(); return kNone; }},
    /* 6 */ {16, true, [](SC* c, uint8_t* r) -> int {
                // The answer goes through a pointer, and the status stays SCTW_OK for a
                // disconnected client too.
                bool* out = pointerAt<bool>(r, 8);
                NEED(out);
                *out = c->isConnected();
                return kNone;
            }},
    /* 7 */ {24, true, [](SC* c, uint8_t* r) -> int {
                // The flags are in the record at +8 and the result pointer follows at +16. A
                // server that is not ready gives SCTW_OK with false.
                bool* out = pointerAt<bool>(r, 16);
                NEED(out);
                *out = c->isServerReady(valueAt<uint32_t>(r, 8));
                return kNone;
            }},
    /* 8 */ {24, true, [](SC* c, uint8_t* r) -> int {
                bool* present = pointerAt<bool>(r, 8);
                bool* failed = pointerAt<bool>(r, 16);
                // Both pointers are required, since without the failure flag a false presence
                // would be ambiguous.
                NEED(present && failed);
                *present = c->isHardwarePresent(*failed);
                return kNone;
            }},
    /* 9 */ {0, false, nullptr},
    /* 10 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 // Whether the detection began goes only into the caller's bool. Code that looks
                 // at the status alone would miss a refusal.
                 bool* out = pointerAt<bool>(r, 8);
                 NEED(out);
                 *out = c->beginLeftRightDetection();
                 return kNone;
             }},
    /* 11 */ {32, true, leftRightStateCommand<&SC::endLeftRightDetection>},
    /* 12 */ {32, true, leftRightStateCommand<&SC::getLeftRightDetectionState>},
    /* 13 */ {16, true, listenerCommand<kivora::system::LeftRightAutoDetectionListener,
                                        &SC::addLeftRightAutoDetectionListener>},
    /* 14 */ {16, true, listenerCommand<kivora::system::LeftRightAutoDetectionListener,
                                        &SC::removeLeftRightAutoDetectionListener>},
    /* 15 */ {16, true, listenerCommand<kivora::system::SystemVelmoraMoveDetection, &SC::addVelmoraMoveHandler>},
    /* 16 */ {16, true, listenerCommand<kivora::system::SystemVelmoraMoveDetection, &SC::removeVelmoraMoveHandler>},
    /* 17 */ {16, true, listenerCommand<kivora::system::SystemVelmoraConnected, &SC::addVelmoraConnectedHandler>},
    /* 18 */ {16, true, listenerCommand<kivora::system::SystemVelmoraConnected, &SC::removeVelmoraConnectedHandler>},
    /* 19 */ {16, true, listenerCommand<kivora::system::SystemTrackingReadyChanged, &SC::addTrackingReadyHandler>},
    /* 20 */ {16, true,
              listenerCommand<kivora::system::SystemTrackingReadyChanged, &SC::removeTrackingReadyHandler>},
    /* 21 */ {16, true, waitCommand<&SC::resetDisplay>},
    /* 22 */ {16, true, waitCommand<&SC::resetTracking>},
    /* 23 */ {16, true, waitCommand<&SC::restartService>},
    /* 24 */ {16, true, waitCommand<&SC::resetDisplayAndService>},
    /* 25 */ {8, true, [](SC* c, uint8_t*) -> int { return status(c->refreshXmlSettings(), SCTW_ERROR_CALL_FAILED); }},
    /* 26 */ {32, true, [](SC* c, uint8_t* r) -> int {
                 // The target is at +8, the state pointer at +16 and the reserved value at +24.
                 // With four bytes of padding that makes 32.
                 SCStylusState* state = pointerAt<SCStylusState>(r, 16);
                 NEED(state);
                 return status(c->getPoseState(valueAt<int32_t>(r, 8), *state, valueAt<int32_t>(r, 24)),
                               SCTW_ERROR_CALL_FAILED);
             }},
    /* 27 */ {24, true, glassesCommand<&SC::getGlassesState>},
    /* 28 */ {32, true, [](SC* c, uint8_t* r) -> int {
                 // The state pointer is at +16, as in the pose command above, although there is no
                 // target to pass. The slot at +8 is not read.
                 SCStylusState* state = pointerAt<SCStylusState>(r, 16);
                 NEED(state);
                 return status(c->getStylusState(*state, valueAt<int32_t>(r, 24)), SCTW_ERROR_CALL_FAILED);
             }},
    /* 29 */ {24, true, glassesCommand<&SC::getSecondaryState>},
    /* 30 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 bool* out = pointerAt<bool>(r, 8);
                 NEED(out);
                 return status(c->getUsingSecondaryInputDevice(*out), SCTW_ERROR_CALL_FAILED);
             }},
    /* 31 */ {48, true, [](SC* c, uint8_t* r) -> int {
                 // The 48 bytes are the handle, then pressed, button, count, bits and the reserved
                 // value, at +8, +16, +24, +32 and +40. Only pressed is required; the pointers for
                 // count and bits go on unchecked.
                 bool* pressed = pointerAt<bool>(r, 8);
                 NEED(pressed);
                 return status(c->isStylusButtonPressed(*pressed, valueAt<uint32_t>(r, 16), pointerAt<uint32_t>(r, 24),
                                                        pointerAt<uint32_t>(r, 32), valueAt<int32_t>(r, 40)),
                               SCTW_ERROR_CALL_FAILED);
             }},
    /* 32 */ {24, true, stateCommand<SCStylusMotorState, &SC::getStylusMotorState>},
    /* 33 */ {24, true, setStateCommand<SCStylusMotorState, &SC::setStylusMotorState>},
    /* 34 */ {16, true, effectCommand<&SC::startStylusMotorEffect>},
    /* 35 */ {24, true, stateCommand<SCStylusLedState, &SC::getStylusLedState>},
    /* 36 */ {24, true, setStateCommand<SCStylusLedState, &SC::setStylusLedState>},
    /* 37 */ {24, true, stateCommand<bool, &SC::getStylusTapState>},
    /* 38 */ {40, true, [](SC* c, uint8_t* r) -> int {
                 double* position = pointerAt<double>(r, 8);
                 bool* pressed = pointerAt<bool>(r, 16);
                 double* third = pointerAt<double>(r, 24);
                 // The three results are separate variables of the caller, so each pointer needs
                 // its own test before any is turned into a reference.
                 NEED(position && pressed && third);
                 return status(c->getStylusSliderState(*position, *pressed, *third, valueAt<int32_t>(r, 32)),
                               SCTW_ERROR_CALL_FAILED);
             }},
    /* 39 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 SCVersionCollectionState* state = pointerAt<SCVersionCollectionState>(r, 8);
                 NEED(state);
                 return status(c->getVersionCollectionState(*state), SCTW_ERROR_CALL_FAILED);
             }},
    /* 40 */ {24, true, serialPairCommand<&SC::getSerialNumberGlassesSensors>},
    /* 41 */ {24, true, serialPairCommand<&SC::getSerialNumberStylusSensors>},
    /* 42 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 SCStylusHardwareVersionState* version = pointerAt<SCStylusHardwareVersionState>(r, 8);
                 NEED(version);
                 return status(c->getStylusVersion(*version), SCTW_ERROR_CALL_FAILED);
             }},
    /* 43 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 // The criteria are passed as a non-const reference, so the method can also write
                 // to the caller's record.
                 SCDebuggingCriteria* criteria = pointerAt<SCDebuggingCriteria>(r, 8);
                 NEED(criteria);
                 return status(c->saveDebugData(*criteria), SCTW_ERROR_CALL_FAILED);
             }},
    /* 44 */ {32, true, [](SC* c, uint8_t* r) -> int {
                 // The third angle is called d because c already names the client in these
                 // lambdas.
                 double* a = pointerAt<double>(r, 8);
                 double* b = pointerAt<double>(r, 16);
                 double* d = pointerAt<double>(r, 24);
                 NEED(a && b && d);
                 return status(c->getDisplayAngles(*a, *b, *d), SCTW_ERROR_CALL_FAILED);
             }},
    /* 45 */ {0, false, nullptr},
    /* 46 */ {0, false, nullptr},
    /* 47 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 uint32_t* out = pointerAt<uint32_t>(r, 8);
                 NEED(out);
                 *out = c->getFirstKivoraSerialNumber();
                 // The number is stored before this test, so on SCTW_ERROR_NOT_FOUND the caller's
                 // variable holds 0 and not its earlier value.
                 return *out == 0 ? SCTW_ERROR_NOT_FOUND : SCTW_OK;
             }},
    /* 48 */ {16, true, exposureGetCommand<&SC::getGlassesSensorExposure>},
    /* 49 */ {16, true, exposureSetCommand<&SC::setGlassesSensorExposure>},
    /* 50 */ {16, true, exposureGetCommand<&SC::getStylusSensorExposure>},
    /* 51 */ {16, true, exposureSetCommand<&SC::setStylusSensorExposure>},
    /* 52 */ {32, true, [](SC* c, uint8_t* r) -> int {
                 // The type is cast from a plain 32-bit number, so values outside the enumeration
                 // get through as well. The buffer and its size are passed on untested, and the
                 // method's bool decides the status.
                 return status(c->getSerialNumber(static_cast<SCSerialNumberType>(valueAt<int32_t>(r, 8)),
                                                  pointerAt<char>(r, 16), valueAt<uint32_t>(r, 24)),
                               SCTW_ERROR_CALL_FAILED);
             }},
    /* 53 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 double* out = pointerAt<double>(r, 8);
                 NEED(out);
                 // The 16-byte record ends after the pointer and has no slot for the reserved
                 // argument, so 0 is passed. The threshold commands that follow do the same.
                 return status(c->getStylusTapHoldThreshold(*out, 0), SCTW_ERROR_CALL_FAILED);
             }},
    /* 54 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 const double* in = pointerAt<const double>(r, 8);
                 NEED(in);
                 return status(c->setStylusTapHoldThreshold(*in, 0), SCTW_ERROR_CALL_FAILED);
             }},
    /* 55 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 SCMoveEventThresholdState* state = pointerAt<SCMoveEventThresholdState>(r, 8);
                 NEED(state);
                 return status(c->getMoveEventThreshold(*state, 0), SCTW_ERROR_CALL_FAILED);
             }},
    /* 56 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 const SCMoveEventThresholdState* state = pointerAt<const SCMoveEventThresholdState>(r, 8);
                 NEED(state);
                 return status(c->setMoveEventThreshold(*state, 0), SCTW_ERROR_CALL_FAILED);
             }},
    /* 57 */ {24, true, targetedHandlerCommand<Move, &SC::addMoveHandler>},
    /* 58 */ {24, true, targetedHandlerCommand<Move, &SC::removeMoveHandler>},
    /* 59 */ {24, true, handlerCommand<Move, &SC::addGlassesMoveHandler, 16>},
    /* 60 */ {24, true, handlerCommand<Move, &SC::removeGlassesMoveHandler, 16>},
    /* 61 */ {24, true, handlerCommand<Move, &SC::addStylusMoveHandler, 16>},
    /* 62 */ {24, true, handlerCommand<Move, &SC::removeStylusMoveHandler, 16>},
    /* 63 */ {24, true, handlerCommand<Move, &SC::addSecondaryMoveHandler, 16>},
    /* 64 */ {24, true, handlerCommand<Move, &SC::removeSecondaryMoveHandler, 16>},
    /* 65 */ {16, true, handlerCommand<Button, &SC::addButtonPressHandler, 8>},
    /* 66 */ {16, true, handlerCommand<Button, &SC::removeButtonPressHandler, 8>},
    /* 67 */ {16, true, handlerCommand<Button, &SC::addButtonReleaseHandler, 8>},
    /* 68 */ {16, true, handlerCommand<Button, &SC::removeButtonReleaseHandler, 8>},
    /* 69 */ {16, true, handlerCommand<Button, &SC::addButtonClickHandler, 8>},
    /* 70 */ {16, true, handlerCommand<Button, &SC::removeButtonClickHandler, 8>},
    /* 71 */ {16, true, handlerCommand<Button, &SC::addButtonDoubleClickHandler, 8>},
    /* 72 */ {16, true, handlerCommand<Button, &SC::removeButtonDoubleClickHandler, 8>},
    /* 73 */ {16, true, handlerCommand<Tap, &SC::addStylusPressHandler, 8>},
    /* 74 */ {16, true, handlerCommand<Tap, &SC::removeStylusPressHandler, 8>},
    /* 75 */ {16, true, handlerCommand<Tap, &SC::addStylusReleaseHandler, 8>},
    /* 76 */ {16, true, handlerCommand<Tap, &SC::removeStylusReleaseHandler, 8>},
    /* 77 */ {16, true, handlerCommand<Tap, &SC::addStylusHoldHandler, 8>},
    /* 78 */ {16, true, handlerCommand<Tap, &SC::removeStylusHoldHandler, 8>},
    /* 79 */ {16, true, handlerCommand<Tap, &SC::addStylusSingleTapHandler, 8>},
    /* 80 */ {16, true, handlerCommand<Tap, &SC::removeStylusSingleTapHandler, 8>},
    /* 81 */ {16, true, handlerCommand<Tap, &SC::addStylusDoubleTapHandler, 8>},
    /* 82 */ {16, true, handlerCommand<Tap, &SC::removeStylusDoubleTapHandler, 8>},
    /* 83 */ {16, true, handlerCommand<Slider, &SC::addStylusSliderPressHandler, 8>},
    /* 84 */ {16, true, handlerCommand<Slider, &SC::removeStylusSliderPressHandler, 8>},
    /* 85 */ {16, true, handlerCommand<Slider, &SC::addStylusSliderReleaseHandler, 8>},
    /* 86 */ {16, true, handlerCommand<Slider, &SC::removeStylusSliderReleaseHandler, 8>},
    /* 87 */ {16, true, handlerCommand<Slider, &SC::addStylusSliderHoldHandler, 8>},
    /* 88 */ {16, true, handlerCommand<Slider, &SC::removeStylusSliderHoldHandler, 8>},
    /* 89 */ {16, true, handlerCommand<Slider, &SC::addStylusSliderSingleTapHandler, 8>},
    /* 90 */ {16, true, handlerCommand<Slider, &SC::removeStylusSliderSingleTapHandler, 8>},
    /* 91 */ {16, true, handlerCommand<Slider, &SC::addStylusSliderDoubleTapHandler, 8>},
    /* 92 */ {16, true, handlerCommand<Slider, &SC::removeStylusSliderDoubleTapHandler, 8>},
    /* 93 */ {16, true, handlerCommand<Slider, &SC::addStylusSliderMoveHandler, 8>},
    /* 94 */ {16, true, handlerCommand<Slider, &SC::removeStylusSliderMoveHandler, 8>},
    /* 95 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 // The distance itself lies in the record at +8. The tap hold command differs: its
                 // slot holds a pointer to the double.
                 return status(c->setStylusSliderMoveEventDistanceThreshold(valueAt<double>(r, 8), 0),
                               SCTW_ERROR_CALL_FAILED);
             }},
    /* 96 */ {16, true, [](SC* c, uint8_t* r) -> int {
                 // The result goes back into the record, not through a pointer. The method needs a
                 // double to refer to, so a local takes the value first and is then stored at its
                 // byte offset.
                 double value = 0.0;
                 const bool ok = c->getStylusSliderMoveEventDistanceThreshold(value, 0);
                 // The store happens on failure too. If the method leaves the value alone, the
                 // slot ends up as 0.0 and whatever the caller had there is lost.
                 storeAt(r, 8, value);
                 return status(ok, SCTW_ERROR_CALL_FAILED);
             }},
    /* 97 */ {0, false, nullptr},
    /* 98 */ {0, false, nullptr},
    /* 99 */ {16, true, effectCommand<&SC::startStylusMotorRawEffect>},
    /* 100 */ {16, true, handlerCommand<Image, &SC::addAcquiredImageHandler, 8>},
    /* 101 */ {16, true, handlerCommand<Image, &SC::removeAcquiredImageHandler, 8>},
};

// Runs before there is a handle and before the size check of the table, so the caller must supply
// at least 16 bytes: the name pointer is read from +8 and the new handle is written to +0.
int createClient(uint8_t* record)
{
    SystemClient* client = SystemClientFactory::createSystemClientInternal(pointerAt<const char>(record, 8));
    // Stored before the null test on purpose of the caller's view: after a failed creation the
    // slot holds 0, which later commands reject as a handle.
    storeAt(record, 0, reinterpret_cast<uintptr_t>(client));
    if (!client)
        return SCTW_ERROR_CREATE_FAILED;
    std::lock_guard lock(g_handlesMutex);
    // The client enters the set before the function returns. Otherwise the caller's first command
    // could arrive with a handle that is not yet known.
    liveHandles().insert(client);
    return SCTW_OK;
}

int destroyClient(SystemClient* client, uint8_t* record)
{
    {
        // The handle leaves the set before the object is destroyed, so a lookup made in the
        // meantime already fails. The inner block ends the lock here, and the destruction runs
        // without holding up other clients.
        std::lock_guard lock(g_handlesMutex);
        liveHandles().erase(client);
    }
    SystemClientFactory::destroySystemClientInternal(client);
    // The type is spelled out because a bare 0 would be deduced as int and clear just four of the
    // handle's eight bytes.
    storeAt<uintptr_t>(record, 0, 0);
    return SCTW_OK;
}

// Commands that need no client.
int clientlessCommand(unsigned command, uint8_t* record)
{
    // These records have no handle, so several of them use +0 for an argument of their own. The
    // layouts must not be mixed up with those of the table.
    switch (command) {
    case SCTW_CMD_IS_LOCAL_HARDWARE_PRESENT: {
        // The pointers start at +8 here, and the slot at +0 is not read.
        bool* present = pointerAt<bool>(record, 8);
        bool* failed = pointerAt<bool>(record, 16);
        NEED(present && failed);
        *present = SystemClient::isLocalHardwarePresent(*failed);
        return SCTW_OK;
    }
    case SCTW_CMD_GET_NUM_KIVORA_EDID_STRINGS: {
        // The result pointer is at +0, where the table commands keep the handle.
        uint64_t* count = pointerAt<uint64_t>(record, 0);
        NEED(count);
        *count = SystemClient::getNumKivoraEdidStrings();
        return SCTW_OK;
    }
    case SCTW_CMD_GET_KIVORA_EDID_STRING_BY_INDEX: {
        // The record holds the index at +0, the buffer at +8 and the buffer size at +16.
        char* buffer = pointerAt<char>(record, 8);
        const uint64_t size = valueAt<uint64_t>(record, 16);
        NEED(buffer);
        // Without this test, size - 1 would wrap round to the largest size_t and the copy would no
        // longer be limited. A size of 0 writes nothing and still counts as success, but the
        // buffer pointer must not be null even then.
        if (size == 0)
            return SCTW_OK;
        const char* text = SystemClient::getKivoraEdidStringByIndex(valueAt<uint64_t>(record, 0));
        // One byte is kept for the terminator. With a 7-character text and a size of 4, n is
        // min(7, 3) = 3, so three characters are copied and the zero goes to index 3. A shortened
        // text still returns SCTW_OK.
        const size_t n = std::min<size_t>(std::strlen(text), size - 1);
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
        return SCTW_OK;
    }
    case SCTW_CMD_GET_SYSTEM_CLIENT_VERSION: {
        // Five pointers lie side by side from +0 to +32, in the order major, minor, build,
        // revision, build number, so the record needs 40 bytes.
        int* values[5];
        for (int i = 0; i < 5; ++i) {
            values[i] = pointerAt<int>(record, 8 * i);
            // This returns from the whole function, not just from the loop, so a single null
            // pointer means that none of the five values is written.
            NEED(values[i]);
        }
        return status(SystemClient::getSystemClientVersion(*values[0], *values[1], *values[2], *values[3],
                                                           *values[4]),
                      SCTW_ERROR_CALL_FAILED);
    }
    case SCTW_CMD_GET_SYSTEM_CLIENT_PATH:
        // The buffer is at +0 and its size at +8. Neither is tested here; a false from the method
        // becomes SCTW_ERROR_CALL_FAILED.
        return status(SystemClient::getSystemClientPath(pointerAt<char>(record, 0), valueAt<uint64_t>(record, 8)),
                      SCTW_ERROR_CALL_FAILED);
    default:
        // The entry passes on just the five commands listed above. A new clientless command needs
        // a case both there and here, or it ends up with this status.
        return SCTW_ERROR_UNKNOWN_COMMAND;
    }
}

}  // namespace

// C linkage gives the function an unmangled name that can be looked up at run time. The first
// parameter is unnamed and ignored. Creation and the clientless commands branch off early; the
// others pass the size, null and handle tests in that order, so the first one that fails sets the
// status.
extern "C" int scTidewellEntry(int, unsigned command, void* recordPointer, size_t recordSize)
{
    // This bounds the table index below. As command is unsigned, a negative number from the caller
    // arrives as a very large one and is refused too.
    if (command >= SCTW_CMD_COUNT)
        return SCTW_ERROR_UNKNOWN_COMMAND;
    uint8_t* record = static_cast<uint8_t*>(recordPointer);
    switch (command) {
    case SCTW_CMD_CREATE_SYSTEM_CLIENT:
        // These early branches test the record for null themselves, because they leave before the
        // common test further down.
        if (!record)
            return SCTW_ERROR_NULL_RECORD;
        return createClient(record);
    case SCTW_CMD_IS_LOCAL_HARDWARE_PRESENT:
    case SCTW_CMD_GET_NUM_KIVORA_EDID_STRINGS:
    case SCTW_CMD_GET_KIVORA_EDID_STRING_BY_INDEX:
    case SCTW_CMD_GET_SYSTEM_CLIENT_VERSION:
    case SCTW_CMD_GET_SYSTEM_CLIENT_PATH:
        if (!record)
            return SCTW_ERROR_NULL_RECORD;
        return clientlessCommand(command, record);
    default:
        break;
    }

    const Command& entry = kCommands[command];
    // The size must match exactly, and a larger record is refused as well: 24 bytes for a 16-byte
    // command gives SCTW_ERROR_RECORD_SIZE. A null record with a wrong size gets this status too.
    if (recordSize != entry.size)
        return SCTW_ERROR_RECORD_SIZE;
    if (!record)
        return SCTW_ERROR_NULL_RECORD;
    const uintptr_t handle = valueAt<uintptr_t>(record, 0);
    // Zero is what the slot holds after a failed creation or a destroy, and all ones is a common
    // mark for an invalid handle. Both are turned away without taking the lock.
    if (handle == 0 || handle == UINTPTR_MAX)
        return SCTW_ERROR_INVALID_HANDLE;
    // The conversion alone touches no memory. The pointer may be used only once isLive has found
    // it in the set.
    SystemClient* client = reinterpret_cast<SystemClient*>(handle);
    if (!isLive(client))
        return SCTW_ERROR_INVALID_HANDLE;
    // Destroying comes after the handle tests, so a second destroy with the same record finds 0 in
    // the slot and gets SCTW_ERROR_INVALID_HANDLE instead of freeing the client again.
    if (command == SCTW_CMD_DESTROY_SYSTEM_CLIENT)
        return destroyClient(client, record);
    // The caller may not be C++ code, so an exception from a command must not leave this function.
    // It becomes an ordinary failure status, and its text is dropped.
    try {
        return entry.run(client, record);
    } catch (...) {
        return SCTW_ERROR_CALL_FAILED;
    }
}
