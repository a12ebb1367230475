#include "ViewerServer.h"

#include "KvClientBase/ServerServiceControl.h"
#include "KvServerBase/Board/ServerBfinMessenger.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/Tracking/ModuleTracking.h"
#include "KvVexalBase/CameraNumbering.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/VexalEvents.h"

#include <filesystem>
#include <thread>

namespace viewertest {

using namespace std::chrono_literals;

// Illumination and exposure grow with the position code, so a record can be told by its values:
// code 2 starts with illumination 10 and exposure 122.
CameraTracking::CameraTracking()
{
    for (const mvr::CameraNumbering& camera : mvr::cameraNumberings()) {
        mvr::CameraImagerRecord& r = m_imagers[size_t(camera.positionCode)];
        r = mvr::CameraImagerRecord{};
        r.positionCode = camera.positionCode;
        r.illumination = 8.0 + camera.positionCode;
        r.exposure = 120.0 + camera.positionCode;
        r.threshold = 150.0;
        r.shutterDelay = 3;
    }
}

// Until this call, sets are stored but not posted. Attaching therefore reports every camera once,
// which hands the server whatever the records hold by then.
void CameraTracking::attach(mvr::VexalEventHandler* server)
{
    m_server = server;
    for (int code = 0; code < mvr::kCameraCount; ++code)
        report(code);
}

void CameraTracking::SetCameraImager(bool stylusCamera, bool leftCamera, const mvr::CameraImagerRecord& record)
{
    FakeTracking::SetCameraImager(stylusCamera, leftCamera, record);
    const int code = mvr::cameraPositionCode(stylusCamera, leftCamera);
    {
        // The lock has its own scope because report() takes the same non-recursive mutex; calling
        // it with the lock held would deadlock.
        std::lock_guard lock(m_imagerMutex);
        m_imagers[size_t(code)] = record;
        // The slot's own code replaces the one in the caller's record, so a record filed under a
        // camera names that camera.
        m_imagers[size_t(code)].positionCode = code;
        ++m_sets;
    }
    report(code);
}

void CameraTracking::GetCameraImager(bool stylusCamera, bool leftCamera, mvr::CameraImagerRecord& record)
{
    std::lock_guard lock(m_imagerMutex);
    record = m_imagers[size_t(mvr::cameraPositionCode(stylusCamera, leftCamera))];
}

mvr::CameraImagerRecord CameraTracking::imagerOfClientCamera(int camera)
{
    std::lock_guard lock(m_imagerMutex);
    // Records are stored by position code, not by client index, hence the lookup. The index must
    // be one the lookup knows, since its result is dereferenced unchecked.
    return m_imagers[size_t(mvr::cameraByClientIndex(camera)->positionCode)];
}

size_t CameraTracking::imagerSets()
{
    std::lock_guard lock(m_imagerMutex);
    return m_sets;
}

void CameraTracking::report(int code)
{
    if (!m_server)
        return;
    auto message = std::make_unique<mvr::IpcMessage>();
    message->clear();
    message->messageId = uint32_t(
        mvr::cameraRecordId(mvr::cameraByPositionCode(code)->recordNumber, mvr::TRACKING_RECORD_CAMERA_IMAGER));
    {
        // Only the copy is made under the lock; the event is posted after it is released.
        std::lock_guard lock(m_imagerMutex);
        std::memcpy(message->payload, &m_imagers[size_t(code)], sizeof(mvr::CameraImagerRecord));
    }
    m_server->postEvent(mvr::GlimraOfMarlixesEvent(*message));
}

namespace {

class TestServer : public mvr::VexalServer {
public:
    TestServer(const std::string& boardAddress, mvr::VexalServerParts parts)
        : mvr::VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", boardAddress, 7772, false, std::move(parts))
    {
    }
    // Quitting here, while the object is still a TestServer, lets a shutdownHook() call reach the
    // empty override. From the base destructor it would reach the base version.
    ~TestServer() override { quit(); }
    void shutdownHook() override {}
};

// Each of the four bytes must be non-zero, whatever its value: 0x01010101 passes, 0x00010101 fails
// on its top byte.
bool allReady(uint32_t flags)
{
    for (int byte = 0; byte < 4; ++byte) {
        if (((flags >> (8 * byte)) & 0xFF) == 0)
            return false;
    }
    return true;
}

}  // namespace

mvr::VexalClientTiming fastClientTiming(int longRequestWaitMs)
{
    mvr::VexalClientTiming timing;
    timing.startupMutexWaitMs = 2000;
    timing.startupRetryPauseMs = 10;
    timing.startupEventWaitMs = 200;
    timing.startupAttempts = 2;
    timing.pollPeriodMs = 20;
    timing.pingSilenceMs = 10 * 60 * 1000;
    timing.pingEnabledPeriodMs = 100;
    timing.longRequestWaitMs = longRequestWaitMs;
    return timing;
}

mvr::VexalClientTiming quietClientTiming(int requestWaitMs)
{
    mvr::VexalClientTiming timing = fastClientTiming();
    // Replaces the 100 ms period taken over from fastClientTiming(); the long request wait stays
    // at its default of 90000 ms.
    timing.pingEnabledPeriodMs = 60 * 60 * 1000;
    timing.requestWaitMs = requestWaitMs;
    return timing;
}

// A step that fails sets m_error and returns with m_ok still false. The server and handler
// pointers may then be null, so check ok() before using server() or handler().
ViewerServer::ViewerServer(const Options& options)
{
    // The settings file in use, which clients ask the server to reload.
    if (const char* profile = std::getenv("UserProfile")) {
        std::filesystem::create_directories(std::string(profile) + "/Kivora");
        kvtest::writeFile(std::string(profile) + "/Kivora/Settings.xml", "<Settings></Settings>");
    }
    m_tracking = std::make_unique<CameraTracking>();
    m_tracking->secondaryInUse = options.secondaryInUse;
    if (!m_sim.start()) {
        m_error = "board simulator: " + m_sim.lastError();
        return;
    }
    mvr::VexalServerParts parts = mvr::defaultServerParts();
    if (options.boardFtp) {
        // Folder and login are copied into the lambdas, which may run after the caller's options
        // are gone. Without a login the folder is ignored.
        const std::string root = options.boardFileRoot;
        m_sim.configure([root](kvsim::BoardState& s) { s.fileRoot = root; });
        const mvr::BoardLogin login = *options.boardFtp;
        parts.boardMessenger = [login](const std::string& address, int, mvr::VexalServer& owner,
                                       mvr::ServerStylusState* stylus, mvr::ServerFennaState* fenna,
                                       unsigned char* boardLinkUp) -> std::unique_ptr<mvr::ServerBoardMessenger> {
            mvr::BfinMessenger::Options o;
            o.fileTransfer.ftp = login;
            return std::make_unique<mvr::ServerBfinMessenger>(address, owner, stylus, fenna, boardLinkUp, o);
        };
    }
    parts.settingsPath = m_dir.file("kvtracker_settings.xml");
    kvtest::writeFile(parts.settingsPath, "<KVTRACKER_PARAMETERS></KVTRACKER_PARAMETERS>");
    CameraTracking* module = m_tracking.get();
    std::atomic<bool>* started = &m_started;
    // The captured raw pointers must outlive the server, which the member order and the destructor
    // ensure. The started flag is set last, so whoever sees it knows that the module is published,
    // the imager records are posted and the server info is built.
    parts.startTracking = [module, started](const mvr::TrackingStartContext& context) {
        while (context.boardMessenger && !context.boardMessenger->isBoardReady()) {
            // Lets a server that is shutting down end this wait even if the board never gets
            // ready.
            if (context.stopping())
                return;
            std::this_thread::sleep_for(20ms);
        }
        context.publish(std::make_unique<mvr::ModuleTracking>(nullptr, module));
        mvr::ServerMessageHandler* handler = context.server->getMessageHandler();
        module->attach(context.server);
        handler->RefreshVersionCollection();
        handler->buildServerInfo(true);
        if (context.boardMessenger)
            context.boardMessenger->setCamerasInitialized(true);
        *started = true;
    };
    m_server = std::make_unique<TestServer>("127.0.0.1", std::move(parts));
    m_handler = dynamic_cast<mvr::IpcMsgHandlerServer*>(m_server->getMessageHandler());
    if (!m_handler) {
        m_error = "no client message handler";
        return;
    }
    // The board becomes ready once a client has turned stylus tracking on;
    // a first client sees the server through to all four ready bytes.
    std::unique_ptr<mvr::VexalClient> first;
    const bool connected = kvtest::waitFor(
        [&] {
            // Each attempt uses a new client, built before the failed one is destroyed.
            first = std::make_unique<mvr::VexalClient>("ServerCheck", "", m_dir.file("check.kvl"), "ServerCheck", "",
                                                       "KVTrackingServer.exe", "VexalIpc", false, fastClientTiming(),
                                                       std::make_shared<mvr::NoServerService>());
            mvr::VersionEntry serverVersion{}, clientVersion{};
            std::string error;
            return first->Start(serverVersion, clientVersion, error);
        },
        60s);
    if (!connected) {
        m_error = "the first client did not connect";
        return;
    }
    mvr::VersionCollection versions{};
    const bool ready = kvtest::waitFor(
        [&] {
            uint32_t flags = 0;
            // The order matters: no request goes out before tracking has started, and the flags
            // are read only after a successful answer.
            return m_started.load() && first->getVersionCollection(versions) && first->getServerReady(flags) &&
                   allReady(flags);
        },
        60s);
    // The client must go before the wait below, which would otherwise run its full 30 s and fail.
    // Tests thus begin with no client connected.
    first.reset();
    if (!ready) {
        m_error = "the server did not report ready";
        return;
    }
    if (!kvtest::waitFor([&] { return m_handler->clientCount() == 0; }, 30s)) {
        m_error = "the first client did not leave";
        return;
    }
    m_ok = true;
}

ViewerServer::~ViewerServer()
{
    // The server goes first, while the simulator and the tracking object it uses still exist. Left
    // to member destruction, it would outlast the simulator's stop.
    m_server.reset();
    m_sim.stop();
}

bool ViewerServer::store(int recordId, const Bytes& payload)
{
    // The server turns stored records by the display pitch: none here.
    m_handler->setPitchTracking(false);
    m_handler->setPitchDegrees(0.0);
    auto message = std::make_unique<mvr::IpcMessage>();
    message->clear();
    message->messageId = static_cast<uint32_t>(recordId);
    // A payload longer than the message is cut to fit; after a shorter one the rest stays as
    // clear() left it.
    std::memcpy(message->payload, payload.data(), std::min(payload.size(), sizeof message->payload));
    return m_handler->storeTrackingDataItemChecked(*message);
}

bool ViewerServer::storePose(int storeTarget, const Bytes& pose)
{
    return store(mvr::trackingPoseRecordId(storeTarget), pose);
}

bool ViewerServer::storeTrackables(int storeTarget, const Bytes& record)
{
    return store(mvr::trackingMarkersRecordId(storeTarget), record);
}

bool ViewerServer::storeTrackingData(const Bytes& block)
{
    return store(mvr::TRACKING_RECORD_BLOBS, block);
}

void ViewerServer::setSerials(const std::string& system, const std::string& lcd)
{
    mvr::SerialNumberRecord s{}, l{}, stylus{};
    // Text too long for the field is cut and still null-terminated. The stylus serial is passed on
    // zeroed.
    std::snprintf(s.text, sizeof s.text, "%s", system.c_str());
    std::snprintf(l.text, sizeof l.text, "%s", lcd.c_str());
    m_handler->setSerialNumbers(s, l, stylus);
}

bool ViewerServer::sendImage(int camera, const Bytes& pixels, int width, int height)
{
    const auto senders = m_server->cameraImageServersCopy();
    const auto found = senders.find(camera);
    // A missing or null sender gives false.
    return found != senders.end() && found->second &&
           found->second->sendImage(pixels.data(), width, height, 1, camera, 0.25 * camera, 0);
}

Bytes trackingBlock(int cameras)
{
    Bytes block(mvr::kTrackingDataRecordSize, 0);
    // All four regions are written whatever the camera count, because a zeroed block would lack
    // the no-quad mark.
    for (int c = 0; c < 4; ++c)
        setRegionRect(block, c, 0, 0, 0, 0);
    put<int32_t>(block, 34348, cameras);
    return block;
}

// Takes the corners as x, y pairs but stores four x values, then four y values. For camera 1,
// corner 2, xy[4] goes to 8496 + 8436 + 8 = 16940 and xy[5] to 16956. Writing corner 0 replaces
// the no-quad mark.
void setRegionQuad(Bytes& block, int camera, const std::array<float, 8>& xy)
{
    const size_t base = 8496 * size_t(camera);
    for (int k = 0; k < 4; ++k) {
        put<float>(block, base + 8436 + 4 * size_t(k), xy[size_t(2 * k)]);
        put<float>(block, base + 8452 + 4 * size_t(k), xy[size_t(2 * k + 1)]);
    }
}

void setRegionRect(Bytes& block, int camera, float x, float y, float w, float h)
{
    const size_t base = 8496 * size_t(camera);
    // This value in the first corner's x marks the quad as absent; the other corners keep their
    // old values.
    put<float>(block, base + 8436, -10000.0f);
    put<float>(block, base + 8472, x);
    put<float>(block, base + 8476, y);
    put<float>(block, base + 8480, w);
    put<float>(block, base + 8484, h);
}

Bytes trackables()
{
    return Bytes(mvr::kCameraTrackablesRecordSize, 0);
}

void setMarker(Bytes& record, int item, int camera, float x, float y, bool valid)
{
    // Items are 352 bytes apart and cameras 56 within an item: item 1 starts at 356, and its
    // camera 2 has the seen flag at 500, x at 512 and y at 516. Items must stay below 30, as item
    // 30 would start on the count at 10564.
    const size_t base = 4 + 352 * size_t(item);
    record[base] = valid ? 1 : 0;
    put<int32_t>(record, base + 4, item);
    record[base + 32 + 56 * size_t(camera)] = 1;
    put<float>(record, base + 44 + 56 * size_t(camera), x);
    put<float>(record, base + 48 + 56 * size_t(camera), y);
    int32_t used = 0;
    std::memcpy(&used, record.data() + 10564, 4);
    // The count only grows and covers gaps: setting item 5 alone makes it 6, and setting item 2
    // afterwards leaves it at 6.
    put<int32_t>(record, 10564, std::max(used, item + 1));
}

Bytes poseRecord(float x, float y, float z, float roll, float pitch, float yaw)
{
    Bytes b(104, 0);
    // Indices 0, 5, 10 and 15 are the diagonal, giving a 4x4 identity matrix from offset 4.
    for (int i = 0; i < 16; ++i)
        put<float>(b, 4 + 4 * size_t(i), (i % 5 == 0) ? 1.0f : 0.0f);
    // Offsets 16, 32 and 48 are matrix elements 3, 7 and 11, the last column in row order. The
    // angles are stored only after the matrix, whose rotation part stays identity even when they
    // are not zero.
    put<float>(b, 16, x);
    put<float>(b, 32, y);
    put<float>(b, 48, z);
    put<float>(b, 68, roll);
    put<float>(b, 72, pitch);
    put<float>(b, 76, yaw);
    put<float>(b, 80, 0.5f);
    put<double>(b, 88, 1.0);
    return b;
}

}  // namespace viewertest
