// The SDK core library through its one entry point: the opcode table before
// and after initialisation, initialise and shut-down cycles, the version
// and tracking switch, the display, stereo buffer, viewport and frustum
// opcodes, and the handle table: handles of every type, stale and foreign
// handles, handles of the wrong type.
#include "KivoraLibrary.h"

#include "Platform/Module/ProgramNames.h"

#include <array>
#include <cmath>
#include <set>

namespace {

using kivoratest::AnyRecord;
using kivoratest::KivoraLibrary;

// The opcodes the table defines.
bool isDefined(uint32_t op)
{
    // Opcodes in the gaps, such as 0x06 to 0x0F or 0x52, count as undefined, and
    // TheOpcodeTableOnceInitialised expects "not implemented" for them. An opcode added to the
    // core has to be added here as well, or that test fails.
    return op <= 0x05 || (op >= 0x10 && op <= 0x21) || (op >= 0x30 && op <= 0x37) ||
           (op >= 0x40 && op <= 0x45) || op == 0x50 || op == 0x51 || (op >= 0x60 && op <= 0x71) ||
           (op >= 0x80 && op <= 0x85) || (op >= 0x90 && op <= 0x9F) || (op >= 0xB0 && op <= 0xC3) ||
           (op >= 0xD0 && op <= 0xD9);
}

// Covers 0 to 0x1FF, well past the highest defined opcode 0xD9, and four large values: 516 opcodes
// in all.
std::vector<uint32_t> probeOpcodes()
{
    std::vector<uint32_t> ops;
    for (uint32_t op = 0; op < 0x200; ++op)
        ops.push_back(op);
    // These catch an opcode that is narrowed or taken as signed. Cut to its low byte, 0x1000 would
    // become the defined opcode 0, and 0x7FFFFFFF and 0x80000000 lie on either side of the signed
    // 32-bit limit.
    for (uint32_t op : {0x1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        ops.push_back(op);
    return ops;
}

// A plain TEST without the fixture: it loads the library itself and looks only at its name and its
// symbols, without initialising the core.
TEST(KivoraLibraryName, TheWindowsNamesOfThisBuildLoadIt)
{
#ifdef NDEBUG
    const char* windowsName = "Kivora.dll";
#else
    const char* windowsName = "Kivora_D.dll";
#endif
    // The Windows name depends on the build type, and the mapping must give the file name that the
    // build passes in as KV_KIVORA_FILE.
    EXPECT_EQ(kivora::platform::moduleFileName(windowsName), KV_KIVORA_FILE);
    void* library = dlopen(kivoratest::libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, KVTW_ENTRY_NAME), nullptr);
    // Nothing but the entry point: the libraries the core is made of keep
    // their names to themselves.
    EXPECT_EQ(dlsym(library, "_ZN6kivora13tidewellEntryEijPv"), nullptr);
}

TEST_F(KivoraLibrary, BeforeInitialisationOnlyInitialiseAnswers)
{
    AnyRecord any(nullptr);
    for (uint32_t op : probeOpcodes()) {
        if (op == KVTW_INITIALIZE)
            continue;
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
        // The null record and the filled one get the same answer, so the check for initialisation
        // comes before the check of the record. Once the core is initialised, a null record is
        // mostly an invalid parameter instead.
        EXPECT_EQ(call(op, nullptr), KVTW_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(call(op, &any), KVTW_ERROR_NOT_INITIALIZED);
    }
    // Initialise is the one opcode that looks at its record in this state. Refusing a null one
    // must leave the core uninitialised.
    EXPECT_EQ(call(KVTW_INITIALIZE, nullptr), KVTW_ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(initialised());
}

TEST_F(KivoraLibrary, TheOpcodeTableOnceInitialised)
{
    initialise();
    AnyRecord any(m_context);
    for (uint32_t op : probeOpcodes()) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
        if (!isDefined(op)) {
            // An undefined opcode is refused as such before its record is looked at, so a null
            // record doesn't turn the answer into "invalid parameter".
            EXPECT_EQ(call(op, nullptr), KVTW_ERROR_NOT_IMPLEMENTED);
            EXPECT_EQ(call(op, &any), KVTW_ERROR_NOT_IMPLEMENTED);
            continue;
        }
        // A null record: refused before anything is done, except by the
        // opcodes that read no record.
        int expected = KVTW_ERROR_INVALID_PARAMETER;
        if (op == KVTW_REFRESH_DISPLAYS)
            expected = KVTW_OK;
        if (op == KVTW_STEREO_BUFFER_UNSUPPORTED || op == KVTW_VIBRATION_UNSUPPORTED)
            expected = KVTW_ERROR_NOT_IMPLEMENTED;
        // Defined opcodes get only the null record in this loop. The two unsupported ones are
        // tried again below with a filled record, to show that their status doesn't depend on it.
        EXPECT_EQ(call(op, nullptr), expected);
    }
    EXPECT_EQ(call(KVTW_STEREO_BUFFER_UNSUPPORTED, &any), KVTW_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(call(KVTW_VIBRATION_UNSUPPORTED, &any), KVTW_ERROR_NOT_IMPLEMENTED);
    // The null shut-down changed nothing.
    EXPECT_TRUE(initialised());
}

TEST_F(KivoraLibrary, InitialiseTwiceKeepsTheFirstContext)
{
    KVTWContext* first = initialise();
    // A marker address that is compared but not dereferenced. A refused initialise must leave the
    // caller's pointer as it was, so the marker has to survive.
    KVTWContext* second = reinterpret_cast<KVTWContext*>(0x1234);
    KVTWInitializeRecord again{&second};
    EXPECT_EQ(call(KVTW_INITIALIZE, again), KVTW_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, reinterpret_cast<KVTWContext*>(0x1234));
    // Tracking starts switched on, so switching it off leaves a trace. If the refused initialise
    // below reset the core, the switch would read true again.
    KVTWBoolRecord off{first, false};
    EXPECT_EQ(call(KVTW_SET_TRACKING_ENABLED, off), KVTW_OK);
    EXPECT_EQ(call(KVTW_INITIALIZE, again), KVTW_ERROR_ALREADY_INITIALIZED);
    bool enabled = true;
    KVTWBoolOutRecord is{first, &enabled};
    EXPECT_EQ(call(KVTW_IS_TRACKING_ENABLED, is), KVTW_OK);
    EXPECT_FALSE(enabled);

    shutdown();
    // The record is required but the pointer inside it is optional: initialising must succeed even
    // when the caller doesn't ask for the context.
    KVTWInitializeRecord withoutOut{nullptr};
    EXPECT_EQ(call(KVTW_INITIALIZE, withoutOut), KVTW_OK);
    EXPECT_TRUE(initialised());
    // The record still carries the context of the first initialise, and the call must succeed all
    // the same. The switch is back to true, so the earlier setting did not outlive the shut-down.
    EXPECT_EQ(call(KVTW_IS_TRACKING_ENABLED, is), KVTW_OK);
    EXPECT_TRUE(enabled);
}

TEST_F(KivoraLibrary, ShutdownAndInitialiseCyclesStartAfresh)
{
    writeStandardTrackerConfig();
    // Gathers the handles of all finished cycles. They are compared and passed back to the core
    // but not dereferenced, since their objects are gone.
    std::vector<KVTWObject*> old;
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        initialise();
        // Handles of the cycles before mean nothing now.
        for (KVTWObject* h : old) {
            int type = -1;
            KVTWIntOutRecord r{h, &type};
            // Old handles of every type go through the same three opcodes. The check runs before
            // this cycle makes its own objects, with 0, 6, 12 and then 18 old handles.
            EXPECT_EQ(call(KVTW_GET_DISPLAY_TYPE, r), KVTW_ERROR_INVALID_HANDLE);
            AnyRecord any(h);
            EXPECT_EQ(call(KVTW_DESTROY_VIEWPORT, &any), KVTW_ERROR_INVALID_HANDLE);
            EXPECT_EQ(call(KVTW_GET_TARGET_NAME, &any), KVTW_ERROR_INVALID_HANDLE);
        }
        KVTWObject* vp = viewport();
        KVTWObject* dev = device("KVTest");
        // One handle of each of the six object types. The viewport has to exist before its
        // frustum, and the device before its target.
        const std::vector<KVTWObject*> made{display(0), stereoBuffer(),       vp, frustum(vp),
                                            dev,        target(dev, "Stylus")};
        for (KVTWObject* h : made)
            ASSERT_NE(h, nullptr);
        update();
        old.insert(old.end(), made.begin(), made.end());
        shutdown();
        EXPECT_FALSE(initialised());
        EXPECT_TRUE(trackerJournalHas("plugin shutdown live 0"));
    }
    // Four cycles of six handles must give 24 different values. A reused address would shrink the
    // set, and it would let a stale handle pass for a new object.
    const std::set<KVTWObject*> distinct(old.begin(), old.end());
    EXPECT_EQ(distinct.size(), old.size()) << "a released handle came back as another object's";
}

TEST_F(KivoraLibrary, Version)
{
    initialise();
    int major = -1, minor = -1, patch = -1;
    // The -1 presets can't be mistaken for a version number, so each output must really have been
    // written.
    KVTWVersionRecord all{m_context, &major, &minor, &patch};
    EXPECT_EQ(call(KVTW_GET_VERSION, all), KVTW_OK);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(patch, 0);
    // Each output pointer is optional: all three may be null and the call still succeeds.
    KVTWVersionRecord none{m_context, nullptr, nullptr, nullptr};
    EXPECT_EQ(call(KVTW_GET_VERSION, none), KVTW_OK);
    int onlyMinor = -1;
    // The context may be null too, but the core must still be initialised, as
    // BeforeInitialisationOnlyInitialiseAnswers shows.
    KVTWVersionRecord one{nullptr, nullptr, &onlyMinor, nullptr};
    EXPECT_EQ(call(KVTW_GET_VERSION, one), KVTW_OK);
    EXPECT_EQ(onlyMinor, 1);
}

TEST_F(KivoraLibrary, TrackingSwitch)
{
    writeStandardTrackerConfig();
    initialise();
    // Starts as the opposite of the expected answer, so a call that writes nothing fails the
    // check.
    bool enabled = false;
    KVTWBoolOutRecord is{m_context, &enabled};
    EXPECT_EQ(call(KVTW_IS_TRACKING_ENABLED, is), KVTW_OK);
    EXPECT_TRUE(enabled);
    // Unlike the version outputs, the single output here is required.
    KVTWBoolOutRecord nullOut{m_context, nullptr};
    EXPECT_EQ(call(KVTW_IS_TRACKING_ENABLED, nullOut), KVTW_ERROR_INVALID_PARAMETER);

    KVTWBoolRecord off{m_context, false};
    EXPECT_EQ(call(KVTW_SET_TRACKING_ENABLED, off), KVTW_OK);
    // Disabled: the update does nothing, TrackerConfig.yml is not read.
    update(KVTW_OK);
    // An empty journal shows that the update didn't get as far as starting the tracker plugin,
    // although a configuration is in place.
    EXPECT_TRUE(trackerJournal().empty());

    // Any non-zero byte is true.
    KVTWBoolRecord byteTwo{m_context, false};
    const unsigned char two = 2;
    // The byte is copied in because assigning 2 to a bool would convert it to true, normally
    // stored as 1, and the case would not be tested.
    std::memcpy(&byteTwo.value, &two, 1);
    EXPECT_EQ(call(KVTW_SET_TRACKING_ENABLED, byteTwo), KVTW_OK);
    EXPECT_EQ(call(KVTW_IS_TRACKING_ENABLED, is), KVTW_OK);
    EXPECT_TRUE(enabled);
    update(KVTW_OK);
    // The same update that left the journal empty now starts the plugin, so the switch alone made
    // the difference.
    EXPECT_TRUE(trackerJournalHas("init KVTest"));
}

TEST_F(KivoraLibrary, DisplayList)
{
    initialise();
    int count = -1;
    KVTWIntOutRecord num{m_context, &count};
    EXPECT_EQ(call(KVTW_GET_NUM_DISPLAYS, num), KVTW_OK);
    EXPECT_EQ(count, 2);
    // Each pair is a type and its expected count. A type with no displays, even the out-of-range
    // -1, gives OK and a count of 0 rather than an error.
    for (auto [type, expected] : {std::pair{0, 2}, {1, 0}, {2, 0}, {-1, 0}}) {
        KVTWNumDisplaysByTypeRecord byType{m_context, type, &count};
        EXPECT_EQ(call(KVTW_GET_NUM_DISPLAYS_BY_TYPE, byType), KVTW_OK);
        EXPECT_EQ(count, expected) << type;
    }
    KVTWNumDisplaysByTypeRecord nullCount{m_context, 0, nullptr};
    EXPECT_EQ(call(KVTW_GET_NUM_DISPLAYS_BY_TYPE, nullCount), KVTW_ERROR_INVALID_PARAMETER);

    KVTWObject* left = display(0);
    KVTWObject* right = display(1);
    EXPECT_NE(left, right);
    EXPECT_EQ(display(0), left) << "the same display, the same handle";

    // What a and b mean depends on the opcode: an index and an unused value, a point's x and y, or
    // a type and the index within that type. The right display is 2560 pixels wide and starts at x
    // = 1920, so 4480 is the first column past it.
    const struct {
        const char* name;
        uint32_t op;
        int a, b;
        KVTWObject* expected;
        int status;
    } finds[] = {
        {"index past the end", KVTW_FIND_DISPLAY_BY_INDEX, 2, 0, nullptr, KVTW_ERROR_DISPLAY_NOT_FOUND},
        {"negative index", KVTW_FIND_DISPLAY_BY_INDEX, -1, 0, nullptr, KVTW_ERROR_DISPLAY_NOT_FOUND},
        {"point on the left", KVTW_FIND_DISPLAY_AT_POINT, 10, 10, left, KVTW_OK},
        {"point on the right", KVTW_FIND_DISPLAY_AT_POINT, 1920, 0, right, KVTW_OK},
        {"point past the right", KVTW_FIND_DISPLAY_AT_POINT, 1920 + 2560, 0, nullptr,
         KVTW_ERROR_DISPLAY_NOT_FOUND},
        {"point above", KVTW_FIND_DISPLAY_AT_POINT, 10, -1, nullptr, KVTW_ERROR_DISPLAY_NOT_FOUND},
        {"second generic", KVTW_FIND_DISPLAY_BY_TYPE, 0, 1, right, KVTW_OK},
        {"no display of the maker", KVTW_FIND_DISPLAY_BY_TYPE, 1, 0, nullptr, KVTW_ERROR_DISPLAY_NOT_FOUND},
        {"unknown type", KVTW_FIND_DISPLAY_BY_TYPE, 9, 0, nullptr, KVTW_ERROR_DISPLAY_NOT_FOUND},
    };
    for (const auto& f : finds) {
        SCOPED_TRACE(f.name);
        // Starts as a non-null marker, so the rows that expect nullptr show that a failed search
        // clears the output. A refused initialise, by contrast, leaves its output alone.
        KVTWObject* out = reinterpret_cast<KVTWObject*>(0x1);
        int status = 0;
        // Each search opcode reads its own record layout, so the record must be built to match the
        // opcode.
        if (f.op == KVTW_FIND_DISPLAY_BY_INDEX) {
            KVTWFindByIndexRecord r{m_context, f.a, &out};
            status = call(f.op, r);
        } else if (f.op == KVTW_FIND_DISPLAY_AT_POINT) {
            KVTWFindDisplayAtPointRecord r{m_context, f.a, f.b, &out};
            status = call(f.op, r);
        } else {
            KVTWFindByTypeRecord r{m_context, f.a, f.b, &out};
            status = call(f.op, r);
        }
        EXPECT_EQ(status, f.status);
        EXPECT_EQ(out, f.expected);
    }
    for (uint32_t op : {KVTW_FIND_DISPLAY_AT_POINT, KVTW_FIND_DISPLAY_BY_INDEX, KVTW_FIND_DISPLAY_BY_TYPE}) {
        // One record serves all three opcodes: everything after the context is zero or null, so
        // each of them finds a null output pointer.
        KVTWFindByTypeRecord r{m_context, 0, 0, nullptr};
        EXPECT_EQ(call(op, r), KVTW_ERROR_INVALID_PARAMETER);
    }
}

TEST_F(KivoraLibrary, DisplayProperties)
{
    initialise();
    KVTWObject* right = display(1);
    // The display number counts from 1 and the monitor index from 0, so the second display has
    // number 2 and index 1.
    const struct {
        uint32_t op;
        int expected;
    } ints[] = {{KVTW_GET_DISPLAY_TYPE, 0},
                {KVTW_GET_DISPLAY_NUMBER, 2},
                {KVTW_GET_DISPLAY_ADAPTER_INDEX, 0},
                {KVTW_GET_DISPLAY_MONITOR_INDEX, 1}};
    for (const auto& c : ints) {
        // -7 is none of the expected values, so an output left unwritten is noticed.
        int value = -7;
        KVTWIntOutRecord r{right, &value};
        EXPECT_EQ(call(c.op, r), KVTW_OK) << c.op;
        EXPECT_EQ(value, c.expected) << c.op;
        KVTWIntOutRecord nullOut{right, nullptr};
        EXPECT_EQ(call(c.op, nullOut), KVTW_ERROR_INVALID_PARAMETER);
    }

    float width = 0, height = 0;
    KVTWFloatPairOutRecord size{right, &width, &height};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_SIZE, size), KVTW_OK);
    EXPECT_FLOAT_EQ(width, 0.6f);
    EXPECT_FLOAT_EQ(height, 0.34f);
    // For the calls with two outputs, each pointer is optional and both may be null. The single
    // int outputs above are required.
    KVTWFloatPairOutRecord noSize{right, nullptr, nullptr};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_SIZE, noSize), KVTW_OK);

    int x = -1, y = -1;
    KVTWIntPairOutRecord position{right, &x, &y};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_POSITION, position), KVTW_OK);
    EXPECT_EQ(x, 1920);
    EXPECT_EQ(y, 0);
    // Only the second value is asked for, and y still holds 0 from the position call, so 1440 must
    // come from this one.
    KVTWIntPairOutRecord resolution{right, nullptr, &y};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_RESOLUTION, resolution), KVTW_OK);
    EXPECT_EQ(y, 1440);

    float angle[3] = {-1, -1, -1};
    KVTWFloatTripleOutRecord angles{right, &angle[0], &angle[1], &angle[2]};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_ANGLE, angles), KVTW_OK);
    EXPECT_FLOAT_EQ(angle[0], 90.0f);
    EXPECT_FLOAT_EQ(angle[1], 0.0f);
    EXPECT_FLOAT_EQ(angle[2], 0.0f);

    float rate = 0;
    KVTWFloatOutRecord refresh{right, &rate};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_REFRESH_RATE, refresh), KVTW_OK);
    EXPECT_NEAR(rate, 60.0f, 0.5f);
    // Starts true because false is the expected answer.
    bool present = true;
    KVTWBoolOutRecord hardware{right, &present};
    EXPECT_EQ(call(KVTW_IS_DISPLAY_HARDWARE_PRESENT, hardware), KVTW_OK);
    EXPECT_FALSE(present);

    // The pointing ray of a pose 0.5 m in front of the right display's centre.
    KVTrackerPose pose{};
    // An identity pose moved 0.5 along z points straight at the screen plane, so the hit distance
    // equals that offset.
    std::memcpy(pose.matrix, kivoratest::kIdentity, sizeof pose.matrix);
    pose.matrix[14] = 0.5f;
    KVDisplayIntersectionInfo info;
    info.hit = false;
    KVTWIntersectDisplayRecord hit{right, &pose, &info};
    EXPECT_EQ(call(KVTW_INTERSECT_DISPLAY, hit), KVTW_OK);
    EXPECT_TRUE(info.hit);
    EXPECT_FLOAT_EQ(info.distance, 0.5f);
    // The hit is in desktop pixels, so it includes the display's own start at 1920. 1279 is the
    // left one of the two middle columns of a 2560-pixel display.
    EXPECT_EQ(info.x, 1920 + 1279);
    // Turned away from the screen plane, parallel: the defaults come back.
    const float parallel[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 1};
    std::memcpy(pose.matrix, parallel, sizeof parallel);
    // The hit flag and x are set to wrong values first, which shows that a miss overwrites the
    // previous result instead of leaving it in place.
    info.hit = true;
    info.x = 77;
    EXPECT_EQ(call(KVTW_INTERSECT_DISPLAY, hit), KVTW_OK);
    EXPECT_FALSE(info.hit);
    EXPECT_EQ(info.x, 0);
    EXPECT_FLOAT_EQ(info.distance, -1.0f);
    KVTWIntersectDisplayRecord noPose{right, nullptr, &info};
    KVTWIntersectDisplayRecord noOut{right, &pose, nullptr};
    EXPECT_EQ(call(KVTW_INTERSECT_DISPLAY, noPose), KVTW_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call(KVTW_INTERSECT_DISPLAY, noOut), KVTW_ERROR_INVALID_PARAMETER);
}

TEST_F(KivoraLibrary, DisplayAttributeStringsAndBufferSizes)
{
    initialise();
    KVTWObject* right = display(1);
    char full[256] = {};
    KVTWDisplayAttributeStringRecord r{right, KVTW_DISPLAY_ATTRIBUTE_MANUFACTURER_NAME, full,
                                       int(sizeof full)};
    ASSERT_EQ(call(KVTW_GET_DISPLAY_ATTRIBUTE_STRING, r), KVTW_OK);
    EXPECT_STREQ(full, "SAM");
    // The same record and buffer are used again, so the second string has to replace the first
    // one, terminator included.
    r.attribute = KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE;
    ASSERT_EQ(call(KVTW_GET_DISPLAY_ATTRIBUTE_STRING, r), KVTW_OK);
    EXPECT_STREQ(full, "0200");

    // "0200" needs 5 bytes with its terminator. With 4 the caller gets "020" and an error, so a
    // short buffer still holds a terminated prefix; with 1 there is room for the terminator alone.
    // A size of 0 or less writes nothing. Attributes 16 and -1 give an empty string with OK rather
    // than an error.
    const struct {
        const char* name;
        int attribute;
        int size;
        int status;
        const char* written; // null: the buffer is untouched
    } cases[] = {
        {"exact fit", KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE, 5, KVTW_OK, "0200"},
        {"one short", KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE, 4, KVTW_ERROR_BUFFER_TOO_SMALL, "020"},
        {"size 3", KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE, 3, KVTW_ERROR_BUFFER_TOO_SMALL, "02"},
        {"size 1", KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE, 1, KVTW_ERROR_BUFFER_TOO_SMALL, ""},
        {"size 0", KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE, 0, KVTW_ERROR_BUFFER_TOO_SMALL, nullptr},
        {"negative size", KVTW_DISPLAY_ATTRIBUTE_PRODUCT_CODE, -5, KVTW_ERROR_BUFFER_TOO_SMALL, nullptr},
        {"attribute 16", 16, 8, KVTW_OK, ""},
        {"attribute -1", -1, 8, KVTW_OK, ""},
        {"empty string into size 1", 16, 1, KVTW_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        // The filler shows how far the call wrote. For "020" the terminator is at index 3, so
        // index 4 must still be '#'.
        std::memset(buffer, '#', sizeof buffer);
        KVTWDisplayAttributeStringRecord s{right, c.attribute, buffer, c.size};
        EXPECT_EQ(call(KVTW_GET_DISPLAY_ATTRIBUTE_STRING, s), c.status);
        if (c.written) {
            EXPECT_STREQ(buffer, c.written);
            EXPECT_EQ(buffer[std::strlen(c.written) + 1], '#') << "written past the terminator";
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
    // The size is positive here, so the null pointer alone causes the refusal, and the status is
    // not the one for a short buffer.
    KVTWDisplayAttributeStringRecord nullBuffer{right, 0, nullptr, 8};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_ATTRIBUTE_STRING, nullBuffer), KVTW_ERROR_INVALID_PARAMETER);
}

TEST_F(KivoraLibrary, TheMakersDisplaysAreKnownThroughTheSystemClientLibrary)
{
    // An id of the system client's table of the maker's displays.
    writeMonitor("3-station", tidewelltest::EdidSpec{"KVR", 0x0200});
    // The monitor file has to be in place before this call, because the display list isn't read
    // again until a refresh.
    initialise();
    int count = -1;
    KVTWNumDisplaysByTypeRecord byType{m_context, KVTW_DISPLAY_TYPE_KIVORA, &count};
    EXPECT_EQ(call(KVTW_GET_NUM_DISPLAYS_BY_TYPE, byType), KVTW_OK);
    // Only the added monitor counts as this type; the fixture's own two are generic, as
    // DisplayList shows.
    EXPECT_EQ(count, 1);
    KVTWObject* station = nullptr;
    KVTWFindByTypeRecord find{m_context, KVTW_DISPLAY_TYPE_KIVORA, 0, &station};
    ASSERT_EQ(call(KVTW_FIND_DISPLAY_BY_TYPE, find), KVTW_OK);
    int number = 0;
    KVTWIntOutRecord numberRecord{station, &number};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_NUMBER, numberRecord), KVTW_OK);
    // The station is the third monitor, and display numbers count from 1 over the whole list, not
    // within a type.
    EXPECT_EQ(number, 3);
    // No tracking server answers here: the station's angle is the default.
    float angle[3] = {};
    KVTWFloatTripleOutRecord angles{station, &angle[0], &angle[1], &angle[2]};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_ANGLE, angles), KVTW_OK);
    EXPECT_FLOAT_EQ(angle[0], 30.0f);
    // Nor does the tracking board's left/right detector.
    KVTWObject* buffer = stereoBuffer();
    KVTWHandleRecord h{buffer};
    EXPECT_EQ(call(KVTW_SYNC_STEREO_BUFFER, h), KVTW_ERROR_SYNC_FAILED);
}

TEST_F(KivoraLibrary, RefreshReleasesEveryDisplayHandle)
{
    initialise();
    // Taken before the refresh so that it can be tried afterwards as a stale handle.
    KVTWObject* before = display(0);
    KVTWObject* vp = viewport();
    // This opcode reads no record, so null is accepted. Further down, a filled record gives the
    // same status.
    EXPECT_EQ(call(KVTW_REFRESH_DISPLAYS, nullptr), KVTW_OK);
    int type = -1;
    KVTWIntOutRecord r{before, &type};
    EXPECT_EQ(call(KVTW_GET_DISPLAY_TYPE, r), KVTW_ERROR_INVALID_HANDLE);
    // Other handles stay.
    int x = -1;
    KVTWIntPairOutRecord position{vp, &x, nullptr};
    EXPECT_EQ(call(KVTW_GET_VIEWPORT_POSITION, position), KVTW_OK);

    // A monitor attached since is seen after the next refresh.
    writeMonitor("3-third", tidewelltest::EdidSpec{"ACR", 0x0300});
    int count = 0;
    KVTWIntOutRecord num{m_context, &count};
    EXPECT_EQ(call(KVTW_GET_NUM_DISPLAYS, num), KVTW_OK);
    // The new monitor is not counted yet: the core answers from the list it built at the last
    // refresh.
    EXPECT_EQ(count, 2);
    AnyRecord ignored(m_context);
    EXPECT_EQ(call(KVTW_REFRESH_DISPLAYS, &ignored), KVTW_OK);
    EXPECT_EQ(call(KVTW_GET_NUM_DISPLAYS, num), KVTW_OK);
    EXPECT_EQ(count, 3);
    KVTWObject* after = display(0);
    // Index 0 has a new handle after the refresh, while repeated lookups without one give the same
    // handle. Callers therefore have to fetch their display handles again after each refresh.
    EXPECT_NE(after, before);
    r.handle = after;
    EXPECT_EQ(call(KVTW_GET_DISPLAY_TYPE, r), KVTW_OK);
}

TEST_F(KivoraLibrary, StereoBuffers)
{
    initialise();
    // Without a system client the detection finds nothing, for a known
    // graphics interface and for an unknown one alike.
    for (int api : {int(KVTW_GRAPHICS_API_OPENGL), int(KVTW_GRAPHICS_API_DIRECT3D11), 7, -1}) {
        SCOPED_TRACE(api);
        // The device passed in is only the address of this local int, and creating the buffer must
        // succeed with it for each of the four interface values.
        int device = 0;
        KVTWObject* buffer = nullptr;
        KVTWCreateStereoBufferRecord create{m_context, api, &device, &buffer};
        ASSERT_EQ(call(KVTW_CREATE_STEREO_BUFFER, create), KVTW_OK);
        ASSERT_NE(buffer, nullptr);
        KVTWBoolRecord shared{buffer, true};
        EXPECT_EQ(call(KVTW_SET_STEREO_BUFFER_DEVICE_SHARED, shared), KVTW_OK);
        KVTWHandleRecord h{buffer};
        EXPECT_EQ(call(KVTW_UPDATE_STEREO_BUFFER, h), KVTW_OK);
        // A second update in a row must succeed like the first.
        EXPECT_EQ(call(KVTW_UPDATE_STEREO_BUFFER, h), KVTW_OK);
        // Updating works without a system client but synchronising doesn't, and that is reported
        // as a status of its own, not as a bad handle.
        EXPECT_EQ(call(KVTW_SYNC_STEREO_BUFFER, h), KVTW_ERROR_SYNC_FAILED);
        EXPECT_EQ(call(KVTW_STEREO_BUFFER_RESERVED_A, h), KVTW_OK);
        KVTWIntRecord reserved{buffer, 99};
        EXPECT_EQ(call(KVTW_STEREO_BUFFER_RESERVED_B, reserved), KVTW_OK);
        EXPECT_EQ(call(KVTW_STEREO_BUFFER_UNSUPPORTED, h), KVTW_ERROR_NOT_IMPLEMENTED);
        // From here on the handle is stale. The record h holds nothing but the handle, so an
        // opcode whose record has more fields must refuse the handle before it reads them.
        EXPECT_EQ(call(KVTW_DESTROY_STEREO_BUFFER, h), KVTW_OK);
        // The handle went with the buffer.
        for (uint32_t op : {KVTW_DESTROY_STEREO_BUFFER, KVTW_UPDATE_STEREO_BUFFER, KVTW_SYNC_STEREO_BUFFER,
                            KVTW_STEREO_BUFFER_RESERVED_A, KVTW_STEREO_BUFFER_RESERVED_B,
                            KVTW_SET_STEREO_BUFFER_DEVICE_SHARED})
            EXPECT_EQ(call(op, h), KVTW_ERROR_INVALID_HANDLE) << op;
    }
    // Here the output is required, because without it the caller would have no handle to destroy
    // the buffer with.
    KVTWCreateStereoBufferRecord noOut{m_context, 0, nullptr, nullptr};
    EXPECT_EQ(call(KVTW_CREATE_STEREO_BUFFER, noOut), KVTW_ERROR_INVALID_PARAMETER);
    // Buffers still alive at shut-down go with it.
    stereoBuffer();
    stereoBuffer(KVTW_GRAPHICS_API_DIRECT3D9);
}

TEST_F(KivoraLibrary, Viewports)
{
    initialise();
    KVTWObject* vp = viewport();
    int a = -1, b = -1;
    // One record serves for both position and size, as the two opcodes share a layout. Each call
    // overwrites a and b.
    KVTWIntPairOutRecord get{vp, &a, &b};
    EXPECT_EQ(call(KVTW_GET_VIEWPORT_POSITION, get), KVTW_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // A new viewport is 1 x 1 at the origin, so it has a valid size before the caller sets one.
    EXPECT_EQ(call(KVTW_GET_VIEWPORT_SIZE, get), KVTW_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    // A negative position is accepted and must come back unchanged.
    KVTWIntPairRecord position{vp, 100, -20};
    KVTWIntPairRecord size{vp, 800, 600};
    EXPECT_EQ(call(KVTW_SET_VIEWPORT_POSITION, position), KVTW_OK);
    EXPECT_EQ(call(KVTW_SET_VIEWPORT_SIZE, size), KVTW_OK);
    EXPECT_EQ(call(KVTW_GET_VIEWPORT_POSITION, get), KVTW_OK);
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, -20);
    KVTWIntPairOutRecord onlySecond{vp, nullptr, &b};
    EXPECT_EQ(call(KVTW_GET_VIEWPORT_SIZE, onlySecond), KVTW_OK);
    EXPECT_EQ(b, 600);

    float m[16] = {};
    // Converting from a space to itself must give the identity, whatever the viewport's position
    // and size are.
    KVTWCoordinateSpaceRecord same{vp, KVTW_COORDINATE_SPACE_DISPLAY, KVTW_COORDINATE_SPACE_DISPLAY, m};
    EXPECT_EQ(call(KVTW_GET_COORDINATE_SPACE_TRANSFORM, same), KVTW_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m[i], kivoratest::kIdentity[i]) << i;
    // There and back again is the identity.
    float there[16], back[16];
    KVTWCoordinateSpaceRecord toCamera{vp, KVTW_COORDINATE_SPACE_TRACKER, KVTW_COORDINATE_SPACE_CAMERA,
                                       there};
    KVTWCoordinateSpaceRecord fromCamera{vp, KVTW_COORDINATE_SPACE_CAMERA, KVTW_COORDINATE_SPACE_TRACKER,
                                         back};
    EXPECT_EQ(call(KVTW_GET_COORDINATE_SPACE_TRANSFORM, toCamera), KVTW_OK);
    EXPECT_EQ(call(KVTW_GET_COORDINATE_SPACE_TRANSFORM, fromCamera), KVTW_OK);
    // The matrix in back is both input and output: it holds the camera-to-tracker transform, and
    // the call applies tracker-to-camera to it in place. The two cancel out, apart from rounding,
    // which the 1e-4 tolerance allows for.
    KVTWCoordinateSpaceRecord apply{vp, KVTW_COORDINATE_SPACE_TRACKER, KVTW_COORDINATE_SPACE_CAMERA, back};
    EXPECT_EQ(call(KVTW_TRANSFORM_MATRIX, apply), KVTW_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(back[i], kivoratest::kIdentity[i], 1e-4f) << i;
    // Both spaces are in range, so the null matrix is the only thing wrong with this record.
    KVTWCoordinateSpaceRecord noMatrix{vp, 0, 1, nullptr};
    EXPECT_EQ(call(KVTW_GET_COORDINATE_SPACE_TRANSFORM, noMatrix), KVTW_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call(KVTW_TRANSFORM_MATRIX, noMatrix), KVTW_ERROR_INVALID_PARAMETER);

    KVTWHandleRecord h{vp};
    EXPECT_EQ(call(KVTW_DESTROY_VIEWPORT, h), KVTW_OK);
    // A repeated destroy is refused as an invalid handle, so releasing twice is reported to the
    // caller.
    EXPECT_EQ(call(KVTW_DESTROY_VIEWPORT, h), KVTW_ERROR_INVALID_HANDLE);
    EXPECT_EQ(call(KVTW_GET_VIEWPORT_POSITION, get), KVTW_ERROR_INVALID_HANDLE);
    KVTWObjectOutRecord noOut{m_context, nullptr};
    EXPECT_EQ(call(KVTW_CREATE_VIEWPORT, noOut), KVTW_ERROR_INVALID_PARAMETER);
}

TEST_F(KivoraLibrary, Frusta)
{
    initialise();
    KVTWObject* vp = viewport();
    KVTWIntPairRecord size{vp, 1920, 1080};
    EXPECT_EQ(call(KVTW_SET_VIEWPORT_SIZE, size), KVTW_OK);
    KVTWObject* f = frustum(vp);
    EXPECT_EQ(frustum(vp), f) << "one frustum, one handle";
    EXPECT_NE(f, vp);

    // This value is checked twice: read back directly, and further down as element 4 of the
    // bounds.
    KVTWFrustumAttributeRecord set{f, KVTW_FRUSTUM_ATTRIBUTE_NEAR_CLIP, 0.25f};
    EXPECT_EQ(call(KVTW_SET_FRUSTUM_ATTRIBUTE_FLOAT, set), KVTW_OK);
    float value = 0;
    KVTWFrustumAttributeOutRecord get{f, KVTW_FRUSTUM_ATTRIBUTE_NEAR_CLIP, &value};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_ATTRIBUTE_FLOAT, get), KVTW_OK);
    EXPECT_FLOAT_EQ(value, 0.25f);

    // 0x2 | 0x100 is 0x102, and the flags must come back with exactly those bits.
    KVTWIntRecord flags{f, 0x2 | 0x100};
    EXPECT_EQ(call(KVTW_SET_FRUSTUM_MODE_FLAGS, flags), KVTW_OK);
    int got = 0;
    KVTWIntOutRecord getFlags{f, &got};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_MODE_FLAGS, getFlags), KVTW_OK);
    EXPECT_EQ(got, 0x102);

    float offset[3] = {0.1f, 0.2f, 0.3f}, read[3] = {};
    KVTWFloatArrayRecord setOffset{f, offset};
    KVTWFloatArrayRecord getOffset{f, read};
    EXPECT_EQ(call(KVTW_SET_FRUSTUM_CAMERA_OFFSET, setOffset), KVTW_OK);
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_CAMERA_OFFSET, getOffset), KVTW_OK);
    EXPECT_FLOAT_EQ(read[2], 0.3f);

    // The head pose: only the matrix is read and written.
    KVTrackerPose head{};
    std::memcpy(head.matrix, kivoratest::kIdentity, sizeof head.matrix);
    head.matrix[13] = 0.1f;
    head.matrix[14] = 0.5f;
    // The two timestamps differ on purpose. Setting the pose must not store 12.5, and reading it
    // back must leave the caller's -3.0 alone.
    head.timestamp = 12.5;
    KVTWPoseRecord setHead{f, &head};
    EXPECT_EQ(call(KVTW_SET_FRUSTUM_HEAD_POSE, setHead), KVTW_OK);
    KVTrackerPose back{};
    back.timestamp = -3.0;
    KVTWPoseRecord getHead{f, &back};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_HEAD_POSE, getHead), KVTW_OK);
    EXPECT_DOUBLE_EQ(back.timestamp, -3.0);
    EXPECT_FLOAT_EQ(back.matrix[14], 0.5f);

    float matrix[16] = {}, bounds[6] = {}, eye[3] = {}, box[6] = {};
    for (uint32_t op : {KVTW_GET_FRUSTUM_VIEW_MATRIX, KVTW_GET_FRUSTUM_PROJECTION_MATRIX}) {
        // The matrix is refilled with NaN before each call, so an element that the call skipped
        // would fail the finite check.
        std::fill(std::begin(matrix), std::end(matrix), NAN);
        KVTWFrustumEyeRecord r{f, KVTW_EYE_LEFT, matrix};
        EXPECT_EQ(call(op, r), KVTW_OK);
        EXPECT_TRUE(
            std::all_of(std::begin(matrix), std::end(matrix), [](float v) { return std::isfinite(v); }));
    }
    KVTWFrustumEyeRecord boundsRecord{f, KVTW_EYE_RIGHT, bounds};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_BOUNDS, boundsRecord), KVTW_OK);
    EXPECT_FLOAT_EQ(bounds[4], 0.25f); // near, as set
    // Both eyes are asked for in the same space, so their x values can be compared: the left eye
    // must have the smaller one.
    float left[3] = {}, right[3] = {};
    KVTWFrustumEyePositionRecord leftEye{f, KVTW_EYE_LEFT, KVTW_COORDINATE_SPACE_TRACKER, left};
    KVTWFrustumEyePositionRecord rightEye{f, KVTW_EYE_RIGHT, KVTW_COORDINATE_SPACE_TRACKER, right};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_EYE_POSITION, leftEye), KVTW_OK);
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_EYE_POSITION, rightEye), KVTW_OK);
    EXPECT_LT(left[0], right[0]);
    KVTWFloatArrayRecord coupled{f, box};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_COUPLED_BOUNDING_BOX, coupled), KVTW_OK);
    // A cube of side 2 around the origin: three minima, then three maxima.
    const float world[6] = {-1, -1, -1, 1, 1, 1};
    float scale = 0;
    KVTWFrustumFitRecord fit{f, world, &scale, matrix};
    EXPECT_EQ(call(KVTW_CALCULATE_FRUSTUM_FIT, fit), KVTW_OK);
    EXPECT_GT(scale, 0.0f);
    const float point[3] = {0, 0, -1};
    // Starts as NaN, so the finite check fails unless the call writes a result.
    float disparity = NAN;
    KVTWFrustumDisparityRecord disp{f, point, &disparity};
    EXPECT_EQ(call(KVTW_CALCULATE_FRUSTUM_DISPARITY, disp), KVTW_OK);
    EXPECT_TRUE(std::isfinite(disparity));
    float fovScale = 0;
    KVTWFrustumFovScaleRecord fov{f, 60.0f, &fovScale};
    EXPECT_EQ(call(KVTW_CALCULATE_FRUSTUM_FOV_SCALE, fov), KVTW_OK);
    EXPECT_GT(fovScale, 0.0f);
    KVTWBoolRecord fixed{f, true};
    EXPECT_EQ(call(KVTW_SET_FRUSTUM_FIXED_DISPLAY_ANGLE_ENABLED, fixed), KVTW_OK);
    (void)eye;

    // Required pointers.
    KVTWFrustumFitRecord fitNoScale{f, world, nullptr, matrix};
    KVTWFrustumFitRecord fitNoBox{f, nullptr, &scale, matrix};
    // Each of these three records lacks exactly one pointer, which shows that the scale, the box
    // and the matrix are each required.
    KVTWFrustumFitRecord fitNoMatrix{f, world, &scale, nullptr};
    for (auto* r : {&fitNoScale, &fitNoBox, &fitNoMatrix})
        EXPECT_EQ(call(KVTW_CALCULATE_FRUSTUM_FIT, static_cast<void*>(r)), KVTW_ERROR_INVALID_PARAMETER);
    for (uint32_t op :
         {KVTW_GET_FRUSTUM_ATTRIBUTE_FLOAT, KVTW_GET_FRUSTUM_MODE_FLAGS, KVTW_SET_FRUSTUM_CAMERA_OFFSET,
          KVTW_GET_FRUSTUM_CAMERA_OFFSET, KVTW_SET_FRUSTUM_HEAD_POSE, KVTW_GET_FRUSTUM_HEAD_POSE,
          KVTW_GET_FRUSTUM_VIEW_MATRIX, KVTW_GET_FRUSTUM_PROJECTION_MATRIX, KVTW_GET_FRUSTUM_BOUNDS,
          KVTW_GET_FRUSTUM_EYE_POSITION, KVTW_GET_FRUSTUM_COUPLED_BOUNDING_BOX,
          KVTW_CALCULATE_FRUSTUM_DISPARITY, KVTW_CALCULATE_FRUSTUM_FOV_SCALE}) {
        // Four pointer-sized slots with the handle first stand in for each record layout. The rest
        // is zero, so an eye or a space reads as 0, which is in range, and the null pointer is
        // what gets refused.
        void* nulls[4] = {f, nullptr, nullptr, nullptr};
        EXPECT_EQ(call(op, nulls), KVTW_ERROR_INVALID_PARAMETER) << op;
    }
    KVTWObjectOutRecord noOut{vp, nullptr};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM, noOut), KVTW_ERROR_INVALID_PARAMETER);

    // The frustum handle goes with its viewport.
    KVTWHandleRecord h{vp};
    EXPECT_EQ(call(KVTW_DESTROY_VIEWPORT, h), KVTW_OK);
    // The viewport was destroyed, not the frustum, yet the frustum's handle is refused too.
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_MODE_FLAGS, getFlags), KVTW_ERROR_INVALID_HANDLE);
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_VIEW_MATRIX, boundsRecord), KVTW_ERROR_INVALID_HANDLE);
    // The marker shows that a refused request for a frustum sets the output to null instead of
    // leaving the old value.
    KVTWObject* out = reinterpret_cast<KVTWObject*>(0x1);
    KVTWObjectOutRecord again{vp, &out};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM, again), KVTW_ERROR_INVALID_HANDLE);
    EXPECT_EQ(out, nullptr);
}

// An eye outside 0-2 or a space outside 0-3 is an invalid parameter; the
// output stays untouched.
TEST_F(KivoraLibrary, EyesAndSpacesOutsideTheRange)
{
    initialise();
    KVTWObject* vp = viewport();
    KVTWObject* f = frustum(vp);
    float out[16];
    // Exact comparison works because 7.0 is stored without rounding. The lambda refers to the
    // array itself, so it sees the current contents on each call.
    auto untouched = [&out] {
        return std::all_of(std::begin(out), std::end(out), [](float v) { return v == 7.0f; });
    };
    // -1 and 3 lie directly outside the range, where an off-by-one in the check would show; 1000
    // is far outside.
    for (int eye : {-1, 3, 1000}) {
        for (uint32_t op :
             {KVTW_GET_FRUSTUM_VIEW_MATRIX, KVTW_GET_FRUSTUM_PROJECTION_MATRIX, KVTW_GET_FRUSTUM_BOUNDS}) {
            std::fill(std::begin(out), std::end(out), 7.0f);
            KVTWFrustumEyeRecord r{f, eye, out};
            EXPECT_EQ(call(op, r), KVTW_ERROR_INVALID_PARAMETER) << op << " eye " << eye;
            EXPECT_TRUE(untouched());
        }
        // Filled again for the eye position, whose record also has a space. That space is valid
        // here, so the eye is at fault.
        std::fill(std::begin(out), std::end(out), 7.0f);
        KVTWFrustumEyePositionRecord position{f, eye, KVTW_COORDINATE_SPACE_TRACKER, out};
        EXPECT_EQ(call(KVTW_GET_FRUSTUM_EYE_POSITION, position), KVTW_ERROR_INVALID_PARAMETER) << eye;
        EXPECT_TRUE(untouched());
    }
    for (int space : {-1, 4, 1 << 20}) {
        std::fill(std::begin(out), std::end(out), 7.0f);
        KVTWFrustumEyePositionRecord position{f, KVTW_EYE_LEFT, space, out};
        EXPECT_EQ(call(KVTW_GET_FRUSTUM_EYE_POSITION, position), KVTW_ERROR_INVALID_PARAMETER) << space;
        for (uint32_t op : {KVTW_GET_COORDINATE_SPACE_TRANSFORM, KVTW_TRANSFORM_MATRIX}) {
            // The bad space is tried once as the source and once as the target, with the other one
            // valid, so a check that covers only one of the fields would fail.
            KVTWCoordinateSpaceRecord from{vp, space, KVTW_COORDINATE_SPACE_CAMERA, out};
            KVTWCoordinateSpaceRecord to{vp, KVTW_COORDINATE_SPACE_TRACKER, space, out};
            EXPECT_EQ(call(op, from), KVTW_ERROR_INVALID_PARAMETER) << op << " from " << space;
            EXPECT_EQ(call(op, to), KVTW_ERROR_INVALID_PARAMETER) << op << " to " << space;
        }
        // One look covers the five refused calls of this round. For the opcode that works in
        // place, it means the caller's matrix is kept as it was.
        EXPECT_TRUE(untouched());
    }
    // The edges of the ranges are valid.
    KVTWFrustumEyePositionRecord last{f, KVTW_EYE_CENTER, KVTW_COORDINATE_SPACE_CAMERA, out};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_EYE_POSITION, last), KVTW_OK);
    KVTWCoordinateSpaceRecord edges{vp, KVTW_COORDINATE_SPACE_TRACKER, KVTW_COORDINATE_SPACE_CAMERA, out};
    EXPECT_EQ(call(KVTW_GET_COORDINATE_SPACE_TRANSFORM, edges), KVTW_OK);
}

// The opcodes that take a handle, the type they need and what they answer
// for any other handle.
struct HandleOpcode {
    uint32_t op;
    // The tests also use this value as an index from 0 to 5 into their lists of handles and forged
    // records, so the order of those lists has to follow the type constants.
    int type;
    int refused;
};

// Kept by hand next to the ranges in isDefined: an opcode that takes a handle in its first field
// has to be added here, or the two handle tests won't cover it. Opcodes whose first field is the
// context are left out.
std::vector<HandleOpcode> handleOpcodes()
{
    std::vector<HandleOpcode> ops;
    for (uint32_t op = 0x16; op <= 0x21; ++op)
        ops.push_back({op, KVTW_OBJECT_TYPE_DISPLAY, KVTW_ERROR_INVALID_HANDLE});
    for (uint32_t op : {0x31u, 0x33u, 0x34u, 0x35u, 0x36u, 0x37u})
        ops.push_back({op, KVTW_OBJECT_TYPE_STEREO_BUFFER, KVTW_ERROR_INVALID_HANDLE});
    // 0x60 stands next to the frustum opcodes but takes a viewport.
    for (uint32_t op : {0x41u, 0x42u, 0x43u, 0x44u, 0x45u, 0x50u, 0x51u, 0x60u})
        ops.push_back({op, KVTW_OBJECT_TYPE_VIEWPORT, KVTW_ERROR_INVALID_HANDLE});
    for (uint32_t op = 0x61; op <= 0x71; ++op)
        ops.push_back({op, KVTW_OBJECT_TYPE_FRUSTUM, KVTW_ERROR_INVALID_HANDLE});
    for (uint32_t op : {0x83u, 0x84u, 0x85u, 0x90u, 0x92u, 0x93u})
        ops.push_back({op, KVTW_OBJECT_TYPE_TRACKER_DEVICE, KVTW_ERROR_INVALID_HANDLE});
    for (uint32_t op = 0x95; op <= 0x9F; ++op)
        ops.push_back({op, KVTW_OBJECT_TYPE_TRACKER_TARGET, KVTW_ERROR_INVALID_HANDLE});
    // These opcodes give the same answer for a wrong handle as for a target that lacks the
    // capability, so a caller can't tell the two apart by the status.
    for (uint32_t op = 0xB0; op <= 0xC1; ++op) {
        // Left out because it answers "not implemented" whatever its record holds.
        if (op != KVTW_VIBRATION_UNSUPPORTED)
            ops.push_back({op, KVTW_OBJECT_TYPE_TRACKER_TARGET, KVTW_ERROR_CAPABILITY_NOT_FOUND});
    }
    ops.push_back({KVTW_ADD_EVENT_HANDLER, KVTW_OBJECT_TYPE_TRACKER_TARGET, KVTW_ERROR_INVALID_HANDLE});
    // Removal does not resolve the handle: a wrong one matches nothing.
    ops.push_back({KVTW_REMOVE_EVENT_HANDLER, KVTW_OBJECT_TYPE_TRACKER_TARGET, KVTW_ERROR_INVALID_PARAMETER});
    return ops;
}

TEST_F(KivoraLibrary, HandlesOfEveryTypeAreRefusedWhereAnotherIsNeeded)
{
    writeStandardTrackerConfig();
    initialise();
    KVTWObject* vp = viewport();
    KVTWObject* dev = device("KVTest");
    // The glasses have no capabilities, so every capability opcode refuses them too.
    KVTWObject* handles[6] = {display(0), stereoBuffer(), vp, frustum(vp), dev, target(dev, "Glasses")};
    // The loop index doubles as the object type, so handles[type] has to be an object of that
    // type. With the array in another order, the skip below would let the wrong pairs through.
    for (int type = 0; type < 6; ++type) {
        ASSERT_NE(handles[type], nullptr);
        for (const HandleOpcode& h : handleOpcodes()) {
            // A handle of the right type isn't refused, so that pair is skipped. The capability
            // opcodes stay in, as the glasses are refused there even though they are a target.
            if (h.type == type && h.refused != KVTW_ERROR_CAPABILITY_NOT_FOUND)
                continue;
            SCOPED_TRACE(testing::Message()
                         << "opcode 0x" << std::hex << h.op << " with a handle of type " << type);
            AnyRecord r(handles[type]);
            EXPECT_EQ(call(h.op, &r), h.refused);
        }
        // This opcode has the context in the first slot and the handle in the second, so it
        // doesn't fit the list above and is checked on its own. Only the target is accepted.
        AnyRecord mouse(m_context);
        mouse.slots[1] = handles[type];
        const int expected = type == KVTW_OBJECT_TYPE_TRACKER_TARGET ? KVTW_OK : KVTW_ERROR_INVALID_HANDLE;
        EXPECT_EQ(call(KVTW_SET_MOUSE_EMULATION_TARGET, &mouse), expected) << type;
    }
}

TEST_F(KivoraLibrary, NullForeignAndStaleHandlesAreRefusedUnread)
{
    writeStandardTrackerConfig();
    initialise();
    // Stale: handles whose objects went.
    KVTWObject* goneBuffer = stereoBuffer();
    KVTWObject* goneViewport = viewport();
    // Fetched while the viewport is alive. It becomes stale without a destroy of its own, when the
    // viewport goes.
    KVTWObject* goneFrustum = frustum(goneViewport);
    KVTWHandleRecord b{goneBuffer}, v{goneViewport};
    ASSERT_EQ(call(KVTW_DESTROY_STEREO_BUFFER, b), KVTW_OK);
    ASSERT_EQ(call(KVTW_DESTROY_VIEWPORT, v), KVTW_OK);
    KVTWObject* goneDisplay = display(0);
    // Makes goneDisplay stale. It has to come before the copy of display 1 below, because it would
    // also release that display's handle.
    ASSERT_EQ(call(KVTW_REFRESH_DISPLAYS, nullptr), KVTW_OK);

    // Foreign: records the application made itself, naming real objects'
    // types and pointing at memory the core never made.
    alignas(16) unsigned char junk[256] = {};
    // The records are added before their addresses are taken further down, since a growing vector
    // may move its elements.
    std::vector<KVTWObject> forged;
    for (int type = 0; type < 6; ++type)
        forged.push_back(KVTWObject{type, junk});
    // The copy has the same contents as a live handle but another address, so it is refused only
    // if the core goes by the address and not by what is stored there.
    KVTWObject copyOfReal = *display(1);

    for (const HandleOpcode& h : handleOpcodes()) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << h.op);
        // The forged record has the very type the opcode wants, so a core that trusted the type
        // field would accept it and follow the pointer to junk.
        std::vector<void*> bad = {
            nullptr,    &forged[size_t(h.type)], &copyOfReal, junk, goneBuffer, goneViewport, goneFrustum,
            goneDisplay};
        for (void* handle : bad) {
            AnyRecord r(handle);
            EXPECT_EQ(call(h.op, &r), h.refused) << handle;
        }
    }
    // forged[5] claims to be a tracker target, the one type that this opcode accepts.
    for (void* handle :
         {static_cast<void*>(nullptr), static_cast<void*>(&forged[5]), static_cast<void*>(junk)}) {
        AnyRecord mouse(m_context);
        mouse.slots[1] = handle;
        EXPECT_EQ(call(KVTW_SET_MOUSE_EMULATION_TARGET, &mouse), KVTW_ERROR_INVALID_HANDLE);
    }
    // The array started zeroed, and both the forged records and the direct pointer lead to it, so
    // a changed byte means that a refused handle was used for writing.
    EXPECT_TRUE(std::all_of(std::begin(junk), std::end(junk), [](unsigned char c) { return c == 0; }))
        << "the core wrote through a handle it never made";
}

} // namespace
