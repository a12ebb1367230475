// Running mean of the last N float values, started filled with one value.
#pragma once

#include <cstddef>
#include <vector>

namespace mvr {

// Maintains the sum incrementally, so push() and mean() cost the same for any window. The size
// must be at least 1, because push() indexes a slot and divides by the size.
class FloatRunningAverage {
public:
    explicit FloatRunningAverage(size_t size = 100, float initial = 0.0f) : m_values(size) { reset(initial); }

    void reset(float value)
    {
        for (float& v : m_values) {
            v = value;
        }
        m_next = 0;
        m_sum = static_cast<double>(value) * static_cast<double>(m_values.size());
    }
    void push(float value)
    {
        // With 100 slots of 0, pushing 1 raises the mean to 0.01.
        m_sum += static_cast<double>(value) - static_cast<double>(m_values[m_next]);
        m_values[m_next] = value;
        m_next = (m_next + 1) % m_values.size();
    }
    float mean() const { return static_cast<float>(m_sum / static_cast<double>(m_values.size())); }

private:
    std::vector<float> m_values;
    size_t m_next = 0;
    double m_sum = 0.0;
};

}  // namespace mvr
