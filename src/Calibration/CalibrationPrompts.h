// The operator messages of the calibration programs' shared routines: the
// message boxes (without owner) and the warning tone. The programs install
// their windowed prompts; until they do, and in tools and tests, the console
// prompts write each message to standard error.
#pragma once

#include <string>

namespace kivora::calibration {

enum class PromptIcon { Information, Error };

class CalibrationPrompts {
public:
    virtual ~CalibrationPrompts() = default;
    // Shows `text` under `caption` and returns when the operator closed it.
    virtual void showMessage(const std::string& text, const std::string& caption, PromptIcon icon) = 0;
    // A tone of `hz` for `ms` milliseconds.
    virtual void beep(int hz, int ms) = 0;
};

// "<caption>: <text>" on standard error; the tone is the terminal bell when
// standard error is a terminal.
class ConsolePrompts : public CalibrationPrompts {
public:
    void showMessage(const std::string& text, const std::string& caption, PromptIcon icon) override;
    void beep(int hz, int ms) override;
};

// The prompts in use: the ones installed, else the console prompts.
CalibrationPrompts& calibrationPrompts();
// Installs the prompts (not owned; they must outlive their use); null puts
// the console prompts back.
void setCalibrationPrompts(CalibrationPrompts* prompts);

} // namespace kivora::calibration
