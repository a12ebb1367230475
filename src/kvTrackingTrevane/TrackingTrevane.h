// The camera tracking object: a thread ("TrackingTrevane") that starts the
// image-processing library's scene processing and, on every processed frame,
// turns its results into tracking records posted to the server in one batch,
// sends camera images to the viewers every fifth round, watches the
// acquisition for stalls (board tracking reset through IHammer) and restarts
// itself with a new calibration file.
#pragma once

#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mvr {

struct TrackingTrevaneTiming {
    // Millisecond clock of the stall check (default: the performance clock).
    std::function<double()> clock;
    // Wait for the restarted thread's setup in AttemptRecovery.
    int restartSetupWaitMs = 30000;
    // Pause of the thread base between failed setups.
    int setupRetryMs = 10000;
};

class TrackingTrevane : public ITracking, public IHammer {
public:
    using Timing = TrackingTrevaneTiming;

    static constexpr double kHammerIntervalMs = 15000.0;
    static constexpr double kStallLimitMs = 20000.0;
    static constexpr int kTrackingProviderId = 1;

    TrackingTrevane(kivora::Logger* logger, VexalEventHandler* sink, void* window, const CameraImageServers* servers,
                    bool preventSleep, const settings::Glimra* settings, float stylusLengthMeters, int boardType,
                    Timing timing = {});
    ~TrackingTrevane() override;

    // VexalThread
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override;
    void threadTimeoutHandler() override;
    double getAveragePeriod() const override;
    double getAverageWorkTime() const override;

    // ITracking
    void SetDisplayImages(bool on) override;
    int GetCameraCount() override;
    void GetCameraImager(bool stylusCamera, bool leftCamera, CameraImagerRecord& record) override;
    void SetCameraImager(bool stylusCamera, bool leftCamera, const CameraImagerRecord& record) override;
    void GetGlassesBlobCriteria(float criteria[3]) override;
    void SetGlassesBlobCriteria(const float criteria[3]) override;
    void GetStylusBlobCriteria(float criteria[3]) override;
    void SetStylusBlobCriteria(const float criteria[3]) override;
    void GetStylusPrediction3D(StylusPrediction3DRecord& prediction) override;
    void SetStylusPrediction3D(const StylusPrediction3DRecord& prediction) override;
    bool SaveDebugImages(const DebugImagesRecord& request) override;
    bool IsTrackingReady() override;
    void SetTrackingReady(bool ready) override;
    void GetMaxDeltaPositionMm(int delta[3]) override;
    void SetMaxDeltaPositionMm(const int delta[3]) override;
    bool GetBlobGutter(int camera, BlobGutterRecord& gutter) override;
    bool SetBlobGutter(int camera, const BlobGutterRecord& gutter) override;
    float GetStylusLengthMeters() override;
    void SetStylusLengthMeters(const float& meters) override;
    void PrepareForSuspend() override {}
    void ResumeFromSuspend() override {}
    void AttemptRecovery() override;
    void setCalibrationFileValid(bool valid, const char* path) override;
    void GetCalibrationFileStatus(bool& valid, std::string& path) override;
    void GetVelmoraSerialNumber(std::string& serial) override;
    void ApplySettings(const settings::Glimra& settings, const char* userSettingsPath) override;
    void SetMotherboardType(int boardType) override;
    void SetCameraImageServers(const CameraImageServers& servers) override;
    bool GetUsingSecondaryInputDevice() override { return false; }
    int HasTracker() override { return 1; }
    int HasSecondaryInputDevice() override { return 0; }
    int ConvertTrackable_MarlixToXml(const TrackableConversionRecord&) override { return 0; }
    int ConvertTrackable_XmlToMarlix(const TrackableConversionRecord&) override { return 0; }
    bool ApplyCustomValues(const settings::Glimra& settings) override;
    bool ImportCustomValues(const char* path) override;
    bool GetCustomValues(settings::Glimra&) override { return true; }
    bool ExportCustomValues(const char*) override { return true; }
    void SetPreventSleepEnabled(bool on) override { m_preventSleep = on; }
    bool GetRecordData() override { return false; }
    void SetRecordData(bool) override {}
    bool ReadRecordedData(RecordedDataItem&, int, int, std::istream&) override { return true; }
    bool GetEnabled() override;
    void SetEnabled(bool on) override;
    bool GetStationaryBlankingEnabled() override;
    void SetStationaryBlankingEnabled(bool on) override;
    bool IsVerificationMode() override;
    void SetVerificationMode(bool on) override;
    bool GetVerificationData(TrackingVerificationData& data) override;
    int GetTrackingProviderId() override { return kTrackingProviderId; }

    // IHammer
    void HammerLittle() override;
    void RebootBoard() override;
    void TrackingRecovered() override;
    void SetTrackingActive(bool active) override;

    // The acquisition stall check; tag 1 from the worker round, 0 from the
    // thread's time-out. True when it asked for a board tracking reset.
    bool checkForAcquisitionReset(int tag);

    Trevane::SceneProcessing* sceneProcessing() const { return m_scene.load(); }

private:
    void postCode(int32_t code);
    void deletePendingFile(int site);
    void appendRecord(std::vector<GlimraOfMarlixesEvent>& batch, int id,
                      const std::function<void(uint8_t* payload)>& fill);
    void appendInitialCameraRecords(std::vector<GlimraOfMarlixesEvent>& batch);
    void appendPose(std::vector<GlimraOfMarlixesEvent>& batch, int target);
    void appendMarkers(std::vector<GlimraOfMarlixesEvent>& batch, int target);
    void appendBlobs(std::vector<GlimraOfMarlixesEvent>& batch);
    void appendImager(std::vector<GlimraOfMarlixesEvent>& batch, int acquisitionIndex);
    void appendStatistics(std::vector<GlimraOfMarlixesEvent>& batch);
    void fillImager(int acquisitionIndex, int positionCode, CameraImagerRecord& record);
    void sendImages();

    // Members in the documented order.
    VexalEventHandler* m_sink;
    std::atomic<Trevane::SceneProcessing*> m_scene{nullptr};
    std::atomic<bool> m_trackingReady{false};
    std::atomic<bool> m_preventSleep;
    std::recursive_mutex m_workerLock;
    bool m_calibrationFileValid = true;
    std::string m_pendingCalibration;
    CameraImageServers m_imageServers;
    std::mutex m_imageServersLock;
    double m_lastHammerTimeMs = 0.0;

    kivora::Logger* m_logger;
    Timing m_timing;
    std::unique_ptr<IpcMessage> m_scratch;
    std::array<cv::Mat, 4> m_sentImages;  // the images of sendImages, worker thread only
};

}  // namespace mvr
