// Loading the tracking module and fetching the camera calibration for it:
// the tracking start-up that runs on its own thread after the server is
// built, the calibration download from the board with its retries and time
// bounds, and the tracking object as the server holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KvServerBase/ServerNeighbours.h"

namespace kivora::platform {
class Module;
}

namespace mvr {

class ITracking;

struct CalibrationDownloadOptions {
    int boardWaitMs = 30000;    // for the messenger to run
    int retryWindowMs = 30000;  // retries begun within this time after the first attempt
    int retryPauseMs = 200;
    int pollMs = 50;
    std::function<bool()> stopping;
};

// Downloads the calibration of the module kind (1: camera tracking, kind 11
// ".xml"; other: marker tracking, kind 5 ".cal") into a new temporary file;
// its path, or empty when nothing was downloaded.
std::string downloadCameraCalibration(ServerBoardMessenger* messenger, int moduleKind,
                                      const CalibrationDownloadOptions& options);

// The module kind for a board type: 1 for board type 1 unless the
// GlimraTracking flag forces marker tracking (logged), else 0.
int trackingModuleKind(int boardType);

struct ModuleTrackingOptions {
    // Where the module is looked for; empty: the folder of the program.
    std::string moduleFolder;
    std::string moduleName = "KvTrackingTrevane64.dll";
    int boardPollMs = 50;
    // How long the start-up waits for the first download; the download
    // goes on after that and only reports the hardware to the server.
    int downloadWaitMs = 40000;
    CalibrationDownloadOptions download;
};

// The tracking object of the loaded module; destroys it through the
// module's "Destroy_KvTracking" and keeps the module loaded until then.
class ModuleTracking : public ServerTracking {
public:
    ModuleTracking(std::shared_ptr<kivora::platform::Module> module, ITracking* tracking);
    ~ModuleTracking() override;

    ITracking* module() const override { return m_tracking; }
    void PrepareForSuspend() override;
    void ResumeFromSuspend() override;
    void quit() override;
    double getAveragePeriod() const override;
    double getAverageWorkTime() const override;
    void SetEnabled(bool on) override;
    void setCalibrationFileValid(bool valid, const char* path) override;
    void SetMotherboardType(int boardType) override;
    void AttemptRecovery() override;
    void SetStylusLengthMeters(const float* lengths) override;
    bool ExportCustomValues(const char* path) override;
    bool ImportCustomValues(const char* path) override;
    bool IsTrackingReady() const override;
    int32_t GetTrackingProviderId() const override;
    void GetCameraImager(bool stylusCamera, bool leftCamera, CameraImagerRecord& record) override;
    void SetCameraImager(bool stylusCamera, bool leftCamera, const CameraImagerRecord& record) override;
    void SetStylusPrediction3D(const StylusPredictionRecord& prediction) override;

private:
    std::shared_ptr<kivora::platform::Module> m_module;
    ITracking* m_tracking;
};

// The tracking start-up: waits for the board, finds the calibration (the
// settings' CALFILE copied to a temporary file, else a download), loads the
// module, calls its factory and publishes the tracking object.
void startModuleTracking(const TrackingStartContext& context, const ModuleTrackingOptions& options = {});

}  // namespace mvr
