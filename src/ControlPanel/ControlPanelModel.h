// The control panel's one model: the settings files with a resident copy of
// the user choices the screens edit until they are saved, the connection to
// the tracking server (a system client created through the control panel's
// loader), the SDK core context, the error report and the
// system-information tree.
//
// The process-wide model is built on the first getInstance and destroyed
// at process exit. It is used from the GUI thread only.
#pragma once

#include "ControlPanel/PcInformation.h"
#include "ControlPanel/SdkCoreLoader.h"
#include "ControlPanel/SystemClientLoader.h"

#include "Internal/Common/Clock.h"

#include <tinyxml2.h>

#include <functional>
#include <memory>
#include <string>

namespace kivora {
class Settings;
class UserSettings;
class ControlPanelSettings;
} // namespace kivora

class ControlPanelModel {
public:
    using SystemClientHandle = kivora::controlpanel::SystemClientHandle;
    using KVTWContext = kivora::controlpanel::KVTWContext;

    // Shows an error text to the user and returns the box's result.
    using ErrorPresenter = std::function<int(const char* text)>;

    struct Options {
        // The readiness poll: this many requests, this far apart.
        int readyPolls = 100;
        int readyPollPeriodMs = 100;
        // The pause while a connection is rebuilt.
        int rebuildPauseMs = 1000;
        // Null: the process-wide loaders.
        kivora::controlpanel::SdkCoreLibrary* sdk = nullptr;
        kivora::controlpanel::SystemClientLibrary* systemClient = nullptr;
        // Null: this PC's sources.
        std::function<kivora::controlpanel::PcInformation()> pcInformation;
        // What the model and every screen sleep on and measure time with;
        // null: the steady system clock.
        kivora::Clock* clock = nullptr;
    };

    // Language indexes; 5 is none of the known codes.
    static constexpr int kLanguageCount = 5;
    static constexpr int kLanguageUnknown = 5;
    // Handedness: 0 default button order, 1 second and third swapped, 2 neither.
    static constexpr int kHandednessUnknown = 2;
    static constexpr uint32_t kReadyMask = 9; // the board and the version data
    static constexpr const char* kClientName = "KivoraControlPanel";
    static constexpr const char* kSystemInfoFileName = "ControlPanelSystemInfo.xml";

    static ControlPanelModel& getInstance();
    // The options of the process-wide model; used when called before the
    // first getInstance (tests).
    static void setInstanceOptions(const Options& options);
    // The presenter of reportError (the program installs a message box);
    // without one the error is only logged.
    static void setErrorPresenter(ErrorPresenter presenter);

    explicit ControlPanelModel(const Options& options);
    ~ControlPanelModel();
    ControlPanelModel(const ControlPanelModel&) = delete;
    ControlPanelModel& operator=(const ControlPanelModel&) = delete;

    // ---- resident settings ----
    // persistent: the value of the persistent settings when they exist.
    bool getStylusLedEnabled(bool persistent = false) const;
    bool getStylusHapticsEnabled(bool persistent = false) const;
    int getHandedness(bool persistent = false) const;
    int getLanguage(bool persistent = false) const;
    void setStylusLedEnabled(bool enabled);
    void setStylusHapticsEnabled(bool enabled);
    void setHandedness(int handedness);
    void setLanguage(int language);
    bool hasUnsavedSettings() const { return m_userSettingsChanged || m_controlPanelSettingsChanged; }
    bool userSettingsChanged() const { return m_userSettingsChanged; }
    bool controlPanelSettingsChanged() const { return m_controlPanelSettingsChanged; }
    void pushResidentSettingsToPersistentSettings();
    void pullPersistentSettingsToResident();
    bool pushResidentKivoraSettingsToPersistentSettings();
    bool pushResidentControlPanelSettingsToPersistentSettings();
    bool hasPersistentSettings() const { return m_userSettings != nullptr; }

    static const char* languageCode(int index);
    static int languageIndex(const char* code);

    // Logs at ERROR and shows the text; a null format does nothing (0).
    static int reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // ---- tracking server and SDK core ----
    void connectTrackingServer(bool connect);
    bool isSystemClientReadyInternal();
    bool isSystemClientReady();
    bool getSystemClient(SystemClientHandle& handle);
    SystemClientHandle systemClientHandle() const { return m_systemClient; }
    bool restartDevice();
    bool initializeSdk();
    bool shutdownSdk();
    KVTWContext* getSdkContext() const { return m_sdkContext; }
    kivora::controlpanel::SdkCoreLibrary& sdk() const { return m_sdk; }
    kivora::controlpanel::SystemClientLibrary& systemClient() const { return m_client; }
    // The clock of every wait and stopwatch of the control panel.
    kivora::Clock& clock() const { return m_clock; }
    void sleepMs(int milliseconds) const;

    // The running program's product version, "4.3.0" without a version record.
    static std::string getSoftwareVersion();

    // ---- system information ----
    // Clears and rebuilds the tree.
    tinyxml2::XMLDocument& buildSystemInfo();
    const tinyxml2::XMLDocument& systemInfo() const { return m_systemInfo; }
    // "Name" and "Value" into the outputs; true when "Hidden" is "true".
    static bool getSystemInfoNodeAttributes(const tinyxml2::XMLElement* element, std::string& name,
                                            std::string& value);
    // Has the server bundle the settings file in use and the tree (saved as
    // ControlPanelSystemInfo.xml in the log folder) into folder.
    bool exportSystemInfo(const char* folder);

private:
    void buildKivoraBranch(tinyxml2::XMLElement* root);
    void buildPcBranch(tinyxml2::XMLElement* root);
    void addDisplayRows(tinyxml2::XMLElement* parent, kivora::controlpanel::KVTWObject* display);
    std::string saveSystemInfoFile();

    Options m_options;
    kivora::controlpanel::SdkCoreLibrary& m_sdk;
    kivora::controlpanel::SystemClientLibrary& m_client;
    kivora::Clock& m_clock;

    KVTWContext* m_sdkContext = nullptr;
    SystemClientHandle m_systemClient = nullptr;
    bool m_userSettingsChanged = true;
    bool m_controlPanelSettingsChanged = true;
    std::unique_ptr<kivora::Settings> m_settings;
    kivora::UserSettings* m_userSettings = nullptr;
    kivora::ControlPanelSettings* m_controlPanelSettings = nullptr;
    bool m_stylusLedEnabled = true;
    bool m_stylusHapticsEnabled = true;
    int m_handedness = 0;
    int m_language = 0;
    tinyxml2::XMLDocument m_systemInfo;
};
