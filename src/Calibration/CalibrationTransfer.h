// The finished camera calibration on the tracking board: the calibration
// file (the complete parameters) and the calibration data (the raw views)
// are copied over SCP to and from their fixed places on the board, with the
// message boxes that tell the operator the outcome. Each call blocks for the
// length of the transfer.
#pragma once

#include "KvVexalBase/TFtp.h"

#include <string>

namespace kivora::calibration {

// How the transfers reach the board. The password is never logged.
struct CalibrationBoardSettings {
    std::string host;
    std::string password;
    mvr::BoardLogin login; // user "root", SSH port 22, the user's known hosts
};

// The board link's values: the board address setting (KIVORA_BOARD_ADDRESS,
// else the board's private address) and the board's root password
// (KIVORA_BOARD_PASSWORD, else the board link's default).
CalibrationBoardSettings defaultCalibrationBoardSettings();
// The settings the transfers use: those set, else the defaults.
CalibrationBoardSettings calibrationBoardSettings();
void setCalibrationBoardSettings(const CalibrationBoardSettings& settings);
void resetCalibrationBoardSettings();

// The board's path of the calibration file (true) or data (false).
const char* boardCalibrationPath(bool calibrationFile);

// Uploads the local file as the calibration file (true) or the calibration
// data (false). Success with the calibration file is shown; every failure
// is shown and logged. False at once for a null path.
bool uploadCalibration(const char* localPath, bool calibrationFile);
// Downloads the board's calibration file or data into the local path
// (replaced only by a complete transfer). Failures are shown and logged;
// success is left to the caller. False at once for a null path.
bool downloadCalibration(const char* localPath, bool calibrationFile);

// A private folder (mode 0700) under the temporary folder for the files a
// transfer is staged in, removed with its contents on destruction. Names in
// it cannot be taken or redirected by other users, unlike fixed or guessed
// names in the shared temporary folder.
class CalibrationTempFolder {
public:
    // `prefix` starts the folder's name; valid() tells whether it was made.
    explicit CalibrationTempFolder(const char* prefix = "CameraCal");
    ~CalibrationTempFolder();
    CalibrationTempFolder(const CalibrationTempFolder&) = delete;
    CalibrationTempFolder& operator=(const CalibrationTempFolder&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    // The path of `name` in the folder (empty when the folder was not made).
    std::string file(const std::string& name) const;

private:
    std::string m_path;
};

} // namespace kivora::calibration
