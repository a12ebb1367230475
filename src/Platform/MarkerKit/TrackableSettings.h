// The settings block of one kit trackable, as TT_TrackableSettings hands it
// out and TT_SetTrackableSettings takes it back. The member values are the
// kit's own for a new trackable. mName and mModelName are NUL-terminated
// texts; the kit cuts longer texts at the buffer size.
#pragma once

namespace kivora::platform::MarkerKit {

class cTrackableSettings {
public:
    static constexpr int kNameSize = 32;
    static constexpr int kModelNameSize = 256;

    char mName[kNameSize] = "Trackable";
    char mModelName[kModelNameSize] = "";
    float ColorR = 1.0f;
    float ColorG = 1.0f;
    float ColorB = 1.0f;
    float MaxMarkerDeflection = 0.01f;
    int MinimumMarkerCount = 3;
    int MinimumHitCount = 3;
    int DynamicOverride = 0;
    int StaticOverride = 0;
    float MaxFrameRotation = 45.0f;
    float MaxFrameTranslation = 0.2f;
    bool ShareMarkers = false;
    float Flexibility = 0.5f;
    bool DynamicRotationConstraint = false;
    bool DynamicTranslationConstraint = false;
    bool StaticYawRotationConstraint = false;
    bool StaticPitchRotationConstraint = false;
    bool StaticRollRotationConstraint = false;
    float YawGreaterThan = -180.0f;
    float YawLessThan = 180.0f;
    float PitchGreaterThan = -180.0f;
    float PitchLessThan = 180.0f;
    float RollGreaterThan = -180.0f;
    float RollLessThan = 180.0f;
    bool DisplayUntracked = true;
    bool DisplayPivot = true;
    bool DisplayUntrackedMarkers = true;
    bool DisplayMarkerQuality = false;
    bool DisplayQuality = false;
    bool Enabled = true;
    bool DisplayTracked = true;
    bool DisplayLabel = true;
    bool DisplayOrientation = true;
    bool DisplayModelReplace = false;
    float ModelYaw = 0.0f;
    float ModelPitch = 0.0f;
    float ModelRoll = 0.0f;
    float ModelX = 0.0f;
    float ModelY = 0.0f;
    float ModelZ = 0.0f;
    float ModelScale = 1.0f;
    bool DisplayPositionHistory = false;
    bool DisplayOrientationHistory = false;
    int DisplayHistoryLength = 100;
    int DisplayOrientationSpread = 5;
    int DisplayOrientationSize = 5;
    int AcquisitionFrames = 10;
    double MaxCalculationTime = 2.0;
    bool ForceExhaustive = false;
    bool PreciseOrientation = true;
};

} // namespace kivora::platform::MarkerKit
