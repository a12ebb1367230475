/*
 * Keeps the control panel's settings and its connections to the tracking server and the SDK core
 * behind one object. Screens edit resident values, and a setter marks its group as changed; a push
 * writes marked groups to their settings files, while a pull overwrites them with the persistent
 * values. Construction loads the settings, connects the system client and then initialises the
 * SDK. isSystemClientReady rebuilds both connections when the server gives no ready answer, so
 * client handles and SDK contexts obtained earlier may be stale after it.
 */
#include "ControlPanel/ControlPanelModel.h"

#include "ControlPanel/QcAutoUpdate.h"

#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/ControlPanelSettings.h"
#include "Internal/Settings/Settings.h"
#include "Internal/Settings/UserSettings.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

using namespace kivora::controlpanel;

namespace {

// The position is the language index, so "ar" is 2; kLanguageUnknown, 5, lies one past the end.
constexpr const char* kLanguageCodes[ControlPanelModel::kLanguageCount] = {"en", "es", "ar", "zh", "ja"};

std::mutex g_instanceMutex;
std::optional<ControlPanelModel::Options>& instanceOptions()
{
    // Constructed on first use, so setting options does not depend on the order of static
    // initialisation.
    static std::optional<ControlPanelModel::Options> options;
    return options;
}

ControlPanelModel::ErrorPresenter& errorPresenter()
{
    static ControlPanelModel::ErrorPresenter presenter;
    return presenter;
}

// Handedness from a button map: 0 for 0,1,2; 1 for 0,2,1; else 2.
int handednessOf(const int map[3])
{
    if (map[0] == 0 && map[1] == 1 && map[2] == 2)
        return 0;
    if (map[0] == 0 && map[1] == 2 && map[2] == 1)
        return 1;
    return ControlPanelModel::kHandednessUnknown;
}

} // namespace

ControlPanelModel& ControlPanelModel::getInstance()
{
    // The lambda runs once, on the first call, and copies the options under the lock; options set
    // later do not reach this model.
    static ControlPanelModel model([] {
        std::lock_guard lock(g_instanceMutex);
        return instanceOptions().value_or(Options{});
    }());
    return model;
}

void ControlPanelModel::setInstanceOptions(const Options& options)
{
    std::lock_guard lock(g_instanceMutex);
    instanceOptions() = options;
}

void ControlPanelModel::setErrorPresenter(ErrorPresenter presenter)
{
    errorPresenter() = std::move(presenter);
}

// Libraries and a clock passed in the options are held by reference and must outlive the model.
ControlPanelModel::ControlPanelModel(const Options& options)
    : m_options(options), m_sdk(options.sdk ? *options.sdk : sdkCore()),
      m_client(options.systemClient ? *options.systemClient : systemClientLibrary()),
      m_clock(options.clock ? *options.clock : kivora::Clock::system())
{
    m_settings = std::make_unique<kivora::Settings>(false);
    if (m_settings->load()) {
        // Both settings pointers point into m_settings, which owns the objects. When one is null,
        // the persistent getters fall back to the resident value and the matching push returns
        // false.
        m_userSettings = dynamic_cast<kivora::UserSettings*>(m_settings->getSettings(kivora::kUserSettings));
        m_controlPanelSettings = dynamic_cast<kivora::ControlPanelSettings*>(
            m_settings->getSettings(kivora::kControlPanelSettings));
        // Both change marks start out true, which is what makes this first pull copy the stored
        // values; with the marks false it would do nothing.
        pullPersistentSettingsToResident();
    } else {
        reportError(
            "Error loading Settings.xml.  Please ensure the file exists and is valid.  Re-installing Kivora "
            "System software may resolve problem.");
        m_stylusLedEnabled = true;
        m_stylusHapticsEnabled = true;
        m_handedness = 0;
        m_language = 0;
    }
    connectTrackingServer(true);
    initializeSdk();
    // Needs the context that initializeSdk has just filled in.
    m_sdk.setTrackingEnabled(m_sdkContext, false);
}

ControlPanelModel::~ControlPanelModel()
{
    if (isUsableHandle(m_systemClient))
        m_client.destroySystemClient(&m_systemClient);
    m_systemClient = nullptr;
    // The borrowed pointers are cleared before their owner, m_settings, is released.
    m_userSettings = nullptr;
    m_controlPanelSettings = nullptr;
    m_settings.reset();
    m_sdk.shutdown(m_sdkContext);
    m_sdkContext = nullptr;
    m_systemInfo.Clear();
}

void ControlPanelModel::sleepMs(int milliseconds) const
{
    m_clock.sleepMs(milliseconds);
}

// ---- resident settings --------------------------------------------------

bool ControlPanelModel::getStylusLedEnabled(bool persistent) const
{
    if (persistent && m_userSettings)
        return m_userSettings->getStylusLedEnabled();
    return m_stylusLedEnabled;
}

bool ControlPanelModel::getStylusHapticsEnabled(bool persistent) const
{
    if (persistent && m_userSettings)
        return m_userSettings->getStylusMotorEnabled();
    return m_stylusHapticsEnabled;
}

int ControlPanelModel::getHandedness(bool persistent) const
{
    if (persistent && m_userSettings) {
        int map[3];
        m_userSettings->getButtonMap(map);
        return handednessOf(map);
    }
    return m_handedness;
}

int ControlPanelModel::getLanguage(bool persistent) const
{
    if (persistent && m_controlPanelSettings)
        return languageIndex(m_controlPanelSettings->getLanguageCode().c_str());
    return m_language;
}

void ControlPanelModel::setStylusLedEnabled(bool enabled)
{
    // Setting the current value leaves the mark alone. Switching off and on again still leaves it
    // set, because the comparison is with the resident value and not the stored one.
    if (enabled == m_stylusLedEnabled)
        return;
    m_stylusLedEnabled = enabled;
    m_userSettingsChanged = true;
}

void ControlPanelModel::setStylusHapticsEnabled(bool enabled)
{
    if (enabled == m_stylusHapticsEnabled)
        return;
    m_stylusHapticsEnabled = enabled;
    m_userSettingsChanged = true;
}

void ControlPanelModel::setHandedness(int handedness)
{
    if (handedness == m_handedness)
        return;
    m_handedness = handedness;
    m_userSettingsChanged = true;
}

void ControlPanelModel::setLanguage(int language)
{
    if (language == m_language)
        return;
    m_language = language;
    m_controlPanelSettingsChanged = true;
}

void ControlPanelModel::pullPersistentSettingsToResident()
{
    // An unmarked group has had no edits since its last pull or save, so it is not read again.
    if (m_userSettingsChanged && m_userSettings) {
        m_stylusLedEnabled = getStylusLedEnabled(true);
        m_stylusHapticsEnabled = getStylusHapticsEnabled(true);
        m_handedness = getHandedness(true);
        m_userSettingsChanged = false;
        if (m_handedness == kHandednessUnknown) {
            // The next save writes a known button map.
            m_handedness = 0;
            m_userSettingsChanged = true;
        }
    }
    if (m_controlPanelSettingsChanged && m_controlPanelSettings) {
        m_language = getLanguage(true);
        m_controlPanelSettingsChanged = false;
        if (m_language == kLanguageUnknown) {
            // A stored code outside the table, say "fr", reads as 5 and becomes 0, "en"; the mark
            // is set again so that the next save stores the replacement.
            m_language = 0;
            m_controlPanelSettingsChanged = true;
        }
    }
}

// The two groups succeed or fail separately: a failed one keeps its mark and is tried again on the
// next push.
void ControlPanelModel::pushResidentSettingsToPersistentSettings()
{
    if (m_userSettingsChanged && pushResidentKivoraSettingsToPersistentSettings())
        m_userSettingsChanged = false;
    if (m_controlPanelSettingsChanged && pushResidentControlPanelSettingsToPersistentSettings())
        m_controlPanelSettingsChanged = false;
}

bool ControlPanelModel::pushResidentKivoraSettingsToPersistentSettings()
{
    if (!m_userSettings)
        return false;
    m_userSettings->setStylusLedEnabled(m_stylusLedEnabled);
    m_userSettings->setStylusMotorEnabled(m_stylusHapticsEnabled);
    // Handedness 0 writes the map 0,1,2 and 1 writes 0,2,1; other values leave the stored map as
    // it is.
    if (m_handedness == 0) {
        const int map[3] = {0, 1, 2};
        m_userSettings->setButtonMap(map);
    } else if (m_handedness == 1) {
        const int map[3] = {0, 2, 1};
        m_userSettings->setButtonMap(map);
    }
    if (!m_userSettings->save()) {
        KV_ERROR("Failed saving User Settings settings to XML file.");
        return false;
    }
    // The file is already saved here, but the server still has to reread it. If that fails the
    // result is false, so the mark stays and the next push saves and asks again. This step can
    // wait long, as isSystemClientReady may rebuild the connection.
    if (!isSystemClientReady()) {
        KV_ERROR("SystemClient nor ready to refresh XML settings.");
        return false;
    }
    if (m_client.refreshXmlSettings(m_systemClient) != SCTW_OK) {
        KV_ERROR("SystemClient failed to refresh XML settings.");
        return false;
    }
    return true;
}

bool ControlPanelModel::pushResidentControlPanelSettingsToPersistentSettings()
{
    if (!m_controlPanelSettings)
        return false;
    // For an unknown language the stored code is kept, since languageCode(5) would write an empty
    // one.
    if (m_language != kLanguageUnknown)
        m_controlPanelSettings->setLanguageCode(languageCode(m_language));
    if (!m_controlPanelSettings->save()) {
        KV_ERROR("Failed saving Control Panel Settings settings to XML file.");
        return false;
    }
    return true;
}

const char* ControlPanelModel::languageCode(int index)
{
    return index >= 0 && index < kLanguageCount ? kLanguageCodes[index] : "";
}

int ControlPanelModel::languageIndex(const char* code)
{
    if (!code)
        return kLanguageUnknown;
    // The comparison is exact and case-sensitive, so "EN" is unknown.
    for (int i = 0; i < kLanguageCount; ++i) {
        if (std::strcmp(code, kLanguageCodes[i]) == 0)
            return i;
    }
    return kLanguageUnknown;
}

int ControlPanelModel::reportError(const char* format, ...)
{
    if (!format)
        return 0;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Passed as an argument and not as the format, because the finished text may contain percent
    // signs.
    KV_ERROR("%s", text);
    const ErrorPresenter& presenter = errorPresenter();
    return presenter ? presenter(text) : 0;
}

// ---- tracking server and SDK core -----------------------------------------

void ControlPanelModel::connectTrackingServer(bool connect)
{
    // The new handle overwrites the old one without releasing it, so an existing client has to be
    // destroyed first, as isSystemClientReady does.
    if (connect) {
        m_systemClient = m_client.createSystemClient(kClientName);
        if (!isUsableHandle(m_systemClient))
            KV_WARN("System client could not be loaded.");
        return;
    }
    if (isUsableHandle(m_systemClient))
        m_client.destroySystemClient(&m_systemClient);
    m_systemClient = nullptr;
}

bool ControlPanelModel::isSystemClientReadyInternal()
{
    if (!isUsableHandle(m_systemClient))
        return false;
    bool connected = false;
    if (m_client.isConnected(m_systemClient, &connected) != SCTW_OK || !connected) {
        char error[1024] = {};
        m_client.connectWithErrorAndFlag(m_systemClient, nullptr, sizeof error, error, true);
        error[sizeof error - 1] = '\0';
        // The result of the connect call is not consulted; the flag is cleared and a fresh
        // isConnected decides.
        connected = false;
        if (m_client.isConnected(m_systemClient, &connected) != SCTW_OK || !connected) {
            KV_WARN("Tracking client could not finalize a connection with the server: %s", error);
            return false;
        }
    }
    // The first request goes out at once and each later one follows a pause. With the defaults
    // that is 100 requests and 99 pauses of 100 ms, about 9.9 seconds of sleeping before giving
    // up.
    for (int poll = 0; poll < m_options.readyPolls; ++poll) {
        if (poll > 0)
            sleepMs(m_options.readyPollPeriodMs);
        // A failed request is no answer, whatever it left in the flag.
        bool ready = false;
        if (m_client.isServerReady(m_systemClient, kReadyMask, &ready) == SCTW_OK && ready)
            return true;
    }
    return false;
}

// Makes one repair attempt: both connections are dropped, rebuilt after a pause and checked again.
// With the default options, two full polls and the pause sleep 9.9 + 1 + 9.9 = 20.8 seconds in the
// worst case, on the calling thread.
bool ControlPanelModel::isSystemClientReady()
{
    if (isSystemClientReadyInternal())
        return true;
    m_sdk.shutdown(m_sdkContext);
    m_sdkContext = nullptr;
    if (isUsableHandle(m_systemClient))
        m_client.destroySystemClient(&m_systemClient);
    m_systemClient = nullptr;
    sleepMs(m_options.rebuildPauseMs);
    connectTrackingServer(true);
    m_sdk.initialize(&m_sdkContext);
    return isSystemClientReadyInternal();
}

// The handle is filled in even when the result is false, so check the result before using it.
bool ControlPanelModel::getSystemClient(SystemClientHandle& handle)
{
    handle = m_systemClient;
    const bool ready = isSystemClientReady();
    // A rebuilt connection has a new client.
    handle = m_systemClient;
    return ready;
}

bool ControlPanelModel::restartDevice()
{
    // The order matters: an unusable handle ends the call at once, without the wait and rebuild
    // that isSystemClientReady could bring.
    return isUsableHandle(m_systemClient) && isSystemClientReady() &&
           m_client.resetDisplayAndService(m_systemClient, true) == SCTW_OK;
}

bool ControlPanelModel::initializeSdk()
{
    return m_sdk.initialize(&m_sdkContext) == KVTW_OK;
}

bool ControlPanelModel::shutdownSdk()
{
    const int status = m_sdk.shutdown(m_sdkContext);
    // Cleared whatever the status, so a context that has been shut down is not handed out again.
    m_sdkContext = nullptr;
    return status == KVTW_OK;
}

std::string ControlPanelModel::getSoftwareVersion()
{
    int major = 0, minor = 0, build = 0, revision = 0;
    if (!QcAutoUpdate::GetProductVersion(major, minor, build, revision))
        return "4.3.0";
    // Four ints of at most 11 characters, three dots and the terminator need 48 bytes, so the text
    // always fits.
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", major, minor, build, revision);
    return text;
}
