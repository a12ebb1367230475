/*
 * Connects the system client's stylus events and queries to the public button, tap and slider
 * interfaces. Each constructor binds member delegates to its event methods and registers them with
 * the client; each destructor takes them off again. An event then runs through its method into
 * fire, which copies the client's record into the public one and calls the handler list of that
 * kind under the target's critical section. Queries skip the lists and ask the client directly.
 * The target supplies both the client and the critical section, so it must outlive its
 * capabilities.
 */
#include "KVTP_MVVexal/VexalCapability.h"

#include "HandlerLists.h"
#include "KVTP_MVVexal/VexalTarget.h"

#include "Tidewell/SystemClientStub/SystemClientStub.h"

using namespace kivora::tracker;

// ---- base ----

void* VexalCapability::SystemClient() const
{
    // Fetched from the target on each use rather than stored, so the capability keeps no client
    // pointer of its own that could go stale.
    return target.SystemClient();
}

kivora::platform::CriticalSection* VexalCapability::CriticalSection() const
{
    // Shared with the target, so handler changes and event calls on its capabilities exclude one
    // another.
    return target.CriticalSection();
}

// ---- buttons ----

namespace {

// These three tables are indexed by the kind passed to fire and used in its log message. Their
// order must follow the kind constants of the matching class.
const char* const kButtonLabels[] = {"Press", "Release", "Click", "Double Click"};
const char* const kTapLabels[] = {"Press", "Release", "Hold", "Single Tap", "Double Tap"};
const char* const kSliderLabels[] = {"Press", "Release", "Hold", "Single Click", "Double Click", "Move"};

} // namespace

VexalButtonCapability::VexalButtonCapability(VexalTarget& target) : VexalCapability(target)
{
    // Binding comes before registration, so an event that arrives as soon as the client knows a
    // delegate finds it bound. The client is given the addresses of members of this object.
    m_delegates[kPress].bind<&VexalButtonCapability::PressEvent>(this);
    m_delegates[kRelease].bind<&VexalButtonCapability::ReleaseEvent>(this);
    m_delegates[kClick].bind<&VexalButtonCapability::ClickEvent>(this);
    m_delegates[kDoubleClick].bind<&VexalButtonCapability::DoubleClickEvent>(this);
    scAddButtonPressHandler(SystemClient(), &m_delegates[kPress]);
    scAddButtonReleaseHandler(SystemClient(), &m_delegates[kRelease]);
    scAddButtonClickHandler(SystemClient(), &m_delegates[kClick]);
    scAddButtonDoubleClickHandler(SystemClient(), &m_delegates[kDoubleClick]);
}

VexalButtonCapability::~VexalButtonCapability()
{
    // Passes the same addresses the constructor registered. Without this the client could call
    // into a destroyed object.
    scRemoveButtonPressHandler(SystemClient(), &m_delegates[kPress]);
    scRemoveButtonReleaseHandler(SystemClient(), &m_delegates[kRelease]);
    scRemoveButtonClickHandler(SystemClient(), &m_delegates[kClick]);
    scRemoveButtonDoubleClickHandler(SystemClient(), &m_delegates[kDoubleClick]);
}

unsigned VexalButtonCapability::getNumButtons()
{
    SCStylusState state{};
    // A failed query counts as zero buttons and so takes the fallback below.
    const unsigned count = scGetStylusState(SystemClient(), &state) == SCTW_OK ? state.buttonCount : 0u;
    // Zero is never returned: when the client fails or reports none, the answer is 3, which
    // matches the three indices isButtonPressed accepts.
    return count == 0 ? 3u : count;
}

bool VexalButtonCapability::isButtonPressed(unsigned buttonId)
{
    // A disabled target reports no button as down, whatever the cached bits say.
    if (!target.isEnabled())
        return false;
    bool pressed = false;
    uint32_t count = 0;
    uint32_t bits = 0;
    // The answer is taken from bits, not from pressed; a failed query returns false and leaves the
    // cached buttonBits as they were.
    if (scIsStylusButtonPressed(SystemClient(), &pressed, buttonId, &count, &bits) != SCTW_OK)
        return false;
    // The cache is refreshed only while the target runs. When it is stopped, the bits of the last
    // running query go on answering.
    if (target.isRunning())
        buttonBits = bits;
    // Index 0, 1 or 2 becomes mask 1, 2 or 4. With buttonBits 5, indices 0 and 2 are pressed and 1
    // is not; an index of 3 or more gives mask 0 and so false.
    const uint32_t mask = buttonId < 3 ? (1u << buttonId) : 0u;
    return (buttonBits & mask) != 0;
}

// Shared end of the four button events; kind selects both the handler list and the label for the
// log. The critical section is held while the handlers run, so a slow one delays other threads
// that add or remove handlers.
void VexalButtonCapability::fire(int kind, const SystemClientEvents::ButtonEventArgs& e)
{
    ButtonEventArgs args{};
    // Copied unchanged, so handlers get the client's mask and not the index that isButtonPressed
    // takes.
    args.buttonId = static_cast<unsigned>(e.button);
    args.timestamp = e.time;
    mvvexal::fireHandlers(CriticalSection(), m_handlers[kind], args, "Error trying to invoke button %s callback",
                          kButtonLabels[kind]);
}

// The client's delegates carry no kind, so each event has its own method to supply it.
void VexalButtonCapability::PressEvent(const SystemClientEvents::ButtonEventArgs& e) { fire(kPress, e); }
void VexalButtonCapability::ReleaseEvent(const SystemClientEvents::ButtonEventArgs& e) { fire(kRelease, e); }
void VexalButtonCapability::ClickEvent(const SystemClientEvents::ButtonEventArgs& e) { fire(kClick, e); }
void VexalButtonCapability::DoubleClickEvent(const SystemClientEvents::ButtonEventArgs& e) { fire(kDoubleClick, e); }

// Adding an equal handler again changes nothing and still returns true, so one removal is enough
// however often it was added.
bool VexalButtonCapability::addButtonPressHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kPress], h);
}
// Also true when the handler was not listed. The lock is waited for, so after a removal from
// another thread no call to the handler is still running. Removed from inside a handler, it can
// still be called once more in that round, because fireHandlers walks a copy.
bool VexalButtonCapability::removeButtonPressHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kPress], h);
}
bool VexalButtonCapability::addButtonReleaseHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kRelease], h);
}
bool VexalButtonCapability::removeButtonReleaseHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kRelease], h);
}
bool VexalButtonCapability::addButtonClickHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kClick], h);
}
bool VexalButtonCapability::removeButtonClickHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kClick], h);
}
bool VexalButtonCapability::addButtonDoubleClickHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kDoubleClick], h);
}
bool VexalButtonCapability::removeButtonDoubleClickHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kDoubleClick], h);
}

// ---- tap ----

VexalTapCapability::VexalTapCapability(VexalTarget& target) : VexalCapability(target)
{
    // Same order as for the buttons: all five delegates are bound before the client learns of the
    // first.
    m_delegates[kPress].bind<&VexalTapCapability::PressEvent>(this);
    m_delegates[kRelease].bind<&VexalTapCapability::ReleaseEvent>(this);
    m_delegates[kHold].bind<&VexalTapCapability::HoldEvent>(this);
    m_delegates[kTap].bind<&VexalTapCapability::TapEvent>(this);
    m_delegates[kDoubleTap].bind<&VexalTapCapability::DoubleTapEvent>(this);
    scAddStylusPressHandler(SystemClient(), &m_delegates[kPress]);
    scAddStylusReleaseHandler(SystemClient(), &m_delegates[kRelease]);
    scAddStylusHoldHandler(SystemClient(), &m_delegates[kHold]);
    // The client's single-tap event feeds the kTap list, which is the one addTapHandler fills.
    scAddStylusSingleTapHandler(SystemClient(), &m_delegates[kTap]);
    scAddStylusDoubleTapHandler(SystemClient(), &m_delegates[kDoubleTap]);
}

VexalTapCapability::~VexalTapCapability()
{
    // Undoes the five registrations while target, and through it the client, can still be reached.
    scRemoveStylusPressHandler(SystemClient(), &m_delegates[kPress]);
    scRemoveStylusReleaseHandler(SystemClient(), &m_delegates[kRelease]);
    scRemoveStylusHoldHandler(SystemClient(), &m_delegates[kHold]);
    scRemoveStylusSingleTapHandler(SystemClient(), &m_delegates[kTap]);
    scRemoveStylusDoubleTapHandler(SystemClient(), &m_delegates[kDoubleTap]);
}

bool VexalTapCapability::isTapPressed()
{
    bool pressed = false;
    // A failed query reads as not pressed. Unlike isButtonPressed, this does not look at whether
    // the target is enabled.
    return scGetStylusTapState(SystemClient(), &pressed) == SCTW_OK && pressed;
}

double VexalTapCapability::getTapHoldThreshold()
{
    double seconds = 0.0;
    // 0.0 stands for failure too, so a caller cannot tell it from a threshold of zero.
    return scGetStylusTapHoldThreshold(SystemClient(), &seconds) == SCTW_OK ? seconds : 0.0;
}

void VexalTapCapability::setTapHoldThreshold(double seconds)
{
    // The client holds the value and no copy is kept here; getTapHoldThreshold reads it back from
    // there.
    scSetStylusTapHoldThreshold(SystemClient(), seconds);
}

// Reduces the client's tap record to its time, the one field of the public record. What kind of
// tap it was is known to a handler only by the list it was added to.
void VexalTapCapability::fire(int kind, const SystemClientEvents::TapEventArgs& e)
{
    TapEventArgs args{};
    args.timestamp = e.time;
    mvvexal::fireHandlers(CriticalSection(), m_handlers[kind], args, "Error trying to invoke stylus %s callback",
                          kTapLabels[kind]);
}

// Each method fixes the kind for the delegate bound to it in the constructor.
void VexalTapCapability::PressEvent(const SystemClientEvents::TapEventArgs& e) { fire(kPress, e); }
void VexalTapCapability::ReleaseEvent(const SystemClientEvents::TapEventArgs& e) { fire(kRelease, e); }
void VexalTapCapability::HoldEvent(const SystemClientEvents::TapEventArgs& e) { fire(kHold, e); }
void VexalTapCapability::TapEvent(const SystemClientEvents::TapEventArgs& e) { fire(kTap, e); }
void VexalTapCapability::DoubleTapEvent(const SystemClientEvents::TapEventArgs& e) { fire(kDoubleTap, e); }

// The tap lists follow the same rules as the button lists: duplicates are ignored, and false is
// returned only without a critical section.
bool VexalTapCapability::addTapHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kTap], h);
}
bool VexalTapCapability::removeTapHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kTap], h);
}
bool VexalTapCapability::addDoubleTapHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kDoubleTap], h);
}
bool VexalTapCapability::removeDoubleTapHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kDoubleTap], h);
}
bool VexalTapCapability::addPressHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kPress], h);
}
bool VexalTapCapability::removePressHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kPress], h);
}
bool VexalTapCapability::addReleaseHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kRelease], h);
}
bool VexalTapCapability::removeReleaseHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kRelease], h);
}
bool VexalTapCapability::addHoldHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kHold], h);
}
bool VexalTapCapability::removeHoldHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kHold], h);
}

// ---- slider ----

VexalSliderCapability::VexalSliderCapability(VexalTarget& target) : VexalCapability(target)
{
    // Six delegates, again all bound before the first registration below.
    m_delegates[kPress].bind<&VexalSliderCapability::PressEvent>(this);
    m_delegates[kRelease].bind<&VexalSliderCapability::ReleaseEvent>(this);
    m_delegates[kHold].bind<&VexalSliderCapability::HoldEvent>(this);
    m_delegates[kClick].bind<&VexalSliderCapability::ClickEvent>(this);
    m_delegates[kDoubleClick].bind<&VexalSliderCapability::DoubleClickEvent>(this);
    m_delegates[kMove].bind<&VexalSliderCapability::MoveEvent>(this);
    scAddStylusSliderPressHandler(SystemClient(), &m_delegates[kPress]);
    scAddStylusSliderReleaseHandler(SystemClient(), &m_delegates[kRelease]);
    scAddStylusSliderHoldHandler(SystemClient(), &m_delegates[kHold]);
    // The client calls these events single and double tap; on the slider they are handed on as
    // click and double click.
    scAddStylusSliderSingleTapHandler(SystemClient(), &m_delegates[kClick]);
    scAddStylusSliderDoubleTapHandler(SystemClient(), &m_delegates[kDoubleClick]);
    scAddStylusSliderMoveHandler(SystemClient(), &m_delegates[kMove]);
}

VexalSliderCapability::~VexalSliderCapability()
{
    // Each removal must match a registration in the constructor. A new slider event needs its
    // delegate bound, added and removed here, or the client is left with a pointer into freed
    // memory.
    scRemoveStylusSliderPressHandler(SystemClient(), &m_delegates[kPress]);
    scRemoveStylusSliderReleaseHandler(SystemClient(), &m_delegates[kRelease]);
    scRemoveStylusSliderHoldHandler(SystemClient(), &m_delegates[kHold]);
    scRemoveStylusSliderSingleTapHandler(SystemClient(), &m_delegates[kClick]);
    scRemoveStylusSliderDoubleTapHandler(SystemClient(), &m_delegates[kDoubleClick]);
    scRemoveStylusSliderMoveHandler(SystemClient(), &m_delegates[kMove]);
}

bool VexalSliderCapability::isPressed()
{
    double position = 0.0;
    double timestamp = 0.0;
    bool pressed = false;
    // Position and time are read because the client returns the whole state in one call; they are
    // dropped here.
    return scGetStylusSliderState(SystemClient(), &position, &pressed, &timestamp) == SCTW_OK && pressed;
}

// The caller's variables go straight to the client, so they may have been written even when the
// result is false because the slider is not pressed. Use them only after true.
bool VexalSliderCapability::getPosition(double& position, double& timestamp)
{
    bool pressed = false;
    return scGetStylusSliderState(SystemClient(), &position, &pressed, &timestamp) == SCTW_OK && pressed;
}

bool VexalSliderCapability::setMoveEventDistanceThreshold(double distance)
{
    // Kept by the client, which is passed the distance unchanged; no range check is made here.
    return scSetStylusSliderMoveEventDistanceThreshold(SystemClient(), distance) == SCTW_OK;
}

bool VexalSliderCapability::getMoveEventDistanceThreshold(double& distance)
{
    // On false, distance should not be relied on.
    return scGetStylusSliderMoveEventDistanceThreshold(SystemClient(), &distance) == SCTW_OK;
}

// Copies position, pressed state and time into a local record, so handlers never see the client's
// own. The record ends with this call.
void VexalSliderCapability::fire(int kind, const SystemClientEvents::SliderEventArgs& e)
{
    SliderEventArgs args{};
    args.position = e.position;
    args.pressed = e.pressed;
    args.timestamp = e.time;
    mvvexal::fireHandlers(CriticalSection(), m_handlers[kind], args, "Error trying to invoke slider %s callback",
                          kSliderLabels[kind]);
}

// The slider's methods differ only in the kind they pass, which must agree with the delegate each
// is bound to.
void VexalSliderCapability::PressEvent(const SystemClientEvents::SliderEventArgs& e) { fire(kPress, e); }
void VexalSliderCapability::ReleaseEvent(const SystemClientEvents::SliderEventArgs& e) { fire(kRelease, e); }
void VexalSliderCapability::HoldEvent(const SystemClientEvents::SliderEventArgs& e) { fire(kHold, e); }
void VexalSliderCapability::ClickEvent(const SystemClientEvents::SliderEventArgs& e) { fire(kClick, e); }
void VexalSliderCapability::DoubleClickEvent(const SystemClientEvents::SliderEventArgs& e) { fire(kDoubleClick, e); }
void VexalSliderCapability::MoveEvent(const SystemClientEvents::SliderEventArgs& e) { fire(kMove, e); }

// Press, release, hold and the rest have separate lists, so a handler wanted for several events
// must be added to, and later removed from, each.
bool VexalSliderCapability::addPressHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kPress], h);
}
bool VexalSliderCapability::removePressHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kPress], h);
}
bool VexalSliderCapability::addReleaseHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kRelease], h);
}
bool VexalSliderCapability::removeReleaseHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kRelease], h);
}
bool VexalSliderCapability::addHoldHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kHold], h);
}
bool VexalSliderCapability::removeHoldHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kHold], h);
}
// Fills the list that the client's single-tap event fires.
bool VexalSliderCapability::addClickHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kClick], h);
}
bool VexalSliderCapability::removeClickHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kClick], h);
}
bool VexalSliderCapability::addDoubleClickHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kDoubleClick], h);
}
bool VexalSliderCapability::removeDoubleClickHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kDoubleClick], h);
}
// How far the slider must move for an event to reach this list is set through
// setMoveEventDistanceThreshold; no filtering is done on this side.
bool VexalSliderCapability::addMoveHandler(const Handler& h)
{
    return mvvexal::addHandler(CriticalSection(), m_handlers[kMove], h);
}
bool VexalSliderCapability::removeMoveHandler(const Handler& h)
{
    return mvvexal::removeHandler(CriticalSection(), m_handlers[kMove], h);
}
