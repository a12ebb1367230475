// The device-model library against the product server: the factory, the
// device's connections (local and remote by environment variable, on
// 127.0.0.1 only), lazily made targets, poses and move events, the
// capabilities' handler lists and queries, LED and vibration records.
#include "Platform/Environment/Environment.h"
#include "ProductServer.h"
#include "TestSupport.h"

#include "KVTP_MVVexal/VexalCapability.h"
#include "KVTP_MVVexal/VexalDevice.h"
#include "KVTP_MVVexal/VexalOutputCapabilities.h"
#include "KVTP_MVVexal/VexalTarget.h"
#include "KvServerBase/Board/BfinPacket.h"
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "KvVexalBase/VexalEvents.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using kivora::tracker::ITrackerCapability;
using kivora::tracker::TrackerTarget;

// The order is that of the target ids, so one index picks the variable, the client and the target
// in the tests below.
const char* const kVariables[] = {VexalDevice::kStylusServerVariable, VexalDevice::kGlassesServerVariable,
                                  VexalDevice::kSecondaryServerVariable};

// The product server, with a known stylus whose outputs the user allows.
class WithServer : public ::testing::Test {
protected:
    // The variables are cleared before anything else, so a value inherited from the shell cannot
    // send a device to a remote server. The server must exist before stylus() is used, because
    // that accessor goes through it.
    void SetUp() override
    {
        for (const char* v : kVariables)
            kivora::platform::unsetEnv(v);
        m_server = std::make_unique<sctest::ProductServer>(m_dir);
        stylus().setStylusType(9);
        kvtest::writeFile(
            m_dir.file("UserSettings.xml"),
            R"(<Settings><User stylus_led_enabled="true" stylus_motor_enabled="true"/></Settings>)");
        stylus().applyUserSettings(m_dir.file("UserSettings.xml").c_str());
    }
    void TearDown() override
    {
        // A test may already have quit and reset the server itself, as the LED test does, so null
        // is expected here.
        if (m_server)
            m_server->quit();
    }
    // Looks the handler up through m_server on every call, so it must not be used once a test has
    // reset the server.
    mvr::IpcMsgHandlerServer& handler()
    {
        return *dynamic_cast<mvr::IpcMsgHandlerServer*>(m_server->getMessageHandler());
    }
    mvr::StylusState& stylus() { return *dynamic_cast<mvr::StylusState*>(handler().stylusState(0)); }

    // Declared before the server, which is built on this folder: members go in reverse order, so
    // the folder outlasts the server.
    kvtest::TempDir m_dir;
    std::unique_ptr<sctest::ProductServer> m_server;
};

// The library's log file: the log folder's file named after the program.
std::string libraryLog()
{
    // The whole file is read again on each call, which lets a polling test see lines written since
    // its last look. Without the variable the result is empty, so the tests that count lines
    // assert first that it is set.
    const char* folder = std::getenv("KIVORA_LOG_DIRECTORY");
    return folder ? kvtest::readFile(std::string(folder) + "/" + program_invocation_short_name + ".txt") : "";
}

int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search goes on behind each match, so matches do not overlap: "aa" is found twice in
    // "aaaa". The part must not be empty, or the position would not advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The device's client name: the library's name, with "_D" in a debug build.
std::string deviceClientName()
{
#ifdef NDEBUG
    return "KVTP_MVVexal";
#else
    return "KVTP_MVVexal_D";
#endif
}

TEST_F(WithServer, OneLocalClientServesAllThreeIdsAndTargetsAreMadeLazily)
{
    // The constructor itself connects. The checks that follow read its outcome without waiting, so
    // the connection has to be registered with the server by the time the constructor returns.
    VexalDevice device;
    EXPECT_EQ(device.getOptions(), "");
    EXPECT_EQ(device.getClientName(), deviceClientName());
    EXPECT_TRUE(device.isHardwareInitialized());
    EXPECT_EQ(handler().clientCount(), 1) << "one connection for the three ids";
    EXPECT_NE(device.clientFor(0), nullptr);
    EXPECT_EQ(device.clientFor(0), device.clientFor(1));
    EXPECT_EQ(device.clientFor(0), device.clientFor(2));
    EXPECT_FALSE(device.isEnabled());
    EXPECT_FALSE(device.captureTargets());

    auto* stylusTarget = device.getTarget(0);
    auto* glasses = device.getTarget(1);
    ASSERT_NE(stylusTarget, nullptr);
    ASSERT_NE(glasses, nullptr);
    EXPECT_NE(dynamic_cast<VexalStylusTarget*>(stylusTarget), nullptr);
    EXPECT_NE(dynamic_cast<VexalGlassesTarget*>(glasses), nullptr);
    EXPECT_EQ(device.getTarget(0), stylusTarget) << "made once";
    // Id 2 is a supported id and has a client, but gets no target here. The loop after it covers
    // ids outside 0 to 2, on both sides of the range.
    EXPECT_EQ(device.getTarget(2), nullptr) << "no secondary input device";
    for (int id : {-1, 3, 100})
        EXPECT_EQ(device.getTarget(id), nullptr) << id;
    const double t0 = device.getCurrentTime();
    // Two quick readings may be equal, so the clock is only required not to run backwards.
    EXPECT_GE(device.getCurrentTime(), t0);

    // Enabling starts capture once; getTarget on an enabled device again
    // each time, so a target the application disabled comes back.
    EXPECT_FALSE(stylusTarget->isEnabled());
    EXPECT_TRUE(device.setEnabled(true));
    auto* vexal = static_cast<VexalTarget*>(stylusTarget);
    EXPECT_TRUE(vexal->isRunning());
    EXPECT_TRUE(stylusTarget->isEnabled());
    // The target is switched off while the device stays enabled. The device sees no change of its
    // own state in the next call and leaves the target off; asking for the target is what switches
    // it on again.
    stylusTarget->setEnabled(false);
    EXPECT_TRUE(device.setEnabled(true));
    EXPECT_FALSE(stylusTarget->isEnabled()) << "the same state starts nothing";
    device.getTarget(0);
    EXPECT_TRUE(stylusTarget->isEnabled());
    EXPECT_TRUE(device.setEnabled(false));
    EXPECT_FALSE(vexal->isRunning());
    EXPECT_TRUE(handler().clientCount() == 1) << "disabling keeps the connection";
    EXPECT_FALSE(stylusTarget->setInitialPose(kivora::Matrix4{}));
}

TEST_F(WithServer, RemoteServersFromTheEnvironmentGetNetworkedClientsSharedByEqualNames)
{
    // The numbers in group are only labels: {0, 1, 0} says that ids 0 and 2 share one client and
    // id 1 has another. The count in clients equals the number of different labels, here 2, and
    // networked is the part of them made for set variables.
    struct Case {
        const char* name;
        const char* values[3];
        int clients;   // connections the server sees
        int group[3];  // ids of one group share one client
        int networked; // of them, clients under the networked name
    };
    // The last case keeps a pointer into this string, so it has to outlive the table.
    const std::string tooLong(300, 'a');
    // The eight combinations of set and unset (stylus and secondary name
    // one server, the glasses another; a remote target shares only the
    // connection of the remote target before it), then the special values.
    const char* const s = "127.0.0.1";
    // Both names reach the one server under test but count as two servers. Sharing goes by the
    // text of the names, with case ignored, and not by the address they resolve to.
    const char* const g = "localhost";
    const char* const x = "127.0.0.1";
    // A remote target is compared with the nearest remote target before it. With only stylus and
    // secondary set to one name, the two share a client. With the glasses set to another name
    // between them, the secondary is compared with the glasses, differs, and gets a third
    // connection although its name equals the stylus's.
    const Case cases[] = {
        {"none", {nullptr, nullptr, nullptr}, 1, {0, 0, 0}, 0},
        {"stylus", {s, nullptr, nullptr}, 2, {0, 1, 1}, 1},
        {"glasses", {nullptr, g, nullptr}, 2, {0, 1, 0}, 1},
        {"secondary", {nullptr, nullptr, x}, 2, {0, 0, 1}, 1},
        {"stylus and glasses", {s, g, nullptr}, 3, {0, 1, 2}, 2},
        {"stylus and secondary, one server", {s, nullptr, x}, 2, {0, 1, 0}, 1},
        {"glasses and secondary", {nullptr, g, x}, 3, {0, 1, 2}, 2},
        {"all three, secondary equals stylus only", {s, g, x}, 3, {0, 1, 2}, 3},
        {"stylus and glasses differ only in case", {"LocalHost", "localhost", nullptr}, 2, {0, 0, 1}, 1},
        {"all three the same", {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, 1, {0, 0, 0}, 1},
        {"a 300-character value is unset", {tooLong.c_str(), nullptr, nullptr}, 1, {0, 0, 0}, 0},
    };
    // The registration carries no client name (only the connection's
    // mailbox), so the names the connections were made under are counted
    // in the system client's lines for the sender ids the server gave out.
    ASSERT_NE(std::getenv("KIVORA_LOG_DIRECTORY"), nullptr);
    // The opening bracket ends the name, so the search for the local name does not also match the
    // longer networked one.
    const std::string localLine = deviceClientName() + "(";
    const std::string networkedLine = deviceClientName() + "Networked(";
    for (const Case& c : cases) {
        // Held outside the device's block, so the variables stay set for the device's whole life
        // and are gone before the next case sets its own.
        std::vector<std::unique_ptr<kvtest::ScopedEnv>> env;
        for (int i = 0; i < 3; ++i)
            if (c.values[i])
                env.push_back(std::make_unique<kvtest::ScopedEnv>(kVariables[i], c.values[i]));
        // The log keeps growing over the cases and tests, so each case notes the counts beforehand
        // and checks only the difference.
        const int localBefore = countOf(libraryLog(), localLine);
        const int networkedBefore = countOf(libraryLog(), networkedLine);
        {
            // The device has a block of its own: its end must drop every connection, and the next
            // case counts from zero.
            VexalDevice device;
            EXPECT_TRUE(device.isHardwareInitialized()) << c.name;
            EXPECT_TRUE(kvtest::waitFor([&] { return handler().clientCount() == c.clients; }))
                << c.name << ": " << handler().clientCount();
            // Both counts are taken from one reading of the log. For the stylus case, with two
            // clients of which one is networked, each count has to rise by exactly one.
            EXPECT_TRUE(kvtest::waitFor([&] {
                const std::string log = libraryLog();
                return countOf(log, networkedLine) == networkedBefore + c.networked &&
                       countOf(log, localLine) == localBefore + c.clients - c.networked;
            })) << c.name;
            for (int i = 0; i < 3; ++i) {
                EXPECT_NE(device.clientFor(i), nullptr) << c.name << " id " << i;
                // Compares each pair of ids once: the clients must be the same object exactly when
                // the labels are equal, so both missing and unwanted sharing show up.
                for (int j = 0; j < i; ++j)
                    EXPECT_EQ(device.clientFor(i) == device.clientFor(j), c.group[i] == c.group[j])
                        << c.name << " ids " << j << " and " << i;
            }
            EXPECT_NE(device.getTarget(0), nullptr) << c.name;
        }
        EXPECT_TRUE(kvtest::waitFor([&] { return handler().clientCount() == 0; })) << c.name << ": dropped";
    }
}

// A value with white space or a control character would add options of its
// own: it is refused with the public warning, and that start fails instead
// of falling back to the local server.
TEST_F(WithServer, ARemoteServerValueWithWhiteSpaceFailsTheStartWithAWarning)
{
    ASSERT_NE(std::getenv("KIVORA_LOG_DIRECTORY"), nullptr);
    // One case for each variable: a space that would start another option, a trailing tab, and a
    // control byte. The hex escape in the last ends before the h, which is no hex digit, so the
    // byte has the value 1 and the text goes on with "host".
    const struct {
        int variable;
        const char* value;
    } cases[] = {{0, "127.0.0.1 -server=127.0.0.9"}, {1, "127.0.0.1\t"}, {2, "local\x01host"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(kVariables[c.variable]);
        kvtest::ScopedEnv env(kVariables[c.variable], c.value);
        const std::string warning = std::string("[  WARN] [VexalDevice] ") + kVariables[c.variable] +
                                    " holds white space or control characters: no remote tracking server is "
                                    "connected for it.";
        // Counted before the device is made, because the constructor already logs the warning.
        const int before = countOf(libraryLog(), warning);
        VexalDevice device;
        EXPECT_FALSE(device.isHardwareInitialized());
        EXPECT_TRUE(kvtest::waitFor([&] { return countOf(libraryLog(), warning) == before + 1; }))
            << libraryLog();
        // One refused value fails the start as a whole: the ids whose variables are unset get no
        // target either.
        for (int id : {0, 1, 2})
            EXPECT_EQ(device.getTarget(id), nullptr) << id;
        // Enabling a device that failed to start runs the start again, which reads the same value
        // and logs the warning a second time; hence before + 2 below.
        EXPECT_FALSE(device.setEnabled(true)) << "every retry fails the same way";
        EXPECT_TRUE(kvtest::waitFor([&] { return countOf(libraryLog(), warning) == before + 2; }));
        // No connection may remain from a failed start, not even a local one for the ids whose
        // variables were fine.
        EXPECT_EQ(handler().clientCount(), 0);
    }
    // Looks for the option text held in the first case's value. The warning names the variable
    // only.
    EXPECT_EQ(libraryLog().find("-server=127.0.0.9"), std::string::npos) << "the value itself is not logged";
}

// The two public warnings: an id no target has, and the message of a
// connection that is not made. Enabling after that failed start runs the
// whole start again, with the environment as it is then.
TEST_F(WithServer, AnInvalidTargetIdAndAFailedConnectionAreLoggedAsPublicWarnings)
{
    ASSERT_NE(std::getenv("KIVORA_LOG_DIRECTORY"), nullptr);
    {
        // This device has a block of its own, so that its connection is gone before the second
        // half counts connections.
        VexalDevice device;
        for (int id : {-1, 3}) {
            const std::string warning = "[  WARN] Target id " + std::to_string(id) +
                                        " is invalid. Only ids 0, 1 and 2 are supported.";
            // The id is part of the text, so each id has its own count, and one call must add
            // exactly one line.
            const int before = countOf(libraryLog(), warning);
            EXPECT_EQ(device.getTarget(id), nullptr);
            EXPECT_TRUE(kvtest::waitFor([&] { return countOf(libraryLog(), warning) == before + 1; }))
                << id << "\n"
                << libraryLog();
        }
    }
    // Without this wait the old device's connection could still be counted when the test later
    // expects exactly one.
    ASSERT_TRUE(kvtest::waitFor([&] { return handler().clientCount() == 0; }));
    // Nothing listens at the glasses' remote server: that connection's
    // message is the warning, and the device is not initialised.
    auto remote = std::make_unique<kvtest::ScopedEnv>(VexalDevice::kGlassesServerVariable, "127.0.0.9");
    // Only the start of the line is fixed here. The rest is the connection's own message, so the
    // test asks just that some text follows.
    const std::string prefix = "[  WARN] [VexalDevice] ";
    const int before = countOf(libraryLog(), prefix);
    VexalDevice device;
    EXPECT_FALSE(device.isHardwareInitialized());
    EXPECT_TRUE(kvtest::waitFor([&] { return countOf(libraryLog(), prefix) == before + 1; })) << libraryLog();
    const std::string log = libraryLog();
    // The search runs from the end, since earlier tests may have left lines with the same prefix.
    // The line break must then lie beyond the prefix by at least one character, which proves that
    // the message is not empty.
    const size_t line = log.rfind(prefix);
    ASSERT_NE(line, std::string::npos);
    EXPECT_GT(log.find('\n', line), line + prefix.size())
        << "the connection message follows: " << log.substr(line);
    // Only the glasses' server is unreachable, yet the stylus has no target either: the start
    // succeeds for all ids or for none.
    for (int id : {0, 1})
        EXPECT_EQ(device.getTarget(id), nullptr) << id;
    EXPECT_FALSE(device.isEnabled());

    // The variable gone, enabling starts again: one local connection.
    remote.reset();
    EXPECT_TRUE(device.setEnabled(true));
    EXPECT_TRUE(device.isEnabled());
    EXPECT_TRUE(device.isHardwareInitialized());
    EXPECT_TRUE(kvtest::waitFor([&] { return handler().clientCount() == 1; })) << handler().clientCount();
    // Equal clients show that the glasses now use the local connection; a remote one would have
    // been a client apart.
    EXPECT_EQ(device.clientFor(0), device.clientFor(1));
    auto* glasses = device.getTarget(1);
    ASSERT_NE(glasses, nullptr);
    EXPECT_TRUE(glasses->isEnabled()) << "made on an enabled device";
}

// The LED's enable is a request to the server: once the server is gone the
// call fails and the capability's state stays as it was.
TEST_F(WithServer, TheLedEnableFailsWithoutItsServerAndChangesNothing)
{
    // The folder and the variable are declared before the device and so outlast it. A client that
    // loses its server finds no program to start there, and the loss cannot be hidden by a new
    // server.
    kvtest::TempDir empty;
    kvtest::ScopedEnv noProgram("KIVORA_VEXAL_SERVER_DIRECTORY",
                                empty.path()); // the client launches no server
    VexalDevice device;
    auto* target = static_cast<VexalTarget*>(device.getTarget(0));
    ASSERT_NE(target, nullptr);
    auto* led = dynamic_cast<kivora::tracker::ITrackerLedCapability*>(
        target->getCapability(ITrackerCapability::TYPE_LED));
    ASSERT_NE(led, nullptr);
    // The LED's own switch works here although neither the device nor the target has been enabled.
    EXPECT_TRUE(led->setEnabled(true));
    EXPECT_TRUE(led->isEnabled());

    // The reset leaves m_server null, which TearDown accepts. From here on handler() and stylus()
    // must not be called.
    m_server->quit();
    m_server.reset();
    // Until the client notices the loss a request may still go out; the
    // first one that fails is checked.
    bool before = false;
    // Every poll asks for the opposite of the present state. A request that still succeeds flips
    // the state, and the next poll asks for the other way round. The loop ends at the first
    // failure, with before holding the state from just ahead of that request.
    ASSERT_TRUE(kvtest::waitFor([&] {
        before = led->isEnabled();
        return !led->setEnabled(!before);
    }));
    EXPECT_EQ(led->isEnabled(), before) << "a failed request changes nothing";
    EXPECT_FALSE(led->setEnabled(!before));
    EXPECT_EQ(led->isEnabled(), before);
}

TEST(WithoutServer, EveryGetTargetIsNullAndEnablingRetriesTheWholeStart)
{
    // Uses no fixture, as that would start a server in SetUp. With an empty program folder the
    // device cannot launch one either, so the constructor has to return an uninitialised device.
    kvtest::TempDir empty;
    kvtest::ScopedEnv noProgram("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    VexalDevice device;
    EXPECT_FALSE(device.isHardwareInitialized());
    EXPECT_EQ(device.clientFor(0), nullptr);
    for (int id : {0, 1, 2})
        EXPECT_EQ(device.getTarget(id), nullptr) << id;
    EXPECT_FALSE(device.setEnabled(true));
    EXPECT_FALSE(device.isEnabled());

    // The server comes up: enabling connects and targets appear.
    kvtest::TempDir dir;
    sctest::ProductServer server(dir);
    // The new server may not accept connections at once. Each failed call is a complete start
    // attempt, so repeating it until one succeeds is enough.
    ASSERT_TRUE(kvtest::waitFor([&] { return device.setEnabled(true); }));
    EXPECT_TRUE(device.isEnabled());
    EXPECT_NE(device.getTarget(1), nullptr);
    // The device was declared first and is destroyed last, so its destructor also runs against a
    // server that has already gone.
    server.quit();
}

TEST(Factory, CreateInstanceMakesOneDeviceUntilDestroyInstance)
{
    // No server can be launched, so the factory is tested apart from any connection: it returns a
    // device even when that device could not start.
    kvtest::TempDir empty;
    kvtest::ScopedEnv noProgram("KIVORA_VEXAL_SERVER_DIRECTORY", empty.path());
    destroyInstance(nullptr); // nothing to do
    kivora::tracker::ITrackerPhysicalDevice* first = createInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(createInstance(), first);
    EXPECT_NE(dynamic_cast<VexalDevice*>(first), nullptr);
    // The single instance is destroyed whatever pointer is passed, and first dangles from here on.
    // The second device is not compared with it, because the allocator may hand out the same
    // address again.
    destroyInstance(reinterpret_cast<void*>(0x1234)); // the argument is ignored
    kivora::tracker::ITrackerPhysicalDevice* second = createInstance();
    ASSERT_NE(second, nullptr);
    destroyInstance();
    // The second call finds no instance left and must do nothing.
    destroyInstance();
}

// Handlers can run on another thread than the test's, so the list is read and written under the
// lock and the call count is atomic.
struct MoveLog {
    std::mutex lock;
    std::vector<TrackerTarget::MoveEventArgs> events;
    std::atomic<int> throwingCalls{0};
    void onMove(const TrackerTarget::MoveEventArgs& e)
    {
        std::lock_guard g(lock);
        events.push_back(e);
    }
    void throwing(const TrackerTarget::MoveEventArgs&)
    {
        // Counted before the throw, so the test can tell that the handler was reached.
        ++throwingCalls;
        throw std::runtime_error("handler fault");
    }
    size_t size()
    {
        std::lock_guard g(lock);
        return events.size();
    }
};

TEST_F(WithServer, TargetsReadPosesWhileRunningAndForwardMoveEventsToTheirHandlers)
{
    VexalDevice device;
    auto* target = static_cast<VexalTarget*>(device.getTarget(0));
    ASSERT_NE(target, nullptr);
    kivora::Matrix4 pose{};
    // No expected time is negative, so -1 shows whether a call wrote the time at all.
    double timestamp = -1;
    // Disabled: false. Enabled, not running: the cache (identity, time 0).
    EXPECT_FALSE(target->getLocalPose(pose, timestamp));
    EXPECT_FALSE(target->isVisible());
    // Only the target is enabled. The device is not, so nothing is captured and poses come from
    // the cache.
    target->setEnabled(true);
    EXPECT_TRUE(target->isVisible());
    ASSERT_TRUE(target->getLocalPose(pose, timestamp));
    EXPECT_EQ(timestamp, 0.0);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(pose.m, identity, sizeof identity), 0);

    // Running: the server's stylus record, in the system client's order.
    target->startCapture();
    mvr::StylusState& s = stylus();
    // The whole sample sequence is sent again on each poll, until a pose with its time 5.5 comes
    // back. Checking the time as well keeps the cached pose, whose time is 0, from ending the
    // wait.
    ASSERT_TRUE(kvtest::waitFor([&] {
        s.setAlgorithmIndex(0);
        s.updateWithAccelSamp(0, 0, 16384, 1000);
        mvr::TrackingPoseRecord record{};
        record.pose[0] = record.pose[5] = record.pose[10] = record.pose[15] = 1.0f;
        record.confidence = 0.9f;
        record.time = 5.5;
        auto markers = std::make_unique<mvr::TrackingMarkersRecord>();
        // Zeroes the record completely, so the entries behind the two filled below read as not
        // found.
        std::memset(static_cast<void*>(markers.get()), 0, sizeof *markers);
        const float positions[2][3] = {{0.02f, 0.2f, 0.4f}, {0.02f, 0.1f, 0.4f}};
        for (int i = 0; i < 2; ++i) {
            markers->entries[i].found = 1;
            markers->entries[i].index = markers->entries[i].index2 = i;
            std::memcpy(markers->entries[i].position, positions[i], sizeof positions[i]);
        }
        markers->entriesWritten = markers->entriesFound = 2;
        s.updateWithCameraSample(record, *markers);
        return target->getLocalPose(pose, timestamp) && timestamp == 5.5;
    }));
    EXPECT_FLOAT_EQ(pose.m[3], 0.02f) << "row-major: the position in 3, 7, 11";
    // The result is the second marker's position, (0.02, 0.1, 0.4). The record's own matrix had
    // only its diagonal set and so no translation, which shows that the position was worked out
    // from the markers.
    EXPECT_FLOAT_EQ(pose.m[7], 0.1f);
    EXPECT_FLOAT_EQ(pose.m[11], 0.4f);
    // An invalid record keeps the cache.
    s.setAlgorithmIndex(1);
    kivora::Matrix4 after{};
    double later = -1;
    EXPECT_TRUE(kvtest::waitFor([&] { return !target->getLocalPose(after, later); }));
    // The untouched -1 shows that a failed read writes no time, and that not even the first poll
    // returned a pose.
    EXPECT_EQ(later, -1);
    target->stopCapture();
    // Enabled but no longer running, the target answers from its cache again. The failed reads
    // have left the last good pose there.
    target->setEnabled(true);
    ASSERT_TRUE(target->getLocalPose(after, later));
    EXPECT_EQ(later, 5.5) << "the cached pose";

    // Move handlers: added once, removed whether listed or not; a throwing
    // handler is logged and the next one still runs, even while disabled.
    MoveLog log;
    // A handler is a method bound to an object, and two made from the same pair count as equal.
    // The second add of good is therefore dropped, and the one bound to null, which was never
    // listed, can still be removed with true.
    const auto good = TrackerTarget::MoveEventHandler::from<&MoveLog::onMove>(&log);
    const auto bad = TrackerTarget::MoveEventHandler::from<&MoveLog::throwing>(&log);
    EXPECT_TRUE(target->addMoveHandler(bad));
    EXPECT_TRUE(target->addMoveHandler(good));
    EXPECT_TRUE(target->addMoveHandler(good));
    EXPECT_TRUE(target->removeMoveHandler(
        TrackerTarget::MoveEventHandler::from<&MoveLog::onMove>(static_cast<MoveLog*>(nullptr))));
    target->setEnabled(false);
    ASSERT_TRUE(kvtest::waitFor([&] { return handler().clientCount() == 1; }));
    // The matrix is row-major, with the translation 0.5, 0.25, 0.75 at the places 3, 7 and 11.
    const mvr::Pose moved = {1, 0, 0, 0.5f, 0, 1, 0, 0.25f, 0, 0, 1, 0.75f, 0, 0, 0, 1};
    handler().FireMoveEvent(mvr::TargetMoveEvent(mvr::kMoveStylus, moved, {}, 1.0f, 9.0));
    ASSERT_TRUE(kvtest::waitFor([&] { return log.size() == 1; }));
    // Can be read without waiting: the throwing handler was added first, so it had been called
    // before the good one recorded its event.
    EXPECT_EQ(log.throwingCalls.load(), 1);
    {
        std::lock_guard g(log.lock);
        EXPECT_EQ(log.events[0].timestamp, 9.0);
        EXPECT_FLOAT_EQ(log.events[0].pose.m[3], 0.5f);
        // Both matrices of the event must be the same byte for byte.
        EXPECT_EQ(std::memcmp(&log.events[0].pose, &log.events[0].localPose, sizeof(kivora::Matrix4)), 0);
    }
    EXPECT_TRUE(target->removeMoveHandler(good));
    EXPECT_TRUE(target->removeMoveHandler(bad));
}

TEST_F(WithServer, ThresholdsAreTheServersSharedByEveryTarget)
{
    VexalDevice device;
    auto* stylusTarget = device.getTarget(0);
    auto* glasses = device.getTarget(1);
    ASSERT_NE(glasses, nullptr);
    // Distance and rotation are set through the stylus and read through the glasses, and the time
    // the other way round, so a value kept per target would fail.
    EXPECT_TRUE(stylusTarget->setMoveEventDistanceThreshold(0.03f));
    EXPECT_TRUE(stylusTarget->setMoveEventRotationThreshold(5.0f));
    EXPECT_TRUE(glasses->setMoveEventTimeThreshold(0.2f));
    float value = 0;
    ASSERT_TRUE(
        kvtest::waitFor([&] { return glasses->getMoveEventDistanceThreshold(value) && value == 0.03f; }));
    EXPECT_TRUE(glasses->getMoveEventRotationThreshold(value));
    EXPECT_FLOAT_EQ(value, 5.0f);
    EXPECT_TRUE(stylusTarget->getMoveEventTimeThreshold(value));
    EXPECT_FLOAT_EQ(value, 0.2f);
    // Reads the server's own value, so agreement between two targets of one client is not the only
    // proof.
    EXPECT_FLOAT_EQ(handler().moveEventThresholds().distance, 0.03f);
}

TEST_F(WithServer, StylusCapabilitiesQueryTheServerAndKeepTheirHandlerLists)
{
    VexalDevice device;
    auto* target = static_cast<VexalTarget*>(device.getTarget(0));
    ASSERT_NE(target, nullptr);
    auto* buttons = dynamic_cast<kivora::tracker::ITrackerButtonCapability*>(
        target->getCapability(ITrackerCapability::TYPE_BUTTON));
    auto* tap = dynamic_cast<kivora::tracker::ITrackerTapCapability*>(
        target->getCapability(ITrackerCapability::TYPE_TAP));
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(tap, nullptr);
    EXPECT_NE(target->getCapability(ITrackerCapability::TYPE_LED), nullptr);
    EXPECT_NE(target->getCapability(ITrackerCapability::TYPE_VIBRATE), nullptr);
    EXPECT_EQ(target->getCapability(ITrackerCapability::TYPE_SLIDER), nullptr) << "not a version 5 stylus";
    // The glasses have no buttons: capabilities depend on the kind of target.
    EXPECT_EQ(device.getTarget(1)->getCapability(ITrackerCapability::TYPE_BUTTON), nullptr);

    EXPECT_EQ(buttons->getNumButtons(), 3u);
    // Disabled: false without asking.
    EXPECT_FALSE(buttons->isButtonPressed(0));
    // The second button (board raw bit 2, logical bit 1) down.
    mvr::BfinPacketBuffer packet{};
    packet.header.signature = 0x2D4D562D;
    packet.header.messageId = mvr::RespIdBoardData;
    packet.header.payloadLength = 4;
    // A pressed button is a cleared bit. 7 means all three are up; taking away 4 clears raw bit 2
    // and leaves 3, which the queries below see as button 1 down and 0 and 2 up.
    const uint32_t word = 7u - 4u;
    std::memcpy(packet.payload, &word, sizeof word);
    stylus().updateWithBfinData(packet);
    // Enabled, not running: the bits stored so far (none).
    target->setEnabled(true);
    EXPECT_FALSE(buttons->isButtonPressed(1));
    target->startCapture();
    ASSERT_TRUE(kvtest::waitFor([&] { return buttons->isButtonPressed(1); }));
    EXPECT_FALSE(buttons->isButtonPressed(0));
    EXPECT_FALSE(buttons->isButtonPressed(2));
    EXPECT_FALSE(buttons->isButtonPressed(3)) << "the query fails";
    target->stopCapture();
    target->setEnabled(true);
    // The answer now comes from the bits stored by the last query made while running. Before the
    // first capture the same call, also enabled but not running, gave false.
    EXPECT_TRUE(buttons->isButtonPressed(1)) << "bits kept while running";

    EXPECT_FALSE(tap->isTapPressed());
    tap->setTapHoldThreshold(1.25);
    // 1.25 has an exact binary form, so comparing for equality is sound even if the value passes
    // through a float.
    EXPECT_TRUE(kvtest::waitFor([&] { return tap->getTapHoldThreshold() == 1.25; }));

    // Button press records carry the server's mask unchanged.
    struct ButtonLog {
        std::atomic<unsigned> id{0};
        std::atomic<int> calls{0};
        double time = 0;
        void on(const kivora::tracker::ITrackerButtonCapability::ButtonEventArgs& e)
        {
            id = e.buttonId;
            time = e.timestamp;
            // Incremented last: the test waits for this atomic count and reads the plain time
            // field afterwards, so the time is complete by then.
            ++calls;
        }
    } presses;
    const auto onPress =
        kivora::tracker::ITrackerButtonCapability::ButtonEventHandler::from<&ButtonLog::on>(&presses);
    EXPECT_TRUE(buttons->addButtonPressHandler(onPress));
    EXPECT_TRUE(buttons->addButtonPressHandler(onPress));
    EXPECT_TRUE(buttons->removeButtonReleaseHandler(onPress)) << "never added: true";
    handler().FireStylusButtonEvent(mvr::StylusButtonEvent(0, 4, mvr::Pose{}, 1.0f, 12.5));
    ASSERT_TRUE(kvtest::waitFor([&] { return presses.calls.load() >= 1; }));
    EXPECT_EQ(presses.calls.load(), 1) << "listed once";
    EXPECT_EQ(presses.id.load(), 4u);
    EXPECT_EQ(presses.time, 12.5);
    EXPECT_TRUE(buttons->removeButtonPressHandler(onPress));

    // Tap records: the time stamp.
    struct TapLog {
        std::atomic<int> holds{0};
        void on(const kivora::tracker::ITrackerTapCapability::TapEventArgs&) { ++holds; }
    } taps;
    const auto onHold = kivora::tracker::ITrackerTapCapability::TapEventHandler::from<&TapLog::on>(&taps);
    EXPECT_TRUE(tap->addHoldHandler(onHold));
    // Kind 4 is the tap event that must arrive in the hold list.
    handler().FireStylusTapEvent(mvr::StylusTapEvent(4, mvr::Pose{}, 1.0f, 3.0));
    EXPECT_TRUE(kvtest::waitFor([&] { return taps.holds.load() == 1; }));
    EXPECT_TRUE(tap->removeHoldHandler(onHold));
}

TEST_F(WithServer, LedAndVibrationRecordsReachTheServer)
{
    VexalDevice device;
    auto* target = static_cast<VexalTarget*>(device.getTarget(0));
    ASSERT_NE(target, nullptr);
    // The casts go through the public interface to the library's class, so they also check that
    // the capability implements that interface.
    auto* led = dynamic_cast<VexalLedCapability*>(dynamic_cast<kivora::tracker::ITrackerLedCapability*>(
        target->getCapability(ITrackerCapability::TYPE_LED)));
    auto* motor =
        dynamic_cast<VexalVibrateCapability*>(dynamic_cast<kivora::tracker::ITrackerVibrateCapability*>(
            target->getCapability(ITrackerCapability::TYPE_VIBRATE)));
    ASSERT_NE(led, nullptr);
    ASSERT_NE(motor, nullptr);
    // Both helpers read the server's own record anew on each call, so a polling test sees a change
    // as soon as it arrives.
    auto ledOf = [&] {
        mvr::StylusOutputRecord r{};
        stylus().getLedState(r);
        return r;
    };
    auto motorOf = [&] {
        mvr::StylusOutputRecord r{};
        stylus().getMotorState(r);
        return r;
    };

    // The colour goes with the LED off; getColor is the colour set.
    EXPECT_TRUE(led->setColor({0.5f, 1.0f, 0.2f}));
    // Each channel is scaled to 0 to 255 and cut off: 0.5 gives 127.5 and so 127, 1.0 gives 255,
    // and 0.2 gives 51.
    ASSERT_TRUE(kvtest::waitFor([&] { return ledOf().value[0] == 127 && ledOf().value[2] == 51; }));
    EXPECT_EQ(ledOf().value[1], 255);
    EXPECT_EQ(ledOf().on, 0);
    const kivora::Vector3& colour = led->getColor();
    // The colour comes back from the stored bytes, so 0.5 reads as 127 / 255, about 0.498.
    EXPECT_FLOAT_EQ(colour.x, 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(colour.y, 1.0f);
    EXPECT_FLOAT_EQ(colour.z, 51.0f / 255.0f);
    // The capability's own record, whichever thread asks.
    const kivora::Vector3* fromOtherThread = nullptr;
    // The thread is joined in the same statement, so the pointer is set before it is compared. The
    // reference must lead to the same object on both threads.
    std::thread([&] { fromOtherThread = &led->getColor(); }).join();
    EXPECT_EQ(fromOtherThread, &colour);
    EXPECT_EQ(&led->getColor(), &colour);
    EXPECT_FALSE(led->isOn());
    EXPECT_TRUE(led->setEnabled(true));
    EXPECT_TRUE(led->isEnabled());
    EXPECT_TRUE(kvtest::waitFor([&] { return led->isOn(); }));

    // The motor's pattern in ticks of 16 ms; the device's pattern at start.
    EXPECT_EQ(motor->record().values[1], 32u) << "the server's default pattern";
    EXPECT_FALSE(motor->startVibration()) << "disabled";
    EXPECT_TRUE(motor->setEnabled(true));
    struct Case {
        const char* name;
        std::function<void()> edit;
        // In ticks: the period is on plus off, and the duration is the period times the cycles,
        // which are one more than the repeats. The first case has 9 on and 3 off, period 12, and 4
        // repeats, so 5 x 12 = 60. The on time is 9 x 0.016 = 0.144 s.
        uint32_t duty, period, duration;
        int repeat;
        float on, off;
    };
    // The cases build on each other, so their order matters. The default 32 / 6 gives five whole
    // cycles, and 6 - 3 = 3 ticks off. Seconds are cut down to ticks: 0.5 s is 31.25 and gives 31.
    // A repeat count of -5 is stored as the endless duration and read back as -1; the next on
    // period changes the period to 31 + 29 = 60 but keeps that duration.
    const Case cases[] = {
        // From the server's 32 / 6 / 3: five cycles, kept by the period setters.
        {"set on 0.16 s (9 ticks)", [&] { motor->setOnPeriod(0.16f); }, 9, 12, 60, 4, 0.144f, 0.048f},
        {"repeat 2", [&] { motor->setRepeatCount(2); }, 9, 12, 36, 2, 0.144f, 0.048f},
        {"off 0.48 s (29 ticks)", [&] { motor->setOffPeriod(0.48f); }, 9, 38, 114, 2, 0.144f, 0.464f},
        {"until stopped", [&] { motor->setRepeatCount(-5); }, 9, 38, 0xFFFFFFFFu, -1, 0.144f, 0.464f},
        {"on 0.5 s until stopped", [&] { motor->setOnPeriod(0.5f); }, 31, 60, 0xFFFFFFFFu, -1, 0.496f,
         0.464f},
    };
    for (const Case& c : cases) {
        c.edit();
        EXPECT_EQ(motor->record().values[3], c.duty) << c.name;
        EXPECT_EQ(motor->record().values[2], c.period) << c.name;
        EXPECT_EQ(motor->record().values[1], c.duration) << c.name;
        EXPECT_EQ(motor->getRepeatCount(), c.repeat) << c.name;
        EXPECT_FLOAT_EQ(motor->getOnPeriod(), c.on) << c.name;
        EXPECT_NEAR(motor->getOffPeriod(), c.off, 1e-6) << c.name;
    }
    // Times no record holds change nothing.
    for (float bad : {-1.0f, std::nanf(""), 1e12f}) {
        // A negative time, a value that is no number, and one whose tick count, about 6 x 10^13,
        // exceeds 32 bits.
        EXPECT_FALSE(motor->setOnPeriod(bad)) << bad;
        EXPECT_FALSE(motor->setOffPeriod(bad)) << bad;
    }
    EXPECT_EQ(motor->record().values[3], 31u);
    // Leaves the endless duration for a finite one: one repeat makes two cycles, 2 x 60 = 120
    // ticks.
    motor->setRepeatCount(1);
    EXPECT_TRUE(motor->startVibration());
    EXPECT_TRUE(kvtest::waitFor([&] {
        const auto r = motorOf();
        // The server's record holds duration, period and duty at 0, 1 and 2, one place lower than
        // the capability's record, where they are at 1, 2 and 3.
        return r.on == 1 && r.value[0] == 120 && r.value[1] == 60 && r.value[2] == 31;
    }));
    EXPECT_TRUE(motor->isVibrating());
    EXPECT_TRUE(motor->stopVibration());
    EXPECT_TRUE(kvtest::waitFor([&] { return motorOf().on == 0; }));
    EXPECT_FALSE(motor->isVibrating());
}

// The touch-strip slider of a version-5 stylus (stylus type 8).
using Slider = kivora::tracker::ITrackerSliderCapability;

class WithVersion5Stylus : public WithServer {
protected:
    void SetUp() override
    {
        // Must come first: it makes the server that stylus() reaches, and it sets type 9, which
        // the next line replaces. The tests make their devices afterwards and so meet a version 5
        // stylus from the start.
        WithServer::SetUp();
        stylus().setStylusType(8);
    }
    // Null means either that there is no target or that the stylus has no touch strip. The pointer
    // is used only while the device lives.
    Slider* sliderOf(VexalDevice& device)
    {
        auto* target = static_cast<VexalTarget*>(device.getTarget(0));
        return target ? dynamic_cast<Slider*>(target->getCapability(ITrackerCapability::TYPE_SLIDER))
                      : nullptr;
    }
};

struct SliderLog {
    std::mutex lock;
    std::vector<Slider::SliderEventArgs> events;
    void on(const Slider::SliderEventArgs& e)
    {
        std::lock_guard g(lock);
        events.push_back(e);
    }
    // Returns a snapshot, so the test can look at the events without holding the lock against a
    // handler.
    std::vector<Slider::SliderEventArgs> copy()
    {
        std::lock_guard g(lock);
        return events;
    }
};

TEST_F(WithVersion5Stylus, TheSliderAnswersItsQueriesAndGivesEachOfItsSixEventsToItsOwnList)
{
    VexalDevice device;
    Slider* slider = sliderOf(device);
    ASSERT_NE(slider, nullptr) << "a version 5 stylus has the touch strip";

    // The strip untouched: not pressed, and no position.
    EXPECT_FALSE(slider->isPressed());
    double position = -1, timestamp = -1;
    EXPECT_FALSE(slider->getPosition(position, timestamp));

    // The move threshold is the server's, seen by every client.
    EXPECT_TRUE(slider->setMoveEventDistanceThreshold(0.125));
    double threshold = 0;
    ASSERT_TRUE(slider->getMoveEventDistanceThreshold(threshold));
    EXPECT_DOUBLE_EQ(threshold, 0.125);
    {
        // A second device with its own connection reads the value set by the first. It ends with
        // the block, so the events below have one receiver.
        VexalDevice other;
        Slider* seen = sliderOf(other);
        ASSERT_NE(seen, nullptr);
        double shared = 0;
        ASSERT_TRUE(seen->getMoveEventDistanceThreshold(shared));
        EXPECT_DOUBLE_EQ(shared, 0.125);
    }

    // The server's kinds (0 move, 1 click, 2 double click, 3 press,
    // 4 release, 5 hold) each reach only their own list.
    struct Kind {
        const char* name;
        int32_t serverKind;
        // Pointers to the add and remove methods let one loop drive all six lists.
        bool (Slider::*add)(const Slider::SliderEventHandler&);
        bool (Slider::*remove)(const Slider::SliderEventHandler&);
    };
    const Kind kinds[] = {
        {"move", 0, &Slider::addMoveHandler, &Slider::removeMoveHandler},
        {"click", 1, &Slider::addClickHandler, &Slider::removeClickHandler},
        {"double click", 2, &Slider::addDoubleClickHandler, &Slider::removeDoubleClickHandler},
        {"press", 3, &Slider::addPressHandler, &Slider::removePressHandler},
        {"release", 4, &Slider::addReleaseHandler, &Slider::removeReleaseHandler},
        {"hold", 5, &Slider::addHoldHandler, &Slider::removeHoldHandler},
    };
    SliderLog logs[std::size(kinds)];
    // Each kind gets its own log under the same index. The second add must be accepted but
    // ignored, or the counts below would be 2.
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const auto h = Slider::SliderEventHandler::from<&SliderLog::on>(&logs[i]);
        EXPECT_TRUE((slider->*kinds[i].add)(h)) << kinds[i].name;
        EXPECT_TRUE((slider->*kinds[i].add)(h)) << kinds[i].name << ": listed once";
    }
    for (size_t i = 0; i < std::size(kinds); ++i) {
        // Position and time differ for each kind, 0.1 at 20.0 up to 0.6 at 25.0, so an event in
        // the wrong log can be recognised. Only the release, kind 4, is sent as not pressed.
        const float at = 0.1f * float(i + 1);
        handler().FireStylusSliderEvent(mvr::StylusSliderEvent(
            kinds[i].serverKind, at, kinds[i].serverKind != 4, mvr::Pose{}, 20.0 + double(i)));
        ASSERT_TRUE(kvtest::waitFor([&] { return logs[i].copy().size() == 1; })) << kinds[i].name;
    }
    // Checked after all six events have gone out, so a later kind that strayed into an earlier log
    // raises its count.
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const auto events = logs[i].copy();
        ASSERT_EQ(events.size(), 1u) << kinds[i].name << ": only its own event, once";
        // The position was sent as a float, and 0.1 has no exact float form, hence the tolerance.
        EXPECT_NEAR(events[0].position, 0.1 * double(i + 1), 1e-6) << kinds[i].name;
        EXPECT_EQ(events[0].pressed, kinds[i].serverKind != 4) << kinds[i].name;
        EXPECT_DOUBLE_EQ(events[0].timestamp, 20.0 + double(i)) << kinds[i].name;
        EXPECT_TRUE((slider->*kinds[i].remove)(Slider::SliderEventHandler::from<&SliderLog::on>(&logs[i])));
    }
    // Removed: a further event reaches no list. A press handler added now
    // shows the event went round.
    SliderLog after;
    slider->addPressHandler(Slider::SliderEventHandler::from<&SliderLog::on>(&after));
    handler().FireStylusSliderEvent(mvr::StylusSliderEvent(3, 0.5f, true, mvr::Pose{}, 30.0));
    ASSERT_TRUE(kvtest::waitFor([&] { return after.copy().size() == 1; }));
    // The new handler is in the press list too, so its call shows that this list was worked
    // through without reaching the removed one.
    EXPECT_EQ(logs[3].copy().size(), 1u);
}

// A handler may remove itself while it is called: the call ends normally,
// the others in the list still run, and it is not called again.
TEST_F(WithVersion5Stylus, AHandlerThatRemovesItselfDuringItsCallIsNotCalledAgain)
{
    VexalDevice device;
    Slider* slider = sliderOf(device);
    ASSERT_NE(slider, nullptr);
    struct SelfRemoving {
        Slider* slider = nullptr;
        std::atomic<int> calls{0};
        std::atomic<bool> removed{false};
        void on(const Slider::SliderEventArgs&)
        {
            ++calls;
            // Changes the list from within a call made for that same list, so the removal must
            // neither wait for the running call nor upset the walk over the remaining handlers.
            removed = slider->removePressHandler(Slider::SliderEventHandler::from<&SelfRemoving::on>(this));
        }
    } self;
    // Set before the handler is listed, since its first call already uses the pointer.
    self.slider = slider;
    // One ordinary handler on each side of the removing one shows that no neighbour is skipped or
    // called twice.
    SliderLog before, after;
    slider->addPressHandler(Slider::SliderEventHandler::from<&SliderLog::on>(&before));
    slider->addPressHandler(Slider::SliderEventHandler::from<&SelfRemoving::on>(&self));
    slider->addPressHandler(Slider::SliderEventHandler::from<&SliderLog::on>(&after));
    for (int i = 1; i <= 2; ++i) {
        handler().FireStylusSliderEvent(mvr::StylusSliderEvent(3, 0.5f, true, mvr::Pose{}, double(i)));
        // Waits for the handler added last. Once it has the event, those ahead of it have had
        // their turn, so their counts can be read directly below.
        ASSERT_TRUE(kvtest::waitFor([&] { return after.copy().size() == size_t(i); })) << "event " << i;
    }
    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_TRUE(self.removed.load());
    EXPECT_EQ(before.copy().size(), 2u);
}

TEST_F(WithServer, ADeviceGoesSafelyWhileTheServerSendsEvents)
{
    // The outcome depends on how the threads interleave, so the whole sequence is run three times.
    for (int round = 0; round < 3; ++round) {
        auto device = std::make_unique<VexalDevice>();
        auto* target = device->getTarget(0);
        ASSERT_NE(target, nullptr);
        MoveLog log;
        // This handler is never removed. The log it points to would go before the device at the
        // end of the scope, so the explicit reset below has to end the device first.
        target->addMoveHandler(TrackerTarget::MoveEventHandler::from<&MoveLog::onMove>(&log));
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            // The limit of 300 ends the thread even if stop is never seen; stop ends it early once
            // the device has gone.
            for (int i = 0; i < 300 && !stop; ++i) {
                handler().FireMoveEvent(mvr::TargetMoveEvent(mvr::kMoveStylus, mvr::Pose{}, {}, 1.0f, i));
                handler().FireStylusButtonEvent(mvr::StylusButtonEvent(0, 1, mvr::Pose{}, 1.0f, i));
            }
        });
        // More than five arrivals prove that events are flowing at the moment the device is
        // destroyed.
        EXPECT_TRUE(kvtest::waitFor([&] { return log.size() > 5; }));
        device.reset();
        // Set only after the reset, so the server goes on sending during the destruction. The join
        // must follow, because the thread uses stop by reference.
        stop = true;
        sender.join();
    }
}

} // namespace
