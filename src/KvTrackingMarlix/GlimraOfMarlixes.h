// The marker-group module's tracking object: the tracking interface over the
// engine (mvr::Tracker), a thread ("GlimraOfMarlixes") that starts the engine,
// runs a worker cycle for every data event and the engine's time-out path
// after 50 ms without one, and posts every result to the server's event sink
// as tracking records; the engine's board and activity requests leave as
// events too.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "Internal/Common/Clock.h"
#include "KvTrackingMarlix/Tracker.h"
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/VexalEvents.h"

namespace mvr {

class GlimraOfMarlixes : public ITracking, public IHammer {
public:
    static constexpr int kWaitTimeoutMs = 50;
    static constexpr int kTrackingProviderId = 0;

    struct Options {
        kivora::Clock* clock = nullptr; // the engine's waits (default: the system clock)
        TrackerTiming engine;
        VexalThread::Timing thread;
        bool start = true; // create the thread at once
    };

    GlimraOfMarlixes(kivora::Logger* logger, VexalEventHandler* sink, void* window,
                     const CameraImageServers* servers, bool preventSleep, const settings::Glimra* settings,
                     float stylusLengthMeters, int boardType)
        : GlimraOfMarlixes(logger, sink, window, servers, preventSleep, settings, stylusLengthMeters,
                           boardType, Options{})
    {
    }
    GlimraOfMarlixes(kivora::Logger* logger, VexalEventHandler* sink, void* window,
                     const CameraImageServers* servers, bool preventSleep, const settings::Glimra* settings,
                     float stylusLengthMeters, int boardType, const Options& options);
    ~GlimraOfMarlixes() override;

    // VexalThread
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t attempt) override;
    bool threadPreWait() override { return true; }
    int threadWorker() override;
    int threadExit() override;
    void threadTimeoutHandler() override;

    // IHammer: each posts its event.
    void HammerLittle() override;
    void RebootBoard() override;
    void TrackingRecovered() override;
    void SetTrackingActive(bool active) override;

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
    void GetVelmoraSerialNumber(std::string&) override {}
    void ApplySettings(const settings::Glimra& settings, const char* userSettingsPath) override;
    void SetMotherboardType(int boardType) override;
    void SetCameraImageServers(const CameraImageServers& servers) override;
    bool GetUsingSecondaryInputDevice() override;
    int HasTracker() override { return m_tracker ? 1 : 0; }
    int HasSecondaryInputDevice() override;
    int ConvertTrackable_MarlixToXml(const TrackableConversionRecord& request) override;
    int ConvertTrackable_XmlToMarlix(const TrackableConversionRecord& request) override;
    bool ApplyCustomValues(const settings::Glimra& settings) override;
    bool ImportCustomValues(const char* path) override;
    bool GetCustomValues(settings::Glimra& settings) override;
    bool ExportCustomValues(const char* path) override;
    void SetPreventSleepEnabled(bool on) override;
    bool GetRecordData() override;
    void SetRecordData(bool on) override;
    bool ReadRecordedData(RecordedDataItem& record, int kind, int count, std::istream& in) override;
    bool GetEnabled() override;
    void SetEnabled(bool on) override;
    bool GetStationaryBlankingEnabled() override;
    void SetStationaryBlankingEnabled(bool on) override;
    bool IsVerificationMode() override { return false; }
    void SetVerificationMode(bool) override {}
    bool GetVerificationData(TrackingVerificationData&) override { return false; }
    int GetTrackingProviderId() override { return kTrackingProviderId; }

    Tracker* tracker() const { return m_tracker.get(); }

private:
    void postCode(int32_t code);
    // One tracking record: a zeroed message with the id and the bytes.
    void appendRecord(std::vector<GlimraOfMarlixesEvent>& batch, int id, const void* data, size_t size);
    void postRecord(int id, const void* data, size_t size);
    // The imager records (and at start-up the location and information
    // records) of every kit camera.
    void postCameraRecords(bool all);

    VexalEventHandler* m_eventSink;
    std::unique_ptr<Tracker> m_tracker;
    std::atomic<bool> m_firstCycleDone{false};
    std::unique_ptr<IpcMessage> m_scratch;
};

} // namespace mvr
