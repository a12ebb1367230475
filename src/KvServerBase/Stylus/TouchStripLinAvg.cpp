/*
 * Keeps the latest reading of each sensor with its baseline, threshold and gain, and turns every
 * new set into a touch flag and a centroid. update() computes the result and getPosition() only
 * reads it, so a changed setting takes effect at the next update(). One mutex guards both sides.
 */
#include "KvServerBase/Stylus/TouchStripLinAvg.h"

namespace mvr {

TouchStripLinAvg::TouchStripLinAvg(int32_t sensorCount)
    : m_count(sensorCount > 0 ? sensorCount : 0),
      m_raw(size_t(m_count), 0),
      m_threshold(size_t(m_count), 0),
      m_baseline(size_t(m_count), 0),
      m_gain(size_t(m_count), 0.0f)
{
}

TouchStripLinAvg::~TouchStripLinAvg() = default;

bool TouchStripLinAvg::setThreshold(int32_t i, int32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (i < 0 || i >= m_count)
        return false;
    m_threshold[size_t(i)] = value;
    return true;
}

bool TouchStripLinAvg::setBaseline(int32_t i, int32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (i < 0 || i >= m_count)
        return false;
    m_baseline[size_t(i)] = value;
    return true;
}

bool TouchStripLinAvg::setGain(int32_t i, float value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (i < 0 || i >= m_count)
        return false;
    m_gain[size_t(i)] = value;
    return true;
}

bool TouchStripLinAvg::update(const int32_t* samples)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int32_t i = 0; i < m_count; ++i)
        m_raw[size_t(i)] = samples[i];
    recompute();
    return true;
}

// Runs with m_mutex already held by update(); a std::mutex must not be locked again by the same
// thread.
void TouchStripLinAvg::recompute()
{
    float total = 0.0f;
    std::vector<float> w(size_t(m_count), 0.0f);
    std::vector<bool> counts(size_t(m_count), false);
    for (int32_t i = 0; i < m_count; ++i) {
        const size_t k = size_t(i);
        w[k] = static_cast<float>(m_baseline[k] - m_raw[k]) * m_gain[k];
        counts[k] = w[k] >= static_cast<float>(m_threshold[k]);
        if (counts[k])
            total += w[k];
    }
    // A total of zero (zero drops over zero thresholds) has no centroid.
    float centroid = 0.0f;
    // Sensors count from 1, so a touch on the first one alone gives 1 and not the 0 that means
    // untouched. Weights 0, 40, 20, 0 give (2 * 40 + 3 * 20) / 60 = 2.33, which getPosition() maps
    // to 1.33 / 3 = 0.44.
    for (int32_t i = 0; i < m_count && total != 0.0f; ++i) {
        const size_t k = size_t(i);
        if (counts[k])
            centroid += static_cast<float>(i + 1) * w[k] / total;
    }
    if (centroid != 0.0f) {
        m_position = centroid;
        m_touched = 1;
    } else {
        m_touched = 0;
    }
}

int32_t TouchStripLinAvg::getPosition(float* position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a touch *position is left unwritten; the count check avoids a division by zero.
    if (m_touched == 1 && m_count > 1)
        *position = (m_position - 1.0f) / static_cast<float>(m_count - 1);
    return m_touched;
}

}  // namespace mvr
