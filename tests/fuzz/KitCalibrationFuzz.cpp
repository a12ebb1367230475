// A camera calibration file of any content, loaded by the marker kit over
// the simulated station's cameras. A file is taken whole or refused; what it
// gives is a camera-to-world rotation of finite numbers.
#include <cmath>
#include <cstdlib>

#include "FuzzSupport.h"
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/MarkerKit/Kit.h"

namespace kit = kivora::platform::MarkerKit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        kivora::platform::CameraSimulator::instance().setClock(kivora::platform::CameraSimulator::Clock::Stepped);
        return kit::TT_Initialize() == 0;
    }();
    if (!started)
        std::abort();
    static kvfuzz::InputFile file("kit_calibration");
    const std::string& path = file.write(data, size);
    const int result = kit::TT_LoadCalibration(path.c_str());
    if (result != kit::KIT_SUCCESS)
        return 0;
    for (int k = 0; k < kit::TT_CameraCount(); ++k) {
        double rows[3][3];
        for (int e = 0; e < 9; ++e) {
            rows[e / 3][e % 3] = kit::TT_CameraOrientationMatrix(k, e);
            if (!std::isfinite(rows[e / 3][e % 3]))
                std::abort();
        }
        // Orthonormal rows.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const double dot = rows[a][0] * rows[b][0] + rows[a][1] * rows[b][1] + rows[a][2] * rows[b][2];
                if (std::fabs(dot - (a == b ? 1.0 : 0.0)) > 1e-5)
                    std::abort();
            }
        float x = 320, y = 240;
        kit::TT_CameraUndistort2DPoint(k, x, y);
        kit::TT_CameraDistort2DPoint(k, x, y);
    }
    return 0;
}
