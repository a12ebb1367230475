// What the control panel's window tests share: the application object the
// program's tests run in, the model's hand-moved clock, the main menu
// started by OnInit with every modal dialog recorded, and the layouts and
// pictures of the program's Media folder for windows made without it.
#pragma once

#include "ControlPanel/AssetImages.h"
#include "ControlPanel/Browser.h"
#include "ControlPanel/CommonAlertDialog.h"
#include "ControlPanel/ComponentRegistry.h"
#include "ControlPanel/ControlPanelApp.h"
#include "ControlPanel/ControlPanelFrame.h"
#include "ControlPanel/StereoGLCanvas.h"

#include "ControlPanelTestSupport.h"
#include "GuiTestKit.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <GL/gl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace cpgui {

// The program's application object and the model's clock (defined with the
// application's registration).
ControlPanelApp* app();
kvtest::ManualClock& clock();

// Destroys every top-level window and waits until they are gone.
inline void destroyAllWindows()
{
    for (wxWindow* window : wxTopLevelWindows)
        window->Destroy();
    kvtest::pumpUntil([] { return wxTopLevelWindows.empty(); });
}

// The stereo display of the tests: the stand-in core's maker display.
constexpr int kDisplayWidth = 1280;
constexpr int kDisplayHeight = 720;

// The colour a picture file has at (x, y).
inline kvtest::Rgb fileColour(const std::string& path, int x = 4, int y = 60)
{
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG))
        return {-1, -1, -1};
    return kvtest::pixelAt(image, x, y);
}

inline std::string alertImagePath(AlertKind kind)
{
    return std::string(kvtest::binDir()) + "/Media/ControlPanel/Assets/Images/Alert/" +
           AssetImages::alertImageFile(kind);
}

// The colour of a static bitmap of a window at (x, y); (-1, -1, -1) when it
// is missing or empty.
inline kvtest::Rgb bitmapColour(wxWindow* window, const char* name, int x = 4, int y = 60)
{
    auto* image = dynamic_cast<wxStaticBitmap*>(window->FindWindow(XRCID(name)));
    if (!image || !image->GetBitmap().IsOk())
        return {-1, -1, -1};
    return kvtest::pixelAt(image->GetBitmap().ConvertToImage(), x, y);
}

// What the canvas draws now: one frame rendered into its back buffer and
// read back (top row first).
inline wxImage drawnFrame(StereoGLCanvas& canvas)
{
    canvas.renderNow(false);
    glFinish();
    const wxSize size = canvas.GetClientSize();
    std::vector<unsigned char> rows(static_cast<size_t>(size.GetWidth()) * size.GetHeight() * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, size.GetWidth(), size.GetHeight(), GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    wxImage image(size);
    const size_t stride = static_cast<size_t>(size.GetWidth()) * 3;
    for (int y = 0; y < size.GetHeight(); ++y)
        std::copy_n(rows.data() + (size.GetHeight() - 1 - y) * stride, stride, image.GetData() + y * stride);
    return image;
}

// What an alert showed: its buttons, link and pictures.
struct AlertSeen {
    std::string help;
    std::vector<std::string> buttons; // the shown ones among Help, Back, Cancel, Confirm
    int escapeId = 0;
    kvtest::Rgb message{-1, -1, -1};
    bool hasTitle = false;
};

inline AlertSeen inspect(CommonAlertDialog& alert)
{
    AlertSeen seen;
    seen.help = alert.helpUrl();
    for (const char* name : {CommonAlertDialog::kHelpButton, CommonAlertDialog::kBackButton,
                             CommonAlertDialog::kCancelButton, CommonAlertDialog::kConfirmButton}) {
        wxWindow* button = alert.FindWindow(XRCID(name));
        if (button && button->IsShown())
            seen.buttons.push_back(name);
    }
    seen.escapeId = alert.GetEscapeId();
    seen.message = bitmapColour(&alert, CommonAlertDialog::kMessageImage);
    return seen;
}

// Works in the program's folder with its layouts loaded, as the program
// does after start-up; restores both.
class MediaFolder {
public:
    MediaFolder() : m_before(wxGetCwd())
    {
        wxSetWorkingDirectory(kvtest::binDir());
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        wxXmlResource::Get()->InitAllHandlers();
        for (const char* file :
             {"Media/ControlPanel/CommonAlertDialog.xrc", "Media/ControlPanel/TrackingTestFrame.xrc"})
            EXPECT_TRUE(wxXmlResource::Get()->Load(file)) << file;
    }
    ~MediaFolder()
    {
        for (const char* file :
             {"Media/ControlPanel/CommonAlertDialog.xrc", "Media/ControlPanel/TrackingTestFrame.xrc"})
            wxXmlResource::Get()->Unload(file);
        wxSetWorkingDirectory(m_before);
    }

private:
    wxString m_before;
};

// The main menu started as the program starts it (OnInit), with every modal
// dialog answered without being shown (by `answer` when set, else OK) and
// recorded, and the help links recorded instead of opened.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cptest::writeSettings(cptest::settingsXml(true, true, "first=\"0\" second=\"1\" third=\"2\"", "en"));
        std::filesystem::create_directories(m_feed.path() + "/appcast/system");
        kvtest::writeFile(
            m_feed.path() + "/appcast/system/systemcast.xml",
            "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
            "<description>New tracking.</description><enclosure url=\"file:///none.run\" "
            "sparkle:version=\"9.1.0.7\" sparkle:shortVersionString=\"9.1\"/></item></channel></rss>");
        setUrlOpener([this](const std::string& url) { urls.push_back(url); });
        m_cwdBefore = wxGetCwd();
    }
    void TearDown() override
    {
        ComponentRegistry::clear();
        destroyAllWindows();
        if (m_started) {
            app()->OnExit();
            wxDir dir("Media/ControlPanel");
            wxString name;
            for (bool more = dir.GetFirst(&name, "*.xrc", wxDIR_FILES); more; more = dir.GetNext(&name))
                wxXmlResource::Get()->Unload("Media/ControlPanel/" + name);
        }
        wxSetWorkingDirectory(m_cwdBefore);
        setUrlOpener(nullptr);
    }

    ControlPanelFrame* start()
    {
        kvtest::ScopedEnv host("KV_AUTO_UPDATE_ALT_HOST_NAME", "file://" + m_feed.path() + "/");
        m_started = app()->OnInit();
        EXPECT_TRUE(m_started);
        ControlPanelFrame* frame = app()->frame();
        EXPECT_TRUE(frame);
        if (frame)
            kvtest::pumpUntil([frame] { return frame->IsShownOnScreen(); }, std::chrono::seconds(3));
        return frame;
    }

    void press(ControlPanelFrame* frame, const char* name)
    {
        wxWindow* button = frame->FindWindow(XRCID(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(kvtest::click(button)) << name;
        kvtest::pumpOnce();
    }

    struct Seen {
        std::string name;
        std::string title;
        std::string text; // a message box's message, the update dialog's message
        wxWindow* parent;
        bool isAlert = false;
        AlertSeen alert;
    };
    std::vector<Seen> seen;
    std::function<int(wxDialog*)> answer;
    kvtest::ModalRecorder recorder{[this](wxDialog& dialog, const kvtest::ModalRecorder::Shown& shown) {
        Seen s{shown.name, shown.title, shown.message, shown.parent, false, {}};
        if (auto* message = dynamic_cast<wxStaticText*>(dialog.FindWindow("WinSparkleMessage")))
            s.text = message->GetLabel().utf8_string();
        if (auto* alert = dynamic_cast<CommonAlertDialog*>(&dialog)) {
            s.isAlert = true;
            s.alert = inspect(*alert);
        }
        seen.push_back(s);
        return answer ? answer(&dialog) : int(wxID_OK);
    }};
    std::vector<std::string> urls;
    kvtest::TempDir m_feed;
    bool m_started = false;
    wxString m_cwdBefore;
};

} // namespace cpgui
