// Acquisition over USB video cameras: one capture device per requested
// camera; a worker thread copies the newest frame of every open camera into
// the base's image buffers as an 8-bit image and calls the new-frame
// callback.
#pragma once

#include "Internal/Common/KernelGuards.h"
#include "KvImageAcquisition/ImageAcquisition.h"
#include "Platform/Camera/UsbCapture.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kivora {
class Logger;
}

namespace WebCamera {

class UsbCamera {
public:
    static constexpr const char* kUnconnected = "UNCONNECTED";

    UsbCamera();
    virtual ~UsbCamera();
    UsbCamera(const UsbCamera&) = delete;
    UsbCamera& operator=(const UsbCamera&) = delete;

    bool Connect(int serial);
    bool Disconnect();
    bool IsCapturing() const;
    // Copies the red byte of each pixel of the newest frame into `out`,
    // which keeps its size and buffer.
    bool Grab(cv::Mat& out);
    void SetExposure(double value);

    kivora::platform::CaptureMediaType format;
    int deviceIndex = -1;
    std::string name = kUnconnected;
};

}  // namespace WebCamera

namespace Trevane {

class __attribute__((visibility("default"))) ImageAcquisitionUsb : public ImageAcquisition {
public:
    // Shortest time between two worker passes.
    static constexpr int kMinimumPassMs = 1;

    ImageAcquisitionUsb(kivora::Logger& logger, ImageSource source, ImageDestination destination);
    ~ImageAcquisitionUsb() override;

    bool Initialize(const std::vector<int>& serials, NewFrameFunction newFrame, void* context) override;
    bool Ready() override;
    void CloseSourceCameras() override;
    std::vector<int> AvailableCameras() override;
    int GetNumAvailableCameras() override;
    int GetNumConnectedCameras() override;
    const char* GetCameraName(int camera) override;
    int GetCameraSerialNumber(int camera) override;
    int GetCameraWidth(int camera) override;
    int GetCameraHeight(int camera) override;
    void GetHardwareProperties(int camera, HardwareProperties& properties) override;
    void SetExposure(int camera, int value) override;
    int GetExposureMin(int camera) override;
    int GetExposureMax(int camera) override;
    int GetShutterDelay(int camera) override;
    void SetShutterDelay(int camera, int value) override;
    void SetIllumination(int camera, int value) override;
    void SetThreshold(int camera, int value) override;
    bool ReadIntrinsicParamsFromHardware(int camera, cv::Mat& cameraMatrix, cv::Mat& distortion,
                                         double& value, int& width, int& height) override;
    bool WriteIntrinsicParamsToHardware(int camera, const cv::Mat& cameraMatrix, const cv::Mat& distortion,
                                        double value, int width, int height) override;
    ImageFormat GetImageFormat() override;
    void SetImageFormat(ImageFormat format) override;
    void PrepareForSuspend() override;
    void ResumeFromSuspend() override;
    virtual kivora::Event* getQuitEvent() { return &m_quitEvent; }

    // Milliseconds between capture steps for a camera format: the frame
    // rate (numerator / denominator) x 0.5.
    static double capturePeriodMs(const kivora::platform::CaptureMediaType& format);

protected:
    bool CopyImageLocal(int camera, Image& image) override;
    bool AttachCameras(const std::vector<int>& serials);
    bool ReleaseAllCameras();
    WebCamera::UsbCamera* get_camera(int i);

    std::uint32_t threadWorker_SEH();
    std::uint32_t threadWorker_CPP();
    std::uint32_t threadWorker_core();

private:
    void workerLoop();
    // Milliseconds until the next capture step is due (0: now).
    double msUntilCapture();

    std::vector<std::unique_ptr<WebCamera::UsbCamera>> m_cameras;
    kivora::Event m_quitEvent{true, false};
    std::thread m_worker;
};

}  // namespace Trevane
