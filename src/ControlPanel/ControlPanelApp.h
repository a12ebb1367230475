// The control panel's application object: brings up the model, refuses a
// second instance, finds the media folder, loads the window layouts, shows
// the main menu and arms the software updater; tears the updater and the
// single-instance lock down at exit (the model goes at process exit).
#pragma once

#include <wx/app.h>

#include <memory>
#include <string>

class wxSingleInstanceChecker;
class ControlPanelFrame;

class ControlPanelApp : public wxApp {
public:
    static constexpr const char* kInstanceName = "Kivora Control Panel";
    static constexpr const char* kRegistryPath = "SOFTWARE\\Kivora\\Control Panel\\";
    static constexpr const char* kFeedPath = "/appcast/system/systemcast.xml";
    // String resource 101 is read into a buffer of this size.
    static constexpr size_t kResourceBufferSize = 256;

    ~ControlPanelApp() override;
    bool OnInit() override;
    int OnExit() override;

    ControlPanelFrame* frame() const { return m_frame; }

    // The feed URL: string resource 101 when it holds one that fits, else
    // the built-in default on the maker's update host.
    static std::string feedUrl();
    // The folder of the running program that holds "Media", or empty.
    static std::string mediaParentFolder();

private:
    wxSingleInstanceChecker* m_checker = nullptr;
    ControlPanelFrame* m_frame = nullptr;
};

// Shows a model error in a message box ("KV Error", OK, warning icon).
int showErrorBox(const char* text);
