/*
 * Starts a dialog program under wxWidgets. The application object keeps the variant and the dialog
 * runner from construction, prepares the option text in OnInit and passes it to the runner in
 * OnRun.
 */
#include "KvCameraViewCore/ViewerProgramMain.h"

#include "KvVexalBase/VexalStackWalker.h"

#include <wx/app.h>
#include <wx/image.h>

#include <utility>
#include <vector>

namespace kivora::viewers {

namespace {

class DialogProgramApp : public wxApp {
public:
    DialogProgramApp(CommandLineVariant variant, DialogRunner runDialog)
        : m_variant(variant), m_runDialog(std::move(runDialog))
    {
    }
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i)
            arguments.push_back(argv[i].utf8_string());
        m_commandLine = parseViewerCommandLine(arguments, kOptionTextLimit, m_variant);
        applyViewerCommandLine(m_commandLine);
        return true;
    }
    int OnRun() override
    {
        // The base class's OnRun is not called, so no main loop runs here and the runner must
        // return only when its dialog is finished.
        m_runDialog(m_commandLine.options);
        return 0;
    }

private:
    CommandLineVariant m_variant;
    DialogRunner m_runDialog;
    ViewerCommandLine m_commandLine;
};

} // namespace

int runDialogProgram(int argc, char** argv, CommandLineVariant variant, DialogRunner runDialog)
{
    mvr::installFaultStackDump();
    // wxEntry uses this instance, and the toolkit deletes it at shutdown.
    wxApp::SetInstance(new DialogProgramApp(variant, std::move(runDialog)));
    return wxEntry(argc, argv);
}

} // namespace kivora::viewers
