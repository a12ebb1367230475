// Trackables of the marker-tracking module: a rigid marker group described
// by its marker positions and the kit's settings block, its XML file, the
// list file that names further trackable files, and the module's data and
// XML folders.
//
// XML trackable file: root "Trackable" (type_id "mvr-trackable") with one
// element per setting in the order of MVR_TRACKABLE_SETTINGS, mName and
// mModelName first and the "Markers" list after them, each "Marker"
// (type_id "mvr-marker") holding X, Y, Z. List file: a root element whose
// "Filenames" holds one "Filename" per trackable file.
#pragma once

#include "Platform/MarkerKit/TrackableSettings.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mvr {

// The Kivora folder of the public documents (the program's folder when there
// is none), fixed at first use.
std::string GetDataFolder();
// The data folder joined with "Xml"; with create, made with its missing
// parents when it does not exist.
std::string GetXmlFolder(bool create);

// One marker of a trackable, in the trackable's own frame (metres).
class Marker {
public:
    Marker() = default;
    Marker(double x, double y, double z) : X(x), Y(y), Z(z) {}
    virtual ~Marker() = default;
    Marker(const Marker&) = default;
    Marker& operator=(const Marker&) = default;

    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
};

// The settings of the XML file after mName, mModelName and the markers, in
// file order: X(type, member, default, applied). `applied` tells whether
// CreateMarlixTrackable hands the value to the kit.
#define MVR_TRACKABLE_SETTINGS(X)                                                                            \
    X(float, ColorR, 1.0f, true)                                                                             \
    X(float, ColorG, 0.0f, true)                                                                             \
    X(float, ColorB, 0.0f, true)                                                                             \
    X(float, MaxMarkerDeflection, 0.008f, true)                                                              \
    X(int, MinimumMarkerCount, 3, true)                                                                      \
    X(int, MinimumHitCount, 2, false)                                                                        \
    X(int, DynamicOverride, 0, false)                                                                        \
    X(int, StaticOverride, 0, false)                                                                         \
    X(float, MaxFrameRotation, 30.0f, false)                                                                 \
    X(float, MaxFrameTranslation, 0.1f, false)                                                               \
    X(bool, ShareMarkers, false, true)                                                                       \
    X(float, Flexibility, 0.5f, true)                                                                        \
    X(bool, DynamicRotationConstraint, false, false)                                                         \
    X(bool, DynamicTranslationConstraint, false, false)                                                      \
    X(bool, StaticYawRotationConstraint, false, false)                                                       \
    X(bool, StaticPitchRotationConstraint, false, false)                                                     \
    X(bool, StaticRollRotationConstraint, false, false)                                                      \
    X(float, YawGreaterThan, -90.0f, false)                                                                  \
    X(float, YawLessThan, 90.0f, false)                                                                      \
    X(float, PitchGreaterThan, -90.0f, false)                                                                \
    X(float, PitchLessThan, 90.0f, false)                                                                    \
    X(float, RollGreaterThan, -90.0f, false)                                                                 \
    X(float, RollLessThan, 90.0f, false)                                                                     \
    X(bool, DisplayUntracked, true, true)                                                                    \
    X(bool, DisplayPivot, true, true)                                                                        \
    X(bool, DisplayUntrackedMarkers, true, true)                                                             \
    X(bool, DisplayMarkerQuality, false, true)                                                               \
    X(bool, DisplayQuality, false, true)                                                                     \
    X(bool, Enabled, true, true)                                                                             \
    X(bool, DisplayTracked, true, true)                                                                      \
    X(bool, DisplayLabel, false, true)                                                                       \
    X(bool, DisplayOrientation, true, true)                                                                  \
    X(bool, DisplayModelReplace, true, true)                                                                 \
    X(float, ModelYaw, 0.0f, true)                                                                           \
    X(float, ModelPitch, 0.0f, true)                                                                         \
    X(float, ModelRoll, 0.0f, true)                                                                          \
    X(float, ModelX, 0.0f, true)                                                                             \
    X(float, ModelY, 0.0f, true)                                                                             \
    X(float, ModelZ, 0.0f, true)                                                                             \
    X(float, ModelScale, 1.0f, true)                                                                         \
    X(bool, DisplayPositionHistory, false, true)                                                             \
    X(bool, DisplayOrientationHistory, false, true)                                                          \
    X(int, DisplayHistoryLength, 500, true)                                                                  \
    X(int, DisplayOrientationSpread, 10, true)                                                               \
    X(int, DisplayOrientationSize, 10, true)                                                                 \
    X(int, AcquisitionFrames, 5, false)                                                                      \
    X(double, MaxCalculationTime, 5.0, true)                                                                 \
    X(bool, ForceExhaustive, true, false)                                                                    \
    X(bool, PreciseOrientation, true, false)

// The kit's settings block of a trackable and its markers.
class Trackable : public kivora::platform::MarkerKit::cTrackableSettings {
public:
    using Settings = kivora::platform::MarkerKit::cTrackableSettings;

    static const char* typeId() { return "mvr-trackable"; }
    static const char* markerTypeId() { return "mvr-marker"; }

#define MVR_TRACKABLE_PARAMETER(type, member, value, applied) type member##_ = value,
    // mName and mModelName take the name (cut to fit their buffers at a
    // character boundary); the list gets markerCount markers at (0, 0, 0).
    explicit Trackable(const std::string& name = "Object",
                       MVR_TRACKABLE_SETTINGS(MVR_TRACKABLE_PARAMETER) int markerCount = 0);
#undef MVR_TRACKABLE_PARAMETER
    // A name alone (a text is a name, never a file).
    explicit Trackable(const char* name) : Trackable(std::string(name ? name : "")) {}
    // Reads an XML trackable file; settings the file does not name keep the
    // defaults above. Throws std::runtime_error "Failed to load the Trackable
    // XML file" when the file cannot be loaded (missing, not a regular file,
    // above 16 MiB, not XML) or holds no element.
    explicit Trackable(const std::filesystem::path& file);
    virtual ~Trackable() = default;
    Trackable(const Trackable&) = default;
    Trackable& operator=(const Trackable&) = default;

    // Writes the XML trackable file, replacing an old file only once the new
    // one is complete.
    bool Save(const std::string& path) const;

    // Creates the trackable in the kit under `id` from its markers and hands
    // it the applied settings. On success kitIndex is one more than before
    // (callers start at -1) and idToIndex[id] records it. Answers the kit's
    // result code; a failure is logged and shown through the alert handler.
    int CreateMarlixTrackable(int& kitIndex, int id, std::map<int, int>& idToIndex) const;

    // clang-format off
    std::vector<Marker>& markers() { return m_markers; }
    const std::vector<Marker>& markers() const { return m_markers; }
    Settings& settings() { return *this; }
    const Settings& settings() const { return *this; }
    // clang-format on

    std::string name() const;
    std::string modelName() const;
    void setName(const std::string& name);
    void setModelName(const std::string& name);

private:
    std::vector<Marker> m_markers;
};

// The file names of a trackable list file, in file order.
class TrackableList {
public:
    // Throws std::runtime_error "Failed to load the TrackableList XML file"
    // when the file cannot be loaded (as a trackable file) or holds no
    // element.
    explicit TrackableList(const std::string& path);
    virtual ~TrackableList() = default;

    // The i-th name, or null when i is not below Count().
    const char* FileName(size_t i) const;
    size_t Count() const { return m_names.size(); }

private:
    std::vector<std::string> m_names;
};

// Where the modal alerts of the trackable code go (caption, text). The server
// has no desktop to show them on: by default they are only in the log line
// that accompanies each; a program with a window may show them.
using TrackableAlertHandler = std::function<void(const std::string& caption, const std::string& text)>;
void setTrackableAlertHandler(TrackableAlertHandler handler);

} // namespace mvr
