// The manufacturing wizard's driver: it runs the pages one after another,
// unit after unit (the serial number, the four cameras, the common
// calibration, the fixture with saving and upload, the next unit), and takes
// each next page from the page's end code.
#pragma once

#include "Calibration/CalibrationArguments.h"
#include "Internal/Common/Clock.h"
#include "Platform/ImageProcessing/ImageProcessing.h"

#include <functional>
#include <string>
#include <vector>

namespace kivora::calibration {

class PageBase;

// Empties the Scratch folder of the last unit's calibration files: every
// "*.xml" and "*.dat" file but the start-up files `files` names, which the
// next unit's start reads; then the calibration and the serial number are
// cleared.
void clearScratchCalibration(Trevane::SceneProcessing* sceneProcessing, const std::string& scratchFolder,
                             const CalibrationFiles& files);

// The start-up files this process's command line names.
CalibrationFiles commandLineFiles(const std::vector<std::string>& arguments);

struct WizardOptions {
    // The command line (null: this process's).
    const std::vector<std::string>* arguments = nullptr;
    // The calibration views' pacing of a scene processing made here.
    Trevane::SceneProcessing::CalibrationTiming timing{};
    // The readiness poll on page 0: up to `readyPolls` polls, each after a
    // wait of `readyPollMs` on the clock.
    int readyPolls = 20;
    int readyPollMs = 100;
    Clock* clock = nullptr; // null: the system clock
    // Runs for each page after it was made, before it runs (tests).
    std::function<void(PageBase& page)> onPage;
    // The next-unit indicator draws the gradient itself (tests).
    bool gradientAvailable = true;
};

// Runs the wizard until a page ends it or the start-up fails; returns 0.
int runCalibrationWizard(const WizardOptions& options = {});

} // namespace kivora::calibration
