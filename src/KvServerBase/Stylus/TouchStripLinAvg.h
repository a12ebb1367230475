// The stylus touch strip: a row of capacitive sensors whose readings drop
// below their untouched baseline under a finger. The linear averager turns
// one set of readings into touched or not and a position along the strip
// (0 at the first sensor, 1 at the last) as the weighted centroid of the
// sensors whose drop reaches their threshold.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace mvr {

class TouchStripBase {
public:
    virtual int32_t getSensorCount() const = 0;
    // Takes getSensorCount() readings.
    virtual bool update(const int32_t* samples) = 0;
    // Touched (1) or not (0); when touched, `position` is 0..1 along the strip.
    virtual int32_t getPosition(float* position) = 0;

protected:
    ~TouchStripBase() = default;
};

class TouchStripLinAvg : public TouchStripBase {
public:
    // Sensor counts the stylus state accepts from a stylus (the strip sample
    // carries four readings, and a centroid needs two sensors).
    static constexpr int32_t kMinSensors = 2;
    static constexpr int32_t kMaxSensors = 4;

    explicit TouchStripLinAvg(int32_t sensorCount);
    virtual ~TouchStripLinAvg();

    int32_t getSensorCount() const override { return m_count; }
    bool setThreshold(int32_t i, int32_t value);
    bool setBaseline(int32_t i, int32_t value);
    bool setGain(int32_t i, float value);
    bool update(const int32_t* samples) override;
    int32_t getPosition(float* position) override;

private:
    void recompute();

    const int32_t m_count;
    std::mutex m_mutex;
    std::vector<int32_t> m_raw;
    std::vector<int32_t> m_threshold;
    std::vector<int32_t> m_baseline;
    std::vector<float> m_gain;
    float m_position = 0.0f;
    int32_t m_touched = 0;
};

}  // namespace mvr
