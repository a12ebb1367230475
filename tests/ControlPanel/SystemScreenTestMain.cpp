// The application and the model of the screens' test program, and the
// fixture of SystemScreenTestSupport.h.
#include "SystemScreenTestSupport.h"

#include "ControlPanel/Browser.h"
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ControlPanelModel.h"
#include "Platform/Environment/Environment.h"

#include <wx/dir.h>
#include <wx/log.h>
#include <wx/statbmp.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>

namespace sstest {

using namespace std::chrono_literals;

namespace {

// Null until makeApp runs. app() and the fixture use it without a check, so makeApp has to come
// first.
ControlPanelApp* g_app = nullptr;

// This order, followed by Help, is the order of the names in AlertSeen::buttons.
constexpr AlertButtons kButtons[] = {AlertBack, AlertCancel, AlertConfirm};

// Reads the alert while it is still open and finds its kind by comparing its picture with that of
// each kind. Without a match the kind stays -1; if two kinds had equal pictures, the later would
// win.
AlertSeen inspect(CommonAlertDialog& alert)
{
    AlertSeen seen;
    seen.help = alert.helpUrl();
    seen.parent = alert.GetParent();
    const std::vector<unsigned char> message = shownPicture(&alert, CommonAlertDialog::kMessageImage);
    for (int kind = ServerConnectionFailure; kind <= GenericSuccess; ++kind) {
        // A missing picture gives an empty list, which would equal that of a kind whose own
        // picture failed to load, hence the check for empty.
        if (!message.empty() && message == pixels(AssetImages::loadAlertImage(AlertKind(kind))))
            seen.kind = kind;
    }
    std::vector<const char*> names;
    for (AlertButtons b : kButtons)
        names.push_back(CommonAlertDialog::buttonName(b));
    names.push_back(CommonAlertDialog::kHelpButton);
    for (const char* name : names) {
        wxWindow* button = alert.FindWindow(XRCID(name));
        if (button && button->IsShown())
            seen.buttons.push_back(name);
    }
    return seen;
}

} // namespace

// Made on first use and kept until the process ends, because the model's options hold its address.
kvtest::ManualClock& clock()
{
    static kvtest::ManualClock instance;
    return instance;
}

cptest::Loaders& loaders()
{
    static cptest::Loaders instance(true, true);
    return instance;
}

// Calling loaders() here completes that object first, so at exit the controls are destroyed before
// the folder they were opened from.
cptest::FakeSdkControls& fakeSdk()
{
    static cptest::FakeSdkControls controls(loaders().sdkFolder.file(cptest::sdkFileName()));
    return controls;
}

ControlPanelApp& app()
{
    return *g_app;
}

// The application object the kit runs the tests in.
ControlPanelApp* makeApp()
{
    return g_app = new ControlPanelApp;
}

// Three bytes of red, green and blue per pixel, without alpha. The size is not recorded: 2 by 3
// and 3 by 2 both give 18 bytes. An invalid bitmap gives an empty list.
std::vector<unsigned char> pixels(const wxBitmap& bitmap)
{
    if (!bitmap.IsOk())
        return {};
    const wxImage image = bitmap.ConvertToImage();
    return std::vector<unsigned char>(image.GetData(),
                                      image.GetData() + image.GetWidth() * image.GetHeight() * 3);
}

std::vector<unsigned char> shownPicture(wxWindow* parent, const char* name)
{
    auto* image = dynamic_cast<wxStaticBitmap*>(parent->FindWindow(XRCID(name)));
    return image ? pixels(image->GetBitmap()) : std::vector<unsigned char>{};
}

void ScreenTest::SetUp()
{
    cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));
    setUrlOpener([](const std::string&) {});
    m_cwdBefore = wxGetCwd();
}

// The order matters: windows go before OnExit, and the relative resource paths are used before the
// old working directory returns.
void ScreenTest::TearDown()
{
    ComponentRegistry::clear();
    for (wxWindow* window : wxTopLevelWindows)
        window->Destroy();
    // Destroy only marks a top-level window for deletion; the event loop has to run before the
    // list empties.
    kvtest::pumpUntil([] { return wxTopLevelWindows.empty(); });
    if (m_started) {
        g_app->OnExit();
        wxString name;
        wxDir dir("Media/ControlPanel");
        // The resource store is shared by the whole process, so files loaded by this start would
        // otherwise still be there at the next one.
        for (bool more = dir.GetFirst(&name, "*.xrc", wxDIR_FILES); more; more = dir.GetNext(&name))
            wxXmlResource::Get()->Unload("Media/ControlPanel/" + name);
    }
    wxSetWorkingDirectory(m_cwdBefore);
    setUrlOpener(nullptr);
    if (fake)
        fake->stop();
}

ControlPanelFrame* ScreenTest::start()
{
    kvtest::ScopedEnv host("KV_AUTO_UPDATE_ALT_HOST_NAME", "file://" + m_feed.path() + "/");
    m_started = g_app->OnInit();
    EXPECT_TRUE(m_started);
    frame = g_app->frame();
    EXPECT_TRUE(frame);
    if (frame)
        kvtest::pumpUntil([this] { return frame->IsShownOnScreen(); }, 3s);
    return frame;
}

// Returns only after the modal screens it opened have closed, so their scripts must be registered
// beforehand. A failed ASSERT leaves this method, not the calling test.
void ScreenTest::press(const char* button)
{
    ASSERT_NE(frame, nullptr);
    wxWindow* control = frame->FindWindow(XRCID(button));
    ASSERT_NE(control, nullptr) << button;
    ASSERT_TRUE(kvtest::click(control)) << button;
    kvtest::pumpOnce();
}

// Serves one showing; a second call for the same name before that replaces the first script.
void ScreenTest::onScreen(const std::string& name, std::function<void(wxDialog&)> script)
{
    m_scripts[name] = std::move(script);
}

clienttest::FakeServer& ScreenTest::startFakeServer(clienttest::FakeServer::Script script)
{
    clienttest::FakeServer::Options options;
    // The same clock as the model's, so moving it moves time for both sides.
    options.clock = &clock();
    fake = std::make_unique<clienttest::FakeServer>(options);
    fake->setScript(
        [script = std::move(script)](clienttest::FakeServer& s, const mvr::IpcMessage& m, int socket) {
            // A script that returns true has dealt with the request; otherwise only the ready
            // query gets an answer here.
            if (script && script(s, m, socket))
                return true;
            if (m.messageId != mvr::C2S_GET_SERVER_READY)
                return false;
            const mvr::ReadyFlags ready{1, 1, 1, 1};
            s.reply(socket, m, mvr::S2C_SERVER_READY, &ready, sizeof ready);
            return true;
        });
    EXPECT_TRUE(fake->start());
    return *fake;
}

// Gives the recorder the result for each modal dialog. Alerts are inspected and get OK, dialogs
// without a script get Cancel, and the others run their script.
int ScreenTest::answer(wxDialog& dialog, const kvtest::ModalRecorder::Shown& s)
{
    shown.push_back(s.name);
    if (auto* alert = dynamic_cast<CommonAlertDialog*>(&dialog)) {
        alerts.push_back(inspect(*alert));
        return wxID_OK;
    }
    auto script = m_scripts.find(s.name);
    if (script == m_scripts.end())
        return wxID_CANCEL;
    // Taken out of the map before it runs, since a script may open further dialogs, which come
    // back here, or register a new one under the same name.
    auto run = std::move(script->second);
    m_scripts.erase(script);
    return m_recorder.letThrough(dialog, std::move(run), 60s);
}

} // namespace sstest

// The control panel runs inside the application's message loop, as the
// program does; the model is the process-wide one, made at start-up with
// these options.
KVTEST_GUI_APP(
    []() -> wxApp* {
        // A client that finds no server would start one from this folder:
        // there is none in it (the tests run the server they need).
        static kvtest::TempDir noServerProgram;
        kivora::platform::setEnv("KIVORA_VEXAL_SERVER_DIRECTORY", noServerProgram.path());
        kivora::platform::setEnv("KV_FAKE_SDK_DISPLAYS", cptest::kTwoDisplays);
        ControlPanelModel::Options options = sstest::loaders().options(3);
        options.clock = &sstest::clock();
        options.pcInformation = [] { return kivora::controlpanel::readPcInformation(cptest::testPc()); };
        // Set before the application object exists, so the model cannot be made without these
        // options.
        ControlPanelModel::setInstanceOptions(options);
        return sstest::makeApp();
    },
    [] { wxLog::SetActiveTarget(new wxLogStderr); });
