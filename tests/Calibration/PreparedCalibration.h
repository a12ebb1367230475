// Calibrations the calibration program's tests start from: the complete
// calibration of the simulated display station (its true rig) and raw
// calibration data collected by the library from real grid views.
#pragma once

#include "Platform/Camera/CameraSimulator.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include "GridRig.h"
#include "TestSupport.h"

#include <string>

namespace kvtest {

// The display station's true calibration as a complete calibration file.
inline bool writeStationCalibration(const std::string& path, const std::string& serial = "VM-0815")
{
    Trevane::CompleteRuntimeParams params;
    params.Rig() = kivora::platform::scene::Rig::displayStation();
    params.VelmoraSerialNumber() = serial;
    return params.Save(path);
}

// Raw calibration data: intrinsic views of each camera, seen by the
// library on the grid rig (the simulator is left reset).
inline bool writeRawCalibrationData(const std::string& path, const std::string& folder)
{
    auto& sim = kivora::platform::CameraSimulator::instance();
    GridRig rig;
    sim.reset();
    if (!sim.configure(rig.station))
        return false;
    sim.setClock(kivora::platform::CameraSimulator::Clock::Stepped);
    Trevane::CompleteRuntimeParams params;
    params.Startup().IntrinsicCalibrationDirectory() = folder;
    params.Startup().ExtrinsicCalibrationDirectory() = folder;
    params.Startup().WorldCalibrationDirectory() = folder;
    bool ok = false;
    {
        Trevane::SceneProcessing sp(nullptr);
        if (sp.Initialize(params, nullptr)) {
            const auto& grid = rig.station.targets[0];
            for (int j = 0; j < 4; ++j) {
                const auto& cam = *rig.station.rig.byAcquisitionIndex(j);
                rig.intrinsic.set(inFrontOf(cam, grid, {0, 0, 0.40}, {0, 0, 0}));
                for (int f = 0; f < 3; ++f)
                    stepOneFrame(sp);
            }
            sp.Stop();
            ok = !sp.GetRawCameraCalibrationEmpty() && sp.SaveRawCameraCalibrationData(path);
        }
    }
    sim.reset();
    return ok;
}

} // namespace kvtest
