// A finite impulse response filter over a ring of the last n inputs.
#pragma once

#include <vector>

namespace mvr {

class FirFilter {
public:
    explicit FirFilter(const std::vector<double>& coefficients);

    void push(double value);
    // The filtered value; DBL_MAX until the ring was filled once.
    double output() const;
    bool isFull() const { return m_full; }
    // Empty history, not full.
    void clear();

private:
    std::vector<double> m_coefficients;
    std::vector<double> m_history;
    int m_index = 0;  // the slot the next push overwrites
    bool m_full = false;
};

// The station's 21-tap symmetric low-pass (sum 1.0).
const std::vector<double>& fennaLowPassCoefficients();

}  // namespace mvr
