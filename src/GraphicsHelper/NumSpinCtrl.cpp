/*
 * Turns a floating-point value into buddy text and an integer spin position, and back. The free
 * functions in the spin namespace hold the arithmetic and touch no window; the control's methods
 * feed them its stored limits, step and format settings. The buddy's text is the one place where
 * the current value lives: a click reads it with GetPos, moves it with stepValue and writes it
 * back through SetValueForBuddy. The integer position is derived from the value and is refreshed
 * by SetPos and SetRangeAndDelta. Printing and parsing both follow the C locale's decimal
 * separator.
 */
#include "GraphicsHelper/NumSpinCtrl.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivora::graphics::spin {

// Counts the whole steps between the limits: 0 to 100 in steps of 0.25 gives 400.
int integerRange(double minimum, double maximum, double step)
{
    if (step == 0.0)
        return 0;
    const double range = std::trunc(std::fabs((maximum - minimum) / step));
    // Written as a negated comparison so that a NaN quotient is capped too, not just a large or
    // infinite one; converting either to int would be undefined.
    if (!(range < 32767.0))
        return 32767;
    return int(range);
}

// Scales the value linearly onto 0 ... integerRange and rounds by adding 0.5 before truncation.
// With limits 0 and 100 and a range of 400, 25.1 gives 100.4 + 0.5 = 100.9, so position 100.
int integerPosition(double value, double minimum, double maximum, int integerRange)
{
    // Equal limits would divide by zero below; SetIntPos takes the negative result as "leave the
    // position alone".
    if (maximum == minimum)
        return -1;
    if (value < minimum)
        return 0;
    if (value > maximum)
        return integerRange;
    return int(std::trunc((value - minimum) / (maximum - minimum) * integerRange + 0.5));
}

namespace {

std::string printed(const char* format, double value)
{
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Trailing '0's, then trailing separators.
void trimZeros(std::string& text, char separator)
{
    // Without a separator the zeros are significant: "100" must not become "1".
    if (text.find(separator) == std::string::npos)
        return;
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    while (!text.empty() && text.back() == separator)
        text.pop_back();
}

} // namespace

// "%g" also decides the notation when a number of places is given: with 2 places 1234567 prints as
// "1.23e+06" and 1234.5 as "1234.50". This keeps the fixed form short enough for the buffer in
// printed().
std::string formatValue(double value, int decimalPlaces, bool trimTrailingZeros, char decimalSeparator)
{
    std::string text;
    bool exponent = false;
    if (decimalPlaces == -1) {
        text = printed("%g", value);
        exponent = text.find('e') != std::string::npos;
    } else {
        exponent = printed("%g", value).find('e') != std::string::npos;
        char format[32];
        // Builds the real format in a first pass, such as "%.3f" for 3 places. The clamp turns
        // negative counts other than -1 into 0 and keeps 300 decimals within printed()'s 512
        // characters.
        std::snprintf(format, sizeof format, exponent ? "%%.%de" : "%%.%df",
                      std::clamp(decimalPlaces, 0, 300));
        text = printed(format, value);
    }
    if (!trimTrailingZeros)
        return text;
    const size_t e = text.find('e');
    if (e != std::string::npos) {
        // Zeros are trimmed from the mantissa alone, since those at the end of the exponent count:
        // "1.500e+10" becomes "1.5e+10", not "1.500e+1".
        std::string mantissa = text.substr(0, e);
        const std::string rest = text.substr(e);
        if (text.find(decimalSeparator) != std::string::npos)
            trimZeros(mantissa, decimalSeparator);
        return mantissa + rest;
    }
    trimZeros(text, decimalSeparator);
    return text;
}

// The tolerance is one part in 10^9 of the larger of position and limit, but at least 1e-9, so
// rounding errors from repeated steps don't count as passing the limit. From 100 with a maximum of
// 100, a step of 1 gives 101, which is over by far more than about 1e-7, and the result is 100, or
// the minimum with wrap.
double stepValue(double pos, int steps, double step, double minimum, double maximum, bool wrap)
{
    pos += steps * step;
    if (steps < 0) {
        const double tolerance = std::max(std::fabs(std::max(pos, minimum)) * 1e-9, 1e-9);
        if (minimum - pos > tolerance)
            pos = wrap ? maximum : minimum;
    } else {
        const double tolerance = std::max(std::fabs(std::max(pos, maximum)) * 1e-9, 1e-9);
        if (pos - maximum > tolerance)
            pos = wrap ? minimum : maximum;
    }
    return pos;
}

} // namespace kivora::graphics::spin

namespace {

// snprintf and strtod use the locale's decimal point, so trimming has to look for the same
// character; '.' stands in when the locale gives none.
char localeSeparator()
{
    const lconv* conv = std::localeconv();
    return conv && conv->decimal_point && conv->decimal_point[0] ? conv->decimal_point[0] : '.';
}

// A printf format with exactly one conversion, of a double: other formats
// would read arguments that are not there.
bool isDoubleFormat(const std::string& format)
{
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        // "%%" prints a percent sign and takes no argument; both characters are passed over.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0", format[j]))
            ++j;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
            ++j;
        if (j < format.size() && format[j] == '.') {
            ++j;
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
                ++j;
        }
        if (j < format.size() && format[j] == 'l')
            ++j;
        // A '*' width, an 'L' modifier, an integer or string conversion and a lone '%' at the end
        // all fail here. "%.2f mm" passes, "%d" does not.
        if (j >= format.size() || !std::strchr("eEfFgGaA", format[j]))
            return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

} // namespace

// For two-step construction: there is no window until Create is called, and limits set before then
// are kept in the members.
CNumSpinCtrl::CNumSpinCtrl() : m_decimalSeparator(localeSeparator()) {}

CNumSpinCtrl::CNumSpinCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                           long style)
    : m_decimalSeparator(localeSeparator())
{
    Create(parent, id, position, size, style);
}

bool CNumSpinCtrl::Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                          long style)
{
    if (!wxSpinButton::Create(parent, id, position, size, style))
        return false;
    // Reached once the native control exists, because InitSpinCtrl passes the integer range on to
    // the window.
    bindEvents();
    InitSpinCtrl();
    return true;
}

CNumSpinCtrl::~CNumSpinCtrl() = default;

void CNumSpinCtrl::bindEvents()
{
    Bind(wxEVT_SPIN_UP, &CNumSpinCtrl::OnDeltapos, this);
    Bind(wxEVT_SPIN_DOWN, &CNumSpinCtrl::OnDeltapos, this);
}

void CNumSpinCtrl::InitSpinCtrl()
{
    // Applies the stored limits again, so values set before the window existed now reach it.
    SetRangeAndDelta(m_minimum, m_maximum, m_delta);
}

void CNumSpinCtrl::SetBuddy(wxTextCtrl* buddy)
{
    // Held as a weak reference: when the text box is destroyed it reads as null, and the methods
    // below then do without it. Neither the text nor the position is updated here.
    m_buddy = buddy;
}

void CNumSpinCtrl::SetPos(double value)
{
    // The text gets the value as given, even outside the limits; the integer position alone is
    // held to its range.
    SetValueForBuddy(value);
    SetIntPos(value);
}

double CNumSpinCtrl::GetPos() const
{
    if (!m_buddy)
        return 0.0;
    const std::string text = m_buddy->GetValue().utf8_string();
    // The result has the precision of the shown text, not of the value passed to SetPos:
    // 1.23456789 shown with "%g" reads back as 1.23457.
    return std::strtod(text.c_str(), nullptr);
}

void CNumSpinCtrl::SetRangeAndDelta(double minimum, double maximum, double delta)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_delta = delta;
    // With a step of 0 the limits are stored, but the integer range and position keep their former
    // values.
    if (delta == 0.0)
        return;
    m_intRange = kivora::graphics::spin::integerRange(minimum, maximum, delta);
    if (GetHandle())
        SetRange(0, m_intRange);
    // The new limits move the position that belongs to the unchanged text, so it is worked out
    // again from the buddy.
    SetIntPos(GetPos());
}

void CNumSpinCtrl::GetRangeAndDelta(double& minimum, double& maximum, double& delta) const
{
    minimum = m_minimum;
    maximum = m_maximum;
    delta = m_delta;
}

void CNumSpinCtrl::SetIntPos(double value)
{
    const int position = kivora::graphics::spin::integerPosition(value, m_minimum, m_maximum, m_intRange);
    if (position < 0 || !GetHandle())
        return;
    // The cast to 16 bits loses nothing, as integerRange caps the range at 32,767.
    SetValue(int(int16_t(position)));
}

void CNumSpinCtrl::SetFormatString(const char* format)
{
    m_formatString = format ? format : "";
}

std::string CNumSpinCtrl::FormatValue(double value) const
{
    return kivora::graphics::spin::formatValue(value, m_decimalPlaces, m_trimTrailingZeros,
                                               m_decimalSeparator);
}

void CNumSpinCtrl::SetValueForBuddy(double value)
{
    if (!m_buddy)
        return;
    std::string text;
    // A format that fails the check is passed over and the decimal places rule is used instead.
    if (!m_formatString.empty() && isDoubleFormat(m_formatString)) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, m_formatString.c_str(), value);
        text = buffer;
    } else {
        text = FormatValue(value);
    }
    m_buddy->SetValue(wxString::FromUTF8(text));
}

void CNumSpinCtrl::OnDeltapos(wxSpinEvent& event)
{
    const int steps = event.GetEventType() == wxEVT_SPIN_DOWN ? -1 : 1;
    // Starts from the buddy's text, so a number typed by the user is the base of the next click.
    // Whether a limit stops or wraps comes from the window's wxSP_WRAP style.
    const double pos =
        kivora::graphics::spin::stepValue(GetPos(), steps, m_delta, m_minimum, m_maximum, HasFlag(wxSP_WRAP));
    SetValueForBuddy(pos);
    // Not refused: the spin button moves its own position and the parent
    // is told too.
    event.Skip();
}
