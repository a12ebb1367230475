/*
 * Builds the dialog in one step or two, and passes itself to the DialogControls functions as the
 * window to write or to search for a child id.
 */
#include "DialogBase/DlgOptimized.h"

#include <cstdint>

namespace kivora {

DlgOptimized::DlgOptimized(wxWindow* parent, wxWindowID id, const wxString& title, const wxIconBundle& icons,
                           const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, title, icons, position, size, style);
}

bool DlgOptimized::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxIconBundle& icons,
                          const wxPoint& position, const wxSize& size, long style)
{
    if (!wxDialog::Create(parent, id, title, position, size, style))
        return false;
    // Stored only once the window exists, so a failed creation leaves the earlier icons in place.
    m_icons = icons;
    if (!m_icons.IsEmpty())
        SetIcons(m_icons);
    return true;
}

wxIcon DlgOptimized::OnQueryDragIcon() const
{
    return m_icons.IsEmpty() ? wxIcon() : m_icons.GetIconByIndex(0);
}

bool DlgOptimized::SetWindowTextIfChanged(const wxString& text)
{
    return setWindowTextIfChanged(this, text);
}

bool DlgOptimized::SetDlgItemIntIfChanged(int id, int value, bool isSigned)
{
    // The 32-bit cast comes before the widening to 64 bits: -1 unsigned is written as 4294967295,
    // not 18446744073709551615; signed it stays -1.
    return isSigned ? setNumberIfChanged(this, id, value)
                    : setUnsignedIfChanged(this, id, static_cast<uint32_t>(value));
}

bool DlgOptimized::SetDlgItemTextIfChanged(int id, const wxString& text)
{
    return setTextIfChanged(this, id, text);
}

bool DlgOptimized::IsPointInRect(const wxRect* rect, const wxPoint* point) const
{
    return isPointInRect(rect, point);
}

}  // namespace kivora
