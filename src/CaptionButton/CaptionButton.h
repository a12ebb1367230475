// Extra push buttons beside a frame's title: their rectangles, hover and
// press states, borders and activation rule, and the notice sent when a
// button changes state. The window layer draws them and feeds mouse and
// activation changes in. Where the window manager owns the title bar (X11),
// the buttons sit at the top of the frame's client area and send the same
// notices.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// The name under which the state-change notice is registered.
inline constexpr const char* kHitCaptionButtonMessage =
    "WMU_HITCAPBUTTON--{46CB2AA1-EB38-48ab-A4EC-D7C1D5D15648}";

struct CaptionRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const CaptionRect&) const = default;
};

// The system sizes the rectangles come from.
struct CaptionMetrics {
    int frameThickness = 4; // SM_CYFRAME
    int buttonWidth = 18;   // SM_CXSIZE
    int buttonHeight = 18;  // SM_CYSIZE
    int captionHeight = 19; // SM_CYCAPTION
    int smallButtonWidth = 12;
    int smallButtonHeight = 15;
    int smallCaptionHeight = 15;
};

struct CaptionFrameStyle {
    bool toolWindow = false;
    bool sizingBorder = false;
    bool minimizeBox = false;
    bool maximizeBox = false;
    bool systemMenu = false;
    bool caption = false; // border or dialog frame
};

// Colours as 0x00BBGGRR.
struct CaptionBorder {
    uint32_t topLeft;
    uint32_t bottomRight;
    bool operator==(const CaptionBorder&) const = default;
};

class CCaptionButton {
public:
    // Receives (index, new pressed state) on every change.
    using Notify = std::function<void(int index, int pressed)>;

    CCaptionButton(int index, int normalBitmap, int pressedBitmap, bool flat);
    virtual ~CCaptionButton() = default;

    int index() const { return m_index; }
    int normalBitmap() const { return m_normalBitmap; }
    int pressedBitmap() const { return m_pressedBitmap; }
    bool isFlat() const { return m_flat; }
    bool isPressed() const { return m_pressed; }
    bool isHot() const { return m_hot; }
    bool isEnabled() const { return m_enabled; }
    const CaptionRect& rect() const { return m_rect; }
    // The bitmap that shows the current state.
    int currentBitmap() const { return m_pressed ? m_pressedBitmap : m_normalBitmap; }

    // The rectangle of button `index` in a frame of this width and style,
    // narrowed to the button itself; it is kept as rect().
    CaptionRect CalcButtonRect(const CaptionFrameStyle& style, const CaptionMetrics& metrics,
                               int windowWidth);
    void setRect(const CaptionRect& rect) { m_rect = rect; }

    // Flips the pressed state, asks for a redraw and sends the notice.
    void Toggle();
    // The previous value; a change asks for a redraw.
    bool SetEnabled(bool enabled);
    // The point in client coordinates. Inactive frames and disabled buttons
    // hit nothing. Hover mode: true when the pointer just came over it.
    // Click mode: toggles the button when it is hit.
    bool HitTest(int clientX, int clientY, bool hasMenu, bool hoverMode, int frameActivation);
    // The border of the button in the current state.
    CaptionBorder border(bool frameActive) const;

    void setNotify(Notify notify) { m_notify = std::move(notify); }
    void setRedraw(std::function<void()> redraw) { m_redraw = std::move(redraw); }

private:
    void redraw();

    CaptionRect m_rect;
    int m_normalBitmap;
    int m_pressedBitmap;
    int m_index;
    bool m_flat;
    bool m_pressed = false;
    bool m_hot = false;
    bool m_enabled = true;
    Notify m_notify;
    std::function<void()> m_redraw;
};

// The buttons of one frame, by index from 1, with the frame's activation.
class CaptionButtonSet {
public:
    void AddButton(int index, int normalBitmap, int pressedBitmap, bool flat, CCaptionButton::Notify notify);
    CCaptionButton* button(int index);
    // A button that opens a window when pressed: true for the notice that
    // button `index` went down, which also puts it back up (its notice of
    // that does nothing).
    bool takePress(int noticeIndex, int pressed, int index = 1);
    int count() const { return static_cast<int>(m_buttons.size()); }

    // -1 until the first activation change, then 0 or 1; -1 counts as active.
    int activation() const { return m_activation; }
    // The activation rule: forced on while the frame stays active, off while
    // it is disabled. True when the state changed (and was recorded).
    bool OnNcActivate(bool requested, bool stayActive, bool frameDisabled);
    // The first button hit in hover or click mode; 0 for none.
    int mouseMove(int clientX, int clientY, bool hasMenu);
    int click(int clientX, int clientY, bool hasMenu);
    // Clears every hover state (the pointer left the frame).
    void mouseLeave();
    // A title that differs from the current one needs a redraw.
    static bool titleChangeNeedsRedraw(const std::string& current, const std::string& requested);

private:
    std::map<int, CCaptionButton> m_buttons;
    int m_activation = -1;
};
