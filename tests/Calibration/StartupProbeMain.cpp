// A calibration program's start without its window, for the tests:
//   KvTestCalibrationStartup camera|wizard
// runs the process checks of that program (ending with -1 beside a
// tracking server), then prints the camera-images flag it runs with and
// the command line as the start-up routine reads it.
#include "Calibration/CalibrationStartup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    using kivora::calibration::CalibrationProgram;
    const bool wizard = argc > 1 && std::strcmp(argv[1], "wizard") == 0;
    kivora::calibration::calibrationApplicationStartup(wizard ? CalibrationProgram::ManufacturingWizard
                                                              : CalibrationProgram::CameraCalibration);
    const char* flag = std::getenv("KIVORA_ACQUISITION_IMAGES");
    std::printf("running with KIVORA_ACQUISITION_IMAGES=%s\n", flag ? flag : "");
    std::printf("arguments:");
    for (const std::string& a : kivora::calibration::processArguments())
        std::printf(" [%s]", a.c_str());
    std::printf("\n");
    return 0;
}
