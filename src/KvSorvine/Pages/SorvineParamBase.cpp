/*
 * Holds what the console's pages share: the table of tabs, the default folder, and a panel base
 * that finds, caches and updates controls by id. Derived pages write through the ...IfChanged
 * helpers, and control() remembers the children it has found. RemoveChild drops a child from that
 * cache as it leaves, so no dead pointer stays behind.
 */
#include "KvSorvine/Pages/SorvineParamBase.h"

#include "Internal/Reporting/Logger.h"
#include "Platform/Environment/Environment.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kivora::sorvine {

namespace {

struct PageEntry {
    const char* text;
    int templateId;
};
// Indexed by page number. Pages may share a template, as the four camera pages do with 135, so a
// template id alone does not identify a page.
constexpr PageEntry kPages[kPageCount] = {
    {"Stats", 141},      {"Version", 106},    {"Timing", 142},      {"Verification", 154},
    {"Outer Left", 135}, {"Inner Left", 135}, {"Inner Right", 135}, {"Outer Right", 135},
    {"Kalman", 139},     {"Upload", 140},     {"Download", 140},    {"Debug", 143},
};
// Camera numbers in tab order: the first camera page shows camera 2, the second camera 0.
constexpr int kPageCameras[4] = {2, 0, 1, 3};

} // namespace

const char* sorvineTabText(int index)
{
    return index >= 0 && index < kPageCount ? kPages[index].text : "Unknown";
}

int sorvinePageTemplate(int index)
{
    return index >= 0 && index < kPageCount ? kPages[index].templateId : 0;
}

int cameraOfPage(int index)
{
    return index >= kFirstCameraPage && index <= kLastCameraPage ? kPageCameras[index - kFirstCameraPage]
                                                                 : -1;
}

// Tries the logger's folder, then the environment variable, then the working directory. The
// variable is cut to 260 bytes before its quotes are removed, so a quoted "/tmp/logs" gives
// /tmp/logs. The result is empty if all three fail, and callers must expect that.
std::string defaultFolder()
{
    std::string folder = kivora::Logger::getInstance()->getLogDirectory();
    if (!folder.empty())
        return folder;
    if (std::optional<std::string> variable = kivora::platform::getEnv("KIVORA_VEXAL_LOG_DIRECTORY")) {
        std::string value = variable->substr(0, 260);
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        if (!value.empty())
            return value;
    }
    char working[1024] = {};
    if (::getcwd(working, sizeof working))
        return working;
    return {};
}

std::string pathTooLongText(const std::string& path)
{
    return "Path to the file,\"" + path + "\", is longer than " + std::to_string(kRecordPathLimit) +
           " characters.";
}

// Returns 0 until the queue holds the wanted number of samples; then the fraction is dropped, so
// 16.9 gives 16.
int averageCyclePeriod(const mvr::mvQueue<double>& periods, uint32_t samples)
{
    if (periods.size() < samples)
        return 0;
    return int(std::trunc(periods.average()));
}

SorvineParamBase::SorvineParamBase(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client,
                                   int templateId, int index)
    : wxPanel(parent, templateId), m_host(host), m_client(client), m_templateId(templateId), m_index(index)
{
    Bind(EVT_DIALOG_PRIVATE_MESSAGE, &SorvineParamBase::onPrivateMessage, this);
    // Enter never closes a page (nor the window around it).
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& event) {
        // A handler that does not skip ends the event, so every other key must be skipped or the
        // page's fields would get no typing.
        if (event.GetKeyCode() != WXK_RETURN && event.GetKeyCode() != WXK_NUMPAD_ENTER)
            event.Skip();
    });
    Bind(
        wxEVT_BUTTON, [](wxCommandEvent&) {}, wxID_OK);
}

// Tells the host by index that the page is gone, so the host must outlive its pages.
SorvineParamBase::~SorvineParamBase()
{
    if (m_host)
        m_host->pageDestroyed(m_index);
}

// With isSigned false the bits are read as unsigned: -1 is shown as 4294967295.
bool SorvineParamBase::SetDlgItemIntIfChanged(int id, int value, bool isSigned)
{
    wxWindow* window = control(id);
    return isSigned ? setWindowNumberIfChanged(window, value)
                    : setWindowUnsignedIfChanged(window, uint32_t(value));
}

// A failed search is not cached, so a control created later is still found.
wxWindow* SorvineParamBase::control(int id)
{
    if (id == GetId())
        return this;
    const auto known = m_controls.find(id);
    if (known != m_controls.end())
        return known->second;
    wxWindow* window = FindWindow(id);
    // Only children: a child's own children may go without the page
    // hearing of it.
    if (window && window->GetParent() == this)
        m_controls.emplace(id, window);
    return window;
}

// The entry has to go before the base class detaches the child, and erase supplies the next
// iterator because the erased one is no longer valid.
void SorvineParamBase::RemoveChild(wxWindowBase* child)
{
    for (auto it = m_controls.begin(); it != m_controls.end();) {
        if (it->second == child)
            it = m_controls.erase(it);
        else
            ++it;
    }
    wxPanel::RemoveChild(child);
}

// The derived page gets the message first; the shared handling runs only if onPageMessage returns
// false.
void SorvineParamBase::onPrivateMessage(wxThreadEvent& event)
{
    if (onPageMessage(event))
        return;
    applyPrivateMessage(this, event.GetId(), event.GetInt(), event.GetExtraLong());
}

} // namespace kivora::sorvine
