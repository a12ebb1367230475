// The per-user settings file "Settings.xml": finds, reads and writes it and
// owns one object per section.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "Internal/Settings/SettingsBase.h"

namespace kivora {

// Section types of getSettings / loadSettings.
enum SettingsType : int {
    kCalibrationSettings = 0,   // CalibrationSettings, Settings/Hardware/Calibration
    kControlPanelSettings = 1,  // ControlPanelSettings, Settings/Software/ControlPanel
    kDisplaySettings = 2,       // DisplaySettings, Settings/Hardware/Displays
    kTrackerSettings = 3,       // TrackerSettings, Settings/Hardware/Tracker
    kUserSettings = 4,          // UserSettings, Settings/User
    kSettingsTypeCount = 5,
};

class Settings : public SettingsBase {
public:
    // Candidate indices.
    static constexpr int kPathCandidate = 0;      // the path given to the constructor
    static constexpr int kUserCandidate = 1;      // the user's file
    static constexpr int kAllUsersCandidate = 2;  // the all-users file
    static constexpr int kAllUsersCandidate2 = 3; // the all-users file, tried once more
    static constexpr int kCandidateCount = 4;

    // The file below a profile folder.
    static constexpr const char* kFileSubpath = "Kivora/Settings.xml";

    static constexpr const char* kDefaultVersion = "Unknown";
    static constexpr const char* kDefaultLogDir = "c:\\Kivora\\logs\\";
    static constexpr const char* kDefaultCalibrationFile = "c:\\Kivora\\calibration";

    // Uses the user's file (file index 1); loads at once when loadNow is set.
    explicit Settings(bool loadNow = true);
    // Uses path first (file index 0), with "\" read as "/"; the caller
    // calls load.
    explicit Settings(const char* path);
    ~Settings() override;

    bool load() override;
    bool save() override;

    // Reads the first candidate that can be read, from the file index on.
    // When that is not the first one tried, the document is copied to the
    // user's file and bound to it; the result is then that of the write.
    bool loadXml();
    // Replaces the document by one read from path (bound to path either way).
    bool loadXmlDocument(const char* path);

    int getFileIndex() const { return m_fileIndex; }
    bool setFileIndex(int index);
    // The candidate path, or null when it is empty or index is out of range.
    const char* getFilePath(int index) const;

    const char* getVersion() const { return m_version.c_str(); }
    const char* getLogDir() const { return m_logDir.c_str(); }
    const char* getCalibrationFile() const { return m_calibrationFile.c_str(); }
    bool setVersion(const char* version);
    void setLogDir(const char* logDir);
    void setCalibrationFile(const char* calibrationFile);

    // The section of that type, loaded on first use (with its defaults when
    // its load fails); null without a document or for an unknown type.
    SettingsBase* getSettings(int type);
    // Creates the section when needed and (re)loads it from the document.
    bool loadSettings(int type);

private:
    void buildCandidates();

    std::array<std::string, kCandidateCount> m_candidates;
    std::string m_version = kDefaultVersion;
    std::string m_logDir = kDefaultLogDir;
    std::string m_calibrationFile = kDefaultCalibrationFile;
    int m_fileIndex;
    // Created by the first load or save and kept for the object's life, so
    // that sections never see it go away; reloading replaces its content.
    std::unique_ptr<SettingsDocument> m_ownedDocument;
    std::array<std::unique_ptr<SettingsBase>, kSettingsTypeCount> m_sections;
};

}  // namespace kivora
