/*
 * Keeps the latest inputs in a ring as long as the coefficient list and forms their weighted sum
 * on demand. push() advances the ring, and output() gives a real value only once it has wrapped.
 */
#include "KvServerBase/Station/FirFilter.h"

#include <cfloat>
#include <cstddef>

namespace mvr {

FirFilter::FirFilter(const std::vector<double>& coefficients)
    : m_coefficients(coefficients), m_history(coefficients.size(), 0.0)
{
}

void FirFilter::push(double value)
{
    // Without this, an empty coefficient list would lead to a modulo by zero below.
    if (m_history.empty())
        return;
    m_history[size_t(m_index)] = value;
    m_index = (m_index + 1) % int(m_history.size());
    // The index returns to 0 after n pushes, so with 21 coefficients the 21st push sets the flag.
    if (m_index == 0)
        m_full = true;
}

double FirFilter::output() const
{
    if (!m_full)
        return DBL_MAX;
    const size_t n = m_history.size();
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k)
        sum += m_coefficients[n - 1 - k] * m_history[(size_t(m_index) + 1 + k) % n];
    return sum;
}

void FirFilter::clear()
{
    for (double& h : m_history)
        h = 0.0;
    m_index = 0;
    m_full = false;
}

const std::vector<double>& fennaLowPassCoefficients()
{
    static const std::vector<double> c = [] {
        const double half[11] = {0.00725248, 0.00932278, 0.01530768, 0.0246495,  0.03645113, 0.04956447,
                                 0.06270454, 0.07457793, 0.08401243, 0.09007478, 0.09216459};
        std::vector<double> v(half, half + 11);
        // Mirrors the first ten values and leaves out the centre, half[10], so it is not doubled:
        // 11 + 10 = 21.
        for (int i = 9; i >= 0; --i)
            v.push_back(half[i]);
        return v;
    }();
    return c;
}

}  // namespace mvr
