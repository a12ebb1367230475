// The camera diagnostics dialog's imager records against the scripted fake
// server, which leaves one camera's imager read unanswered: that camera
// keeps its settings (no record is sent for it, now or at close), the
// others run at exposure 54.0 with their other fields as read and get
// their own records back at close, as the server's request log shows.
#include "FakeServer.h"
#include "GuiTestKit.h"
#include "KvCameraDiagnostics/KvCameraDiagnosticsDlg.h"
#include "KvVexalBase/TrackingRecords.h"
#include "TestSupport.h"
#include "ViewerGuiSupport.h"
#include "ViewerServer.h"

#include <gtest/gtest.h>

#include <wx/weakref.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace kivora::viewers;
using namespace std::chrono_literals;

namespace {

constexpr int kUnanswered = 2;

// The record the server holds for a camera: every field its own.
mvr::CameraImagerRecord serversRecord(int camera)
{
    mvr::CameraImagerRecord r;
    std::memset(&r, 0, sizeof r);
    r.positionCode = camera;
    r.illuminationEnabled = 1;
    r.illumination = 7.5 + camera;
    r.exposure = 100.0 + camera;
    r.threshold = 140.0 + camera;
    r.shutterDelay = 30 + camera;
    r.rotationDegrees = 90.0 * camera;
    r.framesPerSecond = 100 + camera;
    return r;
}

mvr::CameraImagerRecord recordOf(const clienttest::FakeServer::Request& request)
{
    mvr::CameraImagerRecord r{};
    std::memcpy(&r, request.payload.data(), std::min(sizeof r, request.payload.size()));
    return r;
}

struct Sent {
    int camera;
    double exposure;
};

std::vector<Sent> imagerSets(clienttest::FakeServer& server)
{
    std::vector<Sent> sent;
    for (const auto& request : server.requests(mvr::C2S_SET_CAMERA_IMAGER)) {
        const mvr::CameraImagerRecord r = recordOf(request);
        sent.push_back({r.positionCode, r.exposure});
    }
    return sent;
}

TEST(CameraDiagnosticsImagers, ACameraWhoseRecordCannotBeReadKeepsItsSettingsAndTheOthersComeBack)
{
    clienttest::FakeServer server;
    server.setScript([](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
        if (m.messageId == mvr::C2S_GET_SERVER_READY) {
            const mvr::ReadyFlags ready{1, 1, 1, 1};
            s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
            return true;
        }
        if (m.messageId == mvr::C2S_GET_CAMERA_IMAGER) {
            int32_t camera = -1;
            std::memcpy(&camera, m.payload, sizeof camera);
            if (camera == kUnanswered)
                return true;  // dropped: the read times out
            const mvr::CameraImagerRecord r = serversRecord(camera);
            s.reply(socket, m, mvr::S2C_CAMERA_IMAGER, &r, sizeof r);
            return true;
        }
        // The tick's questions get empty answers, so that it runs at its pace.
        static const std::map<uint32_t, uint32_t> kTickAnswers = {
            {mvr::C2S_GET_SYSTEM_SERIAL, mvr::S2C_SERIAL_NUMBER},
            {mvr::C2S_GET_STYLUS_SERIAL, mvr::S2C_SERIAL_NUMBER},
            {mvr::C2S_GET_STYLUS_POSE, mvr::S2C_STYLUS_POSE},
            {mvr::C2S_GET_GLASSES_POSE, mvr::S2C_GLASSES_POSE},
            {mvr::C2S_GET_SECONDARY_POSE, mvr::S2C_SECONDARY_POSE},
            {mvr::C2S_GET_STYLUS_TRACKABLE, mvr::S2C_CAMERA_TRACKABLES},
            {mvr::C2S_GET_GLASSES_TRACKABLE, mvr::S2C_CAMERA_TRACKABLES},
            {mvr::C2S_GET_SECONDARY_TRACKABLE, mvr::S2C_CAMERA_TRACKABLES},
            {mvr::C2S_GET_TRACKING_DATA, mvr::S2C_TRACKING_DATA},
            {mvr::C2S_GET_USING_SECONDARY_INPUT, mvr::S2C_USING_SECONDARY_INPUT},
        };
        if (const auto answer = kTickAnswers.find(m.messageId); answer != kTickAnswers.end()) {
            s.reply(socket, m, answer->second, nullptr, 0);
            return true;
        }
        return false;
    });
    ASSERT_TRUE(server.start());
    cameraDiagnosticsOptions().readySettle = [] {};
    kvtest::ScopedEnv noFlagVariable{"KIVORA_ACQUISITION_IMAGES", std::nullopt};
    kvtest::ModalRecorder recorder;
    // The imager read the fake server leaves unanswered ends soon.
    viewertest::ClientFactoryScope clients(viewertest::quietClientTiming(200));
    wxWeakRef<wxDialog> alive = new KvCameraDiagnosticsDlg(nullptr);
    auto* dialog = static_cast<KvCameraDiagnosticsDlg*>(alive.get());
    viewertest::showDialog(*dialog);
    ASSERT_NE(dialog->client(), nullptr);

    // The ready set-up: three records read and each sent back raised.
    ASSERT_TRUE(kvtest::pumpUntil([&] { return imagerSets(server).size() >= 3; }, 20s));
    EXPECT_EQ(server.requests(mvr::C2S_GET_CAMERA_IMAGER).size(), 4u);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(dialog->imagerSaved(c), c != kUnanswered) << c;
    const auto raised = server.requests(mvr::C2S_SET_CAMERA_IMAGER);
    ASSERT_EQ(raised.size(), 3u);
    const int others[3] = {0, 1, 3};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(others[i]);
        const mvr::CameraImagerRecord sent = recordOf(raised[i]);
        const mvr::CameraImagerRecord read = serversRecord(others[i]);
        EXPECT_EQ(sent.positionCode, others[i]);
        EXPECT_EQ(sent.exposure, 54.0);
        EXPECT_EQ(sent.threshold, read.threshold);
        EXPECT_EQ(sent.illumination, read.illumination);
        EXPECT_EQ(sent.shutterDelay, read.shutterDelay);
        EXPECT_EQ(sent.rotationDegrees, read.rotationDegrees);
        EXPECT_EQ(sent.framesPerSecond, read.framesPerSecond);
    }

    // At close the three records go back as they were read; the camera
    // that was never read gets nothing.
    dialog->Close(true);
    ASSERT_TRUE(kvtest::pumpUntil([&] { return !alive; }));
    ASSERT_TRUE(kvtest::waitFor([&] { return imagerSets(server).size() >= 6; }));
    const auto all = server.requests(mvr::C2S_SET_CAMERA_IMAGER);
    ASSERT_EQ(all.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(others[i]);
        const mvr::CameraImagerRecord back = recordOf(all[3 + i]);
        const mvr::CameraImagerRecord read = serversRecord(others[i]);
        EXPECT_EQ(std::memcmp(&back, &read, sizeof back), 0);
    }
    EXPECT_TRUE(recorder.shown().empty());
    cameraDiagnosticsOptions() = CameraDiagnosticsOptions{};
}

}  // namespace
