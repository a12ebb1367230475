/*
 * Builds, once per process, a table of 101 calls into the client stub, each paired with the exact
 * record its call must produce. A shared set of long-lived argument objects feeds both sides: a
 * case's lambda passes an object's address to the wrapper, and small slot builders turn the same
 * address or value into the expected 8-byte slot. Irregular wrappers are written out in full,
 * while families that share one signature are added in loops from short lists. Nothing is called
 * while the table is built; the wrappers run when a user of the table invokes a case's call with a
 * handle.
 */
#include "WrapperCases.h"

#include "KvClientBase/SystemClientListeners.h"

#include <bit>

namespace stubtest {

namespace {

using namespace SystemClientEvents;

// Gives the listener cases an object to register, with callbacks that do nothing should an entry
// invoke them. The expected slot takes the address of the derived object although the wrapper gets
// a base pointer; the two agree because the single polymorphic base sits at the object's start. A
// second base placed before it would shift the pointer and make the case fail.
class LeftRightListener : public kivora::system::LeftRightAutoDetectionListener {
public:
    void onRequestAutoDetection() override {}
    void onAutoDetectionResult(bool, uint32_t, double) override {}
};
// Follows the same pattern as the listener above, and needs the same single-base layout for its
// address to match the expected slot.
class VelmoraConnected : public kivora::system::SystemVelmoraConnected {
public:
    void onVelmoraConnected(const kivora::system::VelmoraConnectedEventRecord&) override {}
};
class TrackingReady : public kivora::system::SystemTrackingReadyChanged {
public:
    void onTrackingReadyChanged(const kivora::system::TrackingReadyChangedRecord&) override {}
};

// Both option strings are arrays with static storage, so their addresses stay fixed for the whole
// run. The connect cases compare the address in the record, not the text, which means the lambda
// and the expected slot must name the same array.
constexpr char kServerOption[] = "-SERVER=127.0.0.1";
constexpr char kOptions[] = "-LOGDIR=/nowhere";

// Empty targets for the five delegate types. Each is bound below as a template argument, so its
// signature has to fit the delegate it is used with or the build fails.
void onMove(const MoveEventArgs&) {}
void onButton(const ButtonEventArgs&) {}
void onTap(const TapEventArgs&) {}
void onSlider(const SliderEventArgs&) {}
void onImage(const AcquiredImageEventArgs&) {}

// The arguments the cases pass: real objects, so that a real entry may use
// them, at addresses the expected records name.
struct Arguments {
    // Several members of one type exist so that neighbouring pointer parameters can get different
    // addresses. scIsHardwarePresent, for instance, is given flag1 and flag2; with one flag for
    // both, a wrapper that swapped them would still match.
    bool flag1 = false, flag2 = false, flag3 = false;
    uint32_t u1 = 0, u2 = 0;
    int32_t i1 = 0, i2 = 0;
    double d1 = 0, d2 = 0, d3 = 0;
    size_t count = 0;
    // Five adjacent ints for the version query, which takes one pointer for each. Their addresses
    // lie 4 bytes apart, yet each fills an 8-byte slot of its own.
    int32_t version[5] = {};
    // Shared by every case that hands over a text buffer. The sizes passed with it are 64, 63, 33
    // and sizeof, none above its length, so an entry that respects the size stays inside the
    // array. A case with a larger size needs a larger buffer here.
    char text[64] = {};
    // The braces zero these state structures, so an entry that reads one, as the setter cases for
    // motor and LED allow, finds defined contents.
    SCGlassesState glasses{};
    SCStylusState stylus{};
    SCStylusMotorState motor{};
    SCStylusLedState led{};
    SCVersionCollectionState versions{};
    SCStylusHardwareVersionState stylusVersion = SC_STYLUS_VERSION_UNKNOWN;
    SCDebuggingCriteria criteria{};
    SCMoveEventThresholdState thresholds{};
    LeftRightListener leftRight;
    // Used directly as the library type, with no derived class, unlike the three listeners around
    // it.
    kivora::system::SystemVelmoraMoveDetection velmoraMove;
    VelmoraConnected velmoraConnected;
    TrackingReady trackingReady;
    // The delegates are members rather than temporaries inside the lambdas because the records
    // carry their addresses: the object passed in the call and the one named in the expected slot
    // have to be the same.
    MoveEventHandler move = MoveEventHandler::from<&onMove>();
    ButtonEventHandler button = ButtonEventHandler::from<&onButton>();
    TapEventHandler tap = TapEventHandler::from<&onTap>();
    SliderEventHandler slider = SliderEventHandler::from<&onSlider>();
    AcquiredImageEventHandler image = AcquiredImageEventHandler::from<&onImage>();
};

// Returns the one argument set, created on first use and never freed. Its addresses therefore hold
// for as long as the table does, and a handler that an entry keeps registered does not dangle
// during static destruction.
Arguments& args()
{
    static Arguments* const arguments = new Arguments();
    return *arguments;
}

// Expects the pointer itself, not what it points to. A null pointer is written as value(0) in the
// cases, since nullptr has no pointee type for T to be deduced from.
template <typename T> Slot at(T* pointer)
{
    return Slot{reinterpret_cast<uint64_t>(pointer)};
}
Slot value(uint64_t v)
{
    return Slot{v};
}
// Goes through uint32_t so that a negative number is zero-extended: -1 becomes 0x00000000FFFFFFFF,
// not eight bytes of FF. The expected slot thus also demands that the four bytes after the int are
// zero.
Slot i32(int32_t v)
{
    return Slot{static_cast<uint32_t>(v)};
}
// Keeps the bit pattern of the double instead of converting its value: 1.5 becomes
// 0x3FF8000000000000, where a plain cast to an integer would give 1.
Slot real(double v)
{
    return Slot{std::bit_cast<uint64_t>(v)};
}
// For wrappers that pass the address of their own local copy. A case that uses it also fills
// pointee and pointeeSize, as the slot alone says nothing about the value that was passed.
Slot anyPointer()
{
    return Slot{0, true};
}
// A u32 at +0 and an i32 at +4 of one slot.
Slot packed(uint32_t low, int32_t high)
{
    // The low half is the field at the lower address, which holds on a little-endian machine.
    // packed(0xA5, -1) gives 0xFFFFFFFF000000A5: the effect number at +0 and the index -1 at +4.
    return Slot{low | (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32)};
}

using H = SystemClientHandle;

// Assembles the table in command order, from 1 to 101 without gaps, so entry i holds command i +
// 1. The blocks below have to stay in sequence to keep that relation.
std::vector<WrapperCase> makeCases()
{
    // The lambdas capture this reference and run long after the function has returned. That works
    // because it names the never-freed argument set; capturing a local object the same way would
    // leave them dangling.
    Arguments& a = args();
    // In each case the size equals 8 bytes per slot, plus 8 for the handle when there is one:
    // scIsStylusButtonPressed has five slots and a handle, so 48. Static commands list their slots
    // from slot 0, so the two flags of scIsLocalHardwarePresent follow an expected zero and make
    // 24. Arguments a call leaves out still need a slot, such as i32(0) for the index of
    // scGetGlassesState. Where a flag is passed by address, pointee is set even for false: 0 with
    // size 1 is a check, while an absent pointee is none.
    std::vector<WrapperCase> cases = {
        {"scDestroySystemClient", 1, 8, true, [](H h) { return scDestroySystemClient(h); }, {}},
        {"scConnect",
         2,
         40,
         true,
         [](H h) { return scConnect(h, kServerOption); },
         {at(kServerOption), value(0), value(0), value(0)}},
        {"scConnectWithError",
         3,
         40,
         true,
         [&a](H h) { return scConnectWithError(h, kOptions, 64, a.text); },
         {at(kOptions), value(64), at(a.text), value(0)}},
        {"scConnectWithErrorAndFlag",
         4,
         40,
         true,
         [&a](H h) { return scConnectWithErrorAndFlag(h, nullptr, 63, a.text, true); },
         {value(0), value(63), at(a.text), value(1)}},
        {"scDisconnect", 5, 8, true, [](H h) { return scDisconnect(h); }, {}},
        {"scIsConnected", 6, 16, true, [&a](H h) { return scIsConnected(h, &a.flag1); }, {at(&a.flag1)}},
        {"scIsServerReady",
         7,
         24,
         true,
         [&a](H h) { return scIsServerReady(h, 0xF, &a.flag1); },
         {value(0xF), at(&a.flag1)}},
        {"scIsHardwarePresent",
         8,
         24,
         true,
         [&a](H h) { return scIsHardwarePresent(h, &a.flag1, &a.flag2); },
         {at(&a.flag1), at(&a.flag2)}},
        {"scIsLocalHardwarePresent",
         9,
         24,
         false,
         [&a](H) { return scIsLocalHardwarePresent(&a.flag1, &a.flag2); },
         {value(0), at(&a.flag1), at(&a.flag2)}},
        {"scBeginLeftRightDetection",
         10,
         16,
         true,
         [&a](H h) { return scBeginLeftRightDetection(h, &a.flag1); },
         {at(&a.flag1)}},
        {"scEndLeftRightDetection",
         11,
         32,
         true,
         [&a](H h) { return scEndLeftRightDetection(h, &a.flag1, &a.u1, &a.d1); },
         {at(&a.flag1), at(&a.u1), at(&a.d1)}},
        {"scGetLeftRightDetectionState",
         12,
         32,
         true,
         [&a](H h) { return scGetLeftRightDetectionState(h, &a.flag2, &a.u2, &a.d2); },
         {at(&a.flag2), at(&a.u2), at(&a.d2)}},
        {"scAddLeftRightAutoDetectionListener",
         13,
         16,
         true,
         [&a](H h) { return scAddLeftRightAutoDetectionListener(h, &a.leftRight); },
         {at(&a.leftRight)}},
        {"scRemoveLeftRightAutoDetectionListener",
         14,
         16,
         true,
         [&a](H h) { return scRemoveLeftRightAutoDetectionListener(h, &a.leftRight); },
         {at(&a.leftRight)}},
        {"scAddVelmoraMoveHandler",
         15,
         16,
         true,
         [&a](H h) { return scAddVelmoraMoveHandler(h, &a.velmoraMove); },
         {at(&a.velmoraMove)}},
        {"scRemoveVelmoraMoveHandler",
         16,
         16,
         true,
         [&a](H h) { return scRemoveVelmoraMoveHandler(h, &a.velmoraMove); },
         {at(&a.velmoraMove)}},
        {"scAddVelmoraConnectedHandler",
         17,
         16,
         true,
         [&a](H h) { return scAddVelmoraConnectedHandler(h, &a.velmoraConnected); },
         {at(&a.velmoraConnected)}},
        {"scRemoveVelmoraConnectedHandler",
         18,
         16,
         true,
         [&a](H h) { return scRemoveVelmoraConnectedHandler(h, &a.velmoraConnected); },
         {at(&a.velmoraConnected)}},
        {"scAddTrackingReadyHandler",
         19,
         16,
         true,
         [&a](H h) { return scAddTrackingReadyHandler(h, &a.trackingReady); },
         {at(&a.trackingReady)}},
        {"scRemoveTrackingReadyHandler",
         20,
         16,
         true,
         [&a](H h) { return scRemoveTrackingReadyHandler(h, &a.trackingReady); },
         {at(&a.trackingReady)}},
        {"scResetDisplay", 21, 16, true, [](H h) { return scResetDisplay(h, true); }, {anyPointer()}, 1, 1},
        {"scResetTracking",
         22,
         16,
         true,
         [](H h) { return scResetTracking(h, false); },
         {anyPointer()},
         0,
         1},
        {"scRestartService",
         23,
         16,
         true,
         [](H h) { return scRestartService(h, true); },
         {anyPointer()},
         1,
         1},
        {"scResetDisplayAndService",
         24,
         16,
         true,
         [](H h) { return scResetDisplayAndService(h, false); },
         {anyPointer()},
         0,
         1},
        {"scRefreshXmlSettings", 25, 8, true, [](H h) { return scRefreshXmlSettings(h); }, {}},
        {"scGetPoseState",
         26,
         32,
         true,
         [&a](H h) { return scGetPoseState(h, 2, &a.stylus, 7); },
         {i32(2), at(&a.stylus), i32(7)}},
        {"scGetGlassesState",
         27,
         24,
         true,
         [&a](H h) { return scGetGlassesState(h, &a.glasses); },
         {at(&a.glasses), i32(0)}},
        {"scGetStylusState",
         28,
         32,
         true,
         [&a](H h) { return scGetStylusState(h, &a.stylus, -3); },
         {i32(0), at(&a.stylus), i32(-3)}},
        {"scGetSecondaryState",
         29,
         24,
         true,
         [&a](H h) { return scGetSecondaryState(h, &a.glasses, 5); },
         {at(&a.glasses), i32(5)}},
        {"scGetUsingSecondaryInputDevice",
         30,
         16,
         true,
         [&a](H h) { return scGetUsingSecondaryInputDevice(h, &a.flag3); },
         {at(&a.flag3)}},
        {"scIsStylusButtonPressed",
         31,
         48,
         true,
         [&a](H h) { return scIsStylusButtonPressed(h, &a.flag1, 2, &a.u1, &a.u2, 9); },
         {at(&a.flag1), value(2), at(&a.u1), at(&a.u2), i32(9)}},
        {"scGetStylusMotorState",
         32,
         24,
         true,
         [&a](H h) { return scGetStylusMotorState(h, &a.motor); },
         {at(&a.motor), i32(0)}},
        {"scSetStylusMotorState",
         33,
         24,
         true,
         [&a](H h) { return scSetStylusMotorState(h, &a.motor, 1); },
         {at(&a.motor), i32(1)}},
        {"scStartStylusMotorEffect",
         34,
         16,
         true,
         [](H h) { return scStartStylusMotorEffect(h, 0xA5, -1); },
         {packed(0xA5, -1)}},
        {"scGetStylusLedState",
         35,
         24,
         true,
         [&a](H h) { return scGetStylusLedState(h, &a.led); },
         {at(&a.led), i32(0)}},
        {"scSetStylusLedState",
         36,
         24,
         true,
         [&a](H h) { return scSetStylusLedState(h, &a.led, 4); },
         {at(&a.led), i32(4)}},
        {"scGetStylusTapState",
         37,
         24,
         true,
         [&a](H h) { return scGetStylusTapState(h, &a.flag2, 6); },
         {at(&a.flag2), i32(6)}},
        {"scGetStylusSliderState",
         38,
         40,
         true,
         [&a](H h) { return scGetStylusSliderState(h, &a.d1, &a.flag3, &a.d2, 8); },
         {at(&a.d1), at(&a.flag3), at(&a.d2), i32(8)}},
        {"scGetVersionCollectionState",
         39,
         16,
         true,
         [&a](H h) { return scGetVersionCollectionState(h, &a.versions); },
         {at(&a.versions)}},
        {"scGetSerialNumberGlassesSensors",
         40,
         24,
         true,
         [&a](H h) { return scGetSerialNumberGlassesSensors(h, &a.i1, &a.i2); },
         {at(&a.i1), at(&a.i2)}},
        {"scGetSerialNumberStylusSensors",
         41,
         24,
         true,
         [&a](H h) { return scGetSerialNumberStylusSensors(h, &a.i2, &a.i1); },
         {at(&a.i2), at(&a.i1)}},
        {"scGetStylusVersion",
         42,
         16,
         true,
         [&a](H h) { return scGetStylusVersion(h, &a.stylusVersion); },
         {at(&a.stylusVersion)}},
        {"scSaveDebugData",
         43,
         16,
         true,
         [&a](H h) { return scSaveDebugData(h, &a.criteria); },
         {at(&a.criteria)}},
        {"scGetDisplayAngles",
         44,
         32,
         true,
         [&a](H h) { return scGetDisplayAngles(h, &a.d1, &a.d2, &a.d3); },
         {at(&a.d1), at(&a.d2), at(&a.d3)}},
        {"scGetNumKivoraEdidStrings",
         45,
         8,
         false,
         [&a](H) { return scGetNumKivoraEdidStrings(&a.count); },
         {at(&a.count)}},
        {"scGetKivoraEdidStringByIndex",
         46,
         24,
         false,
         [&a](H) { return scGetKivoraEdidStringByIndex(3, a.text, sizeof a.text); },
         {value(3), at(a.text), value(sizeof a.text)}},
        {"scGetFirstKivoraSerialNumber",
         47,
         16,
         true,
         [&a](H h) { return scGetFirstKivoraSerialNumber(h, &a.u1); },
         {at(&a.u1)}},
        {"scGetGlassesSensorExposure",
         48,
         16,
         true,
         [&a](H h) { return scGetGlassesSensorExposure(h, &a.i1); },
         {at(&a.i1)}},
        {"scSetGlassesSensorExposure",
         49,
         16,
         true,
         [&a](H h) { return scSetGlassesSensorExposure(h, &a.i2); },
         {at(&a.i2)}},
        {"scGetStylusSensorExposure",
         50,
         16,
         true,
         [&a](H h) { return scGetStylusSensorExposure(h, &a.i1); },
         {at(&a.i1)}},
        {"scSetStylusSensorExposure",
         51,
         16,
         true,
         [&a](H h) { return scSetStylusSensorExposure(h, &a.i2); },
         {at(&a.i2)}},
        {"scGetSerialNumber",
         52,
         32,
         true,
         [&a](H h) { return scGetSerialNumber(h, SC_SERIAL_DISPLAY, a.text, 33); },
         {value(SC_SERIAL_DISPLAY), at(a.text), value(33)}},
        {"scGetStylusTapHoldThreshold",
         53,
         16,
         true,
         [&a](H h) { return scGetStylusTapHoldThreshold(h, &a.d3); },
         {at(&a.d3)}},
        {"scSetStylusTapHoldThreshold",
         54,
         16,
         true,
         [](H h) { return scSetStylusTapHoldThreshold(h, 0.625); },
         {anyPointer()},
         std::bit_cast<uint64_t>(0.625),
         8},
        {"scGetMoveEventThreshold",
         55,
         16,
         true,
         [&a](H h) { return scGetMoveEventThreshold(h, &a.thresholds); },
         {at(&a.thresholds)}},
        {"scSetMoveEventThreshold",
         56,
         16,
         true,
         [&a](H h) { return scSetMoveEventThreshold(h, &a.thresholds); },
         {at(&a.thresholds)}},
        {"scAddMoveHandler",
         57,
         24,
         true,
         [&a](H h) { return scAddMoveHandler(h, 1, &a.move); },
         {i32(1), at(&a.move)}},
        {"scRemoveMoveHandler",
         58,
         24,
         true,
         [&a](H h) { return scRemoveMoveHandler(h, 2, &a.move); },
         {i32(2), at(&a.move)}},
    };

    // Commands 59 to 64: {handle; i32 -1; delegate*}.
    const struct {
        const char* name;
        unsigned command;
        // The pointer type is exact, so a wrapper whose parameters or return type differ cannot be
        // listed here without a compile error.
        int (*call)(H, const MoveEventHandler*);
    } moves[] = {
        {"scAddGlassesMoveHandler", 59, scAddGlassesMoveHandler},
        {"scRemoveGlassesMoveHandler", 60, scRemoveGlassesMoveHandler},
        {"scAddStylusMoveHandler", 61, scAddStylusMoveHandler},
        {"scRemoveStylusMoveHandler", 62, scRemoveStylusMoveHandler},
        {"scAddSecondaryMoveHandler", 63, scAddSecondaryMoveHandler},
        {"scRemoveSecondaryMoveHandler", 64, scRemoveSecondaryMoveHandler},
    };
    // These wrappers take no index, unlike scAddMoveHandler, where the caller supplies it. The
    // expected i32(-1) is therefore a value the wrapper must add by itself.
    for (const auto& m : moves) {
        // Copied out because the lambda outlives the local array that m refers to.
        auto call = m.call;
        cases.push_back({m.name,
                         m.command,
                         24,
                         true,
                         [call, &a](H h) { return call(h, &a.move); },
                         {i32(-1), at(&a.move)}});
    }

    // Commands 65 to 94, 100 and 101: {handle; delegate*}.
    auto addHandlers = [&cases](auto& delegate, auto list) {
        // The delegate arrives by reference and the list by value. Taking the delegate by value
        // would make its address that of a parameter that is gone once this lambda returns, and
        // each stored case would point at it.
        for (const auto& entry : list) {
            auto call = entry.call;
            // One pointer serves both the call and the expected slot, so the two cannot drift
            // apart. It points into the shared argument set, not into the list.
            auto* target = &delegate;
            // Storing entry.name as a bare pointer is fine although the list is destroyed
            // afterwards, because the names are string literals.
            cases.push_back({entry.name,
                             entry.command,
                             16,
                             true,
                             [call, target](H h) { return call(h, target); },
                             {at(target)}});
        }
    };
    // One such struct is needed for each delegate type, since the function pointer types differ.
    // The generic lambda relies only on the three member names, so these must stay the same in all
    // four.
    struct ButtonCall {
        const char* name;
        unsigned command;
        int (*call)(H, const ButtonEventHandler*);
    };
    struct TapCall {
        const char* name;
        unsigned command;
        int (*call)(H, const TapEventHandler*);
    };
    struct SliderCall {
        const char* name;
        unsigned command;
        int (*call)(H, const SliderEventHandler*);
    };
    struct ImageCall {
        const char* name;
        unsigned command;
        int (*call)(H, const AcquiredImageEventHandler*);
    };
    // Add and remove alternate, with the add on the odd number and its remove on the next even
    // one, up to command 94. Both use the same delegate, so only the command number tells the
    // records of a pair apart.
    addHandlers(a.button, std::vector<ButtonCall>{
                              {"scAddButtonPressHandler", 65, scAddButtonPressHandler},
                              {"scRemoveButtonPressHandler", 66, scRemoveButtonPressHandler},
                              {"scAddButtonReleaseHandler", 67, scAddButtonReleaseHandler},
                              {"scRemoveButtonReleaseHandler", 68, scRemoveButtonReleaseHandler},
                              {"scAddButtonClickHandler", 69, scAddButtonClickHandler},
                              {"scRemoveButtonClickHandler", 70, scRemoveButtonClickHandler},
                              {"scAddButtonDoubleClickHandler", 71, scAddButtonDoubleClickHandler},
                              {"scRemoveButtonDoubleClickHandler", 72, scRemoveButtonDoubleClickHandler},
                          });
    addHandlers(a.tap, std::vector<TapCall>{
                           {"scAddStylusPressHandler", 73, scAddStylusPressHandler},
                           {"scRemoveStylusPressHandler", 74, scRemoveStylusPressHandler},
                           {"scAddStylusReleaseHandler", 75, scAddStylusReleaseHandler},
                           {"scRemoveStylusReleaseHandler", 76, scRemoveStylusReleaseHandler},
                           {"scAddStylusHoldHandler", 77, scAddStylusHoldHandler},
                           {"scRemoveStylusHoldHandler", 78, scRemoveStylusHoldHandler},
                           {"scAddStylusSingleTapHandler", 79, scAddStylusSingleTapHandler},
                           {"scRemoveStylusSingleTapHandler", 80, scRemoveStylusSingleTapHandler},
                           {"scAddStylusDoubleTapHandler", 81, scAddStylusDoubleTapHandler},
                           {"scRemoveStylusDoubleTapHandler", 82, scRemoveStylusDoubleTapHandler},
                       });
    // Twelve entries, two more than the tap list, because the slider also has a pair for movement.
    addHandlers(a.slider,
                std::vector<SliderCall>{
                    {"scAddStylusSliderPressHandler", 83, scAddStylusSliderPressHandler},
                    {"scRemoveStylusSliderPressHandler", 84, scRemoveStylusSliderPressHandler},
                    {"scAddStylusSliderReleaseHandler", 85, scAddStylusSliderReleaseHandler},
                    {"scRemoveStylusSliderReleaseHandler", 86, scRemoveStylusSliderReleaseHandler},
                    {"scAddStylusSliderHoldHandler", 87, scAddStylusSliderHoldHandler},
                    {"scRemoveStylusSliderHoldHandler", 88, scRemoveStylusSliderHoldHandler},
                    {"scAddStylusSliderSingleTapHandler", 89, scAddStylusSliderSingleTapHandler},
                    {"scRemoveStylusSliderSingleTapHandler", 90, scRemoveStylusSliderSingleTapHandler},
                    {"scAddStylusSliderDoubleTapHandler", 91, scAddStylusSliderDoubleTapHandler},
                    {"scRemoveStylusSliderDoubleTapHandler", 92, scRemoveStylusSliderDoubleTapHandler},
                    {"scAddStylusSliderMoveHandler", 93, scAddStylusSliderMoveHandler},
                    {"scRemoveStylusSliderMoveHandler", 94, scRemoveStylusSliderMoveHandler},
                });

    // The double travels inside the slot, as 0x3FA0000000000000 for 0.03125. This differs from
    // scSetStylusTapHoldThreshold, command 54, whose slot holds a pointer to the value.
    cases.push_back({"scSetStylusSliderMoveEventDistanceThreshold",
                     95,
                     16,
                     true,
                     [](H h) { return scSetStylusSliderMoveEventDistanceThreshold(h, 0.03125); },
                     {real(0.03125)}});
    // Although the wrapper is given a pointer, the slot is expected to hold the double stored
    // there, not the address.
    cases.push_back({"scGetStylusSliderMoveEventDistanceThreshold",
                     96,
                     16,
                     true,
                     [&a](H h) {
                         // Set within the call, not once in advance, because other cases pass d3
                         // as an output and a real entry may have changed it. The expected 1.5
                         // then holds in whatever order the cases run.
                         a.d3 = 1.5;
                         return scGetStylusSliderMoveEventDistanceThreshold(h, &a.d3);
                     },
                     {real(1.5)}});
    // Static, so the five pointers start at slot 0 and alone make up the 40 bytes. The handle
    // given to the lambda is ignored.
    cases.push_back(
        {"scGetSystemClientVersion",
         97,
         40,
         false,
         [&a](H) {
             int32_t* v = a.version;
             return scGetSystemClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
         },
         {at(&a.version[0]), at(&a.version[1]), at(&a.version[2]), at(&a.version[3]), at(&a.version[4])}});
    cases.push_back({"scGetSystemClientPath",
                     98,
                     16,
                     false,
                     [&a](H) { return scGetSystemClientPath(a.text, sizeof a.text); },
                     {at(a.text), value(sizeof a.text)}});
    // Uses the same packed layout as command 34, but with a number wider than one byte: 0x10203
    // and index 2 give 0x0000000200010203, which shows that the low field keeps more than its
    // lowest byte.
    cases.push_back({"scStartStylusMotorRawEffect",
                     99,
                     16,
                     true,
                     [](H h) { return scStartStylusMotorRawEffect(h, 0x10203, 2); },
                     {packed(0x10203, 2)}});
    // Added last, apart from the other handler lists, to keep the command order. Here the add has
    // the even number, 100, and the remove the odd one.
    addHandlers(a.image, std::vector<ImageCall>{
                             {"scAddAcquiredImageHandler", 100, scAddAcquiredImageHandler},
                             {"scRemoveAcquiredImageHandler", 101, scRemoveAcquiredImageHandler},
                         });

    return cases;
}

} // namespace

const std::vector<WrapperCase>& wrapperCases()
{
    // Built on the first call and never freed, so every caller gets the same table and references
    // to its cases stay valid until the process ends, even from static destructors.
    static const std::vector<WrapperCase>* const cases = new std::vector<WrapperCase>(makeCases());
    return *cases;
}

} // namespace stubtest
