// The tracking server as the viewer programs meet it, in the test process:
// the product server object (listener on 50010, client message handler,
// board link) linked to the board simulator on 127.0.0.1:7772, with a
// tracking stand-in that keeps the cameras' imager settings and reports
// them back as the tracking module does. It reports all four ready bytes.
// Tracking records are filed into it the way the tracking module's results
// reach it; camera images go through its image senders.
#pragma once

#include "BoardSimulator/BoardSimulator.h"
#include "FakeTracking.h"
#include "KvClientBase/VexalClient.h"
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvServerBase/VexalServer.h"
#include "KvVexalBase/TFtp.h"
#include "KvVexalBase/TrackingRecords.h"
#include "TestSupport.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace viewertest {

using Bytes = std::vector<uint8_t>;

// The cameras' imager settings as the tracking module keeps them.
class CameraTracking : public fake::FakeTracking {
public:
    CameraTracking();
    void attach(mvr::VexalEventHandler* server);
    void SetCameraImager(bool stylusCamera, bool leftCamera, const mvr::CameraImagerRecord& record) override;
    void GetCameraImager(bool stylusCamera, bool leftCamera, mvr::CameraImagerRecord& record) override;
    // The record of a client camera index (0, 1 glasses, 2, 3 stylus).
    mvr::CameraImagerRecord imagerOfClientCamera(int camera);
    // Sets made so far.
    size_t imagerSets();
    bool secondaryInUse = true;
    bool GetUsingSecondaryInputDevice() override { return secondaryInUse; }

private:
    void report(int code);
    std::mutex m_imagerMutex;
    std::array<mvr::CameraImagerRecord, mvr::kCameraCount> m_imagers{};
    mvr::VexalEventHandler* m_server = nullptr;
    size_t m_sets = 0;
};

class ViewerServer {
public:
    struct Options {
        bool secondaryInUse = true;
        // The board's FTP login for its file transfers (the board's logs)
        // and the folder the board serves them from; none: the product's.
        std::optional<mvr::BoardLogin> boardFtp;
        std::string boardFileRoot;
    };
    ViewerServer() : ViewerServer(Options{}) {}
    explicit ViewerServer(const Options& options);
    ~ViewerServer();

    // Whether the start-up above went through (the server reported ready).
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

    mvr::VexalServer& server() { return *m_server; }
    mvr::IpcMsgHandlerServer& handler() { return *m_handler; }
    CameraTracking& tracking() { return *m_tracking; }
    kvsim::BoardSimulator& board() { return m_sim; }
    const kvtest::TempDir& dir() const { return m_dir; }

    // Files a record the way the tracking module's results reach the server.
    bool store(int recordId, const Bytes& payload);
    bool storePose(int storeTarget, const Bytes& pose);
    bool storeTrackables(int storeTarget, const Bytes& trackables);
    bool storeTrackingData(const Bytes& block);
    void setSerials(const std::string& system, const std::string& lcd);

    // Sends a grey image through the server's sender of each camera; false
    // while the senders are not there.
    bool sendImage(int camera, const Bytes& pixels, int width, int height);

private:
    kvtest::TempDir m_dir;
    kvsim::BoardSimulator m_sim;
    std::unique_ptr<CameraTracking> m_tracking;  // outlives the server
    std::atomic<bool> m_started{false};
    std::unique_ptr<mvr::VexalServer> m_server;
    mvr::IpcMsgHandlerServer* m_handler = nullptr;
    bool m_ok = false;
    std::string m_error;
};

// Fast waits for the viewers' clients in the tests; the long request wait
// (support data) as given.
mvr::VexalClientTiming fastClientTiming(int longRequestWaitMs = 90000);
// The same, with a client that never asks the server whether to ping (so
// every request a server logs is one its user made), and requests that
// wait `requestWaitMs` for their answers.
mvr::VexalClientTiming quietClientTiming(int requestWaitMs = 1000);

// Records of the tracking module, built field by field.
template <typename T> void put(Bytes& b, size_t offset, const T& v)
{
    std::memcpy(b.data() + offset, &v, sizeof v);
}
// A tracking data block of four cameras; each camera record's region is
// the rectangle (x, y, w, h) (no quad).
Bytes trackingBlock(int cameras = 4);
void setRegionQuad(Bytes& block, int camera, const std::array<float, 8>& xy);
void setRegionRect(Bytes& block, int camera, float x, float y, float w, float h);
// A trackables record with marker m seen by camera c at (x, y).
Bytes trackables();
void setMarker(Bytes& record, int item, int camera, float x, float y, bool valid = true);
// A glasses or secondary pose record (104 bytes) at location (x, y, z) and
// roll, pitch, yaw.
Bytes poseRecord(float x, float y, float z, float roll, float pitch, float yaw);

}  // namespace viewertest
