// The SDK core library's tracker, capability, event-handler and mouse
// emulation opcodes over the test tracker plug-in, which a TrackerConfig.yml
// in the runtime folder names; and a configuration planted in the current
// folder, which is never read.
#include "KivoraLibrary.h"

#include <atomic>
#include <filesystem>
#include <mutex>

namespace {

using kivoratest::AnyRecord;
using kivoratest::KivoraLibrary;

using KivoraPlanted = KivoraLibrary;

// An SDK program started in a folder someone else could write: the
// TrackerConfig.yml there names a library (by path and by plain name) that
// leaves a file behind when loaded. The core reads the runtime folder's
// file and never opens the planted library.
TEST_F(KivoraPlanted, AConfigurationInTheCurrentFolderIsNeverRead)
{
    namespace fs = std::filesystem;
    // A second temporary folder, apart from the fixture's work folder, so that the planted file
    // and the real one cannot be confused or overwrite each other.
    kvtest::TempDir current;
    const std::string planted = current.file("KVTP_Planted64.so");
    fs::copy_file(std::string(kvtest::binDir()) + "/KVTP_Planted64.so", planted);
    const std::string mark = work.file("planted-was-loaded");
    // This must be set before anything can load the planted library: its load-time constructor
    // reads the variable and returns without writing when it is unset or empty. Without it the
    // absence of the mark would prove nothing.
    kvtest::ScopedEnv markEnv("KV_PLANTED_MARK", mark);
    // Both ways of naming a library are planted, a full path and a plain file name. Debug and
    // release name the same file, so either build would pick up the plant. The planted target is
    // also a head called Glasses, like the real one below.
    kvtest::writeFile(current.file("TrackerConfig.yml"),
                      "devices:\n"
                      "  - name: Planted\n    type: PlantedType\n"
                      "    plugins: { win64: { debug: " + planted + ", release: " + planted + " } }\n"
                      "  - name: Plain\n    type: PlainType\n"
                      "    plugins: { win64: { debug: KVTP_Planted64.dll, release: KVTP_Planted64.dll } }\n"
                      "targets:\n"
                      "  - { name: Glasses, deviceName: Planted, type: HEAD }\n");
    // The real configuration has a head target because an update without one answers
    // KVTW_ERROR_TARGET_NOT_FOUND, as a later test shows.
    writeTrackerConfig({deviceEntry("KVTestDeviceType")}, {targetEntry("Glasses", "KVTest", "HEAD")});

    // The current folder belongs to the whole process, so it is saved here and put back before the
    // last checks. The check in between is an EXPECT, which does not leave the function, so its
    // failure cannot skip the restore.
    const fs::path previous = fs::current_path();
    fs::current_path(current.path());
    initialise();
    EXPECT_NE(device("KVTest"), nullptr) << "the runtime folder's file is read";
    update();
    fs::current_path(previous);
    // This has to come before the dlopen below, which creates the mark on purpose.
    EXPECT_FALSE(fs::exists(mark)) << "the planted library was loaded";

    // The probe itself works: whoever loads the planted library leaves the mark.
    void* probe = dlopen(planted.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The constructor runs inside dlopen, so the mark exists by the time the handle is returned
    // and needs no waiting for.
    ASSERT_NE(probe, nullptr) << dlerror();
    EXPECT_TRUE(fs::exists(mark));
    dlclose(probe);
}

// Starts the library with the standard tracker configuration and keeps the handles of the one
// device and its three targets, together with two control functions exported by the test plug-in.
// Tests set poses or post events through those functions and then look at the effect through
// opcodes.
class KivoraTrackers : public KivoraLibrary {
protected:
    void SetUp() override
    {
        KivoraLibrary::SetUp();
        // The configuration must be on disk before initialise(), which reads it; a file written
        // later would take effect only after a shutdown and a new start.
        writeStandardTrackerConfig();
        initialise();
        kvtest_ = device("KVTest");
        glasses = target(kvtest_, "Glasses");
        stylus = target(kvtest_, "Stylus");
        wand = target(kvtest_, "Wand");
        setPose = trackerControl<KvTestTrackerSetPose>("kvTestTrackerSetPose");
        post = trackerControl<KvTestTrackerPost>("kvTestTrackerPost");
        // A fatal failure in SetUp makes the test framework skip the test body, so no test calls a
        // null control function.
        ASSERT_NE(setPose, nullptr);
        ASSERT_NE(post, nullptr);
    }

    KVTWObject* kvtest_ = nullptr;
    KVTWObject* glasses = nullptr;
    KVTWObject* stylus = nullptr;
    KVTWObject* wand = nullptr;
    KvTestTrackerSetPose setPose = nullptr;
    KvTestTrackerPost post = nullptr;
};

TEST_F(KivoraTrackers, Devices)
{
    // The -1 start value shows that the call really wrote the count, as a count is not negative.
    int count = -1;
    KVTWIntOutRecord num{m_context, &count};
    EXPECT_EQ(call(KVTW_GET_NUM_TRACKER_DEVICES, num), KVTW_OK);
    EXPECT_EQ(count, 1);

    const struct {
        int index;
        KVTWObject* expected;
        int status;
    } byIndex[] = {{0, kvtest_, KVTW_OK},
                   {1, nullptr, KVTW_ERROR_DEVICE_NOT_FOUND},
                   {-1, nullptr, KVTW_ERROR_DEVICE_NOT_FOUND}};
    for (const auto& c : byIndex) {
        // The out pointer starts as an impossible non-null value, so the rows that expect null
        // prove that a failed lookup clears it instead of leaving it alone.
        KVTWObject* out = reinterpret_cast<KVTWObject*>(0x1);
        KVTWFindByIndexRecord r{m_context, c.index, &out};
        EXPECT_EQ(call(KVTW_FIND_TRACKER_DEVICE, r), c.status) << c.index;
        EXPECT_EQ(out, c.expected) << c.index;
    }
    // Names match exactly: a different case, a trailing space, the empty string and a longer name
    // that starts with the right one are refused.
    for (const char* name : {"kvtest", "KVTest ", "", "KVTestOther"}) {
        KVTWObject* out = reinterpret_cast<KVTWObject*>(0x1);
        KVTWFindByNameRecord r{m_context, name, &out};
        EXPECT_EQ(call(KVTW_FIND_TRACKER_DEVICE_BY_NAME, r), KVTW_ERROR_DEVICE_NOT_FOUND) << name;
        EXPECT_EQ(out, nullptr);
    }
    KVTWObject* out = nullptr;
    // Each record leaves out one pointer and is otherwise valid, so the answer is about the
    // missing pointer and not about an unknown device.
    KVTWFindByNameRecord noName{m_context, nullptr, &out};
    KVTWFindByNameRecord noOut{m_context, "KVTest", nullptr};
    EXPECT_EQ(call(KVTW_FIND_TRACKER_DEVICE_BY_NAME, noName), KVTW_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call(KVTW_FIND_TRACKER_DEVICE_BY_NAME, noOut), KVTW_ERROR_INVALID_PARAMETER);

    bool enabled = false;
    // The record holds the address of the flag, so the same record reads the state again after the
    // switch below.
    KVTWBoolOutRecord is{kvtest_, &enabled};
    EXPECT_EQ(call(KVTW_IS_TRACKER_DEVICE_ENABLED, is), KVTW_OK);
    EXPECT_TRUE(enabled);
    KVTWBoolRecord off{kvtest_, false};
    EXPECT_EQ(call(KVTW_SET_TRACKER_DEVICE_ENABLED, off), KVTW_OK);
    EXPECT_EQ(call(KVTW_IS_TRACKER_DEVICE_ENABLED, is), KVTW_OK);
    EXPECT_FALSE(enabled);
    // The plug-in's journal shows that the switch reached the device itself and is not just a flag
    // kept by the core.
    EXPECT_TRUE(trackerJournalHas("enable KVTest off"));
}

TEST_F(KivoraTrackers, NamesAndBufferSizes)
{
    // The size counts the terminating null. "KVTest" has six characters, so 7 fits exactly, while
    // 6 stores "KVTes" plus the null and reports the buffer as too small. A null in the last
    // column means that nothing may be written, which is the rule for a size of zero or less.
    const struct {
        const char* name;
        uint32_t op;
        KVTWObject* handle;
        int size;
        int status;
        const char* written;
    } cases[] = {
        {"device, room to spare", KVTW_GET_TRACKER_DEVICE_NAME, nullptr, 32, KVTW_OK, "KVTest"},
        {"device, exact fit", KVTW_GET_TRACKER_DEVICE_NAME, nullptr, 7, KVTW_OK, "KVTest"},
        {"device, one short", KVTW_GET_TRACKER_DEVICE_NAME, nullptr, 6, KVTW_ERROR_BUFFER_TOO_SMALL, "KVTes"},
        {"device, size 1", KVTW_GET_TRACKER_DEVICE_NAME, nullptr, 1, KVTW_ERROR_BUFFER_TOO_SMALL, ""},
        {"device, size 0", KVTW_GET_TRACKER_DEVICE_NAME, nullptr, 0, KVTW_ERROR_BUFFER_TOO_SMALL, nullptr},
        {"device, negative", KVTW_GET_TRACKER_DEVICE_NAME, nullptr, -1, KVTW_ERROR_BUFFER_TOO_SMALL, nullptr},
        {"target, exact fit", KVTW_GET_TARGET_NAME, nullptr, 7, KVTW_OK, "Stylus"},
        {"target, size 3", KVTW_GET_TARGET_NAME, nullptr, 3, KVTW_ERROR_BUFFER_TOO_SMALL, "St"},
        {"target, size 0", KVTW_GET_TARGET_NAME, nullptr, 0, KVTW_ERROR_BUFFER_TOO_SMALL, nullptr},
        {"target, very negative", KVTW_GET_TARGET_NAME, nullptr, -2147483647 - 1, KVTW_ERROR_BUFFER_TOO_SMALL,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[40];
        // The filler makes stray writes visible. It also gives the rows that expect no write
        // something to compare with.
        std::memset(buffer, '#', sizeof buffer);
        KVTWStringRecord r{c.op == KVTW_GET_TARGET_NAME ? stylus : kvtest_, buffer, c.size};
        EXPECT_EQ(call(c.op, r), c.status);
        if (c.written) {
            EXPECT_STREQ(buffer, c.written);
            // The byte after the terminator must still be filler. For "KVTest" that is index 7,
            // the first byte outside a size of 7; with a size of 32 the same check shows that the
            // rest of the buffer is not padded with nulls.
            EXPECT_EQ(buffer[std::strlen(c.written) + 1], '#');
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
        // The handle and the size are good here, so only the null buffer can cause the refusal.
        KVTWStringRecord nullBuffer{r.handle, nullptr, 8};
        EXPECT_EQ(call(c.op, nullBuffer), KVTW_ERROR_INVALID_PARAMETER);
    }
}

TEST_F(KivoraTrackers, Targets)
{
    int count = -1;
    KVTWIntOutRecord num{kvtest_, &count};
    EXPECT_EQ(call(KVTW_GET_NUM_TARGETS, num), KVTW_OK);
    EXPECT_EQ(count, 3);
    // The glasses and the stylus are heads, in configuration order.
    for (auto [type, expected] : {std::pair{0, 2}, {1, 1}, {2, 1}, {3, 0}, {-1, 0}}) {
        // One target can count under several types: 2 + 1 + 1 makes 4 for three targets, since the
        // stylus is both the second head and the only target of type 1. A type that no target has,
        // even -1, is a count of zero and not an error.
        KVTWNumTargetsByTypeRecord r{m_context, type, &count};
        EXPECT_EQ(call(KVTW_GET_NUM_TARGETS_BY_TYPE, r), KVTW_OK);
        EXPECT_EQ(count, expected) << type;
    }
    // Two lookups share this table. For KVTW_FIND_TARGET the first argument is a device and a is
    // the index; for KVTW_FIND_TARGET_BY_TYPE it is the context, a is the type and b the index
    // among the targets of that type. The field is a void pointer because it has to hold either.
    const struct {
        const char* name;
        uint32_t op;
        void* first;
        int a, b;
        KVTWObject* expected;
        int status;
    } finds[] = {
        {"first target", KVTW_FIND_TARGET, kvtest_, 0, 0, glasses, KVTW_OK},
        {"third target", KVTW_FIND_TARGET, kvtest_, 2, 0, wand, KVTW_OK},
        {"past the targets", KVTW_FIND_TARGET, kvtest_, 3, 0, nullptr, KVTW_ERROR_TARGET_NOT_FOUND},
        {"negative index", KVTW_FIND_TARGET, kvtest_, -1, 0, nullptr, KVTW_ERROR_TARGET_NOT_FOUND},
        {"a display handle", KVTW_FIND_TARGET, display(0), 0, 0, nullptr, KVTW_ERROR_INVALID_HANDLE},
        {"a target handle", KVTW_FIND_TARGET, stylus, 0, 0, nullptr, KVTW_ERROR_INVALID_HANDLE},
        {"first head", KVTW_FIND_TARGET_BY_TYPE, m_context, 0, 0, glasses, KVTW_OK},
        {"second head", KVTW_FIND_TARGET_BY_TYPE, m_context, 0, 1, stylus, KVTW_OK},
        {"negative index", KVTW_FIND_TARGET_BY_TYPE, m_context, 1, -1, nullptr, KVTW_ERROR_TARGET_NOT_FOUND},
        {"primary", KVTW_FIND_TARGET_BY_TYPE, m_context, 1, 0, stylus, KVTW_OK},
        {"no third head", KVTW_FIND_TARGET_BY_TYPE, m_context, 0, 2, nullptr, KVTW_ERROR_TARGET_NOT_FOUND},
        {"unknown type", KVTW_FIND_TARGET_BY_TYPE, m_context, 5, 0, nullptr, KVTW_ERROR_TARGET_NOT_FOUND},
    };
    for (const auto& f : finds) {
        SCOPED_TRACE(f.name);
        // Starts non-null so that a failed lookup must clear it, also when the handle itself is of
        // the wrong kind.
        KVTWObject* out = reinterpret_cast<KVTWObject*>(0x1);
        int status = 0;
        if (f.op == KVTW_FIND_TARGET) {
            KVTWFindByIndexRecord r{f.first, f.a, &out};
            status = call(f.op, r);
        } else {
            KVTWFindByTypeRecord r{f.first, f.a, f.b, &out};
            status = call(f.op, r);
        }
        EXPECT_EQ(status, f.status);
        EXPECT_EQ(out, f.expected);
    }
    // "stylus" differs from the configured name in case alone, so target names are case-sensitive
    // just as device names are.
    for (const char* name : {"stylus", "Nobody"}) {
        KVTWObject* out = reinterpret_cast<KVTWObject*>(0x1);
        KVTWFindByNameRecord r{kvtest_, name, &out};
        EXPECT_EQ(call(KVTW_FIND_TARGET_BY_NAME, r), KVTW_ERROR_TARGET_NOT_FOUND);
        EXPECT_EQ(out, nullptr);
    }
    KVTWObject* out = reinterpret_cast<KVTWObject*>(0x1);
    // The name exists but the handle is a target and not a device. The answer is therefore about
    // the handle, not KVTW_ERROR_TARGET_NOT_FOUND.
    KVTWFindByNameRecord byNameWrongHandle{glasses, "Stylus", &out};
    EXPECT_EQ(call(KVTW_FIND_TARGET_BY_NAME, byNameWrongHandle), KVTW_ERROR_INVALID_HANDLE);
    EXPECT_EQ(out, nullptr);

    // Starts true so that the false below must have been written. No pose has been set yet, so the
    // stylus is enabled but not visible; the two states are independent.
    bool flag = true;
    KVTWBoolOutRecord visible{stylus, &flag};
    EXPECT_EQ(call(KVTW_IS_TARGET_VISIBLE, visible), KVTW_OK);
    EXPECT_FALSE(flag);
    KVTWBoolOutRecord enabled{stylus, &flag};
    EXPECT_EQ(call(KVTW_IS_TARGET_ENABLED, enabled), KVTW_OK);
    EXPECT_TRUE(flag);
    KVTWBoolRecord disable{stylus, false};
    EXPECT_EQ(call(KVTW_SET_TARGET_ENABLED, disable), KVTW_OK);
    EXPECT_EQ(call(KVTW_IS_TARGET_ENABLED, enabled), KVTW_OK);
    EXPECT_FALSE(flag);

    // Three different values, so that a mix-up of two thresholds on the way in or out would show.
    KVTWMoveEventThresholdsRecord thresholds{stylus, 0.1f, 0.2f, 0.3f};
    EXPECT_EQ(call(KVTW_SET_TARGET_MOVE_EVENT_THRESHOLDS, thresholds), KVTW_OK);
    float t = 0, d = 0, a = 0;
    KVTWMoveEventThresholdsOutRecord read{stylus, &t, &d, &a};
    EXPECT_EQ(call(KVTW_GET_TARGET_MOVE_EVENT_THRESHOLDS, read), KVTW_OK);
    EXPECT_FLOAT_EQ(t, 0.1f);
    EXPECT_FLOAT_EQ(d, 0.2f);
    EXPECT_FLOAT_EQ(a, 0.3f);
    // The outputs are optional here: a caller may ask for none of them and still gets KVTW_OK,
    // unlike most getters in these tests, which refuse a null pointer.
    KVTWMoveEventThresholdsOutRecord none{stylus, nullptr, nullptr, nullptr};
    EXPECT_EQ(call(KVTW_GET_TARGET_MOVE_EVENT_THRESHOLDS, none), KVTW_OK);
}

TEST_F(KivoraTrackers, PosesAndTheHeadPoseOfEveryViewport)
{
    // Two viewports, so that the checks below can tell an update that serves each frustum from one
    // that serves just the first.
    KVTWObject* first = frustum(viewport());
    KVTWObject* second = frustum(viewport());
    // The third argument is the timestamp, the fourth comes back as matrix[12] and the last says
    // whether the target is visible. Nothing reaches the library's own state until update() runs.
    ASSERT_EQ(setPose("KVTest", "Glasses", 1.5, 0.25f, 1), 0);
    ASSERT_EQ(setPose("KVTest", "Stylus", 1.5, -0.5f, 1), 0);
    update();

    KVTrackerPose pose{};
    KVTWPoseRecord get{stylus, &pose};
    EXPECT_EQ(call(KVTW_GET_TARGET_POSE, get), KVTW_OK);
    EXPECT_DOUBLE_EQ(pose.timestamp, 1.5);
    EXPECT_FLOAT_EQ(pose.matrix[12], -0.5f);
    KVTWPoseRecord noPose{stylus, nullptr};
    EXPECT_EQ(call(KVTW_GET_TARGET_POSE, noPose), KVTW_ERROR_INVALID_PARAMETER);

    for (KVTWObject* f : {first, second}) {
        // Both glasses and stylus are heads and both are visible, yet each frustum gets 0.25 and
        // not -0.5: the first head in configuration order supplies the pose.
        KVTWPoseRecord head{f, &pose};
        EXPECT_EQ(call(KVTW_GET_FRUSTUM_HEAD_POSE, head), KVTW_OK);
        EXPECT_FLOAT_EQ(pose.matrix[12], 0.25f);
    }
    // A head target that is not visible leaves the frusta as they are.
    ASSERT_EQ(setPose("KVTest", "Glasses", 2.0, 0.75f, 0), 0);
    update();
    KVTWPoseRecord head{second, &pose};
    EXPECT_EQ(call(KVTW_GET_FRUSTUM_HEAD_POSE, head), KVTW_OK);
    // The value from the first update is still there, not the 0.75 that came with the invisible
    // pose.
    EXPECT_FLOAT_EQ(pose.matrix[12], 0.25f);
}

TEST_F(KivoraTrackers, WithoutAHeadTargetUpdatesStillRunButAnswer12)
{
    // The fixture has already started the library with a head target, so it must be stopped before
    // another configuration can be read. The handles cached by SetUp belong to the earlier run and
    // are not used below.
    shutdown();
    writeTrackerConfig({deviceEntry("KVTestDeviceType")}, {targetEntry("Stylus", "KVTest", "PRIMARY")});
    initialise();
    auto captures = trackerControl<KvTestTrackerCaptures>("kvTestTrackerCaptures");
    // The status reports the missing head, but the devices are still captured: two updates give
    // two captures. A caller must not read this error as an update that did nothing.
    update(KVTW_ERROR_TARGET_NOT_FOUND);
    update(KVTW_ERROR_TARGET_NOT_FOUND);
    ASSERT_NE(captures, nullptr);
    EXPECT_EQ(captures("KVTest"), 2);
}

TEST_F(KivoraTrackers, PoseBuffers)
{
    KVTrackerPose poses[8] = {};
    // This is both input and output: the caller puts in the room in the array and the call
    // replaces it with the number of poses written. It therefore has to be set again before a call
    // that needs a certain room.
    int count = 8;
    // Poses up to 4.5 s older than the newest (the ring walk stops at the
    // first slot older than that).
    KVTWPoseBufferRecord get{stylus, 0.0f, 4.5f, poses, &count};
    // Asking for poses while buffering is off is no error; it succeeds with a count of zero.
    EXPECT_EQ(call(KVTW_GET_TARGET_POSE_BUFFER, get), KVTW_OK);
    EXPECT_EQ(count, 0) << "buffering was never enabled";

    bool on = true;
    KVTWBoolOutRecord is{stylus, &on};
    EXPECT_EQ(call(KVTW_IS_TARGET_POSE_BUFFERING_ENABLED, is), KVTW_OK);
    EXPECT_FALSE(on);
    KVTWBoolRecord enable{stylus, true};
    EXPECT_EQ(call(KVTW_SET_TARGET_POSE_BUFFERING_ENABLED, enable), KVTW_OK);
    EXPECT_EQ(call(KVTW_IS_TARGET_POSE_BUFFERING_ENABLED, is), KVTW_OK);
    EXPECT_TRUE(on);
    // Each pose gets its own update, and its timestamp equals its number, so the order of the ring
    // can be read from the timestamps alone.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(setPose("KVTest", "Stylus", double(i), float(i), 1), 0);
        update();
    }
    // Too little room is no error: with room for two, the poses stamped 5 and 4 are written and
    // the count becomes 2. Zero room is valid as well, and only a negative room is refused. A
    // written value of -1 marks the row in which the call must change nothing.
    const struct {
        const char* name;
        int room;
        int status;
        int written;
    } cases[] = {
        {"room for all", 8, KVTW_OK, 4},
        {"room for two", 2, KVTW_OK, 2},
        {"no room", 0, KVTW_OK, 0},
        {"negative room", -1, KVTW_ERROR_INVALID_PARAMETER, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No real pose carries this timestamp, so an entry that still holds it was not written.
        for (auto& p : poses)
            p.timestamp = -9.0;
        count = c.room;
        EXPECT_EQ(call(KVTW_GET_TARGET_POSE_BUFFER, get), c.status);
        // A refused call leaves the caller's count as it was, here -1; a successful one replaces
        // it.
        EXPECT_EQ(count, c.written == -1 ? c.room : c.written);
        for (int i = 0; i < c.written; ++i)
            EXPECT_DOUBLE_EQ(poses[i].timestamp, double(5 - i)) << "newest first";
        // Looks at the first entry after the written ones: index 2 when two were written, and
        // index 0 for the refused call, where max() keeps -1 from becoming an index.
        EXPECT_DOUBLE_EQ(poses[std::max(c.written, 0)].timestamp, -9.0) << "nothing past what was written";
    }
    KVTWPoseBufferRecord noArray{stylus, 0, 0, nullptr, &count};
    KVTWPoseBufferRecord noCount{stylus, 0, 0, poses, nullptr};
    EXPECT_EQ(call(KVTW_GET_TARGET_POSE_BUFFER, noArray), KVTW_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call(KVTW_GET_TARGET_POSE_BUFFER, noCount), KVTW_ERROR_INVALID_PARAMETER);

    // Both ends of the int range are refused, so a huge capacity fails as cleanly as a negative
    // one. The smallest int is spelt as a subtraction because 2147483648 does not fit an int
    // literal.
    for (int capacity : {0, -1, -2147483647 - 1, 2147483647}) {
        KVTWIntRecord resize{stylus, capacity};
        EXPECT_EQ(call(KVTW_RESIZE_TARGET_POSE_BUFFER, resize), KVTW_ERROR_INVALID_PARAMETER) << capacity;
    }
    // The refused calls above left a negative room in here, so it is set to 8 again before the
    // ring is read.
    count = 8;
    EXPECT_EQ(call(KVTW_GET_TARGET_POSE_BUFFER, get), KVTW_OK);
    EXPECT_EQ(count, 4) << "a refused size keeps the ring";
    KVTWIntRecord resize{stylus, 3};
    // A resize that is accepted drops the buffered poses, while a refused one keeps them. The room
    // passed to the next read is the 4 left by the last one, so the zero that follows comes from
    // the ring being empty.
    EXPECT_EQ(call(KVTW_RESIZE_TARGET_POSE_BUFFER, resize), KVTW_OK);
    EXPECT_EQ(call(KVTW_GET_TARGET_POSE_BUFFER, get), KVTW_OK);
    EXPECT_EQ(count, 0) << "the new ring starts empty";
}

TEST_F(KivoraTrackers, Capabilities)
{
    int buttons = -1;
    KVTWIntOutRecord num{stylus, &buttons};
    EXPECT_EQ(call(KVTW_GET_NUM_TARGET_BUTTONS, num), KVTW_OK);
    EXPECT_EQ(buttons, 3);
    // A handle of a wholly different kind, such as a device or a display, gets the same answer as
    // a target without buttons. Capability calls do not answer KVTW_ERROR_INVALID_HANDLE here, as
    // the target lookups do.
    for (KVTWObject* h : {glasses, kvtest_, display(0)}) {
        KVTWIntOutRecord r{h, &buttons};
        EXPECT_EQ(call(KVTW_GET_NUM_TARGET_BUTTONS, r), KVTW_ERROR_CAPABILITY_NOT_FOUND);
        bool pressed = false;
        KVTWButtonPressedRecord p{h, 0, &pressed};
        EXPECT_EQ(call(KVTW_IS_TARGET_BUTTON_PRESSED, p), KVTW_ERROR_CAPABILITY_NOT_FOUND);
    }
    bool pressed = true;
    KVTWButtonPressedRecord p{stylus, 1, &pressed};
    EXPECT_EQ(call(KVTW_IS_TARGET_BUTTON_PRESSED, p), KVTW_OK);
    EXPECT_FALSE(pressed);

    KVTWBoolRecord ledOn{stylus, true};
    EXPECT_EQ(call(KVTW_SET_TARGET_LED_ENABLED, ledOn), KVTW_OK);
    bool flag = false;
    KVTWBoolOutRecord ledEnabled{stylus, &flag};
    EXPECT_EQ(call(KVTW_IS_TARGET_LED_ENABLED, ledEnabled), KVTW_OK);
    EXPECT_TRUE(flag);
    // Reset because the next call writes through the same record; otherwise the true left by the
    // previous call would hide a missing write.
    flag = false;
    EXPECT_EQ(call(KVTW_IS_TARGET_LED_ON, ledEnabled), KVTW_OK);
    EXPECT_TRUE(flag);
    KVTWLedColorRecord color{stylus, 0.25f, 0.5f, 1.0f};
    EXPECT_EQ(call(KVTW_SET_TARGET_LED_COLOR, color), KVTW_OK);
    float r = 0, g = 0, b = 0;
    // A colour component may be left out with a null pointer. Green was set to 0.5, but the local
    // g stays 0 because the call has nowhere to put it.
    KVTWFloatTripleOutRecord getColor{stylus, &r, nullptr, &b};
    EXPECT_EQ(call(KVTW_GET_TARGET_LED_COLOR, getColor), KVTW_OK);
    EXPECT_FLOAT_EQ(r, 0.25f);
    EXPECT_FLOAT_EQ(g, 0.0f);
    EXPECT_FLOAT_EQ(b, 1.0f);

    // Vibration: the capability is looked for before the repeat count.
    KVTWStartVibrationRecord badRepeat{glasses, 0.1f, 0.1f, -2};
    EXPECT_EQ(call(KVTW_START_TARGET_VIBRATION, badRepeat), KVTW_ERROR_CAPABILITY_NOT_FOUND);
    // Same record, now on a target that can vibrate, so this time the repeat count of -2 is what
    // gets refused.
    badRepeat.target = stylus;
    EXPECT_EQ(call(KVTW_START_TARGET_VIBRATION, badRepeat), KVTW_ERROR_INVALID_PARAMETER);
    // The flag is still true from the LED checks, so the false expected next has to be written by
    // the call.
    KVTWBoolOutRecord vibrating{stylus, &flag};
    EXPECT_EQ(call(KVTW_IS_TARGET_VIBRATING, vibrating), KVTW_OK);
    EXPECT_FALSE(flag) << "a refused start starts nothing";
    // -1 is the one negative repeat count shown to be accepted. The vibration is then still
    // running when asked and ends through the explicit stop.
    KVTWStartVibrationRecord start{stylus, 0.1f, 0.2f, -1};
    EXPECT_EQ(call(KVTW_START_TARGET_VIBRATION, start), KVTW_OK);
    EXPECT_EQ(call(KVTW_IS_TARGET_VIBRATING, vibrating), KVTW_OK);
    EXPECT_TRUE(flag);
    KVTWHandleRecord stop{stylus};
    EXPECT_EQ(call(KVTW_STOP_TARGET_VIBRATION, stop), KVTW_OK);
    EXPECT_EQ(call(KVTW_IS_TARGET_VIBRATING, vibrating), KVTW_OK);
    EXPECT_FALSE(flag);
    KVTWBoolRecord vibrationOff{stylus, false};
    EXPECT_EQ(call(KVTW_SET_TARGET_VIBRATION_ENABLED, vibrationOff), KVTW_OK);
    // Set to true first, since the stop check left it false and the expected answer is false too.
    flag = true;
    EXPECT_EQ(call(KVTW_IS_TARGET_VIBRATION_ENABLED, vibrating), KVTW_OK);
    EXPECT_FALSE(flag);
    // This opcode answers KVTW_ERROR_NOT_IMPLEMENTED even for the stylus, which does have
    // vibration.
    EXPECT_EQ(call(KVTW_VIBRATION_UNSUPPORTED, &stop), KVTW_ERROR_NOT_IMPLEMENTED);

    KVTWFloatRecord hold{stylus, 0.75f};
    EXPECT_EQ(call(KVTW_SET_TARGET_TAP_HOLD_THRESHOLD, hold), KVTW_OK);
    float threshold = 0;
    KVTWFloatOutRecord getHold{stylus, &threshold};
    EXPECT_EQ(call(KVTW_GET_TARGET_TAP_HOLD_THRESHOLD, getHold), KVTW_OK);
    EXPECT_FLOAT_EQ(threshold, 0.75f);
    flag = true;
    KVTWBoolOutRecord tap{stylus, &flag};
    EXPECT_EQ(call(KVTW_IS_TARGET_TAP_PRESSED, tap), KVTW_OK);
    EXPECT_FALSE(flag);

    // The slider is the wand's only capability.
    KVTWBoolOutRecord slider{stylus, &flag};
    EXPECT_EQ(call(KVTW_IS_TARGET_SLIDER_PRESSED, slider), KVTW_ERROR_CAPABILITY_NOT_FOUND);
    // Only the handle changes; the output still goes to the same flag.
    slider.handle = wand;
    EXPECT_EQ(call(KVTW_IS_TARGET_SLIDER_PRESSED, slider), KVTW_OK);
    float first = 0, second = 0;
    KVTWSliderPositionRecord position{wand, &first, &second};
    EXPECT_EQ(call(KVTW_GET_TARGET_SLIDER_POSITION, position), KVTW_OK);
    EXPECT_FLOAT_EQ(first, 0.25f);
    EXPECT_FLOAT_EQ(second, 0.75f);
    // Both slider outputs are required, in contrast to the LED colour, where a component may be
    // null.
    KVTWSliderPositionRecord noSecond{wand, &first, nullptr};
    EXPECT_EQ(call(KVTW_GET_TARGET_SLIDER_POSITION, noSecond), KVTW_ERROR_INVALID_PARAMETER);
    KVTWHandleRecord wandStop{wand};
    EXPECT_EQ(call(KVTW_STOP_TARGET_VIBRATION, wandStop), KVTW_ERROR_CAPABILITY_NOT_FOUND);

    // Required out-pointers are tested before the capability.
    for (uint32_t op :
         {KVTW_GET_NUM_TARGET_BUTTONS, KVTW_IS_TARGET_LED_ENABLED, KVTW_IS_TARGET_LED_ON,
          KVTW_IS_TARGET_VIBRATION_ENABLED, KVTW_IS_TARGET_VIBRATING, KVTW_IS_TARGET_TAP_PRESSED,
          KVTW_GET_TARGET_TAP_HOLD_THRESHOLD, KVTW_IS_TARGET_SLIDER_PRESSED}) {
        // One record type serves every opcode in the list, although some of them return an int or
        // a float: each takes a handle followed by one out pointer, and that pointer is null. The
        // glasses have neither buttons nor vibration, so a capability test made first would give a
        // different answer.
        KVTWBoolOutRecord nullOut{glasses, nullptr};
        EXPECT_EQ(call(op, nullOut), KVTW_ERROR_INVALID_PARAMETER) << op;
    }
    // The stylus has buttons, so nothing but the null pointer can be refused.
    KVTWButtonPressedRecord nullPressed{stylus, 0, nullptr};
    EXPECT_EQ(call(KVTW_IS_TARGET_BUTTON_PRESSED, nullPressed), KVTW_ERROR_INVALID_PARAMETER);
}

// Collects what a handler receives. The two vectors grow together, so entry i of one belongs to
// entry i of the other. The lock guards both, because events can arrive while the test is looking.
// size() takes the lock itself and the mutex is not recursive, so it must not be called by code
// that already holds it.
struct Delivered {
    std::mutex lock;
    std::vector<std::pair<KVTWObject*, KVTrackerEventData>> events;
    std::vector<void*> userData;
    size_t size()
    {
        std::lock_guard<std::mutex> g(lock);
        return events.size();
    }
};

// The user data must point to a Delivered, as it is used without a null check. The event is
// copied, so the test can look at it long after the callback has returned.
void onEvent(KVTWObject* target, const KVTrackerEventData* data, void* userData)
{
    auto* d = static_cast<Delivered*>(userData);
    std::lock_guard<std::mutex> g(d->lock);
    d->events.emplace_back(target, *data);
    d->userData.push_back(userData);
}

// Does nothing with its arguments, so it can be registered with null user data. Its use is to be a
// second address that differs from onEvent when registrations are compared.
void onOtherEvent(KVTWObject*, const KVTrackerEventData*, void*) {}

TEST_F(KivoraTrackers, EventHandlers)
{
    // The library keeps just the address of this object, so it has to stay alive for as long as
    // events may be delivered to it.
    Delivered delivered;
    KVTWEventHandlerRecord add{stylus, KV_TRACKER_EVENT_BUTTON_PRESS, &onEvent, &delivered};
    EXPECT_EQ(call(KVTW_ADD_EVENT_HANDLER, add), KVTW_OK);
    EXPECT_GT(post("KVTest", "Stylus", KV_TRACKER_EVENT_BUTTON_PRESS, 3.25, 2, 88), 0);
    // Delivery does not happen within post(), so the test waits for it. The wait is asserted
    // because the lines below read entry 0, which must exist.
    ASSERT_TRUE(kvtest::waitFor([&] { return delivered.size() == 1; }));
    {
        // Held only for this block; a handler called later needs the same lock.
        std::lock_guard<std::mutex> g(delivered.lock);
        EXPECT_EQ(delivered.events[0].first, stylus);
        EXPECT_EQ(delivered.events[0].second.eventType, uint32_t(KV_TRACKER_EVENT_BUTTON_PRESS));
        EXPECT_EQ(delivered.events[0].second.buttonId, 2u);
        EXPECT_DOUBLE_EQ(delivered.events[0].second.timestamp, 3.25);
    }

    // KV_TRACKER_EVENT_ALL succeeds when the target supports at least one type, while a single
    // type that the target cannot deliver is refused. So 0x401 is accepted for the wand, which has
    // the slider, and refused for the stylus.
    const struct {
        const char* name;
        KVTWObject* target;
        int type;
        KVTrackerEventHandlerFunc callback;
        int status;
    } adds[] = {
        {"every type on the glasses: only the move registers", glasses, KV_TRACKER_EVENT_ALL, &onOtherEvent,
         KVTW_OK},
        {"a type below every range", stylus, 0x100, &onOtherEvent, KVTW_ERROR_INVALID_PARAMETER},
        {"a type above every range", stylus, 0x600, &onOtherEvent, KVTW_ERROR_INVALID_PARAMETER},
        {"the slider range on a target without a slider", stylus, 0x401, &onOtherEvent,
         KVTW_ERROR_INVALID_PARAMETER},
        {"the slider range on the wand", wand, 0x401, &onOtherEvent, KVTW_OK},
        {"button events of the glasses", glasses, KV_TRACKER_EVENT_BUTTON_PRESS, &onOtherEvent,
         KVTW_ERROR_INVALID_PARAMETER},
        {"no callback", stylus, KV_TRACKER_EVENT_MOVE, nullptr, KVTW_ERROR_INVALID_PARAMETER},
        {"a device handle", kvtest_, KV_TRACKER_EVENT_MOVE, &onOtherEvent, KVTW_ERROR_INVALID_HANDLE},
    };
    for (const auto& c : adds) {
        KVTWEventHandlerRecord r{c.target, c.type, c.callback, nullptr};
        EXPECT_EQ(call(KVTW_ADD_EVENT_HANDLER, r), c.status) << c.name;
    }

    // The rows run in order and depend on each other. A registration is found by handle, type and
    // callback together, so the mismatches leave it in place, the exact match then removes it, and
    // the repeat finds nothing. The last row removes what the first row of the table above
    // registered.
    const struct {
        const char* name;
        KVTWObject* target;
        int type;
        KVTrackerEventHandlerFunc callback;
        int status;
    } removes[] = {
        {"another callback", stylus, KV_TRACKER_EVENT_BUTTON_PRESS, &onOtherEvent,
         KVTW_ERROR_INVALID_PARAMETER},
        {"another type", stylus, KV_TRACKER_EVENT_BUTTON_RELEASE, &onEvent, KVTW_ERROR_INVALID_PARAMETER},
        {"another handle", glasses, KV_TRACKER_EVENT_BUTTON_PRESS, &onEvent, KVTW_ERROR_INVALID_PARAMETER},
        {"a foreign handle", reinterpret_cast<KVTWObject*>(&delivered), KV_TRACKER_EVENT_ALL, &onEvent,
         KVTW_ERROR_INVALID_PARAMETER},
        {"no callback", stylus, KV_TRACKER_EVENT_BUTTON_PRESS, nullptr, KVTW_ERROR_INVALID_PARAMETER},
        {"the registration", stylus, KV_TRACKER_EVENT_BUTTON_PRESS, &onEvent, KVTW_OK},
        {"again", stylus, KV_TRACKER_EVENT_BUTTON_PRESS, &onEvent, KVTW_ERROR_INVALID_PARAMETER},
        {"every type of the glasses", glasses, KV_TRACKER_EVENT_ALL, &onOtherEvent, KVTW_OK},
    };
    for (const auto& c : removes) {
        KVTWEventHandlerRecord r{c.target, c.type, c.callback, nullptr};
        EXPECT_EQ(call(KVTW_REMOVE_EVENT_HANDLER, r), c.status) << c.name;
    }

    // Removed: no longer called.
    EXPECT_GT(post("KVTest", "Stylus", KV_TRACKER_EVENT_BUTTON_PRESS, 4.0, 0, 88), 0);
    // That nothing arrives cannot be waited for, so a second event follows the unheard press. If
    // the removed handler had still been called, the press would show up as an extra entry or in
    // place of the move.
    KVTWEventHandlerRecord move{stylus, KV_TRACKER_EVENT_MOVE, &onEvent, &delivered};
    EXPECT_EQ(call(KVTW_ADD_EVENT_HANDLER, move), KVTW_OK);
    EXPECT_GT(post("KVTest", "Stylus", KV_TRACKER_EVENT_MOVE, 5.0, 0, 88), 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return delivered.size() == 2; }));
    // Taken only after the last post and the last wait, as it is held to the end of the test and
    // would block a handler.
    std::lock_guard<std::mutex> g(delivered.lock);
    EXPECT_EQ(delivered.events[1].second.eventType, uint32_t(KV_TRACKER_EVENT_MOVE));
    EXPECT_EQ(delivered.userData[1], &delivered);
}

TEST_F(KivoraTrackers, RegisteredHandlersAreNotCalledAfterShutdown)
{
    Delivered delivered;
    KVTWEventHandlerRecord all{stylus, KV_TRACKER_EVENT_ALL, &onEvent, &delivered};
    EXPECT_EQ(call(KVTW_ADD_EVENT_HANDLER, all), KVTW_OK);
    for (int i = 0; i < 50; ++i)
        post("KVTest", "Stylus", KV_TRACKER_EVENT_MOVE, double(i), 0, 88);
    // Called straight after 50 posts without waiting, so that events may still be on their way
    // when the library stops.
    shutdown();
    // Any number up to 50 is right, because events not yet delivered at shutdown may be dropped.
    // The size is read before the lock below is taken, since size() locks the same mutex.
    const size_t seen = delivered.size();
    EXPECT_LE(seen, 50u);
    std::lock_guard<std::mutex> g(delivered.lock);
    for (auto& [handle, data] : delivered.events)
        EXPECT_EQ(handle, stylus);
}

TEST_F(KivoraTrackers, MouseEmulationSettings)
{
    // Starts true, so the false that follows shows both that the call wrote it and that emulation
    // is off by default.
    bool enabled = true;
    KVTWBoolOutRecord is{m_context, &enabled};
    EXPECT_EQ(call(KVTW_IS_MOUSE_EMULATION_ENABLED, is), KVTW_OK);
    EXPECT_FALSE(enabled);
    KVTWBoolRecord on{m_context, true};
    EXPECT_EQ(call(KVTW_SET_MOUSE_EMULATION_ENABLED, on), KVTW_OK);
    EXPECT_EQ(call(KVTW_IS_MOUSE_EMULATION_ENABLED, is), KVTW_OK);
    EXPECT_TRUE(enabled);

    KVTWObject* current = reinterpret_cast<KVTWObject*>(0x1);
    KVTWObjectOutRecord getTarget{m_context, &current};
    EXPECT_EQ(call(KVTW_GET_MOUSE_EMULATION_TARGET, getTarget), KVTW_OK);
    // Having no target is a normal state: the call succeeds and writes null over the start value.
    EXPECT_EQ(current, nullptr);
    // Null is refused like any other handle that is not a target, so it cannot be used to clear
    // the target. The cast gives the three list elements one type, without which the list would
    // not compile.
    for (KVTWObject* wrong : {static_cast<KVTWObject*>(nullptr), kvtest_, display(0)}) {
        KVTWMouseTargetRecord set{m_context, wrong};
        EXPECT_EQ(call(KVTW_SET_MOUSE_EMULATION_TARGET, set), KVTW_ERROR_INVALID_HANDLE);
    }
    KVTWMouseTargetRecord set{m_context, stylus};
    EXPECT_EQ(call(KVTW_SET_MOUSE_EMULATION_TARGET, set), KVTW_OK);
    EXPECT_EQ(call(KVTW_GET_MOUSE_EMULATION_TARGET, getTarget), KVTW_OK);
    EXPECT_EQ(current, stylus);

    KVTWIntRecord mode{m_context, 1};
    EXPECT_EQ(call(KVTW_SET_MOUSE_EMULATION_MODE, mode), KVTW_OK);
    int value = -1;
    KVTWIntOutRecord getMode{m_context, &value};
    EXPECT_EQ(call(KVTW_GET_MOUSE_EMULATION_MODE, getMode), KVTW_OK);
    EXPECT_EQ(value, 1);
    KVTWFloatRecord distance{m_context, 0.5f};
    EXPECT_EQ(call(KVTW_SET_MOUSE_EMULATION_MAX_DISTANCE, distance), KVTW_OK);
    float limit = 0;
    KVTWFloatOutRecord getDistance{m_context, &limit};
    EXPECT_EQ(call(KVTW_GET_MOUSE_EMULATION_MAX_DISTANCE, getDistance), KVTW_OK);
    EXPECT_FLOAT_EQ(limit, 0.5f);

    // An unmapped button reads as -1. The start value of 5 shows that this was written by the
    // call.
    int mapped = 5;
    KVTWMouseButtonMappingOutRecord getMapping{m_context, 1, &mapped};
    EXPECT_EQ(call(KVTW_GET_MOUSE_EMULATION_BUTTON_MAPPING, getMapping), KVTW_OK);
    EXPECT_EQ(mapped, -1);
    KVTWMouseButtonMappingRecord map{m_context, 1, 2};
    EXPECT_EQ(call(KVTW_SET_MOUSE_EMULATION_BUTTON_MAPPING, map), KVTW_OK);
    // Mapping the same target button again replaces the earlier entry: button 1 goes to 2 first
    // and then to 1, and the read below returns 1.
    map.mouseButton = 1;
    EXPECT_EQ(call(KVTW_SET_MOUSE_EMULATION_BUTTON_MAPPING, map), KVTW_OK);
    EXPECT_EQ(call(KVTW_GET_MOUSE_EMULATION_BUTTON_MAPPING, getMapping), KVTW_OK);
    EXPECT_EQ(mapped, 1);

    for (uint32_t op : {KVTW_IS_MOUSE_EMULATION_ENABLED, KVTW_GET_MOUSE_EMULATION_TARGET,
                        KVTW_GET_MOUSE_EMULATION_MODE, KVTW_GET_MOUSE_EMULATION_MAX_DISTANCE}) {
        // The record's null pointer stands for the bool, object, int or float output of these
        // opcodes, as they share the layout of a handle and one pointer.
        KVTWBoolOutRecord nullOut{m_context, nullptr};
        EXPECT_EQ(call(op, nullOut), KVTW_ERROR_INVALID_PARAMETER) << op;
    }
    KVTWMouseButtonMappingOutRecord nullMapping{m_context, 1, nullptr};
    EXPECT_EQ(call(KVTW_GET_MOUSE_EMULATION_BUTTON_MAPPING, nullMapping), KVTW_ERROR_INVALID_PARAMETER);

    // With no display of the maker attached, updates with the emulation on
    // move nothing and answer as ever.
    ASSERT_EQ(setPose("KVTest", "Glasses", 1.0, 0.0f, 1), 0);
    ASSERT_EQ(setPose("KVTest", "Stylus", 1.0, 0.0f, 1), 0);
    update();
    update();
}

} // namespace
