// A calibration program's start without its window, for the tests:
//   KvTestCalibrationStartup camera|wizard
// runs the process checks of that program (ending with -1 beside a
// tracking server), then prints the camera-images flag it runs with and
// the command line as the start-up routine reads it.
//   KvTestCalibrationStartup server
// creates the tracking server's instance mutex as a starting server does and
// prints whether it existed already.
#include "Calibration/CalibrationStartup.h"
#include "Platform/Kernel/NamedObjects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    using kivora::calibration::CalibrationProgram;
    if (argc > 1 && std::strcmp(argv[1], "server") == 0) {
        bool existed = true;
        auto mutex = kivora::platform::Mutex::create(kivora::calibration::kServerInstanceMutexName, true,
                                                     nullptr, &existed);
        if (!mutex)
            return 2;
        std::printf("server instance mutex %s\n", existed ? "existed" : "created");
        return 0;
    }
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
