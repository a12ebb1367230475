// The caption button as a window of its own: where the window manager owns
// the title bar (X11), a frame places it at the top right of its client
// area. It draws the button's face and border in the button's state and
// feeds the pointer's moves, leaves and clicks to the frame's button set.
#pragma once

#include <wx/control.h>

#include "CaptionButton/CaptionButton.h"

namespace kivora::shell {

class CaptionButtonControl : public wxControl {
public:
    // The control of button `index` of `set` (which outlives it), sized as
    // the button of a sizing frame.
    CaptionButtonControl(wxWindow* parent, CaptionButtonSet& set, int index);
    CCaptionButton* logic() const { return m_set.button(m_index); }
    // What a click at this point of the control does (tests and mouse).
    bool clickAt(int x, int y);

private:
    void onPaint(wxPaintEvent& event);
    CaptionButtonSet& m_set;
    int m_index;
};

}  // namespace kivora::shell
