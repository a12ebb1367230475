// A stand-in of the SDK core for the control panel's tests: kvtwEntry over a
// display list of its own, with the record shapes of the 64-bit core, and
// functions the tests call to set the displays and read what it was asked.
//
// Displays: "type|monitor|adapter|manufacturer|product|serial|interface|x|y|
// width|height|rate" per display, displays separated by ";", from
// fakeSdkSetDisplays or the variable KV_FAKE_SDK_DISPLAYS at refresh.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// Calls arrive as an opcode with a pointer to a record; kvtwEntry takes the lock, notes the call
// and passes it to entry, which casts the record to the shape for that opcode. All state sits in
// one State object, shared with the fakeSdk functions. Handles are addresses of objects held there
// and are looked up in its lists before use. Initialize must come first, and a refresh or shutdown
// makes earlier display handles invalid.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// This is what a handle points to. For type 0, object points to a Display owned by
// State::displays; for type 1 it is null. The two lists must therefore be cleared together, or an
// Object would keep a dangling pointer.
struct Object {
    int32_t type; // 0 display, 1 stereo buffer
    void* object;
};

struct Display {
    int type = 0;
    std::string monitor, adapter, manufacturer, product, serial, interface;
    int x = 0, y = 0, width = 0, height = 0;
    float rate = 0;
};

struct Context {
    uint32_t magic = 0x4B565457;
};

// At most one context exists at a time. Shutdown drops the context, displays and objects, while
// the display text, counters and flags last as long as the loaded library.
struct State {
    std::mutex mutex;
    std::unique_ptr<Context> context;
    std::string spec;
    // Once set, the text from fakeSdkSetDisplays wins over the environment variable at each load.
    bool specSet = false;
    std::vector<std::unique_ptr<Display>> displays;
    std::vector<std::unique_ptr<Object>> objects;
    std::map<uint32_t, int> calls;
    int trackingEnabled = -1;
    int lastReserved = 0;
    int stereoUpdates = 0;
    bool refuseStereoBuffers = false;
};

State& state()
{
    // Freed when the library is unloaded: the tests load and unload it.
    static State s;
    return s;
}

// Empty fields between separators are kept, but a trailing separator adds none: "a||b" gives three
// parts and "a|b|" gives two. A display whose last field is empty thus has eleven fields and is
// skipped by loadDisplays.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

void loadDisplays(State& s)
{
    // Only display objects go; stereo buffers stay valid across a refresh. The objects are removed
    // before the displays they point to.
    s.objects.erase(std::remove_if(s.objects.begin(), s.objects.end(),
                                   [](const std::unique_ptr<Object>& o) { return o->type == 0; }),
                    s.objects.end());
    s.displays.clear();
    std::string spec = s.spec;
    if (!s.specSet) {
        const char* env = std::getenv("KV_FAKE_SDK_DISPLAYS");
        spec = env ? env : "";
    }
    for (const std::string& entry : split(spec, ';')) {
        const std::vector<std::string> f = split(entry, '|');
        // An entry without exactly twelve fields is dropped silently, and the displays after it
        // are still loaded.
        if (f.size() != 12)
            continue;
        auto d = std::make_unique<Display>();
        d->type = std::atoi(f[0].c_str());
        d->monitor = f[1];
        d->adapter = f[2];
        d->manufacturer = f[3];
        d->product = f[4];
        d->serial = f[5];
        d->interface = f[6];
        d->x = std::atoi(f[7].c_str());
        d->y = std::atoi(f[8].c_str());
        d->width = std::atoi(f[9].c_str());
        d->height = std::atoi(f[10].c_str());
        d->rate = static_cast<float>(std::atof(f[11].c_str()));
        // The raw pointer must be taken before d is moved on the next line. Each Display is a
        // separate allocation, so the pointer stays valid when the vector grows.
        s.objects.push_back(std::make_unique<Object>(Object{0, d.get()}));
        s.displays.push_back(std::move(d));
    }
}

// The handle is only compared, never dereferenced, so null, stale and foreign pointers simply find
// nothing. The type test keeps a stereo buffer from passing as a display and the reverse.
Object* objectOf(State& s, void* handle, int32_t type)
{
    for (auto& o : s.objects) {
        if (o.get() == handle && o->type == type)
            return o.get();
    }
    return nullptr;
}

bool isContext(State& s, void* context)
{
    // Without the first test a null handle would equal the null context after shutdown and be
    // accepted.
    return s.context && context == s.context.get();
}

// The index-th display of a type, as the core counts them: the maker's
// displays are not among the generic ones.
Object* findDisplay(State& s, int type, int index)
{
    int seen = 0;
    for (auto& o : s.objects) {
        if (o->type != 0)
            continue;
        const Display* d = static_cast<Display*>(o->object);
        if (d->type != type)
            continue;
        // The counter moves only on displays of the wanted type. With types 1, 0, 1, index 1 of
        // type 1 skips the first match, passes over the type 0 entry and returns the third object.
        // A negative index never matches.
        if (seen++ == index)
            return o.get();
    }
    return nullptr;
}

int copyText(const std::string& text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 4;
    // The guard above ensures that size is at least 1, so the subtraction cannot go negative.
    // "DisplayPort" with size 8 becomes "Display" plus the terminator, and the result is still 0.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

struct HandleRecord {
    void* handle;
};
struct BoolRecord {
    void* handle;
    bool value;
};
// The record structs are read through a cast, so field order and types must match what the caller
// built. On a 64-bit build, type is followed by four bytes of padding and count sits at offset 16.
struct CountRecord {
    void* context;
    int type;
    int* count;
};
// Here type and index together fill eight bytes, so out also sits at offset 16, with no padding.
struct FindRecord {
    void* context;
    int type;
    int index;
    Object** out;
};
struct AttributeRecord {
    Object* display;
    int attribute;
    char* buffer;
    int size;
};
struct IntPairRecord {
    Object* display;
    int* first;
    int* second;
};
struct FloatRecord {
    Object* display;
    float* value;
};
struct StereoRecord {
    void* context;
    int api;
    void* device;
    Object** out;
};

int entry(State& s, uint32_t opcode, void* record)
{
    if (!record)
        return 4;
    switch (opcode) {
    case 0x00: {
        // The record holds a single field, the address of the caller's context variable, hence the
        // double indirection. That address may be null.
        auto* out = static_cast<Context**>(*static_cast<void**>(record));
        if (s.context)
            return 3;
        s.context = std::make_unique<Context>();
        loadDisplays(s);
        if (out)
            *out = s.context.get();
        return 0;
    }
    case 0x02: {
        // Shutdown tells two failures apart: 2 when no context exists, 4 when one exists but the
        // handle is another. The other opcodes that take a context answer 2 for both.
        if (!s.context)
            return 2;
        if (!isContext(s, static_cast<HandleRecord*>(record)->handle))
            return 4;
        s.context.reset();
        s.objects.clear();
        s.displays.clear();
        return 0;
    }
    case 0x03: {
        auto* r = static_cast<BoolRecord*>(record);
        if (!isContext(s, r->handle))
            return 2;
        s.trackingEnabled = r->value ? 1 : 0;
        return 0;
    }
    case 0x10:
        if (!isContext(s, static_cast<HandleRecord*>(record)->handle))
            return 2;
        loadDisplays(s);
        return 0;
    case 0x12: {
        auto* r = static_cast<CountRecord*>(record);
        if (!isContext(s, r->context))
            return 2;
        if (!r->count)
            return 4;
        // The count is found by probing indexes until the lookup fails, so it agrees with what
        // opcode 0x15 can return.
        int n = 0;
        while (findDisplay(s, r->type, n))
            ++n;
        *r->count = n;
        return 0;
    }
    case 0x15: {
        auto* r = static_cast<FindRecord*>(record);
        if (!isContext(s, r->context))
            return 2;
        if (!r->out)
            return 4;
        // The output is written even on failure, so a caller gets null together with status 10.
        Object* found = findDisplay(s, r->type, r->index);
        *r->out = found;
        return found ? 0 : 10;
    }
    case 0x1A: {
        auto* r = static_cast<AttributeRecord*>(record);
        // The handle is judged before attribute and buffer, so a bad handle gives 6 whatever the
        // other fields hold.
        Object* o = objectOf(s, r->display, 0);
        if (!o)
            return 6;
        const Display* d = static_cast<Display*>(o->object);
        switch (r->attribute) {
        case 1:
            return copyText(d->adapter, r->buffer, r->size);
        case 7:
            return copyText(d->monitor, r->buffer, r->size);
        case 12:
            return copyText(d->manufacturer, r->buffer, r->size);
        case 13:
            return copyText(d->product, r->buffer, r->size);
        case 14:
            return copyText(d->serial, r->buffer, r->size);
        case 15:
            return copyText(d->interface, r->buffer, r->size);
        default:
            return 4;
        }
    }
    case 0x1C:
    case 0x1D: {
        auto* r = static_cast<IntPairRecord*>(record);
        Object* o = objectOf(s, r->display, 0);
        if (!o)
            return 6;
        const Display* d = static_cast<Display*>(o->object);
        // Either pointer may be null, and the other value is still delivered. The opcode chooses
        // between position and size.
        if (r->first)
            *r->first = opcode == 0x1C ? d->x : d->width;
        if (r->second)
            *r->second = opcode == 0x1C ? d->y : d->height;
        return 0;
    }
    case 0x1F: {
        auto* r = static_cast<FloatRecord*>(record);
        Object* o = objectOf(s, r->display, 0);
        if (!o)
            return 6;
        if (!r->value)
            return 4;
        *r->value = static_cast<Display*>(o->object)->rate;
        return 0;
    }
    case 0x30: {
        auto* r = static_cast<StereoRecord*>(record);
        if (!isContext(s, r->context))
            return 2;
        if (!r->out || r->api != 0 || r->device)
            return 4;
        // Refusal comes after the argument checks, so wrong arguments still answer 4 while it is
        // switched on.
        if (s.refuseStereoBuffers)
            return 1;
        s.objects.push_back(std::make_unique<Object>(Object{1, nullptr}));
        *r->out = s.objects.back().get();
        return 0;
    }
    case 0x31:
    case 0x34: {
        void* handle = static_cast<HandleRecord*>(record)->handle;
        if (!objectOf(s, handle, 1))
            return 6;
        // Only updates of a live stereo buffer reach the counter; refused ones return above.
        if (opcode == 0x34) {
            ++s.stereoUpdates;
            return 0;
        }
        s.objects.erase(std::remove_if(s.objects.begin(), s.objects.end(),
                                       [&](const std::unique_ptr<Object>& o) { return o.get() == handle; }),
                        s.objects.end());
        return 0;
    }
    default:
        return 1;
    }
}

} // namespace

EXPORT int kvtwEntry(int reserved, uint32_t opcode, void* record)
{
    State& s = state();
    // The lock covers the whole call, and std::mutex is not recursive, so entry and its helpers
    // must not lock again.
    std::lock_guard lock(s.mutex);
    s.lastReserved = reserved;
    // Counting happens before the record is examined, so failed calls and unknown opcodes count
    // too.
    ++s.calls[opcode];
    return entry(s, opcode, record);
}

// The new text is only stored; it takes effect at the next initialize or refresh.
EXPORT void fakeSdkSetDisplays(const char* spec)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.spec = spec ? spec : "";
    s.specSet = true;
}

EXPORT int fakeSdkCalls(uint32_t opcode)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.calls[opcode];
}

// Returns -1 until a tracking call with a valid context succeeds, then 0 or 1.
EXPORT int fakeSdkTrackingEnabled()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.trackingEnabled;
}

EXPORT int fakeSdkLastReserved()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.lastReserved;
}

EXPORT int fakeSdkStereoUpdates()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.stereoUpdates;
}

// While set, stereo-buffer creation fails (status 1) and makes no buffer.
EXPORT void fakeSdkRefuseStereoBuffers(int refuse)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.refuseStereoBuffers = refuse != 0;
}
