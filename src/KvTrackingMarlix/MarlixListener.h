// The kit's callback objects of the engine: the listener, which wakes the
// engine for every processed frame and refreshes the stylus solution test
// from the kit's point cloud, and one camera module per camera slot, which
// filters every frame's blobs before the kit sees them: it keeps the stylus
// blobs the prediction points at, hides glasses markers inside the camera's
// search window (the engine solves those itself), blanks blobs that keep
// still, steps the camera's illumination and leaves the camera's glasses
// candidates and filter statistics with the engine.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "KvTrackingMarlix/MarlixRecords.h"
#include "KvTrackingMarlix/StationaryBlobMap.h"
#include "KvVexalBase/ITracking.h"
#include "Platform/Camera/CameraLibrary.h"
#include "Platform/MarkerKit/Kit.h"

namespace mvr {

class Tracker;

class MarlixListener : public kivora::platform::MarkerKit::cTTAPIListener {
public:
    explicit MarlixListener(Tracker* tracker) : m_tracker(tracker) {}
    void TTAPIFrameAvailable() override;
    void InitialPointCloud(kivora::platform::MarkerKit::Marker* markers, int& count, int capacity) override;
    ~MarlixListener() override = default;

private:
    Tracker* m_tracker;
};

class MarlixCameraModule : public CameraLibrary::cCameraModule {
public:
    static constexpr float kLargeArea = 1900.0f;
    static constexpr float kFloodArea = 5000.0f;
    static constexpr float kRayMatch = 0.03f;
    static constexpr float kPreviousMatchSquared = 25.0f;

    MarlixCameraModule(Tracker* tracker, int slot, int kitCamera);
    ~MarlixCameraModule() override = default;

    void PrePostFrame(CameraLibrary::Camera* camera, CameraLibrary::Frame* frame) override;
    bool PostFrame(CameraLibrary::Camera*, CameraLibrary::Frame*) override { return false; }
    bool PostMJPEGData(CameraLibrary::Camera*, CameraLibrary::Frame*) override { return false; }

    int slot() const { return m_slot; }
    int kitCamera() const { return m_kitCamera; }
    float rotation() const { return m_rotation; }
    void setRotation(float radians) { m_rotation = radians; }

private:
    void filterBlobs(marlix::GlassesCandidates& candidates, const StylusPrediction3DRecord& prediction,
                     CameraLibrary::Frame* frame, marlix::BlobFilterStats& stats,
                     marlix::CameraSection& section);

    Tracker* m_tracker;
    int m_slot;
    int m_kitCamera;
    float m_rotation = 0.0f;
    marlix::StationaryBlobMap m_stationary{0.0f, 0.0f, 640.0f, 480.0f};
};

} // namespace mvr
