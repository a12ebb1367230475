/*
 * Holds the state and geometry of caption buttons without drawing anything itself. Pointer
 * positions enter through the set, which offers them to its buttons in index order together with
 * the frame's activation. A hit changes the button's hover or pressed state, and the button then
 * calls its redraw hook and, for a press, its notice. Both hooks run synchronously, so a notice
 * may call back into the set.
 */
#include "CaptionButton/CaptionButton.h"

namespace {

// Red goes in the lowest byte: rgb(155, 155, 150) is 0x00969B9B.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | (g << 8) | (b << 16);
}
constexpr uint32_t kWhite = rgb(255, 255, 255);
constexpr uint32_t kBlack = 0;

} // namespace

CCaptionButton::CCaptionButton(int index, int normalBitmap, int pressedBitmap, bool flat)
    : m_normalBitmap(normalBitmap), m_pressedBitmap(pressedBitmap), m_index(index), m_flat(flat)
{
}

// Works from the right edge of the window. With the default metrics, a sizing border, index 1 and
// a width of 400, right starts at 400 - 36 - 3 = 361 and narrows to 343, left is 327, top is 19 +
// 4 - 18 = 5 and bottom is 19: a button of 16 by 14.
CaptionRect CCaptionButton::CalcButtonRect(const CaptionFrameStyle& style, const CaptionMetrics& m,
                                           int windowWidth)
{
    const int f = m.frameThickness;
    const int c = style.toolWindow ? m.smallButtonWidth : m.buttonWidth;
    const int d = style.toolWindow ? m.smallButtonHeight : m.buttonHeight;
    const int h = style.toolWindow ? m.smallCaptionHeight : m.captionHeight;
    CaptionRect r = m_rect;
    bool placed = true;
    if (style.sizingBorder || style.minimizeBox || style.maximizeBox)
        r.right = windowWidth - c * (m_index + 1) - 3;
    else if (style.systemMenu)
        r.right = windowWidth - c * m_index - 2;
    else if (style.caption)
        r.right = windowWidth + (1 - m_index) * c - 2;
    else
        placed = false;
    if (placed) {
        r.left = 0;
        r.top = h + f - d;
    }
    r.bottom = r.top + d - f;
    // Narrowed to the one button.
    r.right = r.right - c;
    r.left = r.right - c + 2;
    m_rect = r;
    return r;
}

void CCaptionButton::redraw()
{
    if (m_redraw)
        m_redraw();
}

// The state flips before the hooks run, so both the redraw and the notice's receiver see the new
// value, and the receiver may toggle again.
void CCaptionButton::Toggle()
{
    m_pressed = !m_pressed;
    redraw();
    if (m_notify)
        m_notify(m_index, m_pressed ? 1 : 0);
}

bool CCaptionButton::SetEnabled(bool enabled)
{
    const bool previous = m_enabled;
    if (previous != enabled) {
        m_enabled = enabled;
        redraw();
    }
    return previous;
}

// The hover flag makes hover mode report an entry once: further moves inside return false until
// the pointer has left or a click has cleared the flag.
bool CCaptionButton::HitTest(int clientX, int clientY, bool hasMenu, bool hoverMode, int frameActivation)
{
    if (frameActivation == 0 || !m_enabled)
        return false;
    // A menu shifts the point down by 18 before it is compared with the rectangle.
    const int y = clientY + (hasMenu ? 18 : 0);
    if (!m_rect.contains(clientX, y)) {
        if (m_hot) {
            m_hot = false;
            redraw();
        }
        return false;
    }
    if (hoverMode) {
        if (m_hot)
            return false;
        m_hot = true;
        redraw();
        return true;
    }
    m_hot = false;
    Toggle();
    return true;
}

// The order of the tests sets the precedence: flat comes first, and hover on an unpressed button
// wins over an inactive frame. A pressed button ignores hover.
CaptionBorder CCaptionButton::border(bool frameActive) const
{
    const CaptionBorder inactive{rgb(230, 230, 230), rgb(233, 233, 233)};
    if (m_flat)
        return frameActive ? CaptionBorder{kBlack, kBlack} : inactive;
    if (m_hot && !m_pressed)
        return {kWhite, rgb(155, 155, 150)};
    if (!frameActive)
        return inactive;
    if (m_pressed)
        return {kBlack, kWhite};
    return {rgb(235, 235, 235), kBlack};
}

// Adding an index again replaces the whole button, so its rectangle, pressed state and redraw hook
// are lost and must be set again.
void CaptionButtonSet::AddButton(int index, int normalBitmap, int pressedBitmap, bool flat,
                                 CCaptionButton::Notify notify)
{
    auto [it, added] = m_buttons.try_emplace(index, index, normalBitmap, pressedBitmap, flat);
    if (!added)
        it->second = CCaptionButton(index, normalBitmap, pressedBitmap, flat);
    it->second.setNotify(std::move(notify));
}

CCaptionButton* CaptionButtonSet::button(int index)
{
    auto it = m_buttons.find(index);
    return it == m_buttons.end() ? nullptr : &it->second;
}

// Toggling from inside the notice sends a second notice with pressed 0, which fails the first test
// here and so ends the recursion.
bool CaptionButtonSet::takePress(int noticeIndex, int pressed, int index)
{
    if (noticeIndex != index || pressed != 1)
        return false;
    if (CCaptionButton* b = button(index))
        b->Toggle();
    return true;
}

// `frameDisabled` is applied last and therefore overrides `stayActive`. The first call is recorded
// and returns true whatever it asks for, because -1 is not yet a recorded state.
bool CaptionButtonSet::OnNcActivate(bool requested, bool stayActive, bool frameDisabled)
{
    bool state = requested;
    if (stayActive)
        state = true;
    if (frameDisabled)
        state = false;
    const int wanted = state ? 1 : 0;
    // -1 counts as active.
    const int recorded = m_activation < 0 ? 1 : m_activation;
    if (m_activation >= 0 && wanted == recorded)
        return false;
    const bool changed = wanted != recorded || m_activation < 0;
    m_activation = wanted;
    return changed;
}

// Walks the indices 1 to count(), so buttons must be numbered without gaps: with only 1 and 3
// present, 3 would not be reached.
int CaptionButtonSet::mouseMove(int x, int y, bool hasMenu)
{
    for (int i = 1; i <= count(); ++i) {
        if (CCaptionButton* b = button(i); b && b->HitTest(x, y, hasMenu, true, m_activation))
            return i;
    }
    return 0;
}

int CaptionButtonSet::click(int x, int y, bool hasMenu)
{
    for (int i = 1; i <= count(); ++i) {
        if (CCaptionButton* b = button(i); b && b->HitTest(x, y, hasMenu, false, m_activation))
            return i;
    }
    return 0;
}

void CaptionButtonSet::mouseLeave()
{
    for (int i = 1; i <= count(); ++i) {
        // A point far outside the rectangles takes the miss branch of HitTest, which drops the
        // hover flag; click mode toggles nothing on a miss.
        if (CCaptionButton* b = button(i))
            b->HitTest(-100000, -100000, false, false, m_activation);
    }
}

bool CaptionButtonSet::titleChangeNeedsRedraw(const std::string& current, const std::string& requested)
{
    return current != requested;
}
