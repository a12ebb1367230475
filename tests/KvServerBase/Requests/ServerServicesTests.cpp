// The server's services with a real server object: the tracking module's
// start-up after a calibration download, camera images to viewers, the
// kind 9 settings transfer, manufacturing data and left/right retries.
#include "../Clients/ClientTestSupport.h"
#include "FakeTracking.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/Tracking/ModuleTracking.h"
#include "KvServerBase/VexalServer.h"
#include "KvVexalBase/CameraImagePacket.h"
#include "KvVexalBase/Crc32.h"
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/VersionCollection.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/Module/Module.h"

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace clients;
using mvr::IpcMessage;

namespace {

// The tracking board as the server sees it (no hardware here): ready at
// once with board type `boardType`; transfers write a small file.
class FakeBoard : public mvr::ServerBoardMessenger {
public:
    void onEvent(const mvr::VexalEvent&) override {}
    void quit() override {}
    bool isConnected() const override { return connected.load(); }
    // The stylus is known only while stylus tracking is on; the session
    // (link, versions) stays ready.
    bool isBoardReady() const override { return stylusKnown.load(); }
    bool isBoardSessionReady() const override { return true; }
    void enableStylusTracking(bool) override {}
    bool requestTrackingReset() override { return false; }
    void requestReboot() override {}
    void Ping() override {}
    // The board type travels as the major version of the board's entry, which is how the default
    // of 1 reaches the module factory. A null collection is accepted and still answered with true.
    bool copyBoardVersions(mvr::VersionCollection* collection) const override
    {
        if (collection)
            collection->entries[mvr::kVersionFennaBoard].major = static_cast<uint32_t>(boardType);
        return true;
    }
    // Tests wait for this flag as the sign that the tracking start-up has run its course. It is
    // set even in runs where no module was loaded.
    void setCamerasInitialized(bool) override { camerasInitialized = true; }
    std::atomic<bool> stylusKnown{true};
    // Imitates a transfer in a fixed order: note the request, wait while blocked, fail while
    // failures are left, then write the file. Because the request is noted first, sawKind() also
    // finds transfers that are still waiting or have failed.
    bool FileTransfer(mvr::BfinFileTransferRecord& record, const mvr::LocalIdentity*) override
    {
        {
            // The lock covers the two lists only. Held during the wait below, it would make a
            // test's sawKind() hang for as long as the transfers are blocked.
            std::lock_guard lock(mutex);
            kinds.push_back(record.kind);
            paths.push_back(record.path);
        }
        while (blocked.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Each failed transfer uses up one of the count, so a value of 1000 fails the next 1000
        // transfers and lets the one after them succeed.
        if (failures.load() > 0) {
            --failures;
            return false;
        }
        // Kind 8 gets manufacturing data with one good line and one whose value is empty, which
        // the serial test relies on. Other kinds get the text that tests compare with the file the
        // module was given.
        kvtest::writeFile(record.path, record.kind == 8 ? "sys_sn;ABC123\nlcd_sn;\n" : "calibration");
        return true;
    }
    // Gives the path of the first transfer of that kind. A test that needs a later one, such as
    // the reconnection test, has to go through the lists itself.
    bool sawKind(int kind, std::string* path = nullptr) const
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < kinds.size(); ++i)
            if (kinds[i] == kind) {
                if (path)
                    *path = paths[i];
                return true;
            }
        return false;
    }

    int boardType = 1;
    std::atomic<bool> connected{true};
    std::atomic<int> failures{0};
    std::atomic<bool> blocked{false};  // transfers wait while set
    std::atomic<bool> camerasInitialized{false};
    // Guards `kinds` and `paths`, which grow together: the same index in both is the same
    // transfer. The flags and counters above are atomic, as tests change them while the server's
    // threads read them.
    mutable std::mutex mutex;
    std::vector<int> kinds;
    std::vector<std::string> paths;
};

class ServicesServer : public mvr::VexalServer {
public:
    explicit ServicesServer(mvr::VexalServerParts parts)
        : mvr::VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", "127.0.0.1", 7772, false, std::move(parts))
    {
    }
    // Quitting here, and not in a base destructor, means that virtual calls made during the
    // shutdown still reach the overrides of this class.
    ~ServicesServer() override { quit(); }
    void shutdownHook() override {}
    // The reference is valid only while the server's message handler is of this type, since the
    // result of the cast is used directly.
    mvr::IpcMsgHandlerServer& handler() { return *dynamic_cast<mvr::IpcMsgHandlerServer*>(getMessageHandler()); }
};

// Prepares the parts a test server is built from. Tests pass `parts` by copy, so changes must be
// made before the server is constructed. The messenger factory captures this object, so it has to
// be declared before the server and must not be moved.
struct ServerSetup {
    kvtest::TempDir dir;
    // Owned by the server and null until the factory has run. It may be used only while that
    // server is alive.
    FakeBoard* board = nullptr;
    bool startBlocked = false;  // the board's transfers wait from the start
    bool stylusKnown = true;    // false: stylus tracking is off, its type forgotten
    mvr::VexalServerParts parts = mvr::defaultServerParts();
    ServerSetup()
    {
        // Settings with an empty root element in a folder of their own, so no test depends on the
        // machine's settings or on another test.
        parts.settingsPath = dir.file("kvtracker_settings.xml");
        kvtest::writeFile(parts.settingsPath, "<KVTRACKER_PARAMETERS></KVTRACKER_PARAMETERS>");
        parts.boardMessenger = [this](const std::string&, int, mvr::VexalServer&, mvr::ServerStylusState*,
                                      mvr::ServerFennaState*, unsigned char* up) {
            auto fake = std::make_unique<FakeBoard>();
            // Both flags are read when the factory runs, so a test may set them at any point
            // before it builds the server.
            fake->blocked = startBlocked;
            fake->stylusKnown = stylusKnown;
            // The plain pointer is kept before ownership passes to the server, which gives the
            // test a way to steer the board.
            board = fake.get();
            *up = 1;
            return fake;
        };
        // Tracking isn't started unless a test chooses loadTestModule() or publish(). Tests of
        // other services thus run without a module or a calibration download.
        parts.startTracking = {};
    }
    // Runs the real start-up, with its calibration download and library loading, on the test
    // module. The wait and the folder can be changed to provoke a timeout or a refused library.
    void loadTestModule(int downloadWaitMs = 40000, std::string folder = kvtest::binDir())
    {
        parts.startTracking = [downloadWaitMs, folder](const mvr::TrackingStartContext& context) {
            mvr::ModuleTrackingOptions options;
            options.downloadWaitMs = downloadWaitMs;
            options.moduleFolder = folder;
            options.moduleName = "kvTestTracking";
            mvr::startModuleTracking(context, options);
        };
    }
    // Skips the download and the library and publishes a module that the test owns. The module
    // must outlive the server, so tests declare it first.
    void publish(mvr::ITracking* module)
    {
        parts.startTracking = [module](const mvr::TrackingStartContext& context) {
            context.publish(std::make_unique<mvr::ModuleTracking>(nullptr, module));
        };
    }
};

TEST(ModuleStart, TheFactoryGetsTheDownloadedCalibrationAndTheBoardType)
{
    // The variable is unset for the length of this test, because a value of 1 in the environment
    // would send the start-up down the path that loads no module.
    kvtest::ScopedEnv flag("KIVORA_GLIMRA_TRACKING", std::nullopt);
    ServerSetup setup;
    setup.loadTestModule();
    ServicesServer server(setup.parts);
    ASSERT_TRUE(kvtest::waitFor([&] { return server.getTracking() != nullptr; }));
    ASSERT_TRUE(kvtest::waitFor([&] { return setup.board->camerasInitialized.load(); }));

    std::string downloaded;
    // The downloaded file's path is kept to show further down that the module factory received
    // this very file and not some other one.
    ASSERT_TRUE(setup.board->sawKind(11, &downloaded));  // the camera tracking calibration
    EXPECT_NE(downloaded.find("CameraCal"), std::string::npos);
    EXPECT_EQ(downloaded.substr(downloaded.size() - 4), ".xml");
    EXPECT_EQ(kvtest::readFile(downloaded), "calibration");

    // The server has already loaded this library into the process, so loading it again reaches the
    // same instance. Its record of the last factory call is therefore the call the server made.
    auto module = kivora::platform::Module::load(kvtest::binDir(), "kvTestTracking");
    ASSERT_TRUE(module);
    auto lastCall = reinterpret_cast<int (*)(char*, int, int*)>(module->symbol("TestModule_lastCall"));
    ASSERT_TRUE(lastCall);
    char path[300] = {};
    int boardType = 0;
    EXPECT_EQ(lastCall(path, sizeof path, &boardType), 1);
    EXPECT_EQ(std::string(path), downloaded);
    // The value the fake board reports through copyBoardVersions().
    EXPECT_EQ(boardType, 1);
    // The server information names the module's cameras.
    EXPECT_EQ(server.handler().cameraName(0), "glassesl");
    // The module has no camera with this index, and the answer is an empty name.
    EXPECT_EQ(server.handler().cameraName(3), "");
}

// With no client the server switches stylus tracking off, and the board
// forgets the stylus's type until a client switches it on: the start-up
// waits for the board's session only, so tracking starts before any client.
TEST(ModuleStart, TrackingStartsWhileTheStylusIsSwitchedOff)
{
    kvtest::ScopedEnv flag("KIVORA_GLIMRA_TRACKING", std::nullopt);
    ServerSetup setup;
    // Makes isBoardReady() return false from the start while the board's session stays ready.
    setup.stylusKnown = false;
    setup.loadTestModule();
    ServicesServer server(setup.parts);
    ASSERT_TRUE(kvtest::waitFor([&] { return server.getTracking() != nullptr; }));
    EXPECT_TRUE(setup.board->sawKind(11));
    // Checked at the end to show that the stylus was still unknown when tracking came up.
    EXPECT_FALSE(setup.board->isBoardReady());
}

// A tracking module that any user may rewrite is refused and logged; the
// server runs on without one.
TEST(ModuleStart, AModuleAnyUserMayRewriteIsRefusedAndLogged)
{
    kvtest::ScopedEnv flag("KIVORA_GLIMRA_TRACKING", std::nullopt);
    kvtest::TempDir modules;
    const std::string path = modules.file("kvTestTracking.so");
    // The permission is changed on a copy in a temporary folder, so the library that the other
    // tests load keeps its own.
    std::filesystem::copy_file(std::string(kvtest::binDir()) + "/kvTestTracking.so", path);
    std::filesystem::permissions(path, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    // Started before the server, so that messages from the start-up are caught as well.
    kvtest::LogCapture log;
    ServerSetup setup;
    setup.loadTestModule(40000, modules.path());
    ServicesServer server(setup.parts);
    // No module is ever published in this test, so the log line is what tells that the start-up
    // has finished. Only after it does the null check below mean something.
    ASSERT_TRUE(kvtest::waitFor([&] { return log.contains("failed to load Tracking"); })) << log.text();
    EXPECT_EQ(log.countOf(path + " not loaded: the file may be written by others than its owner"), 1) << log.text();
    EXPECT_EQ(server.getTracking(), nullptr);
}

TEST(ModuleStart, GlimraTrackingFetchesTheMarkerCalibrationAndLoadsNoModule)
{
    kvtest::ScopedEnv flag("KIVORA_GLIMRA_TRACKING", std::string("1"));
    ServerSetup setup;
    // The test module is offered on purpose: that none gets loaded is then due to the variable and
    // not to a missing loader.
    setup.loadTestModule();
    ServicesServer server(setup.parts);
    ASSERT_TRUE(kvtest::waitFor([&] { return setup.board->camerasInitialized.load(); }));
    std::string downloaded;
    ASSERT_TRUE(setup.board->sawKind(5, &downloaded));
    EXPECT_EQ(downloaded.substr(downloaded.size() - 4), ".cal");
    EXPECT_FALSE(setup.board->sawKind(11));
    EXPECT_EQ(server.getTracking(), nullptr);
}

TEST(ModuleStart, ACalibrationThatKeepsFailingIsGivenUpWithinItsWindow)
{
    // The download function is called directly on a board, without a server around it.
    FakeBoard board;
    board.failures = 1000;
    mvr::CalibrationDownloadOptions options;
    // A window of 300 ms with a pause of 10 ms leaves room for about 30 attempts. At least 3 shows
    // that it tries again, and fewer than 200 shows that it pauses in between. The 1000 failures
    // can't run out before that.
    options.retryWindowMs = 300;
    options.retryPauseMs = 10;
    EXPECT_EQ(mvr::downloadCameraCalibration(&board, 1, options), "");
    std::lock_guard lock(board.mutex);
    EXPECT_GE(board.kinds.size(), 3u);
    EXPECT_LT(board.kinds.size(), 200u);
}

// ---- camera images ----

class Viewer {
public:
    // Plays the program that shows camera images. The viewer listens and the server connects to
    // it, one connection per camera, so it must exist before the event that turns images on is
    // posted.
    explicit Viewer(int port)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets the port be bound again while connections of an earlier run still linger in the
        // system.
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A constructor can't use the ASSERT macros, so the outcome is kept for the test to check.
        // The backlog of 8 holds the four camera connections until accept() picks them up.
        ok = ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_listen, 8) == 0;
    }
    ~Viewer()
    {
        for (int fd : m_connections)
            ::close(fd);
        ::close(m_listen);
    }
    // Accepts what is waiting; the number of connections.
    size_t accept()
    {
        // Returns once no new connection has come for 100 ms. The result counts all connections so
        // far and not just the new ones, so it can be called again until four are there.
        pollfd p{m_listen, POLLIN, 0};
        while (::poll(&p, 1, 100) > 0) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                break;
            m_connections.push_back(fd);
        }
        return m_connections.size();
    }
    // The next whole message on any connection (header and payload).
    std::optional<std::vector<uint8_t>> next(int timeoutMs = 5000)
    {
        std::vector<pollfd> fds;
        for (int fd : m_connections)
            fds.push_back({fd, POLLIN, 0});
        // Without connections there is nothing to wait for, and the answer is the same as after a
        // timeout.
        if (fds.empty() || ::poll(fds.data(), fds.size(), timeoutMs) <= 0)
            return std::nullopt;
        for (const pollfd& p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            std::vector<uint8_t> message(mvr::kIpcHeaderSize);
            if (!read(p.fd, message.data(), message.size()))
                return std::nullopt;
            // The first four bytes of the header give the payload's length, and resizing keeps the
            // header in front of it. A payload of 100 bytes gives a message of the header size
            // plus 100.
            uint32_t size = 0;
            std::memcpy(&size, message.data(), sizeof size);
            message.resize(mvr::kIpcHeaderSize + size);
            if (!read(p.fd, message.data() + mvr::kIpcHeaderSize, size))
                return std::nullopt;
            return message;
        }
        return std::nullopt;
    }
    bool ok = false;

private:
    // recv may deliver fewer bytes than asked for, so this goes on until the whole block is there.
    // A closed connection (0) or an error (negative) ends it with false.
    static bool read(int fd, uint8_t* into, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::recv(fd, into, size, 0);
            if (n <= 0)
                return false;
            into += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    int m_listen = -1;
    std::vector<int> m_connections;
};

// Sends one image through the module's sender of camera 0 and decodes what
// the viewer gets.
void expectImageArrives(fake::FakeTracking& module, Viewer& viewer, uint8_t seed)
{
    // The 128 pixels mix long runs with changing values. The first 40 all equal the seed. After
    // that, with seed 10, pixel 40 gives 290, a multiple of 5, and becomes 255, while pixel 41
    // becomes 10 + 41 / 16 = 12.
    std::vector<uint8_t> pixels(16 * 8);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i < 40 ? seed : (i * 7 + seed) % 5 == 0 ? 255 : seed + i / 16);
    mvr::VexalCamShmServer* sender = nullptr;
    {
        // The lock is held only to fetch the sender. The pointer is used after that, so images
        // must stay on for as long as this function runs.
        std::lock_guard lock(module.mutex);
        ASSERT_EQ(module.servers.count(0), 1u);
        sender = module.servers[0];
    }
    // The 3 passed here is the camera number, which the last check finds again in the packet. It
    // is independent of the sender's index 0.
    ASSERT_TRUE(sender->sendImage(pixels.data(), 16, 8, 1, 3, 2.5, 0));
    auto message = viewer.next();
    ASSERT_TRUE(message);
    uint32_t id = 0;
    std::memcpy(&id, message->data() + 12, sizeof id);
    EXPECT_EQ(id, mvr::S2C_CAMERA_IMAGE_RLE);
    std::string error;
    auto raw = mvr::decompressImagePacket(message->data() + mvr::kIpcHeaderSize,
                                          message->size() - mvr::kIpcHeaderSize, &error);
    ASSERT_TRUE(raw) << error;
    // An unpacked packet is 21 bytes of header followed by the pixels, here 21 + 128 = 149 bytes.
    ASSERT_EQ(raw->size(), 21 + pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), raw->begin() + 21));
    int32_t camera = 0;
    // The number starts at the odd offset 5, so it is copied out instead of being read through a
    // pointer.
    std::memcpy(&camera, raw->data() + 5, sizeof camera);
    EXPECT_EQ(camera, 3);
}

TEST(CameraImages, AViewerGetsRunLengthImagesAndKeepsThemWhenASecondViewerStops)
{
    ServerSetup setup;
    // Declared before the server, which uses it until it has shut down.
    fake::FakeTracking module;
    setup.publish(&module);
    ServicesServer server(setup.parts);
    ASSERT_TRUE(kvtest::waitFor([&] { return server.getTracking() != nullptr; }));

    Viewer first(60050);
    ASSERT_TRUE(first.ok);
    server.postEvent(mvr::CreateDisplayImagerServerEvent("viewer", 60050, true));
    ASSERT_TRUE(kvtest::waitFor([&] {
        std::lock_guard lock(module.mutex);
        return module.servers.size() == 4;
    }));
    // The module having its four senders doesn't mean that the viewer has accepted their
    // connections, so this is waited for separately.
    ASSERT_TRUE(kvtest::waitFor([&] { return first.accept() == 4; }));
    expectImageArrives(module, first, 10);

    // A second viewer gets no senders (one per camera); its turning off
    // must not stop the first one's images.
    Viewer second(60051);
    server.postEvent(mvr::CreateDisplayImagerServerEvent("viewer2", 60051, true));
    server.postEvent(mvr::CreateDisplayImagerServerEvent("viewer2", 60051, false));
    ASSERT_TRUE(kvtest::waitFor([&] {
        std::lock_guard lock(module.mutex);
        return module.serverMapsGiven.size() == 4;  // on, on, off (empty), remaining
    }));
    {
        std::lock_guard lock(module.mutex);
        // The first viewer's request gives the module four senders, and the second viewer's gives
        // it the same four again. Turning the second off first hands over an empty map and then
        // the four that remain.
        EXPECT_EQ(module.serverMapsGiven, (std::vector<size_t>{4, 4, 0, 4}));
        EXPECT_TRUE(module.displayImages.back());
    }
    EXPECT_EQ(second.accept(), 0u);
    for (const auto& [index, port] : server.cameraImageServerPorts())
        EXPECT_EQ(port, 60050) << index;
    // A new seed gives a different image, so a leftover of the first one can't pass for it.
    expectImageArrives(module, first, 20);

    // The first viewer turns off: everything stops.
    server.postEvent(mvr::CreateDisplayImagerServerEvent("viewer", 60050, false));
    // Nothing below waits again, so the module must have been told by the time the server's list
    // of ports is empty.
    ASSERT_TRUE(kvtest::waitFor([&] { return server.cameraImageServerPorts().empty(); }));
    std::lock_guard lock(module.mutex);
    EXPECT_FALSE(module.displayImages.back());
    EXPECT_TRUE(module.servers.empty());
}

// A registered client once the server's listener is up.
std::unique_ptr<TestClient> registeredClient(const std::string& name, uint32_t& sender)
{
    // Each attempt uses a new client, because one that was created before the listener was up
    // stays unconnected. If the wait runs out, the result is null and `sender` keeps its old
    // value.
    std::unique_ptr<TestClient> client;
    std::optional<mvr::RegisterAckRecord> ack;
    kvtest::waitFor([&] {
        client = std::make_unique<TestClient>();
        ack = client->connected() ? registerClient(*client, name) : std::nullopt;
        return ack.has_value();
    });
    if (!ack)
        return nullptr;
    sender = static_cast<uint32_t>(ack->clientId);
    return client;
}

// ---- settings transfer ----

mvr::BfinFileTransferRecord transfer(TestClient& client, uint32_t sender, int direction, int kind,
                                     const std::string& path)
{
    // Sends one file transfer request and returns the record that the server answers with.
    // Direction 1 writes the file at `path` and direction 0 reads it.
    mvr::BfinFileTransferRecord record{};
    record.direction = direction;
    record.kind = kind;
    std::snprintf(record.path, sizeof record.path, "%s", path.c_str());
    EXPECT_TRUE(client.sendSimple(mvr::C2S_FILE_TRANSFER, sender, &record, sizeof record, 5));
    auto reply = client.nextWithId(mvr::S2C_FILE_TRANSFER_RESULT, std::chrono::seconds(10));
    // The ASSERT macros can't be used in a function that returns a value. A missing reply is noted
    // as a failure, and the caller gets a zeroed record.
    mvr::BfinFileTransferRecord result{};
    if (reply)
        std::memcpy(&result, reply->payload, sizeof result);
    else
        ADD_FAILURE() << "no transfer reply";
    return result;
}

TEST(SettingsTransfer, ServerSettingsGoOutAndComeBackWithTheFilesSizeAndCrc)
{
    ServerSetup setup;
    ServicesServer server(setup.parts);
    uint32_t sender = 0;
    auto connection = registeredClient("transfer_S2CMailbox", sender);
    ASSERT_TRUE(connection);
    TestClient& client = *connection;
    const std::string path = setup.dir.file("exported.xml");

    auto exported = transfer(client, sender, 1, 9, path);
    const std::string bytes = kvtest::readFile(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(exported.result, 1);
    EXPECT_EQ(exported.length, bytes.size());
    // Size and CRC are worked out again from the file on disk, so the reply must describe what was
    // really written.
    EXPECT_EQ(exported.crc, crc32Words(bytes.data(), static_cast<int>(bytes.size())));
    // The settings file has an empty root element, so an entry in the export shows that settings
    // are written out even when the file doesn't name them.
    EXPECT_NE(bytes.find("NOCLIENTPING"), std::string::npos);

    // Importing it changes nothing: a second export is the same file.
    auto imported = transfer(client, sender, 0, 9, path);
    EXPECT_EQ(imported.result, 1);
    EXPECT_EQ(imported.length, exported.length);
    EXPECT_EQ(imported.crc, exported.crc);
    // A new name makes sure that the comparison reads a file written by the second export.
    const std::string again = setup.dir.file("again.xml");
    auto second = transfer(client, sender, 1, 9, again);
    EXPECT_EQ(second.crc, exported.crc);
    EXPECT_EQ(kvtest::readFile(again), bytes);

    // A file that does not exist: result, size and CRC 0.
    auto missing = transfer(client, sender, 0, 9, setup.dir.file("none.xml"));
    EXPECT_EQ(missing.result, 0);
    EXPECT_EQ(missing.length, 0u);
    EXPECT_EQ(missing.crc, 0u);
    // A board kind with a board goes to the board.
    auto board = transfer(client, sender, 1, 5, setup.dir.file("board.cal"));
    EXPECT_EQ(board.result, 1);
    EXPECT_TRUE(setup.board->sawKind(5));
}

// ---- manufacturing data and serials ----

TEST(Serials, ManufacturingDataFromTheBoardGivesTheSystemSerial)
{
    ServerSetup setup;
    ServicesServer server(setup.parts);
    uint32_t sender = 0;
    auto connection = registeredClient("serial_S2CMailbox", sender);
    ASSERT_TRUE(connection);
    TestClient& client = *connection;
    LogCapture logs;
    server.handler().refreshManufacturingData();
    // The refresh does its work in the background. Without this wait the checks could run before
    // the board's file has been fetched and parsed.
    server.handler().waitForWorkers();
    EXPECT_TRUE(setup.board->sawKind(8));
    // The second line that FakeBoard writes for kind 8 has a key but no value. It is logged and
    // dropped, which is why the LCD serial below is answered with an empty text.
    EXPECT_TRUE(logs.contains("[mfg] parsed invalid line : lcd_sn;"));
    struct Want {
        uint32_t id;
        const char* text;
    };
    const Want wants[] = {{mvr::C2S_GET_SYSTEM_SERIAL, "ABC123"}, {mvr::C2S_GET_LCD_SERIAL, ""}};
    for (const Want& want : wants) {
        ASSERT_TRUE(client.sendSimple(want.id, sender));
        auto reply = client.nextWithId(mvr::S2C_SERIAL_NUMBER);
        ASSERT_TRUE(reply);
        EXPECT_STREQ(reinterpret_cast<const char*>(reply->payload), want.text);
    }
}

TEST(Serials, ManufacturingLinesAndStylusSerialText)
{
    ServerSetup setup;
    ServicesServer server(setup.parts);
    const std::string path = setup.dir.file("mfg.txt");
    // Four shapes of line: an empty key, a well-formed line with an unknown key, a line with one
    // field too many, and a line without a separator. The first and last are logged as invalid,
    // the unknown key passes without a word, and parsing as a whole still succeeds.
    kvtest::writeFile(path, ";sys_sn\nother;1\nsys_sn;a;b\nx\n");
    LogCapture logs;
    EXPECT_TRUE(server.handler().parseManufacturingDataFile(path));
    EXPECT_TRUE(logs.contains("[mfg] parsed invalid line : ;sys_sn"));
    EXPECT_TRUE(logs.contains("[mfg] parsed invalid line : x"));
    EXPECT_FALSE(logs.contains("[mfg] parsed invalid line : other;1"));
    EXPECT_EQ(mvr::formatStylusSerialText(0x0101, 1503150123u), "S15CF123");
    // Even a number of 0 gives a text of eight characters, with question marks for some of the
    // places.
    EXPECT_EQ(mvr::formatStylusSerialText(0x0201, 0u), "?1???000");
}

// ---- left/right retries ----

TEST(LeftRight, RequestsAreCachedRetriedAndPruned)
{
    ServerSetup setup;
    setup.parts.timerPeriodMs = 1000000;  // the test drives the background events alone
    ServicesServer server(setup.parts);
    double now = 1000.0;
    // The server takes its time from `now`, so the test can skip over seconds by adding to the
    // variable instead of sleeping.
    server.setClock([&now] { return now; });
    LogCapture logs;

    // Board down: cached, no background event.
    setup.board->connected = false;
    // False means that the request is still open, and the server remembers it in
    // isLrDetectNeeded().
    EXPECT_FALSE(server.lrDetectRequestAllClients());
    EXPECT_TRUE(server.isLrDetectNeeded());
    EXPECT_TRUE(logs.contains("Fenna not available, caching need to send L/R Detect."));
    EXPECT_TRUE(server.backgroundEvents().empty());

    // Board up, nobody listening: discarded.
    setup.board->connected = true;
    // With a board but no listeners the request is dropped and the result is true, as nothing is
    // left to send later.
    EXPECT_TRUE(server.lrDetectRequestAllClients());
    EXPECT_TRUE(logs.contains("L/R detect request - no L/R listeners, discard the request"));

    // Two queued events of one type stay one; due after 5 s, pruned after 30 s.
    mvr::VexalServer::BackgroundEvent event;
    // All times are in milliseconds. Created at 1000, the event expires at 31000 and may be tried
    // again from 6000 on.
    event.created = event.lastAttempt = now;
    event.expiry = now + 30000.0;
    event.retryInterval = 5000.0;
    server.enqueueBackgroundEvent(event);
    server.enqueueBackgroundEvent(event);
    EXPECT_EQ(server.backgroundEvents().size(), 1u);
    EXPECT_TRUE(logs.contains("Background event [0] already pending"));
    // The clock now reads 5000, which is 4000 after the last attempt and short of the interval of
    // 5000, so the event stays in the queue untouched.
    now += 4000.0;
    EXPECT_FALSE(server.handleBackgroundEvents());  // not due yet
    EXPECT_EQ(server.backgroundEvents().size(), 1u);
    // The clock now reads 32000, past the expiry at 31000. The event is removed and not tried
    // again, although its retry interval has passed too.
    now += 27000.0;
    EXPECT_FALSE(server.handleBackgroundEvents());
    EXPECT_TRUE(logs.contains("Pruning expired background event [0]"));
    EXPECT_TRUE(server.backgroundEvents().empty());
}

}  // namespace

namespace {

TEST(ModuleStart, ABoardReconnectionDownloadsAgainAndTheModuleRecovers)
{
    kvtest::ScopedEnv flag("KIVORA_GLIMRA_TRACKING", std::nullopt);
    ServerSetup setup;
    setup.loadTestModule();
    ServicesServer server(setup.parts);
    ASSERT_TRUE(kvtest::waitFor([&] { return setup.board->camerasInitialized.load(); }));
    ASSERT_NE(server.getTracking(), nullptr);
    // The module's own object (built into the test module from the same header).
    auto* module = static_cast<fake::FakeTracking*>(server.getTracking()->module());
    // Remembers how many transfers the start-up made, so that those caused by the reconnection can
    // be told apart. The small function keeps the board's lock no longer than needed.
    const size_t before = [&] {
        std::lock_guard lock(setup.board->mutex);
        return setup.board->kinds.size();
    }();

    server.postEvent(mvr::GlimraOfMarlixesEvent(mvr::GLIMRA_EVENT_BOARD_CONNECTED));
    ASSERT_TRUE(kvtest::waitFor([&] { return module->count("AttemptRecovery(0)") == 1; }));
    EXPECT_EQ(module->count("SetMotherboardType(1)"), 1u);
    std::string path;
    {
        std::lock_guard lock(setup.board->mutex);
        ASSERT_GT(setup.board->kinds.size(), before);
        // Looks only at transfers after the reconnection. sawKind() would return the path from the
        // start-up, and the comparison below would then be with the wrong file.
        for (size_t i = before; i < setup.board->kinds.size(); ++i)
            if (setup.board->kinds[i] == 11)
                path = setup.board->paths[i];
    }
    ASSERT_FALSE(path.empty());
    std::lock_guard lock(module->mutex);
    EXPECT_TRUE(module->calibrationValid);
    EXPECT_EQ(module->calibrationPath, path);
}

TEST(LogBundleRequest, AFailedBundleIsAnsweredAndThePasswordNeverLogged)
{
    ServerSetup setup;
    // Replaces the empty settings that ServerSetup wrote. This must happen before the server is
    // built, so that the password is among the settings it starts with.
    kvtest::writeFile(setup.parts.settingsPath,
                      "<KVTRACKER_PARAMETERS><BUNDLE_PASSWORD>s3cret-Pw</BUNDLE_PASSWORD></KVTRACKER_PARAMETERS>");
    fake::FakeTracking module;
    setup.publish(&module);
    // Capturing starts before the server does, so the check for the password covers the start-up
    // too.
    LogCapture logs;
    ServicesServer server(setup.parts);
    ASSERT_TRUE(kvtest::waitFor([&] { return server.getTracking() != nullptr; }));
    setup.board->failures = 1000;  // the board's logs never arrive
    uint32_t sender = 0;
    auto client = registeredClient("bundle_S2CMailbox", sender);
    ASSERT_TRUE(client);
    std::vector<uint8_t> payload(6808, 0);
    // The target folder is text at offset 12, cut to 260 characters plus the terminator if it is
    // longer.
    std::snprintf(reinterpret_cast<char*>(payload.data() + 12), 261, "%s", setup.dir.path().c_str());
    ASSERT_TRUE(client->sendSimple(mvr::C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES, sender, payload.data(), payload.size(), 9));
    auto reply = client->nextWithId(mvr::S2C_SAVE_LOGFILES_RESULT, std::chrono::seconds(20));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sequenceNumber, 9u);
    // Starts as -1, so the 0 checked below can only have come from the reply.
    int32_t result = -1;
    std::memcpy(&result, reply->payload + 4, sizeof result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(setup.board->sawKind(7));  // the board's logs were asked for
    EXPECT_FALSE(logs.contains("s3cret-Pw"));
}

}  // namespace

namespace {

TEST(LeftRight, ABeginWithoutBoardIsCachedAndTheNextListenerGetsTheRequest)
{
    ServerSetup setup;
    ServicesServer server(setup.parts);
    uint32_t sender = 0;
    auto client = registeredClient("lr_S2CMailbox", sender);
    ASSERT_TRUE(client);
    // The board goes away only after the client has registered, so the begin request meets a
    // server without a board.
    setup.board->connected = false;
    // The value 1 serves twice: here to begin the detection and further down to register as a
    // listener.
    int32_t begin = 1;
    ASSERT_TRUE(client->sendSimple(mvr::C2S_SET_LEFT_RIGHT_DETECT, sender, &begin, sizeof begin, 3));
    auto state = client->nextWithId(mvr::S2C_LEFT_RIGHT_DETECT_STATE);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->sequenceNumber, 3u);
    // The reply may arrive before the server has noted the open request, hence the wait.
    EXPECT_TRUE(kvtest::waitFor([&] { return server.isLrDetectNeeded(); }));

    setup.board->connected = true;
    ASSERT_TRUE(client->sendSimple(mvr::C2S_SET_LEFT_RIGHT_LISTENER, sender, &begin, sizeof begin, 4));
    // The client asked only to be a listener. The detect request it gets is the one that was kept
    // back while the board was away, and once it is sent the server forgets it.
    EXPECT_TRUE(client->nextWithId(mvr::S2C_LEFT_RIGHT_DETECT_REQUEST));
    EXPECT_TRUE(kvtest::waitFor([&] { return !server.isLrDetectNeeded(); }));
}

}  // namespace

namespace {

// The CALFILE of the settings is copied to a temporary file and loads the
// module (its kind comes from the board type); a CALFILE that does not exist
// is ignored and the calibration downloaded.
TEST(ModuleStart, ACalFileFromTheSettingsIsCopiedAndLoadsTheModule)
{
    kvtest::ScopedEnv flag("KIVORA_GLIMRA_TRACKING", std::nullopt);
    struct Case {
        bool exists;
        const char* extension;
        bool downloads;
    };
    // An existing file is used as it is, keeps its extension and needs no download. A missing one
    // leads to the download, which yields an .xml file.
    const Case cases[] = {{true, ".cal", false}, {false, ".xml", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exists ? "existing CALFILE" : "missing CALFILE");
        // Board, settings and folder are new in each round, so sawKind() can't see a transfer of
        // the round before.
        ServerSetup setup;
        const std::string given = setup.dir.file("given.cal");
        if (c.exists)
            kvtest::writeFile(given, "given calibration");
        // The settings name the file in both rounds. Whether it exists is the only difference.
        kvtest::writeFile(setup.parts.settingsPath, "<KVTRACKER_PARAMETERS><GLIMRA_PARAMETERS><CALFILE>" + given +
                                                        "</CALFILE></GLIMRA_PARAMETERS></KVTRACKER_PARAMETERS>");
        setup.loadTestModule();
        ServicesServer server(setup.parts);
        ASSERT_TRUE(kvtest::waitFor([&] { return setup.board->camerasInitialized.load(); }));
        ASSERT_NE(server.getTracking(), nullptr);
        EXPECT_EQ(setup.board->sawKind(11), c.downloads);

        auto module = kivora::platform::Module::load(kvtest::binDir(), "kvTestTracking");
        ASSERT_TRUE(module);
        auto lastCall = reinterpret_cast<int (*)(char*, int, int*)>(module->symbol("TestModule_lastCall"));
        char path[300] = {};
        int boardType = 0;
        lastCall(path, sizeof path, &boardType);
        const std::string used = path;
        // The module must get the copy in both rounds and never the path from the settings.
        EXPECT_NE(used, given);
        EXPECT_NE(used.find("CameraCal"), std::string::npos);
        EXPECT_EQ(used.substr(used.size() - 4), c.extension);
        EXPECT_EQ(kvtest::readFile(used), c.exists ? "given calibration" : "calibration");
        // The board type still comes from the board, even in the round where the calibration
        // doesn't.
        EXPECT_EQ(boardType, 1);
    }
}

}  // namespace

namespace {

TEST(ModuleStart, ADownloadThatTakesTooLongLeavesTheServerWithoutModuleAndIsStillReported)
{
    kvtest::ScopedEnv flag("KIVORA_GLIMRA_TRACKING", std::nullopt);
    ServerSetup setup;
    // The start-up waits only 200 ms for the calibration, while the blocked board holds the
    // transfer back for as long as the test wants.
    setup.loadTestModule(200);
    LogCapture logs;
    setup.startBlocked = true;
    // Held by pointer so that the test can destroy the server at a chosen point, while the board's
    // setup still exists.
    auto server = std::make_unique<ServicesServer>(setup.parts);
    ASSERT_TRUE(kvtest::waitFor([&] { return logs.contains("timeout waiting for calibration file event"); }));
    // The start-up goes on after the timeout and still reports the cameras as initialized, only
    // without a module.
    ASSERT_TRUE(kvtest::waitFor([&] { return setup.board->camerasInitialized.load(); }));
    EXPECT_EQ(server->getTracking(), nullptr);
    // The transfer must be released before the server is destroyed. The shutdown joins the
    // download, which would otherwise wait in FakeBoard::FileTransfer() without end.
    setup.board->blocked = false;
    EXPECT_TRUE(kvtest::waitFor([&] { return setup.board->sawKind(11); }));
    server.reset();  // joins the start-up and its download
}

}  // namespace
