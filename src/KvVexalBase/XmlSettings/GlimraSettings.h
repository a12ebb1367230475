// Marker-tracking camera overrides ("glimra_settings.xml", or the element
// GLIMRA_PARAMETERS of the server settings). Every value carries a presence
// flag; a value counts only when its whole chain of flags is set. The server
// and the tracking modules share this one declaration, since the record is
// handed across by pointer and by reference.
#pragma once

#include <string>

#include <opencv2/core/types.hpp>
#include <tinyxml2.h>

namespace mvr::settings {

// Exposure, LED illumination and segmentation threshold of one camera pair.
class CameraParams {
public:
    CameraParams() = default;
    CameraParams(int exposure, int illumination, int threshold);
    virtual ~CameraParams() = default;
    CameraParams(const CameraParams&) = default;
    CameraParams& operator=(const CameraParams&) = default;

    static const char* typeId() { return "mvr-settings-camera-params"; }

    int getExposure() const { return m_exposure; }
    void setExposure(int v) { m_exposure = v; m_exposureSet = true; }
    bool hasExposure() const { return m_exposureSet; }
    int getIllumination() const { return m_illumination; }
    void setIllumination(int v) { m_illumination = v; m_illuminationSet = true; }
    bool hasIllumination() const { return m_illuminationSet; }
    int getThreshold() const { return m_threshold; }
    void setThreshold(int v) { m_threshold = v; m_thresholdSet = true; }
    bool hasThreshold() const { return m_thresholdSet; }

    void setDefaults();
    void clearPresence();
    bool read(const tinyxml2::XMLElement* el);
    bool write(tinyxml2::XMLElement* el) const;
    // A standalone file whose root element is CAMERA_PARAMS.
    bool load(const std::string& path);
    bool save(const std::string& path) const;

private:
    int m_exposure = 1;
    bool m_exposureSet = false;
    int m_illumination = 0;
    bool m_illuminationSet = false;
    int m_threshold = 0;
    bool m_thresholdSet = false;
};

bool readRect(const tinyxml2::XMLElement* el, cv::Rect& rect);
bool writeRect(tinyxml2::XMLElement* el, const cv::Rect& rect);

// One value for the left and one for the right camera of a pair; T is int,
// float or cv::Rect.
template <typename T>
class PairValues {
public:
    PairValues() = default;
    PairValues(const T& left, const T& right)
        : m_left(left), m_leftSet(true), m_right(right), m_rightSet(true) {}
    virtual ~PairValues() = default;
    PairValues(const PairValues&) = default;
    PairValues& operator=(const PairValues&) = default;

    static const char* typeId() { return "mvr-settings-pair-values"; }

    const T& getLeft() const { return m_left; }
    void setLeft(const T& v) { m_left = v; m_leftSet = true; }
    bool hasLeft() const { return m_leftSet; }
    const T& getRight() const { return m_right; }
    void setRight(const T& v) { m_right = v; m_rightSet = true; }
    bool hasRight() const { return m_rightSet; }

    void setDefaults() { *this = PairValues(); }
    void clearPresence() { m_leftSet = m_rightSet = false; }
    bool read(const tinyxml2::XMLElement* el);
    bool write(tinyxml2::XMLElement* el) const;

private:
    T m_left{};
    bool m_leftSet = false;
    T m_right{};
    bool m_rightSet = false;
};

// One value for each of the four cameras: the inner and the outer pair.
template <typename T>
class PerCamera {
public:
    PerCamera() = default;
    PerCamera(const PairValues<T>& inner, const PairValues<T>& outer)
        : m_inner(inner), m_innerPresent(true), m_outer(outer), m_outerPresent(true) {}
    virtual ~PerCamera() = default;
    PerCamera(const PerCamera&) = default;
    PerCamera& operator=(const PerCamera&) = default;

    const PairValues<T>& getInner() const { return m_inner; }
    PairValues<T>& getInner() { return m_inner; }
    void setInner(const PairValues<T>& v) { m_inner = v; m_innerPresent = true; }
    bool hasInner() const { return m_innerPresent; }
    const PairValues<T>& getOuter() const { return m_outer; }
    PairValues<T>& getOuter() { return m_outer; }
    void setOuter(const PairValues<T>& v) { m_outer = v; m_outerPresent = true; }
    bool hasOuter() const { return m_outerPresent; }

    void setDefaults() { *this = PerCamera(); }
    void clearPresence() { m_innerPresent = m_outerPresent = false; }
    bool read(const tinyxml2::XMLElement* el);
    bool write(tinyxml2::XMLElement* el) const;

private:
    PairValues<T> m_inner;
    bool m_innerPresent = false;
    PairValues<T> m_outer;
    bool m_outerPresent = false;
};

extern template class PairValues<int>;
extern template class PairValues<float>;
extern template class PairValues<cv::Rect>;
extern template class PerCamera<int>;
extern template class PerCamera<float>;
extern template class PerCamera<cv::Rect>;

class Glimra {
public:
    Glimra() = default;
    // Loads the file; throws std::runtime_error when it cannot be loaded.
    explicit Glimra(const std::string& path);
    virtual ~Glimra() = default;
    Glimra(const Glimra&) = default;
    Glimra& operator=(const Glimra&) = default;

    static const char* typeId() { return "mvr-settings-glimra"; }
    // "XML/glimra_settings.xml" beside the running program.
    static std::string defaultFilePath();
    // The record of the start-up file, or a record with nothing present when
    // there is no file or it cannot be loaded (the latter is logged).
    static Glimra GetDefaultSettings();
    static Glimra GetSettingsFrom(const std::string& path);

    const std::string& getCalFile() const { return m_calFile; }
    void setCalFile(const std::string& v) { m_calFile = v; m_calFilePresent = true; }
    bool hasCalFile() const { return m_calFilePresent; }
    const CameraParams& getOuterCameras() const { return m_outerCameras; }
    void setOuterCameras(const CameraParams& v) { m_outerCameras = v; m_outerCamerasPresent = true; }
    bool hasOuterCameras() const { return m_outerCamerasPresent; }
    const CameraParams& getInnerCameras() const { return m_innerCameras; }
    void setInnerCameras(const CameraParams& v) { m_innerCameras = v; m_innerCamerasPresent = true; }
    bool hasInnerCameras() const { return m_innerCamerasPresent; }
    const PerCamera<int>& getShutterDelay() const { return m_shutterDelay; }
    void setShutterDelay(const PerCamera<int>& v) { m_shutterDelay = v; m_shutterDelayPresent = true; }
    bool hasShutterDelay() const { return m_shutterDelayPresent; }
    const PerCamera<float>& getCameraRotation() const { return m_cameraRotation; }
    void setCameraRotation(const PerCamera<float>& v) { m_cameraRotation = v; m_cameraRotationPresent = true; }
    bool hasCameraRotation() const { return m_cameraRotationPresent; }
    const PerCamera<cv::Rect>& getGutter() const { return m_gutter; }
    void setGutter(const PerCamera<cv::Rect>& v) { m_gutter = v; m_gutterPresent = true; }
    bool hasGutter() const { return m_gutterPresent; }

    // Record defaults for every value, every flag cleared at every level.
    void setDefaults();
    // Clears the six member presence flags only.
    void clearPresence();
    bool read(const tinyxml2::XMLElement* el);
    bool write(tinyxml2::XMLElement* el) const;
    bool load(const std::string& path);
    bool save(const std::string& path) const;

private:
    std::string m_calFile;
    bool m_calFilePresent = false;
    CameraParams m_outerCameras;
    bool m_outerCamerasPresent = false;
    CameraParams m_innerCameras;
    bool m_innerCamerasPresent = false;
    PerCamera<int> m_shutterDelay;
    bool m_shutterDelayPresent = false;
    PerCamera<float> m_cameraRotation;
    bool m_cameraRotationPresent = false;
    PerCamera<cv::Rect> m_gutter;
    bool m_gutterPresent = false;
};

}  // namespace mvr::settings
