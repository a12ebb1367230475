// The screens' tests: the process-wide model over the fake SDK core (with
// the maker's display at (0, 0), 1280 x 720), the real system client and
// the program's manual clock; a fake tracking server that answers what the
// screens ask (readiness, stylus, LED and motor states, serial numbers)
// from values the test sets; and a main frame to parent the screens.
#pragma once

#include "ControlPanel/ControlPanelModel.h"

#include "ControlPanelTestSupport.h"
#include "FakeServer.h"
#include "GuiTestKit.h"
#include "ManualClock.h"

#include "KvVexalBase/IpcRecords.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/image.h>

#include <GL/gl.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace screentest {

// The clock of the process-wide model.
kvtest::ManualClock& manualClock();
// The stand-in core's own controls.
cptest::FakeSdkControls& fakeSdk();

// The fake server's answers.
struct Answers {
    std::atomic<uint32_t> buttonBits{0};
    std::atomic<bool> serials{true};
    // Unanswered, the client never opens its image channel.
    std::atomic<bool> serverInfo{true};
    std::string systemSerial = "VS-20240117-0042";
    std::string stylusSerial = "ST-77031";
};

// The back buffer of the current GL context, top row first.
wxImage readBackBuffer(const wxSize& size);
// What a canvas draws now: current, rendered, read back (no swap). Mesa
// under Xvfb stops presenting a canvas's texture once the screen was read
// before its first upload, so the screens' tests read what a canvas draws
// rather than the screen.
template <typename Canvas> wxImage rendered(Canvas& canvas)
{
    if (!canvas.IsShownOnScreen() || !canvas.SetCurrent(canvas.context()))
        return wxImage();
    glViewport(0, 0, canvas.GetClientSize().GetWidth(), canvas.GetClientSize().GetHeight());
    canvas.Render();
    return readBackBuffer(canvas.GetClientSize());
}

// One request's payload field.
template <typename T> T field(const clienttest::FakeServer::Request& request, size_t offset)
{
    T value{};
    if (request.payload.size() >= offset + sizeof value)
        std::memcpy(&value, request.payload.data() + offset, sizeof value);
    return value;
}

class ScreenTest : public ::testing::Test {
protected:
    // The button map of the settings file ("first=.. second=.. third=..").
    explicit ScreenTest(std::string buttonMap = "first=\"0\" second=\"1\" third=\"2\"")
        : m_buttonMap(std::move(buttonMap))
    {
    }

    void SetUp() override;
    void TearDown() override;

    bool answer(clienttest::FakeServer& server, const mvr::IpcMessage& request, int socket);

    // The requests of one id, as the server's log has them.
    std::vector<clienttest::FakeServer::Request> requests(uint32_t id) { return server.requests(id); }
    // Waits until the server has `n` requests of the id.
    bool waitForRequests(uint32_t id, size_t n);

    ControlPanelModel& model() { return ControlPanelModel::getInstance(); }
    // The client opens its image channel once the server reported ready;
    // until then no image handler can be added. Waits until one can (a
    // handler of the test's, removed again, and the server's log cleared),
    // so that a screen's first attempt succeeds on the manual clock.
    void waitForImageChannel();

    Answers answers;
    clienttest::FakeServer server{serverOptions()};
    wxFrame* frame = nullptr;

private:
    static clienttest::FakeServer::Options serverOptions();
    std::string m_buttonMap;
};

} // namespace screentest
