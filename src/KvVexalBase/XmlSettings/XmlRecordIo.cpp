/*
 * Reads, builds and prints settings documents on top of tinyxml2. The typed readers all go through
 * childText and leave the caller's value alone when there is no text, so defaults set beforehand
 * survive. Printing is done by a recursive printer of its own instead of the library's, which
 * keeps the layout under this code's control. Saving prints the whole document to memory, writes
 * it to a temporary file and renames that over the target.
 */
#include "KvVexalBase/XmlSettings/XmlRecordIo.h"

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Reporting/Logger.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace mvr::settings::xml {

namespace {

// Ample for the longest float: FLT_MAX under "%lf" has 39 digits before the point and six after
// it.
constexpr size_t kNumberBufferSize = 1024;

void appendEscaped(std::string& out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        // With a signed char, UTF-8 bytes from 0x80 up would be negative, fall below 0x20 and be
        // escaped as control characters. Unsigned, they pass through unchanged.
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // A line feed becomes "&#x0A;", so a value never breaks the one-node-per-line layout.
            // The six characters and the terminator fit the buffer.
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "&#x%02X;", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

void indent(std::string& out, int depth)
{
    for (int i = 0; i < depth; ++i)
        out += "    ";
}

void printNode(std::string& out, const tinyxml2::XMLNode* node, int depth);

void printElement(std::string& out, const tinyxml2::XMLElement* el, int depth)
{
    indent(out, depth);
    out += '<';
    out += el->Name();
    for (const tinyxml2::XMLAttribute* a = el->FirstAttribute(); a; a = a->Next()) {
        out += ' ';
        out += a->Name();
        out += "=\"";
        appendEscaped(out, a->Value());
        out += '"';
    }
    const tinyxml2::XMLNode* first = el->FirstChild();
    if (!first) {
        out += " />";
        return;
    }
    // A lone text stays on the line of its tags, since a line break and indent would become part
    // of the text. CDATA counts as text too and comes out escaped. Text mixed with other nodes
    // takes the general path below.
    if (!first->NextSibling() && first->ToText()) {
        out += '>';
        appendEscaped(out, first->Value());
        out += "</";
        out += el->Name();
        out += '>';
        return;
    }
    out += '>';
    for (const tinyxml2::XMLNode* child = first; child; child = child->NextSibling()) {
        out += '\n';
        printNode(out, child, depth + 1);
    }
    out += '\n';
    indent(out, depth);
    out += "</";
    out += el->Name();
    out += '>';
}

// Comments, declarations and the last branch, which takes unknown nodes such as a DOCTYPE, are
// written unescaped because their value is raw markup. Only text needs escaping here.
void printNode(std::string& out, const tinyxml2::XMLNode* node, int depth)
{
    if (const auto* el = node->ToElement()) {
        printElement(out, el, depth);
    } else if (node->ToComment()) {
        indent(out, depth);
        out += "<!--";
        out += node->Value();
        out += "-->";
    } else if (node->ToDeclaration()) {
        indent(out, depth);
        out += "<?";
        out += node->Value();
        out += " ?>";
    } else if (node->ToText()) {
        indent(out, depth);
        appendEscaped(out, node->Value());
    } else {
        indent(out, depth);
        out += "<";
        out += node->Value();
        out += ">";
    }
}

}  // namespace

// A null parent gives null, so lookups can be nested without a check at each level. A created
// element belongs to the parent's document.
tinyxml2::XMLElement* childElement(tinyxml2::XMLElement* parent, const char* name, bool create)
{
    if (!parent)
        return nullptr;
    if (tinyxml2::XMLElement* found = parent->FirstChildElement(name))
        return found;
    if (!create)
        return nullptr;
    tinyxml2::XMLElement* el = parent->GetDocument()->NewElement(name);
    if (!el)
        return nullptr;
    return parent->InsertEndChild(el) ? el : nullptr;
}

const tinyxml2::XMLElement* childElement(const tinyxml2::XMLElement* parent, const char* name)
{
    return parent ? parent->FirstChildElement(name) : nullptr;
}

// The returned text lives in the document, so it must be copied before the document is cleared or
// destroyed.
const char* childText(const tinyxml2::XMLElement* parent, const char* name)
{
    const tinyxml2::XMLElement* el = childElement(parent, name);
    if (!el)
        return nullptr;
    const tinyxml2::XMLNode* first = el->FirstChild();
    if (!first || !first->ToText())
        return nullptr;
    return first->Value();
}

bool readText(const tinyxml2::XMLElement* parent, const char* name, std::string& value)
{
    const char* text = childText(parent, name);
    if (!text)
        return false;
    value = text;
    return true;
}

bool readInt(const tinyxml2::XMLElement* parent, const char* name, int& value)
{
    const char* text = childText(parent, name);
    if (!text)
        return false;
    // atoi's value without its undefined behaviour on overflow: the leading
    // decimal number, saturated to the int range.
    errno = 0;
    // Text without a leading number still counts as read: "12abc" gives 12 and "abc" gives 0, both
    // with true. strtoll saturates at its own limits, so "99999999999" and far longer numbers end
    // at INT_MAX.
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX)
        value = INT_MAX;
    else if (v < INT_MIN)
        value = INT_MIN;
    else
        value = static_cast<int>(v);
    return true;
}

// As with integers, text that is no number stores 0 and returns true. The decimal point is that of
// the current C locale, as it is for formatFloat.
bool readFloat(const tinyxml2::XMLElement* parent, const char* name, float& value)
{
    const char* text = childText(parent, name);
    if (!text)
        return false;
    value = static_cast<float>(std::strtod(text, nullptr));
    return true;
}

bool readBool(const tinyxml2::XMLElement* parent, const char* name, bool& value)
{
    int number = 0;
    if (!readInt(parent, name, number))
        return false;
    // The word "true" reads as 0 and so stores false, as does "2"; the return value still says
    // that a text was found.
    value = (number == 1);
    return true;
}

std::string formatInt(int value)
{
    char buf[kNumberBufferSize];
    std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

std::string formatFloat(float value)
{
    char buf[kNumberBufferSize];
    // Always six decimals: 0.008f becomes "0.008000", and a magnitude below half a millionth is
    // written as zero.
    std::snprintf(buf, sizeof buf, "%lf", static_cast<double>(value));
    return buf;
}

void appendComment(tinyxml2::XMLElement* parent, const char* text)
{
    if (tinyxml2::XMLComment* c = parent->GetDocument()->NewComment(text))
        parent->InsertEndChild(c);
}

// Expects one call per name and parent. A second call would find the same element and add another
// text node behind the first, and childText looks only at the first.
tinyxml2::XMLElement* writeText(tinyxml2::XMLElement* parent, const char* name, const std::string& text)
{
    tinyxml2::XMLElement* el = childElement(parent, name, true);
    if (!el)
        return nullptr;
    el->InsertEndChild(parent->GetDocument()->NewText(text.c_str()));
    return el;
}

tinyxml2::XMLElement* newSettingsDocument(tinyxml2::XMLDocument& doc, const char* rootName)
{
    // Drops all earlier content, so pointers into the old document become invalid. The declaration
    // goes in next because XML requires it ahead of the root.
    doc.Clear();
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"utf-8\""));
    tinyxml2::XMLElement* root = doc.NewElement(rootName);
    doc.InsertEndChild(root);
    root->SetAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    root->SetAttribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    return root;
}

const tinyxml2::XMLElement* loadSettingsDocument(SettingsDocument& doc, const std::string& path)
{
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS)
        return nullptr;
    // Skips the declaration and any comments before the root. The element belongs to doc, which
    // must outlive its use.
    return doc.FirstChildElement();
}

std::string printDocument(const tinyxml2::XMLDocument& doc)
{
    std::string out;
    for (const tinyxml2::XMLNode* node = doc.FirstChild(); node; node = node->NextSibling()) {
        printNode(out, node, 0);
        out += '\n';
    }
    return out;
}

bool saveDocument(const tinyxml2::XMLDocument& doc, const std::string& path)
{
    const std::string text = printDocument(doc);
    // Written beside the target and renamed over it, so a failed write never
    // leaves a half-written settings file behind.
    std::string tmp = path + ".XXXXXX";
    // mkstemp replaces the six X in place, hence the writable buffer. A name in the target's own
    // folder keeps both on one file system, which rename requires.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        // write may take only part of the data: if 600 of 1000 bytes are stored, the next turn
        // offers the remaining 400. An interrupted call is simply repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp makes the file private; settings files are ordinary files.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 the mode becomes 0644, as for a file created the ordinary way.
    if (ok && ::fchmod(fd, 0666 & ~mask) != 0)
        ok = false;
    // Closing can report a late write error, so it is checked before the rename. It also runs
    // after a failure, so the descriptor is not leaked.
    if (::close(fd) != 0)
        ok = false;
    // The rename replaces the target in one step, so a reader sees either the old file or the new
    // one.
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    // After any failure the target is still the old file, and only the temporary one has to go.
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

// The caller's function name is logged in place of this helper's, so the line points to the reader
// that failed.
void reportStartupFileFailure(const char* function, const char* format, const char* what)
{
    kivora::Logger::getInstance()->logMessage(__FILE__, __LINE__, function, kivora::LOG_DEVELOPER,
                                              kivora::LOG_ERROR, false, format, what);
}

std::string programFolder() { return kivora::getExecutableFolder(); }

}  // namespace mvr::settings::xml
