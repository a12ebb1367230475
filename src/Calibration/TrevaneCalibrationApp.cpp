// KvTrevaneCalibration64: the camera calibration program. The process
// checks come first (camera images on, the tracking service stopped, no
// tracking server beside it), then the calibration window runs modally and
// the program ends when it closes.
#include "Calibration/CalibrationStartup.h"
#include "Calibration/TrevaneCalibrationDlg.h"

#include <wx/app.h>

namespace kivora::calibration {

class TrevaneCalibrationApp : public wxApp {
public:
    TrevaneCalibrationApp() { calibrationApplicationStartup(CalibrationProgram::CameraCalibration); }

    bool OnInit() override
    {
        if (!wxApp::OnInit())
            return false;
        auto* window = new TrevaneCalibrationDlg;
        SetTopWindow(window);
        window->ShowModal();
        window->Destroy();
        return false;
    }
};

} // namespace kivora::calibration

wxIMPLEMENT_APP(kivora::calibration::TrevaneCalibrationApp);
