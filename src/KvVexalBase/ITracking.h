// The tracking object that the server creates from a tracking module through
// the module's factory and drives from its threads. The module answers only
// through events posted to the server's queue. mvr::IHammer is the second
// base of every tracking object: the tracking engine asks the server through
// it for a board tracking reset or reboot and reports recovery and activity.
#pragma once

#include "KvVexalBase/IpcRecords.h"
#include "KvVexalBase/TrackingRecords.h"
#include "KvVexalBase/VexalThread.h"
#include "KvVexalBase/XmlSettings/GlimraSettings.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>

namespace kivora {
class Logger;
}

namespace mvr {

class VexalCamShmServer;
class VexalEventHandler;
struct RecordedDataItem;

using CameraImageServers = std::map<int, VexalCamShmServer*>;

#pragma pack(push, 1)

// Stylus prediction block, 28 bytes: two points x, y, z.
struct StylusPrediction3DRecord {
    uint8_t valid;
    uint8_t padding[3];
    float points[6];
};

#pragma pack(pop)

static_assert(sizeof(StylusPrediction3DRecord) == 28);
static_assert(offsetof(StylusPrediction3DRecord, points) == 4);

class IHammer {
public:
    virtual ~IHammer() = default;
    virtual void HammerLittle() = 0;
    virtual void RebootBoard() = 0;
    virtual void TrackingRecovered() = 0;
    virtual void SetTrackingActive(bool active) = 0;
};

// The thread operations of VexalThread come first, then these, in this order.
class ITracking : public VexalThread {
public:
    ITracking() = default;
    explicit ITracking(const VexalThread::Timing& timing) : VexalThread(timing) {}

    virtual void SetDisplayImages(bool on) = 0;
    virtual int GetCameraCount() = 0;
    virtual void GetCameraImager(bool stylusCamera, bool leftCamera, CameraImagerRecord& record) = 0;
    virtual void SetCameraImager(bool stylusCamera, bool leftCamera, const CameraImagerRecord& record) = 0;
    virtual void GetGlassesBlobCriteria(float criteria[3]) = 0;
    virtual void SetGlassesBlobCriteria(const float criteria[3]) = 0;
    virtual void GetStylusBlobCriteria(float criteria[3]) = 0;
    virtual void SetStylusBlobCriteria(const float criteria[3]) = 0;
    virtual void GetStylusPrediction3D(StylusPrediction3DRecord& prediction) = 0;
    virtual void SetStylusPrediction3D(const StylusPrediction3DRecord& prediction) = 0;
    virtual bool SaveDebugImages(const DebugImagesRecord& request) = 0;
    virtual bool IsTrackingReady() = 0;
    virtual void SetTrackingReady(bool ready) = 0;
    virtual void GetMaxDeltaPositionMm(int delta[3]) = 0;
    virtual void SetMaxDeltaPositionMm(const int delta[3]) = 0;
    virtual bool GetBlobGutter(int camera, BlobGutterRecord& gutter) = 0;
    virtual bool SetBlobGutter(int camera, const BlobGutterRecord& gutter) = 0;
    virtual float GetStylusLengthMeters() = 0;
    virtual void SetStylusLengthMeters(const float& meters) = 0;
    virtual void PrepareForSuspend() = 0;
    virtual void ResumeFromSuspend() = 0;
    virtual void AttemptRecovery() = 0;
    virtual void setCalibrationFileValid(bool valid, const char* path) = 0;
    virtual void GetCalibrationFileStatus(bool& valid, std::string& path) = 0;
    virtual void GetVelmoraSerialNumber(std::string& serial) = 0;
    virtual void ApplySettings(const settings::Glimra& settings, const char* userSettingsPath) = 0;
    virtual void SetMotherboardType(int boardType) = 0;
    virtual void SetCameraImageServers(const CameraImageServers& servers) = 0;
    virtual bool GetUsingSecondaryInputDevice() = 0;
    virtual int HasTracker() = 0;
    virtual int HasSecondaryInputDevice() = 0;
    virtual int ConvertTrackable_MarlixToXml(const TrackableConversionRecord& request) = 0;
    virtual int ConvertTrackable_XmlToMarlix(const TrackableConversionRecord& request) = 0;
    virtual bool ApplyCustomValues(const settings::Glimra& settings) = 0;
    virtual bool ImportCustomValues(const char* path) = 0;
    virtual bool GetCustomValues(settings::Glimra& settings) = 0;
    virtual bool ExportCustomValues(const char* path) = 0;
    virtual void SetPreventSleepEnabled(bool on) = 0;
    virtual bool GetRecordData() = 0;
    virtual void SetRecordData(bool on) = 0;
    virtual bool ReadRecordedData(RecordedDataItem& record, int kind, int count, std::istream& in) = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool on) = 0;
    virtual bool GetStationaryBlankingEnabled() = 0;
    virtual void SetStationaryBlankingEnabled(bool on) = 0;
    virtual bool IsVerificationMode() = 0;
    virtual void SetVerificationMode(bool on) = 0;
    virtual bool GetVerificationData(TrackingVerificationData& data) = 0;
    virtual int GetTrackingProviderId() = 0;
};

// The module's exported factory pair (C linkage, looked up by name).
using CreateKvTrackingFunction = ITracking* (*)(kivora::Logger* logger, VexalEventHandler* sink, void* window,
                                                const CameraImageServers* servers, bool preventSleep,
                                                const settings::Glimra* settings, float stylusLengthMeters,
                                                int boardType);
using DestroyKvTrackingFunction = void (*)(ITracking** tracking);

}  // namespace mvr
