// A tracking object that records what the server asks of it and answers
// with fixed values; its thread only idles. Used in process and, built into
// the test module, through the module's factory.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Internal/Common/KernelGuards.h"
#include "KvVexalBase/ITracking.h"
#include "KvVexalBase/VexalCamShmServer.h"

namespace fake {

// Most setters leave a text entry such as "SetEnabled(1)" in calls, which tests look up with
// count(). Getters mostly return constants, so a setter usually does not change what the matching
// getter says. The mutex guards the recorded lists, the server map and the calibration fields,
// since the server may call from a different thread than the test.
class FakeTracking : public mvr::ITracking {
public:
    // With start false, create() is not called, leaving the object usable for plain calls.
    explicit FakeTracking(bool start = true)
    {
        if (start)
            create("FakeTracking");
    }
    // quit() has to run here, while the overrides and m_wake still exist; from the base destructor
    // virtual calls would no longer reach this class.
    ~FakeTracking() override { quit(); }

    // Nothing in this class sets m_wake, so the wait item gives the thread no work.
    std::optional<kivora::platform::WaitItem> threadSetup(uint64_t) override { return m_wake.waitItem(); }
    bool threadPreWait() override { return true; }
    int threadWorker() override { return 0; }
    int threadExit() override { return 0; }

    void SetDisplayImages(bool on) override
    {
        std::lock_guard lock(mutex);
        displayImages.push_back(on);
    }
    int GetCameraCount() override { return cameraCount; }
    void GetCameraImager(bool, bool, mvr::CameraImagerRecord& record) override { record = mvr::CameraImagerRecord{}; }
    // Builds its entry by hand because record() takes a single number: stylus camera on and left
    // camera off gives "SetCameraImager(10)".
    void SetCameraImager(bool stylusCamera, bool leftCamera, const mvr::CameraImagerRecord&) override
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::string("SetCameraImager(") + (stylusCamera ? "1" : "0") + (leftCamera ? "1" : "0") + ")");
    }
    void GetGlassesBlobCriteria(float c[3]) override { c[0] = 1.5f, c[1] = 2.5f, c[2] = 3.5f; }
    // Only the first of the three values is recorded, without its fraction: 1.5 gives
    // "SetGlassesBlobCriteria(1)".
    void SetGlassesBlobCriteria(const float c[3]) override { record("SetGlassesBlobCriteria", c[0]); }
    void GetStylusBlobCriteria(float c[3]) override { c[0] = 4.5f, c[1] = 5.5f, c[2] = 6.5f; }
    void SetStylusBlobCriteria(const float c[3]) override { record("SetStylusBlobCriteria", c[0]); }
    void GetStylusPrediction3D(mvr::StylusPrediction3DRecord& p) override { p = {}; }
    void SetStylusPrediction3D(const mvr::StylusPrediction3DRecord&) override {}
    bool SaveDebugImages(const mvr::DebugImagesRecord& r) override
    {
        // The handle passes through a double, which holds whole numbers exactly only up to 2^53.
        record("SaveDebugImages", static_cast<double>(r.eventHandle));
        return true;
    }
    bool IsTrackingReady() override { return ready.load(); }
    // Recorded only; IsTrackingReady keeps answering from ready, which a test sets directly.
    void SetTrackingReady(bool on) override { record("SetTrackingReady", on ? 1 : 0); }
    void GetMaxDeltaPositionMm(int d[3]) override { d[0] = 7, d[1] = 8, d[2] = 9; }
    void SetMaxDeltaPositionMm(const int d[3]) override { record("SetMaxDeltaPositionMm", d[0]); }
    // Fills the record for any camera number but reports success for camera 1 alone, so callers
    // can be tested on both results.
    bool GetBlobGutter(int camera, mvr::BlobGutterRecord& g) override
    {
        g = {camera, 1, 2, 3, 4};
        return camera == 1;
    }
    bool SetBlobGutter(int camera, const mvr::BlobGutterRecord&) override
    {
        record("SetBlobGutter", camera);
        return true;
    }
    float GetStylusLengthMeters() override { return 0.0f; }
    void SetStylusLengthMeters(const float& m) override { record("SetStylusLengthMeters", m); }
    void PrepareForSuspend() override {}
    void ResumeFromSuspend() override {}
    void AttemptRecovery() override { record("AttemptRecovery", 0); }
    // A null path changes the valid flag and keeps the path from an earlier call.
    void setCalibrationFileValid(bool valid, const char* path) override
    {
        std::lock_guard lock(mutex);
        calibrationValid = valid;
        if (path)
            calibrationPath = path;
    }
    void GetCalibrationFileStatus(bool& valid, std::string& path) override
    {
        std::lock_guard lock(mutex);
        valid = calibrationValid;
        path = calibrationPath;
    }
    void GetVelmoraSerialNumber(std::string& serial) override { serial.clear(); }
    void ApplySettings(const mvr::settings::Glimra&, const char*) override { record("ApplySettings", 0); }
    void SetMotherboardType(int type) override { record("SetMotherboardType", type); }
    // Keeps the latest map and the size of each one given, so a test can see how often and with
    // how many servers it was called.
    void SetCameraImageServers(const mvr::CameraImageServers& map) override
    {
        std::lock_guard lock(mutex);
        servers = map;
        serverMapsGiven.push_back(map.size());
    }
    bool GetUsingSecondaryInputDevice() override { return true; }
    int HasTracker() override { return 1; }
    int HasSecondaryInputDevice() override { return 1; }
    int ConvertTrackable_MarlixToXml(const mvr::TrackableConversionRecord&) override
    {
        record("MarlixToXml", 0);
        return 0;
    }
    int ConvertTrackable_XmlToMarlix(const mvr::TrackableConversionRecord&) override
    {
        record("XmlToMarlix", 0);
        return 0;
    }
    bool ApplyCustomValues(const mvr::settings::Glimra&) override { return true; }
    bool ImportCustomValues(const char*) override { return true; }
    // Returns false and leaves the caller's settings untouched.
    bool GetCustomValues(mvr::settings::Glimra&) override { return false; }
    bool ExportCustomValues(const char*) override { return true; }
    void SetPreventSleepEnabled(bool on) override { record("SetPreventSleepEnabled", on ? 1 : 0); }
    bool GetRecordData() override { return false; }
    void SetRecordData(bool on) override { record("SetRecordData", on ? 1 : 0); }
    bool ReadRecordedData(mvr::RecordedDataItem&, int, int, std::istream&) override { return false; }
    bool GetEnabled() override { return true; }
    void SetEnabled(bool on) override { record("SetEnabled", on ? 1 : 0); }
    bool GetStationaryBlankingEnabled() override { return true; }
    void SetStationaryBlankingEnabled(bool on) override { record("SetStationaryBlankingEnabled", on ? 1 : 0); }
    bool IsVerificationMode() override { return verification.load(); }
    // Unlike most setters this one takes effect on its getter, and it adds no entry to calls.
    void SetVerificationMode(bool on) override { verification = on; }
    // Zeroes the whole record before setting the mode to 1, whatever SetVerificationMode was last
    // given.
    bool GetVerificationData(mvr::TrackingVerificationData& data) override
    {
        std::memset(static_cast<void*>(&data), 0, sizeof data);
        data.verificationMode = 1;
        return true;
    }
    int GetTrackingProviderId() override { return 1; }

    // The cast drops the fraction, so a stylus length of 0.25 is logged as
    // "SetStylusLengthMeters(0)". It locks the mutex itself, so it must not be called with the
    // mutex held.
    void record(const char* name, double value)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::string(name) + "(" + std::to_string(static_cast<long long>(value)) + ")");
    }
    // The entry must match in full, number included: "SetEnabled(1)" does not count
    // "SetEnabled(0)".
    size_t count(const std::string& call) const
    {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& c : calls)
            n += c == call ? 1 : 0;
        return n;
    }

    // Mutable so that the const count() can lock it. A test that reads the lists directly while
    // the server is running has to lock it too.
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<bool> displayImages;
    std::vector<size_t> serverMapsGiven;
    mvr::CameraImageServers servers;
    std::atomic<bool> ready{true};
    std::atomic<bool> verification{false};
    // Read without the mutex, so change it before another thread can call GetCameraCount.
    int cameraCount = 4;
    bool calibrationValid = false;
    std::string calibrationPath;

private:
    kivora::Event m_wake{false};
};

}  // namespace fake
