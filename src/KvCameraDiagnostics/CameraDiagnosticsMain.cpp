// KvCameraDiagnostics64: the camera test program.
#include "KvCameraDiagnostics/KvCameraDiagnosticsDlg.h"
#include "KvCameraViewCore/ViewerCommandLine.h"
#include "KvVexalBase/VexalStackWalker.h"

#include <wx/app.h>
#include <wx/image.h>

namespace {

class KvCameraDiagnosticsApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i)
            arguments.push_back(argv[i].utf8_string());
        m_commandLine = kivora::viewers::parseViewerCommandLine(arguments);
        kivora::viewers::applyViewerCommandLine(m_commandLine);
        return true;
    }
    // The dialog runs modally; the program ends when it closes.
    int OnRun() override
    {
        kivora::viewers::KvCameraDiagnosticsDlg dialog(m_commandLine.options.c_str());
        dialog.ShowModal();
        return 0;
    }

private:
    kivora::viewers::ViewerCommandLine m_commandLine;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(KvCameraDiagnosticsApp);

int main(int argc, char** argv)
{
    mvr::installFaultStackDump();
    return wxEntry(argc, argv);
}
