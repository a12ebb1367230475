/*
 * Holds the process-wide choice of prompts: an atomic pointer to the installed object, with the
 * console as fallback when it is null.
 */
#include "Calibration/CalibrationPrompts.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace kivora::calibration {

namespace {
std::atomic<CalibrationPrompts*> s_prompts{nullptr};
}

void ConsolePrompts::showMessage(const std::string& text, const std::string& caption, PromptIcon)
{
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

void ConsolePrompts::beep(int, int)
{
    if (isatty(STDERR_FILENO)) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

CalibrationPrompts& calibrationPrompts()
{
    // Built on first use and kept until the process ends, so the returned reference stays valid
    // after other prompts are installed or removed.
    static ConsolePrompts console;
    CalibrationPrompts* installed = s_prompts.load();
    return installed ? *installed : console;
}

void setCalibrationPrompts(CalibrationPrompts* prompts)
{
    s_prompts.store(prompts);
}

} // namespace kivora::calibration
