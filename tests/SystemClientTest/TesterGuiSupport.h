// Opening and closing the system client tester in a test, and reading what
// its controls and views show.
#pragma once

#include "GuiTestKit.h"

#include "DialogBase/DialogControls.h"
#include "SystemClientTest/SystemClientTestDlg.h"

#include <wx/checkbox.h>
#include <wx/weakref.h>

#include <string>

namespace testertest {

using kivora::testers::SystemClient_TestDlg;

// The tester, shown at the screen's corner, its start-up done.
class OpenTester {
public:
    explicit OpenTester(const std::string& options = "") : m_dialog(new SystemClient_TestDlg(options))
    {
        m_dialog->SetPosition(wxPoint(0, 0));
        m_dialog->Show();
        kvtest::pumpUntil([&] { return m_dialog->IsShownOnScreen(); }, std::chrono::seconds(10));
    }
    ~OpenTester()
    {
        wxWeakRef<SystemClient_TestDlg> alive(m_dialog);
        if (alive) {
            m_dialog->Close(true);
            m_dialog->Destroy();
            kvtest::pumpUntil([&] { return !alive; }, std::chrono::seconds(10));
        }
    }
    OpenTester(const OpenTester&) = delete;
    OpenTester& operator=(const OpenTester&) = delete;

    SystemClient_TestDlg& operator*() { return *m_dialog; }
    SystemClient_TestDlg* operator->() { return m_dialog; }

    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            kvtest::tick(m_clock, *m_dialog, m_dialog->timer(), SystemClient_TestDlg::kTickMs);
    }
    std::string text(int id) { return kivora::shownText(m_dialog->FindWindow(id)).utf8_string(); }
    std::string paneText(int target, int id)
    {
        return kivora::shownText(m_dialog->panes().at(target)->FindWindow(id)).utf8_string();
    }

private:
    SystemClient_TestDlg* m_dialog;
    kvtest::ManualClock m_clock;
};

// The colour in the middle of a colour view, as it draws now.
inline kvtest::Rgb middleOf(kivora::graphics::OpenGlCtrl& view)
{
    const wxImage image = kvtest::grab(view);
    return kvtest::pixelAt(image, image.GetWidth() / 2, image.GetHeight() / 2);
}

} // namespace testertest
