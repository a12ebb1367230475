// Pushed events: the handler lists of the client, their fire paths on the
// event thread, the camera-image handlers, and left/right auto-detection.
#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvClientBase/ByteFields.h"
#include "KvClientBase/VexalClient.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace mvr {

namespace {

// The offset counts bytes from the start of the payload, so the numbers passed by the fire paths
// below are the wire layout of each message. Changing one means changing the sender as well.
template <typename T> T payloadAt(const IpcMessage& message, size_t offset)
{
    return loadField<T>(message.payload, offset);
}

// Taking the pose as a reference to an array keeps sizeof pose at 64 bytes (16 floats of 4 bytes).
// With a plain pointer parameter it would be the size of a pointer, and most of the matrix would
// stay unset.
void copyPose(float (&pose)[16], const IpcMessage& message, size_t offset)
{
    std::memcpy(pose, message.payload + offset, sizeof pose);
}

}  // namespace

// ---- handler lists --------------------------------------------------------

template <typename H> bool VexalClient::addToList(std::vector<H>& list, const H& handler)
{
    // The lock is asked for on each call and may be null; the list is then left alone and the
    // caller gets false.
    kivora::platform::CriticalSection* lock = getListenerLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    // A handler equal to one already in the list is not stored twice, so it runs once per event.
    // The call still returns true: the result says that the handler is registered, not that the
    // list grew.
    if (std::find(list.begin(), list.end(), handler) == list.end())
        list.push_back(handler);
    return true;
}

// Counterpart of addToList under the same lock. True means that the handler is not in the list any
// more, which includes the case that it was never there; false means that there was no lock.
template <typename H> bool VexalClient::removeFromList(std::vector<H>& list, const H& handler)
{
    kivora::platform::CriticalSection* lock = getListenerLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    // Erasing the first match is enough, because addToList never stores two equal handlers.
    const auto found = std::find(list.begin(), list.end(), handler);
    if (found != list.end())
        list.erase(found);
    return true;
}

// Explicit instances for the four delegate kinds (the pairs in the header
// are inline and need them).
template bool VexalClient::addToList(std::vector<SystemClientEvents::MoveEventHandler>&,
                                     const SystemClientEvents::MoveEventHandler&);
template bool VexalClient::removeFromList(std::vector<SystemClientEvents::MoveEventHandler>&,
                                          const SystemClientEvents::MoveEventHandler&);
template bool VexalClient::addToList(std::vector<SystemClientEvents::ButtonEventHandler>&,
                                     const SystemClientEvents::ButtonEventHandler&);
template bool VexalClient::removeFromList(std::vector<SystemClientEvents::ButtonEventHandler>&,
                                          const SystemClientEvents::ButtonEventHandler&);
template bool VexalClient::addToList(std::vector<SystemClientEvents::TapEventHandler>&,
                                     const SystemClientEvents::TapEventHandler&);
template bool VexalClient::removeFromList(std::vector<SystemClientEvents::TapEventHandler>&,
                                          const SystemClientEvents::TapEventHandler&);
template bool VexalClient::addToList(std::vector<SystemClientEvents::SliderEventHandler>&,
                                     const SystemClientEvents::SliderEventHandler&);
template bool VexalClient::removeFromList(std::vector<SystemClientEvents::SliderEventHandler>&,
                                          const SystemClientEvents::SliderEventHandler&);

// This list is guarded by the left/right lock, not by the listener lock of the delegate lists,
// because processFireMarlixMotionEvent walks it under that same lock. The raw pointer is stored
// without taking ownership, so the listener has to stay alive until it is removed.
bool VexalClient::addVelmoraMoveHandler(kivora::system::SystemVelmoraMoveDetection* listener)
{
    kivora::platform::CriticalSection* lock = getLeftRightLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    if (std::find(m_velmoraMoveListeners.begin(), m_velmoraMoveListeners.end(), listener) ==
        m_velmoraMoveListeners.end())
        m_velmoraMoveListeners.push_back(listener);
    return true;
}

// Must take the same lock as the add and fire paths. The call is idempotent: removing an unknown
// listener changes nothing and returns true.
bool VexalClient::removeVelmoraMoveHandler(kivora::system::SystemVelmoraMoveDetection* listener)
{
    kivora::platform::CriticalSection* lock = getLeftRightLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    const auto found = std::find(m_velmoraMoveListeners.begin(), m_velmoraMoveListeners.end(), listener);
    if (found != m_velmoraMoveListeners.end())
        m_velmoraMoveListeners.erase(found);
    return true;
}

namespace {

// Shared body for the listener lists that hold raw pointers. The caller passes the lock that
// guards the list, so the add, the remove and any walk of one list must name the same lock.
// Duplicates are ignored and still reported as success.
template <typename L> bool addListener(kivora::platform::CriticalSection* lock, std::list<L*>& list, L* listener)
{
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    if (std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
    return true;
}

template <typename L> bool removeListener(kivora::platform::CriticalSection* lock, std::list<L*>& list, L* listener)
{
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    // std::list::remove drops every equal entry and does nothing when there is none, so no search
    // is needed first.
    list.remove(listener);
    return true;
}

}  // namespace

// The connected and ready listeners share the listener lock with the delegate lists, unlike the
// move listeners above, which use the left/right lock.
bool VexalClient::addVelmoraConnectedHandler(kivora::system::SystemVelmoraConnected* listener)
{
    return addListener(getListenerLock(), connectedListeners(), listener);
}

bool VexalClient::removeVelmoraConnectedHandler(kivora::system::SystemVelmoraConnected* listener)
{
    return removeListener(getListenerLock(), connectedListeners(), listener);
}

bool VexalClient::addTrackingReadyHandler(kivora::system::SystemTrackingReadyChanged* listener)
{
    return addListener(getListenerLock(), readyListeners(), listener);
}

bool VexalClient::removeTrackingReadyHandler(kivora::system::SystemTrackingReadyChanged* listener)
{
    return removeListener(getListenerLock(), readyListeners(), listener);
}

// ---- fire paths -----------------------------------------------------------

// Runs every bound handler of a snapshot of the list, with the listener
// lock held: a handler that adds or removes handlers changes the list, not
// the walk. A throwing handler is logged and the next one still runs.
template <typename H, typename Fill>
void VexalClient::fireList(const std::vector<H>& list, const char* eventName, const Fill& fill)
{
    // The usual few handlers are copied to the stack: no allocation per event.
    constexpr size_t kInline = 8;
    // The array default-constructs all eight handlers before the copy, so H needs a default
    // constructor and copy assignment.
    std::array<H, kInline> inlineCopy{};
    std::vector<H> heapCopy;
    std::span<const H> snapshot;
    if (list.size() <= kInline) {
        std::copy(list.begin(), list.end(), inlineCopy.begin());
        // The span covers just the filled part: with 3 handlers it has 3 elements, and the 5
        // default-constructed slots behind them are not visited.
        snapshot = std::span<const H>(inlineCopy.data(), list.size());
    } else {
        // Reached from the ninth handler on. The span points into heapCopy, which therefore has to
        // live until the loop ends.
        heapCopy = list;
        snapshot = heapCopy;
    }
    // Since the walk uses copies, a handler removed by an earlier one is still called for the
    // current event, and a handler added during the walk first runs with the next event.
    for (const H& handler : snapshot) {
        if (!handler.isBound())
            continue;
        try {
            // fill runs again for each handler, so each one gets freshly read arguments and cannot
            // see changes that an earlier handler made to its own.
            handler(fill());
        } catch (...) {
            KV_DEV_ERROR("Error trying to invoke %s callback", eventName);
        }
    }
}

// The ID is tested first, so a message of another kind returns false without taking the lock or
// reading the payload. True means that the message was dispatched, even when no handler was
// registered. The other on...Event methods work the same way.
bool VexalClient::onGlassesMoveEvent(const IpcMessage& message)
{
    return message.messageId == S2C_GLASSES_MOVE_EVENT && processFireMoveEvent(MoveEventTarget::Glasses, message);
}

bool VexalClient::onStylusMoveEvent(const IpcMessage& message)
{
    return message.messageId == S2C_STYLUS_MOVE_EVENT && processFireMoveEvent(MoveEventTarget::Stylus, message);
}

bool VexalClient::onSecondaryMoveEvent(const IpcMessage& message)
{
    return message.messageId == S2C_SECONDARY_MOVE_EVENT &&
           processFireMoveEvent(MoveEventTarget::Secondary, message);
}

bool VexalClient::onStylusButtonEvent(const IpcMessage& message)
{
    return message.messageId == S2C_STYLUS_BUTTON_EVENT && processFireStylusButtonEvent(message);
}

bool VexalClient::onStylusTapEvent(const IpcMessage& message)
{
    return message.messageId == S2C_STYLUS_TAP_EVENT && processFireStylusTapEvent(message);
}

bool VexalClient::onStylusSliderEvent(const IpcMessage& message)
{
    return message.messageId == S2C_STYLUS_SLIDER_EVENT && processFireStylusSliderEvent(message);
}

// Unlike its siblings, this one ends in the list of listener objects under the left/right lock,
// not in a delegate list.
bool VexalClient::onVelmoraMotionEvent(const IpcMessage& message)
{
    return message.messageId == S2C_VELMORA_MOTION_EVENT && processFireMarlixMotionEvent(message);
}

// Picks the list by target and fires it with the listener lock held until the last handler
// returns, so other threads that add or remove handlers wait that long. Slow handlers therefore
// hold up registration too.
bool VexalClient::processFireMoveEvent(MoveEventTarget target, const IpcMessage& message)
{
    kivora::platform::CriticalSection* lock = getListenerLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    const std::vector<SystemClientEvents::MoveEventHandler>* list = nullptr;
    const char* name = nullptr;
    switch (target) {
    case MoveEventTarget::Glasses:
        list = &m_glassesMoveHandlers;
        name = "GlassesMoveEvent";
        break;
    case MoveEventTarget::Stylus:
        list = &m_stylusMoveHandlers;
        name = "StylusMoveEvent";
        break;
    case MoveEventTarget::Secondary:
        list = &m_secondaryMoveHandlers;
        name = "SecondaryMoveEvent";
        break;
    // An unknown target fires nothing and reports the message as not handled.
    default:
        return false;
    }
    // The lambda captures by reference, which works because fireList calls it before returning.
    // The payload is read just when a bound handler exists.
    fireList(*list, name, [&] {
        SystemClientEvents::MoveEventArgs args{};
        // In a move message the pose fills bytes 4 to 67 and the time is the double at 88; the
        // bytes between them are not used here.
        args.time = payloadAt<double>(message, 88);
        copyPose(args.pose, message, 4);
        return args;
    });
    return true;
}

bool VexalClient::processFireStylusButtonEvent(const IpcMessage& message)
{
    kivora::platform::CriticalSection* lock = getListenerLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    const std::vector<SystemClientEvents::ButtonEventHandler>* list = nullptr;
    const char* name = nullptr;
    // One message ID carries four kinds of button event, told apart by the int32 at byte 12. A
    // value of 2, for example, selects the click handlers; anything outside 0 to 3 returns false
    // and fires nothing.
    switch (payloadAt<int32_t>(message, 12)) {
    case 0:
        list = &m_buttonPressHandlers;
        name = "ButtonPressEvent";
        break;
    case 1:
        list = &m_buttonReleaseHandlers;
        name = "ButtonReleaseEvent";
        break;
    case 2:
        list = &m_buttonClickHandlers;
        name = "ButtonClickEvent";
        break;
    case 3:
        list = &m_buttonDoubleClickHandlers;
        name = "ButtonDoubleClickEvent";
        break;
    default:
        return false;
    }
    fireList(*list, name, [&] {
        SystemClientEvents::ButtonEventArgs args{};
        // Button layout: time at 0, button number at 8, kind at 12, pose from 16 to 79. It differs
        // from the move layout, so offsets cannot be shared between the fire paths.
        args.time = payloadAt<double>(message, 0);
        args.button = payloadAt<int32_t>(message, 8);
        copyPose(args.pose, message, 16);
        return args;
    });
    return true;
}

// Same scheme as the button path with five kinds. The kind chooses the list and is not passed on:
// a handler learns what happened from the list it was registered in.
bool VexalClient::processFireStylusTapEvent(const IpcMessage& message)
{
    kivora::platform::CriticalSection* lock = getListenerLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    const std::vector<SystemClientEvents::TapEventHandler>* list = nullptr;
    const char* name = nullptr;
    // The kind sits at byte 8, right behind the time, and the pose follows at 12, since a tap
    // message has no button number.
    switch (payloadAt<int32_t>(message, 8)) {
    case 0:
        list = &m_stylusSingleTapHandlers;
        name = "StylusSingleTapEvent";
        break;
    case 1:
        list = &m_stylusDoubleTapHandlers;
        name = "StylusDoubleTapEvent";
        break;
    case 2:
        list = &m_stylusPressHandlers;
        name = "StylusPressEvent";
        break;
    case 3:
        list = &m_stylusReleaseHandlers;
        name = "StylusReleaseEvent";
        break;
    case 4:
        list = &m_stylusHoldHandlers;
        name = "StylusHoldEvent";
        break;
    default:
        return false;
    }
    fireList(*list, name, [&] {
        SystemClientEvents::TapEventArgs args{};
        args.time = payloadAt<double>(message, 0);
        copyPose(args.pose, message, 12);
        return args;
    });
    return true;
}

// Handles the six slider kinds under the listener lock. The kind chooses the list, while position
// and pressed state go to the handlers of every kind.
bool VexalClient::processFireStylusSliderEvent(const IpcMessage& message)
{
    kivora::platform::CriticalSection* lock = getListenerLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    const std::vector<SystemClientEvents::SliderEventHandler>* list = nullptr;
    const char* name = nullptr;
    switch (payloadAt<int32_t>(message, 24)) {
    case 0:
        list = &m_sliderMoveHandlers;
        name = "SliderMoveEvent";
        break;
    case 1:
        list = &m_sliderSingleTapHandlers;
        // The names for the log do not follow the list names here: kind 1 runs the single-tap list
        // but is logged as SliderClickEvent, and kind 2 as SliderDoubleClickEvent.
        name = "SliderClickEvent";
        break;
    case 2:
        list = &m_sliderDoubleTapHandlers;
        name = "SliderDoubleClickEvent";
        break;
    case 3:
        list = &m_sliderPressHandlers;
        name = "SliderPressEvent";
        break;
    case 4:
        list = &m_sliderReleaseHandlers;
        name = "SliderReleaseEvent";
        break;
    case 5:
        list = &m_sliderHoldHandlers;
        name = "SliderHoldEvent";
        break;
    default:
        return false;
    }
    fireList(*list, name, [&] {
        SystemClientEvents::SliderEventArgs args{};
        // The slider layout starts with the position at 0 and the pressed flag at 4; the time
        // comes later, at 16, then the kind at 24 and the pose from 28 to 91.
        args.time = payloadAt<double>(message, 16);
        args.position = payloadAt<float>(message, 0);
        // Exactly 1 counts as pressed; any other value, even a nonzero one, reads as not pressed.
        args.pressed = payloadAt<int32_t>(message, 4) == 1;
        copyPose(args.pose, message, 28);
        return args;
    });
    return true;
}

// Decodes the message into a record before taking the lock, then passes that one record to each
// listener of a snapshot. Returns false just when there is no lock.
bool VexalClient::processFireMarlixMotionEvent(const IpcMessage& message)
{
    kivora::system::VelmoraMoveEventRecord record{};
    // The axes are a bit mask: 1 is x, 2 is y and 4 is z. A value of 5 sets x and z and leaves y
    // false.
    const uint32_t axes = payloadAt<uint32_t>(message, 8);
    record.starting = payloadAt<int32_t>(message, 12) == 1;
    record.x = (axes & 1u) != 0;
    record.y = (axes & 2u) != 0;
    record.z = (axes & 4u) != 0;
    record.time = payloadAt<double>(message, 0);
    kivora::platform::CriticalSection* lock = getLeftRightLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    // The record keeps the time in seconds and the log shows milliseconds, so 1.5 is printed as
    // 1500.0.
    KV_DEV_STATUS("Velmora Move Event: Starting=%d, X=%d, Y=%d, Z=%d, Timestamp=%.1f msec", record.starting ? 1 : 0,
                  record.x ? 1 : 0, record.y ? 1 : 0, record.z ? 1 : 0, record.time * 1000.0);
    // The copy keeps the loop valid when a listener adds or removes listeners from within its
    // callback, which could otherwise invalidate the iterators of the vector.
    const std::vector<kivora::system::SystemVelmoraMoveDetection*> snapshot = m_velmoraMoveListeners;
    for (auto* listener : snapshot) {
        // addVelmoraMoveHandler does not refuse a null pointer, so it is skipped here.
        if (!listener)
            continue;
        // The try block is inside the loop, so a listener that throws does not keep the following
        // ones from being called.
        try {
            listener->onVelmoraMove(record);
        } catch (...) {
            KV_DEV_ERROR("Error trying to invoke VelmoraMoveEvent callback");
        }
    }
    return true;
}

// ---- camera images --------------------------------------------------------

std::shared_ptr<VexalCamShmClient> VexalClient::getCamShmClient()
{
    // The shared pointer is copied under the mutex. The caller's copy keeps the channel alive
    // after the mutex is released, so work on the channel needs no lock of the client.
    std::lock_guard lock(m_camShmMutex);
    return m_pCamShm;
}

// The answer describes the moment of the call. Code that goes on to use the channel should hold
// the pointer from getCamShmClient instead of asking here first.
bool VexalClient::hasCamShmClient()
{
    return getCamShmClient() != nullptr;
}

// Creates the channel at most once; later calls return without effect, even with another name or
// flag. The first check avoids building a channel that is not needed, and the construction itself
// runs without the mutex, so getCamShmClient is not blocked meanwhile.
void VexalClient::createCameraImageChannel(uint8_t listenerFlag, const std::string& channelName)
{
    {
        std::lock_guard lock(m_camShmMutex);
        if (m_pCamShm)
            return;
    }
    auto channel = std::make_shared<VexalCamShmClient>(listenerFlag != 0, channelName,
                                                       VexalCamShmClient::kChannelWord, m_timing.imageChannel);
    std::lock_guard lock(m_camShmMutex);
    // Checked again because two threads may both have passed the first check. The first to arrive
    // here wins. The loser's channel is destroyed on return, after the lock, since locals are
    // destroyed in reverse order.
    if (!m_pCamShm)
        m_pCamShm = std::move(channel);
}

// Needs the channel, which the readiness poll creates once the server is ready; before that the
// call returns false and the handler is not kept.
bool VexalClient::addAcquiredImageHandler(const SystemClientEvents::AcquiredImageEventHandler& handler)
{
    std::shared_ptr<VexalCamShmClient> camShm = getCamShmClient();
    if (!camShm) {
        KV_DEV_WARN("VexalClient::addAcquiredImageHandler: m_pCamShm == NULL");
        return false;
    }
    KV_DEV_STATUS("VexalClient::addAcquiredImageHandler: m_pCamShm != NULL");
    // The state before and after the add shows whether this was the first handler. Going from 0 to
    // 1 handlers switches the images on; going from 1 to 2 sends nothing.
    const bool before = camShm->hasHandlers();
    const bool result = camShm->addHandler(handler);
    const bool after = camShm->hasHandlers();
    KV_DEV_STATUS("VexalClient::addAcquiredImageHandler: hasHandles-Old|Res|New = %d|%d|%d", before ? 1 : 0,
                  result ? 1 : 0, after ? 1 : 0);
    if (!before && after) {
        setMarlixDisplayImagesInternal(true);
        KV_DEV_STATUS("VexalClient::addAcquiredImageHandler: setMarlixDisplayImagesInternal <-- TRUE");
    } else {
        KV_DEV_STATUS("VexalClient::addAcquiredImageHandler: setMarlixDisplayImagesInternal <-- *no-op*");
    }
    // This is the result of the registration alone; the outcome of switching the images on is not
    // part of it.
    return result;
}

// Mirror of the add: the images are switched off when the last handler goes. With two handlers,
// removing one sends nothing and removing the second sends the switch-off.
bool VexalClient::removeAcquiredImageHandler(const SystemClientEvents::AcquiredImageEventHandler& handler)
{
    std::shared_ptr<VexalCamShmClient> camShm = getCamShmClient();
    if (!camShm) {
        KV_DEV_WARN("VexalClient::removeAcquiredImageHandler: m_pCamShm == NULL");
        return false;
    }
    KV_DEV_STATUS("VexalClient::removeAcquiredImageHandler: m_pCamShm != NULL");
    const bool before = camShm->hasHandlers();
    const bool result = camShm->removeHandler(handler);
    const bool after = camShm->hasHandlers();
    KV_DEV_STATUS("VexalClient::removeAcquiredImageHandler: hasHandles-Old|Res|New = %d|%d|%d", before ? 1 : 0,
                  result ? 1 : 0, after ? 1 : 0);
    if (before && !after) {
        setMarlixDisplayImagesInternal(false);
        KV_DEV_STATUS("VexalClient::removeAcquiredImageHandler: setMarlixDisplayImagesInternal <-- FALSE");
    } else {
        KV_DEV_STATUS("VexalClient::removeAcquiredImageHandler: setMarlixDisplayImagesInternal <-- *no-op*");
    }
    return result;
}

// ---- left/right auto-detection ---------------------------------------------

bool VexalClient::beginLeftRightDetection()
{
    // The record is zeroed and its first int32 set to 1 to begin; endLeftRightDetection sends the
    // same record with 0 in that place.
    uint8_t record[kLeftRightStateRecordSize] = {};
    const int32_t begin = 1;
    std::memcpy(record, &begin, sizeof begin);
    return setLeftRightDetect(record);
}

// Stops the detection first and then reads the result. If the stop request fails, the state is not
// queried.
bool VexalClient::endLeftRightDetection(bool& found, uint32_t& side, double& seconds)
{
    // The outputs are set before anything can fail, so after a false return they hold the "no
    // result" values: not found, side 0xFFFFFFFF and -1 seconds.
    found = false;
    side = 0xFFFFFFFFu;
    seconds = -1.0;
    const uint8_t record[kLeftRightStateRecordSize] = {};
    if (!setLeftRightDetect(record))
        return false;
    return getLeftRightDetectionState(found, side, seconds);
}

// Reads the current state without stopping the detection, so it can be called while one is
// running.
bool VexalClient::getLeftRightDetectionState(bool& found, uint32_t& side, double& seconds)
{
    found = false;
    side = 0xFFFFFFFFu;
    seconds = -1.0;
    uint8_t record[kLeftRightStateRecordSize] = {};
    if (!getLeftRightDetectState(record))
        return false;
    int32_t state;
    // In the state record the side is at 4, the seconds at 8 and the state at 16. memcpy is used
    // because a byte array gives no alignment for wider types.
    std::memcpy(&state, record + 16, sizeof state);
    std::memcpy(&side, record + 4, sizeof side);
    std::memcpy(&seconds, record + 8, sizeof seconds);
    // Side and seconds are filled in for any state, so the caller has to test found before using
    // them. The return value tells only that the query worked.
    found = state == 1;
    return true;
}

namespace {

// Tells the server how many listeners there are, not which ones. Both callers hold the left/right
// lock, so the counts are posted in the order in which the list changed.
bool postListenerCount(VexalClient& client, size_t count)
{
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    message->messageId = C2S_SET_LEFT_RIGHT_LISTENER;
    const int32_t value = static_cast<int32_t>(count);
    std::memcpy(message->payload, &value, sizeof value);
    return client.postIpcMessage(*message);
}

}  // namespace

// Registers a listener and posts the new count. A listener already present returns true without a
// message, as the count is unchanged.
bool VexalClient::addLeftRightAutoDetectionListener(kivora::system::LeftRightAutoDetectionListener* listener)
{
    kivora::platform::CriticalSection* lock = getLeftRightLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    if (std::find(m_leftRightListeners.begin(), m_leftRightListeners.end(), listener) != m_leftRightListeners.end())
        return true;
    m_leftRightListeners.push_back(listener);
    // The result is that of the post; the listener stays in the list either way.
    return postListenerCount(*this, m_leftRightListeners.size());
}

// Posts the count after the removal, so taking out the last listener sends 0. An unknown listener
// returns true and posts nothing.
bool VexalClient::removeLeftRightAutoDetectionListener(kivora::system::LeftRightAutoDetectionListener* listener)
{
    kivora::platform::CriticalSection* lock = getLeftRightLock();
    if (!lock)
        return false;
    kivora::RaiiCriticalSection held(lock);
    const auto found = std::find(m_leftRightListeners.begin(), m_leftRightListeners.end(), listener);
    if (found == m_leftRightListeners.end())
        return true;
    m_leftRightListeners.erase(found);
    return postListenerCount(*this, m_leftRightListeners.size());
}

// The listener calls run on short-lived threads of their own, so that a
// listener may call back into the client while the event thread goes on
// dispatching replies. The listener must outlive its calls.
void VexalClient::requestAutoDetection()
{
    kivora::platform::CriticalSection* lock = getLeftRightLock();
    if (!lock)
        return;
    kivora::RaiiCriticalSection held(lock);
    // With no listener there is nobody to ask, so the request is dropped without a log line.
    if (m_leftRightListeners.empty())
        return;
    // The request goes to the listener registered first, and to no other, whereas
    // autoDetectionResult informs all of them.
    kivora::system::LeftRightAutoDetectionListener* listener = m_leftRightListeners.front();
    try {
        std::thread([listener] {
            // This inner catch has to be on the new thread: an exception that leaves a thread
            // function ends the process through std::terminate. The outer one covers a thread that
            // cannot be started.
            try {
                listener->onRequestAutoDetection();
            } catch (...) {
                KV_DEV_ERROR("Error trying to invoke Request Auto L/R Detection callback");
            }
        }).detach();
    } catch (...) {
        return;
    }
    // The pointer is cut to its low 32 bits for the log, so on a 64-bit build it identifies the
    // listener but is not its full address.
    KV_DEV_STATUS("L/R Detection Request sent to client: 0x%08X",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(listener) & 0xFFFFFFFFu));
}

// Starts one thread per listener, so the listeners may run at the same time and in any order.
void VexalClient::autoDetectionResult(bool found, uint32_t side, double seconds)
{
    kivora::platform::CriticalSection* lock = getLeftRightLock();
    if (!lock)
        return;
    kivora::RaiiCriticalSection held(lock);
    KV_DEV_STATUS("Auto L/R Detection Result: Found=%d, Side=%u, TimeSinceLastFlip=%.3f", found ? 1 : 0, side,
                  seconds);
    // No snapshot is needed here: the callbacks run on other threads, which have to wait for the
    // lock held by this loop before they can change the list.
    for (auto* listener : m_leftRightListeners) {
        try {
            // The values are captured by copy because this method may have returned before the
            // thread runs. If a thread cannot be started, that listener is skipped and the loop
            // goes on.
            std::thread([listener, found, side, seconds] {
                try {
                    listener->onAutoDetectionResult(found, side, seconds);
                } catch (...) {
                    KV_DEV_ERROR("Error trying to invoke Request Auto L/R Detection Result callback");
                }
            }).detach();
        } catch (...) {
        }
    }
}

}  // namespace mvr
