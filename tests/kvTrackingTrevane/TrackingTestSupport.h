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

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

// One event the module posted.
struct Posted {
    int code = 0;
    uint32_t id = 0;
    std::vector<uint8_t> payload;

    template <typename Record>
    Record as() const {
        Record r;
        std::memcpy(&r, payload.data(), sizeof r);
        return r;
    }
};

class TestSink : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent& event) override {
        const auto* e = dynamic_cast<const mvr::GlimraOfMarlixesEvent*>(&event);
        if (!e) return;
        Posted p;
        p.code = e->getCode();
        p.id = e->getRecord().messageId;
        if (p.code == mvr::GLIMRA_EVENT_TRACKING_DATA)
            p.payload.assign(e->getRecord().payload, e->getRecord().payload + mvr::kIpcMaxPayloadSize);
        std::lock_guard<std::mutex> l(m_mutex);
        m_events.push_back(std::move(p));
    }
    // Drains the queue and returns everything received so far.
    std::vector<Posted> events() {
        processEvents();
        std::lock_guard<std::mutex> l(m_mutex);
        return m_events;
    }
    int count(int code, int id = -1) {
        int n = 0;
        for (const Posted& p : events())
            if (p.code == code && (id < 0 || int(p.id) == id)) ++n;
        return n;
    }
    void clear() {
        processEvents();
        std::lock_guard<std::mutex> l(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Posted> m_events;
};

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
