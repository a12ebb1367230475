/*
 * Copies the calibration file or its raw data to and from the board, and provides the temporary
 * folder used for staging. Each transfer takes a snapshot of the board settings, picks the board
 * path by the calibrationFile flag and runs the copy. Failures are logged and shown to the
 * operator here, so callers need not repeat them. Settings set by the program replace the defaults
 * until they are reset.
 */
#include "Calibration/CalibrationTransfer.h"

#include "Calibration/CalibrationPrompts.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Board/BfinFileTransfer.h"
#include "KvServerBase/BoardAddresses.h"
#include "Platform/Environment/Environment.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

namespace kivora::calibration {

namespace {

constexpr const char* kTransferCaption = "File Transfer";

// Guards s_settings; the transfers hold it only while copying the settings, not while the copy to
// or from the board runs.
std::mutex s_settingsMutex;
// Empty means that the defaults apply.
std::optional<CalibrationBoardSettings> s_settings;

// Shows and logs a failure; the log line has the text on one line.
void failure(const char* text)
{
    std::string line = text;
    // Turns "Failure!\n\nCalibration File" into "Failure! Calibration File"; the box still gets
    // the text with its line breaks.
    for (size_t at; (at = line.find("\n\n")) != std::string::npos;)
        line.replace(at, 2, " ");
    KV_ERROR("%s", line.c_str());
    calibrationPrompts().showMessage(text, kTransferCaption, PromptIcon::Error);
}

} // namespace

CalibrationBoardSettings defaultCalibrationBoardSettings()
{
    CalibrationBoardSettings s;
    s.host = mvr::boardDefaultAddress();
    // The environment variable takes precedence over the built-in value and is read on each call,
    // as the defaults are not cached.
    s.password = kivora::platform::getEnvOr("KIVORA_BOARD_PASSWORD", mvr::kBoardScpPassword);
    return s;
}

CalibrationBoardSettings calibrationBoardSettings()
{
    std::lock_guard<std::mutex> l(s_settingsMutex);
    // Returns a copy, so a later change of the settings does not touch a transfer already under
    // way.
    return s_settings ? *s_settings : defaultCalibrationBoardSettings();
}

void setCalibrationBoardSettings(const CalibrationBoardSettings& settings)
{
    std::lock_guard<std::mutex> l(s_settingsMutex);
    s_settings = settings;
}

void resetCalibrationBoardSettings()
{
    std::lock_guard<std::mutex> l(s_settingsMutex);
    s_settings.reset();
}

const char* boardCalibrationPath(bool calibrationFile)
{
    return calibrationFile ? mvr::kBoardTrevaneCalibrationPath : mvr::kBoardTrevaneDataPath;
}

bool uploadCalibration(const char* localPath, bool calibrationFile)
{
    if (!localPath)
        return false;
    const CalibrationBoardSettings s = calibrationBoardSettings();
    double bytes = 0, seconds = 0, speed = 0;
    const bool ok = mvr::scp_to_Velmora(s.host.c_str(), localPath, boardCalibrationPath(calibrationFile),
                                        s.password.c_str(), &bytes, &seconds, &speed, s.login);
    if (ok) {
        // Only the calibration file's success gets a box; sending the data succeeds silently, and
        // the caller learns it from the return value.
        if (calibrationFile)
            calibrationPrompts().showMessage("Success!\n\nCalibration sent to Velmora", kTransferCaption,
                                             PromptIcon::Information);
        return true;
    }
    char text[128];
    std::snprintf(text, sizeof text, "Failure!\n\nCalibration %s not sent to Velmora",
                  calibrationFile ? "File" : "Data");
    failure(text);
    return false;
}

// Success is silent for both kinds, unlike an upload, which leaves the caller to report once the
// file has been loaded. A null path returns false without a box.
bool downloadCalibration(const char* localPath, bool calibrationFile)
{
    if (!localPath)
        return false;
    const CalibrationBoardSettings s = calibrationBoardSettings();
    double bytes = 0, seconds = 0, speed = 0;
    const bool ok = mvr::scp_from_Velmora(s.host.c_str(), boardCalibrationPath(calibrationFile), localPath,
                                          s.password.c_str(), &bytes, &seconds, &speed, s.login);
    if (!ok) {
        char text[128];
        // The data's name carries a leading blank: "Calibration  Data".
        std::snprintf(text, sizeof text, "Failure!\n\nCalibration %s not read from Velmora",
                      calibrationFile ? "File" : " Data");
        failure(text);
    }
    return ok;
}

CalibrationTempFolder::CalibrationTempFolder(const char* prefix)
{
    std::string pattern =
        kivora::platform::getEnvOr("TMPDIR", "/tmp") + "/" + (prefix ? prefix : "") + ".XXXXXX";
    // mkdtemp needs the six X at the end and overwrites them in place, so the pattern holds the
    // real folder name afterwards. The folder is open to its owner only. On failure m_path stays
    // empty, which marks the object as invalid.
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
    else
        KV_ERROR("Cannot make a temporary folder %s: %s", pattern.c_str(), std::strerror(errno));
}

CalibrationTempFolder::~CalibrationTempFolder()
{
    if (m_path.empty())
        return;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do; the result is ignored.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string CalibrationTempFolder::file(const std::string& name) const
{
    // Callers must check for the empty name, which stands for a folder that was not made;
    // otherwise the file itself need not exist yet.
    return m_path.empty() ? std::string() : m_path + "/" + name;
}

} // namespace kivora::calibration
