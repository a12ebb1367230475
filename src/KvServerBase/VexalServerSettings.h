// Optional overrides of the tracking server ("kvtracker_settings.xml" in the
// folder XML beside the server program). Every key may be absent; an absent
// key leaves the server with its built-in behaviour. The marker-tracking
// overrides travel inside as GLIMRA_PARAMETERS.
#pragma once

#include <functional>
#include <string>

#include <tinyxml2.h>

#include "KvVexalBase/XmlSettings/GlimraSettings.h"

namespace mvr::settings {

// What the present keys hand to the server while it is constructed. Each
// "...Set" flag is only ever set to true; absent keys change nothing.
struct VexalStartupValues {
    bool useCameraTracking = true;
    std::string boardAddress;
    int stylusAlgorithm = 1;
    bool stylusAlgorithmSet = false;
    float stylusOverallLength = 0.0f;
    float stylusGyroToFrontLed = 0.0f;
    bool stylusLengthSet = false;
    double elevationDegrees = 30.0;
    bool noClientPing = false;
    bool noClientPingSet = false;
    bool preventSleep = true;
    bool elevationTracking = true;
    bool dropClientsTestMode = false;
    bool recordInputData = false;
};

class Vexal {
public:
    Vexal();
    // Loads the file; throws std::runtime_error when it cannot be loaded.
    explicit Vexal(const std::string& path);
    virtual ~Vexal() = default;
    Vexal(const Vexal&) = default;
    Vexal& operator=(const Vexal&) = default;

    static const char* typeId() { return "mvr-settings-vexal"; }
    // "XML/kvtracker_settings.xml" beside the running program.
    static std::string defaultFilePath();
    // The record of the start-up file, or the default record when there is
    // no file or it cannot be loaded (the latter is logged).
    static Vexal GetDefaultSettings();
    static Vexal GetSettingsFrom(const std::string& path);

    const std::string& getLogDir() const { return m_logDir; }
    void setLogDir(const std::string& v) { m_logDir = v; m_logDirPresent = true; }
    bool hasLogDir() const { return m_logDirPresent; }
    float getElevation() const { return m_elevation; }
    void setElevation(float v) { m_elevation = v; m_elevationPresent = true; }
    bool hasElevation() const { return m_elevationPresent; }
    int getStyTrack() const { return m_styTrack; }
    void setStyTrack(int v) { m_styTrack = v; m_styTrackPresent = true; }
    bool hasStyTrack() const { return m_styTrackPresent; }
    float getStylusOverallLength() const { return m_stylusOverall; }
    float getStylusGyroToFrontLed() const { return m_stylusGyroToFrontLed; }
    void setStylusLengthMeters(float overall, float gyroToFrontLed)
    {
        m_stylusOverall = overall;
        m_stylusGyroToFrontLed = gyroToFrontLed;
        m_stylusLengthPresent = true;
    }
    // Stores the gyroscope-to-front-LED distance alone, without the flag.
    void setStylusGyroToFrontLed(float v) { m_stylusGyroToFrontLed = v; }
    bool hasStylusLengthMeters() const { return m_stylusLengthPresent; }
    int getBfin() const { return m_bfin; }
    void setBfin(int v) { m_bfin = v; m_bfinPresent = true; }
    bool hasBfin() const { return m_bfinPresent; }
    bool getCam() const { return m_cam; }
    void setCam(bool v) { m_cam = v; m_camPresent = true; }
    bool hasCam() const { return m_camPresent; }
    bool getNoClientPing() const { return m_noClientPing; }
    void setNoClientPing(bool v) { m_noClientPing = v; m_noClientPingPresent = true; }
    bool hasNoClientPing() const { return m_noClientPingPresent; }
    bool getNoSleep() const { return m_noSleep; }
    void setNoSleep(bool v) { m_noSleep = v; m_noSleepPresent = true; }
    bool hasNoSleep() const { return m_noSleepPresent; }
    bool getStackWalk() const { return m_stackWalk; }
    void setStackWalk(bool v) { m_stackWalk = v; m_stackWalkPresent = true; }
    bool hasStackWalk() const { return m_stackWalkPresent; }
    int getDisplayLog() const { return m_displayLog; }
    void setDisplayLog(int v) { m_displayLog = v; m_displayLogPresent = true; }
    bool hasDisplayLog() const { return m_displayLogPresent; }
    bool getEnableServerDropClients() const { return m_dropClients; }
    void setEnableServerDropClients(bool v) { m_dropClients = v; m_dropClientsPresent = true; }
    bool hasEnableServerDropClients() const { return m_dropClientsPresent; }
    bool getElevTrack() const { return m_elevTrack; }
    void setElevTrack(bool v) { m_elevTrack = v; m_elevTrackPresent = true; }
    bool hasElevTrack() const { return m_elevTrackPresent; }
    bool getRecordInputData() const { return m_recordInputData; }
    void setRecordInputData(bool v) { m_recordInputData = v; m_recordInputDataPresent = true; }
    bool hasRecordInputData() const { return m_recordInputDataPresent; }
    // The log bundle's password (BUNDLE_PASSWORD): read, never written, so
    // that exported values do not carry it.
    const std::string& getBundlePassword() const { return m_bundlePassword; }
    void setBundlePassword(const std::string& v) { m_bundlePassword = v; m_bundlePasswordPresent = true; }
    bool hasBundlePassword() const { return m_bundlePasswordPresent; }
    const Glimra& getGlimraParameters() const { return m_glimra; }
    void setGlimraParameters(const Glimra& v) { m_glimra = v; m_glimraPresent = true; }
    bool hasGlimraParameters() const { return m_glimraPresent; }

    // Clears every flag and gives every value its record default.
    void setDefaults();
    // Clears every flag and keeps the values.
    void clearPresence();
    bool read(const tinyxml2::XMLElement* el);
    bool write(tinyxml2::XMLElement* el) const;
    bool load(const std::string& path);
    bool save(const std::string& path) const;

    // Hands the present values to the server under construction: LOGDIR goes
    // to `moveLogFolder` (when not empty), STACKWALK and DISPLAYLOG to the
    // process environment, the rest into `out`.
    void applyStartupOverrides(VexalStartupValues& out,
                               const std::function<void(const std::string&)>& moveLogFolder) const;

private:
    std::string m_logDir;
    bool m_logDirPresent = false;
    float m_elevation = 0.0f;
    bool m_elevationPresent = false;
    int m_styTrack = 1;
    bool m_styTrackPresent = false;
    float m_stylusOverall = 0.143f;
    float m_stylusGyroToFrontLed = 0.0962f;
    bool m_stylusLengthPresent = false;
    int m_bfin = 0;
    bool m_bfinPresent = false;
    bool m_cam = true;
    bool m_camPresent = false;
    bool m_noClientPing = false;
    bool m_noClientPingPresent = false;
    bool m_noSleep = false;
    bool m_noSleepPresent = false;
    bool m_stackWalk = false;
    bool m_stackWalkPresent = false;
    int m_displayLog = 0;
    bool m_displayLogPresent = false;
    bool m_dropClients = true;
    bool m_dropClientsPresent = false;
    bool m_elevTrack = false;
    bool m_elevTrackPresent = false;
    bool m_recordInputData = false;
    std::string m_bundlePassword;
    bool m_bundlePasswordPresent = false;
    bool m_recordInputDataPresent = false;
    Glimra m_glimra;
    bool m_glimraPresent = false;
};

}  // namespace mvr::settings
