// A spin button that edits a floating-point value shown in its buddy text
// box: range, step and number of decimal places set by the program, the
// value read back from the buddy's text. The spin button itself keeps only
// an integer position 0 ... integer range that follows the value.
#pragma once

#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <string>

namespace kivora::graphics::spin {

// trunc(|(maximum - minimum) / step|) capped at 32,767; 0 for a step of 0.
int integerRange(double minimum, double maximum, double step);
// The integer position of a value; -1 when maximum equals minimum (no move).
int integerPosition(double value, double minimum, double maximum, int integerRange);
// The value shown for v: "%g" for decimal places -1, else fixed or exponent
// form with that many decimals (the form "%g" would choose), trailing
// zeros and separators trimmed when asked.
std::string formatValue(double value, int decimalPlaces, bool trimTrailingZeros, char decimalSeparator);
// The value after `steps` clicks from pos: beyond a limit by more than the
// tolerance, the limit (or, with wrap, the other limit).
double stepValue(double pos, int steps, double step, double minimum, double maximum, bool wrap);

} // namespace kivora::graphics::spin

class CNumSpinCtrl : public wxSpinButton {
public:
    CNumSpinCtrl();
    CNumSpinCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxSP_VERTICAL | wxSP_ARROW_KEYS);
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSP_VERTICAL | wxSP_ARROW_KEYS);
    ~CNumSpinCtrl() override;

    // The text box that shows the value (null: none).
    void SetBuddy(wxTextCtrl* buddy);
    wxTextCtrl* GetBuddy() const { return m_buddy.get(); }

    // Shows the value in the buddy and moves the integer position.
    void SetPos(double value);
    // The buddy's text as a number (its leading number; 0 without one).
    double GetPos() const;
    void SetRangeAndDelta(double minimum, double maximum, double delta);
    void GetRangeAndDelta(double& minimum, double& maximum, double& delta) const;
    void SetIntPos(double value);
    int GetIntRange() const { return m_intRange; }
    void SetDecimalPlaces(int places) { m_decimalPlaces = places; }
    int GetDecimalPlaces() const { return m_decimalPlaces; }
    void SetTrimTrailingZeros(bool trim) { m_trimTrailingZeros = trim; }
    bool GetTrimTrailingZeros() const { return m_trimTrailingZeros; }
    // A printf format for the value; null or empty: the decimal places rule.
    void SetFormatString(const char* format);
    char GetDecimalSeparator() const { return m_decimalSeparator; }

protected:
    void SetValueForBuddy(double value);
    std::string FormatValue(double value) const;
    void InitSpinCtrl();
    // A click up or down: the new value goes to the buddy; the event goes
    // on to the parent.
    void OnDeltapos(wxSpinEvent& event);

private:
    void bindEvents();

    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_delta = 1.0;
    int m_intRange = 100;
    int m_decimalPlaces = -1;
    std::string m_formatString;
    bool m_trimTrailingZeros = true;
    char m_decimalSeparator = '.';
    wxWeakRef<wxTextCtrl> m_buddy;
};
