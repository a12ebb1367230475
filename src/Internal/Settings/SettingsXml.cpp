/*
 * Loads and saves the XML document and converts between attribute text and typed values. Files are
 * read whole and then parsed, and are saved through a temporary file that replaces the target. The
 * attribute readers mostly leave the caller's value alone when an attribute is missing or does not
 * parse, which is how defaults survive a partial file. The helpers accept null elements, so
 * sections can chain lookups without checking each step.
 */
#include "Internal/Settings/SettingsXml.h"

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora {

namespace {

// A settings file is a few kilobytes; anything this large is not one.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

const char* const kGroupNames[] = {"x", "y", "z", "w"};
// The order of the names is the order of the values in the caller's array: m12 is element 5 of a
// 3x3 matrix and element 6 of a 4x4 one. Reordering them would change what existing files mean.
const char* const kMatrix3Names[] = {"m00", "m01", "m02", "m10", "m11", "m12", "m20", "m21", "m22"};
const char* const kMatrix4Names[] = {"m00", "m01", "m02", "m03", "m10", "m11", "m12", "m13",
                                     "m20", "m21", "m22", "m23", "m30", "m31", "m32", "m33"};

// The attribute names of one value group, or null for an unknown kind.
const char* const* groupNames(int kind, int* count)
{
    switch (kind) {
    case kVector2: *count = 2; return kGroupNames;
    case kVector3: *count = 3; return kGroupNames;
    case kVector4: *count = 4; return kGroupNames;
    case kMatrix3: *count = 9; return kMatrix3Names;
    case kMatrix4: *count = 16; return kMatrix4Names;
    default: *count = 0; return nullptr;
    }
}

bool readWholeFile(const std::string& path, std::string& data)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Directories, pipes and devices are refused here, before anything is read from them.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
    if (ok) {
        data.clear();
        char chunk[8192];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // The size is checked again while reading because the file can grow after fstat. The
            // test for a negative n has to come first, as the cast would turn it into a huge
            // number.
            if (n < 0 || data.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxFileSize)) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            data.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, since repeating it could loop forever.
        if (n <= 0)
            return false;
        // write may take only part of the data; the loop goes on with the rest.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SettingsDocument::SettingsDocument(std::string path) : m_path(std::move(path)) {}

bool SettingsDocument::load()
{
    // Clearing first means that a failed load leaves an empty document and not the content of an
    // earlier file.
    m_xml.Clear();
    std::string data;
    if (m_path.empty() || !readWholeFile(m_path, data))
        return false;
    // An empty file ends here too, because tinyxml2 reports an empty document as an error.
    // Clearing drops whatever was parsed before the error.
    if (m_xml.Parse(data.data(), data.size()) != tinyxml2::XML_SUCCESS) {
        m_xml.Clear();
        return false;
    }
    return true;
}

bool SettingsDocument::save() const
{
    if (m_path.empty())
        return false;
    tinyxml2::XMLPrinter printer;
    m_xml.Print(&printer);
    // CStrSize counts the terminator.
    const std::size_t size = printer.CStrSize() > 0 ? static_cast<std::size_t>(printer.CStrSize()) - 1 : 0;

    // Written beside the target and renamed over it, so that readers see the
    // old file or the new one, never a part of it.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    // A name looks like "Settings.xml.4321.0.tmp". The process id keeps processes apart and the
    // counter keeps threads apart. O_EXCL refuses a leftover file of the same name, and the next
    // attempt then uses the next counter value; any other error ends the save.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = m_path + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    struct stat st {};
    // The new file takes over the permission bits of the one it replaces, which the rename would
    // otherwise lose. A failure to set them does not stop the save.
    if (::stat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)::fchmod(fd, st.st_mode & 07777);
    // The data is flushed to disk before the rename, so that after a crash the final name does not
    // stand for content that was never stored.
    bool ok = writeAll(fd, printer.CStr(), size) && ::fsync(fd) == 0;
    // close stands first in the expression so that it runs even after a failed write; its own
    // failure also stops the rename.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), m_path.c_str()) == 0;
    // The target still has its old content in this case; only the temporary file is removed.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// The handle passes a missing element on as null, so any missing level gives null. With first null
// the result is the root element, and second is ignored.
tinyxml2::XMLElement* SettingsDocument::find(const char* first, const char* second)
{
    tinyxml2::XMLHandle handle(&m_xml);
    handle = handle.FirstChildElement("Settings");
    if (first)
        handle = handle.FirstChildElement(first);
    if (first && second)
        handle = handle.FirstChildElement(second);
    return handle.ToElement();
}

tinyxml2::XMLElement* getChildElement(tinyxml2::XMLNode* parent, const char* name, bool create)
{
    // A null parent gives null, so calls can be nested, as when the path Settings, Hardware,
    // Displays is built.
    if (!parent || !name)
        return nullptr;
    tinyxml2::XMLElement* child = parent->FirstChildElement(name);
    if (!child && create) {
        // The element is made by the parent's document, which owns its memory; tinyxml2 does not
        // allow nodes of another document to be inserted.
        child = parent->GetDocument()->NewElement(name);
        parent->InsertEndChild(child);
    }
    return child;
}

bool parseSettingsInt(const char* text, int* value)
{
    if (!text)
        return false;
    // strtol sets errno on overflow but does not reset it, so an old ERANGE would make a good
    // number look bad.
    errno = 0;
    char* end = nullptr;
    // Parsing stops at the first character that does not fit: "12px" gives 12, while "px" moves
    // end nowhere and fails. On failure value is not touched.
    long parsed = std::strtol(text, &end, 10);
    // A number outside the int range is treated as one that does not parse.
    if (end == text || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool parseSettingsFloat(const char* text, float* value)
{
    if (!text)
        return false;
    char* end = nullptr;
    double parsed = std::strtod(text, &end);
    // Only text without a leading number fails here. Of the numbers, "1e39" is refused below
    // because the largest float is about 3.4e38, while "inf" and "nan" are not finite and are
    // stored as such.
    if (end == text)
        return false;
    // Finite values that a float cannot hold do not parse.
    if (std::isfinite(parsed) && std::fabs(parsed) > FLT_MAX)
        return false;
    *value = static_cast<float>(parsed);
    return true;
}

// Letter case is ignored, so "On" is true. Text outside the list, such as "2" or " true" with a
// leading space, is false, as is null.
bool parseSettingsBool(const char* text)
{
    static const char* const trueTexts[] = {"true", "t", "yes", "y", "on", "enabled", "1"};
    if (!text)
        return false;
    const std::string lower = lowerSettingsText(text);
    for (const char* t : trueTexts)
        if (lower == t)
            return true;
    return false;
}

std::string cutSettingsText(const char* text)
{
    if (!text)
        return {};
    // strnlen looks at no more than kSettingsTextSize bytes, so long text is not scanned to its
    // end. Text of up to kSettingsTextSize - 1 bytes is returned whole.
    std::size_t length = ::strnlen(text, kSettingsTextSize);
    if (length >= kSettingsTextSize) {
        length = kSettingsTextSize - 1;
        // Back off to the start of a UTF-8 sequence that would be split.
        std::size_t start = length;
        // Continuation bytes have the form 10xxxxxx. If the first byte cut off is one of them, the
        // character began earlier: with its lead byte at length - 1, start stops there and the
        // whole character is dropped. If the cut falls between characters, start equals length and
        // nothing more is lost.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (start < length)
            length = start;
    }
    return std::string(text, length);
}

// The buffer must hold kSettingsTextSize bytes. Null text makes it an empty string.
void copySettingsText(char* buffer, const char* text)
{
    if (!buffer)
        return;
    const std::string cut = cutSettingsText(text);
    // The cut text has at most kSettingsTextSize - 1 bytes, which leaves room for the terminator
    // that the extra byte copies.
    std::memcpy(buffer, cut.c_str(), cut.size() + 1);
}

// Changes only the ASCII letters, so the bytes of UTF-8 characters stay intact and the locale
// plays no part.
std::string lowerSettingsText(const char* text)
{
    std::string result = text ? text : "";
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string upperSettingsText(const char* text)
{
    std::string result = text ? text : "";
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

void readIntAttribute(const tinyxml2::XMLElement* element, const char* name, int* value)
{
    // A missing attribute comes back as null, which the parser refuses, so value keeps what the
    // caller put there.
    if (element && name && value)
        parseSettingsInt(element->Attribute(name), value);
}

void readFloatAttribute(const tinyxml2::XMLElement* element, const char* name, float* value)
{
    if (element && name && value)
        parseSettingsFloat(element->Attribute(name), value);
}

void readStringAttribute(const tinyxml2::XMLElement* element, const char* name, char* buffer)
{
    if (!element || !name || !buffer)
        return;
    // An attribute that is present but empty does overwrite the buffer; only a missing one leaves
    // it alone.
    if (const char* text = element->Attribute(name))
        copySettingsText(buffer, text);
}

void readStringAttribute(const tinyxml2::XMLElement* element, const char* name, std::string& value)
{
    if (!element || !name)
        return;
    if (const char* text = element->Attribute(name))
        value = cutSettingsText(text);
}

// Unlike the other readers, this one sets value to false when the attribute is missing, so a
// default of true survives only if the element itself is null.
void readBoolAttribute(const tinyxml2::XMLElement* element, const char* name, bool* value)
{
    if (!element || !name || !value)
        return;
    *value = parseSettingsBool(element->Attribute(name));
}

void writeIntAttribute(tinyxml2::XMLElement* element, const char* name, int value)
{
    if (!element || !name || !*name)
        return;
    // The longest int, "-2147483648", needs 11 characters and a terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    element->SetAttribute(name, text);
}

void writeFloatAttribute(tinyxml2::XMLElement* element, const char* name, float value)
{
    if (!element || !name || !*name)
        return;
    char text[32];
    // %g keeps six significant digits, so 0.1234567 is written as 0.123457 and large values get an
    // exponent, as in 1.5e+06 for 1500000.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    element->SetAttribute(name, text);
}

void writeStringAttribute(tinyxml2::XMLElement* element, const char* name, const std::string& value)
{
    if (!element || !name || !*name)
        return;
    element->SetAttribute(name, value.c_str());
}

void writeBoolAttribute(tinyxml2::XMLElement* element, const char* name, bool value)
{
    if (!element || !name || !*name)
        return;
    element->SetAttribute(name, value ? "true" : "false");
}

// values must have room for all numbers of the kind, from 2 for kVector2 to 16 for kMatrix4.
void readFloats(const tinyxml2::XMLElement* element, int kind, float* values)
{
    int count = 0;
    const char* const* names = groupNames(kind, &count);
    if (!element || !names || !values)
        return;
    // Each component is read on its own: with only y present, x and z keep the caller's values.
    for (int i = 0; i < count; ++i)
        readFloatAttribute(element, names[i], &values[i]);
}

void writeFloats(tinyxml2::XMLElement* element, int kind, const float* values)
{
    int count = 0;
    const char* const* names = groupNames(kind, &count);
    if (!element || !names || !values)
        return;
    // Uses the same name table as readFloats, so what is written here is read back into the same
    // positions.
    for (int i = 0; i < count; ++i)
        writeFloatAttribute(element, names[i], values[i]);
}

}  // namespace kivora
