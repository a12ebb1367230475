// What every page of the engineering console shares: the host window that
// owns and feeds the page (SorvinePageHost), the console's client (null:
// the page sends nothing), the change-only setters, the private messages
// other threads post to a page, Enter that never closes a page, the page
// table and the default folder of the folder fields.
#pragma once

#include "DialogBase/DialogControls.h"
#include "KvVexalBase/MvQueue.h"

#include <wx/panel.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace mvr {
class VexalClient;
}
namespace kivora::graphics {
class OpenGlCtrl;
}

namespace kivora::sorvine {

// The page table: tab index to tab text ("Unknown" beyond it) and the
// page's template.
constexpr int kPageCount = 12;
enum PageIndex : int {
    kStatsPage = 0,
    kVersionPage = 1,
    kTimingPage = 2,
    kVerificationPage = 3,
    kFirstCameraPage = 4,
    kLastCameraPage = 7,
    kKalmanPage = 8,
    kUploadPage = 9,
    kDownloadPage = 10,
    kDebugPage = 11,
};
const char* sorvineTabText(int index);
int sorvinePageTemplate(int index);
// The client camera index of a camera page (tabs 4..7: 2, 0, 1, 3), -1 for
// any other index.
int cameraOfPage(int index);

// The folder the folder fields start from: the process log's folder, else
// KIVORA_VEXAL_LOG_DIRECTORY without its double quotes, else the working
// folder.
std::string defaultFolder();

// The paths of the pages' records hold 260 characters; the text of a
// longer one.
constexpr size_t kRecordPathLimit = 260;
std::string pathTooLongText(const std::string& path);

// The average tick period as the Timing page shows it: the queue's
// average truncated once it holds `samples` values, else 0.
constexpr uint32_t kPeriodSamples = 100;
int averageCyclePeriod(const mvr::mvQueue<double>& periods, uint32_t samples = kPeriodSamples);

// The window's display options: what the display options panel shows and
// changes; the overlays read them.
struct DisplayOptions {
    bool images = false;
    bool origin3D = false;
    bool drawGraphics = false;
    bool rays3D = false;
};

// What a page may ask of the window that hosts it.
class SorvinePageHost {
public:
    virtual ~SorvinePageHost() = default;
    // Raised while the host writes values into the pages.
    virtual bool& pageUpdateFlag() = 0;
    // A view is enlarged over the window.
    virtual bool isMaximised() const = 0;
    // The camera-parameter round trips of the camera pages.
    virtual void SetCameraImagerValue(int pageIndex, int kind, double value) = 0;
    virtual void SetBlobGutterValue(int pageIndex, int kind, double value) = 0;
    // The 30 ms tick, stopped around long requests.
    virtual void stopCycleTimer() = 0;
    virtual void startCycleTimer() = 0;
    virtual bool IsDrawGraphicsOn() const = 0;
    virtual DisplayOptions& displayOptions() = 0;
    // The "Images" box: the window's image handler added or removed.
    virtual void setImagesOption(bool on) = 0;
    virtual graphics::OpenGlCtrl* sceneView() = 0;
    // The page at `index` goes: its entry in the host's table is cleared.
    virtual void pageDestroyed(int index) = 0;
};

// The source values of read-only fields that only their page writes, as
// last shown (their bytes, up to 8 per field): a field whose value did not
// change is left as it is, without its text being formatted and read back.
template <size_t N> class ShownValues {
public:
    // True, and the value kept, when field `i` has shown nothing yet or
    // another value; the caller then writes the field.
    template <typename T> bool changed(size_t i, T value)
    {
        static_assert(sizeof(T) <= sizeof(uint64_t) && std::is_trivially_copyable_v<T>);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof value);
        if (m_shown[i] && m_bits[i] == bits)
            return false;
        m_bits[i] = bits;
        m_shown[i] = true;
        return true;
    }

private:
    std::array<uint64_t, N> m_bits{};
    std::array<bool, N> m_shown{};
};

// The source bytes of a group of read-only fields as last shown: the group
// is written again only when they change.
template <size_t N> class ShownBytes {
public:
    struct Range {
        const uint8_t* bytes;
        size_t size;
    };
    // True, and the bytes kept, when nothing was shown yet or the ranges'
    // bytes (N in all, in order) differ from those kept.
    bool changed(std::initializer_list<Range> ranges)
    {
        std::array<uint8_t, N> now{};
        size_t at = 0;
        for (const Range& r : ranges) {
            std::memcpy(now.data() + at, r.bytes, r.size);
            at += r.size;
        }
        if (m_shown && now == m_bytes)
            return false;
        m_bytes = now;
        m_shown = true;
        return true;
    }

private:
    std::array<uint8_t, N> m_bytes{};
    bool m_shown = false;
};

class SorvineParamBase : public wxPanel {
public:
    SorvineParamBase(wxWindow* parent, SorvinePageHost* host, mvr::VexalClient* client, int templateId,
                     int index);
    ~SorvineParamBase() override;

    // Called by the host after the page's tab was inserted and while the
    // host goes; the pages of this console do nothing in them.
    virtual void OnPageAttach() {}
    virtual void OnPageDetach() {}
    virtual void OnPageReserved() {}

    // The change-only setters on the page's control `id`.
    bool SetDlgItemTextIfChanged(int id, const wxString& text)
    {
        return setWindowTextIfChanged(control(id), text);
    }
    bool SetDlgItemIntIfChanged(int id, int value, bool isSigned);
    bool SetDlgItemUnsignedIfChanged(int id, unsigned long long value)
    {
        return setWindowUnsignedIfChanged(control(id), value);
    }
    bool SetDlgItemCheckIfChanged(int id, bool checked)
    {
        return setWindowCheckIfChanged(control(id), checked);
    }

    // The control `id` as FindWindow finds it (null when there is none);
    // the page's own children are remembered, as the refreshes look up a
    // few hundred of them each tick.
    wxWindow* control(int id);
    void RemoveChild(wxWindowBase* child) override;

    int templateId() const { return m_templateId; }
    int pageIndex() const { return m_index; }
    SorvinePageHost* host() const { return m_host; }
    mvr::VexalClient* client() const { return m_client; }

protected:
    // A page's own messages, before the shared ones; true when handled
    // completely.
    virtual bool onPageMessage(wxThreadEvent&) { return false; }

    SorvinePageHost* m_host;
    mvr::VexalClient* m_client;

private:
    void onPrivateMessage(wxThreadEvent& event);
    int m_templateId;
    int m_index;
    std::unordered_map<int, wxWindow*> m_controls;
};

} // namespace kivora::sorvine
