/*
 * Converts trackable files in both directions by passing them through the kit's one trackable
 * list, which the running tracker also uses. Each conversion rejects an empty path or a missing
 * source first, then opens a KitSession that holds the tracker's locks, clears the list, does its
 * kit work and writes the result beside the source under a new extension. The session's destructor
 * restores the tracker's trackables and unlocks on every way out. Each step that can fail has its
 * own result code, and exceptions thrown by the kit's load and save calls become ordinary
 * failures.
 */
#include "KvVexalBase/XmlSettings/TrackableConversion.h"

#include "Internal/Reporting/FunctionName.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/KivoraTrackingServiceInstaller.h"
#include "Platform/MarkerKit/Trackables.h"

#include <cstring>
#include <exception>
#include <new>
#include <sys/stat.h>

// Prints and logs a public error naming the conversion.
#define MVR_CONVERT_ERROR(...)                                                                               \
    do {                                                                                                     \
        static constexpr auto kvFunctionName_ = ::kivora::detail::makeFunctionName(__PRETTY_FUNCTION__);     \
        ::mvr::printAndLog(__FILE__, __LINE__, kvFunctionName_.text, ::kivora::LOG_PUBLIC,                   \
                           ::kivora::LOG_ERROR, __VA_ARGS__);                                                \
    } while (0)

namespace mvr {

namespace mk = kivora::platform::MarkerKit;

namespace {

// The request's path; "" when it is empty or carries no terminator.
std::string requestPath(const TrackableConversionRecord& request)
{
    // The path is a fixed-size field that may lack a terminator. A length equal to the field size
    // means no terminator was found, and such a path counts as empty instead of being read past
    // its end.
    const size_t n = strnlen(request.path, sizeof request.path);
    return n == sizeof request.path ? std::string() : std::string(request.path, n);
}

// Anything stat can reach passes, a directory included; whether it is a usable file shows only
// when it is loaded.
bool pathExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Holds the tracker's locks for the kit work and always gives the kit back.
class KitSession {
public:
    explicit KitSession(TrackableKitOwner& owner) : m_owner(owner) { m_owner.lockTrackableKit(); }
    // Restoring needs both locks, so it comes before the unlock. An exception leaving a destructor
    // would end the program, and one skipping the unlock would leave the tracker blocked, so both
    // handlers only log.
    ~KitSession()
    {
        try {
            m_owner.restoreTrackableKit();
        } catch (const std::exception& e) {
            KV_DEV_ERROR("Restoring the tracker's trackables failed: %s", e.what());
        } catch (...) {
            KV_DEV_ERROR("Restoring the tracker's trackables failed: Unknown exception");
        }
        m_owner.unlockTrackableKit();
    }
    // A copy would restore and unlock a second time for a single lock.
    KitSession(const KitSession&) = delete;
    KitSession& operator=(const KitSession&) = delete;

private:
    TrackableKitOwner& m_owner;
};

} // namespace

// Reads from whatever the kit's list holds now, so the caller must have loaded the list and still
// hold the session. A count below 1 gives null, before the settings are read.
std::unique_ptr<Trackable> TrackableFromKit(int kitIndex)
{
    auto trackable = std::make_unique<Trackable>();
    (void)mk::TT_TrackableCount();
    (void)mk::TT_TrackableID(kitIndex);
    const int n = mk::TT_TrackableMarkerCount(kitIndex);
    if (n < 1)
        return nullptr;
    (void)mk::TT_TrackableSettings(kitIndex, trackable->settings());
    trackable->markers().resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        mk::TT_TrackableMarker(kitIndex, i, x, y, z);
        trackable->markers()[static_cast<size_t>(i)] = Marker(x, y, z);
    }
    return trackable;
}

int ConvertTrackable_MarlixToXml(const TrackableConversionRecord& request, TrackableKitOwner& owner)
{
    const std::string path = requestPath(request);
    if (path.empty()) {
        MVR_CONVERT_ERROR("Invalid source-file name!");
        return kKitToXmlEmptyPath;
    }
    if (!pathExists(path)) {
        MVR_CONVERT_ERROR("Cannot find source-file: %s", path.c_str());
        return kKitToXmlSourceMissing;
    }
    // Opened only after the cheap checks, so a bad path costs the tracker neither its locks nor a
    // restart. From here each return runs the restore.
    KitSession session(owner);
    // Without the tracker's own trackables in the list, the request's index refers to those of the
    // loaded file.
    mk::TT_ClearTrackableList();
    // Starts as a failure, and an exception sets it back to one, so a throwing kit call is
    // reported like a refused file.
    int loaded = mk::KIT_LOAD_FAILED;
    try {
        loaded = mk::TT_AddTrackables(path.c_str());
    } catch (...) {
        loaded = mk::KIT_LOAD_FAILED;
    }
    if (loaded != 0) {
        MVR_CONVERT_ERROR("Failed to load the Marlix trackable file: %s. Error: %s", path.c_str(),
                          mk::TT_GetResultString(loaded));
        return kKitToXmlNotLoaded;
    }
    std::unique_ptr<Trackable> trackable;
    try {
        // Here the request's value is a position in the kit's list. Running out of memory ends in
        // the same null, and so the same result code, as a trackable without markers.
        trackable = TrackableFromKit(request.value);
    } catch (const std::bad_alloc&) {
        trackable.reset();
    }
    if (!trackable) {
        MVR_CONVERT_ERROR("Failed to extract Xml from Marlix trackable index(%d)",
                          static_cast<int>(request.value));
        return kKitToXmlNoMarkers;
    }
    if (!trackable->Save(renamePathExtension(path, ".xml"))) {
        MVR_CONVERT_ERROR("Failed to save Xml to disk");
        return kKitToXmlNotSaved;
    }
    return kKitToXmlConverted;
}

int ConvertTrackable_XmlToMarlix(const TrackableConversionRecord& request, TrackableKitOwner& owner)
{
    const std::string path = requestPath(request);
    if (path.empty()) {
        MVR_CONVERT_ERROR("Invalid source-file name!");
        return kXmlToKitEmptyPath;
    }
    if (!pathExists(path)) {
        MVR_CONVERT_ERROR("Cannot find source-file: %s", path.c_str());
        return kXmlToKitSourceMissing;
    }
    std::unique_ptr<Trackable> trackable;
    try {
        // Parsed before the session opens, so an unreadable XML file leaves the kit and the
        // tracker alone. The explicit path type selects the constructor that reads a file; a plain
        // string would be taken as a name.
        trackable = std::make_unique<Trackable>(std::filesystem::path(path));
    } catch (const std::exception& e) {
        MVR_CONVERT_ERROR("Failed to load XML file: %s. Error: %s", path.c_str(), e.what());
        return kXmlToKitNotRead;
    } catch (...) {
        MVR_CONVERT_ERROR("Failed to load XML file: %s. Error: Unknown exception", path.c_str());
        return kXmlToKitNotRead;
    }

    KitSession session(owner);
    mk::TT_ClearTrackableList();
    std::map<int, int> idToIndex;
    // CreateMarlixTrackable adds one on success, so the single trackable gets index 0. Index and
    // map are dropped afterwards, because the session puts the tracker's own list back.
    int kitIndex = -1;
    const int created = trackable->CreateMarlixTrackable(kitIndex, request.value, idToIndex);
    (void)mk::TT_TrackableCount();
    if (created != 0) {
        KV_DEV_ERROR("Failed to create the marlix trackable: %s", mk::TT_GetResultString(created));
        return kXmlToKitRefused;
    }
    int saved = mk::KIT_FAILED;
    try {
        saved = mk::TT_SaveTrackables(renamePathExtension(path, ".tra").c_str());
    } catch (...) {
        saved = mk::KIT_FAILED;
    }
    if (saved != 0) {
        KV_DEV_ERROR("Failed to save the marlix trackable: %s", mk::TT_GetResultString(saved));
        return kXmlToKitNotSaved;
    }
    return kXmlToKitConverted;
}

int GetKitTrackableIndex(const std::map<int, int>& idToIndex, int id)
{
    const auto it = idToIndex.find(id);
    return it == idToIndex.end() ? -1 : it->second;
}

// One forward pass keeps the latest dot and forgets it at a separator or blank. "wand.v1.tra"
// gives ".tra", while "set.1/wand" and "wand.v 2" give "".
std::string findPathExtension(const std::string& path)
{
    size_t dot = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/' || c == '\\' || c == ' ')
            dot = std::string::npos;
        else if (c == '.')
            dot = i;
    }
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

// The extension is always the tail of the path, so cutting by length is enough: "a/wand.tra" has
// 10 characters, less 4 leaves "a/wand", and ".xml" is appended.
std::string renamePathExtension(const std::string& path, const std::string& extension)
{
    const std::string old = findPathExtension(path);
    return path.substr(0, path.size() - old.size()) + extension;
}

} // namespace mvr
