// Operator prompts that record what the calibration routines show, installed
// for the life of the object.
#pragma once

#include "Calibration/CalibrationPrompts.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

// Stands in for the operator's prompts and keeps each message and tone in the order it came. The
// constructor installs the object and the destructor installs null, not the previous prompts, so
// two of them must not overlap. One mutex guards both lists.
class RecordingPrompts : public kivora::calibration::CalibrationPrompts {
public:
    struct Shown {
        std::string text;
        std::string caption;
        kivora::calibration::PromptIcon icon;
        // Compares text, caption and icon, so a test can check a whole list at once.
        bool operator==(const Shown&) const = default;
    };

    RecordingPrompts() { kivora::calibration::setCalibrationPrompts(this); }
    ~RecordingPrompts() override { kivora::calibration::setCalibrationPrompts(nullptr); }

    void showMessage(const std::string& text, const std::string& caption,
                     kivora::calibration::PromptIcon icon) override
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_shown.push_back({text, caption, icon});
    }
    void beep(int hz, int ms) override
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_beeps.emplace_back(hz, ms);
    }

    // Returns a copy made under the lock, so the caller can read it while further prompts arrive.
    std::vector<Shown> shown() const
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_shown;
    }
    std::vector<std::pair<int, int>> beeps() const
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_beeps;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_shown.clear();
        m_beeps.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Shown> m_shown;
    std::vector<std::pair<int, int>> m_beeps;
};

} // namespace kvtest
