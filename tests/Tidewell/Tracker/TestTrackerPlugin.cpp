// A tracker plug-in for the tests of the core's tracker side (see
// TestTrackerControl.h).
#include "TestTrackerControl.h"

#include "Tidewell/Plugins/KVPlugin.h"
#include "Tidewell/Tracker/TrackerInterfaces.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kivora;

namespace {

// Number of living objects that derive from Counted: devices, targets and capabilities. After
// initialize, "KVTest" accounts for 9 of them: the device, 3 targets and 5 capabilities. It is
// atomic, so it is read without a lock.
std::atomic<int> g_live{0};

// Appends one line to the file named by the environment variable and does nothing when the
// variable is unset. The file is opened and closed for each line, so a line is out of the C
// library's buffer before the next step runs.
void journal(const std::string& line)
{
    const char* path = std::getenv(KV_TEST_TRACKER_JOURNAL_VARIABLE);
    if (!path)
        return;
    // Shared by all callers, so lines from different threads are written one at a time.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Returns 0 only when the whole name fitted. A shortened name is still written and terminated:
// "Wand" with size 4 leaves "Wan" in the buffer and returns -1.
int copyName(const std::string& name, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    // One byte is kept for the terminator; the check above ensures that size - 1 is not negative.
    const size_t n = std::min(name.size(), size_t(size - 1));
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return n == name.size() ? 0 : -1;
}

// Base class that ties g_live to an object's lifetime. As a base it is destroyed after the derived
// destructor body and the members, so a device leaves the count after its targets.
struct Counted {
    Counted() { ++g_live; }
    ~Counted() { --g_live; }
};

class Button : public ITrackerButtonCapability, Counted {
public:
    // The comma operator stores the value and then yields 0, the success status. Many one-line
    // methods below use the same form.
    int getNumButtons(int* out) override { return *out = 3, 0; }
    // An id outside 0 to 2 is not an error: it reports "not pressed" with status 0. The range
    // tests come first, so the array is not read out of bounds.
    int isButtonPressed(int id, bool* out) override
    {
        *out = id >= 0 && id < 3 && pressed[id];
        return 0;
    }
    // Written by kvTestTrackerSetInput, one bit of its mask per button.
    bool pressed[3] = {};
};

class Led : public ITrackerLedCapability, Counted {
public:
    int setEnabled(bool v) override { return enabled = v, 0; }
    int isEnabled(bool* out) override { return *out = enabled, 0; }
    // The light has no state of its own; it counts as on whenever it is enabled.
    int isOn(bool* out) override { return *out = enabled, 0; }
    int setColor(float r, float g, float b) override
    {
        rgb[0] = r, rgb[1] = g, rgb[2] = b;
        return 0;
    }
    int getColor(float* r, float* g, float* b) override
    {
        *r = rgb[0], *g = rgb[1], *b = rgb[2];
        return 0;
    }
    bool enabled = false;
    float rgb[3] = {};
};

class Vibrate : public ITrackerVibrateCapability, Counted {
public:
    int setEnabled(bool v) override { return enabled = v, 0; }
    int isEnabled(bool* out) override { return *out = enabled, 0; }
    int isVibrating(bool* out) override { return *out = vibrating, 0; }
    // The two float arguments are ignored. A repeat below -1 is refused before the state changes,
    // so a vibration already running goes on.
    int startVibration(float, float, int repeat) override
    {
        if (repeat < -1)
            return -1;
        vibrating = true;
        return 0;
    }
    // Refuses whatever value it is given, so a caller can see a failing capability call.
    int setIntensity(int) override { return -1; }
    int stopVibration() override { return vibrating = false, 0; }
    bool enabled = true;
    bool vibrating = false;
};

class Tap : public ITrackerTapCapability, Counted {
public:
    int isTapPressed(bool* out) override { return *out = pressed, 0; }
    int setTapHoldThreshold(float s) override { return threshold = s, 0; }
    int getTapHoldThreshold(float* out) override { return *out = threshold, 0; }
    float threshold = 0.5f;
    bool pressed = false;
};

// Gives constant readings: never pressed, positions 0.25 and 0.75.
class Slider : public ITrackerSliderCapability, Counted {
public:
    int isPressed(bool* out) override { return *out = false, 0; }
    int getPosition(float* a, float* b) override
    {
        *a = 0.25f, *b = 0.75f;
        return 0;
    }
};

// One pose sample. The exported setters fill a target's pending sample, and captureTargets copies
// it to current.
struct Pose {
    double timestamp = 0.0;
    float x = 0.0f;
    bool valid = false;
    bool hasMatrix = false; // the whole matrix below instead of (x, 0, 0)
    float matrix[16] = {};
};

// A target with two poses: tests write pending, while getPose and isVisible read current. A new
// pose therefore shows only after the next capture.
class Target : public ITrackerTargetSource, Counted {
public:
    explicit Target(std::string name) : name(std::move(name)) {}
    ~Target() override { journal("destroy target " + name); }

    int getName(char* buffer, int size) override { return copyName(name, buffer, size); }
    // On failure only *valid is written; the matrix and the timestamp keep what the caller had in
    // them. A disabled target fails even when its current pose is valid.
    int getPose(float (*matrix)[16], double* timestamp, bool* valid) override
    {
        if (!enabled || !current.valid) {
            *valid = false;
            return -1;
        }
        // Indexes 0, 5, 10 and 15 are the diagonal, so this writes the identity; x then goes to
        // element 12. A pose with a whole matrix overwrites both.
        for (int i = 0; i < 16; ++i)
            (*matrix)[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        (*matrix)[12] = current.x;
        if (current.hasMatrix)
            std::memcpy(*matrix, current.matrix, sizeof current.matrix);
        *timestamp = current.timestamp;
        *valid = true;
        return 0;
    }
    int setEnabled(bool v) override { return enabled = v, 0; }
    int isEnabled(bool* out) override { return *out = enabled, 0; }
    int isVisible(bool* out) override { return *out = enabled && current.valid, 0; }
    // The target keeps ownership of the capability it hands out. *out is cleared first, so a
    // failed call leaves a null pointer and not an old one.
    int getCapability(int type, int index, ITrackerCapability** out) override
    {
        *out = nullptr;
        // There is at most one capability per type, hence index 0 only. The type is checked before
        // it is used as an index into the five slots.
        if (type < 0 || type > 4 || index != 0 || !capabilities[type])
            return -1;
        *out = capabilities[type].get();
        return 0;
    }
    // A known type without a capability succeeds with 0; a type outside 0 to 4 fails and leaves
    // *out alone.
    int getNumCapabilities(int type, int* out) override
    {
        if (type < 0 || type > 4)
            return -1;
        return *out = capabilities[type] ? 1 : 0, 0;
    }
    // The thresholds are only stored and read back; they do not filter the poses or events of this
    // plug-in.
    int setMoveEventThresholds(float t, float d, float a) override
    {
        thresholds[0] = t, thresholds[1] = d, thresholds[2] = a;
        return 0;
    }
    int getMoveEventThresholds(float* t, float* d, float* a) override
    {
        *t = thresholds[0], *d = thresholds[1], *a = thresholds[2];
        return 0;
    }

    std::string name;
    bool enabled = true;
    Pose pending;
    Pose current;
    float thresholds[3] = {0.01f, 0.002f, 0.5f};
    // Indexed by KV_CAPABILITY_TYPE_ values; an empty slot means the target lacks that capability.
    // The exported functions cast a slot to its concrete class, so each slot must hold the
    // matching type.
    std::unique_ptr<ITrackerCapability> capabilities[5];
};

class Device;
// Guards g_devices. The exported functions hold it while they look up and use a device, which
// keeps the destructor from getting past its first step in the meantime.
std::mutex g_devicesLock;
// Does not own the devices: each one enters itself in its constructor and leaves in its
// destructor.
std::vector<Device*> g_devices;

class Device : public ITrackerDeviceSource, Counted {
public:
    // The device can be found by name from here on, even before initialize or after a failed one;
    // it simply has no targets then.
    Device(std::string name, bool failInitialize) : name(std::move(name)), failInitialize(failInitialize)
    {
        std::lock_guard<std::mutex> lock(g_devicesLock);
        g_devices.push_back(this);
    }
    ~Device() override
    {
        {
            std::lock_guard<std::mutex> lock(g_devicesLock);
            // Leaves the list before the targets are destroyed, so a lookup cannot reach a device
            // that is half gone.
            std::erase(g_devices, this);
        }
        journal("destroy device " + name);
        // Clearing here, after the device's own line, puts "destroy device" before the "destroy
        // target" lines in the journal.
        targets.clear();
    }

    int initialize(const KVTrackerServices* services) override
    {
        // Fails before the dispatcher is stored or a target is made, so posting for this device
        // returns -1.
        if (failInitialize) {
            journal("init failed " + name);
            return -1;
        }
        dispatcher = services->dispatcher;
        // "KVTest" gets Glasses, Stylus and Wand at indexes 0, 1 and 2; a device with another name
        // gets Glasses alone. The order of the push_back calls is the order getTarget sees.
        if (name == "KVTest") {
            targets.push_back(std::make_unique<Target>("Glasses"));
            auto stylus = std::make_unique<Target>("Stylus");
            stylus->capabilities[KV_CAPABILITY_TYPE_BUTTON] = std::make_unique<Button>();
            stylus->capabilities[KV_CAPABILITY_TYPE_LED] = std::make_unique<Led>();
            stylus->capabilities[KV_CAPABILITY_TYPE_VIBRATION] = std::make_unique<Vibrate>();
            stylus->capabilities[KV_CAPABILITY_TYPE_TAP] = std::make_unique<Tap>();
            targets.push_back(std::move(stylus));
            auto wand = std::make_unique<Target>("Wand");
            wand->capabilities[KV_CAPABILITY_TYPE_SLIDER] = std::make_unique<Slider>();
            targets.push_back(std::move(wand));
        } else {
            targets.push_back(std::make_unique<Target>("Glasses"));
        }
        journal("init " + name);
        return 0;
    }
    // Makes the poses set since the last capture visible. Pending is copied, not consumed, so a
    // pose is reported again until a test sets another.
    int captureTargets() override
    {
        ++captures;
        for (auto& t : targets)
            t->current = t->pending;
        return 0;
    }
    int getName(char* buffer, int size) override { return copyName(name, buffer, size); }
    // Each call is journalled, even one that does not change the value.
    int setEnabled(bool v) override
    {
        journal("enable " + name + (v ? " on" : " off"));
        return enabled = v, 0;
    }
    int isEnabled(bool* out) override { return *out = enabled, 0; }
    int getTarget(int index, ITrackerTargetSource** out) override
    {
        // The size is cast to int so that a negative index is compared as a signed number.
        if (index < 0 || index >= int(targets.size()))
            return -1;
        *out = targets[size_t(index)].get();
        return 0;
    }
    int getNumTargets(int* out) override { return *out = int(targets.size()), 0; }

    Target* find(const char* targetName)
    {
        for (auto& t : targets) {
            // The null test must come first: comparing a std::string with a null pointer is
            // undefined.
            if (targetName && t->name == targetName)
                return t.get();
        }
        return nullptr;
    }

    std::string name;
    bool failInitialize;
    // A device starts disabled, unlike its targets, which start enabled.
    bool enabled = false;
    std::atomic<int> captures{0};
    ITrackerEventDispatcher* dispatcher = nullptr;
    std::vector<std::unique_ptr<Target>> targets;
};

// The caller must hold g_devicesLock for as long as it uses the result. Among devices of the same
// name the one created first is found.
Device* findDevice(const char* name)
{
    for (Device* d : g_devices) {
        if (name && d->name == name)
            return d;
    }
    return nullptr;
}

void* createTest()
{
    // The cast matters because Device has more than one base: destroyDevice turns the void pointer
    // back into ITrackerDeviceSource*, so that exact pointer must go in.
    return static_cast<ITrackerDeviceSource*>(new Device("KVTest", false));
}
void* createOther()
{
    return static_cast<ITrackerDeviceSource*>(new Device("KVTestOther", false));
}
void* createFailing()
{
    return static_cast<ITrackerDeviceSource*>(new Device("KVTestFailing", true));
}
void destroyDevice(void* object)
{
    // The interface has a virtual destructor (Device overrides it), so the whole device is
    // destroyed.
    delete static_cast<ITrackerDeviceSource*>(object);
}

} // namespace

// Registers the three device types. A failed registration does not stop the next; the results are
// OR-ed, so one non-zero status makes the whole call non-zero.
extern "C" KV_PLUGIN_EXPORT int kvPluginInitialize(const KVPluginServices* services)
{
    journal("plugin init");
    int result = 0;
    for (auto [type, create] :
         {std::pair{"KVTestDeviceType", &createTest}, std::pair{"KVTestOtherDeviceType", &createOther},
          std::pair{"KVTestFailingDeviceType", &createFailing}}) {
        const KVPluginRegistrationParams params{1, 0, 1, create, &destroyDevice};
        result |= services->registerObject(type, services->registrationSource, &params);
    }
    return result;
}

extern "C" KV_PLUGIN_EXPORT int kvPluginShutdown()
{
    // Objects still alive at this point show up as a non-zero number in the journal.
    journal("plugin shutdown live " + std::to_string(g_live.load()));
    return 0;
}

extern "C" KV_PLUGIN_EXPORT int kvTestTrackerSetPose(const char* device, const char* target, double timestamp,
                                                     float x, int valid)
{
    std::lock_guard<std::mutex> lock(g_devicesLock);
    Device* d = findDevice(device);
    Target* t = d ? d->find(target) : nullptr;
    if (!t)
        return -1;
    // Replaces the whole sample, so a matrix set earlier by kvTestTrackerSetMatrix is dropped and
    // hasMatrix is false again.
    t->pending = Pose{timestamp, x, valid != 0};
    return 0;
}

// The matrix must point to 16 floats. A null matrix or an unknown name returns -1 and leaves the
// pending pose as it was.
extern "C" KV_PLUGIN_EXPORT int kvTestTrackerSetMatrix(const char* device, const char* target,
                                                       double timestamp, const float* matrix, int valid)
{
    std::lock_guard<std::mutex> lock(g_devicesLock);
    Device* d = findDevice(device);
    Target* t = d ? d->find(target) : nullptr;
    if (!t || !matrix)
        return -1;
    t->pending = Pose{timestamp, 0.0f, valid != 0, true, {}};
    std::memcpy(t->pending.matrix, matrix, sizeof t->pending.matrix);
    return 0;
}

// Unlike poses, input takes effect at once, without a capture. A mask of 5 (binary 101) presses
// buttons 0 and 2 and releases button 1.
extern "C" KV_PLUGIN_EXPORT int kvTestTrackerSetInput(const char* device, const char* target,
                                                      unsigned buttons, int tap)
{
    std::lock_guard<std::mutex> lock(g_devicesLock);
    Device* d = findDevice(device);
    Target* t = d ? d->find(target) : nullptr;
    auto* button = t ? static_cast<Button*>(t->capabilities[KV_CAPABILITY_TYPE_BUTTON].get()) : nullptr;
    auto* tapCapability = t ? static_cast<Tap*>(t->capabilities[KV_CAPABILITY_TYPE_TAP].get()) : nullptr;
    // One of the two capabilities is enough. Of the "KVTest" targets only Stylus has them, so
    // Glasses and Wand return -1.
    if (!button && !tapCapability)
        return -1;
    if (button) {
        for (int i = 0; i < 3; ++i)
            button->pressed[i] = (buttons >> i) & 1u;
    }
    if (tapCapability)
        tapCapability->pressed = tap != 0;
    return 0;
}

// Returns -1 when the event cannot be built or has no sender; otherwise it returns the
// dispatcher's own answer.
extern "C" KV_PLUGIN_EXPORT int kvTestTrackerPost(const char* device, const char* target, int eventType,
                                                  double timestamp, unsigned buttonId, int length)
{
    ITrackerEventDispatcher* dispatcher = nullptr;
    const void* source = nullptr;
    {
        // The lock covers only the lookup; postEvent is called after it is released, so the
        // dispatcher never runs under it.
        std::lock_guard<std::mutex> lock(g_devicesLock);
        Device* d = findDevice(device);
        Target* t = d ? d->find(target) : nullptr;
        if (!t || !d->dispatcher)
            return -1;
        dispatcher = d->dispatcher;
        // The event type's range picks the object whose address identifies the sender: the target
        // itself or one of its capabilities. Type 0x401 on Stylus finds an empty slider slot and
        // returns -1 below; on Wand it finds the slider.
        if (eventType >= 0x101 && eventType <= 0x200)
            source = static_cast<ITrackerTargetSource*>(t);
        else if (eventType >= 0x201 && eventType <= 0x300)
            source = t->capabilities[KV_CAPABILITY_TYPE_BUTTON].get();
        else if (eventType >= 0x301 && eventType <= 0x400)
            source = t->capabilities[KV_CAPABILITY_TYPE_TAP].get();
        else if (eventType >= 0x401 && eventType <= 0x500)
            source = t->capabilities[KV_CAPABILITY_TYPE_SLIDER].get();
    }
    if (!source)
        return -1;
    // Room for the longest event a test may try to post.
    static thread_local unsigned char buffer[4096];
    // Clears what an earlier post left, so the bytes after the record are zero when length is
    // longer than the record.
    std::memset(buffer, 0, sizeof buffer);
    // Only the upper bound is checked here. Zero and negative lengths go on to the dispatcher,
    // whose answer to them is under test.
    if (length > int(sizeof buffer))
        return -1;
    KVTrackerEventData record{};
    // The size field always states the full record, whatever length is posted; a small length cuts
    // the bytes, not this value.
    record.size = sizeof record;
    record.eventType = uint32_t(eventType);
    record.timestamp = timestamp;
    for (int i = 0; i < 16; ++i)
        record.pose[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    record.buttonId = buttonId;
    std::memcpy(buffer, &record, sizeof record);
    return dispatcher->postEvent(source, eventType, buffer, length);
}

extern "C" KV_PLUGIN_EXPORT int kvTestTrackerCaptures(const char* device)
{
    std::lock_guard<std::mutex> lock(g_devicesLock);
    Device* d = findDevice(device);
    // -1 means no such device, which differs from 0, a device that has not been captured yet.
    return d ? d->captures.load() : -1;
}

extern "C" KV_PLUGIN_EXPORT int kvTestTrackerLiveObjects()
{
    return g_live.load();
}
