/*
 * Builds trackable records from arguments or XML files, saves them and registers them with
 * MarkerKit. The settings are listed once, in MVR_TRACKABLE_SETTINGS, and that list is expanded
 * with different helper macros into constructor parameters, assignments, XML reads, XML writes and
 * the copy into the library's block, which keeps these in step. Files go through loadFile, which
 * checks kind and size before parsing. Registration creates the trackable, enables it, then
 * fetches, edits and stores its settings block. Failures there reach one shared alert handler,
 * guarded by a mutex, and the log.
 */
#include "KvVexalBase/XmlSettings/GlimraTrackable.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/XmlSettings/XmlRecordIo.h"
#include "Platform/MarkerKit/Trackables.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace mvr {

namespace mk = kivora::platform::MarkerKit;
namespace xml = settings::xml;

namespace {

std::mutex g_alertMutex;
TrackableAlertHandler g_alertHandler;

// Copies the handler under the lock and calls it after the lock is released. The mutex is not
// recursive, so a handler that calls setTrackableAlertHandler would otherwise deadlock. With no
// handler set, nothing happens.
void alert(const char* caption, const char* text)
{
    TrackableAlertHandler handler;
    {
        std::lock_guard lock(g_alertMutex);
        handler = g_alertHandler;
    }
    if (handler)
        handler(caption, text);
}

// Copies a text into a fixed buffer, cut at a character boundary so that the
// buffer never ends inside a UTF-8 sequence.
void copyName(char* buffer, size_t size, const std::string& text)
{
    // One byte is kept for the terminating zero, so size must be at least 1.
    size_t n = std::min(text.size(), size - 1);
    if (n < text.size()) {
        // A byte of the form 10xxxxxx continues a character, so the cut moves back until the first
        // dropped byte starts one. With size 4 and the bytes 61 62 C3 A9, n starts at 3, finds A9
        // there and drops to 2, leaving "ab".
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    // Zeroing the whole buffer supplies the terminator and removes the tail of a longer earlier
    // name.
    std::memset(buffer, 0, size);
    std::memcpy(buffer, text.data(), n);
}

std::string bufferText(const char* buffer, size_t size)
{
    // strnlen keeps the read inside the buffer even when it holds no zero byte.
    return std::string(buffer, strnlen(buffer, size));
}

// The text of an element; "" for an element without text.
const char* elementText(const tinyxml2::XMLElement* el)
{
    // GetText returns null for an element such as <X/>. The text belongs to the document and must
    // not outlive it.
    const char* text = el->GetText();
    return text ? text : "";
}

// The value of the first child of that name, by the C conversions; a missing
// child leaves the value alone, a child without text reads as "".
void readSetting(const tinyxml2::XMLElement* parent, const char* name, double& value)
{
    if (const tinyxml2::XMLElement* el = parent->FirstChildElement(name))
        value = std::strtod(elementText(el), nullptr);
}
void readSetting(const tinyxml2::XMLElement* parent, const char* name, float& value)
{
    if (const tinyxml2::XMLElement* el = parent->FirstChildElement(name))
        value = static_cast<float>(std::strtod(elementText(el), nullptr));
}
// atoi's value without its undefined behaviour on overflow: the leading
// decimal number saturated to the int range.
int integerOf(const char* text)
{
    // strtoll stops at the first non-digit and saturates by itself, so the clamp below also holds
    // for very long numbers: "12abc" gives 12, "abc" gives 0 and "99999999999" gives INT_MAX.
    const long long v = std::strtoll(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}
void readSetting(const tinyxml2::XMLElement* parent, const char* name, int& value)
{
    if (const tinyxml2::XMLElement* el = parent->FirstChildElement(name))
        value = integerOf(elementText(el));
}
void readSetting(const tinyxml2::XMLElement* parent, const char* name, bool& value)
{
    if (const tinyxml2::XMLElement* el = parent->FirstChildElement(name))
        value = integerOf(elementText(el)) == 1;
}
void readName(const tinyxml2::XMLElement* parent, const char* name, char* buffer, size_t size)
{
    if (const tinyxml2::XMLElement* el = parent->FirstChildElement(name))
        copyName(buffer, size, elementText(el));
}

// Loads a trackable or list file: only a regular file of a sensible size is
// handed to the parser. Returns the first element, or null.
const tinyxml2::XMLElement* loadFile(xml::SettingsDocument& doc, const std::string& path)
{
    // 16 shifted left by 20 is 16,777,216 bytes; a file of exactly that size is still accepted.
    constexpr std::uintmax_t kMaxFileSize = 16u << 20;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
    // On failure file_size sets ec and returns the largest possible value, so the test below
    // rejects it.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileSize)
        return nullptr;
    return xml::loadSettingsDocument(doc, path);
}

std::string formatDouble(double value)
{
    // The largest double prints as 309 digits, a point and six decimals, plus a sign, which fits
    // in 512 bytes. Values are rounded to those six decimals: 0.1234567 becomes "0.123457".
    char buf[512];
    std::snprintf(buf, sizeof buf, "%lf", value);
    return buf;
}

// These overloads share one name so that the macro in Save can write a setting of any listed type.
bool writeSetting(tinyxml2::XMLElement* parent, const char* name, float value)
{
    return xml::writeText(parent, name, xml::formatFloat(value)) != nullptr;
}
bool writeSetting(tinyxml2::XMLElement* parent, const char* name, double value)
{
    return xml::writeText(parent, name, formatDouble(value)) != nullptr;
}
bool writeSetting(tinyxml2::XMLElement* parent, const char* name, int value)
{
    return xml::writeText(parent, name, xml::formatInt(value)) != nullptr;
}
bool writeSetting(tinyxml2::XMLElement* parent, const char* name, bool value)
{
    return xml::writeText(parent, name, xml::formatBool(value)) != nullptr;
}

// Appends a new element (never reusing one of the same name).
tinyxml2::XMLElement* appendElement(tinyxml2::XMLElement* parent, const char* name)
{
    // The document owns the new element and frees it, so no cleanup is needed on failure.
    // Appending without reuse is what lets a list hold many Marker elements.
    tinyxml2::XMLElement* el = parent->GetDocument()->NewElement(name);
    return el && parent->InsertEndChild(el) ? el : nullptr;
}

} // namespace

std::string GetDataFolder()
{
    return kivora::getKivoraPublicFolder();
}

std::string GetXmlFolder(bool create)
{
    return kivora::getKivoraXmlFolder(create);
}

void setTrackableAlertHandler(TrackableAlertHandler handler)
{
    // An empty handler turns alerts off. An alert that has already copied the old handler may
    // still call it after this returns.
    std::lock_guard lock(g_alertMutex);
    g_alertHandler = std::move(handler);
}

// ---- Trackable ----

#define MVR_TRACKABLE_PARAMETER(type, member, value, applied) type member##_,
// Each list entry expands to a parameter with a trailing comma, which is why markerCount must come
// last. A negative count is treated as 0.
Trackable::Trackable(const std::string& name, MVR_TRACKABLE_SETTINGS(MVR_TRACKABLE_PARAMETER) int markerCount)
#undef MVR_TRACKABLE_PARAMETER
    : m_markers(static_cast<size_t>(std::max(markerCount, 0)))
{
    copyName(mName, sizeof mName, name);
    copyName(mModelName, sizeof mModelName, name);
#define MVR_TRACKABLE_ASSIGN(type, member, value, applied) member = member##_;
    MVR_TRACKABLE_SETTINGS(MVR_TRACKABLE_ASSIGN)
#undef MVR_TRACKABLE_ASSIGN
}

// Delegating to the default constructor first gives every setting a value, so elements absent from
// the file keep their defaults.
Trackable::Trackable(const std::filesystem::path& file) : Trackable()
{
    xml::SettingsDocument doc;
    const tinyxml2::XMLElement* root = loadFile(doc, file.string());
    if (!root)
        throw std::runtime_error("Failed to load the Trackable XML file");
    readName(root, "mName", mName, sizeof mName);
    readName(root, "mModelName", mModelName, sizeof mModelName);
    // Markers come from the file alone; without a Markers element the trackable has none.
    m_markers.clear();
    if (const tinyxml2::XMLElement* list = root->FirstChildElement("Markers")) {
        for (const tinyxml2::XMLElement* el = list->FirstChildElement("Marker"); el;
             el = el->NextSiblingElement()) {
            Marker marker;
            readSetting(el, "X", marker.X);
            readSetting(el, "Y", marker.Y);
            readSetting(el, "Z", marker.Z);
            m_markers.push_back(marker);
        }
    }
// The member's own name serves as the element name, both here and in Save, so renaming a member
// changes the file format.
#define MVR_TRACKABLE_READ(type, member, value, applied) readSetting(root, #member, member);
    MVR_TRACKABLE_SETTINGS(MVR_TRACKABLE_READ)
#undef MVR_TRACKABLE_READ
}

// The document is built in memory and stored as the last step, so an earlier failure returns false
// without touching the path.
bool Trackable::Save(const std::string& path) const
{
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = xml::newSettingsDocument(doc, "Trackable");
    root->SetAttribute("type_id", typeId());
    if (!xml::writeText(root, "mName", name()) || !xml::writeText(root, "mModelName", modelName()))
        return false;
    tinyxml2::XMLElement* list = appendElement(root, "Markers");
    if (!list)
        return false;
    for (const Marker& m : m_markers) {
        tinyxml2::XMLElement* el = appendElement(list, "Marker");
        if (!el)
            return false;
        el->SetAttribute("type_id", markerTypeId());
        if (!writeSetting(el, "X", m.X) || !writeSetting(el, "Y", m.Y) || !writeSetting(el, "Z", m.Z))
            return false;
    }
// The cast makes the writeSetting overload follow the type given in the list. The return inside
// the macro leaves Save itself.
#define MVR_TRACKABLE_WRITE(type, member, value, applied)                                                    \
    if (!writeSetting(root, #member, static_cast<type>(member)))                                             \
        return false;
    MVR_TRACKABLE_SETTINGS(MVR_TRACKABLE_WRITE)
#undef MVR_TRACKABLE_WRITE
    return xml::saveDocument(doc, path);
}

// Returns 0 or the library's result code. On entry kitIndex must be one below the index the new
// trackable will get: entering with 4, a successful creation makes it 5. If a later step fails,
// kitIndex and idToIndex keep their new values, since the trackable already exists in the library.
int Trackable::CreateMarlixTrackable(int& kitIndex, int id, std::map<int, int>& idToIndex) const
{
    std::vector<float> xyz;
    // The library takes a flat array of x, y, z triples, so two markers make six floats.
    xyz.reserve(m_markers.size() * 3);
    for (const Marker& m : m_markers) {
        xyz.push_back(static_cast<float>(m.X));
        xyz.push_back(static_cast<float>(m.Y));
        xyz.push_back(static_cast<float>(m.Z));
    }
    const int count =
        m_markers.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(m_markers.size());
    int result = mk::TT_CreateTrackable(mName, id, count, xyz.data());
    if (result != 0) {
        alert("Marlix Error", "Failed to create Marlix trackable object");
        KV_DEV_ERROR("Marlix Error: Failed to create Marlix trackable object: %s",
                     mk::TT_GetResultString(result));
        return result;
    }
    // Advanced only after creation succeeded, so a failed trackable does not use up an index.
    ++kitIndex;
    mk::TT_SetTrackableEnabled(kitIndex, true);
    idToIndex[id] = kitIndex;

    Settings block;
    // Starting from the library's current block preserves its values for settings that are not
    // applied below.
    result = mk::TT_TrackableSettings(kitIndex, block);
    if (result != 0) {
        alert("Marlix Error", "Failed to get trackable setting");
        // ID and name are asked from the library, so the log shows which trackable kitIndex really
        // refers to.
        const int kitId = mk::TT_TrackableID(kitIndex);
        const std::string kitName = mk::TT_TrackableName(kitIndex);
        KV_DEV_ERROR("Marlix Error: Failed to get trackable setting(ID=%d, Name=%s): %s", kitId,
                     kitName.c_str(), mk::TT_GetResultString(result));
        return result;
    }
    // Copies the full fixed buffers, including the zero padding from copyName; mName and
    // mModelName must be at least as long as the block's arrays.
    std::memcpy(block.mName, mName, sizeof block.mName);
    std::memcpy(block.mModelName, mModelName, sizeof block.mModelName);
// Entries whose applied column is false are still read and saved as XML, but the library keeps its
// own value for them.
#define MVR_TRACKABLE_APPLY(type, member, value, applied)                                                    \
    if (applied)                                                                                             \
        block.member = member;
    MVR_TRACKABLE_SETTINGS(MVR_TRACKABLE_APPLY)
#undef MVR_TRACKABLE_APPLY
    result = mk::TT_SetTrackableSettings(kitIndex, block);
    if (result != 0) {
        alert("Marlix Error", "Failed to set trackable setting");
        const int kitId = mk::TT_TrackableID(kitIndex);
        const std::string kitName = mk::TT_TrackableName(kitIndex);
        KV_DEV_ERROR("Marlix Error: Failed to set trackable setting(ID=%d, Name=%s): %s", kitId,
                     kitName.c_str(), mk::TT_GetResultString(result));
        return result;
    }
    return 0;
}

std::string Trackable::name() const
{
    return bufferText(mName, sizeof mName);
}

std::string Trackable::modelName() const
{
    return bufferText(mModelName, sizeof mModelName);
}

// A name too long for the buffer is cut without notice, so name() may return less than was set.
void Trackable::setName(const std::string& name)
{
    copyName(mName, sizeof mName, name);
}

void Trackable::setModelName(const std::string& name)
{
    copyName(mModelName, sizeof mModelName, name);
}

// ---- TrackableList ----

TrackableList::TrackableList(const std::string& path)
{
    xml::SettingsDocument doc;
    const tinyxml2::XMLElement* root = loadFile(doc, path);
    if (!root)
        throw std::runtime_error("Failed to load the TrackableList XML file");
    const tinyxml2::XMLElement* names = root->FirstChildElement("Filenames");
    // A file without a Filenames element is a valid empty list, not an error.
    if (!names)
        return;
    for (const tinyxml2::XMLElement* el = names->FirstChildElement("Filename"); el;
         el = el->NextSiblingElement())
        m_names.emplace_back(elementText(el));
}

const char* TrackableList::FileName(size_t i) const
{
    // An index past the end gives null. The pointer refers to the list's own string, so it is
    // valid only while the list lives and is unchanged.
    return i < m_names.size() ? m_names[i].c_str() : nullptr;
}

} // namespace mvr
