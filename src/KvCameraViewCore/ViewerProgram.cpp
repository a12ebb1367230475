/*
 * Runs a viewer program inside a wxWidgets application object. wxEntry calls OnInit, which turns
 * the arguments into environment variables and the option text, and then OnRun, which calls the
 * main window callback in place of the toolkit's event loop.
 */
#include "KvCameraViewCore/ViewerProgram.h"

#include "KvVexalBase/VexalStackWalker.h"

#include <wx/app.h>
#include <wx/image.h>

#include <string>
#include <utility>
#include <vector>

namespace kivora::viewers {

namespace {

class ViewerApp : public wxApp {
public:
    ViewerApp(ViewerMainWindow mainWindow, const ViewerCommandLineRules& rules)
        : m_mainWindow(std::move(mainWindow)), m_rules(rules)
    {
    }
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i)
            arguments.push_back(argv[i].utf8_string());
        m_commandLine = parseViewerCommandLine(arguments, m_rules);
        applyViewerCommandLine(m_commandLine);
        return true;
    }
    int OnRun() override
    {
        // The pointer refers to a member string, so it stays valid for the whole call.
        m_mainWindow(m_commandLine.options.c_str());
        return 0;
    }

private:
    ViewerMainWindow m_mainWindow;
    ViewerCommandLineRules m_rules;
    ViewerCommandLine m_commandLine;
};

} // namespace

int runViewerProgram(int argc, char** argv, ViewerMainWindow mainWindow, const ViewerCommandLineRules& rules)
{
    // Comes before wxEntry so that the toolkit's start is covered too.
    mvr::installFaultStackDump();
    // wxEntry runs the application object that is already set.
    wxApp::SetInstance(new ViewerApp(std::move(mainWindow), rules));
    return wxEntry(argc, argv);
}

} // namespace kivora::viewers
