// The engine's settings: the camera groups' defaults, the custom values of
// the marker-tracking settings record and their file "glimra_settings.xml".
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/CalibrationSettings.h"
#include "Internal/Settings/Settings.h"
#include "KvTrackingMarlix/MarlixListener.h"
#include "KvTrackingMarlix/Tracker.h"
#include "KvVexalBase/XmlSettings/GlimraSettings.h"
#include "KvVexalBase/XmlSettings/GlimraTrackable.h"
#include "Platform/Environment/Environment.h"
#include "Platform/MarkerKit/Kit.h"

namespace mvr {

namespace kit = kivora::platform::MarkerKit;
namespace fs = std::filesystem;
using namespace mvr::marlix;

namespace {

// Pi divided by 180: 30 degrees become about 0.5236 radians.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr const char* kSettingsFile = "glimra_settings.xml";

std::string upper(std::string text)
{
    // The parameter is unsigned char because toupper is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string temporaryFolder()
{
    return kivora::platform::getEnvOr("TMPDIR", "/tmp");
}

// A given path wins; null and the empty string both select the default file in the XML folder.
// Import passes false for create, export passes true.
std::string settingsPath(const char* path, bool create)
{
    if (path && *path)
        return path;
    return (fs::path(GetXmlFolder(create)) / kSettingsFile).string();
}

// The user settings' camera triples: Stylus for the outer cameras, Glasses
// for the inner ones. Left as they are when the file does not load or has
// no calibration section.
void readUserCameraTriples(const char* settingsPath, int outer[3], int inner[3])
{
    try {
        std::unique_ptr<kivora::Settings> user = settingsPath
                                                     ? std::make_unique<kivora::Settings>(settingsPath)
                                                     : std::make_unique<kivora::Settings>(false);
        if (!user->load())
            return;
        // The cast gives null both for a missing section and for one of another type, so one check
        // covers the two.
        auto* calibration =
            dynamic_cast<kivora::CalibrationSettings*>(user->getSettings(kivora::kCalibrationSettings));
        if (!calibration)
            return;
        kivora::CalibrationSettings::CameraParams stylus;
        kivora::CalibrationSettings::CameraParams glasses;
        calibration->getStylusCameraParams(stylus);
        calibration->getGlassesCameraParams(glasses);
        // Each triple is ordered exposure, illumination, threshold, as in m_cameraParams. Both
        // sections are read before anything is assigned, so a read that throws leaves both triples
        // at their defaults.
        outer[0] = stylus.exposure;
        outer[1] = stylus.illumination;
        outer[2] = stylus.threshold;
        inner[0] = glasses.exposure;
        inner[1] = glasses.illumination;
        inner[2] = glasses.threshold;
    } catch (const std::exception& e) {
        KV_DEV_ERROR("Error reading the user settings' camera values: %s", e.what());
    }
}

} // namespace

// Applies values in layers, later ones winning: defaults by motherboard type, the user settings,
// the given record and last the default settings file. The frame lock is held throughout; it is
// recursive, so the calls below can take it again.
void Tracker::ApplySettings(const settings::Glimra* glimra, bool force, const char* settingsPath)
{
    std::lock_guard<std::recursive_mutex> frame(m_frameLock);
    const int type = GetMotherboardType();
    // Type 0 gives 6, 0, 200; type 1 gives 25, 15, 200; other types give 25, 50, 100.
    int outer[3] = {type == 0 ? 6 : 25, type == 0 ? 0 : (type == 1 ? 15 : 50),
                    type == 0 || type == 1 ? 200 : 100};
    int inner[3] = {25, 15, 200};
    // Type 0 keeps its built-in triples and does not look at the user settings.
    if (type != 0)
        readUserCameraTriples(settingsPath, outer, inner);
    {
        std::lock_guard<std::recursive_mutex> param(m_paramLock);
        for (int k = 0; k < 3; ++k) {
            // A negative entry means not set yet. Without force, only such entries are filled, so
            // values applied earlier survive: an exposure of 40 stays, while -1 becomes the
            // default.
            if (force || m_cameraParams.outer[k] < 0)
                m_cameraParams.outer[k] = outer[k];
            if (force || m_cameraParams.inner[k] < 0)
                m_cameraParams.inner[k] = inner[k];
        }
    }
    // Works on the merged values, not on the local triples, so entries kept above reach the imager
    // records too.
    const MarlixCameraParams params = GetCameraParams();
    for (int slot : {2, 3, 0, 1}) {
        // Slots 2 and 3 are the outer cameras, 0 and 1 the inner ones.
        const int32_t* group = slot >= 2 ? params.outer : params.inner;
        CameraImagerRecord record;
        // A slot without an imager record is skipped. For the others the record is read first, so
        // the fields not set here keep their values.
        if (!GetCameraImager(slot, record))
            continue;
        record.exposure = group[0];
        record.illumination = group[1];
        record.threshold = group[2];
        SetCameraImager(record, slot);
    }
    if (glimra)
        ApplyCustomValues(*glimra);
    // Null selects the default file. It comes last, so its values override those of the given
    // record; the result is ignored because having no such file is normal.
    ImportCustomValues(nullptr);
}

// Writes only the values that are set in the record and leaves the others as they are, so a
// partial settings file can be laid over the defaults.
bool Tracker::ApplyCustomValues(const settings::Glimra& glimra)
{
    std::lock_guard<std::recursive_mutex> frame(m_frameLock);
    // Stores the path as the pending calibration and marks it valid, which may delete an earlier
    // copy in the temporary folder. Loading is left to the end of this method or to the next
    // start-up.
    if (glimra.hasCalFile())
        setCalibrationFileValid(true, glimra.getCalFile().c_str());
    // A pair's exposure, illumination and threshold, where set, into its
    // entries and its cameras' imager records.
    const auto applyPair = [&](const settings::CameraParams& values, int32_t* entries, int firstSlot) {
        {
            std::lock_guard<std::recursive_mutex> param(m_paramLock);
            if (values.hasExposure())
                entries[0] = values.getExposure();
            if (values.hasIllumination())
                entries[1] = values.getIllumination();
            if (values.hasThreshold())
                entries[2] = values.getThreshold();
        }
        // A pair covers two neighbouring slots: firstSlot 2 reaches slots 2 and 3.
        for (int slot = firstSlot; slot < firstSlot + 2; ++slot) {
            CameraImagerRecord record;
            if (!GetCameraImager(slot, record))
                continue;
            if (values.hasExposure())
                record.exposure = values.getExposure();
            if (values.hasIllumination())
                record.illumination = values.getIllumination();
            if (values.hasThreshold())
                record.threshold = values.getThreshold();
            SetCameraImager(record, slot);
        }
    };
    if (glimra.hasInnerCameras())
        applyPair(glimra.getInnerCameras(), m_cameraParams.inner, 0);
    if (glimra.hasOuterCameras())
        applyPair(glimra.getOuterCameras(), m_cameraParams.outer, 2);

    // Per-camera values by slot: inner left, inner right, outer left, outer
    // right; `apply` gets each slot whose value is set.
    const auto perCamera = [](const auto& values, const auto& apply) {
        // Left goes to the pair's first slot and right to the next, so an outer right value, with
        // left at 2, lands in slot 3.
        const auto pair = [&](const auto& p, int left) {
            if (p.hasLeft())
                apply(left, p.getLeft());
            if (p.hasRight())
                apply(left + 1, p.getRight());
        };
        if (values.hasInner())
            pair(values.getInner(), 0);
        if (values.hasOuter())
            pair(values.getOuter(), 2);
    };
    if (glimra.hasShutterDelay())
        perCamera(glimra.getShutterDelay(), [&](int slot, int delay) {
            {
                // The param lock covers just the stored value and is released before the kit is
                // called.
                std::lock_guard<std::recursive_mutex> param(m_paramLock);
                m_cameraParams.shutterDelay[slot] = delay;
            }
            // Without a kit camera for the slot, the delay is still stored.
            if (CameraLibrary::Camera* camera = kit::TT_GetCamera(GetKitCameraIndex(slot)))
                camera->SetShutterDelay(delay);
        });
    if (glimra.hasCameraRotation())
        perCamera(glimra.getCameraRotation(), [&](int slot, float degrees) {
            std::lock_guard<std::recursive_mutex> param(m_paramLock);
            m_cameraParams.rotationDegrees[slot] = degrees;
            // The stored rotation stays in degrees, while the module gets radians. A slot with no
            // module yet only has its stored value changed.
            if (MarlixCameraModule* module = m_cameraModules[static_cast<size_t>(slot)])
                module->setRotation(degrees * kDegreesToRadians);
        });
    if (glimra.hasGutter())
        perCamera(glimra.getGutter(), [&](int slot, const cv::Rect& r) {
            SetGutter(slot, GutterRect{r.x, r.y, r.width, r.height});
        });
    // Before the kit has started there is nothing to recover: ThreadSetup loads the pending
    // calibration itself.
    if (glimra.hasCalFile() && m_kitStarted) {
        // Event before image, with the frame lock already held: the same order as in ThreadSetup.
        // Swapping them could deadlock the two.
        std::lock_guard<std::recursive_mutex> event(m_eventLock);
        std::lock_guard<std::recursive_mutex> image(m_imageLock);
        AttemptRecovery();
    }
    return true;
}

// Fills the record with the current values in the form ApplyCustomValues reads, so an exported
// file can be imported again.
bool Tracker::GetCustomValues(settings::Glimra& glimra)
{
    std::lock_guard<std::recursive_mutex> frame(m_frameLock);
    // Starts from an empty record, so a calibration path the caller left in it does not survive
    // when none is set below.
    glimra = settings::Glimra{};
    bool valid = false;
    std::string pending;
    // Only the path goes into the record; the validity flag is not used.
    GetCalibrationFileStatus(valid, pending);
    // Copies in the temporary folder are the server's own, not a setting.
    if (!pending.empty() && upper(pending).find(upper(temporaryFolder())) == std::string::npos)
        glimra.setCalFile(pending);
    const MarlixCameraParams p = GetCameraParams();
    glimra.setOuterCameras(settings::CameraParams(p.outer[0], p.outer[1], p.outer[2]));
    glimra.setInnerCameras(settings::CameraParams(p.inner[0], p.inner[1], p.inner[2]));
    // The inner pair comes first, slots 0 and 1, then the outer pair, slots 2 and 3, matching the
    // order in which ApplyCustomValues assigns slots.
    glimra.setShutterDelay(settings::PerCamera<int>({p.shutterDelay[0], p.shutterDelay[1]},
                                                    {p.shutterDelay[2], p.shutterDelay[3]}));
    glimra.setCameraRotation(settings::PerCamera<float>({p.rotationDegrees[0], p.rotationDegrees[1]},
                                                        {p.rotationDegrees[2], p.rotationDegrees[3]}));
    std::array<cv::Rect, kCameraSlots> gutters;
    for (int slot = 0; slot < kCameraSlots; ++slot) {
        GutterRect g;
        GetGutter(slot, g);
        // Position and size, not edges, as ApplyCustomValues expects when it builds the
        // GutterRect.
        gutters[static_cast<size_t>(slot)] = cv::Rect(g.x, g.y, g.width, g.height);
    }
    glimra.setGutter(settings::PerCamera<cv::Rect>({gutters[0], gutters[1]}, {gutters[2], gutters[3]}));
    return true;
}

// False without a log entry means that the file is missing or does not load; exceptions are logged
// and also become false, so none of the standard ones reaches ApplySettings.
bool Tracker::ImportCustomValues(const char* path)
{
    try {
        std::lock_guard<std::recursive_mutex> frame(m_frameLock);
        const std::string file = settingsPath(path, false);
        std::error_code error;
        // The overload with an error code does not throw when the path cannot be examined; that
        // case counts as a missing file.
        if (!fs::exists(file, error))
            return false;
        settings::Glimra glimra;
        if (!glimra.load(file))
            return false;
        return ApplyCustomValues(glimra);
    } catch (const std::exception& e) {
        KV_DEV_ERROR("Error importing custom Glimra values: %s", e.what());
        return false;
    }
}

bool Tracker::ExportCustomValues(const char* path)
{
    try {
        const std::string file = settingsPath(path, true);
        settings::Glimra glimra;
        // GetCustomValues takes the frame lock itself and releases its hold on return, so this
        // method does not add a lock around writing the file.
        GetCustomValues(glimra);
        return glimra.save(file);
    } catch (const std::exception& e) {
        KV_DEV_ERROR("Error exporting custom Glimra values: %s", e.what());
        return false;
    }
}

} // namespace mvr
