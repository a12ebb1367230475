// The calibration window's file and board commands below the window: saving
// and loading the complete calibration, and staging it for the board. The
// operator's boxes go through the calibration prompts.
#pragma once

#include "Platform/ImageProcessing/ImageProcessing.h"

#include <string>

namespace kivora::calibration {

// The scene processing paused for the life of the object (null: nothing).
class RaiiAutoDisabled {
public:
    explicit RaiiAutoDisabled(Trevane::SceneProcessing* sceneProcessing);
    ~RaiiAutoDisabled();
    RaiiAutoDisabled(const RaiiAutoDisabled&) = delete;
    RaiiAutoDisabled& operator=(const RaiiAutoDisabled&) = delete;

private:
    Trevane::SceneProcessing* m_sceneProcessing;
};

// Where the raw calibration data goes beside a complete calibration file:
// the path without its extension plus ".dat", or plus ".dat1" when the
// extension already is ".dat" (any case), so the data never replaces it.
std::string rawCalibrationDataPath(const std::string& completePath);

inline constexpr const char* kSaveFailedCaption = "Complete Calbration File could not be saved";

// Saves the complete calibration to `path` and, when there is raw data, the
// raw data beside it. Either failing shows "Failure!" under the caption
// above. True when everything was written.
bool saveCompleteCalibration(Trevane::SceneProcessing& sceneProcessing, const std::string& path);

// Loads a complete calibration file: "Success!" under "Xml Calibration File
// read disk" or "Failure!" under "Xml Calibration File could not be parsed".
bool loadCompleteCalibration(Trevane::SceneProcessing& sceneProcessing, const std::string& path);

// Uploads the current complete calibration as the board's calibration file,
// staged in a private temporary folder that is removed afterwards. False
// (shown) when it cannot be staged or sent.
bool uploadCurrentCalibration(Trevane::SceneProcessing& sceneProcessing);

// Downloads the board's calibration file and data into a private temporary
// folder (removed afterwards) and loads them: the data only when it came.
// "Failure!" under "Velmora Calibration File could not be parsed" when the
// file does not load; "Success!" under "Calibration read from Velmora" when
// it does. True when the calibration file was loaded.
bool downloadBoardCalibration(Trevane::SceneProcessing& sceneProcessing);

} // namespace kivora::calibration
