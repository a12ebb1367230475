/*
 * Answers the SDK's numbered calls. tidewellEntry checks that a context exists and that the opcode
 * has a handler, then passes the untyped record on through a table built at compile time. A
 * typical handler casts the record, checks its pointers, turns an opaque handle into an object
 * through the context's handle table, calls that object and returns a status; results go back
 * through pointers in the record. The handlers share g_context, which initialize makes and
 * shutdown deletes. The display and tracker managers live outside it but end in the same shutdown.
 * Services take effect only if set before initialize.
 */
#include "Tidewell/Core/TidewellFunctions.h"

#include "Tidewell/Detection/StereoLeftRightDetect.h"
#include "Tidewell/Displays/Display.h"
#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/Stereo/StereoFrustum.h"
#include "Tidewell/Tracker/TrackerDevice.h"
#include "Tidewell/Tracker/TrackerEventDispatcher.h"
#include "Tidewell/Tracker/TrackerInterfaces.h"
#include "Tidewell/Tracker/TrackerManager.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <type_traits>

namespace kivora {

namespace {

// Null before initialize and again after shutdown. Handlers use it without a check of their own,
// because tidewellEntry lets only KVTW_INITIALIZE through while it is null.
KVTWContext* g_context = nullptr;

// Services set for the next initialize, empty when the defaults are to be used. As a
// function-local static it is built on first use, so code that runs during static initialization
// can set services too.
std::optional<TidewellServices>& pendingServices()
{
    static std::optional<TidewellServices> services;
    return services;
}

// ---- record helpers ----

template <class Record> Record* as(void* record)
{
    // The cast checks nothing: the opcode alone says which record type the pointer refers to, so a
    // table entry paired with the wrong handler would misread the application's memory.
    return static_cast<Record*>(record);
}

// A record's bool is one byte, set when non-zero; read it as a byte so that
// any value the application stored there is a valid one.
bool readBool(const bool& field)
{
    unsigned char byte = 0;
    std::memcpy(&byte, &field, 1);
    return byte != 0;
}

// T is deduced from both arguments, so the pointer and the value must have exactly the same type
// or the call does not compile.
template <class T> void writeOptional(T* out, const T& value)
{
    if (out)
        *out = value;
}

// Three floats an object hands out through pointers, each copied to its
// optional output.
template <class Read> void writeOptionalTriple(float* first, float* second, float* third, Read read)
{
    // All three are read before one is written, and they start at zero, so the outputs are defined
    // even if read fills in fewer than three.
    float values[3] = {0.0f, 0.0f, 0.0f};
    read(values);
    writeOptional(first, values[0]);
    writeOptional(second, values[1]);
    writeOptional(third, values[2]);
}

// Copies with truncation, always terminated: 14 when the text was cut or
// there is no room at all, else 0.
int copyString(const char* source, char* buffer, int size)
{
    // A null source counts as a failure of the same kind; the buffer is then left untouched, as it
    // is for a size of zero or less.
    if (!source || !buffer || size <= 0)
        return KVTW_ERROR_BUFFER_TOO_SMALL;
    const size_t length = std::strlen(source);
    // Strictly less, because the terminator needs a byte too. With size 4, "abc" (length 3) copies
    // 4 bytes and returns 0, while "abcd" (length 4) copies 3 bytes, puts the terminator in
    // buffer[3] and returns 14.
    if (length < size_t(size)) {
        std::memcpy(buffer, source, length + 1);
        return KVTW_OK;
    }
    std::memcpy(buffer, source, size_t(size) - 1);
    buffer[size - 1] = '\0';
    return KVTW_ERROR_BUFFER_TOO_SMALL;
}

// Accepts 0 to KVTW_NUM_EYES - 1. The number comes straight from the application's record, so it
// is tested before a frustum sees it.
bool validEye(int eye)
{
    return eye >= 0 && eye < KVTW_NUM_EYES;
}

bool validSpace(int space)
{
    return space >= 0 && space < KVTW_NUM_COORDINATE_SPACES;
}

// Needs a live context: once shutdown has set g_context to null there is no table to return.
HandleTable& handles()
{
    return g_context->handles;
}

// The table's answer carries no C++ type, so T and type must name the same kind of object; the
// cast cannot notice a mismatch. A null result stays null, which callers turn into an error
// status.
template <class T> T* resolveAs(const void* handle, int type)
{
    return static_cast<T*>(handles().resolve(handle, type));
}

// This and the next two pair a class with its type number in one place, for code that resolves a
// handle without a Resolver.
StereoViewport* resolveViewport(const void* h)
{
    return resolveAs<StereoViewport>(h, KVTW_OBJECT_TYPE_VIEWPORT);
}
TrackerDevice* resolveDevice(const void* h)
{
    return resolveAs<TrackerDevice>(h, KVTW_OBJECT_TYPE_TRACKER_DEVICE);
}
TrackerTarget* resolveTarget(const void* h)
{
    return resolveAs<TrackerTarget>(h, KVTW_OBJECT_TYPE_TRACKER_TARGET);
}

// Null has two causes, a handle that names no target and a target without the capability, and
// callers cannot tell them apart. The cast relies on type being the number that belongs to
// Capability.
template <class Capability> Capability* capabilityOf(const void* handle, int type)
{
    TrackerTarget* target = resolveTarget(handle);
    return target ? static_cast<Capability*>(target->getCapability(type, 0)) : nullptr;
}

// ---- the check-and-forward shape ----
//
// Nearly every handler checks its record (4 when null) and the record's
// required pointers (4 when one is null), resolves the record's handle
// field to its object (6 when it names none, 13 for a missing capability),
// then calls one operation of the object. `forward` carries that shape: a
// handler names its record, a resolver of its handle field, its required
// pointer fields and the operation, which returns a status or nothing (0).

template <class T, int Type, int Missing, auto Field> struct Resolver {
    // What forward returns when get yields null.
    static constexpr int kMissing = Missing;
    // Field is a pointer to a member of the record, so one resolver works whatever a record calls
    // its handle field: handle in one, viewport or frustum in another.
    template <class Record> static T* get(Record& r) { return resolveAs<T>(r.*Field, Type); }
};
// In each alias below the class and the type number must agree, since resolveAs casts on the
// strength of the number.
template <auto Field> using DisplayIn = Resolver<Display, KVTW_OBJECT_TYPE_DISPLAY, KVTW_ERROR_INVALID_HANDLE, Field>;
template <auto Field>
using BufferIn = Resolver<StereoBuffer, KVTW_OBJECT_TYPE_STEREO_BUFFER, KVTW_ERROR_INVALID_HANDLE, Field>;
template <auto Field>
using ViewportIn = Resolver<StereoViewport, KVTW_OBJECT_TYPE_VIEWPORT, KVTW_ERROR_INVALID_HANDLE, Field>;
template <auto Field>
using FrustumIn = Resolver<StereoFrustum, KVTW_OBJECT_TYPE_FRUSTUM, KVTW_ERROR_INVALID_HANDLE, Field>;
template <auto Field>
using DeviceIn = Resolver<TrackerDevice, KVTW_OBJECT_TYPE_TRACKER_DEVICE, KVTW_ERROR_INVALID_HANDLE, Field>;
template <auto Field>
using TargetIn = Resolver<TrackerTarget, KVTW_OBJECT_TYPE_TRACKER_TARGET, KVTW_ERROR_INVALID_HANDLE, Field>;

// The capability of one kind of the target a record's handle field names.
template <class Capability, int Type, auto Field> struct CapabilityIn {
    // One status for both failures, so a capability call answers 13 even when the target handle
    // itself names nothing.
    static constexpr int kMissing = KVTW_ERROR_CAPABILITY_NOT_FOUND;
    template <class Record> static Capability* get(Record& r) { return capabilityOf<Capability>(r.*Field, Type); }
};

// Callers spell out the record, the resolver and the required fields; the operation's type is
// deduced from the lambda. Pointers that may be null must not be listed as Required, and the
// operation then has to test them itself.
template <class Record, class Resolve, auto... Required, class Operation>
int forward(void* record, Operation operation)
{
    auto* r = as<Record>(record);
    // The test on r comes first and stops the member reads when it is null. The fold over an empty
    // Required is false, so a handler that lists no pointers checks the record alone.
    if (!r || ((r->*Required == nullptr) || ...))
        return KVTW_ERROR_INVALID_PARAMETER;
    auto* object = Resolve::get(*r);
    if (!object)
        return Resolve::kMissing;
    // Decided at compile time, because a void call cannot be returned as an int. An operation
    // without a result counts as success.
    if constexpr (std::is_void_v<decltype(operation(*r, *object))>) {
        operation(*r, *object);
        return KVTW_OK;
    } else {
        return operation(*r, *object);
    }
}

// Makes the display list if there is none yet, using the services that initialize handed over.
DisplayManager& displays()
{
    return DisplayManager::getInstance();
}

// For calls that need a manager, which is made on demand. shutdown asks instance() instead, so
// that it does not make one just to destroy it.
TrackerManager& trackers()
{
    return *TrackerManager::get();
}

// ---- core ----

int initialize(void* record)
{
    auto* r = as<KVTWInitializeRecord>(record);
    if (!r)
        return KVTW_ERROR_INVALID_PARAMETER;
    // A second initialize without a shutdown between changes nothing: the running context stays
    // and contextOut is not written.
    if (g_context)
        return KVTW_ERROR_ALREADY_INITIALIZED;
    // Copied, so later changes to the pending services do not reach this context. They are not
    // used up either: they serve each following initialize until they are reset.
    const TidewellServices services = pendingServices() ? *pendingServices() : TidewellServices::defaults();
    // Comes before the context exists, and so before a handler can ask for the display list, which
    // is made on first use.
    DisplayManager::setInstanceServices(services.displayClient, services.enumerateDisplays);
    // Assigned only once the constructor has finished: if it throws, g_context stays null and
    // initialize can be called again.
    g_context = new KVTWContext(services);
    g_context->trackingEnabled = true;
    // Optional: with a null contextOut the application still gets a running context.
    if (r->contextOut)
        *r->contextOut = g_context;
    return KVTW_OK;
}

int update(void* record)
{
    if (!record)
        return KVTW_ERROR_INVALID_PARAMETER;
    // With tracking off nothing below runs, so the mouse emulation stands still too and the frusta
    // keep the head pose they have.
    if (!g_context->trackingEnabled)
        return KVTW_OK;
    TrackerManager& manager = trackers();
    manager.update();
    // Runs after the manager's update so that it works from the new target state, and before the
    // head lookup so that a missing head does not stop it.
    g_context->mouseEmulator.update();
    TrackerTarget* head = manager.getTarget(KVTW_TARGET_TYPE_HEAD, 0);
    // By now the trackers and the mouse emulation have been updated, so this status does not mean
    // that the call did nothing.
    if (!head)
        return KVTW_ERROR_TARGET_NOT_FOUND;
    // A head that is not visible leaves each frustum with its last pose. A visible one sets the
    // same pose in all viewports, replacing poses set through KVTW_SET_FRUSTUM_HEAD_POSE.
    if (head->isVisible()) {
        KVTrackerPose pose;
        head->getPose(&pose);
        for (const auto& viewport : g_context->viewports)
            viewport->getFrustum()->setHeadPose(pose.matrix);
    }
    return KVTW_OK;
}

int shutdown(void* record)
{
    if (!record)
        return KVTW_ERROR_INVALID_PARAMETER;
    // Kept in a local, because g_context is set to null before the context is deleted.
    KVTWContext* context = g_context;
    // The application's event handlers go first, so that no callback is
    // handed a target handle that is about to be freed.
    TrackerManager* manager = TrackerManager::instance();
    // The manager is null when no call has needed one; the handlers are then cleared without a
    // dispatcher.
    context->eventHandlers.clear(manager ? manager->getDispatcher() : nullptr);
    // Each buffer releases its detector and its use of the detection plug-ins.
    context->stereoBuffers.clear();
    // Viewports are built from the display manager and the buffers' detectors look it up, so both
    // lists are emptied before DisplayManager::deleteInstance.
    context->viewports.clear();
    // Drops the remaining handles before the displays and targets they name are deleted.
    context->handles.clear();
    DisplayManager::deleteInstance();
    // The emulator lives on inside the context until the delete below, so it must let go of its
    // target before the tracker manager goes.
    context->mouseEmulator.setTarget(nullptr);
    TrackerManager::destroy();
    // Cleared before the delete, so that a call arriving while the context's members are being
    // destroyed finds no context and is answered with KVTW_ERROR_NOT_INITIALIZED.
    g_context = nullptr;
    delete context;
    return KVTW_OK;
}

int setTrackingEnabled(void* record)
{
    auto* r = as<KVTWBoolRecord>(record);
    if (!r)
        return KVTW_ERROR_INVALID_PARAMETER;
    // Among the handlers only update acts on this flag; queries such as a target's pose still
    // answer while it is off.
    g_context->trackingEnabled = readBool(r->value);
    return KVTW_OK;
}

int isTrackingEnabled(void* record)
{
    auto* r = as<KVTWBoolOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = g_context->trackingEnabled;
    return KVTW_OK;
}

int getVersion(void* record)
{
    auto* r = as<KVTWVersionRecord>(record);
    if (!r)
        return KVTW_ERROR_INVALID_PARAMETER;
    // Each output may be null, so an application can ask for the major number alone.
    writeOptional(r->major, int(KVTW_VERSION_MAJOR));
    writeOptional(r->minor, int(KVTW_VERSION_MINOR));
    writeOptional(r->patch, int(KVTW_VERSION_PATCH));
    return KVTW_OK;
}

// ---- displays ----

int refreshDisplays(void*)
{
    // Released before the refresh, which may replace the Display objects these handles name; the
    // application has to find its displays again afterwards. The record is not looked at, so null
    // is accepted.
    handles().releaseType(KVTW_OBJECT_TYPE_DISPLAY);
    // Without an instance, making the list takes the place of a refresh.
    if (DisplayManager::hasInstance())
        displays().refresh();
    else
        displays();
    return KVTW_OK;
}

int getNumDisplays(void* record)
{
    auto* r = as<KVTWIntOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = displays().getNumDisplays();
    return KVTW_OK;
}

int getNumDisplaysByType(void* record)
{
    auto* r = as<KVTWNumDisplaysByTypeRecord>(record);
    if (!r || !r->count)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->count = displays().getNumDisplaysByType(r->type);
    return KVTW_OK;
}

// The shared end of the find calls, writing *out only on success. Callers set *out to null first,
// so a failed find leaves null there and not what the application had before. Each caller names
// its own not-found status.
int handOut(KVTWObject** out, void* object, int type, int notFound)
{
    if (!object)
        return notFound;
    *out = handles().getOrCreate(object, type);
    return KVTW_OK;
}

int findDisplayAtPoint(void* record)
{
    auto* r = as<KVTWFindDisplayAtPointRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = nullptr;
    return handOut(r->out, displays().findDisplayAtPoint(r->x, r->y), KVTW_OBJECT_TYPE_DISPLAY,
                   KVTW_ERROR_DISPLAY_NOT_FOUND);
}

int findDisplayByIndex(void* record)
{
    // The same record type serves findTrackerDevice and findTarget; only findTarget reads its
    // handle field.
    auto* r = as<KVTWFindByIndexRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = nullptr;
    return handOut(r->out, displays().findDisplayByIndex(r->index), KVTW_OBJECT_TYPE_DISPLAY,
                   KVTW_ERROR_DISPLAY_NOT_FOUND);
}

int findDisplayByType(void* record)
{
    auto* r = as<KVTWFindByTypeRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = nullptr;
    return handOut(r->out, displays().findDisplayByType(r->type, r->index), KVTW_OBJECT_TYPE_DISPLAY,
                   KVTW_ERROR_DISPLAY_NOT_FOUND);
}

// Makes one handler for each plain int getter. The getter is a template argument, so each instance
// is an ordinary function with the signature the opcode table needs.
template <int (Display::*Get)() const> int getDisplayInt(void* record)
{
    using R = KVTWIntOutRecord;
    return forward<R, DisplayIn<&R::handle>, &R::out>(record, [](R& r, Display& d) { *r.out = (d.*Get)(); });
}

int getDisplayAttributeString(void* record)
{
    using R = KVTWDisplayAttributeStringRecord;
    // A null buffer is refused with 4 before the display is looked up; a size of zero or less gets
    // as far as copyString and gives 14.
    return forward<R, DisplayIn<&R::display>, &R::buffer>(record, [](R& r, Display& d) {
        // If the text comes back as a temporary string, it lives until the end of this full
        // expression, so the pointer from c_str() is good for the copy. Keeping that pointer in a
        // variable first would lose this.
        return copyString(d.getAttributeString(r.attribute).c_str(), r.buffer, r.size);
    });
}

int getDisplaySize(void* record)
{
    using R = KVTWFloatPairOutRecord;
    // No pointer is required: either output may be null, and with both null the call still tells
    // whether the handle is good.
    return forward<R, DisplayIn<&R::handle>>(record, [](R& r, Display& d) {
        float size[2] = {0.0f, 0.0f};
        d.getSize(size);
        writeOptional(r.first, size[0]);
        writeOptional(r.second, size[1]);
    });
}

// The whole-number counterpart of getDisplaySize, used for position and resolution. The pair goes
// through a local array because the getter fills both halves at once while the application may
// want only one.
template <void (Display::*Get)(int*) const> int getDisplayIntPair(void* record)
{
    using R = KVTWIntPairOutRecord;
    return forward<R, DisplayIn<&R::handle>>(record, [](R& r, Display& d) {
        int pair[2] = {0, 0};
        (d.*Get)(pair);
        writeOptional(r.first, pair[0]);
        writeOptional(r.second, pair[1]);
    });
}

int getDisplayAngle(void* record)
{
    using R = KVTWFloatTripleOutRecord;
    // The inner lambda adapts getAngle to the float* reader that writeOptionalTriple expects. It
    // has run by the time this call returns, so holding d by reference is enough.
    return forward<R, DisplayIn<&R::handle>>(
        record, [](R& r, Display& d) { writeOptionalTriple(r.x, r.y, r.z, [&d](float* v) { d.getAngle(v); }); });
}

int getDisplayRefreshRate(void* record)
{
    using R = KVTWFloatOutRecord;
    return forward<R, DisplayIn<&R::handle>, &R::out>(record,
                                                      [](R& r, Display& d) { *r.out = d.getRefreshRate(); });
}

int isDisplayHardwarePresent(void* record)
{
    using R = KVTWBoolOutRecord;
    return forward<R, DisplayIn<&R::handle>, &R::out>(record,
                                                      [](R& r, Display& d) { *r.out = d.isHardwarePresent(); });
}

int intersectDisplay(void* record)
{
    using R = KVTWIntersectDisplayRecord;
    return forward<R, DisplayIn<&R::display>, &R::pose, &R::out>(record, [](R& r, Display& d) {
        // Filled locally and copied at the end, so the application's struct stays as it was if
        // intersect throws.
        KVDisplayIntersectionInfo info;
        d.intersect(r.pose->matrix, &info);
        *r.out = info;
    });
}

// ---- stereo buffers ----

StereoBuffer::DetectorFactory detectorFactory()
{
    // Read now and captured by value, so the factory does not need g_context when a buffer runs it
    // later.
    ILeftRightSystemClient* client = g_context->services.leftRightClient;
    return [client](int graphicsApi, void* device) -> std::unique_ptr<IStereoLeftRightDetect> {
        // The detector gets a function for the display list and not a pointer to it, so it reaches
        // the instance that exists at the time it asks.
        return std::make_unique<StereoLeftRightDetect>(graphicsApi, device, client,
                                                       [] { return &DisplayManager::getInstance(); });
    };
}

int createStereoBuffer(void* record)
{
    auto* r = as<KVTWCreateStereoBufferRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    // The graphics API number and the device pointer are handed on as given; this handler does not
    // judge them.
    auto buffer = std::make_unique<StereoBuffer>(r->graphicsApi, r->device, detectorFactory());
    // Taken before the move below, which leaves buffer empty.
    StereoBuffer* object = buffer.get();
    // The context owns the buffer before a handle to it exists. If making the handle throws, the
    // buffer stays in the list until shutdown and is not leaked.
    g_context->stereoBuffers.push_back(std::move(buffer));
    *r->out = handles().getOrCreate(object, KVTW_OBJECT_TYPE_STEREO_BUFFER);
    return KVTW_OK;
}

// Destroys the object together with its list entry, so a reference the caller holds is dead
// afterwards and this must be the caller's last use of it. An object that is not in the list is
// left alone.
template <class T> void eraseOwned(std::vector<std::unique_ptr<T>>& list, T* object)
{
    const auto found = std::find_if(list.begin(), list.end(),
                                    [object](const std::unique_ptr<T>& p) { return p.get() == object; });
    if (found != list.end())
        list.erase(found);
}

int destroyStereoBuffer(void* record)
{
    using R = KVTWHandleRecord;
    return forward<R, BufferIn<&R::handle>>(record, [](R& r, StereoBuffer& buffer) {
        // The handle goes while the buffer still exists, so at no point does the table name a
        // destroyed object.
        handles().release(static_cast<KVTWObject*>(r.handle));
        eraseOwned(g_context->stereoBuffers, &buffer);
    });
}

// Fills the slots of opcodes that are known but refused. They count as defined for
// isDefinedOpcode, yet answer with the same status as an opcode that has no handler.
int notImplemented(void*)
{
    return KVTW_ERROR_NOT_IMPLEMENTED;
}

int setStereoBufferDeviceShared(void* record)
{
    using R = KVTWBoolRecord;
    return forward<R, BufferIn<&R::handle>>(record,
                                            [](R& r, StereoBuffer& b) { b.setDeviceShared(readBool(r.value)); });
}

int updateStereoBuffer(void* record)
{
    using R = KVTWHandleRecord;
    return forward<R, BufferIn<&R::handle>>(record, [](R&, StereoBuffer& b) { b.update(); });
}

// Stands behind the two reserved buffer opcodes. The record and handle are checked as for other
// buffer calls and nothing else happens: a null record gives 4, a bad handle 6 and a good one 0.
int resolveStereoBufferOnly(void* record)
{
    using R = KVTWHandleRecord;
    return forward<R, BufferIn<&R::handle>>(record, [](R&, StereoBuffer&) {});
}

int syncStereoBuffer(void* record)
{
    using R = KVTWHandleRecord;
    // A status of its own lets the application tell a failed sync from a bad handle.
    return forward<R, BufferIn<&R::handle>>(
        record, [](R&, StereoBuffer& b) { return b.sync() ? KVTW_OK : KVTW_ERROR_SYNC_FAILED; });
}

// ---- viewports and transforms ----

int createViewport(void* record)
{
    auto* r = as<KVTWObjectOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    // Calling displays() makes the display list if need be, so a viewport can be created before
    // the application has made a display call.
    auto viewport = std::make_unique<StereoViewport>(displays());
    StereoViewport* object = viewport.get();
    g_context->viewports.push_back(std::move(viewport));
    *r->out = handles().getOrCreate(object, KVTW_OBJECT_TYPE_VIEWPORT);
    return KVTW_OK;
}

int destroyViewport(void* record)
{
    using R = KVTWHandleRecord;
    return forward<R, ViewportIn<&R::handle>>(record, [](R& r, StereoViewport& viewport) {
        // Both handles are released while the viewport is alive, because getFrustum is called on
        // it for the second one. The frustum's handle is found by its object, as this record
        // carries only the viewport's.
        handles().release(static_cast<KVTWObject*>(r.handle));
        // The frustum goes with its viewport, and so does its handle.
        handles().releaseObject(viewport.getFrustum());
        eraseOwned(g_context->viewports, &viewport);
    });
}

// Position and size share this handler. Both numbers of the pair are set in one call, so changing
// one means sending the other again.
template <void (StereoViewport::*Set)(int, int)> int setViewportPair(void* record)
{
    using R = KVTWIntPairRecord;
    return forward<R, ViewportIn<&R::handle>>(record,
                                              [](R& r, StereoViewport& v) { (v.*Set)(r.first, r.second); });
}

// Takes two getters because the viewport gives each half by its own method. Either output may be
// null.
template <int (StereoViewport::*GetFirst)() const, int (StereoViewport::*GetSecond)() const>
int getViewportPair(void* record)
{
    using R = KVTWIntPairOutRecord;
    return forward<R, ViewportIn<&R::handle>>(record, [](R& r, StereoViewport& v) {
        writeOptional(r.first, (v.*GetFirst)());
        writeOptional(r.second, (v.*GetSecond)());
    });
}

int getCoordinateSpaceTransform(void* record)
{
    using R = KVTWCoordinateSpaceRecord;
    return forward<R, ViewportIn<&R::viewport>, &R::matrix>(record, [](R& r, StereoViewport& v) {
        // Tested after the handle, so a bad viewport gives 6 even when a space number is bad too.
        // Equal from and to spaces pass this test.
        if (!validSpace(r.fromSpace) || !validSpace(r.toSpace))
            return KVTW_ERROR_INVALID_PARAMETER;
        v.getFrustum()->getCoordinateSpaceTransform(r.fromSpace, r.toSpace, r.matrix);
        return KVTW_OK;
    });
}

int transformMatrix(void* record)
{
    using R = KVTWCoordinateSpaceRecord;
    return forward<R, ViewportIn<&R::viewport>, &R::matrix>(record, [](R& r, StereoViewport& v) {
        if (!validSpace(r.fromSpace) || !validSpace(r.toSpace))
            return KVTW_ERROR_INVALID_PARAMETER;
        // r.matrix is the only matrix handed over, so the application's own array is converted in
        // place; keep a copy if the input is still needed.
        v.getFrustum()->transformMatrix(r.fromSpace, r.toSpace, r.matrix);
        return KVTW_OK;
    });
}

// ---- frusta ----

int getFrustum(void* record)
{
    auto* r = as<KVTWObjectOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = nullptr;
    // Written out here and not through forward, because *out must end up null even for a bad
    // viewport handle, and forward would return before touching it. The frustum belongs to the
    // viewport, so its handle is good only until the viewport is destroyed.
    StereoViewport* viewport = resolveViewport(r->handle);
    if (!viewport)
        return KVTW_ERROR_INVALID_HANDLE;
    *r->out = handles().getOrCreate(viewport->getFrustum(), KVTW_OBJECT_TYPE_FRUSTUM);
    return KVTW_OK;
}

int setFrustumAttributeFloat(void* record)
{
    using R = KVTWFrustumAttributeRecord;
    return forward<R, FrustumIn<&R::frustum>>(record,
                                              [](R& r, StereoFrustum& f) { f.setAttributeFloat(r.attribute, r.value); });
}

int getFrustumAttributeFloat(void* record)
{
    using R = KVTWFrustumAttributeOutRecord;
    return forward<R, FrustumIn<&R::frustum>, &R::out>(
        record, [](R& r, StereoFrustum& f) { f.getAttributeFloat(r.attribute, r.out); });
}

int setFrustumModeFlags(void* record)
{
    using R = KVTWIntRecord;
    return forward<R, FrustumIn<&R::handle>>(record, [](R& r, StereoFrustum& f) { f.setModeFlags(r.value); });
}

int getFrustumModeFlags(void* record)
{
    using R = KVTWIntOutRecord;
    return forward<R, FrustumIn<&R::handle>, &R::out>(record,
                                                      [](R& r, StereoFrustum& f) { *r.out = f.getModeFlags(); });
}

int setFrustumCameraOffset(void* record)
{
    using R = KVTWFloatArrayRecord;
    // The set and the get share one record type: values is read here and written by
    // getFrustumCameraOffset, so it must point to writable room in the second case.
    return forward<R, FrustumIn<&R::handle>, &R::values>(record,
                                                         [](R& r, StereoFrustum& f) { f.setCameraOffset(r.values); });
}

int getFrustumCameraOffset(void* record)
{
    using R = KVTWFloatArrayRecord;
    return forward<R, FrustumIn<&R::handle>, &R::values>(record,
                                                         [](R& r, StereoFrustum& f) { f.getCameraOffset(r.values); });
}

int setFrustumHeadPose(void* record)
{
    using R = KVTWPoseRecord;
    // Lasts until the next update that runs with tracking on and a visible head, which puts the
    // tracked pose in its place.
    return forward<R, FrustumIn<&R::handle>, &R::pose>(record,
                                                       [](R& r, StereoFrustum& f) { f.setHeadPose(r.pose->matrix); });
}

int getFrustumHeadPose(void* record)
{
    using R = KVTWPoseRecord;
    // Only the pose's matrix is handed over to be filled; any other fields of the application's
    // pose keep what they held.
    return forward<R, FrustumIn<&R::handle>, &R::pose>(record,
                                                       [](R& r, StereoFrustum& f) { f.getHeadPose(r.pose->matrix); });
}

// Shared by the view matrix, the projection matrix and the bounds, whose getters have the same
// signature. No length is passed along, so out must have room for what the chosen getter writes.
template <void (StereoFrustum::*Get)(int, float*)> int getFrustumEyeValue(void* record)
{
    using R = KVTWFrustumEyeRecord;
    return forward<R, FrustumIn<&R::frustum>, &R::out>(record, [](R& r, StereoFrustum& f) {
        if (!validEye(r.eye))
            return KVTW_ERROR_INVALID_PARAMETER;
        (f.*Get)(r.eye, r.out);
        return KVTW_OK;
    });
}

int getFrustumEyePosition(void* record)
{
    using R = KVTWFrustumEyePositionRecord;
    return forward<R, FrustumIn<&R::frustum>, &R::out>(record, [](R& r, StereoFrustum& f) {
        // Both numbers are tested before the call, so a bad one gives 4 and leaves out unwritten.
        if (!validEye(r.eye) || !validSpace(r.coordinateSpace))
            return KVTW_ERROR_INVALID_PARAMETER;
        f.getEyePosition(r.eye, r.coordinateSpace, r.out);
        return KVTW_OK;
    });
}

int getFrustumCoupledBoundingBox(void* record)
{
    using R = KVTWFloatArrayRecord;
    return forward<R, FrustumIn<&R::handle>, &R::values>(
        record, [](R& r, StereoFrustum& f) { f.getCoupledBoundingBox(r.values); });
}

int calculateFrustumFit(void* record)
{
    using R = KVTWFrustumFitRecord;
    // All three pointers are required; unlike the pair and triple getters, this call hands them
    // straight to the frustum and has no optional ones.
    return forward<R, FrustumIn<&R::frustum>, &R::box, &R::viewerScale, &R::matrix>(
        record, [](R& r, StereoFrustum& f) { f.calculateFit(r.box, r.viewerScale, r.matrix); });
}

int calculateFrustumDisparity(void* record)
{
    using R = KVTWFrustumDisparityRecord;
    return forward<R, FrustumIn<&R::frustum>, &R::point, &R::out>(
        record, [](R& r, StereoFrustum& f) { f.calculateDisparity(r.point, r.out); });
}

int calculateFrustumFovScale(void* record)
{
    using R = KVTWFrustumFovScaleRecord;
    return forward<R, FrustumIn<&R::frustum>, &R::out>(
        record, [](R& r, StereoFrustum& f) { f.calculateFovScale(r.fieldOfView, r.out); });
}

int setFrustumFixedDisplayAngleEnabled(void* record)
{
    using R = KVTWBoolRecord;
    return forward<R, FrustumIn<&R::handle>>(
        record, [](R& r, StereoFrustum& f) { f.setFixedDisplayAngleEnabled(readBool(r.value)); });
}

// ---- tracker devices ----

int getNumTrackerDevices(void* record)
{
    auto* r = as<KVTWIntOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = trackers().getNumDevices();
    return KVTW_OK;
}

int findTrackerDevice(void* record)
{
    auto* r = as<KVTWFindByIndexRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = nullptr;
    // The index is counted by the tracker manager, so no handle is needed to start from. The
    // device handle given out here is what findTarget and getNumTargets take.
    return handOut(r->out, trackers().getDevice(r->index), KVTW_OBJECT_TYPE_TRACKER_DEVICE,
                   KVTW_ERROR_DEVICE_NOT_FOUND);
}

int findTrackerDeviceByName(void* record)
{
    // The name is tested along with the output, so the lookup is not handed a null string.
    auto* r = as<KVTWFindByNameRecord>(record);
    if (!r || !r->name || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = nullptr;
    return handOut(r->out, trackers().findDevice(r->name), KVTW_OBJECT_TYPE_TRACKER_DEVICE,
                   KVTW_ERROR_DEVICE_NOT_FOUND);
}

int setTrackerDeviceEnabled(void* record)
{
    using R = KVTWBoolRecord;
    return forward<R, DeviceIn<&R::handle>>(record, [](R& r, TrackerDevice& d) { d.setEnabled(readBool(r.value)); });
}

int isTrackerDeviceEnabled(void* record)
{
    using R = KVTWBoolOutRecord;
    return forward<R, DeviceIn<&R::handle>, &R::out>(record, [](R& r, TrackerDevice& d) { *r.out = d.isEnabled(); });
}

int getTrackerDeviceName(void* record)
{
    using R = KVTWStringRecord;
    // A name that does not fit is still copied as far as it goes; the 14 then tells the
    // application to come back with a larger buffer.
    return forward<R, DeviceIn<&R::handle>, &R::buffer>(
        record, [](R& r, TrackerDevice& d) { return copyString(d.getName(), r.buffer, r.size); });
}

// ---- tracker targets ----

int getNumTargets(void* record)
{
    using R = KVTWIntOutRecord;
    return forward<R, DeviceIn<&R::handle>, &R::out>(record,
                                                     [](R& r, TrackerDevice& d) { *r.out = d.getNumTargets(); });
}

int getNumTargetsByType(void* record)
{
    // Counts through the tracker manager by type, while getNumTargets counts the targets of one
    // device.
    auto* r = as<KVTWNumTargetsByTypeRecord>(record);
    if (!r || !r->count)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->count = trackers().getNumTargets(r->type);
    return KVTW_OK;
}

int findTarget(void* record)
{
    auto* r = as<KVTWFindByIndexRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = nullptr;
    // Resolved after *out has been set to null, so a bad device handle leaves null behind as well.
    // The index then counts within this device.
    TrackerDevice* device = resolveDevice(r->handle);
    if (!device)
        return KVTW_ERROR_INVALID_HANDLE;
    return handOut(r->out, device->getTarget(r->index), KVTW_OBJECT_TYPE_TRACKER_TARGET,
                   KVTW_ERROR_TARGET_NOT_FOUND);
}

int findTargetByName(void* record)
{
    auto* r = as<KVTWFindByNameRecord>(record);
    if (!r || !r->name || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = nullptr;
    TrackerDevice* device = resolveDevice(r->handle);
    if (!device)
        return KVTW_ERROR_INVALID_HANDLE;
    // Looks for the name in the one device the handle names, so the same name on another device is
    // not found.
    return handOut(r->out, device->findTarget(r->name), KVTW_OBJECT_TYPE_TRACKER_TARGET,
                   KVTW_ERROR_TARGET_NOT_FOUND);
}

int findTargetByType(void* record)
{
    auto* r = as<KVTWFindByTypeRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = nullptr;
    // Asks the manager and not one device, so no device handle is involved. KVTW_TARGET_TYPE_HEAD
    // with index 0 gives the very target whose pose update copies to the frusta.
    return handOut(r->out, trackers().getTarget(r->type, r->index), KVTW_OBJECT_TYPE_TRACKER_TARGET,
                   KVTW_ERROR_TARGET_NOT_FOUND);
}

int getTargetName(void* record)
{
    using R = KVTWStringRecord;
    return forward<R, TargetIn<&R::handle>, &R::buffer>(
        record, [](R& r, TrackerTarget& t) { return copyString(t.getName(), r.buffer, r.size); });
}

// The setter gets a real bool: readBool has turned the application's byte into true or false
// before the member pointer is called.
template <void (TrackerTarget::*Set)(bool)> int setTargetFlag(void* record)
{
    using R = KVTWBoolRecord;
    return forward<R, TargetIn<&R::handle>>(record, [](R& r, TrackerTarget& t) { (t.*Set)(readBool(r.value)); });
}

template <bool (TrackerTarget::*Get)() const> int getTargetFlag(void* record)
{
    using R = KVTWBoolOutRecord;
    return forward<R, TargetIn<&R::handle>, &R::out>(record, [](R& r, TrackerTarget& t) { *r.out = (t.*Get)(); });
}

int setTargetMoveEventThresholds(void* record)
{
    using R = KVTWMoveEventThresholdsRecord;
    return forward<R, TargetIn<&R::target>>(
        record, [](R& r, TrackerTarget& t) { t.setMoveEventThresholds(r.time, r.distance, r.angle); });
}

int getTargetMoveEventThresholds(void* record)
{
    using R = KVTWMoveEventThresholdsOutRecord;
    return forward<R, TargetIn<&R::target>>(record, [](R& r, TrackerTarget& t) {
        // The getter wants three pointers, so the lambda spreads one array over them, in the same
        // order as the outputs: time, distance, angle. Each of the three outputs may be null.
        writeOptionalTriple(r.time, r.distance, r.angle,
                            [&t](float* v) { t.getMoveEventThresholds(&v[0], &v[1], &v[2]); });
    });
}

int getTargetPose(void* record)
{
    using R = KVTWPoseRecord;
    return forward<R, TargetIn<&R::handle>, &R::pose>(record, [](R& r, TrackerTarget& t) { t.getPose(r.pose); });
}

int setTargetPoseBufferingEnabled(void* record)
{
    using R = KVTWBoolRecord;
    return forward<R, TargetIn<&R::handle>>(
        record, [](R& r, TrackerTarget& t) { t.setPoseBufferingEnabled(readBool(r.value)); });
}

int isTargetPoseBufferingEnabled(void* record)
{
    using R = KVTWBoolOutRecord;
    return forward<R, TargetIn<&R::handle>, &R::out>(
        record, [](R& r, TrackerTarget& t) { *r.out = t.isPoseBufferingEnabled(); });
}

int getTargetPoseBuffer(void* record)
{
    using R = KVTWPoseBufferRecord;
    // count works both ways: the room in poses going in, the number of poses copied coming out. A
    // call with count 16 that copies 5 poses ends with count 5, so it has to be set again before
    // the next call.
    return forward<R, TargetIn<&R::target>, &R::poses, &R::count>(record, [](R& r, TrackerTarget& t) {
        // A negative room is no room the application could have meant.
        const int room = *r.count;
        // A count of -1 returns 4 and stays -1, with poses untouched. A count of 0 is allowed and
        // goes on to the target as no room.
        if (room < 0)
            return KVTW_ERROR_INVALID_PARAMETER;
        // The target copies at most one ring's worth, so the caller's array
        // takes the poses directly.
        *r.count = t.getPoseBuffer(r.poses, room, r.minAge, r.maxAge);
        return KVTW_OK;
    });
}

int resizeTargetPoseBuffer(void* record)
{
    using R = KVTWIntRecord;
    // A ring needs at least one slot; an impossible size leaves the ring as it is.
    return forward<R, TargetIn<&R::handle>>(record, [](R& r, TrackerTarget& t) {
        // A refused size comes back as 4, the same status as a null record.
        return t.resizePoseBuffer(r.value) ? KVTW_OK : KVTW_ERROR_INVALID_PARAMETER;
    });
}

// ---- capabilities ----

template <auto Field> using Buttons = CapabilityIn<ITrackerButtonCapability, KV_CAPABILITY_TYPE_BUTTON, Field>;
// Each of these aliases ties an interface to its capability number, so that a handler cannot pair
// them wrongly when capabilityOf casts.
template <auto Field> using Led = CapabilityIn<ITrackerLedCapability, KV_CAPABILITY_TYPE_LED, Field>;
template <auto Field> using Vibration = CapabilityIn<ITrackerVibrateCapability, KV_CAPABILITY_TYPE_VIBRATION, Field>;
template <auto Field> using Tap = CapabilityIn<ITrackerTapCapability, KV_CAPABILITY_TYPE_TAP, Field>;
template <auto Field> using Slider = CapabilityIn<ITrackerSliderCapability, KV_CAPABILITY_TYPE_SLIDER, Field>;

int getNumTargetButtons(void* record)
{
    using R = KVTWIntOutRecord;
    return forward<R, Buttons<&R::handle>, &R::out>(record, [](R& r, ITrackerButtonCapability& button) {
        // Starts at zero, so the application gets a defined count even if the capability writes
        // none.
        int count = 0;
        button.getNumButtons(&count);
        *r.out = count;
    });
}

int isTargetButtonPressed(void* record)
{
    using R = KVTWButtonPressedRecord;
    return forward<R, Buttons<&R::target>, &R::out>(record, [](R& r, ITrackerButtonCapability& button) {
        // The button number is not tested here. Since pressed starts as false, a number the
        // capability writes no answer for reads as not pressed.
        bool pressed = false;
        button.isButtonPressed(r.buttonId, &pressed);
        *r.out = pressed;
    });
}

// Works for a capability whose setEnabled takes a bool; the table uses it for the LED and the
// vibration.
template <class Capability, int Type> int setCapabilityEnabled(void* record)
{
    using R = KVTWBoolRecord;
    return forward<R, CapabilityIn<Capability, Type, &R::handle>>(
        record, [](R& r, Capability& c) { c.setEnabled(readBool(r.value)); });
}

// Get answers through its bool pointer and its int result is not passed on. Once the capability is
// found the call returns 0, with false in the output if Get wrote nothing.
template <class Capability, int Type, int (Capability::*Get)(bool*)> int getCapabilityFlag(void* record)
{
    using R = KVTWBoolOutRecord;
    return forward<R, CapabilityIn<Capability, Type, &R::handle>, &R::out>(record, [](R& r, Capability& c) {
        bool value = false;
        (c.*Get)(&value);
        *r.out = value;
    });
}

int setTargetLedColor(void* record)
{
    using R = KVTWLedColorRecord;
    return forward<R, Led<&R::target>>(record,
                                       [](R& r, ITrackerLedCapability& led) { led.setColor(r.red, r.green, r.blue); });
}

int getTargetLedColor(void* record)
{
    using R = KVTWFloatTripleOutRecord;
    return forward<R, Led<&R::handle>>(record, [](R& r, ITrackerLedCapability& led) {
        // The color goes through local floats, so an application may ask for a single channel and
        // leave the other pointers null.
        writeOptionalTriple(r.x, r.y, r.z, [&led](float* v) { led.getColor(&v[0], &v[1], &v[2]); });
    });
}

int startTargetVibration(void* record)
{
    using R = KVTWStartVibrationRecord;
    return forward<R, Vibration<&R::target>>(record, [](R& r, ITrackerVibrateCapability& vibration) {
        // -1 is the lowest count that is passed on: -2 returns 4 without starting anything, while
        // -1, 0 and 3 all reach the capability.
        if (r.repeatCount < -1)
            return KVTW_ERROR_INVALID_PARAMETER;
        vibration.startVibration(r.onPeriod, r.offPeriod, r.repeatCount);
        return KVTW_OK;
    });
}

int stopTargetVibration(void* record)
{
    using R = KVTWHandleRecord;
    return forward<R, Vibration<&R::handle>>(record, [](R&, ITrackerVibrateCapability& v) { v.stopVibration(); });
}

int setTargetTapHoldThreshold(void* record)
{
    using R = KVTWFloatRecord;
    return forward<R, Tap<&R::handle>>(record,
                                       [](R& r, ITrackerTapCapability& tap) { tap.setTapHoldThreshold(r.value); });
}

int getTargetTapHoldThreshold(void* record)
{
    using R = KVTWFloatOutRecord;
    return forward<R, Tap<&R::handle>, &R::out>(record,
                                                [](R& r, ITrackerTapCapability& tap) { tap.getTapHoldThreshold(r.out); });
}

int getTargetSliderPosition(void* record)
{
    using R = KVTWSliderPositionRecord;
    // Both outputs are required, because the capability is given the application's pointers
    // directly and not locals that could be copied selectively.
    return forward<R, Slider<&R::target>, &R::first, &R::second>(
        record, [](R& r, ITrackerSliderCapability& slider) { slider.getPosition(r.first, r.second); });
}

// ---- application event handlers ----

int addEventHandler(void* record)
{
    auto* r = as<KVTWEventHandlerRecord>(record);
    if (!r || !r->callback)
        return KVTW_ERROR_INVALID_PARAMETER;
    TrackerTarget* target = resolveTarget(r->target);
    if (!target)
        return KVTW_ERROR_INVALID_HANDLE;
    // Takes the handle as well as the object: removal is asked for by handle alone, so an entry
    // has to be found again by it. The status comes from the handler list.
    return g_context->eventHandlers.add(r->target, target, trackers().getDispatcher(), r->eventType,
                                        r->callback, r->userData);
}

int removeEventHandler(void* record)
{
    auto* r = as<KVTWEventHandlerRecord>(record);
    if (!r || !r->callback)
        return KVTW_ERROR_INVALID_PARAMETER;
    // The handle is not resolved here, so one that no longer names a target is not refused with 6;
    // the handler list decides the status. userData takes no part, so handlers that differ only in
    // it are not told apart by this call.
    return g_context->eventHandlers.remove(r->target, trackers().getDispatcher(), r->eventType, r->callback);
}

// ---- mouse emulation ----

TrackerMouseEmulator& emulator()
{
    return g_context->mouseEmulator;
}

int setMouseEmulationEnabled(void* record)
{
    auto* r = as<KVTWBoolRecord>(record);
    if (!r)
        return KVTW_ERROR_INVALID_PARAMETER;
    emulator().setEnabled(readBool(r->value));
    return KVTW_OK;
}

int isMouseEmulationEnabled(void* record)
{
    auto* r = as<KVTWBoolOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = emulator().isEnabled();
    return KVTW_OK;
}

int setMouseEmulationTarget(void* record)
{
    auto* r = as<KVTWMouseTargetRecord>(record);
    if (!r)
        return KVTW_ERROR_INVALID_PARAMETER;
    // A handle that resolves to nothing is refused, so the application can replace the target
    // through this call but cannot clear it; shutdown is what sets it to null.
    TrackerTarget* target = resolveTarget(r->target);
    if (!target)
        return KVTW_ERROR_INVALID_HANDLE;
    emulator().setTarget(target);
    return KVTW_OK;
}

int getMouseEmulationTarget(void* record)
{
    auto* r = as<KVTWObjectOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    // Having no target is a normal answer here: the output is null and the status 0, unlike the
    // find calls, which report a not-found status.
    TrackerTarget* target = emulator().getTarget();
    *r->out = target ? handles().getOrCreate(target, KVTW_OBJECT_TYPE_TRACKER_TARGET) : nullptr;
    return KVTW_OK;
}

int setMouseEmulationMode(void* record)
{
    auto* r = as<KVTWIntRecord>(record);
    if (!r)
        return KVTW_ERROR_INVALID_PARAMETER;
    // The emulation setters hand their numbers on as given and answer 0; applying a range, if
    // there is one, is left to the emulator.
    emulator().setMode(r->value);
    return KVTW_OK;
}

int getMouseEmulationMode(void* record)
{
    auto* r = as<KVTWIntOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = emulator().getMode();
    return KVTW_OK;
}

int setMouseEmulationMaxDistance(void* record)
{
    auto* r = as<KVTWFloatRecord>(record);
    if (!r)
        return KVTW_ERROR_INVALID_PARAMETER;
    emulator().setMaxDistance(r->value);
    return KVTW_OK;
}

int getMouseEmulationMaxDistance(void* record)
{
    auto* r = as<KVTWFloatOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = emulator().getMaxDistance();
    return KVTW_OK;
}

int setMouseEmulationButtonMapping(void* record)
{
    auto* r = as<KVTWMouseButtonMappingRecord>(record);
    if (!r)
        return KVTW_ERROR_INVALID_PARAMETER;
    // The two numbers are of different kinds, a tracker button and the mouse button it stands for;
    // getMouseEmulationButtonMapping looks the second up by the first.
    emulator().setButtonMapping(r->buttonId, r->mouseButton);
    return KVTW_OK;
}

int getMouseEmulationButtonMapping(void* record)
{
    auto* r = as<KVTWMouseButtonMappingOutRecord>(record);
    if (!r || !r->out)
        return KVTW_ERROR_INVALID_PARAMETER;
    *r->out = emulator().getButtonMapping(r->buttonId);
    return KVTW_OK;
}

// ---- the opcode table ----

using Handler = int (*)(void* record);
// One more than the highest opcode the table can hold, so 0 to 0xD9 (217) are in range. Assigning
// an opcode beyond that stops the build, because makeTable is evaluated at compile time.
constexpr uint32_t kOpcodeCount = 0xDA;

constexpr std::array<Handler, kOpcodeCount> makeTable()
{
    // The braces set the slots to null. An opcode without a line below stays null, which is how
    // isDefinedOpcode knows that it has no handler.
    std::array<Handler, kOpcodeCount> t{};
    t[KVTW_INITIALIZE] = initialize;
    t[KVTW_UPDATE] = update;
    t[KVTW_SHUTDOWN] = shutdown;
    t[KVTW_SET_TRACKING_ENABLED] = setTrackingEnabled;
    t[KVTW_IS_TRACKING_ENABLED] = isTrackingEnabled;
    t[KVTW_GET_VERSION] = getVersion;

    t[KVTW_REFRESH_DISPLAYS] = refreshDisplays;
    t[KVTW_GET_NUM_DISPLAYS] = getNumDisplays;
    t[KVTW_GET_NUM_DISPLAYS_BY_TYPE] = getNumDisplaysByType;
    t[KVTW_FIND_DISPLAY_AT_POINT] = findDisplayAtPoint;
    t[KVTW_FIND_DISPLAY_BY_INDEX] = findDisplayByIndex;
    t[KVTW_FIND_DISPLAY_BY_TYPE] = findDisplayByType;
    // The cast-free way to reuse one handler: the member pointer in the brackets is the only thing
    // that differs between these four entries.
    t[KVTW_GET_DISPLAY_TYPE] = getDisplayInt<&Display::getType>;
    t[KVTW_GET_DISPLAY_NUMBER] = getDisplayInt<&Display::getNumber>;
    t[KVTW_GET_DISPLAY_ADAPTER_INDEX] = getDisplayInt<&Display::getAdapterIndex>;
    t[KVTW_GET_DISPLAY_MONITOR_INDEX] = getDisplayInt<&Display::getMonitorIndex>;
    t[KVTW_GET_DISPLAY_ATTRIBUTE_STRING] = getDisplayAttributeString;
    t[KVTW_GET_DISPLAY_SIZE] = getDisplaySize;
    t[KVTW_GET_DISPLAY_POSITION] = getDisplayIntPair<&Display::getPosition>;
    t[KVTW_GET_DISPLAY_RESOLUTION] = getDisplayIntPair<&Display::getResolution>;
    t[KVTW_GET_DISPLAY_ANGLE] = getDisplayAngle;
    t[KVTW_GET_DISPLAY_REFRESH_RATE] = getDisplayRefreshRate;
    t[KVTW_IS_DISPLAY_HARDWARE_PRESENT] = isDisplayHardwarePresent;
    t[KVTW_INTERSECT_DISPLAY] = intersectDisplay;

    t[KVTW_CREATE_STEREO_BUFFER] = createStereoBuffer;
    t[KVTW_DESTROY_STEREO_BUFFER] = destroyStereoBuffer;
    t[KVTW_STEREO_BUFFER_UNSUPPORTED] = notImplemented;
    t[KVTW_SET_STEREO_BUFFER_DEVICE_SHARED] = setStereoBufferDeviceShared;
    t[KVTW_UPDATE_STEREO_BUFFER] = updateStereoBuffer;
    t[KVTW_STEREO_BUFFER_RESERVED_A] = resolveStereoBufferOnly;
    t[KVTW_SYNC_STEREO_BUFFER] = syncStereoBuffer;
    t[KVTW_STEREO_BUFFER_RESERVED_B] = resolveStereoBufferOnly;

    t[KVTW_CREATE_VIEWPORT] = createViewport;
    t[KVTW_DESTROY_VIEWPORT] = destroyViewport;
    t[KVTW_SET_VIEWPORT_POSITION] = setViewportPair<&StereoViewport::setPosition>;
    t[KVTW_GET_VIEWPORT_POSITION] = getViewportPair<&StereoViewport::getX, &StereoViewport::getY>;
    t[KVTW_SET_VIEWPORT_SIZE] = setViewportPair<&StereoViewport::setSize>;
    t[KVTW_GET_VIEWPORT_SIZE] = getViewportPair<&StereoViewport::getWidth, &StereoViewport::getHeight>;
    t[KVTW_GET_COORDINATE_SPACE_TRANSFORM] = getCoordinateSpaceTransform;
    t[KVTW_TRANSFORM_MATRIX] = transformMatrix;

    t[KVTW_GET_FRUSTUM] = getFrustum;
    t[KVTW_SET_FRUSTUM_ATTRIBUTE_FLOAT] = setFrustumAttributeFloat;
    t[KVTW_GET_FRUSTUM_ATTRIBUTE_FLOAT] = getFrustumAttributeFloat;
    t[KVTW_SET_FRUSTUM_MODE_FLAGS] = setFrustumModeFlags;
    t[KVTW_GET_FRUSTUM_MODE_FLAGS] = getFrustumModeFlags;
    t[KVTW_SET_FRUSTUM_CAMERA_OFFSET] = setFrustumCameraOffset;
    t[KVTW_GET_FRUSTUM_CAMERA_OFFSET] = getFrustumCameraOffset;
    t[KVTW_SET_FRUSTUM_HEAD_POSE] = setFrustumHeadPose;
    t[KVTW_GET_FRUSTUM_HEAD_POSE] = getFrustumHeadPose;
    t[KVTW_GET_FRUSTUM_VIEW_MATRIX] = getFrustumEyeValue<&StereoFrustum::getViewMatrix>;
    t[KVTW_GET_FRUSTUM_PROJECTION_MATRIX] = getFrustumEyeValue<&StereoFrustum::getProjectionMatrix>;
    t[KVTW_GET_FRUSTUM_BOUNDS] = getFrustumEyeValue<&StereoFrustum::getBounds>;
    t[KVTW_GET_FRUSTUM_EYE_POSITION] = getFrustumEyePosition;
    t[KVTW_GET_FRUSTUM_COUPLED_BOUNDING_BOX] = getFrustumCoupledBoundingBox;
    t[KVTW_CALCULATE_FRUSTUM_FIT] = calculateFrustumFit;
    t[KVTW_CALCULATE_FRUSTUM_DISPARITY] = calculateFrustumDisparity;
    t[KVTW_CALCULATE_FRUSTUM_FOV_SCALE] = calculateFrustumFovScale;
    t[KVTW_SET_FRUSTUM_FIXED_DISPLAY_ANGLE_ENABLED] = setFrustumFixedDisplayAngleEnabled;

    t[KVTW_GET_NUM_TRACKER_DEVICES] = getNumTrackerDevices;
    t[KVTW_FIND_TRACKER_DEVICE] = findTrackerDevice;
    t[KVTW_FIND_TRACKER_DEVICE_BY_NAME] = findTrackerDeviceByName;
    t[KVTW_SET_TRACKER_DEVICE_ENABLED] = setTrackerDeviceEnabled;
    t[KVTW_IS_TRACKER_DEVICE_ENABLED] = isTrackerDeviceEnabled;
    t[KVTW_GET_TRACKER_DEVICE_NAME] = getTrackerDeviceName;

    t[KVTW_GET_NUM_TARGETS] = getNumTargets;
    t[KVTW_GET_NUM_TARGETS_BY_TYPE] = getNumTargetsByType;
    t[KVTW_FIND_TARGET] = findTarget;
    t[KVTW_FIND_TARGET_BY_NAME] = findTargetByName;
    t[KVTW_FIND_TARGET_BY_TYPE] = findTargetByType;
    t[KVTW_GET_TARGET_NAME] = getTargetName;
    t[KVTW_SET_TARGET_ENABLED] = setTargetFlag<&TrackerTarget::setEnabled>;
    t[KVTW_IS_TARGET_ENABLED] = getTargetFlag<&TrackerTarget::isEnabled>;
    t[KVTW_IS_TARGET_VISIBLE] = getTargetFlag<&TrackerTarget::isVisible>;
    t[KVTW_SET_TARGET_MOVE_EVENT_THRESHOLDS] = setTargetMoveEventThresholds;
    t[KVTW_GET_TARGET_MOVE_EVENT_THRESHOLDS] = getTargetMoveEventThresholds;
    t[KVTW_GET_TARGET_POSE] = getTargetPose;
    t[KVTW_SET_TARGET_POSE_BUFFERING_ENABLED] = setTargetPoseBufferingEnabled;
    t[KVTW_IS_TARGET_POSE_BUFFERING_ENABLED] = isTargetPoseBufferingEnabled;
    t[KVTW_GET_TARGET_POSE_BUFFER] = getTargetPoseBuffer;
    t[KVTW_RESIZE_TARGET_POSE_BUFFER] = resizeTargetPoseBuffer;

    t[KVTW_GET_NUM_TARGET_BUTTONS] = getNumTargetButtons;
    t[KVTW_IS_TARGET_BUTTON_PRESSED] = isTargetButtonPressed;
    // In this and the following capability entries the interface and the capability number must
    // belong together, since the lookup casts by the number and the compiler cannot see a
    // mismatch.
    t[KVTW_SET_TARGET_LED_ENABLED] = setCapabilityEnabled<ITrackerLedCapability, KV_CAPABILITY_TYPE_LED>;
    t[KVTW_IS_TARGET_LED_ENABLED] =
        getCapabilityFlag<ITrackerLedCapability, KV_CAPABILITY_TYPE_LED, &ITrackerLedCapability::isEnabled>;
    t[KVTW_IS_TARGET_LED_ON] =
        getCapabilityFlag<ITrackerLedCapability, KV_CAPABILITY_TYPE_LED, &ITrackerLedCapability::isOn>;
    t[KVTW_SET_TARGET_LED_COLOR] = setTargetLedColor;
    t[KVTW_GET_TARGET_LED_COLOR] = getTargetLedColor;
    t[KVTW_SET_TARGET_VIBRATION_ENABLED] =
        setCapabilityEnabled<ITrackerVibrateCapability, KV_CAPABILITY_TYPE_VIBRATION>;
    t[KVTW_IS_TARGET_VIBRATION_ENABLED] =
        getCapabilityFlag<ITrackerVibrateCapability, KV_CAPABILITY_TYPE_VIBRATION,
                          &ITrackerVibrateCapability::isEnabled>;
    t[KVTW_IS_TARGET_VIBRATING] = getCapabilityFlag<ITrackerVibrateCapability, KV_CAPABILITY_TYPE_VIBRATION,
                                                    &ITrackerVibrateCapability::isVibrating>;
    t[KVTW_START_TARGET_VIBRATION] = startTargetVibration;
    t[KVTW_VIBRATION_UNSUPPORTED] = notImplemented;
    t[KVTW_STOP_TARGET_VIBRATION] = stopTargetVibration;
    t[KVTW_IS_TARGET_TAP_PRESSED] = getCapabilityFlag<ITrackerTapCapability, KV_CAPABILITY_TYPE_TAP,
                                                      &ITrackerTapCapability::isTapPressed>;
    t[KVTW_SET_TARGET_TAP_HOLD_THRESHOLD] = setTargetTapHoldThreshold;
    t[KVTW_GET_TARGET_TAP_HOLD_THRESHOLD] = getTargetTapHoldThreshold;
    t[KVTW_IS_TARGET_SLIDER_PRESSED] = getCapabilityFlag<ITrackerSliderCapability, KV_CAPABILITY_TYPE_SLIDER,
                                                         &ITrackerSliderCapability::isPressed>;
    t[KVTW_GET_TARGET_SLIDER_POSITION] = getTargetSliderPosition;
    t[KVTW_ADD_EVENT_HANDLER] = addEventHandler;
    t[KVTW_REMOVE_EVENT_HANDLER] = removeEventHandler;

    t[KVTW_SET_MOUSE_EMULATION_ENABLED] = setMouseEmulationEnabled;
    t[KVTW_IS_MOUSE_EMULATION_ENABLED] = isMouseEmulationEnabled;
    t[KVTW_SET_MOUSE_EMULATION_TARGET] = setMouseEmulationTarget;
    t[KVTW_GET_MOUSE_EMULATION_TARGET] = getMouseEmulationTarget;
    t[KVTW_SET_MOUSE_EMULATION_MODE] = setMouseEmulationMode;
    t[KVTW_GET_MOUSE_EMULATION_MODE] = getMouseEmulationMode;
    t[KVTW_SET_MOUSE_EMULATION_MAX_DISTANCE] = setMouseEmulationMaxDistance;
    t[KVTW_GET_MOUSE_EMULATION_MAX_DISTANCE] = getMouseEmulationMaxDistance;
    t[KVTW_SET_MOUSE_EMULATION_BUTTON_MAPPING] = setMouseEmulationButtonMapping;
    t[KVTW_GET_MOUSE_EMULATION_BUTTON_MAPPING] = getMouseEmulationButtonMapping;
    return t;
}

// A compile-time constant, so the table is complete before code runs, even for a call made during
// static initialization.
constexpr std::array<Handler, kOpcodeCount> kHandlers = makeTable();

} // namespace

bool isDefinedOpcode(uint32_t opcode)
{
    // The bound is tested first, so the table is not read past its end: 0xD9 reads the last slot,
    // while 0xDA is refused without a read.
    return opcode < kOpcodeCount && kHandlers[opcode] != nullptr;
}

int tidewellEntry(int /*reserved*/, uint32_t opcode, void* record)
{
    // Comes before the opcode test, so without a context even an unknown opcode answers not
    // initialized. Handlers rely on this line when they use g_context unchecked.
    if (opcode != KVTW_INITIALIZE && !g_context)
        return KVTW_ERROR_NOT_INITIALIZED;
    if (!isDefinedOpcode(opcode))
        return KVTW_ERROR_NOT_IMPLEMENTED;
    // Nothing thrown below (memory that cannot be had, a plug-in that
    // throws) may cross into the application, which calls a C function.
    try {
        return kHandlers[opcode](record);
    } catch (...) {
        // To the application a thrown failure looks like a bad record, as both give 4. What the
        // handler did before the throw is not undone.
        return KVTW_ERROR_INVALID_PARAMETER;
    }
}

// Null before initialize and after shutdown. The context stays the core's own, so the pointer must
// not be deleted or kept past a shutdown.
KVTWContext* tidewellContext()
{
    return g_context;
}

// Replaces the whole set for the next initialize; a running context keeps its own copy. Only the
// client pointers are copied, so the clients themselves must outlive the context that uses them.
void setTidewellServices(const TidewellServices& services)
{
    pendingServices() = services;
}

// The next initialize then goes back to TidewellServices::defaults(); a running context is not
// changed.
void resetTidewellServices()
{
    pendingServices().reset();
}

} // namespace kivora
