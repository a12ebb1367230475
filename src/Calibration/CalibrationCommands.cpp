/*
 * Moves a complete calibration between the scene processing, files on disk and the board, and
 * tells the operator how it went. Saving writes the raw data beside the main file under a name
 * derived from it. The board commands pass through a temporary folder that lives as long as the
 * call: an upload saves into it and sends from it, a download fills it and loads from it.
 */
#include "Calibration/CalibrationCommands.h"

#include "Calibration/CalibrationPrompts.h"
#include "Calibration/CalibrationTransfer.h"
#include "Internal/Reporting/Logger.h"

#include <filesystem>
#include <strings.h>

namespace kivora::calibration {

namespace {

// The error_code overload makes a missing or unreadable path count as no file instead of throwing.
bool isFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

RaiiAutoDisabled::RaiiAutoDisabled(Trevane::SceneProcessing* sceneProcessing)
    : m_sceneProcessing(sceneProcessing)
{
    if (m_sceneProcessing)
        m_sceneProcessing->SetEnabled(false);
}

// Processing is switched on whatever its state was before, so with two nested objects it resumes
// when the inner one ends.
RaiiAutoDisabled::~RaiiAutoDisabled()
{
    if (m_sceneProcessing)
        m_sceneProcessing->SetEnabled(true);
}

std::string rawCalibrationDataPath(const std::string& completePath)
{
    const std::filesystem::path path(completePath);
    const std::string extension = path.extension().string();
    std::filesystem::path raw = path;
    // Only the last extension changes: "a.b.xml" gives "a.b.dat", and "cal.DAT" gives "cal.dat1".
    raw.replace_extension(strcasecmp(extension.c_str(), ".dat") == 0 ? ".dat1" : ".dat");
    return raw.string();
}

bool saveCompleteCalibration(Trevane::SceneProcessing& sceneProcessing, const std::string& path)
{
    bool ok = sceneProcessing.SaveCompleteCameraParams(path);
    if (!ok)
        KV_ERROR("Cannot save the complete calibration %s.", path.c_str());
    // Tried even when the first save failed, so each failure gets its own log line while the
    // operator sees one box for both.
    if (!sceneProcessing.GetRawCameraCalibrationEmpty()) {
        const std::string raw = rawCalibrationDataPath(path);
        if (!sceneProcessing.SaveRawCameraCalibrationData(raw)) {
            KV_ERROR("Cannot save the raw calibration data %s.", raw.c_str());
            ok = false;
        }
    }
    if (!ok)
        calibrationPrompts().showMessage("Failure!", kSaveFailedCaption, PromptIcon::Error);
    return ok;
}

bool loadCompleteCalibration(Trevane::SceneProcessing& sceneProcessing, const std::string& path)
{
    if (!sceneProcessing.LoadCompleteCameraParams(path)) {
        KV_ERROR("Cannot read the complete calibration %s.", path.c_str());
        calibrationPrompts().showMessage("Failure!", "Xml Calibration File could not be parsed", PromptIcon::Error);
        return false;
    }
    calibrationPrompts().showMessage("Success!", "Xml Calibration File read disk", PromptIcon::Information);
    return true;
}

bool uploadCurrentCalibration(Trevane::SceneProcessing& sceneProcessing)
{
    const CalibrationTempFolder staging;
    const std::string file = staging.file("CameraCal.xml");
    // The name is empty when the folder could not be made; testing it first keeps the save from
    // running with an empty path.
    if (file.empty() || !sceneProcessing.SaveCompleteCameraParams(file)) {
        KV_ERROR("Cannot stage the calibration for the upload.");
        calibrationPrompts().showMessage("Failure!\n\nCalibration File not sent to Velmora", "File Transfer",
                                         PromptIcon::Error);
        return false;
    }
    // The transfer shows its own success or failure box, so none is added here.
    return uploadCalibration(file.c_str(), true);
}

bool downloadBoardCalibration(Trevane::SceneProcessing& sceneProcessing)
{
    const CalibrationTempFolder staging;
    if (!staging.valid()) {
        calibrationPrompts().showMessage("Failure!\n\nCalibration File not read from Velmora", "File Transfer",
                                         PromptIcon::Error);
        return false;
    }
    const std::string xml = staging.file("CameraCal.xml");
    const std::string dat = staging.file("CameraCal.dat");
    // The result is not checked: a failed download leaves nothing to load, and the load below
    // decides the outcome.
    downloadCalibration(xml.c_str(), true);
    downloadCalibration(dat.c_str(), false); // whatever the first gave
    if (!sceneProcessing.LoadCompleteCameraParams(xml)) {
        KV_ERROR("Cannot read the board's calibration file.");
        calibrationPrompts().showMessage("Failure!", "Velmora Calibration File could not be parsed",
                                         PromptIcon::Error);
        return false;
    }
    // The raw data is optional: when it is absent or does not load, the command still succeeds.
    if (isFile(dat) && !sceneProcessing.LoadRawCameraCalibrationData(dat))
        KV_WARN("Cannot read the board's calibration data.");
    calibrationPrompts().showMessage("Success!", "Calibration read from Velmora", PromptIcon::Information);
    return true;
}

} // namespace kivora::calibration
