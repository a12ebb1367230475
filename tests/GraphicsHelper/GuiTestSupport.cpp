#include "GuiTestSupport.h"

#include <wx/glcanvas.h>
#include <wx/panel.h>

namespace gfxtest {

FrameTest::FrameTest()
    : m_frame(new wxFrame(nullptr, wxID_ANY, "Graphics helper", wxPoint(0, 0), wxSize(1280, 1000),
                          wxDEFAULT_FRAME_STYLE)),
      m_panel(new wxPanel(m_frame, wxID_ANY))
{
    m_panel->SetBackgroundColour(wxColour(40, 40, 40));
}

FrameTest::~FrameTest()
{
    m_frame->Destroy();
    kvtest::pumpFor(std::chrono::milliseconds(20));
}

bool FrameTest::show()
{
    m_frame->Show();
    return kvtest::pumpUntil([this] { return m_frame->IsShownOnScreen(); });
}

bool FrameTest::create(kivora::graphics::OpenGlCtrl& view, const kivora::graphics::RECT& rect)
{
    if (!view.Create(rect, m_panel))
        return false;
    show();
    // A view draws into its window once the X server has given the window
    // its size; frames drawn before would be lost.
    return kvtest::pumpUntil([&] { return kvtest::hasNativeSize(view.GetWindow()); });
}

} // namespace gfxtest
