// KvTrevaneManufacturingCalibration64: the manufacturing calibration wizard.
// The process checks come first (camera images on, the tracking service
// stopped, no tracking server beside it), then the wizard runs its pages
// unit after unit and the program ends when a page is cancelled.
#include "Calibration/CalibrationStartup.h"
#include "ManufacturingCalibration/CalibrationWizard.h"

#include <wx/app.h>

namespace kivora::calibration {

class TrevaneManufacturingCalibration : public wxApp {
public:
    TrevaneManufacturingCalibration()
    {
        calibrationApplicationStartup(CalibrationProgram::ManufacturingWizard);
    }

    bool OnInit() override
    {
        if (!wxApp::OnInit())
            return false;
        runCalibrationWizard();
        return false;
    }
};

} // namespace kivora::calibration

wxIMPLEMENT_APP(kivora::calibration::TrevaneManufacturingCalibration);
