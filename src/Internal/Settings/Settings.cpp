/*
 * Finds the settings file among up to four candidate paths, reads it into one owned document and
 * hands that document to the section objects. load and save here move only the root attributes;
 * each section reads and writes its own elements through the same document. Sections are created
 * on first request and need the document to exist, so a load or save has to come before
 * getSettings. A save by any section writes the whole document, including what the others have
 * already put into the XML.
 */
#include "Internal/Settings/Settings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Internal/Settings/CalibrationSettings.h"
#include "Internal/Settings/ControlPanelSettings.h"
#include "Internal/Settings/DisplaySettings.h"
#include "Internal/Settings/HomeFolder.h"
#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/SettingsLog.h"
#include "Internal/Settings/SettingsLogFolder.h"
#include "Internal/Settings/TrackerSettings.h"
#include "Internal/Settings/UserSettings.h"

namespace kivora {

namespace {

// Every program that uses the settings file lets its logger find the log
// folder the file names.
[[maybe_unused]] const bool kLogFolderReaderInstalled = (Logger::setSettingsLogFolderReader(&readSettingsLogFolder), true);

// Gives null for an unknown type; loadSettings checks the range before it calls this and uses the
// result.
std::unique_ptr<SettingsBase> makeSection(int type, SettingsDocument* document)
{
    switch (type) {
    case kCalibrationSettings: return std::make_unique<CalibrationSettings>(document);
    case kControlPanelSettings: return std::make_unique<ControlPanelSettings>(document);
    case kDisplaySettings: return std::make_unique<DisplaySettings>(document);
    case kTrackerSettings: return std::make_unique<TrackerSettings>(document);
    case kUserSettings: return std::make_unique<UserSettings>(document);
    default: return nullptr;
    }
}

}  // namespace

// The base starts with a null document because the document is created only by the first load or
// save. The result of load is dropped here, so the defaults remain when no file can be read.
Settings::Settings(bool loadNow) : SettingsBase(nullptr), m_fileIndex(kUserCandidate)
{
    buildCandidates();
    if (loadNow)
        load();
}

Settings::Settings(const char* path) : SettingsBase(nullptr), m_fileIndex(kPathCandidate)
{
    buildCandidates();
    // Paths may come from Windows-style files and messages.
    std::string file = path ? path : "";
    std::replace(file.begin(), file.end(), '\\', '/');
    m_candidates[kPathCandidate] = file;
}

// Members are destroyed in reverse order of declaration, so the sections go before the document
// they point to.
Settings::~Settings() = default;

void Settings::buildCandidates()
{
    m_candidates[kPathCandidate].clear();
    // A folder that cannot be found leaves its candidate empty; loading it then fails and the
    // search moves on.
    getHomeSubfolder(kUserHome, kFileSubpath, m_candidates[kUserCandidate]);
    getHomeSubfolder(kAllUsersHome, kFileSubpath, m_candidates[kAllUsersCandidate]);
    getHomeSubfolder(kAllUsersHome2, kFileSubpath, m_candidates[kAllUsersCandidate2]);
}

bool Settings::setFileIndex(int index)
{
    if (index < 0 || index >= kCandidateCount)
        return false;
    m_fileIndex = index;
    return true;
}

const char* Settings::getFilePath(int index) const
{
    if (index < 0 || index >= kCandidateCount || m_candidates[index].empty())
        return nullptr;
    return m_candidates[index].c_str();
}

bool Settings::loadXmlDocument(const char* path)
{
    const std::string file = path ? path : "";
    // The document object is created once and later only bound to another path, because sections
    // hold a plain pointer to it.
    if (!m_ownedDocument) {
        m_ownedDocument = std::make_unique<SettingsDocument>(file);
        setDocument(m_ownedDocument.get());
    }
    m_ownedDocument->bind(file);
    // A failed load leaves an empty document, not a null one, so sections can still be created and
    // keep their defaults.
    if (!m_ownedDocument->load()) {
        KV_SETTINGS_WARN("kivora::Settings::loadXmlDocument", "Failed to load settings file: \"%s\"\n", file.c_str());
        return false;
    }
    return true;
}

bool Settings::loadXml()
{
    bool firstTry = true;
    // Example with file index 1: the user's file is missing and the all-users file at index 2 can
    // be read. The index is set back to 1 and the content is written to the user's path.
    for (int index = m_fileIndex; index < kCandidateCount; ++index) {
        if (!loadXmlDocument(m_candidates[index].c_str())) {
            firstTry = false;
            continue;
        }
        if (firstTry)
            return true;

        // Another candidate was read: it becomes the user's own copy.
        const std::string& userFile = m_candidates[kUserCandidate];
        m_fileIndex = kUserCandidate;
        KV_SETTINGS_STATUS("kivora::Settings::loadXml", "Writing new settings file to location: \"%s\"\n",
                           userFile.c_str());
        // An error from creating the folder is not reported here; it shows up as a failed save
        // below.
        if (!userFile.empty()) {
            std::error_code error;
            std::filesystem::create_directories(std::filesystem::path(userFile).parent_path(), error);
        }
        // Binding comes before the save, so this write and later ones, also those by sections, go
        // to the user's file and leave the candidate that was read unchanged.
        m_ownedDocument->bind(userFile);
        return m_ownedDocument->save();
    }
    return false;
}

bool Settings::load()
{
    if (!loadXml())
        return false;
    // A missing root or attribute keeps the member's current value, which is the default on the
    // first load.
    if (const tinyxml2::XMLElement* root = m_ownedDocument->xml().FirstChildElement("Settings")) {
        readStringAttribute(root, "version", m_version);
        readStringAttribute(root, "log_dir", m_logDir);
        readStringAttribute(root, "calibration_file", m_calibrationFile);
    }
    clearDirty();
    return true;
}

bool Settings::save()
{
    // Saving without an earlier load starts a new document for the current candidate. The
    // declaration is inserted first since XML allows it only ahead of the root element.
    if (!m_ownedDocument) {
        m_ownedDocument = std::make_unique<SettingsDocument>(m_candidates[m_fileIndex]);
        setDocument(m_ownedDocument.get());
        tinyxml2::XMLDocument& xml = m_ownedDocument->xml();
        xml.InsertEndChild(xml.NewDeclaration("xml version=\"1.0\" encoding=\"utf-8\""));
    }
    tinyxml2::XMLElement* root = getChildElement(&m_ownedDocument->xml(), "Settings", true);
    writeStringAttribute(root, "version", m_version);
    writeStringAttribute(root, "log_dir", m_logDir);
    writeStringAttribute(root, "calibration_file", m_calibrationFile);
    // Changes held in a section's members are not included until that section's own save has put
    // them into the XML.
    return writeDocument();
}

bool Settings::setVersion(const char* version)
{
    // The dirty flag is set even when the text is the same as before, here and in the two setters
    // below.
    m_version = cutSettingsText(version);
    setDirty();
    return true;
}

void Settings::setLogDir(const char* logDir)
{
    m_logDir = cutSettingsText(logDir);
    setDirty();
}

void Settings::setCalibrationFile(const char* calibrationFile)
{
    m_calibrationFile = cutSettingsText(calibrationFile);
    setDirty();
}

SettingsBase* Settings::getSettings(int type)
{
    if (!m_ownedDocument || type < 0 || type >= kSettingsTypeCount)
        return nullptr;
    // The result is ignored on purpose: a section whose load fails is still returned with its
    // defaults, and since it is kept, later calls do not try to load it again.
    if (!m_sections[type])
        loadSettings(type);
    return m_sections[type].get();
}

bool Settings::loadSettings(int type)
{
    if (!m_ownedDocument) {
        KV_SETTINGS_WARN("kivora::Settings::loadSettings", "Failed to load settings of type %d. No Xml Document exists.\n",
                         type);
        return false;
    }
    if (type >= 0 && type < kSettingsTypeCount) {
        if (!m_sections[type])
            m_sections[type] = makeSection(type, m_ownedDocument.get());
        // A reload works on the same object, so pointers handed out by getSettings stay valid
        // while their values change.
        return m_sections[type]->load();
    }
    KV_SETTINGS_WARN("kivora::Settings::loadSettings", "Failed to load settings of type %d for valid Xml Document.\n",
                     type);
    return false;
}

}  // namespace kivora
