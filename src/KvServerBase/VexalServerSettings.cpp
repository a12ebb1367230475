/*
 * Holds the server's settings, moves them to and from XML, and applies them at startup. Presence
 * flags kept beside the values tell a key that was given from one that merely has its default.
 * Loading parses the document and passes its root to read(), which sets the flags; write(), used
 * by save(), emits only flagged keys, and applyStartupOverrides() copies only flagged values. A
 * value changed without its flag is therefore neither saved nor applied.
 */
#include "KvServerBase/VexalServerSettings.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "KvServerBase/BoardAddresses.h"
#include "KvVexalBase/XmlSettings/XmlRecordIo.h"
#include "Platform/Environment/Environment.h"

namespace mvr::settings {

namespace {

// Appends the help comment and the key's element with its text.
bool writeKey(tinyxml2::XMLElement* el, const char* name, const char* help, const std::string& text)
{
    xml::appendComment(el, help);
    return xml::writeText(el, name, text) != nullptr;
}

}  // namespace

// A new object has usable default values but no presence flag, so saving it at once writes no
// setting keys.
Vexal::Vexal()
{
    setDefaults();
}

// The default constructor runs first, so keys that the file lacks keep their default values. A
// failed load becomes an exception here, unlike load() itself, which returns false.
Vexal::Vexal(const std::string& path) : Vexal()
{
    if (!load(path))
        throw std::runtime_error("Failed to load the Vexal Server Settings XML file");
}

std::string Vexal::defaultFilePath() { return xml::programFolder() + "/XML/kvtracker_settings.xml"; }

Vexal Vexal::GetDefaultSettings() { return GetSettingsFrom(defaultFilePath()); }

// Always yields a usable object. A missing file silently gives the defaults; a file that exists
// but cannot be loaded is reported first and then gives the defaults as well.
Vexal Vexal::GetSettingsFrom(const std::string& path)
{
    // The error_code overload keeps a failed lookup from throwing, since this line stands outside
    // the try block.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return Vexal();
    try {
        return Vexal(path);
    } catch (const std::exception& e) {
        xml::reportStartupFileFailure("mvr::settings::Vexal::GetDefaultSettings",
                                      "Found kvtracker_settings.xml, but failed to load the file: %s", e.what());
    }
    return Vexal();
}

void Vexal::setDefaults()
{
    m_logDir.clear();
    m_elevation = 0.0f;
    m_styTrack = 1;
    m_stylusOverall = 0.143f;
    m_stylusGyroToFrontLed = 0.0962f;
    m_bfin = 0;
    m_cam = true;
    m_noClientPing = false;
    m_noSleep = false;
    m_stackWalk = false;
    m_displayLog = 0;
    m_dropClients = true;
    m_elevTrack = false;
    m_recordInputData = false;
    m_glimra.setDefaults();
    // Defaults must not look like values given by a file, or they would override other sources
    // when applied.
    clearPresence();
}

// Resets the flags only; the values stay as they were. Code that reads a value has to test its
// flag first to know whether it was given.
void Vexal::clearPresence()
{
    m_logDirPresent = m_elevationPresent = m_styTrackPresent = m_stylusLengthPresent = false;
    m_bfinPresent = m_camPresent = m_noClientPingPresent = m_noSleepPresent = false;
    m_stackWalkPresent = m_displayLogPresent = m_dropClientsPresent = false;
    m_elevTrackPresent = m_recordInputDataPresent = m_glimraPresent = false;
    m_bundlePasswordPresent = false;
}

// Succeeds for any element, even one without a single known key; the flags alone show what was
// found. A null element returns before the flags are cleared, so the earlier state survives that
// case.
bool Vexal::read(const tinyxml2::XMLElement* el)
{
    if (!el)
        return false;
    clearPresence();
    m_logDirPresent = xml::readText(el, "LOGDIR", m_logDir);
    m_elevationPresent = xml::readFloat(el, "ELEVATION", m_elevation);
    m_styTrackPresent = xml::readInt(el, "STY_TRACK", m_styTrack);
    // The pair counts only when both lengths have text; OVERALL is stored as
    // soon as it has text, and GYRO_TO_FRONT_LED is looked at only beside it.
    if (const tinyxml2::XMLElement* lengths = xml::childElement(el, "STY_LENGTH_METERS")) {
        if (xml::childElement(lengths, "OVERALL")) {
            xml::readFloat(lengths, "OVERALL", m_stylusOverall);
            m_stylusLengthPresent = xml::readFloat(lengths, "GYRO_TO_FRONT_LED", m_stylusGyroToFrontLed);
        }
    }
    m_bfinPresent = xml::readInt(el, "BFIN", m_bfin);
    m_camPresent = xml::readBool(el, "CAM", m_cam);
    m_noClientPingPresent = xml::readBool(el, "NOCLIENTPING", m_noClientPing);
    m_noSleepPresent = xml::readBool(el, "NOSLEEP", m_noSleep);
    m_stackWalkPresent = xml::readBool(el, "STACKWALK", m_stackWalk);
    m_displayLogPresent = xml::readInt(el, "DISPLAYLOG", m_displayLog);
    m_dropClientsPresent = xml::readBool(el, "ENABLE_SERVER_DROP_CLIENTS", m_dropClients);
    m_elevTrackPresent = xml::readBool(el, "ELEV_TRACK", m_elevTrack);
    m_recordInputDataPresent = xml::readBool(el, "RECORD_INPUT_DATA", m_recordInputData);
    m_bundlePasswordPresent = xml::readText(el, "BUNDLE_PASSWORD", m_bundlePassword);
    // When the element is absent, the flag stays false from clearPresence() and the Glimra values
    // are not touched.
    if (const tinyxml2::XMLElement* glimra = xml::childElement(el, "GLIMRA_PARAMETERS"))
        m_glimraPresent = m_glimra.read(glimra);
    return true;
}

bool Vexal::write(tinyxml2::XMLElement* el) const
{
    if (!el)
        return false;
    el->SetAttribute("type_id", typeId());
    if (m_logDirPresent && !writeKey(el, "LOGDIR", "Override the default path for storing logfiles.", m_logDir))
        return false;
    if (m_elevationPresent &&
        !writeKey(el, "ELEVATION",
                  "Override the fixed constant 30 degree elevation angle with the supplied value instead.",
                  xml::formatFloat(m_elevation)))
        return false;
    if (m_styTrackPresent &&
        !writeKey(el, "STY_TRACK",
                  "Override the default stylus tracking algorithm of Kalman to use either Heuristic(0) or Kalman(1).",
                  xml::formatInt(m_styTrack)))
        return false;
    // The two lengths share one flag and are written together, because read() accepts the pair
    // only when both are there.
    if (m_stylusLengthPresent) {
        xml::appendComment(el, "Override the default stylus length.");
        tinyxml2::XMLElement* lengths = xml::childElement(el, "STY_LENGTH_METERS", true);
        if (!lengths || !xml::writeText(lengths, "OVERALL", xml::formatFloat(m_stylusOverall)) ||
            !xml::writeText(lengths, "GYRO_TO_FRONT_LED", xml::formatFloat(m_stylusGyroToFrontLed)))
            return false;
    }
    // Written as a number: 0 and 1 select one of two board addresses in applyStartupOverrides, and
    // other values select none.
    if (m_bfinPresent &&
        !writeKey(el, "BFIN", "Instead of using the default of Device, allows one to use no Fenna at all.",
                  xml::formatInt(m_bfin)))
        return false;
    if (m_camPresent &&
        !writeKey(el, "CAM",
                  "Overrides the tracking system from the standard 4 cameras to a custom testing configuration.",
                  xml::formatBool(m_cam)))
        return false;
    if (m_noClientPingPresent &&
        !writeKey(el, "NOCLIENTPING",
                  "If TRUE, disables the server periodically pinging all clients and dropping them when 3 or more "
                  "pings are not replied to.",
                  xml::formatBool(m_noClientPing)))
        return false;
    if (m_noSleepPresent &&
        !writeKey(el, "NOSLEEP",
                  "If FALSE, allows Windows to put the PC into Sleep/Hibernate Mode if the system is tracking "
                  "glasses/stylus but does not sense traditional user input (mouse/keyboard).",
                  xml::formatBool(m_noSleep)))
        return false;
    if (m_stackWalkPresent &&
        !writeKey(el, "STACKWALK",
                  "If TRUE, whenever an VexalThread object encounters a serious exception, the C++ callstack is "
                  "logged.  Disabled by default.",
                  xml::formatBool(m_stackWalk)))
        return false;
    if (m_displayLogPresent &&
        !writeKey(el, "DISPLAYLOG",
                  "Overrides the default minimum level at which a log message will be displayed on the screen. The "
                  "default is Status messages only.",
                  xml::formatInt(m_displayLog)))
        return false;
    if (m_dropClientsPresent &&
        !writeKey(el, "ENABLE_SERVER_DROP_CLIENTS",
                  "If TRUE, enables a special test mode where the presence of a specially named text file in the "
                  "TEMP directly will force the Vexal Server to immediately drop all clients.  When not enabled, "
                  "the presence of that text file has no effect on the system. Disabled by default.",
                  xml::formatBool(m_dropClients)))
        return false;
    if (m_elevTrackPresent &&
        !writeKey(el, "ELEV_TRACK",
                  "If TRUE, override the default fixed display elevation angle reporting and report realtime values "
                  "instead.",
                  xml::formatBool(m_elevTrack)))
        return false;
    if (m_recordInputDataPresent &&
        !writeKey(el, "RECORD_INPUT_DATA", "If TRUE, enables recording of tracking input data.",
                  xml::formatBool(m_recordInputData)))
        return false;
    // The nested element gets no help comment here; its content and its own success or failure
    // come from the Glimra object.
    if (m_glimraPresent) {
        tinyxml2::XMLElement* glimra = xml::childElement(el, "GLIMRA_PARAMETERS", true);
        if (!glimra || !m_glimra.write(glimra))
            return false;
    }
    return true;
}

// The flags are cleared before the file is opened, so after a failed load no key counts as given,
// even if the object held an earlier file. The values themselves are not reset.
bool Vexal::load(const std::string& path)
{
    clearPresence();
    xml::SettingsDocument doc;
    const tinyxml2::XMLElement* root = xml::loadSettingsDocument(doc, path);
    return root ? read(root) : false;
}

bool Vexal::save(const std::string& path) const
{
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = xml::newSettingsDocument(doc, "KVTRACKER_PARAMETERS");
    // Also covers a root that could not be created, since write() returns false for null. Nothing
    // reaches the disk unless the whole document was built.
    if (!write(root))
        return false;
    return xml::saveDocument(doc, path);
}

// Fields of out whose key was not given keep what the caller put there, so the caller fills in its
// own defaults first. The Glimra parameters and the bundle password are not passed on here.
void Vexal::applyStartupOverrides(VexalStartupValues& out,
                                  const std::function<void(const std::string&)>& moveLogFolder) const
{
    // The callback is optional, and calling an empty std::function would throw. An empty folder
    // name is treated as not given.
    if (m_logDirPresent && !m_logDir.empty() && moveLogFolder)
        moveLogFolder(m_logDir);
    if (m_stackWalkPresent)
        kivora::platform::setEnv("KIVORA_VEXAL_STACKWALKER_ENABLED", m_stackWalk ? "TRUE" : "FALSE");
    if (m_displayLogPresent) {
        // Only 0 and 1 have a name; with any other level the variable keeps its present value.
        if (m_displayLog == 0)
            kivora::platform::setEnv("KIVORA_VEXAL_DISPLAY_LOG", "PUBLIC");
        else if (m_displayLog == 1)
            kivora::platform::setEnv("KIVORA_VEXAL_DISPLAY_LOG", "DEV");
    }
    if (m_camPresent)
        out.useCameraTracking = m_cam;
    // 0 gives the default address and 1 the alternate one. Any other number, such as the 2 that
    // GetCustomValues exports without a messenger, clears the address.
    if (m_bfinPresent) {
        if (m_bfin == 0)
            out.boardAddress = boardDefaultAddress();
        else if (m_bfin == 1)
            out.boardAddress = boardAlternateAddress();
        else
            out.boardAddress.clear();
    }
    if (m_styTrackPresent) {
        out.stylusAlgorithm = m_styTrack;
        // The extra flag lets the receiver tell an index taken from the file from its own default,
        // even when the two are equal. The lengths and the ping setting below carry such a flag
        // for the same reason.
        out.stylusAlgorithmSet = true;
    }
    if (m_stylusLengthPresent) {
        out.stylusOverallLength = m_stylusOverall;
        out.stylusGyroToFrontLed = m_stylusGyroToFrontLed;
        out.stylusLengthSet = true;
    }
    // Widening keeps the float's exact value, so 30.5 stays 30.5 while 0.1 arrives as about
    // 0.1000000015. Compare the result with a tolerance.
    if (m_elevationPresent)
        out.elevationDegrees = static_cast<double>(m_elevation);
    if (m_noClientPingPresent) {
        out.noClientPing = m_noClientPing;
        out.noClientPingSet = true;
    }
    if (m_noSleepPresent)
        out.preventSleep = m_noSleep;
    if (m_elevTrackPresent)
        out.elevationTracking = m_elevTrack;
    if (m_dropClientsPresent)
        out.dropClientsTestMode = m_dropClients;
    if (m_recordInputDataPresent)
        out.recordInputData = m_recordInputData;
}

}  // namespace mvr::settings
