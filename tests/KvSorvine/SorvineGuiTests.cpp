// The engineering console's window under Xvfb against the scripted fake
// server and its request log: before the four ready bytes only the ready
// question, then the twelve pages and the layout; the camera pages' spin
// clicks as imager records, never an echo of what the window writes; the
// view toggle; the log pane's lines, cut and levels; the About box.
#include "FakeServer.h"
#include "GuiTestKit.h"
#include "KvSorvine/Pages/CameraParams.h"
#include "KvSorvine/Pages/ConsolePanels.h"
#include "KvSorvine/Pages/FileTransfer.h"
#include "KvSorvine/Pages/InfoPages.h"
#include "KvSorvine/Pages/KalmanData.h"
#include "KvSorvine/Pages/SaveDebugImage.h"
#include "KvSorvine/Pages/StatsPage.h"
#include "KvSorvine/SorvineDlg.h"
#include "LogCapture.h"
#include "MakerDisplayComputer.h"
#include "TestSupport.h"
#include "ViewerGuiSupport.h"
#include "ViewerServer.h"

#include "CaptionButton/CaptionButtonControl.h"
#include "DialogBase/ChooserRunners.h"
#include "EdidBlocks.h"
#include "GraphicsHelper/NumSpinCtrl.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/Crc32.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

using namespace kivora;
using namespace kivora::sorvine;
using namespace std::chrono_literals;
using viewertest::Bytes;
using viewertest::put;

namespace {

// The answers of the fake as the console needs them, per camera where the
// request names one.
struct ConsoleAnswers {
    // The handler set by install() holds this lock while it builds and sends each answer. A test
    // that changes a field after the server has started takes the same lock, so a reply is never
    // put together from a half-written record.
    std::mutex mutex;
    // With all four bytes set the first ready poll already brings up the pages. Tests that want
    // the window to stay in its waiting state clear the third byte before they open it.
    mvr::ReadyFlags ready{1, 1, 1, 1};
    // Nonzero keeps the secondary column and a third target. With 0 the window gives up the
    // column's width and counts two targets.
    int32_t secondary = 1;
    // One whole imager record per camera, indexed by camera number. The reply takes its length
    // from the first record whichever camera was asked for, so all four have to stay the same
    // size.
    std::array<Bytes, 4> imagers;
    // A drop flag makes the handler claim the request without replying, so the client's read
    // fails. That differs from returning false, which hands the request on to the fake server's
    // own answer.
    bool dropImagerGet = false;
    bool dropStatus = false;
    uint8_t imagesDelivered = 0;
    double frameRate = 0.0;
    // While this is unset the request is left to the fake server. A test that sets it replaces the
    // whole collection, entries it did not fill included.
    std::optional<mvr::VersionCollection> versions;
    // Its ready bytes are never sent as stored: the status answer overwrites them with four ones
    // in a copy, so tests only need to set the other fields here.
    mvr::ServerStatusRecord status{};
    bool verificationOn = false;
    // Sent exactly as it stands, whatever its length. Tests that turn the mode on therefore put a
    // full record here under the same lock, so the window cannot see the mode on while the data is
    // still empty.
    Bytes verification;
    // The stylus tracking page's records; dropped: never answered.
    bool dropKalman = false;
    // Smallest area, largest area and roundness, in the order they travel in the record. The page
    // sends the same three floats back when one of them is stepped.
    std::array<float, 3> glassesCriteria{10, 500, 0.5f};
    std::array<float, 3> stylusCriteria{4, 900, 0.25f};
    // The glasses delta, the stylus delta and a third value that the page does not alter but has
    // to send back as it read it.
    std::array<int32_t, 3> deltas{20, 30, 40};
    double tapHold = 0.75;
    // Travels as the second of two integers, the first being 0. The page's set request uses the
    // same layout.
    int32_t algorithm = 1;
    // The targets' poses and markers (by request target 0 stylus, 1
    // glasses, 2 secondary), the LED and the motor.
    std::array<Bytes, 3> poses{Bytes(352, 0), Bytes(104, 0), Bytes(104, 0)};
    std::array<Bytes, 3> markers{viewertest::trackables(), viewertest::trackables(),
                                 viewertest::trackables()};
    // Six 32-bit integers, as is the motor record below. The panels' set requests have this size
    // too, and the tests read them back as arrays of six.
    Bytes led = Bytes(24, 0);
    Bytes motor = Bytes(24, 0);
    bool dropMotor = false;
    // The serial numbers (system, LCD, stylus) and left/right detection.
    std::array<Bytes, 3> serials{Bytes(80, 0), Bytes(80, 0), Bytes(80, 0)};
    bool dropStylusSerial = false;
    Bytes leftRight = Bytes(24, 0);
    // The station state (empty: the fake server's own answer).
    Bytes station;
    // The file transfer's answer: the request with this result, and the
    // size and CRC given (else the request's own).
    int32_t transferResult = 1;
    // Set only by the download test, which needs the server to report a size and checksum of its
    // own. While unset, the reply repeats the bytes of the request, so an upload gets back the
    // values it sent.
    std::optional<uint32_t> transferSize;
    std::optional<uint32_t> transferCrc;

    // Gives every camera different values, so a page or header wired to the wrong camera shows a
    // wrong number. Camera 2, for example, gets illumination 5, exposure 120, threshold 42,
    // shutter delay 300 and twist 3.0.
    ConsoleAnswers()
    {
        for (int c = 0; c < 4; ++c) {
            Bytes& r = imagers[size_t(c)];
            // Zero the whole record first: the camera page tests compare complete payloads, so the
            // bytes that are not set below need a known value as well.
            r.assign(mvr::kCameraImagerRecordSize, 0);
            put(r, 0, int32_t(c));
            put(r, 8, 3.0 + c);                // illumination
            put(r, 16, 100.0 + 10 * c);        // exposure
            put(r, 24, 40.0 + c);              // threshold
            put(r, 32, int32_t(200 + 50 * c)); // shutter delay
            put(r, 40, 1.5 * c);               // twist
            put(r, 48, int32_t(100 + c));
        }
    }

    // Registers one handler for all requests. It returns true when the request is dealt with,
    // whether or not a reply went out, and false to leave it to the fake server. The answers are
    // read at the time of each request, so a test can change them while the window is running.
    void install(clienttest::FakeServer& server)
    {
        server.setScript([this](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
            std::lock_guard lock(mutex);
            // The first four bytes are read as a camera number for every message, even for those
            // that carry something else there; only the camera cases use the result. A payload
            // shorter than four bytes leaves it 0.
            int32_t camera = 0;
            if (m.payloadSize >= 4)
                std::memcpy(&camera, m.payload, 4);
            // Protects the index into the imager array. A request for camera 4 or -1 is swallowed
            // like a dropped one instead of reading past the array.
            const bool cameraOk = camera >= 0 && camera < 4;
            switch (m.messageId) {
            case mvr::C2S_GET_SERVER_READY:
                s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
                return true;
            case mvr::C2S_GET_USING_SECONDARY_INPUT:
                s.reply(socket, m, mvr::S2C_USING_SECONDARY_INPUT, &secondary, sizeof secondary);
                return true;
            case mvr::C2S_GET_CAMERA_IMAGER:
                if (dropImagerGet || !cameraOk)
                    return true;
                s.reply(socket, m, mvr::S2C_CAMERA_IMAGER, imagers[size_t(camera)].data(), imagers[0].size());
                return true;
            // Only the first value after the camera number depends on the camera: 11 for camera 1,
            // 12 for camera 2. The other three are the same for all, so a test can see that they
            // come back untouched when one value is stepped.
            case mvr::C2S_GET_BLOB_GUTTER: {
                Bytes g(mvr::kBlobGutterRecordSize, 0);
                put(g, 0, camera);
                put(g, 4, int32_t(10 + camera));
                put(g, 8, int32_t(20));
                put(g, 12, int32_t(600));
                put(g, 16, int32_t(440));
                s.reply(socket, m, mvr::S2C_BLOB_GUTTER, g.data(), g.size());
                return true;
            }
            // The name sits in the first 64 bytes as a terminated string, followed by a number at
            // offset 64. The page shows the name, so "Camera 0" on a page proves which camera it
            // asked for.
            case mvr::C2S_GET_CAMERA_INFO: {
                Bytes info(mvr::kCameraInfoRecordSize, 0);
                std::snprintf(reinterpret_cast<char*>(info.data()), 64, "Camera %d", camera);
                put(info, 64, int32_t(5000 + camera));
                s.reply(socket, m, mvr::S2C_CAMERA_INFO, info.data(), info.size());
                return true;
            }
            case mvr::C2S_GET_CAMERA_LOCATION: {
                Bytes location(mvr::kCameraLocationRecordSize, 0);
                put(location, 16, 0.1f * float(camera));
                s.reply(socket, m, mvr::S2C_CAMERA_LOCATION, location.data(), location.size());
                return true;
            }
            case mvr::C2S_GET_TRACKING_STATISTICS: {
                Bytes statistics(mvr::kTrackingStatisticsRecordSize, 0);
                // The statistics record is built anew for each request from two fields: a byte at
                // offset 28 and the frame rate as a double at offset 16. The remaining bytes stay
                // 0.
                statistics[28] = imagesDelivered;
                put(statistics, 16, frameRate);
                s.reply(socket, m, mvr::S2C_TRACKING_STATISTICS, statistics.data(), statistics.size());
                return true;
            }
            case mvr::C2S_GET_VERIFICATION_MODE: {
                const int32_t on = verificationOn ? 1 : 0;
                s.reply(socket, m, mvr::S2C_VERIFICATION_MODE, &on, sizeof on);
                return true;
            }
            case mvr::C2S_GET_VERIFICATION_DATA:
                s.reply(socket, m, mvr::S2C_VERIFICATION_DATA, verification.data(), verification.size());
                return true;
            case mvr::C2S_GET_VERSION_COLLECTION:
                // Returning false here, and not an unanswered true, keeps start-up going for the
                // tests that do not care about versions.
                if (!versions)
                    return false;
                s.reply(socket, m, mvr::S2C_VERSION_COLLECTION, &*versions, sizeof *versions);
                return true;
            case mvr::C2S_GET_GLASSES_BLOB_CRITERIA:
            case mvr::C2S_GET_STYLUS_BLOB_CRITERIA: {
                if (dropKalman)
                    return true;
                // Both requests are answered with the glasses message id, so only the request
                // tells the two apart. Since c is a reference to an array object, sizeof c is the
                // size of its three floats, 12 bytes, and not that of a pointer.
                const auto& c =
                    m.messageId == mvr::C2S_GET_GLASSES_BLOB_CRITERIA ? glassesCriteria : stylusCriteria;
                s.reply(socket, m, mvr::S2C_GLASSES_BLOB_CRITERIA, c.data(), sizeof c);
                return true;
            }
            case mvr::C2S_GET_MAX_DELTA_POSITION:
                if (!dropKalman)
                    s.reply(socket, m, mvr::S2C_MAX_DELTA_POSITION, deltas.data(), sizeof deltas);
                return true;
            case mvr::C2S_GET_TAP_HOLD_THRESHOLD: {
                if (dropKalman)
                    return true;
                // The threshold is a double at offset 8 of a 16-byte record; the first eight bytes
                // stay 0.
                Bytes t(16, 0);
                put(t, 8, tapHold);
                s.reply(socket, m, mvr::S2C_TAP_HOLD_THRESHOLD, t.data(), t.size());
                return true;
            }
            case mvr::C2S_GET_STYLUS_ALGORITHM: {
                const int32_t a[2] = {0, algorithm};
                s.reply(socket, m, mvr::S2C_STYLUS_ALGORITHM, a, sizeof a);
                return true;
            }
            case mvr::C2S_GET_STYLUS_POSE:
                s.reply(socket, m, mvr::S2C_STYLUS_POSE, poses[0].data(), poses[0].size());
                return true;
            case mvr::C2S_GET_GLASSES_POSE:
                s.reply(socket, m, mvr::S2C_GLASSES_POSE, poses[1].data(), poses[1].size());
                return true;
            case mvr::C2S_GET_SECONDARY_POSE:
                s.reply(socket, m, mvr::S2C_SECONDARY_POSE, poses[2].data(), poses[2].size());
                return true;
            case mvr::C2S_GET_STYLUS_TRACKABLE:
            case mvr::C2S_GET_GLASSES_TRACKABLE:
            case mvr::C2S_GET_SECONDARY_TRACKABLE: {
                // Maps the request to the same target index that the poses use. All three targets
                // answer with one message id, so the reply is tied to its request and not to a
                // target by its id.
                const size_t t = m.messageId == mvr::C2S_GET_STYLUS_TRACKABLE    ? 0
                                 : m.messageId == mvr::C2S_GET_GLASSES_TRACKABLE ? 1
                                                                                 : 2;
                s.reply(socket, m, mvr::S2C_CAMERA_TRACKABLES, markers[t].data(), markers[t].size());
                return true;
            }
            case mvr::C2S_GET_STYLUS_LED:
                s.reply(socket, m, mvr::S2C_STYLUS_LED, led.data(), led.size());
                return true;
            case mvr::C2S_GET_STYLUS_MOTOR:
                if (!dropMotor)
                    s.reply(socket, m, mvr::S2C_STYLUS_MOTOR, motor.data(), motor.size());
                return true;
            case mvr::C2S_GET_SYSTEM_SERIAL:
            case mvr::C2S_GET_LCD_SERIAL:
            case mvr::C2S_GET_STYLUS_SERIAL: {
                // The index is also the order of the serials array. The stylus is the one that can
                // be dropped, because the station page judges the link by that request.
                const size_t which = m.messageId == mvr::C2S_GET_SYSTEM_SERIAL ? 0
                                     : m.messageId == mvr::C2S_GET_LCD_SERIAL  ? 1
                                                                               : 2;
                if (which == 2 && dropStylusSerial)
                    return true;
                s.reply(socket, m, mvr::S2C_SERIAL_NUMBER, serials[which].data(), serials[which].size());
                return true;
            }
            case mvr::C2S_SET_LEFT_RIGHT_DETECT:
                // The new setting is echoed as the confirming state, under the same message id
                // that the plain state request below answers with. The stored leftRight record is
                // not changed by it.
                s.reply(socket, m, mvr::S2C_LEFT_RIGHT_DETECT_STATE, m.payload, m.payloadSize);
                return true;
            case mvr::C2S_GET_VELMORA_STATE:
                // An empty record means that the test has not taken over the station's state. Once
                // a test assigns it bytes, the following requests are answered from here.
                if (station.empty())
                    return false;
                s.reply(socket, m, mvr::S2C_VELMORA_STATE, station.data(), station.size());
                return true;
            case mvr::C2S_GET_LEFT_RIGHT_DETECT_STATE:
                s.reply(socket, m, mvr::S2C_LEFT_RIGHT_DETECT_STATE, leftRight.data(), leftRight.size());
                return true;
            case mvr::C2S_GET_SERVER_STATUS: {
                // The client's own readiness poll (not the window's) stops
                // at the first status that reports ready.
                mvr::ServerStatusRecord answer = status;
                answer.ready = mvr::ReadyFlags{1, 1, 1, 1};
                if (!dropStatus)
                    s.reply(socket, m, mvr::S2C_SERVER_STATUS, &answer, sizeof answer);
                return true;
            }
            case mvr::C2S_FILE_TRANSFER: {
                // The answer starts as a copy of the request, so the direction, kind and path come
                // back unchanged. The result goes to offset 12, the checksum to 280 and the size
                // to 284, the last two only where the test gave them. The fake writes no file, so
                // a download test has to put the file there itself.
                Bytes record(m.payload, m.payload + mvr::kFileTransferRecordSize);
                put(record, 12, transferResult);
                if (transferCrc)
                    put(record, 280, *transferCrc);
                if (transferSize)
                    put(record, 284, *transferSize);
                s.reply(socket, m, mvr::S2C_FILE_TRANSFER_RESULT, record.data(), record.size());
                return true;
            }
            case mvr::C2S_GET_TRACKING_DATA: {
                const Bytes block = viewertest::trackingBlock();
                s.reply(socket, m, mvr::S2C_TRACKING_DATA, block.data(), block.size());
                return true;
            }
            default:
                // Every other message, the set requests included, is left to the fake server.
                // Nothing a page sets is stored in these answers: the next read returns the old
                // record, and the tests' expected payloads count on that.
                return false;
            }
        });
    }
};

// Runs the console against the fake server with a clock the test moves by hand. The order of use
// is open(), then ready() for the pages, then tick() as often as needed, with sync() before
// looking at what the window has sent.
class SorvineTest : public ::testing::Test {
protected:
    // The answers go in before the server starts, so even the first request of a client meets the
    // script.
    void SetUp() override
    {
        answers.install(server);
        ASSERT_TRUE(server.start());
    }
    // Closing a window only schedules its deletion, so the events are pumped until the weak
    // pointer has gone null; otherwise the window could outlive the server and the clock it uses.
    // The display level is reset on the class, not on a window, so a level left by one test does
    // not reach the next.
    void TearDown() override
    {
        if (m_dialog) {
            m_dialog->Close(true);
            kvtest::pumpUntil([&] { return !m_dialog; });
        }
        SorvineDlg::resetLogDisplayLevel();
    }
    // Opens the window; its timers are stopped so the test delivers every
    // tick itself.
    SorvineDlg* open(int paneLimit = SorvineDlg::kDefaultPaneLimit)
    {
        auto* dialog = new SorvineDlg(nullptr, nullptr, &clock, paneLimit);
        // Remember the window before it is shown. If one of the checks below makes open() return
        // null, TearDown still finds and closes it, and the weak pointer tells whether showing it
        // has already destroyed it.
        m_dialog = dialog;
        viewertest::showDialog(*dialog);
        if (!m_dialog || !dialog->client())
            return nullptr;
        // From here on a ready poll happens only when the test delivers one, so request counts do
        // not depend on how fast the machine is.
        dialog->readyTimer().Stop();
        return dialog;
    }
    // Every request the window made so far is in the log: one answered
    // request behind them.
    void sync(SorvineDlg& dialog)
    {
        uint32_t ready = 0;
        ASSERT_TRUE(dialog.client()->getServerReady(ready));
    }
    // One poll is enough when the four ready bytes are set: the window builds its pages and starts
    // its tick timer within it. That timer is stopped at once, as the tests count ticks. False
    // means that no pages exist, which is also the result while a ready byte is 0.
    bool ready(SorvineDlg& dialog)
    {
        kvtest::tick(clock, dialog, dialog.readyTimer(), 200);
        dialog.tickTimer().Stop();
        return !dialog.pages().empty();
    }
    // Delivers n ticks of 30 ms one after the other. The first one after the pages appear has no
    // predecessor to measure from, which is why several tests expect a period of 0 after it.
    void tick(SorvineDlg& dialog, int n = 1)
    {
        for (int i = 0; i < n; ++i)
            kvtest::tick(clock, dialog, dialog.tickTimer(), 30);
    }

    // The order of these members matters, as they are initialised from top to bottom: the options
    // take the clock's address and the server is built from the options.
    kvtest::ManualClock clock;
    clienttest::FakeServer::Options options = [this] {
        clienttest::FakeServer::Options o;
        o.clock = &clock;
        return o;
    }();
    clienttest::FakeServer server{options};
    ConsoleAnswers answers;
    // The fake answers every registration; on a loaded machine (sanitizer
    // build, a full parallel test run) it may take far longer than the quick
    // timing's fifth of a second, so the client waits as long as the tests'
    // own waits do.
    viewertest::ClientFactoryScope clients{[] {
        mvr::VexalClientTiming timing = viewertest::quietClientTiming();
        timing.startupEventWaitMs = 60000;
        return timing;
    }()};
    // Catches modal boxes so that a test does not hang waiting for a user. Tests read the captions
    // and messages from it and clear it before an action whose boxes they count.
    kvtest::ModalRecorder recorder;
    // Goes null by itself when the window is destroyed, so it answers both whether there is a
    // window and whether it is gone. It follows one window only; a test that opens a second closes
    // the first before that.
    wxWeakRef<SorvineDlg> m_dialog;
};

// The search covers only the children of the given parent. The camera pages share their control
// ids, and 1073 occurs on a camera page and on the stylus tracking page, so the tests pass the
// page rather than the dialog for those.
wxString shown(wxWindow* parent, int id)
{
    return kivora::shownText(parent->FindWindow(id));
}

// Sends the spin event straight to the control, so the handlers have run when this returns. No
// mouse is involved, and the page need not be the visible one. One call stands for one step.
void spinClick(CNumSpinCtrl* spin, bool up)
{
    ASSERT_NE(spin, nullptr);
    wxSpinEvent event(up ? wxEVT_SPIN_UP : wxEVT_SPIN_DOWN, spin->GetId());
    event.SetEventObject(spin);
    spin->ProcessWindowEvent(event);
}

} // namespace

TEST_F(SorvineTest, StartupOnlyTheReadyPollUntilReady)
{
    {
        std::lock_guard lock(answers.mutex);
        // Three of the four bytes are not enough; the window has to go on asking.
        answers.ready = {1, 1, 0, 1};
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetTitle(), "Sorvine svn-38822-build-28");
    ASSERT_EQ(clients.specs().size(), 1u);
    EXPECT_EQ(clients.specs()[0].name, "Sorvine");
    EXPECT_TRUE(clients.specs()[0].imageChannel);
    // The requests of the start-up have to be in the log before it is cleared, or a late one would
    // be counted among the polls below.
    sync(*dialog);
    server.clearRequests();
    for (int n = 0; n < 10; ++n)
        kvtest::tick(clock, *dialog, dialog->readyTimer(), 200);
    const auto requests = server.requests();
    // Only collected for the failure message: when the count is wrong, the ids show which request
    // came in between.
    std::string ids;
    for (const auto& r : requests)
        ids += std::to_string(r.id) + " ";
    // Ten polls and ten requests: had a poll asked for anything more, or skipped its question, the
    // count would differ even before the ids are compared.
    ASSERT_EQ(requests.size(), 10u) << ids;
    for (const auto& r : requests)
        EXPECT_EQ(r.id, mvr::C2S_GET_SERVER_READY);
    EXPECT_EQ(dialog->tabs()->GetPageCount(), 0u);
    EXPECT_TRUE(dialog->pages().empty());
    EXPECT_EQ(dialog->sceneView(), nullptr);

    // All four: the twelve pages, the scene view, the tick.
    {
        std::lock_guard lock(answers.mutex);
        answers.ready = {1, 1, 1, 1};
    }
    // The sizes before the pages appear. This server has a secondary input, so they must not
    // change; the test without a secondary device checks the opposite.
    const int widthBefore = dialog->GetClientSize().GetWidth();
    const int paneBefore = dialog->logPane()->GetSize().GetWidth();
    kvtest::tick(clock, *dialog, dialog->readyTimer(), 200);
    EXPECT_FALSE(dialog->readyTimer().IsRunning());
    ASSERT_TRUE(dialog->tickTimer().IsRunning());
    EXPECT_EQ(dialog->tickTimer().GetInterval(), 30);
    // Stopped so that no tick of the running timer slips into the request counts that follow.
    dialog->tickTimer().Stop();
    // The tab order is not the camera order: tab 4 belongs to camera 2, tab 5 to camera 0 and tab
    // 6 to camera 1. The position here is also the page index that the other tests use.
    const char* texts[] = {"Stats",       "Version",     "Timing", "Verification", "Outer Left", "Inner Left",
                           "Inner Right", "Outer Right", "Kalman", "Upload",       "Download",   "Debug"};
    ASSERT_EQ(dialog->tabs()->GetPageCount(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(dialog->tabs()->GetPageText(i), texts[i]) << i;
    EXPECT_EQ(dialog->GetClientSize().GetWidth(), widthBefore);
    EXPECT_EQ(dialog->logPane()->GetSize().GetWidth(), paneBefore);
    EXPECT_EQ(dialog->targetCount(), 3);
    EXPECT_TRUE(dialog->IsDrawGraphicsOn());

    // A ready poll that was queued before the timer stopped keeps the
    // pages and asks nothing.
    const std::vector<SorvineParamBase*> pages = dialog->pages();
    server.clearRequests();
    kvtest::tick(clock, *dialog, dialog->readyTimer(), 200);
    sync(*dialog);
    EXPECT_EQ(dialog->pages(), pages);
    EXPECT_EQ(dialog->tabs()->GetPageCount(), 12u);
    EXPECT_EQ(server.requests(mvr::C2S_GET_SERVER_READY).size(), 1u); // the sync's
    EXPECT_FALSE(dialog->tickTimer().IsRunning());

    // Only the focused tab is fed: a camera tab asks the four gutters.
    struct Focus {
        int tab;
        size_t gutters;
    };
    // Camera and other tabs alternate, so the list checks both that a camera tab starts the gutter
    // requests and that leaving it stops them again.
    for (const Focus& f : {Focus{5, 4}, Focus{0, 0}, Focus{7, 4}, Focus{8, 0}}) {
        // Changing the tab may cause requests of its own. They are flushed and cleared first, so
        // the count covers exactly one tick.
        dialog->tabs()->SetSelection(size_t(f.tab));
        sync(*dialog);
        server.clearRequests();
        tick(*dialog);
        EXPECT_EQ(server.requests(mvr::C2S_GET_BLOB_GUTTER).size(), f.gutters) << f.tab;
        EXPECT_EQ(dialog->tabs()->GetCurrentPage(), dialog->pages()[size_t(f.tab)]) << f.tab;
    }
}

TEST_F(SorvineTest, TheAveragePeriodCountsFromTheHundredthTick)
{
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    // The first tick's period is 0, every other one 30 ms; the queue keeps
    // up to 101 periods.
    struct Step {
        int ticks;
        int average;
    };
    // The steps give totals, so only the difference to the ticks already delivered is sent. At 99
    // there is no average yet. At 100 it is 99 * 30 / 100 = 29.7, shown as 29; at 101 it is 100 *
    // 30 / 101, again 29. At 102 the initial 0 has left the queue and all 101 periods are 30.
    int done = 0;
    for (const Step& s : {Step{99, 0}, Step{100, 29}, Step{101, 29}, Step{102, 30}, Step{150, 30}}) {
        tick(*dialog, s.ticks - done);
        done = s.ticks;
        EXPECT_EQ(dialog->averagePeriod(), s.average) << s.ticks;
    }
    // After 150 ticks the queue still holds 101 periods, so it does not grow while the window
    // stays open.
    EXPECT_EQ(dialog->periodSamples(), 101u);
}

TEST_F(SorvineTest, StartupWithoutASecondaryDeviceTheColumnGoes)
{
    {
        std::lock_guard lock(answers.mutex);
        answers.secondary = 0;
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    const int widthBefore = dialog->GetClientSize().GetWidth();
    // Taken before the pages appear, because the layout changes in the same poll that brings them.
    const wxRect pane = dialog->logPane()->GetRect();
    ASSERT_TRUE(ready(*dialog));
    const int w = dialog->FindWindow(SorvineDlg::IDC_GROUP_SECONDARY)->GetSize().GetWidth();
    // With a width of 0 the comparisons below would hold even if the window had removed nothing.
    ASSERT_GT(w, 0);
    EXPECT_EQ(dialog->removedColumnWidth(), w);
    EXPECT_EQ(dialog->GetClientSize().GetWidth(), widthBefore - w);
    // The log pane keeps its corner and its height and gives up width on the right. The scene
    // view's home rectangle has to follow to the same right edge.
    EXPECT_EQ(dialog->logPane()->GetRect(), wxRect(pane.x, pane.y, pane.width - w, pane.height));
    EXPECT_EQ(dialog->sceneHome().left, pane.x);
    EXPECT_EQ(dialog->sceneHome().right, pane.x + pane.width - w);
    EXPECT_EQ(dialog->targetCount(), 2);
}

TEST_F(SorvineTest, CameraPageOneStepOneRecordNoEcho)
{
    {
        std::lock_guard lock(answers.mutex);
        // Camera 0 (Inner Left): values the page shows in its formats.
        put(answers.imagers[0], 16, 123.9);
        put(answers.imagers[0], 8, 7.6);
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    // Writing a value into a spin control can raise the same change event as a user's edit. A
    // hundred ticks without a set request show that the window does not take its own writing for
    // input.
    tick(*dialog, 100);
    sync(*dialog);
    EXPECT_EQ(server.count(mvr::C2S_SET_CAMERA_IMAGER), 0);
    EXPECT_EQ(server.count(mvr::C2S_SET_BLOB_GUTTER), 0);

    EXPECT_EQ(shown(dialog, 1281), "123");
    EXPECT_EQ(shown(dialog, 1280), "7");
    CameraParams* innerLeft = dialog->cameraPage(5);
    ASSERT_NE(innerLeft, nullptr);
    EXPECT_EQ(innerLeft->camera(), 0);
    EXPECT_EQ(shown(innerLeft, CameraParams::IDC_EXPOSURE), "123.90");
    EXPECT_EQ(shown(innerLeft, CameraParams::IDC_ILLUMINATION), " 7.60");
    EXPECT_EQ(shown(innerLeft, CameraParams::IDC_NAME), "Camera 0");
    // Camera 2's header and page.
    EXPECT_EQ(shown(dialog, 1283), "120");
    CameraParams* outerLeft = dialog->cameraPage(4);
    ASSERT_NE(outerLeft, nullptr);
    EXPECT_EQ(outerLeft->camera(), 2);
    // Camera 2's values as computed by the fake: exposure 100 + 20 = 120 in the header, shutter
    // 200 + 100 = 300, and the first gutter value 10 + 2 = 12.
    EXPECT_EQ(shown(outerLeft, CameraParams::IDC_SHUTTER), "300");
    EXPECT_EQ(shown(outerLeft, 1017), "12");

    // Waits for everything already sent to arrive and only then returns the logged sets, so an
    // empty result really means that nothing was sent.
    auto imagerSets = [&] {
        sync(*dialog);
        return server.requests(mvr::C2S_SET_CAMERA_IMAGER);
    };
    Bytes expected;
    {
        std::lock_guard lock(answers.mutex);
        // The record as the server holds it. A click must send it back with one field changed, so
        // each expected payload below is a copy of it with a single value replaced.
        expected = answers.imagers[2];
    }
    // Exposure up by one step on "Outer Left".
    server.clearRequests();
    spinClick(outerLeft->spin(1069), true);
    auto sets = imagerSets();
    ASSERT_EQ(sets.size(), 1u);
    Bytes raised = expected;
    // One step of the exposure is 1, from 120 to 121.
    put(raised, 16, 121.0);
    EXPECT_EQ(sets[0].payload, raised);

    // "Automatic" goes to the server; while it is checked the exposure
    // stays, the shutter still moves (by 50).
    server.clearRequests();
    dialog->tabs()->SetSelection(4);
    ASSERT_TRUE(kvtest::click(outerLeft, CameraParams::IDC_AUTOMATIC));
    sets = imagerSets();
    ASSERT_EQ(sets.size(), 1u);
    // The check box travels as the byte at offset 4 of the same imager record.
    EXPECT_EQ(sets[0].payload[4], 1);
    server.clearRequests();
    spinClick(outerLeft->spin(1069), true);
    spinClick(outerLeft->spin(1071), true);
    sets = imagerSets();
    ASSERT_EQ(sets.size(), 1u);
    // Built from the untouched record, with byte 4 still 0: the fake did not store the automatic
    // setting, and the page reads the record again before it changes the shutter from 300 to 350.
    // The single set also shows that the exposure click before it sent nothing.
    Bytes shutter = expected;
    put(shutter, 32, int32_t(350));
    EXPECT_EQ(sets[0].payload, shutter);

    // A failed read sends nothing.
    {
        std::lock_guard lock(answers.mutex);
        answers.dropImagerGet = true;
    }
    server.clearRequests();
    spinClick(outerLeft->spin(1071), true);
    EXPECT_TRUE(imagerSets().empty());
    // The one read request proves that the click was handled. Without it the empty list of sets
    // could just as well mean that the click never arrived.
    EXPECT_EQ(server.requests(mvr::C2S_GET_CAMERA_IMAGER).size(), 1u);
}

TEST_F(SorvineTest, CameraPageGutterClicksAreSentUnclampedAndTheTwistInTenths)
{
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    CameraParams* page = dialog->cameraPage(6); // Inner Right, camera 1
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shown(page, CameraParams::IDC_TWIST), "1.5");
    server.clearRequests();
    // Camera 1's first gutter value is 11, so a step down has to send 10. The camera number comes
    // first in the payload and the other three values go back as they were read.
    spinClick(page->spin(1073), false);
    sync(*dialog);
    const auto gutters = server.requests(mvr::C2S_SET_BLOB_GUTTER);
    ASSERT_EQ(gutters.size(), 1u);
    int32_t values[5];
    std::memcpy(values, gutters[0].payload.data(), sizeof values);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 10);
    EXPECT_EQ(values[2], 20);
    EXPECT_EQ(values[3], 600);
    EXPECT_EQ(values[4], 440);
}

TEST_F(SorvineTest, ViewToggleEnlargesOneViewAndItsImagesOnly)
{
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    // A double click needs a view that is really displayed, so the test waits for it; the same
    // wait comes again before the picture is grabbed.
    ASSERT_TRUE(kvtest::pumpUntil([&] { return viewertest::viewOnScreen(dialog->cameraView(2)); }));
    viewertest::doubleClick(dialog->cameraView(2));
    EXPECT_TRUE(dialog->isMaximised());
    EXPECT_EQ(dialog->selectedCamera(), 2);
    EXPECT_EQ(dialog->cameraView(2).GetWindow()->GetRect(), wxRect(wxPoint(0, 0), dialog->GetClientSize()));

    // A plain grey picture, so the one sampled pixel stands for the whole image. It is sent for
    // camera 0 as well as camera 2, to see that only the enlarged view takes it over.
    std::vector<uint8_t> pixels(640 * 480, 200);
    for (int camera : {0, 2}) {
        SystemClientEvents::AcquiredImageEventArgs image{};
        image.pixels = pixels.data();
        image.width = 640;
        image.height = 480;
        image.cameraIndex = camera;
        dialog->OnAcquiredImage(image);
    }
    auto backValue = [&](int camera) {
        // The pixel in row 240, column 320, the middle of the picture. A view without a back image
        // counts as 0, so the check for camera 0 holds whether its buffer is missing or merely
        // holds something else.
        const unsigned char* back = dialog->cameraView(camera).GetBackImagePtr();
        return back ? back[640 * 240 + 320] : 0;
    };
    EXPECT_EQ(backValue(2), 200);
    EXPECT_NE(backValue(0), 200);
    ASSERT_TRUE(kvtest::pumpUntil([&] { return viewertest::viewOnScreen(dialog->cameraView(2)); }));
    tick(*dialog);
    // Only the enlarged view carries the gutter and overlays.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(dialog->cameraView(c).GetDrawableObjects2D().empty(), c != 2) << c;
    {
        // The view lock is held while the window's pixels are read, as in the station page's test,
        // so that no one using that lock redraws the view in between.
        std::lock_guard lock(dialog->viewLock());
        const wxImage image = kvtest::grab(dialog->cameraView(2));
        const wxPoint p = viewertest::windowPoint(dialog->cameraView(2), 320, 300);
        // The grey is compared with a tolerance of 30, as the picture has been scaled to the
        // window and drawn through OpenGL.
        EXPECT_TRUE(kvtest::near(kvtest::pixelAt(image, p.x, p.y), kvtest::Rgb{200, 200, 200}, 30))
            << kvtest::describe(kvtest::pixelAt(image, p.x, p.y));
    }

    viewertest::doubleClick(dialog->cameraView(2));
    EXPECT_FALSE(dialog->isMaximised());
    const graphics::RECT home = dialog->cameraHome(2);
    // A second double click has to restore the position and size the view had in the layout, not
    // just make it smaller.
    EXPECT_EQ(dialog->cameraView(2).GetWindow()->GetRect(),
              wxRect(home.left, home.top, home.width(), home.height()));
}

TEST_F(SorvineTest, WheelGoesToTheViewStrictlyUnderThePointer)
{
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    graphics::OpenGlCtrl& view = dialog->cameraView(1);
    const wxRect r = view.GetWindow()->GetScreenRect();
    const double zoom = view.GetZoomAbsolute();
    // The top left corner belongs to the rectangle but does not lie strictly inside it, so the
    // wheel is not taken and the zoom is unchanged. The point in the middle is taken.
    EXPECT_FALSE(dialog->routeMouseWheel(0, 120, r.GetTopLeft()));
    EXPECT_EQ(view.GetZoomAbsolute(), zoom);
    EXPECT_TRUE(dialog->routeMouseWheel(0, 120, wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
    EXPECT_NE(view.GetZoomAbsolute(), zoom);

    // The canvas's own wheel event goes through the same routing: on the
    // view's border it zooms nothing.
    const double routed = view.GetZoomAbsolute();
    // The position of a mouse event counts from the canvas's own corner, while routeMouseWheel()
    // takes screen coordinates. A rotation equal to the delta is one notch of the wheel.
    auto wheel = [&](const wxPoint& at) {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.SetPosition(at);
        event.m_wheelRotation = 120;
        event.m_wheelDelta = 120;
        event.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        event.SetEventObject(view.GetWindow());
        view.GetWindow()->ProcessWindowEvent(event);
    };
    wheel(wxPoint(0, 0));
    EXPECT_EQ(view.GetZoomAbsolute(), routed);
    wheel(wxPoint(r.width / 2, r.height / 2));
    EXPECT_NE(view.GetZoomAbsolute(), routed);
}

// ---- the log pane ---------------------------------------------------------------

class LogPaneTest : public SorvineTest {
protected:
    // Sends a line through the shared logger, as the rest of the program does. The text goes in as
    // an argument of "%s", so a percent sign in it is not taken for a format. A developer value of
    // 1 marks a line that is hidden by default.
    void log(int developer, int level, const std::string& text)
    {
        Logger::getInstance()->logMessage("test", 1, "test", developer, level, false, "%s", text.c_str());
    }
    // Logged lines reach the pane by way of the event loop, so it has to be pumped until the text
    // appears. Use it on the last line logged: the earlier ones are then in place too.
    bool paneShows(SorvineDlg& dialog, const std::string& part)
    {
        return kvtest::pumpUntil(
            [&] { return dialog.logPane()->GetValue().utf8_string().find(part) != std::string::npos; }, 10s);
    }
    std::string pane(SorvineDlg& dialog) { return dialog.logPane()->GetValue().utf8_string(); }
};

TEST_F(LogPaneTest, LinesCarryTheirStampAndLevelAndTooLongOnesGoToStandardError)
{
    {
        std::lock_guard lock(answers.mutex);
        answers.ready = {1, 1, 0, 1};
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    log(0, LOG_WARN, "warned here");
    log(0, LOG_ERROR, "failed here");
    // Waiting for the second line is enough, since lines are appended in the order they were
    // logged.
    ASSERT_TRUE(paneShows(*dialog, "failed here"));
    const std::string text = pane(*dialog);
    const std::regex stamp(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} )");
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[W\] warned here\r?\n)")))
        << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[E\] failed here\r?\n)")))
        << text;

    // The two texts lie on either side of the limit: 2044 characters are still shown, 2045 are
    // refused. The different first letters let the searches below tell them apart.
    const std::string fits = "F" + std::string(2043, 'a');
    const std::string tooLong = "T" + std::string(2044, 'b');
    testing::internal::CaptureStderr();
    log(0, LOG_STATUS, fits);
    log(0, LOG_STATUS, tooLong);
    log(0, LOG_STATUS, "after the long ones");
    // The result is kept and asserted only after the capture has ended. An assertion failing in
    // between would leave the test with standard error still redirected.
    const bool after = paneShows(*dialog, "after the long ones");
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(after);
    EXPECT_NE(pane(*dialog).find("[S] " + fits), std::string::npos);
    EXPECT_EQ(pane(*dialog).find("Tbbbb"), std::string::npos);
    const std::string notice = "SorvineDlg::MsgCallback: szMsg is too long\n";
    size_t notices = 0;
    // Counts every occurrence, because exactly one notice is expected: one for the long line and
    // none for the line that just fits.
    for (size_t at = errors.find(notice); at != std::string::npos; at = errors.find(notice, at + 1))
        ++notices;
    EXPECT_EQ(notices, 1u) << errors;
}

TEST_F(LogPaneTest, DeveloperLinesShowOnlyWithDev)
{
    struct Case {
        std::optional<std::string> value;
        bool developerShown;
    };
    // Only "dev" opens the developer lines, in either case of letters. The names of other levels
    // and an unset variable keep them hidden.
    const Case cases[] = {{"dev", true},   {"DEV", true},     {"STATUS", false},
                          {"WARN", false}, {"public", false}, {std::nullopt, false}};
    {
        std::lock_guard lock(answers.mutex);
        answers.ready = {1, 1, 0, 1};
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    int n = 0;
    for (const Case& c : cases) {
        kvtest::ScopedEnv variable("KIVORA_VEXAL_DISPLAY_LOG", c.value);
        // The level has to be dropped after each change of the variable, or the window would go on
        // with the one of the case before.
        SorvineDlg::resetLogDisplayLevel();
        const std::string developer = "developer line " + std::to_string(n);
        // Both lines of a case carry the same number, and it is raised here for the next one. The
        // pane keeps the earlier lines, so without the number a search would find those of an
        // earlier case.
        const std::string pub = "public line " + std::to_string(n++);
        // The developer line goes first. Once the public line is in the pane the developer line
        // would be there as well, so its absence means that it was filtered out and not that it is
        // late.
        log(1, LOG_STATUS, developer);
        log(0, LOG_STATUS, pub);
        ASSERT_TRUE(paneShows(*dialog, pub));
        EXPECT_EQ(pane(*dialog).find(developer) != std::string::npos, c.developerShown)
            << c.value.value_or("unset");
    }
}

TEST_F(LogPaneTest, AFullPaneLosesItsOldestTextFirstAndNeverExceedsItsLimit)
{
    {
        std::lock_guard lock(answers.mutex);
        answers.ready = {1, 1, 0, 1};
    }
    // Nothing else reaches this pane: the lines are appended as the
    // window's thread appends a posted line.
    SorvineDlg* dialog = open(200);
    ASSERT_NE(dialog, nullptr);
    // Without its callbacks the logger cannot add lines of its own, which would spoil the exact
    // comparisons of the text before and after.
    Logger::getInstance()->clearCallbacks();
    dialog->logPane()->ChangeValue("");
    int cuts = 0;
    for (int i = 0; i < 40; ++i) {
        // The padding runs from 0 to 30 characters, so the pane overflows by different amounts and
        // the cuts fall at different places within a line.
        const std::string line =
            "line " + std::to_string(i) + " " + std::string(size_t(i % 7) * 5, 'x') + "\r\n";
        const std::string before = pane(*dialog);
        // Signed on purpose: with unsigned sizes the difference 200 - length - current could not
        // become negative, and the overflow branch would not be taken.
        const long length = long(line.size()), current = long(before.size());
        dialog->appendLog(line);
        const std::string after = pane(*dialog);
        EXPECT_LE(after.size(), 200u) << i;
        if (200 - length - current < 0) {
            ++cuts;
            // A full pane loses the overflow and ten characters more. With 195 characters present
            // and a line of 20, the overflow is 15 and 25 characters go, which leaves 170 + 20 =
            // 190.
            const size_t cut = size_t(length + current - 200 + 10);
            EXPECT_EQ(after, before.substr(cut) + line) << i;
        } else {
            EXPECT_EQ(after, before + line) << i;
        }
    }
    // Makes sure that the cutting branch was really taken; with short lines only, the loop could
    // pass without testing it.
    EXPECT_GT(cuts, 5);
}

TEST_F(LogPaneTest, ALineLoggedWhileTheWindowClosesAddsNothing)
{
    {
        std::lock_guard lock(answers.mutex);
        answers.ready = {1, 1, 0, 1};
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    // A second thread that logs without pause, as the client's threads may while the user closes
    // the window. The wait below makes sure it is running before the closing starts.
    std::thread client([&] {
        while (!stop) {
            Logger::getInstance()->logMessage("client", 1, "client", 0, 0, false, "client line %d",
                                              logged.load());
            ++logged;
        }
    });
    ASSERT_TRUE(kvtest::waitFor([&] { return logged > 10; }));
    // Called directly instead of closing the window, so the window object and its pane still exist
    // and can be compared afterwards.
    dialog->OnDestroy();
    const std::string closed = pane(*dialog);
    const int at = logged;
    // More than fifty further lines have to be logged after the closing step. Pumping the events
    // after that delivers any line that was posted, so one that still got through would show in
    // the pane.
    ASSERT_TRUE(kvtest::waitFor([&] { return logged > at + 50; }));
    stop = true;
    client.join();
    kvtest::pumpFor(50ms);
    EXPECT_EQ(pane(*dialog), closed);
}

TEST_F(LogPaneTest, TheCaptionButtonShowsTheAboutBoxOnceAndIsReleased)
{
    {
        std::lock_guard lock(answers.mutex);
        answers.ready = {1, 1, 0, 1};
    }
    std::vector<std::string> texts;
    // Runs while a box is being shown, the only time its fields can be read. Other dialogs are
    // answered with OK too, but add nothing to the texts.
    recorder.setAnswer([&](wxDialog& d, const kvtest::ModalRecorder::Shown&) {
        if (auto* about = dynamic_cast<CAboutDlg*>(&d)) {
            for (int id : {CAboutDlg::IDC_DESCRIPTION, CAboutDlg::IDC_VERSION, CAboutDlg::IDC_COMPANY,
                           CAboutDlg::IDC_DATE})
                texts.push_back(about->text(id).utf8_string());
        }
        return wxID_OK;
    });
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    shell::CaptionButtonControl* button = dialog->captionButton();
    ASSERT_NE(button, nullptr);
    const CaptionRect r = button->logic()->rect();
    // Aims at the middle of the button's rectangle; the result tells whether the button took the
    // click.
    EXPECT_TRUE(button->clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_TRUE(kvtest::pumpUntil([&] { return !recorder.shown().empty(); }));
    // Gives a second box time to appear. The list of titles then has to contain exactly one entry.
    kvtest::pumpFor(20ms);
    ASSERT_EQ(recorder.titles(), std::vector<std::string>{"About"});
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Kivora Sorvine Engineering Console");
    EXPECT_EQ(texts[1], "4.3.0.28");
    EXPECT_EQ(texts[2], "Kivora");
    // The date field is checked by its form only: weekday, month name, two-digit day, year and a
    // twelve-hour time with AM or PM.
    EXPECT_TRUE(std::regex_match(
        texts[3], std::regex(R"([A-Z][a-z]+day, [A-Z][a-z]+ \d\d, \d{4} \d\d:\d\d:\d\d [AP]M)")))
        << texts[3];
    // The box is modal and opens from the click, so the button could easily be left drawn as
    // pressed.
    EXPECT_FALSE(button->logic()->isPressed());
}

// ---- the version, timing and verification pages -----------------------------------

TEST_F(SorvineTest, InfoPagesVersionRowsAndTheRowEightCaption)
{
    struct Case {
        uint32_t revision;
        const char* caption;
    };
    // The two revisions are neighbours, so the caption changes exactly between 11666 and 11667.
    // The revision is the fourth number of entry 9, while the caption it decides belongs to row 8.
    for (const Case& c : {Case{11666, "Tracking Tools:"}, Case{11667, "Trevane"}}) {
        mvr::VersionCollection versions{};
        versions.entries[9] = {2, 3, 4, c.revision, 0xABCD, 0, 0, 0, {}, 0};
        // FILETIME 0: no date, the rest shown.
        versions.entries[1] = {1, 2, 3, 4, 0x1234, 0, 0, 77, {}, 0};
        std::snprintf(versions.entries[1].description, sizeof versions.entries[1].description, "board");
        {
            std::lock_guard lock(answers.mutex);
            answers.versions = versions;
        }
        SorvineDlg* dialog = open();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(ready(*dialog));
        auto* page = dialog->page<VersionData>(kVersionPage);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(shown(page, VersionData::IDC_ROW8_LABEL), c.caption);
        const VersionData::Row& row = VersionData::rows()[1];
        EXPECT_EQ(shown(page, row.version), "1.2.3.4");
        // The checksum is padded to eight hexadecimal digits, so 0x1234 appears as 0x00001234.
        EXPECT_EQ(shown(page, row.crc), "0x00001234");
        EXPECT_EQ(shown(page, row.date), "");
        EXPECT_EQ(shown(page, row.length), "77");
        EXPECT_EQ(shown(page, row.description), "board");
        EXPECT_EQ(shown(page, VersionData::rows()[9].version), wxString::Format("2.3.4.%u", c.revision));
        // Each case opens a window of its own, and the fixture can follow only one. The old one
        // has to be gone before the next is opened.
        m_dialog->Close(true);
        ASSERT_TRUE(kvtest::pumpUntil([&] { return !m_dialog; }));
    }
}

TEST_F(SorvineTest, InfoPagesADroppedStatusKeepsTheServerColumnOnly)
{
    {
        std::lock_guard lock(answers.mutex);
        answers.status.trackingAveragePeriod = 12.5;
        answers.frameRate = 99.5;
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    dialog->tabs()->SetSelection(kTimingPage);
    auto* page = dialog->page<TimingData>(kTimingPage);
    ASSERT_NE(page, nullptr);
    tick(*dialog);
    // The first tick already shows the server's cycle and the frame rate. The window's own update
    // period is still 0, because it is an average that needs a hundred ticks.
    EXPECT_EQ(shown(page, TimingData::IDC_MARLIX_CYCLE), "12.500");
    EXPECT_EQ(shown(page, TimingData::IDC_BLACKFIN_CYCLE), "0.000");
    EXPECT_EQ(shown(page, TimingData::IDC_GLIMRA_FPS), "99.500");
    EXPECT_EQ(shown(page, TimingData::IDC_SORVINE_UPDATE), "0");
    // Together with the tick above this makes 100, and the two further down make 102, the first
    // count at which the average period is 30.
    tick(*dialog, 99);
    {
        std::lock_guard lock(answers.mutex);
        // The new cycle of 50 is never delivered, because the status is dropped at the same time.
        // The field keeps 12.500, while the frame rate, which comes from another request, moves on
        // to 60.
        answers.status.trackingAveragePeriod = 50.0;
        answers.frameRate = 60.0;
        answers.dropStatus = true;
    }
    // The frame rate shown is the one of the statistics the tick before
    // received.
    tick(*dialog, 2);
    EXPECT_EQ(shown(page, TimingData::IDC_MARLIX_CYCLE), "12.500");
    EXPECT_EQ(shown(page, TimingData::IDC_GLIMRA_FPS), "60.000");
    EXPECT_EQ(shown(page, TimingData::IDC_SORVINE_UPDATE), "30");
    EXPECT_FALSE(shown(page, TimingData::IDC_ROUND_TRIP).empty());
}

TEST_F(SorvineTest, InfoPagesVerificationShowsTheMeasuredTarget)
{
    Bytes data(35592, 0);
    // The integer at offset 4 says whether the target was measured. It starts as 0, so the values
    // further on, though already filled in, must not appear yet.
    put(data, 0, int32_t(1));
    put(data, 4, int32_t(0));
    put(data, 24, 0.25f);
    put(data, 1168, 0.101);
    put(data, 1192, 0.100);
    {
        std::lock_guard lock(answers.mutex);
        answers.verificationOn = true;
        answers.verification = data;
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    dialog->tabs()->SetSelection(kVerificationPage);
    auto* page = dialog->page<VerificationData>(kVerificationPage);
    ASSERT_NE(page, nullptr);
    tick(*dialog);
    // Nothing measured: only the check box follows.
    EXPECT_TRUE(dynamic_cast<wxCheckBox*>(page->FindWindow(VerificationData::IDC_ENABLED))->IsChecked());
    EXPECT_EQ(shown(page, 1298), "");
    EXPECT_EQ(shown(page, 1287), "");
    {
        std::lock_guard lock(answers.mutex);
        put(answers.verification, 4, int32_t(1));
    }
    tick(*dialog);
    // The page shows lengths multiplied by a thousand: 0.25 becomes 250.0, 0.101 becomes 101.0 and
    // 0.100 becomes 100.0. The last field is the difference of those two, 1.0.
    EXPECT_EQ(shown(page, 1298), " 250.0");
    EXPECT_EQ(shown(page, 1287), " 101.0");
    EXPECT_EQ(shown(page, 1314), " 100.0");
    EXPECT_EQ(shown(page, 1316), "   1.0");

    // "Enabled" posts the mode.
    server.clearRequests();
    ASSERT_TRUE(kvtest::click(page, VerificationData::IDC_ENABLED));
    sync(*dialog);
    const auto sets = server.requests(mvr::C2S_SET_VERIFICATION_MODE);
    ASSERT_EQ(sets.size(), 1u);
    // Starts at a value that no mode has, so the expected 0 can only come from the payload. The
    // box was checked by the server's answer, so the click turns the mode off.
    int32_t mode = -1;
    std::memcpy(&mode, sets[0].payload.data(), 4);
    EXPECT_EQ(mode, 0);
}

// ---- the stylus tracking page ------------------------------------------------------

namespace {

// Every set request of the stylus tracking page.
const uint32_t kKalmanSets[] = {mvr::C2S_SET_GLASSES_BLOB_CRITERIA, mvr::C2S_SET_STYLUS_BLOB_CRITERIA,
                                mvr::C2S_SET_MAX_DELTA_POSITION,    mvr::C2S_SET_TAP_HOLD_THRESHOLD,
                                mvr::C2S_SET_STYLUS_ALGORITHM,      mvr::C2S_SET_STYLUS_ACCEL_RANGE};

// Adds up the set requests of every kind the page can send, so a single 0 shows that it has sent
// none at all.
size_t kalmanSets(clienttest::FakeServer& server)
{
    size_t n = 0;
    for (uint32_t id : kKalmanSets)
        n += server.requests(id).size();
    return n;
}

} // namespace

TEST_F(SorvineTest, KalmanPageEveryGetDroppedShowsTheFallbacksAndSendsNothing)
{
    {
        std::lock_guard lock(answers.mutex);
        answers.dropKalman = true;
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    auto* page = dialog->page<KalmanData>(kKalmanPage);
    ASSERT_NE(page, nullptr);
    const std::pair<int, const char*> shownValues[] = {
        {KalmanData::IDC_GLASSES_AREA_MIN, "0"},     {KalmanData::IDC_GLASSES_AREA_MAX, "65"},
        {KalmanData::IDC_GLASSES_ROUNDNESS, "0.20"}, {KalmanData::IDC_STYLUS_AREA_MIN, "2"},
        {KalmanData::IDC_STYLUS_AREA_MAX, "19000"},  {KalmanData::IDC_STYLUS_ROUNDNESS, "0.10"},
        {KalmanData::IDC_GLASSES_DELTA, "-1"},       {KalmanData::IDC_STYLUS_DELTA, "-1"},
        {KalmanData::IDC_TAP_HOLD, "4.000"},
    };
    for (const auto& [id, text] : shownValues)
        EXPECT_EQ(shown(page, id), text) << id;
    sync(*dialog);
    EXPECT_EQ(kalmanSets(server), 0u);
}

TEST_F(SorvineTest, KalmanPageSendsOnlyWhatTheUserSteps)
{
    {
        std::lock_guard lock(answers.mutex);
        // Both deltas lie outside the range the page sends, to see that they are shown as read and
        // limited only when sent. The equal area limits further down leave no room for a step up
        // of the minimum.
        answers.deltas = {7000, -3, 12};
        answers.glassesCriteria = {100, 100, 0.5f};
        put(answers.poses[0], 128, 1.5f);
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    auto* page = dialog->page<KalmanData>(kKalmanPage);
    ASSERT_NE(page, nullptr);
    dialog->tabs()->SetSelection(kKalmanPage);
    tick(*dialog, 3);
    EXPECT_EQ(shown(page, KalmanData::IDC_GLASSES_DELTA), "7000");
    EXPECT_EQ(shown(page, KalmanData::IDC_STYLUS_DELTA), "-3");
    EXPECT_EQ(shown(page, 1077), "100");
    EXPECT_EQ(shown(page, 1214), " 0.250");
    EXPECT_EQ(shown(page, KalmanData::IDC_TAP_HOLD_NOW), "0.750");
    EXPECT_EQ(page->algorithmList()->GetSelection(), 1);
    // The stylus state's fields: a value changed after ticks that showed
    // the same one shows (the page gets the state of the tick before).
    EXPECT_EQ(shown(page, 1035), " 1.500");
    EXPECT_EQ(shown(page, 1073), " 0.000");
    {
        std::lock_guard lock(answers.mutex);
        put(answers.poses[0], 128, 2.25f);
        // Minus zero equals zero when compared as a number, so a page that skipped fields with an
        // equal value would go on showing " 0.000" here.
        put(answers.poses[0], 132, -0.0f);
    }
    // Two ticks are needed: the first receives the new state and the second shows it.
    tick(*dialog, 2);
    EXPECT_EQ(shown(page, 1035), " 2.250");
    EXPECT_EQ(shown(page, 1073), "-0.000");
    sync(*dialog);
    EXPECT_EQ(kalmanSets(server), 0u);

    // Area min stepped past max: min = max.
    server.clearRequests();
    // The minimum would go from 100 to 101, above the maximum, so it is held at 100. All three
    // values are sent, not just the one that was stepped.
    spinClick(page->spin(1209), true);
    sync(*dialog);
    auto sets = server.requests(mvr::C2S_SET_GLASSES_BLOB_CRITERIA);
    ASSERT_EQ(sets.size(), 1u);
    float criteria[3];
    std::memcpy(criteria, sets[0].payload.data(), sizeof criteria);
    EXPECT_EQ(criteria[0], 100.0f);
    EXPECT_EQ(criteria[1], 100.0f);
    EXPECT_EQ(criteria[2], 0.5f);

    // A step of the stylus delta sends both, clamped, and the third as read.
    server.clearRequests();
    spinClick(page->spin(1216), true);
    sync(*dialog);
    sets = server.requests(mvr::C2S_SET_MAX_DELTA_POSITION);
    ASSERT_EQ(sets.size(), 1u);
    int32_t deltas[3];
    std::memcpy(deltas, sets[0].payload.data(), sizeof deltas);
    // The glasses delta of 7000 is limited to 5000 although it was not touched. The stylus delta
    // steps from -3 to -2 and is then raised to the lowest value, -1.
    EXPECT_EQ(deltas[0], 5000);
    EXPECT_EQ(deltas[1], -1);
    EXPECT_EQ(deltas[2], 12);

    // Closing the list on the active algorithm sends nothing; on the other
    // one it sends it.
    server.clearRequests();
    // The event is made once and sent twice. Setting the selection from code raises no event, so
    // the list is closed by hand after it; the page compares the selection with the active
    // algorithm, which the fake still reports as 1.
    wxCommandEvent closed(wxEVT_COMBOBOX_CLOSEUP, KalmanData::IDC_ALGORITHM);
    closed.SetEventObject(page->algorithmList());
    page->algorithmList()->ProcessWindowEvent(closed);
    sync(*dialog);
    EXPECT_TRUE(server.requests(mvr::C2S_SET_STYLUS_ALGORITHM).empty());
    page->algorithmList()->SetSelection(0);
    page->algorithmList()->ProcessWindowEvent(closed);
    sync(*dialog);
    ASSERT_EQ(server.requests(mvr::C2S_SET_STYLUS_ALGORITHM).size(), 1u);
    int32_t algorithm[2];
    std::memcpy(algorithm, server.requests(mvr::C2S_SET_STYLUS_ALGORITHM)[0].payload.data(),
                sizeof algorithm);
    EXPECT_EQ(algorithm[0], 0);
    EXPECT_EQ(algorithm[1], 0);

    server.clearRequests();
    ASSERT_TRUE(kvtest::click(page, KalmanData::IDC_ACCEL_8G));
    sync(*dialog);
    sets = server.requests(mvr::C2S_SET_STYLUS_ACCEL_RANGE);
    ASSERT_EQ(sets.size(), 1u);
    int32_t range = 0;
    std::memcpy(&range, sets[0].payload.data(), 4);
    // The button sends the range itself, not its position among the buttons.
    EXPECT_EQ(range, 8);
}

// ---- the debug page -----------------------------------------------------------------

TEST_F(SorvineTest, DebugPageSavesWithTheChosenTypeAndRefusesOverlongPaths)
{
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    dialog->tabs()->SetSelection(kDebugPage);
    auto* page = dialog->page<SaveDebugImage>(kDebugPage);
    ASSERT_NE(page, nullptr);
    auto* type = dynamic_cast<wxComboBox*>(page->FindWindow(SaveDebugImage::IDC_IMAGE_TYPE));
    EXPECT_EQ(type->GetSelection(), 4);
    EXPECT_FALSE(shown(page, SaveDebugImage::IDC_DIRECTORY).empty());
    // Without a name for the files the button is disabled; typing one enables it, as the folder is
    // filled in from the start.
    EXPECT_FALSE(page->FindWindow(SaveDebugImage::IDC_DOWNLOAD)->IsEnabled());
    ASSERT_TRUE(kvtest::type(page, SaveDebugImage::IDC_ROOT_NAME, "shot"));
    EXPECT_TRUE(page->FindWindow(SaveDebugImage::IDC_DOWNLOAD)->IsEnabled());

    struct Case {
        const char* what;
        int selection;
        int32_t sent;
    };
    // The position in the list is what is sent. With nothing selected the page falls back to 4,
    // the entry that is also selected when the page opens.
    for (const Case& c : {Case{"MJPEGMode", 6, 6}, Case{"no selection", wxNOT_FOUND, 4}}) {
        type->SetSelection(c.selection);
        server.clearRequests();
        ASSERT_TRUE(kvtest::click(page, SaveDebugImage::IDC_DOWNLOAD));
        sync(*dialog);
        const auto saves = server.requests(mvr::C2S_SAVE_DEBUG_IMAGES);
        ASSERT_EQ(saves.size(), 1u) << c.what;
        int32_t sent = -1;
        // The type is the integer at offset 532 of the request, and the root name is the
        // terminated string at offset 269.
        std::memcpy(&sent, saves[0].payload.data() + 532, 4);
        EXPECT_EQ(sent, c.sent) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(saves[0].payload.data() + 269)), "shot")
            << c.what;
    }

    // With the slash this makes 261 characters, one more than allowed. The page has to refuse
    // before sending, as the empty request list shows.
    const std::string longFolder = "/" + std::string(260, 'd');
    ASSERT_TRUE(kvtest::type(page, SaveDebugImage::IDC_DIRECTORY, longFolder));
    server.clearRequests();
    recorder.clear();
    ASSERT_TRUE(kvtest::click(page, SaveDebugImage::IDC_DOWNLOAD));
    sync(*dialog);
    EXPECT_TRUE(server.requests(mvr::C2S_SAVE_DEBUG_IMAGES).empty());
    ASSERT_EQ(recorder.shown().size(), 1u);
    EXPECT_EQ(recorder.shown()[0].caption, "Download Error");
    EXPECT_EQ(recorder.shown()[0].message,
              "Path to the file,\"" + longFolder + "\", is longer than 260 characters.");
}

// ---- the group panels ------------------------------------------------------------------

namespace {

// A stylus event as the server sends it: kind at +12 (buttons), +8 (taps)
// or +24 (slider).
void sendButton(clienttest::FakeServer& server, uint32_t bits, int32_t kind)
{
    Bytes e(88, 0);
    put(e, 8, int32_t(bits));
    put(e, 12, kind);
    server.broadcast(mvr::S2C_STYLUS_BUTTON_EVENT, e.data(), e.size());
}
void sendTap(clienttest::FakeServer& server, int32_t kind)
{
    Bytes e(80, 0);
    put(e, 8, kind);
    server.broadcast(mvr::S2C_STYLUS_TAP_EVENT, e.data(), e.size());
}
void sendSlider(clienttest::FakeServer& server, int32_t kind)
{
    Bytes e(96, 0);
    put(e, 24, kind);
    server.broadcast(mvr::S2C_STYLUS_SLIDER_EVENT, e.data(), e.size());
}

// A control that is missing or is not a check box counts as unchecked, so a positive check also
// proves that the control exists.
bool isChecked(wxWindow* parent, int id)
{
    auto* box = dynamic_cast<wxCheckBox*>(parent->FindWindow(id));
    return box && box->IsChecked();
}

} // namespace

TEST_F(SorvineTest, PanelsButtonTapAndSliderEvents)
{
    {
        std::lock_guard lock(answers.mutex);
        // The pose itself reports buttons one and three as held, so the boxes are set by a tick
        // before the first event arrives.
        answers.poses[0][328] = 3;
        put(answers.poses[0], 332, uint32_t(0b101));
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    auto* buttons = dialog->panel<ButtonsData>(kButtonsPanel);
    auto* taps = dialog->panel<TapsData>(kTapsPanel);
    auto* slider = dialog->panel<SliderData>(kSliderPanel);
    ASSERT_TRUE(buttons && taps && slider);
    tick(*dialog);
    EXPECT_TRUE(isChecked(buttons, 1123));
    EXPECT_FALSE(isChecked(buttons, 1124));
    EXPECT_TRUE(isChecked(buttons, 1125));
    {
        // From now on the pose reports no buttons: only events change them.
        std::lock_guard lock(answers.mutex);
        answers.poses[0][328] = 0;
    }
    sendButton(server, 0b010, 2);
    // Only the counter of the button named in the event changes. The others stay empty rather than
    // showing 0, as nothing has been written to them yet.
    ASSERT_TRUE(kvtest::pumpUntil([&] { return shown(buttons, 1142) == "1"; }));
    EXPECT_EQ(shown(buttons, 1140), "");
    EXPECT_EQ(shown(buttons, 1144), "");
    sendButton(server, 0b101, 1);
    ASSERT_TRUE(kvtest::pumpUntil([&] { return !isChecked(buttons, 1123) && !isChecked(buttons, 1125); }));

    // With view 2 enlarged taps and slider taps change nothing; a click
    // still counts.
    ASSERT_TRUE(kvtest::pumpUntil([&] { return viewertest::viewOnScreen(dialog->cameraView(2)); }));
    viewertest::doubleClick(dialog->cameraView(2));
    ASSERT_TRUE(dialog->isMaximised());
    sendTap(server, 0);
    sendSlider(server, 1);
    // The click goes last. When its counter shows, the tap and the slider event sent before it
    // have been dealt with, so their empty fields mean that they were ignored and not that they
    // are still on their way.
    sendButton(server, 0b001, 2);
    ASSERT_TRUE(kvtest::pumpUntil([&] { return shown(buttons, 1140) == "1"; }));
    EXPECT_EQ(shown(taps, TapsData::IDC_SINGLE), "");
    EXPECT_EQ(shown(slider, SliderData::IDC_SINGLE), "");
    viewertest::doubleClick(dialog->cameraView(2));
    ASSERT_FALSE(dialog->isMaximised());
    // The same two events count once the view is back to its normal size, which shows that the
    // enlarged view was the reason they were ignored.
    sendTap(server, 0);
    sendSlider(server, 1);
    ASSERT_TRUE(kvtest::pumpUntil([&] {
        return shown(taps, TapsData::IDC_SINGLE) == "1" && shown(slider, SliderData::IDC_SINGLE) == "1";
    }));
}

TEST_F(SorvineTest, PanelsLedAndMotorSendClampedRecordsAndNothingOnTheirOwn)
{
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    // As on the camera pages, a hundred ticks of showing values must not lead to a set request for
    // the LED, the motor or the haptic effect.
    tick(*dialog, 100);
    sync(*dialog);
    for (uint32_t id : {mvr::C2S_SET_STYLUS_LED, mvr::C2S_SET_STYLUS_MOTOR, mvr::C2S_SET_HAPTIC_EFFECT})
        EXPECT_EQ(server.count(id), 0) << id;
    auto* led = dialog->panel<LedData>(kLedPanel);
    auto* motor = dialog->panel<MotorData>(kMotorPanel);
    ASSERT_TRUE(led && motor);
    EXPECT_EQ(shown(led, LedData::IDC_RED), "128");

    struct LedCase {
        const char* text;
        int32_t sent;
    };
    // Typed numbers are limited to 0 to 255 and cut to whole ones: 300 becomes 255, -5 becomes 0
    // and 17.9 becomes 17.
    for (const LedCase& c : {LedCase{"300", 255}, LedCase{"-5", 0}, LedCase{"17.9", 17}}) {
        server.clearRequests();
        ASSERT_TRUE(kvtest::type(led, LedData::IDC_RED, c.text));
        sync(*dialog);
        const auto sets = server.requests(mvr::C2S_SET_STYLUS_LED);
        // Typing a text must lead to one request, not one for every character or for the limited
        // value being written back. The other two colours keep their 128.
        ASSERT_EQ(sets.size(), 1u) << c.text;
        int32_t record[6];
        std::memcpy(record, sets[0].payload.data(), sizeof record);
        EXPECT_EQ(record[0], 0) << c.text;
        EXPECT_EQ(record[1], 0) << c.text;
        EXPECT_EQ(record[2], 0) << c.text;
        EXPECT_EQ(record[3], c.sent) << c.text;
        EXPECT_EQ(record[4], 128) << c.text;
        EXPECT_EQ(record[5], 128) << c.text;
    }
    // A colour holds red in the lowest byte, then green, then blue. The patch shows the value that
    // was sent, 17 in the last case.
    EXPECT_EQ(led->patchColour(0), graphics::COLORREF(17 | 128 << 8 | 128 << 16));
    // The colour reported by the stylus is limited in the same way, 300 and 256 both to 255. With
    // the first argument false it is black whatever the three values are.
    EXPECT_EQ(LedData::realtimeColour(true, 300, 1, 256), graphics::COLORREF(255 | 1 << 8 | 255 << 16));
    EXPECT_EQ(LedData::realtimeColour(false, 10, 20, 30), 0u);

    {
        std::lock_guard lock(answers.mutex);
        // A value the panel does not edit. It has to come back in the set request, which shows
        // that the panel reads the record first and changes only the duration, here limited from
        // 600 to 500.
        put(answers.motor, 4, int32_t(77));
    }
    server.clearRequests();
    ASSERT_TRUE(kvtest::type(motor, MotorData::IDC_DURATION, "600"));
    sync(*dialog);
    auto sets = server.requests(mvr::C2S_SET_STYLUS_MOTOR);
    ASSERT_EQ(sets.size(), 1u);
    int32_t record[6];
    std::memcpy(record, sets[0].payload.data(), sizeof record);
    EXPECT_EQ(record[1], 77);
    EXPECT_EQ(record[3], 500);
    {
        std::lock_guard lock(answers.mutex);
        answers.dropMotor = true;
    }
    server.clearRequests();
    ASSERT_TRUE(kvtest::type(motor, MotorData::IDC_DURATION, "100"));
    sync(*dialog);
    // If the record cannot be read there is nothing to base the change on, so the panel sends
    // nothing rather than a record filled with zeros.
    EXPECT_TRUE(server.requests(mvr::C2S_SET_STYLUS_MOTOR).empty());
}

TEST_F(SorvineTest, PanelsTrackablesDrawTheirPosesAndMarkers)
{
    {
        std::lock_guard lock(answers.mutex);
        // Glasses: six markers in use of four model markers; the pose
        // tracked. The stylus: one marker, its pose not tracked.
        Bytes& glasses = answers.markers[1];
        put(glasses, 10564, int32_t(6));
        put(glasses, 10568, int32_t(4));
        // Each marker takes 352 bytes, starting at offset 4. Its first byte marks it as seen and
        // the float at +12 is its x position, here 0.00 to 0.05 so that every row differs.
        for (int m = 0; m < 6; ++m) {
            const size_t base = 4 + 352 * size_t(m);
            glasses[base] = 1;
            put(glasses, base + 12, 0.01f * float(m));
            put(glasses, base + 24, 1.0f);
        }
        put(answers.poses[1], 80, 0.9f);
        // Sets the diagonal of the four-by-four matrix of floats at offset 4. Elements 0, 5, 10
        // and 15 lie 20 bytes apart, so the pose is the identity with no displacement.
        for (int d = 0; d < 4; ++d)
            put(answers.poses[1], 4 + 20 * size_t(d), 1.0f);
        Bytes& stylus = answers.markers[0];
        put(stylus, 10564, int32_t(1));
        stylus[4] = 1;
        put(stylus, 4 + 24, 1.0f);
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    tick(*dialog);
    auto* stylus = dialog->trackablePanel(0);
    ASSERT_NE(stylus, nullptr);
    EXPECT_EQ(shown(stylus, TrackableData::IDC_LENGTH), " 0.000");
    EXPECT_EQ(shown(stylus, TrackableData::IDC_COUNT_LABEL), "Raw Count");
    EXPECT_EQ(shown(stylus, TrackableData::IDC_COUNT), "1");
    EXPECT_EQ(shown(stylus, TrackableData::kMarkerRowIds[1][0]), "");
    EXPECT_EQ(shown(dialog->trackablePanel(1), TrackableData::IDC_COUNT), "5");

    std::vector<const graphics::Sphere*> spheres;
    int axes = 0;
    // The scene holds objects of several kinds, so they are sorted by their dynamic type. An axis
    // counts only if it has a matrix, that is, a pose to be drawn at.
    for (const graphics::DrawableObject3D* d : dialog->sceneView()->GetDrawableObjects3D()) {
        if (const auto* sphere = dynamic_cast<const graphics::Sphere*>(d))
            spheres.push_back(sphere);
        if (const auto* axis = dynamic_cast<const graphics::Axis*>(d); axis && axis->HasMatrix())
            ++axes;
    }
    // One axis: the glasses (the stylus's quality is 0).
    EXPECT_EQ(axes, 1);
    // Six for the glasses and one for the stylus. The stylus's marker is drawn although its pose
    // is not tracked.
    ASSERT_EQ(spheres.size(), 7u);
    // Glasses first (the tick's order), then the stylus's one.
    EXPECT_EQ(spheres[3]->GetColor(), 0x0000FFu);
    EXPECT_EQ(spheres[3]->GetRadius(), 0.0065);
    EXPECT_EQ(spheres[5]->GetColor(), 0x003E80u);
    EXPECT_EQ(spheres[5]->GetRadius(), 0.005);
    EXPECT_EQ(spheres[6]->GetRadius(), 0.005);

    // Unchanged answers leave the fields; a changed pose or marker shows
    // at the next tick, also after ticks that answered the same again.
    auto* glasses = dialog->trackablePanel(1);
    EXPECT_EQ(shown(glasses, 1082), "   0.0");
    EXPECT_EQ(shown(glasses, TrackableData::kMarkerRowIds[1][0]), "  10.0");
    tick(*dialog, 2);
    EXPECT_EQ(shown(glasses, 1082), "   0.0");
    EXPECT_EQ(shown(glasses, TrackableData::kMarkerRowIds[1][0]), "  10.0");
    EXPECT_EQ(shown(stylus, TrackableData::kMarkerRowIds[0][3]), " 1.000");
    {
        std::lock_guard lock(answers.mutex);
        // Offset 16 is the fourth float of the matrix, the displacement along x, so 0.25 has to
        // show as 250.0. The line below moves only the second marker; the third row must keep its
        // 20.0.
        put(answers.poses[1], 16, 0.25f);
        put(answers.markers[1], 4 + 352 + 12, 0.5f);
        // Only the count goes to 0 while the marker's own byte stays set. The row has to become
        // empty all the same, so the count decides what is shown.
        put(answers.markers[0], 10564, int32_t(0));
    }
    tick(*dialog);
    EXPECT_EQ(shown(glasses, 1082), " 250.0");
    EXPECT_EQ(shown(glasses, TrackableData::kMarkerRowIds[1][0]), " 500.0");
    EXPECT_EQ(shown(glasses, TrackableData::kMarkerRowIds[2][0]), "  20.0");
    EXPECT_EQ(shown(stylus, TrackableData::kMarkerRowIds[0][3]), "");
    EXPECT_EQ(shown(stylus, TrackableData::IDC_COUNT), "0");
}

TEST_F(SorvineTest, PanelsDrawGraphicsOffStopsTheTrackingDataButNotTheVerification)
{
    Bytes data(35592, 0);
    put(data, 0, int32_t(1));
    put(data, 35564, int32_t(4));
    // One value for each camera, in blocks of 8496 bytes from offset 1216. Each is what makes its
    // view draw a cross.
    for (int c = 0; c < 4; ++c)
        put(data, 1216 + 8496 * size_t(c) + 2816, 5.0f);
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    auto* options = dialog->panel<DisplayOptionsData>(kDisplayOptionsPanel);
    ASSERT_NE(options, nullptr);
    tick(*dialog);
    EXPECT_TRUE(isChecked(options, DisplayOptionsData::IDC_DRAW_GRAPHICS));
    ASSERT_TRUE(kvtest::click(options, DisplayOptionsData::IDC_DRAW_GRAPHICS));
    EXPECT_FALSE(dialog->IsDrawGraphicsOn());
    // The ticks before the click have asked for tracking data. Those requests are flushed and
    // cleared, so that the five ticks below are judged alone.
    sync(*dialog);
    server.clearRequests();
    tick(*dialog, 5);
    sync(*dialog);
    EXPECT_TRUE(server.requests(mvr::C2S_GET_TRACKING_DATA).empty());
    {
        std::lock_guard lock(answers.mutex);
        answers.verificationOn = true;
        answers.verification = data;
    }
    tick(*dialog);
    for (int c = 0; c < 4; ++c) {
        const auto& drawn = dialog->cameraView(c).GetDrawableObjects2D();
        // Exactly one object, the cross, in each view: with the graphics off nothing from the
        // tracking data remains beside it.
        ASSERT_EQ(drawn.size(), 1u) << c;
        EXPECT_NE(dynamic_cast<const graphics::Cross*>(drawn[0]), nullptr) << c;
    }
}

// ---- the transfer pages ----------------------------------------------------------------

namespace {

// A transfer request as the fake logged it.
struct SentTransfer {
    int32_t direction, kind, extract;
    std::string path;
    uint32_t crc, size;
    uint64_t created;
};
// Takes the logged payloads apart at fixed offsets. The fields are copied out because the bytes
// need not be aligned for their types. The path field runs from 16 to 280, which leaves room for
// 260 characters and the terminator.
std::vector<SentTransfer> sentTransfers(clienttest::FakeServer& server)
{
    std::vector<SentTransfer> sent;
    for (const auto& r : server.requests(mvr::C2S_FILE_TRANSFER)) {
        SentTransfer t{};
        std::memcpy(&t.direction, r.payload.data(), 4);
        std::memcpy(&t.kind, r.payload.data() + 4, 4);
        std::memcpy(&t.extract, r.payload.data() + 8, 4);
        t.path = reinterpret_cast<const char*>(r.payload.data() + 16);
        std::memcpy(&t.crc, r.payload.data() + 280, 4);
        std::memcpy(&t.size, r.payload.data() + 284, 4);
        std::memcpy(&t.created, r.payload.data() + 288, 8);
        sent.push_back(t);
    }
    return sent;
}

class FileTransferTest : public SorvineTest {
protected:
    void SetUp() override
    {
        SorvineTest::SetUp();
        // The runners are globals that the pages call to open a chooser. The originals are kept
        // before the recording ones replace them.
        m_savedFiles = fileChooserRunner();
        m_savedFolders = folderChooserRunner();
        fileChooserRunner() = choosers.fileRunner();
        folderChooserRunner() = choosers.folderRunner();
    }
    void TearDown() override
    {
        // Put back first, as the recorder dies with this fixture and a runner left in the global
        // would point to it in the next test.
        fileChooserRunner() = m_savedFiles;
        folderChooserRunner() = m_savedFolders;
        SorvineTest::TearDown();
    }
    FileTransfer* openPage(int index)
    {
        SorvineDlg* dialog = open();
        if (!dialog || !ready(*dialog))
            return nullptr;
        dialog->tabs()->SetSelection(index);
        return dialog->page<FileTransfer>(index);
    }
    // The row's "..." answered with `path`, then its action; the tick is
    // running again afterwards.
    bool transfer(FileTransfer* page, size_t row, const std::string& path)
    {
        const FileTransfer::Row& r = FileTransfer::rows()[row];
        choosers.answers = {{path}};
        server.clearRequests();
        recorder.clear();
        if (!kvtest::click(page, r.browse) || !kvtest::click(page, r.action))
            return false;
        // A page that left the timer stopped after a transfer would freeze the whole display, so
        // it is checked every time. Then the test takes the ticks back into its own hands.
        EXPECT_TRUE(m_dialog->tickTimer().IsRunning());
        m_dialog->tickTimer().Stop();
        return true;
    }
    // The one file chooser shown: title, filter, initial name, flags.
    void expectAsked(const std::string& title, const std::string& wildcard, const std::string& name,
                     long flags)
    {
        ASSERT_EQ(choosers.asked.size(), 1u);
        EXPECT_EQ(choosers.asked[0].message, title);
        EXPECT_EQ(choosers.asked[0].wildcard, wildcard);
        EXPECT_EQ(choosers.asked[0].path, name);
        // Only the given flags have to be present; others may be set as well.
        EXPECT_EQ(choosers.asked[0].style & flags, flags);
    }
    std::string boxText() const
    {
        return recorder.shown().empty() ? std::string() : recorder.shown()[0].message;
    }

    kvtest::ChooserRecorder choosers;
    kvtest::TempDir files;

private:
    FileChooserRunner m_savedFiles;
    FolderChooserRunner m_savedFolders;
};

} // namespace

TEST_F(FileTransferTest, UploadSendsTheFilesRecordAndRequiresTheServersResult)
{
    FileTransfer* page = openPage(kUploadPage);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isUpload());
    EXPECT_FALSE(page->FindWindow(FileTransfer::IDC_LOG_FOLDER)->IsShown());
    // No row has a path yet, so none of the action buttons can be used.
    for (const FileTransfer::Row& row : FileTransfer::rows()) {
        EXPECT_FALSE(page->FindWindow(row.action)->IsEnabled()) << row.label;
        EXPECT_EQ(page->FindWindow(row.action)->GetLabel(), "Upload") << row.label;
    }

    // The chooser of a row, and the record of its file.
    const std::string ombrix = files.file("firmware.ombrix");
    kvtest::writeFile(ombrix, "firmware bytes 0123456789");
    ASSERT_TRUE(transfer(page, 2, ombrix));
    expectAsked("Upload Ombrix Firmware", "Ombrix Firmware File (*.ombrix)|*.ombrix|All Files (*.*)|*.*",
                "*.ombrix", wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_SHOW_HIDDEN);
    EXPECT_EQ(shown(page, FileTransfer::rows()[2].path), ombrix);
    auto sent = sentTransfers(server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].direction, 0);
    EXPECT_EQ(sent[0].kind, 2);
    EXPECT_EQ(sent[0].extract, 0);
    EXPECT_EQ(sent[0].path, ombrix);
    const std::string bytes = kvtest::readFile(ombrix);
    // The checksum is worked out here from the bytes read back from the file, so the request is
    // compared with the file and not with what the page remembers of it.
    EXPECT_EQ(sent[0].crc, crc32Words(bytes.data(), int(bytes.size())));
    EXPECT_EQ(sent[0].size, bytes.size());
    EXPECT_NE(sent[0].created, 0u);
    EXPECT_TRUE(recorder.shown().empty()) << boxText();

    // An empty file: the CRC of fewer than four bytes, size 0.
    const std::string empty = files.file("empty.ubo");
    kvtest::writeFile(empty, "");
    ASSERT_TRUE(transfer(page, 0, empty));
    sent = sentTransfers(server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 0);
    EXPECT_EQ(sent[0].crc, 0xFFFFFFFFu);
    EXPECT_EQ(sent[0].size, 0u);

    // The server's result 0 is a failure.
    {
        std::lock_guard lock(answers.mutex);
        answers.transferResult = 0;
    }
    ASSERT_TRUE(transfer(page, 2, ombrix));
    EXPECT_EQ(sentTransfers(server).size(), 1u);
    ASSERT_EQ(recorder.shown().size(), 1u);
    EXPECT_EQ(recorder.shown()[0].caption, "Upload Error");
    EXPECT_EQ(boxText(), "The file, \"" + ombrix + "\" failed to upload.");
    // The path stays in the row after a failure, so that the user can try again without choosing
    // the file once more.
    EXPECT_EQ(shown(page, FileTransfer::rows()[2].path), ombrix);
}

TEST_F(FileTransferTest, UploadRefusesWhatItCannotSendWhole)
{
    FileTransfer* page = openPage(kUploadPage);
    ASSERT_NE(page, nullptr);
    // A path of exactly 260 characters is sent; one more is refused.
    const std::string exact = files.path() + "/" + std::string(260 - files.path().size() - 1, 'u');
    ASSERT_EQ(exact.size(), 260u);
    kvtest::writeFile(exact, "abcd");
    ASSERT_TRUE(transfer(page, 6, exact));
    ASSERT_EQ(sentTransfers(server).size(), 1u);
    EXPECT_EQ(sentTransfers(server)[0].path, exact);

    const std::string unreadable = files.file("folder.tbl");
    ASSERT_TRUE(std::filesystem::create_directory(unreadable));
    struct Case {
        std::string path;
        std::string message;
    };
    // This file does not exist either, yet the message is about the length. The length is
    // therefore checked before the file is looked for.
    const std::string longer = exact + "x";
    const Case cases[] = {
        {longer, "Path to the file,\"" + longer + "\", is longer than 260 characters."},
        {files.file("missing.tbl"), "Failed to find the file to upload: " + files.file("missing.tbl")},
        // Opens, but cannot be read: nothing is sent with a CRC that is not
        // the file's.
        {unreadable, "Failed to open the file to upload: " + unreadable},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(transfer(page, 6, c.path));
        EXPECT_TRUE(sentTransfers(server).empty()) << c.path;
        ASSERT_EQ(recorder.shown().size(), 1u) << c.path;
        EXPECT_EQ(recorder.shown()[0].caption, "Upload Error");
        EXPECT_EQ(boxText(), c.message);
    }
}

TEST_F(FileTransferTest, DownloadChecksTheResultThenTheSizeThenTheChecksum)
{
    FileTransfer* page = openPage(kDownloadPage);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->isUpload());
    EXPECT_EQ(page->FindWindow(FileTransfer::rows()[0].action)->GetLabel(), "Download");

    // The save chooser; the MFG row offers every file.
    const std::string target = files.file("mfg.info");
    // The fake only answers the request and writes nothing, so the file that the page is to check
    // afterwards is put there in advance.
    kvtest::writeFile(target, "eleven byte");
    const std::string bytes = kvtest::readFile(target);
    ASSERT_EQ(bytes.size(), 11u);
    const uint32_t crc = crc32Words(bytes.data(), int(bytes.size()));
    {
        std::lock_guard lock(answers.mutex);
        answers.transferSize = 11;
        answers.transferCrc = crc;
    }
    kvtest::LogCapture log;
    ASSERT_TRUE(transfer(page, 7, target));
    expectAsked("Download Fenna MFG Info", "Fenna MFG Info File (*.*)|*.*|All Files (*.*)|*.*", "*.*",
                wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_SHOW_HIDDEN);
    auto sent = sentTransfers(server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].direction, 1);
    EXPECT_EQ(sent[0].kind, 8);
    // A download asks for a file the client does not know yet, so the checksum, size and creation
    // time in the request are all 0. Row 7 goes with kind 8; rows and kinds are not the same
    // numbers.
    EXPECT_EQ(sent[0].crc, 0u);
    EXPECT_EQ(sent[0].size, 0u);
    EXPECT_EQ(sent[0].created, 0u);
    EXPECT_TRUE(recorder.shown().empty()) << boxText();
    EXPECT_TRUE(log.waitFor("The downloaded file, \"" + target + "\" was successfully transferred."));

    struct Case {
        const char* what;
        int32_t result;
        uint32_t size, crc;
        std::string message;
    };
    // Each case breaks one more stage of the check. The first has the right size and checksum, so
    // only the server's result can make it fail.
    const Case cases[] = {
        {"result 0", 0, 11, crc, "Failed to download the file: " + target},
        // The size first: no checksum text for a file of another size.
        {"size", 1, 10, crc ^ 1,
         "For the downloaded file, \"" + target +
             "\", the size on the PC (11) does not match the size on the Velmora (10)."},
        {"checksum", 1, 11, 0x12345678,
         formatText("For the downloaded file, \"%s\", the checksum on the PC (0x%08X) does not match the "
                    "checksum on the Velmora (0x12345678).",
                    target.c_str(), crc)},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(answers.mutex);
            answers.transferResult = c.result;
            answers.transferSize = c.size;
            answers.transferCrc = c.crc;
        }
        ASSERT_TRUE(transfer(page, 7, target)) << c.what;
        ASSERT_EQ(recorder.shown().size(), 1u) << c.what;
        EXPECT_EQ(recorder.shown()[0].caption, "Download Error") << c.what;
        EXPECT_EQ(boxText(), c.message) << c.what;
        // The file that failed a check is kept.
        EXPECT_EQ(kvtest::readFile(target), bytes) << c.what;
    }
}

TEST_F(FileTransferTest, BoardLogsGoToTheFolderAndNeedTheServersResult)
{
    FileTransfer* page = openPage(kDownloadPage);
    ASSERT_NE(page, nullptr);
    // Filled with the default folder, which enables the row.
    EXPECT_EQ(shown(page, FileTransfer::IDC_LOG_FOLDER).utf8_string(), defaultFolder());
    EXPECT_TRUE(page->FindWindow(FileTransfer::IDC_LOG_DOWNLOAD)->IsEnabled());

    choosers.answers = {{files.path()}};
    ASSERT_TRUE(kvtest::click(page, FileTransfer::IDC_LOG_BROWSE));
    ASSERT_EQ(choosers.asked.size(), 1u);
    EXPECT_EQ(choosers.asked[0].message, "Target Directory to store Fenna Log Files");
    EXPECT_EQ(choosers.asked[0].path, defaultFolder());
    EXPECT_EQ(shown(page, FileTransfer::IDC_LOG_FOLDER).utf8_string(), files.path());
    ASSERT_TRUE(kvtest::click(page, FileTransfer::IDC_EXTRACT));

    kvtest::LogCapture log;
    // The same download with a good and a bad result. The log files have no size or checksum to
    // compare, so the server's result alone decides.
    for (int32_t result : {1, 0}) {
        {
            std::lock_guard lock(answers.mutex);
            answers.transferResult = result;
        }
        server.clearRequests();
        recorder.clear();
        ASSERT_TRUE(kvtest::click(page, FileTransfer::IDC_LOG_DOWNLOAD));
        m_dialog->tickTimer().Stop();
        const auto sent = sentTransfers(server);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].direction, 1);
        EXPECT_EQ(sent[0].kind, 7);
        EXPECT_EQ(sent[0].extract, 1);
        EXPECT_EQ(sent[0].path, files.path());
        if (result == 1) {
            EXPECT_TRUE(recorder.shown().empty()) << boxText();
            EXPECT_TRUE(log.waitFor("Logfiles successfully transferred."));
        } else {
            // The folder exists, but the server did not fill it.
            ASSERT_EQ(recorder.shown().size(), 1u);
            EXPECT_EQ(boxText(), "Failed to download the file: " + files.path());
        }
    }

    // With the edit empty the chooser starts at the default folder.
    ASSERT_TRUE(kvtest::type(page, FileTransfer::IDC_LOG_FOLDER, ""));
    // With no answer prepared the chooser returns no folder, and the edit has to stay empty
    // instead of taking over the folder it started from.
    choosers.answers.clear();
    ASSERT_TRUE(kvtest::click(page, FileTransfer::IDC_LOG_BROWSE));
    EXPECT_EQ(choosers.asked.back().path, defaultFolder());
    EXPECT_EQ(shown(page, FileTransfer::IDC_LOG_FOLDER), "");
}

TEST_F(FileTransferTest, TheCalibrationRowFollowsTheBoardAndTheTrackingFlag)
{
    mvr::VersionCollection versions{};
    versions.entries[mvr::kVersionFennaBoard] = {1, 0, 0, 0, 0, 0, 0, 0, {}, 0};
    {
        std::lock_guard lock(answers.mutex);
        answers.versions = versions;
    }
    FileTransfer* page = openPage(kUploadPage);
    ASSERT_NE(page, nullptr);
    const std::string file = files.file("camera.calibration");
    kvtest::writeFile(file, "calibration");
    struct Case {
        std::optional<std::string> flag;
        int32_t kind;
        const char* wildcard;
    };
    const Case cases[] = {
        {std::nullopt, 11, "Trevane Calibration File File (*.xml)|*.xml|All Files (*.*)|*.*"},
        {"TRUE", 5, "Marlix Calibration File File (*.cal)|*.cal|All Files (*.*)|*.*"},
    };
    for (const Case& c : cases) {
        // The variable is set only after the page has been opened, and the second case changes it
        // again on the same page. The page therefore has to look it up at the time of the action.
        kvtest::ScopedEnv flag("KIVORA_GLIMRA_TRACKING", c.flag);
        // Each case asks once; without this the second case would find two entries.
        choosers.asked.clear();
        ASSERT_TRUE(transfer(page, FileTransfer::kCalibrationRow, file));
        ASSERT_EQ(choosers.asked.size(), 1u);
        EXPECT_EQ(choosers.asked[0].wildcard, c.wildcard);
        const auto sent = sentTransfers(server);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].kind, c.kind);
    }
}

// ---- the station page ------------------------------------------------------------------

TEST_F(SorvineTest, StatsPageSerialsLeftRightAndAliveViews)
{
    // This computer's maker display: its EDID serial is what the LCD
    // reply's +64 carries to the page, whatever the server put there.
    kvtest::MakerDisplayComputer computer("KVR0100");
    const kvtest::TempDir& edids = computer.edids;
    tidewelltest::EdidSpec display;
    // Written out in decimal this is 74565, which the page shows in full. The digits field shows
    // the lower 16 bits, 0x2345, as 9029. Had the server's 0xBEEF been kept, both fields would
    // differ.
    display.serial = 0x00012345;
    kvtest::writeFile(edids.file("1-station"), tidewelltest::edidText(display));
    {
        std::lock_guard lock(answers.mutex);
        std::snprintf(reinterpret_cast<char*>(answers.serials[1].data()), 64, "LCD-1");
        put(answers.serials[1], 64, uint32_t(0x0000BEEF));
        put(answers.leftRight, 4, uint32_t(3));
        put(answers.leftRight, 8, 0.5);
        put(answers.leftRight, 16, int32_t(1));
    }
    SorvineDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ready(*dialog));
    auto* stats = dialog->page<FennaStats>(kStatsPage);
    ASSERT_NE(stats, nullptr);
    tick(*dialog);
    EXPECT_EQ(shown(stats, FennaStats::IDC_LCD_SN), "LCD-1");
    EXPECT_EQ(shown(stats, FennaStats::IDC_LCD_EDID), "74565");
    EXPECT_EQ(shown(stats, FennaStats::IDC_EDID_DIGITS), "9029");

    // The station's values (the page shows the state of the tick before):
    // a value changed after ticks that showed the same one shows.
    {
        std::lock_guard lock(answers.mutex);
        // From here on the script answers the station requests itself; until now the record was
        // empty and the fake server's own answer was used.
        answers.station.assign(mvr::kStationStateRecordSize, 0);
        put(answers.station, 24, 31.5);
        put(answers.station, 84, uint16_t(0x12));
    }
    tick(*dialog, 3);
    EXPECT_EQ(shown(stats, FennaStats::kTemperatureIds[0]), "31.500");
    // The hexadecimal field is four characters wide and padded with blanks. A value of 0 leaves it
    // blank, as the check further down expects.
    EXPECT_EQ(shown(stats, FennaStats::IDC_L_BLACK), "0x  12");
    {
        std::lock_guard lock(answers.mutex);
        put(answers.station, 24, 32.25);
        put(answers.station, 84, uint16_t(0));
        put(answers.station, 32, -1.0);
    }
    tick(*dialog, 2);
    EXPECT_EQ(shown(stats, FennaStats::kTemperatureIds[0]), "32.250");
    EXPECT_EQ(shown(stats, FennaStats::kTemperatureIds[1]), "-1.000");
    EXPECT_EQ(shown(stats, FennaStats::IDC_L_BLACK), "0x    ");

    // The server's result through the listener.
    stats->onAutoDetectionResult(true, 2, 1.25);
    ASSERT_TRUE(kvtest::pumpUntil([&] { return shown(stats, FennaStats::IDC_TIME_SINCE) == "1.250"; }));
    EXPECT_TRUE(isChecked(stats, FennaStats::IDC_FOUND));
    EXPECT_EQ(shown(stats, FennaStats::IDC_SIDE), "2");

    // "LR Detect" begins and shows the state; unchecking ends it and keeps
    // the fields.
    server.clearRequests();
    ASSERT_TRUE(kvtest::click(stats, FennaStats::IDC_LR_DETECT));
    // These values come from the state record, which replaces the side 2 and the time 1.25 of the
    // result shown before.
    EXPECT_EQ(shown(stats, FennaStats::IDC_SIDE), "3");
    EXPECT_EQ(shown(stats, FennaStats::IDC_TIME_SINCE), "0.500");
    ASSERT_TRUE(kvtest::click(stats, FennaStats::IDC_LR_DETECT));
    const auto detects = server.requests(mvr::C2S_SET_LEFT_RIGHT_DETECT);
    ASSERT_EQ(detects.size(), 2u);
    EXPECT_EQ(detects[0].payload[0], 1);
    EXPECT_EQ(detects[1].payload[0], 0);
    // Only switching on asks for the state. A second request on switching off would overwrite the
    // fields that are meant to stay.
    EXPECT_EQ(server.requests(mvr::C2S_GET_LEFT_RIGHT_DETECT_STATE).size(), 1u);
    EXPECT_EQ(shown(stats, FennaStats::IDC_SIDE), "3");

    // A server request through the listener runs the detection.
    server.clearRequests();
    stats->onRequestAutoDetection();
    ASSERT_TRUE(kvtest::pumpUntil([&] { return isChecked(stats, FennaStats::IDC_LR_DETECT); }));
    sync(*dialog);
    EXPECT_EQ(server.requests(mvr::C2S_SET_LEFT_RIGHT_DETECT).size(), 1u);

    // A failing stylus serial request: both views black.
    {
        std::lock_guard lock(answers.mutex);
        answers.dropStylusSerial = true;
    }
    server.clearRequests();
    tick(*dialog);
    EXPECT_EQ(server.requests(mvr::C2S_GET_STYLUS_SERIAL).size(), 1u);
    // The page must be the selected one for its tick to reach it, so this belongs to the
    // conditions of the colour checks.
    EXPECT_EQ(dialog->tabs()->GetSelection(), 0);
    EXPECT_EQ(stats->aliveColour(0), FennaStats::kUnknown);
    EXPECT_EQ(stats->aliveColour(1), FennaStats::kUnknown);
    {
        std::lock_guard lock(dialog->viewLock());
        const wxImage image = kvtest::grab(stats->aliveView(0));
        EXPECT_TRUE(kvtest::isDark(kvtest::pixelAt(image, image.GetWidth() / 2, image.GetHeight() / 2)));
    }
    {
        std::lock_guard lock(answers.mutex);
        answers.dropStylusSerial = false;
    }
    // At 30 ms each these are thirty seconds of running. Each view still has one object to draw,
    // so redrawing replaces it and does not pile up new ones.
    tick(*dialog, 1000);
    EXPECT_EQ(stats->aliveView(0).GetDrawableObjects2D().size(), 1u);
    EXPECT_EQ(stats->aliveView(1).GetDrawableObjects2D().size(), 1u);
}

// Runs without the fixture: the page stands in a bare frame and gets null for its other two
// arguments, so there is no server and no console behind it. The request must end in a logged
// warning.
TEST(StatsPageAlone, AnEarlyRequestLogsTheWarning)
{
    kvtest::LogCapture log;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "stats");
    auto* stats = new FennaStats(frame, nullptr, nullptr);
    stats->onRequestAutoDetection();
    EXPECT_TRUE(log.waitFor("RequestAutoDetection message before the window is ready to precess it."));
    frame->Destroy();
    // Destroying a frame only queues its deletion, so one round of events is needed to carry it
    // out before the test ends.
    kvtest::pumpOnce();
}
