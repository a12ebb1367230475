/*
 * Copies calibration values between member fields and the Hardware/Calibration element of the
 * settings document. load fills the fields from that element and clears the changed mark; the
 * setters then alter only the fields, and save puts them into the XML tree before calling
 * writeDocument. Stylus and glasses have the same three camera attributes, so both go through
 * readParams and writeParams, and their setters through inRange.
 */
#include "Internal/Settings/CalibrationSettings.h"

#include <cstring>

#include "Internal/Settings/SettingsLog.h"

namespace kivora {

namespace {

void readParams(const tinyxml2::XMLElement* element, CalibrationSettings::CameraParams& params)
{
    readIntAttribute(element, "exposure", &params.exposure);
    readIntAttribute(element, "illumination", &params.illumination);
    readIntAttribute(element, "threshold", &params.threshold);
}

void writeParams(tinyxml2::XMLElement* element, const CalibrationSettings::CameraParams& params)
{
    writeIntAttribute(element, "exposure", params.exposure);
    writeIntAttribute(element, "illumination", params.illumination);
    writeIntAttribute(element, "threshold", params.threshold);
}

// One value out of range rejects the whole record. A default-constructed CameraParams (25, 50,
// 100) fails, because 50 is above the illumination limit of 15.
bool inRange(const CalibrationSettings::CameraParams& params)
{
    return params.exposure >= CalibrationSettings::kMinExposure && params.exposure <= CalibrationSettings::kMaxExposure &&
           params.illumination >= CalibrationSettings::kMinIllumination &&
           params.illumination <= CalibrationSettings::kMaxIllumination &&
           params.threshold >= CalibrationSettings::kMinThreshold && params.threshold <= CalibrationSettings::kMaxThreshold;
}

}  // namespace

CalibrationSettings::CalibrationSettings(SettingsDocument* document) : SettingsBase(document) {}

bool CalibrationSettings::load()
{
    // Without a document or a Calibration element, load returns before it touches a field, so the
    // earlier values and the changed mark stay as they were.
    const tinyxml2::XMLElement* calibration = document() ? document()->find("Hardware", "Calibration") : nullptr;
    if (!calibration) {
        KV_SETTINGS_WARN("kivora::CalibrationSettings::load", "Failed to load CalibrationSettings.");
        return false;
    }
    readBoolAttribute(calibration, "auto_recalibrate", &m_autoRecalibrate);
    readBoolAttribute(calibration, "client_pinging", &m_clientPinging);
    readIntAttribute(calibration->FirstChildElement("Rate"), "milli_seconds", &m_rate);
    // The algorithm and the stylus camera values are attributes of this one element. The pointer
    // is null when the element is absent, and is handed to the readers as it is.
    const tinyxml2::XMLElement* stylus = calibration->FirstChildElement("Stylus");
    readStringAttribute(stylus, "algorithm", m_algorithm);
    readParams(stylus, m_stylus);
    readParams(calibration->FirstChildElement("Glasses"), m_glasses);
    clearDirty();
    return true;
}

bool CalibrationSettings::save()
{
    if (!document()) {
        KV_SETTINGS_WARN("kivora::CalibrationSettings::save", "Failed to save CalibrationSettings.");
        return false;
    }
    tinyxml2::XMLElement* root = getChildElement(&document()->xml(), "Settings", true);
    tinyxml2::XMLElement* calibration = getChildElement(getChildElement(root, "Hardware", true), "Calibration", true);
    writeBoolAttribute(calibration, "auto_recalibrate", m_autoRecalibrate);
    writeBoolAttribute(calibration, "client_pinging", m_clientPinging);
    writeIntAttribute(getChildElement(calibration, "Rate", true), "milli_seconds", m_rate);
    tinyxml2::XMLElement* stylus = getChildElement(calibration, "Stylus", true);
    writeStringAttribute(stylus, "algorithm", m_algorithm);
    writeParams(stylus, m_stylus);
    writeParams(getChildElement(calibration, "Glasses", true), m_glasses);
    if (!writeDocument()) {
        KV_SETTINGS_WARN("kivora::CalibrationSettings::save", "Failed to save CalibrationSettings.");
        return false;
    }
    return true;
}

void CalibrationSettings::setRate(int milliseconds)
{
    m_rate = milliseconds;
    setDirty();
}

void CalibrationSettings::setAutoRecalibrate(bool enabled)
{
    m_autoRecalibrate = enabled;
    setDirty();
}

void CalibrationSettings::setClientPinging(bool enabled)
{
    m_clientPinging = enabled;
    setDirty();
}

void CalibrationSettings::setAlgorithm(const char* algorithm)
{
    // The null test has to come first, as strnlen reads the text. A text with no terminator within
    // its first kSettingsTextSize bytes is ignored.
    if (!algorithm || ::strnlen(algorithm, kSettingsTextSize) >= kSettingsTextSize)
        return;
    const std::string upper = upperSettingsText(algorithm);
    // KALMAN marks the object changed even when it is already selected; HEURISTIC does so only
    // when it replaces another algorithm.
    if (upper == "KALMAN") {
        m_algorithm = upper;
        setDirty();
    } else if (upper == "HEURISTIC" && m_algorithm != upper) {
        m_algorithm = upper;
        setDirty();
    }
}

bool CalibrationSettings::setStylusCameraParams(const CameraParams& params)
{
    // Tested before the assignment, so a rejected record leaves the stored one whole.
    if (!inRange(params))
        return false;
    m_stylus = params;
    return true;
}

bool CalibrationSettings::setGlassesCameraParams(const CameraParams& params)
{
    if (!inRange(params))
        return false;
    m_glasses = params;
    return true;
}

}  // namespace kivora
