// The screens' test program: its application, the model's options and the
// shared fixture of ScreenTestSupport.h.
#include "ScreenTestSupport.h"

#include "KvClientBase/VexalClient.h"
#include "Platform/Environment/Environment.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <vector>

namespace screentest {

namespace {

// The maker's display the readiness check finds.
constexpr const char* kMakerDisplay =
    "1|\\\\.\\DISPLAY2|Mesa|KVR|Kivora Display|KV-0001|HDMI|0|0|1280|720|120";

// Built on first use and kept for the whole run. The application's creation sets the fake display
// list before it first calls this, so the list is in place when the loaders are made.
cptest::Loaders& loaders()
{
    static cptest::Loaders instance(true, true);
    return instance;
}

} // namespace

// OpenGL returns the bottom row first and wxImage wants the top row first, so the rows are copied
// in reverse: with a height of 720, image row 0 comes from row 719.
wxImage readBackBuffer(const wxSize& size)
{
    glFinish();
    wxImage image(size.GetWidth(), size.GetHeight());
    const size_t row = size_t(size.GetWidth()) * 3;
    std::vector<uint8_t> rows(row * size.GetHeight());
    // With the default alignment of 4, a width of 101 pixels would give rows of 304 bytes instead
    // of 303, slanting the picture and overrunning the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, size.GetWidth(), size.GetHeight(), GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    for (int y = 0; y < size.GetHeight(); ++y)
        std::memcpy(image.GetData() + size_t(y) * row, rows.data() + size_t(size.GetHeight() - 1 - y) * row,
                    row);
    return image;
}

kvtest::ManualClock& manualClock()
{
    static kvtest::ManualClock instance;
    return instance;
}

// Bound to the path of the library that the loaders use, so the controls act on the same copy as
// the model.
cptest::FakeSdkControls& fakeSdk()
{
    static cptest::FakeSdkControls controls(loaders().sdk->libraryPath());
    return controls;
}

// Static because it runs in the initialiser of the server member, while the fixture is still being
// built.
clienttest::FakeServer::Options ScreenTest::serverOptions()
{
    clienttest::FakeServer::Options options;
    options.clock = &manualClock();
    return options;
}

void ScreenTest::SetUp()
{
    cptest::writeSettings(cptest::settingsXml(true, true, m_buttonMap, "en"));
    // Set before the server starts, so that no request arrives without the script. It captures the
    // fixture, so the server must be stopped before the fixture goes, as TearDown does.
    server.setScript([this](clienttest::FakeServer& s, const mvr::IpcMessage& request, int socket) {
        return answer(s, request, socket);
    });
    ASSERT_TRUE(server.start());
    // Called for its effect: the first call in the process creates the model, by now with the
    // settings written and the server running.
    model();
    frame = new wxFrame(nullptr, wxID_ANY, "Kivora Control Panel", wxDefaultPosition, wxSize(400, 300));
    frame->Show();
}

void ScreenTest::TearDown()
{
    for (wxWindow* window : wxTopLevelWindows)
        window->Destroy();
    // Destroy only marks a top-level window for deletion; the windows leave the list as events are
    // pumped. The server stops after that, so windows can still reach it while closing.
    kvtest::pumpUntil([] { return wxTopLevelWindows.empty(); });
    server.stop();
}

// True means the request is dealt with, even when no reply was sent; false leaves it to the fake
// server's own handling.
bool ScreenTest::answer(clienttest::FakeServer& s, const mvr::IpcMessage& request, int socket)
{
    using namespace mvr;
    switch (request.messageId) {
    case C2S_GET_SERVER_READY: {
        const ReadyFlags ready{1, 1, 1, 1};
        s.reply(socket, request, S2C_SERVER_READY, &ready, sizeof ready);
        return true;
    }
    case C2S_GET_STYLUS_POSE:
    case C2S_GET_GLASSES_POSE: {
        uint8_t state[kStylusStateRecordSize] = {};
        const int32_t valid = 1;
        std::memcpy(state + kStylusStateValidOffset, &valid, sizeof valid);
        state[kStylusButtonCountOffset] = 3;
        const uint32_t bits = answers.buttonBits.load();
        std::memcpy(state + kStylusButtonBitsOffset, &bits, sizeof bits);
        const bool stylus = request.messageId == C2S_GET_STYLUS_POSE;
        // Both poses are served from one record: the stylus gets all of it, the glasses only the
        // first kPoseRecordSize bytes.
        s.reply(socket, request, stylus ? S2C_STYLUS_POSE : S2C_GLASSES_POSE, state,
                stylus ? sizeof state : kPoseRecordSize);
        return true;
    }
    case C2S_GET_STYLUS_LED:
    case C2S_GET_STYLUS_MOTOR: {
        uint8_t record[kStylusLedRecordSize] = {};
        const int32_t valid = 1;
        std::memcpy(record + 4, &valid, sizeof valid);
        s.reply(socket, request, request.messageId == C2S_GET_STYLUS_LED ? S2C_STYLUS_LED : S2C_STYLUS_MOTOR,
                record, sizeof record);
        return true;
    }
    case C2S_GET_SYSTEM_SERIAL:
    case C2S_GET_STYLUS_SERIAL: {
        // Claimed but not answered, so the client gets no serial number at all, which is not the
        // same as an empty one.
        if (!answers.serials.load())
            return true;
        SerialNumberRecord record{};
        const std::string& text =
            request.messageId == C2S_GET_SYSTEM_SERIAL ? answers.systemSerial : answers.stylusSerial;
        std::snprintf(record.text, sizeof record.text, "%s", text.c_str());
        s.reply(socket, request, S2C_SERIAL_NUMBER, &record, sizeof record);
        return true;
    }
    case C2S_GET_SERVER_INFO:
        // Inverted on purpose: with serverInfo set this gives false and the server answers by
        // itself; with it cleared the request is swallowed.
        return !answers.serverInfo.load();
    case C2S_REFRESH_XML_SETTINGS:
        s.reply(socket, request, S2C_REFRESH_XML_SETTINGS_ACK, request.payload, request.payloadSize);
        return true;
    default:
        return false;
    }
}

void ScreenTest::waitForImageChannel()
{
    ControlPanelModel::SystemClientHandle handle = nullptr;
    ASSERT_TRUE(model().getSystemClient(handle));
    // A handler that does nothing, needed only because adding one succeeds, with 0, once the
    // channel is open.
    SystemClientEvents::AcquiredImageEventHandler probe(this, [](void*, const auto&) {});
    EXPECT_TRUE(
        kvtest::waitFor([&] { return model().systemClient().addAcquiredImageHandler(handle, &probe) == 0; }));
    model().systemClient().removeAcquiredImageHandler(handle, &probe);
    // Both stream requests must be in the log before it is cleared, or a late one would be counted
    // among those of the screen under test.
    EXPECT_TRUE(waitForRequests(mvr::C2S_SET_CAMERA_IMAGE_STREAM, 2));
    server.clearRequests();
}

// Counts from the last clearing of the log, and more than n requests also satisfy it.
bool ScreenTest::waitForRequests(uint32_t id, size_t n)
{
    return kvtest::waitFor([&] { return server.requests(id).size() >= n; });
}

} // namespace screentest

// The screens run inside the application's message loop, from the
// program's folder (where the layouts and pictures are).
KVTEST_GUI_APP(
    []() -> wxApp* {
        // A client that finds no server would start one from this folder.
        static kvtest::TempDir noServerProgram;
        kivora::platform::setEnv("KIVORA_VEXAL_SERVER_DIRECTORY", noServerProgram.path());
        kivora::platform::setEnv("KV_FAKE_SDK_DISPLAYS", screentest::kMakerDisplay);
        ControlPanelModel::Options options = screentest::loaders().options(3);
#ifdef KV_CP_SYSTEM_CLOCK
        // Against the real server the screens wait as they do in use: the
        // server's readiness and its image channel take real time.
        options.clock = &kivora::Clock::system();
#else
        options.clock = &screentest::manualClock();
#endif
        // Must come before the first use of the model's instance, which SetUp makes, as the
        // instance is created with these options.
        ControlPanelModel::setInstanceOptions(options);
        return new wxApp;
    },
    [] {
        // Log messages go to the error stream; the default target of a GUI program would show them
        // in a message box and hold up the run.
        wxLog::SetActiveTarget(new wxLogStderr);
        wxInitAllImageHandlers();
        wxXmlResource::Get()->InitAllHandlers();
        // The layouts are loaded by a relative path, so the folder has to be set first, and the
        // image and resource handlers registered before anything is built from them.
        wxSetWorkingDirectory(KV_CP_PROGRAM_DIR);
        wxXmlResource::Get()->LoadAllFiles("Media/ControlPanel");
    });
