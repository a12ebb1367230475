// What the tracking module tests share: the server's event sink stand-in,
// a camera-image sender that records its calls, and a calibration copy.
#pragma once

#include "KvVexalBase/TrackingRecords.h"
#include "KvVexalBase/VexalCamShmServer.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/Camera/CameraSimulator.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include "TestSupport.h"
#include "TrackingTestSink.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

class RecordingImageServer : public mvr::VexalCamShmServer {
public:
    struct Call {
        int width, height, bytesPerPixel, camera, unused;
        int nonZero;
    };
    bool sendImage(const uint8_t* pixels, int width, int height, int bpp, int camera, double, int unused) override {
        int nonZero = 0;
        for (int i = 0; i < width * height * bpp; ++i) nonZero += pixels[i] != 0;
        std::lock_guard<std::mutex> l(m_mutex);
        m_calls.push_back({width, height, bpp, camera, unused, nonZero});
        return true;
    }
    int getPortNumber() const override { return 60050; }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// A calibration of the simulated rig written as the server's temporary
// copy ("CameraCal*.cal"); `shift` moves the world origin along x.
inline std::string writeCalibrationCopy(const std::string& folder, const std::string& name, double shift = 0.0) {
    Trevane::CompleteRuntimeParams p;
    p.Rig() = kivora::platform::CameraSimulator::instance().currentScene().rig;
    for (auto& c : p.Rig().cameras) c.t = c.t - c.R * cv::Vec3d(shift, 0, 0);
    p.VelmoraSerialNumber() = "VM-7001";
    const std::string path = folder + "/" + name;
    return p.Save(path) ? path : std::string();
}

// A library point turned into the records' frame: (x, z, -y).
inline cv::Vec3d recordFrame(const cv::Vec3d& p) { return {p[0], p[2], -p[1]}; }
inline cv::Matx33d recordFrame(const cv::Matx33d& R) {
    const cv::Matx33d T(1, 0, 0, 0, 0, 1, 0, -1, 0);
    return T * R;
}

}  // namespace kvtest
